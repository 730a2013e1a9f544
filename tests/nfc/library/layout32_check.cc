// Compile-only check of the client records on the phone's 32-bit target (built with -m32): every
// field at the offset the client and the library share. A wrong field order or width in the
// public record header fails this file's compilation.
#include <stddef.h>

#include "nfc/library/nfc_lib_types.h"

static_assert(sizeof(void *) == 4, "build this check with -m32");

#define NFC_AT(record, field, offset) static_assert(offsetof(record, field) == (offset), #field)

NFC_AT(LlcpLinkParam, lto, 0);
NFC_AT(LlcpLinkParam, second, 2);
NFC_AT(LlcpLinkParam, wks, 4);
NFC_AT(LlcpLinkParam, option, 6);
NFC_AT(UimTransactionData, aidLength, 0);
NFC_AT(UimTransactionData, aid, 4);
NFC_AT(UimTransactionData, parameterLength, 8);
NFC_AT(UimTransactionData, parameter, 12);
NFC_AT(TransceiveBuffer, data, 0);
NFC_AT(TransceiveBuffer, length, 4);
NFC_AT(NdefDataBuffer, size, 0);
NFC_AT(NdefDataBuffer, data, 4);
static_assert(sizeof(DiscoveredTagInfo) == kDiscoveredTagInfoSize);
static_assert(kDtiHist + 255 <= kDiscoveredTagInfoSize &&
              kDtiAttrib + 255 <= kDiscoveredTagInfoSize);
