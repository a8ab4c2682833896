/*
 * Plays the controller's side of the POSIX message queues: one thread reads the console queue,
 * records what arrives, checks coefficient blocks against the checksum command that follows them
 * and answers layout requests on the reply queue. A test calls sync() first, so that everything
 * queued earlier has been read, and then collects the records with the take methods, which also
 * empty them. The mutex guards the records, options and sync counters. The reader holds it while
 * handling a message, so the handling methods must not lock it again.
 */
#include "AvDirectorStandIn.h"

#include "unit_queues.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace standin {

namespace {

constexpr const char* kConsoleQueue = UNIT_QUEUE_CONSOLE_NAME;
constexpr const char* kReplyQueue = "/mq__SorelConfiguration";
constexpr long kConsoleDepth = UNIT_QUEUE_CONSOLE_DEPTH;
constexpr long kConsoleMessageSize = UNIT_QUEUE_CONSOLE_MSGSIZE;

// Messages of the stand-in itself; nothing the server sends begins with
// a byte 0x01.
const std::string kSyncMarker = "\x01standin-sync";
const std::string kStopMarker = "\x01standin-stop";

// To be called straight after the failure, since another library call in between may change errno.
std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended: 0xFA 0x00 reads as
// 250. The caller makes sure that at + 1 is inside the string.
unsigned readLittleEndian16(const std::string& bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at])
        | static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

} // namespace

AvDirectorStandIn::AvDirectorStandIn()
    : AvDirectorStandIn(Options {})
{
}

AvDirectorStandIn::AvDirectorStandIn(Options options)
    : options_(std::move(options))
{
    mq_attr attributes {};
    attributes.mq_maxmsg = kConsoleDepth;
    attributes.mq_msgsize = kConsoleMessageSize;
    // Opened for both directions because the markers are sent through the same descriptor that the
    // thread reads. The attributes apply when the queue is created; one that already exists keeps
    // its own sizes.
    console_ = mq_open(kConsoleQueue, O_RDWR | O_CREAT | O_CLOEXEC, 0666, &attributes);
    if (console_ == static_cast<mqd_t>(-1)) {
        throw systemError("cannot create " UNIT_QUEUE_CONSOLE_NAME);
    }
    // This value stands for "no reply queue" in the destructor and in answerCalibrationInfo().
    replies_ = static_cast<mqd_t>(-1);
    if (options_.createReplyQueue) {
        // As the controller makes it: write-only, non-blocking, default size.
        replies_ = mq_open(kReplyQueue, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0777, nullptr);
        if (replies_ == static_cast<mqd_t>(-1)) {
            throw systemError("cannot create /mq__SorelConfiguration");
        }
    }
    // Started last, because the thread uses both queue descriptors at once.
    reader_ = std::thread([this] { run(); });
}

AvDirectorStandIn::~AvDirectorStandIn()
{
    // Priority 31 overtakes messages queued at lower priorities, so the thread ends without
    // working through them. The join comes before the close, as the thread may still be waiting on
    // the queue.
    mq_send(console_, kStopMarker.data(), kStopMarker.size(), 31);
    reader_.join();
    mq_close(console_);
    mq_unlink(kConsoleQueue);
    if (replies_ != static_cast<mqd_t>(-1)) {
        mq_close(replies_);
        mq_unlink(kReplyQueue);
    }
}

// Takes effect from the next layout request; the lock is needed because the reader thread reads
// the options.
void AvDirectorStandIn::setLayout(const std::string& layout)
{
    std::lock_guard lock(mutex_);
    options_.layout = layout;
}

void AvDirectorStandIn::setAnswering(bool answer)
{
    std::lock_guard lock(mutex_);
    options_.answer = answer;
}

// The reply queue is non-blocking, so a full queue throws here instead of waiting; so does a
// missing one.
void AvDirectorStandIn::postReply(const std::string& text)
{
    if (mq_send(replies_, text.data(), text.size(), 1) != 0) {
        throw systemError("cannot post a reply");
    }
}

void AvDirectorStandIn::sync()
{
    std::uint64_t ticket = 0;
    {
        // The lock is released before the marker is sent. Sending blocks on a full queue, and the
        // reader needs this mutex to drain it, so holding it would stop both threads.
        std::lock_guard lock(mutex_);
        ticket = ++syncsSent_;
    }
    // The marker goes behind everything already queued at the server's
    // priority, so it arrives after all of it.
    if (mq_send(console_, kSyncMarker.data(), kSyncMarker.size(), 1) != 0) {
        throw systemError("cannot send the sync marker");
    }
    std::unique_lock lock(mutex_);
    // A second call gets ticket 2 and waits until two markers were read. The time limit turns a
    // reader that has already ended into an exception instead of a hang.
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return syncsSeen_ >= ticket; })) {
        throw std::runtime_error("the stand-in did not read its sync marker");
    }
}

std::vector<ConsoleMessage> AvDirectorStandIn::takeMessages()
{
    std::lock_guard lock(mutex_);
    return std::exchange(messages_, {});
}

std::vector<std::string> AvDirectorStandIn::takeTexts()
{
    std::vector<std::string> texts;
    // Empties the same list as takeMessages(), so a message is handed out by one of the two, not
    // both. Priorities and arrival times are dropped.
    for (ConsoleMessage& message : takeMessages()) {
        texts.push_back(std::move(message.bytes));
    }
    return texts;
}

std::vector<ChecksumCheck> AvDirectorStandIn::takeChecksumChecks()
{
    std::lock_guard lock(mutex_);
    return std::exchange(checks_, {});
}

std::vector<std::string> AvDirectorStandIn::takeFaults()
{
    std::lock_guard lock(mutex_);
    return std::exchange(faults_, {});
}

void AvDirectorStandIn::run()
{
    // mq_receive() fails with EMSGSIZE if the buffer is smaller than the queue's message size.
    std::string buffer(kConsoleMessageSize, '\0');
    for (;;) {
        unsigned priority = 0;
        const ssize_t received = mq_receive(console_, buffer.data(), buffer.size(), &priority);
        if (received < 0) {
            // A signal merely interrupts the wait. Other errors end the thread, after which sync()
            // runs into its time limit.
            if (errno == EINTR) {
                continue;
            }
            std::lock_guard lock(mutex_);
            faults_.push_back(std::string("console queue read failed: ") + std::strerror(errno));
            return;
        }
        // Cut by the received length, not at a zero byte, because coefficient blocks contain
        // zeros.
        const std::string bytes = buffer.substr(0, static_cast<std::size_t>(received));
        if (bytes == kStopMarker) {
            return;
        }
        // Recording and checking share one lock, so a test that finds a message also finds the
        // faults or checks it led to.
        std::lock_guard lock(mutex_);
        if (bytes == kSyncMarker) {
            ++syncsSeen_;
        } else {
            messages_.push_back({bytes, priority, std::chrono::steady_clock::now()});
            handle(bytes);
        }
        changed_.notify_all();
    }
}

void AvDirectorStandIn::handle(const std::string& bytes)
{
    if (bytes.starts_with("sorelx")) {
        checkBlock(bytes);
    } else if (bytes.starts_with("xfir ") || bytes.starts_with("xiir ")) {
        checkChecksumCommand(bytes);
    } else if (bytes == "calibration info") {
        answerCalibrationInfo();
    }
}

void AvDirectorStandIn::checkBlock(const std::string& bytes)
{
    // A block is 8 bytes of name with two zeros, a 16-bit count, a 16-bit offset and 4 bytes per
    // coefficient: 3 coefficients make 24 bytes, the limit of 250 makes 1012. The explicit length
    // of 8 keeps the zeros in the comparison.
    if (bytes.size() < 12 || bytes.compare(0, 8, std::string("sorelx\0\0", 8)) != 0) {
        faults_.push_back("block with a bad header");
        return;
    }
    const unsigned count = readLittleEndian16(bytes, 8);
    const unsigned offset = readLittleEndian16(bytes, 10);
    if (count > 250 || bytes.size() != 12 + 4 * static_cast<std::size_t>(count)) {
        faults_.push_back(
            "block of " + std::to_string(bytes.size()) + " bytes says " + std::to_string(count));
        return;
    }
    // FIR blocks continue where the previous one ended; the biquad block
    // starts a list of its own at 0.
    if (offset != pendingCoefficients_.size() / 4) {
        faults_.push_back("block at offset " + std::to_string(offset) + " after "
            + std::to_string(pendingCoefficients_.size() / 4) + " coefficients");
    }
    // Also done after a wrong offset, so that the checksum covers what really arrived.
    pendingCoefficients_.insert(pendingCoefficients_.end(), bytes.begin() + 12, bytes.end());
}

void AvDirectorStandIn::checkChecksumCommand(const std::string& text)
{
    // "<cmd> <slot> <rate> <channel> <count> 0x<sum> "
    std::istringstream words(text);
    ChecksumCheck check;
    std::string slot;
    std::string rate;
    std::string channel;
    std::string sum;
    words >> check.command >> slot >> rate >> channel >> check.statedCount >> sum;
    // Exactly one trailing blank is required. A malformed command is noted as a fault but still
    // produces a record below.
    if (!words || !sum.starts_with("0x") || !text.ends_with(' ') || text.ends_with("  ")) {
        faults_.push_back("malformed checksum command '" + text + "'");
    }
    check.stated = static_cast<unsigned>(std::strtoul(sum.c_str(), nullptr, 16));
    for (const std::uint8_t byte : pendingCoefficients_) {
        // An XOR over the coefficient bytes without the block headers: 0x12 and 0x34 together
        // contribute 0x26.
        check.recomputed ^= byte;
    }
    check.receivedCount = pendingCoefficients_.size() / 4;
    // The next list then has to start at offset 0 again, which checkBlock() derives from this
    // size.
    pendingCoefficients_.clear();
    // Differing sums are not a fault here; the test compares the stated and recomputed values.
    checks_.push_back(check);
}

void AvDirectorStandIn::answerCalibrationInfo()
{
    if (!options_.answer || replies_ == static_cast<mqd_t>(-1)) {
        return;
    }
    // Runs with the mutex held, which is acceptable because this queue does not block: when it is
    // full, a fault is recorded.
    if (mq_send(replies_, options_.layout.data(), options_.layout.size(), 1) != 0) {
        faults_.push_back(std::string("cannot answer calibration info: ") + std::strerror(errno));
    }
}

} // namespace standin
