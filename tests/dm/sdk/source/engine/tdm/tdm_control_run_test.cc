// DM control's run table on an engine made without its thread: trigger translation, suspend and
// resume, the DM session handler's acceptance by state and connection, server notifications,
// cancel, the connection-retry rule, the bootstrap handler without its authentication, the
// notification check, and that every session end is reported exactly once.
#include "dm/sdk/source/engine/tdm/tdm_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_nia.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/session_tree.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

// Bootstrap authentication, where it is built.
extern "C" uint16_t TRG_authBootstrap(int32_t securityType, const char *mac, const uint8_t *message,
                                      uint32_t length) __attribute__((weak));

namespace {

struct Report {
    int32_t type;
    int32_t state;
    int16_t error;
};

std::vector<Report> g_reports;

int32_t recordReport(int32_t type, int32_t state, int16_t error, uintptr_t, void *) {
    g_reports.push_back({type, state, error});
    return 0;
}

int g_retryAsks = 0;
int32_t g_retryAnswer = 1;
int32_t retryCallback(void *, int32_t type, int16_t, int32_t) {
    ++g_retryAsks;
    EXPECT_EQ(QXA_SESSION_TYPE_DM, type);
    return g_retryAnswer;
}

class TdmRun : public ::testing::Test {
  protected:
    void SetUp() override {
        g_reports.clear();
        g_retryAsks = 0;
        g_retryAnswer = 1;
        // The engine makes the protocol side's contexts itself.
        ASSERT_EQ(0, QXA_create(nullptr));
        ASSERT_NE(nullptr, TDM_Context_getEngineState());
        ASSERT_NE(nullptr, TREE_Context_get());
        ASSERT_EQ(0, TREE_Mutex_create());
        ASSERT_EQ(0, QXA_registerSessionStateObserver(recordReport));
        ASSERT_EQ(0, tree_.load());
    }
    void TearDown() override {
        (void)QXA_unregisterSessionStateObserver(recordReport);
        QXA_destroy();
    }

    tavi::test::dm::SessionTree tree_;

    static uint16_t run(uint32_t type, int32_t connId = -1, int32_t error = 0) {
        TRG_Data trg{};
        trg.type = type;
        trg.connId = connId;
        trg.errorCode = error;
        trg.securityType = -1;
        return TRG_TDM_run(&trg);
    }

    // A DM session in state 1 made by a notification that no application callback takes.
    static TDM_DmState *startWaitingSession() {
        std::vector<uint8_t> note(40, 0);
        note[23] = 5;
        std::memcpy(note.data() + 24, "srvid", 5);
        QXA_Config_setStr("notif", "disabled");
        // A notification context without an application callback.
        EXPECT_EQ(0, QXA_NIA_setContext(nullptr, nullptr));
        TRG_Data trg{};
        trg.type = TDM_TRG_INIT_DM_SERVER;
        trg.connId = -1;
        trg.data = note.data();
        trg.dataLength = static_cast<uint32_t>(note.size());
        EXPECT_EQ(kQxaFailure, TRG_TDM_run(&trg));
        return TDM_Context_getDmState();
    }

    static int reportsOf(int32_t type, int32_t state) {
        int n = 0;
        for (const Report &r : g_reports) n += r.type == type && r.state == state;
        return n;
    }
};

TEST_F(TdmRun, NestedRunsAndNullTriggersAreRefused) {
    EXPECT_EQ(kQxaNoContext, TRG_TDM_run(nullptr));
    TDM_Context_getEngineState()->running = 1;
    EXPECT_EQ(kQxaNoContext, run(TDM_TRG_INIT_DM_CLIENT));
    TDM_Context_getEngineState()->running = 0;
    TDM_Context_getEngineState()->started = 1;
    EXPECT_EQ(kQxaNoContext, TRG_TDM_init());  // already started
}

TEST_F(TdmRun, SuspendHoldsBackEveryTriggerButResume) {
    EXPECT_EQ(kQxaNotHandled, run(TDM_TRG_CMD_RESUME));
    EXPECT_EQ(0, run(TDM_TRG_CMD_SUSPEND));
    EXPECT_EQ(kQxaNotHandled, run(TDM_TRG_CMD_SUSPEND));
    EXPECT_EQ(kQxaBusy, run(TDM_TRG_INIT_DM_CLIENT));
    EXPECT_EQ(kQxaBusy, run(TDM_TRG_CMD_CANCEL));
    EXPECT_EQ(0, run(TDM_TRG_CMD_RESUME));
    EXPECT_EQ(nullptr, TDM_Context_getDmState());
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(TdmRun, AccountPathsAreBoundedAndAMissingAccountRootFails) {
    TRG_Data trg{};
    trg.type = TDM_TRG_INIT_DM_CLIENT;
    std::string longAccount(256, 'a');
    trg.account = longAccount.data();
    EXPECT_EQ(kQxaBufferTooSmall, TRG_TDM_run(&trg));
    // "multi" with an account root that has no child: a DM session fails, a bootstrap goes on
    // (to its handler).
    ASSERT_EQ(0, QXA_Config_setStr("12accountroot", "./DevInfo/DevId"));
    EXPECT_EQ(kQxaNodeMissing, run(TDM_TRG_INIT_DM_CLIENT));
    EXPECT_NE(kQxaNodeMissing, run(TDM_TRG_BOOTSTRAP));
}

TEST_F(TdmRun, AnEmptyAccountTakesTheAccountRootsAccount) {
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "absent");
        g_reports.clear();
        std::string none;
        TRG_Data trg{};
        trg.type = TDM_TRG_INIT_DM_CLIENT;
        trg.connId = -1;
        trg.securityType = -1;
        trg.account = empty ? none.data() : nullptr;
        (void)TRG_TDM_run(&trg);
        // The session found its account: it is not ended for a missing one.
        for (const Report &r : g_reports)
            EXPECT_NE(kQxaNodeMissing, static_cast<uint16_t>(r.error));
        TDM_DmState *dm = TDM_Context_getDmState();
        if (dm != nullptr) {
            EXPECT_STREQ("./DMAcc/srv", dm->trgInfo.account);
            EXPECT_EQ(0, run(TDM_TRG_CMD_CANCEL));
        }
    }
}

TEST_F(TdmRun, EventsOfARunningSessionReachItWithoutAnAccount) {
    TDM_DmState *dm = startWaitingSession();
    ASSERT_NE(nullptr, dm);
    // The account root loses its accounts while the session runs: its cancel still ends it.
    ASSERT_EQ(0, QXA_Config_setStr("12accountroot", "./DevInfo/DevId"));
    EXPECT_EQ(0, run(TDM_TRG_CMD_CANCEL));
    EXPECT_EQ(nullptr, TDM_Context_getDmState());
    ASSERT_EQ(1, reportsOf(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED));
    EXPECT_EQ(kQxaCancelled, static_cast<uint16_t>(g_reports.back().error));
    // With no session left, a new one needs its account again.
    EXPECT_EQ(kQxaNodeMissing, run(TDM_TRG_INIT_DM_CLIENT));
}

TEST_F(TdmRun, ShortNotificationEndsTheNewSessionAtOnceReportedOnce) {
    std::vector<uint8_t> note(24, 0);
    TRG_Data trg{};
    trg.type = TDM_TRG_INIT_DM_SERVER;
    trg.data = note.data();
    trg.dataLength = 24;
    EXPECT_EQ(0, TRG_TDM_run(&trg));
    EXPECT_EQ(nullptr, TDM_Context_getDmState());
    ASSERT_EQ(2u, g_reports.size());
    EXPECT_EQ(QXA_SESSION_STATE_STARTED, g_reports[0].state);
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, g_reports[1].state);
    EXPECT_EQ(kQxaBadNotification, static_cast<uint16_t>(g_reports[1].error));
}

TEST_F(TdmRun, NotificationWithoutCallbackWaitsAndCancelEndsItOnce) {
    TDM_DmState *dm = startWaitingSession();
    ASSERT_NE(nullptr, dm);
    EXPECT_EQ(TDM_DM_SESSION_UNINITIALIZED, dm->state);
    ASSERT_NE(nullptr, dm->accountName);
    EXPECT_STREQ("./DMAcc/srv", dm->accountName);
    // A second session is not taken while this one runs, nor a bootstrap.
    EXPECT_EQ(kQxaNotHandled, run(TDM_TRG_INIT_DM_CLIENT));
    EXPECT_EQ(kQxaNotHandled, run(TDM_TRG_BOOTSTRAP));
    EXPECT_EQ(dm, TDM_Context_getDmState());
    EXPECT_EQ(0, run(TDM_TRG_CMD_CANCEL));
    EXPECT_EQ(nullptr, TDM_Context_getDmState());
    EXPECT_EQ(1, reportsOf(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED));
    ASSERT_EQ(1, reportsOf(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED));
    EXPECT_EQ(kQxaCancelled, static_cast<uint16_t>(g_reports.back().error));
    // A second cancel finds nothing to end and reports nothing.
    EXPECT_EQ(0, run(TDM_TRG_CMD_CANCEL));
    EXPECT_EQ(2u, g_reports.size());
}

TEST_F(TdmRun, ConnectionEventsForAnotherConnectionAreNotTaken) {
    TDM_DmState *dm = startWaitingSession();
    ASSERT_NE(nullptr, dm);
    dm->state = TDM_DM_SETUP_SEND;
    dm->connectionId = 7;
    const struct {
        uint32_t type;
        int32_t connId;
    } cases[] = {{TDM_TRG_COMM_OPENED, 7},         // wrong state
                 {TDM_TRG_COMM_RECVD, 8},          // another connection
                 {TDM_TRG_COMM_RECVD_PARTIAL, 8},  // another connection
                 {TDM_TRG_COMM_BROKEN, 8},         // another connection
                 {TDM_TRG_COMM_CLOSED, 8},         // a download's close
                 {TDM_TRG_COMM_TERMINATED, -1}};   // not terminating
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        (void)run(c.type, c.connId, kQxaCommNonFatalFirst);
        ASSERT_EQ(dm, TDM_Context_getDmState());
        EXPECT_EQ(TDM_DM_SETUP_SEND, dm->state);
        EXPECT_EQ(1u, g_reports.size());
        EXPECT_EQ(0, dm->retryCount);
    }
    EXPECT_EQ(kQxaTriggerNotHandled, run(4242));
    dm->connectionId = -1;
    EXPECT_EQ(0, run(TDM_TRG_CMD_CANCEL));
    EXPECT_EQ(1, reportsOf(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED));
}

TEST_F(TdmRun, BrokenConnectionsRetryUpToMaxNetRetriesThenGiveUp) {
    struct Case {
        const char *name;
        int32_t error;
        int32_t state;
        const char *maxRetries;
        int32_t answer;
        int32_t retriesBefore;
        int32_t expectState;  // the retry state, or SessionEnd when the session gives up
        uint16_t expectLastError;
    };
    const Case cases[] = {
        {"setup send retries", kQxaCommNonFatalFirst, TDM_DM_SETUP_SEND, "3", 1, 0,
         TDM_DM_SETUP_RETRY, 0},
        {"setup open retries", 0x6310, TDM_DM_SETUP_OPEN, "3", 1, 2, TDM_DM_SETUP_RETRY, 0},
        {"mgmt send retries", kQxaCommNonFatalFirst, TDM_DM_MGMT_SEND, "3", 1, 0, TDM_DM_MGMT_RETRY,
         0},
        {"error 0 is a peer close", 0, TDM_DM_MGMT_OPEN, "3", 1, 0, TDM_DM_MGMT_RETRY, 0},
        {"fourth break gives up", kQxaCommNonFatalFirst, TDM_DM_SETUP_SEND, "3", 1, 3,
         TDM_DM_SESSION_END, kQxaCommNonFatalFirst},
        {"no retries configured", kQxaCommNonFatalFirst, TDM_DM_MGMT_SEND, "0", 1, 0,
         TDM_DM_SESSION_END, kQxaCommNonFatalFirst},
        {"error 0 without retries", 0, TDM_DM_MGMT_SEND, "0", 1, 0, TDM_DM_SESSION_END,
         kQxaCommNonFatalFirst},
        {"fatal never retries", kQxaTransportFatal, TDM_DM_SETUP_SEND, "3", 1, 0,
         TDM_DM_SESSION_END, kQxaTransportFatal},
        {"application refuses", kQxaCommNonFatalFirst, TDM_DM_SETUP_SEND, "3", 0, 0,
         TDM_DM_SESSION_END, kQxaCommNonFatalFirst},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        ASSERT_EQ(0, QXA_Config_setStr("maxnetretries", c.maxRetries));
        ASSERT_EQ(static_cast<uint32_t>(std::stoul(c.maxRetries)),
                  QXA_Config_getIU32("maxnetretries"));
        g_retryAnswer = c.answer;
        g_retryAsks = 0;
        ASSERT_EQ(0, QXA_registerConnectionRetryNotify(retryCallback, nullptr));
        TDM_DmState *dm = startWaitingSession();
        ASSERT_NE(nullptr, dm);
        dm->state = c.state;
        dm->connectionId = 9;
        dm->retryCount = c.retriesBefore;
        const uint16_t result = run(TDM_TRG_COMM_BROKEN, 9, c.error);
        if (c.expectState == TDM_DM_SESSION_END) {
            // The session is closed: its connection still open, it waits for the close event.
            EXPECT_EQ(0, result);
            dm = TDM_Context_getDmState();
            ASSERT_NE(nullptr, dm);
            EXPECT_EQ(c.expectLastError, dm->lastError);
            EXPECT_EQ(0, reportsOf(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED));
        } else {
            // Retried: counted, and the session went on with the same message (what the retry
            // step then does with the connection is the session run's).
            dm = TDM_Context_getDmState();
            ASSERT_NE(nullptr, dm);
            EXPECT_EQ(c.retriesBefore + 1, dm->retryCount);
            EXPECT_EQ(1, g_retryAsks);
        }
        // End the session whatever state it is in, so that the next case starts a new one.
        dm = TDM_Context_getDmState();
        ASSERT_NE(nullptr, dm);
        dm->connectionId = -1;
        dm->closeHandler = nullptr;
        dm->state = TDM_DM_SESSION_UNINITIALIZED;
        EXPECT_EQ(0, run(TDM_TRG_CMD_CANCEL));
        EXPECT_EQ(nullptr, TDM_Context_getDmState());
        EXPECT_EQ(1, reportsOf(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED));
    }
}

TEST_F(TdmRun, ABootstrapThatIsNotAuthenticatedEndsAbortedOnce) {
    // A message without a MAC: refused by the authentication, or 0x6212 where it is not built.
    const uint16_t result = run(TDM_TRG_BOOTSTRAP);
    EXPECT_NE(0, result);
    if (TRG_authBootstrap == nullptr) {
        EXPECT_EQ(kQxaBootstrapDisabled, result);
    }
    EXPECT_EQ(nullptr, TDM_Context_getBsState());
    ASSERT_EQ(2u, g_reports.size());
    EXPECT_EQ(QXA_SESSION_TYPE_BOOTSTRAP, g_reports[0].type);
    EXPECT_EQ(QXA_SESSION_STATE_STARTED, g_reports[0].state);
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, g_reports[1].state);
    EXPECT_EQ(result, static_cast<uint16_t>(g_reports[1].error));
    // A PIN answer without a bootstrap is nobody's.
    EXPECT_EQ(kQxaNotHandled, run(TDM_TRG_MMI_PIN_ACCEPTED));
    // "single" without overwriting allowed: refused before anything starts.
    ASSERT_EQ(0, QXA_Config_setStr("accountsallowed", "single"));
    g_reports.clear();
    EXPECT_EQ(kQxaBootstrapDisabled, run(TDM_TRG_BOOTSTRAP));
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(TdmRun, PinAnswerOfAWaitingBootstrapIsBoundedAndEndsIt) {
    // A bootstrap waiting for its PIN, as the authentication leaves it in its first step.
    auto *bs = static_cast<TDM_BsState *>(QXA_PL_malloc(sizeof(TDM_BsState)));
    std::memset(bs, 0, sizeof *bs);
    bs->step = TDM_BS_STARTED;
    TDM_Context_setBsState(bs);
    std::vector<uint8_t> pin(41, '1');
    TRG_Data trg{};
    trg.type = TDM_TRG_MMI_PIN_ACCEPTED;
    trg.data = pin.data();
    trg.dataLength = 41;
    EXPECT_EQ(0x6205, TRG_TDM_run(&trg));
    EXPECT_EQ(nullptr, TDM_Context_getBsState());
    ASSERT_EQ(1u, g_reports.size());
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, g_reports[0].state);
    EXPECT_EQ(0x6205, static_cast<uint16_t>(g_reports[0].error));
}

TEST_F(TdmRun, NotificationCheckNeverStartsASession) {
    std::vector<uint8_t> note(24, 0);
    EXPECT_EQ(kQxaBadNotification, TRG_TDM_checkNIA(note.data(), 24));
    EXPECT_EQ(kQxaBadNotification, QXA_checkNIA(note.data(), 24));
    EXPECT_EQ(nullptr, TDM_Context_getDmState());
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(TdmRun, StoppingTheEngineEndsARunningSessionOnce) {
    TDM_DmState *dm = startWaitingSession();
    ASSERT_NE(nullptr, dm);
    TDM_Context_getEngineState()->started = 1;
    TRG_TDM_term();
    EXPECT_EQ(1, reportsOf(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED));
    EXPECT_EQ(kQxaEndedByEngine, static_cast<uint16_t>(g_reports.back().error));
    EXPECT_EQ(nullptr, TDM_Context_getEngineState());
}

TEST_F(TdmRun, DownloadTriggerTakesItsUrlFromTheNamedLeaf) {
    TRG_Data trg{};
    trg.type = TDM_TRG_INIT_DL;
    trg.connId = -1;
    std::string missing = "./Ext/NoSuchLeaf";
    trg.url = missing.data();
    EXPECT_EQ(kQxaNodeMissing, TRG_TDM_run(&trg));
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(nullptr, TDM_Context_getDlState());
    // A leaf with a URL: the download starts (and, with no connection proxy here, its HTTP client
    // cannot be made, so it ends at once), reported started and aborted once.
    std::string leaf = "./Ext/DlUrl";
    ASSERT_EQ(0,
              TMAN_addNode("", leaf.c_str(), "text/plain", "chr", "http://127.0.0.1:9/dd", 21, 1));
    trg.url = leaf.data();
    EXPECT_NE(0, TRG_TDM_run(&trg));
    EXPECT_EQ(nullptr, TDM_Context_getDlState());
    ASSERT_EQ(2u, g_reports.size());
    EXPECT_EQ(QXA_SESSION_TYPE_DL, g_reports[0].type);
    EXPECT_EQ(QXA_SESSION_STATE_STARTED, g_reports[0].state);
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, g_reports[1].state);
    // Events of no download are nobody's; a cancel with nothing running reports nothing.
    EXPECT_EQ(kQxaNotHandled, run(TDM_TRG_COMM_OPENED, 5));
    EXPECT_EQ(kQxaNotHandled, run(TDM_TRG_MMI_DL_CONFIRM));
    EXPECT_EQ(0, run(TDM_TRG_CMD_CANCEL));
    EXPECT_EQ(2u, g_reports.size());
}

}  // namespace
