/*
 * Internals of the emoji bitmap cache, shared by its source and its tests: the cache keys, the
 * least-recently-used lists and the module state. Not part of the library's interface.
 *
 * Each cache is a hash map (which finds entries) plus a singly linked list (which orders them
 * from least to most recently used). A list is a head node without a key, the key nodes oldest
 * first, and a sentinel whose next is itself; the tail is the newest node, or the head while the
 * list is empty. Map and list share the key objects, which the cache owns.
 */
#pragma once

#include <cutils/hashmap.h>

#include <stddef.h>
#include <stdint.h>

#include "emoji/pictobitmap/pictobitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PICTOBITMAP_LOG_TAG "PictoBitmapLibrary"

/* Key of a cached frame. Hashed whole with `hash` 0; the result is then stored in `hash`. */
typedef struct Bitmap_Key {
    uint32_t hash;
    uint32_t id;
    int32_t frame;
    float tag;
} Bitmap_Key;

/*
 * Key of a cached frame count, and the cached value itself. Hashed with `hash` 0 and `count` 1,
 * so that the hash depends on the id alone.
 */
typedef struct FrameNum_Key {
    uint32_t hash;
    uint32_t id;
    int32_t count;
} FrameNum_Key;

typedef struct _Bitmap_Node {
    Bitmap_Key *key;
    struct _Bitmap_Node *next;
} _Bitmap_Node;

typedef struct _FrameNum_Node {
    FrameNum_Key *key;
    struct _FrameNum_Node *next;
} _FrameNum_Node;

/* Module state. */
extern int g_cacheSize;
extern Hashmap *g_bitmapMap;
extern _Bitmap_Node *g_bitmapHead, *g_bitmapSentinel, *g_bitmapTail;
extern Hashmap *g_frameNumMap;
extern _FrameNum_Node *g_frameNumHead, *g_frameNumSentinel, *g_frameNumTail;

/* Every key, node and list allocation goes through this; tests replace it to inject failures. */
extern void *(*g_pictoMalloc)(size_t size);

int bitmapKeyHash(void *key);
bool bitmapKeysEqual(void *keyA, void *keyB);
int frameNumKeyHash(void *key);
bool frameNumKeysEqual(void *keyA, void *keyB);

int InitBitmapList(void);
int InitFrameNumList(void);
/* Appends a node for `key` at the newest end. 0, or -1 when out of memory. */
int AddBitmapNode(Bitmap_Key *key);
int AddFrameNumNode(FrameNum_Key *key);
/*
 * Unlinks and frees the node holding `key` (the same object, or an equal key with the same hash)
 * and returns the key it held, or NULL when no node holds it.
 */
Bitmap_Key *DeleteBitmapNode(const Bitmap_Key *key);
FrameNum_Key *DeleteFrameNumNode(const FrameNum_Key *key);

/*
 * The cache's structural invariant, for both caches: true when it holds. A cache not made (before
 * Initialize, after Finalize, or left out by a failed Initialize) holds it when its map, head,
 * sentinel and tail are all null. A made cache holds it when:
 *   - the head and the sentinel hold no key, and the sentinel's next is itself;
 *   - the list runs from the head to the sentinel through exactly as many key nodes as the map
 *     holds entries, and the tail is the last of them (the head when there is none);
 *   - every listed key is found in the map (a frame key with a bitmap, a frame-count key as its
 *     own value), and no two listed keys are the same object or equal as the map compares them,
 *     so that map and list hold the same keys;
 *   - every key holds the hash of its fields (a frame-count key hashed with count 1), and every
 *     cached frame count is at least 1.
 * It holds between any two calls of the library's functions; inside a request it is briefly
 * broken while a key moves between map and list. Reads only and allocates nothing; its cost
 * grows with the square of the number of entries, which suits debug builds and tests. The
 * library checks it under assert at the end of every function that changes a cache.
 */
bool pictoCacheIsConsistent(void);

/*
 * Debug dumps of a list's hashes, from `start` up to the sentinel, to the log. Exported for
 * debugging sessions; nothing in the library calls them.
 */
void PrintBitmapList(const _Bitmap_Node *start);
void PrintFrameNumList(const _FrameNum_Node *start);

#ifdef __cplusplus
}
#endif
