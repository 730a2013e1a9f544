// Shared helpers of the emoji cache tests: bitmaps owned by the test, pixel reads, undecodable
// bytes used to ask whether an entry is cached, and searches for ids whose keys share a hash.
#pragma once

#include <cutils/hashmap.h>
#include <emojiwrapper/emojisyswrapper.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavi::test::emoji {

class OwnedBitmap {
  public:
    OwnedBitmap() : bitmap_(wrapper_SkBitmap_SkNEW()) {}
    ~OwnedBitmap() { wrapper_SkBitmap_SkDELETE(bitmap_); }
    OwnedBitmap(const OwnedBitmap &) = delete;
    OwnedBitmap &operator=(const OwnedBitmap &) = delete;
    WrapperBitmap *get() const { return bitmap_; }
    int width() const { return wrapper_SkBitmap_width(bitmap_); }
    int height() const { return wrapper_SkBitmap_height(bitmap_); }
    std::array<uint8_t, 4> pixel(int x, int y) const {
        const auto *p = static_cast<const uint8_t *>(wrapper_SkBitmap_getPixels(bitmap_)) +
                        y * wrapper_SkBitmap_rowBytes(bitmap_) + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    std::vector<uint8_t> bytes() const {
        const auto *p = static_cast<const uint8_t *>(wrapper_SkBitmap_getPixels(bitmap_));
        if (p == nullptr) return {};
        return std::vector<uint8_t>(p, p + wrapper_SkBitmap_rowBytes(bitmap_) * height());
    }

  private:
    WrapperBitmap *bitmap_;
};

// Bytes that never decode: a request with them succeeds only when served from a cache.
inline const std::vector<uint8_t> &undecodable() {
    static const std::vector<uint8_t> bytes = {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'};
    return bytes;
}

// The hash the cache gives a frame key (hash, id, frame, tag) and a frame-count key
// (hash, id, count 1), computed the same way from the same layout.
inline uint32_t frameKeyHash(uint32_t id, int32_t frame, float tag) {
    struct {
        uint32_t hash, id;
        int32_t frame;
        float tag;
    } key{0, id, frame, tag};
    static_assert(sizeof key == 16);
    return static_cast<uint32_t>(hashmapHash(&key, sizeof key));
}

inline uint32_t countKeyHash(uint32_t id) {
    struct {
        uint32_t hash, id;
        int32_t count;
    } key{0, id, 1};
    static_assert(sizeof key == 12);
    return static_cast<uint32_t>(hashmapHash(&key, sizeof key));
}

// Two different ids whose keys hash alike, found by a birthday search over consecutive ids.
template <typename HashOf>
std::pair<uint32_t, uint32_t> collidingIds(HashOf hashOf) {
    std::unordered_map<uint32_t, uint32_t> seen;
    for (uint32_t id = 1;; id++) {
        auto [it, fresh] = seen.emplace(hashOf(id), id);
        if (!fresh) return {it->second, id};
    }
}

}  // namespace tavi::test::emoji
