// Datagrams as a peer on the LAN may send them to the SSDP port: whatever
// the bytes, the responder's reading of them ends within the datagram and
// a search target it finds is one trimmed line of it.
#include "net/ssdp/Messages.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The responder never reads more than one receive buffer.
    const std::string_view datagram(reinterpret_cast<const char*>(data),
        size < upnp::message::datagram_size ? size : upnp::message::datagram_size);
    const upnp::message::Datagram result = upnp::message::classify(datagram);
    if (result.kind != upnp::message::Datagram::Kind::search) {
        return 0;
    }
    const std::string& target = result.search_target;
    const bool trimmed = target.empty()
        || (!std::isspace(static_cast<unsigned char>(target.front()))
            && !std::isspace(static_cast<unsigned char>(target.back())));
    if (datagram.substr(0, 8) != "M-SEARCH" || target.find('\n') != std::string::npos || !trimmed
        || datagram.find(target) == std::string_view::npos) {
        std::abort();
    }
    upnp::service::Service identity {target, "uuid:x", "http://{{ip}}:8080/Device.xml", "OS/1.0"};
    if (upnp::message::search_reply(identity, "198.51.100.2", 1).find("ST: " + target + "\r\n")
        == std::string::npos) {
        std::abort();
    }
    return 0;
}
