// TPA6130A2 headphone amplifier: control, volume, output impedance and
// version registers (1 to 4; the version reads 0x02).
#pragma once

#include "DeviceSite.h"
#include "RegisterChip.h"

namespace boardsim {

class Tpa6130a2 : public RegisterChip {
public:
    explicit Tpa6130a2(const DeviceSite& site)
        : RegisterChip(5, 0)
    {
        (void)site;
        registers_[kVersionRegister] = kVersion;
    }
    std::string_view model() const override { return "tpa6130a2"; }

private:
    static constexpr std::uint8_t kVersionRegister = 4;
    static constexpr std::uint8_t kVersion = 0x02;
};

} // namespace boardsim
