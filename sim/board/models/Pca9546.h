// PCA9546: 4-channel I2C switch. Its one control register's low four bits
// connect channels 0 to 3; a device behind a channel hears the bus only
// while that channel is connected. Devices are attached behind a channel as
// "BUS:0xSWITCH.CHANNEL".
#pragma once

#include "DeviceSite.h"
#include "I2cDevice.h"
#include "I2cSegment.h"

#include <array>
#include <optional>

namespace boardsim {

class Pca9546 : public I2cDevice {
public:
    explicit Pca9546(const DeviceSite& site) { (void)site; }
    std::string_view model() const override { return "pca9546"; }
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    void read(std::span<std::uint8_t> out) override;
    void stop() override;
    std::vector<I2cSegment*> openSegments() override;
    I2cSegment* channel(unsigned number) override;
    std::string describe() const override;

private:
    std::uint8_t control_ = 0;
    std::optional<std::uint8_t> pending_;
    std::array<I2cSegment, 4> channels_;
};

} // namespace boardsim
