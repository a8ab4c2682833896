/*
 * Simulates a paged memory chip through the phases of a bus transfer. start() refuses while a
 * write cycle runs, write() takes two address bytes and then data, and stop() begins the cycle if
 * data came. address_ outlives the transfer, so a read carries on from where an earlier write or
 * read left it. The text commands work on bytes_ directly, without the bus or the write cycle.
 */
#include "Eeprom.h"

#include "Hex.h"
#include "Numbers.h"
#include "Verbs.h"

#include <algorithm>

namespace boardsim {

namespace {
constexpr std::size_t kDumpLine = 16;
constexpr std::int64_t kMostCycleMs = 1000;
} // namespace

Eeprom::Eeprom(const DeviceSite& site)
    : board_(site.board)
    , name_(site.name)
{
    bytes_.fill(0xFF);
}

bool Eeprom::busy() const
{
    // The chip answers again at exactly busyUntil_, so a cycle of 0 ms never makes it busy.
    return board_.clock().now() < busyUntil_;
}

bool Eeprom::start(bool read)
{
    if (busy()) {
        board_.log().add("note " + name_ + ": addressed during its write cycle");
        // Goes through nak_ even though the answer is no, so that a host polling for the end of
        // the cycle advances the "nak-transfer" count with each try.
        return nak_.answers(false);
    }
    if (!read) {
        // Only a write brings a new address; a read must leave address_ as it was set.
        addressBytes_ = 0;
    }
    return nak_.answers(true);
}

std::size_t Eeprom::write(std::span<const std::uint8_t> bytes)
{
    for (const std::uint8_t b : bytes) {
        if (addressBytes_ < 2) {
            // The first byte replaces the whole address and the second fills its low half: 0x21
            // then 0x05 gives 0x2105, which the modulo brings to 0x0105.
            address_ = addressBytes_ == 0 ? static_cast<std::size_t>(b) << 8 : (address_ | b);
            address_ %= kSize;
            ++addressBytes_;
            continue;
        }
        bytes_[address_] = b;
        // Only the offset within the page advances: after 0x3F the page start 0x20 plus (0x3F + 1)
        // % 32 = 0 gives 0x20, so a long write overwrites its own page's start.
        const std::size_t page = address_ - address_ % kPage;
        address_ = page + (address_ + 1) % kPage;
        // Set by data alone, so a write that only positions the address for a read starts no
        // cycle.
        wrote_ = true;
    }
    return bytes.size();
}

void Eeprom::read(std::span<std::uint8_t> out)
{
    for (std::uint8_t& b : out) {
        b = bytes_[address_];
        address_ = (address_ + 1) % kSize;
    }
}

void Eeprom::stop()
{
    nak_.stopped();
    if (wrote_) {
        // The cycle runs from the stop, not from the last byte. Clearing wrote_ keeps the stop of
        // a following read from starting another.
        busyUntil_ = board_.clock().now() + cycle_;
        wrote_ = false;
    }
}

CommandResult Eeprom::command(std::span<const std::string> args)
{
    static const Verb<Eeprom> kVerbs[] = {
        {"blank", &Eeprom::blank},
        {"load", &Eeprom::load},
        {"dump", &Eeprom::dump},
        {"write-cycle", &Eeprom::writeCycle},
    };
    if (auto done = nak_.command(args)) {
        return *done;
    }
    if (!args.empty()) {
        if (auto done = runVerb<Eeprom>(kVerbs, *this, args[0], args.subspan(1))) {
            return *done;
        }
    }
    return CommandResult::fail(std::string("commands: blank, load ADDRESS BYTE..., dump ADDRESS COUNT, "
                                           "write-cycle MS, ")
        + ChosenNak::kUsage);
}

CommandResult Eeprom::blank(std::span<const std::string> args)
{
    if (!args.empty()) {
        return CommandResult::fail("usage: blank");
    }
    bytes_.fill(0xFF);
    return CommandResult::done();
}

CommandResult Eeprom::load(std::span<const std::string> args)
{
    if (args.size() < 2) {
        return CommandResult::fail("usage: load ADDRESS BYTE...");
    }
    const ParsedNumber at = parseNumber(args[0], 0, kSize - 1, "address");
    if (!at.ok) {
        return CommandResult::fail(at.error);
    }
    std::vector<std::uint8_t> data;
    std::string error;
    if (!parseBytes(args.subspan(1), data, error)) {
        return CommandResult::fail(error);
    }
    // Everything is parsed and measured before the copy, so a refused load changes no byte.
    if (static_cast<std::size_t>(at.value) + data.size() > kSize) {
        return CommandResult::fail("the bytes run past the end of the device");
    }
    std::copy(data.begin(), data.end(), bytes_.begin() + at.value);
    return CommandResult::done();
}

CommandResult Eeprom::dump(std::span<const std::string> args)
{
    if (args.size() != 2) {
        return CommandResult::fail("usage: dump ADDRESS COUNT");
    }
    const ParsedNumber at = parseNumber(args[0], 0, kSize - 1, "address");
    const ParsedNumber count = parseNumber(args[1], 1, kSize, "count");
    if (!at.ok || !count.ok) {
        return CommandResult::fail(!at.ok ? at.error : count.error);
    }
    // From 8190 a count of 2 reaches the last byte and passes, while 3 gives 8193 and is refused.
    if (static_cast<std::size_t>(at.value + count.value) > kSize) {
        return CommandResult::fail("the bytes run past the end of the device");
    }
    std::vector<std::string> lines;
    // Lines start at the requested address, not at a multiple of 16: 20 bytes from 5 print 16 at 5
    // and 4 at 21.
    for (std::int64_t from = at.value; from < at.value + count.value; from += kDumpLine) {
        const auto n
            = static_cast<std::size_t>(std::min<std::int64_t>(kDumpLine, at.value + count.value - from));
        lines.push_back(hexWord(static_cast<unsigned>(from)) + ": "
            + hexBytes(std::span<const std::uint8_t>(bytes_.data() + from, n)));
    }
    return CommandResult::done(std::move(lines));
}

CommandResult Eeprom::writeCycle(std::span<const std::string> args)
{
    if (args.size() != 1) {
        return CommandResult::fail("usage: write-cycle MS");
    }
    const ParsedNumber ms = parseNumber(args[0], 0, kMostCycleMs, "write cycle");
    if (!ms.ok) {
        return CommandResult::fail(ms.error);
    }
    // Applies from the next stop(); a cycle already under way keeps its end time.
    cycle_ = ms.value * kMillisecond;
    return CommandResult::done();
}

std::string Eeprom::describe() const
{
    return std::to_string(kSize) + " bytes, write cycle " + std::to_string(cycle_ / kMillisecond) + " ms"
        + (busy() ? ", writing" : "");
}

} // namespace boardsim
