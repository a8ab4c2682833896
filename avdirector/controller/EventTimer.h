// Timed application events: up to 20 pending at once. The main loop calls
// update once per pass, and every event whose time has come is posted to the
// back of the internal event queue (MsgQMgr), in slot order.
#pragma once

#include "qelAppEvents.h"
#include "qelTypes.h"

class EventTimerClass {
public:
    static EventTimerClass* getInstance();
    // Also forgets the singleton, so the next getInstance starts afresh.
    virtual ~EventTimerClass();
    EventTimerClass(const EventTimerClass&) = delete;
    EventTimerClass& operator=(const EventTimerClass&) = delete;

    // Schedules `returnedEvent` `timeInMs` from now in the first free slot;
    // false when all slots are busy. An existing slot of the same event is
    // left alone: callers that want one pending timer of a kind cancel first.
    bool registerTimeout(
        UINT32 timeInMs, AppEvent_t returnedEvent, UINT8 deviceID, UINT32 eventInfo, void* pData);
    // Cancels every pending slot of the event whose device and information
    // match; device APP_EVENT_ANY_DEVICE (255) cancels all slots of the event.
    void unregisterTimeout(AppEvent_t returnedEvent, UINT8 deviceID, UINT32 eventInfo);
    // Posts every due event. One that the full event queue refuses stays
    // scheduled and is posted by a later update.
    void update();
    // Whether a slot holds exactly this event, device and information (255 is
    // no wildcard here).
    bool isEventInQueue(AppEvent_t event, UINT8 deviceID, UINT32 eventInfo);

private:
    static constexpr int kNumSlots = 20;

    struct timeoutSlot_t {
        bool inUse;
        UINT8 deviceID;
        UINT32 timeoutTime; // millisecond clock at which the event is due
        UINT32 rolloverCnt; // clock wrap count at which it is due
        AppEvent_t event;
        UINT32 eventInfo;
        void* pData;
    };

    EventTimerClass();
    // Reads the millisecond clock and counts a wrap when the reading went
    // below the previous one.
    UINT32 readClock();
    bool isDue(const timeoutSlot_t& slot, UINT32 now) const;

    timeoutSlot_t _timeoutList[kNumSlots];
    UINT32 _sysTimeRolloverCnt = 0;
    UINT32 _previousTime = 0;
};
