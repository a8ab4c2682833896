/*
 * Turns an event kind into display text copied into the caller's own buffer, so callers share no
 * state and a text lasts as long as its buffer.
 */
#include "qelAppEvents.h"

#include <cstring>

char* toStr(AppEvent_t appEvent, char* str)
{
    const char* text = "NOT DEFINED";
    switch (appEvent) {
    case AppEvent_NONE:
        text = "NONE";
        break;
    case AppEvent_CHECK_ACTIVITY:
        // The longest text here: 14 characters and the NUL fill the 15 bytes of
        // QEL_APP_EVENT_TEXT_SIZE exactly, so a longer one needs that size raised first.
        text = "CHECK_ACTIVITY";
        break;
    case AppEvent_UNKNOWN:
        text = "UNKNOWN";
        break;
    // Kinds without a case, such as AppEvent_LED_TOGGLE, and numbers outside the enumeration keep
    // "NOT DEFINED".
    default:
        break;
    }
    // Every text is shorter than QEL_APP_EVENT_TEXT_SIZE, which callers provide.
    std::strcpy(str, text);
    return str;
}
