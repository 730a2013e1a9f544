/*
 * State-machine persistence: each machine's current state and variables kept in the registry file
 * through the engine's persistent-data handle, under the key "SMM" + "\" + the machine's name.
 *
 * Values under the key: "state" (the current state's name, persistent machines only) and one value
 * per variable named by its decimal id and a letter for its kind: "<id>i" (integer), "<id>s"
 * (string; no string is written as empty text) and "<id>b" (bytes as hex text). TempVar variables
 * are never written. Every step opens a handle on the key, does its work and closes it; when no
 * handle can be opened the step does nothing, and storage failures never stop event handling.
 *
 * All functions run on the queue thread (or on the start-up thread inside DMA_addSM).
 */
#pragma once

#include "dm/dma/core/dma_engine.h"
#include "dm/sdk/source/engine/core/qxa_persistent.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registry key of the machines' values. */
#define DMA_PERSIST_KEY "SMM"

/* A handle on the machine's key, or null. Close with QXA_PersistentData_term. */
QXA_PersistentData *dma_persist_open(const char *smName);
/* Writes one variable by its kind (not a TempVar: the caller decides); failures are ignored. */
void dma_persist_saveVar(QXA_PersistentData *handle, const DMA_Value *var);
/* Writes "state" for a persistent machine: 0, or -1 when it could not be written. A non-persistent
 * machine writes nothing and gets 0. */
int dma_persist_saveState(const DMA_StateMachine *sm, const char *stateName);
/* Restores the stored state (persistent machines) and the integer and string variables. */
void dma_persist_restore(DMA_StateMachine *sm);
/* On return to the initial state: deletes the key, writes PersistentVar values back, gives plain
 * variables their declared values (not written) and leaves TempVar values alone. */
void dma_persist_clearOnInitial(DMA_StateMachine *sm);
/* Deletes the machine's key with all its values (reset mode). */
void dma_persist_deleteKey(const char *smName);

#ifdef __cplusplus
}
#endif
