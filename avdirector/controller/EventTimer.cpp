#include "EventTimer.h"

#include "MsgQMgr.h"
#include "qelTimer.h"
#include "qelTrace.h"

namespace {

EventTimerClass* sInstance = nullptr;

} // namespace

EventTimerClass* EventTimerClass::getInstance()
{
    if (sInstance == nullptr) {
        sInstance = new EventTimerClass();
    }
    return sInstance;
}

EventTimerClass::EventTimerClass()
{
    for (auto& slot : _timeoutList) {
        slot = timeoutSlot_t {false, 0, 0, 0, AppEvent_NONE, 0, nullptr};
    }
}

EventTimerClass::~EventTimerClass()
{
    if (sInstance == this) {
        sInstance = nullptr;
    }
}

UINT32 EventTimerClass::readClock()
{
    const UINT32 now = TIMER_getSystemTime();
    if (now < _previousTime) {
        ++_sysTimeRolloverCnt;
    }
    _previousTime = now;
    return now;
}

bool EventTimerClass::registerTimeout(
    UINT32 timeInMs, AppEvent_t returnedEvent, UINT8 deviceID, UINT32 eventInfo, void* pData)
{
    for (auto& slot : _timeoutList) {
        if (slot.inUse) {
            continue;
        }
        // The wrap count must be current before the due time is placed
        // against it: a clock that wrapped since the last update would
        // otherwise make the new slot due at once.
        const UINT32 now = readClock();
        const UINT32 due = now + timeInMs;
        slot.timeoutTime = due;
        slot.rolloverCnt = (due < now) ? _sysTimeRolloverCnt + 1 : _sysTimeRolloverCnt;
        slot.event = returnedEvent;
        slot.deviceID = deviceID;
        slot.eventInfo = eventInfo;
        slot.pData = pData;
        slot.inUse = true;
        return true;
    }
    return false;
}

void EventTimerClass::unregisterTimeout(AppEvent_t returnedEvent, UINT8 deviceID, UINT32 eventInfo)
{
    for (auto& slot : _timeoutList) {
        const bool matches = slot.inUse && slot.event == returnedEvent
            && (deviceID == APP_EVENT_ANY_DEVICE
                || (slot.deviceID == deviceID && slot.eventInfo == eventInfo));
        if (matches) {
            slot.inUse = false;
            slot.event = AppEvent_NONE;
        }
    }
}

bool EventTimerClass::isDue(const timeoutSlot_t& slot, UINT32 now) const
{
    return slot.rolloverCnt < _sysTimeRolloverCnt
        || (slot.rolloverCnt == _sysTimeRolloverCnt && slot.timeoutTime <= now);
}

void EventTimerClass::update()
{
    const UINT32 now = readClock();
    for (auto& slot : _timeoutList) {
        if (!slot.inUse || !isDue(slot, now)) {
            continue;
        }
        // A slot is freed only once its event is in the queue: an event lost
        // to a full queue would break chains that re-arm themselves from
        // their own event, such as the watchdog stroke.
        if (MsgQMgr::getInstance()->appendToQ(slot.event, slot.deviceID, slot.eventInfo, slot.pData)) {
            slot.inUse = false;
        } else {
            char text[QEL_APP_EVENT_TEXT_SIZE];
            qelTrace(qelTrace_ERROR,
                "EventTimerClass::update(): event queue full, event %d (%s) kept for the next pass.\n",
                static_cast<int>(slot.event), toStr(slot.event, text));
        }
    }
}

bool EventTimerClass::isEventInQueue(AppEvent_t event, UINT8 deviceID, UINT32 eventInfo)
{
    for (const auto& slot : _timeoutList) {
        if (slot.inUse && slot.event == event && slot.deviceID == deviceID && slot.eventInfo == eventInfo) {
            return true;
        }
    }
    return false;
}
