// SHA-256 (FIPS 180-4), as used to derive the device's UUID.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace utility {

class SHA256 {
public:
    static constexpr size_t kBlockSize = 64;
    static constexpr size_t kDigestSize = 32;

    SHA256() { init(); }

    // Starts a new digest.
    void init();
    void update(const uint8_t* data, size_t length);
    void update(const std::string& text);
    // Writes the 32-byte digest; call init before hashing again.
    void final(uint8_t* digest);

    static const std::array<uint32_t, 64> sha256_k;

private:
    // Compresses whole 64-byte blocks.
    void transform(const uint8_t* blocks, size_t blockCount);

    uint64_t totalLength_ = 0; // bytes already compressed
    size_t pendingLength_ = 0; // bytes waiting in block_
    uint8_t block_[2 * kBlockSize] = {}; // two blocks: the padding may need a second
    uint32_t state_[8] = {};
};

// The digest of text as 64 lowercase hexadecimal digits.
std::string sha256(const std::string& text);

} // namespace utility
