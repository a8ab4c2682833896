// The power microcontroller's service and the IR remote tables in-process,
// on the simulated board after a discovery: the revision record and the
// remotes' installation, the second remote's file, IR frames, the knob and
// the timed volume, the next-HDMI key, and the mains-failure, shutdown and
// wake-up requests with the unit's scripts (their stand-ins). Runs in the
// sandbox: it writes /var/lib/verdane and /home, and the controller-state
// queue /mq__mso.
#include "BoardLog.h"
#include "BoardSimProcess.h"
#include "CaseName.h"
#include "PendingCalls.h"
#include "QueueMessages.h"
#include "UnitBoard.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "mcu_service.h"
#include "mso/mso.h"
#include "qelBoard.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sstream>
#include <string>
#include <vector>

// The power state machine only notes its requests here (the test is linked
// with --wrap for its symbol): these tests are about what the service asks
// for; the state machine has tests of its own.
extern "C" void __wrap__ZN10SysUiClass17setShouldBeAsleepEb(SysUiClass* /*ui*/, bool shouldBeAsleep)
{
    pendingCalls_note("SysUiClass::setShouldBeAsleep(%s)", shouldBeAsleep ? "true" : "false");
}

namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Shared ground for the tests below: SetUp brings the simulated board and the singletons to a
// known state, then a test puts an event on the board, runs service() and compares queue messages,
// i2c traffic, noted calls and record files. The singletons and globals outlive a test, so
// whatever a test depends on is set again here.
class Remote : public UnitBoard {
protected:
    void SetUp() override
    {
        // The base set-up comes first. Both files are then removed before the board is
        // initialized, so that a file found later was written by the test's own steps.
        UnitBoard::SetUp();
        fs::remove(SECOND_REMOTE_FILE);
        fs::remove(BACKPLANE_VERSION_FILE);
        StdoutCapture quiet;
        (void)HwCtrl::getInstance()->initialize(); // the full profile: backplane 5, version 3
        ui = SysUiClass::getInstance();
        (void)quiet.finish();
        // Initialization may leave entries in this log. The power tests compare the whole file, so
        // it starts out absent.
        fs::remove(POWER_LOG_RECORD);
        // Starting values the expectations count from: powered on, since in standby no code maps;
        // eight calls to a volume change; and -30 dB, so one step up gives -29.
        ui->_avrPowerState = AvrPowerState_ON;
        ui->_isFastStart = true;
        gRemoteEnable = 1;
        gVolumeDelayCount = 8;
        AvCtrlClass::getInstance()->setMasterVolume_dB(-30.0F);
        // Unmuted, so that a volume change sends the volume alone.
        AvCtrlClass::getInstance()->setUserMute(false);
        ui->_avrLastUserMute = false;
        // The service keeps state between calls, such as the knob reading it compares against.
        // Restarting it makes the first reading of each test a new base.
        mcu_serviceRestart();
        (void)pendingCalls_take();
        (void)takeQueueMessages(MQ__MSO_NAME);
        // The pending calls, the queue and the board log are emptied last. The tests compare
        // complete lists, and anything left from the set-up would appear in them.
        sim.clearLog();
    }
    void TearDown() override
    {
        fs::remove(SECOND_REMOTE_FILE);
        UnitBoard::TearDown();
    }
    // `passes` calls of the service, as the main loop makes them.
    std::string service(int passes = 1)
    {
        StdoutCapture capture;
        for (int i = 0; i < passes; ++i) {
            // The argument is worked out anew on each pass and is true while the remote is
            // switched off.
            mcu_service(gRemoteEnable == 0);
        }
        return capture.finish();
    }
    // Takes the pending calls, so a second call sees only newer ones, and those without the prefix
    // are dropped. An empty prefix matches every call, which lets a test show that nothing else
    // was noted.
    Strings noted(const std::string& prefix)
    {
        Strings out;
        for (const std::string& call : pendingCalls_take()) {
            if (call.rfind(prefix, 0) == 0) {
                out.push_back(call);
            }
        }
        return out;
    }
    // Reading empties the queue: an empty result after an earlier mso() means that nothing was
    // sent since.
    Strings mso()
    {
        return takeQueueTexts(MQ__MSO_NAME);
    }
    static std::string volumeMessage(int dB)
    {
        return R"(changemso [{"op":"replace","path":"/volume","value":)" + std::to_string(dB) + "}]";
    }
    static float masterVolume()
    {
        float master = 0.0F;
        AvCtrlClass::getInstance()->getMasterVolume_dB(master);
        return master;
    }
    // Sets the revision the simulated controller reports before mcu_init() reads it, and returns
    // what was printed. The i2c traffic stays in the board log for wire().
    std::string initRemotes(int revision)
    {
        sim.must("device 1 0x24 revision " + std::to_string(revision));
        StdoutCapture capture;
        mcu_init();
        return capture.finish();
    }
    static void writeSecondRemote(const std::string& text) { std::ofstream(SECOND_REMOTE_FILE) << text; }
    Strings wire() { return sim.log("i2c "); }

    SysUiClass* ui = nullptr;
};

// The address and the volume-up code are both 0x10, so a lookup of (0x10, 0x10) names the remote
// first and the key second.
const std::string kSecondRemote = R"({"RC-5 address": "0x10", "power toggle": "0x0C", "mute toggle": "0x0D",)"
                                  R"( "volume up": "0x10", "volume down": "0x11"})";

TEST_F(Remote, RevisionSixRecordsAndInstallsTheRemotes)
{
    writeSecondRemote(kSecondRemote);
    const std::string out = initRemotes(6);
    EXPECT_EQ(readFile(BACKPLANE_VERSION_FILE), "6");
    EXPECT_NE(out.find("mcu_init() installs IR remotes.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Installed Preliminary Verdane IR codes.\n"), std::string::npos) << out;
    const Strings w = wire();
    // Values travel low byte first: address 0x36C9 goes out as C9 36, and the second remote's
    // power code 0x0C as 0C 00. The byte after the register is 00 for the first remote and 01 for
    // the second. Only the presence of these writes is checked, not their order.
    for (const char* write : {"i2c 1 0x24 W[86 00 00 C9 36] ok", "i2c 1 0x24 W[87 00 00 D9 26] ok",
             "i2c 1 0x24 W[86 01 00 10 00] ok", "i2c 1 0x24 W[87 01 00 00 00] ok", "i2c 1 0x24 W[88 01 00 00 00] ok",
             "i2c 1 0x24 W[89 01 00 0C 00] ok", "i2c 1 0x24 W[8A 01 00 0D 00] ok"}) {
        EXPECT_NE(std::find(w.begin(), w.end(), write), w.end()) << write;
    }
    EXPECT_EQ(mcu_lookupIrCode(0x10, 0x10), REMOTE_CMD_VOLUME_UP);
    EXPECT_EQ(mcu_lookupIrCode(0x10, 0x11), REMOTE_CMD_VOLUME_DOWN);
    EXPECT_EQ(mcu_lookupIrCode(0x10, 0x0D), REMOTE_CMD_MUTE_TOGGLE);
    EXPECT_EQ(mcu_lookupIrCode(0x36C9, 0x7F80), REMOTE_CMD_CUSTOM_16);
    // A known address with an unlisted code gives no command.
    EXPECT_EQ(mcu_lookupIrCode(0x36C9, 0x1234), REMOTE_CMD_NONE);
    // Not on: nothing maps.
    ui->_avrPowerState = AvrPowerState_STANDBY;
    EXPECT_EQ(mcu_lookupIrCode(0x10, 0x10), REMOTE_CMD_NONE);
}

TEST_F(Remote, RevisionFiveRecordsAndInstallsNothing)
{
    // The file is present and valid, so the missing installation can only come from the revision.
    writeSecondRemote(kSecondRemote);
    const std::string out = initRemotes(5);
    EXPECT_EQ(readFile(BACKPLANE_VERSION_FILE), "5");
    EXPECT_NE(out.find("mcu_init() skips remote install, micro v5 too low.\n"), std::string::npos) << out;
    // "W[8" matches any write whose first byte lies in 0x80 to 0x8F, the range of all the
    // installation writes seen with revision 6.
    for (const std::string& line : wire()) {
        EXPECT_EQ(line.find("W[8"), std::string::npos) << line;
    }
}

TEST_F(Remote, AFailedRevisionReadWritesNoFile)
{
    // Revision 6 would be recorded and would install the remotes, so the absence of both the file
    // and the writes is due to this fault.
    sim.must("fault 1 0x24 nak 1");
    (void)initRemotes(6);
    EXPECT_FALSE(fs::exists(BACKPLANE_VERSION_FILE));
    for (const std::string& line : wire()) {
        EXPECT_EQ(line.find("W[8"), std::string::npos) << line;
    }
}

struct BadFileCase {
    const char* name;
    // googletest finds PrintTo by the argument's type and prints the case's name in place of its
    // raw bytes.
    friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }
    const char* text; // null: no file
    int result;
};

class SecondRemoteFile : public Remote, public testing::WithParamInterface<BadFileCase> { };

TEST_P(SecondRemoteFile, RefusedFilesLeaveTheSlotAsItWas)
{
    // A good file is installed first, so that the slot holds something a refused file could
    // damage.
    writeSecondRemote(kSecondRemote);
    StdoutCapture quiet;
    ASSERT_EQ(addAnotherRemote(1), 0);
    if (GetParam().text != nullptr) {
        writeSecondRemote(GetParam().text);
    } else {
        fs::remove(SECOND_REMOTE_FILE);
    }
    // Drops the writes of the good installation. The empty log afterwards shows that a refused
    // file is turned down before anything is sent.
    sim.clearLog();
    EXPECT_EQ(addAnotherRemote(1), GetParam().result);
    (void)quiet.finish();
    EXPECT_TRUE(wire().empty());
    EXPECT_EQ(mcu_lookupIrCode(0x10, 0x10), REMOTE_CMD_VOLUME_UP);
    EXPECT_EQ(mcu_lookupIrCode(0x10, 0x0D), REMOTE_CMD_MUTE_TOGGLE);
}

// Each file is good up to the field under test. In these results the tens stand for the field (0
// address, 1 power, 2 mute, 3 volume), while a last digit of 5 means malformed and 6 missing: a
// volume up without 0x or given as a number is 35, a missing volume down is 36.
INSTANTIATE_TEST_SUITE_P(Files, SecondRemoteFile,
    testing::Values(BadFileCase {"NoFile", nullptr, 2}, BadFileCase {"Empty", "", 3}, BadFileCase {"NotJson", "{", 4},
        BadFileCase {"AddressWithout0x", R"({"RC-5 address": "12"})", 5},
        BadFileCase {"NoAddress", R"({"power toggle": "0x1"})", 6},
        BadFileCase {"NoPower", R"({"RC-5 address": "0x10"})", 16},
        BadFileCase {"MuteNotAString", R"({"RC-5 address": "0x10", "power toggle": "0x1", "mute toggle": 13})", 25},
        BadFileCase {"VolumeUpWithout0x",
            R"({"RC-5 address": "0x10", "power toggle": "0x1", "mute toggle": "0x2", "volume up": "12"})", 35},
        BadFileCase {"VolumeUpNumber",
            R"({"RC-5 address": "0x10", "power toggle": "0x1", "mute toggle": "0x2", "volume up": 16})", 35},
        BadFileCase {"NoVolumeDown",
            R"({"RC-5 address": "0x10", "power toggle": "0x1", "mute toggle": "0x2", "volume up": "0x3"})", 36}),
    CaseName {});

TEST_F(Remote, IndexBeyondTheSlotsIsRefused)
{
    StdoutCapture quiet;
    EXPECT_EQ(addAnotherRemote(4), 1);
    EXPECT_EQ(mcu_setIrIdCode(4, 1), ErrorCode_INVALID_PARAMETER);
    // The index is checked before the list: a null list gives a different error at the valid index
    // 2.
    EXPECT_EQ(mcu_setIrActionCodes(4, nullptr), ErrorCode_INVALID_PARAMETER);
    EXPECT_EQ(mcu_setIrActionCodes(2, nullptr), ErrorCode_INVALID_CONFIGURATON);
    (void)quiet.finish();
}

TEST_F(Remote, AListWithoutEndMarkIsRefusedAndItsSlotScanStopsAtItsEnd)
{
    // Every entry is filled, which leaves no room for an end mark.
    std::vector<remoteCodePair_t> list(MAX_CODES);
    for (int i = 0; i < MAX_CODES; ++i) {
        list[static_cast<std::size_t>(i)] = {static_cast<std::uint16_t>(0x100 + i), REMOTE_CMD_INPUT_1};
    }
    StdoutCapture quiet;
    ASSERT_EQ(mcu_setIrIdCode(3, 0x5555), ErrorCode_NO_ERROR);
    EXPECT_EQ(mcu_setIrActionCodes(3, list.data()), ErrorCode_INVALID_NUM_PARAMETERS);
    (void)quiet.finish();
    // Despite the error the entries stay in the slot: entry 110, code 0x16E, is found.
    EXPECT_EQ(mcu_lookupIrCode(0x5555, 0x100 + 110), REMOTE_CMD_INPUT_1);
    // Past the slot's last entry lies the next slot's memory; the scan stops.
    EXPECT_EQ(mcu_lookupIrCode(0x5555, 0x9999), REMOTE_CMD_NONE);
    // Slots outlive the test, so the identifier is cleared to keep this slot from answering to
    // 0x5555 later.
    ASSERT_EQ(mcu_setIrIdCode(3, 0), ErrorCode_NO_ERROR);
}

TEST_F(Remote, VolumeKeyIsAppliedOnceWithinEightCalls)
{
    (void)initRemotes(6);
    // One step up from -30 gives -29. The sixteen further calls span two more delay periods and
    // show that the frame is not applied again.
    sim.must("device 1 0x24 ir 0x36C9 0x0BF5");
    (void)service(8);
    EXPECT_EQ(mso(), (Strings {volumeMessage(-29)}));
    EXPECT_EQ(masterVolume(), -29.0F);
    (void)service(16);
    EXPECT_TRUE(mso().empty());
}

TEST_F(Remote, DelayCountZeroAppliesOnEveryCall)
{
    (void)initRemotes(6);
    gVolumeDelayCount = 0;
    sim.must("device 1 0x24 ir 0x36C9 0x09F6");
    // The call applies what was summed before its own request.
    (void)service(1);
    // Nothing was summed before the first call. The second applies the step down, from -30 to -31.
    EXPECT_TRUE(mso().empty());
    (void)service(1);
    EXPECT_EQ(mso(), (Strings {volumeMessage(-31)}));
}

TEST_F(Remote, KnobStepsWrapAndTheFirstReadingIsTheBase)
{
    sim.must("device 1 0x24 knob 250");
    (void)service(8);
    EXPECT_TRUE(mso().empty());
    // 250 + 9 = 259, which is 3 in an eight-bit counter. The difference still counts as nine steps
    // up, from -30 to -21, sent as one message.
    sim.must("device 1 0x24 knob 9"); // the counter wraps to 3
    (void)service(8);
    EXPECT_EQ(mso(), (Strings {volumeMessage(-21)}));
    sim.must("device 1 0x24 knob -9"); // back to 250: nine steps down from -21
    (void)service(8);
    EXPECT_EQ(mso(), (Strings {volumeMessage(-30)}));
}

TEST_F(Remote, NextHdmiKeyIsHandledAndSent)
{
    (void)initRemotes(6);
    sim.must("device 1 0x24 ir 0x36C9 0x4DB2");
    (void)service(1);
    // The input change is only pending after this single call, while the message is already out; a
    // key other than volume does not wait for the delay count.
    EXPECT_TRUE(ui->delayedInputChange());
    EXPECT_EQ(mso(), (Strings {R"(ircmd [{"src":"ir","code":21}])"}));
}

TEST_F(Remote, InStandbyEveryFrameGoesOutAsNone)
{
    (void)initRemotes(6);
    ui->_avrPowerState = AvrPowerState_STANDBY;
    // With the unit on, this code raises the volume. Eight calls would be enough to apply it, so
    // the unchanged -30 shows that it was not counted.
    sim.must("device 1 0x24 ir 0x36C9 0x0BF4");
    (void)service(8);
    EXPECT_EQ(mso(), (Strings {R"(ircmd [{"src":"ir","code":111}])"}));
    EXPECT_EQ(masterVolume(), -30.0F);
}

TEST_F(Remote, RemoteOffKeepsVolumeKeysAndTheKnobOnly)
{
    (void)initRemotes(6);
    gRemoteEnable = 0;
    sim.must("device 1 0x24 ir 0x36C9 0x4DB2");
    (void)service(1);
    EXPECT_TRUE(mso().empty());
    sim.must("device 1 0x24 ir 0x36C9 0x0BF4");
    (void)service(8);
    EXPECT_EQ(mso(), (Strings {volumeMessage(-29)}));
    // SetUp left the unit unmuted, hence the value true.
    sim.must("device 1 0x24 switch 2");
    (void)service(1);
    EXPECT_EQ(mso(), (Strings {R"(changemso [{"op":"add","path":"/muted","value":true}])"}));
}

TEST_F(Remote, MainsFailureHaltsBeforeAnyIrRead)
{
    // An IR frame waits together with the power failure. The single status read in the log, with
    // no read of registers 04 and 03, proves that the service stopped first.
    sim.must("device 1 0x24 ir 0x36C9 0x0BF4");
    sim.must("device 1 0x24 power-fail");
    const std::string out = service(1);
    EXPECT_NE(out.find("\033[35mIssue 'shutdown now' command to system.\033[0m\n"), std::string::npos) << out;
    EXPECT_EQ(readFile(POWER_LOG_RECORD), "avDirector:mcu: power failure\n");
    EXPECT_EQ(readFile(POWER_CONTROL_RECORD), "halt avDirector\n");
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x24 W[00] R[06] ok"}));
}

TEST_F(Remote, WithRemoteOffMainsFailureIsNotActedOn)
{
    gRemoteEnable = 0;
    sim.must("device 1 0x24 ir 0x36C9 0x0BF4");
    sim.must("device 1 0x24 power-fail");
    (void)service(1);
    // The status is the same 06 as in the test above, but here the frame is read: first the code
    // 0x0BF4 as F4 0B, then the address 0x36C9 as C9 36.
    EXPECT_EQ(wire(),
        (Strings {"i2c 1 0x24 W[00] R[06] ok", "i2c 1 0x24 W[04] R[F4 0B] ok", "i2c 1 0x24 W[03] R[C9 36] ok"}));
    EXPECT_FALSE(fs::exists(POWER_LOG_RECORD));
    EXPECT_FALSE(fs::exists(POWER_CONTROL_RECORD));
}

TEST_F(Remote, ShutdownWithoutFastStartPowersDown)
{
    ui->_isFastStart = false;
    sim.must("device 1 0x24 shutdown");
    const std::string out = service(1);
    EXPECT_NE(out.find("\033[31mNot fast start.  Power down requested.\033[0m\n"), std::string::npos) << out;
    EXPECT_EQ(noted(""), (Strings {"SysUiClass::setShouldBeAsleep(true)"}));
    // The watchdog stops (register 0x8F) before the power-down request.
    EXPECT_EQ(wire(),
        (Strings {"i2c 1 0x24 W[00] R[40] ok", "i2c 1 0x24 W[8F 00] ok", "i2c 1 0x24 W[8B FB] ok",
            "i2c 1 0x24 W[83 00] ok"}));
    EXPECT_EQ(readFile(POWER_LOG_RECORD),
        "avDirector: ask mcu to lowpower\navDirector:mcu: shutdown (host may lowpower/sleep)\n");
    EXPECT_EQ(readFile(POWER_CONTROL_RECORD), "halt avDirector\n");
}

TEST_F(Remote, ShutdownWithFastStartSleeps)
{
    sim.must("device 1 0x24 shutdown");
    (void)service(1);
    EXPECT_EQ(noted(""), (Strings {"SysUiClass::setShouldBeAsleep(true)"}));
    // With fast start a single write to 0x8D replaces the three power-down writes, and no halt is
    // recorded.
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x24 W[00] R[40] ok", "i2c 1 0x24 W[8D 01] ok"}));
    EXPECT_EQ(readFile(POWER_LOG_RECORD),
        "avDirector: ask mcu to sleep\navDirector:mcu: shutdown (host may lowpower/sleep)\n");
    EXPECT_FALSE(fs::exists(POWER_CONTROL_RECORD));
}

TEST_F(Remote, WakeUpAsksForFastStart)
{
    sim.must("device 1 0x24 wakeup");
    (void)service(1);
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x24 W[00] R[20] ok", "i2c 1 0x24 W[8C 01] ok"}));
    EXPECT_EQ(noted(""), (Strings {"SysUiClass::setShouldBeAsleep(false)"}));
    // The whole file is compared, so the order counts too: the request to the controller is logged
    // before the wake-up itself.
    EXPECT_EQ(readFile(POWER_LOG_RECORD), "avDirector: mcu requested fash wakeup\navDirector:mcu: wake up from sleep\n");
}

} // namespace
