// Plain-profile bootstrap over the session test tree (which holds the account ./DMAcc/srv of
// server "srvid"): a message with one Add of a DMAcc account, written here as XML and made WBXML
// with "xml2wbxml -v 1.2", is decoded, verified and added; every malformed shape and refused
// account leaves the tree exactly as it was; another server's account is never touched; a
// replaced account comes back whole when its replacement fails; DM 1.1 items stay below the
// DM 1.1 account root; no credential reaches the log.
#include "dm/sdk/source/engine/tdm/sess/sess_bootplain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/session_tree.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::dm;

struct BootItem {
    std::string target;
    std::string data;
    std::string format;  // "node" for an interior node; "" for none
    std::string source;  // an item of a bootstrap has none
    bool noData = false;
};

struct BootMessage {
    std::string proto = "DM/1.2";
    std::string dtd = "1.2";
    std::string msgId = "0";
    std::string cmdId = "1";
    bool addMeta = false;
    std::vector<BootItem> items;
    std::string extraCommand;  // XML of a command after the Add
};

std::string escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string xmlOf(const BootMessage &m) {
    std::string s =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.2//EN\" "
        "\"http://www.openmobilealliance.org/tech/DTD/OMA-TS-SyncML_RepPro_DTD-V1_2.dtd\">\n"
        "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>" +
        m.dtd + "</VerDTD><VerProto>" + m.proto + "</VerProto><SessionID>0</SessionID><MsgID>" +
        m.msgId +
        "</MsgID><Target><LocURI>IMEI:493005100592800</LocURI></Target>"
        "<Source><LocURI>https://boot.example.com/dm</LocURI></Source></SyncHdr><SyncBody>"
        "<Add><CmdID>" +
        m.cmdId + "</CmdID>";
    if (m.addMeta) s += "<Meta><Type xmlns=\"syncml:metinf\">text/plain</Type></Meta>";
    for (const BootItem &i : m.items) {
        s += "<Item><Target><LocURI>" + escape(i.target) + "</LocURI></Target>";
        if (!i.source.empty()) s += "<Source><LocURI>" + escape(i.source) + "</LocURI></Source>";
        if (!i.format.empty()) {
            s += "<Meta><Format xmlns=\"syncml:metinf\">" + i.format + "</Format></Meta>";
        }
        if (i.format != "node" && !i.noData) s += "<Data>" + escape(i.data) + "</Data>";
        s += "</Item>";
    }
    s += "</Add>" + m.extraCommand + "<Final/></SyncBody></SyncML>\n";
    return s;
}

constexpr char kBootSecret[] = "boot-client-secret-7";
constexpr char kBootNonce[] = "boot-nonce-Zq9";
constexpr char kBootServerSecret[] = "boot-server-secret-3";

// A complete DM 1.2 account for server "bootsrv" below the node.
std::vector<BootItem> account(const std::string &node, const std::string &serverId = "bootsrv") {
    return {
        {node, "", "node", ""},
        {node + "/AppID", "w7", "chr", ""},
        {node + "/ServerID", serverId, "chr", ""},
        {node + "/Name", "Boot Server", "chr", ""},
        {node + "/AppAddr/A/Addr", "https://boot.example.com/dm", "chr", ""},
        {node + "/AppAddr/A/AddrType", "URI", "chr", ""},
        {node + "/AppAddr/A/Port/P/PortNbr", "443", "chr", ""},
        {node + "/ToConRef/C/ConRef", "internet", "chr", ""},
        {node + "/AppAuth/CL/AAuthLevel", "CLCRED", "chr", ""},
        {node + "/AppAuth/CL/AAuthType", "DIGEST", "chr", ""},
        {node + "/AppAuth/CL/AAuthName", "boot-user", "chr", ""},
        {node + "/AppAuth/CL/AAuthSecret", kBootSecret, "chr", ""},
        {node + "/AppAuth/CL/AAuthData", kBootNonce, "chr", ""},
        {node + "/AppAuth/SR/AAuthLevel", "SRVCRED", "chr", ""},
        {node + "/AppAuth/SR/AAuthSecret", kBootServerSecret, "chr", ""},
    };
}

std::vector<BootItem> without(std::vector<BootItem> items, const std::string &suffix) {
    std::vector<BootItem> out;
    for (auto &i : items) {
        if (i.target.size() < suffix.size() ||
            i.target.compare(i.target.size() - suffix.size(), suffix.size(), suffix) != 0) {
            out.push_back(i);
        }
    }
    return out;
}

std::vector<BootItem> with(std::vector<BootItem> items, const BootItem &extra) {
    items.push_back(extra);
    return items;
}

class PlainBoot : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, engine_.start());
        ASSERT_EQ(0, tree_.load());
        fresh();
    }
    void TearDown() override {
        dropBsState();
        engine_.stop();
    }

    void dropBsState() {
        QXA_PL_free(bs_.accountName);
        bs_.accountName = nullptr;
        TDM_Context_setBsState(nullptr);
    }

    // A new bootstrap session: no account, no device id, session id 0, the unrestricted principal.
    void fresh() {
        dropBsState();
        engine_.resetSession();
        SESS_SessionData *s = SESS_Context_getSessionData();
        clearSessionData(s);
        s->sessionKind = 1;
        s->nextMsgId = 1;
        s->nextCmdId = 1;
        s->serverPort = -1;
        s->sessionIdText[0] = '0';
        s->serverId = QXA_UTL_strdup("");
        std::memset(&bs_, 0, sizeof bs_);
        bs_.step = TDM_BS_AUTHENTICATING;
        TDM_Context_setBsState(&bs_);
        setProto("DM/1.2", "1.2");
        ASSERT_EQ(0, openSessionInstance(true));
    }

    static void setProto(const char *proto, const char *version) {
        SmlPcdata *p = SESS_Context_getProtoPcdata();
        p->content = const_cast<char *>(proto);
        p->length = static_cast<uint32_t>(std::strlen(proto));
        SmlPcdata *v = SESS_Context_getVersionPcdata();
        v->content = const_cast<char *>(version);
        v->length = static_cast<uint32_t>(std::strlen(version));
    }

    uint16_t runBytes(const Bytes &bytes) {
        TDM_TrgInfo info;
        std::memset(&info, 0, sizeof info);
        info.triggerType = 1;
        info.data = bytes.data();
        info.dataLength = static_cast<uint32_t>(bytes.size());
        return SESS_processPlainBoot(SESS_Context_getSessionData(), &info);
    }

    uint16_t run(const BootMessage &m) {
        const Bytes wbxml = convertXmlToWbxml(xmlOf(m), true);
        EXPECT_FALSE(wbxml.empty()) << "xml2wbxml failed";
        return runBytes(wbxml);
    }

    std::string recorded() const { return bs_.accountName != nullptr ? bs_.accountName : ""; }

    SessionEngine engine_;
    SessionTree tree_;
    TDM_BsState bs_{};
};

TEST_F(PlainBoot, AddsTheAccountAndRecordsIt) {
    QXA_Config_setEnum("dmversion", 1);
    const std::string before = tree_.save();
    BootMessage m;
    m.items = account("./DMAcc/boot");
    ASSERT_EQ(0, run(m));
    EXPECT_EQ("./DMAcc/boot", recorded());
    EXPECT_EQ("bootsrv", SessionTree::value("./DMAcc/boot/ServerID"));
    EXPECT_EQ("https://boot.example.com/dm", SessionTree::value("./DMAcc/boot/AppAddr/A/Addr"));
    EXPECT_EQ("443", SessionTree::value("./DMAcc/boot/AppAddr/A/Port/P/PortNbr"));
    EXPECT_EQ(kBootSecret, SessionTree::value("./DMAcc/boot/AppAuth/CL/AAuthSecret"));
    EXPECT_EQ("bin", SessionTree::format("./DMAcc/boot/AppAuth/CL/AAuthData"));
    EXPECT_EQ(kBootNonce, SessionTree::value("./DMAcc/boot/AppAuth/CL/AAuthData"));
    EXPECT_EQ(2, QXA_Config_getEnum("dmversion"));
    // The other account is untouched.
    EXPECT_EQ("srvid", SessionTree::value("./DMAcc/srv/ServerID"));
    EXPECT_NE(before, tree_.save());
    // The header and the Add went to the STATUS queue; only the end of the message is left.
    SESS_Cmd *head = nullptr;
    ASSERT_EQ(0, SESS_queuePeekHead(&SESS_Context_getQueues()->command, &head));
    EXPECT_EQ(static_cast<uint32_t>(SESS_CMD_END_MESSAGE), head->type);
}

TEST_F(PlainBoot, ServerIdSpellingIsNormalisedAndNameMayBeOptional) {
    BootMessage m;
    m.items = account("./DMAcc/boot");
    m.items[2].target = "./DMAcc/boot/ServerId";
    m.items = without(m.items, "/Name");
    EXPECT_EQ(0x6208, run(m));  // Name is required by default
    fresh();
    QXA_Config_setIBool("dmacc_name_is_optional", 1);
    ASSERT_EQ(0, run(m));
    EXPECT_EQ("bootsrv", SessionTree::value("./DMAcc/boot/ServerID"));
    EXPECT_FALSE(SessionTree::exists("./DMAcc/boot/ServerId"));
}

TEST_F(PlainBoot, MalformedMessagesAndAccountsLeaveTheTreeAsItWas) {
    const std::string before = tree_.save();
    const auto good = account("./DMAcc/boot");
    struct Case {
        const char *name;
        BootMessage message;
    };
    std::vector<Case> cases;
    auto add = [&](const char *name, auto edit) {
        BootMessage m;
        m.items = good;
        edit(m);
        cases.push_back({name, m});
    };
    add("CmdID 2", [](BootMessage &m) { m.cmdId = "2"; });
    add("MsgID 1", [](BootMessage &m) { m.msgId = "1"; });
    add("Add with Meta", [](BootMessage &m) { m.addMeta = true; });
    add("item with Source", [](BootMessage &m) { m.items[3].source = "./x"; });
    add("two ServerID leaves", [](BootMessage &m) {
        m.items.push_back({"./DMAcc/boot/ServerID", "again", "chr", ""});
    });
    add("ServerID without data", [](BootMessage &m) { m.items[2].noData = true; });
    add("AppAuth/x/Secret", [](BootMessage &m) {
        m.items.push_back({"./DMAcc/boot/AppAuth/CL/Secret", "s", "chr", ""});
    });
    add("AppAuth leaf without instance", [](BootMessage &m) {
        m.items.push_back({"./DMAcc/boot/AppAuth/AAuthName", "n", "chr", ""});
    });
    add("leaf outside the DMAcc names", [](BootMessage &m) {
        m.items.push_back({"./DMAcc/boot/Backdoor", "1", "chr", ""});
    });
    add("item outside the account", [](BootMessage &m) {
        m.items.push_back({"./DevInfo/Mod", "evil", "chr", ""});
    });
    add("leaf into another account", [](BootMessage &m) {
        m.items.push_back({"./DMAcc/srv/Name", "hijack", "chr", ""});
    });
    add("ToConRef without ConRef", [](BootMessage &m) {
        m.items.push_back({"./DMAcc/boot/ToConRef/C/Other", "x", "chr", ""});
    });
    add("AppAddr with a strange leaf", [](BootMessage &m) {
        m.items.push_back({"./DMAcc/boot/AppAddr/A/Addrx", "x", "chr", ""});
    });
    add("Port without PortNbr", [](BootMessage &m) {
        m.items.push_back({"./DMAcc/boot/AppAddr/A/Port/P/Nbr", "1", "chr", ""});
    });
    add("no AppAuth", [](BootMessage &m) {
        std::vector<BootItem> kept;
        for (auto &i : m.items) {
            if (i.target.find("/AppAuth/") == std::string::npos) kept.push_back(i);
        }
        m.items = kept;
    });
    add("no account node", [](BootMessage &m) { m.items.erase(m.items.begin()); });
    add("a second command", [](BootMessage &m) {
        m.extraCommand =
            "<Replace><CmdID>2</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target>"
            "<Data>x</Data></Item></Replace>";
    });
    add("server id of another account", [](BootMessage &m) { m.items[2].data = kServerId; });
    for (const Case &c : cases) {
        fresh();
        EXPECT_EQ(0x6208, run(c.message)) << c.name;
        EXPECT_EQ(before, tree_.save()) << c.name;
        EXPECT_EQ("", recorded()) << c.name;
    }
    // An interior node below the account before the account node is not taken for the account;
    // the Add then fails on the account node the first item made, and nothing stays.
    fresh();
    BootMessage deeper;
    deeper.items = good;
    deeper.items.insert(deeper.items.begin(), {"./DMAcc/boot/AppAddr", "", "node", ""});
    EXPECT_NE(0, run(deeper));
    EXPECT_EQ(before, tree_.save());
    EXPECT_EQ("", recorded());
}

TEST_F(PlainBoot, AnotherServersAccountNodeIsNeverTaken) {
    const std::string before = tree_.save();
    BootMessage m;
    m.items = account("./DMAcc/srv");  // the node of server "srvid", for server "bootsrv"
    EXPECT_EQ(0x6208, run(m));
    EXPECT_EQ(before, tree_.save());
    // Not with overwriting either: the node belongs to another server.
    fresh();
    QXA_Config_setIBool("allow_bootstrap_overwrite_account", 1);
    EXPECT_EQ(0x6208, run(m));
    EXPECT_EQ(before, tree_.save());
}

TEST_F(PlainBoot, OverwritingReplacesTheServersOwnAccount) {
    QXA_Config_setIBool("allow_bootstrap_overwrite_account", 1);
    BootMessage m;
    m.items = account("./DMAcc/srv", kServerId);
    ASSERT_EQ(0, run(m));
    EXPECT_EQ("./DMAcc/srv", recorded());
    EXPECT_EQ("Boot Server", SessionTree::value("./DMAcc/srv/Name"));
    EXPECT_FALSE(SessionTree::exists("./DMAcc/srv/AAuthPref"));  // the old account went whole
    EXPECT_FALSE(SessionTree::exists("./DMAcc/srv/AppAddr/A1"));
    EXPECT_TRUE(SessionTree::exists("./DMAcc/srv/AppAddr/A/Addr"));
    // The same server identifier under another node name is refused.
    fresh();
    m.items = account("./DMAcc/other", kServerId);
    EXPECT_EQ(0x6208, run(m));
    EXPECT_FALSE(SessionTree::exists("./DMAcc/other"));
}

TEST_F(PlainBoot, AReplacementThatFailsBringsTheOldAccountBack) {
    QXA_Config_setIBool("allow_bootstrap_overwrite_account", 1);
    const std::string before = tree_.save();
    BootMessage m;
    // The last leaf cannot be added: its parent is a leaf.
    m.items = with(with(account("./DMAcc/srv", kServerId), {"./DMAcc/srv/Ext/a", "1", "chr", ""}),
                   {"./DMAcc/srv/Ext/a/b", "2", "chr", ""});
    EXPECT_NE(0, run(m));
    EXPECT_EQ(before, tree_.save());
    EXPECT_EQ("", recorded());
    // A new account whose Add fails leaves nothing.
    fresh();
    m.items = with(with(account("./DMAcc/boot"), {"./DMAcc/boot/Ext/a", "1", "chr", ""}),
                   {"./DMAcc/boot/Ext/a/b", "2", "chr", ""});
    EXPECT_NE(0, run(m));
    EXPECT_EQ(before, tree_.save());
}

TEST_F(PlainBoot, SingleAccountConfiguration) {
    QXA_Config_setEnum("accountsallowed", 0);
    const std::string before = tree_.save();
    BootMessage m;
    m.items = account("./DMAcc");  // the account is the root itself
    EXPECT_EQ(kQxaBootstrapDisabled, run(m));
    EXPECT_EQ(before, tree_.save());
}

TEST_F(PlainBoot, WedmPortLayoutIsRewritten) {
    QXA_Config_setEnum("dmserver", 1);
    QXA_Config_setStr("wedm_place_holder_name", "IBM");
    BootMessage m;
    m.items = without(account("./DMAcc/boot"), "/Port/P/PortNbr");
    m.items.push_back({"./DMAcc/boot/AppAddr/A/AddrType/Port/PortNbr", "8080", "chr", ""});
    ASSERT_EQ(0, run(m));
    EXPECT_EQ("8080", SessionTree::value("./DMAcc/boot/AppAddr/A/Port/IBM/PortNbr"));
    EXPECT_EQ("URI", SessionTree::value("./DMAcc/boot/AppAddr/A/AddrType"));
}

TEST_F(PlainBoot, Dm11ItemsStayBelowTheDm11Root) {
    ASSERT_EQ(0, tree_.load(sessionTree112Text()));
    fresh();
    setProto("DM/1.1", "1.1");
    const std::string before = tree_.save();
    BootMessage m;
    m.proto = "DM/1.1";
    m.dtd = "1.1";
    m.items = {{"./SyncML/DMAcc/b11", "", "node", ""},
               {"./SyncML/DMAcc/b11/Addr", "https://b11.example.com", "chr", ""},
               {"./SyncML/DMAcc/b11/ServerId", "b11", "chr", ""}};
    ASSERT_EQ(0, run(m)) << xmlOf(m);
    EXPECT_EQ("./SyncML/DMAcc/b11", recorded());
    EXPECT_EQ("b11", SessionTree::value("./SyncML/DMAcc/b11/ServerId"));

    fresh();
    setProto("DM/1.1", "1.1");
    m.items = {{"./SyncML/DMAcc/b12", "", "node", ""}, {"./DevInfo/Mod", "evil", "chr", ""}};
    EXPECT_EQ(0x6208, run(m));
    EXPECT_FALSE(SessionTree::exists("./SyncML/DMAcc/b12"));

    // A failing Add removes what it made and nothing else (the existing account stays).
    ASSERT_EQ(0, tree_.load(sessionTree112Text()));
    fresh();
    setProto("DM/1.1", "1.1");
    m.items = {{"./SyncML/DMAcc/b13", "", "node", ""},
               {"./SyncML/DMAcc/b13/Addr", "x", "chr", ""},
               {"./SyncML/DMAcc/srv/Name", "again", "chr", ""}};
    EXPECT_NE(0, run(m));
    EXPECT_EQ(before, tree_.save());
}

TEST_F(PlainBoot, MessagesThatCannotBeReadAreRefused) {
    const std::string before = tree_.save();
    // Larger than the workspace: nothing is copied.
    const Bytes huge(200 * 1024, 0x41);
    EXPECT_EQ(kQxaBufferTooSmall, runBytes(huge));
    fresh();
    const Bytes junk = {0x02, 0x00, 0x00, 0x6A, 0x00, 0x6D, 0x6C, 0x71, 0x01};
    EXPECT_NE(0, runBytes(junk));
    fresh();
    EXPECT_NE(0, runBytes({}));
    EXPECT_EQ(before, tree_.save());
    TDM_TrgInfo info{};
    EXPECT_EQ(kQxaBadArgument, SESS_processPlainBoot(nullptr, &info));
    EXPECT_EQ(kQxaBadArgument, SESS_processPlainBoot(SESS_Context_getSessionData(), nullptr));
}

TEST_F(PlainBoot, CredentialsStayOutOfTheLog) {
    ASSERT_EQ(0, QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE));
    auto *flags = static_cast<uint32_t *>(QXA_CORE_TDMContext_getDebugData());
    ASSERT_NE(nullptr, flags);
    *flags = 0xFFFFFFFFu;
    tavi::test::LogCapture log;
    BootMessage m;
    m.items = account("./DMAcc/boot");
    EXPECT_EQ(0, run(m));
    *flags = 0;
    (void)QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_INFO);
    const std::string text = log.dump();
    EXPECT_NE(std::string::npos, text.find("targetURI=./DMAcc/boot/AppAuth/CL/AAuthSecret"))
        << text;
    for (const char *secret : {kBootSecret, kBootNonce, kBootServerSecret}) {
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << "\n" << text;
    }
}

TEST_F(PlainBoot, VerifyOnItsOwn) {
    SESS_Cmd add{};
    char cmdId[] = "1";
    add.type = SESS_CMD_ADD;
    add.cmdId = cmdId;
    const char *uri = nullptr;
    EXPECT_EQ(0x6208, SESS_verifyBootAdd(SESS_Context_getSessionData(), &add, &uri));  // no items
    EXPECT_EQ(nullptr, uri);
    EXPECT_EQ(kQxaBadArgument, SESS_verifyBootAdd(nullptr, &add, &uri));
}

}  // namespace
