/*
 * MD5 message digest (RFC 1321).
 *
 * A plain streaming implementation: bytes collect in the context's 64-byte block and every full
 * block is run through the four rounds. The engine uses it for MD5 digest credentials and for the
 * digest of server notifications, so only correctness and a bounded, allocation-free context
 * matter; the transform still works a whole block at a time so that large inputs are cheap.
 */
#include "dm/sdk/source/pkg/util/md5.h"

#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

inline uint32_t rotateLeft(uint32_t value, unsigned bits) {
    return (value << bits) | (value >> (32 - bits));
}

inline uint32_t LoadLe32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void storeLe32(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// The four auxiliary functions of the rounds.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + f(b, c, d) + x + t) <<< s).
#define MD5_STEP(f, a, b, c, d, x, t, s)     \
    do {                                     \
        (a) += f((b), (c), (d)) + (x) + (t); \
        (a) = rotateLeft((a), (s)) + (b);    \
    } while (0)

// Runs the 64 steps over one block. The additive constants are floor(abs(sin(i + 1)) * 2^32).
void transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5_STEP(F, c, d, a, b, x[2], 0x242070dbu, 17);
    MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5_STEP(F, a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5_STEP(F, d, a, b, c, x[5], 0x4787c62au, 12);
    MD5_STEP(F, c, d, a, b, x[6], 0xa8304613u, 17);
    MD5_STEP(F, b, c, d, a, x[7], 0xfd469501u, 22);
    MD5_STEP(F, a, b, c, d, x[8], 0x698098d8u, 7);
    MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5_STEP(F, b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5_STEP(F, a, b, c, d, x[12], 0x6b901122u, 7);
    MD5_STEP(F, d, a, b, c, x[13], 0xfd987193u, 12);
    MD5_STEP(F, c, d, a, b, x[14], 0xa679438eu, 17);
    MD5_STEP(F, b, c, d, a, x[15], 0x49b40821u, 22);

    MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5_STEP(G, d, a, b, c, x[6], 0xc040b340u, 9);
    MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5_STEP(G, a, b, c, d, x[5], 0xd62f105du, 5);
    MD5_STEP(G, d, a, b, c, x[10], 0x02441453u, 9);
    MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5_STEP(G, b, c, d, a, x[8], 0x455a14edu, 20);
    MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8au, 20);

    MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5_STEP(H, d, a, b, c, x[8], 0x8771f681u, 11);
    MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5_STEP(H, b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5_STEP(H, b, c, d, a, x[6], 0x04881d05u, 23);
    MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665u, 23);

    MD5_STEP(I, a, b, c, d, x[0], 0xf4292244u, 6);
    MD5_STEP(I, d, a, b, c, x[7], 0x432aff97u, 10);
    MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5_STEP(I, c, d, a, b, x[10], 0xffeff47du, 15);
    MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5_STEP(I, c, d, a, b, x[6], 0xa3014314u, 15);
    MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391u, 21);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP

}  // namespace

extern "C" {

uint16_t QXA_UTL_MD5_init(QXA_UTL_MD5 *context) {
    if (context == nullptr) return QXA_ERR_INVALID_ARG;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xefcdab89u;
    context->state[2] = 0x98badcfeu;
    context->state[3] = 0x10325476u;
    context->count[0] = 0;
    context->count[1] = 0;
    QXA_PL_memset(context->buffer, 0, sizeof context->buffer);
    return 0;
}

uint16_t QXA_UTL_MD5_update(QXA_UTL_MD5 *context, const uint8_t *bytes, uint32_t length) {
    if (context == nullptr || bytes == nullptr) return QXA_ERR_INVALID_ARG;

    // Bytes already waiting in the block, from the bit count before this update.
    uint32_t used = (context->count[0] >> 3) & 0x3F;

    // Add length * 8 to the 64-bit bit count, carrying into the high word.
    const uint32_t addLow = length << 3;
    context->count[0] += addLow;
    if (context->count[0] < addLow) context->count[1]++;
    context->count[1] += length >> 29;

    uint32_t offset = 0;
    if (used != 0) {
        const uint32_t room = 64 - used;
        if (length < room) {
            QXA_PL_memcpy(context->buffer + used, bytes, length);
            return 0;
        }
        QXA_PL_memcpy(context->buffer + used, bytes, room);
        transform(context->state, context->buffer);
        offset = room;
    }
    // Whole blocks straight from the caller's bytes.
    for (; length - offset >= 64; offset += 64) transform(context->state, bytes + offset);
    QXA_PL_memcpy(context->buffer, bytes + offset, length - offset);
    return 0;
}

uint16_t QXA_UTL_MD5_final(uint8_t digest[16], QXA_UTL_MD5 *context) {
    if (context == nullptr || digest == nullptr) return QXA_ERR_INVALID_ARG;

    // The bit count before padding, little-endian, goes into the last 8 bytes.
    uint8_t bits[8];
    storeLe32(bits, context->count[0]);
    storeLe32(bits + 4, context->count[1]);

    // Pad with 0x80 and zeros up to 56 bytes modulo 64.
    static const uint8_t kPadding[64] = {0x80};
    const uint32_t used = (context->count[0] >> 3) & 0x3F;
    const uint32_t padLength = (used < 56) ? (56 - used) : (120 - used);
    QXA_UTL_MD5_update(context, kPadding, padLength);
    QXA_UTL_MD5_update(context, bits, 8);

    for (int i = 0; i < 4; ++i) storeLe32(digest + 4 * i, context->state[i]);
    QXA_PL_memset(context, 0, sizeof *context);
    return 0;
}

}  // extern "C"
