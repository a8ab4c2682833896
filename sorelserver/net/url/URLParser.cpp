/*
 * Splits a URL into scheme, host, port and path, and checks its query for repeated keys.
 * getURLDetails() cuts the text at the first ":" and then at the first "?" or "#". What lies
 * between goes to parse_authority() if it begins with "//", and is otherwise all path. User
 * information, query and fragment are not returned. The parts are checked in the order scheme,
 * authority, query, so the first problem in that order decides which exception the caller sees.
 */
#include "net/url/URLParser.h"

#include <cstdint>
#include <set>
#include <stdexcept>

namespace utility {

namespace {

// Being noreturn, it can stand as the last statement of parse_scheme_end(), which has no value to
// return there.
[[noreturn]] void fail(const char* message, const std::string& url)
{
    throw std::invalid_argument(std::string(message) + "\"" + url + "\".");
}

// Explicit ranges keep the result independent of the locale. A digit or sign may also come first:
// "1+-." is accepted as a scheme.
bool is_scheme_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
        || c == '.';
}

// The scheme runs to the first ":"; every character before it is checked
// before the end of the text is noticed.
std::size_t parse_scheme_end(const std::string& url)
{
    // Reading url[0] relies on getURLDetails() having refused an empty text. Without this check
    // ":y" would yield an empty scheme.
    if (url[0] == ':') {
        fail("Scheme component cannot be zero-length. Supplied URI was: ", url);
    }
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == ':') {
            return i;
        }
        if (!is_scheme_char(url[i])) {
            fail("Invalid character found in the scheme component. Supplied URI was: ", url);
        }
    }
    fail("End of URI found while parsing the scheme. Supplied URI was: ", url);
}

// Returns the position after a bracketed part that starts at open.
std::size_t skip_brackets(const std::string& content, std::size_t open, const std::string& url)
{
    // The text between the brackets is not examined, only its end is sought.
    const std::size_t close = content.find(']', open);
    if (close == std::string::npos) {
        fail(
            "End of content component encountered while parsing the host component. Supplied URI was: ", url);
    }
    return close + 1;
}

// The port is read as the platform's unsigned long was on the unit, where
// it is 32 bits wide, and kept in an int without a range check.
int parse_port(const std::string& digits, const std::string& url)
{
    // std::stoul alone would skip leading spaces, accept a sign and stop quietly at the first
    // other character, reading "8a" as 8.
    for (char c : digits) {
        if (c < '0' || c > '9') {
            fail("Invalid character while parsing the port. Supplied URI was: ", url);
        }
    }
    const unsigned long value = std::stoul(digits, nullptr, 10);
    // Matters where unsigned long has 64 bits and 4294967296 still fits; with 32 bits std::stoul
    // throws by itself.
    if (value > UINT32_MAX) {
        throw std::out_of_range("stoul");
    }
    // 70000 stays 70000 and 4294967295 becomes -1, so a caller cannot take the result to lie
    // within 0 to 65535.
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

// Only keys are compared, not values. An item without "=" is a key as a whole, and an empty item
// is an empty key: "a=1&" passes with the keys "a" and "", while "&&" repeats the empty key and
// throws.
void check_query(const std::string& query)
{
    if (query.empty()) {
        return;
    }
    std::set<std::string> keys;
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = query.find('&', start);
        const std::string item
            = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (!keys.insert(item.substr(0, item.find('='))).second) {
            throw std::invalid_argument("Bad key in the query string!");
        }
        if (amp == std::string::npos) {
            return;
        }
        start = amp + 1;
    }
}

struct Authority {
    std::string host;
    int port = 0;
    // Held without its leading "/", which getURLDetails() puts back.
    std::string path;
};

// Content that begins with "//": optional user information, the host, an
// optional port and the path.
Authority parse_authority(const std::string& content, const std::string& url)
{
    Authority result;
    // Steps over the "//" that the caller has already checked for.
    std::size_t pos = 2;
    // The whole content is searched, path included, so an "@" in the path also marks what precedes
    // it as user information.
    if (content.find('@') != std::string::npos) {
        // Always finds something: the "@" is known to exist and cannot lie within the leading
        // "//".
        const std::size_t colon = content.find_first_of(":@", pos);
        if (content[colon] == '@') {
            fail("Username must be followed by a password. Supplied URI was: ", url);
        }
        // User name and password are dropped.
        pos = content.find('@', colon + 1) + 1;
    }

    const std::size_t host_start = pos;
    if (pos < content.size()) {
        if (content[pos] == '[') {
            pos = skip_brackets(content, pos, url);
        } else if (content[pos] != '/' && content[pos] != ':') {
            // Stopping at "[" as well keeps the colons of "ab[::1]" from being taken for the start
            // of a port.
            pos = content.find_first_of(":/[", pos);
            if (pos != std::string::npos && content[pos] == '[') {
                pos = skip_brackets(content, pos, url);
            } else if (pos == std::string::npos) {
                pos = content.size();
            }
        }
    }
    result.host = content.substr(host_start, pos - host_start);
    if (pos == content.size()) {
        return result;
    }

    if (content[pos] == ':') {
        std::size_t end = content.find('/', pos + 1);
        if (end == std::string::npos) {
            end = content.size();
        }
        // For "//host:8080/p" pos is 6 and end is 11, so the four characters from 7 on are the
        // digits, and "p" remains as the path.
        result.port = parse_port(content.substr(pos + 1, end - pos - 1), url);
        pos = end;
        if (pos == content.size()) {
            return result;
        }
    }

    // Only a character other than ":" and "/" after a bracketed host gets
    // here without a "/": the whole content is then the path.
    result.path = content[pos] == '/' ? content.substr(pos + 1) : content;
    return result;
}

} // namespace

URLDetails getURLDetails(const std::string& url)
{
    if (url.empty()) {
        throw std::invalid_argument("URIs cannot be of zero length.");
    }
    URLDetails details;
    const std::size_t scheme_end = parse_scheme_end(url);
    details.scheme = url.substr(0, scheme_end);

    const std::size_t content_start = scheme_end + 1;
    // Whichever of the two comes first ends the content. After a "#" the rest is fragment, so
    // "#a=1&a=2" is not checked for repeated keys.
    std::size_t content_end = url.find_first_of("?#", content_start);
    if (content_end == std::string::npos) {
        content_end = url.size();
    }
    const std::string content = url.substr(content_start, content_end - content_start);

    std::string path;
    // compare() takes only the characters that exist, so content shorter than two is simply
    // unequal.
    if (content.compare(0, 2, "//") == 0) {
        Authority authority = parse_authority(content, url);
        details.host = std::move(authority.host);
        details.port = authority.port;
        path = std::move(authority.path);
    } else if (!content.empty()) {
        // One "/" is taken off because one is added at the end: "x:y" and "x:/y" both give "/y".
        path = content[0] == '/' ? content.substr(1) : content;
    }

    std::string query;
    if (content_end < url.size() && url[content_end] == '?') {
        const std::size_t hash = url.find('#', content_end + 1);
        // The query stops before a "#", so keys in the fragment do not count.
        query = url.substr(
            content_end + 1, hash == std::string::npos ? std::string::npos : hash - content_end - 1);
    }
    check_query(query);

    details.path = "/" + path;
    return details;
}

} // namespace utility
