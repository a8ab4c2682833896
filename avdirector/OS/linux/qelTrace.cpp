#include "qelTrace.h"

#include "qelMutex.h"
#include "qelTimer.h"
#include "qelTypes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int qelTrace_mask = 0; // set by main, start-up and the console words
FILE* qelTrace_fp = nullptr; // chosen by qelTrace_init or the first line
int qelTrace_realFile = 0; // 1 when qelTrace_fp is a file of our own
char qelTraceLineBuffer[QEL_TRACE_LINE_SIZE];

constexpr char kRed[] = TEXT_RED;
constexpr char kReset[] = TEXT_RESET;
constexpr std::size_t kRedLen = sizeof kRed - 1;
constexpr std::size_t kResetLen = sizeof kReset - 1;
constexpr std::size_t kMaxLine = QEL_TRACE_LINE_SIZE - 1;

// Longest stamp and text that still leave room for what is added around them:
// a carriage return after a final line feed, and for an error line the two
// colour sequences as well.
constexpr std::size_t kMaxText = kMaxLine - 1;
constexpr std::size_t kMaxErrorText = kMaxLine - 1 - kRedLen - kResetLen;

// Formats into `out` (capacity `room` + 1) and returns the length kept, which
// is at most `room`: longer text is cut.
__attribute__((format(printf, 3, 0))) std::size_t formatCut(
    char* out, std::size_t room, const char* format, va_list args)
{
    const int wanted = std::vsnprintf(out, room + 1, format, args);
    if (wanted < 0) {
        out[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(wanted) < room ? static_cast<std::size_t>(wanted) : room;
}

// Wraps the text at the front of `line` (length `len`) in red, keeping a final
// line feed after the reset sequence so the colour ends before the line does.
std::size_t colourRed(char* line, std::size_t len)
{
    const bool endsInLf = len > 0 && line[len - 1] == '\n';
    const std::size_t body = endsInLf ? len - 1 : len;
    std::memmove(line + kRedLen, line, body);
    std::memcpy(line, kRed, kRedLen);
    std::size_t out = kRedLen + body;
    std::memcpy(line + out, kReset, kResetLen);
    out += kResetLen;
    if (endsInLf) {
        line[out++] = '\n';
    }
    return out;
}

// A final LF gets a CR after it. A line that already ends LF CR, or CR LF,
// or has no line end, is left as it is.
std::size_t fixLineEnd(char* line, std::size_t len)
{
    if (len > 0 && line[len - 1] == '\n' && (len < 2 || line[len - 2] != '\r')) {
        line[len++] = '\r';
    }
    return len;
}

} // namespace

int qelTrace(int level, const char* format, ...)
{
    qelMutex_Lock(TRACE_MUTEX);
    const int shown = qelTrace_mask | qelTrace_CONSOLE | qelTrace_ERROR;
    if (qelTrace_fp == nullptr) {
        std::fputs("qelTrace() found qelTrace_fp NULL!!  Defaulting to stdout.", stdout);
        qelTrace_fp = stdout;
    }
    if ((level & shown) == 0) {
        if ((level & qelTrace_FLUSH) == 0) {
            qelMutex_Unlock(TRACE_MUTEX);
            return 0;
        }
        std::fputs("flushing", stdout);
        std::fflush(qelTrace_fp);
    }

    const bool isError = (level & qelTrace_ERROR) != 0;
    const std::size_t room = isError ? kMaxErrorText : kMaxText;
    std::size_t len = 0;
    if ((qelTrace_mask & qelTrace_TIME) != 0) {
        const UINT32 now = TIMER_getSystemTime();
        const int n = std::snprintf(qelTraceLineBuffer, room + 1, "%u.%03u: ", now / 1000, now % 1000);
        len = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    va_list args;
    va_start(args, format);
    len += formatCut(qelTraceLineBuffer + len, room - len, format, args);
    va_end(args);

    if (isError) {
        len = colourRed(qelTraceLineBuffer, len);
    }
    len = fixLineEnd(qelTraceLineBuffer, len);
    qelTraceLineBuffer[len] = '\0';

    const int written = std::fprintf(qelTrace_fp, "%s", qelTraceLineBuffer);
    std::fflush(qelTrace_fp);
    qelMutex_Unlock(TRACE_MUTEX);
    return written < 0 ? 0 : written;
}

void qelTrace_setModuleMask(int mask)
{
    qelTrace_mask = mask;
}

void qelTrace_getModuleMask(int* mask)
{
    *mask = qelTrace_mask;
}

int qelTrace_init(const char* fileName)
{
    if (std::strncmp(fileName, "stdout", 6) == 0) {
        std::printf("qelTrace_init:  Directing trace to stdout.");
        qelTrace_fp = stdout;
        qelTrace_realFile = 0;
        return 0;
    }
    if (std::strncmp(fileName, "stderr", 6) == 0) {
        std::printf("qelTrace_init:  Directing trace to stderr.");
        qelTrace_fp = stderr;
        qelTrace_realFile = 0;
        return 0;
    }
    FILE* file = std::fopen(fileName, "w");
    if (file == nullptr) {
        std::printf("qelTrace_init: Failed to open %s.\n", fileName);
        return -1;
    }
    qelTrace_fp = file;
    qelTrace_realFile = 1;
    return 0;
}

void qelTrace_term()
{
    if (qelTrace_realFile != 0 && qelTrace_fp != nullptr) {
        std::printf("Closing trace file");
        std::fflush(qelTrace_fp);
        std::fclose(qelTrace_fp);
        qelTrace_fp = nullptr;
        qelTrace_realFile = 0;
    }
}

int qelTrace_setMaxTraceLength(unsigned /*length*/)
{
    qelTrace(qelTrace_ERROR, "qelTrace_setMaxTraceLength() is not supported.\n");
    return 0;
}

int qelTrace_GetBufferData(char** /*data1*/, unsigned* /*size1*/, char** /*data2*/, unsigned* /*size2*/)
{
    qelTrace(qelTrace_ERROR, "qelTrace_GetBufferData() is not supported.\n");
    return 0;
}
