// Collects what the code under test writes to standard output (or another
// descriptor, such as standard error), through the stdio and iostream
// streams and the file descriptor alike, while the object is capturing.
#pragma once

#include <string>
#include <unistd.h>

class OutputCapture {
public:
    explicit OutputCapture(int fd = STDOUT_FILENO);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Stops capturing and returns every byte written since the start.
    std::string finish();

private:
    int _fd;
    int _savedFd = -1;
    int _captureFd = -1;
};

using StdoutCapture = OutputCapture;
