// The texts of SSDP: the NOTIFY a session multicasts, the reply to a
// search, and the reading of a received datagram. Pure functions, so the
// bytes on the wire can be checked without a network.
#pragma once

#include "net/ssdp/Ssdp.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace upnp::message {

inline constexpr unsigned short port = 1900;
// The lifetime every announcement and reply advertises, in seconds.
inline constexpr int max_age = 1800;
// Longer datagrams are cut to this many bytes when received.
inline constexpr std::size_t datagram_size = 4096;

// One NOTIFY: "ssdp:byebye" carries only HOST, NT, NTS and USN; every other
// type also CACHE-CONTROL, LOCATION (with "{{ip}}" replaced by
// local_address), SERVER and BOOTID.UPNP.ORG. Every line ends in CR LF and
// an empty line ends the message.
std::string notification(
    NotificationType type, const service::Service& identity, const std::string& local_address, int boot_id);

// The unicast answer to a search for identity.nt.
std::string search_reply(const service::Service& identity, const std::string& local_address, int boot_id);

// What a received datagram is to the responder.
struct Datagram {
    enum class Kind {
        search, // an M-SEARCH with an ST header
        other, // another device's NOTIFY or search reply
        malformed, // anything else, or an M-SEARCH without ST
    };
    Kind kind = Kind::malformed;
    // The ST value, trimmed, when kind is search.
    std::string search_target;
};

// Reads a datagram of any bytes. Lines end in LF (a CR before it is
// trimmed away); a last line without LF is not read, header names are
// matched without regard to case and the first of a repeated header wins.
Datagram classify(std::string_view bytes);

} // namespace upnp::message
