// Management trees (TNDS) in received items: one tree written as XML text in an item typed for
// it, as DM-DDF tags inline in XML, and as DM-DDF tags inline in WBXML must decode into equal
// trees; node order and parent links, RTProperties, the refusals of the grammar, the bound on
// nesting, and the item rules that decide which route applies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dm/sdk/source/engine/syncml/sml/dec_record_dump.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_enc.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_tnds.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::sml::Bytes;
using tavi::test::sml::bytesOf;

// A DM-DDF element: name, text content (for leaves) and children.
struct El {
    std::string name;
    // Written before the children by both writers, so an element with both has its text first.
    std::string text;
    std::vector<El> children;
    // Selects the short form, <X/> in XML or a token without content in WBXML. An element with no
    // text and no children but empty left false is written as a start and an end, which the
    // grammar can treat differently.
    bool empty = false;
};

El leaf(const std::string &name, const std::string &text) { return El{name, text, {}}; }
El mark(const std::string &name) { return El{name, "", {}, true}; }
El node(std::vector<El> children) { return El{"Node", "", std::move(children)}; }

// Text is copied without escaping, so trees passed here must not contain markup characters in
// their text. Children follow in vector order, which fixes the order of sibling nodes.
std::string xmlOf(const El &e) {
    if (e.empty) return "<" + e.name + "/>";
    std::string s = "<" + e.name + ">" + e.text;
    for (const El &c : e.children) s += xmlOf(c);
    return s + "</" + e.name + ">";
}

// WBXML of the element on the DM-DDF page, tokens taken from the toolkit's table.
void wbxmlOf(const El &e, Bytes &out) {
    // The token is found in two steps, name to tag id and tag id to the byte on the DM-DDF page,
    // so the test follows the toolkit's table instead of keeping a second copy of it.
    SmlTagId tag = 0;
    EXPECT_EQ(0, TG_getTagIDByStringAndExt(e.name.c_str(), SML_EXT_DMDDF, &tag)) << e.name;
    uint8_t token = 0;
    EXPECT_EQ(0, TG_getTagByte(tag, SML_EXT_DMDDF, &token)) << e.name;
    // An element without content is the bare token and has no END; writing one would close its
    // parent instead.
    if (e.empty) {
        out.push_back(token);
        return;
    }
    // Bit 0x40 announces content, which obliges the writer to close the element with the 0x01 at
    // the end of this function, even when there turns out to be neither text nor children.
    out.push_back(static_cast<uint8_t>(token | 0x40));
    if (!e.text.empty()) {
        out.push_back(0x03);
        out.insert(out.end(), e.text.begin(), e.text.end());
        out.push_back(0x00);
    }
    for (const El &c : e.children) wbxmlOf(c, out);
    out.push_back(0x01);
}

// Gives the decoders nodes with and without RTProperties, three children under one parent and a
// second top-level node, so wrong sibling or parent links would show in the dump. The type is
// given once through DDFName and once through MIME.
El sampleTree() {
    return El{
        "MgmtTree",
        "",
        {leaf("VerDTD", "1.2"), leaf("Man", "Maker"), leaf("Mod", "M1"),
         node({leaf("NodeName", "Acc"),
               El{"RTProperties",
                  "",
                  {leaf("ACL", "Get=*"), El{"Format", "", {mark("node")}},
                   El{"Type", "", {leaf("DDFName", "urn:oma:mo:oma-dm-dmacc:1.0")}}}},
               node({leaf("NodeName", "AppID"), leaf("Value", "w7"),
                     El{"RTProperties",
                        "",
                        {El{"Format", "", {mark("chr")}},
                         El{"Type", "", {leaf("MIME", "text/plain")}}}}}),
               node({leaf("NodeName", "ServerID"), leaf("Path", "./Acc"), leaf("Value", "srv")}),
               node({leaf("NodeName", "Name"), leaf("Title", "t"), leaf("Value", "n"),
                     El{"RTProperties", "", {leaf("TStamp", "2026"), leaf("VerNo", "3")}}})}),
         node({leaf("NodeName", "Second")})}};
}

// Properties are listed in a fixed order that need not match the document. Format is reported by
// the name of the element inside it, so <Format><chr/></Format> becomes format='chr', and both
// DDFName and MIME end up in type.
const char kSampleDump[] =
    "tnds{verdtd='1.2' man='Maker' mod='M1' node{name='Acc' acl='Get=*' format='node' "
    "type='urn:oma:mo:oma-dm-dmacc:1.0' node{name='AppID' value='w7' format='chr' "
    "type='text/plain' } node{name='ServerID' path='./Acc' value='srv' } node{name='Name' "
    "title='t' value='n' tstamp='2026' verno='3' } } node{name='Second' } }";

// Both parts matter: the type says that the data is a tree in XML, and the format must be xml for
// the text to be parsed. ItemRules covers what happens when either one differs.
const char kTndsMeta[] =
    "<Meta><Type xmlns=\"syncml:metinf\">application/vnd.syncml.dmtnds+xml</Type>"
    "<Format xmlns=\"syncml:metinf\">xml</Format></Meta>";

// Carries a single Add with a single item, which decodedData() relies on when it looks at the
// second recorded line.
std::string xmlMessage(const std::string &item) {
    return "<SyncML><SyncHdr/><SyncBody><Add><CmdID>1</CmdID><Item>" + item +
           "</Item></Add><Final/></SyncBody></SyncML>";
}

// The opening ends with a switch to page 2, so the given bytes are read as DM-DDF tokens straight
// away and need no page switch of their own. They must close all they open, because the tail
// begins with the ENDs of Data, Item and Add before it returns to page 0 for Final.
Bytes wbxmlMessage(const Bytes &data) {
    Bytes m = {0x02, 0xA4, 0x01, 0x6A, 0x00, 0x6D, 0x2C, 0x6B, 0x45,
               0x4B, 0x03, '1',  0x00, 0x01, 0x54, 0x4F, 0x00, 0x02};
    m.insert(m.end(), data.begin(), data.end());
    m.insert(m.end(), {0x01, 0x01, 0x01, 0x00, 0x00, 0x12, 0x01, 0x01});
    return m;
}

// Works character by character, so the ampersand of an entity just written is not escaped a second
// time.
std::string escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            out += "&amp;";
        } else {
            out += c;
        }
    }
    return out;
}

class Tnds : public tavi::test::sml::DecoderEnv {
  protected:
    // The Data of the single Add's item, as the dump writes it.
    std::string decodedData() {
        // The first line is the message start, so fewer than two means that the command never
        // arrived. The marker texts returned here make a comparison fail readably instead of
        // reading past the lines.
        if (rec_.lines.size() < 2) return "<nothing>";
        const std::string &line = rec_.lines[1];
        const size_t at = line.find("data=");
        if (at == std::string::npos) return "<no data>";
        // The last " } " is the brace that closes the item, so the braces of the tree itself stay
        // in the result. From item{data='x' } this returns 'x', the 5 being the length of "data=".
        const size_t end = line.rfind(" } ");
        return line.substr(at + 5, end - at - 5);
    }
};

// All decodes are compared with the one constant dump, so they must agree with each other as well.
// CDATA and escaped text are two spellings of the same text route, which needs the Meta; the
// inline tags are given without any Meta.
TEST_F(Tnds, ThreeRoutesGiveEqualTrees) {
    rec_.loose = true;
    const std::string text = xmlOf(sampleTree());

    ASSERT_EQ(
        0, decodeXml(xmlMessage(std::string(kTndsMeta) + "<Data><![CDATA[" + text + "]]></Data>")))
        << rec_.all();
    EXPECT_EQ(kSampleDump, decodedData()) << rec_.all();

    rec_.lines.clear();
    ASSERT_EQ(0,
              decodeXml(xmlMessage(std::string(kTndsMeta) + "<Data>" + escape(text) + "</Data>")))
        << rec_.all();
    EXPECT_EQ(kSampleDump, decodedData());

    rec_.lines.clear();
    // The namespace on Data makes the tags inside it DM-DDF elements, so the tree is recognised by
    // its tags and not by an item type.
    ASSERT_EQ(0, decodeXml(xmlMessage("<Data xmlns=\"syncml:dmddf1.2\">" + text + "</Data>")))
        << rec_.all();
    EXPECT_EQ(kSampleDump, decodedData());

    Bytes tree;
    wbxmlOf(sampleTree(), tree);
    rec_.lines.clear();
    ASSERT_EQ(0, decodeWbxml(wbxmlMessage(tree))) << rec_.all();
    EXPECT_EQ(kSampleDump, decodedData());

    // A stand-alone document with prolog and a SyncML root around the tree, in WBXML.
    Bytes wrapped = {0x6D};
    wrapped.insert(wrapped.end(), tree.begin(), tree.end());
    wrapped.push_back(0x01);
    rec_.lines.clear();
    ASSERT_EQ(0, decodeWbxml(wbxmlMessage(wrapped))) << rec_.all();
    EXPECT_EQ(kSampleDump, decodedData());
}

// Calls the text parser without a message around it. Besides the structure, the cases show that a
// leading space in Type is dropped and entities are resolved, " a&amp;b" giving a&b, and that a
// prolog with a document type is accepted.
TEST_F(Tnds, TextDocumentsDirectly) {
    struct Case {
        const char *what;
        std::string text;
        // The codes separate the kinds of refusal: kQxaBadElement for a DM-DDF element out of
        // place or repeated, kQxaUnexpectedToken for a name from another table or from none,
        // kQxaBadElementContent for an element after text in Type, and kQxaMessageCut for text
        // that ends too early.
        uint16_t result;
        std::string dump;
    } cases[] = {
        {"two top-level nodes",
         "<MgmtTree><Node><NodeName>a</NodeName></Node><Node><NodeName>b</NodeName></Node>"
         "</MgmtTree>",
         0, "tnds{node{name='a' } node{name='b' } }"},
        {"three children in order",
         "<?xml version=\"1.0\"?><!DOCTYPE MgmtTree PUBLIC \"-//OMA//DTD-DM-DDF 1.2//EN\" "
         "\"http://www.openmobilealliance.org/tech/DTD/DM_DDF-V1_2.dtd\">"
         "<MgmtTree xmlns=\"syncml:dmddf1.2\"><Node><NodeName>p</NodeName>"
         "<Node><NodeName>1</NodeName></Node><Node><NodeName>2</NodeName></Node>"
         "<Node><NodeName>3</NodeName></Node></Node></MgmtTree>",
         0, "tnds{node{name='p' node{name='1' } node{name='2' } node{name='3' } } }"},
        {"starts with an empty element", "<MgmtTree/>", kQxaBadElement, ""},
        {"DFProperties in a node",
         "<MgmtTree><Node><NodeName>a</NodeName><DFProperties/></Node></MgmtTree>", kQxaBadElement,
         ""},
        {"Size in a node", "<MgmtTree><Node><Size>1</Size></Node></MgmtTree>", kQxaBadElement, ""},
        {"empty node", "<MgmtTree><Node/></MgmtTree>", kQxaBadElement, ""},
        {"Title inside RTProperties",
         "<MgmtTree><Node><RTProperties><Title>x</Title></RTProperties></Node></MgmtTree>",
         kQxaBadElement, ""},
        {"format element with content",
         "<MgmtTree><Node><RTProperties><Format><int></int></Format></RTProperties></Node>"
         "</MgmtTree>",
         0, "tnds{node{format='int' } }"},
        {"Type holding its text directly",
         "<MgmtTree><Node><RTProperties><Type> a&amp;b</Type><VerNo>1</VerNo></RTProperties>"
         "</Node></MgmtTree>",
         0, "tnds{node{type='a&b' verno='1' } }"},
        {"Type holding another element",
         "<MgmtTree><Node><RTProperties><Type><Value>x</Value></Type></RTProperties></Node>"
         "</MgmtTree>",
         kQxaBadElement, ""},
        {"Type holding text and then an element",
         "<MgmtTree><Node><RTProperties><Type>x<MIME>y</MIME></Type></RTProperties></Node>"
         "</MgmtTree>",
         kQxaBadElementContent, ""},
        {"empty Type", "<MgmtTree><Node><RTProperties><Type/></RTProperties></Node></MgmtTree>",
         kQxaBadElement, ""},
        {"element of another table in the tree", "<MgmtTree><Final/></MgmtTree>",
         kQxaUnexpectedToken, ""},
        {"not a tree", "<Node><NodeName>a</NodeName></Node>", kQxaBadElement, ""},
        {"repeated NodeName",
         "<MgmtTree><Node><NodeName>a</NodeName><NodeName>b</NodeName></Node></MgmtTree>",
         kQxaBadElement, ""},
        {"cut", "<MgmtTree><Node><NodeName>a</NodeName>", kQxaMessageCut, ""},
        {"element of no table", "<MgmtTree><Bogus/></MgmtTree>", kQxaUnexpectedToken, ""},
    };
    for (const Case &c : cases) {
        const Bytes text = bytesOf(c.text);
        TndsMgmtTree *tree = nullptr;
        // The end argument is the address of the last byte, not one past it, and it comes before
        // the start.
        EXPECT_EQ(c.result, TG_buildTndsCmdXML(text.data() + text.size() - 1, text.data(), &tree))
            << c.what;
        if (c.result == 0) {
            tavi::test::sml::Dump d;
            d.loose = true;
            d.tnds(tree);
            EXPECT_EQ(c.dump, d.out) << c.what;
        } else {
            // A refused document must not hand out a partly built tree; the caller sees null and
            // has nothing to release.
            EXPECT_EQ(nullptr, tree) << c.what;
        }
        // Runs for refused cases too, where tree is null.
        TG_TNDS_freeMgmtTree(tree);
    }
}

// Shows when item data is parsed as a tree. The type must match exactly, including case, and the
// Meta must come before the Data, since it is not known yet when Data is read first; otherwise the
// text is kept as it is. A matching type with a missing or different format is refused with 0x20.
TEST_F(Tnds, ItemRules) {
    struct Case {
        const char *what;
        std::string item;
        uint16_t result;
        // The whole dump of the item's data, compared for accepted cases alone. Quotes mark data
        // kept as text, while tnds{ marks a parsed tree.
        std::string data;
    } cases[] = {
        {"no Format in the Meta",
         "<Meta><Type xmlns=\"syncml:metinf\">application/vnd.syncml.dmtnds+xml</Type></Meta>"
         "<Data>x</Data>",
         0x20, ""},
        {"Format other than xml",
         "<Meta><Type xmlns=\"syncml:metinf\">application/vnd.syncml.dmtnds+xml</Type>"
         "<Format xmlns=\"syncml:metinf\">b64</Format></Meta><Data>x</Data>",
         0x20, ""},
        {"type compared case-sensitively",
         "<Meta><Type xmlns=\"syncml:metinf\">application/VND.syncml.dmtnds+xml</Type></Meta>"
         "<Data>&lt;x/&gt;</Data>",
         0, "'<x/>'"},
        {"Data before Meta stays text",
         "<Data>&lt;MgmtTree/&gt;</Data><Meta><Type xmlns=\"syncml:metinf\">"
         "application/vnd.syncml.dmtnds+xml</Type><Format xmlns=\"syncml:metinf\">xml</Format>"
         "</Meta>",
         0, "'<MgmtTree/>'"},
        {"text that is no tree", std::string(kTndsMeta) + "<Data>plain</Data>", kQxaBadElement, ""},
        {"empty Data", std::string(kTndsMeta) + "<Data/>", kQxaBadElement, ""},
        {"inline tags keep their tree",
         std::string(kTndsMeta) +
             "<Data xmlns=\"syncml:dmddf1.2\"><MgmtTree><Node><NodeName>a</NodeName></Node>"
             "</MgmtTree></Data>",
         0, "tnds{node{name='a' } }"},
        {"WBXML TNDS type needs nothing",
         "<Meta><Type xmlns=\"syncml:metinf\">application/vnd.syncml.dmtnds+wbxml</Type></Meta>"
         "<Data>x</Data>",
         0, "'x'"},
    };
    for (const Case &c : cases) {
        rec_.lines.clear();
        rec_.loose = true;
        EXPECT_EQ(c.result, decodeXml(xmlMessage(c.item))) << c.what << "\n" << rec_.all();
        if (c.result == 0) {
            EXPECT_EQ(c.data, decodedData()) << c.what;
        }
    }
}

TEST_F(Tnds, DeepTreesAreRefused) {
    // Thousands of nested nodes: refused, not recursed into, by every route.
    std::string open, close;
    for (int i = 0; i < 3000; i++) {
        // Every node has a name, so the document is valid apart from its depth and the refusal can
        // have no other cause.
        open += "<Node><NodeName>n</NodeName>";
        close += "</Node>";
    }
    const std::string text = "<MgmtTree>" + open + close + "</MgmtTree>";
    const Bytes bytes = bytesOf(text);
    TndsMgmtTree *tree = nullptr;
    // Too much depth is reported with the same code as an element out of place, so the code alone
    // does not tell the two apart.
    EXPECT_EQ(kQxaBadElement,
              TG_buildTndsCmdXML(bytes.data() + bytes.size() - 1, bytes.data(), &tree));
    EXPECT_EQ(nullptr, tree);

    Bytes w = {0x60};
    // Six bytes per level: 0x64 opens a Node and the other five are its complete NodeName. The
    // Nodes stay open until the next loop writes one END for each, and the last END closes the
    // tree opened by 0x60.
    for (int i = 0; i < 3000; i++) w.insert(w.end(), {0x64, 0x66, 0x03, 'n', 0x00, 0x01});
    for (int i = 0; i < 3000; i++) w.push_back(0x01);
    w.push_back(0x01);
    EXPECT_EQ(kQxaBadElement, decodeWbxml(wbxmlMessage(w)));
    // The refusal must also empty the instance's buffer, so that nothing of the message is left
    // for the next call.
    EXPECT_EQ(0u, usedBytes(wbxmlId()));

    // A tree as deep as the bound allows still decodes.
    std::string fine = "<MgmtTree>";
    // These nodes have no name at all, yet they are accepted because they are written with a start
    // and an end tag; the short form <Node/> is refused, as TextDocumentsDirectly shows. Together
    // with the 3000 levels above, this places the limit at 100 or more and below 3000.
    for (int i = 0; i < 100; i++) fine += "<Node>";
    for (int i = 0; i < 100; i++) fine += "</Node>";
    fine += "</MgmtTree>";
    const Bytes ok = bytesOf(fine);
    EXPECT_EQ(0, TG_buildTndsCmdXML(ok.data() + ok.size() - 1, ok.data(), &tree));
    TG_TNDS_freeMgmtTree(tree);
}

// A node for the encoder: the PCDATA fields given as text, nullptr leaving a field out.
TndsMgmtNode *encNode(TndsMgmtNode *parent, uint8_t visible, const char *name,
                      const char *format = nullptr, const char *type = nullptr,
                      const char *value = nullptr) {
    // Sets the link to the parent but not the way down: the caller still has to hang the node into
    // firstChild of its parent or next of its sibling, or it is neither encoded nor released with
    // the tree.
    TndsMgmtNode *n = static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
    std::memset(n, 0, sizeof(*n));
    n->parent = parent;
    n->visible = visible;
    n->nodeName = name != nullptr ? TG_smlString2Pcdata(name) : nullptr;
    n->format = format != nullptr ? TG_smlString2Pcdata(format) : nullptr;
    n->type = type != nullptr ? TG_smlString2Pcdata(type) : nullptr;
    n->value = value != nullptr ? TG_smlString2Pcdata(value) : nullptr;
    return n;
}

TEST_F(Tnds, EncodedDocumentsReadBack) {
    // What the encoder writes for the Results of a tree Get reads back as the same tree: the
    // document root comes back as the wrapper, a node that is not visible leaves its children
    // at its place, and the type written as text inside Type is read as the type.
    TndsMgmtTree *tree = static_cast<TndsMgmtTree *>(TG_smlLibMalloc(sizeof(TndsMgmtTree)));
    std::memset(tree, 0, sizeof(*tree));
    tree->verDTD = TG_smlString2Pcdata("1.2");
    tree->man = TG_smlString2Pcdata("Maker");
    // An invisible node at the top, whose two children Acc and Second must come back as top-level
    // nodes, with its own name nowhere in the result.
    TndsMgmtNode *hidden = encNode(nullptr, 0, "Hidden");
    TndsMgmtNode *acc = encNode(hidden, 1, "Acc", "node", "urn:oma:mo:oma-dm-dmacc:1.0");
    acc->acl = TG_smlString2Pcdata("Get=*");
    acc->title = TG_smlString2Pcdata("t");
    acc->path = TG_smlString2Pcdata("./A");
    acc->tstamp = TG_smlString2Pcdata("2026");
    acc->verNo = TG_smlString2Pcdata("3");
    // The value holds characters that are markup in XML; they must pass through WBXML unchanged
    // and without escaping.
    TndsMgmtNode *appId = encNode(acc, 1, "AppID", "chr", "text/plain", "w7 <&>");
    TndsMgmtNode *group = encNode(acc, 0, "Group");  // not visible, between two siblings
    TndsMgmtNode *inner = encNode(group, 1, "Inner", nullptr, nullptr, "i");
    group->firstChild = inner;
    TndsMgmtNode *bare = encNode(acc, 1, "Bare");
    TndsMgmtNode *second = encNode(hidden, 1, "Second", "int", nullptr, "42");
    // The downward and sibling links are set by hand and must agree with the parents given above:
    // Hidden holds Acc and Second, while Acc holds AppID, Group and Bare, in that order.
    hidden->firstChild = acc;
    acc->next = second;
    acc->firstChild = appId;
    appId->next = group;
    group->next = bare;
    tree->firstNode = hidden;

    Bytes document(2000);
    uint8_t *position = document.data();
    uint32_t length = 0;
    // Here the end is one past the buffer, unlike the XML parser, which takes the last byte. On
    // return length holds the number of bytes written from the start of document.
    ASSERT_EQ(0, TG_xltEncTNDS(document.data() + document.size(), tree, &position, &length));
    // The encoded bytes stand on their own, so the tree can be released before they are decoded.
    TG_TNDS_freeMgmtTree(tree);
    // Past the document start (5 header bytes and the 26-byte identifier), on the DM-DDF page.
    ASSERT_GT(length, 31u);
    // wbxmlMessage() brings a document start of its own, so the encoder's has to be cut off. If
    // the size of that start changes, the 31 here and in the check above must change with it.
    const Bytes body(document.begin() + 31, document.begin() + length);
    rec_.loose = true;
    ASSERT_EQ(0, decodeWbxml(wbxmlMessage(body))) << rec_.all();
    // Inner stands between AppID and Bare, exactly where its invisible parent Group was.
    EXPECT_EQ(
        "tnds{verdtd='1.2' man='Maker' node{name='Acc' title='t' path='./A' acl='Get=*' "
        "format='node' tstamp='2026' type='urn:oma:mo:oma-dm-dmacc:1.0' verno='3' "
        "node{name='AppID' value='w7 <&>' format='chr' type='text/plain' } "
        "node{name='Inner' value='i' } node{name='Bare' } } "
        "node{name='Second' value='42' format='int' } }",
        decodedData());
}

// Checks what may stand beside the tree directly inside Data. The dump is not compared, so an
// accepted case shows that extra content was tolerated and not what was recorded.
TEST_F(Tnds, TopLevelOfTheSubDocument) {
    struct Case {
        const char *what;
        // Raw bytes placed where wbxmlMessage() has already selected page 2. In the accepted cases
        // 0x60 0x01 is a tree that is opened and closed at once, which passes although the short
        // form <MgmtTree/> is refused in XML.
        Bytes data;
        uint16_t result;
    } cases[] = {
        {"Size passed over", {0x71, 0x03, '9', 0x00, 0x01, 0x60, 0x01}, 0},
        {"content passed over", {0x60, 0x01, 0x03, 'x', 0x00}, 0},
        {"content right after a page switch is read as a tag",
         {0x03, 'x', 0x00, 0x60, 0x01},
         kQxaUnexpectedToken},
        {"other element", {0x64, 0x01}, kQxaBadElement},
        {"Final inside the tree", {0x60, 0x00, 0x00, 0x12, 0x01}, kQxaBadElement},
    };
    for (const Case &c : cases) {
        rec_.lines.clear();
        EXPECT_EQ(c.result, decodeWbxml(wbxmlMessage(c.data))) << c.what << "\n" << rec_.all();
    }
}

}  // namespace
