// AK4617 codec: 20 registers behind an auto-incrementing pointer.
#pragma once

#include "DeviceSite.h"
#include "RegisterChip.h"

namespace boardsim {

class Ak4617 : public RegisterChip {
public:
    explicit Ak4617(const DeviceSite& site)
        : RegisterChip(20, 0)
    {
        (void)site;
    }
    std::string_view model() const override { return "ak4617"; }
};

} // namespace boardsim
