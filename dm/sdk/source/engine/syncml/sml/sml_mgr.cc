// Toolkit anchor, global start and stop, instance life cycle and the workspace access calls of
// the transport. See sml_mgr.h.
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_enc.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/logger.h"

// The decoder module releases a decoder left in an instance. It is linked weakly so that the
// toolkit builds before the decoder exists; until then no instance ever holds a decoder.
extern "C" uint16_t TG_xltDecTerminate(struct SmlDecoder *decoder) __attribute__((weak));

namespace {

// Keeps the toolkit's global state in one anchor that hangs on the component's context block, and
// a linked list of instances under that anchor. TG_smlInit must run first; TG_smlInitInstance then
// creates a workspace, whose id becomes the key of a new instance record. The setters, getters and
// TG_smlTerminateInstance find the record again by that id. The transport reaches the message
// bytes through lock and unlock pairs that pass straight to the workspace manager. Instances must
// be ended before TG_smlTerminate, which refuses to run while one is still listed.
void releaseDecoder(SmlInstanceInfo *info) {
    if (info->decoder != nullptr && TG_xltDecTerminate != nullptr) {
        TG_xltDecTerminate(info->decoder);
    }
    info->decoder = nullptr;
}

// Releases the record and what it owns, but does not unlink it: callers run TG_removeInfo first,
// or the list would keep a pointer to freed memory. userData is left alone because it belongs to
// whoever set it.
void freeInstanceInfo(SmlInstanceInfo *info) {
    if (info == nullptr) return;
    TG_smlLibFree(info->callbacks);
    TG_freeInstanceOptions(info->options);
    TG_xltEncReset(info->encoder);
    releaseDecoder(info);
    TG_smlLibFree(info);
}

}  // namespace

extern "C" {

// ---- Context slot ----------------------------------------------------------------------------

uint16_t SML_Context_create(void) {
    return QXA_UTL_Context_create(E_QXA_COMPONENT_SYNCML, sizeof(SML_Context));
}

SML_Context *SML_Context_get(void) {
    return static_cast<SML_Context *>(QXA_UTL_Context_get(E_QXA_COMPONENT_SYNCML));
}

uint16_t SML_Context_destroy(void) { return QXA_UTL_Context_destroy(E_QXA_COMPONENT_SYNCML); }

// ---- Anchor ----------------------------------------------------------------------------------

SmlAnchor *TG_mgrGetSyncMLAnchor(void) {
    // Null means either that there is no context block or that the toolkit is not started;
    // TG_smlInit tells the two apart by asking for the context itself.
    SML_Context *context = SML_Context_get();
    return context == nullptr ? nullptr : context->anchor;
}

void mgrSetSyncMLAnchor(SmlAnchor *anchor) {
    SML_Context *context = SML_Context_get();
    if (context != nullptr) context->anchor = anchor;
}

// Frees the anchor record alone. Its options and tag tables must be released beforehand, since
// nothing else here leads to them once the slot is cleared.
void mgrFreeSyncMLAnchor(void) {
    SML_Context *context = SML_Context_get();
    if (context == nullptr || context->anchor == nullptr) return;
    TG_smlLibFree(context->anchor);
    context->anchor = nullptr;
}

SmlInstanceInfo *TG_mgrGetInstanceListAnchor(void) {
    SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
    return anchor == nullptr ? nullptr : anchor->instanceList;
}

void TG_mgrSetInstanceListAnchor(SmlInstanceInfo *first) {
    SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
    if (anchor != nullptr) anchor->instanceList = first;
}

// Puts the record at the head of the list without looking for a duplicate id; TG_smlInitInstance
// checks the id it was given before it gets here.
uint16_t TG_addInfo(SmlInstanceInfo *instance) {
    if (instance == nullptr) return SML_ERR_NO_INSTANCE;
    instance->next = TG_mgrGetInstanceListAnchor();
    TG_mgrSetInstanceListAnchor(instance);
    return QXA_ERR_OK;
}

SmlInstanceInfo *TG_findInfo(int32_t id) {
    // Just the low 16 bits of the id count, read as a signed number: 0x10005 finds instance 5, and
    // 0xFFFF looks for -1. TG_removeInfo narrows the id in the same way, so both agree on which
    // record is meant.
    const int16_t wanted = static_cast<int16_t>(id & 0xFFFF);
    for (SmlInstanceInfo *info = TG_mgrGetInstanceListAnchor(); info != nullptr;
         info = info->next) {
        if (info->id == wanted) return info;
    }
    return nullptr;
}

uint16_t TG_removeInfo(int32_t id) {
    SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
    if (anchor == nullptr || anchor->instanceList == nullptr) return SML_ERR_NO_INSTANCE;
    const int16_t wanted = static_cast<int16_t>(id & 0xFFFF);
    // Walks the links rather than the records, so that unlinking the first record updates
    // anchor->instanceList through the same assignment that serves a record in the middle. The
    // record itself is not freed; the caller still holds it.
    for (SmlInstanceInfo **link = &anchor->instanceList; *link != nullptr; link = &(*link)->next) {
        if ((*link)->id == wanted) {
            *link = (*link)->next;
            return QXA_ERR_OK;
        }
    }
    return SML_ERR_NO_INSTANCE;
}

// ---- Global start and stop -------------------------------------------------------------------

uint16_t TG_smlSetSyncMLOptions(SmlAnchor *anchor, const SmlOptions *options) {
    if (options == nullptr || anchor == nullptr) return QXA_ERR_BUSY;
    SmlOptions *copy = static_cast<SmlOptions *>(TG_smlLibMalloc(sizeof(SmlOptions)));
    if (copy == nullptr) return QXA_ERR_NO_MEMORY;
    *copy = *options;
    // The old options go only after the new copy is complete, so a failed allocation leaves the
    // previous settings in force.
    TG_smlLibFree(anchor->options);
    anchor->options = copy;
    return QXA_ERR_OK;
}

uint16_t TG_smlInit(const SmlOptions *options) {
    if (TG_mgrGetSyncMLAnchor() != nullptr) return SML_ERR_ALREADY_STARTED;
    if (options == nullptr) return QXA_ERR_BUSY;
    // The anchor hangs on the component's context block, which the session engine's context
    // set-up makes; without it the toolkit has nowhere to live.
    SML_Context *context = SML_Context_get();
    if (context == nullptr) return QXA_ERR_NO_CONTEXT;

    SmlAnchor *anchor = static_cast<SmlAnchor *>(TG_smlLibMalloc(sizeof(SmlAnchor)));
    if (anchor == nullptr) return QXA_ERR_NO_MEMORY;
    // The zeroes matter: TG_smlSetSyncMLOptions frees the previous anchor->options, which must be
    // null here, and the instance list must start empty.
    TG_smlLibMemset(anchor, 0, sizeof(SmlAnchor));
    uint16_t result = TG_smlSetSyncMLOptions(anchor, options);
    if (result != QXA_ERR_OK) {
        // The anchor is not yet in the context at this point, so it is freed directly and the
        // context slot needs no clearing.
        TG_smlLibFree(anchor);
        return result;
    }
    anchor->tagTables = static_cast<SmlTagTableCache *>(TG_smlLibMalloc(sizeof(SmlTagTableCache)));
    if (anchor->tagTables == nullptr) {
        TG_smlLibFree(anchor->options);
        TG_smlLibFree(anchor);
        return QXA_ERR_NO_MEMORY;
    }
    TG_smlLibMemset(anchor->tagTables, 0, sizeof(SmlTagTableCache));
    // Published before TG_wsmInit, which is handed the memory limit but not the anchor; the
    // failure path below then finds wsmGlobals in the anchor.
    mgrSetSyncMLAnchor(anchor);

    const uint32_t limit = options->maxWorkspaceMemory;
    result = TG_wsmInit(&limit);
    if (result != QXA_ERR_OK) {
        TG_smlLibFree(anchor->wsmGlobals);
        TG_freeTagTableCache(anchor->tagTables);
        TG_smlLibFree(anchor->options);
        // Goes last, after the anchor's members, and also clears the context slot. Otherwise the
        // next TG_smlInit would report SML_ERR_ALREADY_STARTED.
        mgrFreeSyncMLAnchor();
        return result;
    }
    return QXA_ERR_OK;
}

uint16_t TG_smlTerminate(void) {
    SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
    if (anchor == nullptr) return QXA_ERR_BUSY;  // not started
    if (anchor->instanceList != nullptr) return QXA_ERR_BUSY;
    // Takes no argument, so it runs while the anchor is still reachable through the context; the
    // anchor itself is freed at the very end.
    TG_wsmTerminate();
    TG_freeTagTableCache(anchor->tagTables);
    anchor->tagTables = nullptr;
    TG_smlLibFree(anchor->options);
    anchor->options = nullptr;
    mgrFreeSyncMLAnchor();
    return QXA_ERR_OK;
}

// ---- Instances -------------------------------------------------------------------------------

uint16_t TG_smlInitInstance(const SmlCallbacks *callbacks, const SmlInstanceOptions *options,
                            void *userData, SmlInstanceId *id) {
    if (id == nullptr || options == nullptr || options->workspaceName == nullptr) {
        return QXA_ERR_BUSY;
    }
    // The id is input as well as output: its value on entry is looked up here, so the caller must
    // set it before the call, and a value already used by a listed instance is refused.
    // TG_wsmCreate then receives the same variable.
    if (TG_findInfo(*id) != nullptr) return QXA_ERR_BUSY;

    uint16_t result = TG_wsmCreate(options->workspaceName, options->workspaceSize, id);
    if (result != QXA_ERR_OK) return result;

    SmlInstanceInfo *info =
        static_cast<SmlInstanceInfo *>(TG_smlLibMalloc(sizeof(SmlInstanceInfo)));
    if (info == nullptr) {
        TG_wsmDestroy(options->workspaceName);
        return QXA_ERR_NO_MEMORY;
    }
    // The setters called below free the old callbacks and options before storing new ones, so both
    // fields must start as null.
    TG_smlLibMemset(info, 0, sizeof(SmlInstanceInfo));
    info->id = *id;
    // The record has to be listed before the setters run, because they find it by id.
    TG_addInfo(info);

    info->userData = userData;
    result = TG_smlSetCallbacks(*id, callbacks);
    if (result == QXA_ERR_OK) result = TG_setInstanceOptions(*id, options);
    // Some bad arguments surface only here. With an encoding of 0, for example, the workspace and
    // the listed record already exist when TG_setInstanceOptions returns QXA_ERR_BUSY, so both are
    // undone, and the record is unlinked before it is freed.
    if (result != QXA_ERR_OK) {
        TG_wsmDestroy(options->workspaceName);
        TG_removeInfo(*id);
        freeInstanceInfo(info);
        return result;
    }
    return QXA_ERR_OK;
}

uint16_t TG_smlTerminateInstance(SmlInstanceId id) {
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr) return SML_ERR_NO_INSTANCE;
    // The name belongs to the instance's options, so the workspace must be destroyed before
    // freeInstanceInfo releases them.
    const char *name = info->options == nullptr ? nullptr : info->options->workspaceName;
    uint16_t result = TG_wsmDestroy(name);
    // On failure the instance stays listed and intact, so the call can be repeated.
    if (result != QXA_ERR_OK) return result;
    TG_removeInfo(id);
    freeInstanceInfo(info);
    return QXA_ERR_OK;
}

// The instance keeps its own copy of the callback table, so the caller's may be reused or released
// after the call.
uint16_t TG_smlSetCallbacks(SmlInstanceId id, const SmlCallbacks *callbacks) {
    if (callbacks == nullptr) return QXA_ERR_BUSY;
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr) return SML_ERR_NO_INSTANCE;
    TG_smlLibFree(info->callbacks);
    info->callbacks = static_cast<SmlCallbacks *>(TG_smlLibMalloc(sizeof(SmlCallbacks)));
    if (info->callbacks == nullptr) return QXA_ERR_NO_MEMORY;
    *info->callbacks = *callbacks;
    return QXA_ERR_OK;
}

void TG_freeInstanceOptions(SmlInstanceOptions *options) {
    if (options == nullptr) return;
    TG_smlLibFree(options->workspaceName);
    TG_smlLibFree(options);
}

uint16_t TG_setInstanceOptions(SmlInstanceId id, const SmlInstanceOptions *options) {
    if (options == nullptr || options->workspaceName == nullptr || options->encoding == 0) {
        return QXA_ERR_BUSY;
    }
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr) return SML_ERR_NO_INSTANCE;
    TG_freeInstanceOptions(info->options);
    // Stays null until the new copy is complete, so a failure below leaves no pointer to freed
    // options; TG_smlSetEncoding and TG_smlGetEncoding then answer QXA_ERR_BUSY.
    info->options = nullptr;
    SmlInstanceOptions *copy =
        static_cast<SmlInstanceOptions *>(TG_smlLibMalloc(sizeof(SmlInstanceOptions)));
    if (copy == nullptr) return QXA_ERR_NO_MEMORY;
    *copy = *options;
    // The struct assignment copied the caller's pointer. It is replaced by a private duplicate
    // because TG_freeInstanceOptions will free this name.
    copy->workspaceName = TG_smlLibStrdup(options->workspaceName);
    if (copy->workspaceName == nullptr) {
        TG_smlLibFree(copy);
        return QXA_ERR_NO_MEMORY;
    }
    info->options = copy;
    return QXA_ERR_OK;
}

uint16_t TG_smlSetUserData(SmlInstanceId id, void *data) {
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr) return SML_ERR_NO_INSTANCE;
    info->userData = data;
    return QXA_ERR_OK;
}

uint16_t TG_smlGetUserData(SmlInstanceId id, void **data) {
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr) return SML_ERR_NO_INSTANCE;
    *data = info->userData;
    return QXA_ERR_OK;
}

uint16_t TG_smlSetEncoding(SmlInstanceId id, uint32_t encoding) {
    // Refuses 0 just as TG_setInstanceOptions does, so stored options never hold a zero encoding.
    if (encoding == 0) return QXA_ERR_BUSY;
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr) return SML_ERR_NO_INSTANCE;
    if (info->options == nullptr) return QXA_ERR_BUSY;
    info->options->encoding = encoding;
    return QXA_ERR_OK;
}

uint16_t TG_smlGetEncoding(SmlInstanceId id, uint32_t *encoding) {
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr) return SML_ERR_NO_INSTANCE;
    if (info->options == nullptr) return QXA_ERR_BUSY;
    *encoding = info->options->encoding;
    return QXA_ERR_OK;
}

// ---- Workspace access ------------------------------------------------------------------------

uint16_t TG_smlLockReadBuffer(SmlInstanceId id, uint8_t **position, uint32_t *length) {
    // After success the read lock stays held until TG_smlUnlockReadBuffer; the position and length
    // describe the bytes waiting to be read.
    uint16_t result = TG_wsmLockH(id, WSM_LOCK_READ, position);
    if (result != QXA_ERR_OK) return result;
    return TG_wsmGetUsedSize(id, length);
}

uint16_t TG_smlUnlockReadBuffer(SmlInstanceId id, uint32_t consumed) {
    // The consumed count is handed over while the lock is still held, and a count of 0 is passed
    // on too.
    uint16_t result = TG_wsmProcessedBytes(id, consumed);
    if (result != QXA_ERR_OK) return result;
    return TG_wsmUnlockH(id);
}

uint16_t TG_smlLockWriteBuffer(SmlInstanceId id, uint8_t **position, uint32_t *free) {
    uint16_t result = TG_wsmLockH(id, WSM_LOCK_WRITE, position);
    if (result != QXA_ERR_OK) return result;
    return TG_wsmGetFreeSize(id, free);
}

uint16_t TG_smlUnlockWriteBuffer(SmlInstanceId id, uint32_t written) {
    // With 0 bytes written the used size is not touched and the call just unlocks, which lets a
    // writer give the buffer back unused.
    if (written != 0) {
        uint16_t result = TG_wsmSetUsedSize(id, written);
        if (result != QXA_ERR_OK) return result;
    }
    return TG_wsmUnlockH(id);
}

uint32_t TG_smlGetFreeBuffer(SmlInstanceId id) {
    uint32_t free = 0;
    // A failed query also gives 0, so callers cannot tell it from a full workspace.
    if (TG_wsmGetFreeSize(id, &free) != QXA_ERR_OK) return 0;
    return free;
}

uint16_t TG_mgrResetWorkspace(SmlInstanceId id) { return TG_wsmReset(id); }

}  // extern "C"
