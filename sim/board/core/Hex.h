// Byte strings as the log and the control socket show them: "C9 36".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace boardsim {

std::string hexBytes(std::span<const std::uint8_t> bytes);
// "0x24"
std::string hexByte(unsigned value);
// "0x36C9"
std::string hexWord(unsigned value);
// Bytes from a client as a quoted C string, so that the log shows exactly
// what was written: "out\0", "192\n", "\xff".
std::string quoted(std::span<const std::uint8_t> bytes);

} // namespace boardsim
