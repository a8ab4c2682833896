// PCM9211 digital-audio receiver: 128 registers behind an auto-incrementing
// pointer.
#pragma once

#include "DeviceSite.h"
#include "RegisterChip.h"

namespace boardsim {

class Pcm9211 : public RegisterChip {
public:
    explicit Pcm9211(const DeviceSite& site)
        : RegisterChip(0x80, 0)
    {
        (void)site;
    }
    std::string_view model() const override { return "pcm9211"; }
};

} // namespace boardsim
