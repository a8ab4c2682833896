// The analog volume controllers on the DAC boards after discovery: master
// and channel volume, the controllers' mute, the periodic health check and
// the re-initialisation after a failed check.
#include "boardGpio.h"
#include "cs3308.h"
#include "qelBoard.h"
#include "qelMutex.h"
#include "qelTrace.h"
#include "switchesAndPorts.h"

#include <algorithm>

// Volume requests arrive in steps, are turned into a register value by one clamping helper and
// written over I2C; the master setting is also kept in _volume, from which a later unmute restores
// it. Each call of checkVc advances a counter, and a run of failed reads makes it return true; it
// leaves the re-initialisation to its caller. Both the check and init_VolumeControl hold
// QEL_BS_MUTEX while they use the bus. The period below counts calls of checkVc, not time, and 0
// or less turns the check off.
int gVCperiod = 0;

namespace {

// Register value = steps + 210, kept to 18..254.
constexpr int kZeroStepsValue = CS3308_VOL_ZERO;
// With zero steps at 210, these limits allow requests from -192 to 44 steps.
constexpr int kMinValue = CS3308_VOL_MIN;
constexpr int kMaxValue = CS3308_VOL_MAX;
constexpr UINT8 kCheckRegister = 28;
constexpr UINT8 kReinitVolume = 156;
constexpr UINT32 kResetPulseMs = 30;
constexpr int kBadChecksForFault = 5;

// Computed in int: a request far above the range must not wrap to the
// bottom of it.
UINT8 volumeValue(int steps)
{
    // A request of 100 steps gives 310 and is held at 254; narrowed to a byte before the clamp it
    // would have become 54, far too quiet.
    return static_cast<UINT8>(std::clamp(steps + kZeroStepsValue, kMinValue, kMaxValue));
}

} // namespace

// One failed check: true on the fifth in a row.
bool HwCtrl::VolumeState::badCheck(ErrorCode_t err2, ErrorCode_t err1, UINT8 read2, UINT8 read1)
{
    // The first failure after a good check restarts the run at 1, so failures separated by a good
    // check don't add up.
    if (sGoodLastTime) {
        qelTrace(qelTrace_CONTROL,
            TEXT_YELLOW "checkVc: got first error 0x%x, 0x%x from VCs read 0x%x 0x%x, check again." TEXT_RESET
                        "\n",
            err2, err1, read2, read1);
        sGoodLastTime = false;
        sBadCount = 1;
        return false;
    }
    // Failures two to four end here. The fifth makes the count 5 and falls through, and since only
    // a good check ends the run, every further failure reports true again.
    if (++sBadCount < kBadChecksForFault) {
        qelTrace(qelTrace_CONTROL,
            TEXT_YELLOW "checkVc: got error %d (0x%x, 0x%x) from VCs read 0x%x 0x%x, check again." TEXT_RESET
                        "\n",
            sBadCount, err2, err1, read2, read1);
        return false;
    }
    qelTrace(qelTrace_ERROR, "checkVc: got 4 errors. 0x%x, 0x%x from VCs read 0x%x 0x%x.\n", err2, err1,
        read2, read1);
    return true;
}

ErrorCode_t HwCtrl::setOutputMasterVolume(INT16 vol)
{
    if (!_vcPresent) {
        return ErrorCode_NOT_SUPPORTED;
    }
    const UINT8 value = volumeValue(vol);
    // The clamped steps are stored, not the request: after a request of 100, getOutputMasterVolume
    // reports 44. Both fields are set before any bus access, so they hold the wanted volume even
    // if a write fails.
    _volume.sBoardVolumeSteps = static_cast<INT16>(value - kZeroStepsValue);
    _volume.sBoardVolCtrlValue = value;
    qelTrace(qelTrace_SYSTEM, "HwCtrl::setOutputMasterVolume(%d)\r\n", vol);
    ErrorCode_t result = ErrorCode_NO_ERROR;
    for (int board = 0; board < 2; ++board) {
        if (!_dacPresent[board]) {
            continue;
        }
        // Each controller gets one immediate retry, and a failure on one doesn't keep the others
        // from being written.
        for (int vc = 0; vc < 2; ++vc) {
            const UINT8 addr = DAC_VC_I2C_ADDR[board][vc];
            const ErrorCode_t err = cs3308_set(I2C_BUS_AUDIO, addr, CS3308_REG_MV1, value);
            if (err == ErrorCode_NO_ERROR) {
                continue;
            }
            qelTrace(qelTrace_SYSTEM, "HwCtrl::setOutputMasterVolume(%d)[%d][%d] failed once 0x%x\r\n", vol,
                board, vc, err);
            result = cs3308_set(I2C_BUS_AUDIO, addr, CS3308_REG_MV1, value);
            if (result != ErrorCode_NO_ERROR) {
                qelTrace(qelTrace_ERROR, "HwCtrl::setOutputMasterVolume(%d)[%d][%d] retry failed 0x%x\r\n",
                    vol, board, vc, result);
            } else {
                qelTrace(qelTrace_CONSOLE,
                    TEXT_YELLOW "HwCtrl::setOutputMasterVolume(%d)[%d][%d] retry OK." TEXT_RESET "\r\n", vol,
                    board, vc);
            }
        }
    }
    return result;
}

ErrorCode_t HwCtrl::getOutputMasterVolume(INT16& vol) const
{
    // This is the stored setting, not a read from the controllers, and it is filled in even when
    // the call returns ErrorCode_NOT_SUPPORTED.
    vol = _volume.sBoardVolumeSteps;
    return _vcPresent ? ErrorCode_NO_ERROR : ErrorCode_NOT_SUPPORTED;
}

ErrorCode_t HwCtrl::setOutputChannelVolume(UINT8 pafChan, INT16 vol)
{
    if (pafChan > 15) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // Eight channels per controller, both on DAC board 2: channel 11 goes to the second one,
    // register 11 & 7 = 3.
    const UINT8 addr = pafChan < 8 ? DAC2_VC1_I2C_ADDR : DAC2_VC2_I2C_ADDR;
    ErrorCode_t err = cs3308_set(I2C_BUS_AUDIO, addr, static_cast<UINT8>(pafChan & 7), volumeValue(vol));
    if (err == ErrorCode_NO_ERROR) {
        INT16 readBack = 0;
        // Reading the register back makes the trace show the clamped volume in effect. A failure
        // of this read becomes the result, although the write succeeded.
        err = getOutputChannelVolume(pafChan, readBack);
        qelTrace(qelTrace_CONSOLE, "PAF_CHAN %d set to %d.\r\n", pafChan, readBack);
    }
    return err;
}

ErrorCode_t HwCtrl::getOutputChannelVolume(UINT8 pafChan, INT16& vol)
{
    if (pafChan > 15) {
        return ErrorCode_INVALID_PARAMETER;
    }
    const UINT8 addr = pafChan < 8 ? DAC2_VC1_I2C_ADDR : DAC2_VC2_I2C_ADDR;
    UINT8 value = kMaxValue; // what a failed read reports
    const ErrorCode_t err = cs3308_get(I2C_BUS_AUDIO, addr, static_cast<UINT8>(pafChan & 7), &value);
    // If the read left value alone, this gives 254 - 210 = 44 steps, the top of the range, so the
    // error code must be looked at before the volume is used.
    vol = static_cast<INT16>(value - kZeroStepsValue);
    return err;
}

ErrorCode_t HwCtrl::setVolCtrlMuteState(bool muted)
{
    if (muted) {
        qelTrace(qelTrace_MUTE, "%s.%d:  Set volume control mute.\n", "setVolCtrlMuteState", 1);
    } else {
        qelTrace(qelTrace_MUTE, "%s.%d:  Cleared volume control mute.\n", "setVolCtrlMuteState", 2);
    }
    // Mute is the lowest master volume, 18. The stored value is left as it is, so clearing the
    // mute can write it back.
    const UINT8 value = muted ? static_cast<UINT8>(kMinValue) : _volume.sBoardVolCtrlValue;
    ErrorCode_t result = ErrorCode_NO_ERROR;
    for (int board = 0; board < 2; ++board) {
        if (!_dacPresent[board]) {
            continue;
        }
        for (const UINT8 addr : DAC_VC_I2C_ADDR[board]) {
            const ErrorCode_t err = cs3308_set(I2C_BUS_AUDIO, addr, CS3308_REG_MV1, value);
            // The first error is kept while the remaining controllers are still written, so one
            // failure doesn't leave the others unmuted.
            if (result == ErrorCode_NO_ERROR) {
                result = err;
            }
        }
    }
    return result;
}

ErrorCode_t HwCtrl::setInputMasterVolume(INT16 vol)
{
    // Clamped like the outputs, but sent to a controller on the video bus and not stored in
    // _volume.
    return cs3308_set(I2C_BUS_VIDEO, HW_VC_IN_I2C_ADDR, CS3308_REG_MV1, volumeValue(vol));
}

// DAC board 2's controllers (the ones the health check reads): its port
// pulses their reset, so they answer at its common address again and take
// their own. Pulsing DAC board 1's port instead would drop that board's
// working controllers back to their common address and power-on volume,
// and leave the failed ones as they were.
ErrorCode_t HwCtrl::init_VolumeControl()
{
    (void)qelMutex_Lock(QEL_BS_MUTEX);
    if (pca9546_write(BS_I2C_BUS, BS_SWITCH_EXTENSION, BS_SLOT_DAC2_ON) != ErrorCode_NO_ERROR) {
        (void)qelMutex_Unlock(QEL_BS_MUTEX);
        return ErrorCode_NO_ERROR;
    }
    // The steps' results are not checked: the next health check tells.
    const auto both = [](UINT8 reg, UINT8 value) {
        // These are the controllers' own addresses, so this helper works only after the address
        // step below.
        for (const UINT8 addr : DAC_VC_I2C_ADDR[1]) {
            (void)cs3308_set(I2C_BUS_AUDIO, addr, reg, value);
        }
    };
    qelTrace(qelTrace_CONTROL, "init_VolumeControl: reset.\n");
    (void)pcf8574_write(I2C_BUS_AUDIO_IO, PE_DAC2, PE_DAC_VC_RESET);
    TIMER_Wait_ms(kResetPulseMs);
    (void)pcf8574_write(I2C_BUS_AUDIO_IO, PE_DAC2, PE_DAC_INIT);
    // After the reset both controllers share the common address, so the order counts: the first
    // write moves one to 0x8C, and the second, to the same common address, gives the other 0x8E.
    qelTrace(qelTrace_CONTROL, "init_VolumeControl: set addr.\n");
    (void)cs3308_set(I2C_BUS_AUDIO, DAC2_VC_COMMON_I2C_ADDR, CS3308_REG_ICA,
        static_cast<UINT8>(DAC2_VC1_I2C_ADDR | CS3308_ICA_END));
    (void)cs3308_set(I2C_BUS_AUDIO, DAC2_VC_COMMON_I2C_ADDR, CS3308_REG_ICA, DAC2_VC2_I2C_ADDR);
    both(CS3308_REG_DC2, VC_SETUP_VALUE);
    if (_dacVersion == 1) {
        qelTrace(qelTrace_CONTROL, "init_VolumeControl: invert for v1.\n");
        both(CS3308_REG_DC1, VC_INVERT_V1_VALUE);
    }
    qelTrace(qelTrace_CONTROL, "init_VolumeControl: volume.\n");
    // 156 is -54 steps. It is written before the power-up so that the outputs don't start at the
    // power-on volume.
    both(CS3308_REG_MV1, kReinitVolume);
    qelTrace(qelTrace_CONTROL, "init_VolumeControl: power up.\n");
    both(CS3308_REG_MPR, 0);
    // Closes the extension switch's channels before the mutex is released. The returned code is
    // that of this write alone and says nothing about the controllers' set-up.
    const ErrorCode_t err = pca9546_write(BS_I2C_BUS, BS_SWITCH_EXTENSION, BS_SLOT_NONE2);
    (void)qelMutex_Unlock(QEL_BS_MUTEX);
    return err;
}

bool HwCtrl::checkVc()
{
    if (!_vcPresent || gVCperiod <= 0) {
        return false;
    }
    // With a period of 3, two calls return here and the third performs the check.
    if (++_volume.sVcCheckCounter < gVCperiod) {
        return false;
    }
    _volume.sVcCheckCounter = 0;
    (void)qelMutex_Lock(QEL_BS_MUTEX);
    ++_volume.sTotalChecks;
    UINT8 read2 = 0;
    UINT8 read1 = 0;
    // Both controllers are read even if the first read fails, so the trace can show both results.
    const ErrorCode_t err2 = cs3308_get(I2C_BUS_AUDIO, DAC2_VC2_I2C_ADDR, kCheckRegister, &read2);
    const ErrorCode_t err1 = cs3308_get(I2C_BUS_AUDIO, DAC2_VC1_I2C_ADDR, kCheckRegister, &read1);
    bool fault = false;
    // Only the success of the transfers counts; the values read are just traced.
    if (err2 == ErrorCode_NO_ERROR && err1 == ErrorCode_NO_ERROR) {
        qelTrace(
            qelTrace_CONTROL, "checkVc: %d of %d bad VC checks.\n", _volume.sBadChecks, _volume.sTotalChecks);
        _volume.sGoodLastTime = true;
        _volume.sBadCount = 0;
    } else {
        // This total grows over all checks, unlike sBadCount, which a good check clears.
        ++_volume.sBadChecks;
        fault = _volume.badCheck(err2, err1, read2, read1);
    }
    (void)qelMutex_Unlock(QEL_BS_MUTEX);
    return fault;
}
