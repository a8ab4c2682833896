/*
 * Turns a block of header text into a map from name to value, and fills placeholders in templates.
 * split_lines cuts the block, extract_headers hands each line to split, and split trims both parts
 * and upper-cases the name, so lookups in the map need upper-case names.
 */
#include "net/utility/TextUtils.h"

#include <algorithm>

namespace utility {

namespace {

// isspace in the "C" locale, whatever locale the process has set.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string rtrim(std::string&& text)
{
    // base() points just past the last character to keep; for text of white space alone it is
    // begin(), and everything goes.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), is_space).base(), text.end());
    return text;
}

std::string ltrim(std::string&& text)
{
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), is_space));
    return text;
}

std::string trim(std::string&& text)
{
    return ltrim(rtrim(std::move(text)));
}

std::string to_upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::pair<std::string, std::string> split(std::string text, char separator)
{
    const std::size_t at = text.find(separator);
    if (at == std::string::npos) {
        return {std::move(text), std::string()};
    }
    return {to_upper(trim(text.substr(0, at))), trim(text.substr(at + 1))};
}

std::vector<std::string> split_lines(std::string text, char separator)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        std::string line = trim(text.substr(start, at - start));
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        start = at + 1;
    }
    return lines;
}

std::map<std::string, std::string> extract_headers(std::vector<std::string> lines)
{
    std::map<std::string, std::string> headers;
    for (std::string& line : lines) {
        auto [name, value] = split(std::move(line), ':');
        if (!name.empty()) {
            // A line without a colon is entered too, with its case kept and an empty value.
            headers.emplace(std::move(name), std::move(value));
        }
    }
    return headers;
}

std::string replace_in_string(std::string text, std::map<std::string, std::string> values)
{
    std::size_t position = 0;
    for (;;) {
        const std::size_t open = text.find("{{", position);
        if (open == std::string::npos) {
            return text;
        }
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string::npos) {
            return text;
        }
        const auto found = values.find(text.substr(open + 2, close - open - 2));
        const std::string& value = found != values.end() ? found->second : std::string();
        text.replace(open, close + 2 - open, value);
        // Going on behind the inserted value keeps it from being scanned again: "a{{k}}b" with
        // "xy" for k becomes "axyb", and the search resumes at 3.
        position = open + value.size();
    }
}

} // namespace utility
