// Requests from seam clients are outside input: any sequence of bodies must
// be answered (or refused with EPROTO) without harm to the simulator. The
// input is a list of bodies, each after a 16-bit little-endian length.
#include "Board.h"
#include "Commands.h"
#include "Kernel.h"
#include "SeamRequests.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// A board with a device of every kind, so requests reach the models.
void populate(boardsim::Commands& commands)
{
    for (const char* line : {"attach 1 0x24 pmcu", "attach 1 0x76 pca9546", "attach 1:0x76.2 0x27 pca9555",
             "attach 2 0x23 pcf8574", "attach 2 0x29 qdm", "attach 1 0x5C vrx", "attach 2 0x50 memory", "spi attach 3.0 scripted",
             "gpio export-delay 0"}) {
        commands.run(line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    boardsim::Board board;
    boardsim::Commands commands(board);
    populate(commands);
    boardsim::Kernel kernel(board);
    constexpr std::uint64_t kSession = 1;
    kernel.join(kSession);
    std::span<const std::uint8_t> input(data, size);
    while (input.size() >= 2) {
        const std::size_t length = input[0] | (input[1] << 8);
        input = input.subspan(2);
        const std::span<const std::uint8_t> body = input.first(length < input.size() ? length : input.size());
        input = input.subspan(body.size());
        if (!body.empty() && body[0] == static_cast<std::uint8_t>(hwseam::wire::Op::Poll)) {
            hwseam::wire::Reader r(body.subspan(1));
            std::int32_t timeout = 0;
            std::vector<boardsim::PollEntry> entries;
            if (boardsim::parsePollRequest(r, timeout, entries)) {
                boardsim::pollReply(kernel.poll(kSession, entries));
            }
            continue;
        }
        boardsim::answerSeamRequest(kernel, kSession, body);
    }
    kernel.leave(kSession);
    return 0;
}
