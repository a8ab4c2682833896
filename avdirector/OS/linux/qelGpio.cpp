/*
 * Drives GPIO lines by reading and writing the kernel's sysfs text files, in two independent
 * layers. In the plain layer qelGpio_setSysFS_state exports and configures a pin; reads, writes
 * and edge waits call it first and then use the value descriptor it left in the shared status
 * table, so the direction and edge files are written again only when the request differs from the
 * recorded state. The table is filled on first use and emptied by qelGpio_term, after which the
 * next call starts over. The object layer keeps its own descriptors and recorded direction per
 * pin, built on first request and guarded by mutexes.
 */
#include "qelGpio.h"

#include "hwseam.h"
#include "qelTimer.h"
#include "qelTrace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Pin 41 is served by the pin objects, every other pin by the plain layer.
constexpr int kObjectPin = 41;

// The kernel creates a pin's folder a little after the export: its
// direction file is tried this often, this far apart.
constexpr int kDirectionAttempts = 101;
// 101 tries have 100 pauses between them, so a pin that does not appear holds its caller for about
// 100 * 12 = 1200 ms.
constexpr UINT32 kDirectionRetryMs = 12;

// Indexed by pin number. Static storage starts it zeroed, so until qelGpio_init has run an entry's
// fd is 0, which is a valid descriptor number; gpioInitialized must be consulted before an entry
// is believed.
gpioStatusArray_t gpioStatusArray[MAX_GPIO_PINS];
bool gpioInitialized = false;
// Set while qelGpio_term empties the table. The plain read and write and qelGpio_init turn back
// while it is set, so they do not refill entries that are being closed.
bool gpioShuttingDown = false;

const char kExportPath[] = "/sys/class/gpio/export";

std::string pinPath(int pin, const char* file)
{
    return "/sys/class/gpio/gpio" + std::to_string(pin) + "/" + file;
}

// Callers run this before they index the status table, since qelGpio_setSysFS_state does not check
// the range itself. The function name only labels the trace.
bool validPin(int pin, const char* function)
{
    if (pin >= 0 && pin < MAX_GPIO_PINS) {
        return true;
    }
    qelTrace(qelTrace_ERROR, "%s: pin %d is not a GPIO line (0 to %d).\n", function, pin, MAX_GPIO_PINS - 1);
    return false;
}

// Writes a text and its terminating zero byte, as the sysfs files are
// written here. What sysfs refuses shows in the next read of the file, so
// the result is not looked at.
void writeWithZero(int fd, const char* text)
{
    hwseam_write(fd, text, std::strlen(text) + 1);
}

// A value outside the enumeration leaves the switch the same way as qelGpio_INTERRUPT_NONE and
// gives "none", so the result is never null.
const char* edgeText(qelGpio_INTERRUPT_t interrupt)
{
    switch (interrupt) {
    case qelGpio_INTERRUPT_FALLING_EDGE:
        return "falling";
    case qelGpio_INTERRUPT_RISING_EDGE:
        return "rising";
    case qelGpio_INTERRUPT_BOTH_EDGES:
        return "both";
    case qelGpio_INTERRUPT_NONE:
        break;
    }
    return "none";
}

// Rewinds a value descriptor and reads the level: any first character but
// '0' counts as high.
int readLevel(int fd)
{
    // The buffer starts zeroed and a zero byte is not the character '0', so a read that delivers
    // nothing yields 1. The pin object's read yields low in that case.
    char buf[2] = {};
    // The descriptor stays open between reads, so its offset stands behind the last text; sysfs
    // produces the current level only for a read from offset 0.
    hwseam_lseek(fd, 0, SEEK_SET);
    hwseam_read(fd, buf, sizeof buf);
    return buf[0] == '0' ? 0 : 1;
}

// Returns the open descriptor, which the caller closes, or the negative result of the last try.
// The last try returns without a further pause.
int openDirectionWithRetry(int pin)
{
    const std::string path = pinPath(pin, "direction");
    for (int attempt = 1;; ++attempt) {
        const int fd = hwseam_open(path.c_str(), O_RDWR);
        if (fd >= 0 || attempt == kDirectionAttempts) {
            return fd;
        }
        TIMER_Wait_ms(kDirectionRetryMs);
    }
}

void printOpenError()
{
    // errno is copied first because the stream output may change it. For the same reason this must
    // be called directly after the failed open.
    const int saved = errno;
    std::cerr << "Error from open(): " << saved << " (" << std::strerror(saved) << ")" << std::endl;
}

} // namespace

// Marks the entries as not open without closing anything, so calling it on a table that holds open
// descriptors would lose them. qelGpio_setSysFS_state calls it only while the table is not yet
// filled.
void qelGpio_init()
{
    if (gpioShuttingDown) {
        return;
    }
    for (gpioStatusArray_t& entry : gpioStatusArray) {
        entry = {-1, qelGpio_DIRECTION_INPUT, qelGpio_INTERRUPT_NONE};
    }
    gpioInitialized = true;
}

void qelGpio_term()
{
    gpioShuttingDown = true;
    // Before the table is filled its entries hold no descriptors at all.
    const bool filled = gpioInitialized;
    for (gpioStatusArray_t& entry : gpioStatusArray) {
        // Unfilled entries hold fd 0 and would pass the >= 0 test, so without the flag a term
        // before any use would close descriptor 0, normally standard input.
        if (filled && entry.fd >= 0) {
            hwseam_close(entry.fd);
        }
        entry = {-1, qelGpio_DIRECTION_INPUT, qelGpio_INTERRUPT_NONE};
    }
    gpioShuttingDown = false;
    // With this cleared, the next qelGpio_setSysFS_state fills the table again and exports and
    // configures pins from the start.
    gpioInitialized = false;
}

// Brings a pin to the wanted direction and edge, doing only the steps that differ from the table.
// The steps run in the order export, direction, value, edge, because the later files exist only
// once the pin is exported. The descriptor is stored only after the value file opened, so after a
// failure before that point the next call repeats the whole sequence.
ErrorCode_t qelGpio_setSysFS_state(int pin, qelGpio_DIRECTION_t direction, qelGpio_INTERRUPT_t interrupt)
{
    if (!gpioInitialized) {
        qelGpio_init();
    }
    // The pin must already lie in 0 to 309; the callers here test it with validPin.
    gpioStatusArray_t& entry = gpioStatusArray[pin];
    bool newlyOpened = false;
    if (entry.fd == -1) {
        const int exportFd = hwseam_open(kExportPath, O_WRONLY);
        if (exportFd < 0) {
            qelTrace(qelTrace_ERROR, "qelGpio_setSysFS_state returns NO_EXPORT for pin %d.\n", pin);
            return ErrorCode_GPIO_ERROR_NO_EXPORT;
        }
        // A pin exported already (by an earlier run) refuses a second export;
        // that is no failure: the direction file below tells whether the
        // pin is there.
        char number[16];
        // The number goes out without newline or zero byte: pin 57 is written as the two
        // characters "57".
        const int len = std::snprintf(number, sizeof number, "%d", pin);
        hwseam_write(exportFd, number, static_cast<size_t>(len));
        hwseam_close(exportFd);
        newlyOpened = true;
    }
    // A newly opened pin gets its direction written even when it equals the table's default of
    // input, since an earlier export may have left the line as an output.
    if (newlyOpened || entry.direction != direction) {
        const int fd = openDirectionWithRetry(pin);
        if (fd < 0) {
            qelTrace(qelTrace_ERROR, "qelGpio_setSysFS_state returns NO_DIRECTION for pin %d.\n", pin);
            return ErrorCode_GPIO_ERROR_NO_DIRECTION;
        }
        writeWithZero(fd, direction == qelGpio_DIRECTION_OUTPUT ? "out" : "in");
        hwseam_close(fd);
        // Recorded only once the direction file could be opened, so a failed attempt keeps the old
        // entry and the next call tries again.
        entry.direction = direction;
    }
    if (newlyOpened) {
        const int fd = hwseam_open(pinPath(pin, "value").c_str(), O_RDWR);
        if (fd < 0) {
            qelTrace(qelTrace_ERROR, "qelGpio_setSysFS_state returns NO_VALUE for pin %d.\n", pin);
            return ErrorCode_GPIO_ERROR_NO_VALUE;
        }
        entry.fd = fd;
    }
    // The usual exit for repeated calls: with the pin open and direction and edge unchanged, no
    // sysfs file has been touched.
    if (!newlyOpened && entry.interrupt == interrupt) {
        return ErrorCode_NO_ERROR;
    }
    // A newly opened pin that wants no edge skips the edge file. A pin already open gets here only
    // when the edge changes, so "none" is written when, for example, a plain read follows a wait
    // for a rising edge.
    if (interrupt != qelGpio_INTERRUPT_NONE || !newlyOpened) {
        const int fd = hwseam_open(pinPath(pin, "edge").c_str(), O_RDWR);
        if (fd < 0) {
            qelTrace(qelTrace_ERROR, "qelGpio_setSysFS_state returns NO_EDGE for pin %d.\n", pin);
        } else {
            writeWithZero(fd, edgeText(interrupt));
            hwseam_close(fd);
        }
    }
    entry.interrupt = interrupt;
    return ErrorCode_NO_ERROR;
}

ErrorCode_t qelWriteGpio(int pin, int value)
{
    if (pin == kObjectPin) {
        // On this pin only the value 1 means high, while the plain layer below takes every nonzero
        // value as high. The pin object refuses the write as long as its direction is input.
        return qelGpio::write(pin, value == 1);
    }
    if (gpioShuttingDown) {
        return ErrorCode_NO_ERROR;
    }
    if (!validPin(pin, "qelWriteGpio")) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // Asking for no edge also switches off one that an earlier wait had set on this pin.
    const ErrorCode_t err = qelGpio_setSysFS_state(pin, qelGpio_DIRECTION_OUTPUT, qelGpio_INTERRUPT_NONE);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "qelWriteGpio: qelGpio_setSysFS_state returns 0x%x.\n", err);
        return err;
    }
    // The pin was just made an output, so the kernel takes the value.
    const int fd = gpioStatusArray[pin].fd;
    hwseam_lseek(fd, 0, SEEK_SET);
    // Two bytes go out, the digit and its zero, the same form that writeWithZero gives the other
    // files.
    static const char one[2] = {'1', '\0'};
    static const char zero[2] = {'0', '\0'};
    hwseam_write(fd, value != 0 ? one : zero, 2);
    return ErrorCode_NO_ERROR;
}

int qelReadGpio(int pin)
{
    if (pin == kObjectPin) {
        bool high = false;
        // The object's pin reads low when its read fails, as it always has.
        if (qelGpio::read(pin, high) != ErrorCode_NO_ERROR) {
            return 0;
        }
        return high ? 1 : 0;
    }
    if (gpioShuttingDown) {
        return 0;
    }
    if (!validPin(pin, "qelReadGpio")) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // This turns an output into an input and drops a configured edge, so a pin read this way must
    // be waited on again before qelGpio_peek accepts it.
    const ErrorCode_t err = qelGpio_setSysFS_state(pin, qelGpio_DIRECTION_INPUT, qelGpio_INTERRUPT_NONE);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    return readLevel(gpioStatusArray[pin].fd);
}

// Configures the pin as an input with the given edge and blocks until the edge or the timeout. The
// level is read after the wake-up, so it is the level at that moment and may already differ from
// the one right after the edge. On timeout or failure *value keeps its old content.
ErrorCode_t qelGpio_waitForEdge(int pin, qelGpio_INTERRUPT_t interrupt, int timeoutMs, int* value)
{
    if (!validPin(pin, "qelGpio_waitForEdge")) {
        return ErrorCode_INVALID_PARAMETER;
    }
    const ErrorCode_t err = qelGpio_setSysFS_state(pin, qelGpio_DIRECTION_INPUT, interrupt);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    // sysfs reports an edge on a value file as POLLPRI; POLLIN would not serve, as such a file
    // always counts as readable.
    pollfd p {gpioStatusArray[pin].fd, POLLPRI, 0};
    const int n = hwseam_poll(&p, 1, timeoutMs);
    if (n < 0) {
        return ErrorCode_GPIO_ERROR_FAILED;
    }
    if (n == 0) {
        return ErrorCode_TIMEOUT;
    }
    *value = readLevel(p.fd);
    return ErrorCode_NO_ERROR;
}

ErrorCode_t qelGpio_waitForEdgeMulti(const int* pins, const qelGpio_INTERRUPT_t* interrupts, int extraFd,
    int timeoutMs, int* outPin, int* outValue)
{
    // Counts the pins up to the terminating qelGpio_INTERRUPT_NONE. The interrupts {rising, both,
    // none} give 2; four entries without a terminator give 4 and are refused below. At most three
    // pins therefore remain, which leaves one place in fds for the extra descriptor.
    int count = 0;
    while (count < QEL_GPIO_MAX_MULTIPLE_WAIT_SOURCES && interrupts[count] != qelGpio_INTERRUPT_NONE) {
        ++count;
    }
    if (count == QEL_GPIO_MAX_MULTIPLE_WAIT_SOURCES) {
        qelTrace(qelTrace_CONSOLE, "qelGpio_waitForEdgeMulti: If you need more pins, change constant.\n");
        return ErrorCode_GPIO_ERROR_TOO_MANY_PINS;
    }
    *outPin = 0;
    *outValue = 0;
    pollfd fds[QEL_GPIO_MAX_MULTIPLE_WAIT_SOURCES] = {};
    for (int i = 0; i < count; ++i) {
        if (!validPin(pins[i], "qelGpio_waitForEdgeMulti")) {
            return ErrorCode_INVALID_PARAMETER;
        }
        // Pins are configured one after the other; when a later one fails, the earlier ones keep
        // their new direction and edge.
        const ErrorCode_t err = qelGpio_setSysFS_state(pins[i], qelGpio_DIRECTION_INPUT, interrupts[i]);
        if (err != ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE,
                "qelGpio_waitForEdgeMulti: qelGpio_setSysFS_state returns 0x%x on entry %d.\n", err, i);
            return err;
        }
        fds[i] = {gpioStatusArray[pins[i]].fd, POLLPRI, 0};
    }
    int entries = count;
    // The extra descriptor always lands at index count, right behind the pins, and the search
    // below recognises it by that index.
    if (extraFd > 0) {
        fds[entries++] = {extraFd, POLLIN, 0};
    }
    const int n = hwseam_poll(fds, static_cast<nfds_t>(entries), timeoutMs);
    if (n < 0) {
        qelTrace(qelTrace_CONSOLE, "qelGpio_waitForEdgeMulti: poll() failed with %d!\n", n);
        return ErrorCode_GPIO_ERROR_FAILED;
    }
    if (n == 0) {
        qelTrace(qelTrace_CONSOLE, "qelGpio_waitForEdgeMulti: poll() returned timeout.\n");
        return ErrorCode_TIMEOUT;
    }
    // The lowest index wins when several sources are ready at once, so list order is priority and
    // the extra descriptor comes last. A pin passed over here is not read, and its event is left
    // for a later call.
    for (int i = 0; i < entries; ++i) {
        if (i < count && (fds[i].revents & POLLPRI) != 0) {
            *outPin = pins[i];
            *outValue = readLevel(fds[i].fd);
            return ErrorCode_NO_ERROR;
        }
        if (i == count && (fds[i].revents & POLLIN) != 0) {
            // The extra descriptor is the caller's own, not a board file;
            // its byte only ends the wait.
            char byte = 0;
            [[maybe_unused]] const ssize_t consumed = ::read(extraFd, &byte, 1);
            *outPin = -1;
            return ErrorCode_NO_ERROR;
        }
    }
    qelTrace(qelTrace_CONSOLE, "qelGpio_waitForEdge found no cause!\n");
    return ErrorCode_GPIO_ERROR_FAILED;
}

// Reads the level without configuring anything, so it works only on a pin that an edge wait has
// set up. The error tells what is lacking: NO_VALUE for a pin not open, NO_DIRECTION for an
// output, NO_EDGE for an input without an edge.
ErrorCode_t qelGpio_peek(int pin, int* value)
{
    if (gpioShuttingDown) {
        return ErrorCode_NO_ERROR;
    }
    if (!validPin(pin, "qelGpio_peek")) {
        return ErrorCode_INVALID_PARAMETER;
    }
    const gpioStatusArray_t& entry = gpioStatusArray[pin];
    if (!gpioInitialized || entry.fd == -1) {
        return ErrorCode_GPIO_ERROR_NO_VALUE;
    }
    if (entry.direction == qelGpio_DIRECTION_OUTPUT) {
        return ErrorCode_GPIO_ERROR_NO_DIRECTION;
    }
    if (entry.interrupt == qelGpio_INTERRUPT_NONE) {
        return ErrorCode_GPIO_ERROR_NO_EDGE;
    }
    *value = readLevel(entry.fd);
    return ErrorCode_NO_ERROR;
}

// --- The object layer -----------------------------------------------------

std::map<int, std::unique_ptr<qelGpio::pin>> qelGpio::pins;
// Guards the map, not the pins in it. It is released before a pin's own operation starts, so a
// long wait on one pin does not block access to others.
std::mutex qelGpio::pinsMutex;

// Exports the pin if its folder is missing, then opens its files. A failed open is only printed
// and leaves a negative descriptor; the object exists all the same. The value file is opened twice
// so that edge waits and level access have separate file offsets.
qelGpio::pin::pin(int n)
    : number(n)
{
    const std::string folder = "/sys/class/gpio/gpio" + std::to_string(n);
    if (hwseam_access(folder.c_str(), F_OK) != 0) {
        const int exportFd = hwseam_open(kExportPath, O_WRONLY);
        if (exportFd < 0) {
            std::cerr << "Error: /sys/class/gpio/export could not be opened." << std::endl;
            return;
        }
        // The files below tell whether the export took.
        const std::string line = std::to_string(n) + "\n";
        hwseam_write(exportFd, line.data(), line.size());
        hwseam_close(exportFd);
    }
    directionFile = hwseam_open((folder + "/direction").c_str(), O_RDWR);
    if (directionFile < 0) {
        printOpenError();
    }
    edgeFile = hwseam_open((folder + "/edge").c_str(), O_RDWR);
    if (edgeFile < 0) {
        printOpenError();
    }
    valueEdgeFd = hwseam_open((folder + "/value").c_str(), O_RDONLY | O_NONBLOCK);
    if (valueEdgeFd < 0) {
        printOpenError();
    }
    valueIoFd = hwseam_open((folder + "/value").c_str(), O_RDWR | O_NONBLOCK);
    if (valueIoFd < 0) {
        printOpenError();
    }
    // The kernel's text is "in\n" or "out\n", so three bytes suffice to tell them apart. Anything
    // but "out" keeps the default of input. Taking over the present direction lets a line that is
    // already an output be written without a setDirection.
    char first[4] = {};
    if (directionFile >= 0 && hwseam_read(directionFile, first, 3) == 3
        && std::strncmp(first, "out", 3) == 0) {
        direction = qelGpio_DIRECTION_OUTPUT;
    }
}

qelGpio::pin::~pin()
{
    std::lock_guard<std::mutex> lock(pinMutex);
    direction = qelGpio_DIRECTION_OUTPUT; // no new wait may start
    for (int* fd : {&valueIoFd, &valueEdgeFd, &directionFile, &edgeFile}) {
        if (*fd >= 0) {
            hwseam_close(*fd);
            *fd = -1;
        }
    }
}

ErrorCode_t qelGpio::pin::read(bool& value)
{
    std::lock_guard<std::mutex> lock(pinMutex);
    // Stays 0 when nothing is read, which then counts as low.
    char c = 0;
    hwseam_lseek(valueIoFd, 0, SEEK_SET);
    hwseam_read(valueIoFd, &c, 1);
    value = c == '1';
    return ErrorCode_NO_ERROR;
}

ErrorCode_t qelGpio::pin::write(bool value)
{
    std::lock_guard<std::mutex> lock(pinMutex);
    // The recorded direction decides, not the file; setDirection must have made the pin an output,
    // unless the constructor found it as one.
    if (direction == qelGpio_DIRECTION_INPUT) {
        return ErrorCode_OPERATION_NOT_PERMITTED;
    }
    hwseam_lseek(valueIoFd, 0, SEEK_SET);
    hwseam_write(valueIoFd, value ? "1" : "0", 1);
    return ErrorCode_NO_ERROR;
}

ErrorCode_t qelGpio::pin::getDirection(qelGpio_DIRECTION_t& dir)
{
    std::lock_guard<std::mutex> lock(pinMutex);
    dir = direction;
    return ErrorCode_NO_ERROR;
}

ErrorCode_t qelGpio::pin::setDirection(qelGpio_DIRECTION_t dir)
{
    std::lock_guard<std::mutex> lock(pinMutex);
    // An unchanged direction succeeds even during a wait, because this test comes before the one
    // for a running wait.
    if (dir == direction) {
        return ErrorCode_NO_ERROR;
    }
    // A direction change must not pull the line from under a running wait.
    if (!edgeMutex.try_lock()) {
        return ErrorCode_BUSY;
    }
    // The lock served only to find out whether a wait is running, and is given back at once.
    edgeMutex.unlock();
    if (dir != qelGpio_DIRECTION_INPUT && dir != qelGpio_DIRECTION_OUTPUT) {
        return ErrorCode_INVALID_PARAMETER;
    }
    direction = dir;
    // The file takes both words; a missing file was reported at opening.
    const char* text = dir == qelGpio_DIRECTION_OUTPUT ? "out\n" : "in\n";
    hwseam_write(directionFile, text, std::strlen(text));
    return ErrorCode_NO_ERROR;
}

// Waits for one edge, with a single waiter per pin at a time. pinMutex is released before
// edgeMutex is taken, so reads go on during the wait and a setDirection that changes the direction
// gets BUSY instead of blocking. A second waiter queues, or gets BUSY at once when nonBlocking is
// set; that flag does not shorten the poll itself.
ErrorCode_t qelGpio::pin::wait(qelGpio_INTERRUPT_t interrupt, bool nonBlocking, int timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(pinMutex);
        if (direction == qelGpio_DIRECTION_OUTPUT) {
            return ErrorCode_OPERATION_NOT_PERMITTED;
        }
        // Reading the value clears an edge that came before the wait.
        char discard[64];
        hwseam_lseek(valueEdgeFd, 0, SEEK_SET);
        hwseam_read(valueEdgeFd, discard, sizeof discard);
    }
    std::unique_lock<std::mutex> waiting(edgeMutex, std::defer_lock);
    if (nonBlocking) {
        if (!waiting.try_lock()) {
            return ErrorCode_BUSY;
        }
    } else {
        waiting.lock();
    }
    const char* text = nullptr;
    switch (interrupt) {
    case qelGpio_INTERRUPT_RISING_EDGE:
        text = "rising\n";
        break;
    case qelGpio_INTERRUPT_BOTH_EDGES:
        text = "both\n";
        break;
    case qelGpio_INTERRUPT_FALLING_EDGE:
        text = "falling\n";
        break;
    case qelGpio_INTERRUPT_NONE:
        return ErrorCode_INVALID_PARAMETER;
    }
    // Catches values outside the enumeration, which match no case. The early returns release
    // edgeMutex through the unique_lock.
    if (text == nullptr) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // A missing edge file was reported at opening; the poll then times out.
    hwseam_write(edgeFile, text, std::strlen(text));
    pollfd p {valueEdgeFd, POLLPRI, 0};
    const int n = hwseam_poll(&p, 1, timeoutMs);
    waiting.unlock();
    if (n < 0) {
        const int saved = errno;
        std::cerr << "Error from poll(): " << saved << " (" << std::strerror(saved) << ")" << std::endl;
    } else if (n == 0) {
        return ErrorCode_TIMEOUT;
    }
    // After a failed poll revents is still 0, so that path ends here as OPERATION_ERROR.
    return (p.revents & POLLPRI) != 0 ? ErrorCode_NO_ERROR : ErrorCode_OPERATION_ERROR;
}

// Returns the one object for a pin, creating it under the lock so that two threads cannot build it
// twice. The map owns it, and the pointer is good until close(n). An object whose files could not
// be opened is kept too; close(n) followed by a new call tries them again.
qelGpio::pin* qelGpio::initPin(int n)
{
    std::lock_guard<std::mutex> lock(pinsMutex);
    auto& slot = pins[n];
    if (!slot) {
        slot = std::make_unique<pin>(n);
    }
    return slot.get();
}

ErrorCode_t qelGpio::close(int n)
{
    // The object goes with its map entry, closing its files.
    std::lock_guard<std::mutex> lock(pinsMutex);
    // Erasing a number that is not in the map does nothing, so closing an unused pin also
    // succeeds.
    pins.erase(n);
    return ErrorCode_NO_ERROR;
}

// Like the other forwarding calls below, the first use of a pin number exports the pin and opens
// its files.
ErrorCode_t qelGpio::read(int n, bool& value)
{
    return initPin(n)->read(value);
}

ErrorCode_t qelGpio::write(int n, bool value)
{
    return initPin(n)->write(value);
}

ErrorCode_t qelGpio::wait(int n, qelGpio_INTERRUPT_t interrupt, bool nonBlocking, int timeoutMs)
{
    return initPin(n)->wait(interrupt, nonBlocking, timeoutMs);
}

ErrorCode_t qelGpio::getdirection(int n, qelGpio_DIRECTION_t& dir)
{
    return initPin(n)->getDirection(dir);
}

ErrorCode_t qelGpio::setdirection(int n, qelGpio_DIRECTION_t dir)
{
    return initPin(n)->setDirection(dir);
}
