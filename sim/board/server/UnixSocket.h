// Unix stream sockets by name: a path, or "@name" for the abstract
// namespace (no file; gone with the process).
#pragma once

#include <string>

namespace boardsim {

// A listening, non-blocking socket, or -1 with `error` saying why. A
// leftover socket file that nobody listens on any more is replaced; one
// that is in use is not.
int listenUnix(const std::string& name, std::string& error);
// A connected (blocking) socket, or -1 with errno set.
int connectUnix(const std::string& name);
// Removes the socket file of a path name (nothing for abstract names).
void removeSocketFile(const std::string& name);

} // namespace boardsim
