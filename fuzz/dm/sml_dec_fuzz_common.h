// Shared set-up of the SyncML decoder fuzz targets: the toolkit started once with one instance
// per encoding whose callbacks take and release every record, as the session engine does.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/pkg/util/dynarray.h"
#include "dm/sdk/source/platform/qxa_pl_global.h"

namespace tavi::test::sml {

constexpr uint32_t kWorkspaceSize = 64 * 1024;

inline uint16_t takeHeader(SmlInstanceId, void *, SmlSyncHdr *hdr) {
    TG_smlFreeSyncHdr(hdr);
    return 0;
}
inline uint16_t takeEnd(SmlInstanceId, void *, uint8_t) { return 0; }
inline uint16_t takeGroupEnd(SmlInstanceId, void *) { return 0; }
template <typename R>
uint16_t take(SmlInstanceId, void *, R *record) {
    TG_smlFreeProtoElement(record);
    return 0;
}

inline SmlInstanceId startInstance(uint32_t encoding, const char *name) {
    static bool started = false;
    if (!started) {
        // An engine without thread holds the configuration store the toolkit reads.
        // The engine makes the toolkit context itself.
        if (QXA_create(nullptr) != 0 || (SML_Context_get() == nullptr && SML_Context_create() != 0))
            __builtin_trap();
        SmlOptions options{0, 0};
        if (TG_smlInit(&options) != 0) __builtin_trap();
        started = true;
    }
    SmlCallbacks cb{};
    cb.startMessageFunc = takeHeader;
    cb.endMessageFunc = takeEnd;
    cb.startSyncFunc = take<SmlSync>;
    cb.endSyncFunc = takeGroupEnd;
    cb.startAtomicFunc = take<SmlAtomic>;
    cb.endAtomicFunc = takeGroupEnd;
    cb.startSequenceFunc = take<SmlAtomic>;
    cb.endSequenceFunc = takeGroupEnd;
    cb.addCmdFunc = take<SmlGenericCmd>;
    cb.alertCmdFunc = take<SmlAlert>;
    cb.deleteCmdFunc = take<SmlGenericCmd>;
    cb.getCmdFunc = take<SmlGetPut>;
    cb.putCmdFunc = take<SmlGetPut>;
    cb.mapCmdFunc = take<SmlMap>;
    cb.resultsCmdFunc = take<SmlResults>;
    cb.statusCmdFunc = take<SmlStatus>;
    cb.replaceCmdFunc = take<SmlGenericCmd>;
    cb.copyCmdFunc = take<SmlGenericCmd>;
    cb.execCmdFunc = take<SmlExec>;
    cb.searchCmdFunc = take<SmlSearch>;
    SmlInstanceOptions options{encoding, kWorkspaceSize, const_cast<char *>(name)};
    SmlInstanceId id = 0;
    if (TG_smlInitInstance(&cb, &options, nullptr, &id) != 0) __builtin_trap();
    return id;
}

// Decodes the bytes as one message; the workspace must be empty afterwards, whatever happened.
inline void decodeMessage(SmlInstanceId id, const uint8_t *data, size_t size) {
    uint8_t *position = nullptr;
    uint32_t free = 0;
    if (TG_smlLockWriteBuffer(id, &position, &free) != 0) __builtin_trap();
    const uint32_t n = size < free ? static_cast<uint32_t>(size) : free;
    if (n > 0) std::memcpy(position, data, n);
    if (TG_smlUnlockWriteBuffer(id, n) != 0) __builtin_trap();
    // Mode 4 decodes the whole message; a message that ends well leaves its trailing bytes.
    TG_smlProcessData(id, 4);
    TG_mgrResetWorkspace(id);
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info != nullptr && info->decoder != nullptr) {
        TG_xltDecTerminate(info->decoder);
        info->decoder = nullptr;
    }
}

}  // namespace tavi::test::sml
