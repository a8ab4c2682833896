// The video processor's grouped settings: each group's items, then its go
// item, which makes the module take them.
#include "VrxDevice.h"
#include "VrxSteps.h"

namespace {

constexpr UINT8 kVideoPage = 0x0C;

// Items 0xCE to 0xD6, in this order; 0xD7 takes them.
constexpr UINT8 kDetailFirstItem = 0xCE;
constexpr UINT8 kDetailGo = 0xD7;
constexpr UINT8 AVXIO_DetailEnhancementInfo_s::*kDetailFields[] = {
    &AVXIO_DetailEnhancementInfo_s::sharpness_horizontal,
    &AVXIO_DetailEnhancementInfo_s::sharpness_vertical,
    &AVXIO_DetailEnhancementInfo_s::sharpness_diagonal,
    &AVXIO_DetailEnhancementInfo_s::sharpness_overshoot,
    &AVXIO_DetailEnhancementInfo_s::texture_horizontal,
    &AVXIO_DetailEnhancementInfo_s::texture_vertical,
    &AVXIO_DetailEnhancementInfo_s::texture_diagonal,
    &AVXIO_DetailEnhancementInfo_s::texture_overshoot,
    &AVXIO_DetailEnhancementInfo_s::noise_threshold,
};

// Adaptive contrast: the window in items 0xD9 to 0xDC (low 8 bits each),
// the level in 0xD8; 0xDD takes them.
constexpr UINT8 kAceLevel = 0xD8;
constexpr UINT8 kAceWindowFirst = 0xD9;
constexpr UINT8 kAceGo = 0xDD;
constexpr UINT16 AVXIO_WindowInfo_s::*kWindowFields[] = {
    &AVXIO_WindowInfo_s::size_horizontal,
    &AVXIO_WindowInfo_s::size_vertical,
    &AVXIO_WindowInfo_s::position_horizontal,
    &AVXIO_WindowInfo_s::position_vertical,
};

// Gain and offset: red, green and blue as 16-bit items two apart.
struct RgbGroup {
    UINT8 red;
    UINT8 go;
};
constexpr RgbGroup kGain = {0xC7, 0xCD};
constexpr RgbGroup kOffset = {0xC0, 0xC6};

} // namespace

ErrorCode_t VrxDeviceClass::set_detail_enhancement(AVXIO_DetailEnhancementInfo_s& info)
{
    Steps steps(*this, kVideoPage);
    UINT8 item = kDetailFirstItem;
    for (const auto field : kDetailFields) {
        steps.set(item++, info.*field);
    }
    info.device_error = steps.then([this] { return return_vxp_control(); }).set(kDetailGo, UINT8 {0}).result();
    return info.device_error;
}

ErrorCode_t VrxDeviceClass::get_detail_enhancement(AVXIO_DetailEnhancementInfo_s& info)
{
    Steps steps(*this, kVideoPage);
    UINT8 item = kDetailFirstItem;
    for (const auto field : kDetailFields) {
        steps.get(item++, info.*field);
    }
    info.device_error = steps.result();
    return info.device_error;
}

ErrorCode_t VrxDeviceClass::set_adaptive_contrast_enhancement(AVXIO_WindowInfo_s& window, UINT8 level)
{
    Steps steps(*this, kVideoPage);
    UINT8 item = kAceWindowFirst;
    for (const auto field : kWindowFields) {
        steps.set(item++, static_cast<UINT8>(window.*field & 0xFF));
    }
    return steps.set(kAceLevel, level).then([this] { return return_vxp_control(); }).set(kAceGo, UINT8 {0}).result();
}

ErrorCode_t VrxDeviceClass::get_adaptive_contrast_enhancement(AVXIO_WindowInfo_s& window, UINT8& level)
{
    Steps steps(*this, kVideoPage);
    UINT8 item = kAceWindowFirst;
    for (const auto field : kWindowFields) {
        steps.then([&, at = item++] {
            UINT8 byte = 0;
            const ErrorCode_t err = getItem<8>(kVideoPage, at, byte);
            if (err == ErrorCode_NO_ERROR) {
                window.*field = byte;
            }
            return err;
        });
    }
    return steps.get(kAceLevel, level).result();
}

ErrorCode_t VrxDeviceClass::setRgb(UINT8 red, UINT8 go, const AVXIO_RGBInfo_s& rgb)
{
    return Steps(*this, kVideoPage)
        .set16(red, rgb.red)
        .set16(static_cast<UINT8>(red + 2), rgb.green)
        .set16(static_cast<UINT8>(red + 4), rgb.blue)
        .then([this] { return return_vxp_control(); })
        .set(go, UINT8 {0})
        .result();
}

ErrorCode_t VrxDeviceClass::getRgb(UINT8 red, AVXIO_RGBInfo_s& rgb)
{
    return Steps(*this, kVideoPage)
        .get16(red, rgb.red)
        .get16(static_cast<UINT8>(red + 2), rgb.green)
        .get16(static_cast<UINT8>(red + 4), rgb.blue)
        .result();
}

ErrorCode_t VrxDeviceClass::set_image_gain(AVXIO_RGBInfo_s& gain)
{
    return setRgb(kGain.red, kGain.go, gain);
}

ErrorCode_t VrxDeviceClass::set_image_offset(AVXIO_RGBInfo_s& offset)
{
    return setRgb(kOffset.red, kOffset.go, offset);
}

ErrorCode_t VrxDeviceClass::get_image_gain(AVXIO_RGBInfo_s& gain)
{
    return getRgb(kGain.red, gain);
}

ErrorCode_t VrxDeviceClass::get_image_offset(AVXIO_RGBInfo_s& offset)
{
    return getRgb(kOffset.red, offset);
}
