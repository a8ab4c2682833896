// Opening a file whose name comes from outside the program (a console line,
// the command line) so that the name cannot stall the controller: a FIFO
// with no writer, a terminal or a device would block the open or the reads
// that follow, and a directory reads as an empty file.
#pragma once

// Opens `path` with the access mode and extra flags in `flags` (O_RDONLY,
// O_NOFOLLOW, ...), always without blocking, without becoming the
// controlling terminal and closed on exec, and keeps it only when it is a
// regular file. Returns the descriptor, or -errno of the failed open or
// fstat; -EINVAL when the path names something other than a regular file
// (directory, FIFO, device, socket), which is then closed unread. O_NONBLOCK
// stays set on the descriptor: it changes nothing for a regular file.
int openRegularFile(const char* path, int flags);
