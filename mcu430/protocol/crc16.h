// The boot loader's checksum: CRC-16/CCITT-FALSE (polynomial 0x1021,
// initial value 0xFFFF, most significant bit first, no reflection, no final
// XOR). It guards each data frame and the program image as a whole.
#pragma once

#include <cstddef>
#include <cstdint>

std::uint16_t calculateCRC16(const std::uint8_t* data, std::size_t length);
