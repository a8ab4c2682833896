// The EEPROM driver and its file table on the simulated board's EEPROM
// (periphery.board): page writes and their write cycles, the table as
// stored, names, limits, and loading only tables this driver could have
// written.
#include "BoardLog.h"
#include "BoardSimProcess.h"
#include "ChildProcess.h"
#include "SimulatedBoard.h"
#include "eeprom.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;
using Strings = std::vector<std::string>;

// Prefix of the simulator commands that act on the EEPROM at bus 1, address 0x50. The trailing
// blank matters, since the command word is appended directly.
const std::string kDevice = "device 1 0x50 ";

// Gives n bytes that start at seed and rise by 7, wrapping at 256: pattern(40, 1) begins 1, 8, 15.
// No value repeats within 256 bytes, so a piece stored at the wrong offset shows up in a
// comparison.
Bytes pattern(std::size_t n, UINT8 seed)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<UINT8>(seed + 7 * i);
    }
    return out;
}

std::string hexOf(const Bytes& bytes)
{
    return hexList(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// A write as the log shows it: the address, high byte first, then data.
std::string pageWrite(unsigned address, const Bytes& data)
{
    // The address goes out as two bytes, so 4710 (0x1266) becomes "12 66" in front of the data.
    const Bytes control {static_cast<UINT8>(address >> 8), static_cast<UINT8>(address)};
    return "i2c 1 0x50 W[" + hexOf(control) + " " + hexOf(data) + "] ok";
}

// One file of a stored table.
struct File {
    // tableImage() stores at most 32 bytes of it and adds no terminator, so a 32-character name
    // fills its field completely.
    std::string name;
    UINT16 start;
    UINT16 bytes;
};

// The table as the device holds it: nEntries, then 128 entries of 36
// bytes (name, start, length), little-endian.
Bytes tableImage(INT16 nEntries, const std::vector<File>& files)
{
    // Starting from zeros leaves name tails and unused entries empty, which the driver demands of
    // entries past nEntries.
    Bytes image(EEPROM_FAT_NUMBYTES, 0);
    image[0] = static_cast<UINT8>(nEntries);
    image[1] = static_cast<UINT8>(static_cast<UINT16>(nEntries) >> 8);
    // The entries come from files and the count from nEntries, with no check that they agree. That
    // lets a test store a count of 200 over three entries. More than 128 files would run past the
    // end of the image.
    for (std::size_t i = 0; i < files.size(); ++i) {
        UINT8* e = image.data() + 2 + 36 * i;
        std::copy_n(files[i].name.begin(), std::min<std::size_t>(files[i].name.size(), 32), e);
        e[32] = static_cast<UINT8>(files[i].start);
        e[33] = static_cast<UINT8>(files[i].start >> 8);
        e[34] = static_cast<UINT8>(files[i].bytes);
        e[35] = static_cast<UINT8>(files[i].bytes >> 8);
    }
    return image;
}

// The table is itself file 0 and takes 2 + 128 * 36 = 4610 bytes, so the first byte another file
// can have is 4610.
const File kTable {"eepromFat", 0, EEPROM_FAT_NUMBYTES};

// Runs the driver in the test process against the "periphery" board. Tests reach the device in two
// ways: through the driver, whose transfers wire() and boardLog() show, and through load() and
// dump(), which use simulator commands instead of the driver's own calls.
class Eeprom : public SimulatedBoard {
protected:
    Eeprom()
        : SimulatedBoard(boardsim::BoardSimProcess::boardFile("periphery"))
    {
    }
    void SetUp() override
    {
        SimulatedBoard::SetUp();
        // eepromFat is a global that the driver works on, so without this reset a table left by
        // one test would be visible to the next in the same process.
        eepromFat = eepromFat_t {}; // as at program start
    }

    void load(const Bytes& image, unsigned at = 0)
    {
        // Builds a single command with the start address and then the bytes as decimal numbers.
        // dump() on the other hand gets its bytes back in hex.
        std::ostringstream command;
        command << kDevice << "load " << at;
        for (const UINT8 b : image) {
            command << ' ' << static_cast<unsigned>(b);
        }
        sim.must(command.str());
    }
    Bytes dump(unsigned at, unsigned count)
    {
        Bytes out;
        for (const std::string& line :
            sim.must(kDevice + "dump " + std::to_string(at) + " " + std::to_string(count))) {
            // The bytes of a dump line follow its first ": ", so what stands before that is
            // skipped.
            std::istringstream bytes(line.substr(line.find(": ") + 2));
            std::string word;
            while (bytes >> word) {
                out.push_back(static_cast<UINT8>(std::stoul(word, nullptr, 16)));
            }
        }
        return out;
    }
    // Loads a table this driver could have written and restores it.
    void restoreTable(const std::vector<File>& files)
    {
        // The count is taken from the list, so the stored header and entries agree.
        load(tableImage(static_cast<INT16>(files.size()), files));
        ASSERT_EQ(eeprom_drestore(), LPC_EEPROM_ERROR_NONE);
        // Drops the log entries of the restore, so that a test can expect wire() to be empty or to
        // hold just its own transfers.
        sim.clearLog();
    }
};

// Compares the whole structure, including entries past nEntries, so a change to an unused entry
// counts as a difference too.
bool sameTable(const eepromFat_t& a, const eepromFat_t& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// With 32-byte pages, 40 bytes from address 30 fall into three pieces: 2 bytes at 30, 32 at 32 and
// 6 at 64. Successive pieces must start at least 10000 microseconds apart, the time given to the
// write cycle.
TEST_F(Eeprom, WritesPageByPageWithTheWriteCycleBetween)
{
    const Bytes d = pattern(40, 1);
    EXPECT_EQ(eeprom_write(1, 30, d.data(), 40), ErrorCode_NO_ERROR);
    EXPECT_EQ(wire(),
        (Strings {pageWrite(30, Bytes(d.begin(), d.begin() + 2)),
            pageWrite(32, Bytes(d.begin() + 2, d.begin() + 34)),
            pageWrite(64, Bytes(d.begin() + 34, d.end()))}));
    const std::vector<BoardLogEntry> log = boardLog(sim, "i2c 1 0x50");
    ASSERT_EQ(log.size(), 3U);
    EXPECT_GE(log[1].micros - log[0].micros, 10000);
    EXPECT_GE(log[2].micros - log[1].micros, 10000);
    EXPECT_EQ(dump(30, 40), d);

    // The device is never addressed inside its write cycle.
    EXPECT_EQ(countOf(boardLog(sim), "note"), 0U);
}

TEST_F(Eeprom, AFailedPieceEndsTheWriteAfterItsWriteCycle)
{
    // Makes the second transfer fail, which here is the full page at address 32.
    sim.must(kDevice + "nak-transfer 2");
    const Bytes d = pattern(40, 1);
    EXPECT_EQ(eeprom_write(1, 30, d.data(), 40), ErrorCode_I2C_MSTR_START_FAILED);
    Bytes back(2);
    EXPECT_EQ(eeprom_read(1, 30, back.data(), 2), ErrorCode_NO_ERROR);
    const std::vector<BoardLogEntry> log = boardLog(sim, "i2c 1 0x50");
    // The three entries are the good piece, the refused one and the read. The piece for address 64
    // must therefore not have been sent.
    ASSERT_EQ(log.size(), 3U);
    // 34 bytes are the two address bytes and a full page of 32 data bytes.
    EXPECT_EQ(log[1].text, "i2c 1 0x50 W(34) nak");
    // The wait is due after a refused piece as well, so the read that follows must not come sooner
    // than 10 ms.
    EXPECT_GE(log[2].micros - log[1].micros, 10000);
    EXPECT_EQ(back, Bytes(d.begin(), d.begin() + 2));
}

// The device has 8192 bytes. Ten bytes from 8190 would end at 8200 and are refused as a whole,
// without writing the two that fit. Ten bytes from 8182 end exactly at 8192 and are accepted.
TEST_F(Eeprom, WritesPastTheEndOrOfNothingSendNothing)
{
    const Bytes d = pattern(10, 1);
    EXPECT_EQ(eeprom_write(1, 8190, d.data(), 10), ErrorCode_INVALID_PARAMETER);
    EXPECT_EQ(eeprom_write(1, 8190, d.data(), 0), ErrorCode_NO_ERROR);
    EXPECT_TRUE(wire().empty());
    EXPECT_EQ(eeprom_write(1, 8182, d.data(), 10), ErrorCode_NO_ERROR);
    EXPECT_EQ(dump(8182, 10), d);
}

TEST_F(Eeprom, NewTableSavedAndFoundByAFreshProcess)
{
    // Creating files needs a table in memory, which this makes with the table's own entry as its
    // first.
    ASSERT_EQ(eeprom_dinit(), LPC_EEPROM_ERROR_NONE);
    ASSERT_EQ(eeprom_fcreate("cal", 100), LPC_EEPROM_ERROR_NONE);
    ASSERT_EQ(eeprom_fcreate("b", 50), LPC_EEPROM_ERROR_NONE);
    EXPECT_EQ(eepromFat.eepromFile[1].start_addr, 4610);
    EXPECT_EQ(eepromFat.eepromFile[2].start_addr, 4710);
    // Up to here the new files exist in memory; the other process can find them because this call
    // stores the table on the device.
    ASSERT_EQ(eeprom_dsave(), LPC_EEPROM_ERROR_NONE);
    // Stored byte for byte as laid out: 36-byte entries, no padding.
    EXPECT_EQ(dump(0, EEPROM_FAT_NUMBYTES), tableImage(3, {kTable, {"cal", 4610, 100}, {"b", 4710, 50}}));

    sim.clearLog();
    const Bytes d = pattern(50, 3);
    std::string compact = hexOf(d);
    // The probe reads its data argument as pairs of hex digits with nothing between them, so the
    // blanks have to go.
    std::erase(compact, ' ');
    // The probe gets the same seam socket, so it works on this test's board but starts with an
    // eepromFat of its own.
    const ChildExit probe
        = runProgram({EEPROM_PROBE, sim.seamSocket(), "restore", "fwrite", "b", compact, "fread", "b"}, "");
    ASSERT_TRUE(probe.exited) << probe.output;
    EXPECT_EQ(probe.output, "restore 0\nfwrite 0\nfread 0 " + compact + "\n");

    const Strings w = wire();
    // The probe's whole traffic: the table read, two page writes for the 50 bytes, and one read of
    // the file.
    ASSERT_EQ(w.size(), 4U);
    EXPECT_EQ(w[0].rfind("i2c 1 0x50 W[00 00] R[", 0), 0U) << w[0];
    // A list of n bytes in hex takes 3 * n - 1 characters, two digits each with blanks between.
    // Checking the length proves that all 4610 bytes came in one read without spelling them out.
    EXPECT_EQ(w[0].size(),
        std::string("i2c 1 0x50 W[00 00] R[] ok").size() + std::size_t {3} * EEPROM_FAT_NUMBYTES - 1);
    // File "b" starts at 4710 (0x1266), 26 bytes before the page boundary at 0x1280, so the 50
    // bytes split into 26 and 24. The read below crosses the same boundary unsplit.
    EXPECT_EQ(w[1], pageWrite(0x1266, Bytes(d.begin(), d.begin() + 26)));
    EXPECT_EQ(w[2], pageWrite(0x1280, Bytes(d.begin() + 26, d.end())));
    EXPECT_EQ(w[3], "i2c 1 0x50 W[12 66] R[" + hexOf(d) + "] ok");
}

TEST_F(Eeprom, NamesAndLimits)
{
    restoreTable({kTable});
    const std::string name32(32, 'n');
    struct Case {
        std::string name;
        INT16 result;
    };
    // The order counts: refused names must take no entry, so the two accepted ones at the end land
    // at indexes 1 and 2, as checked below.
    const Case cases[] = {
        {"a*b", LPC_EEPROM_ERROR_FILENAME_INVALID_CHARACTER},
        {"a\tb", LPC_EEPROM_ERROR_FILENAME_INVALID_CHARACTER},
        {"a\"b", LPC_EEPROM_ERROR_FILENAME_INVALID_CHARACTER},
        {"a\\b", LPC_EEPROM_ERROR_FILENAME_INVALID_CHARACTER},
        {"\x7f", LPC_EEPROM_ERROR_FILENAME_INVALID_CHARACTER},
        {std::string(33, 'n'), LPC_EEPROM_ERROR_FILENAME_TOO_LONG},
        {name32, LPC_EEPROM_ERROR_NONE},
        {"with blank", LPC_EEPROM_ERROR_NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eeprom_fcreate(c.name.c_str(), 1), c.result) << c.name;
    }
    EXPECT_EQ(eeprom_fgetx(name32.c_str()), 1);
    EXPECT_EQ(eeprom_fgetx("with blank"), 2);
    EXPECT_EQ(eeprom_fgetx("missing"), -1);

    const eepromFat_t before = eepromFat;
    EXPECT_EQ(eeprom_fcreate("with blank", 5), LPC_EEPROM_ERROR_FILENAME_ALREADY_EXISTS);
    EXPECT_EQ(eeprom_fcreate("zero", 0), LPC_EEPROM_ERROR_FCREATE_NUMBYTES_ZERO);
    EXPECT_TRUE(sameTable(eepromFat, before));
    // One byte is enough, because both calls fail on the name before data is moved.
    Bytes none(1);
    EXPECT_EQ(eeprom_fread("missing", none.data()), LPC_EEPROM_ERROR_FILENAME_DOES_NOT_EXIST);
    EXPECT_EQ(eeprom_fwrite("a*b", none.data()), LPC_EEPROM_ERROR_FILENAME_INVALID_CHARACTER);
    // Creating and looking up files works on the table in memory, so the whole test causes no bus
    // traffic.
    EXPECT_TRUE(wire().empty());
}

TEST_F(Eeprom, SpaceAndEntriesRunOut)
{
    restoreTable({kTable});
    // The table leaves 8192 - 4610 = 3582 bytes: 3583 is one too many, 3582 fills the device
    // exactly, and then not even one byte is left.
    EXPECT_EQ(eeprom_fcreate("big", 3583), LPC_EEPROM_ERROR_FCREATE_NUMBYTES_AVAILABLE_EXCEEDED);
    EXPECT_EQ(eeprom_fcreate("big", 3582), LPC_EEPROM_ERROR_NONE);
    EXPECT_EQ(eeprom_fcreate("one", 1), LPC_EEPROM_ERROR_FCREATE_NUMBYTES_AVAILABLE_EXCEEDED);

    restoreTable({kTable});
    // With the table's own entry these 127 files make 128. They take one byte apiece and end at
    // 4737, so the next refusal is due to the number of entries and not to space.
    for (int i = 1; i <= 127; ++i) {
        ASSERT_EQ(eeprom_fcreate(("f" + std::to_string(i)).c_str(), 1), LPC_EEPROM_ERROR_NONE) << i;
    }
    EXPECT_EQ(eeprom_fcreate("f128", 1), LPC_EEPROM_ERROR_FCREATE_NUMFILES_EXCEEDED);
    EXPECT_EQ(eepromFat.nEntries, 128);
}

TEST_F(Eeprom, WithoutATableNothingIsCreatedOrSaved)
{
    // The device as delivered: every byte 0xFF.
    EXPECT_EQ(eeprom_drestore(), LPC_EEPROM_ERROR_DIRECTORY_DOES_NOT_EXIST);
    EXPECT_EQ(eeprom_fcreate("x", 10), LPC_EEPROM_ERROR_DIRECTORY_DOES_NOT_EXIST);
    sim.clearLog();
    EXPECT_EQ(eeprom_dsave(), LPC_EEPROM_ERROR_DIRECTORY_DOES_NOT_EXIST);
    EXPECT_TRUE(wire().empty());
    // The refused restore and create must leave the table as empty as SetUp() made it.
    EXPECT_EQ(eepromFat.nEntries, 0);
}

TEST_F(Eeprom, OnlyTablesThisDriverCouldHaveWrittenAreLoaded)
{
    const std::vector<File> good {kTable, {"cal", 4610, 100}, {"b", 4710, 50}};
    restoreTable(good);
    // A good table is in memory before the bad ones are tried, so a restore that copied before
    // checking would show as a change.
    const eepromFat_t before = eepromFat;

    struct Case {
        const char* what;
        Bytes image;
    };
    Bytes trailing = tableImage(3, good);
    // Byte 33 of an entry is the high byte of its start address, so entry 5 gets start 256 while
    // nEntries is 3.
    trailing[2 + 36 * 5 + 33] = 1; // an entry past nEntries that is not empty
    // The cases keep other rules intact where they can, so that one rule is tested at a time. With
    // entry 1 at 4600, for example, entry 2 follows at 4700 without a gap, and the fault left is
    // the overlap with the table, which ends at 4610.
    const Case cases[] = {
        {"nEntries 200", tableImage(200, good)},
        {"nEntries 0", tableImage(0, {})},
        {"nEntries -1", tableImage(-1, good)},
        {"entry 1 at 4600", tableImage(3, {kTable, {"cal", 4600, 100}, {"b", 4700, 50}})},
        {"entry 2 ending at 8200", tableImage(3, {kTable, {"cal", 4610, 100}, {"b", 4710, 3490}})},
        {"an empty file", tableImage(3, {kTable, {"cal", 4610, 0}, {"b", 4610, 50}})},
        {"a gap", tableImage(3, {kTable, {"cal", 4610, 100}, {"b", 4711, 50}})},
        {"no table entry", tableImage(2, {{"cal", 0, 4610}, {"b", 4610, 50}})},
        {"the table's entry too short", tableImage(2, {{"eepromFat", 0, 4609}, {"b", 4609, 50}})},
        {"an entry past nEntries", trailing},
    };
    for (const Case& c : cases) {
        load(c.image);
        EXPECT_EQ(eeprom_drestore(), LPC_EEPROM_ERROR_DIRECTORY_DOES_NOT_EXIST) << c.what;
        EXPECT_TRUE(sameTable(eepromFat, before)) << c.what;
    }

    // The stored table is valid here, so the failed transfer is what must be reported, with a
    // different error from that for a bad table.
    load(tableImage(3, good));
    sim.must(kDevice + "nak-transfer 1");
    EXPECT_EQ(eeprom_drestore(), LPC_EEPROM_ERROR_FREAD_READ_ERROR);
    EXPECT_TRUE(sameTable(eepromFat, before));

    // The largest table there can be still loads.
    std::vector<File> full {kTable};
    // Files of one byte follow one another from 4610 (i = 1) to 4736 (i = 127), which gives the
    // full 128 entries.
    for (UINT16 i = 1; i < 128; ++i) {
        full.push_back({"f" + std::to_string(i), static_cast<UINT16>(4609 + i), 1});
    }
    load(tableImage(128, full));
    EXPECT_EQ(eeprom_drestore(), LPC_EEPROM_ERROR_NONE);
    EXPECT_EQ(eepromFat.nEntries, 128);
}

TEST_F(Eeprom, FileTransfersReportTheirFailures)
{
    restoreTable({kTable, {"cal", 4610, 100}});
    const Bytes d = pattern(100, 5);
    // The refusal hits just the next transfer, here the first piece of the write, so the same call
    // repeated below must succeed. The read is tested in the same way.
    sim.must(kDevice + "nak-transfer 1");
    EXPECT_EQ(eeprom_fwrite("cal", d.data()), LPC_EEPROM_ERROR_FWRITE_WRITE_ERROR);
    EXPECT_EQ(eeprom_fwrite("cal", d.data()), LPC_EEPROM_ERROR_NONE);
    Bytes back(100);
    sim.must(kDevice + "nak-transfer 1");
    EXPECT_EQ(eeprom_fread("cal", back.data()), LPC_EEPROM_ERROR_FREAD_READ_ERROR);
    EXPECT_EQ(eeprom_fread("cal", back.data()), LPC_EEPROM_ERROR_NONE);
    EXPECT_EQ(back, d);
}

} // namespace
