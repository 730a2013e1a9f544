// Element records: allocation with the mandatory members, release by id and of whole subtrees
// (LeakSanitizer checks that nothing stays behind), PCDATA conversion, and the tag stack with its
// invariant.
#include <gtest/gtest.h>

#include <cstring>

#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec_tok.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// Builds element records, tag stacks and PCDATA by hand and checks what the allocators fill in,
// what release reaches and how failures are reported. A record carries its id in its first member,
// and release picks the fitting clean-up from that id, so both must agree. PCDATA works the same
// way through its content type and extension kind. Most release tests assert little or nothing
// themselves: a missed member shows up as a leak and a member released twice as a double free. The
// stack tests work through the function pointers the stack holds, and pair them with the
// consistency check that also guards changes in debug builds.
TEST(Records, AllocatedCommandsCarryTheirIdsAndMandatoryMembers) {
    SmlGenericCmd *add = TG_smlAllocAdd();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->elementType, static_cast<SmlProtoElementId>(SML_PE_ADD));
    ASSERT_NE(add->cmdID, nullptr);
    EXPECT_EQ(add->cmdID->contentType, 0u);
    EXPECT_EQ(add->cmdID->length, 0u);
    EXPECT_EQ(add->cmdID->content, nullptr);
    ASSERT_NE(add->itemList, nullptr);
    EXPECT_EQ(add->itemList->next, nullptr);
    const SmlItem zero{};
    ASSERT_NE(add->itemList->element, nullptr);
    EXPECT_EQ(std::memcmp(add->itemList->element, &zero, sizeof(zero)), 0);
    EXPECT_EQ(TG_smlFreeProtoElement(add), 0);

    // The records are all allocated while the table is built, before the first check runs. The
    // loop then releases each one, so the table's pointers dangle after it.
    struct Case {
        void *record;
        SmlProtoElementId id;
    } cases[] = {
        {TG_smlAllocGeneric(), SML_PE_GENERIC},
        {TG_smlAllocCopy(), SML_PE_COPY},
        {TG_smlAllocReplace(), SML_PE_REPLACE},
        {TG_smlAllocDelete(), SML_PE_DELETE},
        {TG_smlAllocAlert(), SML_PE_ALERT},
        {TG_smlAllocAtomic(), SML_PE_ATOMIC_START},
        {TG_smlAllocSequence(), SML_PE_SEQUENCE_START},
        {TG_smlAllocSync(), SML_PE_SYNC_START},
        {TG_smlAllocExec(), SML_PE_EXEC},
        {TG_smlAllocGet(), SML_PE_GET},
        {TG_smlAllocPut(), SML_PE_PUT},
        {TG_smlAllocMap(), SML_PE_MAP},
        {TG_smlAllocResults(), SML_PE_RESULTS},
        {TG_smlAllocSearch(), SML_PE_SEARCH},
        {TG_smlAllocStatus(), SML_PE_STATUS},
        {TG_smlAllocSyncHdr(), SML_PE_HEADER},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.record, nullptr);
        // Reading the id through a bare pointer works only because the id is the first member of
        // each record type listed. A member placed before it would break this read.
        EXPECT_EQ(*static_cast<SmlProtoElementId *>(c.record), c.id);
        EXPECT_EQ(TG_smlFreeProtoElement(c.record), 0) << c.id;
    }
    // A fresh Status has its mandatory members but no chal, so the typed release at the end must
    // cope with a null optional member.
    SmlStatus *status = TG_smlAllocStatus();
    EXPECT_NE(status->msgRef, nullptr);
    EXPECT_NE(status->cmd, nullptr);
    EXPECT_NE(status->data, nullptr);
    EXPECT_EQ(status->chal, nullptr);
    TG_smlFreeStatus(status);
}

TEST(Records, DecoderRecordIdsReleaseLikeTheirCommands) {
    // Ids 21, 22 and 23 are released as Get/Put, Atomic and a generic command.
    SmlGetPut *get = TG_smlAllocGet();
    // The allocator set the Get id; overwriting it makes release take the path for id 21. The lang
    // member is added so that a path which ignores optional members leaks.
    get->elementType = SML_PE_PUT_GET;
    get->lang = TG_smlString2Pcdata("en");
    SmlAtomic *atomic = TG_smlAllocAtomic();
    atomic->elementType = SML_PE_CMD_GROUP;
    atomic->meta = TG_smlString2Pcdata("m");
    // The id needs no change here, because this allocator already sets SML_PE_GENERIC. The cred
    // member is what release has to find.
    SmlGenericCmd *generic = TG_smlAllocGeneric();
    generic->cred = TG_smlAllocCred();
    EXPECT_EQ(TG_smlFreeProtoElement(get), 0);
    EXPECT_EQ(TG_smlFreeProtoElement(atomic), 0);
    EXPECT_EQ(TG_smlFreeProtoElement(generic), 0);
    EXPECT_EQ(TG_smlFreeProtoElement(nullptr), 0);
    // Any other id is refused and the record left alone.
    SmlUnknownProtoElement *unknown = TG_smlAllocUnknownProtoElement();
    // A refusal must not free anything: the next line writes to the record again, and the test
    // still owns it and frees the bare block itself.
    EXPECT_EQ(TG_smlFreeProtoElement(unknown), SML_ERR_UNKNOWN_RECORD);
    unknown->elementType = SML_PE_FINAL;
    EXPECT_EQ(TG_smlFreeProtoElement(unknown), SML_ERR_UNKNOWN_RECORD);
    TG_smlLibFree(unknown);
}

// Each part hangs a record below a PCDATA and releases only the PCDATA. The extension kind tells
// release what the content pointer holds, so a kind that does not match the record would free it
// as the wrong type.
TEST(Records, ExtensionPcdataReleasesItsWholeRecord) {
    SmlMetInf *m = TG_smlAllocMetInfMetInf();
    m->mem = TG_smlAllocMetInfMem();
    m->mem->shared = TG_smlString2Pcdata("x");
    m->anchor = TG_smlAllocMetInfAnchor();
    m->emiList = TG_smlAllocPcdataList();
    // The second list node can be reached only through next, so a release that stops at the head
    // leaks it.
    m->emiList->next = TG_smlAllocPcdataList();
    m->type = TG_smlString2Pcdata("t");
    SmlPcdata *meta = TG_smlAllocPcdata();
    meta->contentType = SML_PCDATA_EXTENSION;
    meta->extension = SML_EXT_METINF;
    meta->content = m;
    TG_smlFreePcdata(meta);

    SmlDevInfDevInf *d = TG_smlAllocDevInfDevInf();
    d->datastoreList = TG_smlAllocDevInfDatastoreList();
    d->extList = TG_smlAllocDevInfExtList();
    // The list allocator also creates its first element, which is why it can be used at once. The
    // xValList hangs four levels below the PCDATA: record, extList, element, xValList.
    static_cast<SmlDevInfExt *>(d->extList->element)->xValList = TG_smlAllocPcdataList();
    SmlPcdata *data = TG_smlAllocPcdata();
    data->contentType = SML_PCDATA_EXTENSION;
    data->extension = SML_EXT_DEVINF;
    data->content = d;
    TG_smlFreePcdata(data);

    SmlDevInfCTCap *cap = TG_smlAllocDevInfCTCap();
    static_cast<SmlDevInfCTDataProp *>(cap->prop->element)->param = TG_smlAllocDevInfCTDataList();
    TG_smlFreeDevInfCTCap(cap);
    // A list straight from its allocator, with nothing added, must be releasable too.
    TG_smlFreeDevInfCtcapList(TG_smlAllocDevInfCtcapList());
}

TEST(Records, ManagementTreeReleaseNeverFollowsParent) {
    // A chain of siblings, each with children two levels deep; the parent links point upwards
    // and must not be released (a double free would be reported).
    TndsMgmtTree *tree = static_cast<TndsMgmtTree *>(TG_smlLibMalloc(sizeof(TndsMgmtTree)));
    // These nodes come from plain malloc, so the links and members must be cleared by hand;
    // release would otherwise follow garbage pointers.
    std::memset(tree, 0, sizeof(*tree));
    // Points at the slot that takes the next sibling: first the tree's firstNode, then the next
    // member of the node just added. The chain so grows at its tail without a special case for the
    // first node.
    TndsMgmtNode **link = &tree->firstNode;
    // Each round adds three nodes and two PCDATA, so 1000 rounds leave 3000 nodes to release
    // through next and firstChild alone.
    for (int i = 0; i < 1000; ++i) {
        TndsMgmtNode *n = static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
        std::memset(n, 0, sizeof(*n));
        n->nodeName = TG_smlString2Pcdata("n");
        TndsMgmtNode *child = static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
        std::memset(child, 0, sizeof(*child));
        child->parent = n;
        child->value = TG_smlString2Pcdata("v");
        TndsMgmtNode *grandchild =
            static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
        std::memset(grandchild, 0, sizeof(*grandchild));
        grandchild->parent = child;
        child->firstChild = grandchild;
        n->firstChild = child;
        *link = n;
        link = &n->next;
    }
    SmlPcdata *data = TG_smlAllocPcdata();
    data->contentType = SML_PCDATA_EXTENSION;
    data->extension = SML_EXT_TNDS;
    data->content = tree;
    TG_smlFreePcdata(data);
}

TEST(Records, PcdataConversion) {
    SmlPcdata *p = TG_smlString2Pcdata("abc");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->contentType, static_cast<uint32_t>(SML_PCDATA_STRING));
    EXPECT_EQ(p->length, 3u);
    // Compares four bytes although length is 3: the terminator is stored but not counted.
    EXPECT_EQ(std::memcmp(p->content, "abc", 4), 0);
    char *text = TG_smlPcdata2String(p);
    EXPECT_STREQ(text, "abc");
    TG_smlLibFree(text);
    TG_smlFreePcdata(p);
    // Null input gives null output in all three conversions, not an empty PCDATA or string.
    EXPECT_EQ(TG_smlString2Pcdata(nullptr), nullptr);
    EXPECT_EQ(TG_smlPcdata2String(nullptr), nullptr);
    EXPECT_EQ(TG_smlPcdataDup(nullptr), nullptr);

    // Only `length` bytes count, whatever follows them.
    SmlPcdata binary{SML_PCDATA_OPAQUE, 0, 2, const_cast<char *>("a\0bc")};
    text = TG_smlPcdata2String(&binary);
    // The three bytes are 'a', the NUL that belongs to the data, and the added terminator. The
    // source has 'b' in third place, so copying too much fails here. A string comparison would
    // stop at the first NUL and miss it.
    EXPECT_EQ(std::memcmp(text, "a\0", 3), 0);
    TG_smlLibFree(text);
    SmlPcdata *dup = TG_smlPcdataDup(&binary);
    EXPECT_EQ(dup->contentType, static_cast<uint32_t>(SML_PCDATA_OPAQUE));
    EXPECT_EQ(dup->length, 2u);
    EXPECT_EQ(std::memcmp(dup->content, "a\0\0", 3), 0);
    TG_smlFreePcdata(dup);

    // Even with no content to copy, the duplicate gets a buffer holding just the terminator, so
    // its content can be read as an empty string.
    SmlPcdata empty{SML_PCDATA_OPAQUE, 0, 0, nullptr};
    dup = TG_smlPcdataDup(&empty);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->length, 0u);
    ASSERT_NE(dup->content, nullptr);
    EXPECT_EQ(static_cast<char *>(dup->content)[0], '\0');
    TG_smlFreePcdata(dup);
}

TEST(Records, LibraryWrappersKeepThePlatformsNullHandling) {
    TG_smlLibFree(nullptr);
    EXPECT_EQ(TG_smlLibStrdup(nullptr), nullptr);
    EXPECT_EQ(TG_smlLibStrlen(nullptr), 0u);
    EXPECT_EQ(TG_smlLibStrcmp(nullptr, nullptr), 0);
    // Null sorts before a string and equals another null.
    EXPECT_LT(TG_smlLibStrcmp(nullptr, "a"), 0);
    char *copy = TG_smlLibStrdup("xy");
    EXPECT_STREQ(copy, "xy");
    EXPECT_EQ(TG_smlLibStrchr(copy, 'y'), copy + 1);
    TG_smlLibFree(copy);
}

TEST(TagStack, GrowsAndShrinksByOneStep) {
    SmlTagStack *stack = nullptr;
    // A step of 0 could never grow the stack, so creation refuses it and leaves the caller's
    // pointer null.
    EXPECT_EQ(TG_xltUtilCreateStack(&stack, 0), kQxaNoStorageBlock);
    EXPECT_EQ(stack, nullptr);
    ASSERT_EQ(TG_xltUtilCreateStack(&stack, 2), 0);
    SmlTagId tag = 0;
    // An empty stack answers top and pop with kQxaBusy; this is the ordinary status for "nothing
    // there".
    EXPECT_EQ(stack->top(stack, &tag), kQxaBusy);
    EXPECT_EQ(stack->pop(stack, &tag), kQxaBusy);
    // With a step of 2 the capacity goes from 2 to 4 at the third push and to 6 at the fifth.
    for (SmlTagId t = 1; t <= 5; ++t) ASSERT_EQ(stack->push(stack, t), 0);
    EXPECT_EQ(stack->capacity, 6);
    ASSERT_EQ(stack->top(stack, &tag), 0);
    EXPECT_EQ(tag, 5u);
    ASSERT_EQ(stack->pop(stack, &tag), 0);
    EXPECT_EQ(tag, 5u);
    ASSERT_EQ(stack->pop(stack, &tag), 0);  // top index 2 < 6 - 2: shrinks to 4
    EXPECT_EQ(stack->capacity, 4);
    for (SmlTagId expect = 3; expect >= 1; --expect) {
        ASSERT_EQ(stack->pop(stack, &tag), 0);
        EXPECT_EQ(tag, expect);
    }
    EXPECT_EQ(stack->topIndex, -1);
    // Emptying the stack does not shrink it below one step.
    EXPECT_GE(stack->capacity, stack->step);
    stack->release(stack);
}

TEST(TagStack, ConsistencyHoldsAcrossEveryOperation) {
    SmlTagStack *stack = nullptr;
    ASSERT_EQ(TG_xltUtilCreateStack(&stack, 2), 0);
    EXPECT_TRUE(TG_xltUtilStackIsConsistent(stack));  // empty
    SmlTagId tag = TN_UNDEF;
    EXPECT_EQ(stack->top(stack, &tag), kQxaBusy);
    EXPECT_TRUE(TG_xltUtilStackIsConsistent(stack));
    // Full, grown by a step, grown again: the lowest and the highest ids are tags.
    const SmlTagId tags[] = {TN_ADD, TN_SYNCML, TN_SYNCBODY, TN_DEVINF_PROPERTY, TN_DMTND_Node};
    for (SmlTagId t : tags) {
        ASSERT_EQ(stack->push(stack, t), 0);
        EXPECT_TRUE(TG_xltUtilStackIsConsistent(stack)) << t;
    }
    EXPECT_EQ(stack->capacity, 6);
    // A push onto a full stack that cannot grow, and a shrink that fails, keep it sound.
    ASSERT_EQ(stack->push(stack, TN_ITEM), 0);
    ASSERT_EQ(stack->topIndex + 1, stack->capacity);
    tavi::test::allocFaults().failFrom(0);
    // The failed push must leave the old items and depth in place; the pops below still work on
    // them.
    EXPECT_EQ(stack->push(stack, TN_DATA), kQxaNoMemory);
    EXPECT_TRUE(TG_xltUtilStackIsConsistent(stack));
    ASSERT_EQ(stack->pop(stack, &tag), 0);
    // A pop succeeds even when its shrink cannot allocate: the tag is handed out and the larger
    // block stays in use.
    ASSERT_EQ(stack->pop(stack, &tag), 0);  // top index 3 < 6 - 2: the shrink is refused
    EXPECT_TRUE(tavi::test::allocFaults().failed());
    // Allocation works again from here, so the drain below can also shrink the stack.
    tavi::test::allocFaults().disarm();
    EXPECT_EQ(stack->capacity, 6);
    EXPECT_TRUE(TG_xltUtilStackIsConsistent(stack));
    while (stack->pop(stack, &tag) == kQxaOk) EXPECT_TRUE(TG_xltUtilStackIsConsistent(stack));
    EXPECT_EQ(stack->topIndex, -1);
    EXPECT_TRUE(TG_xltUtilStackIsConsistent(stack));
    stack->release(stack);
}

TEST(TagStack, ConsistencyCatchesABrokenStack) {
    EXPECT_FALSE(TG_xltUtilStackIsConsistent(nullptr));
    SmlTagStack *stack = nullptr;
    ASSERT_EQ(TG_xltUtilCreateStack(&stack, 2), 0);
    ASSERT_EQ(stack->push(stack, TN_SYNCML), 0);
    ASSERT_EQ(stack->push(stack, TN_SYNCHDR), 0);
    ASSERT_TRUE(TG_xltUtilStackIsConsistent(stack));
    // A shallow copy: it restores the fields, including the items pointer, but not the stored
    // tags. Those are shared with the live stack and must be put back by hand.
    SmlTagStack saved = *stack;

    // Depth beyond the capacity, or below empty.
    stack->topIndex = stack->capacity;
    EXPECT_FALSE(TG_xltUtilStackIsConsistent(stack));
    stack->topIndex = -2;
    EXPECT_FALSE(TG_xltUtilStackIsConsistent(stack));
    *stack = saved;

    // A capacity or a step that creation and growth cannot give.
    stack->capacity = 3;
    EXPECT_FALSE(TG_xltUtilStackIsConsistent(stack));
    stack->capacity = 1;
    EXPECT_FALSE(TG_xltUtilStackIsConsistent(stack));
    *stack = saved;
    stack->step = 0;
    EXPECT_FALSE(TG_xltUtilStackIsConsistent(stack));
    *stack = saved;

    // A stored value that is no tag.
    stack->items[0] = TN_UNDEF;
    EXPECT_FALSE(TG_xltUtilStackIsConsistent(stack));
    stack->items[0] = TN_DEVINF_PROPERTY + 1;
    EXPECT_FALSE(TG_xltUtilStackIsConsistent(stack));
    stack->items[0] = TN_SYNCML;

    // No items, or an operation that is not the module's.
    stack->items = nullptr;
    EXPECT_FALSE(TG_xltUtilStackIsConsistent(stack));
    *stack = saved;
    // The check compares the function pointers themselves, so even a replacement with the right
    // signature is rejected.
    stack->push = [](SmlTagStack *, SmlTagId) -> uint16_t { return kQxaOk; };
    EXPECT_FALSE(TG_xltUtilStackIsConsistent(stack));
    *stack = saved;

    // Release needs the real items pointer and operations, so the stack must be whole again before
    // it.
    EXPECT_TRUE(TG_xltUtilStackIsConsistent(stack));
    stack->release(stack);
}

#ifndef NDEBUG
// Runs only in builds with assertions, as NDEBUG removes them. The expected text is the name of
// the check, which the failed assertion prints.
TEST(TagStackDeathTest, AChangeToABrokenStackIsAFatalAssertion) {
    SmlTagStack *stack = nullptr;
    ASSERT_EQ(TG_xltUtilCreateStack(&stack, 4), 0);
    ASSERT_EQ(stack->push(stack, TN_SYNCML), 0);
    // Only the child process sees the stored value that is no tag.
    EXPECT_DEATH(
        {
            stack->items[0] = TN_UNDEF;
            stack->push(stack, TN_SYNCBODY);
        },
        "TG_xltUtilStackIsConsistent");
    // The parent's copy was never damaged and still holds its one tag, so it is released normally.
    stack->release(stack);
}
#endif

}  // namespace
