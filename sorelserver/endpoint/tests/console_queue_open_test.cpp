// The server may start before the controller has made its queues: every
// send fails cleanly until /mq__console exists, and the first one after
// that goes through without a restart.
#include "AvDirectorStandIn.h"
#include "common/tests/RecordingSink.h"
#include "endpoint/qelSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One test: the link keeps the first queue it opens for the life of the
// process.
TEST(ConsoleQueue, SendsSucceedOnceTheQueueExists)
{
    {
        sorel::log::testing::RecordingSink sink;
        EXPECT_EQ(sendCommandToQdm("gen off", 7), 1);
        EXPECT_EQ(QEL_SEND_TO_QDM("sorel off", 9), 1);
        ASSERT_EQ(sink.lines().size(), 2U);
        EXPECT_EQ(sink.lines()[0],
            "ERROR [sendCommandToQdm] \033[31m  UI queue could not be opened. Failed sending "
            "gen off to QDM.  Errno 2 (No such file or directory).\033[0m");
        EXPECT_THAT(sink.lines()[1], HasSubstr("Failed sending sorel off to QDM."));
    }

    standin::AvDirectorStandIn::Options options;
    options.createReplyQueue = false;
    standin::AvDirectorStandIn standIn(options);

    sorel::log::testing::RecordingSink sink;
    EXPECT_EQ(sendCommandToQdm("fmute off", 9), 0);
    EXPECT_THAT(sink.lines(), ElementsAre("INFO [sendCommandToQdm]   SorelIO server() opened the UI queue."));
    standIn.sync();
    EXPECT_THAT(standIn.takeTexts(), ElementsAre("fmute off"));

    // Without the reply queue a layout request gives up before asking.
    testing::internal::CaptureStdout();
    EXPECT_EQ(getDeviceInfoFromController(), 1);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_THAT(console,
        HasSubstr(
            "\033[31mgetDeviceInfoFromController: Error 2 (No such file or directory) opening configuration "
            "queue /mq__SorelConfiguration.\nUsing previously established parameters.\033[0m"));
    standIn.sync();
    EXPECT_TRUE(standIn.takeTexts().empty());
}

} // namespace
