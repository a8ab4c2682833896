// The simulator's log read with its times, and checks of the order of its
// lines, for tests that follow a whole sequence on the board.
#pragma once

#include "BoardSimProcess.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

struct BoardLogEntry {
    long long micros; // simulated time
    std::string text;
};

std::vector<BoardLogEntry> boardLog(boardsim::BoardSimProcess& sim);
// Only the entries that begin with `prefix`.
std::vector<BoardLogEntry> boardLog(boardsim::BoardSimProcess& sim, const std::string& prefix);

// Each of `want` is the start of an entry, in this order; other entries
// may come between. On success `at` (when given) holds the index of each.
testing::AssertionResult inOrder(const std::vector<BoardLogEntry>& log, const std::vector<std::string>& want,
    std::vector<std::size_t>* at = nullptr);

// How many entries begin with `prefix`.
std::size_t countOf(const std::vector<BoardLogEntry>& log, const std::string& prefix);
