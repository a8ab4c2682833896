/*
 * Sets up a receiver/codec chip through its I2C registers and prints them in readable form. The
 * bus and address live in two file-level variables that every read and write uses; cs42528_init
 * replaces them and then writes a fixed list of registers. The dump is driven by tables: a
 * Register points to its Fields, and each Field gives a mask, a shift and, where there are any,
 * the texts of its values, so that one routine decodes most of the chip. Values the tables cannot
 * express, such as the ratio, are printed by hand in between.
 */
#include "cs42528.h"

#include "icRegister.h"
#include "qelTrace.h"

#include <cstddef>

namespace {

int sCs42528_i2c_bus = 2;
UINT8 sCs42528_i2c_addr = CS42528_I2C_ADDR;

// Indexed by the 3-bit rate code, so the order must match the CS42528_RSTAT_FS_ values in the
// header.
constexpr int kRatesHz[8] = {32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000};
constexpr UINT8 kVersionD = 0xF4;

// The set-up: {step, register, value}. Steps 1, 2 and 15 write nothing.
struct InitWrite {
    // Serves only the error message, which prints it plus one: a failure at {3, 0x03, 0x08} is
    // reported as step 4.
    int step;
    UINT8 reg;
    UINT8 value;
};
// Written from top to bottom. The mute register 0x0E comes first with all bits set, and the
// power-down register 0x02 is cleared only near the end, after the formats, clocks and volume
// behaviour have been chosen.
constexpr InitWrite kInit[] = {
    {0, 0x0E, 0xFF},
    {3, 0x03, 0x08},
    {4, 0x04, 0x40},
    {5, 0x05, 0x03},
    {6, 0x06, 0x22},
    {7, 0x28, 0x1F},
    {8, 0x0D, 0x70},
    {9, 0x21, 0x81},
    {10, 0x22, 0x80},
    {11, 0x23, 0x00},
    {12, 0x1E, 0x06},
    {13, 0x24, 0x80},
    {14, 0x02, 0x00},
    {16, 0x27, 0x16},
};

// One field of a register: its bits and the text of each value (a null
// table prints the value as a number).
struct Field {
    UINT8 mask;
    UINT8 shift;
    const char* name;
    // Needs a text for every value the mask can yield, as the value indexes it unchecked: a 2-bit
    // mask needs four entries, a 3-bit mask eight, with "reserved" filling the gaps.
    const char* const* texts;
};
struct Register {
    UINT8 reg;
    const char* label;
    const Field* fields;
    std::size_t count;
};

constexpr const char* kSpeed[] = {"single speed", "double speed", "quad speed", "reserved"};
constexpr const char* kOffOn[] = {"off", "on"};
constexpr const char* kRunDown[] = {"running", "powered down"};
constexpr const char* kSlaveMaster[] = {"slave", "master"};
constexpr const char* kDeemph[] = {"none", "32 kHz", "44.1 kHz", "48 kHz"};
constexpr const char* kFormat[]
    = {"left justified", "I2S", "right justified 24-bit", "right justified 16-bit"};
constexpr const char* kAdcPort[] = {"SAI port", "CX port"};
constexpr const char* kOutWidth[] = {"24-bit", "16-bit"};
constexpr const char* kRmckDiv[] = {"divide by 1", "divide by 2", "divide by 4", "multiply by 2"};
constexpr const char* kOmck[]
    = {"12.288/11.2896 MHz", "18.432/16.9344 MHz", "24.576/22.5792 MHz", "reserved"};
constexpr const char* kPllSource[] = {"receiver", "SAI LRCK", "CX LRCK", "OMCK"};
constexpr const char* kPllHold[] = {"hold last frequency on unlock", "switch to OMCK on unlock"};
constexpr const char* kStream[]
    = {"linear PCM", "DTS-CD", "DTS-LD", "HDCD", "IEC 61937", "reserved", "reserved", "reserved"};
constexpr const char* kMclkSource[] = {"OMCK", "PLL"};
constexpr const char* kRecvClock[] = {
    "11.2896 MHz", "12.288 MHz", "16.384 MHz", "22.5792 MHz", "24.576 MHz", "45.1584 MHz", "49.152 MHz", "0"};
constexpr const char* kRamp[] = {"immediate", "on zero crossing", "soft ramp", "soft ramp on zero crossing"};
constexpr const char* kRxInput[] = {"RXP0", "RXP1", "RXP2", "RXP3", "RXP4", "RXP5", "RXP6", "RXP7"};
constexpr const char* kRxpUse[] = {"receiver input", "general-purpose output"};

constexpr Field kPdn[] = {
    {0x80, 7, "receiver", kRunDown},
    {0x40, 6, "ADC", kRunDown},
    {0x3C, 2, "DACs powered down (bit per DAC)", nullptr},
    {0x01, 0, "whole device", kRunDown},
};
constexpr Field kFmod[] = {
    {0xC0, 6, "codec", kSpeed},
    {0x30, 4, "SAI", kSpeed},
    {0x08, 3, "ADC serial port", kAdcPort},
    {0x03, 0, "de-emphasis", kDeemph},
};
constexpr Field kIf[] = {
    {0xC0, 6, "interface format", kFormat},
    {0x04, 2, "one-line mode", kOffOn},
    {0x01, 0, "output width", kOutWidth},
};
constexpr Field kMisc[] = {
    {0x80, 7, "CX port clocks", kSlaveMaster},
    {0x40, 6, "SAI port clocks", kSlaveMaster},
    {0x20, 5, "ADC high-pass filter freeze", kOffOn},
    {0x10, 4, "DAC slow roll-off filter", kOffOn},
    {0x03, 0, "master/slave port select", nullptr},
};
constexpr Field kCctl[] = {
    {0xC0, 6, "RMCK", kRmckDiv},
    {0x30, 4, "OMCK frequency", kOmck},
    {0x06, 1, "PLL source", kPllSource},
    {0x01, 0, "PLL", kPllHold},
};
constexpr Field kRstat[] = {
    {0x80, 7, "digital silence", kOffOn},
    {0x70, 4, "stream format", kStream},
    {0x08, 3, "MCLK source", kMclkSource},
    {0x07, 0, "receiver clock", kRecvClock},
};
constexpr Field kVtc[] = {
    {0x80, 7, "single volume control", kOffOn},
    {0x60, 5, "volume changes", kRamp},
    {0x10, 4, "auto-mute", kOffOn},
};
constexpr Field kBits[] = {
    {0xFF, 0, "channel bits", nullptr},
};
constexpr Field kVolume[] = {
    {0xFF, 0, "attenuation in 0.5 dB steps", nullptr},
};
constexpr Field kRmc2[] = {
    {0x07, 0, "receiver input", kRxInput},
};
constexpr Field kRxp[] = {
    {0x80, 7, "pin use", kRxpUse},
    {0x0F, 0, "output function", nullptr},
};

// Passes a table together with its length, so adding a field needs no count to be edited. It works
// on true arrays only, as a pointer would give a wrong size.
#define CS42528_FIELDS(table) table, sizeof(table) / sizeof((table)[0])
// The registers are split into three lists because the dump prints the ratio, RSTAT, preamble and
// interrupt registers between them; within a list the order is that of the output.
constexpr Register kBeforeRatio[] = {
    {0x02, "PDN", CS42528_FIELDS(kPdn)},
    {0x03, "FMOD", CS42528_FIELDS(kFmod)},
    {0x04, "IF", CS42528_FIELDS(kIf)},
    {0x05, "MISC", CS42528_FIELDS(kMisc)},
    {0x06, "CCTL", CS42528_FIELDS(kCctl)},
};
constexpr Register kAfterPreamble[] = {
    {0x0D, "VTC", CS42528_FIELDS(kVtc)},
    {0x0E, "MUTE", CS42528_FIELDS(kBits)},
    {0x0F, "VOL1", CS42528_FIELDS(kVolume)},
    {0x10, "VOL2", CS42528_FIELDS(kVolume)},
    {0x11, "VOL3", CS42528_FIELDS(kVolume)},
    {0x12, "VOL4", CS42528_FIELDS(kVolume)},
    {0x13, "VOL5", CS42528_FIELDS(kVolume)},
    {0x14, "VOL6", CS42528_FIELDS(kVolume)},
    {0x15, "VOL7", CS42528_FIELDS(kVolume)},
    {0x16, "VOL8", CS42528_FIELDS(kVolume)},
    {0x17, "INV", CS42528_FIELDS(kBits)},
    {0x18, "MIX1", CS42528_FIELDS(kBits)},
    {0x19, "MIX2", CS42528_FIELDS(kBits)},
    {0x1A, "MIX3", CS42528_FIELDS(kBits)},
    {0x1B, "MIX4", CS42528_FIELDS(kBits)},
    {0x1C, "ADCL", CS42528_FIELDS(kVolume)},
    {0x1D, "ADCR", CS42528_FIELDS(kVolume)},
    {0x1E, "RMC", CS42528_FIELDS(kBits)},
    {0x1F, "RMC2", CS42528_FIELDS(kRmc2)},
};
constexpr Register kInterruptModes[] = {
    {0x22, "IMSB", CS42528_FIELDS(kBits)},
    {0x23, "ILSB", CS42528_FIELDS(kBits)},
    {0x29, "RXP7", CS42528_FIELDS(kRxp)},
    {0x2A, "RXP6", CS42528_FIELDS(kRxp)},
};
#undef CS42528_FIELDS

// The interrupt sources of registers 0x20 (pending) and 0x21 (enabled).
constexpr const char* kInterrupts[8] = {
    "OVFL", "D/A clip", "A/D clip", "CCRC error", "QCRC error", "format change", "receiver error", "unlock"};
// The receiver error bits of register 0x26 and their lines.
constexpr struct {
    // Bits are tested independently, so one register value can print several lines: 0x11 gives
    // both the unlock and the parity line.
    UINT8 bit;
    const char* text;
} kReceiverErrors[] = {
    {0x40, "  CRC error.\n"},
    {0x20, "  CCRC error.\n"},
    {0x10, "  PLL Unlocked.\n"},
    {0x08, "  Validity error.\n"},
    {0x02, "  Confidence error.\n"},
    {0x01, "  Parity error.\n"},
};

UINT8 readQuietly(UINT8 reg)
{
    // The dump reports what it can: a failed read shows as 0.
    UINT8 value = 0;
    (void)cs42528_get(reg, &value);
    return value;
}

// Prints one line with the raw value, then one for each field. It reads the register once, so all
// the fields come from the same moment.
void dumpRegister(const Register& r)
{
    const UINT8 value = readQuietly(r.reg);
    qelTrace(qelTrace_CONSOLE, "%-5s reg 0x%02x = 0x%02x.\n", r.label, r.reg, value);
    for (std::size_t i = 0; i < r.count; ++i) {
        const Field& f = r.fields[i];
        // With FMOD at 0x08, as the set-up leaves it, mask 0x08 and shift 3 give 1, "CX port",
        // while the codec field gives 0, "single speed".
        const unsigned v = (value & f.mask) >> f.shift;
        if (f.texts != nullptr) {
            qelTrace(qelTrace_CONSOLE, "    %s: %s.\n", f.name, f.texts[v]);
        } else {
            qelTrace(qelTrace_CONSOLE, "    %s: 0x%02x.\n", f.name, v);
        }
    }
}

// Lists only the bits that are set, from bit 7 down: 0x81 names "unlock" and then "OVFL". The same
// names serve the pending and the enabled register, with `state` telling them apart.
void dumpInterrupts(UINT8 reg, const char* label, const char* state)
{
    const UINT8 value = readQuietly(reg);
    qelTrace(qelTrace_CONSOLE, "%-5s reg 0x%02x = 0x%02x.\n", label, reg, value);
    for (int bit = 7; bit >= 0; --bit) {
        if ((value & (1U << bit)) != 0) {
            qelTrace(qelTrace_CONSOLE, "    %s interrupt %s.\n", kInterrupts[bit], state);
        }
    }
}

} // namespace

// The mask keeps the index inside the table whatever the upper bits hold: 0x0A becomes 2, which is
// 48000.
int cs42528_rateHz(UINT8 code)
{
    return kRatesHz[code & 0x07];
}

// Traced before the write is tried, so the trace also shows writes that then fail.
ErrorCode_t cs42528_set(UINT8 map_byte, UINT8 data)
{
    qelTrace(qelTrace_SYSTEM, TEXT_RED "cs42528_set: 0x%x 0x%x\n\r" TEXT_RESET, map_byte, data);
    return icReg_set(sCs42528_i2c_bus, sCs42528_i2c_addr, map_byte, data);
}

ErrorCode_t cs42528_get(UINT8 map_byte, UINT8* data)
{
    return icReg_get(sCs42528_i2c_bus, sCs42528_i2c_addr, map_byte, data);
}

ErrorCode_t cs42528_init(int bus, UINT8 addr)
{
    // Stored before the first write, because cs42528_set takes its target from here. They stay in
    // force even when the set-up fails part-way.
    sCs42528_i2c_bus = bus;
    sCs42528_i2c_addr = addr;
    qelTrace(qelTrace_SYSTEM, "cs42528_init(%d, 0x%x)\n", bus, addr);
    for (const InitWrite& w : kInit) {
        const ErrorCode_t err = cs42528_set(w.reg, w.value);
        if (err != ErrorCode_NO_ERROR) {
            char text[QEL_ERROR_TEXT_SIZE];
            qelTrace(qelTrace_ERROR, "cs42528_init() returns error 0x%x (%s) from step %d.\n", err,
                toStr(err, text), w.step + 1);
            return err;
        }
    }
    return ErrorCode_NO_ERROR;
}

void cs42528_regDump(const char* text)
{
    const UINT8 ints = readQuietly(CS42528_REG_INTS);
    // Fetched at the start because the preamble lines further down use it to mark their bytes as
    // current or stale.
    const bool locked = (ints & CS42528_INTS_UNLOCK) == 0;
    qelTrace(qelTrace_CONSOLE, "cs42528_regDump: %s\n", text);

    const UINT8 id = readQuietly(CS42528_REG_ID);
    if (id == kVersionD) {
        qelTrace(qelTrace_CONSOLE, "ID    reg 0x01 = 0x%02x. CS42528 version D.\n", id);
    } else {
        // Any other identity is split into its nibbles: 0xF3 prints as version 15.3.
        qelTrace(qelTrace_CONSOLE, "ID    reg 0x01 = 0x%02x. Version %d.%d\n", id, id >> 4, id & 0x0F);
    }
    for (const Register& r : kBeforeRatio) {
        dumpRegister(r);
    }
    // Fixed-point number with two integer and six fraction bits: 0x60 is 1 + 32/64 = 1.5000, and
    // the largest, 0xFF, is 3.9844.
    const UINT8 ratio = readQuietly(CS42528_REG_RATIO);
    qelTrace(qelTrace_CONSOLE, "RATIO reg 0x07 = 0x%02x. %.4f\n", ratio,
        static_cast<double>(ratio >> 6) + static_cast<double>(ratio & 0x3F) / 64.0);
    dumpRegister({CS42528_REG_RSTAT, "RSTAT", kRstat, sizeof kRstat / sizeof kRstat[0]});
    // These four registers hold plain data bytes without fields, so they bypass dumpRegister.
    for (UINT8 reg = 0x09; reg <= 0x0C; ++reg) {
        qelTrace(qelTrace_CONSOLE, "PRE   reg 0x%02x = 0x%02x. Receiver %s.\n", reg, readQuietly(reg),
            locked ? "locked" : "not locked, stale");
    }
    for (const Register& r : kAfterPreamble) {
        dumpRegister(r);
    }
    dumpInterrupts(CS42528_REG_INTS, "INTS", "pending");
    dumpInterrupts(CS42528_REG_INTM, "INTM", "enabled");
    for (const Register& r : kInterruptModes) {
        dumpRegister(r);
    }

    // Read afresh, so this line can differ from the `locked` state taken at the start of the dump.
    const UINT8 lock = readQuietly(CS42528_REG_INTS);
    qelTrace(qelTrace_SYSTEM, "getDirLockState:data = 0x%02x, %s\n", lock,
        (lock & CS42528_INTS_UNLOCK) != 0 ? "unlocked" : "locked");
    // RSTAT is read a second time here; the rate may therefore be newer than the fields printed
    // above.
    qelTrace(qelTrace_CONSOLE, "SPDIF sample rate reads %d Hz.\n",
        cs42528_rateHz(static_cast<UINT8>(readQuietly(CS42528_REG_RSTAT) & 0x07)));
    const UINT8 rerr = readQuietly(CS42528_REG_RCVRCS);
    qelTrace(qelTrace_SYSTEM, "Receiver Error register = 0x%02x\n", rerr);
    for (const auto& e : kReceiverErrors) {
        if ((rerr & e.bit) != 0) {
            qelTrace(qelTrace_CONSOLE, "%s", e.text);
        }
    }
}
