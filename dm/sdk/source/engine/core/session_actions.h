/*
 * Session-actions map: per management-object handle, an OR of action bits that the object
 * records while a DM session runs and reads when the session ends. Created on first use by
 * QXA_addSessionAction, kept in the core context, emptied at every session end (qxa_session.h),
 * destroyed with the engine. No lock: used on the engine thread only.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/pkg/util/map.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXA_CORE_SessionActionsMap {
    QXA_UTL_Map *map; /* key: handle compared as an unsigned number; value: owned uint32_t */
} QXA_CORE_SessionActionsMap;

/* New empty map, or null without memory. */
QXA_CORE_SessionActionsMap *QXA_CORE_SessionActionsMap_create(void);
/* Removes every entry and frees the map; null accepted. */
void QXA_CORE_SessionActionsMap_destroy(QXA_CORE_SessionActionsMap *map);
/* Removes every entry; 0. */
uint16_t QXA_CORE_SessionActionsMap_reset(QXA_CORE_SessionActionsMap *map);
/* ORs the bits into the handle's word, adding the entry when missing: 0, 17 without memory, or
 * the map's error. */
uint16_t QXA_CORE_SessionActionsMap_addEntry(QXA_CORE_SessionActionsMap *map, uintptr_t handle,
                                             uint32_t bits);
/* The handle's bits, 0 when it has no entry or there is no map. */
uint32_t QXA_CORE_SessionActionsMap_query(const QXA_CORE_SessionActionsMap *map, uintptr_t handle);
/* Number of entries (0 for null). */
uint32_t QXA_CORE_SessionActionsMap_size(const QXA_CORE_SessionActionsMap *map);

#ifdef __cplusplus
}
#endif
