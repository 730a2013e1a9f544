/*
 * The process manager's raw exchange with the activated tag (see procmgr.h): the largest frame
 * the client may send, by target type and frame kind (1 NFC-A, 2 NFC-B, 3 ISO-DEP, 4 NFC-F). The
 * tag operations ask it too, for the send limit of the tag facts.
 */
#include "nfc/controller/ahconv.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/library/procmgr.h"
#include "nfc/library/procmgr_state.h"

namespace {

constexpr uint16_t kIsoDepMax = 261;
// Frame sizes FSC of ISO/IEC 14443-4 for FSCI 0 to 8.
constexpr uint16_t kFsc[9] = {16, 24, 32, 40, 48, 64, 96, 128, 256};

// Type 4B over ISO-DEP: the frame size the card announced, times the blocks MBLI allows.
int sizeType4B(const TagReaderDiscoverParam &d, uint16_t *out) {
    const uint8_t mbli = d.v.b.attribLength > 0 ? static_cast<uint8_t>(d.v.b.attrib[0] >> 4) : 0;
    if (mbli == 0) {
        *out = kIsoDepMax;
        return kPmOk;
    }
    const uint8_t fsci = static_cast<uint8_t>(d.v.b.protocolInfo[1] >> 4);
    if (fsci > 8) return kPmFail;
    const uint16_t m = mbli == 1 ? 1 : static_cast<uint16_t>(2u << (mbli - 1));
    const uint16_t size = static_cast<uint16_t>(kFsc[fsci] * m - 3);
    *out = size >= 262 ? kIsoDepMax : size;
    return kPmOk;
}

}  // namespace

extern "C" int PROCMGR_getDataSizeToRf(int32_t kind, uint16_t *out) {
    if (out == nullptr) return kPmBadArgument;
    const TagReaderDiscoverParam *d = AHCONV_getDiscoverParam_tagReader();
    const uint32_t target = d != nullptr ? d->targetType : 255;
    uint16_t size = 0;
    switch (target) {
        case 0:
            size = kind == 1 ? 255 : 0;
            break;
        case 1:
            size = kind == 1 ? 261 : 0;
            break;
        case 2:
        case 3:
            size = kind == 4 ? 254 : 0;
            break;
        case 4:
            size = kind == 1 ? 285 : kind == 3 ? kIsoDepMax : 0;
            break;
        case 5:
            if (kind == 2) size = 285;
            if (kind == 3) return sizeType4B(*d, out);
            break;
        default:
            return kPmNotNow;
    }
    if (size == 0) return kPmBadArgument;
    *out = size;
    return kPmOk;
}
