// Port 8080 held by another listener: every 5 s the gRPC listener starts,
// the description server fails with the bind error and no session is
// announced; once the port is free, everything starts.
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
    ASSERT_TRUE(log.wait_for(error, 12s, 3));
    EXPECT_TRUE(announcements(0ms).empty()) << "an announcement without a description server";
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& line : log.lines()) {
        if (line.text.rfind(error, 0) == 0) {
            times.push_back(line.when);
        }
    }
    for (std::size_t i = 1; i < times.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
        EXPECT_GT(gap, 4500ms);
        EXPECT_LT(gap, 5500ms);
    }
    EXPECT_EQ(log.matching(endpoint::testing::grpcStarted).size(), times.size());
    EXPECT_TRUE(log.matching(endpoint::testing::httpStarted).empty());

    close(holder);
    EXPECT_TRUE(endpoint::testing::wait_for_start(log, {sandbox().unit_address}, 6s).has_value());
    EXPECT_EQ(announcements(300ms), (std::vector<std::string> {sandbox().unit_address + " ssdp:alive"}));
}

} // namespace
