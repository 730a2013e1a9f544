/*
 * NDEF on NFC Forum Type 4 tags (see tagope.h): ISO/IEC 7816-4 APDUs over ISO-DEP. The check
 * selects the NDEF Tag Application (mapping 2.0, falling back to 1.0 once), reads and checks the
 * Capability Container file E103, selects the NDEF file and reads its NLEN; reads use READ
 * BINARY of at most MLe bytes, writes UPDATE BINARY of at most MLc bytes (and what the send limit
 * leaves after the APDU head), NLEN going out once, in the first update. Set read-only,
 * is-formatable and format are not offered for this type.
 */
#include <algorithm>
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/tagope.h"

// Each operation runs as a step machine: a call to a proc checks the answer to the previous APDU,
// queues the next one and returns kTagOpeContinue until the operation ends. Progress lives in the
// shared g_TAGOPE_tagInfoTbl, where T4doState names the command whose answer is due, so only one
// operation can be under way at a time. A check fills in the limits and the NDEF size that reads
// and writes depend on, so it has to come first, either as its own operation or through the
// combined check-and-read and check-and-write procs.
#define TAGOPE_TAG "TAGOPE"

namespace {

// Each value names the last command sent. The order matters: checkThen treats everything up to
// kNlenRead as part of the check.
enum : int32_t {
    kIdle = 0,
    kAppSelected = 1,
    kCcSelected = 2,
    kCcRead = 3,
    kNdefSelected = 4,
    kNlenRead = 5,
    kReading = 6,
    kWriting = 7,
};

// Stored in the area's fallback field once the 1.0 attempt starts; any other value there means
// mapping 2.0.
constexpr uint8_t kFallback = 255;
constexpr uint16_t kApduHead = 5;
// A first update carries NLEN (2 bytes) and at least one data byte after the 5-byte head.
constexpr uint16_t kSendLimitMin = 8;

TagopeTagInfoTbl &tb() { return g_TAGOPE_tagInfoTbl; }
TagOpeType4Area &a4() { return g_TAGOPE_tagInfoTbl.t4; }

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Returns -1 when the command is not accepted, leaving T4doState unchanged; callers turn that into
// an end result. The state moves on only after success, so it always matches the command awaiting
// an answer.
int send(TagOpeData *data, const uint8_t *apdu, uint32_t size, int32_t state) {
    if (tagopeCommand(apdu, size) != 0) return -1;
    a4().T4doState = state;
    TAGOPE_com_setReturnInfo(data, 0, kDataCommand);
    return kTagOpeContinue;
}

// The answer check: the status word must be 90 00. Frees the commands. The answer's data (without
// the status word) are returned through `body`.
int chkCmdRes(const TagOpeData *data, const uint8_t **body, uint32_t *bodySize) {
    const uint8_t *ans = nullptr;
    const uint32_t n = tagopeAnswer(data, &ans);
    // The answer is still read below and handed out through body, so freeing the commands must not
    // release the answer's memory.
    TAGOPE_com_free();
    *body = ans;
    *bodySize = 0;
    // An answer shorter than the status word is refused here, before n - 2 could wrap around.
    if (n < 2) {
        NFC_LOGW(TAGOPE_TAG, "cmd res fail(SW1=0x%x,SW2=0x%x)\n", 0, 0);
        return -1;
    }
    if (ans[n - 2] != 0x90 || ans[n - 1] != 0x00) {
        NFC_LOGW(TAGOPE_TAG, "cmd res fail(SW1=0x%x,SW2=0x%x)\n", ans[n - 2], ans[n - 1]);
        return -1;
    }
    *bodySize = n - 2;
    return 0;
}

int sendAppSelect(TagOpeData *data) {
    // Both selects carry a 7-byte application name. In v2 the name ends in 01 01 and the final 00
    // is Le; in v1 the final 00 is the last byte of the name and no Le follows.
    static const uint8_t v2[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76,
                                 0x00, 0x00, 0x85, 0x01, 0x01, 0x00};
    static const uint8_t v1[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2,
                                 0x76, 0x00, 0x00, 0x85, 0x01, 0x00};
    return a4().fallback == kFallback ? send(data, v1, sizeof v1, kAppSelected)
                                      : send(data, v2, sizeof v2, kAppSelected);
}

int sendFileSelect(TagOpeData *data, uint16_t fileId, int32_t state) {
    const uint8_t apdu[7] = {0x00,
                             0xA4,
                             0x00,
                             static_cast<uint8_t>(a4().fallback == kFallback ? 0x00 : 0x0C),
                             0x02,
                             static_cast<uint8_t>(fileId >> 8),
                             static_cast<uint8_t>(fileId)};
    return send(data, apdu, sizeof apdu, state);
}

int sendReadBinary(TagOpeData *data, uint16_t offset, uint8_t le, int32_t state) {
    const uint8_t apdu[5] = {0x00, 0xB0, static_cast<uint8_t>(offset >> 8),
                             static_cast<uint8_t>(offset), le};
    return send(data, apdu, sizeof apdu, state);
}

// With keep set, the next check that starts idle goes straight to the Capability Container select,
// unless the fallback is in force.
int endCheck(TagOpeData *data, int32_t result) {
    a4().keep = 1;
    return tagopeEnd(data, result);
}

// Refuses identifiers that cannot name an NDEF file, among them E103, the Capability Container
// itself.
bool fileIdAllowed(uint16_t id) {
    return id != 0x0000 && id != 0xE102 && id != 0xE103 && id != 0x3F00 && id != 0x3FFF &&
           id != 0xFFFF;
}

// Offsets in the container: 0 length, 2 version, 3 MLe, 5 MLc, 7 TLV tag, 8 TLV length, 9 file ID,
// 11 file size, 13 read access, 14 write access. Hence the minimum of 15 bytes.
int checkCc(const uint8_t *cc, uint32_t n) {
    TagOpeType4Area &a = a4();
    if (n < 15) {
        NFC_LOGE(TAGOPE_TAG, "not support ccLen=0x%x\n", static_cast<unsigned>(n));
        return -1;
    }
    const uint16_t ccLen = be16(cc), mle = be16(cc + 3), mlc = be16(cc + 5);
    const uint16_t fileId = be16(cc + 9), fileSize = be16(cc + 11);
    if (ccLen < 0x000F || ccLen > 0xFFFE) {
        NFC_LOGE(TAGOPE_TAG, "not support ccLen=0x%x\n", ccLen);
        return -1;
    }
    if (TAGOPE_com_chkTagVersion(cc[2]) != 0) {
        NFC_LOGE(TAGOPE_TAG, "not support version=0x%x\n", cc[2]);
        return -1;
    }
    if (mle < 0x000F) {
        NFC_LOGE(TAGOPE_TAG, "not support mLe=0x%x\n", mle);
        return -1;
    }
    // An MLc of 1 passes here, since reading does not need it; writeStep asks for at least 2.
    if (mlc == 0) {
        NFC_LOGE(TAGOPE_TAG, "not support mLc=0x%x\n", mlc);
        return -1;
    }
    if (cc[7] != 0x04) {
        NFC_LOGE(TAGOPE_TAG, "not support TLV-T=0x%x\n", cc[7]);
        return -1;
    }
    // Six bytes: file ID, file size and the two access bytes.
    if (cc[8] != 6) {
        NFC_LOGE(TAGOPE_TAG, "not support TLV-L=0x%x\n", cc[8]);
        return -1;
    }
    if (!fileIdAllowed(fileId)) {
        NFC_LOGE(TAGOPE_TAG, "not support ndefTlv.fileId=0x%x\n", fileId);
        return -1;
    }
    if (fileSize < 0x0005 || fileSize > 0xFFFE) {
        NFC_LOGE(TAGOPE_TAG, "not support ndefTlv.maxNdefSize=0x%x\n", fileSize);
        return -1;
    }
    if (cc[13] != 0x00) {
        NFC_LOGE(TAGOPE_TAG, "not support ndefTlv.readAccess=0x%x\n", cc[13]);
        return -1;
    }
    // FF is accepted because the tag can still be read; checkStep later reports it as tagState 3
    // instead of 2.
    if (cc[14] != 0x00 && cc[14] != 0xFF) {
        NFC_LOGE(TAGOPE_TAG, "not support ndefTlv.writeAccess=0x%x\n", cc[14]);
        return -1;
    }
    // Stored only after every test has passed, so a rejected container leaves the earlier values
    // in place.
    a.ccLen = ccLen;
    a.version = cc[2];
    a.mle = mle;
    a.mlc = mlc;
    a.fileId = fileId;
    a.fileSize = fileSize;
    a.readAccess = cc[13];
    a.writeAccess = cc[14];
    NFC_LOGD(TAGOPE_TAG,
             "ccLen(0x%x),vno(0x%x),mLe(0x%x),mLc(0x%x),filedId(0x%x),maxNdefSize(0x%x),"
             "readAccess(0x%x),writeAccess(0x%x)",
             ccLen, cc[2], mle, mlc, fileId, fileSize, cc[13], cc[14]);
    return 0;
}

int checkStep(TagOpeData *data) {
    TagOpeType4Area &a = a4();
    TagopeTagInfoTbl &t = tb();
    if (a.T4doState == kIdle) {
        const int r = a.keep == 1 && a.fallback != kFallback
                          ? sendFileSelect(data, 0xE103, kCcSelected)
                          : sendAppSelect(data);
        return r < 0 ? endCheck(data, kTagOpeFailed) : r;
    }
    const uint8_t *body = nullptr;
    uint32_t n = 0;
    // A refused answer at any step, not just the application select, restarts the whole sequence
    // with the 1.0 select. Because fallback then stays set, a second refusal ends the check rather
    // than looping.
    if (chkCmdRes(data, &body, &n) != 0) {
        if (a.fallback == kFallback) {
            NFC_LOGE(TAGOPE_TAG, "check command response return code NG(ret=%d)\n", -1);
            return tagopeEnd(data, kTagOpeFailed);
        }
        a.fallback = kFallback;
        return sendAppSelect(data) < 0 ? endCheck(data, kTagOpeFailed) : kTagOpeContinue;
    }
    int r = -1;
    switch (a.T4doState) {
        case kAppSelected:
            r = sendFileSelect(data, 0xE103, kCcSelected);
            break;
        case kCcSelected:
            // Asks for 15 bytes, exactly what checkCc needs.
            r = sendReadBinary(data, 0, 0x0F, kCcRead);
            break;
        case kCcRead:
            // Bad container contents end the check at once; only a refused command leads to the
            // 1.0 attempt.
            if (checkCc(body, n) != 0) {
                NFC_LOGE(TAGOPE_TAG, "read CC response NG\n");
                return endCheck(data, kTagOpeFailed);
            }
            r = sendFileSelect(data, a.fileId, kNdefSelected);
            break;
        case kNdefSelected:
            r = sendReadBinary(data, 0, 2, kNlenRead);
            break;
        case kNlenRead: {
            if (n < 2) return endCheck(data, kTagOpeFailed);
            t.ndefSize = be16(body);
            t.tagState = a.writeAccess != 0x00 ? 3 : 2;
            // The file size includes the two NLEN bytes: 0x0800 leaves 2046 for the message.
            // checkCc guarantees at least 5, so this cannot wrap.
            const uint16_t max = static_cast<uint16_t>(a.fileSize - 2);
            a.keep = 1;
            // kTagOpeEnd is returned even when NLEN exceeds the file, so callers must look at
            // data->result to learn whether the check succeeded.
            TAGOPE_com_setReturnTagInfo(data, max, t.ndefSize > max ? kTagOpeFailed : kTagOpeOk);
            return kTagOpeEnd;
        }
        default:
            NFC_LOGE(TAGOPE_TAG, "TAGOPE BUG not TagOpeState(state=%d)\n", a.T4doState);
            return endCheck(data, kTagOpeFailed);
    }
    return r < 0 ? endCheck(data, kTagOpeFailed) : r;
}

// The cap of 255 keeps the size within the one-byte Le, where 256 would turn into 0. With 600
// bytes and an MLe of 255 the reads are 255, 255 and 90. The buffer must not already hold more
// than ndefSize, or the subtraction wraps.
uint8_t nextReadSize() {
    const TagopeTagInfoTbl &t = tb();
    const uint32_t left = t.ndefSize - t.readBuffer->size;
    const uint32_t mle = a4().mle >= 256 ? 255 : a4().mle;
    return static_cast<uint8_t>(std::min(left, mle));
}

// The buffer's size field is both the fill mark and the read progress, so the buffer needs room
// for ndefSize bytes. An empty message ends at once without a command.
int readStep(TagOpeData *data) {
    TagopeTagInfoTbl &t = tb();
    NdefDataBuffer *buf = t.readBuffer;
    if (a4().T4doState == kIdle) {
        t.readState = 1;
        if (t.ndefSize == 0) {
            TAGOPE_com_setReturnInfo(data, kTagOpeOk, kDataRead);
            return kTagOpeEnd;
        }
    } else {
        // Le is taken from the stored command, which must happen before chkCmdRes frees it.
        const uint8_t *requested = tb().cmd;
        const uint8_t le = requested != nullptr && tb().cmdSize == 5 ? requested[4] : 0;
        const uint8_t *body = nullptr;
        uint32_t n = 0;
        const uint8_t *ans = nullptr;
        const uint32_t total = tagopeAnswer(data, &ans);
        // Tested apart from chkCmdRes so that no answer at all gives kTagOpeFailed, while a bad
        // status word gives kTagOpeRefused.
        if (total == 0) {
            TAGOPE_com_free();
            NFC_LOGE(TAGOPE_TAG, "actualData->dataSize is 0\n");
            return tagopeEnd(data, kTagOpeFailed);
        }
        if (chkCmdRes(data, &body, &n) != 0) {
            NFC_LOGE(TAGOPE_TAG, "response return code NG(ret=%d)\n", -1);
            return tagopeEnd(data, kTagOpeRefused);
        }
        // A zero le would add nothing to the buffer and the read would never finish, so it ends
        // here too.
        if (n < le || le == 0) {
            // Fewer bytes than asked for: the file and its NLEN disagree.
            NFC_LOGE(TAGOPE_TAG, "short READ BINARY answer(%d of %d)\n", static_cast<int>(n), le);
            return tagopeEnd(data, kTagOpeFailed);
        }
        // Copies le bytes rather than n, so surplus bytes in an answer are dropped and the total
        // never passes ndefSize.
        std::memcpy(buf->data + buf->size, body, le);
        buf->size = static_cast<uint16_t>(buf->size + le);
        if (buf->size >= t.ndefSize) {
            t.readState = 2;
            TAGOPE_com_setReturnInfo(data, kTagOpeOk, kDataRead);
            return kTagOpeEnd;
        }
    }
    // The 2 skips NLEN: the first read starts at file offset 2, and after 255 bytes the next
    // starts at 257.
    if (sendReadBinary(data, static_cast<uint16_t>(2 + buf->size), nextReadSize(), kReading) < 0) {
        NFC_LOGE(TAGOPE_TAG, "return fail\n");
        return tagopeEnd(data, kTagOpeStepFailed);
    }
    return kTagOpeContinue;
}

int sendUpdate(TagOpeData *data) {
    TagopeTagInfoTbl &t = tb();
    // writeIndex alone cannot identify the first update: with an MLc of 2 it carries only NLEN and
    // the index stays 0. The kWriting test keeps NLEN from being sent again.
    const bool first = t.writeState == 1 && t.writeIndex == 0 && a4().T4doState != kWriting;
    const uint32_t left = t.writeSize - t.writeIndex + (first ? 2 : 0);
    const uint32_t mlc = a4().mlc >= 256 ? 255 : a4().mlc;
    // For 300 bytes, an MLc of 255 and a send limit of 128, updates are at most 123 bytes: 2 of
    // NLEN plus 121 data at offset 0, then 123 at offset 123, then 56 at offset 246.
    const uint32_t n = std::min({left, mlc, static_cast<uint32_t>(t.sendMaxSize - kApduHead)});
    uint8_t apdu[kApduHead + 255];
    const uint16_t offset = first ? 0 : static_cast<uint16_t>(2 + t.writeIndex);
    apdu[0] = 0x00;
    apdu[1] = 0xD6;
    apdu[2] = static_cast<uint8_t>(offset >> 8);
    apdu[3] = static_cast<uint8_t>(offset);
    apdu[4] = static_cast<uint8_t>(n);
    uint32_t dataBytes = n;
    uint8_t *p = apdu + kApduHead;
    if (first) {
        *p++ = static_cast<uint8_t>(t.writeSize >> 8);
        *p++ = static_cast<uint8_t>(t.writeSize);
        // Relies on n being at least 2, which writeStep ensures by checking MLc and the send limit
        // beforehand.
        dataBytes = n - 2;
    }
    std::memcpy(p, t.writeData + t.writeIndex, dataBytes);
    NFC_LOGD(TAGOPE_TAG, "writeSize(%d)\n", static_cast<int>(n));
    t.writeIndex = static_cast<uint16_t>(t.writeIndex + dataBytes);
    NFC_LOGD(TAGOPE_TAG, "write_data_size=%d, write_data_index=%d\n", t.writeSize, t.writeIndex);
    // State 5 means the last update is on its way; writeStep finishes when its answer arrives.
    if (t.writeIndex >= t.writeSize) t.writeState = 5;
    return send(data, apdu, kApduHead + n, kWriting);
}

int writeStep(TagOpeData *data) {
    TagopeTagInfoTbl &t = tb();
    if (a4().T4doState == kIdle) {
        if (TAGOPE_com_write_previousCheck(t.writeSize) != 0)
            return tagopeEnd(data, kTagOpeRefused);
        // Without a checked capability container (MLc) no update can be sized; the first
        // update must hold NLEN.
        if (a4().mlc < 2) {
            NFC_LOGE(TAGOPE_TAG, "not support mLc=0x%x\n", a4().mlc);
            return tagopeEnd(data, kTagOpeRefused);
        }
        // Also keeps the subtraction of the APDU head in sendUpdate from going negative.
        if (t.sendMaxSize < kSendLimitMin) {
            NFC_LOGE(TAGOPE_TAG, "send limit too small for an update(%d)\n", t.sendMaxSize);
            return tagopeEnd(data, kTagOpeRefused);
        }
        t.writeState = 1;
        t.writeIndex = 0;
    } else {
        const uint8_t *body = nullptr;
        uint32_t n = 0;
        if (chkCmdRes(data, &body, &n) != 0) {
            NFC_LOGE(TAGOPE_TAG, "response return code NG(ret=%d)\n", -1);
            return tagopeEnd(data, kTagOpeRefused);
        }
        // ndefSize changes only once the tag has confirmed the final update, so a write that fails
        // midway keeps the old value.
        if (t.writeState == 5) {
            t.ndefSize = t.writeSize;
            return tagopeEnd(data, kTagOpeOk);
        }
    }
    if (sendUpdate(data) < 0) {
        NFC_LOGE(TAGOPE_TAG, "return fail\n");
        return tagopeEnd(data, kTagOpeStepFailed);
    }
    return kTagOpeContinue;
}

// Runs the check to its end and starts the read or write in the same call, without a round trip
// between them. Later calls find kReading or kWriting and go straight to the second step; a failed
// check is returned as it stands.
int checkThen(TagOpeData *data, int (*then)(TagOpeData *)) {
    if (a4().T4doState <= kNlenRead) {
        const int r = checkStep(data);
        if (r != kTagOpeEnd || data->result != kTagOpeOk) return r;
        // Without this reset the next step would see kNlenRead as a command of its own and treat
        // the NLEN answer as its data or confirmation.
        a4().T4doState = kIdle;
    }
    return then(data);
}

// Only records tag type and operation; no command is sent until the matching proc runs.
int preset(TagOpeCmdType op) {
    tb().tagType = kTagOpeType4;
    tb().cmdType = op;
    return 0;
}

}  // namespace

int TAGOPE_type4_checkProc(TagOpeData *data) { return checkStep(data); }
int TAGOPE_type4_readProc(TagOpeData *data) { return readStep(data); }
int TAGOPE_type4_writeProc(TagOpeData *data) { return writeStep(data); }
int TAGOPE_type4_check_readProc(TagOpeData *data) { return checkThen(data, readStep); }
int TAGOPE_type4_check_writeProc(TagOpeData *data) { return checkThen(data, writeStep); }
// These three end without sending a command. Their presets below can still succeed, so the failure
// shows only when the proc runs.
int TAGOPE_type4_setReadOnlyProc(TagOpeData *data) { return tagopeEnd(data, kTagOpeFailed); }
int TAGOPE_type4_isFormatProc(TagOpeData *data) { return tagopeEnd(data, kTagOpeFailed); }
int TAGOPE_type4_doFormatProc(TagOpeData *data) { return tagopeEnd(data, kTagOpeFailed); }

int TAGOPE_preset_chkNDEF_type4(void) { return preset(kTagOpeCheck); }
int TAGOPE_preset_readData_type4(void) { return preset(kTagOpeRead); }
int TAGOPE_preset_writeData_type4(void) { return preset(kTagOpeWrite); }
int TAGOPE_preset_readOnly_type4(void) { return preset(kTagOpeReadOnly); }
int TAGOPE_preset_doFormat_type4(void) { return preset(kTagOpeFormat); }

int TAGOPE_preset_isFormat_type4(const uint8_t *param, uint16_t sendMax) {
    // Refused before the table is touched, so a failed preset leaves the earlier setup intact.
    if (param == nullptr) {
        NFC_LOGE(TAGOPE_TAG, "Parameter Error(tagParam=NULL)");
        return -1;
    }
    preset(kTagOpeIsFormat);
    tb().tagState = 0;
    tb().sendMaxSize = sendMax;
    return 0;
}
