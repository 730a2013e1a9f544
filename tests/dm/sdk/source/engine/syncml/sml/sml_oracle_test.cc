// Independent checks of the encoder's output with outside tools: xmllint for well-formedness and
// canonical comparison, and an independent WBXML codec (wbxml2xml, xml2wbxml) for the WBXML form
// of the same documents. Files live in the test's own temporary working directory.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dm/sdk/source/engine/syncml/sml/sml_message_builder.h"
#include "tests/dm/sdk/source/engine/syncml/sml/sml_test_fixture.h"
#include "tests/support/file_util.h"

namespace {

using namespace tavi::test::sml;

void writeFile(const std::string &path, const std::string &text) {
    tavi::test::put(path.c_str(), text);
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> readFile(const std::string &path) {
    const std::string bytes = tavi::test::slurp(path.c_str());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Runs a shell command line; returns its exit status and its standard output.
int run(const std::string &command, std::string *output = nullptr) {
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, n);
    int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Canonical form of an XML file: no DOCTYPE, no ignorable blanks, canonical quoting.
std::string canonical(const std::string &path) {
    std::string text;
    std::vector<uint8_t> raw = readFile(path);
    std::string doc(raw.begin(), raw.end());
    // The other codec declares a DOCTYPE with a remote DTD; it is not part of the comparison.
    size_t doctype = doc.find("<!DOCTYPE");
    if (doctype != std::string::npos) doc.erase(doctype, doc.find('>', doctype) + 1 - doctype);
    writeFile(path + ".nodtd", doc);
    EXPECT_EQ(run("xmllint --nonet --noblanks --c14n " + path + ".nodtd", &text), 0) << path;
    return text;
}

// The token stream of a SyncML WBXML body (no attributes, no string-table references) with
// inline strings and opaque data both shown as content: which of the two an encoder picks for
// text is its own choice.
std::vector<std::string> tokens(const std::vector<uint8_t> &wbxml, size_t from) {
    std::vector<std::string> out;
    size_t i = from;
    while (i < wbxml.size()) {
        const uint8_t b = wbxml[i++];
        if (b == 0x00 && i < wbxml.size()) {
            out.push_back("page " + std::to_string(wbxml[i++]));
        } else if (b == 0x01) {
            out.push_back("end");
        } else if (b == 0x03) {
            std::string text;
            while (i < wbxml.size() && wbxml[i] != 0) text += static_cast<char>(wbxml[i++]);
            ++i;
            out.push_back("text " + text);
        } else if (b == 0xC3) {
            size_t length = 0;
            while (i < wbxml.size() && (wbxml[i] & 0x80))
                length = (length << 7) | (wbxml[i++] & 0x7F);
            if (i < wbxml.size()) length = (length << 7) | wbxml[i++];
            if (i + length > wbxml.size()) length = wbxml.size() - i;
            out.push_back("text " + std::string(wbxml.begin() + i, wbxml.begin() + i + length));
            i += length;
        } else {
            out.push_back("tag " + std::to_string(b));
        }
    }
    return out;
}

class Oracle : public ToolkitEnv {
  protected:
    void SetUp() override {
        ToolkitEnv::SetUp();
        if (run("command -v wbxml2xml xml2wbxml xmllint") != 0) {
            GTEST_SKIP() << "libwbxml2-utils and libxml2-utils are needed";
        }
        startToolkit();
    }

    std::vector<uint8_t> message(uint32_t encoding) {
        SmlInstanceId id = newInstance(encoding, 8000, encoding == SML_XML ? "X" : "W");
        writeClientMessage(id);
        return workspaceBytes(id);
    }
};

TEST_F(Oracle, XmlMessageIsWellFormed) {
    writeFile("msg.xml", message(SML_XML));
    EXPECT_EQ(run("xmllint --nonet --noout msg.xml"), 0);
}

TEST_F(Oracle, WbxmlMessageDecodesToTheXmlMessage) {
    writeFile("msg.xml", message(SML_XML));
    writeFile("msg.wbxml", message(SML_WBXML));
    ASSERT_EQ(run("wbxml2xml -o decoded.xml msg.wbxml"), 0);
    std::string ours = canonical("msg.xml");
    std::string theirs = canonical("decoded.xml");
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(theirs, ours);
}

TEST_F(Oracle, OtherEncoderWritesTheSameTokens) {
    std::vector<uint8_t> ours = message(SML_WBXML);
    writeFile("msg.xml", message(SML_XML));
    // Without a string table the other encoder's header is 02 A4 01 6A 00; ours carries the
    // public identifier's text in the string table. Everything after the headers must agree.
    ASSERT_EQ(run("xml2wbxml -n -v 1.2 -o other.wbxml msg.xml"), 0);
    std::vector<uint8_t> theirs = readFile("other.wbxml");
    ASSERT_GT(theirs.size(), 5u);
    ASSERT_GT(ours.size(), 34u);
    EXPECT_EQ(hex(std::vector<uint8_t>(theirs.begin(), theirs.begin() + 5)),
              hex(bytesOf({0x02, 0xA4, 0x01, 0x6A, 0x00})));
    EXPECT_EQ(tokens(ours, 34), tokens(theirs, 5));
}

TEST_F(Oracle, DevInfSubDocumentDecodesOnItsOwn) {
    SmlDevInfDevInf *d = TG_smlAllocDevInfDevInf();
    setStr(&d->verdtd, "1.2");
    d->man = str("Maker");
    d->mod = str("M1");
    d->fwv = str("f");
    d->swv = str("s");
    d->hwv = str("h");
    setStr(&d->devid, "IMEI:1");
    setStr(&d->devtyp, "phone");
    d->datastoreList = TG_smlAllocDevInfDatastoreList();
    SmlDevInfDatastore *ds = static_cast<SmlDevInfDatastore *>(d->datastoreList->element);
    setStr(&ds->sourceref, "./c");
    setStr(&ds->rxpref->cttype, "text/x");
    setStr(&ds->rxpref->verct, "1");
    setStr(&ds->txpref->cttype, "text/x");
    setStr(&ds->txpref->verct, "1");
    ds->synccap->syncTypeList = TG_smlAllocPcdataList();
    setStr(reinterpret_cast<SmlPcdata **>(&ds->synccap->syncTypeList->element), "1");
    TG_smlFreeDevInfDSMem(ds->dsmem);
    ds->dsmem = nullptr;
    SmlPcdata *data = extension(SML_EXT_DEVINF, d);

    std::vector<uint8_t> memory(2000);
    SmlEncBuffer b{};
    b.position = b.start = memory.data();
    b.capacity = 2000;
    b.versionIndex = 3;
    ASSERT_EQ(TG_xltEncBlock(TN_DATA, 1, data, SML_WBXML, &b, SML_EXT_SYNCML), 0);
    ASSERT_EQ(TG_xltEncBlock(TN_DATA, 1, data, SML_XML, &b, SML_EXT_SYNCML) == 0, true);
    TG_smlFreePcdata(data);
    // Data start, OPAQUE, length (one or two bytes), sub-document.
    ASSERT_EQ(memory[1], 0xC3);
    size_t at = 2, length = 0;
    while (memory[at] & 0x80) length = (length << 7) | (memory[at++] & 0x7F);
    length = (length << 7) | memory[at++];
    writeFile("devinf.wbxml",
              std::vector<uint8_t>(memory.begin() + at, memory.begin() + at + length));
    ASSERT_EQ(run("wbxml2xml -o devinf.xml devinf.wbxml"), 0);

    // The XML form of the same record, written just after the WBXML one.
    std::string xml(memory.begin() + at + length + 1, memory.begin() + b.written);
    ASSERT_EQ(xml.rfind("<Data>", 0), 0u);
    xml = xml.substr(6, xml.size() - 6 - 7);
    writeFile("devinf-ours.xml", xml);
    EXPECT_EQ(canonical("devinf.xml"), canonical("devinf-ours.xml"));
}

TEST_F(Oracle, ManagementTreeDecodesWithTheOtherCodec) {
    TndsMgmtTree *tree = static_cast<TndsMgmtTree *>(TG_smlLibMalloc(sizeof(TndsMgmtTree)));
    std::memset(tree, 0, sizeof(*tree));
    tree->verDTD = str("1.2");
    TndsMgmtNode *root = static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
    std::memset(root, 0, sizeof(*root));
    root->nodeName = str("DevInfo");
    TndsMgmtNode *leaf = static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
    std::memset(leaf, 0, sizeof(*leaf));
    leaf->nodeName = str("Man");
    leaf->format = str("chr");
    leaf->value = str("A&B");
    leaf->visible = 1;
    leaf->parent = root;
    root->firstChild = leaf;
    root->visible = 1;
    tree->firstNode = root;

    std::vector<uint8_t> memory(1000);
    uint8_t *position = memory.data();
    uint32_t length = 0;
    ASSERT_EQ(TG_xltEncTNDS(memory.data() + memory.size(), tree, &position, &length), 0);
    TG_TNDS_freeMgmtTree(tree);
    std::vector<uint8_t> doc(memory.begin(), memory.begin() + length);
    // Our stand-alone document names SyncML 1.2's public identifier and writes the DM-DDF tags
    // without a page switch. The other codec keeps DM-DDF on its page 2 and finds it by the
    // document's identifier text: point it there for the comparison.
    doc[1] = 0x00;
    doc[2] = 0x00;
    doc.insert(doc.begin() + 5 + 26, {0x00, 0x02});
    writeFile("tree.wbxml", doc);
    ASSERT_EQ(run("wbxml2xml -o tree.xml tree.wbxml"), 0);
    // The other codec reads token 0x2D by its first table row, so the document root comes out
    // as Permanent there; our reader takes 0x2D with content as the root.
    EXPECT_EQ(canonical("tree.xml"),
              "<Permanent xmlns=\"syncml:dmddf1.2\"><MgmtTree><VerDTD>1.2</VerDTD><Node>"
              "<NodeName>DevInfo</NodeName><RTProperties></RTProperties><Node>"
              "<NodeName>Man</NodeName><RTProperties><Format><chr></chr></Format></RTProperties>"
              "<Value>A&amp;B</Value></Node></Node></MgmtTree></Permanent>");
}

}  // namespace
