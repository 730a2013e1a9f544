/*
 * NDEF on NFC Forum Type 2 tags (see tagope.h): 4-byte pages, READ of 16 bytes, WRITE of one
 * page answered by a 4-bit ACK, SECTOR SELECT for memories above 1 KB (its second packet is
 * acknowledged by silence), the capability container in page 3 and the TLV area from page 4.
 * Blank tags of the Ultralight family (UID 04.., SAK without bits 0x38, zero capability container)
 * are recognised and prepared before a format.
 *
 * Every procedure is a state machine on T2doState: check the answer to the last command, build the
 * next one in an allocation-manager block and continue, or end with a result. The TLV scan reads
 * the tag byte by byte and keeps its phase between answers, so a TLV head or length may straddle
 * two READs; every TLV is bounded by the data area (CC2 x 8 bytes), and a skipped TLV's 0xFF
 * length form is read as the 16-bit value it is.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/tagope.h"

#define TAGOPE_TAG "TAGOPE"

namespace {

constexpr uint8_t kRead = 0x30;
constexpr uint8_t kWrite = 0xA2;
constexpr uint8_t kSectorSelect = 0xC2;
constexpr uint8_t kAck = 0x0A;
constexpr uint8_t kNdefTlv = 0x03;
constexpr uint8_t kTerminator = 0xFE;
// The scan keeps its positions relative to this address: tlvPosition 0 is tag byte 16, the first
// byte of page 4. Tag addresses are formed by adding it back.
constexpr uint32_t kDataStart = 16;  // byte address of page 4
// 256 pages of 4 bytes. The page number in a READ or WRITE is a single byte, so an address from
// 1024 up needs a sector select first; byte 1040 is page 4 of sector 1.
constexpr uint32_t kSectorBytes = 1024;

// T2doState values.
enum : uint32_t {
    // No answer is pending. Each operation starts its work in this state, and checkThen returns to
    // it between the check and the operation that follows.
    kIdle = 0,
    kCcAwaited = 1,
    kScanning = 2,
    kReading = 3,
    kWriting = 4,
    kPage0Awaited = 5,
    kRoCcWritten = 6,
    kPrepWriting = 7,
    kLastWrite = 8,
    kSectorSelecting = 9,
    // Does two jobs: formatStep waits in it for the TLV's page, then calls writeStep without
    // changing it, and writeStep treats it like kIdle as the start of a write.
    kFormatRead = 10,
};

// Phases of the TLV scan.
enum : uint8_t { kScanT, kScanL, kScanL16a, kScanL16b, kScanValue, kNdefL, kNdefL16a, kNdefL16b };
// More asks the caller for another READ, with position and phase kept. AreaEnd means the data area
// ended exactly between two TLVs; an end inside a TLV is Invalid.
enum class Scan { More, Found, Invalid, AreaEnd };

// The NDEF value a format writes. With the T byte and a one-byte length it takes 5 bytes of the
// data area.
const uint8_t g_type2FormatData[3] = {0xD0, 0x00, 0x00};
// Static storage, because a format stores the write data in one step and sends it over several
// later ones.
NdefDataBuffer g_formatBuffer;

TagopeTagInfoTbl &tb() { return g_TAGOPE_tagInfoTbl; }
TagOpeType2Area &a2() { return g_TAGOPE_tagInfoTbl.t2; }

// Size in bytes, counted from page 4: a CC2 of 0x06 gives 48, 0x12 gives 144. It is 0 while no
// capability container is known, which writeStep uses to refuse a write.
uint32_t dataArea() { return static_cast<uint32_t>(a2().cc2) * 8; }

// The command must already have been built by tagopeCommand. The state recorded here decides which
// branch handles the answer when the procedure is next called.
int send(TagOpeData *data, uint32_t state) {
    a2().T2doState = state;
    TAGOPE_com_setReturnInfo(data, 0, kDataCommand);
    return kTagOpeContinue;
}

// The page is cut to 8 bits, so it counts within the selected sector. If the command cannot be
// built, -1 is returned and T2doState stays as it was.
int sendRead(TagOpeData *data, uint32_t page, uint32_t state) {
    const uint8_t cmd[2] = {kRead, static_cast<uint8_t>(page)};
    if (tagopeCommand(cmd, sizeof cmd) != 0) return -1;
    return send(data, state);
}

}  // namespace

// A WRITE carries exactly one page, so any count but 4 is rejected before bytes is read. Only the
// command is built here; sendWrite adds the state change.
int TAGOPE_local_type2_createWriteCmd(uint32_t page, const uint8_t *bytes, uint32_t count) {
    if (count != 4) {
        NFC_LOGE(TAGOPE_TAG, "Tagope Bug(size:%d)", static_cast<int>(count + 2));
        return -1;
    }
    const uint8_t cmd[6] = {kWrite,  static_cast<uint8_t>(page), bytes[0], bytes[1], bytes[2],
                            bytes[3]};
    return tagopeCommand(cmd, sizeof cmd);
}

namespace {

int sendWrite(TagOpeData *data, uint32_t page, const uint8_t *bytes, uint32_t state) {
    if (TAGOPE_local_type2_createWriteCmd(page, bytes, 4) != 0) return -1;
    return send(data, state);
}

// The answer check: 0 accepted, -1 NAK, 8 an answer outside the protocol. Frees the commands.
int chkCmdRes(const TagOpeData *data) {
    // The kind of answer to expect follows from the first byte of the command just sent, so the
    // command block must still exist here. Without one the code is 0 and no check below applies.
    const uint8_t code = tb().cmd != nullptr && tb().cmdSize > 0 ? tb().cmd[0] : 0;
    const uint8_t *ans = nullptr;
    const uint32_t n = tagopeAnswer(data, &ans);
    const bool fourBit = data->fourBit == 1 && n >= 1;
    int rc = 0;
    // Only the low four bits count. 0x1 and 0x5 are reported as a NAK, every other value as
    // outside the protocol.
    auto nak = [&]() {
        const uint8_t v = ans[0] & 0x0F;
        if (v == 0x1 || v == 0x5) {
            NFC_LOGE(TAGOPE_TAG, "response NACK:resResult[%x]\n", v);
            return kTagOpeAnswerNack;
        }
        NFC_LOGE(TAGOPE_TAG, "not spec value:resResult[%x]\n", v);
        return kTagOpeAnswerNotSpec;
    };
    // After a READ is accepted the answer holds exactly 16 bytes, and callers index it up to byte
    // 15 without a further test. A 4-bit answer to a READ is refused whatever its value.
    if (code == kRead) {
        if (fourBit)
            rc = nak();
        else if (n != 16) {
            NFC_LOGE(TAGOPE_TAG, "not spec value(not 4bit)\n");
            rc = kTagOpeAnswerNotSpec;
        }
    } else if (code == kWrite || (code == kSectorSelect && a2().selectStage == 1)) {
        // WRITE and the first sector-select packet need a 4-bit 0xA. The second select packet
        // begins with the sector number and runs with selectStage 2, so it does not come here and
        // its silence counts as accepted.
        if (!fourBit) {
            NFC_LOGE(TAGOPE_TAG, "not spec value(not 4bit)\n");
            rc = kTagOpeAnswerNotSpec;
        } else if ((ans[0] & 0x0F) != kAck) {
            rc = nak();
        }
    }
    // Done on success and failure alike. Anything needed from the command, such as the page of a
    // READ, must be taken before this function is called.
    TAGOPE_com_free();
    return rc;
}

// One answer's bytes at tag byte address `start` fed to the scan (bytes before the scan position
// are ignored).
Scan scanBytes(const uint8_t *ans, uint32_t start, uint32_t n) {
    // All progress lives in the shared area (tlvPosition, scanPhase, scanCount), so a call can
    // stop at any byte and the next answer resumes there.
    TagOpeType2Area &a = a2();
    const uint32_t area = dataArea();
    for (;;) {
        const uint32_t addr = kDataStart + a.tlvPosition;
        // Checked before each byte. In phase kScanT every earlier TLV is complete; in another
        // phase a head, length or value was cut off by the end of the area.
        if (a.tlvPosition >= area) return a.scanPhase == kScanT ? Scan::AreaEnd : Scan::Invalid;
        // The scan stays in the first sector, since its READs are sent without a sector select and
        // a page above 255 would wrap to a low one.
        if (addr >= kSectorBytes) return Scan::Invalid;
        if (a.scanPhase == kScanValue) {
            // Skip what this answer holds of the value; the rest is skipped by reading past it.
            const uint32_t avail = addr >= start && addr < start + n ? start + n - addr : 0;
            // Example: the READ of page 3 holds bytes 12 to 27 and a 40-byte value starts at
            // position 2, address 18. 10 bytes are here, the position becomes 12 and 30 remain;
            // the jump below sets it to 42, and scanNext reads on from page 14, byte 56.
            const uint32_t step = std::min(a.scanCount, avail);
            a.tlvPosition += step;
            a.scanCount -= step;
            // Also the way out for a TLV of length 0, which goes straight back to looking for a T
            // byte.
            if (a.scanCount == 0) {
                a.scanPhase = kScanT;
                // Marks the end of the last complete TLV. checkEnd takes it as the place for an
                // NDEF TLV when the scan found none.
                a.skippedBytes = static_cast<int32_t>(a.tlvPosition);
                continue;
            }
            if (a.tlvPosition > area) return Scan::Invalid;
            if (avail == step) {
                // Jump over the rest: the next READ starts where the value ends.
                a.tlvPosition += a.scanCount;
                a.scanCount = 0;
                a.scanPhase = kScanT;
                a.skippedBytes = static_cast<int32_t>(a.tlvPosition);
                if (a.tlvPosition > area) return Scan::Invalid;
                return Scan::More;
            }
            continue;
        }
        // The byte needed lies outside this answer. Nothing is consumed, so phase and position are
        // right for the next READ.
        if (addr < start || addr >= start + n) return Scan::More;
        const uint8_t b = ans[addr - start];
        switch (a.scanPhase) {
            case kScanT:
                // A NULL TLV is this one byte, with no length or value after it.
                if (b == 0x00) {
                    ++a.nullCount;
                    ++a.tlvPosition;
                    a.skippedBytes = static_cast<int32_t>(a.tlvPosition);
                    continue;
                }
                // These types are passed over by their length alone; their contents are not looked
                // at.
                if (b == 0x01 || b == 0x02 || b == 0xFD) {
                    a.scanPhase = kScanL;
                    ++a.tlvPosition;
                    continue;
                }
                if (b == kNdefTlv) {
                    a.ndefTlvFound = 1;
                    a.scanPhase = kNdefL;
                    a.lengthContinuation = 0;
                    // The position stays on the T byte; the length is read after it.
                    a.scanCount = 0;
                    // An absolute tag address, unlike tlvPosition, which stays on the T byte
                    // because the write later rebuilds the TLV from there.
                    a.lengthAddr = addr + 1;
                    return Scan::Found;
                }
                // Any other type ends the scan, and so does a Terminator met before an NDEF TLV.
                return Scan::Invalid;
            case kScanL:
                ++a.tlvPosition;
                // 0xFF announces two more length bytes, high byte first: FF 01 2C is a value of
                // 300 bytes. Any smaller byte is the length itself.
                if (b == 0xFF) {
                    a.scanPhase = kScanL16a;
                } else {
                    a.scanPhase = kScanValue;
                    a.scanCount = b;
                }
                continue;
            case kScanL16a:
                ++a.tlvPosition;
                a.scanCount = static_cast<uint32_t>(b) << 8;
                a.scanPhase = kScanL16b;
                continue;
            case kScanL16b:
                ++a.tlvPosition;
                a.scanCount |= b;
                a.scanPhase = kScanValue;
                continue;
            default:
                return Scan::Invalid;
        }
    }
}

// The NDEF TLV's length field, read after its T byte (it may continue in the next answer).
Scan ndefLength(const uint8_t *ans, uint32_t start, uint32_t n) {
    // Moves lengthAddr and leaves tlvPosition alone. The phase it ends in, kNdefL or kNdefL16b,
    // also tells checkEnd whether the field has one byte or three.
    TagOpeType2Area &a = a2();
    for (;;) {
        const uint32_t addr = a.lengthAddr;
        if (addr >= kDataStart + dataArea()) return Scan::Invalid;
        // lengthAddr is not advanced here, so a length split between two READs, for example FF in
        // one and 01 2C in the next, continues at the missing byte.
        if (addr < start || addr >= start + n) {
            a.lengthContinuation = 1;
            return Scan::More;
        }
        const uint8_t b = ans[addr - start];
        ++a.lengthAddr;
        switch (a.scanPhase) {
            case kNdefL:
                if (b != 0xFF) {
                    a.scanCount = b;
                    return Scan::Found;
                }
                a.scanPhase = kNdefL16a;
                continue;
            case kNdefL16a:
                a.scanCount = static_cast<uint32_t>(b) << 8;
                a.scanPhase = kNdefL16b;
                continue;
            case kNdefL16b:
                a.scanCount |= b;
                return Scan::Found;
            default:
                return Scan::Invalid;
        }
    }
}

// checkCc may already have marked the tag as formattable before a later step fails. Clearing both
// marks keeps a failed check from offering the tag for a format.
int failOperation(TagOpeData *data, int32_t result) {
    a2().formatNeeded = 0;
    a2().ndefAbsent = 0;
    return tagopeEnd(data, result);
}

// Largest value that fits from the T byte to the end of the area. T and a three-byte length take 4
// bytes; with fewer than 256 bytes left the one-byte form is enough and 2 come back. 144 bytes at
// position 0 give 142, and 872 bytes give 868. Less than 4 bytes of room gives 0.
uint16_t ndefMaxSize() {
    const uint32_t area = dataArea();
    const uint32_t pos = a2().tlvPosition;
    if (area < pos + 4) return 0;
    uint32_t m = area - pos - 4;
    if (area - pos < 256) m += 2;
    return static_cast<uint16_t>(std::min<uint32_t>(m, 0xFFFF));
}

// Ends the check with kTagOpeEnd whatever it found; the verdict is in the result stored with data.
// checkThen and the format query rely on that split.
int checkEnd(TagOpeData *data) {
    TagOpeType2Area &a = a2();
    TagopeTagInfoTbl &t = tb();
    if (a.ndefTlvFound == 0) {
        a.tlvPosition = static_cast<uint32_t>(a.skippedBytes);
        a.formatNeeded = 1;
        // tagState 3 is a tag whose CC3 forbids writing, 2 one without an NDEF TLV, 1 one with it.
        // Format and read-only refuse state 3.
        t.tagState = a.cc3 != 0 ? 3 : 2;
        TAGOPE_com_setReturnTagInfo(data, ndefMaxSize(), kTagOpeFailed);
        return kTagOpeEnd;
    }
    t.tagState = a.cc3 != 0 ? 3 : 1;
    const uint16_t max = ndefMaxSize();
    // A tag may store a short length in the three-byte form, so the phase is asked as well as the
    // value. In the test below, a 48-byte area with T at position 0 and a one-byte length accepts
    // 46 (1 + 1 + 46 = 48) and rejects 47.
    const uint32_t lsize = a.scanCount >= 255 || a.scanPhase == kNdefL16b ? 3 : 1;
    // The NDEF value must lie inside the data area.
    if (a.tlvPosition + 1 + lsize + a.scanCount > dataArea()) {
        NFC_LOGE(TAGOPE_TAG, "NDEF TLV length over the data area(%d)",
                 static_cast<int>(a.scanCount));
        return failOperation(data, kTagOpeFailed);
    }
    t.ndefSize = a.scanCount;
    int32_t result = kTagOpeOk;
    // Set by checkCc when the first CC byte was not 0xE1. The TLV is still measured and reported,
    // but the check does not count as passed.
    if (a.ndefAbsent != 0) {
        a.ndefAbsent = 0;
        result = kTagOpeFailed;
    }
    TAGOPE_com_setReturnTagInfo(data, max, result);
    return kTagOpeEnd;
}

// After an answer of the scan: the next READ, or the end of the check.
int scanNext(TagOpeData *data, const uint8_t *ans, uint32_t start, uint32_t n) {
    TagOpeType2Area &a = a2();
    if (a.ndefTlvFound == 0) {
        switch (scanBytes(ans, start, n)) {
            case Scan::Invalid:
                if (a.mifareKind == 1 && a.blankCc == 1) break;
                return failOperation(data, kTagOpeFailed);
            case Scan::AreaEnd:
                return checkEnd(data);
            case Scan::More:
                // The page is rounded down, so up to three bytes before the scan position come
                // again; scanBytes indexes by address and passes over them.
                if (sendRead(data, 4 + a.tlvPosition / 4, kScanning) < 0)
                    return failOperation(data, kTagOpeFailed);
                return kTagOpeContinue;
            case Scan::Found:
                break;
        }
    }
    if (a.ndefTlvFound == 0) return failOperation(data, kTagOpeFailed);
    const Scan s = ndefLength(ans, start, n);
    if (s == Scan::Invalid) return failOperation(data, kTagOpeFailed);
    // The T byte can sit anywhere in its page. The write starts at that page and must put back the
    // bytes before T.
    const uint32_t tPage = (kDataStart + a.tlvPosition) / 4;
    if (s == Scan::More || tPage * 4 < start || tPage * 4 + 8 > start + n) {
        // The length or the two pages from the T byte's page are not all here: read them.
        if (s == Scan::Found) a.imageWanted = 1;
        if (sendRead(data, tPage, kScanning) < 0) return failOperation(data, kTagOpeFailed);
        return kTagOpeContinue;
    }
    // Two pages are enough for the whole head: T at offset 3 with a three-byte length ends at byte
    // 6. buildImage starts from this copy.
    std::memcpy(a.tlvPage, ans + (tPage * 4 - start), 8);
    return checkEnd(data);
}

// Keeps pages 4 to 6 of a blank tag of the Ultralight family and their variant.
int chkMifareTag(const uint8_t *bytes, uint32_t length) {
    // Needs pages 4 to 6 complete, because the preparation takes its memory figures from these 12
    // bytes.
    if (bytes == nullptr || length < 12) {
        NFC_LOGE(TAGOPE_TAG, "parameter err");
        return -1;
    }
    TagOpeType2Area &a = a2();
    std::memcpy(a.blankPages, bytes, 12);
    // The preparation separates only variant 0 from the rest; 1 and 2 take the same path there.
    a.ulVariant = bytes[0] == 0xFF && bytes[1] == 0xFF   ? 0
                  : bytes[0] == 0x02 && bytes[1] == 0x00 ? 1
                                                         : 2;
    return 0;
}

// Returns 1 for a blank container, 0 when the scan may go on and -1 when the tag is refused. The
// fields are stored first, so dataArea is valid for the scan that follows.
int checkCc(const uint8_t *cc) {
    TagOpeType2Area &a = a2();
    TAGOPE_com_storeCCInfo(1, cc);
    a.dynamicMemory = cc[2] >= 7 ? 1 : 0;
    NFC_LOGD(TAGOPE_TAG, a.dynamicMemory ? "Dynamic memory" : "Staic memory");
    // Only for tags that the format query recognised as the Ultralight family; on others an
    // all-zero container goes through the checks below.
    if (a.mifareKind == 1 && cc[0] == 0 && cc[1] == 0 && cc[2] == 0 && cc[3] == 0) {
        a.blankCc = 1;
        a.formatNeeded = 1;
        a.ndefAbsent = 1;
        return 1;
    }
    // Not a failure by itself: the remaining bytes are still checked and the area scanned. The
    // marks make checkEnd report failure while the tag stays open for a format.
    if (cc[0] != 0xE1) {
        NFC_LOGE(TAGOPE_TAG, "Byte0(magic number) is not 0xE1");
        a.formatNeeded = 1;
        a.ndefAbsent = 1;
    }
    // The first check that fails decides. CC2 must be at least 6, an area of 48 bytes, and CC3
    // either 0x00 (writable) or 0x0F (read-only).
    int rc = 0;
    if (TAGOPE_com_chkTagVersion(cc[1]) != 0) {
        NFC_LOGE(TAGOPE_TAG, "Byte1(version number) error");
        rc = -1;
    } else if (cc[2] < 6) {
        NFC_LOGE(TAGOPE_TAG, "Byte2(memory size) is less than 0x06");
        rc = -1;
    } else if (cc[3] != 0x00 && cc[3] != 0x0F) {
        NFC_LOGE(TAGOPE_TAG, "Byte3(read and write access capability) is not 0x00");
        rc = -1;
    }
    if (rc != 0) NFC_LOGE(TAGOPE_TAG, "checkCCInfo fail(ret=%d)", rc);
    return rc;
}

int checkStep(TagOpeData *data) {
    TagOpeType2Area &a = a2();
    switch (a.T2doState) {
        case kIdle:
            // The scan state outlives an operation, so a repeated check has to clear it or it
            // would go on from the old position. mifareKind is kept, as the preset supplies it.
            a.tlvPosition = 0;
            a.ndefTlvFound = 0;
            a.scanPhase = kScanT;
            a.scanCount = 0;
            a.skippedBytes = 0;
            a.nullCount = 0;
            a.imageWanted = 0;
            a.blankCc = 0;
            a.currentSector = 0;
            // One READ returns page 3 and pages 4 to 6, so the scan can start on this same answer.
            if (sendRead(data, 3, kCcAwaited) < 0) return failOperation(data, kTagOpeFailed);
            return kTagOpeContinue;
        case kCcAwaited: {
            const uint8_t *ans = nullptr;
            const uint32_t n = tagopeAnswer(data, &ans);
            if (const int r = chkCmdRes(data); r != 0) {
                NFC_LOGE(TAGOPE_TAG, "check command response return code NG(ret=%d)", r);
                return failOperation(data, kTagOpeFailed);
            }
            const int cc = checkCc(ans);
            if (cc < 0) return failOperation(data, kTagOpeFailed);
            if (cc == 1) {
                // A blank capability container: the pages after it tell the variant.
                if (chkMifareTag(ans + 4, n - 4) != 0) return failOperation(data, kTagOpeFailed);
                // The format prepares the tag before it can hold data, so the check ends here with
                // a maximum size of 0. formatRead works out the real size later.
                a.tlvPosition = 0;
                a.formatNeeded = 1;
                tb().tagState = 2;
                TAGOPE_com_setReturnTagInfo(data, 0, kTagOpeFailed);
                return kTagOpeEnd;
            }
            // Page 3 starts at byte 12, and the first TLV byte is therefore at index 4 of this
            // answer.
            return scanNext(data, ans, 12, n);
        }
        case kScanning: {
            const uint8_t *ans = nullptr;
            const uint32_t n = tagopeAnswer(data, &ans);
            // Read before chkCmdRes, which frees the command. The page sent is the only record of
            // which addresses the answer covers.
            const uint32_t start = static_cast<uint32_t>(tb().cmd != nullptr ? tb().cmd[1] : 0) * 4;
            if (const int r = chkCmdRes(data); r != 0) {
                NFC_LOGE(TAGOPE_TAG, "check command response return code NG(ret=%d)", r);
                return failOperation(data, kTagOpeFailed);
            }
            return scanNext(data, ans, start, n);
        }
        default:
            NFC_LOGE(TAGOPE_TAG, "TAGOPE BUG not TagOpeState(state=%d)",
                     static_cast<int>(a.T2doState));
            return failOperation(data, kTagOpeFailed);
    }
}

// --- sector select ----------------------------------------------------------------------------

int sectorSelect(TagOpeData *data, uint8_t sector, uint32_t resume) {
    // Sends the first packet and notes where to go on. The caller's own progress must not have
    // moved yet, because readNext and writeNext are run again from the start once the sector is
    // selected.
    TagOpeType2Area &a = a2();
    NFC_LOGD(TAGOPE_TAG, "sectorNo=%d,nowSectorNo=%d", sector, a.currentSector);
    const uint8_t cmd[2] = {kSectorSelect, 0xFF};
    if (tagopeCommand(cmd, sizeof cmd) != 0) return -1;
    a.selectedSector = sector;
    a.selectStage = 1;
    a.afterSelectState = resume;
    a.pasiveAck = 1;
    return send(data, kSectorSelecting);
}

// The answer to a sector-select packet: 1 when packet 2 was sent, 0 when the select is done
// (T2doState back to the state that asked for it), -1 on failure.
int sectorSelectAnswer(TagOpeData *data) {
    TagOpeType2Area &a = a2();
    if (chkCmdRes(data) != 0) return -1;
    if (a.selectStage == 1) {
        const uint8_t cmd[4] = {a.selectedSector, 0, 0, 0};
        if (tagopeCommand(cmd, sizeof cmd) != 0) return -1;
        a.selectStage = 2;
        a.pasiveAck = 1;
        send(data, kSectorSelecting);
        return 1;
    }
    a.selectStage = 0;
    // Updated only after both packets, so a select that fails halfway leaves the old sector
    // number.
    a.currentSector = a.selectedSector;
    a.T2doState = a.afterSelectState;
    return 0;
}

// --- read -------------------------------------------------------------------------------------

uint32_t ndefValueStart() {
    const uint32_t lsize = static_cast<uint32_t>(TAGOPE_com_getTlvLSize(tb().ndefSize));
    return kDataStart + a2().tlvPosition + 1 + lsize;
}

// Both the first READ and each later one come through here. readAddr is the address in the whole
// memory; when it lies in another sector the select goes out first and this function runs again
// afterwards.
int readNext(TagOpeData *data) {
    TagOpeType2Area &a = a2();
    const uint32_t sector = a.readAddr / kSectorBytes;
    if (sector != a.currentSector) {
        if (sectorSelect(data, static_cast<uint8_t>(sector), kReading) < 0)
            return tagopeEnd(data, kTagOpeStepFailed);
        return kTagOpeContinue;
    }
    NFC_LOGD(TAGOPE_TAG, "nextReadNo=%d", static_cast<int>((a.readAddr / 4) % 256));
    // Page within the sector: address 1040 is page 260 of the memory and is sent as page 4 with
    // sector 1 selected.
    if (sendRead(data, (a.readAddr / 4) % 256, kReading) < 0)
        return tagopeEnd(data, kTagOpeStepFailed);
    return kTagOpeContinue;
}

int readStep(TagOpeData *data) {
    TagOpeType2Area &a = a2();
    TagopeTagInfoTbl &t = tb();
    NdefDataBuffer *buf = t.readBuffer;
    const uint32_t d = ndefValueStart();
    if (a.T2doState == kIdle) {
        t.readState = 1;
        // An empty NDEF needs no command, so the read ends at once.
        if (t.ndefSize == 0) {
            t.readState = 2;
            TAGOPE_com_setReturnInfo(data, kTagOpeOk, kDataRead);
            return kTagOpeEnd;
        }
        // A READ starts on a page, so the value's start is rounded down: a value at byte 18 is
        // read from 16, and the first two bytes are dropped below.
        a.readAddr = d / 4 * 4;
        return readNext(data);
    }
    if (a.T2doState == kSectorSelecting) {
        const int r = sectorSelectAnswer(data);
        if (r < 0) return tagopeEnd(data, kTagOpeStepFailed);
        if (r == 1) return kTagOpeContinue;
        return readNext(data);
    }
    if (a.T2doState != kReading) {
        NFC_LOGE(TAGOPE_TAG, "TAGOPE BUG not TagOpeState(state=%d)", static_cast<int>(a.T2doState));
        return tagopeEnd(data, kTagOpeStepFailed);
    }
    const uint8_t *ans = nullptr;
    const uint32_t n = tagopeAnswer(data, &ans);
    // Handled before chkCmdRes because it ends with a different result, so the command has to be
    // freed here.
    if (n == 0) {
        TAGOPE_com_free();
        NFC_LOGE(TAGOPE_TAG, "recv dataSize is 0");
        return tagopeEnd(data, kTagOpeFailed);
    }
    if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeStepFailed);
    // This answer covers readAddr .. readAddr + 15, but never past the end of its sector.
    const uint32_t sectorEnd = (a.readAddr / kSectorBytes + 1) * kSectorBytes;
    // Example: value at 18, 20 bytes long. The READ at 16 gives end = min(32, 1024, 38) = 32 and
    // from = 18, so 14 bytes are copied from index 2; the READ at 32 ends at 38 and adds the last
    // 6.
    const uint32_t end =
        std::min({a.readAddr + n, sectorEnd, d + static_cast<uint32_t>(t.ndefSize)});
    const uint32_t from = std::max(a.readAddr, d);
    if (end > from) {
        // Appends at buf->size, so the buffer must start with size 0 and have room for ndefSize
        // bytes.
        std::memcpy(buf->data + buf->size, ans + (from - a.readAddr), end - from);
        buf->size = static_cast<uint16_t>(buf->size + (end - from));
    }
    // Stops at the sector's end: a READ at 1016 moves on to 1024, not 1032, and readNext then
    // selects sector 1.
    a.readAddr = std::min(a.readAddr + n, sectorEnd);
    t.readSize = static_cast<uint16_t>(a.readAddr);
    if (buf->size >= t.ndefSize) {
        t.readState = 2;
        TAGOPE_com_setReturnInfo(data, kTagOpeOk, kDataRead);
        return kTagOpeEnd;
    }
    return readNext(data);
}

// --- write ------------------------------------------------------------------------------------

// Builds the TLV image from the start of the T byte's page: the bytes before T, T, a zero length
// field, the data and, when room is left in the data area, a Terminator TLV; the last page keeps
// the tag's own bytes after it where they are known.
bool buildImage() {
    TagOpeType2Area &a = a2();
    TagopeTagInfoTbl &t = tb();
    // Where T falls in its page: position 5 is byte 21, offset 1.
    const uint32_t off = (kDataStart + a.tlvPosition) % 4;
    const uint32_t lsize = static_cast<uint32_t>(TAGOPE_com_getTlvLSize(t.writeSize));
    const uint32_t used = off + 1 + lsize + t.writeSize;
    // True only if at least one byte is left after the value; a value that fills the area exactly
    // gets no Terminator.
    const bool term = a.tlvPosition + 1 + lsize + t.writeSize < dataArea();
    // Rounded up to whole pages, the unit of a WRITE. With offset 1, a one-byte length and 3 data
    // bytes, used is 6, the Terminator makes 7 and the image 8.
    const uint32_t len = (used + (term ? 1 : 0) + 3) / 4 * 4;
    if (len > kTmpWriteDataSize) return false;
    std::memset(g_tmpWriteData, 0, len);
    std::memcpy(g_tmpWriteData, a.tlvPage, std::min<uint32_t>(8, len));
    uint8_t *p = g_tmpWriteData + off;
    *p++ = kNdefTlv;
    // The length goes out as zero and is filled in only after all the data. Once the head is
    // written, a write that breaks off leaves an empty NDEF TLV and not a length over half-written
    // data.
    if (lsize == 3) {
        *p++ = 0xFF;
        *p++ = 0;
        *p++ = 0;
    } else {
        *p++ = 0;
    }
    std::memcpy(p, t.writeData, t.writeSize);
    p += t.writeSize;
    if (term) *p++ = kTerminator;
    NFC_LOGD(TAGOPE_TAG, term ? "write Term Flag OFF" : "write Term Flag ON");
    a.imageLength = len;
    // Tells the write to send two pages for the length. Offset 1 with a three-byte length reaches
    // byte 4, so it is 1; offset 0 with three bytes ends at byte 3, so it is 0.
    a.lengthNextPage = off + 1 + lsize > 4 ? 1 : 0;
    return true;
}

// The image's first page (or second) with the real length filled in.
void lengthPage(uint32_t which, uint8_t out[4]) {
    // Patches a copy, leaving the image itself with its zero length. In the long form 0xFF is
    // already at off + 1, and 300 becomes 01 2C after it.
    TagopeTagInfoTbl &t = tb();
    uint8_t head[8];
    std::memcpy(head, g_tmpWriteData, 8);
    const uint32_t off = (kDataStart + a2().tlvPosition) % 4;
    if (TAGOPE_com_getTlvLSize(t.writeSize) == 3) {
        head[off + 2] = static_cast<uint8_t>(t.writeSize >> 8);
        head[off + 3] = static_cast<uint8_t>(t.writeSize);
    } else {
        head[off + 1] = static_cast<uint8_t>(t.writeSize);
    }
    std::memcpy(out, head + which * 4, 4);
}

// The next page the write sends, a sector select before it, or the end.
int writeNext(TagOpeData *data) {
    // The order is all image pages, then the page or two with the real length, then the capability
    // container. For 3 bytes at position 0 that is pages 4, 5, 4 and 3.
    TagOpeType2Area &a = a2();
    TagopeTagInfoTbl &t = tb();
    const uint32_t tPage = (kDataStart + a.tlvPosition) / 4;
    uint32_t page = 0;
    uint8_t bytes[4];
    uint32_t state = kWriting;
    if (t.writeState == 1) {
        page = tPage + t.writeIndex / 4;
        std::memcpy(bytes, g_tmpWriteData + t.writeIndex, 4);
        NFC_LOGD(TAGOPE_TAG, "nextWriteBNo(%d)", static_cast<int>(page));
    } else if (a.finalStep == 0 || a.finalStep == 1) {
        page = tPage + a.finalStep;
        lengthPage(a.finalStep, bytes);
    } else {
        // Written last, so a tag prepared with a zero first byte gets its 0xE1 only when the data
        // and length are in place. Its own state lets the next answer end the operation.
        page = 3;
        const uint8_t cc[4] = {0xE1, a.cc1, static_cast<uint8_t>(a.cc2), a.cc3};
        std::memcpy(bytes, cc, 4);
        state = kLastWrite;
    }
    const uint32_t sector = page / 256;
    // Nothing has been advanced at this point, so the call after the select works out the same
    // page again. This also brings a write that ended in a higher sector back to sector 0 for page
    // 3.
    if (sector != a.currentSector) {
        if (sectorSelect(data, static_cast<uint8_t>(sector), kWriting) < 0) return -1;
        return kTagOpeContinue;
    }
    if (sendWrite(data, page % 256, bytes, state) < 0) return -1;
    // What was just sent moves the write on.
    if (t.writeState == 1) {
        t.writeIndex = static_cast<uint16_t>(t.writeIndex + 4);
        // The whole image has been sent. The answer to its last page is still checked by writeStep
        // before the first length page goes out.
        if (t.writeIndex >= a.imageLength) {
            t.writeState = 5;
            a.finalStep = 0;
        }
    } else if (a.finalStep == 0) {
        // Goes to the second length page only if the length field reaches into it, otherwise
        // straight to the capability container.
        a.finalStep = a.lengthNextPage ? 1 : 2;
    } else if (a.finalStep == 1) {
        a.finalStep = 2;
    } else {
        a.finalStep = 3;
    }
    return kTagOpeContinue;
}

int writeStep(TagOpeData *data) {
    TagOpeType2Area &a = a2();
    TagopeTagInfoTbl &t = tb();
    switch (a.T2doState) {
        case kIdle:
        case kFormatRead: {
            // Refusals here happen before any WRITE, so the tag is unchanged.
            if (const int r = TAGOPE_com_write_previousCheck(t.writeSize); r != 0) {
                NFC_LOGE(TAGOPE_TAG, "previousCheck fail(ret=%d)", r);
                return tagopeEnd(data, kTagOpeRefused);
            }
            // No data area known (no check, or a blank tag not prepared): nothing to write into.
            if (dataArea() == 0 || !buildImage()) return tagopeEnd(data, kTagOpeRefused);
            t.writeState = 1;
            t.writeIndex = 0;
            if (writeNext(data) < 0) {
                NFC_LOGE(TAGOPE_TAG, "createWriteTlvLengthCmd fail(ret=%d)", -1);
                return tagopeEnd(data, kTagOpeStepFailed);
            }
            return kTagOpeContinue;
        }
        case kSectorSelecting: {
            const int r = sectorSelectAnswer(data);
            if (r < 0) {
                NFC_LOGE(TAGOPE_TAG, "sectorSelectCmd fail(ret=%d)", r);
                return tagopeEnd(data, kTagOpeStepFailed);
            }
            if (r == 1) return kTagOpeContinue;
            if (writeNext(data) < 0) return tagopeEnd(data, kTagOpeStepFailed);
            return kTagOpeContinue;
        }
        case kWriting:
            // The previous WRITE must be acknowledged before the next is built; writeIndex and
            // finalStep already point past it, so a failed write cannot be resumed and ends.
            if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeStepFailed);
            if (writeNext(data) < 0) {
                NFC_LOGE(TAGOPE_TAG, "writeNDEF fail(ret=%d)", -1);
                return tagopeEnd(data, kTagOpeStepFailed);
            }
            return kTagOpeContinue;
        case kLastWrite:
            if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeStepFailed);
            // The stored picture of the tag changes only after the last page is acknowledged.
            t.ndefSize = t.writeSize;
            a.ndefTlvFound = 1;
            a.cc0 = 0xE1;
            return tagopeEnd(data, kTagOpeOk);
        default:
            NFC_LOGE(TAGOPE_TAG, "TAGOPE BUG not TagOpeState(state=%d)",
                     static_cast<int>(a.T2doState));
            return tagopeEnd(data, kTagOpeStepFailed);
    }
}

// --- read-only --------------------------------------------------------------------------------

int readOnlyStep(TagOpeData *data) {
    // Four steps: read page 0, write the container with CC3 0x0F, write page 2, record the new
    // state. CC0 to CC2 come from the stored values, so a check must have run before.
    TagOpeType2Area &a = a2();
    switch (a.T2doState) {
        case kIdle:
            if (tb().tagState == 3) {
                NFC_LOGE(TAGOPE_TAG, "READ ONLY TAG no write");
                return tagopeEnd(data, kTagOpeFailed);
            }
            if (sendRead(data, 0, kPage0Awaited) < 0) return tagopeEnd(data, kTagOpeFailed);
            return kTagOpeContinue;
        case kPage0Awaited: {
            const uint8_t *ans = nullptr;
            tagopeAnswer(data, &ans);
            if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeFailed);
            // The READ of page 0 returns pages 0 to 3, so page 2 starts at index 8. Its first two
            // bytes are needed again below.
            std::memcpy(a.page2, ans + 8, 4);
            std::memcpy(a.page3, ans + 12, 4);
            const uint8_t cc[4] = {a.cc0, a.cc1, static_cast<uint8_t>(a.cc2), 0x0F};
            if (sendWrite(data, 3, cc, kRoCcWritten) < 0) return tagopeEnd(data, kTagOpeFailed);
            return kTagOpeContinue;
        }
        case kRoCcWritten: {
            if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeFailed);
            // Comes after the container, because page 3 must still accept a write when it gets its
            // new CC3. The first two bytes are sent back as they were read.
            const uint8_t lock[4] = {a.page2[0], a.page2[1], 0xF8, 0xFF};
            if (sendWrite(data, 2, lock, kLastWrite) < 0) return tagopeEnd(data, kTagOpeFailed);
            return kTagOpeContinue;
        }
        case kLastWrite:
            if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeFailed);
            a.cc3 = 0x0F;
            tb().tagState = 3;
            return tagopeEnd(data, kTagOpeOk);
        default:
            NFC_LOGE(TAGOPE_TAG, "TAGOPE BUG not TagOpeState(state=%d)",
                     static_cast<int>(a.T2doState));
            return tagopeEnd(data, kTagOpeFailed);
    }
}

// --- blank-tag preparation and format ---------------------------------------------------------

int log2Floor(double v) { return static_cast<int>(std::floor(std::log2(v))); }

// The lock area's position byte for byte address `addr`: page address n from 15 down, exponent
// e = floor(log2(ceil(addr / n))), offset f = addr - n * 2^e; the first with f, e, n <= 15.
void lockPosition(uint32_t addr, int *page, int *offset, int *exponent) {
    *page = *offset = *exponent = 16;
    // Takes the largest n that fits; the outputs stay 16 if none does. For addr 192, n = 15 to 13
    // give e = 3 and offsets of 72 and more, then n = 12 gives q = 16, e = 4 and f = 192 - 12 * 16
    // = 0.
    for (int n = 15; n >= 1; --n) {
        const uint32_t q = (addr + static_cast<uint32_t>(n) - 1) / static_cast<uint32_t>(n);
        const int e = log2Floor(static_cast<double>(q));
        // Signed, since rounding q up can overshoot: addr 190 with n = 12 gives q = 16, e = 4 and
        // f = -2, which the test rejects.
        const int64_t f = static_cast<int64_t>(addr) - static_cast<int64_t>(n) * (int64_t{1} << e);
        if (f >= 0 && f <= 15 && e <= 15) {
            *page = n;
            *offset = static_cast<int>(f);
            *exponent = e;
            break;
        }
    }
    NFC_LOGD(TAGOPE_TAG, "pageAddr=%d,byteOffset=%d,bytePerPage=%d", *page, *offset, *exponent);
}

}  // namespace

// One step of the blank-tag preparation: 1 a WRITE was sent, 0 prepared, -1 failed.
int TAGOPE_type2_write_fmt_mifare(TagOpeData *data) {
    // ulFormatStep counts the WRITEs sent. formatStep calls this once to begin and again after
    // each accepted answer, until it returns 0.
    TagOpeType2Area &a = a2();
    const uint8_t *k = a.blankPages;
    if (a.ulVariant == 0) {
        if (a.ulFormatStep == 0) {
            // The first byte stays 0x00 for now; the write that follows the preparation puts 0xE1
            // there.
            const uint8_t cc[4] = {0x00, 0x11, 0x06, 0x00};
            if (sendWrite(data, 3, cc, kPrepWriting) < 0) return -1;
            a.ulFormatStep = 1;
            return 1;
        }
        a.cc0 = 0x00;
        a.cc1 = 0x11;
        a.cc2 = 0x06;
        a.cc3 = 0x00;
        a.tlvPosition = 0;
        return 0;
    }
    // From here the figures come from the bytes kept from pages 4 to 6. For example 01 00 gives a
    // blockSize of 16 and 00 08 gives 8 blocks, so extra is 128.
    const uint32_t blockSize = (static_cast<uint32_t>(k[2]) * 16) | k[3];
    const uint32_t blocks = (static_cast<uint32_t>(k[4]) * 16) | k[5];
    const uint32_t extra = (blockSize * blocks) % 65536;
    const uint32_t lockedUnits = k[6] * blockSize;
    if (extra == 0 || lockedUnits == 0) {
        // No memory size or lock unit to take a logarithm of: the tag cannot be prepared.
        NFC_LOGE(TAGOPE_TAG, "blank tag memory size is 0");
        return -1;
    }
    switch (a.ulFormatStep) {
        case 0: {
            // The area is extra plus 48 bytes: 128 gives 176 / 8 = 22. It covers bytes 16 to 191,
            // and the address handed to lockPosition, 128 + 64 = 192, is the first one after it.
            const uint8_t cc[4] = {0x00, 0x11, static_cast<uint8_t>(((extra + 48) % 2048) / 8),
                                   0x00};
            if (sendWrite(data, 3, cc, kPrepWriting) < 0) return -1;
            a.cc0 = 0x00;
            a.cc1 = 0x11;
            a.cc2 = cc[2];
            a.cc3 = 0x00;
            a.ulFormatStep = 1;
            return 1;
        }
        case 1: {
            int n, f, e;
            lockPosition(extra + 64, &n, &f, &e);
            // Type, length 3 and the first two value bytes; the third is the first byte of page 5.
            // For address 192 the position byte is 12 * 16 + 0 = 0xC0.
            const uint8_t tlv[4] = {0x01, 0x03, static_cast<uint8_t>(n * 16 + f), k[7]};
            if (sendWrite(data, 4, tlv, kPrepWriting) < 0) return -1;
            a.ulFormatStep = 2;
            return 1;
        }
        case 2: {
            int n, f, e;
            lockPosition(extra + 64, &n, &f, &e);
            const int perBit = log2Floor(static_cast<double>(lockedUnits));
            NFC_LOGD(TAGOPE_TAG, "bytesLockedPerLockBit=%d", perBit);
            // The first byte ends the TLV begun in page 4, one exponent in each half: 16 locked
            // units give 4, and with e = 4 the byte is 0x44. An empty NDEF TLV and a Terminator
            // follow.
            const uint8_t ctl[4] = {static_cast<uint8_t>((perBit & 0x0F) << 4 | (e & 0x0F)), 0x03,
                                    0x00, kTerminator};
            if (sendWrite(data, 5, ctl, kPrepWriting) < 0) return -1;
            a.ulFormatStep = 3;
            return 1;
        }
        default:
            // The TLV written before takes 5 bytes, so the NDEF TLV has its T byte at position 5,
            // the second byte of page 5.
            a.tlvPosition = 5;
            return 0;
    }
}

// True from a check that found the zero container until formatStep finishes the preparation and
// clears blankCc.
int TAGOPE_type2_chk_cc_mifare_uninit(void) {
    const TagOpeType2Area &a = a2();
    return a.mifareKind == 1 && a.blankCc == 1 ? 1 : 0;
}

int TAGOPE_type2_chk_mifare_tag(const uint8_t *bytes, uint32_t length) {
    return chkMifareTag(bytes, length);
}

namespace {

// Fetches the page where the NDEF TLV will start, so that the bytes before it survive. The size is
// worked out again because the check of a blank tag reported 0.
int formatRead(TagOpeData *data) {
    TagOpeType2Area &a = a2();
    a.formatBlockRead = 1;
    tb().maxNdefSize = ndefMaxSize();
    if (sendRead(data, (a.tlvPosition + kDataStart) / 4, kFormatRead) < 0) return -1;
    return kTagOpeContinue;
}

int formatStep(TagOpeData *data) {
    TagOpeType2Area &a = a2();
    TagopeTagInfoTbl &t = tb();
    if (a.T2doState == kIdle) {
        if (t.tagState == 3) {
            NFC_LOGE(TAGOPE_TAG, "READ ONLY TAG");
            return tagopeEnd(data, kTagOpeFailed);
        }
        // Starts the preparation from its first WRITE, even if an earlier format stopped partway.
        a.ulFormatStep = 0;
        if (TAGOPE_type2_chk_cc_mifare_uninit() == 1) {
            const int r = TAGOPE_type2_write_fmt_mifare(data);
            if (r < 0) return tagopeEnd(data, kTagOpeFailed);
            if (r == 1) return kTagOpeContinue;
        }
        if (formatRead(data) < 0) return tagopeEnd(data, kTagOpeFailed);
        return kTagOpeContinue;
    }
    if (a.T2doState == kPrepWriting) {
        if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeFailed);
        const int r = TAGOPE_type2_write_fmt_mifare(data);
        if (r < 0) return tagopeEnd(data, kTagOpeFailed);
        if (r == 1) return kTagOpeContinue;
        a.blankCc = 0;
        if (formatRead(data) < 0) return tagopeEnd(data, kTagOpeFailed);
        return kTagOpeContinue;
    }
    // formatBlockRead marks the one answer that belongs to the format itself. It is cleared below,
    // and every later answer goes directly to writeStep.
    if (a.T2doState == kFormatRead && a.formatBlockRead == 1) {
        const uint8_t *ans = nullptr;
        tagopeAnswer(data, &ans);
        if (chkCmdRes(data) != 0) return tagopeEnd(data, kTagOpeFailed);
        a.formatBlockRead = 0;
        std::memcpy(a.tlvPage, ans, 8);
        // The page read may hold anything where the TLV will stand. For position 5 this is index
        // 21 % 4 = 1.
        a.tlvPage[(a.tlvPosition + kDataStart) % 4] = kNdefTlv;
        g_formatBuffer.data = const_cast<uint8_t *>(g_type2FormatData);
        g_formatBuffer.size = sizeof g_type2FormatData;
        TAGOPE_com_storeWriteData(&g_formatBuffer);
    }
    const int r = writeStep(data);
    // The write has its own codes for a refusal or a failed step; a format reports each of them as
    // kTagOpeFailed.
    if (r == kTagOpeEnd && data->result != kTagOpeOk) data->result = kTagOpeFailed;
    return r;
}

}  // namespace

// --- procedures and presets -------------------------------------------------------------------

int TAGOPE_type2_checkProc(TagOpeData *data) { return checkStep(data); }
int TAGOPE_type2_readProc(TagOpeData *data) { return readStep(data); }
int TAGOPE_type2_writeProc(TagOpeData *data) { return writeStep(data); }
int TAGOPE_type2_setReadOnlyProc(TagOpeData *data) { return readOnlyStep(data); }
int TAGOPE_type2_doFormatProc(TagOpeData *data) { return formatStep(data); }

// Runs the ordinary check and derives the answer from its outcome together with formatNeeded,
// which checkCc and checkEnd set.
int TAGOPE_type2_isFormatProc(TagOpeData *data) {
    return tagopeFormatable(data, checkStep(data), &a2().formatNeeded);
}

namespace {
// Check, then the operation, in one procedure: the second part starts in the call that ends the
// check with success.
int checkThen(TagOpeData *data, int (*then)(TagOpeData *)) {
    TagOpeType2Area &a = a2();
    // While checkDone is 255, each call goes straight to the operation. A check that ends without
    // success ends the whole procedure, so the operation never starts on unknown positions.
    if (a.checkDone != 255) {
        const int r = checkStep(data);
        if (r != kTagOpeEnd) return r;
        if (data->result != kTagOpeOk) return r;
        a.checkDone = 255;
        // Otherwise the operation would take the check's last state for one of its own.
        a.T2doState = kIdle;
    }
    return then(data);
}
}  // namespace

int TAGOPE_type2_check_readProc(TagOpeData *data) { return checkThen(data, readStep); }
int TAGOPE_type2_check_writeProc(TagOpeData *data) { return checkThen(data, writeStep); }

namespace {
int preset(TagOpeCmdType op) {
    tb().tagType = kTagOpeType2;
    tb().cmdType = op;
    return 0;
}
}  // namespace

// Forgets the position and marks of an earlier tag. mifareKind is left alone; only the format
// query sets it.
int TAGOPE_preset_chkNDEF_type2(void) {
    TagOpeType2Area &a = a2();
    a.currentSector = 0;
    a.ndefTlvFound = 0;
    a.tlvPosition = 0;
    a.ndefAbsent = 0;
    a.formatNeeded = 0;
    return preset(kTagOpeCheck);
}
// This preset and the next two change only the type and command. The position, container and NDEF
// size found by an earlier check are what those operations work from.
int TAGOPE_preset_readData_type2(void) { return preset(kTagOpeRead); }
int TAGOPE_preset_writeData_type2(void) { return preset(kTagOpeWrite); }
int TAGOPE_preset_readOnly_type2(void) { return preset(kTagOpeReadOnly); }
int TAGOPE_preset_doFormat_type2(void) {
    // A format that broke off while waiting for its page read could have left this set.
    a2().formatBlockRead = 0;
    return preset(kTagOpeFormat);
}

// param holds the SAK, the UID length and then the UID; its third byte is read only when the
// length is not 0.
int TAGOPE_preset_isFormat_type2(const uint8_t *param, uint16_t) {
    if (param == nullptr) {
        NFC_LOGE(TAGOPE_TAG, "Parameter Error(tagParam=NULL)");
        return -1;
    }
    preset(kTagOpeIsFormat);
    tb().tagState = 0;
    const uint8_t sak = param[0], uidLength = param[1];
    // All three conditions must hold: a SAK of 0x00 passes, while 0x08 or 0x20 has a bit of 0x38
    // set and does not. Only kind 1 lets checkCc treat a zero container as a blank tag.
    const bool ultralight = uidLength > 0 && param[2] == 0x04 && (sak & 0x38) == 0;
    a2().mifareKind = ultralight ? 1 : 2;
    if (ultralight) NFC_LOGD(TAGOPE_TAG, "Detect Mifare Tag");
    return 0;
}
