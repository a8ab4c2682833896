/*
 * Registers the same callback twice with different user data and checks that both receivers get
 * the same numbered lines, that long lines are cut, and that a removed receiver gets nothing more.
 */
#include "zcore/zc_log.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Seen {
    std::vector<ZC__LogEntry> entries;
    std::vector<std::string> texts;
};

// Copies the text into a string of its own, so it can be compared after the logging call has
// returned.
void record(const ZC__LogEntry* entry, void* userdata)
{
    auto* seen = static_cast<Seen*>(userdata);
    seen->entries.push_back(*entry);
    seen->texts.emplace_back(entry->message);
}

TEST(CoreLog, CallbacksSeeNumberedLinesCutTo4095)
{
    Seen first, second;
    ASSERT_EQ(ZC__log_add_callback(record, &first), ZC__STATUS_SUCCESS);
    ASSERT_EQ(ZC__log_add_callback(record, &second), ZC__STATUS_SUCCESS);
    ZC__WARNING("short %d", 42);
    ZC__log_writef(ZC__LOG_LEVEL_DEBUG, "%s", std::string(5000, 'q').c_str());
    ASSERT_EQ(ZC__log_remove_callback(record, &second), ZC__STATUS_SUCCESS);
    ZC__INFO("after");
    ASSERT_EQ(ZC__log_remove_callback(record, &first), ZC__STATUS_SUCCESS);
    // Removing a callback that is already gone still reports success.
    ASSERT_EQ(ZC__log_remove_callback(record, &first), ZC__STATUS_SUCCESS);
    ZC__INFO("nobody listens");

    ASSERT_EQ(first.texts.size(), 3u);
    ASSERT_EQ(second.texts.size(), 2u);
    EXPECT_EQ(first.texts[0], "short 42");
    EXPECT_EQ(first.entries[0].level, ZC__LOG_LEVEL_WARNING);
    EXPECT_EQ(first.texts[1], std::string(4095, 'q'));
    EXPECT_EQ(first.entries[1].seq, first.entries[0].seq + 1);
    // The number belongs to the line, not to the receiver, so both see the same one.
    EXPECT_EQ(second.entries[1].seq, first.entries[1].seq);
    EXPECT_GE(first.entries[0].seq, 1);
    EXPECT_GE(first.entries[2].time, first.entries[0].time);
    EXPECT_STREQ(ZC__LogLevelString[ZC__LOG_LEVEL_TRACE], "TRACE");
}

} // namespace
