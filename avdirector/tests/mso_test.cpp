// Messages to the controller-state service on /mq__mso, read back from the
// queue: the start-up drain, the texts of the verbs, the JSON Patch format,
// the queue's mode and the recovery from a full queue.
#include "QueueMessages.h"
#include "StdoutCapture.h"
#include "mso/mso.h"
#include "qelErrors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Received = QueueMessage;

// Each test starts without a queue and with a sender that has been reset, so the next send counts
// as the first one, which is when the queue is made and emptied.
class MsoTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Unlinking removes only the name; a queue still held open would live on, so the sender is
        // reset as well.
        mq_unlink(MQ__MSO_NAME);
        sendMso_reset();
    }
    void TearDown() override
    {
        sendMso_reset();
        mq_unlink(MQ__MSO_NAME);
    }

    static std::vector<Received> takeAll() { return takeQueueMessages(MQ__MSO_NAME); }

    // Sends without letting the trace lines reach the test's output.
    template<typename F> static int quietly(F&& send)
    {
        StdoutCapture capture;
        const int result = send();
        capture.finish();
        return result;
    }
};

TEST_F(MsoTest, TheVerbsGoOutAsTextWithoutTerminatorAtPriorityZero)
{
    // The results are not looked at here; the queue's content, compared as a whole at the end, is
    // what counts.
    quietly([] { return sendMsoInit("null"); });
    quietly([] { return sendMsoInit("{ \"subcmd\" : \"powerOnVolReq\" }"); });
    // A null pointer gives the same message as the text "null" above.
    quietly([] { return sendMsoInit(nullptr); });
    quietly([] { return sendMsoPatchBool("add", "/powerIsOn", true); });
    // Numbers are written as short as they are: -30 has no decimal point, while 34.5 below keeps
    // its fraction.
    quietly([] { return sendMsoPatchNumber("replace", "/volume", -30); });
    quietly([] { return sendMsoPatchNumber("add", "/status/raw/delayms", 34.5); });
    quietly([] { return sendMsoPatchString("add", "/pipelineState", "booted"); });
    quietly([] { return sendMsoRemote("ircmd [{\"src\":\"ir\",\"code\":5}]"); });
    // A message queue hands out messages of equal priority in the order they were sent, so the
    // list can be compared entry by entry.
    const std::vector<Received> expected = {
        {"init null", 0},
        {"init { \"subcmd\" : \"powerOnVolReq\" }", 0},
        {"init null", 0},
        {"changemso [{\"op\":\"add\",\"path\":\"/powerIsOn\",\"value\":true}]", 0},
        {"changemso [{\"op\":\"replace\",\"path\":\"/volume\",\"value\":-30}]", 0},
        {"changemso [{\"op\":\"add\",\"path\":\"/status/raw/delayms\",\"value\":34.5}]", 0},
        {"changemso [{\"op\":\"add\",\"path\":\"/pipelineState\",\"value\":\"booted\"}]", 0},
        {"ircmd [{\"src\":\"ir\",\"code\":5}]", 0},
    };
    EXPECT_EQ(takeAll(), expected);
}

TEST_F(MsoTest, AnInitTextIsCutTo74Characters)
{
    // Of the 100 characters 74 remain; with the five of "init " in front the message is 79 bytes
    // long. The rest is dropped without splitting it into a second message.
    const std::string longCmd(100, 'j');
    quietly([&] { return sendMsoInit(longCmd.c_str()); });
    const std::vector<Received> expected = {{"init " + std::string(74, 'j'), 0}};
    EXPECT_EQ(takeAll(), expected);
}

TEST_F(MsoTest, APatchWithoutValueHasNoValueMember)
{
    cJSON* array = cJSON_CreateArray();
    // The array owns the items added to it, so they are not deleted one by one. The null value
    // leaves the member out altogether instead of writing it as null.
    cJSON_AddItemToArray(array, makeMsoPatch("add", "/a", nullptr));
    // The quote inside the value must come out escaped, or the patch would no longer be valid
    // JSON.
    cJSON_AddItemToArray(array, makeMsoPatchString("replace", "/b/c", "x\"y"));
    quietly([&] { return sendMsoPatchArray(array); });
    const std::vector<Received> expected = {
        {"changemso [{\"op\":\"add\",\"path\":\"/a\"},{\"op\":\"replace\",\"path\":\"/b/c\",\"value\":\"x\\\"y\"}]",
            0}};
    EXPECT_EQ(takeAll(), expected);
}

TEST_F(MsoTest, TheFirstMessageEmptiesTheQueueOfAnEarlierRun)
{
    // This stands for an earlier run: the queue is made by hand with the same attributes and left
    // with two messages.
    mq_attr attr {};
    attr.mq_maxmsg = MQ__MSO_MSGDEPTH;
    attr.mq_msgsize = MQ__MSO_MSGSIZE;
    const mqd_t q = mq_open(MQ__MSO_NAME, O_RDWR | O_CREAT, 0660, &attr);
    ASSERT_NE(q, static_cast<mqd_t>(-1)) << std::strerror(errno);
    ASSERT_EQ(mq_send(q, "stale 1", 7, 0), 0);
    ASSERT_EQ(mq_send(q, "stale 2", 7, 0), 0);
    // Closing does not empty the queue; the messages stay until they are received or the queue is
    // unlinked and closed by everyone.
    mq_close(q);

    EXPECT_EQ(quietly([] { return sendMso("fresh"); }), ErrorCode_NO_ERROR);
    const std::vector<Received> expected = {{"fresh", 0}};
    EXPECT_EQ(takeAll(), expected);
}

TEST_F(MsoTest, TheQueueIsMadeWithItsAttributesAndOnlyTheUnitMayWriteIt)
{
    quietly([] { return sendMso("x"); });
    // Opened without O_CREAT, so this succeeds only if the send made the queue.
    const mqd_t q = mq_open(MQ__MSO_NAME, O_RDONLY);
    ASSERT_NE(q, static_cast<mqd_t>(-1));
    mq_attr attr {};
    ASSERT_EQ(mq_getattr(q, &attr), 0);
    EXPECT_EQ(attr.mq_maxmsg, MQ__MSO_MSGDEPTH);
    EXPECT_EQ(attr.mq_msgsize, MQ__MSO_MSGSIZE);
    // On Linux a queue descriptor is a file descriptor, so fstat can read its mode.
    struct stat st {};
    ASSERT_EQ(fstat(static_cast<int>(q), &st), 0);
    // The permission bits must match exactly. A umask of 022 applied to 0660 would leave 0640 and
    // fail here.
    EXPECT_EQ(st.st_mode & 0777, 0660U);
    mq_close(q);
}

TEST_F(MsoTest, AFullQueueDropsTheNewMessageAndTheOldestSoTheNextFits)
{
    // The depth is 48, so this fills the queue with m0 to m47 and every one of these sends must
    // succeed.
    for (int i = 0; i < MQ__MSO_MSGDEPTH; ++i) {
        const std::string text = "m" + std::to_string(i);
        ASSERT_EQ(quietly([&] { return sendMso(text.c_str()); }), ErrorCode_NO_ERROR) << i;
    }
    StdoutCapture capture;
    // The queue is full, so m48 is lost; while reporting that, the sender takes out the oldest
    // message, the two bytes of m0. That makes room for m49.
    EXPECT_EQ(sendMso("m48"), ErrorCode_BUSY);
    EXPECT_EQ(sendMso("m49"), ErrorCode_NO_ERROR);
    const std::string output = capture.finish();
    // Error 11 is EAGAIN: the send returns at once on a full queue instead of blocking the caller.
    EXPECT_NE(output.find("sendMso.6 failed on mq_send with error 11 (Resource temporarily unavailable)"),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("To recover, removed a packet of 2 bytes from the MSO queue on error."), std::string::npos)
        << output;

    const std::vector<Received> got = takeAll();
    // One message was removed and one added, so the queue is full again. The size is asserted
    // before the entries are indexed.
    ASSERT_EQ(got.size(), static_cast<size_t>(MQ__MSO_MSGDEPTH));
    EXPECT_EQ(got.front().bytes, "m1");
    // With m0 gone, entry i holds m(i+1), so entry 46 is m47, and m49 follows it directly without
    // m48.
    EXPECT_EQ(got[MQ__MSO_MSGDEPTH - 2].bytes, "m47");
    EXPECT_EQ(got.back().bytes, "m49");
}

TEST_F(MsoTest, AMessageLongerThanTheQueueTakesIsRefusedWithItsLength)
{
    // One byte above the limit of 10240 is the shortest message that must be refused, hence the
    // 10241 in the printed text.
    const std::string huge(MQ__MSO_MSGSIZE + 1, 'z');
    quietly([] { return sendMso("kept"); });
    StdoutCapture capture;
    EXPECT_EQ(sendMso(huge.c_str()), ErrorCode_INVALID_PARAMETER);
    const std::string output = capture.finish();
    EXPECT_NE(output.find("(sending 10241 bytes)"), std::string::npos) << output;
}

} // namespace
