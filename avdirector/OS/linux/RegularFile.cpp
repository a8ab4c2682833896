/*
 * Opens first and judges afterwards: the type is checked with fstat on the descriptor already
 * held, so the file that was checked is the file returned, even if the path is renamed or replaced
 * in between.
 */
#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int openRegularFile(const char* path, int flags)
{
    // O_NONBLOCK must be in the open itself, since a FIFO without a writer would otherwise stall
    // here, before the type check is reached. The same FIFO opened write-only fails at once with
    // ENXIO, which the caller sees as -ENXIO.
    const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved before close, which may overwrite errno with a result of its own.
        const int err = errno;
        (void)::close(fd); // nothing was read
        return -err;
    }
    // The mode is that of the opened target: a symbolic link to a regular file passes, unless the
    // caller's O_NOFOLLOW has already made the open fail.
    if (!S_ISREG(info.st_mode)) {
        (void)::close(fd); // nothing was read
        return -EINVAL;
    }
    return fd;
}
