// 256 bytes behind a one-byte pointer that steps on with every byte and
// wraps: the shape of a small EEPROM, and a stand-in for any register chip
// that has no model of its own yet. "reg R V..." sets its bytes.
#pragma once

#include "DeviceSite.h"
#include "RegisterFile.h"

namespace boardsim {

class Memory : public RegisterFile {
public:
    explicit Memory(const DeviceSite& site)
        : RegisterFile(256, 0xFF)
    {
        (void)site;
    }
    std::string_view model() const override { return "memory"; }
};

} // namespace boardsim
