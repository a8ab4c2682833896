#include "TransferLog.h"

#include <cinttypes>

namespace boardsim {

TransferLog::TransferLog(const Clock& clock, std::size_t capacity)
    : clock_(clock)
    , capacity_(capacity)
{
}

void TransferLog::add(std::string text)
{
    // The log is shown line by line and may carry a client's text: a line
    // end inside an entry would forge entries of its own, other bytes
    // outside printable ASCII would garble a terminal.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            c = '?';
        }
    }
    entries_.push_back({nextSeq_++, clock_.now(), std::move(text)});
    if (mirror_ != nullptr) {
        const std::string line = format(entries_.back());
        std::fprintf(mirror_, "%s\n", line.c_str());
        std::fflush(mirror_);
    }
    // A long run keeps the newest entries; the oldest go first.
    while (entries_.size() > capacity_) {
        entries_.pop_front();
    }
}

std::vector<LogEntry> TransferLog::since(std::uint64_t from) const
{
    std::vector<LogEntry> out;
    for (const LogEntry& e : entries_) {
        if (e.seq >= from) {
            out.push_back(e);
        }
    }
    return out;
}

void TransferLog::clear()
{
    entries_.clear();
}

std::string TransferLog::format(const LogEntry& entry)
{
    char head[64];
    std::snprintf(head, sizeof head, "%" PRIu64 " %" PRId64 ".%06" PRId64 " ", entry.seq,
        entry.time / kSecond, entry.time % kSecond);
    return head + entry.text;
}

} // namespace boardsim
