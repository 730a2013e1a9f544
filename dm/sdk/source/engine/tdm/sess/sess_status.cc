/*
 * Engine results to SyncML status codes (sess_status.h): one table, read by the item mapping and
 * by the plain lookup alike, so that the tree, the handlers and the Get answers never disagree.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_status.h"

#include "dm/sdk/source/engine/syncml/sml/sml_def.h"
#include "dm/sdk/source/engine/tdm/sess/sess_get.h"
#include "dm/sdk/source/engine/tdm/sess/sess_largeobj.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;

// Results an Exec handler or an external node uses to hand back a SyncML status of its own.
constexpr int16_t kSynchronousFirst = TREE_RESULT_STATUS_BASE;
constexpr int16_t kSynchronousLast = TREE_RESULT_STATUS_LAST;

// Two results the table maps that no module of the engine returns itself; the servers' own
// handlers and external nodes may.
constexpr uint16_t kForbiddenResult = 0x600D;
constexpr uint16_t kDeleteWithoutArchive = 0x7210;

constexpr uint16_t kStatusUnmapped = 500;

struct StatusRow {
    uint16_t result;
    uint16_t status;
};

// Rows grouped by status, a status's rows together; clang-format keeps the grouping.
// clang-format off
constexpr StatusRow kTable[] = {
    {QXA_ERR_OK, 200}, {SESS_ERR_ITEM_STATUS_SET, 200},
    {QXA_ERR_FAILURE, 500}, {QXA_ERR_NO_MEMORY, 500}, {QXA_ERR_BUFFER_TOO_SMALL, 500},
    {QXA_ERR_INVALID_ARG, 500}, {QXA_ERR_ENDED_BY_ENGINE, 500}, {QXA_ERR_STORAGE, 500},
    {TREE_ERR_NODE_EXISTS, 418},
    {QXA_ERR_NODE_MISSING, 404}, {TREE_ERR_PARENT_MISSING, 404}, {SML_ERR_UNKNOWN_RECORD, 404},
    {TREE_ERR_NOT_INTERIOR, 405}, {TREE_ERR_NOT_LEAF, 405}, {TREE_ERR_PERMANENT, 405},
    {QXA_ERR_OPERATION_REFUSED, 405}, {TREE_ERR_READ_ONLY_PROPERTY, 405},
    {QXA_ERR_UNEXPECTED_EVENT, 405},
    {TREE_ERR_BAD_PROPERTY, 406}, {QXA_ERR_NOT_SUPPORTED, 406},
    {kForbiddenResult, 403}, {TREE_ERR_NO_READ_CB, 403}, {TREE_ERR_NO_WRITE_CB, 403},
    {TREE_ERR_NOT_EXECUTABLE, 403},
    {TREE_ERR_ACL_REFUSED, 425},
    {SESS_ERR_TOO_LARGE, 413},
    {kDeleteWithoutArchive, 210},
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
