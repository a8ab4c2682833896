// The command-line options that come back from processArgs: the trace mask,
// the firmware file, and unknown options. The modes that never come back
// (-test, -relay) are run as a real program in entry_test.
#include "CaseName.h"
#include "StdoutCapture.h"
#include "avDirector.h"
#include "fw_hdmi.h"
#include "qelTrace.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The mask before each case. It differs from every mask the options below set, so finding it
// unchanged shows that an option did not touch it.
constexpr int kEntryMask = 0xC40;

// The file name is kept for the life of the process and no test here resets it. This holds only
// while no case with a firmware file has run before it.
TEST(FirmwareFile, NoneBeforeTheOption)
{
    EXPECT_EQ(fw_hdmi_get_fname(), nullptr);
}

struct OptionCase {
    const char* name;
    // Without this the test framework would print the parameter as raw bytes when a case fails.
    friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args;
    int result;
    int mask;
    int programHdmi;
    const char* firmwareFile; // null: not checked
    std::vector<std::string> printed;
};

class ProcessArgsTest : public testing::TestWithParam<OptionCase> { };

TEST_P(ProcessArgsTest, ReadsOptionsInOrder)
{
    const OptionCase& c = GetParam();
    qelTrace_init("stdout");
    // The mask and the flag below are global and keep what the previous case left, so both are set
    // anew before each call.
    qelTrace_setModuleMask(kEntryMask);
    sProgramHDMI = 0;

    std::vector<std::string> storage = {"avDirector"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers are taken only once the list is complete, since adding a string could move the
    // others and leave the pointers dangling. The storage must also outlive the call.
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    // As for main, the array ends in a null pointer that is not part of the count passed below.
    argv.push_back(nullptr);

    StdoutCapture capture;
    const int result = processArgs(static_cast<int>(storage.size()), argv.data());
    const std::string out = capture.finish();

    EXPECT_EQ(result, c.result);
    int mask = 0;
    qelTrace_getModuleMask(&mask);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(sProgramHDMI, c.programHdmi);
    if (c.firmwareFile != nullptr) {
        ASSERT_NE(fw_hdmi_get_fname(), nullptr);
        EXPECT_STREQ(fw_hdmi_get_fname(), c.firmwareFile);
    }
    // Each text is searched for after the end of the one before, so the order is checked too. When
    // one is missing the position stays, and the remaining texts are still looked for.
    std::size_t from = 0;
    for (const auto& line : c.printed) {
        const std::size_t at = out.find(line, from);
        EXPECT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << out;
        from = at == std::string::npos ? from : at + line.size();
    }
}

// The second option in FirmwareArgumentIsSkipped is taken as the file name, so -tl40 sets no mask
// and only -tl1 counts, giving 0x1. In TraceLevelTooWide the nine hex digits are 2 to the power of
// 32, one more than 32 bits hold, and the mask stays. An unknown option makes the result 1 but
// later ones still take effect.
INSTANTIATE_TEST_SUITE_P(Options, ProcessArgsTest,
    testing::Values(OptionCase {"NoOptions", {}, 0, kEntryMask, 0, nullptr, {}},
        OptionCase {"TraceLevel", {"-tl1f"}, 0, 0x1f, 0, nullptr,
            {"Processing 1 command line option(s):\n\r", "arg1: -tl1f\n\r",
                "Setting trace level to 0x1f.\r\n"}},
        OptionCase {"TraceLevelWithPrefix", {"-tl0x2500"}, 0, 0x2500, 0, nullptr,
            {"Setting trace level to 0x2500.\r\n"}},
        OptionCase {"TraceLevelNotHex", {"-tlzz"}, 0, kEntryMask, 0, nullptr,
            {"No trace level recognized.  sytax: -tl40 to set trace level 0x40.\n\r"}},
        OptionCase {"TraceLevelEmpty", {"-tl"}, 0, kEntryMask, 0, nullptr, {"No trace level recognized."}},
        OptionCase {
            "TraceLevelTooWide", {"-tl100000000"}, 0, kEntryMask, 0, nullptr, {"No trace level recognized."}},
        OptionCase {"FirmwareLastIsUnknown", {"-fw_hdmi"}, 1, kEntryMask, 0, nullptr,
            {"Unknown option: -fw_hdmi\n\r"}},
        OptionCase {"FirmwareComparesEightChars", {"-fw_hdmiX", "f.hex"}, 0, kEntryMask, 1, "f.hex",
            {"arg1: -fw_hdmiX", "FWVRX fname >f.hex<\n"}},
        OptionCase {"FirmwareArgumentIsSkipped", {"-fw_hdmi", "-tl40", "-tl1"}, 0, 0x1, 1, "-tl40",
            {"arg1: -fw_hdmi", "FWVRX fname >-tl40<", "arg3: -tl1", "Setting trace level to 0x1."}},
        OptionCase {"TestAndRelayMatchWhole", {"-testX", "-relayX", "-test "}, 1, kEntryMask, 0, nullptr,
            {"Unknown option: -testX", "Unknown option: -relayX", "Unknown option: -test "}},
        OptionCase {"UnknownDoesNotStopReading", {"bogus", "-tl8"}, 1, 0x8, 0, nullptr,
            {"Unknown option: bogus", "Setting trace level to 0x8."}}),
    CaseName {});

} // namespace
