#include "PMCU_commands.h"
#include "boardGpio.h"
#include "qelBoard.h"
#include "qelGpio.h"
#include "qelI2c.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Messages of this file name it so.
constexpr char kFile[] = "board/proc/PROC_board";

// Registers that the power MCU reads out as two bytes.
UINT16 pmcuReadWidth(UINT8 control)
{
    return control == PMCU_ADDR_IR_READ_ADDR || control == PMCU_ADDR_IR_READ_CMD ? 2 : 1;
}

constexpr UINT32 kVrxHoldOffMs = 100;

void driveBoardLine(int pin, int level)
{
    // A line that cannot be driven is reported by the GPIO layer.
    (void)qelWriteGpio(pin, level);
}

} // namespace

bool gTmuteEnable = true;
UINT8 sMclkRate = 24;

void board_powerLog(const char* event)
{
    char command[256];
    const int length = std::snprintf(command, sizeof command, "%s \"%s\"", POWER_LOG_SCRIPT, event);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof command) {
        return;
    }
    // The log is a record, not a condition of going on. The controller runs
    // on one thread.
    (void)std::system(command); // NOLINT(concurrency-mt-unsafe)
}

HwCtrl* HwCtrl::_hwCtrlInstance = nullptr;

HwCtrl* HwCtrl::getInstance()
{
    if (_hwCtrlInstance == nullptr) {
        _hwCtrlInstance = new HwCtrl();
    }
    return _hwCtrlInstance;
}

HwCtrl::HwCtrl()
    : _vrx430cfg_shadow(0xFF)
{
    TIMER_TimeOutTimerInit(&_hmIntTimer);
    TIMER_TimeOutTimerInit(&_dacSlaveModeTimer);
    TIMER_TimeOutTimerInit(&_dacUnmuteDelayTimer);
}

HwCtrl::~HwCtrl()
{
    _hwCtrlInstance = nullptr;
}

ErrorCode_t HwCtrl::writePowerMCU(UINT8 control, UINT8 data)
{
    const ErrorCode_t err
        = qelI2c_WriteData(I2C_BUS_VIDEO, PMCU_I2C_ADDR_8BIT, &control, 1, &data, 1, nullptr);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "%s.%d:  Error 0x%x writing to MCU register.\n", kFile, __LINE__, err);
    }
    return err;
}

ErrorCode_t HwCtrl::readPowerMCU(UINT8 control, UINT8* data)
{
    // Read into a buffer of our own, so that a failed or short read leaves
    // the caller's bytes as they were.
    UINT8 bytes[2] = {};
    const UINT16 width = pmcuReadWidth(control);
    const ErrorCode_t err
        = qelI2c_ReadData(I2C_BUS_VIDEO, PMCU_I2C_ADDR_8BIT, &control, 1, bytes, width, nullptr);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "%s.%d:  Error 0x%x reading MCU register %d.\n", "readPowerMCU", __LINE__,
            err, control);
        return err;
    }
    std::memcpy(data, bytes, width);
    return ErrorCode_NO_ERROR;
}

ErrorCode_t HwCtrl::writePowerMCU_IrCode(
    UINT16 remote, UINT16 addr, UINT16 onCode, UINT16 offCode, UINT16 toggleCode, UINT16 muteToggleCode)
{
    const struct {
        UINT8 reg;
        UINT16 value;
    } writes[] = {
        {PMCU_ADDR_IR_ADDRESS, addr},
        {PMCU_ADDR_IR_POWER_ON_CODE, onCode},
        {PMCU_ADDR_IR_POWER_OFF_CODE, offCode},
        {PMCU_ADDR_IR_POWER_TOGGLE_CODE, toggleCode},
        {PMCU_ADDR_IR_MUTE_TOGGLE_CODE, muteToggleCode},
    };
    // Every write is tried, whatever became of the one before.
    ErrorCode_t err = ErrorCode_NO_ERROR;
    for (const auto& w : writes) {
        const UINT8 data[4] = {static_cast<UINT8>(remote), static_cast<UINT8>(remote >> 8),
            static_cast<UINT8>(w.value), static_cast<UINT8>(w.value >> 8)};
        err = qelI2c_WriteData(I2C_BUS_VIDEO, PMCU_I2C_ADDR_8BIT, &w.reg, 1, data, sizeof data, nullptr);
        if (err != ErrorCode_NO_ERROR) {
            qelTrace(
                qelTrace_ERROR, "%s.%d:  Error 0x%x writing IrCode to MCU register.\n", kFile, __LINE__, err);
        }
    }
    return err;
}

ErrorCode_t HwCtrl::readMcuRevision(UINT8& ver)
{
    const ErrorCode_t err = readPowerMCU(PMCU_ADDR_REVISION, &_mcuRevision);
    ver = _mcuRevision;
    return err;
}

bool HwCtrl::getMcuServiceReqest(UINT8& status)
{
    // An idle power MCU costs no I2C traffic: the register is read only
    // while the request line is not high.
    if (qelReadGpio(PROC_MCU_INT) == 1) {
        status = 0;
        return false;
    }
    return readPowerMCU(PMCU_ADDR_STATUS, &status) == ErrorCode_NO_ERROR;
}

bool HwCtrl::getNicAState()
{
    if (_QdmPowerIsOff) {
        return false;
    }
    if (isUartMode) {
        const bool got = gotUARTRxdInt;
        gotUARTRxdInt = false;
        return got;
    }
    return qelReadGpio(GPIO_QDM_NICA_N) == 0;
}

ErrorCode_t HwCtrl::setFinalOutputMute(bool mute)
{
    if (!gTmuteEnable) {
        qelTrace(
            qelTrace_MUTE, TEXT_YELLOW "HwCtrl::setFinalOutputMute(%d): BYPASSED." TEXT_RESET "\n", mute);
        return ErrorCode_NO_ERROR;
    }
    driveBoardLine(PROC_DAC_TRANSISTOR_MUTE, mute ? GPIO_FAST_MUTE : GPIO_FAST_UNMUTE);
    _finalOutputMute = mute;
    qelTrace(qelTrace_MUTE,
        mute ? "HwCtrl::setFinalOutputMute(true): Applied transistor TMute.\n"
             : "HwCtrl::setFinalOutputMute(false): Removed transistor TMute.\n");
    return ErrorCode_NO_ERROR;
}

void HwCtrl::setVrxGpioBuffers(bool enable)
{
    if (enable) {
        driveBoardLine(PROC_VRX_BUFF_EN, 1);
        TIMER_TimeOutTimerCancel(&_hmIntTimer);
    } else {
        driveBoardLine(PROC_VRX_BUFF_EN, 0);
        TIMER_TimeOutTimerSet(&_hmIntTimer, kVrxHoldOffMs);
    }
}

ErrorCode_t HwCtrl::SetDspPowerState(bool isPowered)
{
    driveBoardLine(PROC_QDM_PWR_EN, isPowered ? 1 : 0);
    _QdmPowerIsOff = !isPowered;
    qelTrace(qelTrace_SYSTEM, "%s(%d)\n", "SetDspPowerState", isPowered);
    return ErrorCode_NO_ERROR;
}
