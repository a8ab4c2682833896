// The SSDP announcement of the device on one local address: started as a
// whole, ended by destroying it (which announces "ssdp:byebye").
#pragma once

#include "net/ssdp/Ssdp.h"

#include <memory>
#include <string>

namespace services {

class UpnpService {
public:
    // Announces nt with the USN "uuid:" + deviceId and location (used as
    // it is) on address. Failures of the SSDP session's creation pass to
    // the caller.
    static std::unique_ptr<UpnpService> start(const std::string& address, const std::string& deviceId,
        const std::string& location, const std::string& nt);

    explicit UpnpService(std::unique_ptr<upnp::Session> session);

private:
    std::unique_ptr<upnp::Session> session;
};

} // namespace services
