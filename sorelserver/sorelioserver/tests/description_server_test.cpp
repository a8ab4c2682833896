// The description server, fetched from the LAN peer.
#include "sorelioserver/services/DeviceDescription.h"
#include "sorelioserver/services/HttpServer.h"
#include "support/Endpoint.h"
#include "support/Lan.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

using lan::sandbox;

const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\"/>\n";

// Every test gets its own server on port 8080 that reads the device through the TestDevice, so a
// test can change what the next request sees with set() and needs no restart. Members are
// destroyed in reverse order: server, declared last, goes before the device behind its provider.
class DescriptionServer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lan::inside_sandbox());
        // The temporary stream is closed at the end of this statement, so the whole icon is on
        // disk before the server starts.
        std::ofstream(iconPath, std::ios::binary) << svg;
        services::HttpServer::DeviceInformation info = device.get();
        info.name = "A&B<";
        info.icons = {{"/img/logo.svg", iconPath, "", 256, 256}};
        device.set(info);
        server = services::startHttpServer(device.provider(), "0.0.0.0", 8080, 50123);
    }

    void TearDown() override { std::remove(iconPath.c_str()); }

    std::optional<lan::HttpResponse> fetch(const std::string& path)
    {
        return lan::http_get(sandbox().unit_address, 8080, path);
    }

    // The sandbox's own tmpfs, where the unit keeps its icon too.
    const std::string iconPath = "/opt/verdane/logo.svg";
    endpoint::testing::TestDevice device;
    std::unique_ptr<services::HttpServer> server;
};

TEST_F(DescriptionServer, ServesTheDescriptionAsXml)
{
    EXPECT_EQ(server->port(), 8080);
    const auto response = fetch("/Device.xml");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->headers.at("Content-Type"), "text/xml");
    EXPECT_EQ(response->body, services::description::build(device.get(), 50123).xml);
    // rfind with position 0 can match only at the very start, which makes this a "begins with"
    // check.
    EXPECT_EQ(response->body.rfind("<root ", 0), 0u) << "no XML declaration";
    EXPECT_NE(response->body.find("\t\t<friendlyName>A&amp;B&lt;</friendlyName>\n"), std::string::npos);
    EXPECT_NE(response->body.find("\t\t<sorelns:X_port>50123</sorelns:X_port>\n"), std::string::npos);
    EXPECT_NE(
        response->body.find("\t\t<sorelns:X_type>Stimuli;Filtering</sorelns:X_type>\n"), std::string::npos);
}

TEST_F(DescriptionServer, ServesAnIconOnlyOnceADescriptionListedIt)
{
    const auto before = fetch("/img/logo.svg");
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->status, 404);

    // The icon's route is registered while the description is being built, before the response is
    // returned, so the icon request that follows cannot come too early.
    ASSERT_EQ(fetch("/Device.xml")->status, 200);
    const auto after = fetch("/img/logo.svg");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(after->headers.at("Content-Type"), "image/svg+xml");
    EXPECT_EQ(after->body, svg);

    // The first description's icon stays the one served.
    services::HttpServer::DeviceInformation info = device.get();
    // The same url gives the same pattern, which serveIcon already holds in registeredPatterns.
    // The new icon is dropped, and the route keeps its captured copy with the file path.
    info.icons = {{"/img/logo.svg", "", "<svg/>", 1, 1}};
    device.set(info);
    ASSERT_EQ(fetch("/Device.xml")->status, 200);
    EXPECT_EQ(fetch("/img/logo.svg")->body, svg);

    std::remove(iconPath.c_str());
    EXPECT_EQ(fetch("/img/logo.svg")->status, 404) << "the file is read at every request";
}

TEST_F(DescriptionServer, EachRequestAsksTheProviderAgain)
{
    ASSERT_EQ(fetch("/Device.xml")->status, 200);
    services::HttpServer::DeviceInformation info = device.get();
    info.name = "Kitchen";
    device.set(info);
    EXPECT_NE(fetch("/Device.xml")->body.find("<friendlyName>Kitchen</friendlyName>"), std::string::npos);
}

TEST_F(DescriptionServer, OnlyTheExactPathIsTheDescription)
{
    // The registered pattern has no closing anchor, so "/Device.xmlx" and the query string test
    // that the server matches the whole request target and not just its beginning.
    for (const char* path : {"/Device.xml?a=1", "/device.xml", "/Device.xmlx", "/"}) {
        const auto response = fetch(path);
        ASSERT_TRUE(response.has_value()) << path;
        EXPECT_EQ(response->status, 404) << path;
    }
}

TEST_F(DescriptionServer, AFailingProviderGets404AndTheServerKeepsServing)
{
    // The fixture's server already holds 8080, so this one asks for port 0 and the test learns the
    // chosen port from port(). The provider throws on the server's thread, during the request.
    auto failing = services::startHttpServer(
        []() -> services::HttpServer::DeviceInformation { throw std::runtime_error("no device"); }, "0.0.0.0",
        0, 1);
    const auto response
        = lan::http_get(sandbox().unit_address, static_cast<unsigned short>(failing->port()), "/Device.xml");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(fetch("/Device.xml")->status, 200);
}

TEST_F(DescriptionServer, ATakenPortFailsTheStartWithTheBindError)
{
    try {
        // The bind error leaves the HttpServerImpl constructor, so no second object exists, and
        // the check after the catch block finds the first server still answering.
        services::startHttpServer(device.provider(), "0.0.0.0", 8080, 1);
        FAIL() << "a second server on port 8080";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("bind: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(fetch("/Device.xml")->status, 200);
}

} // namespace
