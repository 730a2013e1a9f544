/*
 * NDEF on NFC Forum Type 1 tags (see tagope.h): the header ROM HR0/HR1, 8-byte blocks, static
 * memory of 120 bytes read whole with RALL, or dynamic memory read by 128-byte segments (RSEG)
 * and 8-byte blocks (READ8). The capability container is memory bytes 8 to 11, the TLV area
 * starts at byte 12. A write first clears the magic number (byte 8), writes the TLV image and
 * restores 0xE1 last, so that a tag torn from the field mid-write reads as unformatted. Blocks 13
 * and 14 (reserved, static lock bytes) and the areas named by Lock and Memory Control TLVs are
 * never part of the NDEF data. Every TLV is bounded by the tag's memory, the control lists hold
 * eight entries each, and a skipped TLV's 0xFF length form is read as the 16-bit value it is.
 */
#include <algorithm>
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/tagope.h"

// Runs each operation as a small state machine: T1doState says which answer is awaited, and each
// call checks that answer against the command sent before building the next one. The check step
// finds the capability container, the control areas and the NDEF TLV, and leaves their positions
// and sizes in the type 1 area. The read, write, lock and format steps rely on those facts, so a
// check has to come first. The combined operations run the check and then enter the second step
// from the idle state within the same call.
#define TAGOPE_TAG "TAGOPE"

namespace {

// kIdle has to stay 0, because TAGOPE_com_allStateReset and the clearing of the table both write 0
// to mean idle.
enum : int32_t { kIdle, kCheckAwaited, kReading, kWriting, kLockWriting, kLastWrite, kFormatRead };

// The E writes erase before writing and so can clear bits; the NE writes can only set bits, which
// is why the locking steps use them.
constexpr uint8_t kRall = 0x00, kRead8 = 0x02, kRseg = 0x10, kWriteE = 0x53, kWriteNe = 0x1A,
                  kWriteE8 = 0x54, kWriteNe8 = 0x1B;
constexpr uint32_t kTlvStart = 12;
// Blocks 13 and 14 cover bytes 104 to 119, so data in dynamic memory resumes at byte 120.
constexpr uint32_t kStaticEnd = 104;  // blocks 13 and 14 follow
constexpr uint32_t kSegment = 128;
// Must match the length of the lock and memory arrays in TagOpeType1Area.
constexpr size_t kMaxAreas = 8;

// An empty NDEF TLV followed by the terminator TLV.
const uint8_t g_type1FormatData[3] = {0x03, 0x00, 0xFE};

TagopeTagInfoTbl &tb() { return g_TAGOPE_tagInfoTbl; }
TagOpeType1Area &a1() { return g_TAGOPE_tagInfoTbl.t1; }

// Appends the first four UID bytes, which address the tag. The buffer takes at most 10 head bytes:
// short commands come to 3 + 4 = 7 bytes, block and segment commands to 10 + 4 = 14.
int build(const uint8_t *head, size_t n) {
    uint8_t cmd[14];
    std::memcpy(cmd, head, n);
    std::memcpy(cmd + n, a1().uid, 4);
    return tagopeCommand(cmd, static_cast<uint32_t>(n + 4));
}

// Sends the block built last. The state names the answer that the next call will find in data.
int send(TagOpeData *data, int32_t state) {
    a1().T1doState = state;
    TAGOPE_com_setReturnInfo(data, 0, kDataCommand);
    return kTagOpeContinue;
}

int sendRall(TagOpeData *data, int32_t state) {
    const uint8_t head[3] = {kRall, 0, 0};
    return build(head, 3) == 0 ? send(data, state) : -1;
}
int sendRead8(TagOpeData *data, uint8_t block, int32_t state) {
    // The eight bytes after the block number are unused in a read but still belong to the frame,
    // so they go out as zeros.
    uint8_t head[10] = {kRead8, block};
    return build(head, 10) == 0 ? send(data, state) : -1;
}
int sendWrite1(TagOpeData *data, uint8_t code, uint8_t addr, uint8_t byte, int32_t state) {
    const uint8_t head[3] = {code, addr, byte};
    return build(head, 3) == 0 ? send(data, state) : -1;
}
int sendWrite8(TagOpeData *data, uint8_t code, uint8_t block, const uint8_t bytes[8],
               int32_t state) {
    uint8_t head[10] = {code, block};
    std::memcpy(head + 2, bytes, 8);
    return build(head, 10) == 0 ? send(data, state) : -1;
}

// READ8 and RSEG answers: a fixed size and the address byte echoed first.
int chkAddressedRead(const uint8_t *ans, uint32_t n, uint8_t addr, uint32_t size,
                     const char *name) {
    if (n != size) {
        NFC_LOGW(TAGOPE_TAG, "%s RES SIZE:%d", name, static_cast<int>(n));
        return -1;
    }
    if (ans[0] != addr) {
        NFC_LOGW(TAGOPE_TAG, "%s RES INVALID:0x%x", name, ans[0]);
        return -1;
    }
    return 0;
}

// The answer check, by the command sent. Frees the commands.
int chkCmdRes(const TagOpeData *data) {
    const TagOpeType1Area &a = a1();
    // The command is copied before the blocks are freed, since the answer can only be judged
    // against the code, address and data that were sent.
    uint8_t cmd[14] = {};
    const int16_t cmdSize = tb().cmdSize;
    if (tb().cmd != nullptr && cmdSize > 0)
        std::memcpy(cmd, tb().cmd, std::min<size_t>(static_cast<size_t>(cmdSize), sizeof cmd));
    TAGOPE_com_free();
    const uint8_t *ans = nullptr;
    const uint32_t n = tagopeAnswer(data, &ans);
    switch (cmd[0]) {
        case kRall: {
            // 2 header ROM bytes and 120 memory bytes.
            if (n != 122) {
                NFC_LOGW(TAGOPE_TAG, "RALL RES SIZE:%d", static_cast<int>(n));
                return -1;
            }
            // The answer must come from the tag whose HR and UID were stored: its memory starts
            // with the UID.
            const uint8_t want[6] = {a.hr0, a.hr1, a.uid[0], a.uid[1], a.uid[2], a.uid[3]};
            if (std::memcmp(ans, want, 6) != 0) {
                NFC_LOGW(TAGOPE_TAG, "RALL RES INVALID:0x%x,0x%x,0x%x,0x%x,0x%x,0x%x", a.hr0, a.hr1,
                         a.uid[0], a.uid[1], a.uid[2], a.uid[3]);
                return -1;
            }
            return 0;
        }
        // The block answer is the echoed address and 8 bytes, the segment answer the echoed
        // address and 128 bytes.
        case kRead8:
            return chkAddressedRead(ans, n, cmd[1], 9, "READ8");
        case kRseg:
            return chkAddressedRead(ans, n, cmd[1], 129, "RSEG");
        case kWriteE:
        case kWriteNe:
            if (n != 2) {
                NFC_LOGW(TAGOPE_TAG, "WRITE RES SIZE:%d", static_cast<int>(n));
                return -1;
            }
            // The tag echoes the address and the byte it now holds, so a byte that did not take
            // its value fails here.
            if (ans[0] != cmd[1] || ans[1] != cmd[2]) {
                NFC_LOGW(TAGOPE_TAG, "WRITE RES INVALID");
                return -1;
            }
            return 0;
        case kWriteE8:
        case kWriteNe8:
            if (n != 9) {
                NFC_LOGW(TAGOPE_TAG, "WRITE8 RES SIZE:%d", static_cast<int>(n));
                return -1;
            }
            // Compares the block number and all eight data bytes in one go, because the answer has
            // the same layout as the command from its second byte on.
            if (std::memcmp(ans, cmd + 1, 9) != 0) {
                NFC_LOGW(TAGOPE_TAG, "WRITE8 RES INVALID");
                return -1;
            }
            return 0;
        default:
            NFC_LOGW(TAGOPE_TAG, "invalid set cmd(%d)", cmd[0]);
            return -1;
    }
}

// TMS counts 8-byte blocks less one: 0x0E gives 15 * 8 = 120 bytes.
uint32_t memorySize() { return (static_cast<uint32_t>(a1().tms) + 1) * 8; }

// True when memory block `block` holds no NDEF data: the reserved blocks 13 and 14, or a block
// of a lock or memory control area.
bool blockReserved(uint32_t block) {
    const TagOpeType1Area &a = a1();
    if (block == 13 || block == 14) return true;
    if (a.dynamicMemory == 0) return false;
    // Any overlap reserves the whole block. A 4-byte area at address 124 covers 124 to 127, which
    // blocks out block 15 (bytes 120 to 127).
    const uint32_t from = block * 8, to = from + 8;
    for (size_t i = 0; i < a.lockCount; ++i)
        if (a.lockAddr[i] < to && a.lockAddr[i] + a.lockBytes[i] > from) return true;
    for (size_t i = 0; i < a.memCount; ++i)
        if (a.memAddr[i] < to && a.memAddr[i] + a.memBytes[i] > from) return true;
    return false;
}

// Steps over reserved blocks: after 12 comes 15. It can return 256, so readStep and writeNext test
// the result before narrowing it to a byte.
uint32_t nextDataBlock(uint32_t block) {
    do {
        ++block;
    } while (blockReserved(block) && block < 256);
    return block;
}

// The TLV scan over the answer's memory bytes from byte 12 (index 0 of `mem` is memory byte 0):
// 5 NDEF TLV found, 7 the end reached without one, 255 an unknown byte, -1 an invalid tag.
int findNdefTlv(const uint8_t *mem, uint32_t end) {
    TagOpeType1Area &a = a1();
    // Two bounds apply: end limits the bytes present in this answer, while limit is the size of
    // the whole memory, which a skipped TLV may reach into.
    const uint32_t limit = memorySize();
    uint32_t i = kTlvStart;
    while (i < end) {
        // The reserved blocks are not part of the TLV stream, so the scan jumps from 104 straight
        // to 120.
        if (i >= kStaticEnd && i < kStaticEnd + 16) {
            i = kStaticEnd + 16;
            continue;
        }
        const uint8_t t = mem[i];
        // A NULL TLV is a single byte. It does not move afterTlvs, so a new NDEF TLV may overwrite
        // trailing NULLs.
        if (t == 0x00) {
            ++i;
            continue;
        }
        if (t == 0x03) {
            a.tlvPosition = i - kTlvStart;
            // The whole block around the T byte is saved, because a block write must put back the
            // bytes in front of the TLV.
            std::memcpy(a.tlvBlock, mem + i / 8 * 8, 8);
            a.ndefTlvFound = 1;
            return 5;
        }
        if (t == 0x01 || t == 0x02) {
            // A control TLV is five bytes: type, length 3 and three value bytes, all of which must
            // be in the answer.
            if (i + 5 > end || mem[i + 1] != 3) {
                NFC_LOGE(TAGOPE_TAG, "tag error");
                NFC_LOGE(TAGOPE_TAG, "tag is not available ");
                return -1;
            }
            uint32_t addr = 0, count = 0;
            const int r = t == 0x01 ? TAGOPE_com_cal_lockCtrlPosition(mem + i + 2, 3, &addr, &count)
                                    : TAGOPE_com_cal_memCtrlPosition(mem + i + 2, 3, &addr, &count);
            uint8_t &n = t == 0x01 ? a.lockCount : a.memCount;
            // Checked before the entry is stored: the address must lie within the memory and the
            // list must have room.
            if (r != 0 || addr > limit || n >= kMaxAreas) {
                NFC_LOGE(TAGOPE_TAG, t == 0x01 ? "Lock Ctrl Area err" : "Mem Ctrl Area err");
                NFC_LOGE(TAGOPE_TAG, "tag is not available ");
                return -1;
            }
            (t == 0x01 ? a.lockAddr : a.memAddr)[n] = addr;
            (t == 0x01 ? a.lockBytes : a.memBytes)[n] = static_cast<uint8_t>(count);
            ++n;
            a.skipped += 5;
            i += 5;
            a.afterTlvs = i;
            continue;
        }
        if (t == 0xFD) {
            if (i + 2 > end) return -1;
            uint32_t len = mem[i + 1], head = 2;
            if (len == 0xFF) {
                if (i + 4 > end) return -1;
                len = static_cast<uint32_t>(mem[i + 2]) << 8 | mem[i + 3];
                head = 4;
            }
            // The value may run past this answer but not past the memory. At i = 12, the bytes FD
            // 05 move the scan to 12 + 2 + 5 = 19; a jump beyond end leaves the loop with 7.
            if (i + head + len > limit) {
                NFC_LOGE(TAGOPE_TAG, "tag is not available ");
                return -1;
            }
            a.skipped += static_cast<int32_t>(head + len);
            i += head + len;
            a.afterTlvs = i;
            continue;
        }
        // The terminator TLV 0xFE also arrives here. checkStep treats 255 like 7, as a tag without
        // an NDEF TLV.
        NFC_LOGE(TAGOPE_TAG, "not NDEF TLV data=%d,data_index=%d", t, static_cast<int>(i));
        return 255;
    }
    return 7;
}

// Clears both marks so that a check that broke off is not reported as a tag that merely needs
// formatting.
int fail(TagOpeData *data, int32_t result) {
    a1().formatNeeded = 0;
    a1().ndefAbsent = 0;
    return tagopeEnd(data, result);
}

uint16_t maxNdefSize() {
    const TagOpeType1Area &a = a1();
    // For the only static size accepted, TMS 0x0E, this is 112 - 22 = 90. Such a message with its
    // type and length bytes fills bytes 12 to 103 exactly.
    if (a.dynamicMemory == 0) return static_cast<uint16_t>(a.tms * 8 >= 22 ? a.tms * 8 - 22 : 0);
    // The overhead summed at full width.
    uint64_t overhead = 32 + a.tlvPosition;
    for (size_t i = 0; i < a.lockCount; ++i) overhead += a.lockBytes[i];
    for (size_t i = 0; i < a.memCount; ++i) overhead += a.memBytes[i];
    // With TMS 0x3F, the TLV at position 10, 6 lock bytes and 2 reserved bytes, 512 - (32 + 10 + 6
    // + 2) leaves 462.
    const uint64_t size = memorySize();
    return static_cast<uint16_t>(std::min<uint64_t>(size > overhead ? size - overhead : 0, 0xFFFF));
}

bool checkCc(const uint8_t *cc) {
    TagOpeType1Area &a = a1();
    a.nmn = cc[0];
    a.vno = cc[1];
    a.tms = cc[2];
    a.rwa = cc[3];
    // A wrong magic number does not end the check. The other three bytes must still be valid,
    // because a format restores only the magic number and keeps them.
    if (a.nmn != 0xE1) {
        NFC_LOGI(TAGOPE_TAG, "NMN is not 0xE1(read val 0x%x)", a.nmn);
        a.formatNeeded = 1;
        a.ndefAbsent = 1;
    }
    if (TAGOPE_com_chkTagVersion(a.vno) != 0) {
        NFC_LOGE(TAGOPE_TAG, "not support version(read val 0x%x)", a.vno);
        return false;
    }
    if (a.dynamicMemory != 0 && a.tms == 0) {
        NFC_LOGE(TAGOPE_TAG, "TMS is 0x00");
        return false;
    }
    if (a.dynamicMemory == 0 && a.tms != 0x0E) {
        NFC_LOGE(TAGOPE_TAG, "tms is not satic memory size(read val 0x%x)", a.tms);
        return false;
    }
    if (a.rwa != 0x00 && a.rwa != 0x0F) {
        NFC_LOGE(TAGOPE_TAG, "RWA is not correct value(read val 0x%x)", a.rwa);
        return false;
    }
    return true;
}

int checkStep(TagOpeData *data) {
    TagOpeType1Area &a = a1();
    TagopeTagInfoTbl &t = tb();
    if (a.T1doState == kIdle) {
        if (a.ndefCapable == 0) {
            NFC_LOGI(TAGOPE_TAG, "not NDEF capable tag");
            return tagopeEnd(data, kTagOpeFailed);
        }
        // The scan appends to these lists, so they are emptied first; entries left from an earlier
        // check would use up the eight places.
        a.lockCount = a.memCount = 0;
        a.skipped = 0;
        a.afterTlvs = 0;
        a.ndefTlvFound = 0;
        a.tlvPosition = 0;
        int r;
        if (a.dynamicMemory == 0) {
            // The container's index in the answer: memory byte 8 follows two header ROM bytes in a
            // RALL answer and one segment byte in an RSEG answer.
            a.ccOffset = 10;
            r = sendRall(data, kCheckAwaited);
        } else {
            a.ccOffset = 9;
            a.segCounter = 1;
            uint8_t head[10] = {kRseg, 0x00};
            r = build(head, 10) == 0 ? send(data, kCheckAwaited) : -1;
        }
        return r < 0 ? tagopeEnd(data, kTagOpeFailed) : r;
    }
    const uint8_t *ans = nullptr;
    const uint32_t n = tagopeAnswer(data, &ans);
    if (const int r = chkCmdRes(data); r != 0) {
        NFC_LOGE(TAGOPE_TAG, "response return code NG(ret=%d)", r);
        return fail(data, kTagOpeFailed);
    }
    // mem[0] is memory byte 0: RALL answers carry HR0 and HR1 first, RSEG its segment byte.
    const uint8_t *mem = ans + (a.ccOffset - 8);
    // The prefix is taken off and the range cut: a RALL answer of 122 bytes leaves 120, of which
    // only those before byte 104 are scanned.
    const uint32_t end =
        std::min<uint32_t>(n - (a.ccOffset - 8), a.dynamicMemory != 0 ? kSegment : kStaticEnd);
    if (!checkCc(mem + 8)) {
        NFC_LOGE(
            TAGOPE_TAG,
            a.dynamicMemory ? "check CC info return code NG(ret=%d)" : "checkCCInfo fail(ret=%d)",
            -1);
        return fail(data, kTagOpeFailed);
    }
    // Block 1 is kept whole, since dynamic memory is written by blocks and changing the magic
    // number rewrites all eight bytes.
    if (a.dynamicMemory != 0) std::memcpy(a.block1, mem + 8, 8);
    const int found = findNdefTlv(mem, std::min(end, memorySize()));
    if (found < 0) return fail(data, kTagOpeFailed);
    if (found == 5) {
        NFC_LOGD(TAGOPE_TAG, "NDEF TLV POSITION(%ld)", static_cast<long>(a.tlvPosition));
        // Address of the length byte. At position 0 this is 13: a 05 there gives a value from 14
        // up to 19, whereas FF 01 2C gives 300 bytes with the value starting at 16.
        const uint32_t l = kTlvStart + a.tlvPosition + 1;
        uint32_t size = 0, lsize = 1;
        if (l < end && mem[l] != 0xFF) {
            size = mem[l];
        } else if (l + 2 < end) {
            size = static_cast<uint32_t>(mem[l + 1]) << 8 | mem[l + 2];
            lsize = 3;
        } else {
            return fail(data, kTagOpeFailed);
        }
        // The value must fit the memory (static: before block 13).
        const uint32_t valueEnd = l + lsize + size;
        if (valueEnd > (a.dynamicMemory != 0 ? memorySize() : kStaticEnd)) {
            NFC_LOGE(TAGOPE_TAG, "NDEF TLV length over the memory(%d)", static_cast<int>(size));
            return fail(data, kTagOpeFailed);
        }
        t.ndefSize = size;
    } else {
        // A new NDEF TLV goes after the TLVs found, in the first byte that holds data: the
        // count of skipped bytes alone would place it inside the reserved blocks or a control
        // area that those TLVs span.
        uint32_t at = std::max<uint32_t>(a.afterTlvs, kTlvStart);
        if (at >= kStaticEnd && at < kStaticEnd + 16) at = kStaticEnd + 16;
        if (a.dynamicMemory != 0 && blockReserved(at / 8)) at = nextDataBlock(at / 8) * 8;
        a.tlvPosition = at - kTlvStart;
        a.skipped = 0;
        a.formatNeeded = 1;
        a.ndefAbsent = 1;
        t.ndefSize = 0;
    }
    // 0x00 makes the tag writable and 0x0F read-only; checkCc has refused the other values.
    t.tagState = (a.rwa & 0x0F) != 0 ? 3 : 2;
    if (t.tagState == 3) NFC_LOGI(TAGOPE_TAG, "read only tag");
    int32_t result = kTagOpeOk;
    // The tag may be sound but hold no NDEF message, so the result is a failure although the tag
    // facts are recorded below. formatNeeded stays set for tagopeFormatable to use.
    if (a.ndefAbsent != 0) {
        a.ndefAbsent = 0;
        result = kTagOpeFailed;
    }
    // The size depends on the TLV position and the control lists, so it is computed after the
    // scan.
    TAGOPE_com_setReturnTagInfo(data, maxNdefSize(), result);
    return kTagOpeEnd;
}

uint32_t lengthSize(uint32_t size) { return size < 255 ? 1 : 3; }

// Needs a read buffer with room for ndefSize bytes and a size of 0, the state
// TAGOPE_com_storeReadData leaves it in. Static memory arrives in one answer, dynamic memory block
// by block.
int readStep(TagOpeData *data) {
    TagOpeType1Area &a = a1();
    TagopeTagInfoTbl &t = tb();
    NdefDataBuffer *buf = t.readBuffer;
    const uint32_t value = kTlvStart + a.tlvPosition + 1 + lengthSize(t.ndefSize);
    if (a.T1doState == kIdle) {
        t.readState = 1;
        // An empty message needs no command, so the operation ends at once with an empty buffer.
        if (t.ndefSize == 0) {
            TAGOPE_com_setReturnInfo(data, kTagOpeOk, kDataRead);
            return kTagOpeEnd;
        }
        const int r = a.dynamicMemory == 0
                          ? sendRall(data, kReading)
                          : sendRead8(data, static_cast<uint8_t>(value / 8), kReading);
        a.nextReadBlock = static_cast<uint8_t>(value / 8);
        return r < 0 ? tagopeEnd(data, kTagOpeFailed) : r;
    }
    const uint8_t *ans = nullptr;
    const uint32_t n = tagopeAnswer(data, &ans);
    if (n == 0) {
        // This path never reaches chkCmdRes, which otherwise frees the command.
        TAGOPE_com_free();
        NFC_LOGE(TAGOPE_TAG, "recv dataSize is 0");
        return tagopeEnd(data, kTagOpeFailed);
    }
    if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeFailed);
    if (a.dynamicMemory == 0) {
        // Skips the two header ROM bytes in front of the memory image.
        std::memcpy(buf->data, ans + 2 + value, t.ndefSize);
        buf->size = static_cast<uint16_t>(t.ndefSize);
    } else {
        const uint32_t block = a.nextReadBlock;
        // Only the first block can start in the middle. For 20 bytes from address 14, block 1
        // gives 2 bytes, blocks 2 and 3 give 8 each and block 4 the last 2.
        const uint32_t from = block == value / 8 ? value % 8 : 0;
        const uint32_t copy = std::min<uint32_t>(8 - from, t.ndefSize - buf->size);
        std::memcpy(buf->data + buf->size, ans + 1 + from, copy);
        buf->size = static_cast<uint16_t>(buf->size + copy);
        NFC_LOGD(TAGOPE_TAG, "readDataSize=%d, totalSize=%d", buf->size,
                 static_cast<int>(t.ndefSize));
        if (buf->size < t.ndefSize) {
            const uint32_t next = nextDataBlock(block);
            if (next > 255) return tagopeEnd(data, kTagOpeFailed);
            a.nextReadBlock = static_cast<uint8_t>(next);
            if (sendRead8(data, a.nextReadBlock, kReading) < 0)
                return tagopeEnd(data, kTagOpeFailed);
            return kTagOpeContinue;
        }
    }
    t.readState = 2;
    TAGOPE_com_setReturnInfo(data, kTagOpeOk, kDataRead);
    return kTagOpeEnd;
}

// The TLV image of the write (or the format's) in g_tmpWriteData; false when it cannot fit.
bool createWriteData() {
    TagOpeType1Area &a = a1();
    TagopeTagInfoTbl &t = tb();
    uint32_t n = 0;
    if (t.cmdType == kTagOpeFormat) {
        std::memcpy(g_tmpWriteData, g_type1FormatData, sizeof g_type1FormatData);
        n = sizeof g_type1FormatData;
    } else {
        const uint32_t size = t.writeSize;
        // The terminator is left out when the message fills the tag. With a maximum of 90, both 89
        // bytes (2 + 89 + 1) and 90 bytes (2 + 90) make an image of 92.
        const uint32_t total = 1 + lengthSize(size) + size + (size < t.maxNdefSize ? 1 : 0);
        if (total > kTmpWriteDataSize) return false;
        g_tmpWriteData[n++] = 0x03;
        if (size < 255) {
            g_tmpWriteData[n++] = static_cast<uint8_t>(size);
        } else {
            g_tmpWriteData[n++] = 0xFF;
            g_tmpWriteData[n++] = static_cast<uint8_t>(size >> 8);
            g_tmpWriteData[n++] = static_cast<uint8_t>(size);
        }
        std::memcpy(g_tmpWriteData + n, t.writeData, size);
        n += size;
        if (size < t.maxNdefSize) g_tmpWriteData[n++] = 0xFE;
    }
    // The static image must end before the reserved blocks.
    if (a.dynamicMemory == 0 && kTlvStart + a.tlvPosition + n > kStaticEnd) return false;
    // From here on writeData and writeSize describe the image, not the caller's message, so the
    // size check against the tag has to happen earlier.
    t.writeData = g_tmpWriteData;
    t.writeSize = static_cast<uint16_t>(n);
    t.writeIndex = 0;
    return true;
}

// The next command of the image, or the restore of the magic number when all is written.
int writeNext(TagOpeData *data) {
    TagOpeType1Area &a = a1();
    TagopeTagInfoTbl &t = tb();
    // The magic number goes back only after the last image write has been acknowledged.
    if (t.writeIndex >= t.writeSize) {
        t.writeState = 5;
        if (a.dynamicMemory == 0) return sendWrite1(data, kWriteE, 8, 0xE1, kLastWrite);
        uint8_t b1[8];
        std::memcpy(b1, a.block1, 8);
        b1[0] = 0xE1;
        return sendWrite8(data, kWriteE8, 1, b1, kLastWrite);
    }
    if (a.dynamicMemory == 0) {
        // Static memory takes one byte per command. The address stays below 104 because
        // createWriteData bounds the image, so no reserved block has to be skipped.
        const uint32_t addr = kTlvStart + a.tlvPosition + t.writeIndex;
        NFC_LOGD(TAGOPE_TAG, "writePosi[%d], writeData[%d]:%d", static_cast<int>(addr),
                 t.writeIndex, t.writeData[t.writeIndex]);
        const int r = sendWrite1(data, kWriteE, static_cast<uint8_t>(addr),
                                 t.writeData[t.writeIndex], kWriting);
        t.writeIndex = static_cast<uint16_t>(t.writeIndex + 1);
        return r;
    }
    uint8_t block[8] = {};
    uint32_t number;
    if (t.writeIndex == 0) {
        number = (kTlvStart + a.tlvPosition) / 8;
        NFC_LOGD(TAGOPE_TAG, "NDEF TLV posiBNo=%d", static_cast<int>(number));
        std::memcpy(block, a.tlvBlock, 8);
        // The T byte's offset in its block, as the TLV area starts at byte 12 and 12 % 8 is 4.
        // Position 0 gives block 1, offset 4; position 10 gives block 2, offset 6, so two image
        // bytes go into the first write.
        const uint32_t from = (a.tlvPosition + 4) % 8;
        const uint32_t take = std::min<uint32_t>(8 - from, t.writeSize);
        std::memcpy(block + from, t.writeData, take);
        t.writeIndex = static_cast<uint16_t>(take);
        // When the TLV starts in block 1, the saved copy must take the new bytes as well, or the
        // final restore would bring back the old ones. The block sent now still carries a cleared
        // magic number.
        if (number == 1) std::memcpy(a.block1, block, 8);
        if (number == 1) block[0] = 0x00;
    } else {
        number = nextDataBlock(a.nextWriteBlock);
        if (number > 255) return -1;
        // A last block that is only partly used is filled up with zeros.
        const uint32_t take = std::min<uint32_t>(8, t.writeSize - t.writeIndex);
        std::memcpy(block, t.writeData + t.writeIndex, take);
        t.writeIndex = static_cast<uint16_t>(t.writeIndex + take);
    }
    a.nextWriteBlock = static_cast<uint8_t>(number);
    return sendWrite8(data, kWriteE8, static_cast<uint8_t>(number), block, kWriting);
}

int writeStep(TagOpeData *data) {
    TagOpeType1Area &a = a1();
    TagopeTagInfoTbl &t = tb();
    switch (a.T1doState) {
        case kIdle:
        // formatStep arrives in this state once it has the TLV's block; the write then starts just
        // as from idle.
        case kFormatRead: {
            // Must precede createWriteData, which replaces writeSize. A format skips the check,
            // since its image does not come from the caller.
            if (t.cmdType != kTagOpeFormat && TAGOPE_com_write_previousCheck(t.writeSize) != 0)
                return tagopeEnd(data, kTagOpeRefused);
            if (a.tms == 0 || !createWriteData()) return tagopeEnd(data, kTagOpeRefused);
            t.writeState = 1;
            int r;
            if (a.dynamicMemory == 0) {
                r = sendWrite1(data, kWriteE, 8, 0x00, kWriting);
            } else {
                uint8_t b1[8];
                std::memcpy(b1, a.block1, 8);
                b1[0] = 0x00;
                r = sendWrite8(data, kWriteE8, 1, b1, kWriting);
            }
            return r < 0 ? tagopeEnd(data, kTagOpeRefused) : r;
        }
        case kWriting:
            // The next write goes out only after the tag has echoed the last one. On a failure the
            // magic number stays cleared.
            if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeFailed);
            if (writeNext(data) < 0) return tagopeEnd(data, kTagOpeRefused);
            return kTagOpeContinue;
        case kLastWrite:
            if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeFailed);
            a.nmn = 0xE1;
            return tagopeEnd(data, kTagOpeOk);
        default:
            NFC_LOGE(TAGOPE_TAG, "TAGOPE BUG not TagOpeState(state=%d)", a.T1doState);
            return tagopeEnd(data, kTagOpeFailed);
    }
}

// Sets the access byte of the capability container first and the lock bytes after it. The table is
// marked read-only only when the last write has been acknowledged.
int readOnlyStep(TagOpeData *data) {
    TagOpeType1Area &a = a1();
    if (a.T1doState == kIdle) {
        if (tb().tagState == 3) {
            NFC_LOGE(TAGOPE_TAG, "READ ONLY TAG no write");
            return tagopeEnd(data, kTagOpeFailed);
        }
        a.lockPhase = 0;
        a.lockIndex = 0;
        return sendWrite1(data, kWriteNe, 11, 0x0F, kLockWriting) < 0
                   ? tagopeEnd(data, kTagOpeRefused)
                   : kTagOpeContinue;
    }
    if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeFailed);
    if (a.T1doState == kLastWrite) {
        a.rwa = 0x0F;
        tb().tagState = 3;
        return tagopeEnd(data, kTagOpeOk);
    }
    int r;
    if (a.dynamicMemory == 0) {
        // The two static lock bytes are bytes 112 and 113, the first two of block 14. The answer
        // to the second ends the operation.
        const uint8_t addr = a.lockPhase == 0 ? 0x70 : 0x71;
        r = sendWrite1(data, kWriteNe, addr, 0xFF, a.lockPhase == 0 ? kLockWriting : kLastWrite);
        ++a.lockPhase;
    } else if (a.lockPhase == 0) {
        const uint8_t b14[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
        a.lockPhase = 1;
        // Without Lock Control TLVs block 14 is the last write; otherwise the listed areas follow.
        r = sendWrite8(data, kWriteNe8, 14, b14, a.lockCount == 0 ? kLastWrite : kLockWriting);
    } else {
        // One write is sent per listed lock area, with lockIndex picking the entry; the entry that
        // exhausts the list is sent as the last write.
        const size_t i = a.lockIndex++;
        uint8_t b[8] = {};
        const uint32_t from = a.lockAddr[i] % 8;
        const uint32_t to = std::min<uint32_t>(a.lockBytes[i], 8);
        for (uint32_t k = from; k < to; ++k) b[k] = 0xFF;
        r = sendWrite8(data, kWriteNe8, static_cast<uint8_t>(a.lockAddr[i] / 8), b,
                       a.lockIndex >= a.lockCount ? kLastWrite : kLockWriting);
    }
    return r < 0 ? tagopeEnd(data, kTagOpeFailed) : kTagOpeContinue;
}

int formatStep(TagOpeData *data) {
    TagOpeType1Area &a = a1();
    if (a.T1doState == kIdle) {
        if (tb().tagState == 3) {
            NFC_LOGE(TAGOPE_TAG, "READ ONLY TAG");
            return tagopeEnd(data, kTagOpeFailed);
        }
        // A block write merges the image into tlvBlock, which the scan fills only when it finds an
        // NDEF TLV, so the block is read here first. Static memory is written by single bytes and
        // needs no merge.
        if (a.dynamicMemory != 0) {
            a.formatBlockRead = 1;
            if (sendRead8(data, static_cast<uint8_t>((kTlvStart + a.tlvPosition) / 8),
                          kFormatRead) < 0) {
                NFC_LOGE(TAGOPE_TAG, "createReadCmd fail(ret=%d)", -1);
                return tagopeEnd(data, kTagOpeFailed);
            }
            return kTagOpeContinue;
        }
    } else if (a.T1doState == kFormatRead && a.formatBlockRead == 1) {
        const uint8_t *ans = nullptr;
        tagopeAnswer(data, &ans);
        if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeFailed);
        a.formatBlockRead = 0;
        // The length check in chkCmdRes guarantees the eight bytes after the echoed block number.
        std::memcpy(a.tlvBlock, ans + 1, 8);
    }
    const int r = writeStep(data);
    // A format reports failures as 1, so a refusal by the write step is mapped to that.
    if (r == kTagOpeEnd && data->result != kTagOpeOk) {
        NFC_LOGE(TAGOPE_TAG, "return code NG(state=%d, ret=%d)", a.T1doState, data->result);
        data->result = kTagOpeFailed;
    }
    return r;
}

// Runs the check until it ends with success, then goes straight on with the second step in the
// same call, so the caller receives that step's first command instead of the check's end. An
// unformatted tag stops here with result 1.
int checkThen(TagOpeData *data, int (*then)(TagOpeData *)) {
    TagOpeType1Area &a = a1();
    if (a.checkDone != 255) {
        const int r = checkStep(data);
        if (r != kTagOpeEnd || data->result != kTagOpeOk) return r;
        a.checkDone = 255;
        // The check leaves the state at its awaited answer; the second step sends its first
        // command only from idle.
        a.T1doState = kIdle;
    }
    return then(data);
}

// Needs the HR and UID that only TAGOPE_preset_isFormat_type1 stores, because commands carry the
// UID and the memory model comes from HR0.
int preset(TagOpeCmdType op) {
    if (a1().idStored != 255) {
        NFC_LOGE(TAGOPE_TAG, "not stored HR and UID infomation");
        return -1;
    }
    tb().tagType = kTagOpeType1;
    tb().cmdType = op;
    return 0;
}

}  // namespace

int TAGOPE_type1_checkProc(TagOpeData *data) { return checkStep(data); }
int TAGOPE_type1_readProc(TagOpeData *data) { return readStep(data); }
int TAGOPE_type1_writeProc(TagOpeData *data) { return writeStep(data); }
int TAGOPE_type1_check_readProc(TagOpeData *data) { return checkThen(data, readStep); }
int TAGOPE_type1_check_writeProc(TagOpeData *data) { return checkThen(data, writeStep); }
int TAGOPE_type1_setReadOnlyProc(TagOpeData *data) { return readOnlyStep(data); }
int TAGOPE_type1_doFormatProc(TagOpeData *data) { return formatStep(data); }

int TAGOPE_type1_isFormatProc(TagOpeData *data) {
    if (a1().ndefCapable == 0) {
        NFC_LOGI(TAGOPE_TAG, "not NDEF capable tag");
        return tagopeEnd(data, kTagOpeFailed);
    }
    // The check runs as the argument, so each call both advances it and translates its end.
    return tagopeFormatable(data, checkStep(data), &a1().formatNeeded);
}

int TAGOPE_preset_chkNDEF_type1(void) {
    TagOpeType1Area &a = a1();
    a.ndefTlvFound = 0;
    a.lockCount = a.memCount = 0;
    a.tlvPosition = 0;
    a.formatNeeded = a.ndefAbsent = 0;
    return preset(kTagOpeCheck);
}
int TAGOPE_preset_readData_type1(void) { return preset(kTagOpeRead); }
int TAGOPE_preset_writeData_type1(void) { return preset(kTagOpeWrite); }
int TAGOPE_preset_readOnly_type1(void) { return preset(kTagOpeReadOnly); }
// A format uses the TLV position, TMS and tag state of an earlier check and does not look for them
// itself.
int TAGOPE_preset_doFormat_type1(void) { return preset(kTagOpeFormat); }

int TAGOPE_preset_isFormat_type1(const uint8_t *param, uint16_t sendMax) {
    if (param == nullptr) {
        NFC_LOGE(TAGOPE_TAG, "Parameter Error(tagParam=NULL)");
        return -1;
    }
    const uint8_t uidLength = param[2];
    // The uid array holds 10 bytes; with the three bytes in front, a full UID takes 13 of the 16
    // parameter bytes.
    if (uidLength == 0 || uidLength > 10) {
        NFC_LOGE(TAGOPE_TAG, "Parameter Error(uid_size=%d)", uidLength);
        NFC_LOGE(TAGOPE_TAG, "not stored HR and UID infomation");
        return -1;
    }
    TagOpeType1Area &a = a1();
    a.hr0 = param[0];
    a.hr1 = param[1];
    a.uidLength = std::min<uint8_t>(uidLength, 10);
    std::memcpy(a.uid, param + 3, std::min<size_t>(a.uidLength, 13));
    a.idStored = 255;
    // Both facts come from HR0: 0x11 is an NDEF-capable tag with static memory, 0x12 one with
    // dynamic memory.
    a.ndefCapable = (a.hr0 & 0x10) != 0 ? 1 : 0;
    a.dynamicMemory = (a.hr0 & 0x01) == 0 ? 1 : 0;
    tb().tagType = kTagOpeType1;
    tb().cmdType = kTagOpeIsFormat;
    // The access state stays unknown until the check has read the capability container.
    tb().tagState = 0;
    tb().sendMaxSize = sendMax;
    return 0;
}
