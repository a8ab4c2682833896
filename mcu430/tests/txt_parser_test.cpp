// The TI-TXT parser: segments as the file lays them out, the lenient spots
// a real file has (CRLF, blanks, the end mark, text before the first
// address) and the malformed files it refuses, naming the line and token.
#include "crc16.h"
#include "load430_txt.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Segment {
    std::uint32_t address;
    Bytes bytes;
    bool operator==(const Segment&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Segment& s)
{
    os << std::hex << "@" << s.address << " [";
    for (const std::uint8_t b : s.bytes) {
        // int(b) because a std::uint8_t would be streamed as a character.
        os << " " << int(b);
    }
    return os << " ]";
}

// Parses `text` as a file would be; the segments, or the error.
struct Parsed {
    bool ok = false;
    std::vector<Segment> segments;
    std::string error;
};

// Runs the real parser on a stream over `text` and copies its list into plain vectors. A null list
// means refusal, with the reason in `error`. The list belongs to the caller, so it is freed here
// once its bytes have been copied, and the stream is closed here too.
Parsed parseText(const std::string& text)
{
    Parsed out;
    // Mode "r" never writes to the buffer, which is why the const_cast does no harm. The empty
    // file case relies on fmemopen giving a stream for size 0.
    std::FILE* stream = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (stream == nullptr) {
        ADD_FAILURE() << "fmemopen failed";
        return out;
    }
    tMSPMemorySegment* list = load430_parseTextStream(stream, &out.error);
    std::fclose(stream);
    out.ok = list != nullptr;
    for (const tMSPMemorySegment* s = list; s != nullptr; s = s->pNextSegment) {
        out.segments.push_back(
            {s->ui32MemoryStartAddr, Bytes(s->ui8Buffer, s->ui8Buffer + s->ui32MemoryLength)});
    }
    load430_cleanUpPointer(list);
    return out;
}

Bytes counting(std::uint8_t from, std::size_t n)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(from + i);
    }
    return out;
}

// Each byte takes three characters, the blank after it included, so lines made this way end in a
// blank that the parser has to drop.
std::string tokens(const Bytes& bytes)
{
    std::string out;
    for (const std::uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", b);
        out += hex;
    }
    return out;
}

TEST(TiTxtParser, GoodFilesGiveTheirSegments)
{
    const Bytes sixteen = counting(0x00, 16);
    const Bytes eight = counting(0xA0, 8);
    const std::string longLine = tokens(counting(0x10, 60)); // 180 characters in one line
    struct Case {
        const char* name;
        std::string text;
        std::vector<Segment> segments;
    };
    // An address line opens a new segment and data lines extend the current one, so two lines of 8
    // bytes give one segment of 16. An address line without data still yields a segment, an empty
    // one: the parser accepts it and load430 refuses it later.
    const Case cases[] = {
        {"one block", "@14400\n31 40 00 44\nq\n", {{0x14400, {0x31, 0x40, 0x00, 0x44}}}},
        {"two blocks stay apart",
            "@14400\n" + tokens(counting(0x00, 8)) + "\n" + tokens(counting(0x08, 8)) + "\n@14600\n"
                + tokens(eight) + "\nq\n",
            {{0x14400, sixteen}, {0x14600, eight}}},
        {"four-digit address", "@4400\n01\nq\n", {{0x4400, {0x01}}}},
        {"leading zeros", "@0014400\n01\nq\n", {{0x14400, {0x01}}}},
        {"three-digit address", "@400\n01\nq\n", {{0x400, {0x01}}}},
        {"CRLF", "@14400\r\n31 40 00 44\r\nq\r\n", {{0x14400, {0x31, 0x40, 0x00, 0x44}}}},
        {"lower case digits", "@1440a\nff 0a\nq\n", {{0x1440A, {0xFF, 0x0A}}}},
        {"repeated and trailing blanks", "@14400\n31  40 \t\n 00   44  \nq\n",
            {{0x14400, {0x31, 0x40, 0x00, 0x44}}}},
        {"text before the first address", "firmware 1.2\nbuilt today: G7 !\n@14400\n31\nq\n",
            {{0x14400, {0x31}}}},
        {"no end mark", "@14400\n31 40", {{0x14400, {0x31, 0x40}}}},
        {"blank lines inside a block", "@14400\n31\n\n40\nq\n", {{0x14400, {0x31, 0x40}}}},
        {"a line longer than 127 characters", "@14400\n" + longLine + "\nq\n",
            {{0x14400, counting(0x10, 60)}}},
        {"address line with no data", "@14400\n@14600\n01\nq\n", {{0x14400, {}}, {0x14600, {0x01}}}},
        {"address line at the end", "@14400\n01\n@14600\n", {{0x14400, {0x01}}, {0x14600, {}}}},
    };
    for (const Case& c : cases) {
        const Parsed p = parseText(c.text);
        EXPECT_TRUE(p.ok) << c.name << ": " << p.error;
        EXPECT_EQ(p.segments, c.segments) << c.name;
    }
}

TEST(TiTxtParser, MalformedFilesAreRefusedNamingLineAndToken)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Blanks alone part tokens: a tab in the middle leaves one token, shown with \x09 for the tab,
    // though a tab at the end of a line is trimmed. The explicit length 13 counts the characters
    // before the literal's terminator. A token of 100 characters is cut to 32 and "...". 0x100000
    // is the first address that needs 21 bits.
    const Case cases[] = {
        {"a block of only q", "@14400\nq\n", "line 2: the data after the address line holds no byte"},
        {"one digit", "@14400\n31 F 40\nq\n", "line 2: malformed token \"F\""},
        {"three digits", "@14400\n31 40\nFFF\n", "line 3: malformed token \"FFF\""},
        {"C notation", "@14400\n0x1F\n", "line 2: malformed token \"0x1F\""},
        {"not a digit", "@14400\n31 4G\n", "line 2: malformed token \"4G\""},
        {"tab inside", "@14400\n31\t40\n", "line 2: malformed token \"31\\x0940\""},
        {"binary bytes", std::string("@14400\n31 \x01\x02\n", 13), "line 2: malformed token \"\\x01\\x02\""},
        {"long token", "@14400\n" + std::string(100, 'Z') + "\n",
            "malformed token \"" + std::string(32, 'Z') + "...\""},
        {"address with a letter", "@1440G\n01\n", "line 1: malformed address line \"@1440G\""},
        {"bare @", "@\n01\n", "line 1: malformed address line \"@\""},
        {"text before @", "x @14400\n01\n", "line 1: malformed address line \"x @14400\""},
        {"address above 20 bits", "@100000\n01\n", "line 1: address \"@100000\" is above 0xFFFFF"},
        {"no address line", "31 40 00 44\nq\n", "no address line (\"@...\") in the file"},
        {"empty file", "", "no address line (\"@...\") in the file"},
    };
    for (const Case& c : cases) {
        const Parsed p = parseText(c.text);
        EXPECT_FALSE(p.ok) << c.name;
        EXPECT_NE(p.error.find(c.error), std::string::npos) << c.name << ": " << p.error;
    }
}

TEST(TiTxtParser, UnreadableFileSaysWhy)
{
    std::string error;
    EXPECT_EQ(load430_parseTextFile("/nonexistent/fw.txt", &error), nullptr);
    EXPECT_EQ(error, "No such file or directory");
}

TEST(TiTxtParser, ReadsAFileFromDisk)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "mcu430_parser_test.txt";
    std::ofstream(path) << "@14400\n31 40 00 44\nq\n";
    tMSPMemorySegment* list = load430_parseTextFile(path.c_str());
    // Removed before the checks, so that a failing ASSERT leaves no file behind; the list no
    // longer needs it.
    std::filesystem::remove(path);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ui32MemoryStartAddr, 0x14400u);
    EXPECT_EQ(list->ui32MemoryLength, 4u);
    EXPECT_EQ(list->pNextSegment, nullptr);
    load430_cleanUpPointer(list);
}

TEST(TiTxtHelpers, ConditionAddressTakesTheLastDigits)
{
    struct Case {
        const char* line;
        const char* text;
    };
    // The result has at least four digits, filled with zeros on the left, and at most the last
    // five: "@400" gives 0400, "@0014400" gives 14400.
    const Case cases[] = {
        {"@4400", "4400"}, {"@14400", "14400"}, {"@400", "0400"}, {"@0014400", "14400"}, {"@", "0000"},
        {"@1-4", "0014"}, // other characters are skipped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(conditionAddress(c.line), c.text) << c.line;
    }
}

TEST(TiTxtHelpers, LineTokens)
{
    EXPECT_EQ(trimString(" \t31 40\r\n\v\f"), "31 40");
    EXPECT_EQ(trimString(" \r\n"), "");
    // 31, 40 and ff count: a token has to be exactly two hexadecimal digits, so q, F, FFF and 0x1F
    // are left out.
    EXPECT_EQ(getLineElements("31 40 q F FFF 0x1F ff"), 3u);
    EXPECT_EQ(getLineElements(""), 0u);
    // The buffer is never written past its end.
    std::uint8_t out[3] = {0, 0, 0xEE};
    // Four tokens meet room for two, so the result is 2 and the 0xEE behind the span must survive.
    EXPECT_EQ(appendNewLine(std::span(out, 2), "01 02 03 04"), 2u);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x02);
    EXPECT_EQ(out[2], 0xEE);
}

TEST(TiTxtHelpers, SectionsFromMemory)
{
    const std::uint32_t addresses[] = {0x14400, 0x14600};
    const std::uint32_t lengths[] = {2, 3};
    const std::uint8_t eprom[] = {1, 2, 3, 4, 5};
    // The sections' bytes lie one after another in `eprom`: the first takes 2 from offset 0, the
    // second 3 from offset 2.
    tMSPMemorySegment* list = load430_parseSRecordArray(2, addresses, lengths, eprom);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->pNextSegment, nullptr);
    EXPECT_EQ(Bytes(list->ui8Buffer, list->ui8Buffer + 2), (Bytes {1, 2}));
    EXPECT_EQ(list->pNextSegment->ui32MemoryStartAddr, 0x14600u);
    EXPECT_EQ(Bytes(list->pNextSegment->ui8Buffer, list->pNextSegment->ui8Buffer + 3), (Bytes {3, 4, 5}));
    load430_cleanUpPointer(list);
    // Freeing an empty list must be allowed.
    load430_cleanUpPointer(nullptr);
}

TEST(TiTxtHelpers, PasswordFile)
{
    std::uint8_t password[BSL_PASSWORD_SIZE] = {};
    testing::internal::CaptureStdout();
    // A missing password file is no error: the call succeeds and fills the password with 0xFF,
    // over the zeros it held before.
    EXPECT_TRUE(load430_parsePasswordFile("/nonexistent/password.txt", password));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("INFO: No password file"), std::string::npos);
    EXPECT_EQ(Bytes(password, password + BSL_PASSWORD_SIZE), Bytes(BSL_PASSWORD_SIZE, 0xFF));

    // Tokens of every line in order; those past the 32nd are not used.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "mcu430_password_test.txt";
    // 40 tokens, 0 to 39, over two lines; the 0xFF left from the first half shows that all 32
    // bytes are replaced.
    std::ofstream(path) << tokens(counting(0, 20)) << "\n" << tokens(counting(20, 20)) << "\n";
    EXPECT_TRUE(load430_parsePasswordFile(path.c_str(), password));
    std::filesystem::remove(path);
    EXPECT_EQ(Bytes(password, password + BSL_PASSWORD_SIZE), counting(0, 32));
}

TEST(Crc16, CcittFalse)
{
    const std::string check = "123456789";
    // 0x29B1 is the standard check value of this CRC for the digits 1 to 9.
    EXPECT_EQ(calculateCRC16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x29B1);
    const std::uint8_t program[] = {0x31, 0x40, 0x00, 0x44};
    // The same four bytes and CRC as in load430's data frame, where it goes out as 70 CB.
    EXPECT_EQ(calculateCRC16(program, sizeof program), 0xCB70);
    // No bytes leave the start value, and the null pointer must not be read.
    EXPECT_EQ(calculateCRC16(nullptr, 0), 0xFFFF);
}

} // namespace
