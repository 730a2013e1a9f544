/*
 * Hash map of the platform's C utility library: an unsynchronised map from caller-owned keys to
 * caller-owned values, with the hash and equality of keys supplied by the caller. The map never
 * copies or frees keys or values; it only stores the pointers. It grows by doubling its bucket
 * table as entries are added, so the initial capacity is only a sizing hint.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Hashmap Hashmap;

/* Hash of a key: any int; equal keys must give equal hashes. */
typedef int (*HashmapHashFn)(void *key);
/* Equality of two keys whose hashes are equal. */
typedef bool (*HashmapEqualsFn)(void *keyA, void *keyB);

/*
 * Makes an empty map sized for about `initialCapacity` entries. Returns NULL (errno ENOMEM) when
 * memory runs out or a callback is missing (errno EINVAL).
 */
Hashmap *hashmapCreate(size_t initialCapacity, HashmapHashFn hash, HashmapEqualsFn equals);

/* Frees the map and its entries; keys and values stay the caller's. NULL is a no-op. */
void hashmapFree(Hashmap *map);

/* Hashes `keySize` bytes at `key`: a helper for hash callbacks over plain records. */
int hashmapHash(void *key, size_t keySize);

/*
 * Maps `key` to `value`. When an equal key is present its value is replaced (the stored key
 * pointer is kept) and the old value is returned; otherwise the entry is added and NULL is
 * returned. On allocation failure nothing changes, NULL is returned and errno is ENOMEM.
 */
void *hashmapPut(Hashmap *map, void *key, void *value);

/* The value mapped to a key equal to `key`, or NULL. */
void *hashmapGet(Hashmap *map, void *key);

/* Removes the entry of a key equal to `key` and returns its value, or NULL when none. */
void *hashmapRemove(Hashmap *map, void *key);

/* Number of entries. */
size_t hashmapSize(Hashmap *map);

/* Number of buckets of the table at present. */
size_t hashmapCurrentCapacity(Hashmap *map);

#ifdef __cplusplus
}
#endif
