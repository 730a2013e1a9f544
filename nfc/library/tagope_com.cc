/*
 * The tag operations' one state record, allocation manager and TLV image buffer, and the
 * functions every tag type shares: storing the caller's read buffer and write data, the checks
 * before a write, the mapping-version check, the command blocks, the Lock and Memory Control TLV
 * decoders and the answers written back into TagOpeData (see tagope.h).
 */
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/controller/vnfc_occupation.h"
#include "nfc/library/tagope.h"

// Keeps the facts of an operation in a single table that later calls build on: a check leaves the
// tag state, the NDEF size and the largest message size there, and the read and write preparation
// compares the caller's buffers with them. tagopeCommand makes a new block the table's current
// command, and TAGOPE_com_setReturnInfo then hands that command out. Ending an operation only
// fills in the answer; the command blocks are released separately by TAGOPE_com_free.
#define TAGOPE_TAG "TAGOPE"

TagopeTagInfoTbl g_TAGOPE_tagInfoTbl;
TagOpeAllocMng g_TAGOPE_alloc_mng;
uint8_t g_tmpWriteData[kTmpWriteDataSize];

namespace {
constexpr uint8_t kVersionType123 = 0x11;
constexpr uint8_t kVersionType4 = 0x20;
constexpr uint32_t kTagStateReadOnly = 3;
}  // namespace

void TAGOPE_com_initTable(void) {
    NFC_LOGD(TAGOPE_TAG, "%s:start\n", __func__);
    std::memset(&g_TAGOPE_tagInfoTbl, 0, sizeof g_TAGOPE_tagInfoTbl);
    NFC_LOGD(TAGOPE_TAG, "%s:end\n", __func__);
}

// On entry the buffer's size is its capacity; once accepted it is set to 0 and counts the bytes
// read so far. A check must have run first, because ndefSize and maxNdefSize come from it. A
// refusal returns -1 and leaves the buffer untouched.
int TAGOPE_com_storeReadData(NdefDataBuffer *buffer) {
    TagopeTagInfoTbl &t = g_TAGOPE_tagInfoTbl;
    t.readState = 0;
    t.readSize = 0;
    t.readReserved = 0;
    if (buffer->size < t.ndefSize) {
        NFC_LOGE(TAGOPE_TAG, "NDEF data size over than read area(ndefSize=%d, readAreaSize=%d)",
                 static_cast<int>(t.ndefSize), buffer->size);
        return -1;
    }
    if (t.ndefSize > t.maxNdefSize) {
        NFC_LOGE(TAGOPE_TAG, "NDEF size is over NDEF Max area(readNdefSize=%d, maxSize=%d",
                 static_cast<int>(t.ndefSize), t.maxNdefSize);
        return -1;
    }
    t.readBuffer = buffer;
    buffer->size = 0;
    return 0;
}

// writeSize is the bare message length here. The type 1 write step later points writeData and
// writeSize at the finished TLV image instead.
int TAGOPE_com_storeWriteData(NdefDataBuffer *data) {
    TagopeTagInfoTbl &t = g_TAGOPE_tagInfoTbl;
    t.writeState = 0;
    t.writeIndex = 0;
    t.writeData = data->data;
    t.writeSize = data->size;
    NFC_LOGD(TAGOPE_TAG, "write_size=%d", t.writeSize);
    return 0;
}

// Returns 9 for a read-only tag and 10 for a message that is too long. With a maxNdefSize of 90,
// 90 bytes pass and 91 give 10.
int TAGOPE_com_write_previousCheck(uint32_t writeSize) {
    const TagopeTagInfoTbl &t = g_TAGOPE_tagInfoTbl;
    if (t.tagState == kTagStateReadOnly) {
        NFC_LOGE(TAGOPE_TAG, "READ ONLY TAG no write");
        return 9;
    }
    if (writeSize > t.maxNdefSize) {
        NFC_LOGE(TAGOPE_TAG, "Write Size over(max:%d)(write:%d)", t.maxNdefSize,
                 static_cast<int>(writeSize));
        return 10;
    }
    return 0;
}

// Only the major version, the high nibble, can refuse a tag. On type 1, 0x12 is accepted and 0x20
// refused, while a smaller major version is merely logged.
int TAGOPE_com_chkTagVersion(uint8_t version) {
    TagopeTagInfoTbl &t = g_TAGOPE_tagInfoTbl;
    uint8_t supported = 0;
    if (t.tagType <= static_cast<uint32_t>(kTagOpeType3))
        supported = kVersionType123;
    else if (t.tagType == static_cast<uint32_t>(kTagOpeType4))
        supported = kVersionType4;
    else
        NFC_LOGE(TAGOPE_TAG, "TAGOPE_com_chkTagVersion:TAGOPE BUG");
    const int major = version >> 4, minor = version & 0x0F, ourMajor = supported >> 4;
    const bool type3 = t.tagType == static_cast<uint32_t>(kTagOpeType3);
    if (major > ourMajor) {
        NFC_LOGE(TAGOPE_TAG, "TAGOPE_com_chkTagVersion:Tag major version is bigger than DevNo");
        return -1;
    }
    if (major < ourMajor)
        NFC_LOGW(TAGOPE_TAG, "TAGOPE_com_chkTagVersion:Tag major version is smaller than DevNo");
    if (type3) {
        // Version 0x11 gives limits of 15 and 13, version 0x10 or an older major version 12 and 8.
        const bool recent = major == ourMajor && minor >= 1;
        t.t3.nbrLimit = recent ? 15 : 12;
        t.t3.nbwLimit = recent ? 13 : 8;
    }
    return 0;
}

int TAGOPE_com_storeCCInfo(int kind, const uint8_t *bytes) {
    if (kind == 1 && bytes != nullptr) {
        TagOpeType2Area &a = g_TAGOPE_tagInfoTbl.t2;
        a.cc0 = bytes[0];
        a.cc1 = bytes[1];
        a.cc2 = bytes[2];
        a.cc3 = bytes[3];
    }
    // Kind 0 (type 1) keeps its capability bytes in its own area when that type is built.
    return 0;
}

// A length of 254 still fits one byte; from 255 on the field is 0xFF followed by two length bytes.
int TAGOPE_com_getTlvLSize(uint32_t length) { return length < 255 ? 1 : 3; }

namespace {
int ctrlPosition(const char *what, const uint8_t *value, int length, uint32_t *byteAddr,
                 uint32_t *count, bool lock) {
    if (value == nullptr || length != 3 || byteAddr == nullptr || count == nullptr) return -1;
    NFC_LOGD(TAGOPE_TAG, "%s=0x%x,0x%x,0x%x,lockCtrlTlvL=%d", what, value[0], value[1], value[2],
             length);
    // The third byte's low nibble is a power of two. For 0xE1, 0x10, 0x33 the page is 14, the
    // offset 1 and the exponent 3, so the address is 1 + (14 << 3) = 113. The middle byte 0x10
    // counts lock bits, giving 2 bytes, or reserved memory bytes, giving 16.
    const uint32_t pageAddr = value[0] >> 4, offset = value[0] & 0x0F, exponent = value[2] & 0x0F;
    *byteAddr = offset + (pageAddr << exponent);
    *count = lock ? value[1] / 8u : value[1];
    NFC_LOGD(TAGOPE_TAG, "byteAddr=%ld,pageAddr=%d,bytesPerPage=%d,byteOffset=%d",
             static_cast<long>(*byteAddr), static_cast<int>(pageAddr), static_cast<int>(exponent),
             static_cast<int>(offset));
    return 0;
}
}  // namespace

int TAGOPE_com_cal_lockCtrlPosition(const uint8_t *value, int length, uint32_t *byteAddr,
                                    uint32_t *count) {
    return ctrlPosition("lockCtlTlv", value, length, byteAddr, count, true);
}

int TAGOPE_com_cal_memCtrlPosition(const uint8_t *value, int length, uint32_t *byteAddr,
                                   uint32_t *count) {
    return ctrlPosition("memCtlTlv", value, length, byteAddr, count, false);
}

int TAGOPE_com_malloc(uint32_t size) {
    TagOpeAllocMng &m = g_TAGOPE_alloc_mng;
    if (m.count >= kAllocSlots) {
        NFC_LOGE(TAGOPE_TAG, "%s:malloc NG", __func__);
        return -1;
    }
    void *p = LIBCOM_malloc(size);
    if (p == nullptr) {
        NFC_LOGE(TAGOPE_TAG, "%s:malloc NG", __func__);
        return -1;
    }
    std::memset(p, 0, size);
    m.blocks[m.count++] = p;
    // The newest block becomes the current command. When allocation fails, cmd and cmdSize still
    // describe the previous one.
    g_TAGOPE_tagInfoTbl.cmd = static_cast<uint8_t *>(p);
    g_TAGOPE_tagInfoTbl.cmdSize = static_cast<int16_t>(size);
    return 0;
}

// Releases all blocks and forgets the current command, so a caller that still needs the command's
// bytes must copy them first. With count at 0, a second call frees nothing.
void TAGOPE_com_free(void) {
    TagOpeAllocMng &m = g_TAGOPE_alloc_mng;
    for (int i = 0; i < m.count; ++i) {
        LIBCOM_free(m.blocks[i]);
        m.blocks[i] = nullptr;
    }
    m.count = 0;
    g_TAGOPE_tagInfoTbl.cmd = nullptr;
    g_TAGOPE_tagInfoTbl.cmdSize = 0;
}

// Rewinds the state machine selected by tagType and frees the commands. The sizes and the tag
// state found by a check stay in the table.
void TAGOPE_com_allStateReset(void) {
    TagopeTagInfoTbl &t = g_TAGOPE_tagInfoTbl;
    switch (t.tagType) {
        case kTagOpeType1:
            t.t1.T1doState = 0;
            break;
        case kTagOpeType2:
            t.t2.T2doState = 0;
            break;
        case kTagOpeType3:
            t.t3.T3doState = 0;
            break;
        case kTagOpeType4:
            t.t4.T4doState = 0;
            break;
        default:
            NFC_LOGE(TAGOPE_TAG, "%s:TAGOPE BUG", __func__);
            break;
    }
    t.writeState = 0;
    t.readState = 0;
    t.t2.checkDone = 0;
    TAGOPE_com_free();
}

void TAGOPE_com_setReturnInfo(TagOpeData *data, int32_t result, int32_t dataFlag) {
    TagopeTagInfoTbl &t = g_TAGOPE_tagInfoTbl;
    data->result = result;
    data->tagInfo = t.checkInfo;
    data->dataFlag = dataFlag;
    if (dataFlag == kDataCommand) {
        // The command descriptor lives beside the state record until the next call.
        static NdefDataBuffer command;
        command.size = static_cast<uint16_t>(t.cmdSize);
        command.data = t.cmd;
        data->actualData = &command;
        // The silence mark applies to one command only: it is passed on here and cleared, so the
        // next command is again expected to be answered.
        data->passiveAck = t.t2.pasiveAck == 1 ? -1 : 0;
        t.t2.pasiveAck = 0;
        TAGOPE_debugPrint(command.size, command.data);
    } else {
        data->actualData = t.readBuffer;
    }
    NFC_LOGD(TAGOPE_TAG, "result=%ld,pasiveAck=%d,dataFlag=%d", static_cast<long>(result),
             data->passiveAck, dataFlag);
}

// Fills the caller's record only for a plain check, but stores maxNdefSize for the other
// operations too. The record is filled even when the result is a failure, as with an unformatted
// tag.
void TAGOPE_com_setReturnTagInfo(TagOpeData *data, uint16_t maxSize, int32_t result) {
    TagopeTagInfoTbl &t = g_TAGOPE_tagInfoTbl;
    if (t.cmdType == kTagOpeCheck && t.checkInfo != nullptr) {
        const bool readOnly = t.tagState == kTagStateReadOnly;
        t.checkInfo->writable = readOnly ? 0 : -1;
        t.checkInfo->readOnly = readOnly ? -1 : 0;
        t.checkInfo->maxSize = maxSize;
    }
    t.maxNdefSize = maxSize;
    TAGOPE_com_setReturnInfo(data, result, kNoDat);
}

int TAGOPE_com_cancelProc(TagOpeData *data) {
    TAGOPE_com_setReturnInfo(data, kTagOpeFailed, kNoDat);
    data->tagInfo = nullptr;
    data->actualData = nullptr;
    // The reset must come before the table is cleared, because it picks the state to rewind by
    // tagType. Clearing also drops the stored type 1 HR and UID, so that type's other presets are
    // refused until the is-formatable preset runs again.
    TAGOPE_com_allStateReset();
    TAGOPE_com_initTable();
    return kTagOpeEnd;
}

void TAGOPE_debugPrint(uint32_t length, const uint8_t *bytes) {
    if (bytes == nullptr) return;
    for (uint32_t i = 0; i < length; ++i)
        NFC_LOGD(TAGOPE_TAG, "data[%ld]=0x%x\n", static_cast<long>(i), bytes[i]);
}

int tagopeCommand(const uint8_t *bytes, uint32_t size) {
    if (TAGOPE_com_malloc(size) != 0) return -1;
    std::memcpy(g_TAGOPE_tagInfoTbl.cmd, bytes, size);
    return 0;
}

int tagopeEnd(TagOpeData *data, int32_t result) {
    TAGOPE_com_setReturnInfo(data, result, kNoDat);
    return kTagOpeEnd;
}

// Call this before TAGOPE_com_setReturnInfo, which replaces actualData with the command or the
// read buffer.
uint32_t tagopeAnswer(const TagOpeData *data, const uint8_t **bytes) {
    *bytes = nullptr;
    if (data->actualData == nullptr || data->actualData->data == nullptr) return 0;
    *bytes = data->actualData->data;
    return data->actualData->size;
}

int tagopeFormatable(TagOpeData *data, int r, uint8_t *formatNeeded) {
    // Any return other than the end means the check still waits for an answer, so it is passed on
    // unchanged.
    if (r != kTagOpeEnd) return r;
    // An unformatted tag ends its check with result 1; here that becomes success, while a tag that
    // is already formatted yields 1.
    if (g_TAGOPE_tagInfoTbl.tagState != kTagStateReadOnly && *formatNeeded == 1) {
        *formatNeeded = 0;
        data->result = kTagOpeOk;
    } else {
        data->result = kTagOpeFailed;
    }
    return r;
}
