// boardsim: the simulated board as a process.
//
//   boardsim --seam SOCKET --control SOCKET [--board FILE]... [--log FILE]
//            [--ready-fd FD]
//
// SOCKET is a path or "@name" (abstract). The seam socket is what the
// programs' VERDANE_BOARD_SIM names; the control socket takes the commands
// that "boardctl help" lists. Each board file is a list of such commands,
// run in order before the sockets open, so a file describes what is on the
// board. The log goes to FILE as well as to the control socket's "log".
// With --ready-fd the simulator writes "ready\n" to that descriptor once it
// is listening. SIGINT or SIGTERM end it.
#include "Board.h"
#include "Commands.h"
#include "Kernel.h"
#include "Numbers.h"
#include "Server.h"
#include "UnixSocket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::string seam;
    std::string control;
    std::vector<std::string> boards;
    std::string logFile;
    int readyFd = -1;
};

void usage()
{
    std::fprintf(stderr,
        "usage: boardsim --seam SOCKET --control SOCKET [--board FILE]... [--log FILE] [--ready-fd FD]\n");
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "boardsim: %s needs a value\n", arg.c_str());
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--seam") {
            o.seam = value;
        } else if (arg == "--control") {
            o.control = value;
        } else if (arg == "--board") {
            o.boards.push_back(value);
        } else if (arg == "--log") {
            o.logFile = value;
        } else if (arg == "--ready-fd") {
            const boardsim::ParsedNumber fd = boardsim::parseNumber(value, 0, 1 << 20, "descriptor");
            if (!fd.ok) {
                std::fprintf(stderr, "boardsim: %s\n", fd.error.c_str());
                return false;
            }
            o.readyFd = static_cast<int>(fd.value);
        } else {
            std::fprintf(stderr, "boardsim: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    if (o.seam.empty() || o.control.empty()) {
        std::fprintf(stderr, "boardsim: --seam and --control are required\n");
        return false;
    }
    return true;
}

bool loadBoard(boardsim::Commands& commands, const std::string& file)
{
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "boardsim: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const boardsim::CommandResult r = commands.run(line);
        if (!r.ok) {
            std::fprintf(stderr, "%s:%d: %s\n", file.c_str(), number, r.error.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 2;
    }

    // The signals that end the simulator arrive through a descriptor, so
    // the loop can stop between two requests and clean up.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) {
        std::fprintf(stderr, "boardsim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    boardsim::Board board;
    boardsim::Kernel kernel(board);
    boardsim::Commands commands(board);
    std::FILE* logFile = nullptr;
    if (!options.logFile.empty()) {
        logFile = std::fopen(options.logFile.c_str(), "a");
        if (logFile == nullptr) {
            std::fprintf(
                stderr, "boardsim: cannot write %s: %s\n", options.logFile.c_str(), std::strerror(errno));
            return 1;
        }
        board.log().mirrorTo(logFile);
    }
    for (const std::string& file : options.boards) {
        if (!loadBoard(commands, file)) {
            return 2;
        }
    }

    std::string error;
    const int seam = boardsim::listenUnix(options.seam, error);
    if (seam < 0) {
        std::fprintf(stderr, "boardsim: seam socket: %s\n", error.c_str());
        return 1;
    }
    const int control = boardsim::listenUnix(options.control, error);
    if (control < 0) {
        std::fprintf(stderr, "boardsim: control socket: %s\n", error.c_str());
        boardsim::removeSocketFile(options.seam);
        return 1;
    }
    board.log().add("simulator started: seam " + options.seam + ", control " + options.control);
    if (options.readyFd >= 0) {
        static const char ready[] = "ready\n";
        if (::write(options.readyFd, ready, sizeof ready - 1) < 0) {
            std::fprintf(stderr, "boardsim: cannot signal readiness: %s\n", std::strerror(errno));
        }
        ::close(options.readyFd);
    }

    {
        boardsim::Server server(board, kernel, commands);
        server.run(seam, control, stopFd);
    }
    board.log().add("simulator stopped");
    ::close(seam);
    ::close(control);
    boardsim::removeSocketFile(options.seam);
    boardsim::removeSocketFile(options.control);
    if (logFile != nullptr) {
        // The models still write to the log as the board is taken apart.
        board.log().mirrorTo(nullptr);
        std::fclose(logFile);
    }
    return 0;
}
