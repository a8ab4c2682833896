// The debug console words and the recovery of the QDM module: the
// process-wide switches that they set and the rest of the controller reads,
// and the reboot entry points that every QDM exchange reports to.
//
// The reboot recovery itself is in Reboot.cpp; the debug words are in
// DebugCommands.cpp (their table, help, QDM and power-MCU words),
// DebugStatusWords.cpp and DebugAudioWords.cpp.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

// Hold mode: a reboot request waits for an operator key ("holdReboot on").
extern bool gHoldReboot;
// The QDM is known not to be up: state reports change nothing and commands
// to it are skipped.
extern bool gDontRebootNow;
// The automatic "mch" commands are suppressed ("mch man").
extern bool gManualMch;
// A failed volume-chip check resets the chips and restores the analog
// volume ("cvc fix"); clear, the failure is only logged.
extern bool gVCfix;
// The next volume-chip check counts as failed, then this clears ("cvc force").
extern bool gForceVCfail;
// QDM resets performed since the program started ("holdReboot" shows it).
extern UINT32 gRebootCount;

// Called with the result of every step of a QDM exchange; `from` and `line`
// name the call site.
void Reboot_ReportQdmState(ErrorCode_t failed, const char* from, int line);
// Resets the QDM now and waits for it to come back; in hold mode the
// operator decides first ('q' there ends the process with status 1).
void Reboot_RequestReboot(const char* from, int line);
