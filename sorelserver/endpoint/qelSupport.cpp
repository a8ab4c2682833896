/*
 * Carries filter data and switching commands to the controller over one POSIX message queue and
 * reads the speaker layout back over a second one. The transfer functions build text commands and
 * binary coefficient blocks and send each group under sequenceMutex; sendCommandToQdm puts a
 * message on the queue, which it opens on first use. A failed send is logged and the rest of the
 * sequence still goes. Layout requests run one at a time and are skipped while gConnected and
 * sNeedFreshControllerInfo say that the record is current; resetNeedForFreshDeviceInfo changes
 * these flags so that the next request asks again.
 */
#include "endpoint/qelSupport.h"

#include "common/Log.h"
#include "endpoint/CoefficientBlock.h"
#include "endpoint/ConsoleTrace.h"
#include "unit_queues.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>

// Turns true when a layout request starts, whether or not the controller then answers. While it is
// false, the next request is made even if sNeedFreshControllerInfo is not set.
std::atomic<bool> gConnected {false};
std::atomic<bool> sNeedFreshControllerInfo {false};
// Wall-clock second of the last "calibration info" command. It stays 0 until one has been sent, so
// a reset before that is not held back by the cancel guard.
std::atomic<std::time_t> lastInfoRequestTime {0};

namespace {

constexpr const char* kConsoleQueueName = UNIT_QUEUE_CONSOLE_NAME;
constexpr const char* kConfigurationQueueName = "/mq__SorelConfiguration";
constexpr unsigned kCommandPriority = UNIT_QUEUE_CONSOLE_PRIORITY;

// The controller's command buffers: slot announcements (and the checksum
// commands that carry a channel name) take up to 135 characters, the
// gain, delay and completion commands up to 39.
constexpr std::size_t kSlotCommandSize = 136;
constexpr std::size_t kShortCommandSize = 40;

constexpr int kReplyTimeoutSeconds = 10;
constexpr int kStaleReplyAgeSeconds = 2;
constexpr std::time_t kCancelGuardSeconds = 3;
constexpr auto kMuteSettleTime = std::chrono::milliseconds(50);

// The offset field of a block is 16 bits wide, which bounds the taps one
// cell can carry; 50 biquads fill the one biquad block.
constexpr std::size_t kMaxFirTaps = 65535 + qel::kMaxBlockCoefficients;
constexpr std::size_t kMaxIirValues = qel::kMaxBlockCoefficients;
constexpr std::size_t kBiquadValues = 5;

// The write end of /mq__console, opened by the first send and kept open.
std::mutex consoleQueueMutex;
// The value -1 means not open. A failed open leaves it so, and the next command tries again.
mqd_t mq__console_q = static_cast<mqd_t>(-1);

// Held for every command sequence, so that the messages of one call reach
// the queue together even when several gRPC threads send at once.
std::mutex sequenceMutex;

// One layout request at a time: a second caller waits and then finds the
// record current.
std::mutex requestMutex;

std::string errorText(int error)
{
    // Returns a string of its own, where strerror may hand out a buffer shared between threads.
    return std::error_code(error, std::generic_category()).message();
}

// Formats a command into a buffer of the given size; returns its length,
// or -1 when it does not fit (the buffer then holds as much as fitted).
int formatCommand(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int formatCommand(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have, without its NUL. In a 40-byte buffer
    // 39 characters therefore fit, while 40 were cut short and give -1.
    return length >= 0 && static_cast<std::size_t>(length) < size ? length : -1;
}

// A command that does not fit the controller's buffer is dropped with an
// ERROR line; the rest of its sequence still goes.
#define QEL_SEND_FORMATTED(size, ...)                                                                        \
    do {                                                                                                     \
        char command_[size];                                                                                 \
        const int length_ = formatCommand(command_, sizeof command_, __VA_ARGS__);                           \
        if (length_ < 0) {                                                                                   \
            SOREL_LOG_ERROR(                                                                                 \
                "Command longer than %zu bytes, not sent: %s...", sizeof command_ - 1, command_);            \
        } else {                                                                                             \
            QEL_SEND_TO_QDM(command_, static_cast<unsigned>(length_));                                       \
        }                                                                                                    \
    } while (0)

int sendText(const char* function, int line, const char* text)
{
    return qelEchoAndSend(function, line, text, static_cast<unsigned>(std::strlen(text)));
}
// A macro, so that __func__ and __LINE__ name the place of the command in the console trace and
// not this helper.
#define QEL_SEND_TEXT(text) sendText(__func__, __LINE__, (text))

int sendBlock(const char* function, int line, const std::vector<std::uint8_t>& block)
{
    // The size comes from the vector because a block holds NUL bytes, at which a string length
    // would stop.
    return qelEchoAndSend(
        function, line, reinterpret_cast<const char*>(block.data()), static_cast<unsigned>(block.size()));
}
#define QEL_SEND_BLOCK(block) sendBlock(__func__, __LINE__, (block))

// The QDM module splits a command line at "&", and line breaks end it: a
// client's slot name keeps neither, so it cannot smuggle in a command.
std::string commandSafeName(const std::string& name)
{
    std::string safe = name;
    for (char& c : safe) {
        // Where char is signed, the bytes of a UTF-8 name from 0x80 up are negative. Without the
        // cast they would pass as below 0x20 and be replaced by '_'.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&' || byte < 0x20 || byte == 0x7f) {
            c = '_';
        }
    }
    return safe;
}

// "<verb> <slot> <value> <channel>" with the value to two decimals;
// nothing when it does not fit the controller's buffer for it.
std::optional<std::string> shortCommand(const char* verb, int slot, const char* channel, float value)
{
    char command[kShortCommandSize];
    // A null channel becomes an empty string, which leaves the command ending in a space.
    const int length = formatCommand(command, sizeof command, "%s %d %.2f %s", verb, slot,
        static_cast<double>(value), channel != nullptr ? channel : "");
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(command, static_cast<std::size_t>(length));
}

// Sends one line with the slot, in the long form also the sample rate, and then the short names in
// the order of the vector, such as "sorel slotInit 3 48000 lf c rf". Like the other send helpers
// here it does not lock: sequenceMutex is not recursive and the caller already holds it.
void sendSlotInit(bool shortForm, int slot, int sampleRate, const std::vector<std::string>& shortNames)
{
    char command[kSlotCommandSize];
    int length = shortForm ? formatCommand(command, sizeof command, "sorel slotInit5 %d", slot)
                           : formatCommand(command, sizeof command, "sorel slotInit %d %d", slot, sampleRate);
    for (const std::string& name : shortNames) {
        if (length < 0) {
            break;
        }
        const std::size_t used = static_cast<std::size_t>(length);
        // Each name starts on the NUL of the text before it. `used` is at most 135 here, so at
        // least one byte is left for the new NUL.
        const int added = formatCommand(command + used, sizeof command - used, " %s", name.c_str());
        // The -1 ends the loop and stops the send below: a list with only some of the speakers
        // never goes out.
        length = added < 0 ? -1 : length + added;
    }
    if (length < 0) {
        SOREL_LOG_ERROR("Command longer than %zu bytes, not sent: %s...", sizeof command - 1, command);
        return;
    }
    QEL_SEND_TO_QDM(command, static_cast<unsigned>(length));
}

// Sends the taps as consecutive blocks, each with the offset of its first tap, and then "xfir"
// with the total count and one checksum over all of them. Without taps no block goes out, but
// "xfir" does, with a count of 0.
void sendFirPart(int slot, const char* channel, unsigned sampleRate, std::span<const float> taps)
{
    if (taps.size() > kMaxFirTaps) {
        SOREL_LOG_ERROR("Too many FIR taps for one transfer.  %zu > %zu.", taps.size(), kMaxFirTaps);
        // Shortening the span itself makes the count and checksum in "xfir" describe the taps that
        // are sent, not those that were passed in.
        taps = taps.first(kMaxFirTaps);
    }
    for (std::size_t offset = 0; offset < taps.size(); offset += qel::kMaxBlockCoefficients) {
        // The last block takes what is left. If a block held 250 values, 600 taps would go as 250,
        // 250 and 100 at offsets 0, 250 and 500.
        const std::size_t count = std::min(qel::kMaxBlockCoefficients, taps.size() - offset);
        SOREL_LOG_INFO("sorelx with count %zu and offset %zu.", count, offset);
        QEL_SEND_BLOCK(
            qel::makeCoefficientBlock(taps.subspan(offset, count), static_cast<std::uint16_t>(offset)));
    }
    const unsigned checksum = qel::coefficientChecksum(qel::coefficientBytes(taps));
    QEL_SEND_FORMATTED(
        kSlotCommandSize, "xfir %d %u %s %zu 0x%x ", slot, sampleRate, channel, taps.size(), checksum);
}

// Sends all biquads in a single block and then "xiir" with the number of values, not of biquads: 3
// biquads are announced as 15. Unlike the FIR part, an empty list still sends a block.
void sendIirPart(
    int slot, const char* channel, unsigned sampleRate, const std::vector<sio::endpoint::Biquad>& biquads)
{
    std::size_t sent = biquads.size();
    if (kBiquadValues * sent > kMaxIirValues) {
        SOREL_LOG_ERROR(
            "Too many IIR taps for one transfer.  %zu > %zu.", kBiquadValues * sent, kMaxIirValues);
        // Dividing first drops whole biquads, so the block never ends inside one.
        sent = kMaxIirValues / kBiquadValues;
    }
    std::vector<float> values;
    values.reserve(kBiquadValues * sent);
    for (std::size_t i = 0; i < sent; ++i) {
        const sio::endpoint::Biquad& biquad = biquads[i];
        // The receiver has only this order to tell the five values apart, and the checksum is
        // taken over the same order.
        values.insert(values.end(), {biquad.a1(), biquad.a2(), biquad.b0(), biquad.b1(), biquad.b2()});
    }
    SOREL_LOG_INFO("sorelx for biquads with count %zu and offset 0x%x.", values.size(), 0U);
    QEL_SEND_BLOCK(qel::makeCoefficientBlock(values, 0));
    const unsigned checksum = qel::coefficientChecksum(qel::coefficientBytes(values));
    QEL_SEND_FORMATTED(
        kSlotCommandSize, "xiir %d %u %s %zu 0x%x ", slot, sampleRate, channel, values.size(), checksum);
}

// mq_timedreceive takes an absolute time on CLOCK_REALTIME, not a duration. A negative argument
// gives a deadline that has already passed.
timespec realtimeFromNow(int seconds)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += seconds;
    return now;
}

void reportNoLayout(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reportNoLayout(const char* format, ...)
{
    char reason[256];
    va_list args;
    va_start(args, format);
    // A reason longer than 255 characters is cut, and still ends in a NUL.
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    consolePrint(ConsoleColour::Red, "%s\nUsing previously established parameters.", reason);
}

// Owns the read end of the reply queue for one request.
class ReplyQueue {
public:
    // Without O_CREAT the open fails when the queue does not exist yet, and without O_NONBLOCK a
    // receive waits until its deadline.
    ReplyQueue()
        : queue_(mq_open(kConfigurationQueueName, O_RDONLY | O_CLOEXEC))
    {
    }
    ~ReplyQueue()
    {
        if (isOpen()) {
            mq_close(queue_);
        }
    }
    // A copy would close the same descriptor a second time.
    ReplyQueue(const ReplyQueue&) = delete;
    ReplyQueue& operator=(const ReplyQueue&) = delete;

    bool isOpen() const { return queue_ != static_cast<mqd_t>(-1); }
    mqd_t get() const { return queue_; }

private:
    mqd_t queue_;
};

// Receives until the deadline; a signal does not end the wait early.
ssize_t receiveBefore(mqd_t queue, std::vector<char>& buffer, const timespec& deadline)
{
    ssize_t received = 0;
    // The deadline is absolute, so repeating the call after a signal does not lengthen the wait.
    do {
        received = mq_timedreceive(queue, buffer.data(), buffer.size(), nullptr, &deadline);
    } while (received < 0 && errno == EINTR);
    return received;
}

// Takes out every message already waiting. An answer that came after its request had timed out
// would otherwise be read as the answer to the next one.
void drainStaleReplies(mqd_t queue, std::vector<char>& buffer)
{
    // A deadline in the past returns waiting messages at once and ends the
    // loop as soon as the queue is empty.
    const timespec past = realtimeFromNow(-kStaleReplyAgeSeconds);
    ssize_t received = 0;
    while ((received = receiveBefore(queue, buffer, past)) >= 0) {
        consolePrint(ConsoleColour::Red, "Stale message: %.*s", static_cast<int>(received), buffer.data());
    }
}

} // namespace

// Returns 0 when the message is queued, 1 when the queue cannot be opened and 2 when the send
// fails. The text needs no NUL, since `length` alone bounds it; a null command goes as an empty
// message.
int sendCommandToQdm(const char* command, unsigned length)
{
    if (command == nullptr) {
        command = "";
        length = 0;
    }
    mqd_t queue = static_cast<mqd_t>(-1);
    {
        // The lock covers the opening only. The send works on a copy of the descriptor, so a full
        // queue that makes mq_send wait does not keep this mutex held.
        std::lock_guard lock(consoleQueueMutex);
        if (mq__console_q == static_cast<mqd_t>(-1)) {
            mq__console_q = mq_open(kConsoleQueueName, O_WRONLY | O_CLOEXEC);
            if (mq__console_q == static_cast<mqd_t>(-1)) {
                // Copied at once, because the calls that build the log line may change errno.
                const int error = errno;
                SOREL_LOG_ERROR("\033[31m  UI queue could not be opened. Failed sending %.*s to QDM.  Errno "
                                "%d (%s).\033[0m",
                    static_cast<int>(length), command, error, errorText(error).c_str());
                return 1;
            }
            SOREL_LOG_INFO("  SorelIO server() opened the UI queue.");
        }
        queue = mq__console_q;
    }
    // Every command has the same priority, and the queue delivers messages of one priority in the
    // order they were sent.
    if (mq_send(queue, command, length, kCommandPriority) != 0) {
        const int error = errno;
        SOREL_LOG_ERROR(" Failed sending %.*s to QDM.  Errno %d (%s).", static_cast<int>(length), command,
            error, errorText(error).c_str());
        return 2;
    }
    return 0;
}

int qelEchoAndSend(const char* function, int line, const char* command, unsigned length)
{
    // A block's text ends at the NUL after its tag, so it shows as "sorelx".
    consolePrint(ConsoleColour::Magenta, "From %s.%d: sendCommandToQdm(%.*s)", function, line,
        static_cast<int>(length), command != nullptr ? command : "");
    return sendCommandToQdm(command, length);
}

int transferBasicSlotInfoToQDM(bool shortForm, int slot, int sampleRate, const std::string& slotName,
    const std::vector<std::string>& shortNames)
{
    consolePrint(ConsoleColour::Green, "In transferBasicSlotInfoToQDM():");
    consolePrint(ConsoleColour::None, "  slot: %d.  Srate: %d.", slot, sampleRate);
    consolePrint(ConsoleColour::None, "  Name    : '%s'.", slotName.c_str());
    std::string speakers = "  Speakers: ";
    for (const std::string& name : shortNames) {
        speakers += " " + name;
    }
    consolePrint(ConsoleColour::None, "%s", speakers.c_str());

    // Taken after the console output, so other senders do not wait for the printing.
    std::lock_guard sequence(sequenceMutex);
    sendSlotInit(shortForm, slot, sampleRate, shortNames);
    // The name is cleaned only in the command; the console line above shows it as it was passed.
    QEL_SEND_FORMATTED(kSlotCommandSize, "sorel name %d %s", slot, commandSafeName(slotName).c_str());
    return 0;
}

int transferFilterCellToQDM(int slot, const char* channel, unsigned sampleRate,
    const std::vector<float>& firTaps, const std::vector<sio::endpoint::Biquad>& biquads)
{
    // A null pointer must not reach the %s conversions here and in the helpers.
    if (channel == nullptr) {
        channel = "";
    }
    consolePrint(ConsoleColour::Green, "transferFilterCellToQDM(%d, %s, (%zu FIR taps), (%zu IIR biquads).",
        slot, channel, firTaps.size(), biquads.size());
    std::lock_guard sequence(sequenceMutex);
    // Both parts go out even when one is empty, so each cell is announced by an "xfir" and an
    // "xiir" with their counts. The result is 0 whatever the sends report.
    sendFirPart(slot, channel, sampleRate, firTaps);
    sendIirPart(slot, channel, sampleRate, biquads);
    return 0;
}

std::optional<std::string> gainCommand(int slot, const char* channel, float gainDb)
{
    // Slot 2, channel "lf" and -3.5 dB give "sorel cvol 2 -3.50 lf".
    return shortCommand("sorel cvol", slot, channel, gainDb);
}

std::optional<std::string> delayCommand(int slot, const char* channel, float delayMs)
{
    // Slot 2, channel "lf" and 1.25 ms give "sorel cdel 2 1.25 lf".
    return shortCommand("sorel cdel", slot, channel, delayMs);
}

int transferGainDelayToQDM(int slot, const char* channel, float gainDb, float delayMs)
{
    if (channel == nullptr) {
        channel = "";
    }
    consolePrint(ConsoleColour::Green, "transferGainDelayToQDM(%d %s, %.2f, %.2f)", slot, channel,
        static_cast<double>(gainDb), static_cast<double>(delayMs));
    // The module takes the gain and the delay of a channel together:
    // neither goes out when the other cannot.
    const std::optional<std::string> gain = gainCommand(slot, channel, gainDb);
    const std::optional<std::string> delay = delayCommand(slot, channel, delayMs);
    // Both commands are complete before the first is sent. When neither fits, the log line names
    // the gain.
    if (!gain || !delay) {
        SOREL_LOG_ERROR("Command longer than %zu bytes, not sent: sorel %s %d %.2f %s, nor its pair.",
            kShortCommandSize - 1, gain ? "cdel" : "cvol", slot, static_cast<double>(gain ? delayMs : gainDb),
            channel);
        return 1;
    }
    std::lock_guard sequence(sequenceMutex);
    QEL_SEND_TO_QDM(gain->c_str(), static_cast<unsigned>(gain->size()));
    QEL_SEND_TO_QDM(delay->c_str(), static_cast<unsigned>(delay->size()));
    return 0;
}

int completeSlotTransferToQDM(int slot)
{
    consolePrint(ConsoleColour::Green, "completeSlotTransferToQDM(%d)", slot);
    // One lock for all three keeps another call's commands from coming between the completion and
    // the two that follow it.
    std::lock_guard sequence(sequenceMutex);
    QEL_SEND_FORMATTED(kShortCommandSize, "sorel complete %d", slot);
    QEL_SEND_TEXT("restoreFromSorel");
    QEL_SEND_FORMATTED(kShortCommandSize, "slotInfo %d", slot);
    return 0;
}

void enable_filtering(bool on)
{
    if (!on) {
        SOREL_LOG_INFO("Disabling Sorel filtering.");
        // Switching off leaves the slots in the record as they are, so a later switch-on starts
        // from the same request.
        std::lock_guard sequence(sequenceMutex);
        QEL_SEND_TEXT("gen off");
        QEL_SEND_TEXT("sorel off");
        QEL_SEND_TEXT("fmute off");
        return;
    }

    int slot = -1;
    {
        // Held only while the slot is settled and copied. Readers of the record thus do not wait
        // through the pause below, and this function never holds the record and sequence locks
        // together.
        std::lock_guard record(sorelInfoMutex());
        // With slot 2 current and slot 5 requested, 5 becomes current and is the one enabled
        // below.
        if (my_SorelInfoStruct.current_slot != my_SorelInfoStruct.requested_slot) {
            SOREL_LOG_INFO("Setting current slot ID to requested ID.");
            my_SorelInfoStruct.current_slot = my_SorelInfoStruct.requested_slot;
        }
        slot = my_SorelInfoStruct.current_slot;
    }
    SOREL_LOG_INFO("Enabling Sorel filtering on slot %d.", slot);

    // Stays locked through the pause, so no other sequence gets between the mute and the switch;
    // other senders wait at least that long.
    std::lock_guard sequence(sequenceMutex);
    QEL_SEND_TEXT("rmute on");
    // The outputs mute before the filter changes underneath them.
    std::this_thread::sleep_for(kMuteSettleTime);
    QEL_SEND_TEXT("gen off");
    QEL_SEND_TEXT("sorel on");
    QEL_SEND_TEXT("fmute off");
    QEL_SEND_TEXT("rmute on");
    QEL_SEND_FORMATTED(kShortCommandSize, "sorel %d", slot);
    QEL_SEND_FORMATTED(kShortCommandSize, "sorel mso 1 %d", slot);
}

// Returns 0 only when a new layout has been put in the record. The result 1 covers both a record
// that counts as current, where nothing is sent, and a request that failed, where the old layout
// stays.
int getDeviceInfoFromController()
{
    std::lock_guard request(requestMutex);
    if (!gConnected) {
        sNeedFreshControllerInfo = true;
        SOREL_LOG_INFO("gConnected is false.  Get new info and connect.");
    }
    if (!sNeedFreshControllerInfo) {
        SOREL_LOG_INFO("Won't request new info.");
        return 1;
    }
    // From here on the record counts as current, even when the controller
    // does not answer: the previous layout then stays until the next reset.
    SOREL_LOG_INFO("Do request new info.  gConnected = true.");
    gConnected = true;
    sNeedFreshControllerInfo = false;

    // Opened anew for each request; its destructor closes it on every return below.
    const ReplyQueue replies;
    if (!replies.isOpen()) {
        const int error = errno;
        reportNoLayout("getDeviceInfoFromController: Error %d (%s) opening configuration queue %s.", error,
            errorText(error).c_str(), kConfigurationQueueName);
        return 1;
    }

    mq_attr attributes {};
    if (mq_getattr(replies.get(), &attributes) != 0) {
        const int error = errno;
        reportNoLayout("getDeviceInfoFromController: Error %d (%s) reading configuration queue %s.", error,
            errorText(error).c_str(), kConfigurationQueueName);
        return 1;
    }
    std::vector<char> buffer;
    try {
        // A receive fails when the buffer is smaller than the queue's message size, so the size is
        // asked from the queue itself.
        buffer.resize(static_cast<std::size_t>(attributes.mq_msgsize));
    } catch (const std::bad_alloc&) {
        reportNoLayout("getDeviceInfoFromController: Failed to malloc %ld bytes for rcvBuf.",
            static_cast<long>(attributes.mq_msgsize));
        return 1;
    }

    // Must come before the command: draining afterwards could throw away the very answer that is
    // awaited.
    drainStaleReplies(replies.get(), buffer);
    QEL_SEND_TEXT("calibration info");
    // resetNeedForFreshDeviceInfo compares with this time before it sends a cancel.
    lastInfoRequestTime = std::time(nullptr);

    std::fill(buffer.begin(), buffer.end(), '\0');
    const ssize_t received = receiveBefore(replies.get(), buffer, realtimeFromNow(kReplyTimeoutSeconds));
    // An empty message counts as no response, just like a timeout.
    if (received < 1) {
        const int error = errno;
        reportNoLayout("No response (%zd) from avDirector in %d seconds. Error %d (%s).", received,
            kReplyTimeoutSeconds, error, errorText(error).c_str());
        return 1;
    }
    // Bounded by the received length, since a message need not end in a NUL.
    const std::string_view reply(buffer.data(), static_cast<std::size_t>(received));
    consolePrint(ConsoleColour::Green, "Received %zd bytes, %.*s.", received, static_cast<int>(received),
        reply.data());
    const std::optional<std::string> mode = qel::listeningModeOfReply(reply);
    // A reply of another form is dropped before the record is touched.
    if (!mode) {
        reportNoLayout("Received string does not begin with lm.");
        return 1;
    }

    convert_lm_string_to_SorelInfo(mode->c_str(), my_SorelInfoStruct);
    consolePrint(ConsoleColour::Green, "my_SorelInfoStruct update complete.  lm %s.", mode->c_str());
    // A reset during the wait may have set this again. It then also made gConnected false, which
    // this line leaves alone, so the next call still asks.
    sNeedFreshControllerInfo = false;
    return 0;
}

void resetNeedForFreshDeviceInfo()
{
    // The exchange sets the flag and tells whether it was set already, so of several resets in a
    // row only the first clears gConnected. The cancel below is considered in either case.
    if (sNeedFreshControllerInfo.exchange(true)) {
        consolePrint(ConsoleColour::Yellow, "resetNeedForFreshDeviceInfo, not needed");
    } else {
        consolePrint(ConsoleColour::Yellow, "resetNeedForFreshDeviceInfo.  gConnected = false.");
        gConnected = false;
    }

    const auto now = static_cast<long long>(std::time(nullptr));
    const auto lastRequest = static_cast<long long>(lastInfoRequestTime.load());
    // After a request at second 100 a reset sends no cancel up to and including second 103; from
    // 104 on it does. The flags above have changed either way, so only the commands are skipped.
    if (now <= lastRequest + kCancelGuardSeconds) {
        consolePrint(ConsoleColour::Yellow, "Skip sending cancel, too soon, %lld, %lld", now, lastRequest);
        return;
    }
    consolePrint(ConsoleColour::Yellow, "Sending cancel and restore, %lld, %lld", now, lastRequest);
    // Keeps the cancel and the restore next to each other in the queue.
    std::lock_guard sequence(sequenceMutex);
    QEL_SEND_TEXT("cancelCal");
    QEL_SEND_TEXT("restoreFromSorel");
}
