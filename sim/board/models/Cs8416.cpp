/*
 * Provides a register file that is all zeros at construction except for the identity in its last
 * register.
 */
#include "Cs8416.h"

namespace boardsim {

namespace {
constexpr std::size_t kRegisters = 0x80;
constexpr std::uint8_t kIdRegister = 0x7F;
constexpr std::uint8_t kIdentity = 0x21; // chip 0x2, revision 1
} // namespace

Cs8416::Cs8416(const DeviceSite& site)
    : RegisterFile(kRegisters, 0)
{
    (void)site;
    registers_[kIdRegister] = kIdentity;
}

} // namespace boardsim
