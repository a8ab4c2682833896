// SHA-256 against published answers, padding boundaries and any split of
// the input into update calls.
#include "common/SHA256.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Each byte gives its high four bits first, so 0xba becomes "ba", in the lower case of the
// expected strings. The pointer carries no length: digest must hold kDigestSize bytes.
std::string hex(const uint8_t* digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < utility::SHA256::kDigestSize; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// Walks input in steps of chunk with a shorter last piece: 120 bytes in chunks of 63 make updates
// of 63 and 57. chunk must not be 0, or pos would never advance.
std::string digestInChunks(const std::string& input, size_t chunk)
{
    utility::SHA256 context;
    for (size_t pos = 0; pos < input.size(); pos += chunk) {
        const size_t n = std::min(chunk, input.size() - pos);
        context.update(reinterpret_cast<const uint8_t*>(input.data() + pos), n);
    }
    uint8_t digest[utility::SHA256::kDigestSize];
    context.final(digest);
    return hex(digest);
}

const std::string kMillionA(1000000, 'a');
const char* const kMillionADigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(SHA256, KnownAnswers)
{
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case table[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {kMillionA, kMillionADigest},
    };
    for (const Case& c : table) {
        EXPECT_EQ(utility::sha256(c.input), c.digest) << c.input.size() << " bytes";
    }
}

TEST(SHA256, PaddingBoundaries)
{
    // Lengths where the length field just fits, just does not, and fills
    // whole blocks.
    const std::pair<size_t, const char*> table[] = {
        {55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
        {56, "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
        {63, "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
        {64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
        {119, "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
        {120, "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
    };
    for (const auto& [length, digest] : table) {
        std::string input;
        for (size_t i = 0; i < length; ++i) {
            // The longest input is 120 bytes, so no value repeats and a lost or swapped byte
            // changes the digest.
            input += static_cast<char>(i % 251);
        }
        EXPECT_EQ(utility::sha256(input), digest) << length;
        for (size_t chunk : {1, 7, 63, 64}) {
            EXPECT_EQ(digestInChunks(input, chunk), digest) << length << " in chunks of " << chunk;
        }
    }
}

TEST(SHA256, AnySplitOfTheInputGivesTheSameDigest)
{
    // 1000000 is 15625 * 64, so the padding gets a block of its own. Chunks of 65 leave one more
    // byte pending after each call.
    for (size_t chunk : {1, 55, 56, 63, 64, 65}) {
        EXPECT_EQ(digestInChunks(kMillionA, chunk), kMillionADigest) << "chunks of " << chunk;
    }
}

TEST(SHA256, InitStartsAnew)
{
    utility::SHA256 context;
    context.update("something else entirely");
    // The 23 bytes before this are less than a block, so init has to drop pending input as well as
    // the length count.
    context.init();
    context.update("abc");
    uint8_t digest[utility::SHA256::kDigestSize];
    context.final(digest);
    EXPECT_EQ(hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
