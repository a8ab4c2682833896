/*
 * Turns a path into a kind of file and its numbers by cutting known prefixes and numbers off the
 * front of a view until nothing is left over. It looks only at the spelling: whether the bus, node
 * or line exists, and whether the attribute name is known, is for the caller to check. The numbers
 * count only when the kind is not None, since a path such as "/dev/i2c-1x" leaves a at 1.
 */
#include "KernelPaths.h"

#include "GpioLines.h"

#include <string_view>

namespace boardsim {

namespace {

// A decimal number as the kernel writes it in a name: digits only, no
// leading zero unless it is 0, small enough to be a line or bus number.
bool takeNumber(std::string_view& s, int& out)
{
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
        ++n;
    }
    // Four digits at most keep the sum below 10000, far from overflow. "0" passes and "017" does
    // not; on refusal neither s nor out has changed.
    if (n == 0 || n > 4 || (n > 1 && s[0] == '0')) {
        return false;
    }
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out = out * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return true;
}

bool takePrefix(std::string_view& s, std::string_view prefix)
{
    if (s.substr(0, prefix.size()) != prefix) {
        return false;
    }
    s.remove_prefix(prefix.size());
    return true;
}

} // namespace

ParsedPath parsePath(const std::string& path)
{
    ParsedPath p;
    std::string_view s = path;
    if (takePrefix(s, "/dev/i2c-")) {
        if (takeNumber(s, p.a) && s.empty()) {
            p.kind = ParsedPath::Kind::I2cNode;
        }
        return p;
    }
    if (takePrefix(s, "/dev/spidev")) {
        if (takeNumber(s, p.a) && takePrefix(s, ".") && takeNumber(s, p.b) && s.empty()) {
            p.kind = ParsedPath::Kind::SpiNode;
        }
        return p;
    }
    if (!takePrefix(s, "/sys/class/gpio")) {
        return p;
    }
    if (s.empty() || s == "/") {
        p.kind = ParsedPath::Kind::Directory;
        return p;
    }
    if (s == "/export") {
        p.kind = ParsedPath::Kind::GpioExport;
        return p;
    }
    // "/sys/class/gpiochip0" also gets this far, as "chip0", and fails on the prefix.
    if (!takePrefix(s, "/gpio") || !takeNumber(s, p.a) || p.a >= GpioLines::kCount) {
        p.a = -1;
        return p;
    }
    if (s.empty() || s == "/") {
        p.kind = ParsedPath::Kind::Directory;
        return p;
    }
    if (takePrefix(s, "/") && !s.empty() && s.find('/') == std::string_view::npos) {
        p.kind = ParsedPath::Kind::GpioFile;
        p.rest = std::string(s);
    }
    return p;
}

} // namespace boardsim
