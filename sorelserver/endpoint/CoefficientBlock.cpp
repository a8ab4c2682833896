/*
 * Serialises float coefficients into byte blocks with a fixed byte order, whatever the host's. A
 * block is eight fixed bytes, a 16-bit count, a 16-bit offset and then the values, so 250 of them
 * take 12 + 1000 = 1012 bytes. The checksum is a separate step that the block does not contain.
 */
#include "endpoint/CoefficientBlock.h"

#include <bit>
#include <stdexcept>

namespace qel {

namespace {

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void appendLittleEndian16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

} // namespace

std::vector<std::uint8_t> coefficientBytes(std::span<const float> coefficients)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(4 * coefficients.size());
    for (const float value : coefficients) {
        // The bit pattern is kept exactly: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
        appendLittleEndian32(bytes, std::bit_cast<std::uint32_t>(value));
    }
    return bytes;
}

std::vector<std::uint8_t> makeCoefficientBlock(std::span<const float> coefficients, std::uint16_t offset)
{
    // Checked before anything is built; it also keeps the count within its 16-bit field.
    if (coefficients.size() > kMaxBlockCoefficients) {
        throw std::length_error("a coefficient block holds at most 250 values");
    }
    std::vector<std::uint8_t> block {'s', 'o', 'r', 'e', 'l', 'x', '\0', 0};
    block.reserve(kBlockHeaderSize + 4 * coefficients.size());
    appendLittleEndian16(block, static_cast<std::uint16_t>(coefficients.size()));
    appendLittleEndian16(block, offset);
    const std::vector<std::uint8_t> payload = coefficientBytes(coefficients);
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
}

// Empty input gives 0.
std::uint8_t coefficientChecksum(std::span<const std::uint8_t> bytes)
{
    // XOR is associative, so folding the XOR of 32-bit words down to a byte
    // gives the same value as XOR-ing the bytes one by one.
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : bytes) {
        sum ^= byte;
    }
    return sum;
}

} // namespace qel
