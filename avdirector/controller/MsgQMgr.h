// The controller's internal event queue: a fixed ring of pending application
// events that the main loop drains once per pass. Single-threaded; nothing
// here waits or locks.
#pragma once

#include "qelAppEvents.h"
#include "qelTypes.h"

class MsgQMgr {
public:
    struct msgQueue_t {
        AppEvent_t event;
        UINT32 eventInfo;
        void* pData; // kept as given; the queue never owns or frees it
        UINT8 deviceID;
    };

    // The process-wide queue, made with 32 entries on first use.
    static MsgQMgr* getInstance();

    // A ring of `maxNumEntriesInQueue` entries; when the ring cannot be
    // allocated the capacity is 0 and every event is refused.
    explicit MsgQMgr(UINT32 maxNumEntriesInQueue);
    ~MsgQMgr();
    MsgQMgr(const MsgQMgr&) = delete;
    MsgQMgr& operator=(const MsgQMgr&) = delete;

    // Puts an event at the back; false when the ring is full.
    bool appendToQ(AppEvent_t event, UINT8 deviceID, UINT32 eventInfo, void* pData);
    // Puts an event at the front, so it is taken next; false when full.
    bool insertAtFrontOfQ(AppEvent_t event, UINT8 deviceID, UINT32 eventInfo, void* pData);
    // Takes the next event; AppEvent_NONE, with the out-arguments untouched,
    // when the queue is empty.
    AppEvent_t getNextMsg(UINT8& deviceID, UINT32& eventInfo, void** pData);

private:
    static constexpr UINT32 kSingletonSize = 32;

    msgQueue_t* _pQBase;
    UINT32 _qMaxSize;
    UINT32 _availableIndex = 0;
    UINT32 _nextIndex = 0;
    UINT32 _currentSize = 0;
};
