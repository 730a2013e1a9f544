// Session-actions map over the engine's key-value list. See session_actions.h.
#include "dm/sdk/source/engine/core/session_actions.h"

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Keeps one heap-allocated 32-bit word per handle in a generic map keyed by the handle's number.
// Adding bits looks the handle up first and either ORs into the stored word or inserts a new one,
// so bits gather until a reset or destroy drops the entries through releaseWord. The handle is
// compared as a number and is not dereferenced.
int compareHandles(const void *sought, const void *key, void *) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(sought);
    const uintptr_t b = reinterpret_cast<uintptr_t>(key);
    return a == b ? 0 : (a > b ? 1 : -1);
}

// The key is a handle's number rather than an allocation, so the value alone is freed.
void releaseWord(void *, void *value, void *) { QXA_PL_free(value); }

}  // namespace

extern "C" {

QXA_CORE_SessionActionsMap *QXA_CORE_SessionActionsMap_create(void) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_CORE_ENG, "+QXA_CORE_SessionActionsMap_create\n");
    auto *map = static_cast<QXA_CORE_SessionActionsMap *>(
        QXA_PL_malloc(sizeof(QXA_CORE_SessionActionsMap)));
    if (map != nullptr) {
        // Without the inner map the wrapper is freed too, so a non-null result has a usable map.
        map->map = QXA_UTL_Map_create(compareHandles, releaseWord, nullptr, false);
        if (map->map == nullptr) {
            QXA_PL_free(map);
            map = nullptr;
        }
    }
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_CORE_ENG, "-QXA_CORE_SessionActionsMap_create\n");
    return map;
}

void QXA_CORE_SessionActionsMap_destroy(QXA_CORE_SessionActionsMap *map) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_CORE_ENG, "+QXA_CORE_SessionActionsMap_destroy\n");
    if (map == nullptr) return;
    QXA_UTL_Map_destroy(&map->map);
    QXA_PL_free(map);
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_CORE_ENG, "-QXA_CORE_SessionActionsMap_destroy\n");
}

uint16_t QXA_CORE_SessionActionsMap_reset(QXA_CORE_SessionActionsMap *map) {
    if (map != nullptr) QXA_UTL_Map_removeAll(map->map);
    return QXA_ERR_OK;
}

uint16_t QXA_CORE_SessionActionsMap_addEntry(QXA_CORE_SessionActionsMap *map, uintptr_t handle,
                                             uint32_t bits) {
    if (map == nullptr) return QXA_ERR_NO_CONTEXT;
    void *key = reinterpret_cast<void *>(handle);
    void *found = nullptr;
    // The lookup yields the stored word itself, so the OR works in place: 0x1 followed by 0x4
    // leaves 0x5 in one entry.
    if (QXA_UTL_Map_find(map->map, key, &found)) {
        *static_cast<uint32_t *>(found) |= bits;
        return QXA_ERR_OK;
    }
    auto *word = static_cast<uint32_t *>(QXA_PL_malloc(sizeof(uint32_t)));
    if (word == nullptr) return QXA_ERR_NO_MEMORY;
    *word = bits;
    const uint16_t result = QXA_UTL_Map_add(map->map, key, word);
    // After a failed add the word still belongs to this function.
    if (result != QXA_ERR_OK) QXA_PL_free(word);
    return result;
}

uint32_t QXA_CORE_SessionActionsMap_query(const QXA_CORE_SessionActionsMap *map, uintptr_t handle) {
    if (map == nullptr) return 0;
    void *found = nullptr;
    if (!QXA_UTL_Map_find(map->map, reinterpret_cast<void *>(handle), &found)) return 0;
    return *static_cast<uint32_t *>(found);
}

uint32_t QXA_CORE_SessionActionsMap_size(const QXA_CORE_SessionActionsMap *map) {
    return map == nullptr ? 0 : QXA_UTL_Map_getSize(map->map);
}

}  // extern "C"
