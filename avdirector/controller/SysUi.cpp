#include "SysUi.h"

#include "MsgQMgr.h"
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

void start_SysUi()
{
    qelTrace(qelTrace_ERROR, "start_SysUi(): the controller mode is not built yet.\n");
    std::exit(EXIT_FAILURE);
}
