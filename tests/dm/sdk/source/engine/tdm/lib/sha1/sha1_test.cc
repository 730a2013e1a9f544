// SHA-1 against FIPS 180 examples and HMAC-SHA-1 against RFC 2202, plus the block-boundary,
// key-length and streaming rules and the length-overflow invariant.
#include "dm/sdk/source/engine/tdm/lib/sha1/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The tests drive a streaming hash in the order SHAInit, any number of SHAUpdate calls, SHAFinal,
// and a keyed hash that takes key and data in one HMAC_SHA call. The sha1Hex and hmacHex helpers
// wrap these for whole strings, and the tests that split a message or inspect the context call the
// functions directly. Digests are 20 raw bytes, compared as lower-case hex text with the high half
// of each byte first, so 0xA9 reads "a9".
std::string hex(const uint8_t *bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

// The pointer is good only while the string lives. In asBytes("abc") that is a temporary, which
// lasts until the end of the full expression, long enough for the call it is passed to.
const uint8_t *asBytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

std::string sha1Hex(const std::string &message) {
    SHAContext ctx;
    // SHAInit hands back its own argument, or null when given null.
    EXPECT_EQ(&ctx, SHAInit(&ctx));
    // Lengths are 32 bits wide, so one call covers less than 4 GiB. Longer messages need several
    // updates.
    SHAUpdate(&ctx, asBytes(message), static_cast<uint32_t>(message.size()));
    uint8_t digest[20];
    SHAFinal(digest, &ctx);
    return hex(digest, 20);
}

std::string hmacHex(const std::string &key, const std::string &data) {
    uint8_t digest[20];
    HMAC_SHA(asBytes(key), static_cast<uint32_t>(key.size()), asBytes(data),
             static_cast<uint32_t>(data.size()), digest);
    return hex(digest, 20);
}

TEST(Sha1, MatchesFips180Examples) {
    struct {
        std::string message;
        const char *digest;
    } const cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    // One side is a std::string, so the texts are compared and not the pointers. The lengths
    // differ in kind: 56 bytes spill the padding into a second block, and 1000000 bytes are
    // exactly 15625 blocks.
    for (const auto &c : cases) EXPECT_EQ(c.digest, sha1Hex(c.message)) << c.message.size();
}

TEST(Sha1, FinalBlockBoundaries) {
    // 55 bytes plus the 0x80 byte leave room for the length; 56 and 64 bytes need another block.
    EXPECT_EQ("c1c8bbdc22796e28c0e15163d20899b65621d65a", sha1Hex(std::string(55, 'a')));
    EXPECT_EQ("c2db330f6083854c99d4b5bfb6e8f29f201be699", sha1Hex(std::string(56, 'a')));
    EXPECT_EQ("0098ba824b5c16427bd7a1122a5a442a25ec644d", sha1Hex(std::string(64, 'a')));
}

TEST(Sha1, PieceSizesDoNotChangeTheDigest) {
    std::string message;
    // Neighbouring blocks get different bytes, so a block lost, repeated or swapped with the next
    // would change the digest. 777 is 12 blocks and 9 bytes, which leaves a partial block for
    // SHAFinal.
    for (int i = 0; i < 777; ++i) message.push_back(static_cast<char>(i * 13 + 1));
    const std::string whole = sha1Hex(message);
    // The sizes fill the 64-byte buffer bytewise, stop just short of it, match it, or cross its
    // edge. 200 is three blocks and 8 bytes in one call.
    for (size_t piece : {1u, 2u, 7u, 55u, 63u, 64u, 65u, 200u}) {
        SHAContext ctx;
        SHAInit(&ctx);
        for (size_t at = 0; at < message.size(); at += piece) {
            // The last piece is shortened to what is left: with pieces of 200, three full ones and
            // then 177.
            SHAUpdate(&ctx, asBytes(message) + at,
                      static_cast<uint32_t>(std::min(piece, message.size() - at)));
        }
        uint8_t digest[20];
        SHAFinal(digest, &ctx);
        EXPECT_EQ(whole, hex(digest, 20)) << "piece size " << piece;
    }
}

TEST(Sha1, FinalClearsMessageStateAndContextIsReusableAfterInit) {
    SHAContext ctx;
    SHAInit(&ctx);
    // Eleven bytes do not fill a block, so they are still waiting in ctx.data when SHAFinal
    // starts, and the check below would find them if it did not clear the buffer.
    SHAUpdate(&ctx, asBytes("secret data"), 11);
    uint8_t digest[20];
    SHAFinal(digest, &ctx);
    EXPECT_EQ(0u, ctx.countLo);
    EXPECT_EQ(0u, ctx.countHi);
    EXPECT_TRUE(std::all_of(ctx.data, ctx.data + 64, [](uint8_t b) { return b == 0; }));

    SHAInit(&ctx);
    SHAUpdate(&ctx, asBytes("abc"), 3);
    SHAFinal(digest, &ctx);
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex(digest, 20));
}

TEST(Sha1, NullArgumentsDoNothing) {
    SHAContext ctx;
    EXPECT_EQ(nullptr, SHAInit(nullptr));
    SHAUpdate(nullptr, asBytes("x"), 1);
    SHAFinal(nullptr, nullptr);
    SHAInit(&ctx);
    // The length must not be counted either: the digest below is that of the empty message, and 5
    // added bytes would change the padding.
    SHAUpdate(&ctx, nullptr, 5);  // nothing is read
    uint8_t digest[20];
    SHAFinal(digest, &ctx);
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", hex(digest, 20));
}

TEST(Sha1DeathTest, MessageOf2To64BitsIsAnInvariantViolation) {
    SHAContext ctx;
    SHAInit(&ctx);
    // Pretend 2^64 - 8 bits were hashed: one more byte would wrap the 64-bit length.
    ctx.countLo = 0xFFFFFFF8u;
    ctx.countHi = 0xFFFFFFFFu;
    // The statement runs in a child process, and the text is matched against what that process
    // writes to stderr.
    EXPECT_DEATH(SHAUpdate(&ctx, asBytes("x"), 1), "ASSERTION FAILED");
}

TEST(HmacSha1, MatchesRfc2202) {
    struct {
        std::string key;
        std::string data;
        const char *mac;
    } const cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
         "\x16\x17\x18\x19",
         std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        // 80-byte keys: longer than the block, hashed first.
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.mac, hmacHex(c.key, c.data)) << c.data;
}

TEST(HmacSha1, KeyOfExactlyOneBlockIsUsedAsIsAndLongerIsHashed) {
    std::string key64, key65;
    // The key starts with a zero byte, so it is built byte by byte: a string made from a literal
    // would end there.
    for (int i = 0; i < 64; ++i) key64.push_back(static_cast<char>(i));
    key65 = key64 + '\x40';
    EXPECT_EQ("d2aeaac5ad079185d8e7aaa17650b536547ff6e1", hmacHex(key64, "sample message"));
    EXPECT_EQ("ac74da5e30a69cc96e27f6a957599248bfb530e9", hmacHex(key65, "sample message"));

    // A key over one block is equivalent to its digest as the key.
    SHAContext ctx;
    SHAInit(&ctx);
    SHAUpdate(&ctx, asBytes(key65), 65);
    uint8_t keyDigest[20];
    SHAFinal(keyDigest, &ctx);
    // The length 20 is given because a digest may contain a zero byte.
    EXPECT_EQ(hmacHex(key65, "sample message"),
              hmacHex(std::string(reinterpret_cast<char *>(keyDigest), 20), "sample message"));
}

TEST(HmacSha1, EmptyAndNullInputs) {
    // HMAC with an empty key and empty data is well defined.
    EXPECT_EQ("fbdb1d1b18aa6c08324b7d64b71fb76370690e1d", hmacHex("", ""));
    uint8_t digest[20];
    HMAC_SHA(nullptr, 0, nullptr, 0, digest);
    EXPECT_EQ("fbdb1d1b18aa6c08324b7d64b71fb76370690e1d", hex(digest, 20));
    HMAC_SHA(asBytes("k"), 1, asBytes("d"), 1,
             nullptr);  // no digest out: nothing written, no crash
}

}  // namespace
