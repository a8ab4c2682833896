// What both ends of the power microcontroller's boot-loader link agree on:
// load430 on the host, and the simulated boot loader of the board simulator.
//
// The boot loader lives in the microcontroller's own flash and is not part
// of this system; these are the facts about it that the host relies on.
#pragma once

#include "PMCU_commands.h"

#include <array>
#include <cstdint>

// The build sets the invoke sequence from the CMake setting
// MCU430_INVOKE_SEQUENCE, so that load430 and the simulated boot loader can
// never disagree about it.
#ifndef MCU430_INVOKE_SEQUENCE
#error "MCU430_INVOKE_SEQUENCE must name the two invoke bytes (set by mcu430/CMakeLists.txt)"
#endif

// The two bytes that switch the running firmware into its boot loader,
// written as one plain write. The real value is fixed by the boot loader
// programmed into the unit's microcontrollers; the default of the setting
// only stands in for it on the simulated board.
inline constexpr std::array<std::uint8_t, 2> qelInvokeString {MCU430_INVOKE_SEQUENCE};
// The firmware takes the sequence as a write to its boot-load register.
static_assert(qelInvokeString[0] == PMCU_ADDR_BOOTLOAD, "the invoke sequence begins with register 0x80");

// The power microcontroller on I2C bus 1, in 7-bit form.
inline constexpr std::uint8_t BSL_I2C_ADDR = PMCU_I2C_ADDR_8BIT >> 1;

// Every frame begins with this byte, then a 16-bit length and the command.
inline constexpr std::uint8_t BSL_FRAME_HEADER = 0x80;

// An ACK poll writes this byte and reads one byte back; the boot loader
// answers BSL_ACK once it has carried out the last frame.
inline constexpr std::uint8_t BSL_ACK_POLL = 0x00;
inline constexpr std::uint8_t BSL_ACK = PMCU_STAT_ACK;

// Flash is erased in sectors of 512 bytes; a data frame carries at most 512
// data bytes.
inline constexpr std::uint32_t BSL_SECTOR_SIZE = 512;
inline constexpr std::uint32_t BSL_MAX_DATA_BYTES = 512;

// The application's first address. The CRC record (low address, high
// address, CRC-16 of the image, each 32 bits, low byte first) is written
// there with a data frame after the program.
inline constexpr std::uint32_t BSL_APP_START = 0x14400;
inline constexpr std::uint32_t BSL_CRC_RECORD_SIZE = 12;
