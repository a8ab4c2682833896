/*
 * Joins the RPC service to the server framework. The service's own device record is copied field
 * by field into the framework's description, one icon and two capability flags are added, and the
 * server gets a callback that builds it anew.
 */
#include "endpoint/ServerStart.h"

namespace endpoint {

services::HttpServer::DeviceInformation deviceInformation(RpcHandler& handler)
{
    using Information = services::HttpServer::DeviceInformation;
    const sio::endpoint::DeviceInfo device = handler.deviceInfo();
    Information information;
    information.name = device.name();
    information.manufacturer = device.manufacturer();
    information.model_name = device.model_name();
    information.unique_device_identifier = device.unique_device_identifier();
    Information::Icon& icon = information.icons.emplace_back();
    icon.url = "/img/ombrel-logo-sorel.svg";
    icon.path = "/opt/verdane/node-red/static/img/ombrel-logo-sorel.svg";
    icon.width = 256;
    icon.height = 256;
    information.capabilities = Information::stimuli | Information::filtering;
    return information;
}

std::unique_ptr<Server> startServer(std::shared_ptr<RpcHandler> handler)
{
    // The capture copies the shared_ptr, so the service outlives every use of the callback.
    auto provider = [handler] { return deviceInformation(*handler); };
    return createServer(provider, handler, true, 0, kHttpPort);
}

} // namespace endpoint
