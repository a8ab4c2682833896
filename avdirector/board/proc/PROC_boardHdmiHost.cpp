// The HDMI host settings of the board (the EDID the VRX module offers to
// sources).
#include "PendingCalls.h"
#include "qelBoard.h"

// Awaiting the board routing's code: notes the call.
void HwCtrl::loadHdmiHostSettings(int targetProduct, bool upperSpeakersPresent, qelBoard_HdmiHostSettings_t& /*pEdid*/)
{
    pendingCalls_note(
        "HwCtrl::loadHdmiHostSettings(%d, %s)", targetProduct, upperSpeakersPresent ? "true" : "false");
}
