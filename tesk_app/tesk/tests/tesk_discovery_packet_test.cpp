// The "SOOD" packet format: messages, the serialiser and the reader, with
// datagrams written by hand. The sockets are tested in
// tesk_discovery_test.cpp.
#include "discovery_helpers.h"
#include "log_capture.h"
#include "zcore/zc_string.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using tesktest::Contents;
using tesktest::header;
using tesktest::MessagePtr;
using tesktest::newQuery;
using tesktest::record;

// The form in which ids are printed: upper case, 32 hex digits and 4 hyphens, 36 characters in
// all.
const char* const kTid = "0123ABCD-0000-1111-2222-33334444AAAA";

std::string serialize(const TESK__DiscoveryMessage* message, ZC__Status* status)
{
    uint8_t buf[TESK__DISCOVERY_PACKET_MAX_SIZE];
    // Starts at a length no packet can have. The string below is built from len after a failure as
    // well, so the serialiser has to set it in that case too.
    size_t len = 12345;
    *status = TESK__discovery_serialize_packet(message, buf, &len);
    return std::string(reinterpret_cast<char*>(buf), len);
}

// 49 is the 6-byte header plus one record: 1 byte of key length, 4 of "_tid", 2 of value length
// and 36 of id.
TEST(DiscoverySerialize, QueryHoldingOnlyTheTransactionIdIsExactly49Bytes)
{
    auto query = newQuery();
    ASSERT_EQ(TESK__discovery_message_set(query.get(), "_tid", kTid), ZC__STATUS_SUCCESS);
    ZC__Status status;
    std::string bytes = serialize(query.get(), &status);
    ASSERT_EQ(status, ZC__STATUS_SUCCESS);
    // "SOOD", version 2, 'Q', key length 4, "_tid", then the value length 0x0024, high byte first.
    // The count 13 is given because the literal holds a zero byte, at which a plain C string would
    // end.
    const std::string expected
        = std::string("\x53\x4F\x4F\x44\x02\x51\x04\x5F\x74\x69\x64\x00\x24", 13) + kTid;
    EXPECT_EQ(bytes.size(), 49u);
    EXPECT_EQ(bytes, expected);

    // The serialiser writes the dictionary and nothing else: without a "_tid" key the message is a
    // bare header, even though it has a transactionid field.
    auto response = newQuery();
    response->type = RESPONSE_MESSAGE;
    EXPECT_EQ(serialize(response.get(), &status), header('R'));
}

TEST(DiscoverySerialize, LimitsOfKeysValuesAndThePacket)
{
    // Header 6 bytes and a record of 3 + k + v bytes: a 1-byte key with a
    // 4086-byte value fills 4096 exactly.
    struct Case {
        const char* what;
        size_t key;
        size_t value;
        ZC__Status status;
    };
    // A key may have 255 bytes, the most its one length byte can hold, and a value 65534. Those
    // limits come before the packet size: 65535 bytes are an invalid value, while 65534 are valid
    // but too large for a packet.
    const Case cases[] = {
        {"256-byte key", 256, 1, TESK__DISCOVERY_STATUS_INVALID_KEY_OR_VALUE},
        {"65535-byte value, checked before the size", 1, 65535, TESK__DISCOVERY_STATUS_INVALID_KEY_OR_VALUE},
        {"65534-byte value fits no packet", 1, 65534, TESK__DISCOVERY_STATUS_PACKET_TOO_LARGE},
        {"255-byte key", 255, 0, ZC__STATUS_SUCCESS},
        {"exactly 4096 bytes", 1, 4086, ZC__STATUS_SUCCESS},
        {"4097 bytes", 1, 4087, TESK__DISCOVERY_STATUS_PACKET_TOO_LARGE},
    };
    for (const auto& c : cases) {
        auto query = newQuery();
        // Setting succeeds even for the keys and values that are refused later; the limits are
        // applied when the message is serialised.
        ASSERT_EQ(TESK__discovery_message_set(
                      query.get(), std::string(c.key, 'k').c_str(), std::string(c.value, 'v').c_str()),
            ZC__STATUS_SUCCESS);
        ZC__Status status;
        std::string bytes = serialize(query.get(), &status);
        EXPECT_EQ(status, c.status) << c.what;
        if (c.status == ZC__STATUS_SUCCESS) {
            EXPECT_EQ(bytes.size(), 6 + 3 + c.key + c.value) << c.what;
        }
    }
}

TEST(DiscoverySerialize, ManyRecordsStopAtTheSizeLimit)
{
    // A record takes 23 bytes, so 177 of them make 6 + 4071 = 4077 bytes and the 178th would reach
    // 4100, past the limit of 4096.
    auto query = newQuery();
    // 200 records of 3 + 4 + 16 bytes: more than a packet holds.
    for (int i = 0; i < 200; i++) {
        char key[8];
        // The number keeps the keys distinct; setting one key again would replace its value and
        // the message would not grow.
        snprintf(key, sizeof key, "k%03d", i);
        ASSERT_EQ(TESK__discovery_message_set(query.get(), key, "0123456789abcdef"), ZC__STATUS_SUCCESS);
    }
    ZC__Status status;
    serialize(query.get(), &status);
    EXPECT_EQ(status, TESK__DISCOVERY_STATUS_PACKET_TOO_LARGE);
}

// Hands datagrams straight to the reader, without a socket, and collects what it logs. The
// defaults describe a sender on the LAN; a test passes senderIsLocal for one on this host.
class DiscoveryReadTest : public ::testing::Test {
protected:
    // Owns the message the reader made. It is null for a dropped packet, so tests check the
    // verdict or the pointer before they use it.
    struct Result {
        DiscoveryPacketVerdict verdict;
        MessagePtr message;
        bool resend;
    };

    Result read(const std::string& datagram, const char* sender = "198.51.100.1", int port = 40000,
        bool senderIsLocal = false)
    {
        sockaddr_in from = tesktest::ipv4(sender, port);
        TESK__DiscoveryMessage* message = nullptr;
        // Starts as true, so a test that expects false shows that the reader cleared it, also on
        // the paths that drop the packet.
        bool resend = true;
        auto verdict = TESK__discovery_read_packet(nullptr, capture.log(),
            reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), &from, senderIsLocal,
            &message, &resend);
        return {verdict, MessagePtr(message), resend};
    }

    std::vector<std::string> lines(TESK__LogLevel level)
    {
        auto out = capture.messages(level);
        // Each case starts with an empty log. clear() is given no level, so ask for one level per
        // read.
        capture.clear();
        return out;
    }

    tesktest::LogCapture capture;
};

TEST_F(DiscoveryReadTest, DatagramsWithoutAProperHeaderAreDroppedWithTheirTraceLine)
{
    struct Case {
        std::string datagram;
        const char* line;
    };
    // The first two are shorter than the 6-byte header and the third begins "SOOE". Versions 1 and
    // 3 are both refused, so the reader takes neither older nor newer packets, and the type letter
    // must be upper case.
    const Case cases[] = {
        {std::string("SOOD\x02", 5), "missing sood header"},
        {"", "missing sood header"},
        {header().replace(3, 1, "E"), "missing sood header"},
        {header('Q', 1), "bad version"},
        {header('Q', 3) + record("k", "v"), "bad version"},
        {header('X'), "bad type"},
        {header('q'), "bad type"},
    };
    for (const auto& c : cases) {
        Result r = read(c.datagram);
        EXPECT_EQ(r.verdict, DISCOVERY_PACKET_DROPPED) << c.line;
        EXPECT_EQ(r.message, nullptr);
        EXPECT_FALSE(r.resend);
        // The full list is compared, so each bad header logs exactly one trace line. Broken
        // records, tested next, are logged as a warning instead.
        EXPECT_EQ(lines(TESK__LOG_LEVEL_TRACE), std::vector<std::string> {c.line});
    }
}

TEST_F(DiscoveryReadTest, RecordsRunningPastTheEndDropThePacketUnsent)
{
    const std::string good = record("service_id", "x");
    // Each case follows a record that is complete, which must not save the packet. The literals
    // are split after an escape because "abc" are hex digits and would become part of it; the
    // explicit lengths keep the zero bytes.
    const std::string cases[] = {
        good
            + std::string("\x05"
                          "abc",
                4), // key past the end
        good
            + std::string("\x03"
                          "abc",
                4), // value length missing
        good
            + std::string("\x03"
                          "abc\x00",
                5), // half a value length
        good
            + std::string("\x03"
                          "abc\x00\x05"
                          "abcd",
                10), // value past the end
        good + std::string("\x00\x01\x00", 3), // one byte short of a 256-byte value
    };
    for (const auto& datagram : cases) {
        Result r = read(header() + datagram);
        EXPECT_EQ(r.verdict, DISCOVERY_PACKET_DROPPED);
        EXPECT_EQ(r.message, nullptr);
        EXPECT_FALSE(r.resend) << "a packet that cannot be read would be re-sent";
        EXPECT_EQ(
            lines(TESK__LOG_LEVEL_WARNING), std::vector<std::string> {"[discovery] ignoring bad packet"});
    }
}

TEST_F(DiscoveryReadTest, CollidingKeysDropThePacket)
{
    // Equal in both of the dictionary's hashes: the third cannot be placed.
    const char* keys[] = {"PPPPPPPPPPPPPPPPPPPPPPPP", "OPRPPPOPPPNPRPPPQPPPNPQP", "POPRPPPOPPPNPRPPPQPPPNPQ"};
    std::string datagram = header();
    for (const char* key : keys) {
        datagram += record(key, "v");
    }
    Result r = read(datagram);
    EXPECT_EQ(r.verdict, DISCOVERY_PACKET_DROPPED);
    // A query without a reply address would normally be re-sent; one that could not be read in
    // full is not.
    EXPECT_FALSE(r.resend);
    EXPECT_EQ(lines(TESK__LOG_LEVEL_WARNING), std::vector<std::string> {"[discovery] ignoring bad packet"});
}

TEST_F(DiscoveryReadTest, KeysValuesAndNullsAreRead)
{
    // Bytes above 127 and control characters are legal in a key and come back unchanged.
    std::string high = "\xC3\xA9\x01\x7F";
    Result r = read(header() + record("a", "1") + record("gone", std::nullopt) + record("", "")
        + record("a", "2") + record(high, std::string("x\0y", 3)) + record("last", "z"));
    ASSERT_EQ(r.verdict, DISCOVERY_PACKET_GOOD);
    // The last of a repeated key wins; text ends at an embedded NUL; a null
    // does not end the packet.
    EXPECT_EQ(tesktest::contents(r.message.get()),
        (Contents {{"a", "2"}, {"gone", std::nullopt}, {"", ""}, {high, "x"}, {"last", "z"}}));
    // Reading a key that has no value gives null, the same as for a key that is absent. Only a
    // look at the dictionary, as contents() makes, tells the two apart.
    EXPECT_EQ(TESK__discovery_message_get(r.message.get(), "gone"), nullptr);
    EXPECT_EQ(r.message->type, QUERY_MESSAGE);
    EXPECT_TRUE(r.resend);
    EXPECT_EQ(
        tesktest::addrText(*TESK__discovery_message_get_source_addr(r.message.get())), "198.51.100.1:40000");
}

TEST_F(DiscoveryReadTest, TransactionIdIsTakenOutOfTheKeys)
{
    struct Case {
        // Every case sends a "_tid" record; nullopt means a record without a value.
        std::optional<std::string> tid;
        bool good;
        const char* parsed;
    };
    // The id is accepted in lower case or without hyphens and prints in the one upper-case form.
    // The third is one digit short; an empty or missing value is just as invalid.
    const Case cases[] = {
        {"0123abcd-0000-1111-2222-33334444aaaa", true, kTid},
        {"0123ABCD00001111222233334444AAAA", true, kTid},
        {"0123ABCD-0000-1111-2222-33334444AAA", false, nullptr},
        {"", false, nullptr},
        {std::nullopt, false, nullptr},
    };
    for (const auto& c : cases) {
        Result r = read(header('R') + record("_tid", c.tid) + record("k", "v"));
        // A bad id gives DISCOVERY_PACKET_BAD and still a message with the other keys, unlike a
        // dropped packet, which gives none. The caller has to delete it in both cases where there
        // is one.
        ASSERT_NE(r.message, nullptr);
        EXPECT_EQ(tesktest::contents(r.message.get()), (Contents {{"k", "v"}}));
        EXPECT_FALSE(r.resend) << "a response is never re-sent";
        if (c.good) {
            EXPECT_EQ(r.verdict, DISCOVERY_PACKET_GOOD);
            EXPECT_EQ(tesktest::tidText(r.message.get()), c.parsed);
            EXPECT_TRUE(lines(TESK__LOG_LEVEL_WARNING).empty());
        } else {
            EXPECT_EQ(r.verdict, DISCOVERY_PACKET_BAD);
            // A record without a value is logged with empty quotes, just like an empty one.
            EXPECT_EQ(lines(TESK__LOG_LEVEL_WARNING),
                std::vector<std::string> {
                    "[discovery] packet has invalid transaction id: '" + c.tid.value_or("") + "'"});
        }
    }
    // A query with a bad transaction id may still be re-sent.
    Result r = read(header() + record("_tid", "nonsense"));
    EXPECT_EQ(r.verdict, DISCOVERY_PACKET_BAD);
    EXPECT_TRUE(r.resend);
}

TEST_F(DiscoveryReadTest, ReplyKeysMoveAnswersOnlyAsFarAsTheyAreTrusted)
{
    using Opt = std::optional<std::string>;
    struct Case {
        const char* what;
        bool local;
        // An engaged outer optional with an empty inner one, written Opt(), is a record without a
        // value; {} leaves the record out.
        std::optional<Opt> replyaddr; // outer nullopt: no such record
        std::optional<Opt> replyport;
        const char* source;
    };
    // The address counts only from this host, the port from anyone. A port is one to five digits
    // worth 1 to 65535: "00080" gives 80, but "000080" is too long. A reply value that is refused
    // leaves that half of the sender's address as it was.
    const Case cases[] = {
        {"no reply keys", false, {}, {}, "198.51.100.1:40000"},
        {"address from the LAN is not honoured", false, Opt("198.51.100.9"), {}, "198.51.100.1:40000"},
        {"address from this host", true, Opt("198.51.100.9"), {}, "198.51.100.9:40000"},
        {"address that is no IPv4 address", true, Opt("example.com"), {}, "198.51.100.1:40000"},
        {"address with trailing text", true, Opt("198.51.100.9 "), {}, "198.51.100.1:40000"},
        {"address without value", true, Opt(), {}, "198.51.100.1:40000"},
        {"port from the LAN is honoured", false, {}, Opt("40001"), "198.51.100.1:40001"},
        {"highest port", false, {}, Opt("65535"), "198.51.100.1:65535"},
        {"leading zeros", false, {}, Opt("00080"), "198.51.100.1:80"},
        {"port 0", false, {}, Opt("0"), "198.51.100.1:40000"},
        {"port 65536", false, {}, Opt("65536"), "198.51.100.1:40000"},
        {"port with a sign", false, {}, Opt("+80"), "198.51.100.1:40000"},
        {"port with a blank", false, {}, Opt(" 80"), "198.51.100.1:40000"},
        {"port with trailing text", false, {}, Opt("80x"), "198.51.100.1:40000"},
        {"six digits", false, {}, Opt("000080"), "198.51.100.1:40000"},
        {"empty port", false, {}, Opt(""), "198.51.100.1:40000"},
        {"port without value", false, {}, Opt(), "198.51.100.1:40000"},
        {"both from this host", true, Opt("198.51.100.9"), Opt("1234"), "198.51.100.9:1234"},
        {"both from the LAN", false, Opt("198.51.100.9"), Opt("1234"), "198.51.100.1:1234"},
    };
    for (const auto& c : cases) {
        std::string datagram = header();
        Contents expected;
        if (c.replyaddr) {
            datagram += record("_replyaddr", *c.replyaddr);
            expected["_replyaddr"] = *c.replyaddr;
        }
        if (c.replyport) {
            datagram += record("_replyport", *c.replyport);
            expected["_replyport"] = *c.replyport;
        }
        Result r = read(datagram, "198.51.100.1", 40000, c.local);
        // None of these datagrams has a "_tid", so a missing id is fine where an invalid one is
        // not, and a useless reply key does not spoil the packet either.
        ASSERT_EQ(r.verdict, DISCOVERY_PACKET_GOOD) << c.what;
        EXPECT_EQ(tesktest::addrText(r.message->source_addr), c.source) << c.what;
        // Every reply key stays, and any reply address stops the re-send.
        EXPECT_EQ(tesktest::contents(r.message.get()), expected) << c.what;
        // Even an address that was not honoured, or has no value, stops the re-send; a reply port
        // alone does not.
        EXPECT_EQ(r.resend, !c.replyaddr.has_value()) << c.what;
    }
}

TEST_F(DiscoveryReadTest, SerialisedMessagesReadBackTheSame)
{
    auto query = newQuery();
    // The 255-byte key is the longest allowed, and the 300-byte value (0x012C) needs both bytes of
    // its length.
    const Contents keys {{"service_id", "5e2042ad-9bc5-4508-be92-ff68f19bdc93"}, {"tcp_port", "37001"},
        {"empty", ""}, {"high", "\xFF\xFE"}, {std::string(255, 'k'), std::string(300, 'v')}};
    for (const auto& [k, v] : keys) {
        ASSERT_EQ(TESK__discovery_message_set(query.get(), k.c_str(), v->c_str()), ZC__STATUS_SUCCESS);
    }
    // Set apart from the keys because the reader moves it into transactionid: it is missing from
    // the contents and checked on its own.
    ASSERT_EQ(TESK__discovery_message_set(query.get(), "_tid", kTid), ZC__STATUS_SUCCESS);
    ZC__Status status;
    Result r = read(serialize(query.get(), &status));
    ASSERT_EQ(status, ZC__STATUS_SUCCESS);
    ASSERT_EQ(r.verdict, DISCOVERY_PACKET_GOOD);
    EXPECT_EQ(tesktest::contents(r.message.get()), keys);
    EXPECT_EQ(tesktest::tidText(r.message.get()), kTid);
}

TEST(DiscoveryMessage, SetGetResponseAndReadableForm)
{
    auto query = newQuery();
    EXPECT_EQ(TESK__discovery_message_set(query.get(), "k", "old"), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__discovery_message_set(query.get(), "k", "new"), ZC__STATUS_SUCCESS);
    EXPECT_STREQ(TESK__discovery_message_get(query.get(), "k"), "new");
    // Setting null removes the key, as the count of 0 shows. A record without a value that is read
    // from a packet stays in the dictionary instead.
    EXPECT_EQ(TESK__discovery_message_set(query.get(), "k", nullptr), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__discovery_message_get(query.get(), "k"), nullptr);
    EXPECT_EQ(ZC__dict_count(&query->values), 0u);

    query->source_addr = {};
    sockaddr_in from = tesktest::ipv4("198.51.100.1", 40000);
    // Plays the part of the reader, which records where a query came from; the response takes this
    // address as its destination.
    memcpy(&query->source_addr, &from, sizeof from);
    TESK__DiscoveryMessage* response = nullptr;
    ASSERT_EQ(TESK__discovery_message_new_response(nullptr, query.get(), &response), ZC__STATUS_SUCCESS);
    MessagePtr owned(response);
    EXPECT_EQ(response->type, RESPONSE_MESSAGE);
    EXPECT_TRUE(ZC__guid_equals(&response->transactionid, &query->transactionid));
    EXPECT_EQ(tesktest::addrText(*TESK__discovery_message_get_dest_addr(response)), "198.51.100.1:40000");

    // Replaces the id copied from the query with a known one, so that the text below can be
    // written out in full.
    ASSERT_EQ(ZC__guid_init_string(&response->transactionid, kTid), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__discovery_message_set(response, "tcp_port", "37001"), ZC__STATUS_SUCCESS);
    ZC__String text;
    ZC__string_init(&text, nullptr);
    TESK__discovery_message_append_to_string(response, &text);
    // The text shows the id although no "_tid" key was set, and each entry ends in a comma and a
    // blank, which is why two blanks stand before the brace.
    EXPECT_EQ(std::string(text.str),
        std::string("DiscoveryMessage[type=RESPONSE, transactionid=") + kTid
            + ", Data={ \"tcp_port\": \"37001\",  } ]");
    ZC__string_destroy(&text);
}

} // namespace
