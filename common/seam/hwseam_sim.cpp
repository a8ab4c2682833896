// The simulated side of the seam. Every call becomes one request to the
// board simulator and waits for its reply; the simulator plays the kernel
// and the devices, so this file only moves arguments and results.
#include "hwseam_sim.h"

#include "hwseam_wire.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <mutex>
#include <optional>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace hwseam::sim {
namespace {

using wire::Op;

// What the process knows about the simulator: where it is, which session
// this process is, which of its descriptors stand for simulated files, and
// the connections not in use at the moment.
struct Client {
    std::mutex mutex;
    std::string socketPath;
    std::uint64_t generation = 0;
    std::uint64_t session = 0;
    struct Placeholder {
        std::uint32_t handle;
        std::uint64_t generation;
    };
    std::unordered_map<int, Placeholder> placeholders;
    // A call takes a connection of its own for as long as it waits, so a
    // thread waiting for an edge holds up no other thread. The connections
    // live as long as the process (or the simulator it points at), so the
    // session, and every descriptor in it, lives as long too.
    std::vector<int> idle;
};

Client& client()
{
    static Client c;
    return c;
}

// A connection borrowed from the pool for one call.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { giveBack(); }

    // False, with errno set, when no connection to the simulator can be had.
    bool take();
    int sock() const { return sock_; }
    // The connection is out of step with the simulator: close it instead of
    // giving it back.
    void broken()
    {
        const int saved = errno;
        if (sock_ >= 0) {
            ::close(sock_);
            sock_ = -1;
        }
        errno = saved;
    }

private:
    void giveBack();
    int sock_ = -1;
    std::uint64_t generation_ = 0;
};

bool sendAll(int sock, const std::vector<std::uint8_t>& frame)
{
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(sock, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool recvAll(int sock, std::uint8_t* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(sock, out + done, size - done, 0);
        if (n == 0) {
            errno = ECONNRESET;
            return false;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> receiveFrame(int sock)
{
    std::uint8_t prefix[4];
    if (!recvAll(sock, prefix, sizeof prefix)) {
        return std::nullopt;
    }
    const std::uint32_t length = wire::frameLength(prefix);
    if (length < 4 || length > wire::kMaxFrame) {
        errno = EPROTO;
        return std::nullopt;
    }
    std::vector<std::uint8_t> body(length);
    if (!recvAll(sock, body.data(), body.size())) {
        return std::nullopt;
    }
    return body;
}

// A new connection to the simulator at `path`, greeted.
int greetedConnection(const std::string& path, std::uint64_t session)
{
    const int sock = wire::connectTo(path);
    if (sock < 0) {
        return -1;
    }
    wire::Writer hello;
    hello.u8(static_cast<std::uint8_t>(Op::Hello));
    hello.u16(wire::kVersion);
    hello.u64(session);
    hello.u32(static_cast<std::uint32_t>(::getpid()));
    const bool sent = sendAll(sock, hello.frame());
    auto reply = sent ? receiveFrame(sock) : std::nullopt;
    if (!reply) {
        const int saved = errno;
        ::close(sock);
        errno = saved;
        return -1;
    }
    wire::Reader r(*reply);
    const std::int32_t result = r.i32();
    if (!r.ok() || result < 0) {
        ::close(sock);
        errno = r.ok() ? -result : EPROTO;
        return -1;
    }
    return sock;
}

bool Connection::take()
{
    std::string path;
    std::uint64_t session = 0;
    {
        Client& c = client();
        std::lock_guard<std::mutex> lock(c.mutex);
        generation_ = c.generation;
        if (!c.idle.empty()) {
            sock_ = c.idle.back();
            c.idle.pop_back();
            return true;
        }
        path = c.socketPath;
        session = c.session;
    }
    sock_ = greetedConnection(path, session);
    return sock_ >= 0;
}

void Connection::giveBack()
{
    if (sock_ < 0) {
        return;
    }
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (generation_ == c.generation) {
        c.idle.push_back(sock_);
    } else {
        ::close(sock_);
    }
    sock_ = -1;
}

// Sends one request and returns the reply body, or nothing with errno set
// when the simulator cannot be reached. A broken connection is closed so
// that the next call starts afresh.
std::optional<std::vector<std::uint8_t>> call(wire::Writer& request)
{
    Connection conn;
    if (!conn.take()) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> reply;
    if (sendAll(conn.sock(), request.frame())) {
        reply = receiveFrame(conn.sock());
    }
    if (!reply) {
        conn.broken();
    }
    return reply;
}

// The handle behind one of our descriptors, or nothing (EBADF) for a
// descriptor that is not ours or belongs to an earlier simulator.
std::optional<std::uint32_t> handleOf(int fd)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto it = c.placeholders.find(fd);
    if (it == c.placeholders.end() || it->second.generation != c.generation) {
        errno = EBADF;
        return std::nullopt;
    }
    return it->second.handle;
}

// A request for an existing descriptor: the operation and the handle.
std::optional<wire::Writer> requestFor(Op op, int fd)
{
    const auto handle = handleOf(fd);
    if (!handle) {
        return std::nullopt;
    }
    wire::Writer w;
    w.u8(static_cast<std::uint8_t>(op));
    w.u32(*handle);
    return w;
}

// Reads the result of a reply: true for success; false with errno set for a
// failure the simulator reported or a reply that does not parse.
bool succeeded(wire::Reader& r, std::int32_t& result)
{
    result = r.i32();
    if (!r.ok()) {
        errno = EPROTO;
        return false;
    }
    if (result < 0) {
        errno = -result;
        return false;
    }
    return true;
}

// For replies that carry nothing but the result.
int plainResult(std::optional<wire::Writer> request)
{
    if (!request) {
        return -1;
    }
    const auto body = call(*request);
    if (!body) {
        return -1;
    }
    wire::Reader r(*body);
    std::int32_t result = 0;
    return succeeded(r, result) ? result : -1;
}

int spiScalar(int fd, wire::SpiRequest request, bool isWrite, bool wide, void* arg)
{
    auto w = requestFor(Op::SpiIoctl, fd);
    if (!w) {
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    w->u8(static_cast<std::uint8_t>(request));
    if (isWrite) {
        std::uint32_t value = 0;
        if (wide) {
            std::memcpy(&value, arg, sizeof value);
        } else {
            value = *static_cast<const std::uint8_t*>(arg);
        }
        w->u32(value);
        return plainResult(std::move(w));
    }
    const auto body = call(*w);
    if (!body) {
        return -1;
    }
    wire::Reader r(*body);
    std::int32_t result = 0;
    if (!succeeded(r, result)) {
        return -1;
    }
    const std::uint32_t value = r.u32();
    if (!r.ok()) {
        errno = EPROTO;
        return -1;
    }
    if (wide) {
        std::memcpy(arg, &value, sizeof value);
    } else {
        *static_cast<std::uint8_t*>(arg) = static_cast<std::uint8_t>(value);
    }
    return result;
}

int spiMessage(int fd, unsigned long request, void* arg)
{
    const std::size_t size = _IOC_SIZE(request);
    if (size % sizeof(spi_ioc_transfer) != 0) {
        errno = EINVAL;
        return -1;
    }
    const std::size_t count = size / sizeof(spi_ioc_transfer);
    if (count > wire::kMaxSpiTransfers) {
        errno = EMSGSIZE;
        return -1;
    }
    auto w = requestFor(Op::SpiIoctl, fd);
    if (!w) {
        return -1;
    }
    if (count > 0 && arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    auto* transfers = static_cast<spi_ioc_transfer*>(arg);
    w->u8(static_cast<std::uint8_t>(wire::SpiRequest::Message));
    w->u32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const spi_ioc_transfer& t = transfers[i];
        if (t.len > wire::kMaxReadCount) {
            errno = EMSGSIZE;
            return -1;
        }
        w->u32(t.len);
        w->u32(t.speed_hz);
        w->u16(t.delay_usecs);
        w->u8(t.bits_per_word);
        w->u8(t.cs_change);
        w->u8(t.tx_buf != 0 ? 1 : 0);
        w->u8(t.rx_buf != 0 ? 1 : 0);
        if (t.tx_buf != 0) {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel's own encoding of a buffer
            w->bytes({reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(t.tx_buf)), t.len});
        }
    }
    const auto body = call(*w);
    if (!body) {
        return -1;
    }
    wire::Reader r(*body);
    std::int32_t result = 0;
    if (!succeeded(r, result)) {
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto rx = r.bytes(wire::kMaxReadCount);
        const spi_ioc_transfer& t = transfers[i];
        if (r.ok() && t.rx_buf != 0) {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel's own encoding of a buffer
            auto* out = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(t.rx_buf));
            std::memcpy(out, rx.data(), rx.size() < t.len ? rx.size() : t.len);
        }
    }
    if (!r.ok()) {
        errno = EPROTO;
        return -1;
    }
    return result;
}

// Waits for the reply to a Poll while also watching the process's own
// descriptors; if one of those fires first, the simulator is told to stop
// waiting and answers at once.
std::optional<std::vector<std::uint8_t>> awaitPollReply(int sock, std::vector<pollfd>& own)
{
    std::vector<pollfd> set;
    set.push_back({sock, POLLIN, 0});
    set.insert(set.end(), own.begin(), own.end());
    for (;;) {
        const int n = ::poll(set.data(), set.size(), -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        break;
    }
    for (std::size_t i = 0; i < own.size(); ++i) {
        own[i].revents = set[i + 1].revents;
    }
    if ((set[0].revents & POLLIN) == 0) {
        wire::Writer cancel;
        cancel.u8(static_cast<std::uint8_t>(Op::Cancel));
        if (!sendAll(sock, cancel.frame())) {
            return std::nullopt;
        }
    }
    return receiveFrame(sock);
}

} // namespace

void configure(const std::string& socketPath)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const int sock : c.idle) {
        ::close(sock);
    }
    c.idle.clear();
    c.socketPath = socketPath;
    ++c.generation;
    std::random_device random;
    c.session
        = (static_cast<std::uint64_t>(random()) << 32) ^ random() ^ static_cast<std::uint64_t>(::getpid());
}

int open(const char* path, int flags)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    wire::Writer w;
    w.u8(static_cast<std::uint8_t>(Op::Open));
    w.text(path);
    w.u32(static_cast<std::uint32_t>(flags));
    const auto body = call(w);
    if (!body) {
        return -1;
    }
    wire::Reader r(*body);
    std::int32_t handle = 0;
    if (!succeeded(r, handle)) {
        return -1;
    }
    // A real descriptor number stands for the simulated file, so that it
    // never collides with one of the process's own.
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    Client& c = client();
    if (fd < 0) {
        const int saved = errno;
        wire::Writer closeRequest;
        closeRequest.u8(static_cast<std::uint8_t>(Op::Close));
        closeRequest.u32(static_cast<std::uint32_t>(handle));
        call(closeRequest);
        errno = saved;
        return -1;
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    c.placeholders[fd] = {static_cast<std::uint32_t>(handle), c.generation};
    return fd;
}

int close(int fd)
{
    Client& c = client();
    std::optional<Client::Placeholder> entry;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        const auto it = c.placeholders.find(fd);
        if (it == c.placeholders.end()) {
            errno = EBADF;
            return -1;
        }
        entry = it->second;
        generation = c.generation;
        c.placeholders.erase(it);
    }
    ::close(fd);
    if (entry->generation != generation) {
        errno = EBADF;
        return -1;
    }
    wire::Writer w;
    w.u8(static_cast<std::uint8_t>(Op::Close));
    w.u32(entry->handle);
    return plainResult(std::move(w));
}

ssize_t read(int fd, void* buf, std::size_t count)
{
    auto w = requestFor(Op::Read, fd);
    if (!w) {
        return -1;
    }
    const auto asked = static_cast<std::uint32_t>(count < wire::kMaxReadCount ? count : wire::kMaxReadCount);
    w->u32(asked);
    const auto body = call(*w);
    if (!body) {
        return -1;
    }
    wire::Reader r(*body);
    std::int32_t result = 0;
    if (!succeeded(r, result)) {
        return -1;
    }
    const auto data = r.bytes(asked);
    if (!r.ok()) {
        errno = EPROTO;
        return -1;
    }
    if (!data.empty()) {
        std::memcpy(buf, data.data(), data.size());
    }
    return static_cast<ssize_t>(data.size());
}

ssize_t write(int fd, const void* buf, std::size_t count)
{
    auto w = requestFor(Op::Write, fd);
    if (!w) {
        return -1;
    }
    const std::size_t sent = count < wire::kMaxReadCount ? count : wire::kMaxReadCount;
    w->bytes({static_cast<const std::uint8_t*>(buf), sent});
    return plainResult(std::move(w));
}

off_t lseek(int fd, off_t offset, int whence)
{
    auto w = requestFor(Op::Lseek, fd);
    if (!w) {
        return -1;
    }
    w->i64(offset);
    w->u8(static_cast<std::uint8_t>(whence));
    const auto body = call(*w);
    if (!body) {
        return -1;
    }
    wire::Reader r(*body);
    std::int32_t result = 0;
    if (!succeeded(r, result)) {
        return -1;
    }
    const std::int64_t position = r.i64();
    if (!r.ok()) {
        errno = EPROTO;
        return -1;
    }
    return static_cast<off_t>(position);
}

int access(const char* path, int mode)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    wire::Writer w;
    w.u8(static_cast<std::uint8_t>(Op::Access));
    w.text(path);
    w.u32(static_cast<std::uint32_t>(mode));
    return plainResult(std::move(w));
}

int poll(pollfd* fds, nfds_t nfds, int timeoutMs)
{
    // Split the set: simulated files go to the simulator, the process's
    // own descriptors stay here.
    std::vector<std::size_t> simIndex;
    std::vector<std::uint32_t> simHandles;
    std::vector<std::size_t> ownIndex;
    std::vector<pollfd> own;
    {
        Client& c = client();
        std::lock_guard<std::mutex> lock(c.mutex);
        for (nfds_t i = 0; i < nfds; ++i) {
            fds[i].revents = 0;
            const auto it = c.placeholders.find(fds[i].fd);
            if (it != c.placeholders.end()) {
                if (it->second.generation != c.generation) {
                    fds[i].revents = POLLNVAL;
                    continue;
                }
                simIndex.push_back(i);
                simHandles.push_back(it->second.handle);
            } else {
                ownIndex.push_back(i);
                own.push_back(fds[i]);
            }
        }
    }
    if (simIndex.empty()) {
        return ::poll(fds, nfds, timeoutMs);
    }
    if (simIndex.size() > wire::kMaxPollEntries) {
        errno = EINVAL;
        return -1;
    }
    Connection conn;
    if (!conn.take()) {
        return -1;
    }
    const int sock = conn.sock();
    // With descriptors of our own in the set, look at them first: if one is
    // ready already, the simulator need not wait at all.
    int ownReady = 0;
    if (!own.empty()) {
        ownReady = ::poll(own.data(), own.size(), 0);
        if (ownReady < 0) {
            return -1;
        }
    }
    wire::Writer w;
    w.u8(static_cast<std::uint8_t>(Op::Poll));
    w.i32(ownReady > 0 ? 0 : timeoutMs);
    w.u32(static_cast<std::uint32_t>(simIndex.size()));
    for (std::size_t k = 0; k < simIndex.size(); ++k) {
        w.u32(simHandles[k]);
        w.u16(static_cast<std::uint16_t>(fds[simIndex[k]].events));
    }
    std::optional<std::vector<std::uint8_t>> body;
    if (!sendAll(sock, w.frame())) {
        body = std::nullopt;
    } else if (own.empty() || ownReady > 0) {
        body = receiveFrame(sock);
    } else {
        body = awaitPollReply(sock, own);
    }
    if (!body) {
        conn.broken();
        return -1;
    }
    wire::Reader r(*body);
    std::int32_t result = 0;
    if (!succeeded(r, result)) {
        return -1;
    }
    int ready = 0;
    for (std::size_t k = 0; k < simIndex.size(); ++k) {
        fds[simIndex[k]].revents = static_cast<short>(r.u16());
        ready += fds[simIndex[k]].revents != 0 ? 1 : 0;
    }
    if (!r.ok()) {
        errno = EPROTO;
        return -1;
    }
    for (std::size_t k = 0; k < ownIndex.size(); ++k) {
        fds[ownIndex[k]].revents = own[k].revents;
        ready += own[k].revents != 0 ? 1 : 0;
    }
    for (nfds_t i = 0; i < nfds; ++i) {
        ready += fds[i].revents == POLLNVAL ? 1 : 0;
    }
    return ready;
}

int i2cSetSlave(int fd, unsigned long address, bool force)
{
    auto w = requestFor(Op::I2cSlave, fd);
    if (!w) {
        return -1;
    }
    // Addresses beyond 32 bits are as invalid as any above 0x3FF; send one
    // that the simulator refuses the same way.
    w->u32(address > 0xFFFFFFFFUL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(address));
    w->u8(force ? 1 : 0);
    return plainResult(std::move(w));
}

int i2cRdwr(int fd, i2c_rdwr_ioctl_data* data)
{
    auto w = requestFor(Op::I2cRdwr, fd);
    if (!w) {
        return -1;
    }
    if (data == nullptr || (data->nmsgs > 0 && data->msgs == nullptr)) {
        errno = EFAULT;
        return -1;
    }
    // The same limits as the kernel's, checked before anything is sent.
    if (data->nmsgs > wire::kMaxI2cMessages) {
        errno = EINVAL;
        return -1;
    }
    w->u32(data->nmsgs);
    for (std::uint32_t i = 0; i < data->nmsgs; ++i) {
        const i2c_msg& m = data->msgs[i];
        if (m.len > wire::kMaxI2cMessageLength) {
            errno = EINVAL;
            return -1;
        }
        w->u16(m.addr);
        w->u16(m.flags);
        w->u16(m.len);
        if ((m.flags & I2C_M_RD) == 0) {
            w->bytes({m.buf, m.len});
        }
    }
    const auto body = call(*w);
    if (!body) {
        return -1;
    }
    wire::Reader r(*body);
    std::int32_t result = 0;
    if (!succeeded(r, result)) {
        return -1;
    }
    for (std::uint32_t i = 0; i < data->nmsgs; ++i) {
        const auto bytes = r.bytes(wire::kMaxI2cMessageLength);
        i2c_msg& m = data->msgs[i];
        if (r.ok() && (m.flags & I2C_M_RD) != 0) {
            std::memcpy(m.buf, bytes.data(), bytes.size() < m.len ? bytes.size() : m.len);
        }
    }
    if (!r.ok()) {
        errno = EPROTO;
        return -1;
    }
    return result;
}

int i2cSmbus(int fd, i2c_smbus_ioctl_data* args)
{
    auto w = requestFor(Op::I2cSmbus, fd);
    if (!w) {
        return -1;
    }
    if (args == nullptr) {
        errno = EFAULT;
        return -1;
    }
    w->u8(args->read_write);
    w->u8(args->command);
    w->u32(args->size);
    std::uint8_t block[wire::kSmbusBlockSize] = {};
    if (args->data != nullptr) {
        std::memcpy(block, args->data->block, sizeof block);
    }
    w->bytes({block, args->data != nullptr ? sizeof block : 0});
    const auto body = call(*w);
    if (!body) {
        return -1;
    }
    wire::Reader r(*body);
    std::int32_t result = 0;
    if (!succeeded(r, result)) {
        return -1;
    }
    const auto data = r.bytes(wire::kSmbusBlockSize);
    if (!r.ok()) {
        errno = EPROTO;
        return -1;
    }
    if (args->data != nullptr && args->read_write == I2C_SMBUS_READ) {
        std::memcpy(args->data->block, data.data(), data.size());
    }
    return result;
}

int spiIoctl(int fd, unsigned long request, void* arg)
{
    using wire::SpiRequest;
    switch (request) {
    case SPI_IOC_RD_MODE:
        return spiScalar(fd, SpiRequest::ReadMode, false, false, arg);
    case SPI_IOC_WR_MODE:
        return spiScalar(fd, SpiRequest::WriteMode, true, false, arg);
    case SPI_IOC_RD_LSB_FIRST:
        return spiScalar(fd, SpiRequest::ReadLsbFirst, false, false, arg);
    case SPI_IOC_WR_LSB_FIRST:
        return spiScalar(fd, SpiRequest::WriteLsbFirst, true, false, arg);
    case SPI_IOC_RD_BITS_PER_WORD:
        return spiScalar(fd, SpiRequest::ReadBitsPerWord, false, false, arg);
    case SPI_IOC_WR_BITS_PER_WORD:
        return spiScalar(fd, SpiRequest::WriteBitsPerWord, true, false, arg);
    case SPI_IOC_RD_MAX_SPEED_HZ:
        return spiScalar(fd, SpiRequest::ReadMaxSpeed, false, true, arg);
    case SPI_IOC_WR_MAX_SPEED_HZ:
        return spiScalar(fd, SpiRequest::WriteMaxSpeed, true, true, arg);
    case SPI_IOC_RD_MODE32:
        return spiScalar(fd, SpiRequest::ReadMode32, false, true, arg);
    case SPI_IOC_WR_MODE32:
        return spiScalar(fd, SpiRequest::WriteMode32, true, true, arg);
    default:
        break;
    }
    if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 && _IOC_DIR(request) == _IOC_WRITE) {
        return spiMessage(fd, request, arg);
    }
    if (!handleOf(fd)) {
        return -1;
    }
    errno = ENOTTY;
    return -1;
}

} // namespace hwseam::sim
