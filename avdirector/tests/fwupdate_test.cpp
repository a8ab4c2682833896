// "avDirector -fw_hdmi FILE" from outside, on the unit's simulated board:
// the frames the update puts on the module's bus, what it prints, its exit
// status and the image the module holds afterwards. Runs in the sandbox.
#include "BoardSimProcess.h"
#include "CaseName.h"
#include "ChildProcess.h"
#include "FwHex.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace fwhex;
namespace fs = std::filesystem;

// Both texts are searched for literally in the program's output, so they have to stay letter for
// letter what it prints.
const std::string kFailed = "!! HDMI firmware update FAILED, exiting.\n";
const std::string kSucceeded = "!! HDMI firmware update sucessful, exiting.\n";

// Here the program runs as a child process and the board simulator is a process of its own.
// update() prepares the board, clears the log, runs the program to its end and returns output and
// exit status. The board keeps running afterwards, so a test can then ask it for the frames, the
// image and the module's state.
class FwUpdateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Sandboxed tests may share /tmp and their process ids.
        char dir[] = "/tmp/fwupdate-XXXXXX";
        // mkdtemp() replaces the X characters in place, which is why `dir` is a writable array and
        // not a pointer to a literal.
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs the update of `file` on the board, which `setup` changes first.
    ChildExit update(const std::string& file, const Strings& setup = {})
    {
        for (const std::string& command : setup) {
            board.must(command);
        }
        // Comes after the setup commands and before the program starts, so the log begins with the
        // program's first access.
        board.clearLog();
        // The child inherits the environment, so the simulator's socket must be set before it is
        // started. It is removed again so that the setting does not stay in the test process.
        setenv("VERDANE_BOARD_SIM", board.seamSocket().c_str(), 1);
        // 30 seconds leaves room for the longest wait the program makes itself, the 10 s for the
        // application's start.
        ChildExit result = runProgram({AVDIRECTOR, "-fw_hdmi", file}, "", std::chrono::seconds(30));
        unsetenv("VERDANE_BOARD_SIM");
        return result;
    }

    Strings writes() { return moduleWrites(board.log("i2c 1 0x5C ")); }

    // What the simulated module runs now: "application", "flash writer", ...
    std::string moduleState()
    {
        const std::string prefix = "i2c 1 0x5C vrx: ";
        for (const std::string& line : board.must("devices")) {
            if (line.rfind(prefix, 0) == 0) {
                // The state is the text between the prefix and the first comma: "i2c 1 0x5C vrx:
                // application, ..." gives "application". Without a comma the rest of the line is
                // taken.
                return line.substr(prefix.size(), line.find(',') - prefix.size());
            }
        }
        return "absent";
    }

    // Built with the fixture, before SetUp(), and destroyed after TearDown(), so each test has a
    // board of its own and no module state carries over.
    boardsim::BoardSimProcess board {boardsim::BoardSimProcess::boardFile("unit")};

private:
    std::string dir_;
};

TEST_F(FwUpdateTest, AFileProgramsTheModuleFrameByFrameAndEndsWithZero)
{
    const std::string file = path("vrx_v62.56.01.hex");
    const Strings lines = image(64);
    // The last argument leaves the final line without its line end, the case looked at where the
    // closing frames are compared.
    write(file, lines, false);
    const ChildExit result = update(file);
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    for (const std::string& text : {std::string("!! Beginning HDMI firmware update.\n"),
             "!! HDMI Update Tool FWVRX to flash with >" + file + "<\n", std::string("file v:62, rel:56, relRev:1"),
             "programming 66 records of " + file, kSucceeded}) {
        EXPECT_NE(result.output.find(text), std::string::npos) << text << "\nin:\n" << result.output;
    }

    const Strings w = writes();
    // Here 04 01 C2 asks the module for something and 04 00 CA sends it a value. The same three
    // queries, 09, 00 and 0D, come once before the software reset AA 8B and once after it: the
    // module is looked at first as an application, then as a flash writer.
    const Strings opening = {"04 01 C2 00 09", "04 01 C2 00 00", "04 01 C2 00 0D", "04 00 CA AA 8B", "04 00 CA 00 88",
        "04 00 CA 02 8D", "04 01 C2 00 09", "04 01 C2 00 00", "04 01 C2 00 0D", "04 01 C2 00 88", "04 00 CA 00 8F",
        "04 01 C2 00 80", "04 00 CA 00 88"};
    ASSERT_GE(w.size(), opening.size());
    EXPECT_EQ(Strings(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(opening.size())), opening);

    // Then line by line: the address record alone, then each data record as
    // one frame, status reads until ready, and the attention behind it.
    std::size_t at = opening.size();
    EXPECT_EQ(w[at++], "04 00 CA 00 88");
    for (unsigned n = 0; n < 64; ++n) {
        ASSERT_LT(at, w.size());
        const Bytes data = recordData(n);
        // Record 17 lies at 272 = 0x110, sent as 10 01 00 00. The leading 1A counts the 26 bytes
        // behind it, and 11 00 is 17: the 16 data bytes and their checksum.
        std::string frame = "1A 01 CF 11 00 " + hexByte(n * 16) + " " + hexByte(n * 16 >> 8) + " 00 00";
        unsigned sum = 0;
        for (const std::uint8_t b : data) {
            frame += " " + hexByte(b);
            sum += b;
        }
        // The checksum brings the sum of the data bytes to 0 modulo 256: a sum of 0x1F0 gives
        // 0x10.
        frame += " " + hexByte(0x100 - (sum & 0xFF)) + " 00";
        EXPECT_EQ(w[at++], frame) << "record " << n;
        unsigned reads = 0;
        // How often the status is read depends on timing, so any number from one up is accepted.
        // The loop stops at the first frame that is not a status read, which must be the
        // attention.
        while (at < w.size() && w[at] == "04 01 C2 00 80") {
            ++at;
            ++reads;
        }
        EXPECT_GE(reads, 1u);
        ASSERT_LT(at, w.size());
        EXPECT_EQ(w[at++], "04 00 CA 00 88") << "record " << n;
    }
    // The end-of-file record has no line end: the line's walk leaves it
    // pending, and the end of the file hands it over.
    EXPECT_EQ(Strings(w.begin() + static_cast<std::ptrdiff_t>(at), w.end()),
        (Strings {"04 00 CA 00 88", "04 00 CA 00 8A", "04 00 CA 00 88"}));

    // 64 records of 16 bytes are 1024; byte 1025 must still be erased, FF, so nothing was written
    // past the image.
    const Strings held = board.must("device 1 0x5C image 0 1025");
    std::string expected;
    for (unsigned n = 0; n < 64; ++n) {
        for (const std::uint8_t b : recordData(n)) {
            expected += (expected.empty() ? "" : " ") + hexByte(b);
        }
    }
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0], expected + " FF");
}

// `file` is the name alone, placed in the test's directory. Empty `lines` means that no file is
// written, which is how the missing file is tested.
struct BadFileCase {
    const char* name;
    std::string file;
    Strings lines;
    std::string error;
};

class FwBadFileTest : public FwUpdateTest, public testing::WithParamInterface<BadFileCase> { };

Strings withLine(Strings lines, std::size_t at, const std::string& line)
{
    lines[at] = line;
    return lines;
}

TEST_P(FwBadFileTest, IsRefusedBeforeTheModuleIsTouched)
{
    const BadFileCase& c = GetParam();
    if (!c.lines.empty()) {
        write(path(c.file), c.lines);
    }
    const ChildExit result = update(path(c.file));
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_NE(result.output.find("updateViaFlashwriter error:" + c.error), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(kFailed), std::string::npos) << result.output;
    // Not even the queries that identify the module may appear: the file's name and content are
    // checked before the first access.
    EXPECT_EQ(writes(), Strings {});
}

// The address record, 98 data records and the end-of-file record.
const Strings kHundred = image(98); // 100 lines
std::string badChecksum()
{
    std::string line = record(0, 0x300, recordData(48));
    line.back() = line.back() == '0' ? '1' : '0';
    return line;
}

// Step 9 judges the version in the file name, step 10 the content. Two sizes worked out: 45 data
// bytes make 1 + 2 + 4 + 2 + 90 + 2 = 101 characters, and 16 bytes from 0xFFF8 put 8 below 0x10000
// and 8 above it.
INSTANTIATE_TEST_SUITE_P(Files, FwBadFileTest,
    testing::Values(BadFileCase {"NoVersionInTheName", "fw.hex", image(2), "NOT DEFINED at step:9"},
        BadFileCase {"VersionCutShort", "fw_v6", image(2), "NOT DEFINED at step:9"},
        BadFileCase {"FileMissing", "vrx_v62.56.01.hex", {}, "NOT DEFINED at step:10"},
        BadFileCase {"ChecksumOnLine50", "vrx_v62.56.01.hex", withLine(kHundred, 49, badChecksum()),
            "INVALID_RESULT at step:10"},
        BadFileCase {"RecordOf101Characters", "vrx_v62.56.01.hex",
            withLine(image(4), 2, record(0, 0x10, Bytes(45, 0x11))), "INVALID_PARAMETER at step:10"},
        BadFileCase {"CountLargerThanTheRecord", "vrx_v62.56.01.hex",
            withLine(image(4), 2, ":FF00100001020304E2"), "INVALID_PARAMETER at step:10"},
        BadFileCase {"RecordType6", "vrx_v62.56.01.hex", withLine(image(4), 2, record(6, 0x10, {1, 2})),
            "INVALID_PARAMETER at step:10"},
        BadFileCase {"NotHexadecimal", "vrx_v62.56.01.hex", withLine(image(4), 2, ":0400100001020G04E2"),
            "INVALID_PARAMETER at step:10"},
        BadFileCase {"LowerCaseHexadecimal", "vrx_v62.56.01.hex",
            withLine(image(4), 2, ":0400100001020a04d8"), "INVALID_PARAMETER at step:10"},
        BadFileCase {"NoEndOfFileRecord", "vrx_v62.56.01.hex", Strings(kHundred.begin(), kHundred.end() - 1),
            "NOT DEFINED at step:10"},
        // The bytes of one record cross 0xFFFF: wrap within the page or carry
        // into the upper address, the file does not say which.
        BadFileCase {"RecordCrossing0xFFFF", "vrx_v62.56.01.hex",
            withLine(image(4), 2, record(0, 0xFFF8, recordData(1))), "INVALID_PARAMETER at step:10"},
        // Behind the end-of-file record nothing reaches the module.
        BadFileCase {"DataRecordAfterTheEnd", "vrx_v62.56.01.hex",
            [] {
                // The added record continues at 0x40, exactly where the four records of 16 bytes
                // end, so its position behind the end-of-file record is all that is wrong with it.
                Strings lines = image(4);
                lines.push_back(record(0, 0x40, recordData(4)));
                return lines;
            }(),
            "INVALID_PARAMETER at step:10"},
        BadFileCase {"SecondEndRecord", "vrx_v62.56.01.hex",
            [] {
                Strings lines = image(4);
                lines.push_back(endOfFile());
                return lines;
            }(),
            "INVALID_PARAMETER at step:10"},
        BadFileCase {"DataRecordBehindPadding", "vrx_v62.56.01.hex",
            [] {
                // Blank lines and 0x1A padding behind the end are accepted by themselves, so a
                // reader could be tempted to stop looking there. The record after them must still
                // be found.
                Strings lines = image(4);
                lines.insert(lines.end(), {"", "\x1A\x1A", record(0, 0x40, recordData(4))});
                return lines;
            }(),
            "INVALID_PARAMETER at step:10"},
        BadFileCase {"VersionOfLetters", "vrx_vAA.BB.CC.hex", image(2), "INVALID_PARAMETER at step:9"},
        BadFileCase {
            "VersionOfNegativeNumbers", "vrx_v-1.-1.-1.hex", image(2), "INVALID_PARAMETER at step:9"}),
    CaseName {});

TEST_F(FwUpdateTest, AFifoIsRefusedAtOnceAsNoRegularFile)
{
    // No writer ever opens it: a blocking open would wait for ever.
    const std::string fifo = path("vrx_v62.56.01.hex");
    // The fifo bears a valid version in its name, so the update gets past step 9 and it is the
    // opening of the file that refuses it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ChildExit result = update(fifo);
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.status, 255) << result.output;
    for (const std::string& text : {"Can't open " + fifo, std::string("  not a regular file"),
             std::string("updateViaFlashwriter error:NOT DEFINED at step:10"), kFailed}) {
        EXPECT_NE(result.output.find(text), std::string::npos) << text << "\nin:\n" << result.output;
    }
    EXPECT_EQ(writes(), Strings {});
}

TEST_F(FwUpdateTest, BlankLinesAndPaddingAfterTheEndStillUpdate)
{
    const std::string file = path("vrx_v62.56.01.hex");
    Strings lines = image(3);
    lines.insert(lines.end(), {"", "", "  ", "\x1A\x1A\x1A\x1A"});
    write(file, lines);
    const ChildExit result = update(file);
    EXPECT_EQ(result.status, 0) << result.output;
    const Strings w = writes();
    // The extra lines must not become frames: three records, three frames, and the closing 8A
    // command still follows.
    EXPECT_EQ(std::count_if(w.begin(), w.end(), isFlashFrame), 3);
    EXPECT_NE(std::find(w.begin(), w.end(), "04 00 CA 00 8A"), w.end());
    std::string expected;
    for (unsigned n = 0; n < 3; ++n) {
        for (const std::uint8_t b : recordData(n)) {
            expected += (expected.empty() ? "" : " ") + hexByte(b);
        }
    }
    EXPECT_EQ(board.must("device 1 0x5C image 0 48"), Strings {expected});
}

struct RefusedAfterResetCase {
    const char* name;
    std::string file;
    Strings setup;
    std::string error;
};

// Covers refusals that come after the module has been reset into its flash writer but before the
// first data frame. There the old application is still whole, so the program has to start it again
// instead of leaving the module stopped.
class FwRefusedAfterResetTest : public FwUpdateTest,
                                public testing::WithParamInterface<RefusedAfterResetCase> { };

TEST_P(FwRefusedAfterResetTest, StartsTheApplicationAgainBeforeItEnds)
{
    const RefusedAfterResetCase& c = GetParam();
    write(path(c.file), image(4));
    const ChildExit result = update(path(c.file), c.setup);
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_NE(result.output.find("updateViaFlashwriter error:" + c.error), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(kFailed), std::string::npos) << result.output;
    const Strings w = writes();
    const auto reset = std::find(w.begin(), w.end(), "04 00 CA AA 8B");
    EXPECT_NE(reset, w.end());
    EXPECT_EQ(std::count_if(w.begin(), w.end(), isFlashFrame), 0);
    // Nothing was written: the application is started again, and its
    // ready line awaited, before the program ends.
    EXPECT_NE(std::find(reset, w.end(), "04 00 CA 00 8B"), w.end());
    EXPECT_NE(result.output.find("HMRDY Detected"), std::string::npos) << result.output;
    EXPECT_EQ(moduleState(), "application");
}

// A file for 63 on a module of version 62 also ends at step 9, like a bad name, but its version
// can be read. The mismatch shows up only against the module, hence after the reset.
INSTANTIATE_TEST_SUITE_P(Refusals, FwRefusedAfterResetTest,
    testing::Values(
        RefusedAfterResetCase {"AnotherModulesFile", "vrx_v63.56.01.hex", {}, "INVALID_PARAMETER at step:9"},
        // The flash writer's status is never read as ready: no frame goes out.
        RefusedAfterResetCase {"FlashWriterNotReady", "vrx_v62.56.01.hex",
            {"device 1 0x5C flashwriter nak-status on"}, "NOT DEFINED at step:10"}),
    CaseName {});

TEST_F(FwUpdateTest, TheRunningApplicationsOwnFileIsNotDownloaded)
{
    // 62.55.03 is the version the simulated application reports before any setup, so file and
    // module match.
    const std::string file = path("vrx_v62.55.03.hex");
    write(file, image(4));
    const ChildExit result = update(file);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("file and application match, download not performed"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(kSucceeded), std::string::npos);
    const Strings w = writes();
    EXPECT_EQ(std::count_if(w.begin(), w.end(), isFlashFrame), 0);
    const auto reset = std::find(w.begin(), w.end(), "04 00 CA AA 8B");
    ASSERT_NE(reset, w.end());
    // The module was reset before the match was found, so even an update with nothing to do has to
    // end by starting the application.
    EXPECT_NE(std::find(reset, w.end(), "04 00 CA 00 8B"), w.end());
    EXPECT_EQ(moduleState(), "application");
}

TEST_F(FwUpdateTest, AModuleWhoseApplicationDoesNotComeBackFailsTheUpToDateUpdate)
{
    const std::string file = path("vrx_v62.55.03.hex");
    write(file, image(4));
    // The application's start outlasts by far the 10 s the program waits.
    const ChildExit result = update(file, {"device 1 0x5C timing application 600000"});
    // Nothing had to be programmed, yet the exit status is a failure: success also requires the
    // application to be running again.
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_NE(result.output.find("HMRDY not detected"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(kFailed), std::string::npos) << result.output;
}

TEST_F(FwUpdateTest, APartialDownloadLeavesTheModuleInItsFlashWriter)
{
    const std::string file = path("vrx_v62.56.01.hex");
    write(file, image(5));
    // The second of five data frames is answered with status 6, so the flash holds part of the new
    // image when the update stops.
    const ChildExit result = update(file, {"device 1 0x5C flashwriter fault-status 2 6"});
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_NE(result.output.find("updateViaFlashwriter error:OPERATION_ERROR at step:10"), std::string::npos)
        << result.output;
    const Strings w = writes();
    EXPECT_EQ(std::count_if(w.begin(), w.end(), isFlashFrame), 2);
    // In contrast to the refusals above, the start command must not be sent: the old application
    // is partly overwritten. The module stays in its flash writer, ready for another download.
    EXPECT_EQ(std::find(w.begin(), w.end(), "04 00 CA 00 8B"), w.end());
    EXPECT_EQ(moduleState(), "flash writer");
}

TEST_F(FwUpdateTest, AModuleWithoutAFlashWriterIsNotUpdated)
{
    const std::string file = path("vrx_v62.56.01.hex");
    write(file, image(4));
    // A release above 7 is an application, not a flash writer.
    const ChildExit result = update(file, {"device 1 0x5C identity flashwriter 62 9 0"});
    EXPECT_EQ(result.status, 255) << result.output;
    for (const char* text : {"Detected: ver:62 sw:9.0", "Flashwriter not active, abort update",
             "updateViaFlashwriter error:INITIALIZATION_FAILED at step:4"}) {
        EXPECT_NE(result.output.find(text), std::string::npos) << text << "\nin:\n" << result.output;
    }
    const Strings w = writes();
    // The module did answer after the reset, but with 9.0, so the update ends at step 4, before
    // the file's data is sent.
    EXPECT_EQ(std::count_if(w.begin(), w.end(), isFlashFrame), 0);
}

} // namespace
