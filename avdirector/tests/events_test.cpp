// The internal event queue and the event timer: ring order and capacity,
// timed events across the clock's wrap, cancelling, and events kept when the
// queue is full.
#include "CaseName.h"
#include "EventTimer.h"
#include "ManualClock.h"
#include "MsgQMgr.h"
#include "StdoutCapture.h"
#include "qelTrace.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Milliseconds at which a 32-bit count returns to zero, 4294967296. The constant is 64 bits wide,
// so kWrap + 40 is a real later time and does not itself fold back to 40.
constexpr std::uint64_t kWrap = 1ull << 32;

// One event as getNextMsg() hands it out. The defaulted comparison takes pData by address, so an
// expected value matches only if the very pointer that was posted comes back, whatever it points
// to.
struct Taken {
    AppEvent_t event;
    UINT8 deviceID;
    UINT32 eventInfo;
    void* pData;
    bool operator==(const Taken&) const = default;
};

// Empties the queue as it reads: it stops at the first AppEvent_NONE, which is how getNextMsg()
// reports that nothing is left. The fixture below also uses it, with the result ignored, to clear
// the shared queue.
std::vector<Taken> drain(MsgQMgr& queue)
{
    std::vector<Taken> taken;
    for (;;) {
        Taken t {AppEvent_NONE, 0, 0, nullptr};
        t.event = queue.getNextMsg(t.deviceID, t.eventInfo, &t.pData);
        if (t.event == AppEvent_NONE) {
            return taken;
        }
        taken.push_back(t);
    }
}

// Drops the values and keeps the order, for tests that care only which events came and in what
// sequence.
std::vector<AppEvent_t> events(const std::vector<Taken>& taken)
{
    std::vector<AppEvent_t> out;
    for (const auto& t : taken) {
        out.push_back(t.event);
    }
    return out;
}

TEST(MsgQMgr, FrontInsertIsTakenFirst)
{
    MsgQMgr queue(32);
    int data = 0;
    ASSERT_TRUE(queue.appendToQ(AppEvent_HPD_HI, 1, 10, &data));
    ASSERT_TRUE(queue.appendToQ(AppEvent_DUMP_STATUS, 2, 20, nullptr));
    ASSERT_TRUE(queue.insertAtFrontOfQ(AppEvent_DIAG_OFF, 3, 30, nullptr));
    const std::vector<Taken> expected = {{AppEvent_DIAG_OFF, 3, 30, nullptr}, {AppEvent_HPD_HI, 1, 10, &data},
        {AppEvent_DUMP_STATUS, 2, 20, nullptr}};
    EXPECT_EQ(drain(queue), expected);
}

TEST(MsgQMgr, EmptyQueueLeavesOutArgumentsAlone)
{
    MsgQMgr queue(4);
    // None of the starting values is zero or null, so a getNextMsg() that cleared its arguments on
    // an empty queue would show up here.
    UINT8 device = 7;
    UINT32 info = 77;
    int marker = 0;
    void* data = &marker;
    EXPECT_EQ(queue.getNextMsg(device, info, &data), AppEvent_NONE);
    EXPECT_EQ(device, 7);
    EXPECT_EQ(info, 77u);
    EXPECT_EQ(data, &marker);
}

TEST(MsgQMgr, HoldsThirtyTwoAndReusesFreedPlaces)
{
    MsgQMgr queue(32);
    for (UINT32 i = 0; i < 32; ++i) {
        ASSERT_TRUE(queue.appendToQ(AppEvent_DUMP_STATUS, 0, i, nullptr)) << i;
    }
    EXPECT_FALSE(queue.appendToQ(AppEvent_HPD_HI, 0, 99, nullptr));
    EXPECT_FALSE(queue.insertAtFrontOfQ(AppEvent_HPD_HI, 0, 99, nullptr));

    UINT8 device = 0;
    UINT32 info = 0;
    void* data = nullptr;
    // Taking word 0 frees one place at the front. Word 32 then has to go into that freed place,
    // after which the queue is full again and refuses word 33.
    ASSERT_EQ(queue.getNextMsg(device, info, &data), AppEvent_DUMP_STATUS);
    EXPECT_EQ(info, 0u);
    ASSERT_TRUE(queue.appendToQ(AppEvent_HPD_HI, 0, 32, nullptr));
    EXPECT_FALSE(queue.appendToQ(AppEvent_HPD_HI, 0, 33, nullptr));

    const auto rest = drain(queue);
    ASSERT_EQ(rest.size(), 32u);
    // Word 0 is gone and 32 was added at the back, so place i holds i + 1: 1 first, 32 last.
    for (UINT32 i = 0; i < 32; ++i) {
        EXPECT_EQ(rest[i].eventInfo, i + 1) << i;
    }
    EXPECT_EQ(rest.back().event, AppEvent_HPD_HI);
}

TEST(MsgQMgr, FrontInsertWrapsBelowIndexZero)
{
    MsgQMgr queue(3);
    // Nothing has been taken yet, so the front inserts have no freed place to move into. The
    // second goes ahead of the first and the append goes behind both, giving 2, 1, 3; with three
    // places used, a fourth insert is refused.
    ASSERT_TRUE(queue.insertAtFrontOfQ(AppEvent_HPD_HI, 0, 1, nullptr));
    ASSERT_TRUE(queue.insertAtFrontOfQ(AppEvent_HPD_HI, 0, 2, nullptr));
    ASSERT_TRUE(queue.appendToQ(AppEvent_HPD_HI, 0, 3, nullptr));
    EXPECT_FALSE(queue.insertAtFrontOfQ(AppEvent_HPD_HI, 0, 4, nullptr));
    const auto taken = drain(queue);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].eventInfo, 2u);
    EXPECT_EQ(taken[1].eventInfo, 1u);
    EXPECT_EQ(taken[2].eventInfo, 3u);
}

TEST(MsgQMgr, ZeroCapacityRefusesEverything)
{
    MsgQMgr queue(0);
    EXPECT_FALSE(queue.appendToQ(AppEvent_HPD_HI, 0, 0, nullptr));
    EXPECT_FALSE(queue.insertAtFrontOfQ(AppEvent_HPD_HI, 0, 0, nullptr));
    EXPECT_TRUE(drain(queue).empty());
}

// The timer and the queue are process-wide instances, so whatever one test leaves in them would
// reach the next. SetUp() and TearDown() clear them, and each test drives time through its own
// clock instead of waiting.
class EventTimerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The trace goes to standard output because FullQueueKeepsTheEventForTheNextPass captures
        // that stream and searches it for the timer's message.
        qelTrace_init("stdout");
        drain(*MsgQMgr::getInstance());
    }
    void TearDown() override
    {
        // Deleting the instance discards slots that are still armed. TwentySlotsAtMost ends with
        // one such slot, which would otherwise carry over to a later test. The tests count on
        // getInstance() giving a fresh timer afterwards.
        delete EventTimerClass::getInstance();
        drain(*MsgQMgr::getInstance());
    }

    // One pass of the main loop at clock reading `ms`: what the timer posted.
    std::vector<Taken> passAt(std::uint64_t ms)
    {
        // The clock must be set before update(), which judges the slots by the current reading.
        // The result is this pass's posts alone only if the queue was empty beforehand, so a test
        // that fills the queue must drain it first.
        clock.set(ms);
        timer()->update();
        return drain(*MsgQMgr::getInstance());
    }

    static EventTimerClass* timer() { return EventTimerClass::getInstance(); }

    ManualClock clock;
};

TEST_F(EventTimerTest, FiresAtItsTimeWithItsValues)
{
    int data = 0;
    // Armed at 1000 for 3000 ms, the slot is due at 4000: still silent at 3999, posted at 4000.
    // The empty pass at 9000 shows that a slot fires once and does not repeat.
    clock.set(1000);
    ASSERT_TRUE(timer()->registerTimeout(3000, AppEvent_DELAYED_INPUT_CHANGE, 4, 5, &data));
    EXPECT_TRUE(passAt(3999).empty());
    const std::vector<Taken> expected = {{AppEvent_DELAYED_INPUT_CHANGE, 4, 5, &data}};
    EXPECT_EQ(passAt(4000), expected);
    EXPECT_TRUE(passAt(9000).empty());
}

TEST_F(EventTimerTest, RegisteredBeforeTheWrapFiresOnTimeAfterIt)
{
    // Due at kWrap - 10 + 50 = kWrap + 40, which a 32-bit clock reads as 40. Comparing such
    // readings plainly would make the slot look overdue at kWrap - 1, so the passes on both sides
    // of the wrap must stay empty until exactly kWrap + 40.
    clock.set(kWrap - 10);
    timer()->update();
    ASSERT_TRUE(timer()->registerTimeout(50, AppEvent_GET_QDM_STATUS, 0, 0, nullptr));
    EXPECT_TRUE(passAt(kWrap - 1).empty());
    EXPECT_TRUE(passAt(kWrap + 1).empty());
    EXPECT_TRUE(passAt(kWrap + 39).empty());
    EXPECT_EQ(events(passAt(kWrap + 40)), std::vector<AppEvent_t> {AppEvent_GET_QDM_STATUS});
}

TEST_F(EventTimerTest, RegisteredJustAfterAnUnseenWrapIsNotDueAtOnce)
{
    // The timer last saw kWrap - 5, and the slot is armed at kWrap + 3 before another pass has
    // noticed the wrap. The wrap must not be counted against the new slot: it is due at kWrap +
    // 1003, so the passes at kWrap + 20 and kWrap + 1002 post nothing.
    clock.set(kWrap - 5);
    timer()->update();
    // The clock wraps before the next pass, and a timer is armed in between.
    clock.set(kWrap + 3);
    ASSERT_TRUE(timer()->registerTimeout(1000, AppEvent_QDM_REBOOT_TIMER, 0, 0, nullptr));
    EXPECT_TRUE(passAt(kWrap + 20).empty());
    EXPECT_TRUE(passAt(kWrap + 1002).empty());
    EXPECT_EQ(events(passAt(kWrap + 1003)), std::vector<AppEvent_t> {AppEvent_QDM_REBOOT_TIMER});
}

TEST_F(EventTimerTest, DueSlotsFireInSlotOrder)
{
    clock.set(0);
    // Both slots are due by the pass at 100. The one due at 90 was registered second and is posted
    // second, so within one pass the order follows the slots and not the due times.
    ASSERT_TRUE(timer()->registerTimeout(100, AppEvent_TIMED_MUTE_TIMER, 0, 0, nullptr));
    ASSERT_TRUE(timer()->registerTimeout(90, AppEvent_TIMED_UNMUTE_TIMER, 0, 0, nullptr));
    EXPECT_EQ(events(passAt(100)),
        (std::vector<AppEvent_t> {AppEvent_TIMED_MUTE_TIMER, AppEvent_TIMED_UNMUTE_TIMER}));
}

TEST_F(EventTimerTest, RegisteringTwiceFiresTwice)
{
    clock.set(0);
    // An identical registration takes a slot of its own; it neither replaces nor restarts the
    // first. A caller that wants a restart has to unregister first.
    ASSERT_TRUE(timer()->registerTimeout(60, AppEvent_FP_KNOB_VOLUME_TIMEOUT, 0, 0, nullptr));
    ASSERT_TRUE(timer()->registerTimeout(60, AppEvent_FP_KNOB_VOLUME_TIMEOUT, 0, 0, nullptr));
    EXPECT_EQ(passAt(60).size(), 2u);
}

TEST_F(EventTimerTest, TwentySlotsAtMost)
{
    clock.set(0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(timer()->registerTimeout(10, AppEvent_HPD_HI, 0, static_cast<UINT32>(i), nullptr)) << i;
    }
    // With 20 slots armed the next registration is refused, not swapped for an older one. The pass
    // at 10 posts the 20 events and frees their slots, so registering works again.
    EXPECT_FALSE(timer()->registerTimeout(10, AppEvent_HPD_HI, 0, 20, nullptr));
    EXPECT_EQ(passAt(10).size(), 20u);
    EXPECT_TRUE(timer()->registerTimeout(10, AppEvent_HPD_HI, 0, 21, nullptr));
}

// One unregisterTimeout() call tried against the same four armed slots. The device and information
// word are its arguments, and firing lists what is left of the matching event, in slot order.
struct CancelCase {
    const char* name;
    friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
    UINT8 deviceID;
    UINT32 eventInfo;
    std::vector<UINT32> firing; // information words still posted
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second testing::Test base.
class EventTimerCancelTest : public EventTimerTest, public testing::WithParamInterface<CancelCase> { };

TEST_P(EventTimerCancelTest, CancelsTheMatchingSlots)
{
    const CancelCase& c = GetParam();
    clock.set(0);
    // The slots differ from the first in one value each: the information word, the device or the
    // event. A cancel that ignores one of the three therefore removes a slot too many, and the
    // case fails.
    ASSERT_TRUE(timer()->registerTimeout(3000, AppEvent_DELAYED_INPUT_CHANGE, 0, 3, nullptr));
    ASSERT_TRUE(timer()->registerTimeout(3000, AppEvent_DELAYED_INPUT_CHANGE, 0, 7, nullptr));
    ASSERT_TRUE(timer()->registerTimeout(3000, AppEvent_DELAYED_INPUT_CHANGE, 1, 3, nullptr));
    ASSERT_TRUE(timer()->registerTimeout(3000, AppEvent_FP_BRIGHT_TEMP, 0, 3, nullptr));
    timer()->unregisterTimeout(AppEvent_DELAYED_INPUT_CHANGE, c.deviceID, c.eventInfo);

    std::vector<UINT32> firing;
    bool brightTempFired = false;
    for (const auto& t : passAt(3000)) {
        if (t.event == AppEvent_DELAYED_INPUT_CHANGE) {
            firing.push_back(t.eventInfo);
        }
        brightTempFired |= t.event == AppEvent_FP_BRIGHT_TEMP;
    }
    EXPECT_EQ(firing, c.firing);
    EXPECT_TRUE(brightTempFired) << "another event's slot was cancelled";
}

// Device 255 cancels the event for any device and ignores the information word: 0 matches no slot,
// yet none fires. With device 0 and word 3 only the first slot goes, so the 3 that remains in {7,
// 3} belongs to device 1. The last two cases match nothing and leave {3, 7, 3}.
INSTANTIATE_TEST_SUITE_P(Cancel, EventTimerCancelTest,
    testing::Values(CancelCase {"AnyDevice", 255, 0, {}}, CancelCase {"ExactMatch", 0, 3, {7, 3}},
        CancelCase {"InfoMustMatch", 0, 5, {3, 7, 3}}, CancelCase {"DeviceMustMatch", 2, 3, {3, 7, 3}}),
    CaseName {});

TEST_F(EventTimerTest, IsEventInQueueMatchesExactly)
{
    clock.set(0);
    ASSERT_TRUE(timer()->registerTimeout(100, AppEvent_HPD_HI, 2, 16, nullptr));
    // The question is put to the timer's slots, not to the message queue. Device 255 is compared
    // literally here, unlike in unregisterTimeout(), and the answer turns false once the slot has
    // fired.
    EXPECT_TRUE(timer()->isEventInQueue(AppEvent_HPD_HI, 2, 16));
    EXPECT_FALSE(timer()->isEventInQueue(AppEvent_HPD_HI, 255, 16));
    EXPECT_FALSE(timer()->isEventInQueue(AppEvent_HPD_HI, 2, 17));
    EXPECT_FALSE(timer()->isEventInQueue(AppEvent_DIAG_OFF, 2, 16));
    passAt(100);
    EXPECT_FALSE(timer()->isEventInQueue(AppEvent_HPD_HI, 2, 16));
}

TEST_F(EventTimerTest, FullQueueKeepsTheEventForTheNextPass)
{
    MsgQMgr* queue = MsgQMgr::getInstance();
    // Takes up the shared queue's 32 places, so the timer has nowhere to post when its slot comes
    // due.
    for (UINT32 i = 0; i < 32; ++i) {
        ASSERT_TRUE(queue->appendToQ(AppEvent_DUMP_STATUS, 0, i, nullptr));
    }
    clock.set(0);
    ASSERT_TRUE(timer()->registerTimeout(2000, AppEvent_WATCHDOG_TIMER, 0, 0, nullptr));
    clock.set(2000);
    // Capturing starts right before the pass and ends right after it, so the text searched is what
    // update() printed.
    StdoutCapture capture;
    timer()->update();
    const std::string out = capture.finish();
    EXPECT_NE(out.find("\033[31mEventTimerClass::update(): event queue full, event 53"), std::string::npos)
        << out;
    EXPECT_TRUE(timer()->isEventInQueue(AppEvent_WATCHDOG_TIMER, 0, 0));

    // Draining makes room for the retry and also keeps the 32 filler events out of what passAt()
    // returns. The slot was due at 2000 and is posted at 2025, the next pass, and only then is it
    // released.
    const auto before = drain(*queue);
    EXPECT_EQ(before.size(), 32u);
    EXPECT_EQ(events(passAt(2025)), std::vector<AppEvent_t> {AppEvent_WATCHDOG_TIMER});
    EXPECT_FALSE(timer()->isEventInQueue(AppEvent_WATCHDOG_TIMER, 0, 0));
}

} // namespace
