/*
 * Checks the log: a ring of numbered lines that drops the oldest when full and passes each new
 * line to registered callbacks. Most tests write lines, copy out what the ring still holds with
 * stored(), and compare numbers and text with what was written. Some also read or set the log's
 * internal fields, to check the ring's use or to bring the numbering close to its end. The last
 * two tests work without the fixture: one writes with no log object, the other writes from several
 * threads.
 */
#include "tesk/tesk_log.h"
#include "tesk_log_internal.h"
#include "zcore/zc_log.h"

#include <climits>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A copy of one entry, so the tests can keep the text after the ring has moved on.
struct Stored {
    int seq;
    std::string text;
};

// Gives each test its own log of the minimum size, so that a few hundred long lines are enough to
// wrap it.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TESK__log_new(nullptr, TESK__LOG_MINIMUM_SIZE, &log), ZC__STATUS_SUCCESS);
    }
    void TearDown() override { TESK__log_delete(log); }

    // Line numbers start at 0, so the default of -1 selects whatever the ring holds, oldest first.
    std::vector<Stored> stored(int min_seq = -1) const
    {
        std::vector<Stored> out;
        TESK__log_iterate(
            log, min_seq,
            [](const TESK__LogEntry* e, void* v) {
                static_cast<std::vector<Stored>*>(v)->push_back({e->seq, e->message});
            },
            &out);
        return out;
    }

    TESK__Log* log = nullptr;
};

// A line whose text says which line it is, so an overwritten one shows.
std::string lineText(int seq, size_t length)
{
    // With seq 3 and length 6 the text starts as "3:", the next letter is 'a' + (3 + 2) % 26 =
    // 'f', and the result is "3:fghi".
    std::string text = std::to_string(seq) + ":";
    while (text.size() < length) {
        text += static_cast<char>('a' + (seq + text.size()) % 26);
    }
    // Needed for lengths shorter than the prefix: length 1 turns "3:" into "3", and length 0 gives
    // an empty line.
    text.resize(length);
    return text;
}

TEST_F(LogTest, FirstLineIsNumberedZeroAtTheStartOfTheRing)
{
    TESK__log_writef(log, TESK__LOG_LEVEL_INFO, "hello %s", "ring");
    auto lines = stored();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].seq, 0);
    EXPECT_EQ(lines[0].text, "hello ring");
    EXPECT_EQ(reinterpret_cast<uint8_t*>(log->oldest), log->log_buffer);
}

TEST_F(LogTest, LongLinesAreCutTo2047Bytes)
{
    // One line exactly at the limit, which must stay whole, and one beyond it, which must lose its
    // tail.
    std::string exact(2047, 'e');
    std::string longer(3000, 'l');
    TESK__log_writef(log, TESK__LOG_LEVEL_INFO, "%s", exact.c_str());
    TESK__log_writef(log, TESK__LOG_LEVEL_INFO, "%s", longer.c_str());
    auto lines = stored();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, exact);
    EXPECT_EQ(lines[1].text, longer.substr(0, 2047));
}

TEST_F(LogTest, WrappingKeepsOnlyTheNewestLinesInOrder)
{
    for (int i = 0; i < 300; i++) {
        TESK__log_writef(log, TESK__LOG_LEVEL_INFO, "%s", lineText(i, 2000).c_str());
    }
    auto lines = stored();
    ASSERT_FALSE(lines.empty());
    ASSERT_LT(lines.size(), 300u);
    EXPECT_EQ(lines.back().seq, 299);
    for (size_t i = 0; i < lines.size(); i++) {
        // Counts back from the newest number. If 128 lines are left, the first must be 299 - 127 =
        // 172, so a gap or a swapped pair fails.
        EXPECT_EQ(lines[i].seq, lines.back().seq - static_cast<int>(lines.size() - 1 - i));
        EXPECT_EQ(lines[i].text, lineText(lines[i].seq, 2000));
    }
    // The ring is used, not just a part of it: 2000-byte lines take 2040 bytes each.
    EXPECT_GE(lines.size(), 127u);
}

// Mixed lengths wrap at changing places: the chain must never skip a line,
// and no stored line may have been overwritten.
TEST_F(LogTest, MixedLengthsLeaveAGapFreeRunEndingWithTheNewest)
{
    // The fixed seed repeats the same lengths on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> length(0, 2047);
    std::vector<size_t> lengths;
    for (int i = 0; i < 10000; i++) {
        // Out of every 50 lines, 25 have up to 2047 bytes and the next 25 at most 2047 / 40 = 51.
        // The lengths are kept because the check below rebuilds each text from its number and
        // length.
        lengths.push_back(i % 50 < 25 ? length(rng) : length(rng) / 40);
        TESK__log_writef(log, TESK__LOG_LEVEL_INFO, "%s", lineText(i, lengths.back()).c_str());
        // 997 is no multiple of 50, so the checks fall at different points of the long and short
        // runs. The last line is added because 9999 is not a multiple of 997.
        if (i % 997 == 0 || i == 9999) {
            auto lines = stored();
            ASSERT_EQ(lines.back().seq, i);
            size_t bytes = 0;
            for (size_t k = 0; k < lines.size(); k++) {
                ASSERT_EQ(lines[k].seq, i - static_cast<int>(lines.size() - 1 - k)) << "after line " << i;
                ASSERT_EQ(lines[k].text, lineText(lines[k].seq, lengths[lines[k].seq])) << lines[k].seq;
                // An entry's cost before alignment: the text, its terminator and the link.
                bytes += lines[k].text.size() + 1 + sizeof(LogLink);
            }
            if (i > 1000) {
                // Nearly the whole ring holds lines: at most two of the
                // longest entries' worth is lost to wrapping and alignment.
                EXPECT_GT(bytes + 2 * (2048 + sizeof(LogLink) + 7) + 8 * lines.size(), log->log_buffer_size);
            }
        }
    }
}

TEST_F(LogTest, IterationSelectsFromAMinimumNumber)
{
    for (int i = 0; i < 10; i++) {
        TESK__log_writef(log, TESK__LOG_LEVEL_INFO, "%d", i);
    }
    auto from5 = stored(5);
    ASSERT_EQ(from5.size(), 5u);
    EXPECT_EQ(from5.front().seq, 5);
    EXPECT_TRUE(stored(10).empty());
}

TEST_F(LogTest, NumbersWrapToZeroAndStillIterateInOrder)
{
    // Twenty lines from here take the 8 numbers up to INT_MAX and then 0 to 11.
    log->next_seq = INT_MAX - 7;
    for (int i = 0; i < 20; i++) {
        TESK__log_writef(log, TESK__LOG_LEVEL_INFO, "line %d", i);
    }
    std::vector<int> expected;
    // The counter is 64-bit because an int could not step past INT_MAX to end the loop.
    for (int64_t s = INT_MAX - 7; s <= INT_MAX; s++) {
        expected.push_back(static_cast<int>(s));
    }
    for (int s = 0; s < 12; s++) {
        expected.push_back(s);
    }
    std::vector<int> got;
    for (const auto& line : stored(2147483640)) {
        got.push_back(line.seq);
    }
    EXPECT_EQ(got, expected);
    got.clear();
    for (const auto& line : stored()) {
        got.push_back(line.seq);
    }
    EXPECT_EQ(got, expected);
}

// A peer's clear_log once also dropped the program's standard-error printer.
TEST_F(LogTest, ClearForgetsTheLinesButKeepsCallbacksAndNumbering)
{
    int calls = 0;
    // Kept in a variable because removal needs the same function and data pointer as the
    // registration.
    auto count = [](const TESK__LogEntry*, void* n) { ++*static_cast<int*>(n); };
    ASSERT_EQ(TESK__log_add_callback(log, count, &calls), ZC__STATUS_SUCCESS);
    TESK__log_writef(log, TESK__LOG_LEVEL_INFO, "one");
    TESK__log_writef(log, TESK__LOG_LEVEL_INFO, "two");
    TESK__log_clear(log);
    EXPECT_TRUE(stored().empty());
    TESK__log_writef(log, TESK__LOG_LEVEL_INFO, "three");
    // The third call shows that the callback survived the clear.
    EXPECT_EQ(calls, 3);
    auto lines = stored();
    ASSERT_EQ(lines.size(), 1u);
    // "one" and "two" used 0 and 1, and clearing does not give those numbers back.
    EXPECT_EQ(lines[0].seq, 2);
    EXPECT_EQ(TESK__log_remove_callback(log, count, &calls), ZC__STATUS_SUCCESS);
}

TEST_F(LogTest, CallbacksRunInRegistrationOrderUntilRemoved)
{
    std::vector<std::string> order;
    auto first = [](const TESK__LogEntry* e, void* v) {
        static_cast<std::vector<std::string>*>(v)->push_back(std::string("first ") + e->message);
    };
    auto second = [](const TESK__LogEntry* e, void* v) {
        static_cast<std::vector<std::string>*>(v)->push_back(std::string("second ") + e->message);
    };
    EXPECT_EQ(TESK__log_add_callback(log, first, &order), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__log_add_callback(log, second, &order), ZC__STATUS_SUCCESS);
    TESK__log_writef(log, TESK__LOG_LEVEL_ERROR, "a");
    EXPECT_EQ(TESK__log_remove_callback(log, first, &order), ZC__STATUS_SUCCESS);
    TESK__log_writef(log, TESK__LOG_LEVEL_ERROR, "b");
    EXPECT_EQ(order, (std::vector<std::string> {"first a", "second a", "second b"}));
}

TEST(LogWithoutObject, LinesGoToTheCoreLog)
{
    std::vector<std::string> seen;
    auto record = [](const ZC__LogEntry* e, void* v) {
        static_cast<std::vector<std::string>*>(v)->push_back(e->message);
    };
    // This registration takes no log object, so it is undone before the vector it points to goes
    // away.
    EXPECT_EQ(ZC__log_add_callback(record, &seen), ZC__STATUS_SUCCESS);
    TESK__log_writef(nullptr, TESK__LOG_LEVEL_WARNING, "[device] %s", "no log yet");
    EXPECT_EQ(ZC__log_remove_callback(record, &seen), ZC__STATUS_SUCCESS);
    EXPECT_EQ(seen, std::vector<std::string> {"[device] no log yet"});
}

// Eight writers at once: every line reaches the callback once, numbered in
// the order the callback sees them.
TEST(LogThreads, ConcurrentWritersGiveOneOrderedSequence)
{
    TESK__Log* log = nullptr;
    ASSERT_EQ(TESK__log_new(nullptr, TESK__LOG_DEFAULT_SIZE, &log), ZC__STATUS_SUCCESS);
    std::vector<int> seqs;
    // Room for 8 writers times 10000 lines, so the vector need not grow inside the callback.
    seqs.reserve(80000);
    EXPECT_EQ(
        TESK__log_add_callback(
            log,
            [](const TESK__LogEntry* e, void* v) { static_cast<std::vector<int>*>(v)->push_back(e->seq); },
            &seqs),
        ZC__STATUS_SUCCESS);
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; t++) {
        writers.emplace_back([log, t] {
            for (int i = 0; i < 10000; i++) {
                TESK__log_writef(log, TESK__LOG_LEVEL_DEBUG, "writer %d line %d", t, i);
            }
        });
    }
    // Joining first makes it certain that no callback is still adding to the vector when it is
    // read.
    for (auto& w : writers) {
        w.join();
    }
    ASSERT_EQ(seqs.size(), 80000u);
    for (int i = 0; i < 80000; i++) {
        // Number i at place i rules out gaps, repeats and swaps at once.
        ASSERT_EQ(seqs[i], i);
    }
    TESK__log_delete(log);
}

} // namespace
