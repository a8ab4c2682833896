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

} // namespace
