/*
 * LLCP PDU utilities: the 2-byte header and the sequence byte, TLV parameters, the MIUX and RW
 * encodings, and the byte ring of the connection-oriented sockets' linear receive buffers. Every
 * TLV operation checks its bounds against the descriptor's length before touching a byte.
 */
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/llcp.h"

namespace {
constexpr char kTag[] = "LLCP";
}

// Reads one TLV at *offset and moves *offset past it, so repeated calls walk a parameter list. The
// value isn't copied: value->buffer points into the input and lives only as long as it does. A
// failed call leaves *offset and the outputs untouched. An offset exactly at the end also returns
// kLlcpInvalid, so the end of a list looks the same as a malformed one.
extern "C" NFCSTATUS phFriNfc_Llcp_DecodeTLV(const phNfc_sData_t *buffer, uint32_t *offset,
                                             uint8_t *type, phNfc_sData_t *value) {
    NFC_LOGD(kTag, "%s:start", __func__);
    if (buffer == nullptr || offset == nullptr || type == nullptr || value == nullptr ||
        buffer->buffer == nullptr) {
        NFC_LOGD(kTag, "%s:end1", __func__);
        return kLlcpInvalid;
    }
    const uint32_t at = *offset;
    if (at > buffer->length) {
        NFC_LOGD(kTag, "%s:end2", __func__);
        return kLlcpInvalid;
    }
    // The check above keeps this unsigned subtraction from wrapping, and this one does the same
    // for the subtraction of 2 below.
    if (buffer->length - at < 2) {
        NFC_LOGD(kTag, "%s:end3", __func__);
        return kLlcpInvalid;
    }
    const uint8_t length = buffer->buffer[at + 1];
    // With length 4 and offset 0, the bytes 02 02 07 FF leave 2 after the header, so a length byte
    // of 2 passes and 3 is refused.
    if (buffer->length - at - 2 < length) {
        NFC_LOGD(kTag, "%s:end4", __func__);
        return kLlcpInvalid;
    }
    *type = buffer->buffer[at];
    value->buffer = buffer->buffer + at + 2;
    value->length = length;
    *offset = at + 2 + length;
    NFC_LOGD(kTag, "%s:end5", __func__);
    return kLlcpOk;
}

// Here buffer->length is the capacity and isn't changed; the caller learns how much is filled from
// *offset.
extern "C" NFCSTATUS phFriNfc_Llcp_EncodeTLV(phNfc_sData_t *buffer, uint32_t *offset, uint8_t type,
                                             uint8_t length, const uint8_t *value) {
    NFC_LOGD(kTag, "%s:start", __func__);
    if (buffer == nullptr || offset == nullptr || buffer->buffer == nullptr ||
        (length != 0 && value == nullptr)) {
        NFC_LOGD(kTag, "%s:end1", __func__);
        return kLlcpInvalid;
    }
    const uint32_t at = *offset;
    if (at > buffer->length || buffer->length - at < 2u + length) {
        NFC_LOGD(kTag, "%s:end2", __func__);
        return kLlcpInvalid;
    }
    buffer->buffer[at] = type;
    buffer->buffer[at + 1] = length;
    // The length test keeps a null value, accepted for an empty TLV, away from memmove.
    if (length != 0) std::memmove(buffer->buffer + at + 2, value, length);
    *offset = at + 2 + length;
    NFC_LOGD(kTag, "%s:end3", __func__);
    return kLlcpOk;
}

// Extends a TLV already in the buffer: tlvOffset is its type byte, *offset the place for the added
// bytes. The TLV must be the last one written, with *offset right after its value, which isn't
// verified. For a TLV at 0 with length 2 and *offset 4, appending 3 bytes makes the length 5 and
// *offset 7.
extern "C" NFCSTATUS phFriNfc_Llcp_AppendTLV(phNfc_sData_t *buffer, uint32_t tlvOffset,
                                             uint32_t *offset, uint8_t length,
                                             const uint8_t *value) {
    NFC_LOGD(kTag, "%s:start", __func__);
    if (buffer == nullptr || offset == nullptr || buffer->buffer == nullptr ||
        (length != 0 && value == nullptr)) {
        NFC_LOGD(kTag, "%s:end1", __func__);
        return kLlcpInvalid;
    }
    const uint32_t at = *offset;
    // The TLV's length byte lies before the offset; its value must keep to one length byte.
    if (at > buffer->length || buffer->length - at < length || tlvOffset + 1 >= buffer->length ||
        tlvOffset + 1 >= at || buffer->buffer[tlvOffset + 1] + length > 0xFF) {
        NFC_LOGD(kTag, "%s:end2", __func__);
        return kLlcpInvalid;
    }
    // The cast can't truncate, since the sum was checked: 250 + 5 is accepted, 250 + 6 refused.
    buffer->buffer[tlvOffset + 1] = static_cast<uint8_t>(buffer->buffer[tlvOffset + 1] + length);
    if (length != 0) std::memmove(buffer->buffer + at, value, length);
    *offset = at + length;
    NFC_LOGD(kTag, "%s:end3", __func__);
    return kLlcpOk;
}

// Writes the low 11 bits, high byte first, and silently drops the rest: 0x1234 becomes 02 34.
extern "C" void phFriNfc_Llcp_EncodeMIUX(uint16_t miux, uint8_t *out) {
    if (out == nullptr) return;
    out[0] = static_cast<uint8_t>((miux >> 8) & 0x07);
    out[1] = static_cast<uint8_t>(miux & 0xFF);
}

// Clears the upper four bits in place, so 0x1F becomes 0x0F.
extern "C" void phFriNfc_Llcp_EncodeRW(uint8_t *rw) {
    if (rw != nullptr) *rw &= 0x0F;
}

// Packs 6 bits of DSAP, 4 of PTYPE and 6 of SSAP, with PTYPE split across the two bytes. DSAP 4,
// PTYPE 12 and SSAP 32 give 13 20 in hex. The caller must provide two writable bytes at offset;
// the return value is the count to advance by.
extern "C" uint32_t phFriNfc_Llcp_Header2Buffer(const phFriNfc_Llcp_sPacketHeader_t *header,
                                                uint8_t *buffer, uint32_t offset) {
    const phFriNfc_Llcp_sPacketHeader_t h = *header;
    buffer[offset] = static_cast<uint8_t>(llcpDsap(h) << 2 | llcpPtype(h) >> 2);
    buffer[offset + 1] = static_cast<uint8_t>((llcpPtype(h) & 3) << 6 | llcpSsap(h));
    return 2;
}

extern "C" uint32_t phFriNfc_Llcp_Buffer2Header(const uint8_t *buffer, uint32_t offset,
                                                phFriNfc_Llcp_sPacketHeader_t *header) {
    const uint8_t b0 = buffer[offset];
    const uint8_t b1 = buffer[offset + 1];
    *header = llcpHeader(b0 >> 2, static_cast<uint8_t>((b0 & 3) << 2 | b1 >> 6), b1 & 0x3F);
    return 2;
}

// The nibbles swap places: N(S) is the low one in the record but the high one on the wire. N(S) 3
// and N(R) 5 are 0x53 in the record and 0x35 in the buffer.
extern "C" uint32_t phFriNfc_Llcp_Sequence2Buffer(const phFriNfc_Llcp_sPacketSequence_t *sequence,
                                                  uint8_t *buffer, uint32_t offset) {
    const uint8_t ns = sequence->value & 0x0F;
    const uint8_t nr = (sequence->value >> 4) & 0x0F;
    buffer[offset] = static_cast<uint8_t>(ns << 4 | nr);
    return 1;
}

extern "C" uint32_t phFriNfc_Llcp_Buffer2Sequence(const uint8_t *buffer, uint32_t offset,
                                                  phFriNfc_Llcp_sPacketSequence_t *sequence) {
    const uint8_t b = buffer[offset];
    sequence->value = static_cast<uint8_t>((b >> 4) | (b & 0x0F) << 4);
    return 1;
}

// --- the byte ring ------------------------------------------------------------------------------

extern "C" void phFriNfc_Llcp_CyclicFifoInit(phFriNfc_Llcp_CyclicFifoBuffer *fifo, uint8_t *buffer,
                                             uint32_t size) {
    fifo->pbufferStart = buffer;
    // The end pointer is the last byte itself, not one past it, so size must be at least 1.
    fifo->pbufferEnd = buffer + size - 1;
    fifo->pIn = buffer;
    fifo->pOut = buffer;
    fifo->bFull = 0;
}

extern "C" void phFriNfc_Llcp_CyclicFifoClear(phFriNfc_Llcp_CyclicFifoBuffer *fifo) {
    // Equal pointers with bFull clear mean an empty ring; the stored bytes aren't erased.
    fifo->pIn = fifo->pbufferStart;
    fifo->pOut = fifo->pbufferStart;
    fifo->bFull = 0;
}

namespace {
uint8_t *ringNext(const phFriNfc_Llcp_CyclicFifoBuffer *fifo, uint8_t *p) {
    return p == fifo->pbufferEnd ? fifo->pbufferStart : p + 1;
}
uint32_t ringSize(const phFriNfc_Llcp_CyclicFifoBuffer *fifo) {
    return static_cast<uint32_t>(fifo->pbufferEnd - fifo->pbufferStart) + 1;
}
}  // namespace

// Stores as many bytes as fit and returns that count, never overwriting unread data. pIn names the
// last byte written, so it advances before the store and the first byte after init lands at
// pbufferStart + 1.
extern "C" uint32_t phFriNfc_Llcp_CyclicFifoWrite(phFriNfc_Llcp_CyclicFifoBuffer *fifo,
                                                  const uint8_t *data, uint32_t count) {
    uint32_t n = 0;
    while (n < count && !fifo->bFull) {
        fifo->pIn = ringNext(fifo, fifo->pIn);
        // Catching up with pOut means this byte takes the last free place. In a ring of 4, the
        // fourth unread byte sets bFull and is still stored.
        if (fifo->pIn == fifo->pOut) fifo->bFull = 1;
        *fifo->pIn = data[n++];
    }
    return n;
}

extern "C" uint32_t phFriNfc_Llcp_CyclicFifoFifoRead(phFriNfc_Llcp_CyclicFifoBuffer *fifo,
                                                     uint8_t *buffer, uint32_t count) {
    uint32_t n = 0;
    // Equal pointers mean empty or full, and only bFull tells them apart; that lets the ring use
    // its whole size.
    while (n < count && (fifo->pOut != fifo->pIn || fifo->bFull)) {
        fifo->pOut = ringNext(fifo, fifo->pOut);
        buffer[n++] = *fifo->pOut;
        // Each byte read frees a place. If the flag stayed set, this loop would go on past the
        // last unread byte.
        fifo->bFull = 0;
    }
    return n;
}

extern "C" uint32_t phFriNfc_Llcp_CyclicFifoUsage(const phFriNfc_Llcp_CyclicFifoBuffer *fifo) {
    if (fifo->bFull) return ringSize(fifo);
    if (fifo->pIn >= fifo->pOut) return static_cast<uint32_t>(fifo->pIn - fifo->pOut);
    // The negative difference wraps as unsigned and adding the size brings it back: in a ring of 8
    // with pIn at 2 and pOut at 6, -4 + 8 gives 4.
    return static_cast<uint32_t>(fifo->pIn - fifo->pOut) + ringSize(fifo);
}

extern "C" uint32_t phFriNfc_Llcp_CyclicFifoAvailable(const phFriNfc_Llcp_CyclicFifoBuffer *fifo) {
    if (fifo->bFull) return 0;
    const auto diff = static_cast<uint32_t>(fifo->pOut - fifo->pIn);
    // Equal pointers can only mean empty here, so they yield the whole size.
    return fifo->pIn >= fifo->pOut ? diff + ringSize(fifo) : diff;
}
