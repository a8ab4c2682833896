// Collects what the code under test writes to standard output, through the
// stdio stream and the file descriptor alike, while the object is capturing.
#pragma once

#include <string>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Stops capturing and returns every byte written since the start.
    std::string finish();

private:
    int _savedFd = -1;
    int _captureFd = -1;
};
