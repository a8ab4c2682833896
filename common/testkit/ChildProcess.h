// Runs a program as a child for end-to-end tests: its standard output and
// error are collected together, its standard input is a descriptor the test
// chooses (a pipe with prepared text, a pseudo-terminal, /dev/null), and a
// child that overstays its time-out is killed, so a hung program fails the
// test instead of hanging it.
#pragma once

#include <chrono>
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

class ChildProcess {
public:
    // Starts argv[0] (a path) with `stdinFd` as standard input; -1 gives it
    // /dev/null. The caller keeps its own `stdinFd`.
    explicit ChildProcess(const std::vector<std::string>& argv, int stdinFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    // Reads output until it contains `text`; false when the time runs out or
    // the child closes its output first.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout);
    // Reads the rest of the output and reaps the child; a child still running
    // after `timeout` is killed.
    ChildExit finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // Reads what is there within `timeout`; false at the end of the output.
    bool readSome(std::chrono::milliseconds timeout);

    pid_t _pid = -1;
    int _outFd = -1;
    std::string _output;
};

// Runs a program to its end with `input` as its standard input.
ChildExit runProgram(const std::vector<std::string>& argv, std::string_view input,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));
