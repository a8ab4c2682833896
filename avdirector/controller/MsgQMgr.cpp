/*
 * Runs a ring with a write index, a read index and a separate count. Equal indices mean either
 * empty or full, so the count decides which. appendToQ writes and then advances, getNextMsg reads
 * and then advances, and insertAtFrontOfQ steps the read index back before it writes.
 */
#include "MsgQMgr.h"

#include <new>

MsgQMgr* MsgQMgr::getInstance()
{
    static MsgQMgr* instance = new MsgQMgr(kSingletonSize);
    return instance;
}

MsgQMgr::MsgQMgr(UINT32 maxNumEntriesInQueue)
    : _pQBase(new (std::nothrow) msgQueue_t[maxNumEntriesInQueue])
    , _qMaxSize(_pQBase != nullptr ? maxNumEntriesInQueue : 0)
{
}

MsgQMgr::~MsgQMgr()
{
    delete[] _pQBase;
}

bool MsgQMgr::appendToQ(AppEvent_t event, UINT8 deviceID, UINT32 eventInfo, void* pData)
{
    if (_currentSize >= _qMaxSize) {
        return false;
    }
    _pQBase[_availableIndex] = msgQueue_t {event, eventInfo, pData, deviceID};
    _availableIndex = (_availableIndex + 1 == _qMaxSize) ? 0 : _availableIndex + 1;
    ++_currentSize;
    return true;
}

bool MsgQMgr::insertAtFrontOfQ(AppEvent_t event, UINT8 deviceID, UINT32 eventInfo, void* pData)
{
    if (_currentSize >= _qMaxSize) {
        return false;
    }
    // With 32 entries a read index of 0 steps back to 31. The check above also turns away a
    // capacity of 0, which would otherwise wrap in this subtraction.
    _nextIndex = (_nextIndex == 0) ? _qMaxSize - 1 : _nextIndex - 1;
    _pQBase[_nextIndex] = msgQueue_t {event, eventInfo, pData, deviceID};
    ++_currentSize;
    return true;
}

AppEvent_t MsgQMgr::getNextMsg(UINT8& deviceID, UINT32& eventInfo, void** pData)
{
    if (_currentSize == 0) {
        return AppEvent_NONE;
    }
    const msgQueue_t& entry = _pQBase[_nextIndex];
    deviceID = entry.deviceID;
    eventInfo = entry.eventInfo;
    *pData = entry.pData;
    _nextIndex = (_nextIndex + 1 == _qMaxSize) ? 0 : _nextIndex + 1;
    --_currentSize;
    return entry.event;
}
