// The speaker layout request: when the server asks the controller, what it
// makes of the answer, and how it carries on when there is none.
#include "StandInTest.h"
#include "common/tests/RecordingSink.h"
#include "endpoint/qelSupport.h"
#include "support/Joined.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The lock is held until the joined text is built, so a test never compares a half-written speaker
// table.
std::string shortNames()
{
    std::lock_guard lock(sorelInfoMutex());
    return joined(my_SorelInfoStruct.short_names);
}

class LayoutRequest : public standin::StandInTest {
protected:
    // Every test starts as the process does: not connected, not stale, no
    // request made, the default speaker table.
    void SetUp() override
    {
        gConnected = false;
        sNeedFreshControllerInfo = false;
        lastInfoRequestTime = 0;
        {
            std::lock_guard lock(sorelInfoMutex());
            my_SorelInfoStruct = qel_sorel_info_default();
        }
        standIn->setAnswering(true);
        standIn->setLayout("lm 7.1.4");
        standIn->sync();
        // Drained last, so that the message counts in the tests start from nothing.
        standIn->takeMessages();
    }
};

TEST_F(LayoutRequest, OnlyTheFirstRequestAsksTheController)
{
    // Five mains, one subwoofer and two heights; the suffix h makes the heights lfh and rfh.
    standIn->setLayout("lm 5.1.2h");
    EXPECT_EQ(getDeviceInfoFromController(), 0);
    const std::vector<standin::ConsoleMessage> messages = received();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].bytes, "calibration info");
    // The text has sixteen characters, so the size shows that no terminating zero is sent with it.
    EXPECT_EQ(messages[0].bytes.size(), 16U);
    EXPECT_EQ(messages[0].priority, 1U);
    EXPECT_EQ(shortNames(), "lf c rf rs ls lfh rfh sub");
    EXPECT_TRUE(gConnected);

    sorel::log::testing::RecordingSink sink;
    // A different layout is put in place so that a second query would show: the names would shrink
    // to "lf rf".
    standIn->setLayout("lm 2.0.0");
    // The result is 0 when a new layout was taken and 1 when the old one stays. A declined
    // request, an unusable reply and a timeout all give 1.
    EXPECT_EQ(getDeviceInfoFromController(), 1);
    EXPECT_THAT(received(), IsEmpty());
    EXPECT_THAT(sink.lines(), Contains("INFO [getDeviceInfoFromController] Won't request new info."));
    EXPECT_EQ(shortNames(), "lf c rf rs ls lfh rfh sub");
}

TEST_F(LayoutRequest, RepliesBecomeTheSpeakerLayout)
{
    struct Case {
        const char* reply;
        const char* shortNames;
    };
    // The rows cover a plain mode, a subwoofer count of 9 that falls back to 2, words after the
    // mode that are ignored, and an unreadable mode that gives seven speakers without a subwoofer.
    const Case cases[] = {
        {"lm 7.1.4", "lf c rf rs rb lb ls ltf rtf rtr ltr sub"},
        {"lm 7.9.0", "lf c rf rs rb lb ls sub sub2"},
        {"lm 5.1.2h trailing words", "lf c rf rs ls lfh rfh sub"},
        {"lm x", "lf c rf rs rb lb ls"},
    };
    for (const Case& c : cases) {
        sorel::log::testing::RecordingSink sink;
        standIn->setLayout(c.reply);
        testing::internal::CaptureStdout();
        // Without this reset, every row after the first would be declined with 1, because the link
        // counts as connected and fresh after a request.
        resetNeedForFreshDeviceInfo();
        EXPECT_EQ(getDeviceInfoFromController(), 0) << c.reply;
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(shortNames(), c.shortNames) << c.reply;
        // The byte count covers the whole reply, ignored words included: "lm 5.1.2h trailing
        // words" reports 24, although the mode is just "5.1.2h".
        EXPECT_THAT(console,
            HasSubstr("\033[32mReceived " + std::to_string(std::strlen(c.reply)) + " bytes, " + c.reply
                + ".\033[0m"));
        if (std::string(c.reply) == "lm 7.9.0") {
            EXPECT_THAT(
                sink.lines(), Contains("ERROR [addSubs] Subs set to 2 due to 9 as invalid number of subs."));
        }
        // Discards this row's messages so they do not pile up across the rows.
        received();
    }
}

TEST_F(LayoutRequest, ReplyWithoutLmKeepsTheLayout)
{
    // The prefix has to include the space: "lmx" starts with the two letters and is still refused.
    standIn->setLayout("lmx");
    testing::internal::CaptureStdout();
    EXPECT_EQ(getDeviceInfoFromController(), 1);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(my_SorelInfoStruct.short_names, qel_sorel_info_default().short_names);
    EXPECT_THAT(console,
        HasSubstr("\033[31mReceived string does not begin with lm.\nUsing previously established "
                  "parameters.\033[0m"));
    // A failed request still counts as made.
    EXPECT_TRUE(gConnected);
    EXPECT_FALSE(sNeedFreshControllerInfo);
}

TEST_F(LayoutRequest, StaleRepliesAreDroppedFirst)
{
    // These two replies are posted before anything is asked. If the server took the first one as
    // its answer, the layout would be "lf rf".
    standIn->postReply("lm 2.0.0");
    standIn->postReply("lm 3.0.0");
    standIn->setLayout("lm 5.1.0");
    testing::internal::CaptureStdout();
    EXPECT_EQ(getDeviceInfoFromController(), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shortNames(), "lf c rf rs ls sub");
    // The dropped replies are reported in the order they were posted, each on its own line.
    EXPECT_THAT(
        console, HasSubstr("\033[31mStale message: lm 2.0.0\033[0m\n\033[31mStale message: lm 3.0.0\033[0m"));
}

TEST_F(LayoutRequest, ResetSoonAfterARequestOnlyMarksTheRecordStale)
{
    ASSERT_EQ(getDeviceInfoFromController(), 0);
    received();
    // The request just made, however long a slow run took to get here.
    lastInfoRequestTime = std::time(nullptr);

    testing::internal::CaptureStdout();
    resetNeedForFreshDeviceInfo();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_THAT(console, HasSubstr("\033[33mresetNeedForFreshDeviceInfo.  gConnected = false.\033[0m"));
    EXPECT_THAT(console, HasSubstr("Skip sending cancel, too soon, "));
    // Too soon after a request the reset sends nothing to the controller, yet it still changes
    // both flags below.
    EXPECT_THAT(received(), IsEmpty());
    EXPECT_FALSE(gConnected);
    EXPECT_TRUE(sNeedFreshControllerInfo);

    // The next request asks again.
    standIn->setLayout("lm 2.0.0");
    // A result of 0 shows that skipping the cancel does not stop the next request from fetching a
    // new layout.
    EXPECT_EQ(getDeviceInfoFromController(), 0);
    EXPECT_THAT(receivedTexts(), ElementsAre("calibration info"));
    EXPECT_EQ(shortNames(), "lf rf");
}

TEST_F(LayoutRequest, ResetLaterEndsTheCalibration)
{
    ASSERT_EQ(getDeviceInfoFromController(), 0);
    received();
    // Four seconds back is long enough for the reset to send its messages rather than skip them.
    lastInfoRequestTime = std::time(nullptr) - 4;

    testing::internal::CaptureStdout();
    resetNeedForFreshDeviceInfo();
    resetNeedForFreshDeviceInfo();
    const std::string console = testing::internal::GetCapturedStdout();

    const std::vector<standin::ConsoleMessage> messages = received();
    // The count covers both resets together; the text is checked for the first two messages, where
    // the cancel has to come before the restore.
    ASSERT_EQ(messages.size(), 4U);
    EXPECT_EQ(messages[0].bytes, "cancelCal");
    EXPECT_EQ(messages[1].bytes, "restoreFromSorel");
    EXPECT_EQ(messages[1].bytes.size(), 16U);
    EXPECT_THAT(console, HasSubstr("\033[33mSending cancel and restore, "));
    EXPECT_THAT(console, HasSubstr("\033[33mresetNeedForFreshDeviceInfo, not needed\033[0m"));
}

// Takes the whole ten seconds the server waits for an answer.
TEST_F(LayoutRequest, SilentControllerLeavesThePreviousLayout)
{
    standIn->setAnswering(false);
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(getDeviceInfoFromController(), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string console = testing::internal::GetCapturedStdout();

    // The bound sits 100 ms under ten seconds, which leaves room for small timing differences.
    EXPECT_GE(waited, std::chrono::milliseconds(9900));
    // One wait, not a second one (twenty seconds) after it.
    EXPECT_LT(waited, std::chrono::seconds(19));
    EXPECT_THAT(receivedTexts(), ElementsAre("calibration info"));
    // Error 110 is ETIMEDOUT on Linux.
    EXPECT_THAT(console, HasSubstr("\033[31mNo response (-1) from avDirector in 10 seconds. Error 110 "));
    EXPECT_THAT(console, HasSubstr("\nUsing previously established parameters.\033[0m"));
    EXPECT_EQ(my_SorelInfoStruct.short_names, qel_sorel_info_default().short_names);

    // Connected and not stale: the layout stays until the next reset.
    EXPECT_EQ(getDeviceInfoFromController(), 1);
    // The declined request sends nothing, so a silent controller costs one wait per reset and not
    // one per call.
    EXPECT_THAT(received(), IsEmpty());
}

} // namespace
