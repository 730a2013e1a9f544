// The decoder's tag stack: a growable array of tag ids that grows and shrinks by one step. See
// xlt_dec_tok.h.
#include "dm/sdk/source/engine/syncml/sml/xlt_dec_tok.h"

#include <cassert>

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"

namespace {

// Moves the items into a new array of the given capacity; false (stack unchanged) on failure.
bool resize(SmlTagStack *stack, int32_t capacity) {
    // The old array is freed only once the copy is complete, so a failed allocation costs the
    // caller nothing.
    SmlTagId *items =
        static_cast<SmlTagId *>(TG_smlLibMalloc(sizeof(SmlTagId) * static_cast<size_t>(capacity)));
    if (items == nullptr) return false;
    // Only the open entries are copied, so a caller that shrinks must already have topIndex below
    // the new capacity. stackPop tests exactly that.
    TG_smlLibMemcpy(items, stack->items,
                    sizeof(SmlTagId) * static_cast<size_t>(stack->topIndex + 1));
    TG_smlLibFree(stack->items);
    stack->items = items;
    stack->capacity = capacity;
    return true;
}

uint16_t stackTop(const SmlTagStack *stack, SmlTagId *tag) {
    if (stack->topIndex < 0) return QXA_ERR_BUSY;
    *tag = stack->items[stack->topIndex];
    return QXA_ERR_OK;
}

uint16_t stackPop(SmlTagStack *stack, SmlTagId *tag) {
    if (stack->topIndex < 0) return QXA_ERR_BUSY;
    *tag = stack->items[stack->topIndex];
    stack->topIndex -= 1;
    // The shrink runs only when the remaining entries fit in an array one step smaller. With step
    // 10 and capacity 20, a pop from topIndex 10 leaves 9, and 9 < 10, so ten entries move into an
    // array of ten. The first step is never given up.
    if (stack->topIndex >= 0 && stack->capacity > stack->step &&
        stack->topIndex < stack->capacity - stack->step) {
        resize(stack, stack->capacity - stack->step);  // a failed shrink keeps the larger array
    }
    assert(TG_xltUtilStackIsConsistent(stack));
    return QXA_ERR_OK;
}

uint16_t stackPush(SmlTagStack *stack, SmlTagId tag) {
    // Growth comes before topIndex moves, so running out of memory leaves the stack as it was.
    // With step 10, the eleventh push finds 9 + 1 >= 10 and grows the array to 20.
    if (stack->topIndex + 1 >= stack->capacity && !resize(stack, stack->capacity + stack->step)) {
        return QXA_ERR_NO_MEMORY;
    }
    stack->topIndex += 1;
    stack->items[stack->topIndex] = tag;
    assert(TG_xltUtilStackIsConsistent(stack));
    return QXA_ERR_OK;
}

void stackRelease(SmlTagStack *stack) {
    if (stack == nullptr) return;
    TG_smlLibFree(stack->items);
    TG_smlLibFree(stack);
}

}  // namespace

extern "C" {

uint16_t TG_xltUtilCreateStack(SmlTagStack **stack, int32_t size) {
    *stack = nullptr;
    if (size <= 0) return QXA_ERR_TOOLKIT;
    SmlTagStack *s = static_cast<SmlTagStack *>(TG_smlLibMalloc(sizeof(SmlTagStack)));
    if (s == nullptr) return QXA_ERR_NO_MEMORY;
    s->items =
        static_cast<SmlTagId *>(TG_smlLibMalloc(sizeof(SmlTagId) * static_cast<size_t>(size)));
    if (s->items == nullptr) {
        TG_smlLibFree(s);
        return QXA_ERR_NO_MEMORY;
    }
    s->topIndex = -1;
    s->capacity = size;
    // Step equals the first capacity, so capacity == step means the stack is at its smallest;
    // TG_xltUtilStackPopFast uses that to know no shrink can be due.
    s->step = size;
    s->top = stackTop;
    s->pop = stackPop;
    s->push = stackPush;
    s->release = stackRelease;
    assert(TG_xltUtilStackIsConsistent(s));
    *stack = s;
    return QXA_ERR_OK;
}

bool TG_xltUtilStackIsConsistent(const SmlTagStack *stack) {
    if (stack == nullptr || stack->items == nullptr) return false;
    // The step is tested first, which keeps the remainder from dividing by zero.
    if (stack->step <= 0 || stack->capacity < stack->step || stack->capacity % stack->step != 0) {
        return false;
    }
    if (stack->topIndex < -1 || stack->topIndex >= stack->capacity) return false;
    // The range check above keeps this walk inside items; for an empty stack topIndex is -1 and
    // the loop does not run.
    for (int32_t i = 0; i <= stack->topIndex; ++i) {
        const SmlTagId tag = stack->items[i];
        if (tag == TN_UNDEF || tag > TN_DEVINF_PROPERTY) return false;
    }
    return stack->top == stackTop && stack->pop == stackPop && stack->push == stackPush &&
           stack->release == stackRelease;
}

}  // extern "C"
