// The sysfs GPIO files: export, and each exported line's direction, value
// and edge, with the kernel's rules for what a write may hold.
#include "Hex.h"
#include "Kernel.h"

#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>

namespace boardsim {

namespace {

// The text of a sysfs write as the attribute sees it: the kernel ends the
// buffer with a zero byte, so a zero byte that the writer sent along ("1\0")
// ends it early.
std::string_view storedText(std::span<const std::uint8_t> data)
{
    std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
    const std::size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// sysfs_streq: equal, allowing one trailing line end on the written text.
bool sysfsEquals(std::string_view written, std::string_view word)
{
    if (!written.empty() && written.back() == '\n') {
        written.remove_suffix(1);
    }
    return written == word;
}

// kstrtol with base 0: an optional sign, then "0x" hexadecimal, a leading 0
// octal, or decimal, and at most one line end after it.
std::optional<long> kernelLong(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0' && s[1] != '\n') {
        base = 8;
    }
    if (!s.empty() && s.back() == '\n') {
        s.remove_suffix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    for (const char c : s) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= base) {
            return std::nullopt;
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > static_cast<unsigned long long>(LONG_MAX)) {
            return std::nullopt;
        }
    }
    const auto v = static_cast<long>(value);
    return negative ? -v : v;
}

} // namespace

std::string Kernel::gpioContent(const Handle& h) const
{
    const GpioLines& gpio = board_.gpio();
    switch (h.kind) {
    case Kind::GpioDirection:
        return gpio.isOutput(h.line) ? "out\n" : "in\n";
    case Kind::GpioValue:
        return gpio.level(h.line) != 0 ? "1\n" : "0\n";
    case Kind::GpioEdge:
        return std::string(gpioEdgeName(gpio.edge(h.line))) + "\n";
    default:
        return {};
    }
}

KernelResult Kernel::writeGpio(Handle& h, std::span<const std::uint8_t> data)
{
    GpioLines& gpio = board_.gpio();
    TransferLog& log = board_.log();
    // A store sees at most one page.
    if (data.size() > 4096) {
        data = data.first(4096);
    }
    const auto written = static_cast<std::int32_t>(data.size());
    const std::string_view text = storedText(data);
    const std::string shown = quoted(data);

    if (h.kind == Kind::GpioExport) {
        const auto number = kernelLong(text);
        if (!number || *number < 0 || *number >= GpioLines::kCount) {
            log.add("gpio export " + shown + " refused: no such line");
            return {-EINVAL, 0};
        }
        const int line = static_cast<int>(*number);
        if (gpio.exportLine(line) != 0) {
            log.add("gpio " + std::to_string(line) + " export refused: already exported");
            return {-EBUSY, 0};
        }
        log.add("gpio " + std::to_string(line) + " export");
        return {written, 0};
    }

    const std::string name = "gpio " + std::to_string(h.line);
    if (!gpio.exported(h.line)) {
        return {-ENODEV, 0};
    }
    switch (h.kind) {
    case Kind::GpioDirection:
        // "high" and "low" make an output with that level; "out" one that
        // starts low.
        if (sysfsEquals(text, "high")) {
            gpio.setDirection(h.line, true, 1);
            log.add(name + " direction high");
        } else if (sysfsEquals(text, "out") || sysfsEquals(text, "low")) {
            gpio.setDirection(h.line, true, 0);
            log.add(name + " direction " + (sysfsEquals(text, "out") ? "out" : "low"));
        } else if (sysfsEquals(text, "in")) {
            gpio.setDirection(h.line, false, 0);
            log.add(name + " direction in");
        } else {
            log.add(name + " direction " + shown + " refused: not a direction");
            return {-EINVAL, 0};
        }
        return {written, 0};
    case Kind::GpioValue: {
        const auto value = kernelLong(text);
        if (!value) {
            log.add(name + " value " + shown + " refused: not a number");
            return {-EINVAL, 0};
        }
        const int level = *value != 0 ? 1 : 0;
        if (gpio.setValue(h.line, level) != 0) {
            log.add(name + " value " + std::to_string(level) + " refused: the line is an input");
            return {-EPERM, 0};
        }
        log.add(name + " value " + std::to_string(level));
        return {written, 0};
    }
    case Kind::GpioEdge:
        for (const GpioEdge edge : {GpioEdge::None, GpioEdge::Rising, GpioEdge::Falling, GpioEdge::Both}) {
            if (sysfsEquals(text, gpioEdgeName(edge))) {
                gpio.setEdge(h.line, edge);
                log.add(name + " edge " + gpioEdgeName(edge));
                return {written, 0};
            }
        }
        log.add(name + " edge " + shown + " refused: not an edge");
        return {-EINVAL, 0};
    default:
        return {-EINVAL, 0};
    }
}

} // namespace boardsim
