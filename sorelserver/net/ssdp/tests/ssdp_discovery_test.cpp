// A UPnP client nobody here wrote, run on the LAN peer, finds the unit.
#include "net/ssdp/Ssdp.h"
#include "support/Lan.h"

#include <gtest/gtest.h>

namespace {

using lan::sandbox;

TEST(SsdpDiscovery, GssdpDiscoverFindsTheUnit)
{
    ASSERT_TRUE(lan::inside_sandbox());
    const std::string usn = "uuid:4d696e69-0000-4000-8000-00163e0c0a01";
    // The provider captures usn by reference and is asked again for the byebye, so usn is declared
    // ahead of the session and outlives it.
    auto session = upnp::service::create(sandbox().unit_address, [&] {
        return upnp::service::Service {
            "upnp:rootdevice", usn, "http://{{ip}}:8080/Device.xml", "OS/1.0, UPnP/1.0, Product/1.0"};
    });

    // The session is still alive while the client searches. Stderr is merged into the output, so a
    // failing run shows the client's own complaint.
    const lan::Output found
        = lan::run_on_peer("gssdp-discover -i " + sandbox().peer_interface + " -t upnp:rootdevice -n 5 2>&1");
    ASSERT_EQ(found.status, 0) << found.text;
    EXPECT_NE(found.text.find(usn), std::string::npos) << found.text;
    EXPECT_NE(found.text.find("http://" + sandbox().unit_address + ":8080/Device.xml"), std::string::npos)
        << found.text;
}

} // namespace
