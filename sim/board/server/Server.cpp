/*
 * Runs the simulator's event loop over the listening sockets, the clients and a stop descriptor,
 * with the board's timers driven in between. Bytes collect in a connection's in buffer, are cut
 * into seam frames or control lines and answered through the kernel or the commands; replies queue
 * in out until the socket takes them. A seam client has one request open at a time: while its
 * reply is held back or its poll waits, later requests stay buffered. Dropping a client only marks
 * it, and run closes and erases it at the end of the pass, so references stay valid until then.
 */
#include "Server.h"

#include "SeamRequests.h"
#include "hwseam_wire.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace boardsim {

namespace {

// A client that stops reading its replies is dropped before its backlog
// can eat the simulator's memory.
constexpr std::size_t kMaxBacklog = 64 * 1024 * 1024;
// Held against what is buffered while no newline has come.
constexpr std::size_t kMaxControlLine = 64 * 1024;

} // namespace

// One client and its buffers. Once closing is set it is not cleared again, and whatever is left in
// out is lost when run erases the connection.
struct Server::Connection {
    Id id = 0;
    int fd = -1;
    bool seam = false;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    bool closing = false;

    // Seam clients: the greeting, and a reply that is being held back.
    bool greeted = false;
    std::uint64_t session = 0;
    std::uint32_t pid = 0;
    // None lets the next request be served. Reply means the answer is finished and waits for the
    // timer; Poll means it is not decided yet, and the timer is set only if the poll has a
    // positive timeout.
    enum class Wait { None, Reply, Poll } wait = Wait::None;
    std::optional<Timers::Id> timer;
    std::vector<PollEntry> pollEntries;

    std::string name() const
    {
        return std::string(seam ? "seam" : "control") + " client " + std::to_string(id);
    }
};

Server::Server(Board& board, Kernel& kernel, Commands& commands)
    : board_(board)
    , kernel_(kernel)
    , commands_(commands)
{
    // The callback holds this, which is why the destructor takes it back.
    commands_.setClientsReport([this] { return clientsReport(); });
}

std::vector<std::string> Server::clientsReport() const
{
    std::vector<std::string> lines;
    for (const auto& [id, c] : connections_) {
        std::string line = c->name();
        if (c->seam && c->greeted) {
            line += " (pid " + std::to_string(c->pid) + ")";
        }
        if (c->wait == Connection::Wait::Poll) {
            line += ": waiting in poll";
        } else if (c->wait == Connection::Wait::Reply) {
            line += ": held up by the bus";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

Server::~Server()
{
    // The commands, timers and kernel are only referenced here, so what was registered with them
    // must be withdrawn: the report and the timer callbacks hold this, and the kernel has the
    // sessions of greeted clients.
    commands_.setClientsReport({});
    for (auto& [id, c] : connections_) {
        if (c->timer) {
            board_.timers().cancel(*c->timer);
        }
        if (c->seam && c->greeted) {
            kernel_.leave(c->session);
        }
        ::close(c->fd);
    }
}

// Returns when stopFd reports anything or ppoll fails for a reason other than a signal. Clients
// still connected then are closed by the destructor.
void Server::run(int seamListen, int controlListen, int stopFd)
{
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({seamListen, POLLIN, 0});
        fds.push_back({controlListen, POLLIN, 0});
        // Runs parallel to the client entries of fds, which start after the three fixed ones:
        // ids[0] belongs to fds[3]. Clients accepted during this pass are in neither list and are
        // first polled in the next.
        std::vector<Id> ids;
        for (const auto& [id, c] : connections_) {
            short events = POLLIN;
            // Asked for only with bytes queued. An idle socket is normally writable, so asking
            // without need would make ppoll return at once and the loop spin.
            if (!c->out.empty()) {
                events |= POLLOUT;
            }
            fds.push_back({c->fd, events, 0});
            ids.push_back(id);
        }
        timespec wait {};
        timespec* waitPtr = nullptr;
        if (const auto next = board_.timers().next()) {
            // An overdue timer gives 0, as ppoll refuses a negative time. With 1,500,000
            // microseconds left, tv_sec is 1 and tv_nsec 500,000,000. With no timer waitPtr stays
            // null and only a descriptor or a signal ends the wait.
            const Micros left = std::max<Micros>(0, *next - board_.clock().now());
            wait.tv_sec = static_cast<time_t>(left / kSecond);
            wait.tv_nsec = static_cast<long>((left % kSecond) * 1000);
            waitPtr = &wait;
        }
        const int n = ::ppoll(fds.data(), fds.size(), waitPtr, nullptr);
        if (n < 0 && errno != EINTR) {
            board_.log().add(std::string("simulator: poll failed: ") + std::strerror(errno));
            return;
        }
        if (n > 0) {
            if (fds[0].revents != 0) {
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                accept(seamListen, true);
            }
            if ((fds[2].revents & POLLIN) != 0) {
                accept(controlListen, false);
            }
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const auto it = connections_.find(ids[i]);
                if (it == connections_.end()) {
                    continue;
                }
                Connection& c = *it->second;
                const short re = fds[i + 3].revents;
                // A hangup or error also goes through recv, which reports it and so gets the
                // client dropped.
                if ((re & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    readFrom(c);
                }
                // readFrom may just have dropped this client.
                if (!c.closing && (re & POLLOUT) != 0) {
                    flush(c);
                }
            }
        }
        // Due timers run on every pass, also after a timeout or a signal. checkPolls follows
        // because both the requests above and the timers can change what a poll waits for.
        board_.timers().runDue(board_.clock().now());
        checkPolls();
        // Connections whose held-back reply has gone out may have more
        // requests waiting in their buffers.
        for (auto& [id, c] : connections_) {
            // Those bytes have already left the socket, so ppoll would not wake for them; without
            // this step they would lie there until the client sent more.
            if (c->seam && !c->closing && c->wait == Connection::Wait::None && !c->in.empty()) {
                serveSeam(*c);
            }
        }
        // The only place besides the destructor where a connection ends. Handlers must not erase
        // one themselves, since they are called from loops over the map and with references into
        // it.
        for (auto it = connections_.begin(); it != connections_.end();) {
            Connection& c = *it->second;
            if (!c.closing) {
                ++it;
                continue;
            }
            if (c.timer) {
                board_.timers().cancel(*c.timer);
            }
            if (c.seam && c.greeted) {
                kernel_.leave(c.session);
            }
            ::close(c.fd);
            it = connections_.erase(it);
        }
    }
}

// Takes one client a pass; another one waiting keeps the listening socket readable. The socket
// must not block, because readFrom and flush go on until they see EAGAIN.
void Server::accept(int listenFd, bool seam)
{
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    auto c = std::make_unique<Connection>();
    // Ids count up and are not handed out again on close, so a timer callback that looks up an old
    // id does not find a newer client.
    c->id = nextId_++;
    c->fd = fd;
    c->seam = seam;
    connections_.emplace(c->id, std::move(c));
}

// An empty reason leaves no line in the log. Since the function only sets a mark, callers have to
// return or test closing before they go on with the client.
void Server::drop(Connection& c, const std::string& why)
{
    if (!why.empty()) {
        board_.log().add(c.name() + ": " + why + "; dropped");
    }
    c.closing = true;
}

void Server::readFrom(Connection& c)
{
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.insert(c.in.end(), buf, buf + n);
            // Nothing is served until the socket is drained, and nothing but a Cancel while a
            // reply is pending, so this bounds how far a client may send ahead.
            if (c.in.size() > 2 * static_cast<std::size_t>(hwseam::wire::kMaxFrame)) {
                drop(c, "sends more than it lets us answer");
                return;
            }
            continue;
        }
        if (n == 0) {
            // Gone. A client that vanishes in the middle of a transfer is
            // worth a line in the log; one that leaves between requests is
            // just a program ending.
            if (c.wait != Connection::Wait::None || !c.in.empty()) {
                drop(c, "disconnected in the middle of a request");
            } else {
                drop(c, "");
            }
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            drop(c, std::string("read failed: ") + std::strerror(errno));
            return;
        }
        break;
    }
    if (c.seam) {
        serveSeam(c);
    } else {
        serveControl(c);
    }
}

// Appending before writing keeps replies in order behind bytes still unsent. The call can drop the
// client, so a caller that goes on must look at closing.
void Server::send(Connection& c, std::span<const std::uint8_t> bytes)
{
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    if (c.out.size() > kMaxBacklog) {
        drop(c, "does not read its replies");
        return;
    }
    flush(c);
}

void Server::flush(Connection& c)
{
    while (!c.out.empty()) {
        // The kernel may take only a part: of 1000 bytes it takes 600, these are erased and the
        // other 400 tried again, until EAGAIN leaves the rest to POLLOUT. Without MSG_NOSIGNAL,
        // writing to a client that has gone would raise SIGPIPE, which by default ends the
        // process.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        drop(c, n < 0 ? std::string("write failed: ") + std::strerror(errno) : "write failed");
        return;
    }
}

// --- Seam clients ------------------------------------------------------

void Server::serveSeam(Connection& c)
{
    while (!c.closing) {
        if (c.in.size() < 4) {
            return;
        }
        const std::uint32_t length = hwseam::wire::frameLength(c.in.data());
        // The handlers read body[0], so a length of 0 cannot be let through. After a bad length
        // the start of the next frame is unknown, hence the drop instead of an error reply.
        if (length == 0 || length > hwseam::wire::kMaxFrame) {
            drop(c, "sent a frame of " + std::to_string(length) + " bytes");
            return;
        }
        // The length does not count its own four bytes: a frame of length 9 is complete with 13
        // bytes buffered.
        if (c.in.size() < 4 + static_cast<std::size_t>(length)) {
            return;
        }
        const std::vector<std::uint8_t> body(c.in.begin() + 4, c.in.begin() + 4 + length);
        if (c.wait != Connection::Wait::None) {
            // While a reply is held back only a Cancel is looked at; other
            // requests wait their turn.
            if (!handleCancel(c, body)) {
                return;
            }
        } else {
            handleSeamRequest(c, body);
        }
        c.in.erase(c.in.begin(), c.in.begin() + 4 + length);
    }
}

// Tells whether the frame was used up. A Cancel answers a waiting poll at once; during a held-back
// reply it is swallowed and the reply still comes at its time. It is seen only at the head of the
// buffer, not behind another request.
bool Server::handleCancel(Connection& c, std::span<const std::uint8_t> body)
{
    if (body.size() != 1 || body[0] != static_cast<std::uint8_t>(hwseam::wire::Op::Cancel)) {
        return false;
    }
    if (c.wait == Connection::Wait::Poll) {
        finishPoll(c);
    }
    return true;
}

void Server::handleHello(Connection& c, std::span<const std::uint8_t> body)
{
    hwseam::wire::Reader r(body.subspan(1));
    const std::uint16_t version = r.u16();
    const std::uint64_t session = r.u64();
    const std::uint32_t pid = r.u32();
    if (!r.complete() || version != hwseam::wire::kVersion) {
        // The refusal has to go out before the drop, as a client marked closing is not flushed
        // again.
        hwseam::wire::Writer w;
        w.i32(-EPROTO);
        send(c, w.frame());
        drop(
            c, r.complete() ? "speaks wire version " + std::to_string(version) : "sent a malformed greeting");
        return;
    }
    // Set together with the join below: run and the destructor call leave for greeted clients
    // only, so the two must stay paired.
    c.greeted = true;
    c.session = session;
    c.pid = pid;
    kernel_.join(session);
    hwseam::wire::Writer w;
    w.i32(0);
    send(c, w.frame());
}

void Server::handleSeamRequest(Connection& c, std::span<const std::uint8_t> body)
{
    using hwseam::wire::Op;
    const auto op = static_cast<Op>(body[0]);
    // The greeting must come first because it brings the session that the kernel calls need. A
    // second Hello later falls through to answerSeamRequest, which answers it with -EPROTO.
    if (!c.greeted) {
        if (op == Op::Hello) {
            handleHello(c, body);
        } else {
            drop(c, "did not greet first");
        }
        return;
    }
    // Gets no reply: the client's poll already has its answer, and another frame would be taken
    // for the answer to its next request.
    if (op == Op::Cancel) {
        return; // a poll that had already been answered
    }
    if (op == Op::Poll) {
        hwseam::wire::Reader r(body.subspan(1));
        std::int32_t timeoutMs = 0;
        std::vector<PollEntry> entries;
        if (!parsePollRequest(r, timeoutMs, entries)) {
            board_.log().add(c.name() + ": malformed poll request");
            hwseam::wire::Writer w;
            w.i32(-EPROTO);
            send(c, w.frame());
            return;
        }
        startPoll(c, timeoutMs, std::move(entries));
        return;
    }
    SeamReply reply = answerSeamRequest(kernel_, c.session, body);
    if (reply.malformed) {
        board_.log().add(c.name() + ": malformed request (operation " + std::to_string(body[0]) + ")");
    }
    if (reply.delay > 0) {
        replyLater(c, std::move(reply.frame), reply.delay);
    } else {
        send(c, reply.frame);
    }
}

// The kernel has already carried out the request; only its answer waits. The callback keeps the id
// and not the reference, and clears wait so that run serves what has queued up meanwhile.
void Server::replyLater(Connection& c, std::vector<std::uint8_t> frame, Micros delay)
{
    c.wait = Connection::Wait::Reply;
    const Id id = c.id;
    c.timer = board_.timers().schedule(board_.clock().now() + delay, [this, id, frame = std::move(frame)] {
        const auto it = connections_.find(id);
        if (it == connections_.end()) {
            return;
        }
        Connection& conn = *it->second;
        conn.timer.reset();
        conn.wait = Connection::Wait::None;
        send(conn, frame);
    });
}

void Server::startPoll(Connection& c, std::int32_t timeoutMs, std::vector<PollEntry> entries)
{
    c.pollEntries = std::move(entries);
    c.wait = Connection::Wait::Poll;
    const std::vector<std::uint16_t> revents = kernel_.poll(c.session, c.pollEntries);
    const bool ready = std::any_of(revents.begin(), revents.end(), [](std::uint16_t r) { return r != 0; });
    // The timeout works as in poll(2): 0 answers at once, a positive one arms the timer, and a
    // negative one waits until an event or a Cancel.
    if (ready || timeoutMs == 0) {
        finishPoll(c);
        return;
    }
    if (timeoutMs > 0) {
        const Id id = c.id;
        c.timer = board_.timers().schedule(board_.clock().now() + timeoutMs * kMillisecond, [this, id] {
            const auto it = connections_.find(id);
            if (it != connections_.end()) {
                // This timer has fired, so its id is given up before finishPoll, which would
                // otherwise cancel it.
                it->second->timer.reset();
                finishPoll(*it->second);
            }
        });
    }
}

void Server::finishPoll(Connection& c)
{
    // A timer left running would end a later poll: a 500 ms poll answered after 100 ms would cut
    // short one begun at 200 ms.
    if (c.timer) {
        board_.timers().cancel(*c.timer);
        c.timer.reset();
    }
    // Asked afresh, so after a timeout or a Cancel the answer is the present state, which may be
    // all zeros.
    const std::vector<std::uint16_t> revents = kernel_.poll(c.session, c.pollEntries);
    c.wait = Connection::Wait::None;
    c.pollEntries.clear();
    send(c, pollReply(revents));
}

// Waiting polls are asked again on each pass of run. finishPoll may mark a client as closing but
// erases nothing, so the walk over the map stays valid.
void Server::checkPolls()
{
    for (auto& [id, c] : connections_) {
        if (c->closing || c->wait != Connection::Wait::Poll) {
            continue;
        }
        const std::vector<std::uint16_t> revents = kernel_.poll(c->session, c->pollEntries);
        if (std::any_of(revents.begin(), revents.end(), [](std::uint16_t r) { return r != 0; })) {
            finishPoll(*c);
        }
    }
}

// --- Control clients ---------------------------------------------------

void Server::serveControl(Connection& c)
{
    // Serves each complete line in the buffer and keeps an unfinished one for the next read.
    for (;;) {
        const auto end = std::find(c.in.begin(), c.in.end(), '\n');
        if (end == c.in.end()) {
            if (c.in.size() > kMaxControlLine) {
                const std::string reply
                    = "error: line longer than " + std::to_string(kMaxControlLine) + " bytes\n";
                send(c, {reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
                flush(c);
                drop(c, "sent a line longer than " + std::to_string(kMaxControlLine) + " bytes");
            }
            return;
        }
        const std::string line(c.in.begin(), end);
        c.in.erase(c.in.begin(), end + 1);
        const CommandResult result = commands_.run(line);
        std::string reply;
        if (result.ok) {
            // The count tells the client how many lines to read: a result of two lines is sent as
            // "ok 2" and then the two.
            reply = "ok " + std::to_string(result.lines.size()) + "\n";
            for (const std::string& l : result.lines) {
                reply += l + "\n";
            }
        } else {
            board_.log().add(c.name() + ": error: " + result.error);
            reply = "error: " + result.error + "\n";
        }
        // Words from the client come back in errors: keep anything but
        // printable ASCII out of the reply so that it stays framed and
        // readable. Every line of a reply ends in '\n' and holds none.
        for (char& ch : reply) {
            const auto b = static_cast<unsigned char>(ch);
            // Works byte by byte, so a tab becomes one question mark and a two-byte UTF-8
            // character two.
            if (ch != '\n' && (b < 0x20 || b > 0x7E)) {
                ch = '?';
            }
        }
        send(c, {reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
        // send may have dropped the client; its remaining lines are then not run.
        if (c.closing) {
            return;
        }
    }
}

} // namespace boardsim
