/*
 * Drives the headphone amplifier through a copy of its volume register, which holds the mute bits
 * and a six-bit step in one byte. Setting the volume changes only the step and the mute calls
 * change only the mute bits, and each then writes the whole byte. tpa6130a2_init leaves the output
 * muted, so sound needs a volume and a mute call that ends with both mute requests off.
 */
#include "tpa6130a2.h"

#include "icRegister.h"
#include "qelI2c.h"

#include <cstdio>

// Levels must rise with the index and each step must equal its index, because stepFor searches by
// level and returns the index as the register value.
const volTable_t tpa6130a2_volTable[TPA6130A2_VOLUME_STEPS] = {
    {0, -59.5F},
    {1, -53.5F},
    {2, -50.0F},
    {3, -47.5F},
    {4, -45.5F},
    {5, -43.9F},
    {6, -41.4F},
    {7, -39.5F},
    {8, -36.5F},
    {9, -35.3F},
    {10, -33.3F},
    {11, -31.7F},
    {12, -30.4F},
    {13, -28.6F},
    {14, -27.1F},
    {15, -26.3F},
    {16, -24.7F},
    {17, -23.7F},
    {18, -22.5F},
    {19, -21.7F},
    {20, -20.5F},
    {21, -19.6F},
    {22, -18.8F},
    {23, -17.8F},
    {24, -17.0F},
    {25, -16.2F},
    {26, -15.2F},
    {27, -14.5F},
    {28, -13.7F},
    {29, -13.0F},
    {30, -12.3F},
    {31, -11.6F},
    {32, -10.9F},
    {33, -10.3F},
    {34, -9.7F},
    {35, -9.0F},
    {36, -8.5F},
    {37, -7.8F},
    {38, -7.2F},
    {39, -6.7F},
    {40, -6.1F},
    {41, -5.6F},
    {42, -5.1F},
    {43, -4.5F},
    {44, -4.1F},
    {45, -3.5F},
    {46, -3.1F},
    {47, -2.6F},
    {48, -2.1F},
    {49, -1.7F},
    {50, -1.2F},
    {51, -0.8F},
    {52, -0.3F},
    {53, 0.1F},
    {54, 0.5F},
    {55, 0.9F},
    {56, 1.4F},
    {57, 1.7F},
    {58, 2.1F},
    {59, 2.5F},
    {60, 2.9F},
    {61, 3.3F},
    {62, 3.6F},
    {63, 4.0F},
};

namespace {

constexpr UINT8 kMuteBits = TPA6130A2_MUTE_L | TPA6130A2_MUTE_R;
constexpr UINT8 kStepBits = 0x3F;

constexpr addrValPair_t tpa6130a2_initArray[] = {
    {TPA6130A2_REG_CTRL, TPA6130A2_HP_EN_L | TPA6130A2_HP_EN_R},
    {TPA6130A2_REG_VOL, kMuteBits},
    {TPA6130A2_REG_OUTPUT_Z, 0x00},
    {0, 0},
};

// Starts equal to the value tpa6130a2_init writes, so a volume set before any mute call keeps the
// output muted.
UINT8 tpa6130a2_volumeReg = kMuteBits;
// Two separate mute requests, either of which is enough to mute; any nonzero value counts as on.
int muteState = 0;
int muteForced = 0;

ErrorCode_t writeRegister(UINT8 reg, UINT8 value)
{
    return tpa6130a2_set(TPA6130A2_I2C_BUS, TPA6130A2_I2C_ADDR, reg, value);
}

int stepFor(float dB)
{
    if (dB < tpa6130a2_volTable[0].volume) {
        return 0;
    }
    const int top = TPA6130A2_VOLUME_STEPS - 1;
    if (dB >= tpa6130a2_volTable[top].volume) {
        return top;
    }
    // The step just below the level; entry 0 is never chosen from inside
    // the table, so a level up to -53.5 dB takes step 1.
    int step = 1;
    // The last entry strictly below the level wins: -20.0 dB takes step 20 (-20.5), while exactly
    // -20.5 dB takes step 19. A NaN fails every comparison and ends up at step 1.
    for (int i = 1; i <= top; ++i) {
        if (tpa6130a2_volTable[i].volume < dB) {
            step = i;
        }
    }
    return step;
}

ErrorCode_t writeMute()
{
    if (muteState != 0 || muteForced != 0) {
        tpa6130a2_volumeReg |= kMuteBits;
    } else {
        // Only the mute bits go, so unmuting returns to the last step set, even one set while
        // muted.
        tpa6130a2_volumeReg &= kStepBits;
    }
    return writeRegister(TPA6130A2_REG_VOL, tpa6130a2_volumeReg);
}

// Takes the caller's function name and line, so that the message points to the call that failed.
void reportVolumeWrite(ErrorCode_t err, const char* function, int line)
{
    if (err != ErrorCode_NO_ERROR) {
        std::printf("%s.%d:  write of volume register failed with 0x%x\n", function, line,
            static_cast<unsigned>(err));
    }
}

} // namespace

ErrorCode_t tpa6130a2_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(bus, addr, map_byte, data);
}

ErrorCode_t tpa6130a2_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(bus, addr, map_byte, data);
}

ErrorCode_t tpa6130a2_init()
{
    for (int i = 0; tpa6130a2_initArray[i].addr != 0; ++i) {
        const addrValPair_t& p = tpa6130a2_initArray[i];
        const ErrorCode_t err = writeRegister(p.addr, p.val);
        if (err != ErrorCode_NO_ERROR) {
            std::printf("%s.%d:  write %d of 0x%x to subaddr 0x%x failed with 0x%x\n", __func__, __LINE__, i,
                p.val, p.addr, static_cast<unsigned>(err));
            // The first failure ends the set-up and the remaining registers are not written,
            // unlike in pcm9211_init.
            return err;
        }
    }
    return ErrorCode_NO_ERROR;
}

ErrorCode_t tpa6130a2_SetVolume(float dB)
{
    const int step = stepFor(dB);
    // Keeping the mute bits means a volume change never unmutes: step 20 set while muted is heard
    // only once the mute is lifted.
    tpa6130a2_volumeReg = static_cast<UINT8>((tpa6130a2_volumeReg & kMuteBits) | step);
    std::printf("%s.%d: volume in dB %4.2f converted to index %d\n", __func__, __LINE__,
        static_cast<double>(dB), step);
    const ErrorCode_t err = writeRegister(TPA6130A2_REG_VOL, tpa6130a2_volumeReg);
    reportVolumeWrite(err, __func__, __LINE__);
    return err;
}

ErrorCode_t tpa6130a2_SetMute(int on)
{
    muteState = on;
    const ErrorCode_t err = writeMute();
    reportVolumeWrite(err, __func__, __LINE__);
    return err;
}

// Works independently of tpa6130a2_SetMute: after SetMute(1), ForceMute(0) still leaves the output
// muted. A failure is only returned, not printed.
ErrorCode_t tpa6130a2_ForceMute(int on)
{
    muteForced = on;
    return writeMute();
}

ErrorCode_t tpa6130a2_GetStatus(UINT8* status)
{
    const UINT8 reg = TPA6130A2_REG_CTRL;
    // The byte goes straight into *status, without the intermediate copy icReg_get makes, so use
    // it only when the result is good.
    return i2cMD_ReadDataAndWait(TPA6130A2_I2C_ADDR, &reg, 1, status, 1);
}
