// A console line comes from anyone who can post on /mq__console: the word
// tables must find its owner, and the number readers read its numbers, for
// any bytes, the owner always a row that matches the line and every number
// read one its reader's type holds.
#include "ConsoleNumbers.h"
#include "ConsoleWords.h"
#include "SysUi.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace consolenumbers;

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

// A token the readers returned: within the line, never empty, no blank.
void checkToken(std::string_view token, const std::string& line)
{
    require(token.empty() || (token.data() >= line.c_str() && token.data() + token.size() <= line.c_str() + line.size()));
    require(token.find_first_of(" \t\r\n\v\f") == std::string_view::npos);
}

void readAt(const std::string& line, std::size_t position)
{
    const char* text = line.c_str();
    checkToken(tokenAt(text, position), line);
    int signedValue = 0;
    if (decimalAt(text, position, &signedValue)) {
        // What was read is what is written back.
        long long again = 0;
        require(decimal(std::to_string(signedValue), signedValue, signedValue, again) && again == signedValue);
    }
    unsigned unsignedValue = 0;
    (void)decimalAt(text, position, &unsignedValue);
    std::uint16_t narrow = 0;
    (void)decimalAt(text, position, &narrow);
    unsigned hex = 0;
    (void)hexadecimalAt(text, position, &hex);
    unsigned first = 0;
    unsigned second = 0;
    const int pair = hexadecimalPairAt(text, position, &first, &second);
    require(pair >= 0 && pair <= 2);
    float fraction = 0.0F;
    if (finiteAt(text, position, &fraction)) {
        require(std::isfinite(fraction));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The queue's message is a C string to the dispatcher.
    std::string line(reinterpret_cast<const char*>(data), size);
    line.resize(std::strlen(line.c_str()));

    for (const ConsoleGroup& group : SysUiClass::consoleGroups()) {
        const ConsoleWord* owner = consoleWordFor(group.words, line.c_str());
        require(owner == nullptr || consoleWordMatches(*owner, line.c_str()));
    }

    constexpr std::size_t kPlaces = 24; // beyond the furthest place a word reads
    for (std::size_t position = 0; position <= kPlaces && position <= line.size() + 1; ++position) {
        readAt(line, position);
    }
    const char* cursor = line.c_str();
    for (std::string_view token = nextToken(cursor); !token.empty(); token = nextToken(cursor)) {
        checkToken(token, line);
        long long value = 0;
        (void)decimal(token, INT64_MIN, INT64_MAX, value);
        float fraction = 0.0F;
        (void)finite(token, fraction);
    }
    return 0;
}
