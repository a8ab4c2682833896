// The entry of avDirector: the command line, the SIGINT handler, the check
// that the console command queue exists, and the relay mode that forwards
// lines of standard input to that queue.
#pragma once

#include "qelTypes.h"

// SIGINTs received so far; the debug console shows the count.
extern volatile UINT32 gSigCount;
// 1 once "-fw_hdmi" named a firmware file: the controller then runs only as
// far as the VRX firmware update, and needs no console queue.
extern int sProgramHDMI;

// Reads the options in order; "-test" and "-relay" do not come back. Returns
// 0, or 1 when an option was not recognised.
int processArgs(int argc, char* argv[]);

// Only one controller may drive the board: two would both take commands off
// /mq__console and interleave their transfers to the modules. Takes an
// exclusive lock on CONTROLLER_LOCK_FILE for the life of the process; when
// another controller holds it (or the lock cannot be had) prints one red
// line naming the lock and ends the process with status -1. The relay
// needs no lock.
void takeControllerLock();
extern const char* const CONTROLLER_LOCK_FILE;

// Opens /mq__console to prove it exists; ends the process with status -1
// when it does not.
void createSharedResources();

// The "-relay" mode: forwards each line of standard input, with its line feed
// and a terminating NUL, to /mq__console at priority 1. Ends with status 0
// when standard input ends, -1 when the queue is missing or input fails.
[[noreturn]] void cmdRelay();

// The SIGINT handler: counts the signal, puts the console terminal back as it
// was and ends the process with status 101.
void sigint_handler(int signalNumber);
