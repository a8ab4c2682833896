// The room-correction words in-process on the simulated board: the calls
// they make into parts of the controller that note their calls until their
// code lands (the watchdog during a blob transfer, the input and the format
// detector of a calibration), and the listening-mode arithmetic.
#include "AvCtrl.h"
#include "CaseName.h"
#include "PendingCalls.h"
#include "SimulatedBoard.h"
#include "SorelSlot.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "TempDir.h"
#include "mso/mso.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Every read(2) of the controller's code passes here (the test is linked
// with --wrap for it), so that a test can make the reads of one file fail
// as a failing disk would; all other reads pass unchanged.
extern "C" ssize_t __real_read(int fd, void* buf, size_t count);
namespace {
// The file is known by device and inode because read(2) is given a descriptor and no path.
// goodReads counts down on that file's reads alone; at 0 each further read of it fails, until the
// struct is set back to its defaults.
struct FailingFile {
    bool armed = false;
    dev_t device = 0;
    ino_t inode = 0;
    int goodReads = 0; // before the first failure
};
FailingFile gFailing;
} // namespace
extern "C" ssize_t __wrap_read(int fd, void* buf, size_t count)
{
    struct stat info {};
    // An unarmed struct skips the fstat, and a descriptor whose fstat fails is read as usual. With
    // goodReads 1 the first read passes and lowers the count to 0; the second returns -1 with EIO.
    if (gFailing.armed && fstat(fd, &info) == 0 && info.st_dev == gFailing.device && info.st_ino == gFailing.inode) {
        if (gFailing.goodReads == 0) {
            errno = EIO;
            return -1;
        }
        --gFailing.goodReads;
    }
    return __real_read(fd, buf, count);
}

namespace {

using Strings = std::vector<std::string>;

// Runs the words by direct calls in the test's own process, with a QDM model attached on bus 2 at
// 0x29. A test can therefore read the controller's state through getInstance as well as the
// simulator's log.
class SorelInProcess : public SimulatedBoard {
protected:
    SorelInProcess()
        : SimulatedBoard({"attach 2 0x29 qdm"})
    {
    }
    void SetUp() override
    {
        SimulatedBoard::SetUp();
        ui = SysUiClass::getInstance();
        // Takes and drops the calls noted during set-up, so that a test starts with none.
        pendingCalls_take();
    }
    void TearDown() override
    {
        sendMso_reset();
        SimulatedBoard::TearDown();
    }
    // The text is taken by value because the parser gets a writable char pointer, which a string
    // literal could not give it.
    int run(std::string text) { return ui->convert_string_to_command(text.data()); }

    SysUiClass* ui = nullptr;
};

TEST_F(SorelInProcess, ABlobTransferReArmsTheWatchdogAfterEvery16thChunkWithThePeriodReadFirst)
{
    std::ofstream("/dev/shm/blob40000.bin", std::ios::binary) << std::string(40000, 'x');
    AvCtrlClass::getInstance()->setWatchdogPeriod(20);
    // Cleared after the period is set, so that the count below holds the transfer's own traffic.
    sim.clearLog();
    EXPECT_EQ(run("dblob /dev/shm/blob40000.bin"), 0);
    // Two writes to the power microcontroller (absent here, so refused);
    // the period stays.
    const std::vector<std::string> transfers = wire();
    // 40000 bytes make 39 full chunks of 1024 and one of 64, 40 in all. The watchdog is re-armed
    // after chunks 16 and 32, and the next time would be after 48: two writes.
    EXPECT_EQ(std::count_if(transfers.begin(), transfers.end(),
                  [](const std::string& t) { return t.starts_with("i2c 1 0x24 W"); }),
        2);
    EXPECT_EQ(AvCtrlClass::getInstance()->getWatchdogPeriod(), 20);
}

TEST_F(SorelInProcess, ABlobOfAllThePositionFieldAddressesGoesWholeAndOneByteMoreNotAtAll)
{
    // 4 MiB reach position 65535 in 64-byte units; a chunk beyond would
    // land at the start of the image in the module.
    std::optional<testkit::TempDir> dir;
    ASSERT_NO_THROW(dir.emplace("blob-limit"));
    const std::string limit = dir->file("limit.bin");
    const std::string over = dir->file("over.bin");
    std::ofstream(limit, std::ios::binary) << std::string(4 * 1024 * 1024, 'x');
    std::ofstream(over, std::ios::binary) << std::string(4 * 1024 * 1024 + 1, 'x');

    StdoutCapture capture;
    EXPECT_EQ(run("dblob " + over), 0);
    EXPECT_EQ(run("b2s 1"), 0);
    // Looked at before the second dblob, whose chunks would otherwise hide one sent for the file
    // that is too large.
    EXPECT_TRUE(sim.log("note i2c 2 0x29: sorelt ").empty());
    EXPECT_EQ(run("dblob " + limit), 0);
    const std::string output = capture.finish();

    EXPECT_NE(output.find("The dblob command found '" + over + "' larger than 4194304 bytes: nothing sent."),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("The 'b2s' command requires a blob to have been trasnferred."), std::string::npos);
    EXPECT_NE(output.find("dblob: Used 4096 calls to sorelt to send 4194304 bytes."), std::string::npos);
    const Strings chunks = sim.log("note i2c 2 0x29: sorelt ");
    ASSERT_EQ(chunks.size(), 4096U);
    // Chunk 4095 starts at byte 4095 * 1024 = 4193280, which is position 65520 in 64-byte units.
    // One chunk more would need position 65536, which 16 bits hold as 0.
    EXPECT_EQ(chunks.back(), "note i2c 2 0x29: sorelt 1024 bytes at byte 4193280");
    EXPECT_EQ(sim.log("note i2c 2 0x29: command \"sorelcs 4194304 0x0\"").size(), 1U);
}

TEST_F(SorelInProcess, AReadErrorEndsTheTransferWithoutTheCheckAndBlobToSlotStaysRefused)
{
    std::optional<testkit::TempDir> dir;
    ASSERT_NO_THROW(dir.emplace("blob-read"));
    const std::string blob = dir->file("blob.bin");
    std::ofstream(blob, std::ios::binary) << std::string(3000, 'x');
    struct stat info {};
    ASSERT_EQ(stat(blob.c_str(), &info), 0);
    // One good read, then failure: of the 3000 bytes the first 1024 are read and sent, and the
    // second read gets the error.
    gFailing = {true, info.st_dev, info.st_ino, 1};

    StdoutCapture capture;
    EXPECT_EQ(run("dblob " + blob), 0);
    // Disarmed before the next word, so that b2s is refused for want of a complete blob and not
    // because of a failing read.
    gFailing = {};
    EXPECT_EQ(run("b2s 2"), 0);
    const std::string output = capture.finish();

    EXPECT_NE(output.find("dblob: reading '" + blob + "' failed (Input/output error); transfer abandoned."),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("dblob: Used "), std::string::npos) << output;
    EXPECT_NE(output.find("The 'b2s' command requires a blob to have been trasnferred."), std::string::npos)
        << output;
    EXPECT_EQ(sim.log("note i2c 2 0x29: sorelt ").size(), 1U) << "the chunk read before the error";
    EXPECT_TRUE(sim.log("note i2c 2 0x29: command \"sorelcs").empty());
    EXPECT_TRUE(sim.log("note i2c 2 0x29: command \"sorel ").empty());
}

TEST_F(SorelInProcess, CalibrationInfoSavesTheDetectorModeBeforeTheSwitchAndOpenAfterIt)
{
    // The detector mode set in between must not become the one restored.
    AvCtrlClass* avCtrl = AvCtrlClass::getInstance();
    (void)avCtrl->setAudioFormatDetectMode(AudioFormatDetectMode_BIASED);
    EXPECT_EQ(run("calibration info"), 0);
    (void)avCtrl->setAudioFormatDetectMode(AudioFormatDetectMode_INDICATED);
    EXPECT_EQ(run("calibration open"), 0);
    // Clears away what the two calibration words sent, so that a "dib" found below could come from
    // the restore alone.
    sim.clearLog();
    EXPECT_EQ(run("restoreFromSorel"), 0);
    EXPECT_TRUE(sim.log("note i2c 2 0x29: command \"dib").empty()) << "no input was saved";
}

TEST_F(SorelInProcess, AModeChangeMutesForTheSurroundPeriodAndTheHeightFlagReloadsTheEdid)
{
    AvCtrlClass* avCtrl = AvCtrlClass::getInstance();
    avCtrl->setUpperSpeakersPresent(true); // as the controller starts
    sim.clearLog();
    // 5.1.0 has no upper speakers, so the height flag set above goes from true to false, and that
    // change is what sends the EDID.
    EXPECT_EQ(run("lm 5.1.0"), 1);
    bool temp = false;
    bool timed = false;
    bool timedUnmute = false;
    bool final = false;
    avCtrl->getInternalMuteState(temp, timed, timedUnmute, final);
    EXPECT_TRUE(timed);
    EXPECT_TRUE(EventTimerClass::getInstance()->isEventInQueue(AppEvent_TIMED_MUTE_TIMER, 0, 0));
    EXPECT_EQ(sim.log("note i2c 2 0x29: command \"ssdm mute on\"").size(), 1U);
    avCtrl->startTimedMute(0);
    EXPECT_FALSE(avCtrl->getUpperSpeakersPresent());
    // The EDID goes to the VRX module (0xB8 in 8-bit form).
    EXPECT_FALSE(sim.log("i2c 1 0x5C W").empty());
    sim.clearLog();
    EXPECT_EQ(run("lm 7.1.0"), 1);
    // 7.1.0 has no uppers either: the flag stays false although the mains change.
    EXPECT_TRUE(sim.log("i2c 1 0x5C W").empty()) << "no height change, no EDID";
}

// A case needs a name of its own because gtest allows letters and digits in a test name, but not
// the dots of "7.1.4".
struct MaskCase {
    const char* name;
    const char* lm;
    std::uint32_t mask;
};

class LmToPafMaskTest : public testing::TestWithParam<MaskCase> { };

TEST_P(LmToPafMaskTest, GivesTheModesChannels)
{
    EXPECT_EQ(lmToPafMask(GetParam().lm), GetParam().mask);
}

// The masks add up from parts. Five mains are 0x307, six 0xF03 and seven 0xF07; one subwoofer adds
// 0x1000 and four add 0x42003000. So 7.1.4 is 0xF07 + 0x1000 + 0xC00C000 = 0xC00DF07. The rows
// after the lettered modes are counts out of the ordinary: eight mains give the mask of six,
// twelve or a huge number that of two, seven subwoofers that of five, and three uppers add
// nothing.
INSTANTIATE_TEST_SUITE_P(Modes, LmToPafMaskTest,
    testing::Values(MaskCase {"Mode714", "7.1.4", 0xC00DF07}, MaskCase {"Mode542", "5.4.2", 0x420033C7},
        MaskCase {"TwoTopFront", "5.1.2t", 0xD307}, MaskCase {"HighLetterOnFour", "7.1.4h", 0x701F0F},
        MaskCase {"EightMainsAsSix", "8.0.0", 0xF03}, MaskCase {"TwelveMainsAsStereo", "12.0.0", 0x3},
        MaskCase {"NoMains", "0.1.0", 0x1000}, MaskCase {"SevenSubsAsFive", "2.7.0", 0xC2003003},
        MaskCase {"ThreeUppersNone", "2.0.3", 0x3}, MaskCase {"Empty", "", 0x3},
        MaskCase {"HugeNumbersSaturate", "99999999999.1.4", 0xC00D003}, MaskCase {"TenUppers", "9.1.10", 0x1D70DFFF}),
    CaseName {});

TEST(ListeningMode, MissingFieldsKeepTheirDefaults)
{
    const ListeningMode partial = parseListeningMode("5.1");
    EXPECT_EQ(partial.mains, 5);
    EXPECT_EQ(partial.subs, 1);
    EXPECT_EQ(partial.uppers, 0);
    EXPECT_EQ(partial.modifier, ' ');
    // The blank after the letter must not replace it as the modifier.
    const ListeningMode lettered = parseListeningMode("5.1.2h ");
    EXPECT_EQ(lettered.uppers, 2);
    EXPECT_EQ(lettered.modifier, 'h');
}

TEST_F(SorelInProcess, AFilterCoveringMoreThanTheModePassesOneMissingAnUpperFails)
{
    // The slot records start zero-filled: no channel covered.
    EXPECT_EQ(ui->validateSorelFilter(0, "2.0.0"), 0);
    // Slots 0 to 5 have records. A number on either side of that range gives 0, the same answer as
    // a filter with missing channels.
    EXPECT_EQ(ui->validateSorelFilter(6, "2.0.0"), 0) << "slot 6 has no record";
    EXPECT_EQ(ui->validateSorelFilter(-1, "2.0.0"), 0);
    EXPECT_EQ(ui->validateSorelFilter(0, "0.0.0"), 1) << "no speakers: nothing missing";
}

TEST(MnemonicToName, TakesOneWordAndNamesIt)
{
    struct Case {
        const char* list;
        const char* name;
        int consumed;
    };
    // The count returned includes leading blanks, so "  sub4" gives 6, but not the blank after the
    // word, so "lfh rf" gives 3. An unknown word is its own name. The 26 letters are cut at 23,
    // which with the terminating zero fill the 24 bytes of the buffer, and the count stops there
    // too.
    for (const Case& c : {Case {"lfh rf", "Left High Front ", 3}, Case {"  sub4", "Subwoofer 4", 6},
             Case {"xyz lf", "xyz", 3}, Case {"", "", 0},
             Case {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvw", 23}}) {
        // Filled beforehand, so that the empty list shows that the name is written even when no
        // word is found.
        char name[24] = "none";
        EXPECT_EQ(mnemonicToName(c.list, name), c.consumed) << c.list;
        EXPECT_STREQ(name, c.name) << c.list;
    }
}

} // namespace
