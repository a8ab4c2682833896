#include "Pca9546.h"

#include "Hex.h"

namespace boardsim {

std::size_t Pca9546::write(std::span<const std::uint8_t> bytes)
{
    // With several bytes the last one counts; the upper four bits are not
    // used. The channels switch at the stop condition.
    if (!bytes.empty()) {
        pending_ = static_cast<std::uint8_t>(bytes.back() & 0x0F);
    }
    return bytes.size();
}

void Pca9546::stop()
{
    if (pending_) {
        control_ = *pending_;
        pending_.reset();
    }
}

void Pca9546::read(std::span<std::uint8_t> out)
{
    for (std::uint8_t& b : out) {
        b = control_;
    }
}

std::vector<I2cSegment*> Pca9546::openSegments()
{
    std::vector<I2cSegment*> open;
    for (unsigned ch = 0; ch < channels_.size(); ++ch) {
        if ((control_ & (1U << ch)) != 0) {
            open.push_back(&channels_[ch]);
        }
    }
    return open;
}

I2cSegment* Pca9546::channel(unsigned number)
{
    return number < channels_.size() ? &channels_[number] : nullptr;
}

std::string Pca9546::describe() const
{
    return "channels " + hexByte(control_);
}

} // namespace boardsim
