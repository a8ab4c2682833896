// The VRX firmware file before the module is touched: the record decoder on
// the edge of a 64 KiB page, the whole-file check on tables of good and bad
// files, and the file name's version. Nothing here reaches a module.
#include "CHexRecord.h"
#include "CaseName.h"
#include "FwHex.h"
#include "XmToFlashwriterDownload.h"
#include "qelTrace.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using namespace fwhex;

// Joins records into file text, ending each one with CR LF, the last included. Whatever a case
// appends therefore starts on a new line.
std::string lines(const Strings& records)
{
    std::string text;
    for (const std::string& r : records) {
        text += r + "\r\n";
    }
    return text;
}

// ------------------------------------------------------------ decoder

struct RecordCase {
    const char* name;
    std::string record;
    CHexRecord::RecordStatus status;
    // Compared only when the status is VALID_DATA; for a refused record the test expects the
    // address to stay untouched, so the cases give 0.
    unsigned address; // of VALID_DATA
};

// The case's name, where the test list shows the parameter.
void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class HexRecordTest : public testing::TestWithParam<RecordCase> { };

TEST_P(HexRecordTest, PlacesDataOnlyWithinItsPage)
{
    const RecordCase& c = GetParam();
    CHexRecord decoder;
    unsigned int count = 0;
    unsigned int address = 0;
    unsigned char out[CHEXRECORD_MAX_DATA] = {};
    // An extended linear address record: its data 0x0800 becomes the upper half of the addresses
    // that follow. A data record at offset 0xFFF0 then lands at 0x0800FFF0.
    const std::string base = record(4, 0, {0x08, 0x00});
    ASSERT_EQ(
        decoder.ProcessRecord(reinterpret_cast<const unsigned char*>(base.c_str()), count, address, out),
        CHexRecord::NEW_ADDRESS);
    // Reset after the base record, so that a zero seen after a refused record means that this
    // second call wrote nothing.
    address = 0;
    EXPECT_EQ(
        decoder.ProcessRecord(reinterpret_cast<const unsigned char*>(c.record.c_str()), count, address, out),
        c.status);
    if (c.status == CHexRecord::VALID_DATA) {
        EXPECT_EQ(address, c.address);
    } else {
        EXPECT_EQ(address, 0u); // nothing handed out
    }
}

// The offset plus the byte count may reach 0x10000 but not pass it. Sixteen bytes from 0xFFF0 end
// exactly there, while from 0xFFF1 they reach 0x10001 and are refused. In the same way 255 bytes
// fit from 0xFF01 but not from 0xFF02. An empty record at 0xFFFF has no byte to place and is
// taken.
INSTANTIATE_TEST_SUITE_P(Records, HexRecordTest,
    testing::Values(RecordCase {"SixteenBytesEndingAt0xFFFF", record(0, 0xFFF0, recordData(0)),
                        CHexRecord::VALID_DATA, 0x0800FFF0},
        RecordCase {"OneByteAt0xFFFF", record(0, 0xFFFF, {0x5A}), CHexRecord::VALID_DATA, 0x0800FFFF},
        RecordCase {"NoBytesAt0xFFFF", record(0, 0xFFFF, {}), CHexRecord::VALID_DATA, 0x0800FFFF},
        RecordCase {
            "SixteenBytesFrom0xFFF1", record(0, 0xFFF1, recordData(0)), CHexRecord::INVALID_RECORD, 0},
        RecordCase {"TwoBytesFrom0xFFFF", record(0, 0xFFFF, {1, 2}), CHexRecord::INVALID_RECORD, 0},
        RecordCase {
            "FullRecordFrom0xFF02", record(0, 0xFF02, Bytes(255, 0x11)), CHexRecord::INVALID_RECORD, 0},
        RecordCase {
            "FullRecordFrom0xFF01", record(0, 0xFF01, Bytes(255, 0x11)), CHexRecord::VALID_DATA, 0x0800FF01}),
    CaseName {});

// ------------------------------------------------------------ whole file

struct FileCase {
    const char* name;
    // A std::string because some cases hold zero bytes: the test hands its size to fmemopen(), so
    // the check also gets what follows a zero.
    std::string text;
    ErrorCode_t result;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HexFileTest : public testing::TestWithParam<FileCase> {
protected:
    static void SetUpTestSuite() { qelTrace_setModuleMask(0); }
    // The test framework builds a new fixture for each case, so nothing an earlier check left in
    // the updater can sway the next result.
    XmToFlashwriterDownloadClass updater;
};

TEST_P(HexFileTest, IsJudgedWholeAndRewound)
{
    const FileCase& c = GetParam();
    std::string text = c.text; // fmemopen wants writable memory
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(updater.checkHexFile(file), c.result);
    // The check must leave the file at its start whatever it decided, bad files included, so that
    // a later reader begins with the first record.
    EXPECT_EQ(std::ftell(file), 0);
    (void)std::fclose(file);
}

const std::string kImage = lines(image(3));
// Neither this nor kData carries a line end. A case adds its own, or leaves it off to test a last
// line without one.
const std::string kEnd = endOfFile();
const std::string kData = record(0, 0x40, recordData(4));

// The literal record's bytes before the checksum add up to 0x1E, and 0xE2 brings the sum to 0x100,
// whose low byte is zero as the format demands. The padding byte 0x1A is accepted behind the end
// record, on that record's own line, and on a line of its own before the records, as long as no
// record follows it on the same line.
INSTANTIATE_TEST_SUITE_P(Good, HexFileTest,
    testing::Values(FileCase {"EndRecordAlone", kEnd, ErrorCode_NO_ERROR},
        FileCase {"ImageWithCrLf", kImage, ErrorCode_NO_ERROR},
        FileCase {"ImageWithLf", ":0400100001020304E2\n" + kEnd + "\n", ErrorCode_NO_ERROR},
        FileCase {"LastLineWithoutLineEnd", ":0400100001020304E2\r\n" + kEnd, ErrorCode_NO_ERROR},
        FileCase {"BlankLinesAfterTheEnd", kImage + "\r\n\r\n\n", ErrorCode_NO_ERROR},
        FileCase {"BlanksAndTabsAfterTheEnd", kImage + "   \t \r\n\t\r\n", ErrorCode_NO_ERROR},
        FileCase {"PaddingAfterTheEnd", kImage + std::string(100, '\x1A'), ErrorCode_NO_ERROR},
        FileCase {
            "PaddingOnTheEndLine", ":0400100001020304E2\r\n" + kEnd + "\x1A\x1A\x1A\r\n", ErrorCode_NO_ERROR},
        FileCase {"PaddingLineBeforeTheRecords", "\x1A\r\n" + kImage, ErrorCode_NO_ERROR},
        FileCase {
            "RecordEndingAt0xFFFF", lines({record(0, 0xFFF0, recordData(1)), kEnd}), ErrorCode_NO_ERROR},
        FileCase {"StartAddressRecords",
            lines({record(3, 0, {0, 0, 0, 0}), record(5, 0, {0, 0, 0, 0}), kEnd}), ErrorCode_NO_ERROR}),
    CaseName {});

// The results tell the faults apart: a missing end record gives ErrorCode_INVALID_FILE, a wrong
// checksum ErrorCode_INVALID_RESULT (0x1E + 0xE3 leaves 1), and misplaced content or a record
// crossing its page ErrorCode_INVALID_PARAMETER. Sixteen bytes from 0xFFF8 would reach 0x10008.
// The strings with a zero byte state their length, 22 being 19 characters of record, CR LF and the
// zero, because a plain literal would be cut there.
INSTANTIATE_TEST_SUITE_P(Bad, HexFileTest,
    testing::Values(FileCase {"NoEndRecord", lines({":0400100001020304E2"}), ErrorCode_INVALID_FILE},
        FileCase {"Checksum", lines({":0400100001020304E3", kEnd}), ErrorCode_INVALID_RESULT},
        FileCase {"RecordCrossing0xFFFF", lines({record(0, 0xFFF8, recordData(1)), kEnd}),
            ErrorCode_INVALID_PARAMETER},
        FileCase {"DataRecordAfterTheEnd", kImage + kData + "\r\n", ErrorCode_INVALID_PARAMETER},
        FileCase {"DataRecordAfterBlankLines", kImage + "\r\n\r\n" + kData, ErrorCode_INVALID_PARAMETER},
        FileCase {"SecondEndRecord", kImage + kEnd, ErrorCode_INVALID_PARAMETER},
        FileCase {"AddressRecordAfterTheEnd", kImage + record(4, 0, {0, 1}), ErrorCode_INVALID_PARAMETER},
        FileCase {"TextAfterTheEnd", kImage + "end\r\n", ErrorCode_INVALID_PARAMETER},
        FileCase {"RecordOnTheEndLine", kEnd + " " + kData + "\r\n", ErrorCode_INVALID_PARAMETER},
        FileCase {
            "RecordBehindPaddingOnTheEndLine", kEnd + "\x1A" + kData + "\r\n", ErrorCode_INVALID_PARAMETER},
        FileCase {"RecordBehindPaddingAfterTheEnd", kImage + "\x1A\x1A" + kData, ErrorCode_INVALID_PARAMETER},
        // The download would never read what follows the mark on its line.
        FileCase {"RecordBehindAMarkBeforeTheEnd", ":0400100001020304E2\x1A" + kData + "\r\n\r\n" + kEnd,
            ErrorCode_INVALID_PARAMETER},
        FileCase {"ZeroByteBeforeTheEnd",
            std::string(":0400100001020304E2\r\n\0", 22) + kData + "\r\n" + kEnd,
            ErrorCode_INVALID_PARAMETER},
        FileCase {"ZeroByteHidingARecordAfterTheEnd", kEnd + std::string("\0", 1) + kData + "\r\n",
            ErrorCode_INVALID_PARAMETER}),
    CaseName {});

// ------------------------------------------------------------ file name

struct NameCase {
    const char* name;
    const char* file;
    ErrorCode_t result;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirmwareNameTest : public testing::TestWithParam<NameCase> {
protected:
    static void SetUpTestSuite() { qelTrace_setModuleMask(0); }
};

// Refused at the name, before the file is opened or the module touched, so
// no board is needed.
TEST_P(FirmwareNameTest, WithoutSixDecimalDigitsIsRefused)
{
    // A new updater for each name, so the state asked for after the refusal comes from this one
    // call.
    XmToFlashwriterDownloadClass updater;
    EXPECT_EQ(
        updater.updateViaFlashwriter(0, 2, 0, false, 0, false, true, GetParam().file), GetParam().result);
    EXPECT_FALSE(updater.resetWithoutWriting());
}

// A path without "_v" gives ErrorCode_INVALID_FILE; a mark not followed by three pairs of decimal
// digits gives ErrorCode_INVALID_PARAMETER. "-1", " 1" and "0A" are two characters wide like a
// proper pair, so checking the width alone would let them through. In the last case "_vault"
// supplies the mark, and the well-formed 62.56.01 further on is not considered.
INSTANTIATE_TEST_SUITE_P(Names, FirmwareNameTest,
    testing::Values(NameCase {"NoVersionMark", "/nowhere/vrx.hex", ErrorCode_INVALID_FILE},
        NameCase {"Letters", "/nowhere/vrx_vAA.BB.CC.hex", ErrorCode_INVALID_PARAMETER},
        NameCase {"Negative", "/nowhere/vrx_v-1.-1.-1.hex", ErrorCode_INVALID_PARAMETER},
        NameCase {"SingleDigits", "/nowhere/vrx_v1.2.3.hex", ErrorCode_INVALID_PARAMETER},
        NameCase {"Blanks", "/nowhere/vrx_v 1. 2. 3", ErrorCode_INVALID_PARAMETER},
        NameCase {"HexadecimalRevision", "/nowhere/vrx_v62.56.0A.hex", ErrorCode_INVALID_PARAMETER},
        // The first "_v" of the path is the one read.
        NameCase {"FirstMarkInAFolder", "/my_vault/vrx_v62.56.01.hex", ErrorCode_INVALID_PARAMETER}),
    CaseName {});

} // namespace
