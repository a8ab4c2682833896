// The endpoint service handed to the server framework: the gRPC listener
// carries it, and the device description is filled from its device
// information at every request.
#pragma once

#include "endpoint/RpcHandler.h"
#include "sorelioserver/SorelIoServer.h"

#include <memory>

namespace endpoint {

inline constexpr std::uint16_t kHttpPort = 8080;

// The description's record: the service's name, manufacturer, model and
// UUID, the one icon of the unit, and the stimuli and filtering
// capabilities. Safe to call from any thread.
services::HttpServer::DeviceInformation deviceInformation(RpcHandler& handler);

// createServer with a provider over deviceInformation, the service, a
// gRPC port the system chooses and the description on kHttpPort.
std::unique_ptr<Server> startServer(std::shared_ptr<RpcHandler> handler);

} // namespace endpoint
