// pulse430: reads the power microcontroller's firmware revision, then
// either its reason for the last power-on ("stat") or sets its watchdog
// count. It speaks to the register interface with load430's I2C transfer.
#include "PMCU_commands.h"
#include "load430_i2c.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kDashes[] = "---------------------------------------------------------------";
// The count that means "none given".
constexpr int kNoWatchdogTime = 999;
// The second request byte when no value is written; the firmware's own.
constexpr std::uint8_t kRequestArg = 0x02;

constexpr int kExitDone = 0;
constexpr int kExitBus = 1;
constexpr int kExitTransfer = -1;

int watchdog_time = kNoWatchdogTime;
bool statPrint = false;

void printBanner()
{
    std::printf("\n%s", kDashes);
    std::printf("\n   pulze430                      QEL MSP430 I2C Linux Manager 01.01");
    std::printf("\n   Built %s, %s", __DATE__, __TIME__);
    std::printf("\n   Addressing I2C address 0x%x", msp430slaveAddress);
    std::printf("\n%s\n", kDashes);
}

void printProgramUsage()
{
    std::printf("\n------QEL MSP430 Linux I2C Watchdog Manager Usage------");
    std::printf("\n./lodr430 <watchdog count>");
    std::printf("\nPositive 'watchdog count' is seconds to reset; negative disables.\n");
}

// An argument that begins with an optionally signed decimal integer
// (leading white space allowed, the rest ignored: "12abc" is 12). Values
// beyond int are held at its limits.
bool leadingInteger(const char* arg, int& value)
{
    char* end = nullptr;
    const long n = std::strtol(arg, &end, 10);
    if (end == arg) {
        return false;
    }
    value = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
    return true;
}

// One register exchange: [register, value] written, one byte read back.
bool exchange(std::uint8_t reg, std::uint8_t value, std::uint8_t& answer)
{
    const std::uint8_t request[2] = {reg, value};
    return load430_I2CWriteRead(request, sizeof request, &answer, 1);
}

int failed(const char* what)
{
    std::printf("FATAL ERROR: Write of %s failed.\n", what);
    load430_closeBus();
    return kExitTransfer;
}

} // namespace

int main(int argc, char** argv)
{
    printBanner();
    for (int i = 1; i < argc; ++i) {
        if (leadingInteger(argv[i], watchdog_time)) {
            std::printf("Verbose output requested.\n");
        } else if (std::strcmp(argv[i], "stat") == 0) {
            statPrint = true;
            std::printf("Stat output requested.\n");
        } else {
            printProgramUsage();
        }
    }
    std::printf("  Using I2C BUS '%s'.\n", MCU430_I2C_BUS);
    std::printf("  Using I2C slave address 0x%x.\n", msp430slaveAddress);

    if (!load430_openBus()) {
        std::printf("ERROR: Could not open I2C driver. Trying running as root?\n");
        return kExitBus;
    }
    std::printf("Reading version:\n");
    std::uint8_t answer = 0;
    if (!exchange(PMCU_ADDR_REVISION, kRequestArg, answer)) {
        return failed("get version");
    }
    std::printf("  The current version is %d.\n", answer);

    if (statPrint) {
        if (!exchange(PMCU_ADDR_BOOT_REASON_BYTE, kRequestArg, answer)) {
            return failed("get version");
        }
        std::printf("  Power on reason code %d.\n", answer);
        std::printf("  IR=1 FP=2 I2C=3 AC=4 WATCHDOG=5 TRIGGER=6\n");
    } else if (watchdog_time != kNoWatchdogTime) {
        std::printf("Setting watchdog time to : %d seconds\n", watchdog_time);
        // The low eight bits go out: a negative count as its two's
        // complement, -1 as 0xFF.
        if (!exchange(PMCU_ADDR_WATCHDOG_STROKE, static_cast<std::uint8_t>(watchdog_time & 0xFF), answer)) {
            return failed("watchdog time");
        }
        std::printf("Write of watchdog time successfully completed.\n");
    }
    load430_closeBus();
    return kExitDone;
}
