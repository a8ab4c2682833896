// Decodes one request from a seam client, carries it out on the simulated
// kernel and encodes the reply (see hwseam_wire.h for the layout). Anything
// a client sends is checked here before it reaches the kernel: a request
// that does not parse is answered with EPROTO and changes nothing.
#pragma once

#include "Kernel.h"
#include "hwseam_wire.h"

#include <cstdint>
#include <span>
#include <vector>

namespace boardsim {

struct SeamReply {
    std::vector<std::uint8_t> frame;
    Micros delay = 0; // hold the reply back this long (a hung bus)
    bool malformed = false; // the request did not parse
};

// Every operation but Hello, Cancel and Poll, which need the connection.
SeamReply answerSeamRequest(Kernel& kernel, std::uint64_t session, std::span<const std::uint8_t> body);

bool parsePollRequest(hwseam::wire::Reader& r, std::int32_t& timeoutMs, std::vector<PollEntry>& entries);
std::vector<std::uint8_t> pollReply(const std::vector<std::uint16_t>& revents);

} // namespace boardsim
