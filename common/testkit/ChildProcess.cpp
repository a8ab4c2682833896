#include "ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int stdinFd)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const int devNull = stdinFd < 0 ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd < 0 ? devNull : stdinFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);

    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const int rc = posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (devNull >= 0) {
        close(devNull);
    }
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    _outFd = out[0];
}

ChildProcess::~ChildProcess()
{
    if (_pid > 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    if (_outFd >= 0) {
        close(_outFd);
    }
}

bool ChildProcess::readSome(std::chrono::milliseconds timeout)
{
    if (_outFd < 0) {
        return false;
    }
    pollfd pfd {_outFd, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) {
        return ready == 0 || errno == EINTR;
    }
    char buf[4096];
    const ssize_t n = read(_outFd, buf, sizeof buf);
    if (n <= 0) {
        close(_outFd);
        _outFd = -1;
        return false;
    }
    _output.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (_output.find(text) == std::string::npos) {
        const int left = remainingMs(deadline);
        if (left == 0 || !readSome(std::chrono::milliseconds(left))) {
            return _output.find(text) != std::string::npos;
        }
    }
    return true;
}

ChildExit ChildProcess::finish(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (remainingMs(deadline) > 0 && readSome(std::chrono::milliseconds(remainingMs(deadline)))) { }
    ChildExit result;
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) == 0) {
        // Output closed but the child lingers, or the time ran out: give it
        // what is left of the time, then end it.
        while (remainingMs(deadline) > 0 && waitpid(_pid, &status, WNOHANG) == 0) {
            poll(nullptr, 0, 5);
        }
        if (remainingMs(deadline) == 0 && waitpid(_pid, &status, WNOHANG) == 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, &status, 0);
        }
    }
    _pid = -1;
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.output = _output;
    return result;
}

ChildExit runProgram(
    const std::vector<std::string>& argv, std::string_view input, std::chrono::milliseconds timeout)
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    // The input is small: it fits the pipe, so it is written before the
    // child starts and the child then sees its end.
    const ssize_t written = write(in[1], input.data(), input.size());
    close(in[1]);
    if (written != static_cast<ssize_t>(input.size())) {
        close(in[0]);
        throw std::runtime_error("input does not fit the pipe");
    }
    ChildProcess child(argv, in[0]);
    close(in[0]);
    return child.finish(timeout);
}
