// The controller object SysUiClass and its start-up entry.
//
// So far it holds only what the lower layers need of it: posting an event
// into the internal event queue. The start-up sequence, the main loop and the
// console language come with their own code.
#pragma once

#include "QdmTypes.h"
#include "qelAppEvents.h"
#include "qelTypes.h"

class SysUiClass {
public:
    static SysUiClass* getInstance();
    SysUiClass(const SysUiClass&) = delete;
    SysUiClass& operator=(const SysUiClass&) = delete;

    // Puts an event into the internal event queue, at the front when
    // `frontOfQ` is set, else at the back. Returns false when the full queue
    // dropped it; callers that can do nothing about that ignore the result.
    bool postEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData, bool frontOfQ);

    // Awaiting the start-up sequence's and the status summaries' code; until
    // then they only note their calls (PendingCalls.h).
    // The QDM module's initial commands, with the one-time parts when
    // `firstTime` is set.
    void sendInitialCommands(bool firstTime);
    // Prints the audio status summary of a QDM stream status.
    void displaySysAudioStatusSummary(streamInfo_t* pStreamInfo);

private:
    SysUiClass() = default;
};

// Builds the controller, runs its start-up and then the main loop; never
// returns. Until the controller is built it says so and ends the process.
[[noreturn]] void start_SysUi();
