// The device-description service: an embedded HTTP server that serves the
// UPnP device description under "/Device.xml", built anew for every
// request from the device information of the moment, and the icons it
// lists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace services {

class HttpServer {
public:
    // What the description says about the device; a provider returns a
    // fresh record at every call.
    struct DeviceInformation {
        struct Icon {
            // The HTTP path the icon is listed and served under, beginning
            // with "/".
            std::string url;
            // The file that holds the icon; empty when data holds it.
            std::string path;
            std::string data;
            int width = 0;
            int height = 0;
        };

        // Bits of capabilities.
        static constexpr int recording = 1;
        static constexpr int stimuli = 2;
        static constexpr int filtering = 4;

        std::string name;
        std::string manufacturer;
        std::string model_name;
        // The device's UUID, without the "uuid:" prefix.
        std::string unique_device_identifier;
        std::vector<Icon> icons;
        int capabilities = 0;
    };

    using DeviceInfoProvider = std::function<DeviceInformation()>;

    // The TCP port actually bound.
    virtual int port() = 0;

    // Stops the server and waits for its thread.
    virtual ~HttpServer() = default;
};

// Starts serving on address and httpPort; the description names grpcPort
// as the port of the endpoint service. The provider is called once for
// every description, on the server's thread, and must be safe to call from
// there. Throws what the HTTP server's creation throws (a port that is
// taken: std::system_error beginning "bind: "); nothing listens then.
std::unique_ptr<HttpServer> startHttpServer(
    HttpServer::DeviceInfoProvider provider, const std::string& address, int httpPort, int grpcPort);

} // namespace services
