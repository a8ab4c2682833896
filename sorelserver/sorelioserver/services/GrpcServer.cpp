#include "sorelioserver/services/GrpcServer.h"

#include <chrono>
#include <string>
#include <utility>

namespace services {

std::unique_ptr<GrpcServer> GrpcServer::start(std::shared_ptr<grpc::Service> service, int port)
{
    int selected = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("0.0.0.0:" + std::to_string(port), grpc::InsecureServerCredentials(), &selected);
    builder.RegisterService(service.get());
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
