// Feeds datagrams to discovery's packet reader, as a sender on the LAN and
// as one on this host, and checks what it makes of them: no transaction id
// among the keys, answers never moved to another host by a LAN sender, the
// re-send decision, and that what was read writes and reads back the same.
#include "discovery_helpers.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

namespace {

using tesktest::Contents;
using tesktest::contents;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void readBack(const TESK__DiscoveryMessage* message, const sockaddr_in& sender)
{
    uint8_t packet[TESK__DISCOVERY_PACKET_MAX_SIZE];
    size_t length;
    if (TESK__discovery_serialize_packet(message, packet, &length) != ZC__STATUS_SUCCESS) {
        return;
    }
    TESK__DiscoveryMessage* again = nullptr;
    bool resend;
    auto verdict
        = TESK__discovery_read_packet(nullptr, nullptr, packet, length, &sender, false, &again, &resend);
    // The same keys may still not fit the dictionary in another order.
    if (verdict != DISCOVERY_PACKET_DROPPED) {
        check(verdict == DISCOVERY_PACKET_GOOD);
        check(again->type == message->type);
        // A key without value is written with an empty one.
        Contents expected = contents(message);
        for (auto& [key, value] : expected) {
            value = value.value_or("");
        }
        check(contents(again) == expected);
    }
    TESK__discovery_message_delete(again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sockaddr_in sender {};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(40000);
    inet_pton(AF_INET, "198.51.100.1", &sender.sin_addr);
    for (bool local : {false, true}) {
        TESK__DiscoveryMessage* message = nullptr;
        bool resend = true;
        auto verdict
            = TESK__discovery_read_packet(nullptr, nullptr, data, size, &sender, local, &message, &resend);
        if (verdict == DISCOVERY_PACKET_DROPPED) {
            check(message == nullptr && !resend);
            continue;
        }
        check(!ZC__dict_lookup_full(&message->values, TESK__DISCOVERY_KEY_TID, nullptr));
        bool hasReplyAddr = ZC__dict_lookup_full(&message->values, TESK__DISCOVERY_KEY_REPLYADDR, nullptr);
        check(resend == (message->type == QUERY_MESSAGE && !hasReplyAddr));
        const auto* source = reinterpret_cast<const sockaddr_in*>(&message->source_addr);
        check(source->sin_family == AF_INET && source->sin_port != 0);
        check(local || source->sin_addr.s_addr == sender.sin_addr.s_addr);
        readBack(message, sender);
        TESK__discovery_message_delete(message);
    }
    return 0;
}
