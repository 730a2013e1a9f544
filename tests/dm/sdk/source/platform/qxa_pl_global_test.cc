// Tests of the platform global and the per-component context slots over it: the singleton rule,
// slot ownership, refusal of a taken slot, and the answers when no array is registered.
#include "dm/sdk/source/platform/qxa_pl_global.h"

#include <gtest/gtest.h>

#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/dynarray.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// The global outlives each test in the process, so this one starts by expecting null and ends with
// a reset. A refused set leaves the earlier pointer in place, which the get after the second set
// checks by comparing with first.
TEST(PlatformGlobal, SetOnceUntilReset) {
    QXA_UTL_DynArray *first = QXA_UTL_DynArray_create();
    QXA_UTL_DynArray *second = QXA_UTL_DynArray_create();
    EXPECT_EQ(QXA_Client_PL_Global_get(), nullptr);
    EXPECT_TRUE(QXA_Client_PL_Global_set(first));
    EXPECT_FALSE(QXA_Client_PL_Global_set(second));
    EXPECT_EQ(QXA_Client_PL_Global_get(), first);
    // Reset forgets the pointer without destroying the array: first is still destroyed by the test
    // further down. It also opens the global for another set, which second then uses.
    QXA_Client_PL_Global_reset();
    EXPECT_EQ(QXA_Client_PL_Global_get(), nullptr);
    EXPECT_TRUE(QXA_Client_PL_Global_set(second));
    QXA_Client_PL_Global_reset();
    QXA_UTL_DynArray_destroy(first);
    QXA_UTL_DynArray_destroy(second);
}

// A plain TEST without the fixture, so no array is registered while it runs. Create and set fail
// with different codes here, and destroy still answers 0 because there is nothing to release.
TEST(ContextSlots, WithoutARegisteredArray) {
    int block = 0;
    EXPECT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_CORE_SESS, 16), kQxaNoContext);
    EXPECT_EQ(QXA_UTL_Context_get(E_QXA_COMPONENT_CORE_SESS), nullptr);
    EXPECT_EQ(QXA_UTL_Context_destroy(E_QXA_COMPONENT_CORE_SESS), 0);
    // A stack address will do for block because the set is refused, so no slot takes it over and
    // nothing tries to free it.
    EXPECT_EQ(QXA_UTL_Context_set(E_QXA_COMPONENT_CORE_SESS, &block), kQxaBadArgument);
}

// Registers a fresh array for each test, since slots live in whichever array the global points to.
// Set-up and tear-down mirror each other: array, global, logger, then logger, global, array.
class ContextSlotsTest : public testing::Test {
  protected:
    void SetUp() override {
        array = QXA_UTL_DynArray_create();
        // This fails if an earlier test left the global set, because a second set is refused.
        ASSERT_TRUE(QXA_Client_PL_Global_set(array));
        ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);
        // Drops whatever the set-up logged, so a test that looks at the first captured line sees
        // one of its own.
        cap.clear();
    }
    void TearDown() override {
        // Slots own their blocks, so they are emptied while the array is still registered;
        // afterwards destroy could no longer find them. Destroying an empty slot returns 0, so
        // tests need not track which ids they used.
        for (int32_t id = 0; id < E_QXA_COMPONENT_COUNT; ++id) QXA_UTL_Context_destroy(id);
        QXA_UTL_Logger_term();
        // Unregistering comes before the destroy so that the global never points to a freed array.
        QXA_Client_PL_Global_reset();
        QXA_UTL_DynArray_destroy(array);
    }
    QXA_UTL_DynArray *array = nullptr;
    tavi::test::LogCapture cap;
};

TEST_F(ContextSlotsTest, CreatedBlocksAreZeroFilledAndOwnedBySlot) {
    ASSERT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_CORE_TREE, 64), 0);
    auto *block = static_cast<unsigned char *>(QXA_UTL_Context_get(E_QXA_COMPONENT_CORE_TREE));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0) << i;
    block[63] = 0x5A;  // the whole block is usable
    // Another component's slot stays empty: creating one context does not fill its neighbours.
    EXPECT_EQ(QXA_UTL_Context_get(E_QXA_COMPONENT_CORE_WBXML), nullptr);
    EXPECT_EQ(QXA_UTL_Context_destroy(E_QXA_COMPONENT_CORE_TREE), 0);
    EXPECT_EQ(QXA_UTL_Context_get(E_QXA_COMPONENT_CORE_TREE), nullptr);
    EXPECT_EQ(QXA_UTL_Context_destroy(E_QXA_COMPONENT_CORE_TREE), 0);  // empty slot
}

TEST_F(ContextSlotsTest, ATakenSlotIsRefusedAndKeepsItsBlock) {
    ASSERT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_CORE_SESS, 8), 0);
    void *first = QXA_UTL_Context_get(E_QXA_COMPONENT_CORE_SESS);
    EXPECT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_CORE_SESS, 8), kQxaNoContext);
    EXPECT_TRUE(cap.contains(
        "ERROR: Trying to create context for component 7 when context already allocated\n"));
    void *mine = QXA_PL_malloc(4);
    // Create and set share the rule that a taken slot is refused. Their messages differ by the
    // space before the 7, so the line logged by the create above cannot satisfy the check that
    // follows.
    EXPECT_EQ(QXA_UTL_Context_set(E_QXA_COMPONENT_CORE_SESS, mine), kQxaNoContext);
    EXPECT_TRUE(cap.contains(
        "ERROR: Trying to create context for component7 when context already allocated\n"));
    EXPECT_EQ(QXA_UTL_Context_get(E_QXA_COMPONENT_CORE_SESS), first);
    QXA_PL_free(mine);  // a refused block stays the caller's
    // Priority 6 is Android's error priority. The first captured line is already the refusal, so
    // the successful create before it logged nothing at the default threshold.
    EXPECT_EQ(cap.lines().front().prio, 6);
}

TEST_F(ContextSlotsTest, SetHandsTheBlockToTheSlot) {
    void *mine = QXA_PL_malloc(32);
    ASSERT_EQ(QXA_UTL_Context_set(E_QXA_COMPONENT_TDM_TEMP, mine), 0);
    EXPECT_EQ(QXA_UTL_Context_get(E_QXA_COMPONENT_TDM_TEMP), mine);
    EXPECT_EQ(QXA_UTL_Context_destroy(E_QXA_COMPONENT_TDM_TEMP), 0);  // frees it (leak check)
}

TEST_F(ContextSlotsTest, BadSizesAndIds) {
    // A zero size gets the same code as a failed allocation, and the slot stays empty.
    EXPECT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_SYNCML, 0), kQxaNoMemory);
    EXPECT_EQ(QXA_UTL_Context_get(E_QXA_COMPONENT_SYNCML), nullptr);
    EXPECT_EQ(QXA_UTL_Context_create(-1, 8), kQxaIndexRange);  // the array refuses; nothing leaks
    EXPECT_EQ(QXA_UTL_Context_get(-1), nullptr);
    EXPECT_EQ(QXA_UTL_Context_get(1000), nullptr);  // beyond the array's count
}

TEST_F(ContextSlotsTest, OutOfMemoryLeavesTheSlotEmpty) {
    // No memory for the block.
    tavi::test::allocFaults().failFrom(0);
    // failFrom(0) refuses allocations from the first one on, so the block itself cannot be made.
    EXPECT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_CORE_TREE, 16), kQxaNoMemory);
    tavi::test::allocFaults().disarm();
    EXPECT_EQ(QXA_UTL_Context_get(E_QXA_COMPONENT_CORE_TREE), nullptr);

    // The block is made but the slot array cannot grow to reach the slot: the array's error is
    // returned and the block freed (LeakSanitizer watches).
    tavi::test::allocFaults().failFrom(1);
    // failFrom(1) lets one allocation through, the block, and refuses the next, the array's
    // growth. This needs an array that has not yet grown as far as this slot, which holds because
    // the fixture's array is new and the create above failed.
    EXPECT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_TDM_TEMP, 16), kQxaNoMemory);
    tavi::test::allocFaults().disarm();
    EXPECT_EQ(QXA_UTL_Context_get(E_QXA_COMPONENT_TDM_TEMP), nullptr);

    // With memory again the same slots can be taken.
    EXPECT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_TDM_TEMP, 16), 0);
    EXPECT_NE(QXA_UTL_Context_get(E_QXA_COMPONENT_TDM_TEMP), nullptr);
}

TEST_F(ContextSlotsTest, SuccessIsLoggedAtDebugLevel) {
    ASSERT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_CORE_MSGQ, 4), 0);
    EXPECT_FALSE(cap.contains("created successfully"));  // default threshold 4
    ASSERT_EQ(QXA_UTL_Logger_setDefaultLevel(5), 0);
    // A second component is needed because the first slot is now taken and would be refused. With
    // the threshold raised from 4 to 5 its success message gets through.
    ASSERT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_CORE_NIA, 4), 0);
    EXPECT_TRUE(cap.contains("[Util] Context for component 6 created successfully\n"));
}

}  // namespace
