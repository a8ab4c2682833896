/*
 * Forks and execs a child, wires its descriptors to pipes, files or /dev/null, and gathers what it
 * writes in _output until it is reaped. The waiting calls all read through readSome, which appends
 * to that one buffer, so a line removed by takeLine no longer appears in the result of finish.
 * Both alive and finish can reap the child; _reapedStatus records this, because a status can be
 * fetched only once and the pid may then belong to another process. The pipe is drained only
 * during these calls, so a child that writes a lot can block between them.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, since poll takes a negative timeout as "wait for ever". The cast drops
    // fractions, so 0.9 ms left already counts as time up.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Between fork and exec only async-signal-safe calls: the test may run
// threads. A failure ends the child with 127, as a shell reports a program
// it cannot start.
[[noreturn]] void execChild(char* const* argv, int in, int out, int err, const ChildOptions& options)
{
    // The kernel ties this to the thread that forked, not to the whole process: a child started on
    // a short-lived thread is killed when that thread ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // dup2 leaves close-on-exec off in the copy, so 0, 1 and 2 survive the exec while the
    // originals close. A -1 skips the step and the child keeps the test's own stream.
    if ((in >= 0 && dup2(in, STDIN_FILENO) < 0) || (out >= 0 && dup2(out, STDOUT_FILENO) < 0)
        || (err >= 0 && dup2(err, STDERR_FILENO) < 0)) {
        _exit(127);
    }
    for (const int fd : options.keepFds) {
        // Clears close-on-exec in the child's own descriptor table; the test's flags stay as they
        // were.
        if (fcntl(fd, F_SETFD, 0) != 0) {
            _exit(127);
        }
    }
    // Comes after the dup2 calls because the limit governs only numbers handed out later;
    // descriptors already open above it stay open.
    if (options.maxOpenFiles > 0) {
        const rlimit limit {static_cast<rlim_t>(options.maxOpenFiles), static_cast<rlim_t>(options.maxOpenFiles)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            _exit(127);
        }
    }
    execv(argv[0], argv);
    _exit(127);
}

// Resets the caller's variable to -1, so closing twice is harmless and cannot hit a number that
// has since been reused.
void closeFd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int stdinFd)
    : ChildProcess(argv, ChildOptions {.stdinFd = stdinFd})
{
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
{
    if (argv.empty()) {
        throw std::invalid_argument("no program to start");
    }
    int in = options.stdinFd;
    // Holds only a descriptor opened here, which must be closed after the fork; options.stdinFd is
    // never put in it, as that one stays the caller's.
    int ownIn = -1;
    if (options.pipeInput) {
        int pipeIn[2];
        // Without O_CLOEXEC the child would keep the write end of its own input open and never see
        // the end of it.
        if (pipe2(pipeIn, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        in = ownIn = pipeIn[0];
        _inFd = pipeIn[1];
    } else if (in < 0) {
        in = ownIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    int out = -1;
    // The file is considered first and so wins over inheritOutput. With inheritOutput alone, out
    // stays -1 and execChild leaves both streams untouched.
    if (!options.outputFile.empty()) {
        out = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) {
            closeFd(ownIn);
            closeFd(_inFd);
            throw std::runtime_error("cannot write " + options.outputFile);
        }
    } else if (!options.inheritOutput) {
        int pipeOut[2];
        if (pipe2(pipeOut, O_CLOEXEC) != 0) {
            closeFd(ownIn);
            closeFd(_inFd);
            throw std::runtime_error("pipe2 failed");
        }
        _outFd = pipeOut[0];
        out = pipeOut[1];
    }
    // Sharing one open file between both streams keeps their writes in order, and in an output
    // file they also share the position instead of overwriting each other.
    const int err = options.outputOnly ? -1 : out;

    // execv wants writable, null-terminated pointers. They are prepared before the fork because
    // allocating memory in the child is not async-signal-safe.
    std::vector<std::string> args(argv);
    std::vector<char*> pointers;
    for (auto& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    _pid = fork();
    if (_pid == 0) {
        execChild(pointers.data(), in, out, err, options);
    }
    // The test must drop its copy of the write end, or the output pipe would always have a writer
    // and readSome would never see its end.
    closeFd(out);
    closeFd(ownIn);
    // The destructor does not run when a constructor throws, so the pipe ends are closed here.
    if (_pid < 0) {
        closeFd(_inFd);
        closeFd(_outFd);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess()
{
    closeFd(_inFd);
    if (_pid > 0 && !_reapedStatus) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    closeFd(_outFd);
}

bool ChildProcess::alive() const
{
    if (_pid <= 0 || _reapedStatus) {
        return false;
    }
    int status = 0;
    // Returns 0 while the child runs and the pid once it has ended. That call also reaps it, so
    // the status is kept for finish.
    if (waitpid(_pid, &status, WNOHANG) == _pid) {
        _reapedStatus = status;
        return false;
    }
    return true;
}

bool ChildProcess::write(std::string_view text)
{
    // The pipe may accept only part of the text: if 4 of 10 bytes go in, the next round offers the
    // remaining 6. A full pipe blocks until the child reads.
    while (!text.empty() && _inFd >= 0) {
        const ssize_t n = ::write(_inFd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return text.empty();
}

void ChildProcess::closeInput()
{
    closeFd(_inFd);
}

bool ChildProcess::readSome(std::chrono::milliseconds timeout)
{
    if (_outFd < 0) {
        return false;
    }
    pollfd pfd {_outFd, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(timeout.count()));
    // True here means only that the output has not ended, not that anything arrived; callers check
    // their own deadline again.
    if (ready <= 0) {
        return ready == 0 || errno == EINTR;
    }
    char buf[4096];
    const ssize_t n = read(_outFd, buf, sizeof buf);
    // The end comes when every holder of the write end has closed it, including processes the
    // child started. With _outFd at -1, later calls return false at once.
    if (n <= 0) {
        closeFd(_outFd);
        return false;
    }
    _output.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Searches everything gathered so far before reading, so text that came earlier is found even
    // with a zero timeout.
    while (_output.find(text) == std::string::npos) {
        const int left = remainingMs(deadline);
        if (left == 0 || !readSome(std::chrono::milliseconds(left))) {
            return _output.find(text) != std::string::npos;
        }
    }
    return true;
}

std::optional<std::string> ChildProcess::takeLine(std::chrono::milliseconds timeout)
{
    // A last piece without a newline stays in the buffer: from "a\nb" the first call takes "a",
    // and "b" is left for finish.
    if (!waitForOutput("\n", timeout)) {
        return std::nullopt;
    }
    const std::size_t end = _output.find('\n');
    std::string line = _output.substr(0, end);
    _output.erase(0, end + 1);
    return line;
}

ChildExit ChildProcess::finish(std::chrono::milliseconds timeout)
{
    // One deadline covers both reading and reaping. The input pipe stays open, so a child that
    // reads to the end of its input needs closeInput first, as stop does.
    const auto deadline = Clock::now() + timeout;
    while (remainingMs(deadline) > 0 && readSome(std::chrono::milliseconds(remainingMs(deadline)))) { }
    int status = 0;
    if (_reapedStatus) {
        status = *_reapedStatus;
    } else if (_pid > 0 && waitpid(_pid, &status, WNOHANG) == 0) {
        // Output closed but the child lingers, or the time ran out: give it
        // what is left of the time, then end it.
        while (remainingMs(deadline) > 0 && waitpid(_pid, &status, WNOHANG) == 0) {
            poll(nullptr, 0, 5);
        }
        // If the loop above already reaped the child, waitpid gives -1 instead of 0 and no signal
        // is sent to a pid that is gone.
        if (remainingMs(deadline) == 0 && waitpid(_pid, &status, WNOHANG) == 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, &status, 0);
        }
    }
    _reapedStatus = status;
    ChildExit result;
    // Exit code 3 gives exited true, status 3, signal 0; a child killed at the deadline gives
    // exited false, status -1 and signal SIGKILL.
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.output = _output;
    return result;
}

ChildExit ChildProcess::stop(int signal, std::chrono::milliseconds timeout)
{
    // alive reaps a child that has already ended, so the signal goes only to a pid still held by
    // this child.
    if (alive()) {
        kill(_pid, signal);
    }
    closeInput();
    return finish(timeout);
}

ChildExit runProgram(
    const std::vector<std::string>& argv, std::string_view input, std::chrono::milliseconds timeout)
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    // The input is small: it fits the pipe, so it is written before the
    // child starts and the child then sees its end (and a child that reads
    // none of it cannot make the write fail).
    const ssize_t written = ::write(in[1], input.data(), input.size());
    close(in[1]);
    if (written != static_cast<ssize_t>(input.size())) {
        close(in[0]);
        throw std::runtime_error("input does not fit the pipe");
    }
    ChildProcess child(argv, in[0]);
    close(in[0]);
    return child.finish(timeout);
}

ChildExit runShell(const std::string& command, std::chrono::milliseconds timeout)
{
    ChildProcess child({"/bin/sh", "-c", command});
    return child.finish(timeout);
}
