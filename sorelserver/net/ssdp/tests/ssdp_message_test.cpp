// The bytes of SSDP messages and the reading of received datagrams,
// without a network.
#include "net/ssdp/LogLimit.h"
#include "net/ssdp/Messages.h"
#include "support/LogWatch.h"

#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

using upnp::NotificationType;
using upnp::message::Datagram;

// The location keeps its placeholder here. The builders under test take the address as a separate
// argument, so the expected texts hold that address where "{{ip}}" stands.
const upnp::service::Service identity {"upnp:rootdevice", "uuid:4d696e69-0000-4000-8000-00163e0c0a01",
    "http://{{ip}}:8080/Device.xml", "OS/1.0, UPnP/1.0, Product/1.0"};

// Comparing the whole string fixes the header order, the CRLF line ends, the spaces in "max-age =
// 1800" and the closing blank line, so any change to the builder's layout shows up here.
TEST(SsdpMessage, AliveCarriesEveryLineInOrder)
{
    EXPECT_EQ(upnp::message::notification(NotificationType::alive, identity, "198.51.100.2", 1),
        "NOTIFY * HTTP/1.1\r\n"
        "HOST: 239.255.255.250:1900\r\n"
        "CACHE-CONTROL: max-age = 1800\r\n"
        "LOCATION: http://198.51.100.2:8080/Device.xml\r\n"
        "NT: upnp:rootdevice\r\n"
        "NTS: ssdp:alive\r\n"
        "SERVER: OS/1.0, UPnP/1.0, Product/1.0\r\n"
        "USN: uuid:4d696e69-0000-4000-8000-00163e0c0a01\r\n"
        "BOOTID.UPNP.ORG: 1\r\n"
        "\r\n");
}

TEST(SsdpMessage, UpdateCarriesItsBootId)
{
    const std::string update
        = upnp::message::notification(NotificationType::update, identity, "192.0.2.9", 3);
    EXPECT_NE(update.find("NTS: ssdp:update\r\n"), std::string::npos);
    EXPECT_NE(update.find("LOCATION: http://192.0.2.9:8080/Device.xml\r\n"), std::string::npos);
    // The blank line is part of the searched text, which shows that the boot id is the last header
    // as well as that it is 3.
    EXPECT_NE(update.find("BOOTID.UPNP.ORG: 3\r\n\r\n"), std::string::npos);
}

// The address and the boot id 7 are passed in, but a byebye has no place for them: LOCATION,
// SERVER, CACHE-CONTROL and BOOTID are all left out.
TEST(SsdpMessage, ByebyeCarriesOnlyHostTypeAndName)
{
    EXPECT_EQ(upnp::message::notification(NotificationType::byebye, identity, "198.51.100.2", 7),
        "NOTIFY * HTTP/1.1\r\n"
        "HOST: 239.255.255.250:1900\r\n"
        "NT: upnp:rootdevice\r\n"
        "NTS: ssdp:byebye\r\n"
        "USN: uuid:4d696e69-0000-4000-8000-00163e0c0a01\r\n"
        "\r\n");
}

// The identity's nt comes out as ST rather than NT, and there is neither HOST nor NTS. EXT is a
// header with an empty value.
TEST(SsdpMessage, SearchReplyNamesTheNotificationTypeAsSearchTarget)
{
    EXPECT_EQ(upnp::message::search_reply(identity, "198.51.100.2", 2),
        "HTTP/1.1 200 OK\r\n"
        "CACHE-CONTROL: max-age = 1800\r\n"
        "EXT:\r\n"
        "LOCATION: http://198.51.100.2:8080/Device.xml\r\n"
        "SERVER: OS/1.0, UPnP/1.0, Product/1.0\r\n"
        "ST: upnp:rootdevice\r\n"
        "USN: uuid:4d696e69-0000-4000-8000-00163e0c0a01\r\n"
        "BOOTID.UPNP.ORG: 2\r\n"
        "\r\n");
}

TEST(SsdpMessage, NotificationTypeTexts)
{
    // The mapping is not one to one: none is written as "ssdp:alive", which reads back as alive.
    EXPECT_EQ(upnp::to_string(NotificationType::none), "ssdp:alive");
    EXPECT_EQ(upnp::to_string(NotificationType::alive), "ssdp:alive");
    EXPECT_EQ(upnp::to_string(NotificationType::byebye), "ssdp:byebye");
    EXPECT_EQ(upnp::to_string(NotificationType::update), "ssdp:update");
    // The enum's underlying type is int, so 4 is a valid value with no enumerator. It must throw
    // instead of yielding some text.
    EXPECT_THROW(upnp::to_string(static_cast<NotificationType>(4)), std::logic_error);

    EXPECT_EQ(upnp::from_string("ssdp:alive"), NotificationType::alive);
    EXPECT_EQ(upnp::from_string("ssdp:byebye"), NotificationType::byebye);
    EXPECT_EQ(upnp::from_string("ssdp:update"), NotificationType::update);
    EXPECT_EQ(upnp::from_string("SSDP:ALIVE"), NotificationType::none);
    EXPECT_EQ(upnp::from_string(""), NotificationType::none);
}

// One datagram and what classify must make of it. The name becomes part of the test's name, so it
// has to be unique and made of letters, digits and underscores.
struct ClassifyCase {
    const char* name;
    // A std::string rather than a C string, because some cases hold NUL bytes. The same goes for
    // target.
    std::string datagram;
    Datagram::Kind kind;
    std::string target;
};

// googletest finds this by argument-dependent lookup and prints the case's name in failures
// instead of a dump of the struct.
void PrintTo(const ClassifyCase& c, std::ostream* out)
{
    *out << c.name;
}

class SsdpClassify : public testing::TestWithParam<ClassifyCase> { };

TEST_P(SsdpClassify, ReadsTheSearchTarget)
{
    const Datagram result = upnp::message::classify(GetParam().datagram);
    EXPECT_EQ(result.kind, GetParam().kind);
    EXPECT_EQ(result.search_target, GetParam().target);
}

// Ends after a complete header line but without the blank line, so a case can append further
// headers and choose how the datagram ends.
const std::string search_head
    = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n";

// An ST line decides between search and malformed, even when its value is empty:
// "colon_only_header" is a search for "", while "no_search_target" is malformed. The line must
// also be terminated. Names match in either case with blanks trimmed, whereas the method must be
// in capitals. Texts with a NUL are given their length, since a plain literal would stop at it:
// "ST: upnp\0x\r\n\r\n" is 4 + 4 + 1 + 1 + 4 = 14 bytes.
INSTANTIATE_TEST_SUITE_P(Datagrams, SsdpClassify,
    testing::Values(ClassifyCase {"root_device", search_head + "ST: upnp:rootdevice\r\n\r\n",
                        Datagram::Kind::search, "upnp:rootdevice"},
        ClassifyCase {"all", search_head + "ST: ssdp:all\r\n\r\n", Datagram::Kind::search, "ssdp:all"},
        ClassifyCase {"name_in_lower_case_with_blanks", search_head + " st :  upnp:rootdevice \r\n\r\n",
            Datagram::Kind::search, "upnp:rootdevice"},
        ClassifyCase {"bare_line_feeds", "M-SEARCH * HTTP/1.1\nST: upnp:rootdevice\n", Datagram::Kind::search,
            "upnp:rootdevice"},
        ClassifyCase {
            "first_of_two_wins", search_head + "ST: a\r\nst: b\r\n\r\n", Datagram::Kind::search, "a"},
        ClassifyCase {"value_holding_colons", search_head + "ST: urn:x:device:y:1\r\n\r\n",
            Datagram::Kind::search, "urn:x:device:y:1"},
        ClassifyCase {"no_search_target", search_head + "\r\n", Datagram::Kind::malformed, ""},
        ClassifyCase {"target_on_an_unterminated_last_line", search_head + "ST: upnp:rootdevice",
            Datagram::Kind::malformed, ""},
        ClassifyCase {"request_line_alone", "M-SEARCH", Datagram::Kind::malformed, ""},
        ClassifyCase {"method_in_lower_case", "m-search * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n",
            Datagram::Kind::malformed, ""},
        ClassifyCase {"another_devices_announcement", "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\n\r\n",
            Datagram::Kind::other, ""},
        ClassifyCase {"another_devices_reply", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n",
            Datagram::Kind::other, ""},
        ClassifyCase {"empty", "", Datagram::Kind::malformed, ""},
        ClassifyCase {"binary", std::string("\0\xff\r\n:\n", 6), Datagram::Kind::malformed, ""},
        ClassifyCase {"colon_only_header", search_head + ":\r\nST:\r\n\r\n", Datagram::Kind::search, ""},
        ClassifyCase {"nul_inside_the_target", search_head + std::string("ST: upnp\0x\r\n\r\n", 14),
            Datagram::Kind::search, std::string("upnp\0x", 6)}),
    [](const testing::TestParamInfo<ClassifyCase>& param_info) { return param_info.param.name; });

TEST(SsdpLogLimit, AdmitsABurstPerWindowAndCountsTheRest)
{
    using namespace std::chrono_literals;
    // Times are handed to admit, so ten seconds pass without waiting. The hundred calls fall
    // within the first 99 ms: three are admitted and 97 refused.
    upnp::LogLimit limit(3, 10s);
    const auto start = upnp::LogLimit::clock::now();
    int admitted = 0;
    for (int i = 0; i < 100; ++i) {
        admitted += limit.admit(start + std::chrono::milliseconds(i)) ? 1 : 0;
    }
    EXPECT_EQ(admitted, 3);
    EXPECT_EQ(limit.take_refused(), 97u);
    // Taking the count also resets it, so a refusal is reported once.
    EXPECT_EQ(limit.take_refused(), 0u);

    EXPECT_FALSE(limit.admit(start + 9s));
    // The window runs from the first admitted call and its end is exclusive: 9 s is still inside,
    // 10 s opens a new one. The one refusal counted next is the call at 9 s.
    EXPECT_TRUE(limit.admit(start + 10s));
    EXPECT_EQ(limit.take_refused(), 1u);
}

TEST(SsdpLogLimit, TheFirstLineAfterARefusalSaysHowManyWereHeldBack)
{
    sorel::log::testing::LogWatch log;
    upnp::LogLimit limit(2, std::chrono::hours(1));
    for (int i = 0; i < 5; ++i) {
        UPNP_LOG_LIMITED(limit, sorel::log::LogLevel::ERROR, "upnp: line %d", i);
    }
    UPNP_LOG_LIMITED(limit, sorel::log::LogLevel::DEBUG, "upnp: %s", "below the level");

    // A window that ended long ago, with two records refused in it.
    upnp::LogLimit earlier(1, std::chrono::minutes(1));
    const auto past = upnp::LogLimit::clock::now() - std::chrono::hours(1);
    // The first call takes the window's single place and the next two are refused. The macro's
    // call comes long after that window, so it is admitted and writes the count of 2 ahead of its
    // own text.
    earlier.admit(past);
    earlier.admit(past);
    earlier.admit(past);
    UPNP_LOG_LIMITED(earlier, sorel::log::LogLevel::ERROR, "upnp: %s", "after");

    std::vector<std::string> texts;
    for (const auto& line : log.lines()) {
        texts.push_back(line.text);
    }
    // TestBody is the method googletest generates for a TEST, and the log tags a record with the
    // function that wrote it.
    const std::string tag = "ERROR [TestBody] ";
    EXPECT_EQ(texts,
        (std::vector<std::string> {tag + "upnp: line 0", tag + "upnp: line 1",
            tag + "upnp: 2 similar messages were not logged", tag + "upnp: after"}));
}

} // namespace
