// Tests of the platform hash map: put, get, replace and remove under colliding hashes, growth
// past the initial capacity, callbacks that find keys equal only by their own rule, bad
// arguments, and the table's own consistency check across all of these.
#include <cutils/hashmap.h>
#include <gtest/gtest.h>

#include "platform/cutils/hashmap_internal.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

// Keys are ints; the hash deliberately keeps only the low 3 bits so that many keys collide.
int collidingHash(void *key) { return *static_cast<int *>(key) & 7; }
bool intEquals(void *a, void *b) { return *static_cast<int *>(a) == *static_cast<int *>(b); }
int wholeHash(void *key) { return hashmapHash(key, sizeof(int)); }

TEST(Hashmap, PutGetReplaceRemoveWithCollisions) {
    Hashmap *map = hashmapCreate(4, collidingHash, intEquals);
    ASSERT_NE(map, nullptr);
    std::vector<int> keys(100);
    std::vector<int> values(100);
    for (int i = 0; i < 100; i++) {
        keys[i] = i;
        values[i] = i * 10;
        EXPECT_EQ(hashmapPut(map, &keys[i], &values[i]), nullptr);
    }
    EXPECT_EQ(hashmapSize(map), 100u);
    EXPECT_GT(hashmapCurrentCapacity(map), 100u);  // grew from the hint of 4
    EXPECT_TRUE(hashmapIsConsistent(map));
    for (int i = 0; i < 100; i++) {
        int probe = i;  // another object with an equal value finds the entry
        ASSERT_EQ(hashmapGet(map, &probe), &values[i]) << i;
    }
    int missing = 1000;
    EXPECT_EQ(hashmapGet(map, &missing), nullptr);
    EXPECT_EQ(hashmapRemove(map, &missing), nullptr);

    // Replacing keeps one entry and hands back the old value.
    int other = -1;
    int probe = 42;
    EXPECT_EQ(hashmapPut(map, &probe, &other), &values[42]);
    EXPECT_EQ(hashmapSize(map), 100u);
    EXPECT_EQ(hashmapGet(map, &keys[42]), &other);

    for (int i = 0; i < 100; i += 2) {
        int p = i;
        EXPECT_NE(hashmapRemove(map, &p), nullptr);
    }
    EXPECT_EQ(hashmapSize(map), 50u);
    EXPECT_TRUE(hashmapIsConsistent(map));
    for (int i = 0; i < 100; i++) {
        int p = i;
        EXPECT_EQ(hashmapGet(map, &p) != nullptr, i % 2 == 1) << i;
    }
    hashmapFree(map);
}

// A key whose own equality never holds (like a NaN) is still found as the same object, so that
// whoever stored it can remove it.
bool neverEqual(void *, void *) { return false; }

TEST(Hashmap, StoredKeyIsAlwaysFoundAsItself) {
    Hashmap *map = hashmapCreate(8, collidingHash, neverEqual);
    ASSERT_NE(map, nullptr);
    int a = 1, b = 1, value = 5;
    EXPECT_EQ(hashmapPut(map, &a, &value), nullptr);
    EXPECT_EQ(hashmapGet(map, &b), nullptr);
    EXPECT_EQ(hashmapPut(map, &b, &value), nullptr);
    EXPECT_EQ(hashmapSize(map), 2u);
    EXPECT_EQ(hashmapRemove(map, &a), &value);
    EXPECT_EQ(hashmapRemove(map, &b), &value);
    EXPECT_EQ(hashmapSize(map), 0u);
    hashmapFree(map);
}

TEST(Hashmap, RandomOperationsMatchAnOrderedMap) {
    Hashmap *map = hashmapCreate(0, wholeHash, intEquals);
    ASSERT_NE(map, nullptr);
    std::map<int, int> model;
    std::vector<int> storage(512);
    for (int i = 0; i < 512; i++) storage[i] = i;
    std::vector<int> values(512);
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; step++) {
        int k = static_cast<int>(rng() % 512);
        switch (rng() % 3) {
            case 0:
                values[k] = step;
                hashmapPut(map, &storage[k], &values[k]);
                model[k] = step;
                break;
            case 1: {
                void *got = hashmapRemove(map, &storage[k]);
                EXPECT_EQ(got != nullptr, model.erase(k) == 1);
                break;
            }
            default: {
                auto *got = static_cast<int *>(hashmapGet(map, &storage[k]));
                auto it = model.find(k);
                ASSERT_EQ(got != nullptr, it != model.end());
                if (got != nullptr) {
                    EXPECT_EQ(*got, it->second);
                }
            }
        }
        ASSERT_EQ(hashmapSize(map), model.size());
        ASSERT_TRUE(hashmapIsConsistent(map)) << "step " << step;
    }
    hashmapFree(map);
}

TEST(Hashmap, CreationArgumentsAndLargeHints) {
    errno = 0;
    EXPECT_EQ(hashmapCreate(4, nullptr, intEquals), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(hashmapCreate(4, collidingHash, nullptr), nullptr);
    // A huge hint does not allocate a huge table up front.
    Hashmap *map = hashmapCreate(SIZE_MAX, collidingHash, intEquals);
    ASSERT_NE(map, nullptr);
    EXPECT_LE(hashmapCurrentCapacity(map), size_t{1} << 16);
    hashmapFree(map);
    hashmapFree(nullptr);
    EXPECT_EQ(hashmapSize(nullptr), 0u);
}

TEST(Hashmap, ConsistencyCheckHoldsForFreshAndEmptiedMaps) {
    EXPECT_FALSE(hashmapIsConsistent(nullptr));
    for (size_t hint : {size_t{0}, size_t{1}, size_t{1000}, SIZE_MAX}) {
        Hashmap *map = hashmapCreate(hint, wholeHash, intEquals);
        ASSERT_NE(map, nullptr);
        EXPECT_TRUE(hashmapIsConsistent(map)) << hint;
        std::vector<int> keys(300);
        for (int i = 0; i < 300; i++) {
            keys[i] = i;
            hashmapPut(map, &keys[i], &keys[i]);
        }
        for (int i = 0; i < 300; i++) hashmapRemove(map, &keys[i]);
        EXPECT_EQ(hashmapSize(map), 0u);
        EXPECT_TRUE(hashmapIsConsistent(map)) << hint;
        hashmapFree(map);
    }
}

TEST(Hashmap, ByteHashDependsOnEveryByte) {
    unsigned char bytes[16] = {};
    int base = hashmapHash(bytes, sizeof bytes);
    for (size_t i = 0; i < sizeof bytes; i++) {
        bytes[i] = 1;
        EXPECT_NE(hashmapHash(bytes, sizeof bytes), base) << "byte " << i;
        bytes[i] = 0;
    }
    EXPECT_NE(hashmapHash(bytes, 15), base);  // the length counts too
}

}  // namespace
