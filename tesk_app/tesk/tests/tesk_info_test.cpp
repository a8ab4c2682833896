/*
 * Checks the info dictionary: the entries it starts with, which keys and values a set accepts, how
 * a value is replaced, and what validation asks for. Each test gets a new dictionary whose log
 * lines go to a capture, so results show both in the stored entries and in the trace text. Entries
 * are read back one at a time into a buffer, or all together through the foreach callback.
 */
#include "log_capture.h"
#include "tesk/tesk_info.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

class InfoTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TESK__info_new(nullptr, capture.log(), &info), ZC__STATUS_SUCCESS); }
    void TearDown() override { TESK__info_delete(info); }

    using Contents = std::map<std::string, std::string>;
    Contents contents() const
    {
        Contents out;
        TESK__info_foreach(
            info,
            [](const char* k, const char* v, void* m) {
                // A key visited twice makes emplace return false, so a duplicate fails here
                // instead of vanishing in the map.
                EXPECT_TRUE(static_cast<Contents*>(m)->emplace(k, v).second);
            },
            &out);
        return out;
    }

    // As a member it outlives the dictionary, which TearDown deletes while the log still exists.
    tesktest::LogCapture capture;
    TESK__Info* info = nullptr;
};

TEST_F(InfoTest, ANewDictionaryHoldsTheVersions)
{
    EXPECT_EQ(contents(),
        (std::map<std::string, std::string> {{"tesk_version", "1.1.37"}, {"protocol_version", "3"}}));
    auto trace = capture.messages(TESK__LOG_LEVEL_TRACE);
    ASSERT_GE(trace.size(), 1u);
    EXPECT_EQ(trace[0], "[info] initializing info dictionary");
}

TEST_F(InfoTest, LimitsAndTheReservedKeyRule)
{
    const std::string key31(31, 'k'), key32(32, 'k');
    const std::string value127(127, 'v'), value128(128, 'v');
    struct Case {
        std::string key;
        std::string value;
        ZC__Status status;
    };
    // The cases share one dictionary and run in order. A leading underscore counts towards the
    // length: "_" plus 30 letters is 31 and passes, one letter more is 32 and fails.
    const Case cases[] = {
        {"_" + key31.substr(1), "x", ZC__STATUS_SUCCESS},
        {"_" + key32.substr(1), "x", TESK__INFO_SET_STATUS_INVALID_KEY},
        {"model", value127, ZC__STATUS_SUCCESS},
        {"model", value128, TESK__INFO_SET_STATUS_INVALID_VALUE},
        {"_x", "", ZC__STATUS_SUCCESS},
        {"_", "x", TESK__INFO_SET_STATUS_INVALID_KEY},
        {"x", "x", TESK__INFO_SET_STATUS_INVALID_KEY},
        {"Model", "x", TESK__INFO_SET_STATUS_INVALID_KEY},
        {"", "x", TESK__INFO_SET_STATUS_INVALID_KEY},
        // The key is judged first.
        {key32, value128, TESK__INFO_SET_STATUS_INVALID_KEY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TESK__info_set(info, c.key.c_str(), c.value.c_str()), c.status) << c.key;
    }
    char value[TESK__INFO_MAX_VALUE_LEN];
    // The refused 128-byte value came after the accepted 127-byte one, so this also shows that a
    // failed set keeps the old value.
    ASSERT_TRUE(TESK__info_try_get_value(info, "model", value));
    EXPECT_EQ(std::string(value), value127);
    EXPECT_FALSE(TESK__info_try_get_value(info, "Model", value));
}

TEST_F(InfoTest, ASecondSetReplacesTheValue)
{
    ASSERT_EQ(TESK__info_set(info, "model", "first"), ZC__STATUS_SUCCESS);
    ASSERT_EQ(TESK__info_set(info, "model", "second"), ZC__STATUS_SUCCESS);
    auto all = contents();
    // The two version entries plus one for model.
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all["model"], "second");
    char value[TESK__INFO_MAX_VALUE_LEN];
    // The filler exposes bytes the call leaves alone: "second" takes indexes 0 to 5, so zeros must
    // start at 6.
    std::memset(value, 'X', sizeof value);
    ASSERT_TRUE(TESK__info_try_get_value(info, "model", value));
    // The rest of the buffer is cleared.
    for (size_t i = 6; i < sizeof value; i++) {
        ASSERT_EQ(value[i], '\0') << i;
    }
    auto trace = capture.messages(TESK__LOG_LEVEL_TRACE);
    EXPECT_EQ(trace.back(), "[info] inserting model -> second");
}

TEST_F(InfoTest, ValidationNeedsTheRequiredKeysAndAUniqueId)
{
    EXPECT_FALSE(TESK__info_validate(info));
    for (const char* key : {"version", "model", "vendor"}) {
        ASSERT_EQ(TESK__info_set(info, key, "x"), ZC__STATUS_SUCCESS);
    }
    EXPECT_FALSE(TESK__info_validate(info));
    // An empty value can be set, yet it does not satisfy validation.
    ASSERT_EQ(TESK__info_set(info, "unique_id", ""), ZC__STATUS_SUCCESS);
    EXPECT_FALSE(TESK__info_validate(info));
    ASSERT_EQ(TESK__info_set(info, "unique_id", "5e2042ad-9bc5-4508-be92-ff68f19bdc93"), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(TESK__info_validate(info));
}

TEST(Info, DeleteOfNothingIsFine)
{
    TESK__info_delete(nullptr);
    TESK__log_delete(nullptr);
}

} // namespace
