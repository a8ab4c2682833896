/*
 * Packs each command into two or three bytes and sends it as a single SPI transfer. Where a chip
 * can be read, the command goes out with the read bit set and the answer is the last byte
 * received. The NJW1298 is answered from shadowReg instead, which njw1298_set fills, so a get
 * reflects only what was set before.
 */
#include "spiChips.h"

#include "qelSPI.h"

namespace {

constexpr UINT8 kReadBit = 0x80;
constexpr int kNjw1298Devices = 2;

// Starts as zeros, so a register not yet written reads as 0 with no error. The row is the device
// number minus 4.
UINT8 shadowReg[kNjw1298Devices][NJW1298_REGISTERS];

ErrorCode_t sendWord(int bus, UINT16 word)
{
    const UINT8 tx[2] = {static_cast<UINT8>(word >> 8), static_cast<UINT8>(word)};
    return qelSpiXfer(bus, 0, sizeof tx, nullptr, tx);
}

bool njw1298InRange(UINT8 device, UINT8 reg)
{
    return device >= NJW1298_DEVICE0 && device <= NJW1298_DEVICE1 && reg < NJW1298_REGISTERS;
}

} // namespace

ErrorCode_t cs3318_set(int bus, UINT8 map_byte, UINT8 data)
{
    const UINT8 tx[3] = {CS3318_DEFAULT_ADDR, map_byte, data};
    return qelSpiXfer(bus, 0, sizeof tx, nullptr, tx);
}

ErrorCode_t dix4192_set(int bus, UINT8 command, UINT8 data)
{
    const UINT8 tx[3] = {command, 0, data};
    return qelSpiXfer(bus, 0, sizeof tx, nullptr, tx);
}

ErrorCode_t dix4192_get(int bus, UINT8 command, UINT8* data)
{
    // The trailing zeros only keep the transfer going while the chip's answer comes in.
    const UINT8 tx[3] = {static_cast<UINT8>(command | kReadBit), 0, 0};
    UINT8 rx[3] = {};
    const ErrorCode_t err = qelSpiXfer(bus, 0, sizeof tx, rx, tx);
    if (err == ErrorCode_NO_ERROR) {
        *data = rx[2];
    }
    return err;
}

ErrorCode_t dsd1796_set(int bus, UINT8 command, UINT8 data)
{
    const UINT8 tx[2] = {command, data};
    return qelSpiXfer(bus, 0, sizeof tx, nullptr, tx);
}

ErrorCode_t dsd1796_get(int bus, UINT8 command, UINT8* data)
{
    const UINT8 tx[2] = {static_cast<UINT8>(command | kReadBit), 0};
    UINT8 rx[2] = {};
    const ErrorCode_t err = qelSpiXfer(bus, 0, sizeof tx, rx, tx);
    if (err == ErrorCode_NO_ERROR) {
        *data = rx[1];
    }
    return err;
}

ErrorCode_t njw1112_set(int bus, UINT8 device, UINT8 outChan, UINT8 inChan, bool disable)
{
    // Output 2, device 1 and input 3 give 32 + 1 + 768 = 0x0321, or 0x1321 with the disable bit.
    auto word = static_cast<UINT16>(outChan * 16 + device + inChan * 256);
    if (disable) {
        word |= NJW1112_DISABLE_BIT;
    }
    return sendWord(bus, word);
}

ErrorCode_t njw1298_set(int bus, UINT8 device, UINT8 reg, UINT8 data)
{
    // The check must come first, since the device number minus 4 indexes the copy.
    if (!njw1298InRange(device, reg)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    const ErrorCode_t err = sendWord(bus, static_cast<UINT16>(reg * 16 + device + data * 256));
    // A failed transfer leaves the copy at the last value that was sent successfully.
    if (err == ErrorCode_NO_ERROR) {
        shadowReg[device - NJW1298_DEVICE0][reg] = data;
    }
    return err;
}

ErrorCode_t njw1298_get(UINT8 device, UINT8 reg, UINT8* data)
{
    if (!njw1298InRange(device, reg)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    *data = shadowReg[device - NJW1298_DEVICE0][reg];
    return ErrorCode_NO_ERROR;
}
