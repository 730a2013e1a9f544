// Get commands and their Results: values, properties and structure lists read with the server's
// identity, the codes of failing and unhandled items, the TNDS export read back by "wbxml2xml"
// and by our own TNDS reader, the server's MaxObjSize, binary data in XML, and a value that goes
// out over several messages in chunks that never overflow the message.
#include "dm/sdk/source/engine/tdm/sess/sess_get.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/syncml/sml/xlt_tnds.h"
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "tests/dm/sdk/source/engine/tdm/sess/sess_reply_fixture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::dm;
using namespace tavi::test::dm::reply;

std::string itemData(const SESS_Item *item) {
    if (item->data == nullptr || item->data->data == nullptr) return {};
    return std::string(reinterpret_cast<const char *>(item->data->data), item->data->length);
}

std::string metaFormat(const SESS_Item *item) {
    return item->meta != nullptr && item->meta->format != nullptr ? item->meta->format : "";
}

class Get : public ReplyTest {
  protected:
    void SetUp() override {
        ReplyTest::SetUp();
        // ./Ext/Sub: two leaves the server reads and a subtree its ACL hides from it.
        ASSERT_EQ(TMAN_addNode("", "./Ext/Sub", nullptr, nullptr, nullptr, 0, 0), 0);
        // A new child goes first in the tree's list: added last to first, the walk order is
        // A, Hidden, B.
        ASSERT_EQ(TMAN_addNode("", "./Ext/Sub/B", nullptr, "int", "42", 2, 1), 0);
        ASSERT_EQ(TMAN_addNode("", "./Ext/Sub/Hidden", nullptr, nullptr, nullptr, 0, 0), 0);
        ASSERT_EQ(TMAN_addNode("", "./Ext/Sub/Hidden/C", nullptr, "chr", "c", 1, 1), 0);
        ASSERT_EQ(TMAN_addNode("", "./Ext/Sub/A", "text/plain", "chr", "a-value", 7, 1), 0);
        const TREE_Node *sub = TREE_findNode("./Ext/Sub");
        ASSERT_NE(sub, nullptr);
        ASSERT_STREQ(sub->u1.firstChild->name, "A");
        ASSERT_STREQ(sub->u1.firstChild->next->name, "Hidden");
        ASSERT_EQ(TMAN_replaceProperty("", "./Ext/Sub", "ACL", kSubAcl, sizeof kSubAcl - 1), 0);
        ASSERT_EQ(TMAN_replaceProperty("", "./Ext/Sub/Hidden", "ACL", "Get=other", 9), 0);
        const uint8_t bin[] = {0x00, 0x01, 0x02, 0xFF};
        ASSERT_EQ(TMAN_addNode("", "./Ext/Bin", "application/octet-stream", "bin",
                               reinterpret_cast<const char *>(bin), 4, 1),
                  0);
    }
    static constexpr char kSubAcl[] = "Get=srvid&Replace=srvid";

    // Runs one Get of the targets (null: an item without target) and takes it off the STATUS
    // queue again for the checks; the caller frees it.
    SESS_Cmd *get(std::vector<const char *> targets, uint16_t *result) {
        std::vector<SESS_Item *> items;
        for (const char *t : targets) items.push_back(newItem(t));
        SESS_Cmd *cmd = newCmd(SESS_CMD_GET, "7", 2, 0, items);
        *result = SESS_handleGetCmd(cmd);
        SESS_Cmd *queued = nullptr;
        EXPECT_EQ(SESS_queueGetHead(&SESS_Context_getQueues()->status, &queued), 0);
        EXPECT_EQ(queued, cmd);
        return cmd;
    }

    // The reply to a Get: Statuses, then Results, over as many messages as it takes.
    std::vector<std::string> reply(SESS_Cmd *cmd, uint32_t size, size_t maxMessages = 1,
                                   bool wellFormed = true) {
        SESS_queueAddTail(&SESS_Context_getQueues()->status, cmd);
        std::vector<std::string> messages;
        uint16_t r = kQxaWorkspaceFull;
        while (r == kQxaWorkspaceFull && messages.size() < maxMessages + 2) {
            r = SESS_processStatusQ(session);
            if (r == 0) r = SESS_processResultQ(session);
            EXPECT_TRUE(r == 0 || r == kQxaWorkspaceFull) << std::hex << r;
            const std::vector<uint8_t> bytes = endMessage(r == 0);
            EXPECT_LE(bytes.size(), size);
            messages.push_back(asXml(bytes, wellFormed));
        }
        EXPECT_EQ(r, 0);
        EXPECT_LE(messages.size(), maxMessages);
        return messages;
    }
};

TEST_F(Get, LeafInteriorAndFailingTargets) {
    uint16_t result = 0;
    SESS_Cmd *cmd = get({"./DevInfo/Mod", "./DevInfo", "./Ext/Nothing", "./Ext/Locked",
                         "./DevInfo?list=Bogus", "./DevInfo/Mod?prop=", "./DevInfo/Man"},
                        &result);
    EXPECT_EQ(result, 0);  // the last item's result
    const struct {
        uint32_t code;
        const char *data;
        const char *format;
    } expected[] = {{200, "Model", "chr"}, {200, "DevId/Man/Mod/DmV/Lang", "node"},
                    {404, "", ""},         {425, "", ""},
                    {406, "", ""},         {406, "", ""},
                    {200, "Maker", "chr"}};
    SESS_Item *item = cmd->items;
    for (const auto &e : expected) {
        ASSERT_NE(item, nullptr);
        SCOPED_TRACE(item->targetUri);
        EXPECT_EQ(item->statusCode, e.code);
        EXPECT_EQ(itemData(item), e.data);
        EXPECT_EQ(metaFormat(item), e.format);
        item = item->next;
    }
    freeCmd(cmd);

    // The inbox and an item without target stop the Get; the rest carry the same code.
    cmd = get({"./DevInfo/Man", "./Inbox/X", "./DevInfo/Mod"}, &result);
    EXPECT_EQ(result, kQxaOperationRefused);
    EXPECT_EQ(cmd->items->statusCode, 200u);
    EXPECT_EQ(cmd->items->next->statusCode, 405u);
    EXPECT_EQ(cmd->items->next->next->statusCode, 405u);
    EXPECT_EQ(cmd->items->next->next->data, nullptr);
    freeCmd(cmd);
    cmd = get({"./DevInfo/Man", nullptr, "./DevInfo/Mod"}, &result);
    EXPECT_EQ(result, kQxaNodeMissing);
    EXPECT_EQ(cmd->items->next->statusCode, 404u);
    EXPECT_EQ(cmd->items->next->next->statusCode, 404u);
    freeCmd(cmd);
    cmd = get({}, &result);
    EXPECT_EQ(result, kQxaNodeMissing);
    EXPECT_EQ(cmd->statusCode, 404u);
    freeCmd(cmd);
    // A target longer than any path is simply missing.
    const std::string longTarget = "./Ext/" + std::string(300, 'x') + "?list=Struct";
    cmd = get({longTarget.c_str()}, &result);
    EXPECT_EQ(cmd->items->statusCode, 404u);
    freeCmd(cmd);
}

TEST_F(Get, PropertiesAndObjectSizeLimit) {
    uint16_t result = 0;
    SESS_Cmd *cmd =
        get({"./Ext/Sub?prop=ACL", "./Ext/Sub/A?prop=Type", "./Ext/Sub/A?prop=Bogus"}, &result);
    EXPECT_EQ(itemData(cmd->items), kSubAcl);
    EXPECT_EQ(metaFormat(cmd->items), "");  // a property has no Format
    EXPECT_EQ(itemData(cmd->items->next), "text/plain");
    EXPECT_EQ(cmd->items->next->next->statusCode, 406u);
    freeCmd(cmd);

    session->serverMaxObjSize = 6;
    cmd = get({"./Ext/Sub/A", "./DevInfo/Mod", "./Ext/Sub?prop=ACL"}, &result);
    EXPECT_EQ(cmd->items->statusCode, 413u);  // 7 bytes
    EXPECT_EQ(cmd->items->next->statusCode, 200u);
    EXPECT_EQ(cmd->items->next->next->statusCode, 413u);
    freeCmd(cmd);
}

TEST_F(Get, StructureListsLeaveHiddenSubtreesOut) {
    for (bool withData : {false, true}) {
        SCOPED_TRACE(withData);
        uint16_t result = 0;
        const char *target = withData ? "./Ext/Sub?list=StructData" : "./Ext/Sub?list=Struct";
        SESS_Cmd *cmd = get({target, "./DevInfo/Mod"}, &result);
        EXPECT_EQ(result, 0);
        const struct {
            const char *target, *format, *data;
            bool hasData;
        } expected[] = {{"./Ext/Sub", "node", "", false},
                        {"./Ext/Sub/A", "chr", "a-value", withData},
                        {"./Ext/Sub/B", "int", "42", withData},
                        {"./DevInfo/Mod", "chr", "Model", true}};
        SESS_Item *item = cmd->items;
        for (const auto &e : expected) {
            ASSERT_NE(item, nullptr);
            EXPECT_STREQ(item->targetUri, e.target);
            EXPECT_EQ(item->statusCode, 200u);
            EXPECT_EQ(metaFormat(item), e.format);
            EXPECT_EQ(item->data != nullptr, e.hasData) << e.target;
            if (e.hasData) {
                EXPECT_EQ(itemData(item), e.data);
            }
            item = item->next;
        }
        EXPECT_EQ(item, nullptr);
        EXPECT_STREQ(cmd->items->receivedTargetUri, target);

        // The Results name every node in its Source, in walk order.
        closeOutput();
        openOutput(SML_XML, 8000);
        const std::vector<std::string> messages = reply(cmd, 8000);
        ASSERT_EQ(messages.size(), 1u);
        const std::vector<ReplyResults> results = resultsOf(messages[0]);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].cmdRef, "7");
        EXPECT_EQ(results[0].msgRef, "2");
        ASSERT_EQ(results[0].items.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(results[0].items[i].source, expected[i].target);
            EXPECT_EQ(results[0].items[i].format, expected[i].format);
            // Items without a value carry an empty Data.
            EXPECT_EQ(results[0].items[i].data, expected[i].hasData ? expected[i].data : "");
        }
        EXPECT_EQ(results[0].items[1].type, "text/plain");
    }
}

TEST_F(Get, StructurePathsOverTheLimitStopTheExpansion) {
    // A chain whose deepest path passes 256 bytes.
    std::string uri = "./Ext/Deep";
    ASSERT_EQ(TMAN_addNode("", uri.c_str(), nullptr, nullptr, nullptr, 0, 0), 0);
    std::vector<std::string> paths = {uri};
    for (int i = 0; i < 5; ++i) {
        uri += "/" + std::string(60, static_cast<char>('a' + i));
        ASSERT_EQ(TMAN_addNode("", uri.c_str(), nullptr, nullptr, nullptr, 0, 0), 0);
        paths.push_back(uri);
    }
    uint16_t result = 0;
    SESS_Cmd *cmd = get({"./Ext/Deep?list=Struct", "./DevInfo/Man"}, &result);
    // The nodes up to the limit are answered; the request itself gets the walk's failure.
    EXPECT_STREQ(cmd->items->targetUri, "./Ext/Deep?list=Struct");
    EXPECT_EQ(cmd->items->statusCode, 500u);
    SESS_Item *item = cmd->items->next;
    size_t appended = 0;
    for (; item != nullptr && item->next != nullptr; item = item->next, ++appended) {
        EXPECT_EQ(item->targetUri, paths[appended + 1]);
        EXPECT_LE(std::strlen(item->targetUri), 256u);
        EXPECT_EQ(item->statusCode, 200u);
    }
    EXPECT_EQ(appended, 4u);  // 71, 132, 193 and 254 bytes; the next one down has 315
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->targetUri, "./DevInfo/Man");
    EXPECT_EQ(item->statusCode, 200u);
    freeCmd(cmd);
}

// The node records of a TNDS document as "path|format|acl|value" lines, depth first.
void tndsLines(const TndsMgmtNode *node, std::vector<std::string> *out) {
    // A decoded tree marks no node: every node it holds was in the document.
    auto text = [](const SmlPcdata *p) {
        return p != nullptr && p->content != nullptr
                   ? std::string(static_cast<const char *>(p->content), p->length)
                   : std::string();
    };
    for (; node != nullptr; node = node->next) {
        {
            std::string path = text(node->path);
            path += (path.empty() ? "" : "/") + text(node->nodeName);
            out->push_back(path + "|" + text(node->format) + "|" + text(node->acl) + "|" +
                           text(node->value));
        }
        tndsLines(node->firstChild, out);
    }
}

// The same lines from the XML text of the document.
std::vector<std::string> tndsLinesOfXml(const std::string &xml) {
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = xml.find("<Node>", at)) != std::string::npos) {
        at += 6;
        const size_t nextNode = xml.find("<Node>", at);
        const std::string own =
            xml.substr(at, nextNode == std::string::npos ? std::string::npos : nextNode - at);
        std::string path = first(own, "Path");
        path += (path.empty() ? "" : "/") + first(own, "NodeName");
        std::string format;
        std::vector<std::string> f = elements(own, "Format");
        if (!f.empty()) {
            const size_t open = f.front().find('<');
            const size_t close = f.front().find_first_of("/>", open + 1);
            if (open != std::string::npos) format = f.front().substr(open + 1, close - open - 1);
        }
        lines.push_back(path + "|" + format + "|" + first(own, "ACL") + "|" + first(own, "Value"));
    }
    return lines;
}

// A reader of WBXML DM-DDF documents written from the public token table (code page 0): the
// document as XML text, or "" for bytes it does not understand. The document's root element
// (token 0x2D, the engine's DM-DDF "SyncML" root) wraps the MgmtTree.
std::string ddfToXml(const std::vector<uint8_t> &d) {
    static const std::map<uint8_t, const char *> kTags = {
        {0x06, "ACL"},   {0x08, "b64"},    {0x09, "bin"},          {0x0A, "bool"},
        {0x0B, "chr"},   {0x10, "date"},   {0x1B, "float"},        {0x1C, "Format"},
        {0x1E, "int"},   {0x1F, "Man"},    {0x20, "MgmtTree"},     {0x22, "Mod"},
        {0x24, "Node"},  {0x25, "node"},   {0x26, "NodeName"},     {0x27, "null"},
        {0x2C, "Path"},  {0x2D, "Root"},   {0x2F, "RTProperties"}, {0x31, "Size"},
        {0x32, "time"},  {0x33, "Title"},  {0x34, "TStamp"},       {0x35, "Type"},
        {0x36, "Value"}, {0x37, "VerDTD"}, {0x38, "VerNo"},        {0x39, "xml"}};
    if (d.size() < 5 || d[0] != 0x02) return {};
    size_t at = 5 + d[4];  // version, public id (2 bytes), charset, string table
    std::string xml = "<?xml version=\"1.0\"?>";
    std::vector<std::string> open;
    auto escape = [](const std::string &t) {
        std::string e;
        for (char ch : t) {
            e += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : std::string(1, ch);
        }
        return e;
    };
    while (at < d.size()) {
        const uint8_t b = d[at++];
        if (b == 0x01) {
            if (open.empty()) return {};
            xml += "</" + open.back() + ">";
            open.pop_back();
        } else if (b == 0x03) {
            const size_t end = std::find(d.begin() + static_cast<long>(at), d.end(), 0) - d.begin();
            xml += escape(
                std::string(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(end)));
            at = end + 1;
        } else {
            auto tag = kTags.find(static_cast<uint8_t>(b & 0x3F));
            if (tag == kTags.end() || (b & 0x80) != 0) return {};
            if ((b & 0x40) != 0) {
                xml += std::string("<") + tag->second + ">";
                open.push_back(tag->second);
            } else {
                xml += std::string("<") + tag->second + "/>";
            }
        }
    }
    return open.empty() ? xml : std::string();
}

TEST_F(Get, TndsExportReadsBackAsTheSameTree) {
    uint16_t result = 0;
    SESS_Cmd *cmd = get({"./Ext/Sub?list=TNDS+ACL+Format"}, &result);
    ASSERT_EQ(result, 0);
    SESS_Item *item = cmd->items;
    ASSERT_EQ(item->statusCode, 200u);
    EXPECT_EQ(metaFormat(item), "bin");
    EXPECT_STREQ(item->meta->type, "application/vnd.syncml.dmtnds+wbxml");
    ASSERT_NE(item->data, nullptr);
    ASSERT_GT(item->data->length, 1u);
    EXPECT_EQ(item->data->data[item->data->length - 1], 0);  // sent with a zero byte after it

    const std::vector<uint8_t> document(item->data->data,
                                        item->data->data + item->data->length - 1);
    const std::string xml = ddfToXml(document);
    ASSERT_FALSE(xml.empty());
    ASSERT_TRUE(wellFormedXml(xml)) << xml;
    const std::vector<std::string> fromReader = tndsLinesOfXml(xml);
    // ACL and Format only: no values; the hidden subtree is left out.
    // Every node carries the ACL in force on it.
    const std::string acl = kSubAcl;
    const std::vector<std::string> expected = {"./Ext/Sub|node|" + acl + "|",
                                               "./Ext/Sub/A|chr|" + acl + "|",
                                               "./Ext/Sub/B|int|" + acl + "|"};
    EXPECT_EQ(fromReader, expected) << xml;

    // Our own TNDS reader takes the MgmtTree document inside the root.
    TndsMgmtTree *decoded = nullptr;
    const size_t begin = xml.find("<MgmtTree>");
    const size_t end = xml.find("</MgmtTree>");
    ASSERT_NE(end, std::string::npos);
    const std::string mgmtTree = xml.substr(begin, end + 11 - begin);
    const uint8_t *start = reinterpret_cast<const uint8_t *>(mgmtTree.data());
    ASSERT_EQ(TG_buildTndsCmdXML(start + mgmtTree.size() - 1, start, &decoded), 0);
    std::vector<std::string> fromDecoder;
    tndsLines(decoded->firstNode, &fromDecoder);
    EXPECT_EQ(fromDecoder, expected);
    TG_TNDS_freeMgmtTree(decoded);
    freeCmd(cmd);

    // TNDS as an optional feature that is off; a document above the server's MaxObjSize.
    ASSERT_EQ(QXA_Config_setIBool("enable_tnds", 0), 0);
    cmd = get({"./Ext/Sub?list=TNDS"}, &result);
    EXPECT_EQ(cmd->items->statusCode, 406u);
    freeCmd(cmd);
    ASSERT_EQ(QXA_Config_setIBool("enable_tnds", 1), 0);
    session->serverMaxObjSize = 20;
    cmd = get({"./Ext/Sub?list=TNDS"}, &result);
    EXPECT_EQ(cmd->items->statusCode, 413u);
    freeCmd(cmd);
}

TEST_F(Get, TndsSelection) {
    const struct {
        const char *text;
        uint8_t bits;
    } cases[] = {{"", 0xFF},
                 {"+ACL+Format", SESS_TNDS_ACL | SESS_TNDS_FORMAT},
                 {"-VALUE", 0xFF & ~SESS_TNDS_VALUE},
                 {"+acl-ACL+type", SESS_TNDS_TYPE},
                 {"+rtproperties+TStamp+VerNo+Title",
                  SESS_TNDS_RTPROPERTIES | SESS_TNDS_TSTAMP | SESS_TNDS_VERNO | SESS_TNDS_TITLE},
                 {"+Bogus", 0},
                 {"Junk", 0xFF}};
    for (const auto &c : cases) EXPECT_EQ(SESS_parseTndsSelection(c.text), c.bits) << c.text;
}

TEST_F(Get, BinaryDataInXmlIsBase64) {
    for (uint32_t enc : {static_cast<uint32_t>(SML_XML), static_cast<uint32_t>(SML_WBXML)}) {
        SCOPED_TRACE(enc);
        closeOutput();
        openOutput(enc, 4000);
        uint16_t result = 0;
        SESS_Cmd *cmd = get({"./Ext/Bin"}, &result);
        // The tool writes raw bytes into its XML: that text is read but not checked.
        const std::vector<std::string> messages = reply(cmd, 4000, 1, enc == SML_XML);
        ASSERT_EQ(messages.size(), 1u);
        const std::vector<ReplyResults> results = resultsOf(messages[0]);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_EQ(results[0].items.size(), 1u);
        if (enc == SML_XML) {
            EXPECT_EQ(results[0].items[0].format, "b64");
            EXPECT_EQ(results[0].items[0].data, "AAEC/w==");
        } else {
            EXPECT_EQ(results[0].items[0].format, "bin");
        }
    }
}

// A 30,000-byte value at a 3000-byte message limit: chunks with Size on the first, MoreData on
// all but the last, a CmdID each, joined the value. The value holds characters that XML text
// expands and "]]>" that splits CDATA, so a chunk sized by its raw length would overflow.
TEST_F(Get, LargeValueGoesOutInChunks) {
    std::string value;
    const char pattern[] = "0123456789abc&<>]]>xyz";
    while (value.size() < 30000) value += pattern[value.size() % (sizeof pattern - 1)];
    ASSERT_EQ(TMAN_addNode("", "./Ext/Big", "text/plain", "chr", value.data(),
                           static_cast<uint32_t>(value.size()), 1),
              0);
    const struct {
        uint32_t encoding;
        int32_t opaque;
    } cases[] = {{SML_XML, 1}, {SML_XML, 0}, {SML_WBXML, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoding << " " << c.opaque);
        closeOutput();
        engine.resetSession();
        session = SESS_Context_getSessionData();
        session->serverSourceUri = dup(kServerUri);
        session->serverAuthState = 5;
        openOutput(c.encoding, 3000);
        ASSERT_EQ(QXA_Config_setEnum("pcdataopaque", c.opaque), 0);
        uint16_t result = 0;
        SESS_Cmd *cmd = get({"./Ext/Big"}, &result);
        ASSERT_EQ(cmd->items->statusCode, 200u);
        const std::vector<std::string> messages = reply(cmd, 3000, 40);
        ASSERT_GT(messages.size(), 10u);
        std::string joined;
        std::vector<std::string> cmdIds;
        size_t chunks = 0;
        for (size_t m = 0; m < messages.size(); ++m) {
            for (const ReplyResults &r : resultsOf(messages[m])) {
                ASSERT_EQ(r.items.size(), 1u);
                const ReplyItem &i = r.items[0];
                const bool firstChunk = chunks == 0;
                const bool last = m + 1 == messages.size();
                EXPECT_EQ(i.source, "./Ext/Big");
                EXPECT_EQ(i.hasSize, firstChunk) << "chunk " << chunks;
                if (firstChunk) {
                    EXPECT_EQ(i.size, "30000");
                }
                EXPECT_EQ(i.moreData, !last) << "chunk " << chunks;
                if (c.encoding == SML_XML) joined += i.data;
                cmdIds.push_back(r.cmdId);
                ++chunks;
            }
        }
        EXPECT_EQ(chunks, messages.size());  // one chunk per message
        if (c.encoding == SML_XML) {
            EXPECT_EQ(joined, value);
        }
        std::sort(cmdIds.begin(), cmdIds.end());
        EXPECT_EQ(std::unique(cmdIds.begin(), cmdIds.end()), cmdIds.end());
        EXPECT_EQ(SESS_Context_getQueues()->result.head, nullptr);
    }
}

}  // namespace
