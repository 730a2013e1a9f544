/*
 * What passes between the SyncML decoder and its scanners: token kinds, the current token, the
 * scanner record with its five operations, and the tag stack on which scanners and the decoder
 * keep the open elements.
 *
 * The decoder reads a message one token at a time from the WBXML or the XML scanner, chosen by
 * the instance's encoding. Every scanner record begins with an SmlScanner, so the decoder works
 * through these operations alone.
 */
#pragma once

#include <assert.h>
#include <stdbool.h>
#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_def.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_tags.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SmlTokenKind. */
typedef uint32_t SmlTokenKind;
#define TOK_UNDEF 0 /* the token was handed back to the scanner */
#define TOK_TAG_START 1
#define TOK_TAG_END 2
#define TOK_TAG_EMPTY 3 /* no content, no end tag follows */
#define TOK_CONT 4

/* The current token, owned by the scanner and overwritten by every read. */
typedef struct SmlToken {
    SmlTokenKind kind;
    SmlTagId tag;
    SmlExtId ext;         /* extension of the tag's code page or namespace */
    SmlPcdata *content;   /* set for TOK_CONT; owned by whoever takes it */
    const uint8_t *start; /* position in the message at which the token began */
} SmlToken;

typedef struct SmlScanner SmlScanner;

/* The record every scanner begins with: five operations, then the current token. */
struct SmlScanner {
    uint16_t (*scanToken)(SmlScanner *scanner);
    uint16_t (*release)(SmlScanner *scanner);
    /* Hands the current token back: the position returns to its start, the scanner undoes its
     * nesting bookkeeping for it, and its kind becomes TOK_UNDEF; 0x13 when it has no start. */
    uint16_t (*rewindToken)(SmlScanner *scanner);
    uint16_t (*resetBuffer)(SmlScanner *scanner, const uint8_t *position, const uint8_t *end);
    const uint8_t *(*currentPosition)(SmlScanner *scanner);
    SmlToken curToken;
};

/* Growable stack of tag ids. Top and pop on an empty stack give 0x13. */
typedef struct SmlTagStack SmlTagStack;
struct SmlTagStack {
    int32_t topIndex; /* -1 when empty */
    int32_t capacity;
    int32_t step;
    SmlTagId *items;
    uint16_t (*top)(const SmlTagStack *stack, SmlTagId *tag);
    uint16_t (*pop)(SmlTagStack *stack, SmlTagId *tag);
    uint16_t (*push)(SmlTagStack *stack, SmlTagId tag);
    void (*release)(SmlTagStack *stack);
};

/* New stack whose capacity and growth step are both size; size 0 gives 0x20, out of memory 0x11,
 * and then *stack is null. */
uint16_t TG_xltUtilCreateStack(SmlTagStack **stack, int32_t size);

/* The tag stack's structural invariant; true when it holds. It holds for a stack made by
 * TG_xltUtilCreateStack when:
 *   - its items are allocated, its growth step is positive and its capacity a whole number (at
 *     least 1) of steps, as creation, growth and shrinking keep it;
 *   - its depth (top index + 1) is within 0..capacity;
 *   - every stored tag names an element: not TN_UNDEF and at most TN_DEVINF_PROPERTY, the highest
 *     id of the tag tables;
 *   - its four operations are this module's.
 * False for a null stack. Reads only; walks the stored tags once. Our own checker, not part of
 * the system's interface: every operation that changes a stack checks it under assert (compiled
 * out under NDEBUG), and the tests call it. */
bool TG_xltUtilStackIsConsistent(const SmlTagStack *stack);

/* Push and pop as the stack's own operations do, inline while the array neither grows nor
 * shrinks (a push with room left; a pop from a stack of one step), through the operation
 * otherwise. For the decoder's and the scanners' per-token use; the invariant is checked as the
 * operations check it. */
static inline uint16_t TG_xltUtilStackPushFast(SmlTagStack *stack, SmlTagId tag) {
    if (stack->topIndex + 1 >= stack->capacity) return stack->push(stack, tag);
    stack->topIndex += 1;
    stack->items[stack->topIndex] = tag;
    assert(TG_xltUtilStackIsConsistent(stack));
    return QXA_ERR_OK;
}

static inline uint16_t TG_xltUtilStackPopFast(SmlTagStack *stack, SmlTagId *tag) {
    if (stack->topIndex < 0 || stack->capacity != stack->step) return stack->pop(stack, tag);
    *tag = stack->items[stack->topIndex];
    stack->topIndex -= 1;
    assert(TG_xltUtilStackIsConsistent(stack));
    return QXA_ERR_OK;
}

#ifdef __cplusplus
}
#endif
