// The audio and video status in the controller-state document: "/status"
// from the QDM's stream status, "/videostat" from the video status summary,
// and the texts they carry.
#pragma once

#include "QdmTypes.h"

#include <cstdint>

constexpr uint16_t VIDEO_STATUS_FLAGS_LOCKED = 0x01;
constexpr uint16_t VIDEO_STATUS_FLAGS_INTERLACE = 0x02;
constexpr int VIDEO_STATUS_TEXT_SIZE = 16;

// The video status as the video status summary fills it; each text is
// zero-terminated.
struct videoStatus_t {
    uint16_t height;
    uint16_t width;
    char videoResolution[VIDEO_STATUS_TEXT_SIZE];
    char colorSpace[VIDEO_STATUS_TEXT_SIZE];
    char videoMode[VIDEO_STATUS_TEXT_SIZE];
    char bitDepth[VIDEO_STATUS_TEXT_SIZE];
    char HDRstatus[VIDEO_STATUS_TEXT_SIZE];
    char frameRate[VIDEO_STATUS_TEXT_SIZE];
    char Video3D[VIDEO_STATUS_TEXT_SIZE];
    uint16_t flags;
};

// Set by debug words: a fixed "delayms" when not 0, and the offset added to
// the decoder's own delay otherwise.
extern int gDelayTest;
extern int gAlsaDelayOffset;

// "add" /status with the stream status; 0 whatever the send gave.
int sendMsoStatus(const streamInfo_t* pStreamInfo);
// "add" /videostat; 0 whatever the send gave.
int sendMsoVideoStatus(const videoStatus_t* pVideoStat);

// The decoder's programme and the upmixer's mode as texts.
const char* getDECSourceProgram(const streamInfo_t* pStreamInfo);
const char* getSurroundMode(const streamInfo_t* pStreamInfo);
// A rate code in Hz, -1 for an unknown code.
int getAudioSampleRate(uint8_t rate);
