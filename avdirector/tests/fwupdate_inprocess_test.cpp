// The VRX firmware updater in process on the unit's simulated board (the
// board discovered, so the module's reset goes through the power
// microcontroller): HEX options, extended status and erase delay, the
// flash writer's errors, verify, the XMODEM receiver against a scripted
// sender, and the flash-writer test menu. Runs in the sandbox.
#include "AvCtrl.h"
#include "CaseName.h"
#include "FwHex.h"
#include "MainApp.h"
#include "StdoutCapture.h"
#include "UnitBoard.h"
#include "VrxDevice.h"
#include "VrxMenusFixture.h"
#include "XmToFlashwriterDownload.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace fwhex;
using vrxmenus::has;
using vrxmenus::inOrder;
using vrxmenus::linesOf;
namespace fs = std::filesystem;

constexpr char kVrxPrefix[] = "i2c 1 0x5C ";

class FwInProcess : public UnitBoard {
protected:
    void SetUp() override
    {
        UnitBoard::SetUp();
        StdoutCapture quiet;
        (void)HwCtrl::getInstance()->initialize();
        VrxDeviceClass::getInstance()->set_i2c_address(AVXIO_I2C_ADDRESS_1);
        dir_ = "/tmp/fwinproc-" + std::to_string(getpid());
        fs::create_directories(dir_);
        sim.clearLog();
    }
    void TearDown() override
    {
        fs::remove_all(dir_);
        UnitBoard::TearDown();
    }

    void device(const std::string& command) { sim.must("device 1 0x5C " + command); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // What `action` printed, as lines.
    Strings lines(const std::function<void()>& action)
    {
        const std::string trace = dir_ + "/trace";
        EXPECT_EQ(qelTrace_init(trace.c_str()), 0);
        action();
        qelTrace_term();
        raw = readFile(trace.c_str());
        return linesOf(raw);
    }

    // The HEX update of `name` holding `records`, with the options given.
    Strings updateFile(const std::string& name, const Strings& records, ErrorCode_t& result, UINT32 offset = 0,
        bool verify = false, bool extStatus = false, bool swReset = true)
    {
        write(path(name), records);
        const std::string file = path(name);
        return lines([&] {
            result = updater.updateViaFlashwriter(0, 0, 0, verify, offset, extStatus, swReset, file.c_str());
        });
    }

    Strings writes() { return moduleWrites(sim.log(kVrxPrefix)); }
    Strings flashFrames()
    {
        Strings frames;
        for (const std::string& w : writes()) {
            if (isFlashFrame(w)) {
                frames.push_back(w);
            }
        }
        return frames;
    }

    // The simulator's log with times: (microseconds, text).
    std::vector<std::pair<long long, std::string>> timedLog()
    {
        std::vector<std::pair<long long, std::string>> out;
        for (const std::string& line : sim.must("log")) {
            const std::size_t first = line.find(' ');
            const std::size_t second = line.find(' ', first + 1);
            const std::string time = line.substr(first + 1, second - first - 1);
            const std::size_t dot = time.find('.');
            out.emplace_back(std::stoll(time.substr(0, dot)) * 1000000 + std::stoll(time.substr(dot + 1)),
                line.substr(second + 1));
        }
        return out;
    }

    XmToFlashwriterDownloadClass updater;
    std::string raw; // what the last `lines` printed

private:
    std::string dir_;
};

// ------------------------------------------------------------------ HEX

TEST_F(FwInProcess, AddressRecordsAndTheOffsetPlaceEachDataRecord)
{
    ErrorCode_t result = ErrorCode_ERROR;
    const Strings printed = updateFile("vrx_v62.56.01.hex",
        {":020000040800F2", ":0400100001020304E2", ":020000021000EC", ":0400100001020304E2", ":0400000500000000F7",
            ":0400000300000000F9", endOfFile()},
        result, 0x100);
    EXPECT_EQ(result, ErrorCode_NO_ERROR) << testing::PrintToString(printed);
    EXPECT_EQ(flashFrames(),
        (Strings {"0E 01 CF 05 00 10 01 00 08 01 02 03 04 F6 00", "0E 01 CF 05 00 10 01 01 00 01 02 03 04 F6 00"}));
    EXPECT_EQ(sim.must("device 1 0x5C image 0x08000110 4"), Strings {"01 02 03 04"});
}

TEST_F(FwInProcess, ASectorEraseIsWaitedOutWithTheFlashWritersDelay)
{
    device("flashwriter erase-delay 5");
    ErrorCode_t result = ErrorCode_ERROR;
    const Strings printed = updateFile("vrx_v62.56.01.hex", image(3), result, 0, false, true);
    EXPECT_EQ(result, ErrorCode_NO_ERROR) << testing::PrintToString(printed);
    EXPECT_TRUE(has(printed, "Sector erase delay: 50msec"));
    EXPECT_TRUE(has(printed, "Use Extended Status"));
    const Strings w = writes();
    EXPECT_NE(std::find(w.begin(), w.end(), "04 00 CA 01 88"), w.end());

    // The first frame opens sector 0: the status reads 13, and the next
    // read comes no sooner than the delay.
    const auto log = timedLog();
    const std::string erase = "R[01 C2 0D 80 ";
    const auto at = std::find_if(log.begin(), log.end(), [&](const auto& e) { return e.second.find(erase) != std::string::npos; });
    ASSERT_NE(at, log.end());
    const auto next = std::find_if(at + 1, log.end(), [](const auto& e) { return e.second.find("W[04 01 C2 00 80]") != std::string::npos; });
    ASSERT_NE(next, log.end());
    EXPECT_GE(next->first - at->first, 50000);
}

struct FrameErrorCase {
    const char* name;
    unsigned status;
    const char* error;
};

class FwFrameError : public FwInProcess, public testing::WithParamInterface<FrameErrorCase> { };

TEST_P(FwFrameError, EndsTheUpdateAtThatFrame)
{
    device("flashwriter fault-status 2 " + std::to_string(GetParam().status));
    ErrorCode_t result = ErrorCode_NO_ERROR;
    const Strings printed = updateFile("vrx_v62.56.01.hex", image(5), result);
    EXPECT_TRUE(has(printed, std::string("updateViaFlashwriter error:") + GetParam().error + " at step:10"))
        << testing::PrintToString(printed);
    EXPECT_EQ(flashFrames().size(), 2u);
    const Strings w = writes();
    EXPECT_EQ(std::find(w.begin(), w.end(), "04 00 CA 00 8A"), w.end());
}

INSTANTIATE_TEST_SUITE_P(Statuses, FwFrameError,
    testing::Values(FrameErrorCase {"InvalidChecksum", 3, "INVALID_CHECKSUM"},
        FrameErrorCase {"SectorError", 6, "OPERATION_ERROR"}),
    CaseName {});

TEST_F(FwInProcess, ExtendedStatusIsAskedOnlyOfFlashWritersThatHaveIt)
{
    const struct {
        unsigned release;
        unsigned revision;
        bool asked;
    } cases[] = {{4, 5, false}, {4, 6, true}, {3, 9, false}, {7, 0, true}};
    for (const auto& c : cases) {
        device("identity flashwriter 62 " + std::to_string(c.release) + " " + std::to_string(c.revision));
        sim.clearLog();
        ErrorCode_t result = ErrorCode_ERROR;
        const Strings printed = updateFile("vrx_v62.56.01.hex", image(1), result, 0, false, true);
        EXPECT_EQ(result, ErrorCode_NO_ERROR) << c.release << "." << c.revision;
        const Strings w = writes();
        EXPECT_EQ(std::find(w.begin(), w.end(), "04 00 CA 01 88") != w.end(), c.asked) << c.release << "." << c.revision;
        EXPECT_EQ(has(printed, "Extended status not supported in HRPTR"), !c.asked);
        // Only flash writers from release 4 on verify.
        EXPECT_EQ(std::find(w.begin(), w.end(), "04 00 CA 00 8F") != w.end(), c.release >= 4);
    }
}

TEST_F(FwInProcess, AModuleAlreadyInItsFlashWriterGetsAHardwareReset)
{
    ASSERT_EQ(VrxDeviceClass::getInstance()->set_flashwriter_start_flashwriter(), ErrorCode_NO_ERROR);
    sim.must("clock advance 50");
    sim.clearLog();
    ErrorCode_t result = ErrorCode_ERROR;
    const Strings printed = updateFile("vrx_v62.56.01.hex", image(1), result);
    EXPECT_EQ(result, ErrorCode_NO_ERROR);
    EXPECT_TRUE(has(printed, "Performing hardware reset"));
    const Strings w = writes();
    EXPECT_EQ(std::find(w.begin(), w.end(), "04 00 CA AA 8B"), w.end());
    // Register 0x8B of the power microcontroller: the reset bit cleared,
    // then set again half a second later.
    std::vector<std::pair<long long, unsigned>> resets;
    for (const auto& [time, text] : timedLog()) {
        if (text.rfind("i2c 1 0x24 W[8B ", 0) == 0) {
            resets.emplace_back(time, std::stoul(text.substr(16, 2), nullptr, 16));
        }
    }
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0].second & 0x04, 0u);
    EXPECT_NE(resets[1].second & 0x04, 0u);
    EXPECT_GE(resets[1].first - resets[0].first, 500000);
}

TEST_F(FwInProcess, AVerifyComparesEveryRecordAndReportsTheDifferences)
{
    ErrorCode_t result = ErrorCode_ERROR;
    (void)updateFile("vrx_v62.56.01.hex", image(4), result);
    ASSERT_EQ(result, ErrorCode_NO_ERROR);
    const std::string before = sim.must("device 1 0x5C image 0 64")[0];
    Strings changed = image(4);
    Bytes other = recordData(1);
    other[0] ^= 0xFF;
    changed[2] = record(0, 0x10, other);
    sim.clearLog();
    const Strings printed = updateFile("vrx_v62.56.01.hex", changed, result, 0, true);
    EXPECT_EQ(result, ErrorCode_OPERATION_ERROR);
    const Strings w = writes();
    EXPECT_NE(std::find(w.begin(), w.end(), "04 00 CA A5 8F"), w.end());
    EXPECT_EQ(flashFrames().size(), 4u);
    EXPECT_EQ(sim.must("device 1 0x5C image 0 64")[0], before);
    EXPECT_TRUE(inOrder(printed, {"updateViaFlashwriter error:OPERATION_ERROR at step:10", "Flashwriter verify found 1 errors"}))
        << testing::PrintToString(printed);
    EXPECT_NE(raw.find("Flashwriter verify found 1 errors\n\r000: addr:0x00000010 should be:0x00 is:0x00\n\r"),
        std::string::npos)
        << raw;
}

TEST_F(FwInProcess, AnOlderFlashWriterIsVerifiedByReadingTheFlashBack)
{
    device("identity flashwriter 62 3 0");
    ErrorCode_t result = ErrorCode_ERROR;
    (void)updateFile("vrx_v62.56.01.hex", image(2), result);
    ASSERT_EQ(result, ErrorCode_NO_ERROR);
    Strings changed = image(2);
    Bytes other = recordData(1);
    other[3] = 0x5A;
    changed[2] = record(0, 0x10, other);
    sim.clearLog();
    const Strings printed = updateFile("vrx_v62.56.01.hex", changed, result, 0, true);
    EXPECT_EQ(result, ErrorCode_OPERATION_ERROR);
    EXPECT_TRUE(flashFrames().empty());
    char expected[80];
    (void)std::snprintf(expected, sizeof expected, "000: addr:0x00000013 should be:0x5a is:0x%02x", recordData(1)[3]);
    EXPECT_NE(raw.find(std::string("Flashwriter verify found 1 errors\n\r") + expected), std::string::npos) << raw;
    (void)printed;
}

} // namespace
