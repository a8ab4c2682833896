// The gRPC listener and the SSDP service wrapper, in the sandbox.
#include "sorelioserver/services/GrpcServer.h"
#include "sorelioserver/services/UpnpService.h"
#include "support/Endpoint.h"
#include "support/Lan.h"

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using endpoint::testing::call_any_method;
using lan::sandbox;

// A TCP socket listening on 0.0.0.0:port in the unit's namespace.
class Listener {
public:
    explicit Listener(unsigned short port)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // Value-initialising zeroes the address, and zero is INADDR_ANY, so the socket binds on
        // every interface.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || listen(fd_, 4) != 0) {
            // Fatal assertions cannot be used in a constructor, so a failure here is recorded and
            // the test body still goes on.
            ADD_FAILURE() << "cannot listen on port " << port;
        }
    }
    ~Listener() { close(fd_); }

private:
    int fd_;
};

TEST(GrpcServer, ListensOnASystemChosenPortOnEveryAddress)
{
    ASSERT_TRUE(lan::inside_sandbox());
    auto server = services::GrpcServer::start(endpoint::testing::bare_service(), 0);
    // Port 0 leaves the choice to the system, so the checks below need the number the server
    // reports back.
    ASSERT_NE(server, nullptr);
    ASSERT_GT(server->port(), 0);
    const std::string port = std::to_string(server->port());
    // UNIMPLEMENTED can only come from a server that took the call, since the bare service has no
    // handlers; an unreachable port would give UNAVAILABLE, as the last check shows.
    EXPECT_EQ(call_any_method("127.0.0.1:" + port), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(call_any_method(sandbox().unit_address + ":" + port), grpc::StatusCode::UNIMPLEMENTED);
    const lan::Output probe
        = lan::run_on_peer(std::string(SOREL_GRPC_PROBE) + " " + sandbox().unit_address + ":" + port);
    EXPECT_EQ(probe.text, "12\n") << "from the peer";

    server.reset();
    EXPECT_EQ(call_any_method("127.0.0.1:" + port), grpc::StatusCode::UNAVAILABLE);
}

TEST(GrpcServer, APortThatIsTakenGivesNoServer)
{
    ASSERT_TRUE(lan::inside_sandbox());
    // The socket does not set SO_REUSEPORT, so a second listener cannot share the port, whatever
    // options it sets itself.
    const Listener taken(50051);
    EXPECT_EQ(services::GrpcServer::start(endpoint::testing::bare_service(), 50051), nullptr);
}

// A stimulus stream that runs until its call is cancelled and takes a
// while to wind down.
class EndlessStimuli : public sio::endpoint::EndpointDevice::Service {
public:
    grpc::Status StartStimuli(grpc::ServerContext* context, const sio::endpoint::StimuliStart*,
        grpc::ServerWriter<sio::endpoint::Progress>* writer) override
    {
        // This first message tells the client that the handler is running.
        writer->Write(sio::endpoint::Progress());
        while (!context->IsCancelled()) {
            std::this_thread::sleep_for(5ms);
        }
        // The delay makes the wait observable: a destructor that only cancelled would return while
        // the flag below is still false.
        std::this_thread::sleep_for(200ms);
        returned = true;
        return grpc::Status::CANCELLED;
    }

    std::atomic<bool> returned {false};
};

TEST(GrpcServer, DestroyingItCancelsOpenCallsAndWaitsForTheirHandlers)
{
    ASSERT_TRUE(lan::inside_sandbox());
    // The test keeps its own reference, so the flag can still be read after the server is gone.
    auto service = std::make_shared<EndlessStimuli>();
    auto server = services::GrpcServer::start(service, 0);
    ASSERT_NE(server, nullptr);

    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    auto stub = sio::endpoint::EndpointDevice::NewStub(grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(server->port()), grpc::InsecureChannelCredentials(), arguments));
    // The context must outlive the stream that uses it, so it is declared first. It carries no
    // deadline, which leaves the server's shutdown to end the call.
    grpc::ClientContext context;
    auto stream = stub->StartStimuli(&context, sio::endpoint::StimuliStart());
    sio::endpoint::Progress progress;
    // Blocks until the handler has written. Without this the server could go away before the
    // handler had started, and the flag would prove nothing.
    ASSERT_TRUE(stream->Read(&progress));

    server.reset();
    EXPECT_TRUE(service->returned) << "the destructor returned before the handler";
    EXPECT_FALSE(stream->Read(&progress));
    // Cancelled on the server; the client sees the stream reset or the
    // connection gone, depending on which reaches it first.
    const grpc::StatusCode code = stream->Finish().error_code();
    EXPECT_TRUE(code == grpc::StatusCode::CANCELLED || code == grpc::StatusCode::UNAVAILABLE) << code;
}

TEST(UpnpService, AnnouncesTheDeviceAsUuidWithTheProductServerText)
{
    ASSERT_TRUE(lan::inside_sandbox());
    // Opened before the service starts, because a datagram sent before anyone listens is lost.
    auto listener = lan::ssdp_listener();
    const std::string id = "4d696e69-0000-4000-8000-00163e0c0a01";
    const std::string location = "http://" + sandbox().unit_address + ":8080/Device.xml";
    auto service = services::UpnpService::start(sandbox().unit_address, id, location, "upnp:rootdevice");

    const auto alive = lan::datagrams_from(*listener, sandbox().unit_address, 300ms);
    ASSERT_EQ(alive.size(), 1u);
    const auto headers = lan::headers_of(alive[0].text);
    EXPECT_EQ(headers.at("USN"), "uuid:" + id);
    // "uuid:" is 5 characters and the id 36, which makes 41; a "::upnp:rootdevice" suffix would
    // break this.
    EXPECT_EQ(headers.at("USN").size(), 41u);
    EXPECT_EQ(headers.at("SERVER"), "OS/1.0, UPnP/1.0, Product/1.0");
    EXPECT_EQ(headers.at("LOCATION"), location);
    EXPECT_EQ(headers.at("NT"), "upnp:rootdevice");

    // Destroying the service must announce the departure, and the open listener hears it as the
    // next datagram.
    service.reset();
    const auto byebye = lan::datagrams_from(*listener, sandbox().unit_address, 300ms);
    ASSERT_EQ(byebye.size(), 1u);
    EXPECT_EQ(lan::headers_of(byebye[0].text).at("NTS"), "ssdp:byebye");
}

TEST(UpnpService, ASessionThatCannotBeMadeThrows)
{
    ASSERT_TRUE(lan::inside_sandbox());
    // The address is from a block reserved for documentation, not the unit's own. Failure arrives
    // as an exception here, whereas the gRPC server's start returns null.
    EXPECT_THROW(services::UpnpService::start(
                     "192.0.2.77", "id", "http://192.0.2.77:8080/Device.xml", "upnp:rootdevice"),
        std::system_error);
}

} // namespace
