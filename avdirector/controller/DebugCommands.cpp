#include "DebugCommands.h"

#include "PendingCalls.h"

bool gHoldReboot = false;
bool gDontRebootNow = false;
bool gManualMch = false;

// Awaiting the reboot recovery's code: notes the call.
void Reboot_ReportQdmState(ErrorCode_t failed, const char* from, int line)
{
    pendingCalls_note("Reboot_ReportQdmState(%d, %s, %d)", failed, from, line);
}

// Awaiting the reboot recovery's code: notes the call.
void Reboot_RequestReboot(const char* from, int line)
{
    pendingCalls_note("Reboot_RequestReboot(%s, %d)", from, line);
}
