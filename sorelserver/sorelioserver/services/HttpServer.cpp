#include "sorelioserver/services/HttpServer.h"

#include "net/http/server.h"
#include "sorelioserver/services/DeviceDescription.h"

#include <mutex>
#include <set>
#include <utility>

namespace services {

namespace {

class HttpServerImpl : public HttpServer {
public:
    HttpServerImpl(DeviceInfoProvider provider, const std::string& address, int httpPort, int describedPort)
        : deviceInfoProvider(std::move(provider))
        , server(http::server::create(address, static_cast<unsigned short>(httpPort)))
        , grpcPort(describedPort)
    {
        http::server::add_content_provider(
            *server, "^/Device\\.xml", [this](const std::string&) { return getXmlDoc(); });
    }

    // The server goes first: its thread is joined before the provider
    // it calls is destroyed. A description being built meanwhile
    // registers no more routes on the server that is going.
    ~HttpServerImpl() override
    {
        {
            const std::lock_guard lock(routesMutex);
            stopping = true;
        }
        server.reset();
    }

    int port() override { return http::server::port(*server); }

private:
    // Runs on the server's thread, once per request.
    std::string getXmlDoc()
    {
        description::Document document = description::build(deviceInfoProvider(), grpcPort);
        for (description::IconRoute& route : document.icon_routes) {
            serveIcon(std::move(route));
        }
        return std::move(document.xml);
    }

    // Registers the icon's route the first time its pattern is seen.
    // The server serves the first provider registered for a path, so
    // the list of providers stops growing after the first description.
    void serveIcon(description::IconRoute route)
    {
        const std::lock_guard lock(routesMutex);
        if (stopping || registeredPatterns.count(route.pattern) != 0) {
            return;
        }
        http::server::add_content_provider(*server, route.pattern,
            [icon = std::move(route.icon)](const std::string&) { return description::icon_content(icon); });
        registeredPatterns.insert(std::move(route.pattern));
    }

    DeviceInfoProvider deviceInfoProvider;
    std::unique_ptr<http::server::server> server;
    int grpcPort;
    std::mutex routesMutex;
    bool stopping = false;
    std::set<std::string> registeredPatterns;
};

} // namespace

std::unique_ptr<HttpServer> startHttpServer(
    HttpServer::DeviceInfoProvider provider, const std::string& address, int httpPort, int grpcPort)
{
    return std::make_unique<HttpServerImpl>(std::move(provider), address, httpPort, grpcPort);
}

} // namespace services
