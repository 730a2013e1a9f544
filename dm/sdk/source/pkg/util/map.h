/*
 * Key-to-value list in insertion order, and the string map built on it.
 *
 * A map keeps its pairs in the order they were added (newest last) and finds keys with the
 * compare function its creator gives; the release function decides whether the map owns keys
 * and values. A string map is a map whose keys and values are heap copies it owns, with duplicates
 * allowed; QXA_UTL_StringMap_set replaces every pair of the key. The HTTP client keeps its request
 * and response header sets in string maps (received headers compare case-insensitively).
 *
 * No locking: each map belongs to one connection or download at a time.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns 0 when the sought key equals the pair's key. */
typedef int (*QXA_UTL_Map_CompareFunc)(const void *soughtKey, const void *pairKey, void *userData);
/* Called for every pair that leaves the map. */
typedef void (*QXA_UTL_Map_ReleaseFunc)(void *key, void *value, void *userData);

typedef struct QXA_UTL_MapPair {
    struct QXA_UTL_MapPair *next;
    void *key;
    void *value;
} QXA_UTL_MapPair;

typedef struct QXA_UTL_Map {
    QXA_UTL_MapPair *first; /* null when empty */
    uint32_t size;
    QXA_UTL_Map_CompareFunc compare;
    QXA_UTL_Map_ReleaseFunc release; /* may be null */
    bool allowDuplicates;
    void *userData;
} QXA_UTL_Map;

/* A string map is a map created by QXA_UTL_StringMap_create. */
typedef QXA_UTL_Map QXA_UTL_StringMap;

/* Iteration cursor for QXA_UTL_Map_getNext; null means "from the first pair". */
typedef QXA_UTL_MapPair *QXA_UTL_MapCursor;

/* New empty map, or null (also for a null compare function). */
QXA_UTL_Map *QXA_UTL_Map_create(QXA_UTL_Map_CompareFunc compare, QXA_UTL_Map_ReleaseFunc release,
                                void *userData, bool allowDuplicates);

/*
 * Appends the pair, keeping the given pointers themselves.
 * Returns 0; 0x6001 for a null map; 0x6009 when duplicates are not allowed and an equal key is
 * present; 0x11 out of memory.
 */
uint16_t QXA_UTL_Map_add(QXA_UTL_Map *map, void *key, void *value);

/* True when a pair with an equal key exists; *value (when given) gets the first one's value. */
bool QXA_UTL_Map_find(const QXA_UTL_Map *map, const void *key, void **value);

/*
 * Returns the pair at *cursor (the first pair when *cursor is null) and moves *cursor on; it
 * becomes null after the last pair. Both outs are set to null first.
 * Returns 0; 0x6001 for a null map or cursor; 0x8003 for an empty map.
 */
uint16_t QXA_UTL_Map_getNext(const QXA_UTL_Map *map, QXA_UTL_MapCursor *cursor, void **key,
                             void **value);

/* Removes (and releases) every pair whose key is equal. */
void QXA_UTL_Map_removeItem(QXA_UTL_Map *map, const void *key);

/* Removes (and releases) all pairs. */
void QXA_UTL_Map_removeAll(QXA_UTL_Map *map);

/* Removes all pairs, frees the map and clears *map. A null address or map is ignored. */
void QXA_UTL_Map_destroy(QXA_UTL_Map **map);

/* Number of pairs (0 for a null map). */
uint32_t QXA_UTL_Map_getSize(const QXA_UTL_Map *map);

/* Frees key and value (each when not null): the release function of string maps. */
void QXA_UTL_Map_freeItem(void *key, void *value);

/*
 * New string map: case-sensitive keys, or ASCII case-insensitive keys when ignoreCase is true
 * (received HTTP headers).
 */
QXA_UTL_StringMap *QXA_UTL_StringMap_create(bool ignoreCase);

/*
 * Replaces every pair of key with one pair holding copies of key and value, at the end. The key
 * and value may be strings the map itself holds. When memory runs out the map is unchanged.
 * Returns 0; 0x6001 when any argument is null; 0x11 out of memory.
 */
uint16_t QXA_UTL_StringMap_set(QXA_UTL_StringMap *map, const char *key, const char *value);

#ifdef __cplusplus
}
#endif
