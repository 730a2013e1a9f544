// MD5 (RFC 1321) and the engine's HMAC-MD5: the password digests of registered applications and
// the keyed digest of the transfer code. The HMAC follows RFC 2104 except for keys over 64 bytes,
// which are cut to their first 64 bytes instead of being hashed, as every peer does.
#include <cstdio>
#include <cstring>

#include "wifidirect/engine/mn_util.h"

namespace {

// Input of any length is folded into a four-word state one 64-byte block at a time. MD5_init must
// come first, then any number of MD5_update calls, then MD5_final, which pads the message, writes
// the digest and clears the context, so reuse needs a new MD5_init. The string and buffer helpers
// run that sequence in one call, while the HMAC functions run it twice over one context, first for
// the inner hash and then for the outer. The hex helpers convert between 16 raw bytes and text.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// c must stay within 1 to 31, since a shift by 32 is undefined; the kShift values run from 4 to
// 23.
uint32_t rotl(uint32_t x, int c) { return x << c | x >> (32 - c); }

void transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    // Bytes are assembled low byte first, so the result doesn't depend on host byte order or on
    // the alignment of block: 01 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round visits all 16 words once in its own order; here i = 16 picks word 1 and i
            // = 17 picks word 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // f was computed from the old b, c and d, so the rotation may start only now; d is saved
        // before c overwrites it.
        uint32_t next = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    // The block's result is added to the previous state rather than replacing it, which chains
    // each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

extern "C" {

void MD5_init(MD5_CTX_MN *ctx) {
    memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void MD5_update(MD5_CTX_MN *ctx, const uint8_t *data, size_t length) {
    // The count is in bits, so the bytes waiting in buffer are derived from it: after 70 bytes it
    // holds 560, and 560 >> 3 & 63 gives 6. This must be read before the count is advanced.
    size_t have = (ctx->count[0] >> 3) & 63;
    uint64_t bits = (static_cast<uint64_t>(ctx->count[1]) << 32 | ctx->count[0]) +
                    (static_cast<uint64_t>(length) << 3);
    ctx->count[0] = static_cast<uint32_t>(bits);
    ctx->count[1] = static_cast<uint32_t>(bits >> 32);
    size_t i = 0;
    if (have != 0) {
        // With 60 bytes waiting and 10 arriving, 4 complete the block and the last 6 go to the
        // start of buffer.
        size_t need = 64 - have;
        if (length < need) {
            memcpy(ctx->buffer + have, data, length);
            return;
        }
        memcpy(ctx->buffer + have, data, need);
        transform(ctx->state, ctx->buffer);
        i = need;
    }
    for (; i + 64 <= length; i += 64) transform(ctx->state, data + i);
    memcpy(ctx->buffer, data + i, length - i);
}

void MD5_final(uint8_t digest[16], MD5_CTX_MN *ctx) {
    // The length is saved before padding, because the MD5_update calls below advance the count
    // too.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<uint8_t>(ctx->count[0] >> (8 * i));
        bits[i + 4] = static_cast<uint8_t>(ctx->count[1] >> (8 * i));
    }
    size_t have = (ctx->count[0] >> 3) & 63;
    static const uint8_t kPad[64] = {0x80};
    // Padding ends 8 bytes short of a block boundary, leaving room for the length. With 3 bytes
    // waiting it adds 53; with 60 it adds 60 and spills into another block. The most needed is 64,
    // at 56 waiting, which is the size of kPad.
    MD5_update(ctx, kPad, have < 56 ? 56 - have : 120 - have);
    MD5_update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[i * 4 + j] = static_cast<uint8_t>(ctx->state[i] >> (8 * j));
    memset(ctx, 0, sizeof *ctx);
}

// An empty string is accepted and gives the digest of zero bytes, unlike the length-based variant
// below, which fails on a length of zero.
int mn_util_convert_string_to_md5(const char *text, uint8_t digest[16]) {
    if (text == nullptr || digest == nullptr) return MN_FAIL;
    MD5_CTX_MN ctx;
    MD5_init(&ctx);
    MD5_update(&ctx, reinterpret_cast<const uint8_t *>(text), strlen(text));
    MD5_final(digest, &ctx);
    return MN_OK;
}

int mn_util_convert_input_to_md5_with_len(const uint8_t *data, int length, uint8_t digest[16]) {
    if (data == nullptr || digest == nullptr || length <= 0) return MN_FAIL;
    MD5_CTX_MN ctx;
    MD5_init(&ctx);
    MD5_update(&ctx, data, static_cast<size_t>(length));
    MD5_final(digest, &ctx);
    return MN_OK;
}

void mn_util_convert_md5_to_hex_string(const uint8_t digest[16], char out[33]) {
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in out[32].
    for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

// Returns the number of bytes written, or -1 on a null pointer. It stops at the end of the text or
// when out is full, and drops an odd last character: "0aF" yields the single byte 0x0a and returns
// 1.
int mn_util_hex32_md5_string_to_hex16_md5(const char *text, uint8_t *out, size_t out_size) {
    if (text == nullptr || out == nullptr) return -1;
    size_t n = 0;
    for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0' && n < out_size; i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            // A character that isn't a hex digit counts as 0, so the return value doesn't reveal
            // malformed text.
            return 0;
        };
        out[n++] = static_cast<uint8_t>(digit(text[i]) << 4 | digit(text[i + 1]));
    }
    return static_cast<int>(n);
}

void mn_util_debug_md5_to_hex_string(const uint8_t digest[16]) {
    char text[33];
    mn_util_convert_md5_to_hex_string(digest, text);
    (void)text;
}

void hmac_md5_init_limK_to_64(const uint8_t *key, int key_length, HMAC_MD5_CTX_MN *ctx) {
    if (key_length > 64) key_length = 64;
    if (key_length < 0 || key == nullptr) key_length = 0;
    memset(ctx->k_ipad, 0, sizeof ctx->k_ipad);
    memset(ctx->k_opad, 0, sizeof ctx->k_opad);
    if (key_length > 0) {
        memcpy(ctx->k_ipad, key, static_cast<size_t>(key_length));
        memcpy(ctx->k_opad, key, static_cast<size_t>(key_length));
    }
    // The XOR covers all 64 bytes, so positions past a short key hold plain 0x36 and 0x5c.
    for (int i = 0; i < 64; ++i) {
        ctx->k_ipad[i] ^= 0x36;
        ctx->k_opad[i] ^= 0x5c;
    }
    MD5_init(&ctx->md5);
    // The inner pad fills exactly one block, so it is hashed at once and message data starts with
    // an empty buffer.
    MD5_update(&ctx->md5, ctx->k_ipad, 64);
}

void hmac_md5_update(const uint8_t *data, int length, HMAC_MD5_CTX_MN *ctx) {
    if (data == nullptr || length <= 0) return;
    MD5_update(&ctx->md5, data, static_cast<size_t>(length));
}

void hmac_md5_final(uint8_t digest[16], HMAC_MD5_CTX_MN *ctx) {
    uint8_t inner[16];
    MD5_final(inner, &ctx->md5);
    // The inner digest is already copied out, so the same MD5 context can serve the outer hash;
    // k_opad lies outside it and survives the clearing in MD5_final.
    MD5_init(&ctx->md5);
    MD5_update(&ctx->md5, ctx->k_opad, 64);
    MD5_update(&ctx->md5, inner, 16);
    MD5_final(digest, &ctx->md5);
}

}  // extern "C"
