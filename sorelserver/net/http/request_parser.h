// The incremental parser of an HTTP request head: one byte at a time, so a
// request may arrive in any number of pieces.
#pragma once

#include "net/http/request.h"

#include <cstddef>
#include <utility>

namespace http::server {

class request_parser {
public:
    // A head longer than this is refused as bad, so a peer cannot make the
    // parser accumulate without end.
    static constexpr std::size_t max_head_size = 16 * 1024;

    enum result_type { good, bad, indeterminate };

    request_parser() = default;

    // Back to the start state. The request record is not cleared.
    void reset();

    // Advances by one byte: good when the head is complete, bad when the
    // bytes are no valid request (the state then stays as it was), and
    // indeterminate when more bytes are needed.
    result_type consume(request& req, char input);

    // Feeds [first, last) and stops after the first byte that gives good or
    // bad; returns that result and the position after that byte, or
    // indeterminate and last.
    template<typename InputIterator>
    std::pair<result_type, InputIterator> parse(request& req, InputIterator first, InputIterator last)
    {
        while (first != last) {
            const result_type result = consume(req, *first++);
            if (result != indeterminate) {
                return {result, first};
            }
        }
        return {indeterminate, last};
    }

private:
    enum state {
        start,
        in_method,
        in_uri,
        expect_h,
        expect_t1,
        expect_t2,
        expect_p,
        expect_slash,
        major_start,
        in_major,
        minor_start,
        in_minor,
        expect_lf_request_line,
        line_start,
        in_continuation,
        in_name,
        expect_space,
        in_value,
        expect_lf_header,
        expect_lf_final,
    };

    result_type step(request& req, unsigned char c);

    state state_ = start;
    std::size_t consumed_ = 0;
};

} // namespace http::server
