// The hardware test shell: a bring-up console that pokes GPIO lines, I2C
// devices, the power microcontroller, the port expander U14, the QDM reset,
// the trace masks and the millisecond timer, one short command a line. It
// runs without the board controller, so it has its own power-MCU access.
#include "testShell.h"

#include "ConsoleNumbers.h"
#include "PMCU_commands.h"
#include "boardGpio.h"
#include "qelGpio.h"
#include "qelI2c.h"
#include "qelTimer.h"
#include "qelTrace.h"
#include "switchesAndPorts.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

constexpr char kFile[] = "controller/testShell";
// fgets keeps at most 39 characters of a line plus the terminator. A long command such as "iR b8
// 40 8" followed by eight two-digit bytes takes 34 characters and still fits with its newline.
constexpr int kLineSize = 40;
// Size of both transfer buffers and the limit that countFits and boundedCount hold transfers to,
// so the buffers and the checks have to change together.
constexpr int kBufferSize = 64;
constexpr int kExitStatus = 103;
constexpr int kVrxResetPin = 14; // the old board's VRX reset line
constexpr UINT8 kU14 = 6; // PCA9555 number 6 on bus 1 (8-bit 0x4C)
constexpr UINT8 kVrxAddr = 0xB8;
constexpr UINT8 kDaeAddr = 0x52;
constexpr UINT8 kVolumeAddr = 0x88;
constexpr UINT8 kVolumeReg = 17;
// The register value that unitTest shows as volume 0: a reading of 210 prints 0, and 200 prints
// -10.
constexpr int kVolumeZero = 210;
// traceTest walks bits 0 to 29, so its highest mask is 1 << 29, or 0x20000000, which still fits a
// positive int.
constexpr int kTraceMasks = 30;
constexpr UINT8 kAlphaStatus[5] = {0x04, 0x13, 0xC2, 0x00, 0x07};
// The most numbers a command line carries ("iR": address, count, control
// count and eight control bytes).
constexpr int kMostFields = 11;

// The help lines that are also the usage of a command given a bad number.
constexpr char kHelpGpioRead[] = "gpio: gr n = read the state of pin n.\n";
constexpr char kHelpGpioWrite[] = "gpio: gw n s = write state s to pin n.\n";
constexpr char kHelpGpioLoop[] = "gpio: grl n = read the state of pin n in an infinite loop.\n";
constexpr char kHelpBus[] = "i2c: ib 0|1|2 = select i2c bus.  Default is 1\n";
constexpr char kHelpRead[] = "i2c: ir addr n = read n bytes from address addr.\n";
constexpr char kHelpWrite1[] = "i2c: iw addr n val = \n";
constexpr char kHelpWrite2[] = "   write n bytes starting with val to address addr.\n";
constexpr char kHelpWriteBytes1[] = "i2c: iW addr n val1 val2..valn = \n";
constexpr char kHelpWriteBytes2[] = "   write n bytes specified by val1..valn to address addr.\n";
constexpr char kUsageRegisterRead[] = "i2c: iR addr n k c1..c8 = read n bytes after k control bytes (hexadecimal).\n";

// The bus selected with "ib".
int sBus = 1;
char sLine[kLineSize];
// Transfer buffers; bytes a command does not set keep their last values.
UINT8 sCtrl[kBufferSize];
UINT8 sData[kBufferSize];

// Sends the register number as the control byte and one data byte in the same transfer. A failure
// is traced here and also returned, so the caller can add its own console line.
ErrorCode_t writePowerMCU(UINT8 control, UINT8 data)
{
    const ErrorCode_t err = qelI2c_WriteData(I2C_BUS_VIDEO, PMCU_I2C_ADDR_8BIT, &control, 1, &data, 1, nullptr);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "%s.%d:  Error 0x%x writing to MCU register.\n", kFile, __LINE__, err);
    }
    return err;
}

// Reads one register into the caller's buffer. The buffer must have room for two bytes when either
// IR register is asked for; other registers fill only the first byte.
ErrorCode_t readPowerMCU(UINT8 control, UINT8* data)
{
    // Only the two IR registers are read as 16-bit values. The width is chosen here, so callers
    // never pass a size and have to know which registers need the larger buffer.
    const UINT16 width = control == PMCU_ADDR_IR_READ_ADDR || control == PMCU_ADDR_IR_READ_CMD ? 2 : 1;
    const ErrorCode_t err = qelI2c_ReadData(I2C_BUS_VIDEO, PMCU_I2C_ADDR_8BIT, &control, 1, data, width, nullptr);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(
            qelTrace_ERROR, "%s.%d:  Error 0x%x reading MCU register %d.\n", "readPowerMCU", __LINE__, err, control);
    }
    return err;
}

// One number of a command line: where it goes, the base it is written in
// and the range of what it is used as. A hexadecimal number has no sign.
struct Field {
    long* value;
    int base;
    long low;
    long high;
};

// The upper limit must stay within a long, because readField narrows the parsed value to one after
// the range check.
constexpr long kAnyLong = LONG_MAX;
// A field of any long value, decimal or hexadecimal.
constexpr Field decimalField(long* value)
{
    return {value, 10, LONG_MIN, kAnyLong};
}
constexpr Field hexField(long* value, long high = kAnyLong)
{
    // The low bound of 0 is only formal, since readField hands just the high bound to the
    // hexadecimal parser.
    return {value, 16, 0, high};
}
constexpr long kByte = 0xFF;

// Parses one token in the field's base and checks its range. `value` is assigned only on success,
// and the casts to long lose nothing because the limits passed to the parser are themselves longs.
bool readField(std::string_view token, const Field& f, long& value)
{
    if (f.base == 16) {
        unsigned long long hex = 0;
        if (!consolenumbers::hexadecimal(token, static_cast<unsigned long long>(f.high), hex)) {
            return false;
        }
        value = static_cast<long>(hex);
        return true;
    }
    long long decimal = 0;
    if (!consolenumbers::decimal(token, f.low, f.high, decimal)) {
        return false;
    }
    value = static_cast<long>(decimal);
    return true;
}

// Reads the blank-separated numbers of `text` into the fields in order; the
// fields behind the last number given keep their values. Returns how many
// were given, or -1, with every field as it was, when one of them is no
// number: not a whole token in the field's base, or outside its range.
// Words behind the last field are not looked at.
int scanNumbers(const char* text, std::initializer_list<Field> fields)
{
    // Numbers are collected here first and copied out only after the whole line has been read.
    // With "ir 52 zz" the 0x52 is already parsed when "zz" fails, yet the caller's address is
    // still its default.
    long read[kMostFields] = {};
    int scanned = 0;
    for (const Field& f : fields) {
        // The loop relies on nextToken moving `text` past the token it returns; an empty token
        // means that the line has no more numbers.
        const std::string_view token = consolenumbers::nextToken(text);
        if (token.empty()) {
            break;
        }
        // The count is tested before read[scanned] is touched, so a field list longer than
        // kMostFields ends in a refusal and not in a write past the array.
        if (scanned == kMostFields || !readField(token, f, read[scanned])) {
            return -1;
        }
        ++scanned;
    }
    // Second pass, over the fields that got a number. For "ir 52" `scanned` is 1, so the address
    // becomes 0x52 and the count keeps the default of 1 its command set.
    int at = 0;
    for (const Field& f : fields) {
        if (at == scanned) {
            break;
        }
        *f.value = read[at++];
    }
    return scanned;
}

// The operator's line had a number the command cannot take: its usage, and
// nothing done.
void usage(std::initializer_list<const char*> lines)
{
    qelTrace(qelTrace_CONSOLE, "Not a number that command takes.  Usage:\n");
    for (const char* line : lines) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
}

// Compares only the length of `word`, with no check for a blank behind it: "ir52 4" runs like "ir
// 52 4". That is why runLine has to try longer command words before their own prefixes.
bool startsWith(const char* line, const char* word)
{
    return std::strncmp(line, word, std::strlen(word)) == 0;
}

void waitForLine()
{
    // A buffer of its own, so that waiting in the middle of a command does not overwrite the
    // command line in sLine.
    char line[kLineSize];
    (void)std::fgets(line, sizeof line, stdin); // any line, or the end of input, goes on
}

// Operator counts index the 64-byte buffers: one refusal line and no bus
// access for anything else.
bool countFits(long count)
{
    // The check is made on the long, before callers narrow the count to 16 bits; 65537 would
    // otherwise turn into 1. Both ends are allowed: 0 asks for an empty transfer and 64 fills the
    // buffer.
    if (count < 0 || count > kBufferSize) {
        qelTrace(qelTrace_CONSOLE, "Byte count %ld refused: 0 to %d bytes.\n", count, kBufferSize);
        return false;
    }
    return true;
}

// A pin number as the GPIO layer takes it; one beyond an int is out of its
// range all the same.
int pinNumber(long pin)
{
    // Every pin outside 0 to 32767 becomes -1, so a large number cannot be cut down to the number
    // of some other, real pin.
    return pin < 0 || pin > 0x7FFF ? -1 : static_cast<int>(pin);
}

// A count a device sent, cut to the buffer.
int boundedCount(int count)
{
    // Only the upper end is cut. The callers pass values made from an unsigned byte, at most 255 +
    // 1, so a negative count does not arise.
    return count > kBufferSize ? kBufferSize : count;
}

void printBytes(const UINT8* bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        qelTrace(qelTrace_CONSOLE, " %d: 0x%x ", i, bytes[i]);
    }
    qelTrace(qelTrace_CONSOLE, "\n");
}

// Prints the outcome of a read that went into sData on the selected bus. It takes the bytes from
// the shared buffer, so it must run before another command fills that buffer again.
void printReadBytes(ErrorCode_t err, unsigned addr, int count)
{
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "Error code %d reading from address 0x%x on i2c bus %d.\n", err, addr, sBus);
        return;
    }
    qelTrace(qelTrace_CONSOLE, "read %d bytes from address 0x%x on i2c bus %d:\n", count, addr, sBus);
    for (int i = 0; i < count; ++i) {
        qelTrace(qelTrace_CONSOLE, "%02x ", sData[i]);
        // Breaks the line after bytes 7, 15, 23 and so on, giving eight bytes a row.
        if (i % 8 == 7) {
            qelTrace(qelTrace_CONSOLE, "\n");
        }
    }
    qelTrace(qelTrace_CONSOLE, "\n\n");
}

[[noreturn]] void quit()
{
    qelTrace(qelTrace_CONSOLE, "exiting debug shell.\n");
    // std::exit flushes the standard streams, so the farewell line is not lost when output is
    // buffered. The status is the same for "q" and for the end of input.
    std::exit(kExitStatus); // NOLINT(concurrency-mt-unsafe): the shell is the process's only thread
}

void help()
{
    static const char* const kHelp[] = {"Pi3:\n", "led:\n", "--------------------------------------\n",
        kHelpGpioRead, kHelpGpioWrite, kHelpGpioLoop, kHelpBus, kHelpRead, kHelpWrite1, kHelpWrite2,
        kHelpWriteBytes1, kHelpWriteBytes2,
        "i2c: isw = scan for i2c devices using write.\n", "i2c: isr = scan for i2c devices using read.\n",
        "i2c: in : Read status from VRX.\n", "pmc s: Read status from msp430.\n",
        "pmc i: Read IR address and data from msp430.\n", "pmc v: Read revision from msp430.\n",
        "pmc t: Write trigger command to msp430.\n", "pmc u: Write 'up' command to msp430.\n",
        "pxc: Configure port expander U14 to control reset.\n",
        "pxg: Configure port expander U14 to deassert reset.\n",
        "pxr: Configure port expander U14 to assert reset.\n",
        "timer: t = test usleep() and TIMER_getSystemTime()\n", "q = quit.\n"};
    for (const char* line : kHelp) {
        // The text goes through "%s" and is not used as the format itself, so a percent sign in a
        // help line would print as it stands.
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
}

// Picks the action by the character behind "px" and writes one register of U14. The bus is fixed
// at 1, whatever "ib" selected. A bare "px" finds the newline there, matches no action and gets
// the usage line.
void portExpander(const char* line)
{
    struct Action {
        char key;
        UINT8 command;
        UINT8 value;
        const char* what;
    };
    // 0x40 is bit 6 alone and 0xBF is every bit except 6. In a PCA9555 configuration register a 0
    // makes the pin an output, so "pxc" turns pin 6 into one; until then the levels written by
    // "pxg" and "pxr" do not reach the pin.
    static constexpr Action kActions[] = {
        {'g', PCA9555_OUTPUT_REG, 0x40, "write 1 to 9555 for reset high"},
        {'r', PCA9555_OUTPUT_REG, 0xBF, "write 0 to 9555 for reset low"},
        {'c', PCA9555_CONFIG_REG, 0xBF, "Configure Write to 9555 for reset high"},
    };
    for (const Action& a : kActions) {
        if (line[2] == a.key) {
            const ErrorCode_t err = pca9555_write(1, kU14, 0, a.command, a.value);
            if (err == ErrorCode_NO_ERROR) {
                qelTrace(qelTrace_CONSOLE, "%s returns OK.\n", a.what);
            } else {
                qelTrace(qelTrace_CONSOLE, "%s returns error 0x%x.\n", a.what, err);
            }
            return;
        }
    }
    qelTrace(qelTrace_CONSOLE, "Invalid switch:  pxc, pxg and pxr.\n");
}

// Chooses by the character behind "pmc ". Index 4 is within the string because runLine has matched
// four characters; at worst it is the terminator, which ends in the default case.
void powerMcu(const char* line)
{
    // Two bytes, because the IR registers fill both; the other reads use bytes[0] only.
    UINT8 bytes[2] = {};
    switch (line[4]) {
    case 's': {
        const ErrorCode_t err = readPowerMCU(PMCU_ADDR_STATUS, bytes);
        if (err == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "Read status 0x%x from msp430.\n", bytes[0]);
        } else {
            qelTrace(qelTrace_CONSOLE, "Failed to read status from msp430 with error 0x%x.\n", err);
        }
        break;
    }
    case 'i': {
        UINT8 code[2] = {};
        ErrorCode_t err = readPowerMCU(PMCU_ADDR_IR_READ_ADDR, bytes);
        // The command is read only if the address read worked, so `err` keeps the first failure
        // and the values are printed only when both reads succeeded.
        if (err == ErrorCode_NO_ERROR) {
            err = readPowerMCU(PMCU_ADDR_IR_READ_CMD, code);
        }
        if (err == ErrorCode_NO_ERROR) {
            // The low byte comes first: bytes 0x34, 0x12 print as 0x1234.
            qelTrace(qelTrace_CONSOLE, "Read IR address 0x%x and data 0x%x from msp430.\n",
                bytes[0] | (bytes[1] << 8), code[0] | (code[1] << 8));
        } else {
            qelTrace(qelTrace_CONSOLE, "Failed to read IR info from msp430 with error 0x%x.\n", err);
        }
        break;
    }
    case 'u': {
        const ErrorCode_t err = writePowerMCU(PMCU_ADDR_830_IS_UP, 0);
        if (err == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "Wrote 'up' command to msp430.\n");
        } else {
            qelTrace(qelTrace_CONSOLE, "Failed to write 'up' command to msp430 with error 0x%x.\n", err);
        }
        break;
    }
    case 'v': {
        const ErrorCode_t err = readPowerMCU(PMCU_ADDR_REVISION, bytes);
        if (err == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "Read revision 0x%x from msp430.\n", bytes[0]);
        } else {
            qelTrace(qelTrace_CONSOLE, "Failed to read revision from msp430 with error 0x%x.\n", err);
        }
        break;
    }
    default:
        qelTrace(qelTrace_CONSOLE, "%s: Unrecognized pmc command.\n", line);
        break;
    }
}

void traceTest()
{
    qelTrace(qelTrace_CONSOLE, "testing trace...\n");
    // Each mask is traced twice, once at its own level and once on the console. The console line
    // is the reference: where it stands alone, the level before it did not get through.
    for (int bit = 0; bit < kTraceMasks; ++bit) {
        const int mask = 1 << bit;
        qelTrace(mask, "test of trace from level 0x%x\n", mask);
        qelTrace(qelTrace_CONSOLE, "trace from level 0x%x\n", mask);
    }
}

void qdmReset()
{
    qelTrace(qelTrace_CONSOLE, "Reset QDM\n");
    (void)qelWriteGpio(PROC_QDM_RESETn, GPIO_QDM_IN_RESET); // a failed line shows as QDM not ready
    // Holds the QDM in reset for 100 ms before letting go; without the wait the reset pulse would
    // last only as long as the two GPIO calls.
    TIMER_Wait_ms(100);
    (void)qelWriteGpio(PROC_QDM_RESETn, GPIO_QDM_OUT_OF_RESET);
    qelTrace(qelTrace_CONSOLE, "Wait 3 seconds for QDM ready\n");
    bool ready = false;
    // Polls up to 30 times, 100 ms apart, which makes the announced 3 seconds, and stops at the
    // first ready reading. If the third read gives 1, only two waits have passed.
    for (int i = 0; i < 30 && !ready; ++i) {
        // Only a reading of exactly 1 counts as ready, so any other return value keeps the loop
        // waiting and ends in the error line.
        ready = qelReadGpio(PROC_QDM_IORDY) == 1;
        if (!ready) {
            TIMER_Wait_ms(100);
        }
    }
    if (ready) {
        qelTrace(qelTrace_CONSOLE, "QDM ready\n");
    } else {
        qelTrace(qelTrace_ERROR, "QDM is NOT ready\n");
    }
}

// Writes a pin and reports the outcome on the console. Nothing is returned, so unitTest goes on to
// its next step even after a failed write.
void writePin(int pin, int value)
{
    const ErrorCode_t err = qelWriteGpio(pin, value);
    if (err == ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "Wrote %d to pin %d\n", value, pin);
    } else {
        qelTrace(qelTrace_CONSOLE, "Error %d writing to pin %d\n", err, pin);
    }
}

// Steps the VRX through reset and then reads the volume register, pausing for the operator in
// between. The order matters, because the volume is read only after the reset line has been
// released.
void unitTest()
{
    qelTrace(qelTrace_CONSOLE, "Running unit test:\n");
    qelTrace(qelTrace_CONSOLE, "Put VRX in reset\n");
    writePin(kVrxResetPin, 0);
    qelTrace(qelTrace_CONSOLE, "VRX should be in reset. <CR> to continue\n");
    waitForLine();
    qelTrace(qelTrace_CONSOLE, "Take VRX out of reset\n");
    writePin(kVrxResetPin, 1);
    // The second pause prints no prompt; the volume is read once another line has been entered,
    // however long that takes.
    waitForLine();
    UINT8 value = 0;
    // Reads on bus 1 and not on sBus, so an earlier "ib" does not change where the test looks for
    // the device.
    const ErrorCode_t err = qelI2c_ReadData(1, kVolumeAddr, &kVolumeReg, 1, &value, 1, nullptr);
    if (err == ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "vol: %d\n", value - kVolumeZero);
    } else {
        qelTrace(qelTrace_CONSOLE, "error: %d\n", err);
    }
    qelTrace(qelTrace_CONSOLE, "Unit test completed\n");
}

// Prints the system time around waits of known length so that the operator can compare them: six
// steps of one second first, then one second measured by a timeout timer.
void timerTest()
{
    qelTrace(qelTrace_CONSOLE, "First sys time %d\n", static_cast<int>(TIMER_getSystemTime()));
    for (int i = 0; i < 6; ++i) {
        TIMER_Wait_ms(1000);
        qelTrace(qelTrace_CONSOLE, "sys time %d\n", static_cast<int>(TIMER_getSystemTime()));
    }
    qelTrace(qelTrace_CONSOLE, "Test TIMER_TimeOutTimerSet(1000)/TIMER_TimeOutTimerIsExpired\n");
    qelTrace(qelTrace_CONSOLE, "First sys time %d\n", static_cast<int>(TIMER_getSystemTime()));
    TimeoutTimer_s timer {};
    // The timer is initialised before it is set, and set before it is polled; the loop below ends
    // only when it reports expiry.
    TIMER_TimeOutTimerInit(&timer);
    TIMER_TimeOutTimerSet(&timer, 1000);
    while (!TIMER_TimeOutTimerIsExpired(&timer)) {
        TIMER_usleep(1);
    }
    qelTrace(qelTrace_CONSOLE, "sys time %d\n", static_cast<int>(TIMER_getSystemTime()));
}

// There is no way back to the prompt: the loop reads no input, so the process has to be stopped
// from outside.
[[noreturn]] void readPinForever(int pin)
{
    for (;;) {
        qelTrace(qelTrace_CONSOLE, "Looped read %d from pin %d\n", qelReadGpio(pin), pin);
        TIMER_Wait_ms(300);
    }
}

void vrxByHand()
{
    qelTrace(qelTrace_CONSOLE, "writing alpha to VRX.\n");
    // Both buffers are filled with fixed patterns first, so a byte that still prints as 0xFD was
    // probably not delivered by the device. The fill also replaces what later commands would find
    // in sCtrl and sData.
    std::memset(sCtrl, 0xCF, sizeof sCtrl);
    std::memset(sData, 0xFD, sizeof sData);
    std::memcpy(sCtrl, kAlphaStatus, sizeof kAlphaStatus);
    qelTrace(qelTrace_CONSOLE, "Alpha command, length %d:\r\n ", static_cast<int>(sizeof kAlphaStatus));
    for (const UINT8 byte : kAlphaStatus) {
        qelTrace(qelTrace_CONSOLE, " 0x%x ", byte);
    }
    ErrorCode_t err = qelI2c_ReadData(sBus, kVrxAddr, sCtrl, sizeof kAlphaStatus, sData, 1, nullptr);
    qelTrace(qelTrace_CONSOLE, "first qelI2c_ReadData returned  %d.  Read count as %d.\n", err, sData[0]);
    // The second read fetches the count byte again together with the data, hence the + 1: a count
    // of 4 asks for 5 bytes. If sData[0] is still the fill value 0xFD, the sum is 254 and gets cut
    // to 64.
    const int count = boundedCount(sData[0] + 1);
    err = i2cMD_ReadData(kVrxAddr, nullptr, 0, sData, static_cast<UINT16>(count), nullptr);
    qelTrace(qelTrace_CONSOLE, "second i2cMD_ReadData returned %d, read:\n", err);
    printBytes(sData, count);
}

// Sends the status command through i2cMD_VrxAlpha, the call that alpha_cmd_class::request uses
// too, and takes at most 8 reply bytes into sData. Only the number of bytes is printed, and the
// bus chosen with "ib" plays no part.
void vrxAlpha()
{
    qelTrace(qelTrace_CONSOLE, "writing 4 bytes to VRX, no command\n");
    qelTrace(qelTrace_CONSOLE, "call i2cMD_VrxAlpha().\n");
    UINT32 got = 0;
    const ErrorCode_t err = i2cMD_VrxAlpha(kVrxAddr, kAlphaStatus, sizeof kAlphaStatus, sData, 8, &got);
    qelTrace(qelTrace_CONSOLE, "i2cMD_VrxAlpha returned %d, read %d bytes.\n", err, static_cast<int>(got));
}

void daeByHand()
{
    static constexpr UINT8 kCommand[] = {0x02, 0xC9, 0x21, 0xE4, 0x28, 0x00};
    // The number of command bytes, 6, is sent as the control byte in front of the command itself.
    const UINT8 control = sizeof kCommand;
    qelTrace(qelTrace_CONSOLE, "writing %d bytes to DAE, no command:   0x2, 0xc9, 0x21, 0xe4, 0x28, 0x0\n",
        static_cast<int>(sizeof kCommand));
    ErrorCode_t err = i2cMD_WriteData(kDaeAddr, &control, 1, kCommand, sizeof kCommand, nullptr);
    qelTrace(qelTrace_CONSOLE, "i2cMD_WriteData returned  %d writing.\n", err);
    qelTrace(qelTrace_CONSOLE, "return to read.\n");
    waitForLine();
    UINT8 count = 0;
    err = i2cMD_ReadData(kDaeAddr, nullptr, 0, &count, 1, nullptr);
    qelTrace(qelTrace_CONSOLE, "i2cMD_ReadData returned %d, read %x\n", err, count);
    waitForLine();
    // The count byte was read on its own, so nothing is added to it here, unlike in vrxByHand. A
    // count of 200 is cut to 64, and 0 prints an empty line.
    const int bounded = boundedCount(count);
    err = i2cMD_ReadData(kDaeAddr, nullptr, 0, sData, static_cast<UINT16>(bounded), nullptr);
    qelTrace(qelTrace_CONSOLE, "i2cMD_ReadData returned %d, read:\n", err);
    printBytes(sData, bounded);
}

// The whole command goes out as data without a control byte. The reply has a fixed length of three
// bytes, so no count from the device has to be bounded.
void daeAlpha()
{
    static constexpr UINT8 kCommand[] = {0x06, 0x02, 0xC9, 0x45, 0xCA, 0x03, 0x07};
    qelTrace(qelTrace_CONSOLE, "writing alpha command for PL\n");
    ErrorCode_t err = i2cMD_WriteData(kDaeAddr, nullptr, 0, kCommand, sizeof kCommand, nullptr);
    qelTrace(qelTrace_CONSOLE, "i2cMD_WriteData returned  %d writing.\n", err);
    qelTrace(qelTrace_CONSOLE, "return to read.\n");
    waitForLine();
    UINT8 reply[3] = {};
    err = i2cMD_ReadData(kDaeAddr, nullptr, 0, reply, sizeof reply, nullptr);
    qelTrace(qelTrace_CONSOLE, "i2cMD_ReadData returned %d, read %x, %x, %x\n", err, reply[0], reply[1], reply[2]);
}

// The address is hexadecimal and the count decimal: "ir b8 10" reads ten bytes from 0xB8. Numbers
// left out keep the defaults, address 0 and one byte.
void i2cRead(const char* args)
{
    long addr = 0;
    long count = 1;
    if (scanNumbers(args, {hexField(&addr, kByte), decimalField(&count)}) < 0) {
        usage({kHelpRead});
        return;
    }
    if (!countFits(count)) {
        return;
    }
    qelTrace(qelTrace_CONSOLE, "attempting i2c read.\n");
    const auto device = static_cast<UINT8>(addr);
    const ErrorCode_t err = qelI2c_ReadData(sBus, device, nullptr, 0, sData, static_cast<UINT16>(count), nullptr);
    printReadBytes(err, device, static_cast<int>(count));
}

// Here the counts are hexadecimal as well, unlike in i2cRead: "iR b8 10 1 4" sends the control
// byte 0x04 and reads 16 bytes.
void i2cRegisterRead(const char* args)
{
    long addr = 0x20;
    long count = 1;
    long ctrlCount = 0;
    long c[8] = {};
    const int got = scanNumbers(args,
        {hexField(&addr, kByte), hexField(&count), hexField(&ctrlCount), hexField(&c[0], kByte),
            hexField(&c[1], kByte), hexField(&c[2], kByte), hexField(&c[3], kByte), hexField(&c[4], kByte),
            hexField(&c[5], kByte), hexField(&c[6], kByte), hexField(&c[7], kByte)});
    if (got < 0) {
        usage({kUsageRegisterRead});
        return;
    }
    if (!countFits(count) || !countFits(ctrlCount)) {
        return;
    }
    // `got` includes the address and the two counts, so got - 3 control bytes were typed; with
    // fewer than four numbers the loop does not run. After "iR b8 4 2 13" only sCtrl[0] is set,
    // and the second byte sent is whatever sCtrl[1] held before.
    for (int i = 0; i < 8 && i < got - 3; ++i) {
        sCtrl[i] = static_cast<UINT8>(c[i]);
    }
    qelTrace(qelTrace_CONSOLE, "attempting i2c read.\n");
    const auto device = static_cast<UINT8>(addr);
    const ErrorCode_t err = qelI2c_ReadData(
        sBus, device, sCtrl, static_cast<UINT16>(ctrlCount), sData, static_cast<UINT16>(count), nullptr);
    printReadBytes(err, device, static_cast<int>(count));
}

// Tries each address with a one-byte transfer and lists those that answer. The write scan really
// sends a byte of 0 to each device, so it can alter a device's state, such as its register
// pointer.
void i2cScan(bool byWrite)
{
    std::string found;
    // Addresses are in the 8-bit form, whose lowest bit is the transfer direction, so steps of 2
    // cover all 128 devices once.
    for (unsigned addr = 0; addr < 256; addr += 2) {
        UINT8 byte = 0;
        const auto a = static_cast<UINT8>(addr);
        if (byWrite) {
            if (qelI2c_WriteData(sBus, a, nullptr, 0, &byte, 1, nullptr) == ErrorCode_NO_ERROR) {
                qelTrace(qelTrace_CONSOLE, "I2C device responded to write at address 0x%x.\n", addr);
            } else {
                continue;
            }
        } else if (qelI2c_ReadData(sBus, a, nullptr, 0, &byte, 1, nullptr) == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "I2C device responded to read at address 0x%x.\n", addr);
        } else {
            continue;
        }
        // An entry such as " 0xb8," takes six characters and the terminator, which fits the eight
        // bytes.
        char text[8];
        (void)std::snprintf(text, sizeof text, " 0x%02x,", addr);
        found += text;
    }
    qelTrace(qelTrace_CONSOLE, "\nThe following I2C address responded: %s\n", found.c_str());
}

void i2cWriteSeries(const char* args)
{
    long addr = 0x20;
    long count = 1;
    long value = 0xAA;
    if (scanNumbers(args, {hexField(&addr, kByte), decimalField(&count), hexField(&value, kByte)}) < 0) {
        usage({kHelpWrite1, kHelpWrite2});
        return;
    }
    if (!countFits(count)) {
        return;
    }
    qelTrace(qelTrace_CONSOLE, "attempting i2c write.\n");
    const auto first = static_cast<UINT8>(value);
    for (long i = 0; i < count; ++i) {
        // The series wraps at a byte: a first value of fe and a count of 3 give 0xFE, 0xFF, 0x00.
        sData[i] = static_cast<UINT8>(first + i);
    }
    const auto device = static_cast<UINT8>(addr);
    const ErrorCode_t err = qelI2c_WriteData(sBus, device, nullptr, 0, sData, static_cast<UINT16>(count), nullptr);
    if (err == ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "wrote %d bytes of 0x%02x++ to address 0x%x on i2c bus %d.\n",
            static_cast<int>(count), first, device, sBus);
    } else {
        qelTrace(qelTrace_CONSOLE, "Error code %d writing to address 0x%x on i2Cc bus %d\n", err, device, sBus);
    }
}

// The count is hexadecimal here, while i2cWriteSeries takes a decimal one: "iW 20 a" means ten
// bytes.
void i2cWriteBytes(const char* args)
{
    long addr = 0x20;
    long count = 1;
    long v[8] = {};
    const int got = scanNumbers(args,
        {hexField(&addr, kByte), hexField(&count), hexField(&v[0], kByte), hexField(&v[1], kByte),
            hexField(&v[2], kByte), hexField(&v[3], kByte), hexField(&v[4], kByte), hexField(&v[5], kByte),
            hexField(&v[6], kByte), hexField(&v[7], kByte)});
    if (got < 0) {
        usage({kHelpWriteBytes1, kHelpWriteBytes2});
        return;
    }
    if (!countFits(count)) {
        return;
    }
    qelTrace(qelTrace_CONSOLE, "attempting i2c write.\n");
    // The address and the count are not data, hence got - 2. When the count exceeds the values
    // typed, the remaining bytes are sent as earlier commands left them in sData.
    for (int i = 0; i < 8 && i < got - 2; ++i) {
        sData[i] = static_cast<UINT8>(v[i]);
    }
    const auto device = static_cast<UINT8>(addr);
    const ErrorCode_t err = qelI2c_WriteData(sBus, device, nullptr, 0, sData, static_cast<UINT16>(count), nullptr);
    if (err == ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "wrote %d bytes to address 0x%x on i2c bus %d.\n", static_cast<int>(count), device,
            sBus);
    } else {
        qelTrace(qelTrace_CONSOLE, "Error %d writing to address 0x%x on i2c bus %d.\n", err, device, sBus);
    }
}

void readPin(const char* args)
{
    long pin = 0;
    if (scanNumbers(args, {decimalField(&pin)}) < 0) {
        usage({kHelpGpioRead});
        return;
    }
    // The converted number is also the one printed, so a pin out of range shows up as -1.
    const int line = pinNumber(pin);
    qelTrace(qelTrace_CONSOLE, "read %d from pin %d\n", qelReadGpio(line), line);
}

void writePinWord(const char* args)
{
    long pin = 0;
    long value = 0;
    // The level is limited to the range of an int so that the cast below cannot change it; a
    // number outside gets the usage text and nothing is written.
    if (scanNumbers(args, {decimalField(&pin), {&value, 10, INT_MIN, INT_MAX}}) < 0) {
        usage({kHelpGpioWrite});
        return;
    }
    const int level = static_cast<int>(value);
    qelTrace(qelTrace_CONSOLE, "Writing %d to pin %d:\n", level, pinNumber(pin));
    writePin(pinNumber(pin), level);
}

void selectBus(const char* args)
{
    // Starts from the current bus, so "ib" without a number changes nothing and just prints the
    // selection.
    long bus = sBus;
    if (scanNumbers(args, {decimalField(&bus)}) < 0) {
        usage({kHelpBus});
        return;
    }
    // Brings any number into the range of valid buses. The remainder of a negative number is
    // negative in C++, hence the addition and the second remainder: with three buses, -1 gives 2
    // and 4 gives 1. Taking the remainder first keeps the sum from overflowing.
    sBus = static_cast<int>(((bus % NUM_VALID_I2C_BUS) + NUM_VALID_I2C_BUS) % NUM_VALID_I2C_BUS);
    qelTrace(qelTrace_CONSOLE, "i2c bus set to %d.\n", sBus);
}

// The commands in the order they are tried on the start of a line; the
// first that matches runs. "qdm" comes before "q", which would take it.
void runLine(const char* line)
{
    // A line that matches no command, an empty one included, is passed over without a message.
    if (startsWith(line, "qdm")) {
        qdmReset();
    } else if (line[0] == 'q') {
        quit();
    } else if (line[0] == '?') {
        help();
    } else if (startsWith(line, "px")) {
        portExpander(line);
    } else if (startsWith(line, "pmc ")) {
        powerMcu(line);
    } else if (startsWith(line, "trace")) {
        traceTest();
    } else if (startsWith(line, "ut")) {
        unitTest();
    } else if (line[0] == 't') {
        // Has to come after "trace", which starts with the same letter and would otherwise run the
        // timer test.
        timerTest();
    } else if (startsWith(line, "grl")) {
        // "grl" is tried before "gr", which would match it too and be left with "l" in front of
        // the pin number.
        long pin = 0;
        if (scanNumbers(line + 3, {decimalField(&pin)}) < 0) {
            usage({kHelpGpioLoop});
        } else {
            readPinForever(pinNumber(pin));
        }
    } else if (startsWith(line, "gr")) {
        readPin(line + 2);
    } else if (startsWith(line, "gw")) {
        writePinWord(line + 2);
    } else if (startsWith(line, "ib")) {
        selectBus(line + 2);
    } else if (startsWith(line, "ih")) {
        vrxByHand();
    } else if (startsWith(line, "in")) {
        vrxAlpha();
    } else if (startsWith(line, "ic")) {
        daeByHand();
    } else if (startsWith(line, "ia")) {
        daeAlpha();
    } else if (startsWith(line, "ir")) {
        i2cRead(line + 2);
    } else if (startsWith(line, "iR")) {
        i2cRegisterRead(line + 2);
    } else if (startsWith(line, "is")) {
        // Only a "w" selects the write scan; "isr" and a bare "is" both scan by reading.
        i2cScan(line[2] == 'w');
    } else if (startsWith(line, "iw")) {
        i2cWriteSeries(line + 2);
    } else if (startsWith(line, "iW")) {
        i2cWriteBytes(line + 2);
    }
}

} // namespace

// Prompts, reads one line into sLine and runs it to its end before the next prompt. Settings and
// buffers persist between commands, so the order in which they are typed can change what a later
// one sends.
void testShell()
{
    qelTrace(qelTrace_CONSOLE, "This binary is built: %s at %s\n", __DATE__, __TIME__);
    qelTrace(qelTrace_CONSOLE, "Entering test shell.\n");
    for (;;) {
        qelTrace(qelTrace_CONSOLE, ":>");
        (void)std::fflush(stdout); // the prompt is a courtesy
        if (std::fgets(sLine, sizeof sLine, stdin) == nullptr) {
            // Without input the shell would spin: the end of input ends it
            // as "q" does.
            quit();
        }
        runLine(sLine);
    }
}
