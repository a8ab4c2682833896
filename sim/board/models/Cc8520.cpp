/*
 * Models an SPI module that delivers data one transfer late: transfer() meets a data command by
 * filling prepared_, and a later read command clocks that out and empties it. Each non-empty
 * transfer first asks statusBit() for the ready bit, which can be withheld to play a busy module.
 * The text verbs reached through command() only set state, scripted_ and the withholding fields,
 * which later transfers consult.
 */
#include "Cc8520.h"

#include "Hex.h"
#include "Numbers.h"
#include "Verbs.h"

#include <algorithm>

namespace boardsim {

namespace {

// The same value as kWrite in another role: this is a bit in the answer's byte 0, while kWrite is
// a whole command code in the request's byte 0.
constexpr std::uint8_t kReady = 0x80;
constexpr std::uint8_t kWrite = 0x80;
constexpr std::uint8_t kReadN = 0x90;
constexpr std::uint8_t kReadBc = 0xA0;

// The commands with data, and their answers' sizes.
struct DataCommand {
    std::uint8_t code;
    std::size_t size;
};
constexpr DataCommand kDataCommands[] = {
    {0xDF, 26}, // chip info
    {0xDE, 14}, // device info
    {0xEE, 15}, // remote-control data
    {0xCA, 25}, // status
    {0xD0, 68}, // statistics
    {0xC5, 41}, // datagram
};

const DataCommand* dataCommand(std::uint8_t code)
{
    for (const DataCommand& c : kDataCommands) {
        if (c.code == code) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace

Cc8520::Cc8520(const DeviceSite& site)
    : board_(site.board)
    , name_(site.name)
{
}

// Counts the answer as well as choosing its bit, so it must run exactly once per transfer. With
// answers_ at 5, "withhold 2" sets withheldAnswer_ to 7: the next answer is ready, the one after
// returns 0, and the reset makes it happen once.
std::uint8_t Cc8520::statusBit()
{
    if (withholdAlways_) {
        return 0;
    }
    ++answers_;
    if (withheldAnswer_ && answers_ == *withheldAnswer_) {
        withheldAnswer_.reset();
        return 0;
    }
    return kReady;
}

void Cc8520::transfer(
    std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx, const SpiSettings& settings)
{
    (void)settings;
    if (tx.empty()) {
        return;
    }
    std::fill(rx.begin(), rx.end(), 0);
    const std::uint8_t code = tx[0];
    const std::uint8_t ready = statusBit();
    // With nothing prepared, a read command matches none of the branches and gets only the status
    // byte and zeros.
    if ((code == kReadN || code == kReadBc) && prepared_) {
        // An rx shorter than the answer gets its start, and the rest is lost with the reset. The
        // answer is used up even when this transfer's ready bit is withheld.
        std::copy_n(prepared_->begin(), std::min(prepared_->size(), rx.size()), rx.begin());
        prepared_.reset();
    } else if (code == kWrite && tx.size() >= 2 && tx[1] > 0) {
        ++datagrams_;
        // The branch has checked that two bytes exist, so the subtraction cannot wrap. A length
        // byte of 10 in a 6-byte transfer logs the 4 bytes that came.
        const std::size_t n = std::min<std::size_t>(tx[1], tx.size() - 2);
        board_.log().add("note " + name_ + ": datagram of " + std::to_string(n) + " bytes ["
            + hexBytes(tx.subspan(2, n)) + "]");
    } else if (const DataCommand* c = dataCommand(code); c != nullptr && ready != 0) {
        // Starting from zeros at the command's full size pads a short script and cuts a long one:
        // three bytes scripted for 0xCA are followed by 22 zeros.
        std::vector<std::uint8_t> data(c->size, 0);
        if (const auto it = scripted_.find(code); it != scripted_.end()) {
            std::copy_n(it->second.begin(), std::min(it->second.size(), data.size()), data.begin());
        }
        // Replaces an earlier answer that was not read yet, so only the latest data command
        // counts.
        prepared_ = std::move(data);
    }
    // The low seven bits come from the data and bit 7 from this transfer's status: a scripted 0x05
    // goes out as 0x85 when ready.
    rx[0] = static_cast<std::uint8_t>((rx[0] & ~kReady) | ready);
}

CommandResult Cc8520::command(std::span<const std::string> args)
{
    static const Verb<Cc8520> kVerbs[] = {
        {"answer", &Cc8520::answer},
        {"withhold", &Cc8520::withhold},
    };
    if (!args.empty()) {
        if (auto done = runVerb<Cc8520>(kVerbs, *this, args[0], args.subspan(1))) {
            return *done;
        }
    }
    return CommandResult::fail("commands: answer COMMAND BYTE..., withhold N|always|off");
}

CommandResult Cc8520::answer(std::span<const std::string> args)
{
    if (args.empty()) {
        return CommandResult::fail("usage: answer COMMAND BYTE...");
    }
    const ParsedNumber code = parseNumber(args[0], 0, 0xFF, "command");
    if (!code.ok) {
        return CommandResult::fail(code.error);
    }
    if (dataCommand(static_cast<std::uint8_t>(code.value)) == nullptr) {
        return CommandResult::fail("command " + hexByte(static_cast<unsigned>(code.value)) + " has no data");
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!parseBytes(args.subspan(1), bytes, error)) {
        return CommandResult::fail(error);
    }
    // The script stays in force for every later use of the command until another "answer" replaces
    // it.
    scripted_[static_cast<std::uint8_t>(code.value)] = std::move(bytes);
    return CommandResult::done();
}

CommandResult Cc8520::withhold(std::span<const std::string> args)
{
    if (args.size() != 1) {
        return CommandResult::fail("usage: withhold N|always|off");
    }
    // Both earlier settings are dropped before the argument is parsed, so at most one kind of
    // withholding is active, and a refused count leaves none.
    withholdAlways_ = args[0] == "always";
    withheldAnswer_.reset();
    if (withholdAlways_ || args[0] == "off") {
        return CommandResult::done();
    }
    const ParsedNumber n = parseNumber(args[0], 1, 1000000, "count");
    if (!n.ok) {
        return CommandResult::fail(n.error);
    }
    withheldAnswer_ = answers_ + static_cast<std::uint64_t>(n.value);
    return CommandResult::done();
}

std::string Cc8520::describe() const
{
    return std::to_string(datagrams_) + " datagrams"
        + (withholdAlways_ || withheldAnswer_ ? std::string(", withholding its ready bit") : std::string());
}

} // namespace boardsim
