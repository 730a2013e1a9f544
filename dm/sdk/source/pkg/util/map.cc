/*
 * Key-to-value list and string map (see map.h).
 *
 * A singly linked list of pairs in insertion order. Look-ups are linear, which suits what the
 * engine keeps here: a dozen HTTP headers per message at most.
 */
#include "dm/sdk/source/pkg/util/map.h"

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Adapters of the platform string comparisons and of QXA_UTL_Map_freeItem to the map's
// callback forms.
int compareStrings(const void *soughtKey, const void *pairKey, void * /*userData*/) {
    return QXA_PL_strcmp(static_cast<const char *>(soughtKey), static_cast<const char *>(pairKey));
}

int compareStringsNoCase(const void *soughtKey, const void *pairKey, void * /*userData*/) {
    // The platform's case-insensitive comparison refuses null texts; a map never stores one.
    if (soughtKey == nullptr || pairKey == nullptr) return soughtKey == pairKey ? 0 : 1;
    return QXA_PL_strcasecmp(static_cast<const char *>(soughtKey),
                             static_cast<const char *>(pairKey));
}

void releaseStrings(void *key, void *value, void * /*userData*/) {
    QXA_UTL_Map_freeItem(key, value);
}

// Unlinks and releases every pair for which matches(pair) holds.
template <typename Matches>
void removeIf(QXA_UTL_Map *map, Matches matches) {
    QXA_UTL_MapPair **link = &map->first;
    while (*link != nullptr) {
        QXA_UTL_MapPair *pair = *link;
        if (!matches(pair)) {
            link = &pair->next;
            continue;
        }
        *link = pair->next;
        if (map->release != nullptr) map->release(pair->key, pair->value, map->userData);
        QXA_PL_free(pair);
        map->size--;
    }
}

}  // namespace

extern "C" {

QXA_UTL_Map *QXA_UTL_Map_create(QXA_UTL_Map_CompareFunc compare, QXA_UTL_Map_ReleaseFunc release,
                                void *userData, bool allowDuplicates) {
    if (compare == nullptr) return nullptr;
    QXA_UTL_Map *map = static_cast<QXA_UTL_Map *>(QXA_UTL_calloc(sizeof(QXA_UTL_Map)));
    if (map == nullptr) return nullptr;
    map->compare = compare;
    map->release = release;
    map->userData = userData;
    map->allowDuplicates = allowDuplicates;
    return map;
}

uint16_t QXA_UTL_Map_add(QXA_UTL_Map *map, void *key, void *value) {
    if (map == nullptr) return QXA_ERR_INVALID_ARG;
    if (!map->allowDuplicates && QXA_UTL_Map_find(map, key, nullptr)) {
        QXA_LOG_WARNING(E_QXA_COMPONENT_UTIL,
                        "QXA_UTL_Map_add: Trying to add duplicate key to map when duplicates are "
                        "not allowed. Pair will not be added to map.\n");
        return QXA_ERR_OPERATION_REFUSED;
    }
    QXA_UTL_MapPair *pair = static_cast<QXA_UTL_MapPair *>(QXA_UTL_calloc(sizeof(QXA_UTL_MapPair)));
    if (pair == nullptr) return QXA_ERR_NO_MEMORY;
    pair->key = key;
    pair->value = value;

    QXA_UTL_MapPair **link = &map->first;
    while (*link != nullptr) link = &(*link)->next;
    *link = pair;
    map->size++;
    return 0;
}

bool QXA_UTL_Map_find(const QXA_UTL_Map *map, const void *key, void **value) {
    if (value != nullptr) *value = nullptr;
    if (map == nullptr) return false;
    for (const QXA_UTL_MapPair *pair = map->first; pair != nullptr; pair = pair->next) {
        if (map->compare(key, pair->key, map->userData) == 0) {
            if (value != nullptr) *value = pair->value;
            return true;
        }
    }
    return false;
}

uint16_t QXA_UTL_Map_getNext(const QXA_UTL_Map *map, QXA_UTL_MapCursor *cursor, void **key,
                             void **value) {
    if (key != nullptr) *key = nullptr;
    if (value != nullptr) *value = nullptr;
    if (map == nullptr || cursor == nullptr) return QXA_ERR_INVALID_ARG;

    QXA_UTL_MapPair *pair = (*cursor != nullptr) ? *cursor : map->first;
    if (pair == nullptr) return QXA_ERR_INDEX_RANGE;
    if (key != nullptr) *key = pair->key;
    if (value != nullptr) *value = pair->value;
    *cursor = pair->next;
    return 0;
}

void QXA_UTL_Map_removeItem(QXA_UTL_Map *map, const void *key) {
    if (map == nullptr) return;
    removeIf(map, [map, key](const QXA_UTL_MapPair *pair) {
        return map->compare(key, pair->key, map->userData) == 0;
    });
}

void QXA_UTL_Map_removeAll(QXA_UTL_Map *map) {
    if (map == nullptr) return;
    removeIf(map, [](const QXA_UTL_MapPair *) { return true; });
}

void QXA_UTL_Map_destroy(QXA_UTL_Map **map) {
    if (map == nullptr || *map == nullptr) return;
    QXA_UTL_Map_removeAll(*map);
    QXA_PL_free(*map);
    *map = nullptr;
}

uint32_t QXA_UTL_Map_getSize(const QXA_UTL_Map *map) { return map != nullptr ? map->size : 0; }

void QXA_UTL_Map_freeItem(void *key, void *value) {
    QXA_PL_free(key);
    QXA_PL_free(value);
}

QXA_UTL_StringMap *QXA_UTL_StringMap_create(bool ignoreCase) {
    return QXA_UTL_Map_create(ignoreCase ? compareStringsNoCase : compareStrings, releaseStrings,
                              nullptr, true);
}

uint16_t QXA_UTL_StringMap_set(QXA_UTL_StringMap *map, const char *key, const char *value) {
    if (map == nullptr || key == nullptr || value == nullptr) return QXA_ERR_INVALID_ARG;

    // Everything is allocated before the old pairs go: the caller may pass a key or value that
    // the map itself holds (one just read with QXA_UTL_Map_getNext), which the removal would
    // free, and when memory runs out the map keeps what it had.
    char *keyCopy = QXA_UTL_strdup(key);
    char *valueCopy = QXA_UTL_strdup(value);
    QXA_UTL_MapPair *pair = static_cast<QXA_UTL_MapPair *>(QXA_UTL_calloc(sizeof(QXA_UTL_MapPair)));
    if (keyCopy == nullptr || valueCopy == nullptr || pair == nullptr) {
        QXA_UTL_Map_freeItem(keyCopy, valueCopy);
        QXA_PL_free(pair);
        return QXA_ERR_NO_MEMORY;
    }
    QXA_UTL_Map_removeItem(map, keyCopy);

    // No equal key is left, so the new pair goes at the end whatever the duplicates flag says.
    pair->key = keyCopy;
    pair->value = valueCopy;
    QXA_UTL_MapPair **link = &map->first;
    while (*link != nullptr) link = &(*link)->next;
    *link = pair;
    map->size++;
    return 0;
}

}  // extern "C"
