// CS8416 digital-audio receiver on the DIN board: a register chip whose
// identity register (0x7F) reads 0x2X.
#pragma once

#include "DeviceSite.h"
#include "RegisterFile.h"

namespace boardsim {

class Cs8416 : public RegisterFile {
public:
    explicit Cs8416(const DeviceSite& site);
    std::string_view model() const override { return "cs8416"; }
};

} // namespace boardsim
