/*
 * SHA-1 (FIPS 180-1) and HMAC-SHA-1 (RFC 2104).
 *
 * Bytes collect in the context's 64-byte block; each full block goes through the 80-step
 * compression function. Input that arrives block-aligned is compressed straight from the caller's
 * buffer, which gives the same result as feeding it byte by byte.
 */
#include "dm/sdk/source/engine/tdm/lib/sha1/sha1.h"

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

inline uint32_t rotateLeft(uint32_t value, unsigned bits) {
    return (value << bits) | (value >> (32 - bits));
}

inline uint32_t LoadBe32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void storeBe32(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// The compression function over one 64-byte block. The message schedule is kept in a 16-word
// ring, W[t] = (W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) <<< 1. The 80 rounds are written out five at
// a time with the working variables renamed instead of shifted, which is what the round
// recurrence a, b, c, d, e = T, a, b <<< 30, c, d amounts to.
inline uint32_t Schedule(uint32_t w[16], int t) {
    const uint32_t wt =
        rotateLeft(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    w[t & 15] = wt;
    return wt;
}

inline uint32_t Choose(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t Parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t Majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

// One round: e takes T, b is rotated; the caller renames the variables for the next round.
#define SHA1_ROUND(a, b, c, d, e, f, k, wt)                        \
    do {                                                           \
        (e) += rotateLeft((a), 5) + f((b), (c), (d)) + (k) + (wt); \
        (b) = rotateLeft((b), 30);                                 \
    } while (0)

// Five rounds starting at round t, after which the names are back in their places.
#define SHA1_FIVE(f, k, W)                         \
    do {                                           \
        SHA1_ROUND(a, b, c, d, e, f, k, W(t));     \
        SHA1_ROUND(e, a, b, c, d, f, k, W(t + 1)); \
        SHA1_ROUND(d, e, a, b, c, f, k, W(t + 2)); \
        SHA1_ROUND(c, d, e, a, b, f, k, W(t + 3)); \
        SHA1_ROUND(b, c, d, e, a, f, k, W(t + 4)); \
        t += 5;                                    \
    } while (0)

void compress(uint32_t h[5], const uint8_t block[64]) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);

#define SHA1_W_LOADED(i) w[(i)]
#define SHA1_W_SCHEDULED(i) Schedule(w, (i))
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    int t = 0;
    SHA1_FIVE(Choose, 0x5A827999u, SHA1_W_LOADED);
    SHA1_FIVE(Choose, 0x5A827999u, SHA1_W_LOADED);
    SHA1_FIVE(Choose, 0x5A827999u, SHA1_W_LOADED);
    // Rounds 15 to 19: the first uses a loaded word, the others scheduled ones.
    SHA1_ROUND(a, b, c, d, e, Choose, 0x5A827999u, w[15]);
    SHA1_ROUND(e, a, b, c, d, Choose, 0x5A827999u, Schedule(w, 16));
    SHA1_ROUND(d, e, a, b, c, Choose, 0x5A827999u, Schedule(w, 17));
    SHA1_ROUND(c, d, e, a, b, Choose, 0x5A827999u, Schedule(w, 18));
    SHA1_ROUND(b, c, d, e, a, Choose, 0x5A827999u, Schedule(w, 19));
    t = 20;
    for (int i = 0; i < 4; ++i) SHA1_FIVE(Parity, 0x6ED9EBA1u, SHA1_W_SCHEDULED);
    for (int i = 0; i < 4; ++i) SHA1_FIVE(Majority, 0x8F1BBCDCu, SHA1_W_SCHEDULED);
    for (int i = 0; i < 4; ++i) SHA1_FIVE(Parity, 0xCA62C1D6u, SHA1_W_SCHEDULED);
#undef SHA1_W_LOADED
#undef SHA1_W_SCHEDULED

    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

#undef SHA1_FIVE
#undef SHA1_ROUND

}  // namespace

extern "C" {

SHAContext *SHAInit(SHAContext *context) {
    if (context == nullptr) return nullptr;
    context->digest[0] = 0x67452301u;
    context->digest[1] = 0xEFCDAB89u;
    context->digest[2] = 0x98BADCFEu;
    context->digest[3] = 0x10325476u;
    context->digest[4] = 0xC3D2E1F0u;
    context->countLo = 0;
    context->countHi = 0;
    context->index = 0;
    return context;
}

void SHAUpdate(SHAContext *context, const uint8_t *bytes, uint32_t length) {
    if (context == nullptr || length == 0 || bytes == nullptr) return;

    // The bit length is a 64-bit counter; a message that would reach 2^64 bits cannot be hashed.
    const uint64_t before = (static_cast<uint64_t>(context->countHi) << 32) | context->countLo;
    const uint64_t after = before + (static_cast<uint64_t>(length) << 3);
    QXA_ASSERT(after > before);
    context->countLo = static_cast<uint32_t>(after);
    context->countHi = static_cast<uint32_t>(after >> 32);

    uint32_t offset = 0;
    uint32_t index = context->index;
    if (index != 0) {
        const uint32_t room = SHA_BLOCKSIZE - index;
        if (length < room) {
            QXA_PL_memcpy(context->data + index, bytes, length);
            context->index = static_cast<uint16_t>(index + length);
            return;
        }
        QXA_PL_memcpy(context->data + index, bytes, room);
        compress(context->digest, context->data);
        offset = room;
    }
    for (; length - offset >= SHA_BLOCKSIZE; offset += SHA_BLOCKSIZE) {
        compress(context->digest, bytes + offset);
    }
    QXA_PL_memcpy(context->data, bytes + offset, length - offset);
    context->index = static_cast<uint16_t>(length - offset);
}

void SHAFinal(uint8_t digest[20], SHAContext *context) {
    if (context == nullptr) return;

    uint32_t index = context->index;
    context->data[index++] = 0x80;
    if (index > 56) {
        // No room for the length: finish this block and pad a fresh one.
        QXA_PL_memset(context->data + index, 0, SHA_BLOCKSIZE - index);
        compress(context->digest, context->data);
        index = 0;
    }
    QXA_PL_memset(context->data + index, 0, 56 - index);
    storeBe32(context->data + 56, context->countHi);
    storeBe32(context->data + 60, context->countLo);
    compress(context->digest, context->data);

    if (digest != nullptr) {
        for (int i = 0; i < 5; ++i) storeBe32(digest + 4 * i, context->digest[i]);
    }

    // Leave no message bytes or length behind; the chaining words stay as they are.
    QXA_PL_memset(context->data, 0, sizeof context->data);
    context->countLo = 0;
    context->countHi = 0;
    context->index = 0;
}

void HMAC_SHA(const uint8_t *key, uint32_t keyLength, const uint8_t *data, uint32_t dataLength,
              uint8_t digest[20]) {
    if (digest == nullptr) return;
    if (key == nullptr) keyLength = 0;
    if (data == nullptr) dataLength = 0;

    SHAContext context;
    uint8_t keyDigest[SHA_DIGESTSIZE];
    // A key longer than the block is replaced by its digest.
    if (keyLength > SHA_BLOCKSIZE) {
        SHAInit(&context);
        SHAUpdate(&context, key, keyLength);
        SHAFinal(keyDigest, &context);
        key = keyDigest;
        keyLength = SHA_DIGESTSIZE;
    }

    uint8_t pad[SHA_BLOCKSIZE];
    uint8_t inner[SHA_DIGESTSIZE];

    QXA_PL_memset(pad, 0x36, sizeof pad);
    for (uint32_t i = 0; i < keyLength; ++i) pad[i] ^= key[i];
    SHAInit(&context);
    SHAUpdate(&context, pad, sizeof pad);
    SHAUpdate(&context, data, dataLength);
    SHAFinal(inner, &context);

    QXA_PL_memset(pad, 0x5C, sizeof pad);
    for (uint32_t i = 0; i < keyLength; ++i) pad[i] ^= key[i];
    SHAInit(&context);
    SHAUpdate(&context, pad, sizeof pad);
    SHAUpdate(&context, inner, sizeof inner);
    SHAFinal(digest, &context);

    // Key material on the stack is not left behind.
    QXA_PL_memset(pad, 0, sizeof pad);
    QXA_PL_memset(keyDigest, 0, sizeof keyDigest);
    QXA_PL_memset(inner, 0, sizeof inner);
    QXA_PL_memset(&context, 0, sizeof context);
}

}  // extern "C"
