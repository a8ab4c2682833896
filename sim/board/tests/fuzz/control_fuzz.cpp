// Control commands are outside input: any line must get an answer or a
// clear error, never harm the simulator. The input is lines of commands.
#include "Board.h"
#include "Commands.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    boardsim::Board board;
    boardsim::Commands commands(board);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        commands.run(input.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        input.remove_prefix(end + 1);
    }
    return 0;
}
