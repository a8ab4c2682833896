/*
 * Turns the simulator's log into timed entries and searches them by the start of their text. Each
 * boardLog call asks the simulator for the log again, while inOrder and countOf work on a list
 * already fetched, so a test can check order and times on one snapshot.
 */
#include "BoardLog.h"

std::vector<BoardLogEntry> boardLog(boardsim::BoardSimProcess& sim)
{
    std::vector<BoardLogEntry> out;
    for (const std::string& line : sim.must("log")) {
        // "SEQ SECONDS.MICROS TEXT"
        const std::size_t a = line.find(' ');
        const std::size_t b = line.find(' ', a + 1);
        const std::size_t dot = line.find('.', a + 1);
        // Skips lines without the three fields; a dot after the second space belongs to the text,
        // not the time.
        if (a == std::string::npos || b == std::string::npos || dot == std::string::npos || dot > b) {
            continue;
        }
        // The fraction is read as a whole number of microseconds, so it needs all six digits:
        // "3.000250" gives 3 * 1000000 + 250 = 3000250.
        out.push_back({std::stoll(line.substr(a + 1, dot - a - 1)) * 1000000
                + std::stoll(line.substr(dot + 1, b - dot - 1)),
            line.substr(b + 1)});
    }
    return out;
}

testing::AssertionResult inOrder(
    const std::vector<BoardLogEntry>& log, const std::vector<std::string>& want, std::vector<std::size_t>* at)
{
    std::size_t next = 0;
    for (const std::string& w : want) {
        while (next < log.size() && log[next].text.compare(0, w.size(), w) != 0) {
            ++next;
        }
        if (next == log.size()) {
            return testing::AssertionFailure() << "\"" << w << "\" not found in order";
        }
        if (at != nullptr) {
            at->push_back(next);
        }
        // Steps past the match, so one entry cannot satisfy two wanted texts.
        ++next;
    }
    return testing::AssertionSuccess();
}

std::vector<BoardLogEntry> boardLog(boardsim::BoardSimProcess& sim, const std::string& prefix)
{
    std::vector<BoardLogEntry> out;
    for (BoardLogEntry& e : boardLog(sim)) {
        if (e.text.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(std::move(e));
        }
    }
    return out;
}

std::size_t countOf(const std::vector<BoardLogEntry>& log, const std::string& prefix)
{
    std::size_t n = 0;
    for (const BoardLogEntry& e : log) {
        n += e.text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
}
