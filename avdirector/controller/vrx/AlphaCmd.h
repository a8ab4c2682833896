// The VRX module's command frames ("alpha" frames) on I2C bus 1: a count
// byte, then little-endian 16-bit words, the first a command word that names
// the operation, the value width and the page:
//
//   bits 15-14  always 1 1 (0xC000-0xCFFF)
//   bit 11      1 = write (set), 0 = read (get)
//   bits 10-8   2 = 8-bit item, 3 = 16-bit, 4 = 32-bit, 5 = block,
//               7 = flash data
//   bits 7-0    page (0x06 for blocks, whose page follows; 0x01 for flash)
//
// A write is one I2C message and reads nothing back. A read sends its
// request and fetches the reply the module then holds (count, then the
// echo of the request and the value) with the I2C layer's two-phase read;
// the reply must have the count of its form and echo the request (the
// command word in every bit but 11). A reply of the wrong count is drained
// with one plain 16-byte read so that the next request starts clean. A
// failed read leaves its output untouched. Nothing here retries.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

class alpha_cmd_class {
public:
    alpha_cmd_class() = default;
    virtual ~alpha_cmd_class() = default;
    alpha_cmd_class(const alpha_cmd_class&) = delete;
    alpha_cmd_class& operator=(const alpha_cmd_class&) = delete;

    // The module's address in 8-bit form; 1 until the owner sets it.
    void set_i2c_address(UINT8 i2cAddress) { _i2c_addr = i2cAddress; }

    // 2-, 3- and 4-word writes; the int forms send the low 16 bits.
    ErrorCode_t send_command(int word_0, int word_1);
    ErrorCode_t send_command(int word_0, int word_1, int word_2);
    ErrorCode_t send_command(UINT16 word0, UINT16 word1, UINT16 word2, UINT16 word3);
    // Block write: `length` bytes of pBuf at `word2` of block page `word1`.
    // The data frames carry at most 246 bytes (6 and nothing sent beyond).
    ErrorCode_t send_command(int word0, int word1, int word2, unsigned int length, const char* pBuf);
    // Flash-data write of `length` bytes of pBuf to flash address `addr`.
    ErrorCode_t send_command(int word0, unsigned int length, unsigned long addr, const char* pBuf);

    // 8-bit read: word_1 carries the item in its high byte.
    ErrorCode_t read_status(int word_0, int word_1, UINT8& status_data);
    ErrorCode_t read_status(int word_0, int word_1, UINT16& status_data);
    ErrorCode_t read_status(int word_0, int word_1, UINT32& status_data);
    // Block read of length_i bytes at `word_2` of block page `word_1`; more
    // than 245 bytes never fit the reply buffer and end with 7.
    ErrorCode_t read_status(int word_0, int word_1, int word_2, unsigned int length_i, char* pBuf);
    // Flash-data read: the request goes out as a write frame, the reply is
    // fetched a byte at a time.
    ErrorCode_t read_status(int word0, unsigned int length, unsigned long addr, char* pBuf);

private:
    // Sends `count` words as one frame.
    ErrorCode_t sendWords(const UINT16* words, unsigned count);
    // A data frame: the header words, then `length` bytes and a pad byte of
    // 0 when the count would be odd.
    ErrorCode_t sendData(const UINT16* header, unsigned headerWords, unsigned length, const char* pBuf);
    // Sends a request of `count` words and fetches the reply into `reply`
    // (replySize bytes); checks the reply count against `expected` and
    // drains a reply of the wrong count. `traceCount` logs the mismatch as
    // the 8-bit form does.
    ErrorCode_t request(const UINT16* words, unsigned count, UINT8* reply, UINT32 replySize, UINT32 expected,
        bool traceCount);
    // The item reads: the request, the count of the form, the echo.
    ErrorCode_t readItem(int word_0, int word_1, UINT32 valueBytes, UINT32& value);
    // An item read into a value of its width, written only on success.
    template<typename T> ErrorCode_t readInto(int word_0, int word_1, T& status_data);

    UINT8 _i2c_addr = 1;
};
