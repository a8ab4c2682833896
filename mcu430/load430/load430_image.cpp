#include "load430_image.h"

#include "bsl_protocol.h"
#include "crc16.h"
#include "load430_bsl.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t kVectorsLow = 0xFF80;
constexpr std::uint32_t kVectorsHigh = 0xFFFF;
constexpr std::uint32_t kBlockBLow = 0xC400;
// How far past a segment's length its erase reaches.
constexpr std::uint32_t kEraseSlack = 256;
// The last byte of the highest sector the erase may touch: the window's top
// address is a sector of its own, which validateAddress lets the loop erase
// but no frame may fill.
constexpr std::uint32_t kHighestByte = APP_WINDOW_HIGH - 1;

std::uint32_t nextBoundary(std::uint32_t address)
{
    return (address + BSL_SECTOR_SIZE - 1) & ~(BSL_SECTOR_SIZE - 1);
}

bool isApplication(const tMSPMemorySegment& segment)
{
    return load430_segmentArea(segment.ui32MemoryStartAddr) == SegmentArea::Application;
}

int checkNoEmptySegment(const tMSPMemorySegment* first)
{
    for (const tMSPMemorySegment* s = first; s != nullptr; s = s->pNextSegment) {
        if (s->ui32MemoryLength == 0) {
            std::printf("ERROR: The address line @%X has no data after it.\n", s->ui32MemoryStartAddr);
            return LOAD430_EXIT_EMPTY_SEGMENT;
        }
    }
    return LOAD430_EXIT_DONE;
}

// The erase pass's addresses; the highest sector erased on success.
int checkEraseSectors(const tMSPMemorySegment* first, std::uint32_t& highestSector)
{
    for (const tMSPMemorySegment* s = first; s != nullptr; s = s->pNextSegment) {
        if (!isApplication(*s)) {
            continue;
        }
        for (std::uint32_t i = 0; i < load430_eraseSectorCount(*s); ++i) {
            const std::uint32_t sector = load430_eraseSector(*s, i);
            if (const int code = validateAddress(sector)) {
                std::printf("FAIL!\nERROR: Erasing address 0x%x (Code 0x%x).\n", sector, code);
                return LOAD430_EXIT_ERASE;
            }
            highestSector = std::max(highestSector, sector);
        }
    }
    return LOAD430_EXIT_DONE;
}

// The write pass's frame addresses; the first segment written gives the
// program's low address.
int checkWriteFrames(const tMSPMemorySegment* first, std::uint32_t& low, bool& any)
{
    for (const tMSPMemorySegment* s = first; s != nullptr; s = s->pNextSegment) {
        if (!isApplication(*s)) {
            continue;
        }
        if (!any) {
            low = s->ui32MemoryStartAddr;
            any = true;
        }
        for (std::uint32_t i = 0; i < load430_writeFrameCount(*s); ++i) {
            const tWriteFrame frame = load430_writeFrame(*s, i);
            if (const int code = validateAddress(frame.addr)) {
                std::printf("FAIL!\nERROR: Writing address 0x%x (Code 0x%x).\n", frame.addr, code);
                return code;
            }
        }
    }
    return LOAD430_EXIT_DONE;
}

// Lays the accepted segments into an image of 0xFF bytes, each at the
// 512-byte boundary after the one before; any segment that follows an
// accepted one must start exactly there.
int buildImage(const tMSPMemorySegment* first, tProgramImage& image)
{
    std::vector<std::uint8_t> buffer;
    try {
        buffer.assign(std::size_t {image.size} + BSL_SECTOR_SIZE, 0xFF);
    } catch (const std::bad_alloc&) {
        std::printf("ERROR: Failed to allocate CRC buffer of size %d.\n",
            static_cast<int>(image.size + BSL_SECTOR_SIZE));
        return LOAD430_EXIT_NO_MEMORY;
    }
    bool placed = false;
    std::uint32_t next = 0;
    for (const tMSPMemorySegment* s = first; s != nullptr; s = s->pNextSegment) {
        if (placed && s->ui32MemoryStartAddr != next) {
            std::printf("ERROR: The Program isn't contiguous. 0x%x != 0x%x.\n", next, s->ui32MemoryStartAddr);
            return LOAD430_EXIT_NOT_CONTIGUOUS;
        }
        if (!load430_passTakes(*s, "write")) {
            continue;
        }
        // Inside the buffer by construction (the erase pass covered the
        // segment and the image reaches past it); bounded all the same.
        const std::size_t position = s->ui32MemoryStartAddr - image.low;
        const std::size_t room = position < buffer.size() ? buffer.size() - position : 0;
        std::copy_n(s->ui8Buffer, std::min<std::size_t>(s->ui32MemoryLength, room),
            buffer.begin() + static_cast<std::ptrdiff_t>(std::min(position, buffer.size())));
        next = nextBoundary(s->ui32MemoryStartAddr + s->ui32MemoryLength);
        placed = true;
    }
    image.crc = calculateCRC16(buffer.data(), image.size);
    return LOAD430_EXIT_DONE;
}

// The boot loader keeps the CRC record in the sector at 0x14400, which only
// the erase of a program starting there clears; and the erase loop never
// reaches the sector above 0x1C3FF, whose bytes would read back wrong. Both
// runs would end in "reset commanded" with no valid record, so they are
// refused before anything is sent.
int checkWithinErasedArea(const tMSPMemorySegment* first)
{
    bool firstWritten = true;
    for (const tMSPMemorySegment* s = first; s != nullptr; s = s->pNextSegment) {
        if (!isApplication(*s)) {
            continue;
        }
        const std::uint64_t last = std::uint64_t {s->ui32MemoryStartAddr} + s->ui32MemoryLength - 1;
        if (last > kHighestByte) {
            std::printf("ERROR: The segment at 0x%x has bytes up to 0x%llx, above 0x%x.\n", s->ui32MemoryStartAddr,
                static_cast<unsigned long long>(last), kHighestByte);
            return LOAD430_EXIT_OUTSIDE_ERASED;
        }
        if (firstWritten && s->ui32MemoryStartAddr != APP_WINDOW_LOW) {
            std::printf("ERROR: The program starts at 0x%x; it must start at 0x%x, where the CRC record lies.\n",
                s->ui32MemoryStartAddr, APP_WINDOW_LOW);
            return LOAD430_EXIT_OUTSIDE_ERASED;
        }
        firstWritten = false;
    }
    return LOAD430_EXIT_DONE;
}

} // namespace

SegmentArea load430_segmentArea(std::uint32_t start)
{
    if (start >= kVectorsLow && start <= kVectorsHigh) {
        return SegmentArea::Vectors;
    }
    if (start < kBlockBLow) {
        return SegmentArea::BlockA;
    }
    if (start < APP_WINDOW_LOW) {
        return SegmentArea::BlockB;
    }
    return SegmentArea::Application;
}

bool load430_passTakes(const tMSPMemorySegment& segment, const char* pass)
{
    const SegmentArea area = load430_segmentArea(segment.ui32MemoryStartAddr);
    if (area == SegmentArea::BlockA || area == SegmentArea::BlockB) {
        std::printf("\33[31mRejecting invalid %s command for block %s at 0x%x.\33[0m\n", pass,
            area == SegmentArea::BlockA ? "A" : "B", segment.ui32MemoryStartAddr);
    }
    return area == SegmentArea::Application;
}

std::uint32_t load430_eraseSectorCount(const tMSPMemorySegment& segment)
{
    return static_cast<std::uint32_t>(
        (std::uint64_t {segment.ui32MemoryLength} + kEraseSlack + BSL_SECTOR_SIZE - 1) / BSL_SECTOR_SIZE);
}

std::uint32_t load430_eraseSector(const tMSPMemorySegment& segment, std::uint32_t index)
{
    return segment.ui32MemoryStartAddr + index * BSL_SECTOR_SIZE;
}

std::uint32_t load430_writeFrameCount(const tMSPMemorySegment& segment)
{
    return static_cast<std::uint32_t>(
        (std::uint64_t {segment.ui32MemoryLength} + chunk_size - 1) / chunk_size);
}

tWriteFrame load430_writeFrame(const tMSPMemorySegment& segment, std::uint32_t index)
{
    const std::uint32_t offset = index * chunk_size;
    return {segment.ui32MemoryStartAddr + offset, segment.ui8Buffer + offset,
        std::min(chunk_size, segment.ui32MemoryLength - offset)};
}

int load430_checkImage(const tMSPMemorySegment* first, tProgramImage& image)
{
    image = {};
    std::uint32_t highestSector = 0;
    bool any = false;
    int status = checkNoEmptySegment(first);
    if (status == LOAD430_EXIT_DONE) {
        status = checkEraseSectors(first, highestSector);
    }
    if (status == LOAD430_EXIT_DONE) {
        status = checkWriteFrames(first, image.low, any);
    }
    if (status != LOAD430_EXIT_DONE) {
        return status;
    }
    if (!any) {
        std::printf("ERROR: No segment of the file lies in the application area 0x%x - 0x%x.\n",
            APP_WINDOW_LOW, APP_WINDOW_HIGH);
        return LOAD430_EXIT_NOTHING_TO_WRITE;
    }
    image.high = highestSector + BSL_SECTOR_SIZE;
    image.size = image.high - image.low;
    if (image.size > UPDATE_SIZE_LIMIT) {
        std::printf("Program size is 0x%x (%d), as 0x%x - 0x%x.\n", image.size, static_cast<int>(image.size),
            image.high, image.low);
        std::printf("ERROR:  The Program isn't expected to be this large. (%d bytes, top 0x%x)\n",
            static_cast<int>(image.size), image.high);
        return LOAD430_EXIT_TOO_LARGE;
    }
    status = buildImage(first, image);
    if (status != LOAD430_EXIT_DONE) {
        return status;
    }
    return checkWithinErasedArea(first);
}
