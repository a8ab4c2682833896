// The debug console words and the recovery of the QDM module: the
// process-wide switches that they set and the rest of the controller reads,
// and the reboot entry points that every QDM exchange reports to.
//
// Awaiting the debug words' and the reboot recovery's code. So far this
// holds the switches, and the two reboot entry points only note their
// calls (PendingCalls.h).
#pragma once

#include "qelErrors.h"

// Hold mode: a reboot request waits for an operator key ("holdReboot on").
extern bool gHoldReboot;
// The QDM is known not to be up: state reports change nothing and commands
// to it are skipped.
extern bool gDontRebootNow;
// The automatic "mch" commands are suppressed ("mch man").
extern bool gManualMch;

// Called with the result of every step of a QDM exchange; `from` and `line`
// name the call site.
void Reboot_ReportQdmState(ErrorCode_t failed, const char* from, int line);
// Resets the QDM now and waits for it to come back.
void Reboot_RequestReboot(const char* from, int line);
