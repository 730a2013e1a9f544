// Helpers the loader's sections share: zeroed allocation bounded by the load ceiling (sizes taken
// in 64 bits, so a count of the file can never wrap a size), owned texts, and the error report
// that every refusal goes through.
#pragma once

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "content/bridge/pze_error.h"
#include "content/player/pz_player.h"

#define PZ_LOAD_ERROR(code) ErrorOut((code), __LINE__, __FILE__)

// Inside a CPlayer reader: returns (and logs) the content stream's state when it has failed or
// ended.
#define PZ_LOAD_STATE()                                                                     \
    do {                                                                                    \
        if (int32_t state_ = streamState(); state_ != ERR_OK) return PZ_LOAD_ERROR(state_); \
    } while (0)

namespace pzload {

// count zeroed elements of `size` bytes with calloc, or null when the count is negative, the
// request passes the ceiling or the allocation fails. A count of 0 gives one zeroed element, so
// that a made table is never null.
inline void *zeroed(int64_t count, size_t size) {
    if (count < 0 || size == 0) return nullptr;
    if (count == 0) count = 1;
    if (count > kPzLoadCeiling / static_cast<int64_t>(size)) return nullptr;
    return calloc(static_cast<size_t>(count), size);
}

template <typename T>
T *zeroedArray(int64_t count) {
    return static_cast<T *>(zeroed(count, sizeof(T)));
}

// A copy of `text` in a malloc'ed buffer, or null.
inline char *ownedCopy(const char *text) {
    size_t n = strlen(text);
    char *copy = static_cast<char *>(malloc(n + 1));
    if (copy != nullptr) memcpy(copy, text, n + 1);
    return copy;
}

// The length in 32-bit characters of a line of a 32-bit text.
// A line is read only inside its allocation: a content may mark a text 32-bit while its lines
// hold bytes, and then no 32-bit zero need follow them. Without one the length is the whole
// characters that fit before the last one.
inline int64_t wideLineLength(const char *line) {
    if (line == nullptr) return 0;
    const int64_t room = static_cast<int64_t>(malloc_usable_size(const_cast<char *>(line)) / 4);
    for (int64_t n = 0; n < room; ++n) {
        uint32_t c;
        memcpy(&c, line + 4 * n, sizeof c);
        if (c == 0) return n;
    }
    return room > 0 ? room - 1 : 0;
}

// A malloc'ed copy of a text line: bytes up to the zero byte, or (wide) 32-bit characters up to
// the zero one; null when `line` is null or memory runs out.
inline char *lineCopy(const char *line, bool wide) {
    if (line == nullptr) return nullptr;
    if (!wide) return ownedCopy(line);
    const size_t n = static_cast<size_t>(wideLineLength(line));
    char *out = static_cast<char *>(calloc(n + 1, 4));
    if (out != nullptr) memcpy(out, line, n * 4);
    return out;
}

// Bytes of one pixel row of `bits` per pixel, padded to a whole number of 32-bit words.
inline int64_t rowStride(int bits, int64_t width) { return ((((bits * width) - 1) | 31) + 1) >> 3; }

template <typename T>
void release(T *&p) {
    free(const_cast<void *>(static_cast<const void *>(p)));
    p = nullptr;
}

}  // namespace pzload
