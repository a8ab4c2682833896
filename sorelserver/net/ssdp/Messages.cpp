/*
 * Writes SSDP messages as header lines ending in CR LF and sorts received datagrams by their first
 * bytes. The announcement and the search reply share the line helpers, so lifetime, location and
 * boot id read the same in both. No state is kept between calls: identity, address and boot id
 * come from the caller.
 */
#include "net/ssdp/Messages.h"

#include "net/utility/TextUtils.h"

#include <stdexcept>

namespace upnp {

std::string to_string(NotificationType type)
{
    switch (type) {
    // A notification of type none goes out as an alive, so reading its text back gives alive and
    // not none.
    case NotificationType::none:
    case NotificationType::alive:
        return "ssdp:alive";
    case NotificationType::byebye:
        return "ssdp:byebye";
    case NotificationType::update:
        return "ssdp:update";
    }
    throw std::logic_error("type not valid");
}

NotificationType from_string(const std::string& text)
{
    if (text == "ssdp:alive") {
        return NotificationType::alive;
    }
    if (text == "ssdp:byebye") {
        return NotificationType::byebye;
    }
    if (text == "ssdp:update") {
        return NotificationType::update;
    }
    // The comparison is exact, so other letter case, surrounding blanks or an empty text also end
    // here.
    return NotificationType::none;
}

namespace message {

namespace {

// A std::string, so that a literal can be joined to it with +; two literals could not be added.
const std::string crlf = "\r\n";

std::string host_line()
{
    return "HOST: " + std::string(multicast_ip) + ":" + std::to_string(port) + crlf;
}

std::string cache_control_line()
{
    return "CACHE-CONTROL: max-age = " + std::to_string(max_age) + crlf;
}

std::string location_line(const service::Service& identity, const std::string& local_address)
{
    // The braces build a map with one entry, "ip" to the address; they are not the placeholder's
    // own braces.
    return "LOCATION: " + utility::replace_in_string(identity.location, {{"ip", local_address}}) + crlf;
}

std::string boot_id_line(int boot_id)
{
    return "BOOTID.UPNP.ORG: " + std::to_string(boot_id) + crlf;
}

bool starts_with(std::string_view bytes, std::string_view prefix)
{
    // substr() clamps the length, so a datagram shorter than the prefix compares unequal and
    // nothing past its end is read.
    return bytes.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string notification(
    NotificationType type, const service::Service& identity, const std::string& local_address, int boot_id)
{
    const bool byebye = type == NotificationType::byebye;
    std::string text = "NOTIFY * HTTP/1.1" + crlf + host_line();
    if (!byebye) {
        text += cache_control_line() + location_line(identity, local_address);
    }
    text += "NT: " + identity.nt + crlf;
    text += "NTS: " + to_string(type) + crlf;
    if (!byebye) {
        text += "SERVER: " + identity.server + crlf;
    }
    text += "USN: " + identity.usn + crlf;
    if (!byebye) {
        text += boot_id_line(boot_id);
    }
    // The last line has its own CR LF already; this one forms the empty line that ends the
    // message.
    return text + crlf;
}

std::string search_reply(const service::Service& identity, const std::string& local_address, int boot_id)
{
    return "HTTP/1.1 200 OK" + crlf + cache_control_line() + "EXT:" + crlf
        + location_line(identity, local_address) + "SERVER: " + identity.server + crlf + "ST: " + identity.nt
        + crlf + "USN: " + identity.usn + crlf + boot_id_line(boot_id) + crlf;
}

Datagram classify(std::string_view bytes)
{
    if (!starts_with(bytes, "M-SEARCH")) {
        const bool other = starts_with(bytes, "NOTIFY") || starts_with(bytes, "HTTP/");
        return {other ? Datagram::Kind::other : Datagram::Kind::malformed, {}};
    }
    // Only searches get this far, so other devices' announcements cost no header parsing.
    const auto headers = utility::extract_headers(utility::split_lines(std::string(bytes), '\n'));
    const auto st = headers.find("ST");
    if (st == headers.end()) {
        return {Datagram::Kind::malformed, {}};
    }
    return {Datagram::Kind::search, st->second};
}

} // namespace message
} // namespace upnp
