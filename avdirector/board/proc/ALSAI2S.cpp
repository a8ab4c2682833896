/*
 * Reads the audio driver's rate from a sysfs text attribute and posts an event when it differs
 * from the caller's; the event carries no rate and the new one is not remembered, so repeated
 * calls with an old rate post again.
 */
#include "ALSAI2S.h"

#include "SysUi.h"
#include "qelAppEvents.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kRateAttribute[] = "/sys/devices/platform/qdm100/rate";
constexpr int kReportedFailures = 10;
constexpr int kRateDigits = 9;
constexpr int kRateUnavailable = 1;

int rateErrorCount = 0;

} // namespace

int ALSAI2S::getRate()
{
    const int fd = open(kRateAttribute, O_RDONLY);
    if (fd < 0) {
        ++rateErrorCount;
        if (rateErrorCount <= kReportedFailures) {
            qelTrace(qelTrace_ERROR, "%s.%d: Linux audio interface is apparently not installed.\n", "getRate",
                __LINE__);
            qelTrace(qelTrace_ERROR, " %s cannot be opened.\n", kRateAttribute);
        }
        return kRateUnavailable;
    }
    // One byte more than read() may fill, and zeroed, so strtol() finds a terminator; the 9 digits
    // taken at most also fit an int.
    char text[kRateDigits + 1] = {};
    const ssize_t n = read(fd, text, kRateDigits);
    close(fd);
    if (n <= 0) {
        return 0;
    }
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

void ALSAI2S::serviceRate(int inRate)
{
    if (getRate() == inRate) {
        return;
    }
    std::printf("ALSAI2S::serviceRate(): Posting event AppEvent_ALSA_NEW_RATE\r\n");
    std::fflush(stdout);
    SysUiClass::getInstance()->postEvent(AppEvent_ALSA_NEW_RATE, 0, 0, nullptr, false);
}
