/*
 * The client's record of a SIM transaction, as the adapter fills it when the SIM reports one. It
 * is part of the library's client interface (nfc/library/nfc_lib_types.h includes it); it lives at
 * the controller's layer because the adapter writes it through the process manager's pointer.
 */
#pragma once

#include <cstdint>

// The client registers two buffers of kUimTransactionBufferSize bytes each; the adapter writes at
// most that many into either.
struct UimTransactionData {
    uint8_t aidLength;
    uint8_t *aid;
    uint8_t parameterLength;
    uint8_t *parameter;
};
constexpr unsigned kUimTransactionBufferSize = 255;
