#include "load430_txt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A malformed token is shown at most this long in an error.
constexpr std::size_t kTokenShown = 32;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint8_t hexValue(char c)
{
    if (c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    return static_cast<std::uint8_t>((c | 0x20) - 'a' + 10);
}

bool isByteToken(std::string_view token)
{
    return token.size() == 2 && isHexDigit(token[0]) && isHexDigit(token[1]);
}

// Calls fn with each token of a data line split at single spaces; empty
// tokens (from repeated or trailing blanks) are passed too.
template<typename Fn> void forEachToken(std::string_view line, Fn fn)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(' ', start);
        fn(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) {
            return;
        }
        start = space + 1;
    }
}

// A token as an error shows it: bounded, with bytes that are not printable
// written as \xNN so a binary file cannot put control codes on the terminal.
std::string shown(std::string_view token)
{
    std::string out;
    for (const char c : token.substr(0, kTokenShown)) {
        if (c >= 0x20 && c < 0x7F) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    if (token.size() > kTokenShown) {
        out += "...";
    }
    return out;
}

std::string lineError(unsigned lineNumber, const std::string& what)
{
    return "line " + std::to_string(lineNumber) + ": " + what;
}

// The first token of a data line that is neither a byte, nor the end mark
// "q", nor empty.
bool findMalformedToken(std::string_view line, std::string_view& bad)
{
    bool found = false;
    forEachToken(line, [&](std::string_view token) {
        if (!found && !token.empty() && token != "q" && !isByteToken(token)) {
            bad = token;
            found = true;
        }
    });
    return found;
}

// The address of a trimmed line holding "@": "@" and nothing but
// hexadecimal digits after it, of a value that fits five digits (leading
// zeros are allowed). Anything else would be read as some other address.
bool parseAddressLine(std::string_view line, unsigned lineNumber, std::uint32_t& address, std::string& error)
{
    const std::string_view digits = line.substr(line.empty() ? 0 : 1);
    if (line.empty() || line[0] != '@' || digits.empty()
        || !std::all_of(digits.begin(), digits.end(), isHexDigit)) {
        error = lineError(lineNumber, "malformed address line \"" + shown(line) + "\"");
        return false;
    }
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant != std::string_view::npos && digits.size() - firstSignificant > 5) {
        error = lineError(lineNumber, "address \"" + shown(line) + "\" is above 0xFFFFF");
        return false;
    }
    address = static_cast<std::uint32_t>(std::strtoul(conditionAddress(line).c_str(), nullptr, 16));
    return true;
}

// Owns the list while it is built, so that every failure frees it.
class SegmentList {
public:
    SegmentList() = default;
    SegmentList(const SegmentList&) = delete;
    SegmentList& operator=(const SegmentList&) = delete;
    ~SegmentList() { load430_cleanUpPointer(first_); }

    tMSPMemorySegment* add(std::uint32_t address)
    {
        auto* segment = new (std::nothrow) tMSPMemorySegment;
        if (segment == nullptr) {
            return nullptr;
        }
        segment->ui32MemoryStartAddr = address;
        (last_ == nullptr ? first_ : last_->pNextSegment) = segment;
        last_ = segment;
        return segment;
    }
    tMSPMemorySegment* last() const { return last_; }
    bool empty() const { return first_ == nullptr; }
    tMSPMemorySegment* release()
    {
        tMSPMemorySegment* out = first_;
        first_ = last_ = nullptr;
        return out;
    }

private:
    tMSPMemorySegment* first_ = nullptr;
    tMSPMemorySegment* last_ = nullptr;
};

// A data block: the lines between an address line and the next one (or
// the end of the file). Its bytes go to the segment of that address line.
class DataBlock {
public:
    bool open() const { return open_; }
    void addLine(std::string_view line, unsigned lineNumber)
    {
        if (!open_) {
            open_ = true;
            firstLine_ = lineNumber;
        }
        lines_.emplace_back(line);
    }
    // Gives the segment the block's bytes: counted first, then copied into
    // a buffer of exactly that size. A block without any byte fails.
    bool closeInto(tMSPMemorySegment& segment, std::string& error)
    {
        open_ = false;
        std::size_t count = 0;
        for (const std::string& line : lines_) {
            count += getLineElements(line);
        }
        if (count == 0) {
            error = lineError(firstLine_, "the data after the address line holds no byte");
            return false;
        }
        if (count > UINT32_MAX) {
            error = lineError(firstLine_, "the data block is too large");
            return false;
        }
        segment.ui8Buffer = new (std::nothrow) std::uint8_t[count];
        if (segment.ui8Buffer == nullptr) {
            error = "out of memory";
            return false;
        }
        segment.ui32MemoryLength = static_cast<std::uint32_t>(count);
        std::size_t filled = 0;
        for (const std::string& line : lines_) {
            filled += appendNewLine({segment.ui8Buffer + filled, count - filled}, line);
        }
        lines_.clear();
        return true;
    }

private:
    bool open_ = false;
    unsigned firstLine_ = 0;
    std::vector<std::string> lines_;
};

// One line of the stream at a time, whole, however long it is: a byte pair
// is never cut in two at a buffer boundary.
class LineReader {
public:
    explicit LineReader(std::FILE* file)
        : file_(file)
    {
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader() { std::free(buffer_); }

    // False at the end of the stream or on a read error (see failed()).
    bool next(std::string_view& line)
    {
        const ssize_t n = ::getline(&buffer_, &capacity_, file_);
        if (n < 0) {
            return false;
        }
        ++number_;
        line = std::string_view(buffer_, static_cast<std::size_t>(n));
        return true;
    }
    bool failed() const { return std::ferror(file_) != 0; }
    unsigned number() const { return number_; }

private:
    std::FILE* file_;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    unsigned number_ = 0;
};

tMSPMemorySegment* parse(std::FILE* file, std::string& error)
{
    SegmentList list;
    DataBlock block;
    LineReader reader(file);
    std::string_view raw;
    while (reader.next(raw)) {
        const std::string_view line = trimString(raw);
        if (raw.find('@') != std::string_view::npos) {
            if (block.open() && !block.closeInto(*list.last(), error)) {
                return nullptr;
            }
            std::uint32_t address = 0;
            if (!parseAddressLine(line, reader.number(), address, error)) {
                return nullptr;
            }
            if (list.add(address) == nullptr) {
                error = "out of memory";
                return nullptr;
            }
        } else if (!list.empty()) {
            // Lines before the first address line are not part of any
            // segment and are passed over.
            std::string_view bad;
            if (findMalformedToken(line, bad)) {
                error = lineError(reader.number(), "malformed token \"" + shown(bad) + "\"");
                return nullptr;
            }
            block.addLine(line, reader.number());
        }
    }
    if (reader.failed()) {
        error = std::string("read error: ") + std::strerror(errno);
        return nullptr;
    }
    if (list.empty()) {
        error = "no address line (\"@...\") in the file";
        return nullptr;
    }
    if (block.open() && !block.closeInto(*list.last(), error)) {
        return nullptr;
    }
    return list.release();
}

} // namespace

tMSPMemorySegment* load430_parseTextStream(std::FILE* file, std::string* error)
{
    std::string why;
    tMSPMemorySegment* list = nullptr;
    try {
        list = parse(file, why);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    }
    if (list == nullptr && error != nullptr) {
        *error = why;
    }
    return list;
}

tMSPMemorySegment* load430_parseTextFile(const char* filepath, std::string* error)
{
    std::FILE* file = std::fopen(filepath, "r");
    if (file == nullptr) {
        if (error != nullptr) {
            *error = std::strerror(errno);
        }
        return nullptr;
    }
    tMSPMemorySegment* list = load430_parseTextStream(file, error);
    std::fclose(file);
    return list;
}

void load430_cleanUpPointer(tMSPMemorySegment* tFirstLoc)
{
    while (tFirstLoc != nullptr) {
        tMSPMemorySegment* next = tFirstLoc->pNextSegment;
        delete[] tFirstLoc->ui8Buffer;
        delete tFirstLoc;
        tFirstLoc = next;
    }
}

std::string_view trimString(std::string_view str)
{
    while (!str.empty() && isBlank(str.front())) {
        str.remove_prefix(1);
    }
    while (!str.empty() && isBlank(str.back())) {
        str.remove_suffix(1);
    }
    return str;
}

unsigned getLineElements(std::string_view line)
{
    unsigned count = 0;
    forEachToken(line, [&](std::string_view token) { count += isByteToken(token) ? 1 : 0; });
    return count;
}

std::size_t appendNewLine(std::span<std::uint8_t> origString, std::string_view line)
{
    std::size_t written = 0;
    forEachToken(line, [&](std::string_view token) {
        if (isByteToken(token) && written < origString.size()) {
            origString[written++] = static_cast<std::uint8_t>(hexValue(token[0]) << 4 | hexValue(token[1]));
        }
    });
    return written;
}

std::string conditionAddress(std::string_view line)
{
    const std::size_t wanted = line.size() < 6 ? 4 : 5;
    std::string digits(wanted, '0');
    std::size_t taken = 0;
    for (std::size_t i = line.size(); i > 1 && taken < wanted; --i) {
        if (isHexDigit(line[i - 1])) {
            digits[wanted - 1 - taken++] = line[i - 1];
        }
    }
    return digits;
}

tMSPMemorySegment* load430_parseSRecordArray(unsigned eprom_sections, const std::uint32_t* eprom_address,
    const std::uint32_t* eprom_length_of_sections, const std::uint8_t* eprom)
{
    SegmentList list;
    std::size_t offset = 0;
    for (unsigned i = 0; i < eprom_sections; ++i) {
        tMSPMemorySegment* segment = list.add(eprom_address[i]);
        const std::uint32_t length = eprom_length_of_sections[i];
        if (segment == nullptr
            || (length > 0 && (segment->ui8Buffer = new (std::nothrow) std::uint8_t[length]) == nullptr)) {
            return nullptr;
        }
        segment->ui32MemoryLength = length;
        std::copy_n(eprom + offset, length, segment->ui8Buffer);
        offset += length;
    }
    return list.release();
}

bool load430_parsePasswordFile(const char* passwordfile, std::uint8_t (&password)[BSL_PASSWORD_SIZE])
{
    std::fill(std::begin(password), std::end(password), 0xFF);
    std::FILE* file = std::fopen(passwordfile, "r");
    if (file == nullptr) {
        if (errno != ENOENT) {
            return false;
        }
        std::printf("INFO: No password file %s; using the password of an erased device.\n", passwordfile);
        return true;
    }
    std::size_t filled = 0;
    {
        LineReader reader(file);
        std::string_view line;
        while (filled < BSL_PASSWORD_SIZE && reader.next(line)) {
            filled += appendNewLine({password + filled, BSL_PASSWORD_SIZE - filled}, trimString(line));
        }
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}
