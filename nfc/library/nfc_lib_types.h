/*
 * The records that cross the NFC library's client interface. The client owns every one of them;
 * the library keeps pointers to the registered ones and never frees them. On the phone these are
 * 32-bit layouts; here each keeps its field order at this machine's widths (pointers are 8 bytes),
 * and a compile-only test pins the 32-bit offsets. DiscoveredTagInfo is a byte layout whose
 * offsets are the same everywhere.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "nfc/controller/uim_transaction.h"  // UimTransactionData

// The client's LLCP link parameters, copied by the process manager at start.
struct LlcpLinkParam {
    uint8_t lto;      // link timeout of the general bytes
    uint16_t second;  // kept with the record, read by nothing
    uint16_t wks;     // well-known-service bit map of the general bytes
    uint8_t option;   // kept with the record, read by nothing
};

// One side of a raw exchange: the bytes and their count. A receive buffer holds
// kTransceiveReceiveSize bytes; the library never writes more into it.
struct TransceiveBuffer {
    uint8_t *data;
    uint16_t length;
};
constexpr size_t kTransceiveReceiveSize = 317;

// An NDEF message buffer: its size and its bytes.
struct NdefDataBuffer {
    uint16_t size;
    uint8_t *data;
};

// Byte offsets of the client's DiscoveredTagInfo. The 32-bit fields are in the processor's byte
// order; ATQA and the system code are stored high byte first.
constexpr size_t kDtiResult = 0;
constexpr size_t kDtiClass = 4;
constexpr size_t kDtiSubKind = 8;
constexpr size_t kDtiIdLength = 12;
constexpr size_t kDtiId = 13;
constexpr size_t kDtiSak = 23;
constexpr size_t kDtiAtqa = 24;
constexpr size_t kDtiHistLength = 26;  // type 4A; the bytes follow from 27
constexpr size_t kDtiHist = 27;
constexpr size_t kDtiProtocolInfo = 27;  // type 4B, 3 bytes
constexpr size_t kDtiAttribLength = 30;  // type 4B; the further answer bytes follow from 31
constexpr size_t kDtiAttrib = 31;
constexpr size_t kDtiSystemCode = 31;  // type 3
// The client's buffer holds the longest variable field: 255 bytes after offset 31. The library
// never writes past this size, whatever length the controller reports.
constexpr size_t kDiscoveredTagInfoSize = kDtiAttrib + 255;

struct DiscoveredTagInfo {
    uint8_t bytes[kDiscoveredTagInfoSize];
};

// Tag classes and sub-kinds of DiscoveredTagInfo.
constexpr int32_t kTagClassType1 = 0;
constexpr int32_t kTagClassType2 = 1;
constexpr int32_t kTagClassType3 = 2;
constexpr int32_t kTagClassType4 = 3;
constexpr int32_t kSubKindType12 = 0;
constexpr int32_t kSubKindType3 = 2;
constexpr int32_t kSubKindType4A = 3;
constexpr int32_t kSubKindType4B = 4;
