/*
 * Engine results to SyncML status codes (sess_status.h): one table, read by the item mapping and
 * by the plain lookup alike, so that the tree, the handlers and the Get answers never disagree.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_status.h"

#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/pkg/util/logger.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;

// Results an Exec handler or an external node uses to hand back a SyncML status of its own.
constexpr int16_t kSynchronousFirst = 0x3000;
constexpr int16_t kSynchronousLast = 0x3FFF;

constexpr uint16_t kStatusUnmapped = 500;

struct StatusRow {
    uint16_t result;
    uint16_t status;
};

// Rows grouped by status; clang-format keeps one group per line.
// clang-format off
constexpr StatusRow kTable[] = {
    {0x0000, 200}, {0x610C, 200},
    {0x0010, 500}, {0x0011, 500}, {0x6000, 500}, {0x6001, 500}, {0x600A, 500}, {0x6402, 500},
    {0x6002, 418},
    {0x6003, 404}, {0x6004, 404}, {0x7001, 404},
    {0x6005, 405}, {0x6006, 405}, {0x6008, 405}, {0x6009, 405}, {0x600E, 405}, {0x6401, 405},
    {0x6007, 406}, {0x6103, 406},
    {0x600D, 403}, {0x6013, 403}, {0x6014, 403}, {0x6015, 403},
    {0x6012, 425},
    {0x610D, 413},
    {0x7210, 210},
};
// clang-format on

// The status of a result; *synchronous tells whether it came from the 0x3000 range.
uint16_t lookup(uint16_t result, bool *synchronous) {
    *synchronous = false;
    const int16_t signedResult = static_cast<int16_t>(result);
    if (signedResult >= kSynchronousFirst && signedResult <= kSynchronousLast) {
        *synchronous = true;
        return static_cast<uint16_t>(signedResult - kSynchronousFirst);
    }
    for (const StatusRow &row : kTable) {
        if (row.result == result) return row.status;
    }
    QXA_LOG_ERROR(kLog, "Mapping unexpected error code 0x%x\n", result);
    return kStatusUnmapped;
}

}  // namespace

extern "C" {

void SESS_mapErrorCodeToSyncML(uint16_t result, SESS_Item *item) {
    QXA_ASSERT(item != nullptr);
    bool synchronous = false;
    item->statusCode = lookup(result, &synchronous);
    if (synchronous) item->synchronousExec = 1;
}

uint16_t SESS_errorCodeToSyncML(uint16_t result) {
    SESS_Item scratch{};
    SESS_mapErrorCodeToSyncML(result, &scratch);
    return static_cast<uint16_t>(scratch.statusCode);
}

}  // extern "C"
