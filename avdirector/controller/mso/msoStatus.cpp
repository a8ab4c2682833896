/*
 * Turns the stream record and the video record into JSON values and sends each as a patch array
 * holding one "add" operation. The stream value carries the raw numbers in every case; the
 * readable texts join them only when the stream type and the input sample rate are both non-zero.
 * The code tables at the top supply some of those texts through small lookup functions. Both send
 * functions drop the result of the send and return 0, so a caller can't tell from them whether the
 * status went out.
 */
#include "msoStatus.h"

#include "StatusSummary.h"
#include "mso.h"
#include "qelTrace.h"

#include <cjson/cJSON.h>
#include <cstring>
#include <span>
#include <string>

int gDelayTest = 0;
int gAlsaDelayOffset = -6;

namespace {

using CodeText = StatusCodeText;

constexpr CodeText kSurroundModes[] = {
    {0, "Direct"},
    {3, "Direct"},
    {2, "MultiChannel Stereo"},
    {14, "MultiChannel Stereo"},
    {4, "MultiChannel Mono"},
    {15, "MultiChannel Mono"},
    {22, "Dolby Surround"},
    {29, "Dolby Surround"},
    {23, "DTS Neural:X"},
    {30, "DTS Neural:X"},
    {24, "Auro3D"},
    {25, "Native"},
    {26, "Native Dolby"},
    {27, "Native DTS"},
    {28, "Wide Synth"},
    {31, "Native Dolby ATMOS"},
    {32, "Native DTS:X"},
    {33, "AuroMatic"},
};

struct RateHz {
    int code;
    int hz;
};
// The codes don't follow the frequencies (7 is 192000 Hz, 8 is 64000 Hz), so a rate is searched
// for by its code, not by position.
constexpr RateHz kRatesHz[] = {
    {2, 32000},
    {3, 44100},
    {4, 48000},
    {5, 88200},
    {6, 96000},
    {7, 192000},
    {8, 64000},
    {9, 128000},
    {10, 176400},
};

// Indexed directly by the masked bits of flags2 without a range check, so the mask must not let
// through a value above 3.
constexpr const char* kSorelStates[] = {"off", "on", "bypass?", "bypass"};

cJSON* rawObject(const streamInfo_t& s)
{
    cJSON* raw = cJSON_CreateObject();
    const auto type = static_cast<UINT8>(s.streamType);
    cJSON_AddNumberToObject(raw, "streamType", type);
    cJSON_AddNumberToObject(raw, "inputSampleRateEnum", s.inputSampleRate);
    cJSON_AddNumberToObject(raw, "inputSampleRate", getAudioSampleRate(s.inputSampleRate));
    cJSON_AddNumberToObject(raw, "outputSampleRateEnum", s.outputSampleRate);
    cJSON_AddNumberToObject(raw, "outputSampleRate", getAudioSampleRate(s.outputSampleRate));
    cJSON_AddNumberToObject(raw, "activity", static_cast<UINT8>(s.activity));
    cJSON_AddNumberToObject(raw, "decProgramFormat", s.decProgramFormat);
    cJSON_AddNumberToObject(raw, "encListeningFormat", s.encListeningFormat);
    // With the offset at -6, an activeImage of 40 gives 34 and one of 0 gives -6; a gDelayTest of
    // 25 gives 25 for any stream.
    const int delay = gDelayTest != 0 ? gDelayTest : gAlsaDelayOffset + s.u.dolbyLegacySI.activeImage;
    cJSON_AddNumberToObject(raw, "delayms", delay);
    cJSON* bytes = cJSON_AddArrayToObject(raw, "streamInfoBytes");
    for (const UINT8 b : s.u.streamInfoBytes.unused) {
        cJSON_AddItemToArray(bytes, cJSON_CreateNumber(b));
    }
    return raw;
}

} // namespace

int getAudioSampleRate(uint8_t rate)
{
    for (const RateHz& r : kRatesHz) {
        if (r.code == rate) {
            return r.hz;
        }
    }
    return -1;
}

const char* getDECSourceProgram(const streamInfo_t* p)
{
    return streamTypeTexts(static_cast<UINT8>(p->streamType), p->u.dolbyLegacySI.flags).state;
}

const char* getSurroundMode(const streamInfo_t* p)
{
    return statusText(kSurroundModes, p->u.dolbyLegacySI.upmixer, "unrecognized");
}

int sendMsoStatus(const streamInfo_t* pStreamInfo)
{
    qelTrace(qelTrace_HOST, "sendMsoStatus(streamInfo_t)\n");
    const streamInfo_t& s = *pStreamInfo;
    cJSON* value = cJSON_CreateObject();
    // From here value owns the raw object. It is attached before the test below, so the numbers go
    // out even when the programme is "none".
    cJSON_AddItemToObject(value, "raw", rawObject(s));
    if (s.streamType != 0 && s.inputSampleRate != 0) {
        // One buffer serves the conversions below, because cJSON_AddStringToObject copies the text
        // before the next call overwrites it.
        char text[AUDIO_FORMAT_STRING_SIZE];
        cJSON_AddStringToObject(value, "DECSourceProgram", getDECSourceProgram(&s));
        cJSON_AddStringToObject(value, "SurroundMode", getSurroundMode(&s));
        cJSON_AddStringToObject(value, "DECSampleRate", getAudioSampleRateString(s.inputSampleRate, text));
        cJSON_AddStringToObject(value, "ENCSampleRate", getAudioSampleRateString(s.outputSampleRate, text));
        cJSON_AddStringToObject(value, "DECProgramFormat", getAudioFormatString(s.decProgramFormat, 1, text));
        // The flag byte fills both halves of the 16-bit argument: 0x05 becomes 0x0505.
        const UINT8 flags = s.u.dolbyLegacySI.flags;
        cJSON_AddStringToObject(value, "ENCListeningFormat",
            getAudioFormatString(s.encListeningFormat, static_cast<UINT16>(flags << 8 | flags), text));
        cJSON_AddStringToObject(value, "SorelState",
            kSorelStates[s.u.dolbyLegacySI.flags2 & STREAM_INFO_FLAGS2_SOREL_STATE_MASK]);
    } else {
        cJSON_AddStringToObject(value, "DECSourceProgram", "none");
    }
    cJSON* operations = cJSON_CreateArray();
    cJSON_AddItemToArray(operations, makeMsoPatch("add", "/status", value));
    (void)sendMsoPatchArray(operations); // the state is advisory: the controller goes on either way
    return 0;
}

int sendMsoVideoStatus(const videoStatus_t* v)
{
    qelTrace(qelTrace_HOST, "sendMsoVideoStatus(pVideoStat)\n");
    cJSON* value = cJSON_CreateObject();
    const auto text = [](const char (&field)[VIDEO_STATUS_TEXT_SIZE]) {
        // The fields are filled by snprintf; a record from elsewhere may
        // still lack its terminator.
        return std::string(field, strnlen(field, sizeof field));
    };
    // A width of 0 shows dashes whatever the text field holds. The temporary string behind c_str()
    // lives until the end of the statement, which is enough because cJSON copies it.
    cJSON_AddStringToObject(value, "VideoResolution", v->width == 0 ? "-----" : text(v->videoResolution).c_str());
    cJSON_AddStringToObject(value, "VideoColorSpace", text(v->colorSpace).c_str());
    cJSON_AddStringToObject(value, "VideoMode", text(v->videoMode).c_str());
    cJSON_AddStringToObject(value, "VideoBitDepth", text(v->bitDepth).c_str());
    cJSON_AddStringToObject(value, "HDRstatus", text(v->HDRstatus).c_str());
    cJSON_AddStringToObject(value, "Video3D", text(v->Video3D).c_str());
    cJSON* operations = cJSON_CreateArray();
    cJSON_AddItemToArray(operations, makeMsoPatch("add", "/videostat", value));
    (void)sendMsoPatchArray(operations);
    return 0;
}
