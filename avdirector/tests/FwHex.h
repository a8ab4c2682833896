// Intel-HEX text for the firmware-update tests, and the VRX module's
// frames as the simulator logs them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace fwhex {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

inline std::string hexByte(unsigned value)
{
    char text[4];
    (void)std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// One record with its checksum: ":" count address type data checksum.
inline std::string record(unsigned type, unsigned address, const Bytes& data)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string text = ":" + hexByte(static_cast<unsigned>(data.size())) + hexByte(address >> 8) + hexByte(address)
        + hexByte(type);
    for (const std::uint8_t b : data) {
        text += hexByte(b);
        sum += b;
    }
    return text + hexByte(0x100 - (sum & 0xFF));
}

inline std::string endOfFile()
{
    return ":00000001FF";
}

// The data of record n of a test image: 16 bytes that differ per record.
inline Bytes recordData(unsigned n)
{
    Bytes data;
    for (unsigned i = 0; i < 16; ++i) {
        data.push_back(static_cast<std::uint8_t>(n * 7 + i * 3 + 1));
    }
    return data;
}

// An extended linear address record for `upper`, `count` 16-byte data
// records from address 0, and the end-of-file record, one per line.
inline Strings image(unsigned count, unsigned upper = 0)
{
    Strings lines {record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)})};
    for (unsigned n = 0; n < count; ++n) {
        lines.push_back(record(0, n * 16, recordData(n)));
    }
    lines.push_back(endOfFile());
    return lines;
}

// Writes the lines, each ended by "\r\n" but the last when `lastEnded` is
// false.
inline void write(const std::string& path, const Strings& lines, bool lastEnded = true)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out << lines[i] << (i + 1 < lines.size() || lastEnded ? "\r\n" : "");
    }
}

// The bytes the host wrote to the module (0x5C on bus 1), one entry per
// write: "04 01 C2 00 09".
inline Strings moduleWrites(const Strings& log)
{
    const std::string prefix = "i2c 1 0x5C W[";
    Strings out;
    for (const std::string& line : log) {
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line.substr(prefix.size(), line.find(']') - prefix.size()));
        }
    }
    return out;
}

inline bool isFlashFrame(const std::string& write)
{
    return write.size() > 9 && write.substr(3, 5) == "01 CF";
}

} // namespace fwhex
