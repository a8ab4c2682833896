// Any bytes: both forms are valid UTF-8, applying a form again changes
// nothing, valid input without forbidden characters passes unchanged,
// and the XML form holds no character XML 1.0 cannot carry. A prefix cut
// from valid text (at the first byte's value) is valid text and gives up
// no more than three bytes.
#include "common/text/Utf8Text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string valid = sorel::text::validUtf8(bytes);
    const std::string xml = sorel::text::xmlText(bytes);
    check(sorel::text::validUtf8(valid) == valid);
    check(sorel::text::validUtf8(xml) == xml);
    check(sorel::text::xmlText(valid) == xml);
    check(sorel::text::xmlText(xml) == xml);
    for (const char c : xml) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r');
    }
    check(xml.find("\xef\xbf\xbe") == std::string::npos && xml.find("\xef\xbf\xbf") == std::string::npos);
    const std::size_t limit = size > 0 ? data[0] : 0;
    const std::string_view cut = sorel::text::utf8Prefix(valid, limit);
    check(cut.size() <= limit && std::string_view(valid).starts_with(cut));
    check(cut.size() + 3 >= std::min(limit, valid.size()));
    check(sorel::text::validUtf8(cut) == cut);
    return 0;
}
