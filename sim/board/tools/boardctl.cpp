// boardctl: talks to a running board simulator.
//
//   boardctl [-c SOCKET] COMMAND...    run one command ("boardctl help")
//   boardctl [-c SOCKET]               run the commands read from standard
//                                      input, one per line
//
// SOCKET defaults to $VERDANE_BOARD_CONTROL. Output lines go to standard
// output, errors to standard error. Exit status: 0 when every command
// succeeded, 1 when one failed, 2 when the simulator cannot be reached or
// the command line is wrong.
#include "ControlClient.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

bool runOne(boardsim::ControlClient& client, const std::string& command)
{
    const boardsim::ControlReply reply = client.run(command);
    for (const std::string& line : reply.lines) {
        std::printf("%s\n", line.c_str());
    }
    if (!reply.ok) {
        std::fprintf(stderr, "boardctl: %s\n", reply.error.c_str());
    }
    return reply.ok;
}

} // namespace

int main(int argc, char** argv)
{
    std::string socket;
    int first = 1;
    if (argc >= 2 && std::string(argv[1]) == "-c") {
        if (argc < 3) {
            std::fprintf(stderr, "usage: boardctl [-c SOCKET] [COMMAND...]\n");
            return 2;
        }
        socket = argv[2];
        first = 3;
    } else if (const char* env = std::getenv("VERDANE_BOARD_CONTROL")) { // NOLINT(concurrency-mt-unsafe)
        socket = env;
    }
    if (socket.empty()) {
        std::fprintf(stderr, "boardctl: no control socket: use -c SOCKET or set VERDANE_BOARD_CONTROL\n");
        return 2;
    }
    boardsim::ControlClient client;
    std::string error;
    if (!client.connect(socket, error)) {
        std::fprintf(stderr, "boardctl: cannot reach the simulator at %s\n", error.c_str());
        return 2;
    }
    if (first < argc) {
        std::string command;
        for (int i = first; i < argc; ++i) {
            if (!command.empty()) {
                command += ' ';
            }
            command += argv[i];
        }
        return runOne(client, command) ? 0 : 1;
    }
    bool allOk = true;
    std::string line;
    while (std::getline(std::cin, line)) {
        allOk = runOne(client, line) && allOk;
        std::fflush(stdout);
    }
    return allOk ? 0 : 1;
}
