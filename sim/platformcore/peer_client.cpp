#include "peer_client.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace teskpeer {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* const kPython = "/usr/bin/python3";

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string fromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Packet texts carry bytes as code points 0-255 (see peer.py); JSON holds
// them as UTF-8.
std::string bytesToJsonText(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string jsonTextToBytes(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xC0 && i + 1 < text.size()) {
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

json recordsToJson(const Records& records)
{
    json out = json::array();
    for (const auto& r : records) {
        out.push_back({bytesToJsonText(r.key), r.value ? json(bytesToJsonText(*r.value)) : json(nullptr)});
    }
    return out;
}

Datagram datagramFromJson(const json& j)
{
    Datagram d;
    d.srcAddr = j["src"][0];
    d.srcPort = j["src"][1];
    d.dst = j["dst"].is_null() ? "" : j["dst"].get<std::string>();
    d.bytes = fromHex(j["hex"]);
    if (j.contains("packet")) {
        const json& p = j["packet"];
        d.type = p["type"].get<std::string>()[0];
        d.version = p["version"];
        for (const auto& r : p["records"]) {
            std::optional<std::string> value;
            if (!r[1].is_null()) {
                value = jsonTextToBytes(r[1]);
            }
            d.records.push_back({jsonTextToBytes(r[0]), value});
        }
    } else {
        d.packetError = j.value("packet_error", "");
    }
    return d;
}

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("the peer does not take commands");
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace

std::string sandboxProblem()
{
    if (!std::getenv("VERDANE_LAN_EXEC") || !std::getenv("VERDANE_SANDBOX_INSIDE")) {
        return "not inside the sandbox's namespaces (run it through scripts/sandbox): discovery traffic "
               "must stay off this machine's own interfaces";
    }
    return "";
}

bool Datagram::has(const std::string& key) const
{
    for (const auto& r : records) {
        if (r.key == key) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> Datagram::value(const std::string& key) const
{
    std::optional<std::string> found;
    for (const auto& r : records) {
        if (r.key == key) {
            found = r.value;
        }
    }
    return found;
}

PeerProcess::PeerProcess(Host host)
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    std::string script = TESK_PEER_DIR "/peer.py";
    std::vector<std::string> args;
    if (host == Host::Lan) {
        const char* lanExec = std::getenv("VERDANE_LAN_EXEC");
        if (!lanExec) {
            throw std::runtime_error(sandboxProblem());
        }
        args.emplace_back(lanExec);
    }
    args.insert(args.end(), {kPython, "-u", script});
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // The sandbox cannot write the source tree: no byte-code caches.
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int err = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
    if (err != 0) {
        pid_ = -1;
        close(toPeer_);
        close(fromPeer_);
        throw std::runtime_error("cannot start " + args[0]);
    }
}

PeerProcess::~PeerProcess()
{
    if (pid_ < 0) {
        return;
    }
    // Closing its input ends the peer; one that does not end in time is
    // killed.
    close(toPeer_);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        pollfd none {};
        poll(&none, 0, 10);
    }
    close(fromPeer_);
}

json PeerProcess::request(const json& command, double answerWithinSeconds)
{
    writeAll(toPeer_, command.dump() + "\n");
    auto deadline = Clock::now() + std::chrono::duration<double>(answerWithinSeconds);
    for (;;) {
        size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            json answer = json::parse(pending_.substr(0, newline));
            pending_.erase(0, newline + 1);
            if (!answer.value("ok", false)) {
                throw std::runtime_error(
                    "peer: " + command.dump().substr(0, 200) + ": " + answer.value("error", ""));
            }
            return answer;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd {fromPeer_, POLLIN, 0};
        if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) {
            throw std::runtime_error("the peer did not answer " + command.dump().substr(0, 200));
        }
        char buffer[65536];
        ssize_t n = read(fromPeer_, buffer, sizeof buffer);
        if (n <= 0) {
            throw std::runtime_error("the peer ended");
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

int PeerProcess::udpOpen(const std::string& name, const UdpOptions& options)
{
    json command = {{"op", "udp_open"}, {"name", name}, {"addr", options.addr}, {"port", options.port},
        {"reuse", options.reuse}, {"broadcast", options.broadcast}, {"join", options.join}};
    if (!options.multicastIf.empty()) {
        command["multicast_if"] = options.multicastIf;
    }
    return request(command)["port"];
}

void PeerProcess::udpSend(
    const std::string& name, const std::string& addr, int port, char type, const Records& records)
{
    request({{"op", "udp_send"}, {"name", name}, {"to", {addr, port}},
        {"packet", {{"type", std::string(1, type)}, {"records", recordsToJson(records)}}}});
}

void PeerProcess::udpSendRaw(
    const std::string& name, const std::string& addr, int port, const std::string& bytes)
{
    request({{"op", "udp_send"}, {"name", name}, {"to", {addr, port}}, {"hex", toHex(bytes)}});
}

std::vector<Datagram> PeerProcess::udpRecv(const std::string& name, size_t count, double timeoutSeconds)
{
    json answer = request({{"op", "udp_recv"}, {"name", name}, {"count", count}, {"timeout", timeoutSeconds}},
        timeoutSeconds + 10);
    std::vector<Datagram> out;
    for (const auto& p : answer["packets"]) {
        out.push_back(datagramFromJson(p));
    }
    return out;
}

void PeerProcess::udpClose(const std::string& name)
{
    request({{"op", "udp_close"}, {"name", name}});
}

int PeerProcess::tcpConnect(const std::string& name, const std::string& addr, int port)
{
    return request({{"op", "tcp_connect"}, {"name", name}, {"to", {addr, port}}})["port"];
}

void PeerProcess::tcpSend(const std::string& name, const std::vector<std::string>& chunks)
{
    json hex = json::array();
    for (const auto& chunk : chunks) {
        hex.push_back(toHex(chunk));
    }
    request({{"op", "tcp_send"}, {"name", name}, {"chunks", hex}}, 10 + 0.05 * static_cast<double>(chunks.size()));
}

ControlReceived PeerProcess::tcpRecv(const std::string& name, size_t count, double timeoutSeconds)
{
    json answer = request({{"op", "tcp_recv"}, {"name", name}, {"count", count}, {"timeout", timeoutSeconds}},
        timeoutSeconds + 10);
    ControlReceived out;
    out.closed = answer["closed"];
    for (const auto& f : answer["frames"]) {
        ControlFrame frame;
        frame.type = f["type"];
        frame.body = fromHex(f["hex"]);
        frame.at = f["at"];
        if (f.contains("rid")) {
            frame.rid = f["rid"];
            frame.flags = f["flags"];
            frame.json = f["json"];
        }
        out.frames.push_back(std::move(frame));
    }
    return out;
}

void PeerProcess::tcpClose(const std::string& name)
{
    request({{"op", "tcp_close"}, {"name", name}});
}

} // namespace teskpeer
