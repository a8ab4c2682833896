/*
 * Drives a two-ended test LAN: shell commands, UDP sockets and HTTP GETs are issued from the
 * unit's side or the peer's, and their results come back as plain values. A peer socket is tied to
 * the peer's namespace when it is created, and ordinary calls work on it afterwards. Datagrams are
 * read in PeerUdp::receive alone; the collecting functions add deadlines and sender filters on
 * top, so a datagram one of them has read is gone for the next. Failed bind, join, send and
 * receive calls throw, while silence or an unusable HTTP answer gives an empty optional.
 */
#include "Lan.h"

#include "ChildProcess.h"
#include "Sandbox.h"
#include "support/LoopbackClient.h"

#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lan {

namespace {

// Reads errno itself, so it suits system calls that set it; malformed address text is reported by
// socket_address as std::invalid_argument instead.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in socket_address(const std::string& address, unsigned short port)
{
    sockaddr_in result {};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    // inet_pton takes dotted IPv4 text only, so a host name ends up here too.
    if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return result;
}

in_addr ip(const std::string& address)
{
    return socket_address(address, 0).sin_addr;
}

// Callers that loop pass the time left before a deadline still ahead, which keeps the timeout from
// going negative; poll would take that as waiting forever.
bool readable(int fd, std::chrono::milliseconds timeout)
{
    pollfd entry {fd, POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, since substr throws when its start is npos. Otherwise " a
    // b\r\n" gives first 1 and last 3, so 3 characters, "a b".
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<HttpResponse> get(
    nettest::LoopbackClient& client, const std::string& host, const std::string& path)
{
    if (!client.connected() || !client.send("GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n")) {
        return std::nullopt;
    }
    const std::optional<std::string> raw = client.readToEnd();
    const auto end_of_head = raw ? raw->find("\r\n\r\n") : std::string::npos;
    if (!raw || raw->rfind("HTTP/", 0) != 0 || end_of_head == std::string::npos) {
        return std::nullopt;
    }
    HttpResponse response;
    // In "HTTP/1.0 200 OK" the space is at 8, so atoi starts at 9 and stops after 200.
    response.status = std::atoi(raw->c_str() + raw->find(' ') + 1);
    response.body = raw->substr(end_of_head + 4);
    // For "HTTP/1.0 200 OK\r\nA: b\r\n\r\nz" the head ends at 21: line starts at 17, next is 21,
    // the header is "A: b", and line becomes 23, which ends the loop. Without header lines it
    // starts past end_of_head and the loop is skipped.
    std::size_t line = raw->find("\r\n") + 2;
    while (line < end_of_head) {
        const std::size_t next = raw->find("\r\n", line);
        const std::string header = raw->substr(line, next - line);
        const auto colon = header.find(':');
        if (colon != std::string::npos) {
            // Assignment lets the last of two equally named headers win, unlike headers_of, which
            // keeps the first.
            response.headers[header.substr(0, colon)] = trimmed(header.substr(colon + 1));
        }
        line = next + 2;
    }
    return response;
}

// Standard output only, as the tests compare it; "2>&1" in the command
// adds standard error.
Output run_shell(const std::string& command)
{
    ChildProcess child({"/bin/sh", "-c", command}, ChildOptions {.outputOnly = true});
    const ChildExit exit = child.finish(std::chrono::seconds(60));
    // A command that did not exit by itself has no exit status and yields -1.
    return Output {exit.exited ? exit.status : -1, exit.output};
}

} // namespace

testing::AssertionResult inside_sandbox()
{
    const std::string problem = testkit::sandboxProblem();
    if (!problem.empty()) {
        return testing::AssertionFailure() << problem;
    }
    return testing::AssertionSuccess();
}

const Sandbox& sandbox()
{
    return testkit::sandboxLan();
}

Output run(const std::string& command)
{
    return run_shell(command);
}

Output run_on_peer(const std::string& command)
{
    // The outer shell parses the whole line, so a pipe or semicolon in command ends the part that
    // the prefix applies to.
    return run_shell(sandbox().lan_exec + " " + command);
}

PeerUdp::PeerUdp(const std::string& address, unsigned short port)
    : fd_(testkit::peerSocket(SOCK_DGRAM))
{
    const int on = 1;
    // Has to come before bind, which is where address reuse is decided.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = socket_address(address, port);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // The destructor does not run for an object whose constructor throws, so the descriptor is
        // closed here.
        close(fd_);
        fail("bind " + address + ":" + std::to_string(port));
    }
}

PeerUdp::~PeerUdp()
{
    close(fd_);
}

void PeerUdp::join_ssdp_group(const std::string& interface_address)
{
    ip_mreq request {};
    request.imr_multiaddr = ip("239.255.255.250");
    request.imr_interface = ip(interface_address);
    if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        fail("joining the SSDP group on " + interface_address);
    }
}

void PeerUdp::multicast_from(const std::string& interface_address)
{
    const in_addr interface = ip(interface_address);
    // Affects outgoing multicasts only; receiving from the group depends on join_ssdp_group.
    if (setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0) {
        fail("IP_MULTICAST_IF " + interface_address);
    }
}

void PeerUdp::send_to(const std::string& text, const std::string& address, unsigned short port)
{
    const sockaddr_in to = socket_address(address, port);
    if (sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to)
        != static_cast<ssize_t>(text.size())) {
        fail("sendto " + address);
    }
}

void PeerUdp::search(const std::string& text)
{
    send_to(text, "239.255.255.250", 1900);
}

std::optional<Datagram> PeerUdp::receive(std::chrono::milliseconds timeout)
{
    if (!readable(fd_, timeout)) {
        return std::nullopt;
    }
    // Larger than the biggest IPv4 UDP payload, 65507 bytes, so no datagram is cut short. An empty
    // datagram gives got 0 and is returned with empty text, distinct from the nullopt of a
    // timeout.
    std::array<char, 65536> buffer {};
    sockaddr_in from {};
    socklen_t length = sizeof from;
    const ssize_t got
        = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) {
        fail("recvfrom");
    }
    std::array<char, INET_ADDRSTRLEN> text {};
    inet_ntop(AF_INET, &from.sin_addr, text.data(), text.size());
    return Datagram {
        std::string(buffer.data(), static_cast<std::size_t>(got)), text.data(), ntohs(from.sin_port)};
}

std::vector<Datagram> PeerUdp::receive_for(std::chrono::milliseconds duration)
{
    std::vector<Datagram> result;
    const auto end = std::chrono::steady_clock::now() + duration;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        // Each wait is only the time left, so steady traffic cannot stretch the duration. The cast
        // rounds down: with under a millisecond left, receive just polls and the loop spins until
        // end.
        if (auto datagram = receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - now))) {
            result.push_back(std::move(*datagram));
        }
    }
    return result;
}

unsigned short PeerUdp::port() const
{
    sockaddr_in local {};
    socklen_t length = sizeof local;
    // Asks the kernel, which is how a socket constructed with port 0 learns the port it was given.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

std::unique_ptr<PeerUdp> ssdp_listener()
{
    // Bound to the wildcard because Linux would not deliver group datagrams to a socket bound to
    // the peer's unicast address.
    auto listener = std::make_unique<PeerUdp>("0.0.0.0", 1900);
    listener->join_ssdp_group(sandbox().peer_address);
    return listener;
}

std::vector<Datagram> datagrams_from(
    PeerUdp& socket, const std::string& from, std::chrono::milliseconds duration)
{
    std::vector<Datagram> result;
    // Takes the full duration even if matches come early, and datagrams from other senders are
    // read and dropped.
    for (Datagram& datagram : socket.receive_for(duration)) {
        if (datagram.from == from) {
            result.push_back(std::move(datagram));
        }
    }
    return result;
}

std::vector<Datagram> await_datagrams(PeerUdp& socket, const std::string& from, std::size_t count,
    std::chrono::milliseconds timeout, std::chrono::milliseconds quiet)
{
    std::vector<Datagram> result;
    const auto keep = [&](std::optional<Datagram> datagram) {
        if (datagram && (from.empty() || datagram->from == from)) {
            result.push_back(std::move(*datagram));
        }
    };
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Only datagrams that pass the filter count, so unrelated traffic cannot end the wait early.
    for (auto now = std::chrono::steady_clock::now(); result.size() < count && now < end;
         now = std::chrono::steady_clock::now()) {
        keep(socket.receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - now)));
    }
    // Runs after a timeout as well, so the result may hold fewer or more than count; callers check
    // the size.
    for (Datagram& datagram : socket.receive_for(quiet)) {
        keep(std::move(datagram));
    }
    return result;
}

std::optional<HttpResponse> http_get(const std::string& host, unsigned short port, const std::string& path)
{
    std::optional<nettest::LoopbackClient> client;
    // A socket stays in the network namespace it was created in, so only the construction needs to
    // run in the peer's.
    testkit::inPeerNamespace([&] { client.emplace(port, host); });
    return get(*client, host, path);
}

std::optional<HttpResponse> http_get_on_unit(
    const std::string& host, unsigned short port, const std::string& path)
{
    nettest::LoopbackClient client(port, host);
    return get(client, host, path);
}

bool listening_on_unit(const std::string& host, unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = socket_address(host, port);
    // The kernel completes the handshake for a listening socket, so success does not show that the
    // server has called accept.
    const bool accepted = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return accepted;
}

std::map<std::string, std::string> headers_of(const std::string& message)
{
    std::map<std::string, std::string> headers;
    // Starting at the first line break skips the request or status line.
    std::size_t line = message.find("\r\n");
    while (line != std::string::npos && line + 2 < message.size()) {
        line += 2;
        const std::size_t next = message.find("\r\n", line);
        const std::string header = message.substr(line, next - line);
        const auto colon = header.find(':');
        if (colon != std::string::npos) {
            std::string name = trimmed(header.substr(0, colon));
            for (char& c : name) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            // Upper-casing makes lookups independent of the sender's spelling: "Nt: a" is found
            // under "NT". emplace leaves an existing entry alone, so the first duplicate stays.
            headers.emplace(name, trimmed(header.substr(colon + 1)));
        }
        // On an unterminated last line next is npos: substr has taken the rest of the message, and
        // the loop ends.
        line = next;
    }
    return headers;
}

} // namespace lan
