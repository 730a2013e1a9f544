/*
 * Workspace and storage managers of the SyncML toolkit.
 *
 * Every toolkit instance owns one workspace: a named, fixed-size byte buffer holding the outgoing
 * message while the command writers encode into it and the transport sends it, or the incoming
 * message while the transport fills it and the decoder reads it. The workspace manager (TG_wsm)
 * keeps a table of at most four workspaces with their lock state and read and write positions;
 * underneath, the storage manager (TG_sm) owns the named memory blocks. Consuming bytes passes
 * over them; the unread rest moves to the first byte of the block when a writer locks the
 * workspace (so a writer always has the whole free size after the data), and an emptied
 * workspace starts at the first byte again.
 *
 * The handle of a workspace (1 to 4) is one more than its table index and is also the id of the
 * toolkit instance that owns it. All state hangs from the toolkit anchor (sml_mgr.h); callers
 * serialise every call (the engine thread).
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_def.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WSM_MAX_WORKSPACES 4

#define WSM_FLAG_VALID 0x01
#define WSM_FLAG_LOCKED 0x02
#define WSM_FLAG_CLOSED 0xFE

#define WSM_LOCK_READ 0
#define WSM_LOCK_WRITE 1

typedef struct WsmBuffer {
    char *name;        /* own copy; null when the entry is free */
    int16_t handle;    /* storage block handle; -1 marks a free entry */
    uint8_t *writePos; /* first free byte, meaningful only while locked */
    uint8_t *readPos;  /* first unread byte, meaningful only while locked */
    uint32_t size;     /* block size */
    uint32_t used;     /* bytes of data, from the block's byte `start` on */
    uint32_t start;    /* offset of the first unread byte; 0 once a writer has locked */
    uint8_t flags;     /* WSM_FLAG_VALID, WSM_FLAG_LOCKED */
} WsmBuffer;

typedef struct SmBlock {
    char *name;
    uint8_t *memory;
    int16_t handle; /* 1 to 4; 0 after close */
    uint8_t locked;
    uint32_t size;
    struct SmBlock *next;
} SmBlock;

typedef struct WsmGlobals {
    uint8_t initialised;
    WsmBuffer table[WSM_MAX_WORKSPACES];
    int16_t cachedIndex; /* index found by the latest look-up by handle */
    SmBlock *blocks;     /* storage blocks in creation order */
} WsmGlobals;

/* Workspace manager. */
WsmGlobals *TG_createDataStructs(void);
uint16_t TG_wsmInit(const uint32_t *limit);
uint16_t TG_wsmCreate(const char *name, uint32_t size, int16_t *handle);
uint16_t TG_wsmOpen(const char *name, int16_t *handle);
uint16_t TG_wsmClose(int16_t handle);
uint16_t TG_wsmDestroy(const char *name);
uint16_t TG_wsmTerminate(void);
uint16_t TG_wsmLockH(int16_t handle, uint32_t mode, uint8_t **position);
uint16_t TG_wsmUnlockH(int16_t handle);
uint16_t TG_wsmProcessedBytes(int16_t handle, uint32_t n);
uint16_t TG_wsmSetUsedSize(int16_t handle, uint32_t n);
uint16_t TG_wsmGetFreeSize(int16_t handle, uint32_t *n);
uint16_t TG_wsmGetUsedSize(int16_t handle, uint32_t *n);
uint16_t TG_wsmReset(int16_t handle);

/* Storage manager. */
uint16_t TG_smCreate(const char *name, uint32_t size, int16_t *handle);
uint16_t TG_smOpen(const char *name, int16_t *handle);
uint16_t TG_smClose(int16_t handle);
uint16_t TG_smDestroy(const char *name);
uint16_t TG_smLock(int16_t handle, uint8_t **memory);
uint16_t TG_smUnlock(int16_t handle);
uint16_t TG_smSetSize(int16_t handle, uint32_t size);
uint16_t TG_smGetSize(int16_t handle, uint32_t *size);

#ifdef __cplusplus
}
#endif
