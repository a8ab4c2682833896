// mqtool: a small command-line handle on POSIX message queues, for the demo
// and for tests written as scripts.
//
//   mqtool create NAME DEPTH MSGSIZE     make the queue (mode 0666)
//   mqtool send NAME TEXT [PRIORITY]     send TEXT and its NUL (priority 1)
//   mqtool recv NAME [TIMEOUT_MS]        print one message: priority, length,
//                                        hex bytes and the printable text
//   mqtool unlink NAME
//
// Exit status: 0 done, 1 the queue call failed, 2 bad usage, 3 time-out.
#include <mqueue.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;

// Returns the exit status so that a caller can print the help and leave in one statement.
int usage()
{
    std::fputs("usage: mqtool create NAME DEPTH MSGSIZE | send NAME TEXT [PRIORITY] |"
               " recv NAME [TIMEOUT_MS] | unlink NAME\n",
               stderr);
    return kExitUsage;
}

// Numbers from the command line are taken whole or not at all.
bool parseNumber(const char* text, long max, long& out)
{
    // strtol turns an empty text into 0 with end already on the terminator, so the checks below
    // would accept it as a number.
    if (text == nullptr || *text == '\0') {
        return false;
    }
    // strtol sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "12x" stops with end on the x and is refused, as is "-1". On refusal out keeps its value.
    if (errno != 0 || *end != '\0' || value < 0 || value > max) {
        return false;
    }
    out = value;
    return true;
}

// Reads errno, so nothing that may change it can run between the failed call and this one.
int fail(const char* what, const char* name)
{
    std::fprintf(stderr, "mqtool: %s %s: %s\n", what, name, std::strerror(errno));
    return kExitFailed;
}

int create(const char* name, const char* depthText, const char* sizeText)
{
    long depth = 0;
    long size = 0;
    // parseNumber lets 0 through, hence the separate tests for a zero depth or size.
    if (!parseNumber(depthText, 65536, depth) || depth == 0 || !parseNumber(sizeText, 1 << 20, size)
        || size == 0) {
        return usage();
    }
    mq_attr attr {};
    attr.mq_maxmsg = depth;
    attr.mq_msgsize = size;
    // Without O_EXCL an existing queue is simply opened: attr is then ignored and the command
    // still succeeds.
    const mqd_t q = mq_open(name, O_RDWR | O_CREAT, 0666, &attr);
    if (q == static_cast<mqd_t>(-1)) {
        return fail("cannot create", name);
    }
    mq_close(q);
    return 0;
}

int send(const char* name, const char* text, const char* prioText)
{
    long prio = 1;
    if (prioText != nullptr && !parseNumber(prioText, 31, prio)) {
        return usage();
    }
    const mqd_t q = mq_open(name, O_WRONLY);
    if (q == static_cast<mqd_t>(-1)) {
        return fail("cannot open", name);
    }
    // The extra byte is the terminator, so "hi" goes out as 3 bytes. The queue is opened in
    // blocking mode, so a full one makes this call wait.
    const int rc = mq_send(q, text, std::strlen(text) + 1, static_cast<unsigned>(prio));
    // mq_close may overwrite errno, so the send's error is kept and put back for fail.
    const int err = errno;
    mq_close(q);
    errno = err;
    return rc == 0 ? 0 : fail("cannot send to", name);
}

int recv(const char* name, const char* timeoutText)
{
    long timeoutMs = 1000;
    if (timeoutText != nullptr && !parseNumber(timeoutText, 3600000, timeoutMs)) {
        return usage();
    }
    const mqd_t q = mq_open(name, O_RDONLY);
    if (q == static_cast<mqd_t>(-1)) {
        return fail("cannot open", name);
    }
    mq_attr attr {};
    mq_getattr(q, &attr);
    // The receive call fails with EMSGSIZE when the buffer is smaller than the queue's message
    // size, whatever the length of the waiting message.
    std::vector<char> buf(static_cast<size_t>(attr.mq_msgsize));
    timespec deadline {};
    // mq_timedreceive takes an absolute CLOCK_REALTIME time, not a duration. A time-out of 0 still
    // fetches a message that is already waiting.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += (timeoutMs % 1000) * 1000000;
    // With 1500 ms and a clock at 700000000 ns, the sum is 1200000000 ns, which becomes one more
    // second and 200000000 ns. Both parts are below a second, so one carry is enough.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    unsigned prio = 0;
    const ssize_t n = mq_timedreceive(q, buf.data(), buf.size(), &prio, &deadline);
    const int err = errno;
    mq_close(q);
    if (n < 0) {
        errno = err;
        return err == ETIMEDOUT ? kExitTimeout : fail("cannot receive from", name);
    }
    std::printf("priority %u length %zd\n", prio, n);
    for (ssize_t i = 0; i < n; ++i) {
        // The unsigned cast keeps a byte such as 0xFF from being sign-extended and printed as
        // FFFFFFFF. The text "hi" prints as 68 69 00.
        std::printf("%02X%c", static_cast<unsigned char>(buf[static_cast<size_t>(i)]), i + 1 == n ? '\n' : ' ');
    }
    std::string printable;
    for (ssize_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
        // Bytes outside printable ASCII become dots, so "hi" with its terminator shows as "hi.".
        printable += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
    }
    std::printf("%s\n", printable.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return usage();
    }
    const std::string_view verb = argv[1];
    const char* name = argv[2];
    // argc counts the program and the verb too, so three operands make 5. A known verb with the
    // wrong count falls through to usage at the end.
    if (verb == "create" && argc == 5) {
        return create(name, argv[3], argv[4]);
    }
    if (verb == "send" && (argc == 4 || argc == 5)) {
        return send(name, argv[3], argc == 5 ? argv[4] : nullptr);
    }
    if (verb == "recv" && (argc == 3 || argc == 4)) {
        return recv(name, argc == 4 ? argv[3] : nullptr);
    }
    if (verb == "unlink" && argc == 3) {
        return mq_unlink(name) == 0 ? 0 : fail("cannot unlink", name);
    }
    return usage();
}
