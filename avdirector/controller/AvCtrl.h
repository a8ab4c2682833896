// AvCtrlClass, the AV controller: the owner of the audio and video path.
//
// Awaiting the AV controller's code. So far it holds only what the QDM link
// calls: the power-microcontroller watchdog period and the format
// detector. The period is kept as the controller keeps it; the watchdog
// register write and the format detection come with the AV controller, and
// until then these entry points only note their calls (PendingCalls.h).
#pragma once

#include "qelTypes.h"

class AvCtrlClass {
public:
    static AvCtrlClass* getInstance();
    virtual ~AvCtrlClass() = default;
    AvCtrlClass(const AvCtrlClass&) = delete;
    AvCtrlClass& operator=(const AvCtrlClass&) = delete;

    // The power-microcontroller watchdog period in seconds, 0 = off.
    void setWatchdogPeriod(UINT8 seconds);
    UINT8 getWatchdogPeriod();
    // Follows the HDMI channel status after a status change.
    void checkFormatDetector();

protected:
    AvCtrlClass() = default;

private:
    UINT8 _avcWatchdogPeriod = 0;
};
