// Session utilities between toolkit records and session records: meta in both directions, a
// command's item list with the expansion of a TNDS tree (as deep as the decoder admits, and far
// deeper), the toolkit item of a session item with its Base64 rules, and the space left for the
// outgoing message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// A null record reads as a marker text, so a missing element and an empty one give different
// results. The content is taken by its length and needs no terminator.
std::string str(const SmlPcdata *p) {
    if (p == nullptr) return "<none>";
    return std::string(static_cast<const char *>(p->content), p->length);
}

// The caller owns the record, usually by hanging it into a larger toolkit structure. The check
// does not abort, because a fatal assertion cannot be used in a function that returns a value.
SmlPcdata *text(const char *t) {
    SmlPcdata *p = nullptr;
    EXPECT_EQ(0, strToPcdata(&p, t));
    return p;
}

// The copy includes the terminator and comes from the platform allocator, since the session
// records that take these strings are released through it.
char *dup(const char *t) {
    const size_t n = std::strlen(t);
    char *c = static_cast<char *>(QXA_PL_malloc(n + 1));
    std::memcpy(c, t, n + 1);
    return c;
}

// An engine for the configuration keys.
class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, QXA_create(nullptr));
        tavi::test::dm::dropProtocolContexts();
    }
    void TearDown() override { QXA_destroy(); }
};

using Meta = Engine;

// Meta and Items are aliases of the same fixture. Their tests are reported under separate names
// but get the same fresh engine each time.
TEST_F(Meta, ToPcdataAndBack) {
    SESS_Meta meta{};
    meta.format = dup("chr");
    meta.type = dup("text/plain");
    meta.mark = dup("mk");
    meta.size = 10;
    meta.maxMsgSize = 2000;
    // The nonce is set on purpose although it must not appear in the output; the check on the
    // toolkit side depends on it having a value.
    meta.nextNonce = dup("bm9uY2U=");
    meta.anchorNext = dup("n1");
    meta.anchorLast = dup("l0");
    SmlPcdata *p = nullptr;
    ASSERT_EQ(0, metaToPcdata(&p, &meta));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(static_cast<uint32_t>(SML_PCDATA_EXTENSION), p->contentType);
    EXPECT_EQ(static_cast<uint32_t>(SML_EXT_METINF), p->extension);
    const auto *m = static_cast<const SmlMetInf *>(p->content);
    EXPECT_EQ("chr", str(m->format));
    // The two kinds of field are encoded differently: the format goes out as opaque bytes, numbers
    // as decimal strings. A size of 10 becomes the text 10, and the maximum object size, left at
    // 0, is not sent at all.
    EXPECT_EQ(static_cast<uint32_t>(SML_PCDATA_OPAQUE), m->format->contentType);
    EXPECT_EQ("text/plain", str(m->type));
    EXPECT_EQ("mk", str(m->mark));
    EXPECT_EQ("10", str(m->size));
    EXPECT_EQ(static_cast<uint32_t>(SML_PCDATA_STRING), m->size->contentType);
    EXPECT_EQ("2000", str(m->maxmsgsize));
    EXPECT_EQ(nullptr, m->maxobjsize);
    EXPECT_EQ(nullptr, m->nextnonce);  // never sent
    ASSERT_NE(nullptr, m->anchor);
    EXPECT_EQ("n1", str(m->anchor->next));
    EXPECT_EQ("l0", str(m->anchor->last));

    // The way back is not an exact mirror. The mark was sent but is not read, so a record that
    // went through both directions has lost it.
    SESS_Meta *back = nullptr;
    ASSERT_EQ(0, pcdataToMeta(&back, p));
    EXPECT_STREQ("chr", back->format);
    EXPECT_STREQ("text/plain", back->type);
    EXPECT_EQ(nullptr, back->mark);  // not taken
    EXPECT_EQ(10u, back->size);
    EXPECT_EQ(2000u, back->maxMsgSize);
    EXPECT_STREQ("n1", back->anchorNext);
    EXPECT_STREQ("l0", back->anchorLast);
    freeMeta(back);
    freePcdata(p);

    // Anchor Next without Last.
    QXA_PL_free(meta.anchorLast);
    meta.anchorLast = nullptr;
    ASSERT_EQ(0, metaToPcdata(&p, &meta));
    m = static_cast<const SmlMetInf *>(p->content);
    EXPECT_EQ("n1", str(m->anchor->next));
    EXPECT_EQ(nullptr, m->anchor->last);
    freePcdata(p);
    // The record lives on the stack, while freeMeta releases the record as well as its strings. A
    // shallow copy on the heap takes over the strings, and the original must not be used after
    // this.
    freeMeta(static_cast<SESS_Meta *>(std::memcpy(QXA_PL_malloc(sizeof meta), &meta, sizeof meta)));
}

TEST_F(Meta, NothingToSend) {
    SESS_Meta meta{};
    // The pointer starts as a bogus value, so the null check proves that the function writes its
    // output even when there is nothing to send.
    SmlPcdata *p = reinterpret_cast<SmlPcdata *>(1);
    EXPECT_EQ(0, metaToPcdata(&p, &meta));
    EXPECT_EQ(nullptr, p);
    char mark[] = "m";
    char next[] = "n";
    char empty[] = "";
    // A mark, an anchor and an empty format are not enough to produce a meta by themselves. In the
    // round trip above the mark and the anchor were sent only beside other fields.
    meta.mark = mark;
    meta.anchorNext = next;
    meta.format = empty;
    EXPECT_EQ(0, metaToPcdata(&p, &meta));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, metaToPcdata(&p, nullptr));
    EXPECT_EQ(nullptr, p);
}

TEST_F(Meta, FromPcdataRefusals) {
    SESS_Meta *meta = reinterpret_cast<SESS_Meta *>(1);
    EXPECT_EQ(0, pcdataToMeta(&meta, nullptr));
    EXPECT_EQ(nullptr, meta);
    // A record without content counts as no meta and succeeds. The refusals that follow are for
    // records that hold something else: plain text, or an extension of another kind.
    SmlPcdata empty{};
    EXPECT_EQ(0, pcdataToMeta(&meta, &empty));
    EXPECT_EQ(nullptr, meta);
    SmlPcdata *opaque = text("x");
    EXPECT_EQ(kQxaFailure, pcdataToMeta(&meta, opaque));
    freePcdata(opaque);
    SmlPcdata devinf{SML_PCDATA_EXTENSION, SML_EXT_DEVINF, 0, nullptr};
    EXPECT_EQ(kQxaFailure, pcdataToMeta(&meta, &devinf));

    // A bad number fails the whole meta; an empty Format is the empty text; an empty Type none.
    SmlMetInf *m = TG_smlAllocMetInfMetInf();
    m->format = TG_smlAllocPcdata();
    m->type = text("");
    m->maxobjsize = text("12a");
    SmlPcdata p{SML_PCDATA_EXTENSION, SML_EXT_METINF, 0, m};
    // The format and the type were fine, but 12a is not a number. The output must be null and not
    // a half-filled record.
    EXPECT_EQ(kQxaFailure, pcdataToMeta(&meta, &p));
    EXPECT_EQ(nullptr, meta);
    freePcdata(m->maxobjsize);
    m->maxobjsize = text("77");
    ASSERT_EQ(0, pcdataToMeta(&meta, &p));
    EXPECT_STREQ("", meta->format);
    EXPECT_EQ(nullptr, meta->type);
    EXPECT_EQ(77u, meta->maxObjSize);
    freeMeta(meta);
    // The outer record is on the stack and only points at the meta, so the meta is released
    // directly.
    TG_smlFreeMetinfMetinf(m);
}

// Toolkit records as the decoder builds them.
SmlSourceTarget *address(const char *uri, const char *name = nullptr) {
    SmlSourceTarget *a = TG_smlAllocTarget();
    // The allocated target comes with a URI record of its own, which would leak if it were simply
    // overwritten.
    TG_smlFreePcdata(a->locURI);
    a->locURI = text(uri);
    if (name != nullptr) a->locName = text(name);
    return a;
}

// Nodes use the toolkit's allocator because they are released together with the item list that
// holds the tree. Zeroing leaves the links to parent, child and sibling null until a node is
// adopted.
TndsMgmtNode *node(const char *name, const char *format = nullptr, const char *value = nullptr) {
    auto *n = static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
    std::memset(n, 0, sizeof *n);
    n->nodeName = text(name);
    if (format != nullptr) n->format = text(format);
    if (value != nullptr) n->value = text(value);
    return n;
}

// The child goes behind its existing siblings, so the order of the calls is the order of the
// expansion. The parent link is set as well, since a walk needs it to climb back up.
void adopt(TndsMgmtNode *parent, TndsMgmtNode *child) {
    child->parent = parent;
    TndsMgmtNode **slot = &parent->firstChild;
    while (*slot != nullptr) slot = &(*slot)->next;
    *slot = child;
}

// The data record takes over the tree with all its nodes. Further top-level nodes are reached
// through the sibling link of the first.
SmlPcdata *tndsData(TndsMgmtNode *first) {
    auto *tree = static_cast<TndsMgmtTree *>(TG_smlLibMalloc(sizeof(TndsMgmtTree)));
    std::memset(tree, 0, sizeof *tree);
    tree->firstNode = first;
    SmlPcdata *p = TG_smlAllocPcdata();
    p->contentType = SML_PCDATA_EXTENSION;
    p->extension = SML_EXT_TNDS;
    p->content = tree;
    return p;
}

// The list takes over the items, so freeing the list frees them too. An empty vector gives a null
// list.
SmlItemList *itemList(std::vector<SmlItem *> items) {
    SmlItemList *first = nullptr;
    SmlItemList **tail = &first;
    for (SmlItem *item : items) {
        *tail = static_cast<SmlItemList *>(TG_smlLibMalloc(sizeof(SmlItemList)));
        (*tail)->element = item;
        (*tail)->next = nullptr;
        tail = &(*tail)->next;
    }
    return first;
}

SmlItem *item(const char *target, SmlPcdata *data) {
    SmlItem *i = TG_smlAllocItem();
    if (target != nullptr) i->target = address(target);
    i->data = data;
    return i;
}

size_t count(const SESS_Item *first) {
    size_t n = 0;
    for (; first != nullptr; first = first->next) n++;
    return n;
}

using Items = Engine;

TEST_F(Items, PlainItems) {
    SmlItem *a = item("./a", text("data-a"));
    a->source = address("./src", "srcname");
    a->target->locName = text("tname");
    a->flags = SmlMoreData_f;
    SESS_Meta meta{};
    char format[] = "chr";
    meta.format = format;
    meta.size = 6;
    ASSERT_EQ(0, metaToPcdata(&a->meta, &meta));
    SmlItem *b = item(nullptr, nullptr);
    SmlItemList *list = itemList({a, b});
    SESS_Item *first = nullptr;
    ASSERT_EQ(0, copyItemList(&first, list));
    ASSERT_EQ(2u, count(first));
    EXPECT_STREQ("./src", first->sourceUri);
    EXPECT_STREQ("./a", first->targetUri);
    // The local names only leave flags behind in the session item: one for the source's name, one
    // for the target's.
    EXPECT_EQ(static_cast<uint32_t>(SESS_ITEM_MORE_DATA | SESS_ITEM_SOURCE_LOCNAME |
                                    SESS_ITEM_TARGET_LOCNAME),
              first->flags);
    EXPECT_STREQ("chr", first->meta->format);
    EXPECT_EQ(6u, first->meta->size);
    EXPECT_EQ("data-a",
              std::string(reinterpret_cast<char *>(first->data->data), first->data->length));
    EXPECT_EQ(nullptr, first->next->targetUri);
    EXPECT_EQ(nullptr, first->next->data);
    EXPECT_EQ(0u, first->next->flags);
    freeItemList(first);
    // A failing item frees what was built.
    SmlPcdata *bad = TG_smlAllocPcdata();
    bad->contentType = SML_PCDATA_EXTENSION;
    bad->extension = SML_EXT_DEVINF;
    // The fault sits in the second item, so the first has already been converted when it is met.
    // The whole result must then be null, and the toolkit list stays with the test, which frees it
    // below.
    b->meta = bad;
    first = reinterpret_cast<SESS_Item *>(1);
    EXPECT_EQ(kQxaFailure, copyItemList(&first, list));
    EXPECT_EQ(nullptr, first);
    TG_smlFreeItemList(list);
    EXPECT_EQ(0, copyItemList(&first, nullptr));
    EXPECT_EQ(nullptr, first);
}

TEST_F(Items, TndsTreeExpandsIntoOneItemPerNode) {
    for (bool enabled : {true, false}) {
        ASSERT_EQ(0, QXA_Config_setIBool("enable_tnds", enabled ? 1 : 0));
        TndsMgmtNode *a = node("A");
        adopt(a, node("B", "chr", "x"));
        adopt(a, node("C"));
        SmlItemList *list = itemList({item("./Vendor", tndsData(a))});
        SESS_Item *first = nullptr;
        ASSERT_EQ(0, copyItemList(&first, list));
        // With the option off, the tree is not unpacked. The single item is flagged as holding a
        // tree, carries no data, and the toolkit list keeps its one entry.
        if (!enabled) {
            ASSERT_EQ(1u, count(first));
            EXPECT_EQ(static_cast<uint32_t>(SESS_ITEM_TNDS_TREE), first->flags);
            EXPECT_EQ(nullptr, first->data);
            EXPECT_EQ(nullptr, list->next);
        } else {
            ASSERT_EQ(4u, count(first));
            // The tree's own item comes first, then each node ahead of its children. A has no
            // format but has children and is given node; C has neither and gets none. The first
            // entry carries 0x40 on top of the 0x20 that they all have.
            const struct {
                const char *target;
                const char *format;
                const char *data;
                uint32_t flags;
            } want[] = {{"./Vendor", nullptr, nullptr, 0x60},
                        {"./Vendor/A", "node", nullptr, 0x20},
                        {"./Vendor/A/B", "chr", "x", 0x20},
                        {"./Vendor/A/C", nullptr, nullptr, 0x20}};
            const SESS_Item *i = first;
            for (const auto &w : want) {
                EXPECT_STREQ(w.target, i->targetUri);
                EXPECT_EQ(w.flags, i->flags) << w.target;
                if (w.format == nullptr) {
                    EXPECT_TRUE(i->meta == nullptr || i->meta->format == nullptr) << w.target;
                } else {
                    ASSERT_NE(nullptr, i->meta) << w.target;
                    EXPECT_STREQ(w.format, i->meta->format) << w.target;
                }
                if (w.data == nullptr) {
                    EXPECT_EQ(nullptr, i->data) << w.target;
                } else {
                    ASSERT_NE(nullptr, i->data);
                    EXPECT_EQ(w.data, std::string(reinterpret_cast<char *>(i->data->data),
                                                  i->data->length));
                }
                i = i->next;
            }
            // The toolkit list holds the new items too, released with the command.
            size_t n = 0;
            for (SmlItemList *l = list; l != nullptr; l = l->next) n++;
            EXPECT_EQ(4u, n);
        }
        // The session items and the toolkit items are released separately, as neither list owns
        // the other's records.
        freeItemList(first);
        TG_smlFreeItemList(list);
    }
}

TEST_F(Items, DeepTreesExpandWithoutRecursion) {
    ASSERT_EQ(0, QXA_Config_setIBool("enable_tnds", 1));
    // The second depth would cost thousands of nested calls in a recursive walk. The first is the
    // limit on open elements in the decoder.
    for (size_t depth :
         {static_cast<size_t>(SML_DEC_MAX_OPEN_ELEMENTS), static_cast<size_t>(3000)}) {
        // A chain of depth nodes, each the only child of the one before, and a top-level sibling
        // after it: the walk must climb all the way back up.
        TndsMgmtNode *top = node("n");
        TndsMgmtNode *deepest = top;
        for (size_t d = 1; d < depth; d++) {
            TndsMgmtNode *child = node("n");
            adopt(deepest, child);
            deepest = child;
        }
        deepest->value = text("leaf");
        top->next = node("sib", "int", "7");
        SmlItemList *list = itemList({item("./T", tndsData(top))});
        SESS_Item *first = nullptr;
        ASSERT_EQ(0, copyItemList(&first, list)) << depth;
        // The two extra items are the one that held the tree and the sibling after the chain. A
        // depth of 3000 gives 3002.
        ASSERT_EQ(depth + 2, count(first));
        const SESS_Item *i = first;
        std::string path = "./T";
        for (size_t d = 0; d < depth; d++) {
            // The expected path grows by one segment for each level: ./T/n, then ./T/n/n. The
            // fatal check stops at the first wrong path instead of reporting every deeper one as
            // well.
            i = i->next;
            path += "/n";
            ASSERT_EQ(path, i->targetUri) << d;
        }
        EXPECT_EQ("leaf", std::string(reinterpret_cast<char *>(i->data->data), i->data->length));
        // The path has to be cut back over the whole chain to ./T before the sibling's name is
        // added.
        EXPECT_STREQ("./T/sib", i->next->targetUri);
        EXPECT_EQ(nullptr, i->next->next);
        freeItemList(first);
        TG_smlFreeItemList(list);
    }
}

TEST_F(Items, TndsTreeNotLastIsNotExpanded) {
    ASSERT_EQ(0, QXA_Config_setIBool("enable_tnds", 1));
    // Expansion needs the tree in the last item of the list. Here another item follows, so the
    // tree's item comes through with neither flags nor data, even though the option is on.
    SmlItemList *list = itemList({item("./V", tndsData(node("A"))), item("./W", text("w"))});
    SESS_Item *first = nullptr;
    ASSERT_EQ(0, copyItemList(&first, list));
    ASSERT_EQ(2u, count(first));
    EXPECT_EQ(0u, first->flags);
    EXPECT_EQ(nullptr, first->data);
    freeItemList(first);
    TG_smlFreeItemList(list);
}

SESS_Item *sessItem(const char *format, const char *data, uint32_t flags) {
    auto *i = static_cast<SESS_Item *>(QXA_PL_malloc(sizeof(SESS_Item)));
    std::memset(i, 0, sizeof *i);
    i->sourceUri = dup("./src");
    i->flags = flags;
    if (format != nullptr) {
        i->meta = static_cast<SESS_Meta *>(QXA_PL_malloc(sizeof(SESS_Meta)));
        std::memset(i->meta, 0, sizeof(SESS_Meta));
        i->meta->format = dup(format);
    }
    if (data != nullptr) {
        SmlPcdata *p = text(data);
        // The data is built from a toolkit record that is freed right after, so the item must not
        // keep pointing into it. The format and the URI are separate copies for the same reason:
        // freeItemList releases them.
        EXPECT_EQ(0, pcdataToData(&i->data, p));
        freePcdata(p);
    }
    return i;
}

TEST_F(Items, SessionItemToToolkitItem) {
    const struct {
        int32_t encode;  // 0 xml, 1 wbxml
        uint32_t forced;
        uint32_t command;
        uint32_t flags;
        const char *format;
        const char *data;
        const char *wantFormat;
        const char *wantData;
    } cases[] = {
        {0, 0, SESS_CMD_GET, 0, "bin", "abc", "b64", "YWJj"},
        {1, 0, SESS_CMD_GET, 0, "bin", "abc", "bin", "abc"},
        {1, 1, SESS_CMD_REPLACE, SESS_ITEM_TNDS, "bin", "abc", "b64", "YWJj"},
        {1, 1, SESS_CMD_GET, SESS_ITEM_TNDS, "bin", "abc", "bin", "abc"},
        {1, 1, SESS_CMD_GET, 0, "bin", "abc", "b64", "YWJj"},
        {0, 0, SESS_CMD_GET, 0, "chr", "abc", "chr", "abc"},
        {0, 0, SESS_CMD_GET, 0, "bin", nullptr, "b64", ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(0, QXA_Config_setEnum("encode", c.encode));
        ASSERT_EQ(0, QXA_Config_setIBool("isForceB64EncodeBinDataOverWBXML", c.forced));
        SESS_Item *i = sessItem(c.format, c.data, c.flags);
        SmlItem *out = TG_smlAllocItem();
        ASSERT_EQ(0, convertSessItemToSml(i, out, c.command));
        ASSERT_NE(nullptr, out->meta);
        EXPECT_EQ(c.wantFormat, str(static_cast<SmlMetInf *>(out->meta->content)->format));
        // In the row without data the result is an empty record and not a missing one, since a
        // null record would read as the marker text.
        EXPECT_EQ(c.wantData, str(out->data)) << c.format << c.encode << c.forced;
        EXPECT_EQ("./src", str(out->source->locURI));
        EXPECT_EQ(nullptr, out->target);
        TG_smlFreeItemPtr(out);
        freeItemList(i);
    }
    ASSERT_EQ(0, QXA_Config_setIBool("isForceB64EncodeBinDataOverWBXML", 0));
    // Without a format the item has no meta to send, so the output has none either and the data
    // goes out as it is.
    SESS_Item *i = sessItem(nullptr, "v", 0);
    i->targetUri = dup("./t");
    SmlItem *out = TG_smlAllocItem();
    ASSERT_EQ(0, convertSessItemToSml(i, out, SESS_CMD_ALERT));
    EXPECT_EQ(nullptr, out->meta);
    EXPECT_EQ("./t", str(out->target->locURI));
    EXPECT_EQ("v", str(out->data));
    TG_smlFreeItemPtr(out);
    freeItemList(i);
}

TEST_F(Engine, AvailableBuffer) {
    ASSERT_EQ(0, SML_Context_create());
    SmlOptions options{0, 0};
    ASSERT_EQ(0, TG_smlInit(&options));
    SmlCallbacks callbacks{};
    char name[] = "TDM";
    SmlInstanceOptions instance{SML_WBXML, 3000, name};
    SESS_SessionData session{};
    SmlInstanceId id = 0;
    ASSERT_EQ(0, TG_smlInitInstance(&callbacks, &instance, nullptr, &id));
    session.instanceId = static_cast<uint16_t>(id);
    const uint32_t free = TG_smlGetFreeBuffer(session.instanceId);
    // The cases below take 500 and 31 off this value in unsigned arithmetic, so it has to be
    // comfortably larger than both.
    ASSERT_GT(free, 1000u);
    // Our maximum is well above the workspace; the server's smaller one takes the difference off.
    const uint32_t ours = 10000;
    ASSERT_EQ(0, QXA_Config_setIU32("maxmsgsize", ours));
    // The server's maximum is still 0, which means no limit. Just the 31 bytes held back come off
    // the free space.
    EXPECT_EQ(free - 31, getAvailableBuffer(&session));
    session.serverMaxMsgSize = ours - 500;
    EXPECT_EQ(free - 500 - 31, getAvailableBuffer(&session));
    // The difference between the two maximums now equals the free space. With 2900 free, the
    // server's limit would be 7100 and the difference 2900. The result has to stop at 0 and not
    // wrap around.
    session.serverMaxMsgSize = ours - free;  // takes it all
    EXPECT_EQ(0u, getAvailableBuffer(&session));
    session.serverMaxMsgSize = ours - free + 31;  // leaves exactly the held-back bytes
    EXPECT_EQ(0u, getAvailableBuffer(&session));
    // One byte more than the amount held back remains, 32 - 31, so this is the smallest limit that
    // leaves any room.
    session.serverMaxMsgSize = ours - free + 32;
    EXPECT_EQ(1u, getAvailableBuffer(&session));
    session.serverMaxMsgSize = ours + 1;  // larger than ours: no effect
    EXPECT_EQ(free - 31, getAvailableBuffer(&session));
    EXPECT_EQ(0u, getAvailableBuffer(nullptr));
    // The instance goes before the toolkit it lives in, and the context that was created first
    // goes last.
    TG_smlTerminateInstance(id);
    TG_smlTerminate();
    SML_Context_destroy();
}

}  // namespace
