#include "avDirector.h"

#include "ConsoleNumbers.h"
#include "fw_hdmi.h"
#include "qelTrace.h"
#include "qelUart.h"
#include "testShell.h"
#include "unit_queues.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

volatile UINT32 gSigCount = 0;
int sProgramHDMI = 0;
// Under the unit's state folder, which each sandbox mounts afresh, so tests
// in parallel sandboxes do not refuse each other.
const char* const CONTROLLER_LOCK_FILE = "/var/lib/verdane/avDirector.lock";

namespace {

constexpr char kConsoleQueue[] = UNIT_QUEUE_CONSOLE_NAME;
constexpr unsigned kConsolePriority = UNIT_QUEUE_CONSOLE_PRIORITY;
constexpr int kRelayLineSize = 1024;

// Reports a queue that could not be opened, in the caller's words, and ends
// the process: nothing can reach the controller without it.
[[noreturn]] void failQueueOpen(const char* caller)
{
    const int err = errno;
    qelTrace(qelTrace_ERROR, "%s: Error %d creating UI queue %s\n", caller, err, kConsoleQueue);
    qelTrace(qelTrace_ERROR, "Error %s.\n", std::strerror(err));
    std::exit(-1);
}

// "-tl<hex>": the trace mask as one hexadecimal number of at most 32 bits,
// the whole rest of the argument ("-tl-1" is no mask, on any word size).
bool parseTraceLevel(const char* arg, unsigned& mask)
{
    std::uint32_t value = 0;
    if (!consolenumbers::hex32(arg + 3, value)) {
        return false;
    }
    mask = value;
    return true;
}

} // namespace

int processArgs(int argc, char* argv[])
{
    if (argc < 2) {
        return 0;
    }
    int result = 0;
    qelTrace(qelTrace_CONSOLE, "Processing %d command line option(s):\n", argc - 1);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        qelTrace(qelTrace_CONSOLE, "arg%d: %s\n", i, arg);
        unsigned mask = 0;
        if (std::strcmp(arg, "-test") == 0) {
            testShell();
        } else if (std::strcmp(arg, "-relay") == 0) {
            cmdRelay();
        } else if (std::strncmp(arg, "-tl", 3) == 0) {
            if (parseTraceLevel(arg, mask)) {
                qelTrace(qelTrace_CONSOLE, "Setting trace level to 0x%x.\r\n", mask);
                qelTrace_setModuleMask(static_cast<int>(mask));
            } else {
                qelTrace(
                    qelTrace_CONSOLE, "No trace level recognized.  sytax: -tl40 to set trace level 0x40.\n");
            }
        } else if (std::strncmp(arg, "-fw_hdmi", 8) == 0 && i + 1 < argc) {
            fw_hdmi_set_fname(argv[++i]);
            sProgramHDMI = 1;
        } else {
            qelTrace(qelTrace_CONSOLE, "Unknown option: %s\n", arg);
            result = 1;
        }
    }
    return result;
}

void takeControllerLock()
{
    // Close-on-exec: a script the controller starts must not inherit the
    // lock and hold it after the controller has gone.
    const int fd = open(CONTROLLER_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            qelTrace(qelTrace_ERROR, "Another avDirector controller holds the lock %s; exiting.\n",
                CONTROLLER_LOCK_FILE);
        } else {
            qelTrace(qelTrace_ERROR, "Cannot take the controller lock %s: %s; exiting.\n", CONTROLLER_LOCK_FILE,
                std::generic_category().message(err).c_str());
        }
        std::exit(-1);
    }
    // The descriptor stays open, and the lock held, until the process ends.
}

void createSharedResources()
{
    const mqd_t queue = mq_open(kConsoleQueue, O_RDWR);
    if (queue == static_cast<mqd_t>(-1)) {
        failQueueOpen("createSharedResources()");
    }
    // The descriptor only proves that the queue exists; the main loop opens
    // its own for reading.
    qelTrace(qelTrace_CONSOLE, "createSharedResources() Opened the UI queue '%s', O_RDWR, ID %d.\n\r",
        kConsoleQueue, static_cast<int>(queue));
}

void cmdRelay()
{
    const mqd_t queue = mq_open(kConsoleQueue, O_RDWR);
    if (queue == static_cast<mqd_t>(-1)) {
        failQueueOpen("cmdRelay()");
    }
    qelTrace(qelTrace_CONSOLE, "cmdRelay() Opened the UI queue '%s', O_RDWR, ID %d.\n\r", kConsoleQueue,
        static_cast<int>(queue));

    char line[kRelayLineSize];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        qelTrace(qelTrace_CONSOLE, "FORWARDING: >%s<\n", line);
        // The NUL goes along, so the controller receives a terminated text.
        if (mq_send(queue, line, std::strlen(line) + 1, kConsolePriority) != 0) {
            const int err = errno;
            qelTrace(qelTrace_ERROR,
                "cmdRelay:  Error queuing message to UI queue '%s', ID %d. errno %d: %s\n", kConsoleQueue,
                static_cast<int>(queue), err, std::strerror(err));
        }
    }
    // End of input is the relay's normal end; a failed read is not.
    if (std::ferror(stdin) != 0) {
        const int err = errno;
        qelTrace(
            qelTrace_ERROR, "cmdRelay(): Error %d reading standard input: %s.\n", err, std::strerror(err));
        std::exit(-1);
    }
    std::exit(0);
}

void sigint_handler(int /*signalNumber*/)
{
    gSigCount = gSigCount + 1;
    UART_RestoreTerminalFromSignal();
    _exit(101);
}
