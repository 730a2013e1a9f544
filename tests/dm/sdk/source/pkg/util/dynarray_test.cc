// Dynamic array: growth in steps of 8, the count rules of set and remove, refused indexes and
// failed growth that must leave the array unchanged.
#include "dm/sdk/source/pkg/util/dynarray.h"

#include <gtest/gtest.h>

#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// Distinct non-null item pointers; the array never dereferences them.
void *item(uintptr_t n) { return reinterpret_cast<void *>(0x1000 + 16 * n); }

class DynArrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        array_ = QXA_UTL_DynArray_create();
        ASSERT_NE(nullptr, array_);
    }
    void TearDown() override {
        tavi::test::allocFaults().disarm();
        QXA_UTL_DynArray_destroy(array_);
    }
    QXA_UTL_DynArray *array_ = nullptr;
};

TEST_F(DynArrayTest, GrowsInStepsOfEight) {
    struct {
        uint32_t index;
        uint32_t capacity;
        uint32_t count;
    } const steps[] = {
        {7, 8, 8},                  // within the first 8 slots: no growth
        {8, 16, 9},                 // first slot past the capacity
        {40, 48, 41},               // a jump: smallest multiple of 8 that exceeds the index
        {47, 48, 48}, {3, 48, 48},  // below the count: count unchanged
    };
    for (const auto &s : steps) {
        ASSERT_EQ(0, QXA_UTL_DynArray_setItem(array_, s.index, item(s.index)));
        EXPECT_EQ(s.capacity, array_->capacity) << s.index;
        EXPECT_EQ(s.count, array_->count) << s.index;
        EXPECT_EQ(item(s.index), QXA_UTL_DynArray_getItem(array_, s.index));
    }
    // Items survive the moves to bigger storage; skipped slots read as null.
    EXPECT_EQ(item(7), QXA_UTL_DynArray_getItem(array_, 7));
    EXPECT_EQ(item(8), QXA_UTL_DynArray_getItem(array_, 8));
    EXPECT_EQ(nullptr, QXA_UTL_DynArray_getItem(array_, 20));
}

TEST_F(DynArrayTest, FreshArrayJumpToFortyAndGetBeyondCount) {
    EXPECT_EQ(8u, array_->capacity);
    EXPECT_EQ(0u, array_->count);
    EXPECT_EQ(nullptr, QXA_UTL_DynArray_getItem(array_, 0));
    ASSERT_EQ(0, QXA_UTL_DynArray_setItem(array_, 40, item(1)));
    EXPECT_EQ(48u, array_->capacity);
    EXPECT_EQ(41u, array_->count);
    // Inside the capacity but at or beyond the count.
    EXPECT_EQ(nullptr, QXA_UTL_DynArray_getItem(array_, 41));
    EXPECT_EQ(nullptr, QXA_UTL_DynArray_getItem(array_, 47));
    EXPECT_EQ(nullptr, QXA_UTL_DynArray_getItem(array_, 1000));
}

TEST_F(DynArrayTest, AppendReturnsTheNewCount) {
    EXPECT_EQ(1, QXA_UTL_DynArray_appendItem(array_, item(0)));
    EXPECT_EQ(2, QXA_UTL_DynArray_appendItem(array_, item(1)));
    ASSERT_EQ(0, QXA_UTL_DynArray_setItem(array_, 9, item(9)));
    EXPECT_EQ(11, QXA_UTL_DynArray_appendItem(array_, item(10)));
    EXPECT_EQ(item(10), QXA_UTL_DynArray_getItem(array_, 10));
    EXPECT_EQ(-1, QXA_UTL_DynArray_appendItem(nullptr, item(0)));
}

TEST_F(DynArrayTest, RemoveLowersTheCountPastTrailingEmptySlots) {
    QXA_UTL_DynArray_setItem(array_, 0, item(0));
    QXA_UTL_DynArray_setItem(array_, 1, item(1));
    QXA_UTL_DynArray_setItem(array_, 5, item(5));
    ASSERT_EQ(6u, array_->count);

    EXPECT_EQ(item(5), QXA_UTL_DynArray_removeItem(array_, 5));
    EXPECT_EQ(2u, array_->count);
    EXPECT_EQ(item(1), QXA_UTL_DynArray_removeItem(array_, 1));
    EXPECT_EQ(1u, array_->count);

    // Removing a middle slot keeps the count; removing what is not there gives null.
    QXA_UTL_DynArray_setItem(array_, 3, item(3));
    EXPECT_EQ(item(0), QXA_UTL_DynArray_removeItem(array_, 0));
    EXPECT_EQ(4u, array_->count);
    EXPECT_EQ(nullptr, QXA_UTL_DynArray_removeItem(array_, 0));
    EXPECT_EQ(nullptr, QXA_UTL_DynArray_removeItem(array_, 4));
    EXPECT_EQ(item(3), QXA_UTL_DynArray_removeItem(array_, 3));
    EXPECT_EQ(0u, array_->count);
    // Storage never shrinks.
    EXPECT_EQ(8u, array_->capacity);
}

TEST_F(DynArrayTest, RefusedArguments) {
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_DynArray_setItem(nullptr, 0, item(0)));
    EXPECT_EQ(kQxaIndexRange, QXA_UTL_DynArray_setItem(array_, 2147483647u, item(0)));
    EXPECT_EQ(kQxaIndexRange, QXA_UTL_DynArray_setItem(array_, 0xFFFFFFFFu, item(0)));
    EXPECT_EQ(0u, array_->count);
    EXPECT_EQ(nullptr, QXA_UTL_DynArray_getItem(nullptr, 0));
    EXPECT_EQ(nullptr, QXA_UTL_DynArray_removeItem(nullptr, 0));
    QXA_UTL_DynArray_destroy(nullptr);
}

TEST_F(DynArrayTest, FailedGrowthLeavesTheArrayUnchanged) {
    for (int i = 0; i < 8; ++i) QXA_UTL_DynArray_setItem(array_, i, item(i));
    void **const storage = array_->items;

    tavi::test::allocFaults().failFrom(0);
    EXPECT_EQ(kQxaNoMemory, QXA_UTL_DynArray_setItem(array_, 8, item(8)));
    EXPECT_EQ(-1, QXA_UTL_DynArray_appendItem(array_, item(8)));
    tavi::test::allocFaults().disarm();

    EXPECT_EQ(8u, array_->capacity);
    EXPECT_EQ(8u, array_->count);
    EXPECT_EQ(storage, array_->items);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(item(i), QXA_UTL_DynArray_getItem(array_, i));
    // A store inside the capacity needs no memory.
    tavi::test::allocFaults().failFrom(0);
    EXPECT_EQ(0, QXA_UTL_DynArray_setItem(array_, 2, item(99)));
}

TEST(DynArrayCreate, OutOfMemoryGivesNullWithoutLeaking) {
    for (long allowed = 0; allowed < 2; ++allowed) {
        tavi::test::allocFaults().failFrom(allowed);
        EXPECT_EQ(nullptr, QXA_UTL_DynArray_create()) << allowed;
    }
    tavi::test::allocFaults().disarm();
}

}  // namespace
