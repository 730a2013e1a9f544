// MD5 against the RFC 1321 test suite, streaming in uneven pieces, the padding boundaries and
// the argument checks.
#include "dm/sdk/source/pkg/util/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/pkg/util/hex.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// The encoder writes straight into the string's buffer, so the string gets its full size of two
// characters a byte beforehand. Digits are lowered to match the RFC's spelling; the cast to
// unsigned char is needed because tolower is undefined for negative values.
std::string hex(const uint8_t *bytes, size_t n) {
    std::string out(2 * n, '\0');
    QXA_UTL_hexEncode(bytes, out.data(), static_cast<uint32_t>(n));
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Digests the message with a single update, which makes it the reference for the tests that split
// their input. It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::string md5Hex(const std::string &message) {
    QXA_UTL_MD5 ctx;
    EXPECT_EQ(0, QXA_UTL_MD5_init(&ctx));
    EXPECT_EQ(0, QXA_UTL_MD5_update(&ctx, reinterpret_cast<const uint8_t *>(message.data()),
                                    static_cast<uint32_t>(message.size())));
    uint8_t digest[16];
    EXPECT_EQ(0, QXA_UTL_MD5_final(digest, &ctx));
    return hex(digest, sizeof digest);
}

// The digest is 32 lower-case hex characters, the form md5Hex returns.
struct Vector {
    const char *message;
    const char *digest;
};

// RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The comparison is of a C string with a std::string, so it goes by content. The lengths run from
// 0 to 80 bytes: 62 bytes fit one block but their padding needs a second, and 80 bytes fill one
// block and leave 16 over.
TEST(Md5, MatchesRfc1321Suite) {
    for (const Vector &v : kRfc1321)
        EXPECT_EQ(v.digest, md5Hex(v.message)) << '"' << v.message << '"';
}

TEST(Md5, PieceSizesDoNotChangeTheDigest) {
    // 1000 bytes fed in pieces that straddle the 64-byte block edges in every way.
    std::string message;
    // The byte pattern repeats only every 256 bytes, that is four blocks, so neighbouring blocks
    // differ and a skipped or swapped block would change the digest.
    for (int i = 0; i < 1000; ++i) message.push_back(static_cast<char>(i * 7 + 3));
    const std::string whole = md5Hex(message);

    // Pieces of 63 and 65 shift the block edge by one byte each time, 64 always meets it, and 127
    // holds a whole block and most of another.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 999u}) {
        QXA_UTL_MD5 ctx;
        QXA_UTL_MD5_init(&ctx);
        for (size_t at = 0; at < message.size(); at += piece) {
            // The last piece may be shorter: pieces of 64 leave 40 bytes at the end, and 999
            // leaves a single byte.
            const size_t n = std::min(piece, message.size() - at);
            ASSERT_EQ(
                0, QXA_UTL_MD5_update(&ctx, reinterpret_cast<const uint8_t *>(message.data() + at),
                                      static_cast<uint32_t>(n)));
        }
        uint8_t digest[16];
        QXA_UTL_MD5_final(digest, &ctx);
        EXPECT_EQ(whole, hex(digest, 16)) << "piece size " << piece;
    }
}

TEST(Md5, PaddingBoundariesAndLongInput) {
    // 55 bytes leave room for the length in the last block, 56 and 64 need one more block; a
    // million bytes run through many whole blocks taken straight from the input.
    EXPECT_EQ("ef1772b6dff9a122358552954ad0df65", md5Hex(std::string(55, 'a')));
    // 56 bytes, the 0x80 marker and the 8-byte length make 65, one more than a block holds; with
    // 55 bytes the sum is exactly 64.
    EXPECT_EQ("3b0c8ac703f828b04c6c197006d17218", md5Hex(std::string(56, 'a')));
    EXPECT_EQ("014842d480b571495a4a0363793f7367", md5Hex(std::string(64, 'a')));
    // A million bytes are exactly 15625 blocks, so the final block is padding only.
    EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", md5Hex(std::string(1000000, 'a')));
}

TEST(Md5, FinalWipesTheContext) {
    QXA_UTL_MD5 ctx;
    QXA_UTL_MD5_init(&ctx);
    // Six bytes do not fill a block, so the context has to hold them until final; the check below
    // thus covers buffered input as well as the running state.
    QXA_UTL_MD5_update(&ctx, reinterpret_cast<const uint8_t *>("secret"), 6);
    uint8_t digest[16];
    ASSERT_EQ(0, QXA_UTL_MD5_final(digest, &ctx));
    const QXA_UTL_MD5 zero{};
    EXPECT_EQ(0, std::memcmp(&ctx, &zero, sizeof ctx));
}

TEST(Md5, NullArgumentsAreRefused) {
    QXA_UTL_MD5 ctx;
    uint8_t digest[16];
    const uint8_t byte = 0;
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_MD5_init(nullptr));
    QXA_UTL_MD5_init(&ctx);
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_MD5_update(nullptr, &byte, 1));
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_MD5_update(&ctx, nullptr, 1));
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_MD5_final(digest, nullptr));
    // This refusal must come before final pads or wipes anything, or the digest below would be
    // wrong.
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_MD5_final(nullptr, &ctx));
    // The refused calls left the context usable: it still gives the empty message's digest.
    ASSERT_EQ(0, QXA_UTL_MD5_final(digest, &ctx));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(digest, 16));
}

}  // namespace
