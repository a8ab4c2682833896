// The QDM's output channels as bits of a 32-bit channel mask (bit number =
// channel number). A filter slot's record names the channels its filter
// covers in this form, and a listening mode is turned into it to check the
// two against each other.
#pragma once

#include <cstdint>

constexpr std::uint32_t pafBit(unsigned channel)
{
    return std::uint32_t {1} << channel;
}

constexpr std::uint32_t PAF_LEFT = pafBit(0);
constexpr std::uint32_t PAF_RGHT = pafBit(1);
constexpr std::uint32_t PAF_CNTR = pafBit(2);
constexpr std::uint32_t PAF_LTFH = pafBit(3);
constexpr std::uint32_t PAF_LWID = pafBit(4);
constexpr std::uint32_t PAF_RWID = pafBit(5);
constexpr std::uint32_t PAF_LTMD = pafBit(6);
constexpr std::uint32_t PAF_RTMD = pafBit(7);
constexpr std::uint32_t PAF_LSUR = pafBit(8);
constexpr std::uint32_t PAF_RSUR = pafBit(9);
constexpr std::uint32_t PAF_LBAK = pafBit(10);
constexpr std::uint32_t PAF_RBAK = pafBit(11);
constexpr std::uint32_t PAF_SUBW = pafBit(12);
constexpr std::uint32_t PAF_RSUB = pafBit(13);
constexpr std::uint32_t PAF_LTFT = pafBit(14);
constexpr std::uint32_t PAF_RTFT = pafBit(15);
constexpr std::uint32_t PAF_LS1 = pafBit(16);
constexpr std::uint32_t PAF_RS1 = pafBit(17);
constexpr std::uint32_t PAF_LS2 = pafBit(18);
constexpr std::uint32_t PAF_RS2 = pafBit(19);
constexpr std::uint32_t PAF_LTRH = pafBit(20);
constexpr std::uint32_t PAF_RTRH = pafBit(21);
constexpr std::uint32_t PAF_RTFH = pafBit(22);
constexpr std::uint32_t PAF_CS = pafBit(23);
constexpr std::uint32_t PAF_LCS = pafBit(24);
constexpr std::uint32_t PAF_SUB3 = pafBit(25);
constexpr std::uint32_t PAF_RCS = PAF_SUB3;
constexpr std::uint32_t PAF_LTRR = pafBit(26);
constexpr std::uint32_t PAF_RTRR = pafBit(27);
constexpr std::uint32_t PAF_CVH = pafBit(28);
constexpr std::uint32_t PAF_RRS2 = pafBit(29);
constexpr std::uint32_t PAF_SUB4 = pafBit(30);
constexpr std::uint32_t PAF_SUB5 = pafBit(31);

// The subwoofers: a room-correction filter need not cover them.
constexpr std::uint32_t PAF_SUBWOOFERS = PAF_SUBW | PAF_RSUB | PAF_SUB3 | PAF_SUB4 | PAF_SUB5;
