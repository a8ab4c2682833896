// The start-up's firmware mode: the controller runs nothing but the VRX
// module's update and ends with its result.
#include "SysUi.h"
#include "VrxDevice.h"
#include "XmToFlashwriterDownload.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <cstdlib>

namespace {

// The update's own arguments: no bus speed, a jump-to-application time-out
// of 20 s, the normal CPU clock, programming (no verify), no address
// offset, no extended status, a software reset when the application runs.
constexpr UINT32 kBusSpeed = 0;
constexpr UINT8 kJumpToAppDelay = 2;
constexpr UINT8 kCpuClock = 0;
constexpr bool kVerify = false;
constexpr UINT32 kAddressOffset = 0;
constexpr bool kExtendedStatus = false;
constexpr bool kSoftwareReset = true;
constexpr int kFailureStatus = -1;
// The module's trace sources for the update.
constexpr int kUpdateTraceMask = qelTrace_SYSTEM | qelTrace_HDMI | qelTrace_HOST | qelTrace_NIC;

void printDashes()
{
    qelTrace(qelTrace_CONSOLE, "-----------------------------------------------------------------------------\n");
}

} // namespace

void runHdmiFirmwareUpdate(const char* fname)
{
    qelTrace(qelTrace_CONSOLE, "\n");
    printDashes();
    qelTrace(qelTrace_CONSOLE, "!! Beginning HDMI firmware update.\n");
    qelTrace(qelTrace_CONSOLE, "!! HDMI Update Tool FWVRX to flash with >%s<\n", fname);
    printDashes();
    qelTrace_setModuleMask(kUpdateTraceMask);
    // A board that is not found whole may still reach the module; the
    // update's own steps report whether it does.
    (void)HwCtrl::getInstance()->initialize();
    VrxDeviceClass::getInstance()->set_i2c_address(AVXIO_I2C_ADDRESS_1);
    XmToFlashwriterDownloadClass updater;
    ErrorCode_t result = updater.updateViaFlashwriter(
        kBusSpeed, kJumpToAppDelay, kCpuClock, kVerify, kAddressOffset, kExtendedStatus, kSoftwareReset, fname);
    // With nothing written the flash still holds the application: started
    // again, HDMI comes back now instead of at the controller's next start.
    // After a partial download the module stays in its flash writer, the
    // one state a second update recovers from.
    if (updater.resetWithoutWriting()) {
        const ErrorCode_t started = updater.startApplication();
        if (result == ErrorCode_NO_ERROR) {
            result = started;
        }
    }
    if (result != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "!! HDMI firmware update FAILED, exiting.\n");
        printDashes();
        std::exit(kFailureStatus);
    }
    qelTrace(qelTrace_CONSOLE, "!! HDMI firmware update sucessful, exiting.\n");
    printDashes();
    std::exit(EXIT_SUCCESS);
}
