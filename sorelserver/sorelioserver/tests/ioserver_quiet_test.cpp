// Unchanged addresses: for 30 s the server sends and logs nothing.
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

    EXPECT_TRUE(announcements(30s).empty());
    EXPECT_EQ(log.lines().size(), logged);
    EXPECT_EQ(device.calls(), asked) << "the provider is asked only at a restart";
}

} // namespace
