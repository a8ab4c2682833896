// Unchanged addresses: over 30 s of checks the server sends and logs
// nothing.
#include "support/AssemblyFixture.h"

namespace {

using namespace std::chrono_literals;
using endpoint::testing::AddressWatch;

TEST_F(AddressWatch, UnchangedAddressesTouchNothing)
{
    start();
    ASSERT_EQ(announcements(300ms).size(), 1u);
    const std::size_t logged = log.lines().size();
    const int asked = device.calls();

    for (int check = 0; check < 6; ++check) {
        advance(5s);
    }
    EXPECT_TRUE(announcements(300ms).empty());
    EXPECT_EQ(log.lines().size(), logged);
    EXPECT_EQ(device.calls(), asked) << "the provider is asked only at a restart";
}

} // namespace
