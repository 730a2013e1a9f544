// Shared pieces of the session-run tests: played connections, a protocol engine without the
// engine thread, and a fixture that hands the session its triggers as DM control does.
//
// The connections are played here: this header defines the session communications' entry
// points, which take the place of the engine's own (the program exports them, so the engine
// library binds to these). An open step takes the client's message out of the workspace; the
// test puts each server message into the workspace before the "received" step, as the receive
// step would. The triggers are handed to the session as DM control hands them (state moves, last
// error), so the session walks the same states as in the engine. Server messages are XML written
// by hand, and made WBXML by the independent codec's tool; client messages are read as text
// (WBXML through that codec).
//
// Include from exactly one source file of a test program: it defines the played functions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_setup.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/engine/tdm/sess/session.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_omacp.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "tests/dm/sdk/source/engine/tdm/sess/sess_reply_fixture.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/dm/support/session_tree.h"

namespace tavi::test::dm::run {

using namespace tavi::test::dm::codes;

using reply::elements;
using reply::first;
using reply::runTool;

// What the played connections saw.
struct Comms {
    int inits = 0;
    int opens = 0;
    int sends = 0;
    int closes = 0;
    int terminates = 0;
    int releases = 0;
    std::vector<Bytes> sent;  // every client message, in order
    void clear() { *this = Comms(); }
};
inline Comms g_comms;

inline TDM_DmState *dm() { return TDM_Context_getDmState(); }

}  // namespace tavi::test::dm::run

// Default visibility: the program exports them, so the engine library binds to these.
#define PLAYED __attribute__((visibility("default")))

extern "C" {

PLAYED uint16_t SESS_openComms(SESS_SessionData *) {
    tavi::test::dm::run::g_comms.inits++;
    return 0;
}

PLAYED uint16_t SESS_sendPkg(SESS_SessionData *session) {
    switch (tavi::test::dm::run::dm()->state) {
        case TDM_DM_SETUP_OPEN:
        case TDM_DM_MGMT_OPEN: {
            uint8_t *position = nullptr;
            uint32_t length = 0;
            uint16_t r = TG_smlLockReadBuffer(session->instanceId, &position, &length);
            if (r != 0) return r;
            tavi::test::dm::run::g_comms.sent.emplace_back(position, position + length);
            r = TG_smlUnlockReadBuffer(session->instanceId, length);
            tavi::test::dm::run::g_comms.opens++;
            tavi::test::dm::run::dm()->connectionId = 7;
            return r;
        }
        case TDM_DM_SETUP_SEND:
        case TDM_DM_MGMT_SEND:
            tavi::test::dm::run::g_comms.sends++;
            return 0;
        case TDM_DM_MGMT_START:
        case TDM_DM_MGMT_CONT:
        case TDM_DM_SETUP_RETRY:
        case TDM_DM_MGMT_RETRY:
            tavi::test::dm::run::g_comms.closes++;
            return 0;
        default:
            return tavi::test::dm::run::dm()->lastError;
    }
}

PLAYED uint16_t SESS_completeSendPkg(SESS_SessionData *) {
    switch (tavi::test::dm::run::dm()->state) {
        case TDM_DM_MGMT_START:
        case TDM_DM_MGMT_CONT:
            tavi::test::dm::run::dm()->connectionId = -1;
            tavi::test::dm::run::dm()->retryCount = 0;
            return 0;
        case TDM_DM_SETUP_RETRY:
            MoveToNextState(nullptr, TDM_DM_SETUP_OPEN);
            tavi::test::dm::run::g_comms.opens++;
            return 0;
        case TDM_DM_MGMT_RETRY:
            MoveToNextState(nullptr, TDM_DM_MGMT_OPEN);
            tavi::test::dm::run::g_comms.opens++;
            return 0;
        default:
            return 0;
    }
}

PLAYED void SESS_releaseComms(void) { tavi::test::dm::run::g_comms.terminates++; }

PLAYED void SESS_releaseHttpContext(void) { tavi::test::dm::run::g_comms.releases++; }

}  // extern "C"

namespace tavi::test::dm::run {

// The engine pieces a session runs on, without the engine thread: the engine (which makes the
// protocol side's contexts), the tree mutex, and a DM session record in state 1. The session
// itself starts the toolkit.
class ProtocolEngine {
  public:
    uint16_t start() {
        uint16_t r = QXA_create(nullptr);
        if (r != 0) return r;
        running_ = true;
        const struct {
            int32_t slot;
            uint16_t (*create)();
        } contexts[] = {{5, TDM_Context_create},
                        {7, SESS_Context_create},
                        {10, SML_Context_create},
                        {11, TREE_Context_create}};
        for (const auto &c : contexts) {
            if (QXA_UTL_Context_get(c.slot) == nullptr && (r = c.create()) != 0) return r;
        }
        if (TREE_Mutex_get() == nullptr && (r = TREE_Mutex_create()) != 0) return r;
        state_ = static_cast<TDM_DmState *>(QXA_UTL_calloc(sizeof(TDM_DmState)));
        if (state_ == nullptr) return kQxaNoMemory;
        state_->connectionId = -1;
        state_->state = TDM_DM_SESSION_UNINITIALIZED;
        TDM_Context_setDmState(state_);
        return 0;
    }
    void stop() {
        if (!running_) return;
        running_ = false;
        TDM_SESS_postTerminate();
        if (TG_mgrGetSyncMLAnchor() != nullptr) TG_smlTerminate();
        TDM_Context_setDmState(nullptr);
        QXA_PL_free(state_);
        state_ = nullptr;
        (void)WBXML_Context_destroy();
        TRG_Context_destroy();
        SML_Context_destroy();
        SESS_Context_destroy();
        TDM_Context_destroy();
        TREE_term();
        TREE_Mutex_destroy();
        TREE_Context_destroy();
        QXA_destroy();
    }
    ~ProtocolEngine() { stop(); }

  private:
    bool running_ = false;
    TDM_DmState *state_ = nullptr;
};

inline Command headerStatus(uint32_t code, const std::string &msgRef = "1") {
    Command c = command(CmdKind::Status);
    c.msgRef = msgRef;
    c.cmdRef = "0";
    c.cmd = "SyncHdr";
    c.statusCode = code;
    return c;
}

inline Command statusFor(const std::string &cmdRef, const std::string &cmd, uint32_t code,
                         const std::string &msgRef = "1") {
    Command c = command(CmdKind::Status);
    c.msgRef = msgRef;
    c.cmdRef = cmdRef;
    c.cmd = cmd;
    c.statusCode = code;
    return c;
}

inline Meta md5Challenge() {
    Meta m;
    m.type = "syncml:auth-md5";
    m.format = "b64";
    m.nextNonce = "bmV3LWNsaWVudC1ub25jZQ==";
    return m;
}

class SessionRunTest : public ::testing::Test {
  protected:
    ProtocolEngine engine;
    SessionTree tree;
    bool wbxml = false;

    void SetUp() override {
        g_comms.clear();
        ASSERT_EQ(engine.start(), 0);
        ASSERT_EQ(tree.load(), 0);
        ASSERT_EQ(QXA_Config_setEnum("encode", 0), 0);
        TDM_DmState *d = dm();
        d->state = TDM_DM_SESSION_UNINITIALIZED;
        d->connectionId = -1;
        std::snprintf(d->trgInfo.account, sizeof d->trgInfo.account, "%s", kAccountRoot);
        d->trgInfo.triggerType = TDM_TRG_INIT_DM_SERVER;
        d->trgInfo.sessionId = kSessionId;
        // A server that sends no credentials is accepted, unless a test says otherwise.
        ASSERT_EQ(TMAN_TDM_addLeaf(nullptr, "./Ext/MinServerAuth", nullptr, "chr", "NONE", 4), 0);
    }

    void TearDown() override { engine.stop(); }

    void useWbxml() {
        wbxml = true;
        ASSERT_EQ(QXA_Config_setEnum("encode", 1), 0);
    }

    // A trigger handed to the session as DM control hands it; the result becomes the last error.
    uint16_t deliver(int32_t trigger) {
        TDM_TrgInfo info{};
        info.triggerType = trigger;
        uint16_t r = 0;
        switch (trigger) {
            case 105:
                MoveToNextState(nullptr, TDM_DM_SESSION_INITIALIZED);
                r = SESS_runSession(&info);
                if (r == 0) {
                    MoveToNextState(nullptr, TDM_DM_SETUP_OPEN);
                    r = SESS_runSession(&info);
                }
                break;
            case 106:
                r = SESS_completeRunSession();
                break;
            default:
                MoveToNextState(&info, 0);
                r = SESS_runSession(&info);
                break;
        }
        dm()->lastError = r;
        return r;
    }

    // Session start up to package 1 built and its connection opening (state 3).
    uint16_t begin() {
        uint16_t r = TDM_SESS_init();
        if (r == 0) r = SESS_runSession(&dm()->trgInfo);
        if (r == 0) r = deliver(105);
        return r;
    }

    Bytes serverBytes(const ServerMessage &m) {
        // Servers end their XML documents with a line break, which is not part of the message.
        const std::string xml = writeXmlByHand(m) + "\n";
        if (!wbxml) return Bytes(xml.begin(), xml.end());
        Bytes b = convertXmlToWbxml(xml, true);
        EXPECT_FALSE(b.empty()) << "xml2wbxml failed";
        return b;
    }

    // The client message went out: the server answers it; the result of the closed step.
    uint16_t answer(const ServerMessage &m) {
        uint16_t r = deliver(101);
        if (r != 0) return r;
        const Bytes reply = serverBytes(m);
        SESS_SessionData *s = SESS_Context_getSessionData();
        uint8_t *position = nullptr;
        uint32_t free = 0;
        EXPECT_EQ(TG_smlLockWriteBuffer(s->instanceId, &position, &free), 0);
        EXPECT_LE(reply.size(), free);
        std::memcpy(position, reply.data(), reply.size());
        EXPECT_EQ(TG_smlUnlockWriteBuffer(s->instanceId, static_cast<uint32_t>(reply.size())), 0);
        r = deliver(102);
        if (r != 0) return r;
        return deliver(106);
    }

    std::string sentXml(size_t index) {
        if (index >= g_comms.sent.size()) return {};
        const Bytes &b = g_comms.sent[index];
        if (!wbxml) {
            // Every client message is a document of its own, checked well-formed.
            const std::string xml(b.begin(), b.end());
            EXPECT_EQ(xml.rfind("<?xml", 0), 0u)
                << "message " << index << ": " << xml.substr(0, 40);
            EXPECT_TRUE(reply::wellFormedXml(xml)) << "message " << index;
            return xml;
        }
        bool ok = false;
        const std::string xml = runTool("wbxml2xml -m 0", b, ".xml", &ok);
        EXPECT_TRUE(ok) << "wbxml2xml refused the client message";
        return xml;
    }

    // A server message of the session: header (MsgID), then the commands.
    static ServerMessage message(std::vector<Command> commands, const std::string &msgId = "1",
                                 bool final = true) {
        ServerMessage m;
        m.header = sessionHeader();
        m.header.msgId = msgId;
        m.commands = std::move(commands);
        m.final = final;
        return m;
    }
};

// The alert codes of a message's Alerts, in order.
inline std::vector<std::string> alertCodes(const std::string &xml) {
    std::vector<std::string> codes;
    for (const std::string &a : elements(xml, "Alert")) {
        std::string own = a.substr(0, a.find("<Item"));
        codes.push_back(first(own, "Data"));
    }
    return codes;
}

}  // namespace tavi::test::dm::run
