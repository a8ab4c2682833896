// Messages to the controller-state service. The controller only writes to
// the shared state document: each message on the queue /mq__mso is a verb, a
// blank and an argument ("init" with a JSON text, "changemso" with a JSON
// Patch array, "ircmd" with a remote-control event). The service reads the
// queue; nothing here ever waits for it.
#pragma once

#include "SorelSlot.h"
#include "qelTypes.h"
#include "unit_queues.h"

#include <cjson/cJSON.h>

// The queue and its attributes when this program creates it.
constexpr char MQ__MSO_NAME[] = UNIT_QUEUE_MSO_NAME;
constexpr long MQ__MSO_MSGDEPTH = UNIT_QUEUE_MSO_DEPTH;
constexpr long MQ__MSO_MSGSIZE = UNIT_QUEUE_MSO_MSGSIZE;

// Sends one message (its text, without a terminator, at priority 0). The
// first call opens the queue, creating it when needed, and removes whatever
// an earlier run left in it. Returns 0, or an ErrorCode_t: by the open error
// when the queue cannot be opened (it is tried again with the next message),
// by the send error otherwise. After a failed send the oldest waiting
// message is removed, so that the next one finds room; the failed message is
// not sent again.
int sendMso(const char* data);
// The same for prepared texts: the "ircmd" events and literal "changemso"
// texts.
int sendMsoRemote(const char* data);
// "init null" for a null argument, else "init " and at most 74 characters of
// `cmd`. Returns the send result.
int sendMsoInit(const char* cmd);
// The init argument that asks the controller-state service for the volume
// to start at once the unit is on.
inline constexpr char MSO_INIT_POWER_ON_VOLUME_REQUEST[] = "{ \"subcmd\" : \"powerOnVolReq\" }";

// One JSON Patch operation {"op", "path", "value"}; no "value" member when
// `value` is null. Takes ownership of `value`. Null when out of memory.
cJSON* makeMsoPatch(const char* op, const char* path, cJSON* value);
cJSON* makeMsoPatchBool(const char* op, const char* path, bool value);
cJSON* makeMsoPatchNumber(const char* op, const char* path, double value);
cJSON* makeMsoPatchString(const char* op, const char* path, const char* value);

// "changemso" with one operation. Return 0 whatever the send gave: the
// service's state is advisory to the controller, which goes on either way.
int sendMsoPatchBool(const char* op, const char* path, bool value);
int sendMsoPatchNumber(const char* op, const char* path, double value);
int sendMsoPatchString(const char* op, const char* path, const char* value);
// "changemso" with every operation of `operations` (an array, freed here).
int sendMsoPatchArray(cJSON* operations);

// The speaker map: "add" /speakers/mapping with the display names of the
// first 16 words of `mapStr` (the controller's speaker list of the remap).
// Returns 0, ErrorCode_MEMORY_ALLOCATION_FAILED or ErrorCode_INVALID_SOURCE
// (nothing sent).
int sendMsoMapping(const char* mapStr);
// Publishes one slot record under /cal/slots/N in one message.
int sendMsoSlot(unsigned slot, const uiCalibrationSlot_t& calSlotInfo);
// Zeroes the user delay and trim of all 24 channels of slot 0..5 in one
// message; ErrorCode_INVALID_PARAMETER, nothing sent, for any other slot.
int clearSlotDelTrimMso(int slot);
// Takes the next word of a speaker list (blanks before it skipped, at most
// 23 characters) into `name` (24 bytes) as its display name, or unchanged
// when it is no known mnemonic. Returns the characters consumed.
int mnemonicToName(const char* list, char* name);

// The VU report: "add" /vu with 24 levels in the display's channel order,
// each taken from `vu` (the QDM's levels indexed by PAF channel).
constexpr int MSO_VU_LEVELS = 32;
constexpr int MSO_VU_DISPLAY_CHANNELS = 24;
int sendMsoVU(const UINT8 (&vu)[MSO_VU_LEVELS]);
// The PAF channel of VU display channel 0..23; -1 (logged) for any other.
int getPafChannel(int displayChannel);

// Forgets the open queue, so that the next message opens and drains it
// afresh. For tests that remove the queue between cases.
void sendMso_reset();
