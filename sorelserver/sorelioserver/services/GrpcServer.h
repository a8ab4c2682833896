// The gRPC listener that carries the endpoint service: plaintext, on all
// IPv4 interfaces, on a port the system chooses when asked for port 0.
// Destroying it shuts the listener down at once. Messages above 4 MiB are
// refused, and what the transport holds of incoming messages is bounded,
// so a larger message is refused before the server has buffered it.
#pragma once

#include <grpcpp/grpcpp.h>
#include <memory>

namespace services {

class GrpcServer {
public:
    // An empty result when the gRPC library built no server (for instance
    // when the port is taken); nothing is left listening then.
    static std::unique_ptr<GrpcServer> start(std::shared_ptr<grpc::Service> service, int port);

    GrpcServer(
        std::unique_ptr<grpc::Server> server, std::shared_ptr<grpc::Service> service, int selectedPort);
    ~GrpcServer();

    GrpcServer(const GrpcServer&) = delete;
    GrpcServer& operator=(const GrpcServer&) = delete;

    // The port actually bound.
    int port() const;

    // Closes the port, refuses new calls and cancels every call in
    // progress; returns once their handlers have returned.
    void shutdown();

    // Blocks until the server has shut down.
    void wait();

private:
    int selectedPort;
    std::unique_ptr<grpc::Server> server;
    // Released after server, so the service outlives every call.
    std::shared_ptr<grpc::Service> service;
};

} // namespace services
