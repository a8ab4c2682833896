// The texts of the QDM's sample-rate codes and channel masks ("48 kHz",
// "7.1.4"), shared by the audio status summary and the controller-state
// messages.
#pragma once

#include "qelTypes.h"

#include <span>

// A buffer that holds every text of the two functions below.
constexpr int AUDIO_FORMAT_STRING_SIZE = 48;

// Event flags of a channel layout: object audio possible, the screen and
// centre-surround channels of the 15- and 19-channel layouts, and the top
// surround or centre height channels.
constexpr UINT16 EVENT_FLAGS_OBJECT_AUDIO = 0x01;
constexpr UINT16 EVENT_FLAGS_SCREEN_15_CHAN_ACTIVE = 0x20;
constexpr UINT16 EVENT_FLAGS_CENTER_SURROUND_19_CHAN_ACTIVE = 0x40;
constexpr UINT16 EVENT_FLAGS_TS_CVH_ACTIVE = 0x400;

// Write into `str` (AUDIO_FORMAT_STRING_SIZE bytes) and return it.
char* getAudioSampleRateString(UINT8 rate, char* str);
// The layout's bit meanings follow the QDM model gQdmVersion.
char* getAudioFormatString(UINT32 format, UINT16 eventFlags, char* str);

// The tables of the status texts: a code and its text.
struct StatusCodeText {
    int code;
    const char* text;
};
// The text of `code`, or `otherwise`.
const char* statusText(std::span<const StatusCodeText> table, int code, const char* otherwise);

// The texts of a QDM stream type, with the stream status's Atmos flags
// for the Dolby object-audio streams: the console summary's and the
// controller state's.
struct StreamTypeTexts {
    const char* summary;
    const char* state;
};
StreamTypeTexts streamTypeTexts(int type, UINT8 flags);

// The DTS stream types of the QDM's stream status.
bool isDtsStreamType(int type);
