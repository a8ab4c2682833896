// The I/O context, the text helpers and the interface list.
#include "common/tests/RecordingSink.h"
#include "net/utility/IOContext.h"
#include "net/utility/InterfaceAddresses.h"
#include "net/utility/TextUtils.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using Pair = std::pair<std::string, std::string>;
using Headers = std::map<std::string, std::string>;

// A pair comes back: the name, trimmed and upper-cased, and the trimmed value. Only the first ":"
// separates, so the one inside "upnp:rootdevice" stays in the value.
TEST(TextUtils, SplitUpperCasesTheTrimmedNameAndKeepsLaterSeparators)
{
    EXPECT_EQ(utility::split("  st  :  upnp:rootdevice ", ':'), Pair("ST", "upnp:rootdevice"));
    // Without a separator the text comes back whole as the name, with its outer spaces, and the
    // value is empty.
    EXPECT_EQ(utility::split(" M-SEARCH * HTTP/1.1 ", ':'), Pair(" M-SEARCH * HTTP/1.1 ", ""));
    EXPECT_EQ(utility::split(":value", ':'), Pair("", "value"));
    // The two bytes of the UTF-8 letter pass through unchanged, as only ASCII letters are
    // upper-cased.
    EXPECT_EQ(utility::split("caf\xc3\xa9: x", ':'), Pair("CAF\xc3\xa9", "x"));
}

TEST(TextUtils, TrimTakesOnlyCLocaleWhiteSpace)
{
    EXPECT_EQ(utility::trim(" \t\r\n\v\f"), "");
    // The byte 0xA0 is a no-break space in Latin-1, which must survive at both ends.
    EXPECT_EQ(utility::trim("\xa0"
                            "x\xa0"),
        "\xa0"
        "x\xa0");
    EXPECT_EQ(utility::ltrim("  a b  "), "a b  ");
    EXPECT_EQ(utility::rtrim("  a b  "), "  a b");
    // The literal is broken after \xe9 because the "A" that follows is a hex digit and would be
    // read as part of the escape.
    EXPECT_EQ(utility::to_upper("abz\xe9"
                                "AZ09"),
        "ABZ\xe9"
        "AZ09");
}

TEST(TextUtils, SplitLinesDropsEmptyPiecesAndAnUnterminatedTail)
{
    const std::string block = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n\r\ntail";
    // Cut at "\n", the block gives two lines, a lone "\r" and "tail". The pieces lose their "\r",
    // which leaves the third one empty, and "tail" is dropped because no "\n" ends it.
    EXPECT_EQ(utility::split_lines(block, '\n'),
        (std::vector<std::string> {"M-SEARCH * HTTP/1.1", "HOST: 239.255.255.250:1900"}));
    EXPECT_TRUE(utility::split_lines("no separator", '\n').empty());
}

TEST(TextUtils, ExtractHeadersKeepsTheFirstOfARepeatedName)
{
    // Names are compared after upper-casing, so "st" and "ST" collide and the earlier value stays.
    // A line without ":" becomes a name with an empty value, and a line with an empty name is left
    // out.
    EXPECT_EQ(utility::extract_headers(
                  {"M-SEARCH * HTTP/1.1", "st: first", "ST: second", ": nameless", "Man: \"a\""}),
        (Headers {{"M-SEARCH * HTTP/1.1", ""}, {"ST", "first"}, {"MAN", "\"a\""}}));
}

TEST(TextUtils, ReplaceInStringFillsPlaceholders)
{
    const Headers values {{"ip", "1.2.3.4"}, {"b", "B"}};
    // An unknown name is replaced by nothing, and spaces count as part of the name. In "{{{{b}}"
    // the name runs from the first "{{" to the next "}}", so it is "{{b", which is unknown.
    // Unpaired braces stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"{{a}}{{ip}}", "1.2.3.4"},
        {"http://{{ip}}:8080/Device.xml", "http://1.2.3.4:8080/Device.xml"},
        {"{{ ip }}", ""},
        {"x{{ip", "x{{ip"},
        {"{{b}}}}{{", "B}}{{"},
        {"{{{{b}}", ""},
        {"no placeholder", "no placeholder"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(utility::replace_in_string(text, values), expected) << text;
    }
    // A value that itself looks like a placeholder is not filled again.
    EXPECT_EQ(utility::replace_in_string("{{a}}{{b}}", {{"a", "{{b}}"}, {"b", "B"}}), "{{b}}B");
}

TEST(IOContext, HandlerExceptionIsLoggedOnceAndTheContextRunsOn)
{
    // Declared before the context, so that it is destroyed after it and can still take what is
    // logged until then.
    sorel::log::testing::RecordingSink sink;
    auto io = utility::IOContext::create();
    asio::post(io->context(), [] { throw std::runtime_error("boom"); });
    std::promise<void> ran;
    asio::post(io->context(), [&ran] { ran.set_value(); });
    // The test itself runs no handler, so the second one completing shows that the context's own
    // thread survived the exception of the first.
    ASSERT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(sink.lines(), std::vector<std::string> {"ERROR [operator()] IOContext exception: boom"});
}

TEST(IOContext, DestroyingWithAPendingTimerReturnsPromptlyAndRunsNothing)
{
    auto io = utility::IOContext::create();
    // The handler holds a share of the flag, which therefore stays readable after the context has
    // gone.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // A context that waited for the timer would take three minutes, far
    // beyond the bound below however slow the run.
    auto timer = std::make_shared<asio::steady_timer>(io->context(), std::chrono::minutes(3));
    // The pending wait alone owns the timer, which thus goes with the
    // context's operations.
    timer->async_wait([ran, timer](const asio::error_code&) { *ran = true; });
    // A share kept here would destroy the timer at the end of the test, after the context that it
    // refers to.
    timer.reset();
    const auto start = std::chrono::steady_clock::now();
    io.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_FALSE(*ran);
}

TEST(IOContext, StopRequestedDuringARestartStillEndsTheWorker)
{
    // There is nothing to check but that reset() returns. The stop must fall between the exception
    // and the resumed run, a narrow window, hence the many rounds.
    for (int i = 0; i < 200; ++i) {
        auto io = utility::IOContext::create();
        asio::post(io->context(), [] { throw std::logic_error("again"); });
        io.reset();
    }
}

TEST(InterfaceAddresses, LoopbackIsListedAndIPv4ComesFirst)
{
    const auto addresses = utility::get_interface_addresses();
    EXPECT_NE(
        std::find(addresses.begin(), addresses.end(), asio::ip::make_address("127.0.0.1")), addresses.end());
    // Holds as well for a list that has no IPv6 address at all.
    EXPECT_TRUE(
        std::is_partitioned(addresses.begin(), addresses.end(), [](const auto& a) { return a.is_v4(); }));
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
}

} // namespace
