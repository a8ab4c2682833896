/*
 * Sets the receiver up for one input source by writing a fixed table of register pairs, then an
 * input selector for those sources that have one. pcm9211_init picks both from kSources by source
 * number. The master-clock byte is shared state: pcm9211_setMClkRatio stores it and sends it at
 * once, and pcm9211_init puts it in place of the table's own value, so a ratio chosen earlier
 * survives a change of source.
 */
#include "pcm9211.h"

#include "icRegister.h"

#include <cstdio>

namespace {

constexpr int kAudioBus = 2;
constexpr UINT8 kInputSelectReg = 0x34;
constexpr UINT8 kNoSelector = 0;

// Register 0x40 is written twice on purpose of the sequence: the rows go out in order, so the
// second value is the one that stays.
constexpr addrValPair_t analogSourceArray[] = {
    {0x40, 0x33},
    {0x40, 0xC0},
    {0x31, 0x0A},
    {0x42, 0x02},
    {0x48, 0x00},
    {0x6A, 0x00},
    {0x6B, 0x22},
    {0x6D, 0xF0},
    {0x6E, 0xFF},
    {0x6F, 0x4A},
    {0, 0},
};
constexpr addrValPair_t mpiocSourceArray[] = {
    {0x40, 0x33},
    {0x40, 0xC0},
    {0x31, 0x0A},
    {0x6A, 0x00},
    {0x6B, 0x44},
    {0x6D, 0xE0},
    {0x6E, 0x0F},
    {0x6F, 0x68},
    {0, 0},
};
// Two rows do not have the last word: 0x30 goes out with mclkMultiplier instead of 0x04, and 0x34
// is written again with the source's selector.
constexpr addrValPair_t spdifSourceArray[] = {
    {0x40, 0x33},
    {0x40, 0xC0},
    {0x31, 0x0A},
    {0x33, 0x22},
    {0x20, 0x00},
    {0x24, 0x00},
    {0x25, 0x01},
    {0x26, 0x81},
    {0x21, 0x00},
    {0x22, 0x01},
    {0x23, 0x04},
    {0x27, 0x00},
    {0x2F, 0x04},
    {0x30, 0x04},
    {0x32, 0x22},
    {0x37, 0x00},
    {0x34, 0x40},
    {0x6A, 0x00},
    {0x6B, 0x11},
    {0x6C, 0x22},
    {0x6D, 0x80},
    {0x6E, 0xFF},
    {0x6F, 0x08},
    {0, 0},
};

// What each source writes: its table (none for Bluetooth) and the input
// selector written to register 0x34 afterwards (kNoSelector: none).
struct Source {
    const addrValPair_t* table;
    UINT8 selector;
};
// Indexed by the PCM9211_SOURCE_ numbers, so the rows must keep their order.
constexpr Source kSources[] = {
    {analogSourceArray, kNoSelector},
    {spdifSourceArray, 0x40},
    {spdifSourceArray, 0xC2},
    {spdifSourceArray, 0xC3},
    {nullptr, kNoSelector},
    {mpiocSourceArray, kNoSelector},
    {spdifSourceArray, 0xC4},
    {spdifSourceArray, 0xC5},
};
constexpr int kSourceCount = sizeof kSources / sizeof kSources[0];

UINT8 mclkMultiplier = 4;

} // namespace

ErrorCode_t pcm9211_set(UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(kAudioBus, addr, map_byte, data);
}

ErrorCode_t pcm9211_get(UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(kAudioBus, addr, map_byte, data);
}

ErrorCode_t pcm9211_init(int source)
{
    if (source < 0 || source >= kSourceCount) {
        return ErrorCode_INVALID_SOURCE;
    }
    const Source& s = kSources[source];
    if (s.table == nullptr) {
        std::printf("%s.%d:  Bluetooth support not ready.\n", __func__, __LINE__);
        return ErrorCode_NO_ERROR;
    }
    // Every pair is written even after a failure, so that one bad register
    // leaves the rest of the set-up in place; the caller still learns of
    // the first failure.
    ErrorCode_t first = ErrorCode_NO_ERROR;
    for (int i = 0; s.table[i].addr != 0; ++i) {
        const addrValPair_t& p = s.table[i];
        // After pcm9211_mclock_256, for example, the S/PDIF row {0x30, 0x04} is sent as 2. The
        // analog and MPIO tables have no such row and leave that register alone.
        const UINT8 value = p.addr == PCM9211_MCLK_REG ? mclkMultiplier : p.val;
        const ErrorCode_t err = pcm9211_set(PCM9211_I2C_ADDR, p.addr, value);
        if (err != ErrorCode_NO_ERROR) {
            std::printf("%s.%d:  pcm9211_init() write %d of 0x%x to subaddr 0x%x failed with 0x%x\n",
                __func__, __LINE__, i, value, p.addr, static_cast<unsigned>(err));
            if (first == ErrorCode_NO_ERROR) {
                first = err;
            }
        }
    }
    // This has to follow the table, whose 0x34 row would otherwise put 0x40 back over the
    // selector.
    if (s.selector != kNoSelector) {
        const ErrorCode_t err = pcm9211_set(PCM9211_I2C_ADDR, kInputSelectReg, s.selector);
        if (first == ErrorCode_NO_ERROR) {
            first = err;
        }
    }
    return first;
}

ErrorCode_t pcm9211_setMClkRatio(pcm9211_mclock_multiplier_t ratio)
{
    switch (ratio) {
    case pcm9211_mclock_128:
        mclkMultiplier = 0;
        break;
    case pcm9211_mclock_256:
        mclkMultiplier = 2;
        break;
    default:
        mclkMultiplier = 4;
        break;
    }
    // The byte is stored before this write, so even if the write fails the next S/PDIF set-up uses
    // the new ratio.
    return pcm9211_set(PCM9211_I2C_ADDR, PCM9211_MCLK_REG, mclkMultiplier);
}
