// Shared pieces of the tests of the client's reply (Status and Results commands): a session
// engine with the session tree and an outgoing toolkit instance, session command records built by
// hand, and a reader of the written messages that takes each Status and Results apart. WBXML
// messages are turned into XML by the "wbxml2xml" tool and every message is checked as
// well-formed XML by "xmllint", so the reading never relies on our own decoder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/session_tree.h"

namespace tavi::test::dm::reply {

// ---- Session command records -------------------------------------------------------------------

inline char *dup(const char *text) { return text != nullptr ? QXA_UTL_strdup(text) : nullptr; }

inline SESS_Item *newItem(const char *target, uint32_t code = 0, const char *source = nullptr) {
    auto *item = static_cast<SESS_Item *>(QXA_UTL_calloc(sizeof(SESS_Item)));
    item->targetUri = dup(target);
    item->sourceUri = dup(source);
    item->statusCode = code;
    return item;
}

inline SESS_Data *newData(const std::string &bytes) {
    auto *d = static_cast<SESS_Data *>(QXA_UTL_calloc(sizeof(SESS_Data)));
    d->length = static_cast<uint32_t>(bytes.size());
    d->data = static_cast<uint8_t *>(QXA_PL_malloc(bytes.size() + 1));
    std::memcpy(d->data, bytes.data(), bytes.size());
    return d;
}

inline SESS_Cmd *newCmd(uint32_t type, const char *cmdId, uint32_t msgId, uint32_t code,
                        std::vector<SESS_Item *> items = {}) {
    auto *cmd = static_cast<SESS_Cmd *>(QXA_UTL_calloc(sizeof(SESS_Cmd)));
    cmd->type = type;
    cmd->cmdId = dup(cmdId);
    cmd->msgId = msgId;
    cmd->statusCode = code;
    SESS_Item **tail = &cmd->items;
    for (SESS_Item *item : items) {
        *tail = item;
        tail = &item->next;
    }
    return cmd;
}

inline size_t queueLength(const SESS_Queue &q) {
    size_t n = 0;
    for (SESS_Cmd *c = q.head; c != nullptr; c = c->link) ++n;
    return n;
}

// ---- Reading messages --------------------------------------------------------------------------

// Text content of XML: CDATA sections joined, the three entity references and &quot; &apos;
// replaced, surrounding white space of indented output dropped.
inline std::string textOf(const std::string &xml) {
    std::string out;
    size_t i = 0;
    while (i < xml.size()) {
        if (xml.compare(i, 9, "<![CDATA[") == 0) {
            const size_t end = xml.find("]]>", i + 9);
            out += xml.substr(i + 9, end - i - 9);
            i = end + 3;
        } else if (xml[i] == '&') {
            static const std::pair<const char *, char> kEntities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool found = false;
            for (const auto &e : kEntities) {
                if (xml.compare(i, std::strlen(e.first), e.first) == 0) {
                    out += e.second;
                    i += std::strlen(e.first);
                    found = true;
                    break;
                }
            }
            if (!found) out += xml[i++];
        } else {
            out += xml[i++];
        }
    }
    const size_t b = out.find_first_not_of(" \t\r\n");
    const size_t e = out.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

// The inner texts of every element of the tag in order (elements of one tag do not nest here).
inline std::vector<std::string> elements(const std::string &xml, const std::string &tag) {
    std::vector<std::string> out;
    const std::string open = "<" + tag, close = "</" + tag + ">";
    size_t at = 0;
    while ((at = xml.find(open, at)) != std::string::npos) {
        const char next = xml[at + open.size()];
        if (next != '>' && next != ' ' && next != '/') {
            at += open.size();
            continue;
        }
        const size_t start = xml.find('>', at) + 1;
        if (xml[start - 2] == '/') {  // empty element
            out.emplace_back();
            at = start;
            continue;
        }
        const size_t end = xml.find(close, start);
        out.push_back(xml.substr(start, end - start));
        at = end + close.size();
    }
    return out;
}

inline std::string first(const std::string &xml, const std::string &tag) {
    std::vector<std::string> e = elements(xml, tag);
    return e.empty() ? std::string() : textOf(e.front());
}

struct ReplyItem {
    std::string source;
    std::string format;
    std::string type;
    std::string size;
    std::string data;  // text content (CDATA and entities resolved)
    bool hasData = false;
    bool hasSize = false;
    bool moreData = false;
};

inline std::vector<ReplyItem> itemsOf(const std::string &xml) {
    std::vector<ReplyItem> out;
    for (const std::string &i : elements(xml, "Item")) {
        ReplyItem item;
        std::vector<std::string> source = elements(i, "Source");
        if (!source.empty()) item.source = first(source.front(), "LocURI");
        item.format = first(i, "Format");
        item.type = first(i, "Type");
        item.hasSize = !elements(i, "Size").empty();
        item.size = first(i, "Size");
        std::vector<std::string> data = elements(i, "Data");
        item.hasData = !data.empty();
        if (item.hasData) item.data = textOf(data.front());
        item.moreData = !elements(i, "MoreData").empty();
        out.push_back(item);
    }
    return out;
}

struct ReplyStatus {
    std::string cmdId, msgRef, cmdRef, cmd, data;
    std::vector<std::string> targetRefs, sourceRefs;
    bool chal = false;
    std::string chalType, chalFormat, nextNonce;
    std::vector<ReplyItem> items;
};

inline std::vector<ReplyStatus> statusesOf(const std::string &xml) {
    std::vector<ReplyStatus> out;
    for (const std::string &s : elements(xml, "Status")) {
        ReplyStatus r;
        // The Status's own Data is the one outside its items.
        std::string own = s;
        const size_t item = own.find("<Item");
        if (item != std::string::npos) own = own.substr(0, item);
        r.cmdId = first(own, "CmdID");
        r.msgRef = first(own, "MsgRef");
        r.cmdRef = first(own, "CmdRef");
        r.cmd = first(own, "Cmd");
        r.data = first(own, "Data");
        for (const std::string &t : elements(own, "TargetRef")) r.targetRefs.push_back(textOf(t));
        for (const std::string &t : elements(own, "SourceRef")) r.sourceRefs.push_back(textOf(t));
        std::vector<std::string> chal = elements(own, "Chal");
        r.chal = !chal.empty();
        if (r.chal) {
            r.chalType = first(chal.front(), "Type");
            r.chalFormat = first(chal.front(), "Format");
            r.nextNonce = first(chal.front(), "NextNonce");
        }
        r.items = itemsOf(s);
        out.push_back(r);
    }
    return out;
}

struct ReplyResults {
    std::string cmdId, msgRef, cmdRef;
    std::vector<ReplyItem> items;
};

inline std::vector<ReplyResults> resultsOf(const std::string &xml) {
    std::vector<ReplyResults> out;
    for (const std::string &s : elements(xml, "Results")) {
        ReplyResults r;
        std::string own = s.substr(0, s.find("<Item"));
        r.cmdId = first(own, "CmdID");
        r.msgRef = first(own, "MsgRef");
        r.cmdRef = first(own, "CmdRef");
        r.items = itemsOf(s);
        out.push_back(r);
    }
    return out;
}

// Runs a command line with a file of the bytes; the output file's text, or "" when it failed.
inline std::string runTool(const std::string &command, const std::vector<uint8_t> &bytes,
                           const char *suffix, bool *ok) {
    char in[] = "/tmp/sess_reply_XXXXXX";
    const int fd = mkstemp(in);
    *ok = false;
    if (fd < 0) return {};
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    close(fd);
    const std::string inPath = in;
    const std::string outPath = inPath + suffix;
    std::string text;
    if (written == static_cast<ssize_t>(bytes.size())) {
        const std::string line = command + " -o " + outPath + " " + inPath + " >/dev/null 2>&1";
        if (std::system(line.c_str()) == 0) {
            std::ifstream f(outPath, std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            text = ss.str();
            *ok = true;
        }
    }
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    return text;
}

inline bool wellFormedXml(const std::string &xml) {
    bool ok = false;
    runTool("xmllint --nonet", std::vector<uint8_t>(xml.begin(), xml.end()), ".out", &ok);
    return ok;
}

// ---- Fixture -----------------------------------------------------------------------------------

class ReplyTest : public ::testing::Test {
  protected:
    SessionEngine engine;
    SessionTree tree;
    SESS_SessionData *session = nullptr;
    SmlInstanceId out = 0;
    uint32_t encoding = SML_XML;

    void SetUp() override {
        ASSERT_EQ(engine.start(), 0);
        ASSERT_EQ(tree.load(), 0);
        session = SESS_Context_getSessionData();
        session->serverSourceUri = dup(kServerUri);
    }
    void TearDown() override {
        closeOutput();
        engine.stop();
    }
    // The output instance is the fixture's: the session's own reset and stop must not close it.
    void closeOutput() {
        if (out != 0) TG_smlTerminateInstance(out);
        out = 0;
        if (SESS_SessionData *s = SESS_Context_getSessionData()) s->instanceId = 0;
    }

    // The outgoing instance: encoding and workspace size; "maxmsgsize" follows the size.
    void openOutput(uint32_t enc, uint32_t size) {
        encoding = enc;
        SmlCallbacks none{};
        SmlInstanceOptions options{enc, size, const_cast<char *>("OUT")};
        ASSERT_EQ(TG_smlInitInstance(&none, &options, session, &out), 0);
        session->instanceId = static_cast<uint16_t>(out);
        ASSERT_EQ(QXA_Config_setIU32("maxmsgsize", size), 0);
        ASSERT_EQ(QXA_Config_setEnum("encode", enc == SML_XML ? 0 : 1), 0);
    }

    // Ends the open message and takes its bytes out of the workspace.
    std::vector<uint8_t> endMessage(bool final = true) {
        EXPECT_EQ(TG_smlEndMessage(out, final ? 1 : 0), 0);
        uint8_t *position = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(TG_smlLockReadBuffer(out, &position, &length), 0);
        std::vector<uint8_t> bytes(position, position + length);
        EXPECT_EQ(TG_smlUnlockReadBuffer(out, length), 0);
        return bytes;
    }

    // The message as XML text: WBXML through the tool; checked well-formed.
    std::string asXml(const std::vector<uint8_t> &bytes, bool check = true) {
        std::string xml;
        if (encoding == SML_WBXML) {
            bool ok = false;
            xml = runTool("wbxml2xml -m 0", bytes, ".xml", &ok);
            EXPECT_TRUE(ok) << "wbxml2xml refused the message";
        } else {
            xml.assign(bytes.begin(), bytes.end());
        }
        if (check) {
            EXPECT_TRUE(wellFormedXml(xml)) << xml;
        }
        return xml;
    }
};

}  // namespace tavi::test::dm::reply
