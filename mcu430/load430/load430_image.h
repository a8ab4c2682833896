// How load430 lays a segment list onto the microcontroller's flash: which
// segments it takes, the sectors it erases and the frames it writes for
// each, and the program image whose CRC goes into the CRC record.
//
// The update sequence and the check that runs before it use these same
// functions, so a file that the check lets through is sent exactly as the
// check computed it, and one that it refuses never reaches the bus.
#pragma once

#include "load430_txt.h"

#include <cstdint>

// Exit statuses of load430 (the shell sees them modulo 256).
inline constexpr int LOAD430_EXIT_DONE = 0;
inline constexpr int LOAD430_EXIT_USAGE = 1; // no argument, or the bus cannot be opened
inline constexpr int LOAD430_EXIT_FILE = 257; // the firmware file cannot be read or is malformed
inline constexpr int LOAD430_EXIT_TRANSFER = -1; // version read, invoke or reset write failed
inline constexpr int LOAD430_EXIT_NO_ACK = -2; // no ACK after the invoke
inline constexpr int LOAD430_EXIT_NO_MEMORY = -3;
inline constexpr int LOAD430_EXIT_NOT_CONTIGUOUS = -4;
inline constexpr int LOAD430_EXIT_CRC_RECORD = -5;
inline constexpr int LOAD430_EXIT_NOTHING_TO_WRITE = -6; // no segment in the application window
inline constexpr int LOAD430_EXIT_EMPTY_SEGMENT = -7; // an address line with no data
// The program does not start at 0x14400 or has bytes above 0x1C3FF: the boot
// loader would keep no valid CRC record for it.
inline constexpr int LOAD430_EXIT_OUTSIDE_ERASED = -8;
inline constexpr int LOAD430_EXIT_VERSION = -10;
inline constexpr int LOAD430_EXIT_ERASE = -13;
inline constexpr int LOAD430_EXIT_TOO_LARGE = -14;
// A failed write frame ends the run with the frame's own code.

// The lowest version of the running firmware that load430 can update;
// older firmware must be updated by JTAG.
inline constexpr int LOAD430_MIN_VERSION = 22;

// Where a segment's start address lies, tested in this order.
enum class SegmentArea {
    Vectors, // 0xFF80 - 0xFFFF: passed over without a word
    BlockA, // 0x0000 - 0xC3FF: refused
    BlockB, // 0xC400 - 0x143FF: refused
    Application, // 0x14400 and above: erased and written
};
SegmentArea load430_segmentArea(std::uint32_t start);
// True for a segment that a pass works on (one in the application area);
// a segment in block A or B gets the pass's red refusal ("erase" or
// "write"), one in the vector area is passed over without a word.
bool load430_passTakes(const tMSPMemorySegment& segment, const char* pass);

// An application segment is erased from its start in 512-byte steps up to
// 256 bytes beyond its length (the boot loader may program up to that far
// when the start is not aligned), so the last sector can lie past its data.
std::uint32_t load430_eraseSectorCount(const tMSPMemorySegment& segment);
std::uint32_t load430_eraseSector(const tMSPMemorySegment& segment, std::uint32_t index);

// An application segment is written in frames of chunk_size bytes, the last
// one holding the rest.
struct tWriteFrame {
    std::uint32_t addr;
    const std::uint8_t* data;
    std::uint32_t size;
};
std::uint32_t load430_writeFrameCount(const tMSPMemorySegment& segment);
tWriteFrame load430_writeFrame(const tMSPMemorySegment& segment, std::uint32_t index);

// The program as the CRC record describes it: from the first application
// segment's start to 512 bytes past the highest sector erased.
struct tProgramImage {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint32_t size = 0;
    std::uint16_t crc = 0;
};

// Checks the whole list before anything is sent: no address line without
// data, every sector and frame address inside the window, something to
// write, a program no larger than UPDATE_SIZE_LIMIT, segments that follow
// each other at 512-byte boundaries, a program that starts at the CRC
// record's sector and has no byte above the highest sector the erase loop
// can reach. Fills `image` and returns 0, or prints what the update would
// have stopped on (or left unusable) and returns its exit status.
int load430_checkImage(const tMSPMemorySegment* first, tProgramImage& image);
