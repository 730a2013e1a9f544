// Stand-alone DM-DDF management-tree documents: the exact WBXML bytes, nodes that are not
// visible, required parts, bounds, and the document root's token reading back as the root.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dm/sdk/source/engine/syncml/sml/sml_tags.h"
#include "tests/dm/sdk/source/engine/syncml/sml/sml_test_fixture.h"
#include "tests/dm/support/engine_codes.h"

namespace {

using namespace tavi::test::sml;
using namespace tavi::test::dm::codes;

TndsMgmtNode *node(const char *name, uint8_t visible, TndsMgmtNode *parent = nullptr) {
    TndsMgmtNode *n = static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
    std::memset(n, 0, sizeof(*n));
    n->nodeName = str(name);
    n->visible = visible;
    n->parent = parent;
    return n;
}

class Tnds : public ToolkitEnv {
  protected:
    void SetUp() override {
        ToolkitEnv::SetUp();
        startToolkit();
        tree_ = static_cast<TndsMgmtTree *>(TG_smlLibMalloc(sizeof(TndsMgmtTree)));
        std::memset(tree_, 0, sizeof(*tree_));
        tree_->verDTD = str("1.2");
        // An invisible top node with two visible children.
        TndsMgmtNode *top = node("root", 0);
        TndsMgmtNode *a = node("a", 1, top);
        a->format = str("chr");
        a->type = str("text/plain");
        a->value = str("1");
        TndsMgmtNode *b = node("b", 1, top);
        b->acl = str("Get=*");
        b->format = str("node");
        top->firstChild = a;
        a->next = b;
        tree_->firstNode = top;
    }
    void TearDown() override {
        TG_TNDS_freeMgmtTree(tree_);
        ToolkitEnv::TearDown();
    }

    uint16_t encode(std::vector<uint8_t> &out, size_t capacity = 1000) {
        std::vector<uint8_t> memory(capacity + 8, 0xEE);
        uint8_t *position = memory.data();
        uint32_t length = 0;
        uint16_t result = TG_xltEncTNDS(memory.data() + capacity, tree_, &position, &length);
        for (size_t i = capacity; i < memory.size(); ++i) EXPECT_EQ(memory[i], 0xEE);
        if (result == 0) {
            EXPECT_EQ(static_cast<size_t>(position - memory.data()), length);
            out.assign(memory.begin(), memory.begin() + length);
        } else {
            EXPECT_EQ(position, memory.data());  // not advanced on failure
        }
        return result;
    }

    TndsMgmtTree *tree_ = nullptr;
};

std::vector<uint8_t> expectedDocument() {
    std::vector<uint8_t> v = bytesOf({0x02, 0xA4, 0x01, 0x6A, 0x1A});
    append(v, "-//OMA//DTD-DM-DDF 1.2//EN");
    append(v, {0x6D, 0x60, 0x77});  // SyncML (DM-DDF root), MgmtTree, VerDTD
    appendStrI(v, "1.2");
    append(v, {0x01});
    // Node a: NodeName, RTProperties (Format chr, Type), Value.
    append(v, {0x64, 0x66});
    appendStrI(v, "a");
    append(v, {0x01, 0x6F, 0x5C, 0x0B, 0x01, 0x75});
    appendStrI(v, "text/plain");
    append(v, {0x01, 0x01, 0x76});
    appendStrI(v, "1");
    append(v, {0x01, 0x01});
    // Node b: NodeName, RTProperties (ACL, Format node).
    append(v, {0x64, 0x66});
    appendStrI(v, "b");
    append(v, {0x01, 0x6F, 0x46});
    appendStrI(v, "Get=*");
    append(v, {0x01, 0x5C, 0x25, 0x01, 0x01, 0x01});
    append(v, {0x01, 0x01});  // MgmtTree, SyncML
    return v;
}

TEST_F(Tnds, InvisibleTopNodeWritesItsChildrenAtTopLevel) {
    std::vector<uint8_t> out;
    ASSERT_EQ(encode(out), 0);
    EXPECT_EQ(hex(out), hex(expectedDocument()));
}

TEST_F(Tnds, VisibleNodeWrapsItsChildrenAndWritesRTPropertiesAlways) {
    tree_->firstNode->visible = 1;
    std::vector<uint8_t> out;
    ASSERT_EQ(encode(out), 0);
    std::vector<uint8_t> prefix = bytesOf({0x64, 0x66});
    appendStrI(prefix, "root");
    append(prefix, {0x01, 0x6F, 0x01, 0x64});  // empty RTProperties, then the first child
    EXPECT_NE(std::search(out.begin(), out.end(), prefix.begin(), prefix.end()), out.end());
    EXPECT_EQ(out.size(), expectedDocument().size() + prefix.size() - 1 + 1);
}

TEST_F(Tnds, FailuresAndBounds) {
    std::vector<uint8_t> out;
    // A format name that is no DM-DDF element.
    TndsMgmtNode *a = tree_->firstNode->firstChild;
    setStr(&a->format, "text");
    EXPECT_EQ(encode(out), SML_ERR_UNKNOWN_ELEMENT);
    setStr(&a->format, "chr");
    // A visible node without its name.
    TG_smlFreePcdata(a->nodeName);
    a->nodeName = nullptr;
    EXPECT_EQ(encode(out), SML_ERR_MISSING_ELEMENT);
    a->nodeName = str("a");
    // Every capacity short of the document fails cleanly and writes nothing past the end.
    const size_t full = expectedDocument().size();
    for (size_t capacity = 0; capacity < full; ++capacity) {
        EXPECT_EQ(encode(out, capacity), kQxaWorkspaceFull) << capacity;
    }
    EXPECT_EQ(encode(out, full), 0);
    uint8_t memory[64];
    uint8_t *position = memory;
    uint32_t length = 0;
    EXPECT_EQ(TG_xltEncTNDS(memory + sizeof(memory), nullptr, &position, &length),
              SML_ERR_MISSING_ELEMENT);
}

TEST_F(Tnds, DocumentRootTokenReadsBackAsTheRoot) {
    std::vector<uint8_t> out;
    ASSERT_EQ(encode(out), 0);
    const uint8_t rootByte = out[5 + 26];
    SmlTagId tag = 0;
    ASSERT_EQ(TG_getTagIDByTokenAndExt(rootByte, SML_EXT_DMDDF, &tag), 0);
    EXPECT_EQ(tag, static_cast<SmlTagId>(TN_DMTND_SyncML));
    // Every other tag byte of the document resolves to the tag the encoder meant; the empty
    // Permanent keeps its own reading.
    struct Case {
        uint8_t byte;
        SmlTagId tag;
    } cases[] = {{0x2D, TN_DMTND_Permanent}, {0xAD, TN_DMTND_Permanent}, {0xED, TN_DMTND_SyncML},
                 {0x60, TN_DMTND_MgmtTree},  {0x0B, TN_DMTND_chr},       {0x64, TN_DMTND_Node}};
    for (const Case &c : cases) {
        ASSERT_EQ(TG_getTagIDByTokenAndExt(c.byte, SML_EXT_DMDDF, &tag), 0) << int(c.byte);
        EXPECT_EQ(tag, c.tag) << int(c.byte);
    }
    // On the SyncML page the same byte is plain SyncML.
    ASSERT_EQ(TG_getTagIDByTokenAndExt(0x6D, SML_EXT_SYNCML, &tag), 0);
    EXPECT_EQ(tag, static_cast<SmlTagId>(TN_SYNCML));
}

}  // namespace
