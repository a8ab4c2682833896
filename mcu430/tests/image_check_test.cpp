// How load430 lays a file onto the flash before anything is sent: the
// sectors and frames of each segment, the program's bounds and CRC, and
// every file the update would have stopped on half-way.
#include "crc16.h"
#include "load430_bsl.h"
#include "load430_image.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// One block of the simulated file; a length of 0 stands for an address line with no data after it.
struct Section {
    std::uint32_t address;
    std::uint32_t length;
};

// Frees the whole list from its head, so a test releases it on every way out.
struct ListDeleter {
    void operator()(tMSPMemorySegment* list) const { load430_cleanUpPointer(list); }
};
using List = std::unique_ptr<tMSPMemorySegment, ListDeleter>;

// A segment list of the given sections, each filled with its own byte.
List makeList(const std::vector<Section>& sections)
{
    std::vector<std::uint32_t> addresses;
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        addresses.push_back(sections[i].address);
        lengths.push_back(sections[i].length);
        // The value depends on the position in the list, so the third section is filled with 0x12.
        // The bytes of all sections lie end to end, in the order of the two other arrays.
        bytes.insert(bytes.end(), sections[i].length, static_cast<std::uint8_t>(0x10 + i));
    }
    return List(load430_parseSRecordArray(
        static_cast<unsigned>(sections.size()), addresses.data(), lengths.data(), bytes.data()));
}

// What one run of the check gave: its status, the program's bounds and CRC, and the exact text it
// printed.
struct Checked {
    int status;
    tProgramImage image;
    std::string output;
};

// Captures standard output only around load430_checkImage(), so that the messages can be compared
// character for character.
Checked check(const std::vector<Section>& sections)
{
    const List list = makeList(sections);
    Checked out {};
    testing::internal::CaptureStdout();
    out.status = load430_checkImage(list.get(), out.image);
    out.output = testing::internal::GetCapturedStdout();
    return out;
}

// Sectors are (length + 256) / 512 rounded up, frames are length / 512 rounded up. So 256 bytes
// take one sector, 257 take two, and 512 take two sectors but a single frame.
TEST(ImageLayout, SectorsReachTwoHundredFiftySixBytesPastTheData)
{
    struct Case {
        std::uint32_t length;
        std::uint32_t sectors;
        std::uint32_t frames;
    };
    const Case cases[] = {{4, 1, 1}, {100, 1, 1}, {256, 1, 1}, {257, 2, 1}, {300, 2, 1}, {512, 2, 1},
        {513, 2, 2}, {0x3E00, 32, 31}};
    for (const Case& c : cases) {
        const List list = makeList({{0x14400, c.length}});
        EXPECT_EQ(load430_eraseSectorCount(*list), c.sectors) << c.length;
        EXPECT_EQ(load430_writeFrameCount(*list), c.frames) << c.length;
    }
    const List list = makeList({{0x14400, 1100}});
    // Indexes count from zero: sector 2 starts at 0x14400 + 2 * 0x200.
    EXPECT_EQ(load430_eraseSector(*list, 2), 0x14800u);
    const tWriteFrame last = load430_writeFrame(*list, 2);
    EXPECT_EQ(last.addr, 0x14800u);
    EXPECT_EQ(last.size, 1100u - 1024u);
    // The frame points into the segment's buffer instead of holding a copy.
    EXPECT_EQ(last.data, list->ui8Buffer + 1024);
}

// Checks both sides of each boundary. The vectors at 0xFF80 to 0xFFFF lie inside the address range
// of block B, so they have to be recognised before it.
TEST(ImageLayout, AreasOfTheMemoryMap)
{
    EXPECT_EQ(load430_segmentArea(0xFF80), SegmentArea::Vectors);
    EXPECT_EQ(load430_segmentArea(0xFFFF), SegmentArea::Vectors);
    EXPECT_EQ(load430_segmentArea(0x0000), SegmentArea::BlockA);
    EXPECT_EQ(load430_segmentArea(0xC3FF), SegmentArea::BlockA);
    EXPECT_EQ(load430_segmentArea(0xC400), SegmentArea::BlockB);
    EXPECT_EQ(load430_segmentArea(0x143FF), SegmentArea::BlockB);
    EXPECT_EQ(load430_segmentArea(0x14400), SegmentArea::Application);
}

TEST(ImageCheck, GoodImagesGiveTheirBoundsAndCrc)
{
    // The 4-byte program: 31 40 00 44 then 0xFF up to 0x14600.
    const std::uint32_t addresses[] = {0x14400};
    const std::uint32_t lengths[] = {4};
    const std::uint8_t program[] = {0x31, 0x40, 0x00, 0x44};
    const List list(load430_parseSRecordArray(1, addresses, lengths, program));
    tProgramImage image;
    EXPECT_EQ(load430_checkImage(list.get(), image), LOAD430_EXIT_DONE);
    EXPECT_EQ(image.low, 0x14400u);
    // high is the end of the last erased sector, not of the data: four bytes at 0x14400 already
    // move it to 0x14600.
    EXPECT_EQ(image.high, 0x14600u);
    EXPECT_EQ(image.size, 0x200u);
    EXPECT_EQ(image.crc, 0x31E3);

    // Two blocks at a boundary, with vectors and a refused block before
    // them: the image holds both blocks and 0xFF between and after.
    const Checked c = check({{0xFF80, 0x80}, {0x4400, 16}, {0x14400, 16}, {0x14600, 8}});
    EXPECT_EQ(c.status, LOAD430_EXIT_DONE) << c.output;
    EXPECT_EQ(c.image.low, 0x14400u);
    EXPECT_EQ(c.image.high, 0x14800u);
    std::vector<std::uint8_t> expected(0x400, 0xFF);
    // The application blocks are the third and fourth sections, hence the fill values 0x12 and
    // 0x13; the skipped sections must leave no trace in the CRC.
    std::fill_n(expected.begin(), 16, 0x12);
    std::fill_n(expected.begin() + 0x200, 8, 0x13);
    EXPECT_EQ(c.image.crc, calculateCRC16(expected.data(), expected.size()));
    // Only the block A segment is reported; the vectors are passed over without a message.
    EXPECT_EQ(c.output, "\33[31mRejecting invalid write command for block A at 0x4400.\33[0m\n");

    // The largest segment that fits: 0x3D00 bytes erase 31 sectors, a
    // program of 0x3E00 bytes; one byte more takes a 32nd sector.
    EXPECT_EQ(check({{0x14400, 0x3D00}}).status, LOAD430_EXIT_DONE);
    EXPECT_EQ(check({{0x14400, 0x3D01}}).status, LOAD430_EXIT_TOO_LARGE);
}

// Each case pins both the exit status and the whole output, so a change to a message or to the
// order of the checks shows up here.
TEST(ImageCheck, RefusedImagesSayWhatTheUpdateWouldHaveStoppedOn)
{
    struct Case {
        const char* name;
        std::vector<Section> sections;
        int status;
        std::string output;
    };
    // Contiguity is measured in erased sectors: 16 bytes at 0x14400 end at 0x14600, and the next
    // segment must start exactly there. At 0x1C400 the length decides which check refuses: 300
    // bytes need a second sector at 0x1C600 and fail as an erase, while one byte needs no second
    // sector and is refused for lying above 0x1C3FF.
    const Case cases[] = {
        {"erase beyond the window", {{0x1C400, 300}}, LOAD430_EXIT_ERASE,
            "\33[31mAddress 0x1c600 is too high.\33[0m\nFAIL!\nERROR: Erasing address 0x1c600 (Code "
            "0x111).\n"},
        {"too large", {{0x14400, 0x3E00}}, LOAD430_EXIT_TOO_LARGE,
            "Program size is 0x4000 (16384), as 0x18400 - 0x14400.\n"
            "ERROR:  The Program isn't expected to be this large. (16384 bytes, top 0x18400)\n"},
        {"not contiguous", {{0x14400, 16}, {0x14800, 8}}, LOAD430_EXIT_NOT_CONTIGUOUS,
            "ERROR: The Program isn't contiguous. 0x14600 != 0x14800.\n"},
        {"vectors after the program", {{0x14400, 16}, {0xFF80, 0x80}}, LOAD430_EXIT_NOT_CONTIGUOUS,
            "ERROR: The Program isn't contiguous. 0x14600 != 0xff80.\n"},
        {"out of order", {{0x14600, 16}, {0x14400, 8}}, LOAD430_EXIT_NOT_CONTIGUOUS,
            "ERROR: The Program isn't contiguous. 0x14800 != 0x14400.\n"},
        {"nothing in the window", {{0xFF80, 0x80}}, LOAD430_EXIT_NOTHING_TO_WRITE,
            "ERROR: No segment of the file lies in the application area 0x14400 - 0x1c400.\n"},
        {"address line with no data", {{0x14400, 16}, {0x14600, 0}}, LOAD430_EXIT_EMPTY_SEGMENT,
            "ERROR: The address line @14600 has no data after it.\n"},
        // The CRC record's sector would stay unerased.
        {"program above 0x14400", {{0x14600, 16}}, LOAD430_EXIT_OUTSIDE_ERASED,
            "ERROR: The program starts at 0x14600; it must start at 0x14400, where the CRC record lies.\n"},
        {"vectors, then a program above 0x14400", {{0xFF80, 0x80}, {0x14600, 16}}, LOAD430_EXIT_OUTSIDE_ERASED,
            "ERROR: The program starts at 0x14600; it must start at 0x14400, where the CRC record lies.\n"},
        // The sector at 0x1C400 is never erased.
        {"bytes above 0x1C3FF", {{0x1C3F0, 32}}, LOAD430_EXIT_OUTSIDE_ERASED,
            "ERROR: The segment at 0x1c3f0 has bytes up to 0x1c40f, above 0x1c3ff.\n"},
        {"a byte at 0x1C400", {{0x1C400, 1}}, LOAD430_EXIT_OUTSIDE_ERASED,
            "ERROR: The segment at 0x1c400 has bytes up to 0x1c400, above 0x1c3ff.\n"},
        {"the last sector, not at 0x14400", {{0x1C200, 512}}, LOAD430_EXIT_OUTSIDE_ERASED,
            "ERROR: The program starts at 0x1c200; it must start at 0x14400, where the CRC record lies.\n"},
    };
    for (const Case& c : cases) {
        // Every case builds its own list, so no result depends on the case before it.
        const Checked out = check(c.sections);
        EXPECT_EQ(out.status, c.status) << c.name;
        EXPECT_EQ(out.output, c.output) << c.name;
    }
}

} // namespace
