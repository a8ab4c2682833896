// The answer to one control command: lines of output, or an error.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace boardsim {

struct CommandResult {
    bool ok = true;
    std::vector<std::string> lines;
    std::string error;

    static CommandResult done(std::vector<std::string> lines = {}) { return {true, std::move(lines), {}}; }
    static CommandResult fail(std::string message) { return {false, {}, std::move(message)}; }
};

} // namespace boardsim
