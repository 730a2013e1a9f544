// Hash map of the platform's C utility library. Separate chaining over a power-of-two bucket
// table: each entry keeps the caller's hash so that lookups compare hashes before calling the
// (possibly costly) equality callback, and so that growing the table never re-hashes keys.
#include <cutils/hashmap.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/cutils/hashmap_internal.h"

#define CUTILS_API extern "C" __attribute__((visibility("default")))

namespace {

struct Entry {
    void *key;
    int hash;
    void *value;
    Entry *next;
};

// A sizing hint larger than this does not pre-allocate more buckets: the table grows on demand,
// and a huge hint from a caller should not cost gigabytes up front.
constexpr size_t kMaxInitialBuckets = size_t{1} << 16;
constexpr size_t kMinBuckets = 4;

}  // namespace

struct Hashmap {
    Entry **buckets;
    size_t bucketCount;  // always a power of two
    size_t size;
    HashmapHashFn hash;
    HashmapEqualsFn equals;
};

namespace {

// Spreads the caller's hash over the low bits that pick a bucket, since many hash callbacks
// return values whose low bits vary little.
size_t spread(int hash) {
    uint32_t h = static_cast<uint32_t>(hash);
    h ^= h >> 16;
    h *= 0x45d9f3bU;
    h ^= h >> 16;
    return h;
}

size_t bucketIndex(const Hashmap *map, int hash) { return spread(hash) & (map->bucketCount - 1); }

// Doubles the table once it is three quarters full. A failed allocation leaves the map as it
// was: it stays correct, only its chains get longer.
void maybeGrow(Hashmap *map) {
    if (map->size <= map->bucketCount / 4 * 3) return;
    size_t newCount = map->bucketCount * 2;
    if (newCount < map->bucketCount) return;
    auto **fresh = static_cast<Entry **>(calloc(newCount, sizeof(Entry *)));
    if (fresh == nullptr) return;
    for (size_t i = 0; i < map->bucketCount; i++) {
        Entry *e = map->buckets[i];
        while (e != nullptr) {
            Entry *next = e->next;
            size_t j = spread(e->hash) & (newCount - 1);
            e->next = fresh[j];
            fresh[j] = e;
            e = next;
        }
    }
    free(map->buckets);
    map->buckets = fresh;
    map->bucketCount = newCount;
}

bool matches(const Hashmap *map, const Entry *e, void *key, int hash) {
    return e->key == key || (e->hash == hash && map->equals(e->key, key));
}

}  // namespace

bool hashmapIsConsistent(const Hashmap *map) {
    if (map == nullptr || map->buckets == nullptr) return false;
    const size_t count = map->bucketCount;
    if (count < kMinBuckets || (count & (count - 1)) != 0) return false;
    size_t entries = 0;
    for (size_t i = 0; i < count; i++) {
        for (const Entry *e = map->buckets[i]; e != nullptr; e = e->next) {
            // More entries than the size allows also ends a chain that loops back on itself.
            if (++entries > map->size) return false;
            if (bucketIndex(map, e->hash) != i) return false;
        }
    }
    return entries == map->size;
}

CUTILS_API Hashmap *hashmapCreate(size_t initialCapacity, HashmapHashFn hash,
                                  HashmapEqualsFn equals) {
    if (hash == nullptr || equals == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Enough buckets to hold the hinted number of entries under the 3/4 load factor.
    size_t wanted =
        initialCapacity > kMaxInitialBuckets ? kMaxInitialBuckets : initialCapacity / 3 * 4 + 4;
    size_t count = kMinBuckets;
    while (count < wanted && count < kMaxInitialBuckets) count <<= 1;

    auto *map = static_cast<Hashmap *>(malloc(sizeof(Hashmap)));
    if (map == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    map->buckets = static_cast<Entry **>(calloc(count, sizeof(Entry *)));
    if (map->buckets == nullptr) {
        free(map);
        errno = ENOMEM;
        return nullptr;
    }
    map->bucketCount = count;
    map->size = 0;
    map->hash = hash;
    map->equals = equals;
    assert(hashmapIsConsistent(map));
    return map;
}

CUTILS_API void hashmapFree(Hashmap *map) {
    if (map == nullptr) return;
    for (size_t i = 0; i < map->bucketCount; i++) {
        Entry *e = map->buckets[i];
        while (e != nullptr) {
            Entry *next = e->next;
            free(e);
            e = next;
        }
    }
    free(map->buckets);
    free(map);
}

// One-at-a-time style byte hash: every input byte affects every output bit, which matters for
// keys that differ in a single byte (a frame index, an id).
CUTILS_API int hashmapHash(void *key, size_t keySize) {
    const auto *bytes = static_cast<const unsigned char *>(key);
    uint32_t h = static_cast<uint32_t>(keySize);
    for (size_t i = 0; i < keySize; i++) {
        h += bytes[i];
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return static_cast<int>(h);
}

CUTILS_API void *hashmapPut(Hashmap *map, void *key, void *value) {
    assert(map != nullptr);
    int hash = map->hash(key);
    size_t index = bucketIndex(map, hash);
    for (Entry *e = map->buckets[index]; e != nullptr; e = e->next) {
        if (matches(map, e, key, hash)) {
            void *old = e->value;
            e->value = value;
            assert(hashmapIsConsistent(map));
            return old;
        }
    }
    auto *e = static_cast<Entry *>(malloc(sizeof(Entry)));
    if (e == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    e->key = key;
    e->hash = hash;
    e->value = value;
    e->next = map->buckets[index];
    map->buckets[index] = e;
    map->size++;
    // errno tells callers a failed put from an added entry, so a failed attempt to grow (which
    // is harmless) must not leave ENOMEM behind.
    int savedErrno = errno;
    maybeGrow(map);
    errno = savedErrno;
    assert(hashmapIsConsistent(map));
    return nullptr;
}

CUTILS_API void *hashmapGet(Hashmap *map, void *key) {
    assert(map != nullptr);
    int hash = map->hash(key);
    for (Entry *e = map->buckets[bucketIndex(map, hash)]; e != nullptr; e = e->next) {
        if (matches(map, e, key, hash)) return e->value;
    }
    return nullptr;
}

CUTILS_API void *hashmapRemove(Hashmap *map, void *key) {
    assert(map != nullptr);
    int hash = map->hash(key);
    Entry **link = &map->buckets[bucketIndex(map, hash)];
    while (*link != nullptr) {
        Entry *e = *link;
        if (matches(map, e, key, hash)) {
            *link = e->next;
            void *value = e->value;
            free(e);
            map->size--;
            assert(hashmapIsConsistent(map));
            return value;
        }
        link = &e->next;
    }
    return nullptr;
}

CUTILS_API size_t hashmapSize(Hashmap *map) { return map == nullptr ? 0 : map->size; }

CUTILS_API size_t hashmapCurrentCapacity(Hashmap *map) {
    return map == nullptr ? 0 : map->bucketCount;
}
