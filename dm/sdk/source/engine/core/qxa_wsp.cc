/*
 * The WSP push header parser (see qxa_wsp.h). Every read is checked against the end of the input
 * or of the header block before it happens; offsets are summed in 64 bits so that a headers length
 * near 2^32 cannot wrap past the input.
 */
#include "dm/sdk/source/engine/core/qxa_wsp.h"

#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr uint8_t kHeaderSec = 0x91;
constexpr uint8_t kHeaderMac = 0x92;
constexpr uint8_t kHeaderApplicationId = 0xAF;
constexpr uint8_t kLengthQuote = 0x1F;
constexpr uint8_t kShortIntegerBit = 0x80;
constexpr int32_t kSecUserPinMac = 3;
constexpr uint32_t kEmptyMacHeaderLimit = 39;
constexpr uint32_t kMaxUintvarBytes = 5;
constexpr uint32_t kMaxLongIntegerBytes = 3;

bool isAcceptedShortType(uint8_t byte) {
    return byte == 0xB6 || byte == 0xC2 || byte == 0xC4 || byte == 0xD8;
}

// A WSP uintvar at data[pos]: 7 bits a byte, high bit set on every byte but the last. False when it
// runs past end or does not fit 32 bits.
bool readUintvar(const uint8_t *data, uint64_t end, uint64_t &pos, uint32_t &value) {
    uint64_t accumulated = 0;
    for (uint32_t i = 0; i < kMaxUintvarBytes; ++i) {
        if (pos >= end) return false;
        uint8_t byte = data[pos++];
        accumulated = (accumulated << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) {
            if (accumulated > UINT32_MAX) return false;
            value = static_cast<uint32_t>(accumulated);
            return true;
        }
    }
    return false;
}

// Content type at data[pos]: its code and byte count, or 0 bytes when it is refused.
uint32_t readContentType(const uint8_t *data, uint64_t length, uint64_t pos, uint32_t &code) {
    uint8_t first = data[pos];
    if (first & kShortIntegerBit) {
        if (!isAcceptedShortType(first)) return 0;
        code = first;
        return 1;
    }
    if (pos + 3 > length) return 0;
    if (first == kLengthQuote && isAcceptedShortType(data[pos + 2])) {
        code = data[pos + 2];
        return 3;
    }
    if (first == 0x02 && data[pos + 1] == 0x03 && data[pos + 2] == 0x18) {
        code = QXA_WSP_CT_LONG_FORM;
        return 3;
    }
    return 0;
}

int32_t securityTypeOf(uint8_t value) { return value >= 0x80 && value <= 0x83 ? value - 0x80 : -1; }

// Reads the headers in [pos, blockEnd). Stops quietly at a byte without the high bit or an unknown
// field code.
uint16_t readHeaders(const uint8_t *data, uint64_t length, uint64_t pos, uint64_t blockEnd,
                     uint32_t headersLength, QXA_WSP_Header &header) {
    while (pos < blockEnd) {
        uint8_t field = data[pos];
        if (!(field & kShortIntegerBit)) break;
        if (field == kHeaderSec) {
            if (pos + 2 > blockEnd) return QXA_ERR_INVALID_ARG;
            header.securityType = securityTypeOf(data[pos + 1]);
            pos += 2;
        } else if (field == kHeaderMac) {
            if (header.securityType == kSecUserPinMac && headersLength <= kEmptyMacHeaderLimit) {
                if (pos + 2 > blockEnd) return QXA_ERR_INVALID_ARG;
                if (data[pos + 1] != 0) return QXA_ERR_WSP_MAC;
                pos += 2;
            } else {
                if (pos + 2 + QXA_WSP_MAC_LENGTH > blockEnd) return QXA_ERR_INVALID_ARG;
                if (data[pos + 1 + QXA_WSP_MAC_LENGTH] != 0) return QXA_ERR_WSP_MAC;
                header.mac = reinterpret_cast<const char *>(data + pos + 1);
                pos += 2 + QXA_WSP_MAC_LENGTH;
            }
        } else if (field == kHeaderApplicationId) {
            if (pos + 2 > blockEnd) return QXA_ERR_INVALID_ARG;
            uint8_t value = data[pos + 1];
            if (value & kShortIntegerBit) {
                header.applicationId = value & 0x7F;
                pos += 2;
            } else {
                if (value > kMaxLongIntegerBytes) return QXA_ERR_INVALID_ARG;  // text or too long
                if (pos + 2 + value > blockEnd) return QXA_ERR_INVALID_ARG;
                uint32_t id = 0;
                for (uint32_t i = 0; i < value; ++i) id = (id << 8) | data[pos + 2 + i];
                header.applicationId = id;
                pos += 2 + value;
            }
        } else {
            break;
        }
        if (pos >= length) return QXA_ERR_INVALID_ARG;
    }
    return QXA_ERR_OK;
}

}  // namespace

extern "C" uint16_t QXA_WSP_parse(const uint8_t *data, uint32_t length, QXA_WSP_Header *header) {
    if (data == nullptr || header == nullptr) return QXA_ERR_NO_CONTEXT;
    if (length <= 3) return QXA_ERR_INVALID_ARG;
    *header = QXA_WSP_Header{};
    header->securityType = -1;
    header->transactionId = data[0];
    if (data[1] != QXA_WSP_PDU_PUSH) return QXA_ERR_INVALID_ARG;

    uint64_t pos = 2;
    uint32_t headersLength = 0;
    if (!readUintvar(data, length, pos, headersLength)) return QXA_ERR_INVALID_ARG;
    const uint64_t typeStart = pos;
    if (typeStart >= length) return QXA_ERR_INVALID_ARG;
    uint32_t code = 0;
    uint32_t typeBytes = readContentType(data, length, typeStart, code);
    if (typeBytes == 0 || headersLength < typeBytes) return QXA_ERR_INVALID_ARG;
    if (typeStart + typeBytes >= length) return QXA_ERR_INVALID_ARG;
    header->contentType = code;

    const uint64_t bodyStart = typeStart + headersLength;
    if (bodyStart >= length) return QXA_ERR_INVALID_ARG;  // the header block and one body byte
    uint16_t result =
        readHeaders(data, length, typeStart + typeBytes, bodyStart, headersLength, *header);
    if (result != QXA_ERR_OK) return result;
    header->body = data + bodyStart;
    header->bodyLength = static_cast<uint32_t>(length - bodyStart);
    return QXA_ERR_OK;
}

extern "C" uint16_t QXA_WSP_pushBody(const uint8_t *data, uint32_t length, const uint8_t **body,
                                     uint32_t *bodyLength) {
    *body = data;
    *bodyLength = length;
    QXA_WSP_Header header = {};
    if (data == nullptr || QXA_WSP_parse(data, length, &header) != QXA_ERR_OK) return QXA_ERR_OK;
    if (header.contentType == QXA_WSP_CT_BOOTSTRAP) return QXA_ERR_PUSH_REFUSED;
    *body = header.body;
    *bodyLength = header.bodyLength;
    return QXA_ERR_OK;
}
