#include "AlphaCmd.h"

#include "Avxio.h"
#include "qelI2c.h"
#include "qelTrace.h"

#include <cstddef>
#include <cstring>

namespace {

// The module echoes a read's command word; bit 11 (the write bit) may come
// back set.
constexpr UINT16 kEchoMask = 0xF7FF;
// Reply buffers of the item and block reads; the flash-data read fetches at
// most 254 bytes into 256.
constexpr UINT32 kItemReplySize = 16;
constexpr UINT32 kBlockReplySize = AVXIO_MAX_CMD_SIZE;
constexpr UINT32 kFlashReplySize = 256;
// The header words in front of the data of a block or flash-data frame,
// and in front of the data of their replies, in bytes.
constexpr unsigned kDataHeaderBytes = 8;
// What is left of a reply of the wrong count is read and dropped.
constexpr UINT16 kDrainBytes = 16;

UINT16 low16(int word)
{
    return static_cast<UINT16>(word & 0xFFFF);
}

UINT16 le16(const UINT8* bytes)
{
    return static_cast<UINT16>(bytes[0] | (bytes[1] << 8));
}

void putLe16(UINT8* at, UINT16 word)
{
    at[0] = static_cast<UINT8>(word & 0xFF);
    at[1] = static_cast<UINT8>(word >> 8);
}

// A frame of up to four words: the count byte, then the words.
constexpr std::size_t kMaxWords = 4;
struct WordFrame {
    UINT8 bytes[1 + 2 * kMaxWords];
    UINT16 size; // count byte included
};

WordFrame wordFrame(const UINT16* words, std::size_t count)
{
    WordFrame f {{static_cast<UINT8>(count * 2)}, static_cast<UINT16>(1 + count * 2)};
    for (std::size_t i = 0; i < count; ++i) {
        putLe16(f.bytes + 1 + 2 * i, words[i]);
    }
    return f;
}

} // namespace

ErrorCode_t alpha_cmd_class::sendWords(const UINT16* words, unsigned count)
{
    const WordFrame f = wordFrame(words, count);
    return i2cMD_WriteDataAndWait(_i2c_addr, f.bytes, 1, f.bytes + 1, static_cast<UINT16>(f.size - 1));
}

ErrorCode_t alpha_cmd_class::sendData(const UINT16* header, unsigned headerWords, unsigned length, const char* pBuf)
{
    if (length + kDataHeaderBytes > AVXIO_MAX_CMD_SIZE) {
        return ErrorCode_INVALID_PARAMETER;
    }
    UINT8 frame[1 + AVXIO_MAX_CMD_SIZE + 1] = {};
    std::size_t at = 1;
    for (unsigned i = 0; i < headerWords; ++i, at += 2) {
        putLe16(frame + at, header[i]);
    }
    if (length > 0) {
        std::memcpy(frame + at, pBuf, length);
    }
    unsigned count = length + kDataHeaderBytes;
    // The module takes whole words: an odd count gets a pad byte of 0.
    count += count % 2;
    frame[0] = static_cast<UINT8>(count);
    return i2cMD_WriteDataAndWait(_i2c_addr, frame, 1, frame + 1, static_cast<UINT16>(count));
}

ErrorCode_t alpha_cmd_class::send_command(int word_0, int word_1)
{
    const UINT16 words[] = {low16(word_0), low16(word_1)};
    return sendWords(words, 2);
}

ErrorCode_t alpha_cmd_class::send_command(int word_0, int word_1, int word_2)
{
    const UINT16 words[] = {low16(word_0), low16(word_1), low16(word_2)};
    return sendWords(words, 3);
}

ErrorCode_t alpha_cmd_class::send_command(UINT16 word0, UINT16 word1, UINT16 word2, UINT16 word3)
{
    const UINT16 words[] = {word0, word1, word2, word3};
    return sendWords(words, 4);
}

ErrorCode_t alpha_cmd_class::send_command(int word0, int word1, int word2, unsigned int length, const char* pBuf)
{
    const UINT16 header[] = {low16(word0), low16(word1), low16(word2), static_cast<UINT16>(length)};
    return sendData(header, 4, length, pBuf);
}

ErrorCode_t alpha_cmd_class::send_command(int word0, unsigned int length, unsigned long addr, const char* pBuf)
{
    const UINT16 header[] = {low16(word0), static_cast<UINT16>(length), static_cast<UINT16>(addr & 0xFFFF),
        static_cast<UINT16>((addr >> 16) & 0xFFFF)};
    return sendData(header, 4, length, pBuf);
}

ErrorCode_t alpha_cmd_class::request(
    const UINT16* words, unsigned count, UINT8* reply, UINT32 replySize, UINT32 expected, bool traceCount)
{
    const WordFrame req = wordFrame(words, count);
    UINT32 actual = 0;
    const ErrorCode_t err = i2cMD_VrxAlpha(_i2c_addr, req.bytes, req.size, reply, replySize, &actual);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    if (actual == expected) {
        return ErrorCode_NO_ERROR;
    }
    if (traceCount) {
        qelTrace(qelTrace_LEVEL_I2C,
            "\033[33m%s.%d:  ErrorCode_INCONSISTENT_PARAMETERS. 0x%x, 0x%x.  Recovering.\033[0m\n", "read_status",
            __LINE__, static_cast<unsigned>(actual), static_cast<unsigned>(expected));
    }
    UINT8 drained[kDrainBytes];
    // The drain only empties the module's leftover reply; whatever it reads
    // or returns, the answer to the caller is the count mismatch.
    (void)i2cMD_ReadDataAndWait(_i2c_addr, nullptr, 0, drained, kDrainBytes);
    return ErrorCode_INCONSISTENT_PARAMETERS;
}

ErrorCode_t alpha_cmd_class::readItem(int word_0, int word_1, UINT32 valueBytes, UINT32& value)
{
    const UINT16 words[] = {low16(word_0), low16(word_1)};
    const bool eightBit = valueBytes == 1;
    // 8-bit: command word and word 1 with the value in its low byte;
    // otherwise command word, item, value words.
    const UINT32 expected = eightBit ? 4 : 4 + valueBytes;
    UINT8 reply[kItemReplySize] = {};
    const ErrorCode_t err = request(words, 2, reply, sizeof reply, expected, eightBit);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    const UINT16 echoCmd = le16(reply);
    const UINT16 echoWord1 = le16(reply + 2);
    const bool cmdOk = (echoCmd & kEchoMask) == (words[0] & kEchoMask);
    if (eightBit) {
        if (!cmdOk || (echoWord1 >> 8) != (words[1] >> 8)) {
            qelTrace(qelTrace_ERROR, "%s.%d:  ErrorCode_INCONSISTENT_PARAMETERS\n", "read_status", __LINE__);
            qelTrace(qelTrace_ERROR, "0x%x 0x%x, 0x%x, 0x%x\n", echoCmd, words[0], echoWord1, words[1]);
            return ErrorCode_INCONSISTENT_PARAMETERS;
        }
        value = echoWord1 & 0xFF;
        return ErrorCode_NO_ERROR;
    }
    if (!cmdOk || echoWord1 != words[1]) {
        return ErrorCode_INCONSISTENT_PARAMETERS;
    }
    value = le16(reply + 4);
    if (valueBytes == 4) {
        value |= static_cast<UINT32>(le16(reply + 6)) << 16;
    }
    return ErrorCode_NO_ERROR;
}

template<typename T> ErrorCode_t alpha_cmd_class::readInto(int word_0, int word_1, T& status_data)
{
    UINT32 value = 0;
    const ErrorCode_t err = readItem(word_0, word_1, sizeof(T), value);
    if (err == ErrorCode_NO_ERROR) {
        status_data = static_cast<T>(value);
    }
    return err;
}

ErrorCode_t alpha_cmd_class::read_status(int word_0, int word_1, UINT8& status_data)
{
    return readInto(word_0, word_1, status_data);
}

ErrorCode_t alpha_cmd_class::read_status(int word_0, int word_1, UINT16& status_data)
{
    return readInto(word_0, word_1, status_data);
}

ErrorCode_t alpha_cmd_class::read_status(int word_0, int word_1, UINT32& status_data)
{
    return readInto(word_0, word_1, status_data);
}

ErrorCode_t alpha_cmd_class::read_status(int word_0, int word_1, int word_2, unsigned int length_i, char* pBuf)
{
    const UINT16 words[] = {low16(word_0), low16(word_1), low16(word_2), static_cast<UINT16>(length_i)};
    UINT8 reply[kBlockReplySize] = {};
    const ErrorCode_t err = request(words, 4, reply, sizeof reply, length_i + kDataHeaderBytes, false);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    const bool echoOk = (le16(reply) & kEchoMask) == (words[0] & kEchoMask) && le16(reply + 2) == words[1]
        && le16(reply + 4) == words[2] && le16(reply + 6) == words[3];
    if (!echoOk) {
        return ErrorCode_INCONSISTENT_PARAMETERS;
    }
    std::memcpy(pBuf, reply + kDataHeaderBytes, length_i);
    return ErrorCode_NO_ERROR;
}

ErrorCode_t alpha_cmd_class::read_status(int word0, unsigned int length, unsigned long addr, char* pBuf)
{
    // The request is a frame of its own: a flash-data header with no data.
    const UINT16 header[] = {low16(word0), static_cast<UINT16>(length), static_cast<UINT16>(addr & 0xFFFF),
        static_cast<UINT16>((addr >> 16) & 0xFFFF)};
    ErrorCode_t err = sendWords(header, 4);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    UINT8 reply[kFlashReplySize] = {};
    UINT32 actual = 0;
    err = i2cMD_VrxAlpha_type_7(_i2c_addr, reply, AVXIO_MAX_CMD_SIZE, &actual);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    if (actual != length + kDataHeaderBytes) {
        return ErrorCode_INCONSISTENT_PARAMETERS;
    }
    std::memcpy(pBuf, reply + kDataHeaderBytes, length);
    return ErrorCode_NO_ERROR;
}
