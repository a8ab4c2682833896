// The power microcontroller's boot loader, as load430 relies on it.
//
// The application enters it when register 0x80 is written with the invoke
// sequence (qelInvokeString, the setting shared with load430). From then on
// every write is a frame or an ACK poll:
//
//   erase   80 02 00 12 AL AM AH            erases the 512-byte sector holding
//                                           the address to 0xFF
//   write   80 LL LH 10 AL AM AH data CL CH programs up to 512 bytes by AND
//                                           (flash bits only clear); CL CH is
//                                           the CRC-16 of the data
//   reset   80 06 00 1A 00 00 00 00         starts the application again
//   poll    00, then a 1-byte read          0x01 once the last frame (or the
//                                           invoke) is carried out, 0x80 when
//                                           it was refused, 0x00 while none is
//
// A read after a frame returns 8 bytes: 00, then a framed message 80 02 00
// 3B RESULT and the CRC-16 of [3B RESULT] (RESULT 0 done, 1 malformed frame,
// 2 wrong checksum, 3 address outside the flash, 4 unknown command).
//
// Flash: the application area 0x14400 to 0x1C5FF (the window load430 writes,
// 0x1C400 included, and the rest of that sector). It starts out holding the
// old application, all bytes 0x00, so that a sector written without being
// erased shows.
//
// The CRC record: load430 writes {low, high, CRC} (12 bytes) with a data
// frame at 0x14400, the program's own first address, after the program. The
// model tells it from program data by this rule: a 12-byte data frame at
// 0x14400 that arrives after 0x14400 was programmed since its sector was
// last erased is the CRC record. It is kept apart from the flash; erasing
// the sector at 0x14400 forgets it. On reset the model notes whether the
// record's CRC matches the flash between its low and high address.
//
// Faults: "never-enter" leaves the application running whatever is
// invoked; "no-ack N [erase|write]" drops the N-th frame (of that kind)
// after each entry without ever acknowledging it.
#pragma once

#include "Board.h"
#include "CommandResult.h"
#include "bsl_protocol.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

class PowerMcuBootLoader {
public:
    static constexpr std::uint32_t kFlashStart = BSL_APP_START;
    static constexpr std::uint32_t kFlashEnd = 0x1C600; // one past the last byte

    PowerMcuBootLoader(Board& board, std::string name);

    bool active() const { return active_; }
    // The application's register 0x80 was written with `data`.
    void invoke(std::span<const std::uint8_t> data);
    // The bus while the boot loader runs.
    std::size_t write(std::span<const std::uint8_t> bytes);
    void read(std::span<std::uint8_t> out);

    // "bsl ..." commands: state, never-enter on|off, no-ack N [erase|write],
    // no-ack off, flash ADDRESS COUNT, crc-record.
    CommandResult command(std::span<const std::string> args);
    std::string describe() const;

private:
    enum class Kind { Any, Erase, Write };
    enum Result : std::uint8_t {
        kDone = 0,
        kMalformed = 1,
        kBadChecksum = 2,
        kOutsideFlash = 3,
        kUnknown = 4
    };
    enum class Reading { Nothing, Ack, Reply };
    struct NoAck {
        unsigned frame;
        Kind kind;
    };
    struct CrcRecord {
        std::uint32_t low;
        std::uint32_t high;
        std::uint32_t crc;
    };

    void note(const std::string& text);
    void frame(std::span<const std::uint8_t> bytes);
    bool dropped(Kind kind);
    Result erase(std::span<const std::uint8_t> bytes);
    Result program(std::span<const std::uint8_t> bytes);
    void reset();
    void finish(Result result);
    CommandResult dumpFlash(std::span<const std::string> args) const;
    CommandResult setNoAck(std::span<const std::string> args);
    std::string recordText() const;

    Board& board_;
    std::string name_;
    bool active_ = false;
    bool neverEnter_ = false;
    std::optional<NoAck> noAck_;

    // Since the last entry.
    unsigned frames_ = 0;
    unsigned erases_ = 0;
    unsigned writes_ = 0;

    std::uint8_t ack_ = 0;
    Reading reading_ = Reading::Nothing;
    std::vector<std::uint8_t> reply_;

    std::vector<std::uint8_t> flash_;
    bool startProgrammed_ = false; // 0x14400 programmed since its sector's erase
    std::optional<CrcRecord> record_;
};

} // namespace boardsim
