/*
 * The tag-operation dispatcher (see tagope.h): the presets that record the operation and the tag
 * type, and NFCSPEC_TAGOPE_requestNextCmd, which checks each request, picks the procedure for
 * (tag type, operation) from one table and resets the per-operation state when the procedure
 * reports the end. The procedures are per tag type (tagope_type*.cc); the state is tagope_com.cc's.
 */
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/tagope.h"

// Runs a tag operation as a series of calls: a preset readies the shared g_TAGOPE_tagInfoTbl, then
// NFCSPEC_TAGOPE_requestNextCmd is called once to start and once more per tag answer. dispatch
// tells a start from an answer by the doState fields and calls the same table procedure for both.
// kTagOpeContinue means that a command is ready to be sent, kTagOpeEnd that the operation is over
// with its outcome in result, and kTagOpeReject that the request was refused.
#define TAGOPE_TAG "TAGOPE"

namespace {

using Preset = int (*)(void);
using IsFormatPreset = int (*)(const uint8_t *, uint16_t);

constexpr int kPresetsTypes = 4;

// One row of nine per tag type, in the order of the cmdType values, because dispatch computes the
// index from both. A write (2) on type index 2 reads entry 2 * 9 + 2 = 20, TAGOPE_type3_writeProc.
const TagOpeProc g_func_table[kPresetsTypes * 9] = {
#define TAGOPE_ROW(N)                                                                           \
    TAGOPE_type##N##_checkProc, TAGOPE_type##N##_readProc, TAGOPE_type##N##_writeProc,          \
        TAGOPE_type##N##_check_readProc, TAGOPE_type##N##_check_writeProc,                      \
        TAGOPE_type##N##_setReadOnlyProc, TAGOPE_com_cancelProc, TAGOPE_type##N##_isFormatProc, \
        TAGOPE_type##N##_doFormatProc
    TAGOPE_ROW(1), TAGOPE_ROW(2), TAGOPE_ROW(3), TAGOPE_ROW(4)
#undef TAGOPE_ROW
};

// This and the preset tables below use the same zero-based type index as the rows of g_func_table,
// so a new tag type needs an entry in each of them and a higher kPresetsTypes.
const Preset g_presetCheckNDEF_func[kPresetsTypes] = {
    TAGOPE_preset_chkNDEF_type1, TAGOPE_preset_chkNDEF_type2, TAGOPE_preset_chkNDEF_type3,
    TAGOPE_preset_chkNDEF_type4};
const Preset g_presetReadNDEF_func[kPresetsTypes] = {
    TAGOPE_preset_readData_type1, TAGOPE_preset_readData_type2, TAGOPE_preset_readData_type3,
    TAGOPE_preset_readData_type4};
const Preset g_presetWriteNDEF_func[kPresetsTypes] = {
    TAGOPE_preset_writeData_type1, TAGOPE_preset_writeData_type2, TAGOPE_preset_writeData_type3,
    TAGOPE_preset_writeData_type4};
const Preset g_presetReadOnlyNDEF_func[kPresetsTypes] = {
    TAGOPE_preset_readOnly_type1, TAGOPE_preset_readOnly_type2, TAGOPE_preset_readOnly_type3,
    TAGOPE_preset_readOnly_type4};
const IsFormatPreset g_presetIsFormatNDEF_func[kPresetsTypes] = {
    TAGOPE_preset_isFormat_type1, TAGOPE_preset_isFormat_type2, TAGOPE_preset_isFormat_type3,
    TAGOPE_preset_isFormat_type4};
const Preset g_presetDoFormatNDEF_func[kPresetsTypes] = {
    TAGOPE_preset_doFormat_type1, TAGOPE_preset_doFormat_type2, TAGOPE_preset_doFormat_type3,
    TAGOPE_preset_doFormat_type4};

// Returns 0 on success, 1 when the preset gives a negative value and 2 for a tag type outside the
// table. errText is the log format itself, so it must take exactly one int.
int runPreset(const char *name, const char *errText, const Preset *table, int32_t tagType) {
    NFC_LOGD(TAGOPE_TAG, "%s:start\n", name);
    int rc = 0;
    if (tagType < 0 || tagType >= kPresetsTypes) {
        NFC_LOGE(TAGOPE_TAG, "Parameter Err(tagType=%d)", tagType);
        rc = 2;
    } else if (const int r = table[tagType](); r < 0) {
        NFC_LOGE(TAGOPE_TAG, errText, r);
        rc = 1;
    }
    NFC_LOGD(TAGOPE_TAG, "%s:end\n", name);
    return rc;
}

// A non-zero state in any tag type counts as a running operation; dispatch then treats the call as
// a tag answer and skips the start checks.
bool underWay() {
    const TagopeTagInfoTbl &t = g_TAGOPE_tagInfoTbl;
    return t.t1.T1doState != 0 || t.t2.T2doState != 0 || t.t3.T3doState != 0 || t.t4.T4doState != 0;
}

// PROCMGR_tagOpeNextAction makes the same choice when a send fails, so the two must stay in
// agreement.
int32_t refusal(uint8_t cmdType) {
    return cmdType == kTagOpeRead || cmdType == kTagOpeWrite ? kTagOpeStepFailed : kTagOpeFailed;
}

int refuse(TagOpeData *data, uint8_t cmdType) {
    data->result = refusal(cmdType);
    TAGOPE_com_free();
    return kTagOpeReject;
}

// The checks of a request that starts an operation; true when it may start.
bool requestValid(uint8_t cmdType, const TagOpeData *data) {
    if (cmdType == kTagOpeCheck) {
        if (data->tagInfo == nullptr) {
            NFC_LOGE(TAGOPE_TAG, "ParamErr(data->tagInfo is NULL)");
            return false;
        }
    } else if (cmdType != kTagOpeIsFormat && data->dataFlag != kNoDat) {
        // Any flag but kNoDat promises data, so both the descriptor and its bytes must exist.
        if (data->actualData == nullptr) {
            NFC_LOGD(TAGOPE_TAG, "ParamErr(dataFlag is not NO_DAT but address is not present)");
            return false;
        }
        if (data->actualData->data == nullptr) {
            NFC_LOGE(TAGOPE_TAG, "ParamErr(actualData->data is NULL)");
            return false;
        }
    }
    // Only the operation that was preset may start; otherwise a procedure would run on state
    // prepared for another one.
    if (cmdType != g_TAGOPE_tagInfoTbl.cmdType) {
        NFC_LOGE(TAGOPE_TAG, "not call preset(%d)", cmdType);
        return false;
    }
    return true;
}

int dispatch(uint8_t cmdType, TagOpeData *data) {
    TagopeTagInfoTbl &t = g_TAGOPE_tagInfoTbl;
    if (cmdType > kTagOpeFormat) {
        NFC_LOGE(TAGOPE_TAG, "ParamErr(cmd:%d)", cmdType);
        return refuse(data, cmdType);
    }
    // Taken once, before the procedure can change the state, and used for the later choices in
    // this call.
    const bool running = underWay();
    if (cmdType != kTagOpeCancel && !running && !requestValid(cmdType, data))
        return refuse(data, cmdType);
    if (running && data->result != 0) {
        if (data->dataFlag == kDataSilence) {
            // The silence acknowledges the command just sent: its code is read as 0 from now on.
            data->result = 0;
            // pmTagOpeAnswer leaves actualData as it was for the send, so the byte cleared here
            // belongs to the buffer the command was sent from.
            if (data->actualData != nullptr && data->actualData->data != nullptr &&
                data->actualData->size > 0)
                data->actualData->data[0] = 0;
        } else {
            NFC_LOGD(TAGOPE_TAG, "data->result not success(%ld)", static_cast<long>(data->result));
            // The raw code, such as the 1 from pmTagOpeAnswer, gives way to the operation's own
            // failure code. The procedure is not called, and kTagOpeEnd lets the client hear the
            // failure through the usual completion.
            data->result = refusal(cmdType);
            data->dataFlag = kNoDat;
            data->tagInfo = t.checkInfo;
            TAGOPE_com_allStateReset();
            return kTagOpeEnd;
        }
    }
    // The client's buffer is stored only at the start. In later calls actualData can describe the
    // tag's answer, and storing that would lose the client's buffer.
    if (!running && cmdType != kTagOpeCancel) {
        if (cmdType == kTagOpeRead) {
            if (TAGOPE_com_storeReadData(data->actualData) != 0) return refuse(data, cmdType);
        } else if (cmdType == kTagOpeWrite) {
            if (TAGOPE_com_storeWriteData(data->actualData) != 0) return refuse(data, cmdType);
        } else if (cmdType == kTagOpeCheck) {
            t.checkInfo = static_cast<NdefCheckInfo *>(data->tagInfo);
        }
    }
    // Cancel can use row 0 because its column is the same in every row, so it works even when no
    // valid type is recorded.
    const uint32_t tagType = cmdType == kTagOpeCancel ? 0 : t.tagType;
    if (tagType >= kPresetsTypes) return refuse(data, cmdType);
    const int r = g_func_table[tagType * 9 + cmdType](data);
    // On kTagOpeContinue the state is kept, as the next answer has to find the operation where it
    // stopped.
    if (r != kTagOpeEnd) return r;
    TAGOPE_com_allStateReset();
    return kTagOpeEnd;
}

}  // namespace

extern "C" int NFCSPEC_TAGOPE_presetCheckNDEF(int32_t tagType) {
    return runPreset(__func__, "presetCheckNDEF:Err(%d)", g_presetCheckNDEF_func, tagType);
}

extern "C" int NFCSPEC_TAGOPE_presetReadData(int32_t tagType) {
    return runPreset(__func__, "presetReadData:Err(%d)", g_presetReadNDEF_func, tagType);
}

extern "C" int NFCSPEC_TAGOPE_presetWriteData(int32_t tagType) {
    return runPreset(__func__, "presetWriteData:Err(%d)", g_presetWriteNDEF_func, tagType);
}

extern "C" int NFCSPEC_TAGOPE_presetSetReadOnly(int32_t tagType) {
    return runPreset(__func__, "presetSetReadOnly:Err(%d)", g_presetReadOnlyNDEF_func, tagType);
}

extern "C" int NFCSPEC_TAGOPE_presetDoFormatable(int32_t tagType) {
    return runPreset(__func__, "presetDoFormatable:Err(%d)", g_presetDoFormatNDEF_func, tagType);
}

extern "C" int NFCSPEC_TAGOPE_presetIsFormatable(int32_t tagType, TagOpeTagParam param) {
    NFC_LOGD(TAGOPE_TAG, "%s:start\n", __func__);
    int rc = 0;
    if (tagType < 0 || tagType >= kPresetsTypes) {
        NFC_LOGE(TAGOPE_TAG, "Parameter Err(tagType=%d)", tagType);
        rc = 2;
    } else if (param.sendMaxSize == 0) {
        NFC_LOGE(TAGOPE_TAG, "Parameter Err(sendMaxSize is 0)");
        rc = 2;
    } else {
        // A type 4 tag with keep at 1 skips the free and the set-up, so what the table already
        // holds is still there for the preset.
        if (tagType == kTagOpeType4 && g_TAGOPE_tagInfoTbl.t4.keep == 1) {
            NFC_LOGD(TAGOPE_TAG, "not initialize");
        } else {
            NFC_LOGD(TAGOPE_TAG, "TAGOPE table init");
            TAGOPE_com_free();
            TAGOPE_com_initTable();
        }
        if (const int r = g_presetIsFormatNDEF_func[tagType](param.param, param.sendMaxSize);
            r < 0) {
            NFC_LOGE(TAGOPE_TAG, "presetIsFormatable:Err(%d)", r);
            rc = 1;
        }
    }
    NFC_LOGD(TAGOPE_TAG, "%s:end\n", __func__);
    return rc;
}

extern "C" int NFCSPEC_TAGOPE_presetCheckAndReadData(int32_t tagType, TagOpeTagParam param) {
    NFC_LOGD(TAGOPE_TAG, "%s:start\n", __func__);
    // param is a by-value copy, so clearing it leaves the caller's facts untouched; neither preset
    // below receives it.
    std::memset(&param, 0, sizeof param);
    int rc = 0;
    // The read preset runs only after the check preset has succeeded. A 2 from either, for a bad
    // tag type, comes back as 1.
    if (NFCSPEC_TAGOPE_presetCheckNDEF(tagType) != 0) {
        rc = 1;
    } else if (const int r = NFCSPEC_TAGOPE_presetReadData(tagType); r != 0) {
        NFC_LOGE(TAGOPE_TAG, "presetCheckAndReadData:Err(%d)", r);
        rc = 1;
    }
    NFC_LOGD(TAGOPE_TAG, "%s:end\n", __func__);
    return rc;
}

extern "C" int NFCSPEC_TAGOPE_presetCheckAndWriteData(int32_t tagType, TagOpeTagParam param) {
    NFC_LOGD(TAGOPE_TAG, "%s:start\n", __func__);
    std::memset(&param, 0, sizeof param);
    int rc = 0;
    if (const int r = NFCSPEC_TAGOPE_presetCheckNDEF(tagType); r != 0)
        NFC_LOGE(TAGOPE_TAG, "presetCheckAndWriteData:Err(%d)", r);
    if (const int r = NFCSPEC_TAGOPE_presetWriteData(tagType); r != 0) {
        NFC_LOGE(TAGOPE_TAG, "presetCheckAndWriteData:Err(%d)", r);
        rc = 1;
    }
    NFC_LOGD(TAGOPE_TAG, "%s:end\n", __func__);
    return rc;
}

// data works both ways: the caller puts in the request or the answer, and on kTagOpeContinue
// PROCMGR_sendData_TagOperation sends what actualData then describes, provided dataFlag is
// kDataCommand. With a null data no result can be written, so the return value is the only sign of
// the refusal.
extern "C" int NFCSPEC_TAGOPE_requestNextCmd(uint8_t cmdType, TagOpeData *data) {
    NFC_LOGD(TAGOPE_TAG, "%s:start\n", __func__);
    if (data == nullptr) return kTagOpeReject;
    const TagopeTagInfoTbl &t = g_TAGOPE_tagInfoTbl;
    NFC_LOGD(TAGOPE_TAG,
             "cmdType=%d,tagType=%d,T1doState=%d,T2doState=%d,T3doState=%d,T4doState=%d, "
             "result=%ld",
             cmdType, static_cast<int>(t.tagType), t.t1.T1doState, static_cast<int>(t.t2.T2doState),
             static_cast<int>(t.t3.T3doState), t.t4.T4doState, static_cast<long>(data->result));
    const int rc = dispatch(cmdType, data);
    NFC_LOGD(TAGOPE_TAG, "return=%d,result=%ld", rc, static_cast<long>(data->result));
    NFC_LOGD(TAGOPE_TAG, "%s:end\n", __func__);
    return rc;
}
