// Runs a program as a child for end-to-end tests. By default its standard
// output and error are collected together, its standard input is
// /dev/null, and it dies with the test process; a child that overstays its
// time-out is killed, so a hung program fails the test instead of hanging
// it. Options hand it a pipe or descriptor as input, send its output to a
// file or to the test's own, keep chosen descriptors open in it, or cap its
// descriptors.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct ChildExit {
    bool exited = false; // ended through exit/_exit
    int status = -1; // exit status when exited
    int signal = 0; // terminating signal otherwise
    std::string output; // standard output and error, in order
};

struct ChildOptions {
    // Standard input: this descriptor (the caller keeps its own), or with
    // -1 /dev/null, unless pipeInput gives the test a pipe (input()).
    int stdinFd = -1;
    bool pipeInput = false;
    // Standard output and error: collected (the default), written to this
    // file (created or truncated), or the test's own.
    std::string outputFile;
    bool inheritOutput = false;
    // Only standard output is collected; standard error stays the test's.
    bool outputOnly = false;
    // Descriptors the child keeps at the same numbers (others close on exec).
    std::vector<int> keepFds;
    // RLIMIT_NOFILE in the child, when above 0.
    long maxOpenFiles = 0;
};

class ChildProcess {
public:
    // Starts argv[0] (a path) with `stdinFd` as standard input; -1 gives it
    // /dev/null. The caller keeps its own `stdinFd`.
    explicit ChildProcess(const std::vector<std::string>& argv, int stdinFd = -1);
    ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    // Whether the child still runs (false once it has been reaped).
    bool alive() const;
    // The write end of the input pipe (pipeInput), -1 once closed.
    int input() const { return _inFd; }
    // Writes all of `text` to the input pipe; false when the child is gone.
    bool write(std::string_view text);
    void closeInput();

    // What the child has written so far.
    const std::string& output() const { return _output; }
    // Reads output until it contains `text`; false when the time runs out or
    // the child closes its output first.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout);
    // The next line of output without its end, taken out of the output;
    // nothing when no whole line came within `timeout`.
    std::optional<std::string> takeLine(std::chrono::milliseconds timeout);
    // Reads the rest of the output and reaps the child; a child still running
    // after `timeout` is killed.
    ChildExit finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends `signal` and finishes.
    ChildExit stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // Reads what is there within `timeout`; false at the end of the output.
    bool readSome(std::chrono::milliseconds timeout);

    pid_t _pid = -1;
    int _inFd = -1;
    int _outFd = -1;
    std::string _output;
    mutable std::optional<int> _reapedStatus;
};

// Runs a program to its end with `input` as its standard input.
ChildExit runProgram(const std::vector<std::string>& argv, std::string_view input,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs a shell command to its end (standard input /dev/null) and returns
// its status and what it wrote to standard output and error.
ChildExit runShell(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(60));
