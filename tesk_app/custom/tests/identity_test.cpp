// The identity files as tesk_app reads them.
#include "identity.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

class IdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tesk_app_identity.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& bytes)
    {
        fs::path path = dir / "file.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path dir;
};

TEST_F(IdentityTest, ReadFileGivesTheFirstLineWithoutItsBreak)
{
    struct Case {
        std::string bytes;
        std::string line;
    };
    const Case cases[] = {
        {"8f4322e8-4507-4b21-b93d-e808d283cb6a\n", "8f4322e8-4507-4b21-b93d-e808d283cb6a"},
        {"4.91 Built Jan 1 2026, 10:00:00", "4.91 Built Jan 1 2026, 10:00:00"},
        {"first\nsecond\n", "first"},
        {"\n", ""},
        {"", ""},
        {std::string(2000, 'x'), std::string(1023, 'x')},
    };
    for (const auto& c : cases) {
        char* line = readFile(write(c.bytes).c_str());
        ASSERT_NE(line, nullptr) << c.bytes;
        EXPECT_EQ(line, c.line);
        free(line);
    }
    EXPECT_EQ(readFile((dir / "missing.txt").c_str()), nullptr);
}

TEST_F(IdentityTest, UnitNameKeepsUpTo31RawBytes)
{
    char name[TESK_APP_UNIT_NAME_SIZE];
    readUnitName(write("Den\n").c_str(), name);
    EXPECT_STREQ(name, "Den\n") << "the line break is part of the name";
    readUnitName(write(std::string(40, 'n')).c_str(), name);
    EXPECT_EQ(std::string(name), std::string(31, 'n'));
    readUnitName((dir / "missing.txt").c_str(), name);
    EXPECT_STREQ(name, "AVQ-1");
    readUnitName(write("").c_str(), name);
    EXPECT_STREQ(name, "") << "an empty file names nobody";
}

// Serial and version reach peers as JSON (get_info) and in announcements.
// A value that was not UTF-8 silently dropped out of the info answer; a
// control character made texts that strict parsers refuse.
TEST(IdentityText, BytesThatAreNotUtf8BecomeReplacementsAndXmlControlsAreLeftOut)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string raw;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"V1.2.3", "V1.2.3"},
        {"K\xC3\xBC" "che", "K\xC3\xBC" "che"}, // UTF-8 stays
        {"K\xFC" "che", "K" + fffd + "che"}, // Latin-1
        {"Lab\x1B[31m", "Lab[31m"}, // ESC is no XML character
        {"a\tb\rc", "a\tb\rc"}, // tab and CR are
        {"\x01\x02\x7F", "\x7F"}, // DEL is too
        {"\xC0\xAF", fffd + fffd}, // overlong: each byte alone
        {"\xE0\x80\xAF", fffd + fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd}, // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // past U+10FFFF
        {"\xE2\x82", fffd}, // cut short: one for the whole prefix
        {"\xE2\x82x", fffd + "x"},
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"}, // outside the BMP
        {"\xEF\xBF\xBE\xEF\xBF\xBF", ""}, // U+FFFE, U+FFFF
        {"\xFF\xFE", fffd + fffd},
    };
    for (const Case& c : cases) {
        char* shown = identityText(c.raw.c_str());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(std::string(shown), c.shown) << c.raw;
        free(shown);
    }
}

} // namespace
