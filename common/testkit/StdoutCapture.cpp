#include "StdoutCapture.h"

#include <cstdio>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    _captureFd = memfd_create("stdout-capture", MFD_CLOEXEC);
    _savedFd = dup(STDOUT_FILENO);
    if (_captureFd < 0 || _savedFd < 0 || dup2(_captureFd, STDOUT_FILENO) < 0) {
        throw std::runtime_error("cannot capture standard output");
    }
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

std::string StdoutCapture::finish()
{
    std::string text;
    if (_savedFd < 0) {
        return text;
    }
    std::fflush(stdout);
    dup2(_savedFd, STDOUT_FILENO);
    close(_savedFd);
    _savedFd = -1;
    char buf[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(_captureFd, buf, sizeof buf, offset);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
    close(_captureFd);
    _captureFd = -1;
    return text;
}
