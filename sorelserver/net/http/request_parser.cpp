/*
 * A state machine that checks an HTTP request head byte by byte and fills the request record as it
 * goes. consume() counts the byte against the size limit and hands it to step(), which tests it in
 * the current state, stores or drops it and picks the next state. The text gathered so far lives
 * in the request, not in the parser, so every byte of one head must come with the same record.
 * Parsing ends with the line feed of the empty line; a body is not read here.
 */
#include "net/http/request_parser.h"

#include <climits>
#include <string_view>

namespace http::server {

namespace {

bool is_char(unsigned char c)
{
    return c <= 127;
}

bool is_ctl(unsigned char c)
{
    return c <= 31 || c == 127;
}

bool is_tspecial(unsigned char c)
{
    static constexpr std::string_view tspecials = "()<>@,;:\\\"/[]?={} \t";
    return tspecials.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(unsigned char c)
{
    return is_char(c) && !is_ctl(c) && !is_tspecial(c);
}

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Version numbers are never used, so one with more digits than an int
// holds is kept at the largest int instead of overflowing.
void add_digit(int& number, unsigned char c)
{
    const int digit = c - '0';
    // The test runs before the multiplication, because signed overflow is undefined. With a 32-bit
    // int, 214748364 followed by 7 still fits and gives 2147483647, while a following 8 compares
    // against 214748363 and gives INT_MAX, where the number then stays.
    number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
}

} // namespace

// Strings and headers are only ever appended to, so the next head also needs an empty request, or
// its text joins the old.
void request_parser::reset()
{
    state_ = start;
    consumed_ = 0;
}

request_parser::result_type request_parser::consume(request& req, char input)
{
    // Byte 16384 is still parsed and the next one is refused; from then on the answer is bad until
    // reset().
    if (consumed_ >= max_head_size) {
        return bad;
    }
    ++consumed_;
    return step(req, static_cast<unsigned char>(input));
}

request_parser::result_type request_parser::step(request& req, unsigned char c)
{
    switch (state_) {
    case start:
        // Storing this first byte here means a method is never empty. A blank line ahead of the
        // request is refused, as CR is no token character.
        if (!is_token(c)) {
            return bad;
        }
        state_ = in_method;
        req.method.push_back(static_cast<char>(c));
        return indeterminate;
    case in_method:
        if (c == ' ') {
            state_ = in_uri;
            return indeterminate;
        }
        if (!is_token(c)) {
            return bad;
        }
        req.method.push_back(static_cast<char>(c));
        return indeterminate;
    case in_uri:
        if (c == ' ') {
            state_ = expect_h;
            return indeterminate;
        }
        // Looser than the token test: bytes above 127 pass, and percent escapes are stored
        // undecoded.
        if (is_ctl(c)) {
            return bad;
        }
        req.uri.push_back(static_cast<char>(c));
        return indeterminate;
    case expect_h:
        // The comma expression moves the state and then yields indeterminate; on a mismatch the
        // state is left alone.
        return c == 'H' ? (state_ = expect_t1, indeterminate) : bad;
    case expect_t1:
        return c == 'T' ? (state_ = expect_t2, indeterminate) : bad;
    case expect_t2:
        return c == 'T' ? (state_ = expect_p, indeterminate) : bad;
    case expect_p:
        return c == 'P' ? (state_ = expect_slash, indeterminate) : bad;
    case expect_slash:
        if (c != '/') {
            return bad;
        }
        // add_digit() builds on the number already there, so both must start from zero.
        req.version_major = 0;
        req.version_minor = 0;
        state_ = major_start;
        return indeterminate;
    // A state apart from in_major, so that at least one digit is required before the dot.
    case major_start:
        if (!is_digit(c)) {
            return bad;
        }
        add_digit(req.version_major, c);
        state_ = in_major;
        return indeterminate;
    case in_major:
        if (c == '.') {
            state_ = minor_start;
            return indeterminate;
        }
        if (!is_digit(c)) {
            return bad;
        }
        add_digit(req.version_major, c);
        return indeterminate;
    case minor_start:
        if (!is_digit(c)) {
            return bad;
        }
        add_digit(req.version_minor, c);
        state_ = in_minor;
        return indeterminate;
    case in_minor:
        if (c == '\r') {
            state_ = expect_lf_request_line;
            return indeterminate;
        }
        if (!is_digit(c)) {
            return bad;
        }
        add_digit(req.version_minor, c);
        return indeterminate;
    case expect_lf_request_line:
        return c == '\n' ? (state_ = line_start, indeterminate) : bad;
    case line_start:
        if (c == '\r') {
            state_ = expect_lf_final;
            return indeterminate;
        }
        // A continuation needs an earlier header, because back() on an empty vector is undefined.
        if (!req.headers.empty() && (c == ' ' || c == '\t')) {
            state_ = in_continuation;
            return indeterminate;
        }
        if (!is_token(c)) {
            return bad;
        }
        req.headers.push_back(header {});
        req.headers.back().name.push_back(static_cast<char>(c));
        state_ = in_name;
        return indeterminate;
    case in_continuation:
        if (c == '\r') {
            state_ = expect_lf_header;
            return indeterminate;
        }
        // Leading blanks are dropped with nothing in their place: a value "a" continued by "  b"
        // becomes "ab".
        if (c == ' ' || c == '\t') {
            return indeterminate;
        }
        if (is_ctl(c)) {
            return bad;
        }
        req.headers.back().value.push_back(static_cast<char>(c));
        state_ = in_value;
        return indeterminate;
    case in_name:
        if (c == ':') {
            state_ = expect_space;
            return indeterminate;
        }
        if (!is_token(c)) {
            return bad;
        }
        req.headers.back().name.push_back(static_cast<char>(c));
        return indeterminate;
    case expect_space:
        // Exactly one space is consumed here; further ones become part of the value.
        return c == ' ' ? (state_ = in_value, indeterminate) : bad;
    case in_value:
        if (c == '\r') {
            state_ = expect_lf_header;
            return indeterminate;
        }
        if (is_ctl(c)) {
            return bad;
        }
        req.headers.back().value.push_back(static_cast<char>(c));
        return indeterminate;
    case expect_lf_header:
        return c == '\n' ? (state_ = line_start, indeterminate) : bad;
    case expect_lf_final:
        // The state does not move on after good, so reset() has to come before another head.
        return c == '\n' ? good : bad;
    }
    return bad;
}

} // namespace http::server
