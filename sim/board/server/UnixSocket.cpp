/*
 * Turns a socket name into a listening or a connected stream socket, and removes the file that a
 * path name leaves behind. A name that starts with '@' has no file, so the work on leftover files
 * is skipped for it. Before a listener takes over an existing socket file, it tries to connect
 * there to learn whether the file is still in use.
 */
#include "UnixSocket.h"

#include "hwseam_wire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace boardsim {

int connectUnix(const std::string& name)
{
    return hwseam::wire::connectTo(name);
}

int listenUnix(const std::string& name, std::string& error)
{
    sockaddr_un addr {};
    socklen_t length = 0;
    if (!hwseam::wire::socketAddress(name, addr, length)) {
        error = "socket name '" + name + "' is empty or too long";
        return -1;
    }
    if (name[0] != '@') {
        struct stat st { };
        if (::stat(name.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) {
                error = name + " exists and is not a socket";
                return -1;
            }
            // A connect that succeeds means somebody still listens, so the file stays. After a
            // failed one it is unlinked, because bind gives EADDRINUSE while the path exists.
            const int probe = connectUnix(name);
            if (probe >= 0) {
                ::close(probe);
                error = name + " is in use by another simulator";
                return -1;
            }
            ::unlink(name.c_str());
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) < 0 || ::listen(fd, 64) < 0) {
        error = name + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void removeSocketFile(const std::string& name)
{
    if (!name.empty() && name[0] != '@') {
        ::unlink(name.c_str());
    }
}

} // namespace boardsim
