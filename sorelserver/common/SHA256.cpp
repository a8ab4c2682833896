/*
 * Computes SHA-256 digests over input handed in piece by piece. update gathers bytes in block_ and
 * passes full 64-byte blocks to transform, which folds each into state_; final pads what is
 * pending and writes the state out in big-endian order. totalLength_ covers compressed bytes only,
 * so the message length is its sum with pendingLength_. A digest takes init, then any number of
 * updates, then one final, which does not reset the state.
 */
#include "common/SHA256.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace utility {

namespace {

// n must lie between 1 and 31, because a shift by 32 is undefined. rotr(1, 7) is 0x02000000.
constexpr uint32_t rotr(uint32_t x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}

uint32_t loadBigEndian32(const uint8_t* p)
{
    // Each byte is widened before its shift, so a high first byte never lands in the sign bit of
    // an int. The bytes 12 34 56 78 give 0x12345678 on any host.
    return (uint32_t {p[0]} << 24) | (uint32_t {p[1]} << 16) | (uint32_t {p[2]} << 8) | uint32_t {p[3]};
}

void storeBigEndian32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

} // namespace

// The round constants fixed by the standard. Entry i belongs to round i of transform, so neither
// values nor order may change.
const std::array<uint32_t, 64> SHA256::sha256_k
    = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

void SHA256::init()
{
    static constexpr uint32_t initial[8]
        = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(state_, initial, sizeof state_);
    totalLength_ = 0;
    // Old bytes in block_ need no clearing: update and final overwrite them before they are read.
    pendingLength_ = 0;
}

void SHA256::transform(const uint8_t* blocks, size_t blockCount)
{
    for (size_t b = 0; b < blockCount; ++b) {
        const uint8_t* chunk = blocks + b * kBlockSize;
        uint32_t w[64];
        // The first 16 schedule words are the block itself; each later one mixes four words before
        // it.
        for (size_t i = 0; i < 16; ++i) {
            w[i] = loadBigEndian32(chunk + 4 * i);
        }
        for (size_t i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // Working copies of the state; b2 has its name because b is the block counter.
        uint32_t a = state_[0], b2 = state_[1], c = state_[2], d = state_[3];
        uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
        for (size_t i = 0; i < 64; ++i) {
            // The sums wrap modulo 2^32, which the algorithm requires, so these must stay unsigned
            // 32-bit values.
            const uint32_t t1
                = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + sha256_k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b2) ^ (a & c) ^ (b2 & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b2;
            b2 = a;
            a = t1 + t2;
        }
        // Adding to the old state instead of replacing it chains each block to those before it.
        state_[0] += a;
        state_[1] += b2;
        state_[2] += c;
        state_[3] += d;
        state_[4] += e;
        state_[5] += f;
        state_[6] += g;
        state_[7] += h;
    }
}

void SHA256::update(const uint8_t* data, size_t length)
{
    // Fill the pending block first; until it is full nothing is compressed.
    const size_t fill = std::min(length, kBlockSize - pendingLength_);
    if (fill > 0) {
        std::memcpy(block_ + pendingLength_, data, fill);
    }
    // Keeps pendingLength_ below 64 between calls. With 10 bytes pending and 150 arriving, fill is
    // 54; of the other 96 one block is compressed directly and 32 bytes stay pending, while
    // totalLength_ grows by 128.
    if (pendingLength_ + length < kBlockSize) {
        pendingLength_ += length;
        return;
    }
    transform(block_, 1);
    // Whole blocks of the rest come straight from the caller's memory.
    const uint8_t* rest = data + fill;
    const size_t restLength = length - fill;
    const size_t wholeBlocks = restLength / kBlockSize;
    transform(rest, wholeBlocks);
    pendingLength_ = restLength % kBlockSize;
    if (pendingLength_ > 0) {
        std::memcpy(block_, rest + wholeBlocks * kBlockSize, pendingLength_);
    }
    totalLength_ += (wholeBlocks + 1) * kBlockSize;
}

void SHA256::update(const std::string& text)
{
    update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void SHA256::final(uint8_t* digest)
{
    // 0x80, zeros, then the length in bits in the last eight bytes; a
    // second block is needed when fewer than nine bytes are left.
    const size_t blocks = pendingLength_ < kBlockSize - 8 ? 1 : 2;
    // 55 pending bytes still fit one block with the marker and the length; 56 need two, 128 bytes
    // in all.
    const size_t paddedLength = blocks * kBlockSize;
    std::memset(block_ + pendingLength_, 0, paddedLength - pendingLength_);
    // Set after the clearing, which covers this byte too.
    block_[pendingLength_] = 0x80;
    const uint64_t bits = (totalLength_ + pendingLength_) * 8;
    storeBigEndian32(block_ + paddedLength - 8, static_cast<uint32_t>(bits >> 32));
    storeBigEndian32(block_ + paddedLength - 4, static_cast<uint32_t>(bits));
    transform(block_, blocks);
    for (size_t i = 0; i < 8; ++i) {
        storeBigEndian32(digest + 4 * i, state_[i]);
    }
}

std::string sha256(const std::string& text)
{
    uint8_t digest[SHA256::kDigestSize];
    SHA256 context;
    context.update(text);
    context.final(digest);
    char hex[2 * SHA256::kDigestSize + 1];
    for (size_t i = 0; i < SHA256::kDigestSize; ++i) {
        // Each call writes two digits and a terminator that the next call overwrites; the extra
        // byte of hex takes the last one.
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return std::string(hex, 2 * SHA256::kDigestSize);
}

} // namespace utility
