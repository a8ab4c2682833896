#include "sorelioserver/services/GrpcServer.h"

#include <chrono>
#include <cstddef>
#include <grpcpp/resource_quota.h>
#include <string>
#include <utility>

namespace services {

namespace {

// The largest message a call may carry: the library's own default, named
// here because the transport's budget below is sized against it.
constexpr int kMaxMessageBytes = 4 << 20;
// What the transport may hold of messages still arriving, for all calls
// together: room for a few whole messages of the largest size. A client
// that sends more, such as one message far beyond the limit, has its call
// cancelled (RESOURCE_EXHAUSTED) once the budget is spent, instead of the
// server buffering the message whole before refusing it.
constexpr std::size_t kTransportBytes = 4 * static_cast<std::size_t>(kMaxMessageBytes);

} // namespace

std::unique_ptr<GrpcServer> GrpcServer::start(std::shared_ptr<grpc::Service> service, int port)
{
    int selected = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("0.0.0.0:" + std::to_string(port), grpc::InsecureServerCredentials(), &selected);
    builder.RegisterService(service.get());
    builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
    grpc::ResourceQuota quota;
    quota.Resize(kTransportBytes);
    builder.SetResourceQuota(quota);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server) {
        return nullptr;
    }
    return std::make_unique<GrpcServer>(std::move(server), std::move(service), selected);
}

GrpcServer::GrpcServer(
    std::unique_ptr<grpc::Server> builtServer, std::shared_ptr<grpc::Service> registered, int boundPort)
    : selectedPort(boundPort)
    , server(std::move(builtServer))
    , service(std::move(registered))
{
}

GrpcServer::~GrpcServer()
{
    shutdown();
    server.reset();
}

int GrpcServer::port() const
{
    return selectedPort;
}

void GrpcServer::shutdown()
{
    if (server) {
        server->Shutdown(std::chrono::system_clock::now());
    }
}

void GrpcServer::wait()
{
    if (server) {
        server->Wait();
    }
}

} // namespace services
