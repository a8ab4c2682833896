// The request side of the HTTP server without sockets: the parser, URL
// decoding, the handler's routing and the replies' bytes.
#include "net/http/mime_types.h"
#include "net/http/reply.h"
#include "net/http/request_handler.h"
#include "net/http/request_parser.h"

#include <asio/buffer.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace http::server {
namespace {

using ::testing::HasSubstr;

// Feeds raw bytes to the parser and hand-made targets to the handler, then compares the filled
// record, the status and the serialized reply with literal expectations. parseAll turns a byte
// string into a parse result, and wire turns a reply into the bytes a client would read, so whole
// replies can be compared at once. The two value tables cover accepted and refused inputs. The
// Handler fixture gives each test a new handler plus a log of provider calls. Where a request
// should log an exception line, stderr is captured around that one call.
request_parser::result_type parseAll(const std::string& bytes, request& req)
{
    // A parser keeps its position in the head between calls, so each input needs a new one; the
    // end iterator that parse also returns is dropped here.
    request_parser parser;
    return parser.parse(req, bytes.begin(), bytes.end()).first;
}

std::string wire(const reply& rep)
{
    // The buffers only refer to memory held elsewhere, so their bytes are copied in order into a
    // string of its own while rep is still alive.
    std::string out;
    for (const auto& buffer : rep.to_buffers()) {
        out.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    return out;
}

// One table row. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct ParseCase {
    const char* name;
    // A std::string rather than a C string, so that a row can carry a NUL byte inside the request.
    std::string bytes;
    request_parser::result_type expected;
};

// GoogleTest finds this through the argument's namespace and prints the name on failure, where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParserTable : public ::testing::TestWithParam<ParseCase> { };

TEST_P(ParserTable, Result)
{
    request req;
    EXPECT_EQ(parseAll(GetParam().bytes, req), GetParam().expected);
}

// Two rows belong together: in "GET  HTTP/1.0" the second space ends an empty target and the
// version follows, which is good, while in "GET  / HTTP/1.0" the same empty target is followed by
// a slash where the version must start, which is bad. HeadNotFinished lacks the empty line, so
// more input could still complete it. The NUL row passes its length, 5 + 1 + 9 + 4 = 19, because
// the literal would otherwise be cut at the NUL.
INSTANTIATE_TEST_SUITE_P(Requests, ParserTable,
    ::testing::Values(ParseCase {"Plain", "GET / HTTP/1.0\r\n\r\n", request_parser::good},
        ParseCase {
            "Http11WithHost", "GET /Device.xml HTTP/1.1\r\nHost: h:8080\r\n\r\n", request_parser::good},
        ParseCase {"AnyMethodToken", "FROB-1 / HTTP/1.0\r\n\r\n", request_parser::good},
        ParseCase {"EmptyTarget", "GET  HTTP/1.0\r\n\r\n", request_parser::good},
        ParseCase {"HighBytesInTarget", "GET /\xc3\xa9 HTTP/1.0\r\n\r\n", request_parser::good},
        ParseCase {"LowerCaseProtocol", "GET / http/1.0\r\n\r\n", request_parser::bad},
        ParseCase {"BareLineFeeds", "GET / HTTP/1.0\n\n", request_parser::bad},
        ParseCase {"TwoSpacesBeforeTarget", "GET  / HTTP/1.0\r\n\r\n", request_parser::bad},
        ParseCase {"NoSpaceAfterColon", "GET / HTTP/1.0\r\nHost:h\r\n\r\n", request_parser::bad},
        ParseCase {"TabInTarget", "GET /a\tb HTTP/1.0\r\n\r\n", request_parser::bad},
        ParseCase {"TabInValue", "GET / HTTP/1.0\r\nA: x\ty\r\n\r\n", request_parser::bad},
        ParseCase {"HighByteInMethod", "G\x80T / HTTP/1.0\r\n\r\n", request_parser::bad},
        ParseCase {"FirstHeaderIsContinuation", "GET / HTTP/1.0\r\n x\r\n\r\n", request_parser::bad},
        ParseCase {"MissingMinor", "GET / HTTP/1.\r\n\r\n", request_parser::bad},
        ParseCase {"HeadNotFinished", "GET / HTTP/1.0\r\nA: b\r\n", request_parser::indeterminate},
        ParseCase {"NulInTarget", std::string("GET /\0 HTTP/1.0\r\n\r\n", 19), request_parser::bad}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RequestParser, FillsTheRecord)
{
    request req;
    // Header C spans three lines: "a", then a tab and "b", then white space alone. The
    // continuations count as part of C, so three headers come out, not five.
    ASSERT_EQ(parseAll("GET /a?b=1 HTTP/12.34\r\nName: v1\r\nX:  two\r\nC: a\r\n\tb\r\n \t \r\n\r\n", req),
        request_parser::good);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.uri, "/a?b=1");
    EXPECT_EQ(req.version_major, 12);
    EXPECT_EQ(req.version_minor, 34);
    // An assertion that ends the test, since the indexing below would run past a shorter vector.
    ASSERT_EQ(req.headers.size(), 3u);
    EXPECT_EQ(req.headers[0].name, "Name");
    EXPECT_EQ(req.headers[0].value, "v1");
    // One space after the colon is the separator; further ones are value.
    EXPECT_EQ(req.headers[1].value, " two");
    // A continuation appends without a separator; white space alone adds
    // nothing.
    EXPECT_EQ(req.headers[2].value, "ab");
}

TEST(RequestParser, StopsAfterTheHeadAndLeavesTheRest)
{
    const std::string bytes = "GET /1 HTTP/1.0\r\n\r\nGET /2 HTTP/1.0\r\n\r\n";
    request req;
    request_parser parser;
    const auto [result, end] = parser.parse(req, bytes.begin(), bytes.end());
    EXPECT_EQ(result, request_parser::good);
    // The first head is 15 bytes of request line plus 4 of line ends, so the returned iterator
    // stands on the G of the second request.
    EXPECT_EQ(end - bytes.begin(), 19);
    EXPECT_EQ(req.uri, "/1");
}

TEST(RequestParser, HugeVersionNumbersSaturate)
{
    request req;
    // Twenty digits do not fit an int. The value stops at INT_MAX instead of overflowing, and the
    // request still counts as well formed.
    ASSERT_EQ(parseAll("GET / HTTP/99999999999999999999.1\r\n\r\n", req), request_parser::good);
    EXPECT_EQ(req.version_major, INT_MAX);
}

TEST(RequestParser, HeadIsLimitedTo16KiB)
{
    const std::string start = "GET / HTTP/1.0\r\nX: ";
    const std::string end = "\r\n\r\n";
    // The limit counts the whole head, line ends included: 19 bytes of start, 16361 of filler and
    // 4 of end make exactly 16384, which must still pass.
    std::string fits
        = start + std::string(request_parser::max_head_size - start.size() - end.size(), 'a') + end;
    ASSERT_EQ(fits.size(), 16384u);
    request req;
    EXPECT_EQ(parseAll(fits, req), request_parser::good);

    // The same 16384 bytes, but with filler in place of the closing line ends, so the limit is
    // reached while the head is still open.
    const std::string tooLong = start + std::string(request_parser::max_head_size - start.size(), 'a');
    request req2;
    request_parser parser;
    EXPECT_EQ(parser.parse(req2, tooLong.begin(), tooLong.end()).first, request_parser::indeterminate);
    // Must go to the same parser and record: byte 16385 is the one that turns an unfinished head
    // into a bad one.
    EXPECT_EQ(parser.consume(req2, 'a'), request_parser::bad);
    EXPECT_LE(req2.headers.at(0).value.size(), request_parser::max_head_size);
}

// One row of the decoding table; out is compared only when ok is true, so refused rows leave it
// empty.
struct DecodeCase {
    const char* name;
    std::string in;
    bool ok;
    std::string out;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> { };

TEST_P(DecodeTable, Decodes)
{
    // Old content shows that decoding replaces the output string rather than appending to it.
    std::string out = "stale";
    EXPECT_EQ(request_handler::url_decode(GetParam().in, out), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(out, GetParam().out);
    }
}

// Both characters after a percent sign are consumed, even if only the first is a digit: "%4z"
// gives byte 4 and the b after it stays. A leading space or minus sign is accepted too, so "% f"
// gives 15 and "%-1" gives -1, whose low eight bits are 0xff. With fewer than two characters left,
// or no digit at all, decoding fails. The expected literal is split before b because the hex
// escape would otherwise swallow it.
INSTANTIATE_TEST_SUITE_P(Escapes, DecodeTable,
    ::testing::Values(DecodeCase {"Plain", "/a/b.xml", true, "/a/b.xml"},
        DecodeCase {"Escape", "/%41%62", true, "/Ab"}, DecodeCase {"Plus", "/a+b", true, "/a b"},
        DecodeCase {"SecondCharNoDigit", "/a%4zb", true,
            std::string("/a\x04"
                        "b")},
        DecodeCase {"LeadingSpace", "/% f", true, "/\x0f"},
        DecodeCase {"NegativeKeepsLowBits", "/%-1", true, "/\xff"},
        DecodeCase {"CutShort", "/x%2", false, ""}, DecodeCase {"NoHexDigits", "/x%zz", false, ""},
        DecodeCase {"PercentAtEnd", "/x%", false, ""}),
    [](const auto& test) { return std::string(test.param.name); });

class Handler : public ::testing::Test {
protected:
    // Fills in the request directly, so targets that the parser would refuse, such as an empty
    // path, can be tried as well.
    reply handle(const std::string& uri)
    {
        request req;
        req.method = "GET";
        req.uri = uri;
        reply rep;
        handler.handle_request(req, rep);
        return rep;
    }

    std::string header(const reply& rep, const std::string& name)
    {
        for (const auto& h : rep.headers) {
            if (h.name == name) {
                return h.value;
            }
        }
        // A marker no real header carries, so a missing header is told apart from an empty value.
        return "<absent>";
    }

    request_handler handler;
    std::vector<std::string> calls;
};

TEST_F(Handler, RoutesTheDecodedPathToTheFirstMatchingProvider)
{
    handler.add_content_provider("^/Device[.]xml", [this](const std::string& p) {
        calls.push_back(p);
        return std::string("<root/>");
    });
    handler.add_content_provider("/index[.]html", [this](const std::string& p) {
        calls.push_back(p);
        return std::string("first");
    });
    handler.add_content_provider("/index.*", [this](const std::string& p) {
        calls.push_back("second " + p);
        return std::string("second");
    });

    reply rep = handle("/Device.xml");
    EXPECT_EQ(rep.status, reply::ok);
    EXPECT_EQ(rep.content, "<root/>");
    EXPECT_EQ(header(rep, "Content-Type"), "text/xml");
    EXPECT_EQ(header(rep, "Content-Length"), "7");

    // A path ending in a slash is completed with index.html before routing. Both index patterns
    // match it, and the call log shows that only the one registered first ran.
    rep = handle("/");
    EXPECT_EQ(rep.content, "first");
    EXPECT_EQ(header(rep, "Content-Type"), "text/html");
    EXPECT_EQ(calls, (std::vector<std::string> {"/Device.xml", "/index.html"}));
}

TEST_F(Handler, RefusesTargetsOutsideTheRootWithoutCallingAProvider)
{
    // This pattern matches any path, so an empty call log proves that the refusal comes before
    // routing.
    handler.add_content_provider(".*", [this](const std::string& p) {
        calls.push_back(p);
        return std::string("x");
    });
    // The escaped dots show that the check for parent segments works on the decoded path, not on
    // the raw target.
    for (const char* uri : {"/a/../b", "/%2e%2e/b", "/x%2", "/x%zz", "http://h/Device.xml", "", "a"}) {
        const reply rep = handle(uri);
        EXPECT_EQ(rep.status, reply::bad_request) << uri;
        EXPECT_EQ(wire(rep), wire(reply::stock_reply(reply::bad_request))) << uri;
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(Handler, UnmatchedPathsAndFailingProvidersGiveTheStock404AndOneLine)
{
    handler.add_content_provider("^/Device\\.xml", [](const std::string&) { return std::string("X"); });
    handler.add_content_provider(
        "/std", [](const std::string&) -> std::string { throw std::logic_error("boom"); });
    handler.add_content_provider("/odd", [](const std::string&) -> std::string { throw 42; });
    handler.add_content_provider("/empty", request_handler::content_provider {});

    // The pattern has to match the whole target, query included, so "?a=1" is enough to miss the
    // route. The last row calls an empty provider, and its text is the standard library's own
    // wording.
    const std::pair<std::string, std::string> cases[] = {
        {"/Device.xml?a=1", "Exception: no content match\n"},
        {"/device.xml", "Exception: no content match\n"},
        {"/std", "Exception: boom\n"},
        {"/odd", "Exception: unknown exception type\n"},
        {"/empty", "Exception: bad_function_call\n"},
    };
    for (const auto& [uri, line] : cases) {
        ::testing::internal::CaptureStderr();
        const reply rep = handle(uri);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line) << uri;
        EXPECT_EQ(wire(rep), wire(reply::stock_reply(reply::not_found))) << uri;
    }
}

TEST_F(Handler, ContentTypeFollowsTheLastSegmentsExtension)
{
    handler.add_content_provider(".*", [](const std::string&) { return std::string("x"); });
    // Only a dot in the last segment counts, so "/ver1.2/data" has no extension, and the lookup is
    // case-sensitive. "/dir/" is HTML because it becomes "/dir/index.html".
    const std::pair<std::string, std::string> cases[] = {
        {"/status", "text/plain"},
        {"/ver1.2/data", "text/plain"},
        {"/logo.PNG", "text/plain"},
        {"/logo.png", "image/png"},
        {"/img/a.svg", "image/svg+xml"},
        {"/a.gif", "image/gif"},
        {"/a.jpg", "image/jpeg"},
        {"/a.htm", "text/html"},
        {"/dir/", "text/html"},
    };
    for (const auto& [uri, type] : cases) {
        EXPECT_EQ(header(handle(uri), "Content-Type"), type) << uri;
    }
}

TEST_F(Handler, OnlyTheFirstMatchingTransformerRunsAndLengthCountsItsResult)
{
    handler.add_content_provider(".*", [](const std::string&) { return std::string("abc"); });
    handler.add_transformer("/t.*", [](std::string& c) { c += "-first-longer"; });
    handler.add_transformer("/t1", [](std::string& c) { c += "-second"; });
    const reply rep = handle("/t1");
    EXPECT_EQ(rep.content, "abc-first-longer");
    // The length is taken after the transformer: 3 bytes of "abc" plus 13 appended make 16.
    EXPECT_EQ(header(rep, "Content-Length"), "16");
}

TEST_F(Handler, InvalidPatternIsRefusedAndNothingAppended)
{
    // The pattern is compiled on registration, so the error reaches the caller that registers and
    // not a later request.
    EXPECT_THROW(handler.add_content_provider("(", [](const std::string&) { return std::string(); }),
        std::regex_error);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(handle("/(").status, reply::not_found);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Exception: no content match\n");
}

TEST_F(Handler, AProviderMayRegisterFurtherRoutesWhileItRuns)
{
    // The provider re-enters the handler that is calling it. A plain lock held across the call
    // would deadlock here, and an iterator into the routes could be left dangling.
    handler.add_content_provider("/Device\\.xml", [this](const std::string&) {
        handler.add_content_provider("/icon\\.svg", [](const std::string&) { return std::string("<svg/>"); });
        return std::string("described");
    });
    EXPECT_EQ(handle("/Device.xml").content, "described");
    EXPECT_EQ(handle("/icon.svg").content, "<svg/>");
}

TEST(Reply, StockRepliesAreByteExact)
{
    EXPECT_EQ(wire(reply::stock_reply(reply::not_found)),
        "HTTP/1.0 404 Not Found\r\nContent-Length: 85\r\nContent-Type: text/html\r\n\r\n"
        "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>");
    EXPECT_EQ(wire(reply::stock_reply(reply::not_found)).size(), 156u);
    EXPECT_EQ(wire(reply::stock_reply(reply::ok)),
        "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n");

    // The phrase appears twice, in title and heading, around 67 fixed bytes that include the code:
    // Not Found gives 67 + 2 * 9 = 85. The 204 heading drops the "No", so its page has 67 + 10 + 7
    // = 84.
    const std::pair<reply::status_type, std::size_t> lengths[]
        = {{reply::created, 81}, {reply::accepted, 83}, {reply::no_content, 84},
            {reply::multiple_choices, 99}, {reply::moved_permanently, 101}, {reply::moved_temporarily, 101},
            {reply::not_modified, 91}, {reply::bad_request, 89}, {reply::unauthorized, 91},
            {reply::forbidden, 85}, {reply::not_found, 85}, {reply::internal_server_error, 109},
            {reply::not_implemented, 97}, {reply::bad_gateway, 89}, {reply::service_unavailable, 105}};
    for (const auto& [status, length] : lengths) {
        EXPECT_EQ(stock_replies::to_string(status).size(), length) << status;
    }
    EXPECT_THAT(stock_replies::to_string(reply::no_content), HasSubstr("<h1>204 Content</h1>"));
}

TEST(Reply, StatusOutsideTheTableWritesThe500Line)
{
    const auto odd = static_cast<reply::status_type>(418);
    const reply rep = reply::stock_reply(odd);
    // The reply keeps the odd status it was given; only the serialized status line and the page
    // fall back to 500.
    EXPECT_EQ(rep.status, odd);
    EXPECT_EQ(wire(rep), wire(reply::stock_reply(reply::internal_server_error)));
}

TEST(Reply, WithoutHeadersIsStatusLineEmptyLineAndContent)
{
    reply rep;
    rep.status = reply::accepted;
    rep.content = "body";
    // Serializing adds no Content-Length by itself, and the empty line is written even with no
    // headers before it.
    EXPECT_EQ(wire(rep), "HTTP/1.0 202 Accepted\r\n\r\nbody");
}

TEST(MimeTypes, ExactLookupWithPlainTextDefault)
{
    // Pins the table's size, so adding a type means updating this number.
    EXPECT_EQ(mime_types::mappings.size(), 7u);
    EXPECT_EQ(mime_types::extension_to_type("xml"), "text/xml");
    EXPECT_EQ(mime_types::extension_to_type("XML"), "text/plain");
    EXPECT_EQ(mime_types::extension_to_type(""), "text/plain");
}

} // namespace
} // namespace http::server
