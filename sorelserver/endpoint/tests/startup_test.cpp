// The unit's identity files as the server reads them at start-up, in the
// sandbox's own /var/lib/verdane.
#include "common/BuiltinConfiguration.h"
#include "common/Props.h"
#include "common/tests/RecordingSink.h"
#include "endpoint/StartUp.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr const char* kValidUuid = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// The temporary stream is closed at the end of its statement, so the text is on file before the
// server code reads it.
void writeFile(const char* path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// The name and uuid are what the store must hold afterwards; errors is the complete list of ERROR
// lines in order, so an extra one fails the row too.
struct IdentityCase {
    const char* what;
    std::optional<std::string> unitFile; // nothing: no file
    std::optional<std::string> uuidFile;
    std::string name;
    std::string uuid;
    std::vector<std::string> errors;
};

TEST(StartUp, IdentityFiles)
{
    const std::string builtin = endpoint::builtinDeviceUuid;
    // The first line counts, up to the newline: a carriage return before it stays in the stored
    // UUID, which is still accepted. An empty name file gives an empty name without an error,
    // whereas a missing one gives "(No Name)". A bad UUID falls back to the built-in one and
    // leaves the name alone.
    const IdentityCase cases[] = {
        {"both files", "Living Room\nsecond line\n", std::string(kValidUuid) + "\n", "Living Room",
            kValidUuid, {}},
        {"no files", std::nullopt, std::nullopt, "(No Name)", builtin,
            {"ERROR [startupPropsUpdate] Failed to open /var/lib/verdane/unitname.txt for model_name.",
                "ERROR [startupPropsUpdate] Failed to open var/lib/verdane/slid.txt for UUID."}},
        {"empty files", "", "", "", builtin,
            {"ERROR [startupPropsUpdate] /var/lib/verdane/slid.txt holds no valid UUID (''), using the "
             "built-in one."}},
        {"first line empty", "\nname\n", std::string(kValidUuid) + "\r\n", "", std::string(kValidUuid) + "\r",
            {}},
        // The store and the messages made from it take UTF-8 only (\x63 is
        // the "c" after the Latin-1 byte); control characters are the
        // description's to leave out.
        {"name not UTF-8", "K\xfc\x63he\n", kValidUuid, "K\xef\xbf\xbd\x63he", kValidUuid, {}},
        {"name with an escape", "Lab\x1b[31m\n", kValidUuid, "Lab\x1b[31m", kValidUuid, {}},
        {"malformed UUID", "Den", "0a1b2c3d-4e5f-6789-abcd-ef012345678g\n", "Den", builtin,
            {"ERROR [startupPropsUpdate] /var/lib/verdane/slid.txt holds no valid UUID "
             "('0a1b2c3d-4e5f-6789-abcd-ef012345678g'), using the built-in one."}},
    };
    for (const IdentityCase& c : cases) {
        // Files outlive a row, so both are removed first; removing a missing file is no error.
        std::filesystem::remove(endpoint::kUnitNameFile);
        std::filesystem::remove(endpoint::kDeviceUuidFile);
        if (c.unitFile) {
            writeFile(endpoint::kUnitNameFile, *c.unitFile);
        }
        if (c.uuidFile) {
            writeFile(endpoint::kDeviceUuidFile, *c.uuidFile);
        }
        // A new store for each row keeps a name or UUID from an earlier row from hiding a missing
        // assignment.
        const auto store = properties::fromString(endpoint::builtinConfiguration);
        // The sink has to exist before the call whose lines it records, and a new one per row
        // keeps the rows' lines apart.
        sorel::log::testing::RecordingSink sink;
        endpoint::startupPropsUpdate(*store);
        EXPECT_EQ(properties::get<std::string>(*store, "deviceInfo/name"), c.name) << c.what;
        EXPECT_EQ(properties::get<std::string>(*store, "deviceInfo/unique_device_identifier"), c.uuid)
            << c.what;
        std::vector<std::string> errors;
        for (const std::string& line : sink.lines()) {
            if (line.starts_with("ERROR")) {
                errors.push_back(line);
            }
        }
        EXPECT_EQ(errors, c.errors) << c.what;
        // Expected in the fallback rows too: the UUID is logged whichever source it came from.
        EXPECT_THAT(sink.lines(), Contains(HasSubstr("Assigned UUID"))) << c.what;
    }
}

TEST(StartUp, UuidForm)
{
    EXPECT_TRUE(endpoint::isDeviceUuid(kValidUuid));
    // Upper-case digits and trailing white space are accepted; the leading blank two lines down is
    // not.
    EXPECT_TRUE(endpoint::isDeviceUuid("0A1B2C3D-4E5F-6789-ABCD-EF0123456789 \n"));
    EXPECT_FALSE(endpoint::isDeviceUuid(""));
    EXPECT_FALSE(endpoint::isDeviceUuid(" 0a1b2c3d-4e5f-6789-abcd-ef0123456789"));
    // This has the right length of 36, with 32 digits and 4 hyphens, but the hyphens are
    // misplaced, so counting characters is not enough. The next two have one character too many.
    EXPECT_FALSE(endpoint::isDeviceUuid("0a1b2c3d4e5f-6789-abcd-ef0123456789-"));
    EXPECT_FALSE(endpoint::isDeviceUuid("0a1b2c3d-4e5f-6789-abcd-ef01234567890"));
    EXPECT_FALSE(endpoint::isDeviceUuid("0a1b2c3d-4e5f-6789-abcd-ef0123456789x"));
}

} // namespace
