// The board discovery: which boards sit in which slots, the start-up levels
// of the GPIO lines, the QDM's power cycle, the analog power, the first
// set-up of the volume controllers, converters and receivers, and the
// hardware-version file.
#include "PMCU_commands.h"
#include "boardGpio.h"
#include "boardSlotLock.h"
#include "cs3308.h"
#include "cs42528.h"
#include "cs8416.h"
#include "qelBoard.h"
#include "qelGpio.h"
#include "qelMutex.h"
#include "qelTrace.h"
#include "src4392.h"
#include "switchesAndPorts.h"

#include <cstdio>

namespace {

constexpr UINT8 kVcCommonAddr[2] = {DAC1_VC_COMMON_I2C_ADDR, DAC2_VC_COMMON_I2C_ADDR};

constexpr UINT8 kBackplaneMux24MHz = 0x43;
constexpr UINT8 kBackplaneMux22MHz = 0x03;
constexpr UINT8 kFpLedsOff = 0xFF;
constexpr UINT8 kMcuRevisionWanted = 6;
constexpr int kAnalogPowerAttempts = 10;
constexpr UINT32 kAnalogPowerRetryMs = 20;
constexpr UINT32 kSettleMs = 500;

// The sample-rate converters' set-up {register, value}; the first
// converter behind channel 1 takes its own values in registers 3 and 7.
struct SrcWrite {
    UINT8 reg;
    UINT8 value;
    // Goes to converter 0 behind channel 1 alone. It differs from value by one bit in each of two
    // rows: 0x31 becomes 0x39, 0x68 becomes 0x6C.
    UINT8 firstValue;
};
constexpr SrcWrite kSrcSetup[] = {
    {SRC4392_REG_PDR, 0x3F, 0x3F},
    {SRC4392_REG_PACR1, 0x31, 0x39},
    {SRC4392_REG_PACR2, 0x07, 0x07},
    {SRC4392_REG_PBCR1, 0x01, 0x01},
    {SRC4392_REG_PBCR2, 0x03, 0x03},
    {SRC4392_REG_TCR1, 0x68, 0x6C},
    {SRC4392_REG_TCR2, 0x04, 0x04},
    {SRC4392_REG_TCR3, 0x02, 0x02},
    {SRC4392_REG_RCR2, 0x18, 0x18},
    {SRC4392_REG_RPLL1CR1, 0x22, 0x22},
    {SRC4392_REG_RPLL1CR2, 0x00, 0x00},
    {SRC4392_REG_RPLL1CR3, 0x00, 0x00},
    {SRC4392_REG_SRCCR1, 0x02, 0x02},
};

// The DIN receiver's set-up, in order.
constexpr struct {
    UINT8 reg;
    UINT8 value;
} kCs8416Setup[] = {
    {0x01, 0x90},
    {0x02, 0x05},
    {0x03, 0x2B},
    {0x04, 0x00},
    {0x05, 0x85},
    {0x06, 0x17},
    {0x07, 0x1C},
    {0x04, 0x80},
};
constexpr int kCs8416Bus = 0;
constexpr UINT8 kCs8416IdMask = 0xF0;
constexpr UINT8 kCs8416Id = 0x20;

void driveLine(int pin, int level)
{
    // A line that cannot be driven is reported by the GPIO layer; the
    // board goes on with the rest as it would with a broken trace.
    (void)qelWriteGpio(pin, level);
}

// The identity expander is read at the same address, BS_SLOT_EXPANDER, in every slot, so the
// switch setting alone decides which board answers. Open one slot at a time, under a SlotLock, and
// close it again: a slot left open on one switch would answer together with one opened on the
// other.
ErrorCode_t openSlot(UINT8 bsSwitch, UINT8 channels)
{
    return pca9546_write(BS_I2C_BUS, bsSwitch, channels);
}

struct Identity {
    UINT8 id = 0;
    UINT8 version = 0;
};

// The byte starts at 0, so a failed read gives id 0, version 0.
ErrorCode_t readIdentity(Identity& out)
{
    UINT8 byte = 0;
    const ErrorCode_t err = pca9555_read(BS_I2C_BUS, BS_SLOT_EXPANDER, 1, &byte);
    // The low five bits are the id (0 to 31), the high three the version (0 to 7): 0x61 gives id
    // 1, version 3.
    out.id = byte & 0x1F;
    out.version = static_cast<UINT8>(byte >> 5);
    return err;
}

// The ports are read back as the board always did; the values are not used.
void readBack(int bus, UINT8 device)
{
    UINT8 value = 0;
    (void)pca9555_read(bus, device, 0, &value);
    (void)pca9555_read(bus, device, 1, &value);
}

} // namespace

// Leaves the QDM in reset and PROC_PEXP_RESETN low. powerCycleQdm() raises the latter and
// releaseResets() frees the QDM, so a discovery that ends before step 16 leaves the QDM in reset.
void HwCtrl::initGPIO()
{
    qelTrace(qelTrace_CONSOLE, "initGPIO start\n\r\n\r");
    driveLine(PROC_HRSTn, GPIO_VRX_OUT_OF_RESET);
    driveLine(PROC_QDM_RESETn, GPIO_QDM_IN_RESET);
    driveLine(PROC_PEXP_RESETN, 0);
    setVrxGpioBuffers(true);
    driveLine(PROC_I2S_CLK_EN, 1);
    driveLine(PROC_SPDIF_MUTE_EN, 0);
    TIMER_Wait_ms(kSettleMs);
    qelTrace(qelTrace_CONSOLE, "initGPIO end\n\r\n\r");
}

void HwCtrl::enableI2SMux()
{
    driveLine(PROC_I2S_CLK_EN, 1);
}

void HwCtrl::setDaeExtDirConnection(int command)
{
    (void)command;
}

void HwCtrl::setI2SMux(int muxSelect)
{
    qelTrace(qelTrace_ERROR, "bypass setI2SMux(%d)\n", muxSelect);
}

// Keeps the output muted during the discovery and lifts the mute on success and failure alike, so
// only the returned error tells the two apart. The flags are cleared first because some steps set
// them only when a board answers; a second run would otherwise keep boards found by the first.
ErrorCode_t HwCtrl::initialize()
{
    _int2p = false;
    _bpIdPresent = false;
    _fpPresent = false;
    _masterDirMute = false;
    _localDirMute = false;
    initGPIO();
    (void)setFinalOutputMute(true); // always 0

    const ErrorCode_t err = discover();
    (void)setFinalOutputMute(false); // always 0
    return err;
}

// Steps 0 to 21; only the slot steps (1, 3 to 7) and the volume
// controllers (15) can end the run.
ErrorCode_t HwCtrl::discover()
{
    // The order carries data from step to step: the backplane's id sets _int2p, which lets steps 5
    // and 7 be skipped; step 4 finds the MIO that 11 and 18 set up; step 7 reads the DAC version
    // for 15 and 20; step 13 marks the DAC boards that 15 works on.
    ErrorCode_t err = powerCycleQdm();
    RETIF(err != ErrorCode_NO_ERROR, err);
    RETIF((err = findBackplane()) != ErrorCode_NO_ERROR, err);
    // Analog power is switched off only once the backplane step has succeeded, and comes back at
    // step 17. A run that ends in between does not switch it on again.
    board_powerLog("avDirector: disable analog power");
    (void)writePowerMCU(PMCU_ADDR_PWR_VA_ENABLE, 0); // reported by writePowerMCU
    RETIF((err = findFrontPanel()) != ErrorCode_NO_ERROR, err);
    RETIF((err = findAdc1()) != ErrorCode_NO_ERROR, err);
    // With _int2p set the && stops before the call, so the slot is not touched. Otherwise err is
    // assigned before RETIF returns it.
    RETIF(!_int2p && (err = findAdc2Slot()) != ErrorCode_NO_ERROR, err);
    RETIF((err = findDac1Slot()) != ErrorCode_NO_ERROR, err);
    RETIF(!_int2p && (err = findDac2Slot()) != ErrorCode_NO_ERROR, err);
    findAdc2Board();
    initAdcBoards();
    findDacBoards();
    initDinBoard();
    RETIF((err = initVolumeControllers()) != ErrorCode_NO_ERROR, err);
    releaseResets();
    enableAnalogPower();
    initMio();
    checkMcuRevision();
    writeHwVersionFile();
    return ErrorCode_NO_ERROR;
}

// Step 0.
ErrorCode_t HwCtrl::powerCycleQdm()
{
    // initGPIO() comes first so that the QDM is in reset when its power drops. Power stays off for
    // 200 ms, and PROC_PEXP_RESETN rises 10 ms after it is back. With the 500 ms in initGPIO() the
    // step waits 720 ms.
    initGPIO();
    (void)SetDspPowerState(false); // always 0
    TIMER_Wait_ms(200);
    (void)SetDspPowerState(true);
    TIMER_Wait_ms(10);
    driveLine(PROC_PEXP_RESETN, 1);
    TIMER_Wait_ms(10);
    return ErrorCode_NO_ERROR;
}

// Step 1.
ErrorCode_t HwCtrl::findBackplane()
{
    qelTrace(qelTrace_CONSOLE, "start board discovery\n");
    const SlotLock lock;
    ErrorCode_t err = ErrorCode_NO_ERROR;
    if (openSlot(BS_SWITCH_BACKPLANE, BS_SLOT_BPID_ON) != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "HwCtrl::initialize(): No backplane found.  Can't run.\n");
        err = ErrorCode_NOT_SUPPORTED;
    } else {
        _bpIdPresent = true;
        Identity bp;
        // From here the codes are ORed into err, so a later success cannot hide a failure, but two
        // failures can mix into another number. Compare the result with ErrorCode_NO_ERROR only.
        err = readIdentity(bp);
        _bpId = bp.id;
        _bpVersion = bp.version;
        _vrx430cfg_shadow = 0xFF;
        qelTrace(qelTrace_CONSOLE,
            TEXT_GREEN " !! Backplane port expander found; board ID = %x, version = %x" TEXT_RESET "\n",
            _bpId, _bpVersion);
        _int2p = _bpId == BOARD_ID_NO_ADC2_DAC2;
        const UINT8 mux = sMclkRate != 24 ? kBackplaneMux22MHz : kBackplaneMux24MHz;
        err = static_cast<ErrorCode_t>(
            err | pca9555_write(BS_I2C_BUS, BS_SLOT_EXPANDER, 0, PCA9555_OUTPUT_REG, mux));
        // A 0 bit in a PCA9555 configuration register makes the pin an output. The mux byte is
        // already in the output register, so the pins start at the chosen level.
        err = static_cast<ErrorCode_t>(
            err | pca9555_write(BS_I2C_BUS, BS_SLOT_EXPANDER, 0, PCA9555_CONFIG_REG, 0));
        readBack(BS_I2C_BUS, BS_SLOT_EXPANDER);
    }
    // Closing is tried in every case; the step's result is already set.
    (void)openSlot(BS_SWITCH_BACKPLANE, BS_SLOT_NONE1);
    return err;
}

// Step 3.
ErrorCode_t HwCtrl::findFrontPanel()
{
    const SlotLock lock;
    // A missing or unreadable front panel is no error; it just leaves _fpPresent false. What
    // counts is the closing write at the end, whose failure ends the discovery.
    if (openSlot(BS_SWITCH_BACKPLANE, BS_SLOT_FP_ON) != ErrorCode_NO_ERROR) {
        qelTrace(
            qelTrace_CONSOLE, TEXT_YELLOW "Failed to set backplane bus switch for FP slot" TEXT_RESET "\n");
    } else {
        Identity fp;
        if (readIdentity(fp) != ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE,
                TEXT_GREEN "  FP slot: could not read board ID and version" TEXT_RESET "\n");
        } else {
            qelTrace(qelTrace_CONSOLE, TEXT_YELLOW "FP slot: board ID = %x, version = %x" TEXT_RESET "\n",
                fp.id, fp.version);
            // LEDs off; a failed write shows when the LEDs are next set.
            (void)pca9555_write(BS_I2C_BUS, BS_SLOT_EXPANDER, 0, PCA9555_OUTPUT_REG, kFpLedsOff);
            (void)pca9555_write(BS_I2C_BUS, BS_SLOT_EXPANDER, 0, PCA9555_CONFIG_REG, PE_FP_CFG0);
            readBack(BS_I2C_BUS, BS_SLOT_EXPANDER);
            _fpPresent = true;
        }
    }
    return openSlot(BS_SWITCH_BACKPLANE, BS_SLOT_NONE1);
}

// Step 4.
ErrorCode_t HwCtrl::findAdc1()
{
    const SlotLock lock;
    // Cleared before the slot is tried, so every path but the MIO one ends with them clear.
    // Another board's id is printed but leaves _adcPresent[0] false, and step 11 then sends
    // nothing to PE_MIO.
    _mioPresent = false;
    _mioVersion = 0;
    _adcPresent[0] = false;
    if (openSlot(BS_SWITCH_BACKPLANE, BS_SLOT_ADC1_ON) != ErrorCode_NO_ERROR) {
        qelTrace(
            qelTrace_CONSOLE, TEXT_YELLOW "Failed to set backplane bus switch for ADC1 slot" TEXT_RESET "\n");
    } else {
        Identity adc;
        if (readIdentity(adc) != ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE,
                TEXT_YELLOW "ADC1/MIO slot; could not read board ID and version" TEXT_RESET "\n");
        } else if (adc.id == BOARD_ID_MIO) {
            qelTrace(qelTrace_CONSOLE,
                TEXT_GREEN "  ADC1 slot contains MIO. board ID = %x, version = %x" TEXT_RESET "\n", adc.id,
                adc.version);
            _mioPresent = true;
            _mioVersion = adc.version;
            _adcPresent[0] = true;
        } else {
            qelTrace(qelTrace_CONSOLE,
                TEXT_YELLOW "ADC1 slot does NOT contain MIO. board ID = %x, version = %x" TEXT_RESET "\n",
                adc.id, adc.version);
        }
        readBack(BS_I2C_BUS, BS_SLOT_EXPANDER);
    }
    return openSlot(BS_SWITCH_BACKPLANE, BS_SLOT_NONE1);
}

// Step 5: an ADC2 slot whose switch does not answer is simply absent.
ErrorCode_t HwCtrl::findAdc2Slot()
{
    const SlotLock lock;
    if (openSlot(BS_SWITCH_EXTENSION, BS_SLOT_ADC2_ON) != ErrorCode_NO_ERROR) {
        qelTrace(
            qelTrace_CONSOLE, TEXT_YELLOW "Failed to set backplane bus switch for ADC2 slot" TEXT_RESET "\n");
        return ErrorCode_NO_ERROR;
    }
    // The identity is only printed, as it is for DAC1. Whether the boards are present is settled
    // later by writes to their own port chips, at step 10 for ADC2 and step 13 for the DACs.
    Identity adc;
    if (readIdentity(adc) != ErrorCode_NO_ERROR) {
        qelTrace(
            qelTrace_CONSOLE, TEXT_GREEN "  ADC2 slot; could not read board ID and version" TEXT_RESET "\n");
    } else {
        qelTrace(qelTrace_CONSOLE, TEXT_YELLOW "ADC2 slot; board ID = %x, version = %x" TEXT_RESET "\n",
            adc.id, adc.version);
    }
    readBack(BS_I2C_BUS, BS_SLOT_EXPANDER);
    return openSlot(BS_SWITCH_EXTENSION, BS_SLOT_NONE2);
}

// Step 6.
ErrorCode_t HwCtrl::findDac1Slot()
{
    const SlotLock lock;
    if (openSlot(BS_SWITCH_BACKPLANE, BS_SLOT_DAC1_ON) != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE,
            TEXT_YELLOW "Failed to set backplane bus switch for DAC1 slot." TEXT_RESET "\n");
    } else {
        Identity dac;
        if (readIdentity(dac) != ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE,
                TEXT_GREEN "  DAC1 slot; could not read board ID and version." TEXT_RESET "\n");
        } else {
            qelTrace(qelTrace_CONSOLE,
                TEXT_YELLOW "DAC1 slot; board ID = 0x%x, version = 0x%x." TEXT_RESET "\n", dac.id,
                dac.version);
        }
        readBack(BS_I2C_BUS, BS_SLOT_EXPANDER);
    }
    return openSlot(BS_SWITCH_BACKPLANE, BS_SLOT_NONE1);
}

// Step 7: a DAC2 slot whose switch does not answer is simply absent.
ErrorCode_t HwCtrl::findDac2Slot()
{
    const SlotLock lock;
    if (openSlot(BS_SWITCH_EXTENSION, BS_SLOT_DAC2_ON) != ErrorCode_NO_ERROR) {
        qelTrace(
            qelTrace_CONSOLE, TEXT_YELLOW "Failed to set backplane bus switch for DAC2 slot" TEXT_RESET "\n");
        return ErrorCode_NO_ERROR;
    }
    Identity dac;
    const ErrorCode_t read = readIdentity(dac);
    // Stored before the read is judged, so a failed read leaves version 0, which step 15 treats
    // like any version other than 1. The early return above keeps the value it had.
    _dacVersion = dac.version;
    if (read != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "Verdane/DAC2 slot; could not read board ID and version.\n");
    } else {
        if (dac.id != BOARD_ID_DAC2) {
            qelTrace(qelTrace_ERROR, "DAC2 board ID expected 1, found %d.\n", dac.id);
        }
        if (dac.version == 1 || dac.version == 2) {
            qelTrace(qelTrace_CONSOLE,
                TEXT_YELLOW "  Verdane/DAC2 slot: Old board. ID = 0x%x, version = 0x%x." TEXT_RESET "\n",
                dac.id, dac.version);
        } else if (dac.version == 3) {
            qelTrace(qelTrace_CONSOLE,
                TEXT_GREEN "  Verdane/DAC2 slot: Current board. ID = 0x%x, version = 0x%x." TEXT_RESET "\n",
                dac.id, dac.version);
        } else {
            qelTrace(qelTrace_ERROR, "Verdane/DAC2 slot: New board. ID = 0x%x, version = 0x%x.  UNKNOWN.\n",
                dac.id, dac.version);
        }
        readBack(BS_I2C_BUS, BS_SLOT_EXPANDER);
    }
    return openSlot(BS_SWITCH_EXTENSION, BS_SLOT_NONE2);
}

// Step 10.
void HwCtrl::findAdc2Board()
{
    const SlotLock lock;
    _adcPresent[1] = false;
    if (openSlot(BS_SWITCH_EXTENSION, BS_SLOT_ADC2_ON) == ErrorCode_NO_ERROR) {
        // This write is both the test and part of the set-up: it turns port 0 into outputs, so
        // step 12 has only port 1 of PE_ADC2 left to configure.
        if (pca9555_write(I2C_BUS_AUDIO_IO, PE_ADC2, 0, PCA9555_CONFIG_REG, 0) == ErrorCode_NO_ERROR) {
            _adcPresent[1] = true;
            qelTrace(qelTrace_CONSOLE, TEXT_YELLOW "ADC2 board found" TEXT_RESET "\n");
        }
    }
    // A switch that cannot close shows at the next slot that opens.
    (void)openSlot(BS_SWITCH_EXTENSION, BS_SLOT_NONE2);
}

// Steps 11 and 12. Failed writes here show as a silent analog input.
void HwCtrl::initAdcBoards()
{
    if (_adcPresent[0]) {
        if (_mioPresent) {
            qelTrace(qelTrace_CONSOLE, "Init for MIO board.\n");
            // Only this first write is checked, and a failure does not stop the rest. The next
            // writes make port 1 outputs except bit 2 (0x04) and set it to 1: bit 0 high, bit 3
            // low, which holds the codec in reset until step 18.
            const ErrorCode_t err = pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 0, PCA9555_CONFIG_REG, 0);
            if (err != ErrorCode_NO_ERROR) {
                char text[QEL_ERROR_TEXT_SIZE];
                qelTrace(qelTrace_CONSOLE, "pca9555_write() for MIO board failed with 0x%x (%s).\n", err,
                    toStr(err, text));
            }
            (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 1, PCA9555_CONFIG_REG, 0x04);
            (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 0, PCA9555_OUTPUT_REG, 0);
            (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 1, PCA9555_OUTPUT_REG, 1);
        } else {
            qelTrace(qelTrace_CONSOLE, TEXT_MAGENTA "Init for non-MIO ADC1." TEXT_RESET "\n");
            (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 1, PCA9555_CONFIG_REG, 0);
            (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 0, PCA9555_OUTPUT_REG, 0x40);
            (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 1, PCA9555_OUTPUT_REG, 0x70);
        }
        readBack(I2C_BUS_AUDIO_IO, PE_MIO);
    }
    if (_adcPresent[1]) {
        (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_ADC2, 1, PCA9555_CONFIG_REG, 0);
        (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_ADC2, 0, PCA9555_OUTPUT_REG, 0x40);
        (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_ADC2, 1, PCA9555_OUTPUT_REG, 0x70);
        readBack(I2C_BUS_AUDIO_IO, PE_ADC2);
    }
}

// Step 13: a DAC board is there when its port takes the running state.
void HwCtrl::findDacBoards()
{
    // A PCF8574 has no identity to read, so an acknowledged write stands for the board.
    // _dacPresent then decides which boards step 15 addresses.
    _dacPresent[0] = pcf8574_write(I2C_BUS_AUDIO_IO, PE_DAC1, PE_DAC_INIT) == ErrorCode_NO_ERROR;
    qelTrace(qelTrace_CONSOLE,
        _dacPresent[0] ? TEXT_YELLOW "  DAC1 board found" TEXT_RESET "\n"
                       : TEXT_GREEN "  DAC1 board not found" TEXT_RESET "\n");
    _dacPresent[1] = pcf8574_write(I2C_BUS_AUDIO_IO, PE_DAC2, PE_DAC_INIT) == ErrorCode_NO_ERROR;
    if (_dacPresent[1]) {
        qelTrace(qelTrace_CONSOLE, TEXT_GREEN " !! DAC2 board found" TEXT_RESET "\n");
    } else {
        qelTrace(qelTrace_ERROR, "  !! DAC2 board not found.\n");
    }
}

// Step 14: the converters' results are not checked; a converter that did
// not take its set-up is heard, not reported.
void HwCtrl::initDinBoard()
{
    // Writing 0 closes all channels and shows at the same time whether the switch answers.
    // initSpdifHw() relies on this flag.
    _dinPresent = pca9546_write(I2C_BUS_AUDIO_IO, BS_DIN_SWITCH, 0) == ErrorCode_NO_ERROR;
    if (!_dinPresent) {
        qelTrace(qelTrace_CONSOLE, TEXT_GREEN "  DIN board not found" TEXT_RESET "\n");
        return;
    }
    qelTrace(qelTrace_CONSOLE, TEXT_YELLOW "  DIN board found" TEXT_RESET "\n");
    // Channels are opened one at a time because the converters behind each go by the same numbers,
    // 0 and 1. Four channels with two converters and 13 registers make 104 writes.
    for (const UINT8 channel : {0x01, 0x02, 0x04, 0x08}) {
        (void)pca9546_write(I2C_BUS_AUDIO_IO, BS_DIN_SWITCH, channel);
        for (UINT8 converter = 0; converter < 2; ++converter) {
            const bool first = channel == 0x01 && converter == 0;
            for (const SrcWrite& w : kSrcSetup) {
                (void)src4392_set(I2C_BUS_AUDIO_IO, converter, w.reg, first ? w.firstValue : w.value);
            }
        }
    }
    (void)pca9546_write(I2C_BUS_AUDIO_IO, BS_DIN_SWITCH, 0);
}

void HwCtrl::writeVolumeControllers(int board, UINT8 reg, UINT8 value)
{
    for (const UINT8 addr : DAC_VC_I2C_ADDR[board]) {
        (void)cs3308_set(I2C_BUS_AUDIO, addr, reg, value); // the health check finds a controller that failed
    }
}

// Step 15: each DAC board's pair is given its addresses. A configuration
// that cannot work (controllers on one board only, or one controller of a
// pair dead) ends the run with the first failed write's error.
ErrorCode_t HwCtrl::initVolumeControllers()
{
    _vcPresent = false;
    bool found[2] = {};
    bool configError = false;
    ErrorCode_t firstFailure = ErrorCode_NO_ERROR;
    // Passes the result through and remembers the first failure. That alone is no error for the
    // caller: boards without controllers fail too, and the step then returns ErrorCode_NO_ERROR.
    const auto note = [&firstFailure](ErrorCode_t err) {
        if (firstFailure == ErrorCode_NO_ERROR) {
            firstFailure = err;
        }
        return err;
    };
    for (int i = 0; i < 2; ++i) {
        if (!_dacPresent[i]) {
            continue;
        }
        // Both writes go to the pair's common address, so their order matters: the first, with
        // CS3308_ICA_END set, hands out address [0], the second address [1]. Both are sent before
        // either is judged.
        const ErrorCode_t first = note(cs3308_set(I2C_BUS_AUDIO, kVcCommonAddr[i], CS3308_REG_ICA,
            static_cast<UINT8>(DAC_VC_I2C_ADDR[i][0] | CS3308_ICA_END)));
        const ErrorCode_t second
            = note(cs3308_set(I2C_BUS_AUDIO, kVcCommonAddr[i], CS3308_REG_ICA, DAC_VC_I2C_ADDR[i][1]));
        // Without a first controller the board counts as having none, which is an error only if
        // the other board has them. At i = 0 found[1] is still false, so that check can hold for
        // DAC2 only.
        if (first != ErrorCode_NO_ERROR) {
            if (found[1 - i]) {
                qelTrace(
                    qelTrace_ERROR, "Invalid configuration: CS3308 found on one DAC board but not another\n");
                configError = true;
            }
        } else if (second != ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_ERROR, "Invalid configuration: CS3308 #2 broken on DAC board %d.\n", i + 1);
            configError = true;
        } else if (i == 1 && _dacPresent[0] && !found[0]) {
            // The reverse case: DAC1 is present but its pair failed, while DAC2's is good. With no
            // DAC1 board at all, _dacPresent[0] is false and DAC2 alone is accepted.
            qelTrace(qelTrace_ERROR, "Invalid configuration: CS3308 found on one DAC board but another.\n");
            configError = true;
        } else {
            found[i] = true;
            _vcPresent = true;
            writeVolumeControllers(i, CS3308_REG_DC2, VC_SETUP_VALUE);
            // The version was read in the DAC2 slot but is applied to both boards. MPR is written
            // last, once DC2 and, for version 1, DC1 have been sent.
            if (_dacVersion == 1) {
                writeVolumeControllers(i, CS3308_REG_DC1, VC_INVERT_V1_VALUE);
            }
            writeVolumeControllers(i, CS3308_REG_MPR, 0);
        }
    }
    // Overrides a _vcPresent that a good board has set. firstFailure cannot be ErrorCode_NO_ERROR
    // here, since each way to configError needs a failed address write: when DAC1 fails and DAC2
    // is good, DAC1's error is returned.
    if (configError) {
        qelTrace(qelTrace_ERROR, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
        qelTrace(qelTrace_ERROR, "!!      VOLUME CONTROL IS NOT RESPONDING        !!\n");
        qelTrace(qelTrace_ERROR, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
        _vcPresent = false;
        return firstFailure;
    }
    qelTrace(qelTrace_CONSOLE,
        _vcPresent ? TEXT_GREEN "  Volume controls found on all DAC boards" TEXT_RESET "\n"
                   : TEXT_YELLOW "No volume controls in system" TEXT_RESET "\n");
    return ErrorCode_NO_ERROR;
}

// Step 16.
void HwCtrl::releaseResets()
{
    // PROC_HRSTn already has this level from initGPIO(); the change is on the QDM, which leaves
    // reset only now, after the boards and volume controllers have had their set-up.
    TIMER_Wait_ms(20);
    driveLine(PROC_HRSTn, GPIO_VRX_OUT_OF_RESET);
    driveLine(PROC_QDM_RESETn, GPIO_QDM_OUT_OF_RESET);
}

// Step 17: the power microcontroller may still be busy with its own
// start; a failure is reported and the run goes on.
void HwCtrl::enableAnalogPower()
{
    qelTrace(qelTrace_CONSOLE, "Turning on analog power.\n");
    board_powerLog("avDirector: enable analog power");
    // Ten attempts with a wait before each but the first, so at most 9 x 20 ms = 180 ms of
    // waiting. writePowerMCU() also prints each failure.
    for (int attempt = 0; attempt < kAnalogPowerAttempts; ++attempt) {
        if (attempt > 0) {
            TIMER_Wait_ms(kAnalogPowerRetryMs);
        }
        if (writePowerMCU(PMCU_ADDR_PWR_VA_ENABLE, 1) == ErrorCode_NO_ERROR) {
            return;
        }
    }
    qelTrace(qelTrace_ERROR, "Power controller not responding.  Try 'pmc on' and check for blue lights.\n");
}

// Step 18: a low pulse on the MIO expander's bit 3 resets the codec.
void HwCtrl::initMio()
{
    // Step 11 left port 1 at 1, with bit 3 low, so 9 first raises that bit and 1 pulls it down for
    // at least 20 ms. Bit 0 stays high in both. The codec's registers are written after the final
    // 9, because a reset would undo them.
    if (!_mioPresent) {
        return;
    }
    (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 1, PCA9555_OUTPUT_REG, 9);
    (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 1, PCA9555_OUTPUT_REG, 1);
    TIMER_Wait_ms(20);
    (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 1, PCA9555_OUTPUT_REG, 9);
    (void)cs42528_init(I2C_BUS_AUDIO, CS42528_I2C_ADDR); // reports its own failure
}

// Step 19.
void HwCtrl::checkMcuRevision()
{
    UINT8 revision = 0;
    (void)readMcuRevision(revision); // a failed read keeps the last revision known
    if (revision >= kMcuRevisionWanted) {
        qelTrace(qelTrace_CONSOLE, "MCU Version %d found, OK.\n", revision);
    } else {
        qelTrace(qelTrace_ERROR,
            "WARNING:  A newer MCU program should be installed.  Version %d found.  Version %d wanted.\n",
            revision, kMcuRevisionWanted);
    }
}

// Step 20.
void HwCtrl::writeHwVersionFile()
{
    char text[64]; // the longest text is 45 characters
    (void)std::snprintf(
        text, sizeof text, "Backplane HW: %d.  MIO HW: %d  DAC HW: %d", _bpVersion, _mioVersion, _dacVersion);
    // Opening with "w" empties an existing file, so after a failed write the old versions are gone
    // as well. MIO version 0 also stands for no MIO board.
    std::FILE* f = std::fopen(HW_VERSION_FILE, "w");
    if (f == nullptr) {
        qelTrace(qelTrace_ERROR, "fopen for verdane_hw_ver.txt failed.\n");
        return;
    }
    const bool written = std::fputs(text, f) >= 0;
    // fclose() stands first so that the file is closed even when fputs() failed; the other way
    // round, || would skip it. Its result counts because buffered text may be written out only
    // now.
    if (std::fclose(f) != 0 || !written) {
        qelTrace(qelTrace_ERROR, "Writing verdane_hw_ver.txt failed.\n");
        return;
    }
    qelTrace(qelTrace_CONSOLE, "  Wrote '%s' into /var/lib/verdane/verdane_hw_ver.txt.\n", text);
}

ErrorCode_t HwCtrl::initSpdifHw()
{
    if (!_dinPresent) {
        return ErrorCode_NO_ERROR;
    }
    UINT8 id = 0;
    (void)cs8416_get(kCs8416Bus, CS8416_I2C_ADDR, CS8416_ADDR_IDS, &id); // a failed read fails the check
    // Only the high four bits are compared: 0x2F gives 0x20 and passes, 0x31 gives 0x30 and fails.
    if ((id & kCs8416IdMask) != kCs8416Id) {
        qelTrace(qelTrace_SYSTEM, "Failed to read CS8416 ID\r\n");
        return ErrorCode_INITIALIZATION_FAILED;
    }
    // Register 4 stands in the table twice, first as 0x00 and last as 0x80, so its bit 7 is set
    // only after the other registers are written. Keep that order. An earlier failure ends the
    // loop before that last write.
    for (const auto& w : kCs8416Setup) {
        const ErrorCode_t err = cs8416_set(kCs8416Bus, CS8416_I2C_ADDR, w.reg, w.value);
        if (err != ErrorCode_NO_ERROR) {
            return err;
        }
    }
    return ErrorCode_NO_ERROR;
}
