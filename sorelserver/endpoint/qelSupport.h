// The room-correction server's link to the controller avDirector.
//
// Everything the server wants done goes to the controller as messages on
// its console queue /mq__console, one command per message at priority 1:
// text commands without their NUL, and binary "sorelx" blocks of filter
// coefficients (endpoint/CoefficientBlock.h) each followed by an "xfir" or
// "xiir" command stating their checksum. The controller answers one
// question, "calibration info", on /mq__SorelConfiguration with its
// listening mode ("lm 7.1.4"), which becomes the speaker layout of
// my_SorelInfoStruct (endpoint/ListeningMode.h).
//
// Every function that sends first echoes each message on standard output
// as "From <function>.<line>: sendCommandToQdm(<text>)" in magenta. The
// functions are safe to call from several threads: the messages of one
// call (a cell's blocks and checksums, a slot announcement) reach the
// queue together.
#pragma once

#include "endpoint/ListeningMode.h"
#include "endpoint/SorelInfo.h"
#include "filter.pb.h"

#include <atomic>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// The server holds current controller data; the controller-state volume
// callback ignores changes until it does.
extern std::atomic<bool> gConnected;
// The next layout request must ask the controller.
extern std::atomic<bool> sNeedFreshControllerInfo;
// Wall-clock second of the last "calibration info".
extern std::atomic<std::time_t> lastInfoRequestTime;

// Puts one message on /mq__console at priority 1, opening the queue on the
// first use (and again after a failed open). 0 sent, 1 the queue could not
// be opened, 2 the send failed.
int sendCommandToQdm(const char* command, unsigned length);

// sendCommandToQdm after the magenta echo naming the calling function and
// line; use it through QEL_SEND_TO_QDM.
int qelEchoAndSend(const char* function, int line, const char* command, unsigned length);
#define QEL_SEND_TO_QDM(command, length) qelEchoAndSend(__func__, __LINE__, (command), (length))

// "sorel slotInit5 <slot>" (short form) or "sorel slotInit <slot> <rate>",
// then " <name>" per short name, as one message; then "sorel name <slot>
// <name>". Returns 0.
int transferBasicSlotInfoToQDM(bool shortForm, int slot, int sampleRate, const std::string& slotName,
    const std::vector<std::string>& shortNames);

// One filter cell for QDM modules of version 149 or lower: the FIR taps in
// blocks of up to 250, "xfir <slot> <rate> <channel> <taps> 0x<sum> ", one
// block with the first 50 biquads (a1 a2 b0 b1 b2 each), "xiir <slot>
// <rate> <channel> <values> 0x<sum> ". Returns 0.
int transferFilterCellToQDM(int slot, const char* channel, unsigned sampleRate,
    const std::vector<float>& firTaps, const std::vector<sio::endpoint::Biquad>& biquads);

// "sorel cvol <slot> <gain> <channel>", "sorel cdel <slot> <delay>
// <channel>". Returns 0; 1 when either does not fit the controller's
// buffer, and then neither is sent.
int transferGainDelayToQDM(int slot, const char* channel, float gainDb, float delayMs);

// The two commands of transferGainDelayToQDM, each only when it fits the
// controller's buffer.
std::optional<std::string> gainCommand(int slot, const char* channel, float gainDb);
std::optional<std::string> delayCommand(int slot, const char* channel, float delayMs);

// "sorel complete <slot>", "restoreFromSorel", "slotInfo <slot>". Returns 0.
int completeSlotTransferToQDM(int slot);

// Off: "gen off", "sorel off", "fmute off". On: the requested slot becomes
// the current one; "rmute on", 50 ms later "gen off", "sorel on", "fmute
// off", "rmute on", "sorel <slot>", "sorel mso 1 <slot>".
void enable_filtering(bool on);

// Asks the controller for its listening mode when the record is stale (at
// the first call, and after resetNeedForFreshDeviceInfo) and installs it in
// my_SorelInfoStruct. 0 when a new layout was installed, 1 otherwise (not
// asked, no reply within 10 s, no reply queue, a reply without "lm ").
int getDeviceInfoFromController();

// A calibration run ended: the next layout request asks the controller
// again, and the controller leaves calibration ("cancelCal",
// "restoreFromSorel") unless it was asked less than 4 s ago.
void resetNeedForFreshDeviceInfo();
