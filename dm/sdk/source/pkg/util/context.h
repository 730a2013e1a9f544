/*
 * Per-component context slots.
 *
 * Instead of globals of their own, engine components keep their state in heap blocks found through
 * one process-wide array of slots indexed by component id (E_QXA_COMPONENT_TYPE, logger.h). The
 * array is the platform global (platform/qxa_pl_global.h): the engine's create operation makes and
 * registers it, its destroy operation destroys it. A block made here is zero-filled and owned by
 * its slot until QXA_UTL_Context_destroy. No lock: slots change only while the engine is created,
 * destroyed, or while components start and stop on the engine thread.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes a zero-filled block of the size in the component's slot. 0; 0x12 when no array is
 * registered or the slot is taken; 0x11 when the block cannot be had (size 0 counts as such);
 * otherwise the array's error from storing. */
uint16_t QXA_UTL_Context_create(int32_t component, uint32_t size);
/* Puts the caller's block in the slot, which then owns it. 0; 0x12 when the slot is taken;
 * otherwise the array's result from storing (0x6001 when no array is registered). */
uint16_t QXA_UTL_Context_set(int32_t component, void *block);
/* The slot's block, or null (also when no array is registered). */
void *QXA_UTL_Context_get(int32_t component);
/* Frees the slot's block and clears the slot: 0 when it was empty, else the array's result. */
uint16_t QXA_UTL_Context_destroy(int32_t component);

#ifdef __cplusplus
}
#endif
