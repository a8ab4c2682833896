/*
 * Starts a simulator process in a temporary folder, waits for a byte on a pipe that says it is
 * ready, then connects the control client and runs the setup commands in order. A startup step
 * that fails records a test failure and returns early, so a test can hold an object that never
 * started. Later commands and log queries share that one control connection, and the destructor
 * stops the process before it deletes the folder.
 */
#include "BoardSimProcess.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace boardsim {

BoardSimProcess::BoardSimProcess(const std::vector<std::string>& setup)
{
    char dirTemplate[] = "/tmp/boardsim-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    dir_ = dirTemplate;
    seam_ = dir_ + "/seam.sock";
    control_ = dir_ + "/control.sock";

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) < 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    const std::string readyFd = std::to_string(ready[1]);
    const std::string logFile = dir_ + "/board.log";
    try {
        // The pipe is close-on-exec, so its write end has to be listed in keepFds for the child to
        // use the number given with --ready-fd.
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string> {BOARDSIM_PROGRAM, "--seam", seam_, "--control", control_, "--log", logFile,
                "--ready-fd", readyFd},
            ChildOptions {.inheritOutput = true, .keepFds = {ready[1]}});
    } catch (const std::exception& e) {
        ::close(ready[0]);
        ::close(ready[1]);
        ADD_FAILURE() << e.what();
        return;
    }
    ::close(ready[1]);
    // The parent's copy of the write end is closed by now, so a child that exits early causes end
    // of file: read returns 0 and the start fails without waiting the full 10 seconds.
    pollfd p {ready[0], POLLIN, 0};
    char buf[8] = {};
    const bool isReady = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], buf, sizeof buf) > 0;
    ::close(ready[0]);
    if (!isReady) {
        ADD_FAILURE() << "the board simulator did not start";
        return;
    }
    std::string error;
    if (!client_.connect(control_, error)) {
        ADD_FAILURE() << "control socket: " << error;
        return;
    }
    for (const std::string& command : setup) {
        must(command);
    }
}

BoardSimProcess::~BoardSimProcess()
{
    if (process_) {
        (void)process_->stop(SIGTERM);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::vector<std::string> BoardSimProcess::boardFile(std::string_view name)
{
    const std::string path = std::string(BOARDSIM_BOARDS) + "/" + std::string(name) + ".board";
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::vector<std::string> commands;
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != '#') {
            commands.push_back(line);
        }
    }
    return commands;
}

bool BoardSimProcess::alive() const
{
    return process_ && process_->alive();
}

ControlReply BoardSimProcess::run(const std::string& command)
{
    return client_.run(command);
}

std::vector<std::string> BoardSimProcess::must(const std::string& command)
{
    ControlReply reply = client_.run(command);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
    return std::move(reply.lines);
}

std::vector<std::string> BoardSimProcess::log(std::string_view prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : must("log")) {
        // "SEQ SECONDS.MICROS TEXT"
        const std::size_t first = line.find(' ');
        // A missing first space is passed on as npos, so a line with fewer than two spaces is
        // skipped. In "12 0.000150 i2c 1" the spaces are at 2 and 11, and the text starts at 12.
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        std::string text = line.substr(second + 1);
        if (text.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(std::move(text));
        }
    }
    return out;
}

} // namespace boardsim
