/*
 * Simulates the power microcontroller's registers, with the I2C bus on one side and scripted
 * commands on the other. write picks a register by its first byte and, from 0x80 up, hands the
 * rest to writeRegister, which checks the length before it acts; read returns the register picked
 * last. Event commands go through raise, which collects flags in status_ and holds the service
 * line low until the host reads them. While the boot loader is active, bus reads and writes go to
 * it instead, but commands and the watchdog timer still work on this object.
 */
#include "PowerMcu.h"

#include "Board.h"
#include "Hex.h"
#include "Numbers.h"

namespace boardsim {

namespace {

// Register numbers of the host's register map.
constexpr std::uint8_t kRegStatus = 0x00;
constexpr std::uint8_t kRegRevision = 0x01;
constexpr std::uint8_t kRegPresetRequest = 0x02;
constexpr std::uint8_t kRegIrAddress = 0x03;
constexpr std::uint8_t kRegIrCommand = 0x04;
constexpr std::uint8_t kRegKnob = 0x05;
constexpr std::uint8_t kRegFrontSwitch = 0x06;
constexpr std::uint8_t kRegBootReason = 0x07;
constexpr std::uint8_t kRegFactoryRevision = 0x08;
constexpr std::uint8_t kRegReadByte = 0x09;

constexpr std::uint8_t kRegBootLoad = 0x80;
constexpr std::uint8_t kRegHostUp = 0x81;
constexpr std::uint8_t kRegShutdownDelay = 0x82;
constexpr std::uint8_t kRegRequestStandby = 0x83;
constexpr std::uint8_t kRegAnalogPower = 0x85;
constexpr std::uint8_t kRegIrCodeFirst = 0x86; // 0x86 address, 0x87 on, 0x88 off, 0x89 toggle, 0x8A mute
constexpr std::uint8_t kRegIrCodeLast = 0x8A;
constexpr std::uint8_t kRegVrxConfig = 0x8B;
constexpr std::uint8_t kRegRequestFastStart = 0x8C;
constexpr std::uint8_t kRegRequestAsleep = 0x8D;
constexpr std::uint8_t kRegRequestAddress = 0x8E;
constexpr std::uint8_t kRegWatchdog = 0x8F;

// Reported in register 0x07 after a lapse; the log text in watchdogLapsed names the same number.
constexpr std::uint8_t kWatchdogLapsedReason = 5;

// How many data bytes each write register takes; 0 for no such register.
std::size_t dataBytesOf(std::uint8_t reg)
{
    switch (reg) {
    case kRegHostUp:
    case kRegShutdownDelay:
    case kRegRequestStandby:
    case kRegAnalogPower:
    case kRegVrxConfig:
    case kRegRequestFastStart:
    case kRegRequestAsleep:
    case kRegWatchdog:
        return 1;
    case kRegRequestAddress:
        return 4;
    default:
        // The IR code registers take a 16-bit slot and a 16-bit value. Register 0x84 is outside
        // every case and gives 0, as does 0x80, which writeRegister must therefore handle before
        // it asks here.
        return reg >= kRegIrCodeFirst && reg <= kRegIrCodeLast ? 4 : 0;
    }
}

// Needs at least two bytes; 0x34 0x12 gives 0x1234.
std::uint16_t le16(std::span<const std::uint8_t> b)
{
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

const char* irCodeName(std::uint8_t reg)
{
    static const char* const names[] = {"address", "power-on", "power-off", "power-toggle", "mute-toggle"};
    // Valid only for 0x86 to 0x8A, since the register number is the index: 0x88 gives entry 2,
    // "power-off".
    return names[reg - kRegIrCodeFirst];
}

} // namespace

PowerMcu::PowerMcu(const DeviceSite& site)
    : board_(site.board)
    , name_(site.name)
    , bootLoader_(site.board, site.name)
{
    // No flag is set yet, so this drives the line high and gives it a defined level before the
    // first event.
    updateServiceLine();
}

PowerMcu::~PowerMcu()
{
    // The pending callback holds a pointer to this object, so it must not outlive it.
    if (watchdogTimer_) {
        board_.timers().cancel(*watchdogTimer_);
    }
    // With the model gone, the line's pull-up wins.
    board_.gpio().drive(kServiceLine, 1, "pull-up");
}

void PowerMcu::note(const std::string& text)
{
    board_.log().add("note " + name_ + ": " + text);
}

void PowerMcu::raise(std::uint8_t flags)
{
    // Flags add up until the host reads them, so an event that comes before the read does not hide
    // an earlier one. Raising 0 changes nothing.
    status_ |= flags;
    updateServiceLine();
}

void PowerMcu::updateServiceLine()
{
    // The line is active low: with status_ 0 it goes to 1, with any flag set to 0. Every change of
    // status_ has to be followed by this call, or the line and the register disagree.
    board_.gpio().drive(kServiceLine, status_ == 0 ? 1 : 0, "pmcu");
}

// Gives the bytes in bus order, low byte first for the two 16-bit registers. An empty result means
// that the register cannot be read, which read turns into 0xFF; that covers the write registers
// from 0x80 up.
std::vector<std::uint8_t> PowerMcu::registerBytes(std::uint8_t reg) const
{
    switch (reg) {
    case kRegStatus:
        return {status_};
    case kRegRevision:
        return {revision_};
    case kRegPresetRequest:
        return {presetRequest_};
    case kRegIrAddress:
        return {static_cast<std::uint8_t>(irAddress_), static_cast<std::uint8_t>(irAddress_ >> 8)};
    case kRegIrCommand:
        return {static_cast<std::uint8_t>(irCommand_), static_cast<std::uint8_t>(irCommand_ >> 8)};
    case kRegKnob:
        return {knob_};
    case kRegFrontSwitch:
        return {frontSwitch_};
    case kRegBootReason:
        return {bootReason_};
    case kRegFactoryRevision:
        return {factoryRevision_};
    case kRegReadByte: {
        // The lookup uses the address last written to 0x8E and does not advance it, so the host
        // has to write an address for each byte it wants.
        const auto it = memory_.find(memoryAddress_);
        return {it == memory_.end() ? std::uint8_t {0xFF} : it->second};
    }
    default:
        return {};
    }
}

void PowerMcu::read(std::span<std::uint8_t> out)
{
    // This comes before the register path, so reads meant for the boot loader do not clear
    // status_; flags raised meanwhile wait until the application answers again.
    if (bootLoader_.active()) {
        bootLoader_.read(out);
        return;
    }
    // The register's bytes, then nothing driven (0xFF) past its width or
    // for a register that does not exist.
    const std::vector<std::uint8_t> bytes = registerBytes(pointer_);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = i < bytes.size() ? bytes[i] : 0xFF;
    }
    // The flags are cleared only after they were copied out, and an empty read keeps them because
    // the host has seen nothing. Clearing them also releases the service line.
    if (pointer_ == kRegStatus && !out.empty()) {
        status_ = 0;
        updateServiceLine();
    }
}

std::size_t PowerMcu::write(std::span<const std::uint8_t> bytes)
{
    if (bootLoader_.active()) {
        return bootLoader_.write(bytes);
    }
    if (bytes.empty()) {
        return 0;
    }
    const std::uint8_t reg = bytes[0];
    // The pointer stays for later reads, so a host can read the same register again without
    // writing its number. After a write to 0x80 or above it names a register without read bytes,
    // and reads give 0xFF.
    pointer_ = reg;
    // Below 0x80 the byte only chooses what the next read returns; what
    // follows it (the tools send a second byte) is the firmware's to ignore.
    if (reg >= kRegBootLoad) {
        writeRegister(reg, bytes.subspan(1));
    }
    return bytes.size();
}

void PowerMcu::writeRegister(std::uint8_t reg, std::span<const std::uint8_t> data)
{
    // The invoke sequence is checked by the boot loader itself, which also logs a wrong one, so
    // this register skips the length check below.
    if (reg == kRegBootLoad) {
        bootLoader_.invoke(data);
        return;
    }
    const std::size_t wanted = dataBytesOf(reg);
    if (wanted == 0) {
        note("write to undefined register " + hexByte(reg) + " ignored");
        return;
    }
    // The length must match exactly, neither shorter nor longer. The cases below rely on it when
    // they index data[0] to data[3] without a check of their own.
    if (data.size() != wanted) {
        note("register " + hexByte(reg) + " takes " + std::to_string(wanted) + " data byte"
            + (wanted == 1 ? "" : "s") + ", got " + std::to_string(data.size()) + "; ignored");
        return;
    }
    switch (reg) {
    case kRegHostUp:
        hostUp_ = true;
        note("host application is up");
        break;
    case kRegShutdownDelay:
        // The low six bits count, which limits the delay to 63 s: a written 69 (0x45) becomes 5.
        shutdownDelay_ = data[0] & 63;
        note("shutdown delay " + std::to_string(shutdownDelay_) + " s");
        break;
    case kRegRequestStandby:
        note("host asks for standby (full power-down)");
        break;
    case kRegAnalogPower:
        board_.nets().drive("analog-power", data[0] != 0 ? 1 : 0, "pmcu");
        break;
    case kRegVrxConfig:
        writeVrxConfig(data[0]);
        break;
    case kRegRequestFastStart:
        note("host asks for fast start");
        break;
    case kRegRequestAsleep:
        note("host goes to sleep (fast-start standby)");
        break;
    case kRegRequestAddress:
        // The address comes low byte first: 00 10 02 00 gives 0x00021000. The top byte is widened
        // to unsigned before its shift, because as an int it could reach the sign bit.
        memoryAddress_ = static_cast<std::uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16))
            | (static_cast<std::uint32_t>(data[3]) << 24);
        break;
    case kRegWatchdog:
        strokeWatchdog(data[0]);
        break;
    default:
        // Only 0x86 to 0x8A arrive here, as the other registers without a case were turned away
        // above. The first two bytes are the slot, the next two the value.
        writeIrCode(reg, le16(data.first(2)), le16(data.subspan(2, 2)));
        break;
    }
}

void PowerMcu::writeIrCode(std::uint8_t reg, std::uint16_t slot, std::uint16_t value)
{
    if (slot >= irSlots_.size()) {
        note("IR " + std::string(irCodeName(reg)) + " for remote slot " + std::to_string(slot)
            + " ignored: slots are 0 to 3");
        return;
    }
    IrSlot& s = irSlots_[slot];
    // The order must follow the register numbers from 0x86, as in irCodeName: 0x89 has index 3 and
    // sets powerToggle.
    std::uint16_t* fields[] = {&s.address, &s.powerOn, &s.powerOff, &s.powerToggle, &s.muteToggle};
    *fields[reg - kRegIrCodeFirst] = value;
}

// Drives all five nets on each write, so a bit left at 0 pulls its net low. Value 0x2C sets reset,
// wake and power to 1 and the other two to 0.
void PowerMcu::writeVrxConfig(std::uint8_t value)
{
    vrxConfig_ = value;
    Nets& nets = board_.nets();
    nets.drive("vrx.reset", (value & 0x04) != 0 ? 1 : 0, "pmcu");
    nets.drive("vrx.wake", (value & 0x08) != 0 ? 1 : 0, "pmcu");
    nets.drive("vrx.wake-on-int", (value & 0x10) != 0 ? 1 : 0, "pmcu");
    nets.drive("vrx.power", (value & 0x20) != 0 ? 1 : 0, "pmcu");
    nets.drive("vrx.power-follows-mcu", (value & 0x40) != 0 ? 1 : 0, "pmcu");
}

void PowerMcu::strokeWatchdog(std::uint8_t value)
{
    // The old lapse is cancelled first, so at most one is pending; otherwise an earlier timer
    // could still fire after a fresh stroke or a stop.
    if (watchdogTimer_) {
        board_.timers().cancel(*watchdogTimer_);
        watchdogTimer_.reset();
    }
    const std::uint8_t before = watchdogValue_;
    watchdogValue_ = value;
    if (value == 0) {
        if (before != 0) {
            note("watchdog stopped");
        }
        return;
    }
    // A stroke of 30 lapses after 60 s, and the largest value, 255, after 510 s. The widening to
    // Micros comes before the multiplication by kSecond.
    const Micros period = 2 * static_cast<Micros>(value) * kSecond;
    watchdogTimer_ = board_.timers().schedule(board_.clock().now() + period, [this] { watchdogLapsed(); });
    // Strokes that repeat the same value stay out of the log. After a stop or a lapse the value is
    // 0, so the next stroke is logged again.
    if (value != before) {
        note("watchdog armed: lapses after " + std::to_string(2 * value) + " s without a stroke");
    }
}

void PowerMcu::watchdogLapsed()
{
    // The timer has fired, so its id is dropped here and neither the destructor nor the next
    // stroke cancels a finished timer.
    watchdogTimer_.reset();
    note("watchdog lapsed: no stroke for " + std::to_string(2 * watchdogValue_)
        + " s; the host would be reset (power-on reason 5)");
    bootReason_ = kWatchdogLapsedReason;
    // Cleared after the note, which still needs the old value for its text.
    watchdogValue_ = 0;
}

std::string PowerMcu::watchdogState() const
{
    if (watchdogValue_ == 0) {
        return "watchdog off";
    }
    return "watchdog " + std::to_string(watchdogValue_) + " (lapses after "
        + std::to_string(2 * watchdogValue_) + " s without a stroke)";
}

// Shared by the commands that take one byte. args[0] must exist, as it names the command in the
// error; target keeps its old value on any failure.
CommandResult PowerMcu::setByte(
    std::span<const std::string> args, std::uint8_t& target, std::string_view what)
{
    if (args.size() != 2) {
        return CommandResult::fail(std::string(args[0]) + " takes one value");
    }
    const ParsedNumber n = parseNumber(args[1], 0, 0xFF, what);
    if (!n.ok) {
        return CommandResult::fail(n.error);
    }
    target = static_cast<std::uint8_t>(n.value);
    return CommandResult::done();
}

CommandResult PowerMcu::command(std::span<const std::string> args)
{
    static const char* const usage
        = "commands: ir ADDRESS CODE, knob DELTA, switch BITS, shutdown, wakeup, power-fail, flags BITS,"
          " revision N, boot-reason N, factory-revision N, preset N, memory ADDRESS BYTE..., remotes, "
          "watchdog, bsl ...";
    if (args.empty()) {
        return CommandResult::fail(usage);
    }
    const std::string& what = args[0];
    if (what == "ir" && args.size() == 3) {
        const ParsedNumber address = parseNumber(args[1], 0, 0xFFFF, "IR address");
        const ParsedNumber code = parseNumber(args[2], 0, 0xFFFF, "IR code");
        if (!address.ok || !code.ok) {
            return CommandResult::fail(!address.ok ? address.error : code.error);
        }
        irAddress_ = static_cast<std::uint16_t>(address.value);
        irCommand_ = static_cast<std::uint16_t>(code.value);
        raise(kIrCommand);
        return CommandResult::done();
    }
    if (what == "knob" && args.size() == 2) {
        const ParsedNumber delta = parseNumber(args[1], -255, 255, "knob delta");
        if (!delta.ok) {
            return CommandResult::fail(delta.error);
        }
        // An 8-bit counter that wraps, as the firmware keeps it.
        knob_ = static_cast<std::uint8_t>(knob_ + delta.value);
        raise(kRotation);
        return CommandResult::done();
    }
    if (what == "switch" && args.size() == 2) {
        CommandResult r = setByte(args, frontSwitch_, "switch bits");
        if (r.ok) {
            raise(kSwitch);
        }
        return r;
    }
    if (what == "flags" && args.size() == 2) {
        // The value goes into a local first, so a refused one never reaches status_.
        std::uint8_t flags = 0;
        CommandResult r = setByte(args, flags, "flags");
        if (r.ok && (flags & kAck) != 0) {
            return CommandResult::fail("flag 0x01 is the boot loader's ACK; the application never sets it");
        }
        if (r.ok) {
            raise(flags);
        }
        return r;
    }
    if (args.size() == 1 && (what == "shutdown" || what == "wakeup" || what == "power-fail")) {
        raise(what == "shutdown" ? kFastShutdown : what == "wakeup" ? kFastWakeup : kPowerFail);
        return CommandResult::done();
    }
    // These four change what the host reads but raise no flag, so the service line does not move.
    // setByte checks the number of arguments.
    if (what == "revision") {
        return setByte(args, revision_, "revision");
    }
    if (what == "boot-reason") {
        return setByte(args, bootReason_, "boot reason");
    }
    if (what == "factory-revision") {
        return setByte(args, factoryRevision_, "factory revision");
    }
    if (what == "preset") {
        return setByte(args, presetRequest_, "preset request");
    }
    if (what == "memory" && args.size() >= 3) {
        const ParsedNumber address = parseNumber(args[1], 0, 0xFFFFFFFF, "memory address");
        if (!address.ok) {
            return CommandResult::fail(address.error);
        }
        std::vector<std::uint8_t> bytes;
        std::string error;
        // All bytes are parsed before the first is stored, so one bad byte leaves the memory as it
        // was.
        if (!parseBytes(args.subspan(2), bytes, error)) {
            return CommandResult::fail(error);
        }
        auto at = static_cast<std::uint32_t>(address.value);
        for (const std::uint8_t b : bytes) {
            memory_[at++] = b;
        }
        return CommandResult::done();
    }
    if (what == "remotes" && args.size() == 1) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < irSlots_.size(); ++i) {
            const IrSlot& s = irSlots_[i];
            lines.push_back("slot " + std::to_string(i) + " address " + hexWord(s.address) + " power-on "
                + hexWord(s.powerOn) + " power-off " + hexWord(s.powerOff) + " power-toggle "
                + hexWord(s.powerToggle) + " mute-toggle " + hexWord(s.muteToggle));
        }
        return CommandResult::done(std::move(lines));
    }
    // Handled whether or not the boot loader is active, so its faults can be set up before the
    // host invokes it. With nothing after "bsl" it returns the loader's state.
    if (what == "bsl") {
        return bootLoader_.command(args.subspan(1));
    }
    if (what == "watchdog" && args.size() == 1) {
        return CommandResult::done({watchdogState()});
    }
    return CommandResult::fail(usage);
}

std::string PowerMcu::describe() const
{
    std::string out
        = "status " + hexByte(status_) + ", revision " + std::to_string(revision_) + ", " + watchdogState();
    // Shown once the host has written the register, so a written 0 can be told from no write.
    if (vrxConfig_) {
        out += ", vrx config " + hexByte(*vrxConfig_);
    }
    if (hostUp_) {
        out += ", host up";
    }
    if (bootLoader_.active()) {
        out += ", boot loader running";
    }
    return out;
}

} // namespace boardsim
