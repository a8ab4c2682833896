#include "AvCtrl.h"

#include "PendingCalls.h"

AvCtrlClass* AvCtrlClass::getInstance()
{
    static AvCtrlClass* instance = new AvCtrlClass();
    return instance;
}

// Awaiting the AV controller's code: notes the call and keeps the period.
void AvCtrlClass::setWatchdogPeriod(UINT8 seconds)
{
    pendingCalls_note("AvCtrlClass::setWatchdogPeriod(%d)", seconds);
    _avcWatchdogPeriod = seconds;
}

// Awaiting the AV controller's code: notes the call.
UINT8 AvCtrlClass::getWatchdogPeriod()
{
    pendingCalls_note("AvCtrlClass::getWatchdogPeriod()");
    return _avcWatchdogPeriod;
}

// Awaiting the AV controller's code: notes the call.
void AvCtrlClass::checkFormatDetector()
{
    pendingCalls_note("AvCtrlClass::checkFormatDetector()");
}
