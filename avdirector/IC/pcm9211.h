// PCM9211 digital-audio receiver (I2C register chip on bus 2): register
// access, the set-up for one input source and the master-clock ratio.
// Carried by some board variants; nothing on this unit calls it.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT8 PCM9211_I2C_ADDR = 0x80;
constexpr UINT8 PCM9211_MCLK_REG = 0x30;

// Sources of pcm9211_init.
constexpr int PCM9211_SOURCE_ANALOG = 0;
constexpr int PCM9211_SOURCE_SPDIF_COAX = 1;
constexpr int PCM9211_SOURCE_SPDIF_OPTICAL1 = 2;
constexpr int PCM9211_SOURCE_SPDIF_OPTICAL2 = 3;
constexpr int PCM9211_SOURCE_SPDIF_RXIN3 = PCM9211_SOURCE_SPDIF_OPTICAL2;
constexpr int PCM9211_SOURCE_SPDIF_BLUETOOTH = 4;
constexpr int PCM9211_SOURCE_MPIO_C3 = 5;
constexpr int PCM9211_SOURCE_SPDIF_RXIN4 = 6;
constexpr int PCM9211_SOURCE_SPDIF_RXIN5 = 7;

// Any other value asks for 512 as well (hence the fixed underlying type).
enum pcm9211_mclock_multiplier_t : int {
    pcm9211_mclock_128 = 0,
    pcm9211_mclock_256 = 1,
    pcm9211_mclock_512 = 2,
};

ErrorCode_t pcm9211_set(UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t pcm9211_get(UINT8 addr, UINT8 map_byte, UINT8* data);

// Writes the source's set-up table (the master-clock register with the
// ratio last set), then the source's input selector. A source outside 0..7
// gives ErrorCode_INVALID_SOURCE and the Bluetooth source only a line on
// standard output, neither touching the bus. A failed write is reported on
// standard output and the set-up goes on; the result is the first failure.
ErrorCode_t pcm9211_init(int source);
// Keeps the ratio for later set-ups and writes it to the chip at once.
ErrorCode_t pcm9211_setMClkRatio(pcm9211_mclock_multiplier_t ratio);
