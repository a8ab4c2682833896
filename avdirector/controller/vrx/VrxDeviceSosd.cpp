// The simple on-screen display's loads, busy-guarded commands and flash.
//
// The module takes one load at a time through a shared window: a load that
// wrote the window while the module still worked on the last one would
// overwrite that one's data, so every load waits for the busy flag first
// and sends nothing when it stays set.
#include "VrxDevice.h"
#include "qelTimer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr UINT8 kSosdPage = 0x08;
constexpr UINT16 kWindowOffset = 0x70;
constexpr UINT32 kBusyWaitMs = 1000; // DEFAULT_SOSD_BUSY_WAIT_TIME
constexpr UINT32 kBusyPollMs = 5;
constexpr UINT32 kLoadFromFlashWaitMs = 2000; // SOSD_LOAD_FROM_FLASH_WAIT_TIME
constexpr UINT32 kEraseWaitMs = 35000; // SOSD_FLASH_ERASE_WAIT_TIME
constexpr UINT32 kFlashWriteWaitMs = 1000; // SOSD_FLASH_WRITE_WAIT_TIME
constexpr UINT32 kFlashChunk = 128;

enum SosdCommand : UINT8 {
    kLoadTextString = 0x50,
    kI2cWriteByte = 0x51,
    kI2cWriteBuffer = 0x53,
    kI2cReadModifyWrite = 0x54,
    kObjectColor = 0x58,
    kLoadFromFlash = 0x5C,
    kEraseFlash = 0x5D,
    kFlashWriteBuffer = 0x5E,
    kSpiWriteBuffer = 0x62,
    kLoadFillBox = 0x63,
    kLoadTextBox = 0x64,
    kLoadOsdData = 0x65,
    kLoadFontChar = 0x66,
    kLoadFontMetrics = 0x67,
    kLoadClut = 0x68,
    kBoxEnables = 0x69,
    kTextEnables = 0x6A,
};
constexpr UINT8 kSliderStartEnd = 0x30;

void put16(UINT8* at, UINT16 value)
{
    at[0] = static_cast<UINT8>(value & 0xFF);
    at[1] = static_cast<UINT8>(value >> 8);
}

// Bytes 0 to 17 of the fill box and text box messages.
void putFillBox(UINT8* msg, const AVXIO_SOSDG2_FillBoxProperties_s& box)
{
    msg[0] = box.priority;
    msg[1] = box.borderEnable;
    put16(msg + 2, box.hPos);
    put16(msg + 4, box.vPos);
    put16(msg + 6, box.height);
    put16(msg + 8, box.width);
    msg[10] = box.clut;
    msg[11] = box.hJustification;
    msg[12] = box.vJustification;
    put16(msg + 14, static_cast<UINT16>(box.hOffset));
    put16(msg + 16, static_cast<UINT16>(box.vOffset));
}

// A box or text enable mask, least significant byte first.
struct EnableMessage {
    explicit EnableMessage(UINT32 mask)
    {
        put16(bytes, static_cast<UINT16>(mask & 0xFFFF));
        put16(bytes + 2, static_cast<UINT16>(mask >> 16));
    }
    UINT8 bytes[AVXIO_SOSDG2_ENABLES_LENGTH] = {};
};

// What the busy-result word says about a flash operation: the bits of its
// time-out and error, and the bit that must be set when it worked.
struct FlashOutcome {
    UINT16 timeout;
    UINT16 error; // 0: the operation reports none
    UINT16 success;
};

ErrorCode_t flashResult(UINT16 word, const FlashOutcome& outcome)
{
    if ((word & outcome.timeout) != 0) {
        return ErrorCode_TIMEOUT;
    }
    if ((word & outcome.error) != 0) {
        return ErrorCode_OPERATION_ERROR;
    }
    if ((word & outcome.success) == 0) {
        return ErrorCode_UNKNOWN_ERROR;
    }
    return ErrorCode_NO_ERROR;
}

constexpr FlashOutcome kLoadOutcome {AVXIO_SOSD_LOAD_TIMEOUT_msk, 0, AVXIO_SOSD_LOAD_COMPLETE_msk};
constexpr FlashOutcome kEraseOutcome {
    AVXIO_SOSD_ERASE_TIMEOUT_msk, AVXIO_SOSD_ERASE_ERROR_msk, AVXIO_SOSD_ERASE_SUCCESS_msk};
constexpr FlashOutcome kWriteOutcome {
    AVXIO_SOSD_WRITE_TIMEOUT_msk, AVXIO_SOSD_WRITE_ERROR_msk, AVXIO_SOSD_WRITE_SUCCESS_msk};

} // namespace

ErrorCode_t VrxDeviceClass::wait_for_sosd_busy_clear(UINT32 timeout_ms)
{
    UINT8 busy = 0;
    ErrorCode_t err = get_sosd_busy_status(busy);
    if (err != ErrorCode_NO_ERROR || (busy & AVXIO_SOSD_BUSY_msk) == 0) {
        return err;
    }
    TimeoutTimer_s timer;
    TIMER_TimeOutTimerInit(&timer);
    TIMER_TimeOutTimerSet(&timer, timeout_ms);
    bool expired = false;
    do {
        TIMER_Wait_ms(kBusyPollMs);
        err = get_sosd_busy_status(busy);
        expired = TIMER_TimeOutTimerIsExpired(&timer);
    } while (!expired && err == ErrorCode_NO_ERROR && (busy & AVXIO_SOSD_BUSY_msk) != 0);
    TIMER_TimeOutTimerCancel(&timer);
    // Run out is run out, whatever the last poll found: the caller's time
    // is spent.
    return expired ? ErrorCode_TIMEOUT : err;
}

ErrorCode_t VrxDeviceClass::sosdLoad(UINT8 item, UINT8 value, const void* data, unsigned length)
{
    ErrorCode_t err = wait_for_sosd_busy_clear(kBusyWaitMs);
    if (err == ErrorCode_NO_ERROR && length > 0) {
        err = setBlock(kSosdPage, kWindowOffset, length, data);
    }
    if (err == ErrorCode_NO_ERROR) {
        err = setItem<8>(kSosdPage, item, value);
    }
    return err;
}

ErrorCode_t VrxDeviceClass::set_sosd_text_box(UINT8 text_box, const char* pStr)
{
    return set_sosdg2_load_text_string(text_box, pStr);
}

ErrorCode_t VrxDeviceClass::set_sosdg2_load_text_string(UINT8 box_num, const char* pStr)
{
    if (pStr == nullptr) {
        return ErrorCode_BAD_PARAMETER_NULL_POINTER;
    }
    return sosdLoad(kLoadTextString, box_num, pStr, static_cast<unsigned>(std::strlen(pStr) + 1));
}

ErrorCode_t VrxDeviceClass::set_sosd_i2c_write_buffer(UINT8 offset, UINT8 length, const char* pBuf)
{
    if (pBuf == nullptr && length > 0) {
        return ErrorCode_BAD_PARAMETER_NULL_POINTER;
    }
    return sosdLoad(kI2cWriteBuffer, offset, pBuf, length);
}

ErrorCode_t VrxDeviceClass::set_sosd_spi_write_buffer(UINT8 length, const char* pBuf)
{
    if (pBuf == nullptr && length > 0) {
        return ErrorCode_BAD_PARAMETER_NULL_POINTER;
    }
    return sosdLoad(kSpiWriteBuffer, 0, pBuf, length);
}

ErrorCode_t VrxDeviceClass::set_sosdg2_load_fill_box(
    UINT8 box_num, const AVXIO_SOSDG2_FillBoxProperties_s* box, UINT8 /*port*/)
{
    if (box == nullptr) {
        return ErrorCode_BAD_PARAMETER_NULL_POINTER;
    }
    UINT8 msg[AVXIO_SOSDG2_FB_LENGTH] = {};
    putFillBox(msg, *box);
    return sosdLoad(kLoadFillBox, box_num, msg, sizeof msg);
}

ErrorCode_t VrxDeviceClass::set_sosdg2_load_text_box(
    UINT8 box_num, const AVXIO_SOSDG2_TextStringProperties_s* box, UINT8 /*port*/)
{
    if (box == nullptr) {
        return ErrorCode_BAD_PARAMETER_NULL_POINTER;
    }
    UINT8 msg[AVXIO_SOSDG2_TB_LENGTH] = {};
    putFillBox(msg, box->fillBox);
    msg[24] = box->enableFillBox ? 1 : 0;
    msg[25] = box->textClut;
    msg[28] = box->padLeft;
    msg[29] = box->padRight;
    msg[30] = box->padTop;
    msg[31] = box->padBottom;
    return sosdLoad(kLoadTextBox, box_num, msg, sizeof msg);
}

ErrorCode_t VrxDeviceClass::set_sosdg2_load_font_char(UINT8 char_num, UINT8 width, const UINT8* pFontChar, UINT8 /*port*/)
{
    if (pFontChar == nullptr) {
        return ErrorCode_BAD_PARAMETER_NULL_POINTER;
    }
    UINT8 msg[AVXIO_SOSDG2_FONT_CHAR_LENGTH] = {width};
    std::memcpy(msg + 1, pFontChar, AVXIO_SOSDG2_FONT_GLYPH_SIZE);
    return sosdLoad(kLoadFontChar, char_num, msg, sizeof msg);
}

ErrorCode_t VrxDeviceClass::set_sosdg2_load_font_metrics(UINT8 font_height, UINT8 font_emptry_top_rows,
    UINT8 font_descender_rows, UINT8 font_typical_width, UINT8 /*port*/)
{
    const UINT8 msg[AVXIO_SOSDG2_METRICS_LENGTH]
        = {font_emptry_top_rows, font_height, font_descender_rows, font_typical_width};
    return sosdLoad(kLoadFontMetrics, 0, msg, sizeof msg);
}

ErrorCode_t VrxDeviceClass::set_sosdg2_load_clut(UINT8 clut_version, UINT8 clut_type, UINT8 clut_offset,
    UINT8 clut_red, UINT8 clut_green, UINT8 clut_blue, UINT8 /*port*/)
{
    const UINT8 msg[AVXIO_SOSDG2_CLUT_LENGTH] = {clut_version, clut_type, clut_offset, clut_red, clut_green, clut_blue};
    return sosdLoad(kLoadClut, 0, msg, sizeof msg);
}

ErrorCode_t VrxDeviceClass::set_sosdg2_box_enables(UINT32 boxEnables, UINT8 /*port*/)
{
    const EnableMessage msg(boxEnables);
    return sosdLoad(kBoxEnables, 0, msg.bytes, sizeof msg.bytes);
}

ErrorCode_t VrxDeviceClass::set_sosdg2_text_enables(UINT32 textEnables, UINT8 /*port*/)
{
    const EnableMessage msg(textEnables);
    return sosdLoad(kTextEnables, 0, msg.bytes, sizeof msg.bytes);
}

ErrorCode_t VrxDeviceClass::set_sosd_load_osd_data()
{
    return sosdLoad(kLoadOsdData, 0, nullptr, 0);
}

ErrorCode_t VrxDeviceClass::set_sosd_i2c_write_byte(UINT8 offset, UINT8 data)
{
    ErrorCode_t err = wait_for_sosd_busy_clear(kBusyWaitMs);
    if (err == ErrorCode_NO_ERROR) {
        err = setItem<16>(kSosdPage, kI2cWriteByte, static_cast<UINT16>((data << 8) | offset));
    }
    return err;
}

ErrorCode_t VrxDeviceClass::set_sosd_i2c_read_modify_write_byte(UINT8 offset, UINT8 mask, UINT8 data)
{
    ErrorCode_t err = wait_for_sosd_busy_clear(kBusyWaitMs);
    if (err == ErrorCode_NO_ERROR) {
        err = setItem<32>(kSosdPage, kI2cReadModifyWrite, (static_cast<UINT32>(data) << 16) | (mask << 8) | offset);
    }
    return err;
}

ErrorCode_t VrxDeviceClass::set_sosd_set_object_color(UINT8 type, UINT8 red, UINT8 green, UINT8 blue)
{
    ErrorCode_t err = wait_for_sosd_busy_clear(kBusyWaitMs);
    if (err == ErrorCode_NO_ERROR) {
        const UINT32 high = (static_cast<UINT32>(type) << 8) | red;
        err = setItem<32>(kSosdPage, kObjectColor, (high << 16) | (green << 8) | blue);
    }
    return err;
}

ErrorCode_t VrxDeviceClass::set_sosd_slider_start_end(UINT16 start, UINT16 end)
{
    return setItem<32>(kSosdPage, kSliderStartEnd, (static_cast<UINT32>(end) << 16) | start);
}

ErrorCode_t VrxDeviceClass::get_sosd_slider_start_end(UINT16& start, UINT16& end)
{
    UINT32 value = 0;
    const ErrorCode_t err = getItem<32>(kSosdPage, kSliderStartEnd, value);
    if (err == ErrorCode_NO_ERROR) {
        start = static_cast<UINT16>(value & 0xFFFF);
        end = static_cast<UINT16>(value >> 16);
    }
    return err;
}

ErrorCode_t VrxDeviceClass::sosdFlashResult(UINT32 timeout_ms, UINT16& result)
{
    ErrorCode_t err = wait_for_sosd_busy_clear(timeout_ms);
    if (err == ErrorCode_NO_ERROR) {
        err = get_sosd_busy_result_status(result);
    }
    return err;
}

ErrorCode_t VrxDeviceClass::set_sosd_load_from_flash(UINT8 offset, UINT8 length, const char* pBuf)
{
    if (pBuf == nullptr && length > 0) {
        return ErrorCode_BAD_PARAMETER_NULL_POINTER;
    }
    ErrorCode_t err = wait_for_sosd_busy_clear(kBusyWaitMs);
    if (err == ErrorCode_NO_ERROR) {
        err = setBlock(kSosdPage, kWindowOffset, length, pBuf);
    }
    if (err == ErrorCode_NO_ERROR) {
        err = setItem<8>(kSosdPage, kLoadFromFlash, offset);
    }
    UINT16 result = 0;
    if (err == ErrorCode_NO_ERROR) {
        err = sosdFlashResult(kLoadFromFlashWaitMs, result);
    }
    return err == ErrorCode_NO_ERROR ? flashResult(result, kLoadOutcome) : err;
}

ErrorCode_t VrxDeviceClass::set_sosd_erase_flash()
{
    ErrorCode_t err = wait_for_sosd_busy_clear(kBusyWaitMs);
    if (err == ErrorCode_NO_ERROR) {
        err = setItem<8>(kSosdPage, kEraseFlash, AVXIO_SOSD_ERASE_FLASH);
    }
    // The erase reports its end in the busy-result word as the write does;
    // without reading it an erase that failed would pass for done.
    UINT16 result = 0;
    if (err == ErrorCode_NO_ERROR) {
        err = sosdFlashResult(kEraseWaitMs, result);
    }
    return err == ErrorCode_NO_ERROR ? flashResult(result, kEraseOutcome) : err;
}

ErrorCode_t VrxDeviceClass::set_sosd_flash_write_buffer(UINT32 address, UINT32 length, const char* pBuf)
{
    if (pBuf == nullptr && length > 0) {
        return ErrorCode_BAD_PARAMETER_NULL_POINTER;
    }
    ErrorCode_t err = wait_for_sosd_busy_clear(kBusyWaitMs);
    UINT32 done = 0;
    while (err == ErrorCode_NO_ERROR && done < length) {
        const UINT32 chunk = std::min(kFlashChunk, length - done);
        err = setBlock(kSosdPage, kWindowOffset, chunk, pBuf + done);
        if (err == ErrorCode_NO_ERROR) {
            err = setItem<32>(kSosdPage, kFlashWriteBuffer, address + done);
        }
        done += chunk;
        UINT16 result = 0;
        if (err == ErrorCode_NO_ERROR) {
            err = sosdFlashResult(kFlashWriteWaitMs, result);
        }
        if (err == ErrorCode_NO_ERROR) {
            err = flashResult(result, kWriteOutcome);
        }
    }
    return err;
}
