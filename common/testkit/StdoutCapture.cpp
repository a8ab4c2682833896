/*
 * Points a descriptor at a memory file and, in finish, puts the saved original back and returns
 * what was collected.
 */
#include "StdoutCapture.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <sys/mman.h>

namespace {

// Whatever the streams still buffer belongs to the side of the switch it
// was written on.
void flushStreams()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

} // namespace

OutputCapture::OutputCapture(int fd)
    : _fd(fd)
{
    flushStreams();
    _captureFd = memfd_create("output-capture", MFD_CLOEXEC);
    _savedFd = dup(fd);
    if (_captureFd < 0 || _savedFd < 0 || dup2(_captureFd, fd) < 0) {
        throw std::runtime_error("cannot capture output");
    }
}

OutputCapture::~OutputCapture()
{
    finish();
}

std::string OutputCapture::finish()
{
    std::string text;
    // A second call finds nothing saved and returns an empty string, so the destructor does
    // nothing after an explicit finish.
    if (_savedFd < 0) {
        return text;
    }
    flushStreams();
    dup2(_savedFd, _fd);
    close(_savedFd);
    _savedFd = -1;
    char buf[4096];
    off_t offset = 0;
    for (;;) {
        // The duplicated descriptor shares its file position, which writing has moved to the end;
        // pread starts from its own offset 0.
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
