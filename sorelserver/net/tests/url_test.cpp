/*
 * Pins down how getURLDetails() splits a URL and which texts it refuses, with two parameterised
 * suites. Parses compares the four parts with a table of accepted URLs, and Refuses compares the
 * exception's type and exact message with a table of rejected ones. Changing the parser's handling
 * of an unusual URL listed here therefore shows up as a failure named by that URL.
 */
#include "net/url/URLParser.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using utility::getURLDetails;
using utility::URLDetails;

struct GoodCase {
    std::string url;
    std::string scheme;
    std::string host;
    // 0 when the URL names no port.
    int port;
    std::string path;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the type. Failures then show the URL and not a dump of bytes.
void PrintTo(const GoodCase& c, std::ostream* os)
{
    *os << '"' << c.url << '"';
}

class Parses : public ::testing::TestWithParam<GoodCase> { };

TEST_P(Parses, IntoSchemeHostPortPath)
{
    const GoodCase& c = GetParam();
    const URLDetails d = getURLDetails(c.url);
    EXPECT_EQ(d.scheme, c.scheme);
    EXPECT_EQ(d.host, c.host);
    EXPECT_EQ(d.port, c.port);
    EXPECT_EQ(d.path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Urls, Parses,
    ::testing::Values(GoodCase {"x://u:p@host:8080/p?q=1#f", "x", "host", 8080, "/p"},
        GoodCase {"http://127.0.0.1:8080/Device.xml", "http", "127.0.0.1", 8080, "/Device.xml"},
        GoodCase {"x://host", "x", "host", 0, "/"}, GoodCase {"x://host/", "x", "host", 0, "/"},
        GoodCase {"x:///etc/f", "x", "", 0, "/etc/f"}, GoodCase {"x:y", "x", "", 0, "/y"},
        GoodCase {"x:/y", "x", "", 0, "/y"}, GoodCase {"X://h", "X", "h", 0, "/"},
        GoodCase {"x://[::1]:80/a", "x", "[::1]", 80, "/a"}, GoodCase {"x://[::1]", "x", "[::1]", 0, "/"},
        GoodCase {"x://[::1]z", "x", "[::1]", 0, "///[::1]z"},
        GoodCase {"x://ab[::1]/c", "x", "ab[::1]", 0, "/c"}, GoodCase {"x://h//a", "x", "h", 0, "//a"},
        GoodCase {"x://host:70000/", "x", "host", 70000, "/"},
        GoodCase {"x://host:4294967295/", "x", "host", -1, "/"},
        GoodCase {"x://host:80/a@b", "x", "b", 0, "/"}, GoodCase {"x://", "x", "", 0, "/"},
        GoodCase {"x://:80/a", "x", "", 80, "/a"}, GoodCase {"x:?a", "x", "", 0, "/"},
        GoodCase {"x:#f", "x", "", 0, "/"}, GoodCase {"x:", "x", "", 0, "/"},
        GoodCase {"x://h/p?a&b", "x", "h", 0, "/p"}, GoodCase {"x://h/p?a=1&", "x", "h", 0, "/p"},
        GoodCase {"x://h/p?", "x", "h", 0, "/p"}, GoodCase {"x://h/p#a=1&a=2", "x", "h", 0, "/p"},
        GoodCase {"1+-.://h", "1+-.", "h", 0, "/"}));

struct BadCase {
    std::string url;
    std::string message;
    // Tells std::out_of_range from std::invalid_argument. Neither derives from the other, so the
    // order of the handlers in the test does not matter.
    bool outOfRange;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << '"' << c.url << '"';
}

class Refuses : public ::testing::TestWithParam<BadCase> { };

TEST_P(Refuses, WithItsMessage)
{
    const BadCase& c = GetParam();
    try {
        getURLDetails(c.url);
        // Reached only when nothing was thrown. An exception of another type leaves the test body,
        // and GoogleTest reports it as a failure.
        FAIL() << c.url << " was accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_TRUE(c.outOfRange) << c.url;
        EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::invalid_argument& e) {
        EXPECT_FALSE(c.outOfRange) << c.url;
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// Builds the ending that fail() in the parser gives its messages. The "stoul" and query messages
// carry no URL and are written out plainly.
std::string quoting(const std::string& text, const std::string& url)
{
    return text + "\"" + url + "\".";
}

// An empty port reaches std::stoul, which throws std::invalid_argument. 4294967296 is one more
// than 32 bits hold, and the longer number is too large even for a 64-bit unsigned long. "&&"
// holds the empty key more than once.
INSTANTIATE_TEST_SUITE_P(Urls, Refuses,
    ::testing::Values(BadCase {"", "URIs cannot be of zero length.", false},
        BadCase {":y", quoting("Scheme component cannot be zero-length. Supplied URI was: ", ":y"), false},
        BadCase {"localhost",
            quoting("End of URI found while parsing the scheme. Supplied URI was: ", "localhost"), false},
        BadCase {"localhost/y",
            quoting("Invalid character found in the scheme component. Supplied URI was: ", "localhost/y"),
            false},
        BadCase {"x_y://h",
            quoting("Invalid character found in the scheme component. Supplied URI was: ", "x_y://h"), false},
        BadCase {"x://user@host/",
            quoting("Username must be followed by a password. Supplied URI was: ", "x://user@host/"), false},
        BadCase {"x://host/a@b",
            quoting("Username must be followed by a password. Supplied URI was: ", "x://host/a@b"), false},
        BadCase {"x://[::1",
            quoting(
                "End of content component encountered while parsing the host component. Supplied URI was: ",
                "x://[::1"),
            false},
        BadCase {"x://host:8a/",
            quoting("Invalid character while parsing the port. Supplied URI was: ", "x://host:8a/"), false},
        BadCase {"x://host:/y", "stoul", false}, BadCase {"x://host:", "stoul", false},
        BadCase {"x://host:4294967296/", "stoul", true},
        BadCase {"x://host:99999999999999999999999/", "stoul", true},
        BadCase {"x://h/?a=1&a=2", "Bad key in the query string!", false},
        BadCase {"x://h/?&&", "Bad key in the query string!", false}));

} // namespace
