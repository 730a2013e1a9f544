/*
 * SyncML toolkit instances, options and callbacks.
 *
 * The toolkit is started once per DM session (TG_smlInit) and then holds instances: each a named
 * workspace (sml_wsm.h) through which the session engine exchanges raw message bytes with the
 * transport, a copy of the session engine's callback table, the instance options (encoding,
 * workspace size and name), the session engine's user data, and the state of the message being
 * written (encoder) or read (decoder).
 *
 * All global state hangs from one anchor, reached through the SyncML component's context slot
 * (component 10): SML_Context_create makes the slot's block, one pointer wide, which holds the
 * anchor while the toolkit is started. No locks: every call comes from the engine thread.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_def.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_tags.h"
#include "dm/sdk/source/engine/syncml/sml/sml_wsm.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SmlEncoder;
struct SmlDecoder;

/* Global options, copied whole by TG_smlInit. */
typedef struct SmlOptions {
    uint32_t reserved;           /* read by nothing */
    uint32_t maxWorkspaceMemory; /* total bytes all workspaces may take; 0 = no limit */
} SmlOptions;

typedef struct SmlInstanceOptions {
    uint32_t encoding;      /* SML_WBXML or SML_XML */
    uint32_t workspaceSize; /* bytes */
    char *workspaceName;
} SmlInstanceOptions;

/* Callback types. Every callback gets the instance id and the user data first and returns an
 * engine result; a callback that receives a record owns it from then on. */
typedef uint16_t (*SmlStartMessageFunc)(SmlInstanceId id, void *userData, SmlSyncHdr *hdr);
typedef uint16_t (*SmlEndMessageFunc)(SmlInstanceId id, void *userData, uint8_t final);
typedef uint16_t (*SmlStartSyncFunc)(SmlInstanceId id, void *userData, SmlSync *sync);
typedef uint16_t (*SmlEndGroupFunc)(SmlInstanceId id, void *userData);
typedef uint16_t (*SmlStartAtomicFunc)(SmlInstanceId id, void *userData, SmlAtomic *atomic);
typedef uint16_t (*SmlGenericCmdFunc)(SmlInstanceId id, void *userData, SmlGenericCmd *cmd);
typedef uint16_t (*SmlAlertCmdFunc)(SmlInstanceId id, void *userData, SmlAlert *alert);
typedef uint16_t (*SmlGetPutCmdFunc)(SmlInstanceId id, void *userData, SmlGetPut *cmd);
typedef uint16_t (*SmlMapCmdFunc)(SmlInstanceId id, void *userData, SmlMap *map);
typedef uint16_t (*SmlResultsCmdFunc)(SmlInstanceId id, void *userData, SmlResults *results);
typedef uint16_t (*SmlStatusCmdFunc)(SmlInstanceId id, void *userData, SmlStatus *status);
typedef uint16_t (*SmlExecCmdFunc)(SmlInstanceId id, void *userData, SmlExec *exec);
typedef uint16_t (*SmlSearchCmdFunc)(SmlInstanceId id, void *userData, SmlSearch *search);
typedef uint16_t (*SmlUnusedFunc)(SmlInstanceId id, void *userData);
/* Called when a command does not fit in the workspace; the second argument is always null. */
typedef uint16_t (*SmlTransmitChunkFunc)(SmlInstanceId id, void *zero);

/* The 22 callback slots, in slot order; a null slot means the element is not accepted. */
typedef struct SmlCallbacks {
    SmlStartMessageFunc startMessageFunc;   /* 0 */
    SmlEndMessageFunc endMessageFunc;       /* 1 */
    SmlStartSyncFunc startSyncFunc;         /* 2 */
    SmlEndGroupFunc endSyncFunc;            /* 3 */
    SmlStartAtomicFunc startAtomicFunc;     /* 4 */
    SmlEndGroupFunc endAtomicFunc;          /* 5 */
    SmlStartAtomicFunc startSequenceFunc;   /* 6 */
    SmlEndGroupFunc endSequenceFunc;        /* 7 */
    SmlGenericCmdFunc addCmdFunc;           /* 8 */
    SmlAlertCmdFunc alertCmdFunc;           /* 9 */
    SmlGenericCmdFunc deleteCmdFunc;        /* 10 */
    SmlGetPutCmdFunc getCmdFunc;            /* 11 */
    SmlGetPutCmdFunc putCmdFunc;            /* 12 */
    SmlMapCmdFunc mapCmdFunc;               /* 13 */
    SmlResultsCmdFunc resultsCmdFunc;       /* 14 */
    SmlStatusCmdFunc statusCmdFunc;         /* 15 */
    SmlGenericCmdFunc replaceCmdFunc;       /* 16 */
    SmlGenericCmdFunc copyCmdFunc;          /* 17 */
    SmlExecCmdFunc execCmdFunc;             /* 18 */
    SmlSearchCmdFunc searchCmdFunc;         /* 19 */
    SmlUnusedFunc unusedFunc;               /* 20: never called */
    SmlTransmitChunkFunc transmitChunkFunc; /* 21: workspace full while writing a command */
} SmlCallbacks;

typedef struct SmlInstanceInfo {
    SmlInstanceId id;
    SmlCallbacks *callbacks;
    SmlInstanceOptions *options;
    void *userData;
    struct SmlEncoder *encoder; /* message being written; null between messages */
    struct SmlDecoder *decoder; /* message being read; null between messages */
    struct SmlInstanceInfo *next;
} SmlInstanceInfo;

/* The toolkit anchor. */
typedef struct SmlAnchor {
    SmlInstanceInfo *instanceList; /* newest first */
    SmlOptions *options;
    WsmGlobals *wsmGlobals;
    SmlTagTableCache *tagTables;
} SmlAnchor;

/* The SyncML component's context block: the anchor pointer, null while not started. */
typedef struct SML_Context {
    SmlAnchor *anchor;
} SML_Context;

uint16_t SML_Context_create(void);
SML_Context *SML_Context_get(void);
uint16_t SML_Context_destroy(void);

/* Global start and stop. */
uint16_t TG_smlInit(const SmlOptions *options);
uint16_t TG_smlSetSyncMLOptions(SmlAnchor *anchor, const SmlOptions *options);
uint16_t TG_smlTerminate(void);

/* Anchor and instance list. */
SmlAnchor *TG_mgrGetSyncMLAnchor(void);
void mgrSetSyncMLAnchor(SmlAnchor *anchor);
void mgrFreeSyncMLAnchor(void);
SmlInstanceInfo *TG_mgrGetInstanceListAnchor(void);
void TG_mgrSetInstanceListAnchor(SmlInstanceInfo *first);
uint16_t TG_addInfo(SmlInstanceInfo *instance);
SmlInstanceInfo *TG_findInfo(int32_t id);
uint16_t TG_removeInfo(int32_t id);

/* Instances. */
uint16_t TG_smlInitInstance(const SmlCallbacks *callbacks, const SmlInstanceOptions *options,
                            void *userData, SmlInstanceId *id);
uint16_t TG_smlTerminateInstance(SmlInstanceId id);
uint16_t TG_smlSetCallbacks(SmlInstanceId id, const SmlCallbacks *callbacks);
uint16_t TG_setInstanceOptions(SmlInstanceId id, const SmlInstanceOptions *options);
void TG_freeInstanceOptions(SmlInstanceOptions *options);
uint16_t TG_smlSetUserData(SmlInstanceId id, void *data);
uint16_t TG_smlGetUserData(SmlInstanceId id, void **data);
uint16_t TG_smlSetEncoding(SmlInstanceId id, uint32_t encoding);
uint16_t TG_smlGetEncoding(SmlInstanceId id, uint32_t *encoding);

/* Workspace access for the transport: the instance id is the workspace handle. */
uint16_t TG_smlLockReadBuffer(SmlInstanceId id, uint8_t **position, uint32_t *length);
uint16_t TG_smlUnlockReadBuffer(SmlInstanceId id, uint32_t consumed);
uint16_t TG_smlLockWriteBuffer(SmlInstanceId id, uint8_t **position, uint32_t *free);
uint16_t TG_smlUnlockWriteBuffer(SmlInstanceId id, uint32_t written);
uint32_t TG_smlGetFreeBuffer(SmlInstanceId id);
uint16_t TG_mgrResetWorkspace(SmlInstanceId id);

#ifdef __cplusplus
}
#endif
