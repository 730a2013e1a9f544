// Command writers over the encoder and the instance's workspace. See sml_cmd.h.
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"

#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_enc.h"

namespace {

// Bytes the encoder moved the position by; 0 during an evaluation, where it does not move.
uint32_t advanced(const uint8_t *before, const uint8_t *after) {
    // Both pointers must come from the same lock, with after at or past before, or the unsigned
    // cast turns a negative distance into a huge count. Moving from offset 40 to offset 52 gives
    // 12 bytes to commit.
    return static_cast<uint32_t>(after - before);
}

// Clearing the pointer closes the message for the writers: EndMessage and smlEncodeCommand test
// info->encoder for null and answer SML_ERR_NO_INSTANCE.
void abandonMessage(SmlInstanceInfo *info) {
    TG_xltEncReset(info->encoder);
    info->encoder = nullptr;
}

}  // namespace

extern "C" {

uint16_t TG_smlStartMessage(SmlInstanceId id, const SmlSyncHdr *header) {
    return TG_smlStartMessageExt(id, header, SML_VERS_1_0);
}

uint16_t TG_smlStartMessageExt(SmlInstanceId id, const SmlSyncHdr *header, uint32_t versionIndex) {
    SmlInstanceInfo *info = TG_findInfo(id);
    // The options are needed further down for the encoding, so an instance without them cannot
    // start a message.
    if (info == nullptr || info->options == nullptr) return SML_ERR_NO_INSTANCE;
    uint8_t *position = nullptr;
    uint32_t free = 0;
    // Locking comes before the old message is dropped, so a failed lock leaves a message that was
    // already open as it was.
    uint16_t result = TG_smlLockWriteBuffer(id, &position, &free);
    if (result != QXA_ERR_OK) {
        TG_smlUnlockWriteBuffer(id, 0);
        return result;
    }
    // A message started over an open one replaces it.
    abandonMessage(info);
    // Keeps the first writable byte, because the encoder moves position. The write limit start +
    // free and the byte count at the end both derive from it.
    uint8_t *const start = position;
    result = TG_xltEncInit(info->options->encoding, header, start + free, &position, &info->encoder,
                           versionIndex, 0, nullptr);
    // Committing 0 bytes keeps a half-written header out of the workspace, and the null encoder
    // makes later writers fail until another start succeeds.
    if (result != QXA_ERR_OK) {
        TG_smlUnlockWriteBuffer(id, 0);
        abandonMessage(info);
        return result;
    }
    return TG_smlUnlockWriteBuffer(id, advanced(start, position));
}

uint16_t TG_smlEndMessage(SmlInstanceId id, uint8_t final) {
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr || info->encoder == nullptr) return SML_ERR_NO_INSTANCE;
    uint8_t *position = nullptr;
    uint32_t free = 0;
    uint16_t result = TG_smlLockWriteBuffer(id, &position, &free);
    // The encoder has not been touched yet, so the message stays open and the caller may try to
    // end it again.
    if (result != QXA_ERR_OK) {
        TG_smlUnlockWriteBuffer(id, 0);
        return result;
    }
    uint8_t *const start = position;
    // The flag travels in the encoder, so it must be set before the terminate call.
    info->encoder->final = final;
    result = TG_xltEncTerminate(info->encoder, start + free, &position);  // releases the encoder
    // Cleared before the result is checked: the encoder is gone on failure too, and a kept pointer
    // would dangle. Unlike a command, a failed end gets no transmit and retry.
    info->encoder = nullptr;
    if (result != QXA_ERR_OK) {
        TG_smlUnlockWriteBuffer(id, 0);
        return result;
    }
    return TG_smlUnlockWriteBuffer(id, advanced(start, position));
}

// The element id is passed apart from the record, so the calling writer decides which element is
// written. End elements pass a null record.
uint16_t smlEncodeCommand(SmlInstanceId id, SmlProtoElementId elementId, const void *record) {
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr || info->encoder == nullptr) return SML_ERR_NO_INSTANCE;
    uint8_t *position = nullptr;
    uint32_t free = 0;
    // A failure of this first lock keeps the message open, whereas a failure after encoding has
    // begun abandons it.
    uint16_t result = TG_smlLockWriteBuffer(id, &position, &free);
    if (result != QXA_ERR_OK) {
        TG_smlUnlockWriteBuffer(id, 0);
        return result;
    }
    uint8_t *start = position;
    result = TG_xltEncAppend(info->encoder, elementId, start + free, record, &position);

    // An instance without callbacks, or without this one, has no way to make room, so a full
    // workspace is then an ordinary failure.
    SmlTransmitChunkFunc transmitChunk =
        info->callbacks == nullptr ? nullptr : info->callbacks->transmitChunkFunc;
    if (result == QXA_ERR_WORKSPACE_FULL && transmitChunk != nullptr) {
        // One chance for the caller to make room (send what is there), then one retry.
        TG_smlUnlockWriteBuffer(id, 0);
        // The write lock is given back first, with nothing committed from the failed attempt, so
        // that the callback can work on the workspace.
        transmitChunk(id, nullptr);
        result = TG_smlLockWriteBuffer(id, &position, &free);
        if (result == QXA_ERR_OK) {
            // The new lock may hand out another position and free count. Keeping the old start
            // would give a wrong limit and a wrong number of committed bytes.
            start = position;
            result = TG_xltEncAppend(info->encoder, elementId, start + free, record, &position);
        }
    }
    // Reached by a failed first append, a failed second lock and a failed retry alike.
    if (result != QXA_ERR_OK) {
        TG_smlUnlockWriteBuffer(id, 0);
        abandonMessage(info);
        return result;
    }
    return TG_smlUnlockWriteBuffer(id, advanced(start, position));
}

uint16_t TG_smlStartSync(SmlInstanceId id, const SmlSync *sync) {
    return smlEncodeCommand(id, SML_PE_SYNC_START, sync);
}
uint16_t TG_smlEndSync(SmlInstanceId id) { return smlEncodeCommand(id, SML_PE_SYNC_END, nullptr); }
uint16_t TG_smlStartAtomic(SmlInstanceId id, const SmlAtomic *atomic) {
    return smlEncodeCommand(id, SML_PE_ATOMIC_START, atomic);
}
uint16_t TG_smlEndAtomic(SmlInstanceId id) {
    return smlEncodeCommand(id, SML_PE_ATOMIC_END, nullptr);
}
// Sequence shares the SmlAtomic record with Atomic; the element id passed on tells them apart.
uint16_t TG_smlStartSequence(SmlInstanceId id, const SmlAtomic *sequence) {
    return smlEncodeCommand(id, SML_PE_SEQUENCE_START, sequence);
}
uint16_t TG_smlEndSequence(SmlInstanceId id) {
    return smlEncodeCommand(id, SML_PE_SEQUENCE_END, nullptr);
}
uint16_t TG_smlAddCmd(SmlInstanceId id, const SmlGenericCmd *add) {
    return smlEncodeCommand(id, SML_PE_ADD, add);
}
uint16_t TG_smlAlertCmd(SmlInstanceId id, const SmlAlert *alert) {
    return smlEncodeCommand(id, SML_PE_ALERT, alert);
}
uint16_t TG_smlDeleteCmd(SmlInstanceId id, const SmlGenericCmd *del) {
    return smlEncodeCommand(id, SML_PE_DELETE, del);
}
uint16_t TG_smlGetCmd(SmlInstanceId id, const SmlGetPut *get) {
    return smlEncodeCommand(id, SML_PE_GET, get);
}
uint16_t TG_smlPutCmd(SmlInstanceId id, const SmlGetPut *put) {
    return smlEncodeCommand(id, SML_PE_PUT, put);
}
uint16_t TG_smlMapCmd(SmlInstanceId id, const SmlMap *map) {
    return smlEncodeCommand(id, SML_PE_MAP, map);
}
uint16_t TG_smlResultsCmd(SmlInstanceId id, const SmlResults *results) {
    return smlEncodeCommand(id, SML_PE_RESULTS, results);
}
uint16_t TG_smlStatusCmd(SmlInstanceId id, const SmlStatus *status) {
    return smlEncodeCommand(id, SML_PE_STATUS, status);
}
uint16_t TG_smlReplaceCmd(SmlInstanceId id, const SmlGenericCmd *replace) {
    return smlEncodeCommand(id, SML_PE_REPLACE, replace);
}
uint16_t TG_smlCopyCmd(SmlInstanceId id, const SmlGenericCmd *copy) {
    return smlEncodeCommand(id, SML_PE_COPY, copy);
}
uint16_t TG_smlExecCmd(SmlInstanceId id, const SmlExec *exec) {
    return smlEncodeCommand(id, SML_PE_EXEC, exec);
}
uint16_t TG_smlSearchCmd(SmlInstanceId id, const SmlSearch *search) {
    return smlEncodeCommand(id, SML_PE_SEARCH, search);
}

uint16_t TG_smlStartEvaluation(SmlInstanceId id) {
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr) return SML_ERR_NO_INSTANCE;
    // A missing message is reported as QXA_ERR_BUSY here, not as SML_ERR_NO_INSTANCE as in the
    // command writers.
    if (info->encoder == nullptr) return QXA_ERR_BUSY;
    return TG_xltStartEvaluation(info->encoder);
}

uint16_t TG_smlEndEvaluation(SmlInstanceId id, int32_t *remaining) {
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info == nullptr) return SML_ERR_NO_INSTANCE;
    // An evaluation must have been started on this same open message; ending one that is not
    // running is refused and remaining is not written.
    if (info->encoder == nullptr || info->encoder->evaluation == nullptr) return QXA_ERR_BUSY;
    return TG_xltEndEvaluation(id, info->encoder, remaining);
}

}  // extern "C"
