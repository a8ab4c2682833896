/*
 * Records timed text entries in a fixed memory buffer and, on exit, converts them into a text file
 * of trace records. tditrace_init has to come first: without a buffer, tditrace drops its entry
 * and tditrace_exit writes nothing. In the buffer, tabs separate the fields; the conversion splits
 * them again, gives names numeric ids and writes each entry as several lines. One mutex covers the
 * clock, the buffer and the counters, and is held through the whole conversion.
 */
#include "tditrace.h"

#include "qelTrace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntryRoom = 499; // the most one entry can take, and then some
constexpr int kTextSize = 256; // 255 characters and the terminator
constexpr std::size_t kNames = 200;
constexpr std::size_t kNameSize = 500;
constexpr int kQueue = 3; // a named value
constexpr int kGenericEvent = 7;
// With at most 200 names per table, event ids run from 1000 to 1199 and value ids from 2000 to
// 2199, so the two can't meet.
constexpr int kValueIdBase = 2000;
constexpr int kEventIdBase = 1000;
// A tenth of a second in the default clock's microseconds.
constexpr long long kFinalGap = 100000;
constexpr int kTimeUnit = 1000000;
constexpr int kSpeed = 100000000;
constexpr const char kFinalText[] = "TDITRACE_EXIT";
constexpr std::size_t kDscPrefix = 8; // "DSC 0 0 "

long long timeOfDay()
{
    timeval now {};
    gettimeofday(&now, nullptr);
    // Widened before the multiplication, which would overflow a 32-bit time value.
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_usec;
}

std::mutex myMutex; // guards everything below
tditrace_ClockSource_t sClock = timeOfDay;
std::unique_ptr<char[]> gtrace_buffer;
int trace_buffer_used = 0;
int trace_counter = 0;
int this_pid = 0;

// The conversion's name tables: events, and values with the last value of
// each.
struct Names {
    // An index here plus its base is the id in the file, so entries are only appended. valueNames
    // and prevValues must grow together, since one index serves both.
    std::vector<std::string> texts;
    std::vector<std::string> valueNames;
    std::vector<int> prevValues;
};

__attribute__((format(printf, 3, 0))) int formatInto(
    char* out, std::size_t room, const char* format, va_list args)
{
    return std::vsnprintf(out, room, format, args);
}

// Appends one formatted record to the file's text.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...)
{
    char line[kNameSize + 64];
    va_list args;
    va_start(args, format);
    const int n = formatInto(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the length it wanted, so the copy is limited to what the line really
        // holds.
        out.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
    }
}

int indexOf(const std::vector<std::string>& table, const std::string& name)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool roomFor(const std::vector<std::string>& table, int index)
{
    return index >= 0 || table.size() < kNames;
}

void addentry(std::string& file, Names& names, std::string text, long long time)
{
    // A named value: the text before an "=" names it, the number after it
    // is its value, the "=" becomes a blank; the last "=" counts.
    std::string valueName;
    int value = 0;
    // "[12]a=1 b=2" first gives the name "[12]a" with 1, then "[12]a 1 b" with 2, as the first "="
    // is already blank by then. The second pair is kept. A text without digits after the "=" gives
    // 0.
    for (std::size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1)) {
        valueName = text.substr(0, at);
        value = static_cast<int>(std::strtol(text.c_str() + at + 1, nullptr, 10));
        text[at] = ' ';
    }
    // The file holds one record per line, so a line break in the text would split its record.
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = '_';
        }
    }
    // Taken after the "=" became a blank: "[12]level=5" gives "[12]level". Taken earlier, each new
    // value would use up another event name.
    const std::string eventName = text.substr(0, text.find(' '));

    // An entry that needs a new name when its table is full is skipped
    // whole.
    int valueIndex = valueName.empty() ? -1 : indexOf(names.valueNames, valueName);
    // Both lookups and the limits come before any output, so a skipped entry leaves neither a
    // record nor a table entry behind.
    int eventIndex = indexOf(names.texts, eventName);
    if ((!valueName.empty() && !roomFor(names.valueNames, valueIndex)) || !roomFor(names.texts, eventIndex)
        || valueName.size() >= kNameSize || eventName.size() >= kNameSize) {
        return;
    }

    if (!valueName.empty()) {
        if (valueIndex < 0) {
            valueIndex = static_cast<int>(names.valueNames.size());
            names.valueNames.push_back(valueName);
            // Counting starts at 0, so the first record carries the value itself. The values 5 and
            // then 3 give STA with 5, then STO with 2.
            names.prevValues.push_back(0);
            appendf(file, "NAM %d %d %s\n", kQueue, kValueIdBase + valueIndex, valueName.c_str());
        }
        int& previous = names.prevValues[static_cast<std::size_t>(valueIndex)];
        if (value >= previous) {
            appendf(file, "STA %d %d %lld %d\n", kQueue, kValueIdBase + valueIndex, time, value - previous);
        } else {
            appendf(file, "STO %d %d %lld %d\n", kQueue, kValueIdBase + valueIndex, time, previous - value);
        }
        previous = value;
    }
    if (eventIndex < 0) {
        eventIndex = static_cast<int>(names.texts.size());
        names.texts.push_back(eventName);
        appendf(file, "NAM %d %d %s\n", kGenericEvent, kEventIdBase + eventIndex, eventName.c_str());
    }
    appendf(file, "OCC %d %d %lld\n", kGenericEvent, kEventIdBase + eventIndex, time);

    std::string line = "DSC 0 0 " + text;
    // Starts behind the prefix, whose blanks separate the record's fields: "[12]level 5" becomes
    // "DSC 0 0 [12]level_5".
    for (std::size_t i = kDscPrefix; i < line.size(); ++i) {
        if (line[i] == ' ') {
            line[i] = '_';
        }
    }
    appendf(file, "%s\n", line.c_str());
}

// The buffer's fields: "TRACEBUFFER", the start time, then per entry its
// number, its text and its time.
std::vector<std::string_view> fields(std::string_view buffer)
{
    // The views point into the caller's text, which must outlive them. Anything after the last tab
    // is left out.
    std::vector<std::string_view> out;
    for (std::size_t at = buffer.find('\t'); at != std::string_view::npos; at = buffer.find('\t')) {
        out.push_back(buffer.substr(0, at));
        buffer.remove_prefix(at + 1);
    }
    return out;
}

long long number(std::string_view field)
{
    // A view has no terminator, so strtoll needs a copy.
    return std::strtoll(std::string(field).c_str(), nullptr, 10);
}

void converttracetotdi(std::string& file, long long offset)
{
    const std::string copy(gtrace_buffer.get(), static_cast<std::size_t>(trace_buffer_used));
    const std::vector<std::string_view> f = fields(copy);
    if (f.size() < 2) {
        return;
    }
    const long long start = number(f[1]);
    // An offset of 0 makes the times relative to the start: with a start of 1000, an entry at 1250
    // is written as 250.
    if (offset == 0) {
        offset = start;
    }
    Names names;
    long long last = start;
    // Fields 0 and 1 are the marker and the start time, then come groups of three; an incomplete
    // last group is ignored.
    for (std::size_t i = 2; i + 2 < f.size(); i += 3) {
        last = number(f[i + 2]);
        addentry(file, names, std::string(f[i + 1]), last - offset);
    }
    qelTrace(qelTrace_CONSOLE, "adding the final entry\n");
    addentry(file, names, kFinalText, last - offset + kFinalGap);
}

} // namespace

void tditrace_setClockSource(tditrace_ClockSource_t source)
{
    const std::lock_guard<std::mutex> lock(myMutex);
    // Change the clock before tditrace_init: the start time read there is later subtracted from
    // the entries' times, so both need the same clock.
    sClock = source != nullptr ? source : timeOfDay;
}

int tditrace_init()
{
    const std::lock_guard<std::mutex> lock(myMutex);
    // A second call discards the entries gathered so far. If the allocation fails, no buffer is
    // left and tracing stays off.
    gtrace_buffer.reset(new (std::nothrow) char[TRACEBUFFERSIZE]());
    if (!gtrace_buffer) {
        qelTrace(qelTrace_CONSOLE, "Allocation of %d bytes for trace buffer failed.\n", TRACEBUFFERSIZE);
        return -1;
    }
    this_pid = static_cast<int>(getpid());
    trace_counter = 0;
    trace_buffer_used = std::snprintf(gtrace_buffer.get(), TRACEBUFFERSIZE, "TRACEBUFFER\t%lld\t", sClock());
    qelTrace(qelTrace_CONSOLE, "TimeDoctor Operating.\n");
    return 0;
}

void tditrace(const char* format, ...)
{
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    const int formatted = formatInto(text, sizeof text, format, args);
    va_end(args);
    // Negative means the formatting failed; a text that is too long is cut to 255 characters and
    // still recorded.
    if (formatted < 0) {
        return;
    }
    // A tab would split the entry's text into two fields of the buffer and
    // shift every field after it.
    for (char* c = std::strchr(text, '\t'); c != nullptr; c = std::strchr(c, '\t')) {
        *c = ' ';
    }

    const std::lock_guard<std::mutex> lock(myMutex);
    if (!gtrace_buffer || trace_buffer_used >= TRACEBUFFERSIZE - kEntryRoom) {
        return;
    }
    // Read under the lock, so entries lie in the buffer in the order of their clock readings. The
    // clock function must not call back into the trace, as the mutex isn't recursive.
    const long long now = sClock();
    const int room = TRACEBUFFERSIZE - trace_buffer_used;
    const int n = std::snprintf(gtrace_buffer.get() + trace_buffer_used, static_cast<std::size_t>(room),
        "#%d\t[%d]%s\t%lld\t", ++trace_counter, this_pid, text, now);
    // The position moves only for a complete entry, so a cut one is overwritten by the next. The
    // terminator is not counted either.
    if (n > 0 && n < room) {
        trace_buffer_used += n;
    }
}

void tditrace_exit(const char* fileName)
{
    const std::lock_guard<std::mutex> lock(myMutex);
    if (!gtrace_buffer) {
        qelTrace(qelTrace_CONSOLE, "No trace buffer to exit from.\n");
        return;
    }
    // Opened before anything is converted: on failure the buffer stays, and the exit can be tried
    // again with another name.
    std::FILE* file = std::fopen(fileName, "w+");
    if (file == nullptr) {
        qelTrace(qelTrace_CONSOLE, "Could not create tdi file: [%s]\n", fileName);
        return;
    }
    qelTrace(qelTrace_CONSOLE, "Writing trace file \"%s\" .....\n", fileName);
    std::string tdi;
    appendf(tdi, "TIME %d\n", kTimeUnit);
    appendf(tdi, "SPEED %d\n", kSpeed);
    converttracetotdi(tdi, 0);
    tdi += "END\n";
    const bool written = std::fwrite(tdi.data(), 1, tdi.size(), file) == tdi.size();
    // fclose comes first in the test so that it runs even after a short write. It also flushes, so
    // a write error may show up only here.
    if (std::fclose(file) != 0 || !written) {
        qelTrace(qelTrace_ERROR, "Could not write tdi file: [%s]\n", fileName);
    }
    // Freed even if the write failed; entries are then dropped until the next tditrace_init.
    gtrace_buffer.reset();
    trace_buffer_used = 0;
    qelTrace(qelTrace_CONSOLE, "Done\n");
}
