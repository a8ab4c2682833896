// A server on its own, for tests that must lower its limits without
// lowering their own: listens on a port of the system's choice on loopback,
// writes the port as one line to standard output, answers "/x" with "y",
// and ends when its standard input closes.
#include "net/http/server.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    auto server = http::server::create("127.0.0.1", 0);
    http::server::add_content_provider(*server, "/x", [](const std::string&) { return std::string("y"); });
    std::printf("%d\n", http::server::port(*server));
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) { }
    return 0;
}
