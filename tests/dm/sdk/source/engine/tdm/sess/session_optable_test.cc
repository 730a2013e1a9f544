// The session operation table as the session context fills it: every one of the 29 slots, in
// order, holds its default function (or stays empty where no default exists), and the package-1
// items creator defaults to the device-information walk.
#include <gtest/gtest.h>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_get.h"
#include "dm/sdk/source/engine/tdm/sess/sess_header.h"
#include "dm/sdk/source/engine/tdm/sess/sess_intake.h"
#include "dm/sdk/source/engine/tdm/sess/sess_largeobj.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/engine/tdm/sess/sess_setup.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/engine/tdm/sess/session.h"
#include "dm/sdk/source/pkg/util/context.h"

namespace {

// A slot as an untyped address, so that one table of expectations covers every signature.
template <typename F>
const void *address(F f) {
    // C++ supports turning a function pointer into an object pointer only conditionally, though
    // POSIX systems rely on it for dlsym. The address is compared, never called, and an empty slot
    // comes out as a null pointer.
    return reinterpret_cast<const void *>(f);
}

// Each row pairs a field read by name with the function it must hold. The size assertion stops the
// build when a slot is added or removed, so the record, the table and the count of 29 have to be
// changed together.
TEST(SessionOperationTable, EverySlotHoldsItsDefaultInOrder) {
    SESS_VTable t;
    // The table starts uninitialized on purpose of nothing else filling it: the rows that expect
    // null hold only if initOpsTable writes the empty slots as well as the filled ones.
    initOpsTable(&t);
    const struct {
        int slot;
        const void *actual;
        const void *expected;
    } slots[] = {
        {0, address(t.initQueues), address(SESS_initQueues)},
        {1, address(t.destroyQueues), address(SESS_destroyQueues)},
        {2, address(t.dumpQueues), address(SESS_dumpQueues)},
        {3, address(t.alertNoEndOfData), address(SESS_alertNoEndOfData)},
        {4, address(t.sessInit), address(TDM_SESS_init)},
        {5, address(t.sessTerminate), address(TDM_SESS_terminate)},
        {6, address(t.sessPostTerminate), address(TDM_SESS_postTerminate)},
        {7, address(t.getAuthType), address(SESS_getAuthType)},
        {8, address(t.getDevIdUri), address(SESS_getDevIdUri)},
        {9, address(t.getProtoAndVersion), address(SESS_UTIL_getProtoAndVersion)},
        {10, address(t.handleAdd), address(SESS_genericHandleCmd)},
        {11, address(t.handleAlert), nullptr},
        {12, address(t.handleGet), address(SESS_handleGetCmd)},
        {13, address(t.handleDelete), address(SESS_genericHandleCmd)},
        {14, address(t.handleExec), address(SESS_handleExecCmd)},
        {15, address(t.handleLargeObject), address(SESS_handleLargeObject)},
        {16, address(t.handlePkg2Status), address(SESS_handlePkg2StatusCmd)},
        {17, address(t.handleReplace), address(SESS_genericHandleCmd)},
        {18, address(t.handleStatus), address(SESS_handleStatusCmd)},
        {19, address(t.isProtocolDm112), address(SESS_isProtocolDm112)},
        {20, address(t.handleOther), nullptr},
        {21, address(t.validateCmd), address(SESS_validateCmd)},
        {22, address(t.prepareAlert), address(SESS_prepareAlert)},
        {23, address(t.preparePkg1), address(SESS_preparePkg1)},
        {24, address(t.prepareResultQ), address(SESS_prepareResultQ)},
        {25, address(t.protoToSmlVersion), address(SESS_protoToSmlVersion)},
        {26, address(t.verifyProtocol), address(tdmVerifyProtocol)},
        {27, address(t.verifyProtocolVersion), address(tdmVerifyProtocolVersion)},
        {28, address(t.statusExtra), nullptr},
    };
    // The record has exactly the 29 slots, in this order.
    static_assert(sizeof(SESS_VTable) == 29 * sizeof(void *));
    // Counts the rows as they pass, so a row left out, repeated or out of order shows up as a slot
    // number that differs from the counter.
    int next = 0;
    for (const auto &s : slots) {
        EXPECT_EQ(s.slot, next++);
        // EXPECT lets the loop go on after a mismatch, so one run names each wrong slot.
        EXPECT_EQ(s.actual, s.expected) << "slot " << s.slot;
        if (s.expected != nullptr) {
            EXPECT_NE(s.actual, nullptr) << "slot " << s.slot;
        }
    }
    // Catches rows missing at the end of the table, which the comparison inside the loop can't
    // notice.
    EXPECT_EQ(next, 29);
}

// Checks the same defaults through a live context, where the table is reached by the accessor that
// the session code uses.
TEST(SessionOperationTable, ContextUsesTheEmbeddedTableAndTheDevInfoCreator) {
    // The engine makes the session context with the protocol side's other contexts.
    ASSERT_EQ(QXA_create(nullptr), 0);
    // QXA_create may already have filled the slot, so the context is made here only when it is
    // still empty.
    if (QXA_UTL_Context_get(SESS_CONTEXT_SLOT) == nullptr) {
        ASSERT_EQ(SESS_Context_create(), 0);
    }
    const SESS_VTable *t = SESS_Context_getVTable();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(address(t->preparePkg1), address(SESS_preparePkg1));
    EXPECT_EQ(address(t->sessInit), address(TDM_SESS_init));
    // The items creator is a field of the context beside the table, so it is read from the context
    // record itself.
    auto *c = static_cast<SESS_Context *>(QXA_UTL_Context_get(SESS_CONTEXT_SLOT));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(address(c->pkg1Creator), address(TDM_createPkg1DevInfoItemsList));
    EXPECT_STREQ(SESS_getDevIdUri(), "./DevInfo/DevId");
    // The session context goes before the engine whose context slots hold it, the same order as in
    // ProtocolEngine::stop.
    SESS_Context_destroy();
    QXA_destroy();
}

}  // namespace
