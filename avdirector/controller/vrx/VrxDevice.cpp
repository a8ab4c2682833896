// The class, the accessors made from the item table, and the accessors of
// single items that pack their values.
#include "VrxDevice.h"

#include <cstring>

namespace {

// The block words take page, byte offset and length as separate arguments, whereas setItem and
// getItem add the page to the command word itself. The two flash words take the length first and
// then a 32-bit address, with no page.
constexpr int kBlockRead = 0xC506;
constexpr int kBlockWrite = 0xCD06;
constexpr int kFlashWrite = 0xCF01;
constexpr int kFlashRead = 0xC701;
constexpr UINT8 kSystemPage = 0x00;
constexpr UINT8 kBulkRequestItem = 0xD4;
// The diagnostics write this parameter item first and the execute item after it. Both diagnostics
// share it, so a parameter frame and its execute command belong together, with no other diagnostic
// between them.
constexpr UINT8 kDiagParam1Item = 0xF0;
constexpr UINT8 kDiagExecuteItem = 0xFA;
constexpr UINT8 kDiagInputDevice = 0x01;
constexpr UINT8 kDiagMainApp = 0x06;
// This is the word setItem<32> forms for page 0. The words after it are the item, the low half of
// the value and the high half, so a two-part request can fill the halves separately.
constexpr UINT16 kSet32 = 0xCC00;

} // namespace

VrxDeviceClass* VrxDeviceClass::_vrxDeviceClassInstance = nullptr;

VrxDeviceClass* VrxDeviceClass::getInstance()
{
    // The check and the creation take no lock, which relies on the class being used from a single
    // thread.
    if (_vrxDeviceClassInstance == nullptr) {
        _vrxDeviceClassInstance = new VrxDeviceClass();
    }
    return _vrxDeviceClassInstance;
}

VrxDeviceClass::~VrxDeviceClass()
{
    // Clearing the pointer lets the next getInstance build a new object instead of returning the
    // deleted one. Pointers handed out earlier are no longer valid.
    _vrxDeviceClassInstance = nullptr;
}

// Sends no frame. The _VXP accessors discard the result, so an error returned from here would not
// stop the setting that follows.
ErrorCode_t VrxDeviceClass::return_vxp_control()
{
    return ErrorCode_NO_ERROR;
}

ErrorCode_t VrxDeviceClass::setBlock(UINT8 page, UINT16 offset, unsigned length, const void* data)
{
    // The data goes out as the raw bytes in memory, so a record passed here must already have the
    // module's layout and byte order.
    return send_command(kBlockWrite, page, offset, length, static_cast<const char*>(data));
}

// The caller's buffer must have room for `length` bytes.
ErrorCode_t VrxDeviceClass::getBlock(UINT8 page, UINT16 offset, unsigned length, void* data)
{
    return read_status(kBlockRead, page, offset, length, static_cast<char*>(data));
}

// The accessors of the item table.
#define VRX_DEFINE_SET(name, width, page, item, extra)                                                      \
    ErrorCode_t VrxDeviceClass::name(VrxValue<width> value)                                                  \
    {                                                                                                        \
        return setItem<width>(page, item, value);                                                            \
    }
#define VRX_DEFINE_SET_VXP(name, width, page, item, extra)                                                  \
    ErrorCode_t VrxDeviceClass::name(VrxValue<width> value)                                                  \
    {                                                                                                        \
        (void)return_vxp_control(); /* nothing to hand back on this unit */                                  \
        return setItem<width>(page, item, value);                                                            \
    }
// The row's page is a base to which the port code is added. Port 0x12 with a row page of 0x01
// gives page 0x13, so an 8-bit item goes out under 0xCA13.
#define VRX_DEFINE_PORT_SET(name, width, page, item, extra)                                                 \
    ErrorCode_t VrxDeviceClass::name(UINT8 port, VrxValue<width> value)                                      \
    {                                                                                                        \
        return setItem<width>(static_cast<UINT8>(port + (page)), item, value);                               \
    }
#define VRX_DEFINE_GET(name, width, page, item, extra)                                                      \
    ErrorCode_t VrxDeviceClass::name(VrxValue<width>& value)                                                 \
    {                                                                                                        \
        return getItem<width>(page, item, value);                                                            \
    }
// Here `extra` is a second page offset. Port 0x12, page 0x01 and extra 0x40 would read page 0x53.
// The cast keeps the sum to 8 bits, because getItem adds it to the command word.
#define VRX_DEFINE_PORT_GET(name, width, page, item, extra)                                                 \
    ErrorCode_t VrxDeviceClass::name(UINT8 port, VrxValue<width>& value)                                     \
    {                                                                                                        \
        return getItem<width>(static_cast<UINT8>(port + (page) + (extra)), item, value);                     \
    }
// The value sent is the row's `extra`, so the caller passes nothing.
#define VRX_DEFINE_FIXED(name, width, page, item, extra)                                                    \
    ErrorCode_t VrxDeviceClass::name()                                                                       \
    {                                                                                                        \
        return setItem<width>(page, item, extra);                                                            \
    }
#define VRX_DEFINE_FIXED_VXP(name, width, page, item, extra)                                                \
    ErrorCode_t VrxDeviceClass::name()                                                                       \
    {                                                                                                        \
        (void)return_vxp_control(); /* nothing to hand back on this unit */                                  \
        return setItem<width>(page, item, extra);                                                            \
    }
// For texts, `item` is a byte offset on the page and `width` is unused. The terminator is sent
// too: "abc" goes as 4 bytes, and an empty text as 1.
#define VRX_DEFINE_TEXT_SET(name, width, page, item, extra)                                                 \
    ErrorCode_t VrxDeviceClass::name(const char* text)                                                       \
    {                                                                                                        \
        if (text == nullptr) {                                                                               \
            return ErrorCode_BAD_PARAMETER_NULL_POINTER;                                                     \
        }                                                                                                    \
        return setBlock(page, item, static_cast<unsigned>(std::strlen(text) + 1), text);                     \
    }
// Reads a fixed `extra` bytes, however short the text is, so the buffer must hold that many. No
// terminator is added here.
#define VRX_DEFINE_TEXT_GET(name, width, page, item, extra)                                                 \
    ErrorCode_t VrxDeviceClass::name(char* text)                                                             \
    {                                                                                                        \
        return getBlock(page, item, extra, text);                                                            \
    }
// Pastes the row's kind onto VRX_DEFINE_ to pick the macro above. The header does the same with
// VRX_DECLARE_, so a new kind needs a macro in both places, while a new row needs only the table.
#define VRX_DEFINE(kind, name, width, page, item, extra) VRX_DEFINE_##kind(name, width, page, item, extra)
VRX_ITEMS(VRX_DEFINE)

ErrorCode_t VrxDeviceClass::set_input_port_order(UINT8 skip, UINT8 port)
{
    // Masking `port` keeps it out of the upper half: skip 2 and port 5 give 0x25.
    return setItem<8>(kSystemPage, 0xDB, static_cast<UINT8>(((skip & 0x0F) << 4) | (port & 0x0F)));
}

ErrorCode_t VrxDeviceClass::set_input_audio_mute_condition(UINT8 condition, UINT8 enable)
{
    // Only bit 0 of `enable` survives the shift and the cast. Condition 3 with enable 1 gives
    // 0x83, but enable 2 gives 0x03, the same as off.
    return setItem<8>(kSystemPage, 0xDE, static_cast<UINT8>((condition & 0x7F) | (enable << 7)));
}

ErrorCode_t VrxDeviceClass::set_output_temp_video_mute(UINT8 mute)
{
    // Bit 0 decides, not whether the value is non-zero: 2 is sent as 0.
    return setItem<8>(kSystemPage, 0xDC, static_cast<UINT8>(mute & 0x01));
}

ErrorCode_t VrxDeviceClass::set_input_no_audio_pkts_is_pcmp(UINT8 enable)
{
    return setItem<8>(kSystemPage, 0xDD, static_cast<UINT8>(enable & 0x01));
}

ErrorCode_t VrxDeviceClass::set_input_port_hpd(UINT8 input, UINT8 state)
{
    return setItem<8>(kSystemPage, 0xF9, static_cast<UINT8>((input & 0x7F) | (state << 7)));
}

ErrorCode_t VrxDeviceClass::set_edid_port_combo_flags(UINT32 flags)
{
    // setItem<32> would add a fourth word for the high half. Here that half is dropped: 0x00012345
    // goes as 0x2345.
    return send_command(kSet32, 0x00B8, static_cast<int>(flags & 0xFFFF));
}

ErrorCode_t VrxDeviceClass::get_cec_amp_volume_mute(UINT8& volume, UINT8& mute)
{
    UINT8 value = 0;
    const ErrorCode_t err = getItem<8>(0x06, 0x05, value);
    // A failed read leaves the caller's values untouched. A byte of 0x9E splits into mute 1 and
    // volume 30.
    if (err == ErrorCode_NO_ERROR) {
        mute = value >> 7;
        volume = value & 0x7F;
    }
    return err;
}

ErrorCode_t VrxDeviceClass::set_cec_amp_volume_mute(UINT8 volume, UINT8 mute)
{
    // Both settings share one byte, so changing one means passing the other's current value as
    // well. A volume of 128 wraps to 0.
    return setItem<8>(0x06, 0x05, static_cast<UINT8>((volume & 0x7F) | (mute << 7)));
}

ErrorCode_t VrxDeviceClass::set_raw_edid_req(UINT8 port, UINT8 block)
{
    // The port fills the high byte of the second word and the data type the low byte; the block
    // number is the third word. The result covers only the sending of the request, since the data
    // comes later.
    return send_command(
        kSet32, UINT16 {kBulkRequestItem}, static_cast<UINT16>((port << 8) | AVXIO_BulkDataType_RAWEDID), UINT16 {block});
}

ErrorCode_t VrxDeviceClass::set_parsed_edid_req(UINT8 port, UINT8 section)
{
    // Section numbers match those set_parsed_edid sends: 1 is the video block, 0 the rest.
    return send_command(kSet32, UINT16 {kBulkRequestItem},
        static_cast<UINT16>((port << 8) | AVXIO_BulkDataType_PARSED_EDID), UINT16 {section});
}

ErrorCode_t VrxDeviceClass::set_hdmi_chip_versions_req()
{
    return send_command(kSet32, UINT16 {kBulkRequestItem}, UINT16 {AVXIO_BulkDataType_SUBSYSTEM_VERSIONS}, UINT16 {0});
}

// With lf 3 and hf 5 the parameter frame carries 0xF0, 0x0301 and 0x0005, and the execute frame
// then carries 0xFA01.
ErrorCode_t VrxDeviceClass::set_diag_rx_hifreq_eq(UINT8 lf, UINT8 hf)
{
    // The execute command runs whatever the parameter frame gave: a lost
    // parameter shows in the diagnostic's own output.
    (void)send_command(kSet32, UINT16 {kDiagParam1Item}, static_cast<UINT16>((lf << 8) | 1), UINT16 {hf});
    return setItem<8>(kSystemPage, kDiagExecuteItem, kDiagInputDevice);
}

ErrorCode_t VrxDeviceClass::set_diag_src_ksvlist_size(UINT8 count)
{
    // As above: the execute command's result is the answer.
    (void)send_command(kSet32, UINT16 {kDiagParam1Item}, static_cast<UINT16>((count << 8) | 1), UINT16 {0});
    return setItem<8>(kSystemPage, kDiagExecuteItem, kDiagMainApp);
}

ErrorCode_t VrxDeviceClass::set_flashwriter_download_data(UINT32 address, UINT16 length, const char* data)
{
    // One call sends one frame, so a larger image has to be split by the caller, who also advances
    // the address.
    return send_command(kFlashWrite, length, address, data);
}

ErrorCode_t VrxDeviceClass::set_flashwriter_upload_data(UINT32 address, UINT16 length, char* data)
{
    // Despite the name, data flows from the module's flash to the host; `data` must hold `length`
    // bytes.
    return read_status(kFlashRead, length, address, data);
}

ErrorCode_t VrxDeviceClass::get_output_filter_setting(UINT8& filter)
{
    UINT8 timing = 0;
    const ErrorCode_t err = get_output_timing_status(timing);
    // Set before the error check so that a failed read also yields 0. A timing without a filter
    // gives 0 too, so only the returned code tells the two apart.
    filter = 0;
    if (err == ErrorCode_NO_ERROR) {
        // The timing codes are matched one by one, not by range: 19 gives 2, 31 gives 3, and 6
        // falls to the default and leaves 0.
        switch (timing) {
        case 1:
        case 2:
        case 3:
        case 17:
        case 18:
            filter = 1;
            break;
        case 4:
        case 5:
        case 19:
        case 20:
            filter = 2;
            break;
        case 16:
        case 31:
            filter = 3;
            break;
        default:
            break;
        }
    }
    return err;
}
