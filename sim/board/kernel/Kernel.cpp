// Paths, handles and the calls that every kind of file shares.
#include "Kernel.h"

#include "KernelPaths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace boardsim {

namespace {

// What poll(2) reports for a file that has no poll method of its own (the
// I2C and SPI nodes) and for a sysfs attribute without news.
constexpr std::uint16_t kDefaultPollMask = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;

} // namespace

// A session counts its connections, so a process that joins twice must leave twice before its
// handles go. operator[] starts an unknown session at 0.
void Kernel::join(std::uint64_t session)
{
    ++sessions_[session];
}

void Kernel::leave(std::uint64_t session)
{
    const auto it = sessions_.find(session);
    // An unknown session is ignored. For a known one the count drops even when this returns: with
    // two connections the first leave makes it 1 and stops here, the second makes it 0 and goes on
    // to the cleanup.
    if (it == sessions_.end() || --it->second > 0) {
        return;
    }
    sessions_.erase(it);
    // The process is gone: like the kernel at exit, close what it left open.
    for (auto h = handles_.begin(); h != handles_.end();) {
        // erase returns the iterator after the removed entry; stepping on from the erased one
        // would be invalid.
        h = h->second.session == session ? handles_.erase(h) : std::next(h);
    }
}

// Handle numbers come from one counter shared by the sessions, so the owner is checked here:
// another session's handle looks the same as a number that is not open. The pointer aims into the
// map and holds until that entry is erased.
Kernel::Handle* Kernel::find(std::uint64_t session, std::uint32_t handle)
{
    const auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.session != session) {
        return nullptr;
    }
    return &it->second;
}

std::int32_t Kernel::open(std::uint64_t session, const std::string& path, std::uint32_t flags)
{
    // The handle is built on the stack and enters handles_ only after the switch, so a failed open
    // leaves no entry and uses up no number.
    Handle h;
    h.session = session;
    // The access mode is a value, not a set of flags: O_RDONLY is 0 on Linux, so it has to be
    // compared, not tested as a bit.
    const std::uint32_t mode = flags & O_ACCMODE;
    h.canRead = mode == O_RDONLY || mode == O_RDWR;
    h.canWrite = mode == O_WRONLY || mode == O_RDWR;

    const ParsedPath parsed = parsePath(path);
    switch (parsed.kind) {
    case ParsedPath::Kind::I2cNode:
        if (!board_.busPresent(parsed.a)) {
            board_.log().add("dev open " + path + " failed: no such device node");
            return -ENOENT;
        }
        h.kind = Kind::I2c;
        h.bus = parsed.a;
        board_.log().add("dev open " + path);
        break;
    case ParsedPath::Kind::SpiNode:
        if (board_.spiNode(parsed.a, parsed.b) == nullptr) {
            board_.log().add("dev open " + path + " failed: no such device node");
            return -ENOENT;
        }
        h.kind = Kind::Spi;
        h.bus = parsed.a;
        h.cs = parsed.b;
        board_.log().add("dev open " + path);
        break;
    case ParsedPath::Kind::GpioExport:
        // Write-only attribute: asking to read it is refused even for root.
        if (h.canRead) {
            return -EACCES;
        }
        h.kind = Kind::GpioExport;
        break;
    case ParsedPath::Kind::GpioFile: {
        const std::int32_t r = openGpio(h, parsed.rest);
        if (r < 0) {
            return r;
        }
        // The line's folder shows up a little after the export.
        h.line = parsed.a;
        if (!board_.gpio().visible(h.line)) {
            return -ENOENT;
        }
        // Edges counted before the open are taken as seen, so poll does not signal them on a fresh
        // handle.
        h.seenEvents = board_.gpio().events(h.line);
        break;
    }
    case ParsedPath::Kind::Directory:
        return -EISDIR;
    case ParsedPath::Kind::None:
        return -ENOENT;
    }
    // Handles travel as positive 32-bit results; a very long run wraps.
    while (handles_.count(nextHandle_) > 0 || nextHandle_ == 0 || nextHandle_ > 0x7FFFFFFFU) {
        // Numbers in use are skipped. After 0x7FFFFFFF the counter stands at 0x80000000, which
        // would turn negative in the result and read as an errno, so it goes back to 1.
        nextHandle_ = nextHandle_ > 0x7FFFFFFFU ? 1 : nextHandle_ + 1;
    }
    const std::uint32_t id = nextHandle_++;
    handles_.emplace(id, h);
    return static_cast<std::int32_t>(id);
}

// Sets only the kind, from the file name inside the line's folder; open fills in the line and
// checks that it is visible. access calls this with a throwaway handle just to test the name.
std::int32_t Kernel::openGpio(Handle& h, const std::string& rest)
{
    if (rest == "direction") {
        h.kind = Kind::GpioDirection;
    } else if (rest == "value") {
        h.kind = Kind::GpioValue;
    } else if (rest == "edge") {
        h.kind = Kind::GpioEdge;
    } else {
        return -ENOENT;
    }
    return 0;
}

std::int32_t Kernel::close(std::uint64_t session, std::uint32_t handle)
{
    Handle* h = find(session, handle);
    if (h == nullptr) {
        return -EBADF;
    }
    handles_.erase(handle);
    return 0;
}

std::int32_t Kernel::access(const std::string& path, std::uint32_t mode)
{
    (void)mode; // the simulator's clients are root: existence is all
    const ParsedPath parsed = parsePath(path);
    switch (parsed.kind) {
    case ParsedPath::Kind::I2cNode:
        return board_.busPresent(parsed.a) ? 0 : -ENOENT;
    case ParsedPath::Kind::SpiNode:
        return board_.spiNode(parsed.a, parsed.b) != nullptr ? 0 : -ENOENT;
    case ParsedPath::Kind::GpioExport:
        return 0;
    case ParsedPath::Kind::Directory:
        if (parsed.a < 0) {
            return 0; // /sys/class/gpio itself
        }
        return board_.gpio().visible(parsed.a) ? 0 : -ENOENT;
    case ParsedPath::Kind::GpioFile: {
        Handle probe;
        if (openGpio(probe, parsed.rest) < 0) {
            return -ENOENT;
        }
        return board_.gpio().visible(parsed.a) ? 0 : -ENOENT;
    }
    case ParsedPath::Kind::None:
        break;
    }
    return -ENOENT;
}

KernelResult Kernel::read(
    std::uint64_t session, std::uint32_t handle, std::uint32_t count, std::vector<std::uint8_t>& out)
{
    out.clear();
    Handle* h = find(session, handle);
    if (h == nullptr || !h->canRead) {
        return {-EBADF, 0};
    }
    switch (h->kind) {
    case Kind::I2c: {
        // i2c-dev: a plain read from the address I2C_SLAVE chose, at most
        // 8192 bytes at a time.
        std::vector<I2cMessage> messages(1);
        messages[0].address = static_cast<std::uint16_t>(h->slave);
        messages[0].read = true;
        // The cap has to come before the cast: a count of 65537 cut to 16 bits would ask for 1
        // byte.
        messages[0].length = static_cast<std::uint16_t>(count > 8192 ? 8192 : count);
        const KernelResult r = i2cTransfer(*h, messages);
        if (r.value < 0) {
            return r;
        }
        out = messages[0].data;
        return {static_cast<std::int32_t>(out.size()), r.delay};
    }
    case Kind::Spi:
        return {-EINVAL, 0};
    case Kind::GpioExport:
        return {-EIO, 0};
    case Kind::GpioDirection:
    case Kind::GpioValue:
    case Kind::GpioEdge:
        break;
    }
    // The export is tested on each read and not only at open, so a handle whose line is no longer
    // exported gets ENODEV.
    if (!board_.gpio().exported(h->line)) {
        return {-ENODEV, 0};
    }
    // sysfs makes the text afresh when a read starts at the beginning;
    // that read is also what acknowledges an edge for poll.
    const std::string content = gpioContent(*h);
    // A read that continues from a later offset must not acknowledge, or an edge that came between
    // two short reads would be lost to poll.
    if (h->offset == 0 && h->kind == Kind::GpioValue) {
        h->seenEvents = board_.gpio().events(h->line);
    }
    // The text "1\n" has 2 bytes, so after a full read the offset is 2 and the next read returns
    // 0, even if the level has changed since. A client seeks back to 0 to get the new value.
    if (h->offset >= static_cast<std::int64_t>(content.size())) {
        return {0, 0};
    }
    const std::size_t from = static_cast<std::size_t>(h->offset);
    const std::size_t n = std::min<std::size_t>(count, content.size() - from);
    out.assign(content.begin() + static_cast<std::ptrdiff_t>(from),
        content.begin() + static_cast<std::ptrdiff_t>(from + n));
    h->offset += static_cast<std::int64_t>(n);
    return {static_cast<std::int32_t>(n), 0};
}

KernelResult Kernel::write(std::uint64_t session, std::uint32_t handle, std::span<const std::uint8_t> data)
{
    Handle* h = find(session, handle);
    if (h == nullptr || !h->canWrite) {
        return {-EBADF, 0};
    }
    switch (h->kind) {
    case Kind::I2c: {
        // An oversized write becomes a short one: of 10000 bytes the first 8192 are sent and 8192
        // is returned, and the caller has to write the rest as a further message.
        if (data.size() > 8192) {
            data = data.first(8192);
        }
        std::vector<I2cMessage> messages(1);
        messages[0].address = static_cast<std::uint16_t>(h->slave);
        messages[0].data.assign(data.begin(), data.end());
        const KernelResult r = i2cTransfer(*h, messages);
        return r.value < 0 ? r : KernelResult {static_cast<std::int32_t>(data.size()), r.delay};
    }
    case Kind::Spi:
        return {-EINVAL, 0};
    default:
        // The sysfs files ignore the offset on a write and leave it as it was, so writing a value
        // does not rewind the handle for the next read.
        return writeGpio(*h, data);
    }
}

std::int32_t Kernel::lseek(
    std::uint64_t session, std::uint32_t handle, std::int64_t offset, int whence, std::int64_t& position)
{
    Handle* h = find(session, handle);
    if (h == nullptr) {
        return -EBADF;
    }
    if (h->kind == Kind::I2c || h->kind == Kind::Spi) {
        return -ESPIPE; // character devices without a seek method
    }
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = h->offset;
    } else if (whence == SEEK_END) {
        // The end is that of the text as it is now: 4 for "out\n", 3 for "in\n", and 0 for the
        // export file, which has no text.
        base = static_cast<std::int64_t>(gpioContent(*h).size());
    } else if (whence != SEEK_SET) {
        return -EINVAL;
    }
    // The position may not fall below zero: from base 2 an offset of -2 gives 0, while -3 is
    // refused and the old position stays. Going past the end is allowed; a read there returns 0.
    if (offset < -base) {
        return -EINVAL;
    }
    h->offset = base + offset;
    position = h->offset;
    return 0;
}

// Answers at once, with one result for each entry in the same order; a bad handle gets POLLNVAL in
// its own place and the others are still answered. Nothing is marked as seen here, so a pending
// edge is reported again until the value is read from offset 0.
std::vector<std::uint16_t> Kernel::poll(std::uint64_t session, std::span<const PollEntry> entries)
{
    std::vector<std::uint16_t> revents;
    revents.reserve(entries.size());
    for (const PollEntry& e : entries) {
        const Handle* h = find(session, e.handle);
        if (h == nullptr) {
            revents.push_back(POLLNVAL);
            continue;
        }
        std::uint16_t mask = kDefaultPollMask;
        // A sysfs value file signals an edge the host has not yet read
        // past with POLLERR and POLLPRI.
        if (h->kind == Kind::GpioValue && board_.gpio().events(h->line) != h->seenEvents) {
            mask |= POLLERR | POLLPRI;
        }
        // POLLERR comes through even when it was not asked for, POLLPRI only on request. With
        // events set to POLLPRI, a pending edge gives POLLPRI and POLLERR, and a quiet line gives
        // 0.
        revents.push_back(static_cast<std::uint16_t>(mask & (e.events | POLLERR | POLLHUP)));
    }
    return revents;
}

} // namespace boardsim
