/*
 * NDEF on NFC Forum Type 3 tags (see tagope.h): the Attribute Information Block in block 0, the
 * NDEF message in 16-byte blocks from block 1, read with Check (service 0x000B) and written with
 * Update (service 0x0009). A write marks the attribute block as being written (WriteFlag 0x0F)
 * first and gives it the new length and WriteFlag 0x00 last. Setting read-only is not offered.
 * Every copy out of a Check answer is bounded by the blocks the answer holds.
 */
#include <algorithm>
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/tagope.h"

#define TAGOPE_TAG "TAGOPE"

namespace {

// Where one operation stands between calls. The step functions never wait: each sends one command,
// stores the state that says which answer is due, and returns; the next call, made with that
// answer, resumes from the stored state. kIdle means nothing has been sent yet, so a step function
// started in any other state takes its input for an answer.
enum : uint32_t { kIdle = 0, kAttrAwaited = 1, kReading = 2, kWriting = 3, kFinalAttr = 4 };

constexpr uint8_t kCheck = 0x06;
constexpr uint8_t kCheckRes = 0x07;
constexpr uint8_t kUpdate = 0x08;
constexpr uint8_t kUpdateRes = 0x09;
constexpr uint32_t kBlock = 16;
constexpr uint8_t kWriting0F = 0x0F;
// The block count is the last of these 13 bytes, at index 12, where readStep reads it back from
// the sent command.
constexpr size_t kHead = 13;  // code, IDm, one service, its code, the block count

// The message formatStep writes. Its 3 bytes fill one block, with 13 bytes of zero padding, and
// the closing attribute block gives Ln = 3.
const uint8_t g_type3FormatData[3] = {0xD0, 0x00, 0x00};
NdefDataBuffer g_type3FormatBuffer;

TagopeTagInfoTbl &tb() { return g_TAGOPE_tagInfoTbl; }
TagOpeType3Area &a3() { return g_TAGOPE_tagInfoTbl.t3; }

// Must agree with putElement, since blocksFit predicts the frame size from it.
size_t elementSize(uint32_t block) { return block <= 254 ? 2 : 3; }

// Appends one block list element and returns the position after it. Block 254 becomes 80 FE; block
// 300 needs the longer form with a low-byte-first number, 00 2C 01.
uint8_t *putElement(uint8_t *p, uint32_t block) {
    if (block <= 254) {
        *p++ = 0x80;
        *p++ = static_cast<uint8_t>(block);
    } else {
        *p++ = 0x00;
        *p++ = static_cast<uint8_t>(block);
        *p++ = static_cast<uint8_t>(block >> 8);
    }
    return p;
}

// Builds Check (data null) or Update of `count` blocks from `first`; -1 when no block is left.
int command(uint32_t first, uint32_t count, const uint8_t *data) {
    // Sized for the largest Update, 13 + 45 + 240 = 298 bytes, so count must not exceed 15.
    // blocksFit keeps to that cap, and the attribute commands use one block.
    uint8_t cmd[kHead + 15 * 3 + 15 * kBlock];
    uint8_t *p = cmd;
    *p++ = data == nullptr ? kCheck : kUpdate;
    std::memcpy(p, a3().idm, 8);
    p += 8;
    *p++ = 0x01;
    *p++ = data == nullptr ? 0x0B : 0x09;
    *p++ = 0x00;
    *p++ = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; ++i) p = putElement(p, first + i);
    if (data != nullptr) {
        std::memcpy(p, data, count * kBlock);
        p += count * kBlock;
    }
    return tagopeCommand(cmd, static_cast<uint32_t>(p - cmd));
}

// Blocks one command may carry: the tag's own limit, our version's limit, and what the send
// limit leaves for the frame (with its length byte).
uint32_t blocksFit(uint32_t wanted, uint32_t tagMax, uint32_t versionMax, uint32_t first,
                   bool update) {
    // A tag or version limit of 0 passes through here and is raised to 1 at the end, so the
    // caller's position always moves on.
    uint32_t n = std::min({wanted, tagMax, versionMax, uint32_t{15}});
    const uint32_t limit = tb().sendMaxSize;
    // Drops one block at a time until the frame fits. For an Update from block 1 with a send limit
    // of 64, three blocks need 14 + 3 * 18 = 68 bytes and two need 50, so the result is 2. A Check
    // counts only the list elements.
    while (n > 1) {
        size_t size = kHead + 1;
        for (uint32_t i = 0; i < n; ++i) size += elementSize(first + i) + (update ? kBlock : 0);
        if (size <= limit) break;
        --n;
    }
    return std::max<uint32_t>(n, 1);
}

// Called after command() has succeeded. The state names the answer the next call will have to
// handle.
int send(TagOpeData *data, uint32_t state) {
    a3().T3doState = state;
    TAGOPE_com_setReturnInfo(data, 0, kDataCommand);
    return kTagOpeContinue;
}

// The answer check: response code, IDm and both status flags. Frees the commands.
int chkCmdRes(const TagOpeData *data, uint8_t expected, const uint8_t **ans, uint32_t *n) {
    *n = tagopeAnswer(data, ans);
    TAGOPE_com_free();
    const uint8_t *a = *ans;
    // Eleven bytes cover the code, the IDm and both flags, so this test must come before a[1] to
    // a[10] are read. Anything after them is for the caller to measure.
    if (*n < 11) {
        NFC_LOGE(TAGOPE_TAG, "dataSize is less than 11(dataSize(%d)\n", static_cast<int>(*n));
        return -1;
    }
    if (a[0] != expected) {
        NFC_LOGE(TAGOPE_TAG, "not response value\n");
        return -1;
    }
    if (std::memcmp(a + 1, a3().idm, 8) != 0) {
        NFC_LOGE(TAGOPE_TAG, "not imd value\n");
        return -1;
    }
    if (a[9] != 0) {
        NFC_LOGE(TAGOPE_TAG, "ERR(status Flag1(%d)\n", a[9]);
        return -1;
    }
    if (a[10] != 0) {
        if (a[10] == 0x70)
            NFC_LOGE(TAGOPE_TAG, "ERR(status Flag2 MEMERROR\n");
        else if (a[10] == 0x71)
            NFC_LOGE(TAGOPE_TAG, "ERR(status Flag2 EXCEWRITE\n");
        else
            NFC_LOGE(TAGOPE_TAG, "ERR(status Flag2 OTHER(%d)\n", a[10]);
        return -1;
    }
    return 0;
}

// Adds the first 14 bytes of an attribute block; bytes 14 and 15 hold the stored sum, high byte
// first. The largest sum is 14 * 255 = 3570, so 16 bits never overflow.
uint16_t checksum(const uint8_t *b) {
    uint16_t sum = 0;
    for (int i = 0; i < 14; ++i) sum = static_cast<uint16_t>(sum + b[i]);
    return sum;
}

// The attribute block with the stored values, this WriteFlag and Ln.
void attrBlock(uint8_t out[kBlock], uint8_t writeFlag, uint32_t ln) {
    const TagOpeType3Area &a = a3();
    std::memset(out, 0, kBlock);
    out[0] = a.ver;
    out[1] = a.nbr;
    out[2] = a.nbw;
    out[3] = static_cast<uint8_t>(a.nmaxb >> 8);
    out[4] = static_cast<uint8_t>(a.nmaxb);
    out[9] = writeFlag;
    out[10] = a.rwFlag;
    out[11] = static_cast<uint8_t>(ln >> 16);
    out[12] = static_cast<uint8_t>(ln >> 8);
    out[13] = static_cast<uint8_t>(ln);
    // Has to come after every other field is set, because WriteFlag and Ln count in the sum.
    // Changing only WriteFlag from 0x00 to 0x0F raises it by 15.
    const uint16_t sum = checksum(out);
    out[14] = static_cast<uint8_t>(sum >> 8);
    out[15] = static_cast<uint8_t>(sum);
}

// Copies the fields into the shared area before judging them, so a rejected block still leaves its
// values there; only ndefSize waits for acceptance. The capacity test compares bytes: with nmaxb =
// 2, an Ln of 32 passes and 33 is refused. nbw = 0 is accepted here, since such a tag can still be
// read; writeStep refuses it.
bool chkStoreAttr(const uint8_t *b) {
    TagOpeType3Area &a = a3();
    a.ver = b[0];
    a.nbr = b[1];
    a.nbw = b[2];
    a.nmaxb = static_cast<uint16_t>(b[3] << 8 | b[4]);
    a.writeFlag = b[9];
    a.rwFlag = b[10];
    a.ln = static_cast<uint32_t>(b[11]) << 16 | static_cast<uint32_t>(b[12]) << 8 | b[13];
    const char *fault = nullptr;
    if (a.writeFlag != 0x00 && a.writeFlag != kWriting0F) {
        fault = "attribute info.writeFlg not match correct value\n";
        a.formatNeeded = 0;
    } else if (a.rwFlag > 1) {
        fault = "attribute info.rwFlg not match correct value\n";
    } else if (a.nbr == 0) {
        fault = "nbr is 0\n";
    } else if (a.nmaxb == 0) {
        fault = "nmaxb is 0\n";
    } else if (static_cast<uint32_t>(a.nmaxb) * kBlock < a.ln) {
        fault = "ln is bigger than nmaxb\n";
    } else if (TAGOPE_com_chkTagVersion(a.ver) != 0) {
        fault = "NOT support version\n";
    }
    if (fault != nullptr) {
        NFC_LOGE(TAGOPE_TAG, "%s", fault);
        NFC_LOGE(TAGOPE_TAG, "attrData is fault\n");
        return false;
    }
    tb().ndefSize = a.ln;
    return true;
}

// Takes two calls: the first asks for block 0, the second judges the answer and reports the tag's
// capacity and state.
int checkStep(TagOpeData *data) {
    TagOpeType3Area &a = a3();
    TagopeTagInfoTbl &t = tb();
    if (a.T3doState == kIdle) {
        a.formatNeeded = 0;
        a.ndefAbsent = 0;
        if (command(0, 1, nullptr) != 0) {
            NFC_LOGE(TAGOPE_TAG, "return fail\n");
            return tagopeEnd(data, kTagOpeFailed);
        }
        return send(data, kAttrAwaited);
    }
    const uint8_t *ans = nullptr;
    uint32_t n = 0;
    if (const int r = chkCmdRes(data, kCheckRes, &ans, &n); r != 0) {
        NFC_LOGE(TAGOPE_TAG, "return fail(%d)\n", r);
        return tagopeEnd(data, kTagOpeFailed);
    }
    // Block data starts at index 12, after the block count at index 11, so one full block needs 12
    // + 16 = 28 bytes.
    if (n < 28) {
        NFC_LOGE(TAGOPE_TAG, "dataSize is less than 29(dataSize(%d)\n", static_cast<int>(n));
        return tagopeEnd(data, kTagOpeFailed);
    }
    const uint8_t *attr = ans + 12;
    if (!chkStoreAttr(attr)) return tagopeEnd(data, kTagOpeFailed);
    // The checksum is compared only when a length is claimed. A mismatch is treated like Ln = 0:
    // the tag has no usable message but may be formatted, so the check goes on instead of ending
    // here.
    if (a.ln != 0) {
        if (checksum(attr) != static_cast<uint16_t>(attr[14] << 8 | attr[15])) {
            NFC_LOGE(TAGOPE_TAG, "checkSum fail\n");
            a.formatNeeded = 1;
            a.ndefAbsent = 1;
        }
    } else {
        NFC_LOGD(TAGOPE_TAG, "ln = 0\n");
        a.formatNeeded = 1;
        a.ndefAbsent = 1;
    }
    // State 3 is read-only, which formatStep refuses; 2 is writable.
    t.tagState = a.rwFlag == 0 ? 3 : 2;
    // The capacity is reported in 16 bits, so 4096 blocks, 65536 bytes, are reported as 65535.
    const uint32_t max = std::min<uint32_t>(static_cast<uint32_t>(a.nmaxb) * kBlock, 0xFFFF);
    int32_t result = kTagOpeOk;
    // A missing message turns the result into a failure, yet the capacity and tag state are still
    // reported with it. The flag is cleared once used, while formatNeeded stays set for
    // TAGOPE_type3_isFormatProc.
    if (a.ndefAbsent != 0) {
        a.ndefAbsent = 0;
        result = kTagOpeFailed;
    }
    TAGOPE_com_setReturnTagInfo(data, static_cast<uint16_t>(max), result);
    return kTagOpeEnd;
}

// Asks for the next run of blocks, based on the bytes still missing from the read buffer. With 100
// bytes to read and a limit of 4 blocks, the first command takes blocks 1 to 4 and the second,
// with 36 bytes left, blocks 5 to 7.
int sendNextCheck(TagOpeData *data) {
    TagOpeType3Area &a = a3();
    const uint32_t left = tb().ndefSize - tb().readBuffer->size;
    const uint32_t wanted = (left + kBlock - 1) / kBlock;
    const uint32_t count = blocksFit(wanted, a.nbr, a.nbrLimit, a.nextBlock, false);
    NFC_LOGD(TAGOPE_TAG, "next read block(%d)\n", a.nextBlock);
    if (command(a.nextBlock, count, nullptr) != 0) {
        NFC_LOGE(TAGOPE_TAG, "malloc NG\n");
        return tagopeEnd(data, kTagOpeFailed);
    }
    a.nextBlock = static_cast<uint16_t>(a.nextBlock + count);
    return send(data, kReading);
}

// Relies on ndefSize and nbr from an earlier successful check. Each answer is appended to the read
// buffer, whose size field doubles as the read position.
int readStep(TagOpeData *data) {
    TagOpeType3Area &a = a3();
    TagopeTagInfoTbl &t = tb();
    NdefDataBuffer *buf = t.readBuffer;
    if (a.T3doState == kIdle) {
        t.readState = 1;
        a.nextBlock = 1;
        // An empty message ends the read successfully without sending a command.
        if (t.ndefSize == 0) {
            TAGOPE_com_setReturnInfo(data, kTagOpeOk, kDataRead);
            return kTagOpeEnd;
        }
        return sendNextCheck(data);
    }
    // Must be read before chkCmdRes, which frees the command. Without a usable command the count
    // is 0, which the test below rejects.
    const uint8_t requested =
        t.cmd != nullptr && t.cmdSize >= static_cast<int16_t>(kHead) ? t.cmd[kHead - 1] : 0;
    const uint8_t *ans = nullptr;
    uint32_t n = 0;
    if (chkCmdRes(data, kCheckRes, &ans, &n) != 0) return tagopeEnd(data, kTagOpeStepFailed);
    const uint32_t blocks = n > 11 ? ans[11] : 0;
    if (n <= 11 || blocks == 0 || blocks > 15 || blocks != requested || n < 12 + blocks * kBlock) {
        // An empty answer, or fewer blocks than it says or than were asked for.
        NFC_LOGE(TAGOPE_TAG, "actualData->dataSize is 0\n");
        return tagopeEnd(data, kTagOpeFailed);
    }
    // The last block usually carries padding after the message, so the copy stops at ndefSize. In
    // the 100-byte case the second answer holds 48 bytes and 36 are taken.
    const uint32_t copy = std::min(blocks * kBlock, t.ndefSize - buf->size);
    std::memcpy(buf->data + buf->size, ans + 12, copy);
    buf->size = static_cast<uint16_t>(buf->size + copy);
    NFC_LOGD(TAGOPE_TAG, "readDataSize(0x%lx),(0x%x)\n", static_cast<unsigned long>(buf->size),
             static_cast<unsigned>(copy));
    if (buf->size >= t.ndefSize) {
        t.readState = 2;
        TAGOPE_com_setReturnInfo(data, kTagOpeOk, kDataRead);
        return kTagOpeEnd;
    }
    return sendNextCheck(data);
}

// Sends the next part of the message, or returns -1 with the write position unchanged if the
// command could not be queued.
int sendNextUpdate(TagOpeData *data) {
    TagOpeType3Area &a = a3();
    TagopeTagInfoTbl &t = tb();
    const uint32_t left = t.writeSize - t.writeIndex;
    // writeIndex is a multiple of 16 until the last part has gone out, so this division is exact.
    // The 1 skips the attribute block.
    const uint32_t first = t.writeIndex / kBlock + 1;
    const uint32_t count = blocksFit((left + kBlock - 1) / kBlock, a.nbw, a.nbwLimit, first, true);
    const uint32_t len = std::min(left, count * kBlock);
    NFC_LOGD(TAGOPE_TAG, "writeSize(%d)\n", static_cast<int>(len));
    // Zero-filled so that a short last block goes out padded: for a 100-byte message the final 4
    // bytes are followed by 12 zeros.
    uint8_t blocks[15 * kBlock] = {};
    std::memcpy(blocks, t.writeData + t.writeIndex, len);
    if (len % kBlock != 0)
        NFC_LOGD(TAGOPE_TAG, "padding(%d)\n", static_cast<int>(kBlock - len % kBlock));
    const uint32_t sent = (len + kBlock - 1) / kBlock;
    if (command(first, sent, blocks) != 0) return -1;
    t.writeIndex = static_cast<uint16_t>(t.writeIndex + len);
    // Marks that all data is sent, though its answer is still due. writeStep sees 5 when that
    // answer arrives and closes the attribute block.
    if (t.writeIndex >= t.writeSize) t.writeState = 5;
    return send(data, kWriting);
}

// The caller picks the next state because the opening write leads on to data and the closing one
// to the end.
int sendAttr(TagOpeData *data, uint8_t writeFlag, uint32_t ln, uint32_t state) {
    uint8_t block[kBlock];
    attrBlock(block, writeFlag, ln);
    if (command(0, 1, block) != 0) return -1;
    return send(data, state);
}

int writeStep(TagOpeData *data) {
    TagOpeType3Area &a = a3();
    TagopeTagInfoTbl &t = tb();
    switch (a.T3doState) {
        case kIdle:
            // nbw = 0 has to be refused here, because blocksFit would raise it to 1 and write
            // anyway.
            if (TAGOPE_com_write_previousCheck(t.writeSize) != 0 || a.nbw == 0)
                return tagopeEnd(data, kTagOpeRefused);
            t.writeState = 1;
            t.writeIndex = 0;
            // The opening block keeps the old Ln; the new length is written only after all data is
            // acknowledged.
            if (sendAttr(data, kWriting0F, a.ln, kWriting) < 0)
                return tagopeEnd(data, kTagOpeStepFailed);
            return kTagOpeContinue;
        // Handles the answer to the opening attribute write as well as to each data Update. Either
        // one triggers the next part, or the closing attribute block when nothing is left.
        case kWriting: {
            const uint8_t *ans = nullptr;
            uint32_t n = 0;
            if (chkCmdRes(data, kUpdateRes, &ans, &n) != 0) return tagopeEnd(data, kTagOpeFailed);
            int r;
            if (t.writeState == 5 || t.writeIndex >= t.writeSize) {
                t.writeState = 5;
                r = sendAttr(data, 0x00, t.writeSize, kFinalAttr);
            } else {
                r = sendNextUpdate(data);
            }
            if (r < 0) {
                NFC_LOGE(TAGOPE_TAG, "return fail(%d)", r);
                return tagopeEnd(data, kTagOpeStepFailed);
            }
            return kTagOpeContinue;
        }
        case kFinalAttr: {
            const uint8_t *ans = nullptr;
            uint32_t n = 0;
            if (chkCmdRes(data, kUpdateRes, &ans, &n) != 0) return tagopeEnd(data, kTagOpeFailed);
            // The cached attributes change only once the tag has confirmed the closing block, so
            // they match what it holds.
            a.ln = t.writeSize;
            a.writeFlag = 0;
            t.ndefSize = t.writeSize;
            return tagopeEnd(data, kTagOpeOk);
        }
        default:
            NFC_LOGE(TAGOPE_TAG, "TAGOPE BUG not TagOpeState(state=%d)\n",
                     static_cast<int>(a.T3doState));
            return tagopeEnd(data, kTagOpeFailed);
    }
}

// Formatting is an ordinary write of the fixed message, so writeStep drives every call, including
// those after the first.
int formatStep(TagOpeData *data) {
    if (a3().T3doState == kIdle) {
        // Depends on the tagState set by an earlier check.
        if (tb().tagState == 3) {
            NFC_LOGE(TAGOPE_TAG, "READ ONLY TAG");
            return tagopeEnd(data, kTagOpeFailed);
        }
        g_type3FormatBuffer.data = const_cast<uint8_t *>(g_type3FormatData);
        g_type3FormatBuffer.size = sizeof g_type3FormatData;
        TAGOPE_com_storeWriteData(&g_type3FormatBuffer);
    }
    const int r = writeStep(data);
    // Reduces the different failure codes of writeStep to the single kTagOpeFailed.
    if (r == kTagOpeEnd && data->result != kTagOpeOk) {
        NFC_LOGE(TAGOPE_TAG, "return code NG(state=%d, ret=%d)", static_cast<int>(a3().T3doState),
                 data->result);
        data->result = kTagOpeFailed;
    }
    return r;
}

// Runs the check first and then the given step, across as many calls as both need. The value 255
// in checkDone records that the check has passed, so later answers go straight to the second step.
int checkThen(TagOpeData *data, int (*then)(TagOpeData *)) {
    TagOpeType3Area &a = a3();
    if (a.checkDone != 255) {
        const int r = checkStep(data);
        // Returns both an unfinished check and a failed one to the caller, so the second step
        // starts only after success.
        if (r != kTagOpeEnd || data->result != kTagOpeOk) return r;
        a.checkDone = 255;
        // The check leaves kAttrAwaited behind. Without this reset, readStep would take the
        // attribute answer for message data and writeStep would report an unknown state. The
        // second step then sends its first command within this same call.
        a.T3doState = kIdle;
    }
    return then(data);
}

int preset(TagOpeCmdType op) {
    tb().tagType = kTagOpeType3;
    tb().cmdType = op;
    return 0;
}

}  // namespace

int TAGOPE_type3_checkProc(TagOpeData *data) { return checkStep(data); }
int TAGOPE_type3_readProc(TagOpeData *data) { return readStep(data); }
int TAGOPE_type3_writeProc(TagOpeData *data) { return writeStep(data); }
int TAGOPE_type3_check_readProc(TagOpeData *data) { return checkThen(data, readStep); }
int TAGOPE_type3_check_writeProc(TagOpeData *data) { return checkThen(data, writeStep); }
int TAGOPE_type3_setReadOnlyProc(TagOpeData *data) { return tagopeEnd(data, kTagOpeFailed); }
int TAGOPE_type3_doFormatProc(TagOpeData *data) { return formatStep(data); }

int TAGOPE_type3_isFormatProc(TagOpeData *data) {
    // The flag goes by address because checkStep sets it, and the order in which arguments are
    // evaluated is not fixed; passing its value could hand over the old one.
    return tagopeFormatable(data, checkStep(data), &a3().formatNeeded);
}

int TAGOPE_preset_chkNDEF_type3(void) { return preset(kTagOpeCheck); }
int TAGOPE_preset_readData_type3(void) { return preset(kTagOpeRead); }
int TAGOPE_preset_writeData_type3(void) { return preset(kTagOpeWrite); }
int TAGOPE_preset_readOnly_type3(void) { return preset(kTagOpeReadOnly); }
int TAGOPE_preset_doFormat_type3(void) { return preset(kTagOpeFormat); }

// param must hold 16 bytes, the IDm followed by the PMm. The IDm goes into every command and is
// compared with every answer, and sendMax limits the blocks per command in blocksFit.
int TAGOPE_preset_isFormat_type3(const uint8_t *param, uint16_t sendMax) {
    if (param == nullptr) {
        NFC_LOGE(TAGOPE_TAG, "Parameter Error(tagParam=NULL)");
        return -1;
    }
    preset(kTagOpeIsFormat);
    // Clears the state left by an earlier tag; checkStep sets it again from the RW flag.
    tb().tagState = 0;
    std::memcpy(a3().idm, param, 8);
    std::memcpy(a3().pmm, param + 8, 8);
    tb().sendMaxSize = sendMax;
    return 0;
}
