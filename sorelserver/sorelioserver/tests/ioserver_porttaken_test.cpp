// Port 8080 held by another listener: at every check the gRPC listener
// starts, the description server fails with the bind error and no session
// is announced; once the port is free, the next check starts everything.
#include "support/AssemblyFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using endpoint::testing::AddressWatch;
using lan::sandbox;

TEST_F(AddressWatch, ATakenHttpPortIsRetriedEveryFiveSeconds)
{
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(8080);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    server = endpoint::createServer(device.provider(), endpoint::testing::bare_service(), true, 0, 8080);
    const std::string error = "ERROR [runChangedIpJob] Error: bind: ";
    ASSERT_TRUE(log.wait_for(error, 1s));
    for (std::size_t count = 2; count <= 3; ++count) {
        advance(4999ms);
        EXPECT_EQ(log.matching(error).size(), count - 1);
        advance(1ms);
        EXPECT_EQ(log.matching(error).size(), count);
    }
    EXPECT_TRUE(announcements(0ms).empty()) << "an announcement without a description server";
    EXPECT_EQ(log.matching(endpoint::testing::grpcStarted).size(), 3u);
    EXPECT_TRUE(log.matching(endpoint::testing::httpStarted).empty());

    close(holder);
    advance(5s);
    EXPECT_TRUE(endpoint::testing::wait_for_start(log, {sandbox().unit_address}, 1s).has_value());
    EXPECT_EQ(announcements(300ms), (std::vector<std::string> {sandbox().unit_address + " ssdp:alive"}));
}

} // namespace
