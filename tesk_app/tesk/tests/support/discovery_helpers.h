// What the discovery tests share: owning message handles, a hand-made
// datagram builder and a message's contents as a map.
#pragma once

#include "tesk_discovery_internal.h"
#include "zcore/zc_netutil.h"

#include <arpa/inet.h>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tesktest {

// Lets a MessagePtr free its message through the library's own delete function when it goes out of
// scope.
struct MessageDeleter {
    void operator()(TESK__DiscoveryMessage* message) const { TESK__discovery_message_delete(message); }
};
using MessagePtr = std::unique_ptr<TESK__DiscoveryMessage, MessageDeleter>;

// Gives an empty pointer when creation fails, so check it before use.
inline MessagePtr newQuery()
{
    TESK__DiscoveryMessage* message = nullptr;
    if (TESK__discovery_message_new(nullptr, &message) != ZC__STATUS_SUCCESS) {
        return nullptr;
    }
    return MessagePtr(message);
}

inline sockaddr_in ipv4(const char* addr, int port)
{
    sockaddr_in out {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &out.sin_addr);
    return out;
}

inline std::string addrText(const sockaddr_storage& addr)
{
    char text[ZC__MAX_ADDR_LEN];
    ZC__sockaddr_to_string(reinterpret_cast<const sockaddr*>(&addr), text);
    return text;
}

// Datagrams written by hand, byte by byte, apart from the serialiser.
inline std::string header(char type = 'Q', int version = 2)
{
    // The version goes in as a raw byte, not a digit: the defaults give the six bytes S O O D 02
    // Q.
    return std::string("SOOD") + static_cast<char>(version) + type;
}

// A record is a one-byte key length, the key, a two-byte big-endian value length and the value.
// Key "a" with value "bc" gives 01 61 00 02 62 63. The key length is cut to one byte, so keys over
// 255 bytes get a wrong length.
inline std::string record(const std::string& key, const std::optional<std::string>& value)
{
    std::string out(1, static_cast<char>(key.size()));
    out += key;
    // 0xFFFF marks a key without a value and no bytes follow it; an empty value has length 0
    // instead.
    size_t length = value ? value->size() : 0xFFFF;
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    return out + value.value_or("");
}

// Values of keys without value read as nullopt.
using Contents = std::map<std::string, std::optional<std::string>>;

// Keys and values are copied into strings, so the map stays usable after the message is deleted.
inline Contents contents(const TESK__DiscoveryMessage* message)
{
    Contents out;
    void* key;
    void* value;
    // A null iterator starts the walk, each later call continues from the previous one, and a null
    // result ends it.
    for (void* it = ZC__dict_iterate(&message->values, nullptr, &key, &value); it;
         it = ZC__dict_iterate(&message->values, it, &key, &value)) {
        // A null value becomes nullopt, which keeps it distinct from an empty string.
        out[static_cast<char*>(key)]
            = value ? std::optional<std::string>(static_cast<char*>(value)) : std::nullopt;
    }
    return out;
}

inline std::string tidText(const TESK__DiscoveryMessage* message)
{
    char text[ZC__GUID_STRLEN + 1];
    ZC__guid_tostring(&message->transactionid, text);
    return text;
}

} // namespace tesktest
