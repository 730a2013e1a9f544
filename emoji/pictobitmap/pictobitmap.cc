// Animated emoji bitmap cache. Decoding an animated image is the costly step, so rendered frames
// (keyed by image id, frame index and the caller's tag) and frame counts (keyed by image id) are
// kept in two bounded caches. Each cache pairs a hash map, which finds entries, with a list that
// orders them by last use; an insertion into a full cache first evicts the least recently used
// entry. The decoder is the platform's emoji wrapper library, opened by path and bound by name.
#include "emoji/pictobitmap/pictobitmap_cache.h"

#include <android/log.h>
#include <emojiwrapper/emojisyswrapper.h>
#include <dlfcn.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#define PICTO_API extern "C" __attribute__((visibility("default")))

#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, PICTOBITMAP_LOG_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, PICTOBITMAP_LOG_TAG, __VA_ARGS__)

int g_cacheSize = 100;
Hashmap *g_bitmapMap = nullptr;
_Bitmap_Node *g_bitmapHead = nullptr;
_Bitmap_Node *g_bitmapSentinel = nullptr;
_Bitmap_Node *g_bitmapTail = nullptr;
Hashmap *g_frameNumMap = nullptr;
_FrameNum_Node *g_frameNumHead = nullptr;
_FrameNum_Node *g_frameNumSentinel = nullptr;
_FrameNum_Node *g_frameNumTail = nullptr;
void *(*g_pictoMalloc)(size_t size) = malloc;

namespace {

// The wrapper library's two copies: the system's, and the one the emoji manager application
// installs with itself. Each path can be redirected through the environment.
constexpr const char *kSystemWrapperPath = "/system/lib/libemojisyswrapper_type2.so";
constexpr const char *kDataWrapperPath =
    "/data/data/jp.co.quillwork.android.flairpictomanager_harbor/lib/libemojisyswrapper_type2.so";
constexpr const char *kSystemWrapperEnv = "TAVI_EMOJI_WRAPPER_SYSTEM_PATH";
constexpr const char *kDataWrapperEnv = "TAVI_EMOJI_WRAPPER_DATA_PATH";

// Movies and bitmaps are the wrapper library's objects, opaque to the cache.
using Movie = WrapperMovie *;
using Bitmap = WrapperBitmap *;

}  // namespace

// The wrapper functions, bound at Initialize under their own names. They are kept in a namespace
// of their own, apart from the wrapper header's declarations, whose types they take.
namespace fn {
#define WRAPPER_FN(name) decltype(&::name) name = nullptr
WRAPPER_FN(wrapper_SkMovie_width);
WRAPPER_FN(wrapper_SkMovie_height);
WRAPPER_FN(wrapper_SkMovie_isOpaque);
WRAPPER_FN(wrapper_SkMovie_duration);
WRAPPER_FN(wrapper_SkMovie_setTime);
WRAPPER_FN(wrapper_SkMovie_draw);
WRAPPER_FN(wrapper_SkMovie_decodeStream);
WRAPPER_FN(wrapper_SkMovie_decodeMemoryStream);
WRAPPER_FN(wrapper_SkMovie_DecodeMemory);
WRAPPER_FN(wrapper_SkMovie_SkDELETE);
WRAPPER_FN(wrapper_SkMovie_bitmap);
WRAPPER_FN(wrapper_SkGIFMovie_fGIF_size);
WRAPPER_FN(wrapper_SkBitmap_SkNEW);
WRAPPER_FN(wrapper_SkBitmap_SkDELETE);
WRAPPER_FN(wrapper_SkBitmap_copy);
WRAPPER_FN(wrapper_SkBitmap_width);
#undef WRAPPER_FN
}  // namespace fn

namespace {

struct Binding {
    const char *name;
    void **slot;
};

// clang-format off
#define BIND(name) {#name, reinterpret_cast<void **>(&fn::name)}
// clang-format on
const Binding kBindings[] = {
    BIND(wrapper_SkMovie_width),        BIND(wrapper_SkMovie_height),
    BIND(wrapper_SkMovie_isOpaque),     BIND(wrapper_SkMovie_duration),
    BIND(wrapper_SkMovie_setTime),      BIND(wrapper_SkMovie_draw),
    BIND(wrapper_SkMovie_decodeStream), BIND(wrapper_SkMovie_decodeMemoryStream),
    BIND(wrapper_SkMovie_DecodeMemory), BIND(wrapper_SkMovie_SkDELETE),
    BIND(wrapper_SkMovie_bitmap),       BIND(wrapper_SkGIFMovie_fGIF_size),
    BIND(wrapper_SkBitmap_SkNEW),       BIND(wrapper_SkBitmap_SkDELETE),
    BIND(wrapper_SkBitmap_copy),        BIND(wrapper_SkBitmap_width),
};
#undef BIND

void *g_wrapperHandle = nullptr;
bool g_wrapperBound = false;

const char *wrapperPath(const char *env, const char *fallback) {
    const char *value = getenv(env);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

// Both caches exist and every wrapper function is bound: the state in which the frame functions
// may run. Outside it they fail instead of following null pointers.
bool isReady() { return g_bitmapMap != nullptr && g_frameNumMap != nullptr && g_wrapperBound; }

// The maps are sized for the cache size; a size of 0 or below gives the smallest map.
size_t initialCapacity() { return g_cacheSize > 0 ? static_cast<size_t>(g_cacheSize) : 0; }

// Whether a cache holding `noted` entries before an insertion must first evict one.
bool mustEvict(size_t noted) {
    return static_cast<int64_t>(noted) >= static_cast<int64_t>(g_cacheSize);
}

Movie decode(const void *bytes, int length) {
    if (bytes == nullptr || length <= 0) return nullptr;
    return fn::wrapper_SkMovie_DecodeMemory(bytes, static_cast<size_t>(length));
}

// Drops a cached frame whose key is in the map but could not be linked into the list, so that
// map and list keep holding the same keys.
void dropUnlistedBitmap(Bitmap_Key *key) {
    auto bitmap = static_cast<Bitmap>(hashmapRemove(g_bitmapMap, key));
    if (bitmap != nullptr) fn::wrapper_SkBitmap_SkDELETE(bitmap);
    free(key);
}

// Removes the least recently used frame from map and list, and frees it.
void evictOldestBitmap() {
    Bitmap_Key *oldest = g_bitmapHead->next->key;
    auto bitmap = static_cast<Bitmap>(hashmapRemove(g_bitmapMap, oldest));
    if (bitmap != nullptr && fn::wrapper_SkBitmap_SkDELETE != nullptr) {
        fn::wrapper_SkBitmap_SkDELETE(bitmap);
    }
    DeleteBitmapNode(oldest);
    free(oldest);
}

void evictOldestFrameNum() {
    FrameNum_Key *oldest = g_frameNumHead->next->key;
    DeleteFrameNumNode(oldest);
    hashmapRemove(g_frameNumMap, oldest);
    free(oldest);
}

bool bitmapListEmpty() { return g_bitmapHead->next == g_bitmapSentinel; }
bool frameNumListEmpty() { return g_frameNumHead->next == g_frameNumSentinel; }

}  // namespace

int bitmapKeyHash(void *key) { return static_cast<int>(static_cast<Bitmap_Key *>(key)->hash); }

// Tags compare as floats, so +0 and -0 match (though they hash apart) and a NaN tag matches no
// other key. A stored key always matches itself, so that even a NaN-tagged entry can be removed
// from the map when it is evicted.
bool bitmapKeysEqual(void *keyA, void *keyB) {
    const auto *a = static_cast<const Bitmap_Key *>(keyA);
    const auto *b = static_cast<const Bitmap_Key *>(keyB);
    if (a == b) return true;
    return a->id == b->id && a->frame == b->frame && a->tag == b->tag;
}

int frameNumKeyHash(void *key) { return static_cast<int>(static_cast<FrameNum_Key *>(key)->hash); }

bool frameNumKeysEqual(void *keyA, void *keyB) {
    return static_cast<const FrameNum_Key *>(keyA)->id ==
           static_cast<const FrameNum_Key *>(keyB)->id;
}

namespace {

// Both caches keep the same kind of list: a head node, the entries from least to most recently
// used, and a sentinel that ends the list, beside a map from key to entry. One body serves both.
template <typename Node>
int initList(HashmapHashFn hash, HashmapEqualsFn equals, const char *mapFailure,
             const char *headFailure, const char *sentinelFailure, Hashmap **map, Node **head,
             Node **sentinel, Node **tail) {
    Hashmap *newMap = hashmapCreate(initialCapacity(), hash, equals);
    if (newMap == nullptr) {
        LOGE("%s", mapFailure);
        return PICTO_FAILED;
    }
    auto *newHead = static_cast<Node *>(g_pictoMalloc(sizeof(Node)));
    if (newHead == nullptr) {
        LOGE("%s", headFailure);
        hashmapFree(newMap);
        return PICTO_FAILED;
    }
    auto *newSentinel = static_cast<Node *>(g_pictoMalloc(sizeof(Node)));
    if (newSentinel == nullptr) {
        LOGE("%s", sentinelFailure);
        free(newHead);
        hashmapFree(newMap);
        return PICTO_FAILED;
    }
    newHead->key = nullptr;
    newHead->next = newSentinel;
    newSentinel->key = nullptr;
    newSentinel->next = newSentinel;
    *map = newMap;
    *head = newHead;
    *sentinel = newSentinel;
    *tail = newHead;
    return PICTO_OK;
}

template <typename Node, typename Key>
int appendNode(Key *key, Node **tail, const char *failure) {
    auto *node = static_cast<Node *>(g_pictoMalloc(sizeof(Node)));
    if (node == nullptr) {
        LOGE("%s", failure);
        return PICTO_FAILED;
    }
    node->key = key;
    node->next = (*tail)->next;
    (*tail)->next = node;
    *tail = node;
    return PICTO_OK;
}

// A node is found by the key object itself or by a key the map would take for it (same hash
// and equal fields), never by hash alone: two different cached keys may share a hash.
template <typename Node, typename Key>
Key *unlinkNode(const Key *key, Node *head, Node *sentinel, Node **tail, HashmapEqualsFn equals) {
    Node *prev = head;
    for (Node *node = prev->next; node != sentinel; prev = node, node = node->next) {
        Key *held = node->key;
        if (held != key && (held->hash != key->hash || !equals(held, const_cast<Key *>(key)))) {
            continue;
        }
        prev->next = node->next;
        if (*tail == node) *tail = prev;
        free(node);
        return held;
    }
    return nullptr;
}

}  // namespace

int InitBitmapList(void) {
    return initList(bitmapKeyHash, bitmapKeysEqual, "InitBitmapList(BitmapMap) Failed to malloc",
                    "InitBitmapList(BitmapHead) Failed to malloc",
                    "InitBitmapList() Failed to malloc", &g_bitmapMap, &g_bitmapHead,
                    &g_bitmapSentinel, &g_bitmapTail);
}

int InitFrameNumList(void) {
    return initList(
        frameNumKeyHash, frameNumKeysEqual, "InitFrameNumList(FrameNumMap) Failed to malloc",
        "InitFrameNumList(FrameNumHead) Failed to malloc", "InitFrameNumList() Failed to malloc",
        &g_frameNumMap, &g_frameNumHead, &g_frameNumSentinel, &g_frameNumTail);
}

int AddBitmapNode(Bitmap_Key *key) {
    return appendNode(key, &g_bitmapTail, "AddBitmapNode() Failed to malloc");
}

int AddFrameNumNode(FrameNum_Key *key) {
    return appendNode(key, &g_frameNumTail, "AddFrameNumNode() Failed to malloc");
}

Bitmap_Key *DeleteBitmapNode(const Bitmap_Key *key) {
    return unlinkNode(key, g_bitmapHead, g_bitmapSentinel, &g_bitmapTail, bitmapKeysEqual);
}

FrameNum_Key *DeleteFrameNumNode(const FrameNum_Key *key) {
    return unlinkNode(key, g_frameNumHead, g_frameNumSentinel, &g_frameNumTail, frameNumKeysEqual);
}

namespace {

// A key holds the hash of its fields, taken with the hash field 0. A frame-count key is hashed
// before its count is known, with count 1, so that its hash depends on the id alone.
bool holdsOwnHash(const Bitmap_Key *key) {
    Bitmap_Key fields = *key;
    fields.hash = 0;
    return static_cast<uint32_t>(hashmapHash(&fields, sizeof fields)) == key->hash;
}

bool holdsOwnHash(const FrameNum_Key *key) {
    FrameNum_Key fields = *key;
    fields.hash = 0;
    fields.count = 1;
    return static_cast<uint32_t>(hashmapHash(&fields, sizeof fields)) == key->hash;
}

// The map's entry for a listed key: a cached frame, or the frame-count key itself as its value.
bool mapHoldsEntry(Hashmap *map, Bitmap_Key *key) { return hashmapGet(map, key) != nullptr; }

bool mapHoldsEntry(Hashmap *map, FrameNum_Key *key) {
    return hashmapGet(map, key) == key && key->count >= 1;
}

// One cache's invariant (see pictoCacheIsConsistent). The walk is bounded by the map's size, so
// that a list that loops or outgrows its map ends the check instead of running on.
template <typename Node>
bool cacheIsConsistent(Hashmap *map, const Node *head, const Node *sentinel, const Node *tail,
                       HashmapEqualsFn equals) {
    if (map == nullptr) return head == nullptr && sentinel == nullptr && tail == nullptr;
    if (head == nullptr || sentinel == nullptr || tail == nullptr) return false;
    if (head->key != nullptr || sentinel->key != nullptr || sentinel->next != sentinel) {
        return false;
    }
    const size_t entries = hashmapSize(map);
    size_t listed = 0;
    const Node *last = head;
    for (const Node *node = head->next; node != sentinel; node = node->next) {
        if (node == nullptr || node == head || listed == entries) return false;
        auto *key = node->key;
        if (key == nullptr || !holdsOwnHash(key) || !mapHoldsEntry(map, key)) return false;
        // Two listed keys that the map takes for one would mean a map key missing from the list.
        for (const Node *earlier = head->next; earlier != node; earlier = earlier->next) {
            if (earlier->key == key ||
                (earlier->key->hash == key->hash && equals(earlier->key, key))) {
                return false;
            }
        }
        last = node;
        listed++;
    }
    return listed == entries && last == tail;
}

}  // namespace

bool pictoCacheIsConsistent(void) {
    return cacheIsConsistent(g_bitmapMap, g_bitmapHead, g_bitmapSentinel, g_bitmapTail,
                             bitmapKeysEqual) &&
           cacheIsConsistent(g_frameNumMap, g_frameNumHead, g_frameNumSentinel, g_frameNumTail,
                             frameNumKeysEqual);
}

PICTO_API void PrintBitmapList(const _Bitmap_Node *start) {
    LOGD("BitmapList Start --------");
    for (const _Bitmap_Node *node = start; node != nullptr && node != g_bitmapSentinel;
         node = node->next) {
        if (node->key != nullptr) LOGD("%d", static_cast<int>(node->key->hash));
    }
    LOGD("BitmapList End --------");
}

PICTO_API void PrintFrameNumList(const _FrameNum_Node *start) {
    LOGD("FrameNumList Start --------");
    for (const _FrameNum_Node *node = start; node != nullptr && node != g_frameNumSentinel;
         node = node->next) {
        if (node->key != nullptr) LOGD("%d", static_cast<int>(node->key->hash));
    }
    LOGD("FrameNumList End --------");
}

namespace {

// Initialize's body.
int initialize() {
    // A repeated Initialize keeps caches already made, and retries only what failed before.
    if (g_bitmapMap == nullptr && InitBitmapList() != PICTO_OK) {
        LOGE("Initialize() Failed to InitBitmapList()");
        return PICTO_FAILED;
    }
    if (g_frameNumMap == nullptr && InitFrameNumList() != PICTO_OK) {
        LOGE("Initialize() Failed to InitFrameNumList()");
        return PICTO_FAILED;
    }
    if (g_wrapperHandle == nullptr) {
        g_wrapperHandle = dlopen(wrapperPath(kSystemWrapperEnv, kSystemWrapperPath), RTLD_LAZY);
        if (g_wrapperHandle == nullptr) {
            LOGD("ERROR: /system/ libemojisyswrapper_type2.so failed");
            g_wrapperHandle = dlopen(wrapperPath(kDataWrapperEnv, kDataWrapperPath), RTLD_LAZY);
            if (g_wrapperHandle == nullptr) {
                LOGD("ERROR: /data/ libemojisyswrapper_type2.so failed");
                return PICTO_FAILED;
            }
        }
    }
    g_wrapperBound = false;
    for (const Binding &b : kBindings) {
        dlerror();
        void *symbol = dlsym(g_wrapperHandle, b.name);
        if (symbol == nullptr) {
            const char *why = dlerror();
            LOGD("ERROR: %s is not found (dlerror=%s)", b.name, why != nullptr ? why : "");
            return PICTO_FAILED;
        }
        *b.slot = symbol;
    }
    g_wrapperBound = true;
    return PICTO_OK;
}

}  // namespace

PICTO_API int Initialize(void) {
    int result = initialize();
    assert(pictoCacheIsConsistent());
    return result;
}

PICTO_API void Finalize(void) {
    if (g_bitmapMap != nullptr) {
        while (!bitmapListEmpty()) evictOldestBitmap();
        free(g_bitmapHead);
        free(g_bitmapSentinel);
        hashmapFree(g_bitmapMap);
        g_bitmapMap = nullptr;
        g_bitmapHead = g_bitmapSentinel = g_bitmapTail = nullptr;
    }
    if (g_frameNumMap != nullptr) {
        while (!frameNumListEmpty()) evictOldestFrameNum();
        free(g_frameNumHead);
        free(g_frameNumSentinel);
        hashmapFree(g_frameNumMap);
        g_frameNumMap = nullptr;
        g_frameNumHead = g_frameNumSentinel = g_frameNumTail = nullptr;
    }
    assert(pictoCacheIsConsistent());
}

PICTO_API int SetBitmapCacheSize(int size) {
    g_cacheSize = size;
    return g_cacheSize;
}

namespace {

// GetBitmap's body. GetWidth calls it directly rather than through the exported name, which
// another library loaded into the process could interpose.
int getBitmap(const void *bytes, int length, void *bitmap, unsigned int id, int frame, float tag,
              int frameDuration) {
    if (!isReady()) {
        LOGE("GetBitmap() Not initialized");
        return PICTO_FAILED;
    }
    auto *out = static_cast<Bitmap>(bitmap);
    if (out == nullptr) {
        LOGE("GetBitmap() No bitmap given");
        return PICTO_FAILED;
    }
    auto *key = static_cast<Bitmap_Key *>(g_pictoMalloc(sizeof(Bitmap_Key)));
    if (key == nullptr) {
        LOGE("GetBitmap() Failed to malloc");
        return PICTO_FAILED;
    }
    key->hash = 0;
    key->id = id;
    key->frame = frame;
    key->tag = tag;
    key->hash = static_cast<uint32_t>(hashmapHash(key, sizeof(Bitmap_Key)));

    size_t noted = hashmapSize(g_bitmapMap);
    auto cached = static_cast<Bitmap>(hashmapGet(g_bitmapMap, key));
    if (cached != nullptr) {
        bool copied = fn::wrapper_SkBitmap_copy(out, cached);
        Bitmap_Key *held = DeleteBitmapNode(key);
        if (held != nullptr && AddBitmapNode(held) != PICTO_OK) dropUnlistedBitmap(held);
        free(key);
        return copied ? PICTO_OK : PICTO_FAILED;
    }

    Bitmap fresh = fn::wrapper_SkBitmap_SkNEW();
    if (fresh == nullptr) {
        LOGE("GetBitmap() Failed to malloc");
        free(key);
        return PICTO_FAILED;
    }
    Movie movie = decode(bytes, length);
    if (movie == nullptr) {
        free(key);
        fn::wrapper_SkBitmap_SkDELETE(fresh);
        return PICTO_FAILED;
    }
    // The time of the frame, kept in the wrapper's unsigned range instead of overflowing.
    int64_t when = static_cast<int64_t>(frame) * frameDuration;
    if (when < 0) when = 0;
    if (when > UINT32_MAX) when = UINT32_MAX;
    fn::wrapper_SkMovie_setTime(movie, static_cast<uint32_t>(when));
    Bitmap shown = fn::wrapper_SkMovie_bitmap(movie);
    if (shown == nullptr || !fn::wrapper_SkBitmap_copy(fresh, shown) ||
        !fn::wrapper_SkBitmap_copy(out, fresh)) {
        LOGE("GetBitmap() Failed to malloc");
        fn::wrapper_SkMovie_SkDELETE(movie);
        fn::wrapper_SkBitmap_SkDELETE(fresh);
        free(key);
        return PICTO_FAILED;
    }

    if (mustEvict(noted) && !bitmapListEmpty()) evictOldestBitmap();
    errno = 0;
    if (hashmapPut(g_bitmapMap, key, fresh) == nullptr && errno == ENOMEM) {
        // The caller has its frame; it only stays out of the cache.
        fn::wrapper_SkBitmap_SkDELETE(fresh);
        free(key);
    } else if (AddBitmapNode(key) != PICTO_OK) {
        dropUnlistedBitmap(key);
    }
    fn::wrapper_SkMovie_SkDELETE(movie);
    return PICTO_OK;
}

}  // namespace

PICTO_API int GetBitmap(const void *bytes, int length, void *bitmap, unsigned int id, int frame,
                        float tag, int frameDuration) {
    int result = getBitmap(bytes, length, bitmap, id, frame, tag, frameDuration);
    assert(pictoCacheIsConsistent());
    return result;
}

PICTO_API int GetWidth(const void *bytes, int length, unsigned int id, float tag,
                       int frameDuration) {
    if (!isReady()) {
        LOGE("GetWidth() Failed to GetBitmap()");
        return PICTO_FAILED;
    }
    Bitmap bitmap = fn::wrapper_SkBitmap_SkNEW();
    bool got =
        bitmap != nullptr && getBitmap(bytes, length, bitmap, id, 1, tag, frameDuration) >= 0;
    assert(pictoCacheIsConsistent());
    if (!got) {
        if (bitmap != nullptr) fn::wrapper_SkBitmap_SkDELETE(bitmap);
        LOGE("GetWidth() Failed to GetBitmap()");
        return PICTO_FAILED;
    }
    int width = fn::wrapper_SkBitmap_width(bitmap);
    fn::wrapper_SkBitmap_SkDELETE(bitmap);
    return width;
}

namespace {

// GetFrameCount's body.
int getFrameCount(const void *bytes, int length, unsigned int id, int frameDuration) {
    if (!isReady()) {
        LOGE("GetFrameCount() Not initialized");
        return PICTO_FAILED;
    }
    auto *key = static_cast<FrameNum_Key *>(g_pictoMalloc(sizeof(FrameNum_Key)));
    if (key == nullptr) {
        LOGE("GetFrameCount() Failed to malloc");
        return PICTO_FAILED;
    }
    key->hash = 0;
    key->id = id;
    key->count = 1;
    key->hash = static_cast<uint32_t>(hashmapHash(key, sizeof(FrameNum_Key)));

    size_t noted = hashmapSize(g_frameNumMap);
    auto *cached = static_cast<FrameNum_Key *>(hashmapGet(g_frameNumMap, key));
    if (cached != nullptr) {
        int count = cached->count;
        FrameNum_Key *held = DeleteFrameNumNode(cached);
        if (held != nullptr && AddFrameNumNode(held) != PICTO_OK) {
            hashmapRemove(g_frameNumMap, held);
            free(held);
        }
        free(key);
        return count;
    }
    // A duration of 0 would divide by zero and a negative one give a negative count.
    if (frameDuration <= 0) {
        LOGE("GetFrameCount() Invalid frame duration %d", frameDuration);
        free(key);
        return PICTO_FAILED;
    }
    Movie movie = decode(bytes, length);
    if (movie == nullptr) {
        free(key);
        return PICTO_FAILED;
    }
    int64_t frames = static_cast<int64_t>(fn::wrapper_SkMovie_duration(movie)) / frameDuration;
    int count = frames > INT_MAX ? INT_MAX : frames == 0 ? 1 : static_cast<int>(frames);
    key->count = count;

    if (mustEvict(noted) && !frameNumListEmpty()) evictOldestFrameNum();
    errno = 0;
    if (hashmapPut(g_frameNumMap, key, key) == nullptr && errno == ENOMEM) {
        free(key);
    } else if (AddFrameNumNode(key) != PICTO_OK) {
        hashmapRemove(g_frameNumMap, key);
        free(key);
    }
    fn::wrapper_SkMovie_SkDELETE(movie);
    return count;
}

}  // namespace

PICTO_API int GetFrameCount(const void *bytes, int length, unsigned int id, int frameDuration) {
    int count = getFrameCount(bytes, length, id, frameDuration);
    assert(pictoCacheIsConsistent());
    return count;
}
