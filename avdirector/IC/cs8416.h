// CS8416 digital-audio receiver (I2C register chip), on the DIN board.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT8 CS8416_I2C_ADDR = 0x2E;
constexpr UINT8 CS8416_ADDR_C0X = 0x00;
constexpr UINT8 CS8416_ADDR_C1X = 0x01;
constexpr UINT8 CS8416_ADDR_C2X = 0x02;
constexpr UINT8 CS8416_ADDR_C3X = 0x03;
constexpr UINT8 CS8416_ADDR_C4X = 0x04;
constexpr UINT8 CS8416_ADDR_SAD = 0x05;
constexpr UINT8 CS8416_ADDR_REM = 0x06;
constexpr UINT8 CS8416_ADDR_INM = 0x07;
constexpr UINT8 CS8416_ADDR_IMM = 0x08;
constexpr UINT8 CS8416_ADDR_IML = 0x09;
constexpr UINT8 CS8416_ADDR_RCS = 0x0A;
constexpr UINT8 CS8416_ADDR_AFD = 0x0B;
constexpr UINT8 CS8416_ADDR_RES = 0x0C;
constexpr UINT8 CS8416_ADDR_INS = 0x0D;
// The named registers jump from 0x0D to 0x18; the addresses between have no constant here.
constexpr UINT8 CS8416_ADDR_RAT = 0x18;
constexpr UINT8 CS8416_ADDR_C0S = 0x19;
constexpr UINT8 CS8416_ADDR_C1S = 0x1A;
constexpr UINT8 CS8416_ADDR_C2S = 0x1B;
constexpr UINT8 CS8416_ADDR_C3S = 0x1C;
// Only the upper nibble identifies the chip, so compare after masking with 0xF0.
constexpr UINT8 CS8416_ADDR_IDS = 0x7F; // identity: upper nibble 0x2

// Bus and chip address are given on every call, unlike cs42528_set, which uses the pair remembered
// by its init.
ErrorCode_t cs8416_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data);
// The register's value comes back through `data`; the return value carries only the error.
ErrorCode_t cs8416_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data);
