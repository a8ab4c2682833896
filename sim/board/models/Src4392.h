// SRC4392 sample-rate converter on the DIN board: a register chip with an
// auto-incrementing pointer over 128 registers.
#pragma once

#include "DeviceSite.h"
#include "RegisterFile.h"

namespace boardsim {

class Src4392 : public RegisterFile {
public:
    explicit Src4392(const DeviceSite& site)
        : RegisterFile(0x80, 0)
    {
        (void)site;
    }
    std::string_view model() const override { return "src4392"; }
};

} // namespace boardsim
