/*
 * What the process manager calls of the LLCP glue: the data upcalls, the general bytes and the
 * parameter record (llcp.h). An upcall's 3 means no LLCP layer is waiting for that data yet.
 */
#pragma once

#include <cstdint>

#include "nfc/library/nfc_lib_types.h"
#include "nfc/library/llcp.h"  // the LLCP glue
#include "nfc/library/procmgr.h"

constexpr int kLlcpAbsent = 3;  // an upcall with nothing registered
constexpr size_t kGeneralBytesMax = 48;
