// The simulator's one log: every transfer on a bus, every change of a line,
// every injected fault and every misbehaving client, in order, each with
// its sequence number and the simulated time.
#pragma once

#include "Clock.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace boardsim {

struct LogEntry {
    std::uint64_t seq;
    Micros time;
    std::string text;
};

class TransferLog {
public:
    explicit TransferLog(const Clock& clock, std::size_t capacity = 100000);

    void add(std::string text);
    // Entries with a sequence number of `from` or more that are still kept.
    std::vector<LogEntry> since(std::uint64_t from) const;
    // Forgets every entry; numbering goes on.
    void clear();
    // Also writes every new entry to this stream (the --log file).
    void mirrorTo(std::FILE* file) { mirror_ = file; }
    std::uint64_t nextSeq() const { return nextSeq_; }

    // "SEQ SECONDS.MICROS TEXT"
    static std::string format(const LogEntry& entry);

private:
    const Clock& clock_;
    std::size_t capacity_;
    std::deque<LogEntry> entries_;
    std::uint64_t nextSeq_ = 1;
    std::FILE* mirror_ = nullptr;
};

} // namespace boardsim
