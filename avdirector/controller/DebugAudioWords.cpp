// The debug words that reach into the audio hardware (volume chips, codec,
// port expander, S/PDIF receiver, triggers), show the mutes and switch the
// test switches other parts of the controller obey.
#include "AvCtrl.h"
#include "DebugCommands.h"
#include "DebugWords.h"
#include "SysUi.h"
#include "boardGpio.h"
#include "cs3308.h"
#include "cs42528.h"
#include "cs8416.h"
#include "qelBoard.h"
#include "qelTimer.h"
#include "qelTrace.h"
#include "switchesAndPorts.h"

#include <algorithm>
#include <cstring>

// Both switches start off. The cvc words below set them, and gVCfix also appears in the cvc status
// reply.
bool gVCfix = false;
bool gForceVCfail = false;

using namespace debugwords;

namespace {

// The board's two volume chips, which the word always addresses together.
constexpr UINT8 kVolumeChips[] = {DAC2_VC1_I2C_ADDR, DAC2_VC2_I2C_ADDR};
// The largest register or value that survives the cast to UINT8. The words compare against it
// before they cast.
constexpr UINT8 kByteMax = 0xFF;

// The codec's ADC volume: a 6-bit signed dB value per side.
constexpr UINT8 kAdcLeftRegister = 0x1C;
constexpr UINT8 kAdcRightRegister = 0x1D;
constexpr int kAdcMinDb = -32;
constexpr int kAdcMaxDb = 31;
// Masks a dB value to the six bits of the register; one more than this, 64, is the span that sign
// extension subtracts.
constexpr unsigned kAdcBits = 0x3F;
constexpr unsigned kAdcSignBit = 0x20;

// The codec's second DAC pair: attenuation in 0.5 dB steps.
constexpr UINT8 kDac2LeftRegister = 0x0F;
constexpr UINT8 kDac2RightRegister = 0x10;
// The lowest level accepted. At two steps per dB it becomes 254, which still fits the register's
// byte.
constexpr float kDac2FloorDb = -127.0F;
// Negative because levels are typed as negative dB while the register counts attenuation upwards:
// -10 dB becomes 20 steps.
constexpr float kDac2StepsPerDb = -2.0F;
constexpr double kDbPerStep = 0.5;

// The codec's port expander (the MIO board's) and the register number the
// "cs" word takes for it and for re-initialising the codec.
constexpr int kCodecBus = I2C_BUS_AUDIO;
constexpr UINT8 kExpanderRegister = 0x80;
constexpr UINT8 kReinitRegister = 0x90;
// How long the codec is held in reset before the expander releases it.
constexpr UINT32 kCodecResetMs = 20;

// The S/PDIF receiver and the registers it has.
constexpr int kReceiverBus = 0;
constexpr UINT8 kReceiverLastRegister = 0x26;

constexpr unsigned kTriggerBits = 0x0F;

const char* onOff(bool on)
{
    return on ? "on" : "off";
}

// A failed write of a pair of registers is reported by the first that
// failed; both are always tried.
ErrorCode_t firstFailure(ErrorCode_t first, ErrorCode_t second)
{
    // Both arguments are evaluated before this runs, so a call passed as the second one is made
    // even when the first result is already an error.
    return first != ErrorCode_NO_ERROR ? first : second;
}

int signExtendedAdc(UINT8 value)
{
    // The upper two bits of the register are ignored. With bit 5 set, 64 is subtracted: 0x3F gives
    // 63 - 64 = -1 and 0x20 gives -32, while 0x1F stays 31.
    const unsigned bits = value & kAdcBits;
    return (bits & kAdcSignBit) != 0 ? static_cast<int>(bits) - static_cast<int>(kAdcBits + 1)
                                     : static_cast<int>(bits);
}

void volumeChipUsage()
{
    qelTrace(qelTrace_CONSOLE, "Map byte must be specified to address volume control chips.\n");
    qelTrace(qelTrace_CONSOLE, "  vc 12 : read from location 0x12.\n");
    qelTrace(qelTrace_CONSOLE, "  vc 12 2: write 0x2 to location 0x12 in both chips.\n");
}

void btmuteHelp()
{
    qelTrace(qelTrace_CONSOLE, "\n");
    qelTrace(qelTrace_CONSOLE, "Command 'mute' to see full mute state.\n");
    qelTrace(qelTrace_CONSOLE, "transistor mute commands:\n");
    qelTrace(qelTrace_CONSOLE, "  btmute enable|disable\n");
    qelTrace(qelTrace_CONSOLE, "  btmute on|off\n");
}

// "btmute on|off": the transistor mute by hand, unless it was disabled.
void forceBoardMute(bool on)
{
    // While the transistor mute is disabled the request is dropped with a hint and the board is
    // not called, so the present mute state stays as it is.
    if (!gTmuteEnable) {
        qelTrace(
            qelTrace_CONSOLE, "board transistor (btmute) is disabled.  Command 'btmute enable' first.\n");
        return;
    }
    (void)HwCtrl::getInstance()->setFinalOutputMute(on); // always 0
    qelTrace(qelTrace_CONSOLE, "Set board transistor (btmute) %s for testing.\n", onOff(on));
}

// Writes the port expander and re-initialises the codec: the codec's reset
// is bit 3 of port 1.
void reinitialiseCodec()
{
    // One register write to the expander. The rows below run in order: first the pin directions of
    // both ports, then the outputs with the reset bit high (0x09), and last the same port with bit
    // 3 cleared (0x01), which puts the codec into reset.
    struct ExpanderWrite {
        UINT8 port;
        UINT8 command;
        UINT8 value;
    };
    static const ExpanderWrite kBeforeReset[] = {
        {0, PCA9555_CONFIG_REG, 0x00},
        {1, PCA9555_CONFIG_REG, 0x04},
        {0, PCA9555_OUTPUT_REG, 0xFF},
        {1, PCA9555_OUTPUT_REG, 0x09},
        {1, PCA9555_OUTPUT_REG, 0x01},
    };
    constexpr ExpanderWrite kOutOfReset = {1, PCA9555_OUTPUT_REG, 0x09};
    qelTrace(qelTrace_CONSOLE, "Begin int of CS42528.\n");
    // Each step's failure shows in the codec's own initialisation below.
    for (const ExpanderWrite& w : kBeforeReset) {
        (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, w.port, w.command, w.value);
    }
    // The last row left the reset active. It has to be held for this time before 0x09 raises bit 3
    // again, and the codec can take its register setup only after that.
    TIMER_Wait_ms(kCodecResetMs);
    (void)pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, kOutOfReset.port, kOutOfReset.command, kOutOfReset.value);
    (void)cs42528_init(kCodecBus, CS42528_I2C_ADDR); // reports its own failure
}

} // namespace

int SysUiClass::volumeChipWord(char* str)
{
    unsigned reg = 0;
    unsigned data = 0;
    // The numbers start behind "vc ". One number reads that register from both chips and two write
    // it: "vc 12 2" puts 0x2 into register 0x12 of each. The value is range-checked only when
    // there are two, as it is not filled in otherwise.
    const int numbers = hexadecimalPairAt(str, 3, &reg, &data);
    // A register or value beyond a byte would reach another register or
    // level than the one printed.
    if (numbers == 0 || reg > kByteMax || (numbers == 2 && data > kByteMax)) {
        volumeChipUsage();
        return kConsumed;
    }
    const auto map = static_cast<UINT8>(reg);
    if (numbers == 1) {
        UINT8 values[2] = {};
        ErrorCode_t failed = ErrorCode_NO_ERROR;
        // The second chip is read even if the first failed, but the values are shown only when
        // both reads succeeded, so a 0 left from the initialisation is never printed as a reading.
        for (std::size_t i = 0; i < 2; ++i) {
            failed = firstFailure(failed, cs3308_get(I2C_BUS_AUDIO, kVolumeChips[i], map, &values[i]));
        }
        if (failed != ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_ERROR, "Error 0x%x (%s) reported reading VC register 0x%x.\n",
                static_cast<unsigned>(failed), qelTrace_errorToString(failed), reg);
        } else {
            qelTrace(
                qelTrace_CONSOLE, "Read from VC register 0x%x got 0x%x, 0x%x,\n", reg, values[0], values[1]);
        }
        return kConsumed;
    }
    // Printed before the writes, so this line appears even when they fail; an error line then
    // follows it.
    qelTrace(qelTrace_CONSOLE, "write data 0x%x to VC register 0x%x\n", data, reg);
    ErrorCode_t failed = ErrorCode_NO_ERROR;
    // One chip's failure does not keep the other from being written, so after an error the two may
    // hold different values.
    for (const UINT8 chip : kVolumeChips) {
        failed = firstFailure(failed, cs3308_set(I2C_BUS_AUDIO, chip, map, static_cast<UINT8>(data)));
    }
    if (failed != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "Error 0x%x (%s) reported writing VC register 0x%x.\n",
            static_cast<unsigned>(failed), qelTrace_errorToString(failed), reg);
    }
    return kConsumed;
}

int SysUiClass::triggerWord(char* str)
{
    // The reader leaves this untouched when it fails, so the 0 set here is what a bare "trigger"
    // uses.
    unsigned bits = 0;
    // No number: all outputs off. A number that cannot be read is no 0.
    if (!hexadecimalAt(str, 7, &bits) && !absentAt(str, 7)) {
        qelTrace(qelTrace_CONSOLE, "Usage: trigger [bits], a hexadecimal number (0 when none).\n");
        return kConsumed;
    }
    // Higher bits are dropped rather than refused: "trigger 1f" sets 0xf, and "trigger 10" leaves
    // 0 and turns all outputs off.
    bits &= kTriggerBits;
    qelTrace(qelTrace_CONSOLE, "Trigger bits set to 0x%x\n", bits);
    (void)HwCtrl::getInstance()->setTriggers(static_cast<UINT8>(bits)); // a test word: the outputs show it
    return kConsumed;
}

int SysUiClass::btmuteDisableWord(char* /*str*/)
{
    // Only the flag changes. A mute that is on now is not lifted by this word, and "btmute on" and
    // "btmute off" answer with a hint until the mute is enabled again.
    gTmuteEnable = false;
    qelTrace(qelTrace_CONSOLE, "Disabling board transistor (btmute).\n");
    return kConsumed;
}

int SysUiClass::btmuteEnableWord(char* /*str*/)
{
    // This makes no mute call itself; it lets "btmute on" and "btmute off" reach the board again.
    gTmuteEnable = true;
    qelTrace(qelTrace_CONSOLE, "Enabling board transistor (btmute).\n");
    return kConsumed;
}

int SysUiClass::btmuteOnWord(char* /*str*/)
{
    forceBoardMute(true);
    return kConsumed;
}

int SysUiClass::btmuteOffWord(char* /*str*/)
{
    forceBoardMute(false);
    return kConsumed;
}

int SysUiClass::btmuteStatusWord(char* /*str*/)
{
    // The board is asked for its state only while the mute is enabled. The help follows in either
    // case.
    if (gTmuteEnable) {
        HwCtrl* board = HwCtrl::getInstance();
        bool muted = false;
        board->getFinalOutputMute(muted);
        qelTrace(qelTrace_CONSOLE, "  board transistor (btmute) is enabled.\n");
        qelTrace(qelTrace_CONSOLE,
            muted ? "The output is muted by the transistor mute via board call. (on).\n"
                  : "The output is active.  Transistor mute is off via board call.\n");
        qelTrace(qelTrace_CONSOLE,
            board->getTmuteRequestState() ? "TMute is requested true.\n" : "TMute is requested false.\n");
    } else {
        qelTrace(qelTrace_CONSOLE, "board transistor (btmute) has been disabled.\n");
    }
    btmuteHelp();
    return kConsumed;
}

int SysUiClass::muteStateWord(char* /*str*/)
{
    HwCtrl* board = HwCtrl::getInstance();
    bool user = false;
    bool system = false;
    bool boardMute = false;
    bool temp = false;
    bool timed = false;
    bool timedUnmute = false;
    bool final = false;
    // The states are collected before the first line is printed, so the trace output does not come
    // between these reads. The transistor mute request is the exception: it is read while its own
    // line is printed.
    _avCtrl->getUserMute(user);
    _avCtrl->getSysMute(system);
    board->getFinalOutputMute(boardMute);
    _avCtrl->getInternalMuteState(temp, timed, timedUnmute, final);
    qelTrace(qelTrace_CONSOLE, TEXT_GREEN "avDirector Mute Manger State:" TEXT_RESET "\n");
    qelTrace(qelTrace_CONSOLE, "  User Mute (smute) is %s\n", onOff(user));
    qelTrace(qelTrace_CONSOLE, "  System Mute (emute) is %s\n", onOff(system));
    qelTrace(qelTrace_CONSOLE, "    tMute %s requested.\n", board->getTmuteRequestState() ? "is" : "is not");
    qelTrace(qelTrace_CONSOLE, "  Board mute (btmute) is %s\n", onOff(boardMute));
    qelTrace(qelTrace_CONSOLE, "  Inputs to mute manager driving board mute:\n");
    qelTrace(qelTrace_CONSOLE, "    tempMute is %s\n", onOff(temp));
    qelTrace(qelTrace_CONSOLE, "    timedMute is %s\n", onOff(timed));
    qelTrace(qelTrace_CONSOLE, "    timedUnmute is %s\n", onOff(timedUnmute));
    qelTrace(qelTrace_CONSOLE, "    finalMute is %s\n", onOff(final));
    qelTrace(qelTrace_CONSOLE, "  btmute <on|off> forces board mute for test.\n");
    qelTrace(qelTrace_CONSOLE,
        "  btmute <enable|disable> enables (default) or disables the board (transistor) mute.\n");
    qelTrace(qelTrace_CONSOLE, "\n");
    return kConsumed;
}

int SysUiClass::sysvolOnWord(char* /*str*/)
{
    // Only the flag changes; this word sends no volume to the chips.
    gSysVolume = true;
    qelTrace(qelTrace_CONSOLE, "Enabled system volume control.\n");
    return kConsumed;
}

int SysUiClass::sysvolOffWord(char* /*str*/)
{
    gSysVolume = false;
    qelTrace(qelTrace_CONSOLE, "Disabled system volume control for testing.\n");
    return kConsumed;
}

int SysUiClass::sysvolStatusWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE,
        gSysVolume ? "System volume control is enabled.\n"
                   : "System volume control is disabled for testing.\n");
    return kConsumed;
}

int SysUiClass::cvcFixWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Enable VC fix.\n");
    gVCfix = true;
    return kConsumed;
}

int SysUiClass::cvcNoFixWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Disable VC fix.\n");
    gVCfix = false;
    return kConsumed;
}

int SysUiClass::cvcForceWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Force checkVolumeChip() fail.\n");
    // This only sets the switch. "cvc nofix" clears gVCfix and leaves this one set.
    gForceVCfail = true;
    return kConsumed;
}

int SysUiClass::cvcPeriodWord(char* str)
{
    // The offset just behind "cvc ", where the number starts.
    constexpr std::size_t kPeriodAt = 4;
    // The word has three outcomes: "cvc 30" sets the period, a longer text with only blanks from
    // here on reports it, and anything else, such as "cvc" or "cvc abc", gets the status and the
    // help. The length test also keeps the direct indexing below inside the text, since a bare
    // "cvc" ends before this offset.
    if (std::strlen(str) > kPeriodAt) {
        int period = 0;
        const bool read = decimalAt(str, kPeriodAt, &period);
        if (read) {
            gVCperiod = period;
        }
        // Blanks alone change nothing but still answer with the period.
        if (read || str[kPeriodAt + std::strspn(str + kPeriodAt, " \t\r\n")] == '\0') {
            qelTrace(qelTrace_CONSOLE, "VC check period set to %d.\n", gVCperiod);
            return kConsumed;
        }
    }
    qelTrace(qelTrace_CONSOLE,
        gVCfix ? "  Volume Control fix is enabled.\n" : "  Volume Control fix is disabled.\n");
    // Any int is accepted as a period, so a zero or negative one can be stored and is reported
    // here as disabling the check.
    if (gVCperiod > 0) {
        qelTrace(qelTrace_CONSOLE, "  Volume Control period is %d.\n", gVCperiod);
    } else {
        qelTrace(qelTrace_CONSOLE, "  Volume Control period of %d disables.\n", gVCperiod);
    }
    qelTrace(qelTrace_CONSOLE, "cvc commands:\n");
    qelTrace(qelTrace_CONSOLE, "  cvc fix, cvc nofix, cvc force, cvs N.\n");
    qelTrace(qelTrace_CONSOLE, "  nofix leaves the check running but doesn't fix errors.\n");
    qelTrace(qelTrace_CONSOLE, "  A zero or negative period disables the check.\n");
    qelTrace(qelTrace_CONSOLE, "  'etl 80' to trace status.\n");
    return kConsumed;
}

int SysUiClass::adcVolumeWord(char* str)
{
    int dB = 0;
    // Text without a readable decimal number is taken as a query, so "adc" and "adc abc" both
    // print the present levels and write nothing.
    if (decimalAt(str, 4, &dB)) {
        // Beyond the 6-bit range the chip would get another level, of the
        // other sign, than the one printed.
        ErrorCode_t failed = ErrorCode_INVALID_PARAMETER;
        if (dB >= kAdcMinDb && dB <= kAdcMaxDb) {
            // The mask keeps the low six bits of the two's complement form: -1 becomes 0x3F, -32
            // becomes 0x20 and 31 stays 0x1F. signExtendedAdc is the inverse when the registers
            // are read back.
            const auto bits = static_cast<UINT8>(static_cast<unsigned>(dB) & kAdcBits);
            // Kept in a variable so that the left side is written first; the order in which call
            // arguments are evaluated is not fixed. The right side is written even when the left
            // one failed.
            const ErrorCode_t leftWrite = cs42528_set(kAdcLeftRegister, bits);
            failed = firstFailure(leftWrite, cs42528_set(kAdcRightRegister, bits));
        }
        // For a level out of range the preset error is still in place, so the reply is an error
        // and neither register was touched.
        if (failed == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "ADC volume set to %d dB.\n", dB);
        } else {
            qelTrace(qelTrace_ERROR, "Error 0x%x (%s) reported setting adc volume to %d dB.\n",
                static_cast<unsigned>(failed), qelTrace_errorToString(failed), dB);
        }
        return kConsumed;
    }
    // Both sides are read because they can differ, for example when one was set alone with the
    // "cs" word.
    UINT8 left = 0;
    UINT8 right = 0;
    const ErrorCode_t leftRead = cs42528_get(kAdcLeftRegister, &left);
    const ErrorCode_t failed = firstFailure(leftRead, cs42528_get(kAdcRightRegister, &right));
    if (failed == ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "Read ADC volume as %d (left) and %d (right) dB.\n", signExtendedAdc(left),
            signExtendedAdc(right));
    } else {
        qelTrace(qelTrace_ERROR, "Error 0x%x (%s) reported reading adc volume.\n",
            static_cast<unsigned>(failed), qelTrace_errorToString(failed));
    }
    return kConsumed;
}

int SysUiClass::dac2VolumeWord(char* str)
{
    float dB = 0.0F;
    // Clamping keeps the product between 0 and 254, as a cast from a float outside the byte's
    // range would be undefined. A level of -10.3 gives 20.6 and is cut to 20 steps, a positive
    // level becomes 0, and -200 is taken as -127.
    if (finiteAt(str, 5, &dB)) {
        // Truncated toward zero: a fraction of a step attenuates less.
        const auto steps = static_cast<UINT8>(std::clamp(dB, kDac2FloorDb, 0.0F) * kDac2StepsPerDb);
        const ErrorCode_t leftWrite = cs42528_set(kDac2LeftRegister, steps);
        const ErrorCode_t failed = firstFailure(leftWrite, cs42528_set(kDac2RightRegister, steps));
        if (failed == ErrorCode_NO_ERROR) {
            // The figure is computed from the steps written, not from the number typed, so it
            // shows the rounding: -10.3 is answered with 10.0.
            qelTrace(qelTrace_CONSOLE, "DAC2 volume set to %3.1f dB.\n", steps * kDbPerStep);
        } else {
            qelTrace(qelTrace_ERROR, "Error 0x%x (%s) reported setting DAC2 volume to %3.1f dB.\n",
                static_cast<unsigned>(failed), qelTrace_errorToString(failed), steps * kDbPerStep);
        }
        return kConsumed;
    }
    // No finite fraction was given, so the word only reads. Each step counts as -0.5 dB, which
    // turns a register value of 20 into -10.0.
    UINT8 left = 0;
    UINT8 right = 0;
    const ErrorCode_t leftRead = cs42528_get(kDac2LeftRegister, &left);
    const ErrorCode_t failed = firstFailure(leftRead, cs42528_get(kDac2RightRegister, &right));
    if (failed == ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "Read DAC2 volume as %3.1f (left) and %3.1f (right) dB.\n",
            left * -kDbPerStep, right * -kDbPerStep);
    } else {
        qelTrace(qelTrace_ERROR, "Error 0x%x (%s) reported reading DAC2 volume.\n",
            static_cast<unsigned>(failed), qelTrace_errorToString(failed));
    }
    return kConsumed;
}

int SysUiClass::codecWord(char* str)
{
    unsigned reg = 0;
    unsigned value = 0;
    // The count of numbers selects the action: one reads a register and two write it, while the
    // expander and the re-initialisation have register numbers of their own.
    const int numbers = hexadecimalPairAt(str, 3, &reg, &value);
    // A register or value beyond a byte would reach another register or
    // value than the one printed: such a line gets the usage reply.
    if (numbers == 0 || reg > kByteMax || (numbers == 2 && value > kByteMax)) {
        qelTrace(qelTrace_CONSOLE, "reg and val not specified.\n");
        cs42528_regDump("Current registers:");
        return kConsumed;
    }
    const auto map = static_cast<UINT8>(reg);
    const auto data = static_cast<UINT8>(value);
    ErrorCode_t failed = ErrorCode_NO_ERROR;
    // Re-initialising needs the number alone; with a value behind it, the line is an ordinary
    // register write. The routine reports its own failure, so `failed` stays clear and no second
    // error line follows.
    if (numbers == 1 && map == kReinitRegister) {
        reinitialiseCodec();
    } else if (numbers == 1) {
        // This includes 0x80 without a value: it is read from the codec, since only a write goes
        // to the expander.
        UINT8 read = 0;
        failed = cs42528_get(map, &read);
        if (failed == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "Read 0x%x from register 0x%x in CS42528.\n", read, reg);
        }
    } else if (map == kExpanderRegister) {
        // The whole output byte of port 1 is replaced, including bit 3, the codec's reset: "cs 80
        // 1" puts the codec into reset and "cs 80 9" releases it. Registers set before a reset
        // have to be written again afterwards.
        failed = pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 1, PCA9555_OUTPUT_REG, data);
        if (failed == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "Wrote 0x%x to port expander.\n", value);
        }
    } else {
        failed = cs42528_set(map, data);
        if (failed == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "Wrote 0x%x to register 0x%x in CS42528.\n", value, reg);
        }
    }
    // Shared by the read and both writes, so a failed expander write is reported here too, under
    // the register number typed.
    if (failed != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "Error 0x%x (%s) reported addressing register 0x%x in CS42528.\n",
            static_cast<unsigned>(failed), qelTrace_errorToString(failed), reg);
    }
    return kConsumed;
}

int SysUiClass::spdifReceiverWord(char* str)
{
    // Stays in place when no number is read. Position 4 is right behind the word, and the blank
    // there is skipped by the token reader.
    unsigned reg = CS8416_ADDR_IDS;
    // No number: the identity register.
    if (!hexadecimalAt(str, 4, &reg) && !absentAt(str, 4)) {
        qelTrace(qelTrace_CONSOLE, "Usage: 8416 [register], a hexadecimal number (0x7f when none).\n");
        return kConsumed;
    }
    // The line is left open: the value, the error or the range message completes it.
    qelTrace(qelTrace_CONSOLE, "Read CS8416 register 0x%02x: ", reg);
    // Registers 0x27 to 0x7e and everything above 0x7f are refused before the bus is used. This
    // also makes the cast to a byte lossless, so "8416 105" is answered as not valid instead of
    // reading register 0x05.
    if (reg > kReceiverLastRegister && reg != CS8416_ADDR_IDS) {
        qelTrace(qelTrace_CONSOLE, "Register 0x%0x is not valid (0x00..0x26, 0x7f).\r\n", reg);
        return kConsumed;
    }
    UINT8 value = 0;
    const ErrorCode_t result = cs8416_get(kReceiverBus, CS8416_I2C_ADDR, static_cast<UINT8>(reg), &value);
    if (result == ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "0x%02x.\r\n", value);
    } else {
        qelTrace(qelTrace_CONSOLE, "error %d.\r\n", static_cast<int>(result));
    }
    return kConsumed;
}
