// The framework's entry for the endpoint program: createServer keeps the
// gRPC listener, the device-description server and one SSDP session per
// local IPv4 address running for the machine's current addresses, and
// starts them all again whenever those addresses change.
//
//     auto server = endpoint::createServer(provider, service, true, 0, 8080);
//
// A task of its own checks the addresses every 5 s. On a change it stops
// the gRPC listener, the HTTP server and the SSDP sessions, then starts the
// gRPC listener (on a port the system chooses when given 0), the HTTP
// server on 0.0.0.0 and one SSDP session per address, in that order. A
// check that fails is logged ("Error: ...") and repeated in full 5 s later.
#pragma once

#include "sorelioserver/services/HttpServer.h"

#include <chrono>
#include <cstdint>
#include <grpcpp/grpcpp.h>
#include <memory>

namespace endpoint {

class Server {
public:
    // Stops every service: the SSDP sessions first, so that their byebyes
    // leave before the listeners close; returns when the task has ended.
    virtual ~Server() = default;

    // Always 0: the gRPC port changes at every start and is published in
    // the device description only.
    virtual int port() const = 0;
};

// The provider is called from the server's task and from the HTTP
// server's thread, possibly at once, and must be safe for that. With
// start false nothing is ever started. Never returns an empty pointer.
std::unique_ptr<Server> createServer(services::HttpServer::DeviceInfoProvider deviceInfoProvider,
    std::shared_ptr<grpc::Service> service, bool start, std::uint16_t grpcPort, std::uint16_t httpPort);

// The address watch reads the time through this source (the wall clock
// unless replaced) and checks every period. Tests put a clock of their own
// here to step through periods without waiting for them; the program never
// calls this. Null restores the system clock and 5 s. Servers created
// afterwards use it.
using WatchClock_t = std::chrono::system_clock::time_point (*)();
void setAddressWatchClock(
    WatchClock_t now, std::chrono::system_clock::duration period = std::chrono::seconds(5));

} // namespace endpoint
