// The server's stock error replies as they must appear on the wire.
#pragma once

#include <string>

namespace nettest {

inline const std::string stock400
    = "HTTP/1.0 400 Bad Request\r\nContent-Length: 89\r\nContent-Type: text/html\r\n\r\n"
      "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>";

inline const std::string stock404
    = "HTTP/1.0 404 Not Found\r\nContent-Length: 85\r\nContent-Type: text/html\r\n\r\n"
      "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>";

} // namespace nettest
