// The device's UUID: a configured one is checked and used, an empty one is
// taken from a command or hashed from a seed command's output. (Hashing a
// hardware address needs a network interface of our own and runs in the
// sandbox, see mac_address_test.)
#include "common/ServerInfo.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Feeds JSON documents to ServerInfo and compares the UUID that getDeviceInfo gives, or the text
// of what it throws, with the expected one. deviceWith appends members inside deviceInfo, so a
// non-empty argument must begin with a comma; make parses the text, and errorOf folds both
// outcomes into one string. Shell commands in the settings serve as probes: one that fails shows
// up as an error when it is used, and one built with RunCounter leaves a line for each run.
std::string deviceWith(const std::string& members)
{
    return R"({"topology":{},"deviceInfo":{"manufacturer":"Torvane","model_name":"AVQ-1 Ombrel")" + members
        + "}}";
}

std::shared_ptr<ServerInfo> make(const std::string& json)
{
    return std::make_shared<ServerInfo>(properties::fromString(json));
}

std::shared_ptr<ServerInfo> withUuidSettings(const std::string& settings)
{
    return make(deviceWith(R"(,"uuid":)" + settings));
}

// The prefix keeps a UUID apart from an error text, so that one expected string covers both
// outcomes.
std::string errorOf(ServerInfo& info)
{
    try {
        return "(ok) " + info.getDeviceInfo().unique_device_identifier();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// A scratch file that counts how often a command ran.
class RunCounter {
public:
    // Process id and counter keep the path apart from those of other counters and processes.
    // Removing it first matters when an earlier process with the same id left a file.
    RunCounter()
        : path_(std::filesystem::temp_directory_path()
            / ("uuid-runs-" + std::to_string(::getpid()) + "-" + std::to_string(next_++)))
    {
        std::filesystem::remove(path_);
    }
    ~RunCounter() { std::filesystem::remove(path_); }

    // A shell fragment that records one run.
    std::string record() const { return "echo x >> " + path_.string(); }

    // Each run appended one line. When no command ran the file does not exist, the first getline
    // fails and the count is 0.
    int runs() const
    {
        std::ifstream in(path_);
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            ++count;
        }
        return count;
    }

private:
    static inline int next_ = 0;
    std::filesystem::path path_;
};

TEST(DeviceIdentity, AConfiguredUuidIsUsedAsItIsWhenWellFormed)
{
    struct Case {
        std::string configured;
        std::string result; // "(ok) <uuid>" or the error text
    };
    const std::string uuid = "3f9b2c1e-8a47-4d62-b5e0-7c1d9a3e6f24";
    // Trailing white space is removed, leading is not: uuid + " \t" passes, " " + uuid is refused.
    // The case ending in a hyphen has the right 36 characters and four hyphens, but not in the
    // right places.
    const Case table[] = {
        {uuid, "(ok) " + uuid},
        {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "(ok) 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
        {uuid + "\r\n", "(ok) " + uuid},
        {uuid + " \t", "(ok) " + uuid},
        {"junk", "Device uuid is invalid: junk"},
        {uuid + "\r\nX: y", "Device uuid is invalid: " + uuid + "\r\nX: y"},
        {uuid + "0", "Device uuid is invalid: " + uuid + "0"},
        {uuid.substr(1), "Device uuid is invalid: " + uuid.substr(1)},
        {"3f9b2c1e-8a47-4d62-b5e0-7c1d9a3e6f2g",
            "Device uuid is invalid: 3f9b2c1e-8a47-4d62-b5e0-7c1d9a3e6f2g"},
        {"3f9b2c1e8a47-4d62-b5e0-7c1d9a3e6f24-",
            "Device uuid is invalid: 3f9b2c1e8a47-4d62-b5e0-7c1d9a3e6f24-"},
        {" " + uuid, "Device uuid is invalid:  " + uuid},
    };
    for (const Case& c : table) {
        // The command would fail with an error of its own, so a result without that error shows it
        // was not used.
        nlohmann::json document = nlohmann::json::parse(deviceWith(R"(,"uuid":{"cmd":"exit 9"})"));
        // Assigned through the document and not pasted into the text, so that dump escapes line
        // ends in the value.
        document["deviceInfo"]["unique_device_identifier"] = c.configured;
        auto info = make(document.dump());
        EXPECT_EQ(errorOf(*info), c.result) << c.configured;
        // Asking again gives the same answer: nothing was derived.
        EXPECT_EQ(errorOf(*info), c.result) << c.configured;
    }
}

TEST(DeviceIdentity, CommandOutputIsTheUuidWithoutSurroundingWhiteSpace)
{
    // The JSON parser turns the doubled backslash into one, and printf turns \n into a line feed.
    // Unlike a configured value, the output loses leading white space too.
    auto info = withUuidSettings(R"({"cmd":"printf '  0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\\n'"})");
    EXPECT_EQ(errorOf(*info), "(ok) 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

    struct Case {
        const char* command;
        const char* error;
    };
    // Output of blanks only leaves an empty UUID, which is invalid. The code is the wait status,
    // so exit 3 gives 3 * 256 = 768.
    const Case failures[] = {
        {"printf '   '", "Device uuid is invalid: "},
        {"exit 3", "Uuid cmd 'exit 3' failed to execute, code = 768"},
        {"printf '0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\\r\\nX: y'",
            "Device uuid is invalid: 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\nX: y"},
    };
    for (const Case& c : failures) {
        nlohmann::json settings = {{"cmd", c.command}};
        auto failing = withUuidSettings(settings.dump());
        EXPECT_EQ(errorOf(*failing), c.error) << c.command;
        EXPECT_EQ(failing->deviceInfo.unique_device_identifier(), "") << "nothing derived is kept";
    }
}

TEST(DeviceIdentity, ADerivedUuidIsKeptAndTheCommandRunsOnce)
{
    RunCounter counter;
    nlohmann::json settings = {{"cmd", counter.record() + "; echo 3f9b2c1e-8a47-4d62-b5e0-7c1d9a3e6f24"}};
    auto info = withUuidSettings(settings.dump());
    EXPECT_EQ(errorOf(*info), "(ok) 3f9b2c1e-8a47-4d62-b5e0-7c1d9a3e6f24");
    EXPECT_EQ(errorOf(*info), "(ok) 3f9b2c1e-8a47-4d62-b5e0-7c1d9a3e6f24");
    EXPECT_EQ(counter.runs(), 1);

    // A failed derivation is tried again on the next call.
    RunCounter failures;
    nlohmann::json failing = {{"cmd", failures.record() + "; echo junk"}};
    auto retried = withUuidSettings(failing.dump());
    EXPECT_EQ(errorOf(*retried), "Device uuid is invalid: junk");
    EXPECT_EQ(errorOf(*retried), "Device uuid is invalid: junk");
    EXPECT_EQ(failures.runs(), 2);
}

TEST(DeviceIdentity, WithACommandTheOtherSettingsAreNeverUsed)
{
    // An invalid pattern would throw the moment it was compiled.
    RunCounter seed;
    // The command fails on purpose: its error must come out instead of a fallback to the seed,
    // which would leave a line in its file.
    nlohmann::json settings = {{"cmd", "exit 1"}, {"seed", seed.record()}, {"network_interface", "(["}};
    auto info = withUuidSettings(settings.dump());
    EXPECT_EQ(errorOf(*info), "Uuid cmd 'exit 1' failed to execute, code = 256");
    EXPECT_EQ(seed.runs(), 0);
}

TEST(DeviceIdentity, SeedOutputIsHashedWithManufacturerAndModel)
{
    struct Case {
        const char* manufacturer;
        const char* model;
        const char* seed;
        const char* uuid;
    };
    // Manufacturer, model and seed output are joined without a separator: "ab" + "c" and "a" +
    // "bc" hash alike, as true prints nothing. The UUID is the first 16 of the digest's 32 bytes
    // in hexadecimal, with hyphens after 4, 6, 8 and 10 bytes.
    const Case table[] = {
        // SHA-256 of "abc".
        {"ab", "c", "true", "ba7816bf-8f01-cfea-4141-40de5dae2223"},
        {"a", "bc", "true", "ba7816bf-8f01-cfea-4141-40de5dae2223"},
        {"", "", "printf abc", "ba7816bf-8f01-cfea-4141-40de5dae2223"},
        // The line end of the seed's output is hashed too.
        {"Torvane", "AVQ-1 Ombrel", "echo seed", "d3955451-d4b7-048d-d392-32e2b0b0a510"},
    };
    for (const Case& c : table) {
        nlohmann::json document = {{"topology", nlohmann::json::object()},
            {"deviceInfo",
                {{"manufacturer", c.manufacturer}, {"model_name", c.model},
                    // The seed wins over an interface, which is never queried.
                    {"uuid", {{"seed", c.seed}, {"network_interface", "(["}}}}}};
        auto info = make(document.dump());
        EXPECT_EQ(errorOf(*info), std::string("(ok) ") + c.uuid)
            << c.manufacturer << "/" << c.model << "/" << c.seed;
    }
}

TEST(DeviceIdentity, MissingOrUnusableSettingsAreReported)
{
    struct Case {
        std::string json;
        const char* error;
    };
    // A cmd that is no string and an empty seed count as not given.
    const Case table[] = {
        {deviceWith(""), "Could not find 'deviceInfo/uuid'"},
        {deviceWith(R"(,"uuid":{})"), "No means of getting a device uuid has been specified."},
        {deviceWith(R"(,"uuid":{"cmd":5,"seed":""})"),
            "No means of getting a device uuid has been specified."},
        {deviceWith(R"(,"uuid":{"seed":"exit 1"})"), "Uuid seed 'exit 1' failed to execute, code = 256"},
    };
    for (const Case& c : table) {
        auto info = make(c.json);
        EXPECT_EQ(errorOf(*info), c.error) << c.json;
        EXPECT_EQ(info->deviceInfo.unique_device_identifier(), "");
    }
    // Checked by type, since the text of a regex error is up to the standard library.
    auto badPattern = withUuidSettings(R"({"network_interface":"(["})");
    EXPECT_THROW(badPattern->getDeviceInfo(), std::regex_error);
}

} // namespace
