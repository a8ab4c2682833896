#include "SysUi.h"

#include "MsgQMgr.h"
#include "PendingCalls.h"
#include "qelTrace.h"

#include <cstdlib>

SysUiClass* SysUiClass::getInstance()
{
    static SysUiClass* instance = new SysUiClass();
    return instance;
}

bool SysUiClass::postEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData, bool frontOfQ)
{
    MsgQMgr* queue = MsgQMgr::getInstance();
    return frontOfQ ? queue->insertAtFrontOfQ(eventType, deviceID, eventInfo, pData)
                    : queue->appendToQ(eventType, deviceID, eventInfo, pData);
}

// Awaiting the start-up sequence's code: notes the call.
void SysUiClass::sendInitialCommands(bool firstTime)
{
    pendingCalls_note("SysUiClass::sendInitialCommands(%s)", firstTime ? "true" : "false");
}

// Awaiting the status summaries' code: notes the call and the stream kind.
void SysUiClass::displaySysAudioStatusSummary(streamInfo_t* pStreamInfo)
{
    pendingCalls_note("SysUiClass::displaySysAudioStatusSummary(streamType 0x%02x)",
        pStreamInfo != nullptr ? static_cast<unsigned char>(pStreamInfo->streamType) : 0U);
}

void start_SysUi()
{
    qelTrace(qelTrace_ERROR, "start_SysUi(): the controller mode is not built yet.\n");
    std::exit(EXIT_FAILURE);
}
