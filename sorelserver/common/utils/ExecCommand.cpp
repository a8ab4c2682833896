#include "common/utils/ExecCommand.h"

#include "common/Log.h"

#include <cstdio>
#include <cstring>

namespace utility {

int execCommand(const std::string& command, std::string* output)
{
    SOREL_LOG_TRACE("> %s", command.c_str());
    // "e" keeps the pipe out of any other command started meanwhile.
    FILE* stream = ::popen(command.c_str(), "re");
    if (stream == nullptr) {
        SOREL_LOG_ERROR("Failed to execute command: %s", command.c_str());
        return -1;
    }
    char buffer[4096] = {};
    if (output != nullptr) {
        while (std::fgets(buffer, sizeof buffer, stream) != nullptr) {
            output->append(buffer, ::strnlen(buffer, sizeof buffer));
        }
        SOREL_LOG_TRACE("< %s", output->c_str());
    } else {
        // Output nobody wants is still read: closing the pipe early would
        // kill a command that writes with SIGPIPE, and report it as failed.
        while (std::fread(buffer, 1, sizeof buffer, stream) > 0) { }
    }
    const int status = ::pclose(stream);
    if (status != 0) {
        SOREL_LOG_ERROR("Error running cmd: %s", command.c_str());
    }
    return status;
}

} // namespace utility
