#include "sorelioserver/services/UpnpService.h"

#include <utility>

namespace services {

namespace {

constexpr const char* serverText = "OS/1.0, UPnP/1.0, Product/1.0";

} // namespace

std::unique_ptr<UpnpService> UpnpService::start(const std::string& address, const std::string& deviceId,
    const std::string& location, const std::string& nt)
{
    // The session asks again for every message, from its own thread too;
    // the provider reads only its own copies.
    upnp::service::Provider provider = [nt, deviceId, location] {
        return upnp::service::Service {nt, "uuid:" + deviceId, location, serverText};
    };
    return std::make_unique<UpnpService>(upnp::service::create(address, std::move(provider)));
}

UpnpService::UpnpService(std::unique_ptr<upnp::Session> announced)
    : session(std::move(announced))
{
}

} // namespace services
