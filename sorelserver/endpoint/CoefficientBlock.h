// The binary "sorelx" block that carries filter coefficients to the QDM
// module through the controller's console queue, and the one-byte checksum
// that the "xfir" and "xiir" commands state for them.
//
// Block layout, all fields little-endian:
//   0   7 bytes   "sorelx" and a NUL
//   7   1 byte    0
//   8   uint16    count of coefficients in this block, 0 to 250
//   10  uint16    index of the block's first coefficient in the whole list
//   12  count x IEEE-754 single precision
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qel {

inline constexpr std::size_t kMaxBlockCoefficients = 250;
inline constexpr std::size_t kBlockHeaderSize = 12;
inline constexpr std::size_t kMaxBlockSize = kBlockHeaderSize + 4 * kMaxBlockCoefficients; // 1012

// The coefficients in the order sent, four little-endian bytes each.
std::vector<std::uint8_t> coefficientBytes(std::span<const float> coefficients);

// One block. At most kMaxBlockCoefficients coefficients; the caller splits
// longer lists (std::length_error otherwise).
std::vector<std::uint8_t> makeCoefficientBlock(std::span<const float> coefficients, std::uint16_t offset);

// The XOR of all bytes, as the QDM module recomputes it over what arrived.
std::uint8_t coefficientChecksum(std::span<const std::uint8_t> bytes);

} // namespace qel
