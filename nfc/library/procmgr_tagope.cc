/*
 * The process manager as the tag-operation engine's transport (see procmgr.h, tagope.h): the six
 * NDEF entries preset the engine for the activated tag, ask it for the first command and send it;
 * each tag answer goes back into the engine, whose next command is sent in turn, until the engine
 * ends the operation and its completion row reports the result to the client. One operation runs
 * at a time; g_tagOpeCmdType (pmv().tagOpeCmdType) names it, 255 when none.
 *
 * Threads: the entries run on the client's thread, the answers on the frame-assembler thread.
 * The client's buffers live until its call has returned, which is after the completion.
 */
#include <cstring>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/library/libtop.h"
#include "nfc/library/procmgr.h"
#include "nfc/library/procmgr_state.h"
#include "nfc/library/prop_activity.h"

namespace {

constexpr uint8_t kRfTimeoutTagOpe = 0x1A;
constexpr uint8_t kRfTimeoutPassive = 0x12;
constexpr uint32_t kTargetTagType1 = 0;
constexpr uint32_t kTargetTagType2 = 1;
constexpr int kFrameNfcA = 1;
constexpr int kFrameIsoDep = 3;
constexpr int kFrameNfcF = 4;
constexpr size_t kTagAnswerMax = 320;

// The answer bytes handed to the engine (the descriptor lives during the engine call only).
uint8_t g_answer[kTagAnswerMax];
NdefDataBuffer g_answerDesc;

int finishRow(void (*notify)(const TagOpeData *)) {
    TagOpeData &ope = pmv().tagOpe;
    pmv().tagOpeCmdType = kTagOpeNone;
    notify(&ope);
    ope.tagInfo = nullptr;
    ope.actualData = nullptr;
    return kPmOk;
}

int PROCMGR_noAction() { return kPmOk; }
int PROCMGR_tagOpeFinish_checkNdefData() { return finishRow(LIBTOP_notifyFinish_checkNdefData); }
int PROCMGR_tagOpeFinish_readNdefData() { return finishRow(LIBTOP_notifyFinish_readNdefData); }
int PROCMGR_tagOpeFinish_writeNdefData() { return finishRow(LIBTOP_notifyFinish_writeNdefData); }
int PROCMGR_tagOpeFinish_setNdefReadOnly() {
    return finishRow(LIBTOP_notifyFinish_setNdefReadOnly);
}
int PROCMGR_tagOpeFinish_isFormatable() { return finishRow(LIBTOP_notifyFinish_isFormatable); }
int PROCMGR_tagOpeFinish_doFormatable() { return finishRow(LIBTOP_notifyFinish_doFormatable); }

// The completion table, one row per TagOpeCmdType.
int (*const g_tagOpeFinish[9])() = {PROCMGR_tagOpeFinish_checkNdefData,
                                    PROCMGR_tagOpeFinish_readNdefData,
                                    PROCMGR_tagOpeFinish_writeNdefData,
                                    PROCMGR_noAction,
                                    PROCMGR_noAction,
                                    PROCMGR_tagOpeFinish_setNdefReadOnly,
                                    PROCMGR_noAction,
                                    PROCMGR_tagOpeFinish_isFormatable,
                                    PROCMGR_tagOpeFinish_doFormatable};

int finish(uint8_t cmdType) {
    if (cmdType >= 9) {
        pmv().tagOpeCmdType = kTagOpeNone;
        return kPmOk;
    }
    return g_tagOpeFinish[cmdType]();
}

// Copies the target type and maps it; false (with the log) for no tag.
bool tagType(int32_t *out) {
    const TagReaderDiscoverParam *d = AHCONV_getDiscoverParam_tagReader();
    const uint32_t target = d != nullptr ? d->targetType : 255;
    pmv().targetType = target;
    return PROCMGR_getTagOpeTagType(out) == kPmOk;
}

// The end of every entry: the first engine call and its command, or the completion.
// Once the command has gone out, TagOpeData belongs to the frame-assembler thread, which may
// already be handing the tag's answer to the engine: nothing here touches it after the send.
// A refused send lets go of the client's buffer (read and write); the completion rows clear it
// themselves.
int start(uint8_t cmdType) {
    TagOpeData &ope = pmv().tagOpe;
    const int r = NFCSPEC_TAGOPE_requestNextCmd(cmdType, &ope);
    if (r == kTagOpeContinue) {
        pmv().tagOpeCmdType = cmdType;
        if (PROCMGR_sendData_TagOperation(static_cast<int>(pmv().targetType.load())) != kPmOk) {
            // Nothing went out: the engine lets go of its command and the client hears 2.
            pmv().tagOpeCmdType = kTagOpeNone;
            pmCancelTagOpe();
            if (cmdType == kTagOpeRead || cmdType == kTagOpeWrite) ope.actualData = nullptr;
            return kPmFail;
        }
        return kPmOk;
    }
    if (r == kTagOpeReject) {
        // Refused before any command (a buffer too small, no preset): the client hears the
        // engine's result at once, as from any ended operation.
        NFC_LOGE(PM_TAG, "NFCSPEC_TAGOPE_requestNextCmd() refused(%d)", ope.result);
    }
    return finish(cmdType);
}

using PresetFn = int (*)(int32_t);

int entry(const char *name, uint8_t cmdType, PresetFn preset, int32_t dataFlag,
          NdefDataBuffer *buffer, void *tagInfo) {
    NFC_LOGD(PM_TAG, "%s() start", name);
    int32_t type = 0;
    if (!tagType(&type)) return kPmNotNow;
    if (pmCancelled()) {
        NFC_LOGD(PM_TAG, "%s() stopReader already call", name);
        return kPmOk;
    }
    if (preset(type) != 0) {
        NFC_LOGE(PM_TAG, "%s() preset NG", name);
        return kPmFail;
    }
    TagOpeData &ope = pmv().tagOpe;
    ope.result = 0;
    ope.dataFlag = dataFlag;
    ope.actualData = buffer;
    ope.fourBit = 0;
    ope.passiveAck = 0;
    if (tagInfo != nullptr) ope.tagInfo = tagInfo;
    return start(cmdType);
}

}  // namespace

extern "C" int PROCMGR_getTagOpeTagType(int32_t *out) {
    if (out == nullptr) return kPmBadArgument;
    switch (pmv().targetType.load()) {
        case 0:
            *out = kTagOpeType1;
            return kPmOk;
        case 1:
            *out = kTagOpeType2;
            return kPmOk;
        case 2:
        case 3:
            *out = kTagOpeType3;
            return kPmOk;
        case 4:
        case 5:
            *out = kTagOpeType4;
            return kPmOk;
        default:
            return kPmNotNow;
    }
}

extern "C" int PROCMGR_checkNdefData(intptr_t arg) {
    return entry("PROCMGR_checkNdefData", kTagOpeCheck, NFCSPEC_TAGOPE_presetCheckNDEF, kNoDat,
                 nullptr, reinterpret_cast<void *>(arg));
}

extern "C" int PROCMGR_readNdefData(NdefDataBuffer *buffer) {
    return entry("PROCMGR_readNdefData", kTagOpeRead, NFCSPEC_TAGOPE_presetReadData, kDataRead,
                 buffer, nullptr);
}

extern "C" int PROCMGR_writeNdefData(NdefDataBuffer *buffer) {
    return entry("PROCMGR_writeNdefData", kTagOpeWrite, NFCSPEC_TAGOPE_presetWriteData, kDataWrite,
                 buffer, nullptr);
}

extern "C" int PROCMGR_setNdefReadOnly(void) {
    return entry("PROCMGR_setNdefReadOnly", kTagOpeReadOnly, NFCSPEC_TAGOPE_presetSetReadOnly,
                 kNoDat, nullptr, nullptr);
}

extern "C" int PROCMGR_doFormatable(void) {
    return entry("PROCMGR_doFormatable", kTagOpeFormat, NFCSPEC_TAGOPE_presetDoFormatable, kNoDat,
                 nullptr, nullptr);
}

extern "C" int PROCMGR_isFormatable(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_isFormatable() start");
    int32_t type = 0;
    if (!tagType(&type)) return kPmNotNow;
    // The tag facts: its identity and the largest frame it may be sent.
    const TagReaderDiscoverParam *d = AHCONV_getDiscoverParam_tagReader();
    TagOpeTagParam facts{};
    int kind = kFrameNfcA;
    if (type == kTagOpeType1) {
        facts.param[0] = static_cast<uint8_t>(d->v.a.headerBytes >> 8);
        facts.param[1] = static_cast<uint8_t>(d->v.a.headerBytes);
        facts.param[2] = d->v.a.uidLength;
        std::memcpy(facts.param + 3, d->v.a.uid, std::min<size_t>(d->v.a.uidLength, 10));
    } else if (type == kTagOpeType2) {
        facts.param[0] = d->v.a.sak;
        facts.param[1] = d->v.a.uidLength;
        std::memcpy(facts.param + 2, d->v.a.uid, std::min<size_t>(d->v.a.uidLength, 10));
    } else if (type == kTagOpeType3) {
        std::memcpy(facts.param, d->v.f.idm, 8);
        std::memcpy(facts.param + 8, d->v.f.pmm, 8);
        kind = kFrameNfcF;
    } else {
        kind = kFrameIsoDep;
    }
    if (const int r = PROCMGR_getDataSizeToRf(kind, &facts.sendMaxSize); r != kPmOk) return r;
    if (pmCancelTagOpe() != 0) {
        NFC_LOGE(PM_TAG, "NFCSPEC_TAGOPE_requestNextCmd() cancel err");
        return kPmFail;
    }
    if (pmCancelled()) {
        NFC_LOGD(PM_TAG, "PROCMGR_isFormatable() stopReader already call");
        return kPmOk;
    }
    if (NFCSPEC_TAGOPE_presetIsFormatable(type, facts) != 0) return kPmFail;
    TagOpeData &ope = pmv().tagOpe;
    ope.result = 0;
    ope.dataFlag = kNoDat;
    ope.actualData = nullptr;
    ope.fourBit = 0;
    ope.passiveAck = 0;
    return start(kTagOpeIsFormat);
}

extern "C" int PROCMGR_sendData_TagOperation(int targetType) {
    const TagOpeData &ope = pmv().tagOpe;
    if (ope.dataFlag != kDataCommand || ope.actualData == nullptr) {
        NFC_LOGE(PM_TAG, "PROCMGR_sendData_TagOperation() dataFlag err = %d", ope.dataFlag);
        return kPmFail;
    }
    const uint16_t size = ope.actualData->size;
    const uint8_t *bytes = ope.actualData->data;
    int r;
    if (static_cast<uint32_t>(targetType) == kTargetTagType1) {
        pmv().waitResCode = kCmdTagDataT1;
        r = AHCONV_sendData_tagRw_tag1(size, bytes, kRfTimeoutTagOpe);
    } else {
        pmv().waitResCode = kCmdTagData;
        const bool passive =
            static_cast<uint32_t>(targetType) == kTargetTagType2 && ope.passiveAck != 0;
        r = AHCONV_sendData_tagRw(size, bytes, passive ? kRfTimeoutPassive : kRfTimeoutTagOpe);
    }
    return r == 0 ? kPmOk : kPmFail;
}

extern "C" int PROCMGR_tagOpeNextAction(int r) {
    if (r == kTagOpeContinue) {
        NFC_LOGD(PM_TAG, "PROCMGR_tagOpeNextAction() continue");
        if (PROCMGR_sendData_TagOperation(static_cast<int>(pmv().targetType.load())) != kPmOk) {
            // The operation cannot go on; the engine forgets it and the client hears failure.
            TagOpeData &ope = pmv().tagOpe;
            const uint8_t cmd = pmv().tagOpeCmdType.load();
            pmCancelTagOpe();
            ope.result =
                cmd == kTagOpeRead || cmd == kTagOpeWrite ? kTagOpeStepFailed : kTagOpeFailed;
            finish(cmd);
            return kPmFail;
        }
        return kPmOk;
    }
    NFC_LOGD(PM_TAG, "PROCMGR_tagOpeNextAction() sequence finish result = %x",
             static_cast<unsigned>(pmv().tagOpe.result));
    return finish(pmv().tagOpeCmdType.load());
}

extern "C" int PROCMGR_tagOpeAction_recvData_tagRw(int size, const uint8_t *bytes, int status) {
    const size_t n = std::min<size_t>(size > 0 ? static_cast<size_t>(size) : 0, kTagAnswerMax);
    if (n > 0) std::memcpy(g_answer, bytes, n);
    g_answerDesc.size = static_cast<uint16_t>(n);
    g_answerDesc.data = g_answer;
    TagOpeData &ope = pmv().tagOpe;
    ope.dataFlag = kDataAnswer;
    ope.result = 0;
    ope.actualData = &g_answerDesc;
    ope.fourBit = status;
    return PROCMGR_tagOpeNextAction(
        NFCSPEC_TAGOPE_requestNextCmd(pmv().tagOpeCmdType.load(), &ope));
}

int pmTagOpeAnswer(int size, const uint8_t *msg, bool type1) {
    if (pmCancelled()) return kPmOk;
    if (size >= 2 && msg[1] == 0) {
        if (type1) return PROCMGR_tagOpeAction_recvData_tagRw(size - 2, msg + 2, 0);
        if (size >= 3) return PROCMGR_tagOpeAction_recvData_tagRw(size - 3, msg + 3, msg[2]);
    }
    NFC_LOGE(PM_TAG, type1 ? "PROCMGR_cmdResAction_TagRw_recvData_tag1_tagOpeAction() resCodeErr"
                           : "PROCMGR_cmdResAction_TagRw_recvData() resCode err");
    TagOpeData &ope = pmv().tagOpe;
    ope.result = 1;
    const bool silence = !type1 && size >= 2 && msg[1] == kPmResTimeout && ope.passiveAck != 0;
    ope.dataFlag = silence ? kDataSilence : kNoDat;
    return PROCMGR_tagOpeNextAction(
        NFCSPEC_TAGOPE_requestNextCmd(pmv().tagOpeCmdType.load(), &ope));
}
