/*
 * Turns a test's method calls into JSON commands for a Python child process and turns its JSON
 * answers back into C++ values. The commands go through request(), which writes one line and then
 * waits for one line, so commands and answers pair up by order alone and a refused command becomes
 * an exception. Sockets belong to the child; here they are only names that the caller picks and
 * repeats in later calls. Raw payloads travel as hex, while packet keys and values travel as JSON
 * text with one code point per byte.
 */
#include "peer_client.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace teskpeer {

namespace {

using nlohmann::json;

const char* const kPython = "/usr/bin/python3";

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned matters: a negative char would give a negative index into digits. Byte 0xAF gives
    // "af", high half first.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Inverse of toHex. An odd last digit is dropped, and std::stoi throws when a pair does not start
// with a hex digit.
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
            // Bytes from 0x80 up need two UTF-8 bytes: 0xE9 becomes 0xC3 0xA9. Passed on
            // unchanged, they could be invalid UTF-8, on which dump() throws.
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
        // Undoes bytesToJsonText: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9. This holds only for code
        // points up to 255, which take at most two bytes.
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
    // An explicit array, so that no records serialise as [] and not as null.
    json out = json::array();
    for (const auto& r : records) {
        // Each record becomes a pair [key, value]; null marks a key without value, which stays
        // distinct from an empty value.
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
    // The presence of "packet" decides: without it type stays nullopt and records stays empty, and
    // only packetError is filled.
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

} // namespace

// Also true for a key without value, which value() reports just like an absent key.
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
            // No early return, so later records override earlier ones, even with null: a=1
            // followed by a bare a yields nullopt.
            found = r.value;
        }
    }
    return found;
}

PeerProcess::PeerProcess(Host host)
{
    if (host == Host::Lan && !sandboxProblem().empty()) {
        throw std::runtime_error(sandboxProblem());
    }
    // With -u Python does not buffer its output; answers written to a pipe could otherwise sit in
    // the buffer while request() waits.
    std::vector<std::string> argv {kPython, "-u", TESK_PEER_DIR "/peer.py"};
    if (host == Host::Lan) {
        argv = testkit::onLanPeer(argv);
    }
    // The sandbox cannot write the source tree: no byte-code caches.
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    // Its diagnostics go to the test's own standard error.
    peer_ = std::make_unique<ChildProcess>(argv, ChildOptions {.pipeInput = true, .outputOnly = true});
}

PeerProcess::~PeerProcess()
{
    // Closing its input ends the peer; one that does not end in time is
    // killed.
    peer_->closeInput();
    (void)peer_->finish(std::chrono::seconds(5));
}

json PeerProcess::request(const json& command, double answerWithinSeconds)
{
    // dump() without indentation escapes line breaks inside strings, so the added newline is the
    // only one and ends the command.
    if (!peer_->write(command.dump() + "\n")) {
        throw std::runtime_error("the peer does not take commands");
    }
    // The cast cuts fractions of a millisecond: 10.0015 s waits 10001 ms.
    const auto within = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(answerWithinSeconds));
    const std::optional<std::string> line = peer_->takeLine(within);
    if (!line) {
        throw std::runtime_error(peer_->alive() ? "the peer did not answer " + command.dump().substr(0, 200)
                                                : std::string("the peer ended"));
    }
    json answer = json::parse(*line);
    // An answer without "ok" counts as a failure too.
    if (!answer.value("ok", false)) {
        throw std::runtime_error("peer: " + command.dump().substr(0, 200) + ": " + answer.value("error", ""));
    }
    return answer;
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
    // The inner braces become the array [addr, port], not an object, because their elements are
    // not key-value pairs. The type is wrapped in a string since a bare char would be serialised
    // as a number.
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
    // The peer itself waits up to timeoutSeconds, so the answer gets 10 s more. With the default
    // limit, a 15 s receive would be given up while the peer was still waiting.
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

int PeerProcess::tcpListen(const std::string& listener, const std::string& addr)
{
    return request({{"op", "tcp_listen"}, {"name", listener}, {"addr", addr}})["port"];
}

void PeerProcess::tcpAccept(const std::string& listener, const std::string& name, double timeoutSeconds)
{
    // "name" is the listener here; "as" names the new connection for later calls.
    request({{"op", "tcp_accept"}, {"name", listener}, {"as", name}, {"timeout", timeoutSeconds}}, timeoutSeconds + 10);
}

void PeerProcess::tcpSendFrame(const std::string& name, uint32_t type, const std::string& body)
{
    request({{"op", "tcp_send_frame"}, {"name", name}, {"type", type}, {"hex", toHex(body)}});
}

void PeerProcess::tcpSend(const std::string& name, const std::vector<std::string>& chunks)
{
    json hex = json::array();
    for (const auto& chunk : chunks) {
        hex.push_back(toHex(chunk));
    }
    // The peer spaces the chunks 50 ms apart, so the limit grows with their number: 200 chunks
    // allow 10 + 10 = 20 s.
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
        // Optional fields depend on the kind of frame; those absent keep the defaults of
        // ControlFrame. "flags" also stands for the presence of "json".
        if (f.contains("rid")) {
            frame.rid = f["rid"];
        }
        if (f.contains("text")) {
            frame.text = jsonTextToBytes(f["text"]);
        }
        if (f.contains("flags")) {
            frame.flags = f["flags"];
            frame.json = f["json"];
        }
        out.frames.push_back(std::move(frame));
    }
    return out;
}

void PeerProcess::tcpClose(const std::string& name)
{
    // The answer carries nothing to return, but reading it keeps the next command from taking this
    // line as its own.
    request({{"op", "tcp_close"}, {"name", name}});
}

} // namespace teskpeer
