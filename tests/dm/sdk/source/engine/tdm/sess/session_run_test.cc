// The session run on scripted server messages: session start (session ids, the toolkit
// instance), package 1 (session Alert, the ./DevInfo Replace, report and Generic Alerts), the
// set-up exchange with its authentication outcomes, management messages up to the session's end,
// retries after a broken connection, and the release of everything at post-terminate.
#include "tests/dm/sdk/source/engine/tdm/sess/session_run_fixture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

using namespace tavi::test::dm;
using namespace tavi::test::dm::run;
using tavi::test::dm::reply::elements;
using tavi::test::dm::reply::first;
using tavi::test::dm::reply::itemsOf;
using tavi::test::dm::reply::resultsOf;
using tavi::test::dm::reply::statusesOf;

namespace {

// ---- Session start -----------------------------------------------------------------------------

TEST_F(SessionRunTest, ClientSessionIdsFollowLastSessionId) {
    // SetUp prepares a server-initiated trigger that brings its own session id. With the client
    // kind, TDM_SESS_init has to derive the id from the stored leaf instead.
    dm()->trgInfo.triggerType = TDM_TRG_INIT_DM_CLIENT;
    // The flag selects the base in which the id is written: 9 + 1 gives "10" in decimal but would
    // give "A" in hexadecimal. Hexadecimal 7F is 127, and the id after it is 1, so zero is
    // skipped.
    const struct {
        const char *stored;  // null: no leaf
        bool decimal;
        const char *expected;
    } cases[] = {
        {nullptr, false, "2B"},  // 42 + 1
        {"7F", false, "1"},      // 127 + 1 wraps
        {"9", true, "10"},
        {"2B", false, "2C"},
    };
    for (const auto &c : cases) {
        // Drops the id that the previous round's TDM_SESS_init wrote back. The result is ignored
        // because the first round has no leaf to delete.
        SCOPED_TRACE(c.expected);
        (void)TMAN_deleteNode("", SESS_LAST_SESSION_ID_URI);
        if (c.stored != nullptr) {
            ASSERT_EQ(TMAN_TDM_addLeaf(nullptr, SESS_LAST_SESSION_ID_URI, nullptr, "chr", c.stored,
                                       static_cast<uint32_t>(std::strlen(c.stored))),
                      0);
        }
        ASSERT_EQ(QXA_Config_setIBool("session_id_as_dec", c.decimal ? 1 : 0), 0);
        ASSERT_EQ(TDM_SESS_init(), 0);
        // The record belongs to the session context, so this pointer stays usable after
        // post-terminate and can show below that the instance was closed.
        SESS_SessionData *s = SESS_Context_getSessionData();
        EXPECT_STREQ(s->sessionIdText, c.expected);
        EXPECT_EQ(s->sessionKind, TDM_TRG_INIT_DM_CLIENT);
        EXPECT_EQ(s->nextMsgId, 1u);
        EXPECT_EQ(s->nextCmdId, 1u);
        EXPECT_NE(s->instanceId, 0);
        // The new id is in the tree as soon as the session starts, so the next client session
        // counts on from it even if this one never completes.
        EXPECT_EQ(SessionTree::value(SESS_LAST_SESSION_ID_URI), c.expected);
        EXPECT_EQ(TDM_SESS_postTerminate(), 0);
        EXPECT_EQ(s->instanceId, 0);
    }
}

TEST_F(SessionRunTest, NotificationSessionIdLeavesTheTreeAlone) {
    dm()->trgInfo.triggerType = TDM_TRG_INIT_DM_SERVER;
    // The id from the notification is written as hexadecimal text, so 0x1234 becomes "1234" and
    // not "4660".
    dm()->trgInfo.sessionId = 0x1234;
    ASSERT_EQ(TDM_SESS_init(), 0);
    EXPECT_STREQ(SESS_Context_getSessionData()->sessionIdText, "1234");
    EXPECT_EQ(SESS_Context_getSessionData()->sessionId, 0x1234u);
    // Only client-initiated sessions advance the stored id; a server's id must not disturb that
    // sequence.
    EXPECT_FALSE(SessionTree::exists(SESS_LAST_SESSION_ID_URI));
}

TEST_F(SessionRunTest, AccountConnectionData) {
    const std::string port = std::string(kAccountRoot) + "/AppAddr/A1/Port/P1/PortNbr";
    // A port above 65535 or with a non-digit is an error, while a missing Port node is accepted
    // and leaves the port at -1. The port column is compared only in rows whose result is 0.
    const struct {
        const char *name;
        const char *portValue;  // null: the Port node is deleted
        uint16_t result;
        int32_t port;
    } cases[] = {
        {"port 443", "443", 0, 443},
        {"port too big", "70000", 0x10, -1},
        {"port not a number", "44x", 0x10, -1},
        {"no port node", nullptr, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each row the same starting tree, so a row could also follow the one that deletes
        // the Port node.
        ASSERT_EQ(tree.load(), 0);
        if (c.portValue != nullptr) {
            ASSERT_EQ(TMAN_setValueOnly("", port.c_str(), c.portValue,
                                        static_cast<uint32_t>(std::strlen(c.portValue))),
                      0);
        } else {
            ASSERT_EQ(TMAN_deleteNode("", (std::string(kAccountRoot) + "/AppAddr/A1/Port").c_str()),
                      0);
        }
        // The account is read in the first step of a session, so the state has to be put back
        // before each round.
        dm()->state = TDM_DM_SESSION_UNINITIALIZED;
        ASSERT_EQ(TDM_SESS_init(), 0);
        g_comms.clear();
        // The first step reads the account and then sets up communications. The played
        // SESS_openComms counts that in inits, which shows whether the step got past the account.
        EXPECT_EQ(SESS_runSession(&dm()->trgInfo), c.result);
        SESS_SessionData *s = SESS_Context_getSessionData();
        if (c.result == 0) {
            EXPECT_EQ(s->serverPort, c.port);
            EXPECT_STREQ(s->serverUrl, kServerUri);
            EXPECT_STREQ(s->serverId, kServerId);
            EXPECT_STREQ(s->deviceId, kDeviceId);
            EXPECT_STREQ(s->clientAuthName, kClientName);
            EXPECT_STREQ(s->accountName, kAccountRoot);
            EXPECT_EQ(g_comms.inits, 1);
        } else {
            // Nothing half-read stays behind, and the connection is never set up.
            EXPECT_EQ(s->serverUrl, nullptr);
            EXPECT_EQ(s->accountName, nullptr);
            EXPECT_EQ(g_comms.inits, 0);
        }
        // Releases this round's strings and toolkit instance before the next TDM_SESS_init starts
        // over.
        TDM_SESS_postTerminate();
    }
}

// Unlike a missing Port, which the session can do without, a missing AppAddr leaves no server
// address, so the first step fails.
TEST_F(SessionRunTest, AccountWithoutAppAddrIsMissing) {
    ASSERT_EQ(TMAN_deleteNode("", (std::string(kAccountRoot) + "/AppAddr").c_str()), 0);
    ASSERT_EQ(TDM_SESS_init(), 0);
    EXPECT_EQ(SESS_runSession(&dm()->trgInfo), kQxaNodeMissing);
}

// ---- Package 1 ---------------------------------------------------------------------------------

TEST_F(SessionRunTest, PackageOneOfAServerSession) {
    // XML has to come first: useWbxml switches both the engine and the fixture, and nothing in the
    // loop switches them back.
    for (bool w : {false, true}) {
        SCOPED_TRACE(w ? "wbxml" : "xml");
        if (w) useWbxml();
        g_comms.clear();
        dm()->state = TDM_DM_SESSION_UNINITIALIZED;
        // Building package 1 counts as a set-up attempt, so without this reset the second round
        // would start with one already used.
        dm()->setupAttempts = 0;
        // This runs session start, the account step and trigger 105. The played open step copies
        // the message out of the workspace, so it is in g_comms.sent although no send has happened
        // yet.
        ASSERT_EQ(begin(), 0);
        EXPECT_EQ(dm()->state, TDM_DM_SETUP_OPEN);
        ASSERT_EQ(g_comms.sent.size(), 1u);
        const std::string xml = sentXml(0);
        EXPECT_EQ(first(xml, "SessionID"), kSessionIdText);
        EXPECT_EQ(first(first(xml, "SyncHdr"), "MsgID"), "1");
        EXPECT_FALSE(elements(xml, "Final").empty());
        // The session Alert of a server-initiated session, without items.
        ASSERT_EQ(alertCodes(xml), std::vector<std::string>{"1200"});
        // Alert 1200 stands for a server-initiated session and 1201 for one started by the client.
        EXPECT_TRUE(elements(elements(xml, "Alert")[0], "Item").empty());
        // One Replace with every leaf of ./DevInfo in tree order.
        const std::vector<std::string> replaces = elements(xml, "Replace");
        ASSERT_EQ(replaces.size(), 1u);
        const auto items = itemsOf(replaces[0]);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"./DevInfo/DevId", kDeviceId},
            {"./DevInfo/Man", "Maker"},
            {"./DevInfo/Mod", "Model"},
            {"./DevInfo/DmV", "1.2"},
            {"./DevInfo/Lang", "en-US"}};
        // The sizes must agree before the loop, because it indexes both lists with the same
        // counter.
        ASSERT_EQ(items.size(), expected.size());
        for (size_t i = 0; i < items.size(); i++) {
            EXPECT_EQ(items[i].source, expected[i].first);
            EXPECT_EQ(items[i].data, expected[i].second);
            EXPECT_EQ(items[i].format, "chr");
        }
        // The MD5 credentials the account prefers.
        EXPECT_EQ(first(first(xml, "Cred"), "Type"), "syncml:auth-md5");
        TDM_SESS_postTerminate();
    }
}

TEST_F(SessionRunTest, PackageOneOfAClientSessionWithReports) {
    // The trigger record keeps these pointers until TearDown, after the test body has returned, so
    // the arrays are static. They are not heap memory, so the session may read them but must not
    // free them.
    static char alertType[] = "org.openmobilealliance.dm.firmwareupdate.devicerequest";
    static char source[] = "./FwUpdate/FwPkg";
    static char correlator[] = "corr-7";
    static char abortData[] = "aborted";
    TDM_TrgInfo &r = dm()->trgInfo;
    r.triggerType = TDM_TRG_INIT_DM_CLIENT;
    r.alertType = alertType;
    r.sourceUri = source;
    r.correlator = correlator;
    // A firmware-update report's result is a 32-bit status word (update result in the top bits):
    // it goes out whole.
    r.errorCode = 0x320AC000;
    // This text brings in the separate 1223 report; the fields set above it feed the Generic
    // Alert, 1226.
    r.abortReportData = abortData;
    ASSERT_EQ(begin(), 0);
    ASSERT_EQ(g_comms.sent.size(), 1u);
    const std::string xml = sentXml(0);
    // No id is stored in the tree, so the client's sequence starts at 42 + 1, which is 2B in
    // hexadecimal.
    EXPECT_EQ(first(xml, "SessionID"), "2B");
    EXPECT_EQ(alertCodes(xml), (std::vector<std::string>{"1201", "1223", "1226"}));
    const std::vector<std::string> alerts = elements(xml, "Alert");
    ASSERT_EQ(alerts.size(), 3u);
    // Index 2 is the Generic Alert, as the order of the codes was checked just above.
    const std::string &generic = alerts[2];
    EXPECT_EQ(first(generic, "Correlator"), "corr-7");
    const auto items = itemsOf(generic);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].source, source);
    EXPECT_EQ(items[0].type, alertType);
    // 0x320AC000 is 839565312 in decimal. Cut to its low 16 bits it would have gone out as 49152.
    EXPECT_EQ(items[0].data, "839565312");
    EXPECT_EQ(first(generic, "Mark"), "indeterminate");
    // The Alert comes before the device information, the reports after it.
    EXPECT_LT(xml.find("<Alert>"), xml.find("<Replace>"));
    // find returns the first match, so this also fails if a 1223 report appears anywhere before
    // the Replace.
    EXPECT_LT(xml.find("<Replace>"), xml.find("1223"));
}

TEST_F(SessionRunTest, BinaryDevInfoLeafGoesOutAsBase64InXml) {
    // The array has no terminating null, so sizeof gives exactly the three bytes of the value.
    // 0x01 is not a legal character in XML 1.0, so the value can't go out as plain text.
    const char bytes[] = {'\x01', '\x02', '\xFF'};
    ASSERT_EQ(TMAN_TDM_addLeaf(nullptr, "./DevInfo/Blob", "application/octet-stream", "bin", bytes,
                               sizeof bytes),
              0);
    ASSERT_EQ(begin(), 0);
    const auto items = itemsOf(elements(sentXml(0), "Replace").at(0));
    // The five standard leaves of ./DevInfo and the added Blob.
    ASSERT_EQ(items.size(), 6u);
    size_t blob = 0;
    while (blob < items.size() && items[blob].source != "./DevInfo/Blob") ++blob;
    // Stops before the index below would run past the end if the leaf was not sent.
    ASSERT_LT(blob, items.size());
    EXPECT_EQ(items[blob].format, "b64");
    EXPECT_EQ(items[blob].type, "application/octet-stream");
    // The bytes 01 02 FF split into the 6-bit groups 0, 16, 11 and 63, which base64 writes as A,
    // Q, L and /.
    EXPECT_EQ(items[blob].data, "AQL/");
}

TEST_F(SessionRunTest, WithoutDevInfoPackageOneHasNoReplace) {
    ASSERT_EQ(TMAN_deleteNode("", "./DevInfo"), 0);
    // Having no ./DevInfo gives an empty list, which package 1 must accept by leaving out the
    // Replace.
    EXPECT_EQ(TDM_createPkg1DevInfoItemsList(), nullptr);
    // The device id is read from ./DevInfo too: give the session one through a creator-free path.
    ASSERT_EQ(TDM_SESS_init(), 0);
    // With ./DevInfo gone, begin() can't be used, so the values that the account step would have
    // read are filled in by hand. They are heap copies because the session owns these fields and
    // releases them at post-terminate.
    SESS_SessionData *s = SESS_Context_getSessionData();
    s->deviceId = QXA_UTL_strdup(kDeviceId);
    s->serverUrl = QXA_UTL_strdup(kServerUri);
    // preparePkg1 is called directly, so the state that normally surrounds it is set here without
    // a trigger.
    dm()->state = TDM_DM_SETUP_OPEN;
    ASSERT_EQ(SESS_preparePkg1(), 0);
    // The message has to be closed before it is read, since preparePkg1 leaves the end to its
    // caller.
    ASSERT_EQ(TG_smlEndMessage(s->instanceId, 1), 0);
    uint8_t *position = nullptr;
    uint32_t length = 0;
    // No open step runs here, so g_comms.sent stays empty and the message is read straight from
    // the workspace. The text is copied into a string because the pointer refers to the
    // workspace's own memory.
    ASSERT_EQ(TG_smlLockReadBuffer(s->instanceId, &position, &length), 0);
    const std::string xml(position, position + length);
    EXPECT_EQ(alertCodes(xml), std::vector<std::string>{"1200"});
    EXPECT_TRUE(elements(xml, "Replace").empty());
}

// The application's Generic Alerts: built once, sent again unchanged with a repeated package 1.
int g_creatorCalls = 0;
// Hands over a list of one alert with one item. The memory comes from the engine's allocator
// because the session keeps the list and releases it at post-terminate.
void *makeAlerts(uint16_t *result) {
    g_creatorCalls++;
    *result = 0;
    // The zeroed records leave the fields not set here empty, so no further item or alert follows.
    auto *item = static_cast<SESS_AlertItemEntry *>(QXA_UTL_calloc(sizeof(SESS_AlertItemEntry)));
    item->sourceUri = QXA_UTL_strdup("./Ext/Report");
    item->data = QXA_UTL_strdup("report-data");
    item->type = QXA_UTL_strdup("x-test-report");
    auto *alert = static_cast<SESS_AlertEntry *>(QXA_UTL_calloc(sizeof(SESS_AlertEntry)));
    alert->items = item;
    alert->correlator = QXA_UTL_strdup("multi-1");
    return alert;
}

TEST_F(SessionRunTest, ChallengedPackageOneRepeatsWithTheSameGenericAlerts) {
    // The counter is global and another test uses the same creator, so it is reset before it is
    // compared.
    g_creatorCalls = 0;
    dm()->trgInfo.genericAlertsCreator = makeAlerts;
    ASSERT_EQ(begin(), 0);
    // A 401 with a challenge asks the client to try again; the next nonce in the challenge goes
    // into the new MD5 credentials.
    Command chal = headerStatus(401);
    chal.chal = md5Challenge();
    ASSERT_EQ(answer(message({chal})), 0);
    // Challenged: a second, full package 1 went out with new credentials.
    EXPECT_EQ(SESS_Context_getSessionData()->clientAuthState, 1);
    EXPECT_EQ(dm()->state, TDM_DM_SETUP_OPEN);
    ASSERT_EQ(g_comms.sent.size(), 2u);
    // Two packages went out but the creator ran once: the session holds on to the list until
    // post-terminate instead of asking the application again.
    EXPECT_EQ(g_creatorCalls, 1);
    for (size_t i = 0; i < 2; i++) {
        const std::string xml = sentXml(i);
        EXPECT_EQ(alertCodes(xml), (std::vector<std::string>{"1200", "1226"})) << i;
        EXPECT_NE(xml.find("report-data"), std::string::npos);
        EXPECT_EQ(elements(xml, "Replace").size(), 1u);
    }
    // The repeated package is a new message of the same session, so the message id moves on
    // although the content is the same.
    EXPECT_EQ(first(first(sentXml(1), "SyncHdr"), "MsgID"), "2");
    // A second refusal after the challenge ends the session.
    EXPECT_EQ(answer(message({headerStatus(401, "2")}, "2")), kQxaHttpAuth);
    EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
    EXPECT_EQ(g_comms.sent.size(), 2u);
}

TEST_F(SessionRunTest, ChallengeWithAllowChallengePkg1SendsOnlyStatuses) {
    // With this setting on, the answer to a challenge carries the client's statuses instead of the
    // whole package 1 again.
    ASSERT_EQ(QXA_Config_setIBool("allowchallangepkg1", 1), 0);
    // The server does not authenticate itself: the client answers its header 407.
    ASSERT_EQ(TMAN_deleteNode("", "./Ext/MinServerAuth"), 0);
    ASSERT_EQ(begin(), 0);
    Command chal = headerStatus(401);
    chal.chal = md5Challenge();
    ASSERT_EQ(answer(message({chal})), 0);
    ASSERT_EQ(g_comms.sent.size(), 2u);
    const std::string xml = sentXml(1);
    // The session Alert must be missing too, not only the device information.
    EXPECT_TRUE(alertCodes(xml).empty());
    EXPECT_TRUE(elements(xml, "Replace").empty());
    const auto statuses = statusesOf(xml);
    ASSERT_GE(statuses.size(), 1u);
    // The header's status comes first in the reply, ahead of any command's status.
    EXPECT_EQ(statuses[0].cmd, "SyncHdr");
    EXPECT_EQ(statuses[0].data, "407");
}

// ---- Set-up outcomes ---------------------------------------------------------------------------

TEST_F(SessionRunTest, SetupFailures) {
    // Each row is the server's whole answer to package 1, and each one ends the session. The flag
    // matters only where a command status reports a failure: with it on, 500 aborts, while 401
    // counts as a refusal and gives the ordinary end.
    const struct {
        const char *name;
        std::vector<Command> commands;
        bool abortIfFailed;
        uint16_t result;
    } cases[] = {
        // The client's header status is missing.
        {"header without Status",
         {command(CmdKind::Replace, {leafItem("./Ext/Leaf1", "x")})},
         false,
         kQxaNoHeaderStatus},
        // Only statuses: nothing to do, the session ends (reported complete by DM control).
        {"statuses only",
         {headerStatus(212), statusFor("1", "Alert", 200)},
         false,
         kQxaEndedByEngine},
        {"a failed command aborts",
         {headerStatus(212), statusFor("2", "Replace", 500)},
         true,
         kQxaCommandFailed},
        {"a refused command is not a failure",
         {headerStatus(212), statusFor("2", "Replace", 401)},
         true,
         kQxaEndedByEngine},
        {"unexpected header status", {headerStatus(500)}, false, kQxaHttpAuth},
        {"401 without challenge", {headerStatus(401)}, false, kQxaHttpAuth},
    };
    // The rows share one engine, so the state, the attempt count and the last error are reset by
    // hand. An error left over from the previous row could otherwise end the next session.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_comms.clear();
        dm()->state = TDM_DM_SESSION_UNINITIALIZED;
        dm()->setupAttempts = 0;
        dm()->lastError = 0;
        ASSERT_EQ(QXA_Config_setIBool("abort_if_client_command_failed", c.abortIfFailed ? 1 : 0),
                  0);
        ASSERT_EQ(begin(), 0);
        // answer() sends package 1, delivers the server's message and processes it. The result
        // comes from the closed step, trigger 106, where the statuses are judged.
        EXPECT_EQ(answer(message(c.commands)), c.result);
        EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
        // Nothing more was sent, and the queues are empty.
        EXPECT_EQ(g_comms.sent.size(), 1u);
        SESS_Queues *q = SESS_Context_getQueues();
        // The server's commands were moved into these queues; a session that ends early still has
        // to empty them.
        EXPECT_EQ(q->command.head, nullptr);
        EXPECT_EQ(q->status.head, nullptr);
        TDM_SESS_postTerminate();
    }
}

TEST_F(SessionRunTest, AFifthPackageOneIsNeverBuilt) {
    ASSERT_EQ(begin(), 0);
    // The first package counts as attempt 1, so the limit includes it and not only the repeats.
    ASSERT_EQ(dm()->setupAttempts, 1);
    // Three more attempts are allowed; the entry after the fourth ends the set-up.
    dm()->setupAttempts = SESS_MAX_SETUP_ATTEMPTS;
    // Entering this state again is what would build another package. With the counter already at
    // its limit the step must refuse before it builds anything.
    MoveToNextState(nullptr, TDM_DM_SETUP_OPEN);
    EXPECT_EQ(SESS_runSession(nullptr), kQxaHttpAuth);
    EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
    EXPECT_EQ(g_comms.sent.size(), 1u);
}

TEST_F(SessionRunTest, NoUsableServerAuthenticationEndsBeforePackageOne) {
    // A DM 1.1.2 session: the default minimum "syncml:auth-none" names no type there, and without
    // "./Ext/MinServerAuth" nothing else gives one, so the server could never be authenticated.
    for (bool withExtMinimum : {false, true}) {
        SCOPED_TRACE(withExtMinimum ? "with ./Ext/MinServerAuth" : "without");
        // Loads a different tree, with the flat account layout of DM 1.1.2, so the account root
        // below has to match it.
        ASSERT_EQ(tree.load(sessionTree112Text()), 0);
        if (withExtMinimum) {
            ASSERT_EQ(TMAN_TDM_addLeaf(nullptr, "./Ext/MinServerAuth", nullptr, "chr", "BASIC", 5),
                      0);
        }
        g_comms.clear();
        dm()->state = TDM_DM_SESSION_UNINITIALIZED;
        dm()->setupAttempts = 0;
        dm()->lastError = 0;
        std::snprintf(dm()->trgInfo.account, sizeof dm()->trgInfo.account, "%s", kAccountRoot112);
        // begin() can't be used here, because the protocol text must be changed after
        // TDM_SESS_init and before the first step reads the account.
        ASSERT_EQ(TDM_SESS_init(), 0);
        SmlPcdata *proto = SESS_Context_getProtoPcdata();
        // The field is not const, hence the cast, but it points at a string literal: nothing may
        // write to it or free it. The length counts the six characters without the terminating
        // null.
        proto->content = const_cast<char *>("DM/1.1");
        proto->length = 6;
        ASSERT_EQ(SESS_runSession(&dm()->trgInfo), 0);
        if (withExtMinimum) {
            EXPECT_EQ(deliver(105), 0);
            EXPECT_EQ(dm()->state, TDM_DM_SETUP_OPEN);
            EXPECT_EQ(g_comms.sent.size(), 1u);
            // "BASIC" in the leaf gives the lower bound 1, so a usable range exists and package 1
            // can go out.
            EXPECT_EQ(SESS_Context_getSessionData()->serverAuthMin, 1);
            EXPECT_EQ(SESS_Context_getSessionData()->serverAuthMax, 3);
            // The flat account's AuthPref chooses the client's credentials.
            EXPECT_EQ(SESS_Context_getSessionData()->clientAuthCode, 2);
        } else {
            // The refusal comes in step 105, before the open step, so no message reaches the
            // played connection.
            EXPECT_EQ(deliver(105), kQxaHttpAuth);
            EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
            EXPECT_TRUE(g_comms.sent.empty());
        }
        TDM_SESS_postTerminate();
    }
}

TEST_F(SessionRunTest, ServerWithoutCredentialsIsRefusedUntilItAuthenticates) {
    // A server that must authenticate sends none: its header gets 407 and its commands are
    // refused (407 for the first, 401 after), nothing runs.
    ASSERT_EQ(TMAN_deleteNode("", "./Ext/MinServerAuth"), 0);
    ASSERT_EQ(begin(), 0);
    // The result is 0 although nothing was carried out: refusing with statuses is a normal reply,
    // and the session goes on so that the server can try again.
    ASSERT_EQ(answer(message({headerStatus(212),
                              command(CmdKind::Replace, {leafItem("./Ext/Leaf1", "new")}),
                              command(CmdKind::Replace, {leafItem("./Ext/Leaf2", "new")})})),
              0);
    EXPECT_EQ(SessionTree::value("./Ext/Leaf1"), "one");
    ASSERT_EQ(g_comms.sent.size(), 2u);
    const auto statuses = statusesOf(sentXml(1));
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].data, "407");
    // The 407 brings a challenge, which gives the server what it needs to authenticate in its next
    // message.
    EXPECT_TRUE(statuses[0].chal);
    EXPECT_EQ(statuses[1].data, "407");
    EXPECT_EQ(statuses[2].data, "401");
    // Still without credentials after the challenge: the session ends.
    EXPECT_EQ(answer(message({headerStatus(200, "2")}, "2")), kQxaHttpAuth);
    EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
}

// ---- Management --------------------------------------------------------------------------------

TEST_F(SessionRunTest, ManagementRunToTheEnd) {
    for (bool w : {false, true}) {
        SCOPED_TRACE(w ? "wbxml" : "xml");
        if (w) useWbxml();
        // The first round changed ./Ext/Leaf1, so the tree is loaded again, and the minimum that
        // SetUp added has to be added again with it.
        ASSERT_EQ(tree.load(), 0);
        ASSERT_EQ(TMAN_TDM_addLeaf(nullptr, "./Ext/MinServerAuth", nullptr, "chr", "NONE", 4), 0);
        g_comms.clear();
        dm()->state = TDM_DM_SESSION_UNINITIALIZED;
        dm()->setupAttempts = 0;
        dm()->lastError = 0;
        ASSERT_EQ(begin(), 0);
        Command replace = command(CmdKind::Replace, {leafItem("./Ext/Leaf1", "new")});
        // Fixed command ids, so that the CmdRef values in the reply can be compared below.
        replace.cmdId = "3";
        Command get = command(CmdKind::Get, {targetItem("./DevInfo/Man")});
        get.cmdId = "4";
        ASSERT_EQ(answer(message({headerStatus(212), statusFor("1", "Alert", 200),
                                  statusFor("2", "Replace", 200), replace, get})),
                  0);
        // The commands ran and the reply is on its way (state 7: connection opening).
        EXPECT_EQ(dm()->state, TDM_DM_MGMT_OPEN);
        EXPECT_EQ(SessionTree::value("./Ext/Leaf1"), "new");
        // Reached through the 212 in the header status, which accepts the client's credentials for
        // the whole session.
        EXPECT_EQ(SESS_Context_getSessionData()->clientAuthState, 5);
        ASSERT_EQ(g_comms.sent.size(), 2u);
        const std::string reply = sentXml(1);
        EXPECT_EQ(first(first(reply, "SyncHdr"), "MsgID"), "2");
        const auto statuses = statusesOf(reply);
        // The server sent five commands but gets three statuses: one for its header, one for the
        // Replace and one for the Get. Its own statuses are not answered.
        ASSERT_EQ(statuses.size(), 3u);
        EXPECT_EQ(statuses[0].cmd, "SyncHdr");
        EXPECT_EQ(statuses[0].data, "200");
        EXPECT_EQ(statuses[1].cmdRef, "3");
        EXPECT_EQ(statuses[1].data, "200");
        EXPECT_EQ(statuses[2].cmdRef, "4");
        EXPECT_EQ(statuses[2].data, "200");
        const auto results = resultsOf(reply);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_EQ(results[0].items.size(), 1u);
        // The Get's status only reports that it worked; the leaf's value travels in a separate
        // Results command.
        EXPECT_EQ(results[0].items[0].data, "Maker");
        EXPECT_FALSE(elements(reply, "Final").empty());

        // The server's last message holds only statuses: nothing more to send, the session ends
        // with success.
        EXPECT_EQ(
            answer(message({headerStatus(200, "2"), statusFor("1", "Status", 200, "2")}, "2")), 0);
        // The result differs from set-up: there an answer of only statuses gives
        // kQxaEndedByEngine, while here, after management has run, the same kind of message ends
        // the session with 0.
        EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
        EXPECT_EQ(g_comms.sent.size(), 2u);
        // Every message had its own open, send and close.
        EXPECT_EQ(g_comms.opens, 2);
        // Package 1 is opened in begin() and sent and closed within the first answer(), whose last
        // step opens the reply. The second answer() sends and closes that one and opens nothing
        // more, which makes two of each.
        EXPECT_EQ(g_comms.sends, 2);
        EXPECT_EQ(g_comms.closes, 2);
        TDM_SESS_postTerminate();
    }
}

TEST_F(SessionRunTest, PackageSplitOverTwoMessages) {
    ASSERT_EQ(begin(), 0);
    // The first server message ends without Final: the client's reply has no Final either.
    ASSERT_EQ(answer(message(
                  {headerStatus(212), command(CmdKind::Replace, {leafItem("./Ext/Leaf1", "a")})},
                  "1", false)),
              0);
    // Package 1 and the first reply; the unfinished package still gets an answer, which lets the
    // server send the rest.
    ASSERT_EQ(g_comms.sent.size(), 2u);
    EXPECT_TRUE(elements(sentXml(1), "Final").empty());
    ASSERT_EQ(answer(message({headerStatus(200, "2"),
                              command(CmdKind::Replace, {leafItem("./Ext/Leaf2", "b")})},
                             "2")),
              0);
    ASSERT_EQ(g_comms.sent.size(), 3u);
    EXPECT_FALSE(elements(sentXml(2), "Final").empty());
    // Checked after both messages, so this also shows that the second one did not undo the first.
    EXPECT_EQ(SessionTree::value("./Ext/Leaf1"), "a");
    EXPECT_EQ(SessionTree::value("./Ext/Leaf2"), "b");
    EXPECT_EQ(answer(message({headerStatus(200, "3")}, "3")), 0);
    EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
}

TEST_F(SessionRunTest, FailedManagementStepEndsTheSession) {
    ASSERT_EQ(begin(), 0);
    ASSERT_EQ(answer(message(
                  {headerStatus(212), command(CmdKind::Replace, {leafItem("./Ext/Leaf1", "a")})})),
              0);
    ASSERT_EQ(dm()->state, TDM_DM_MGMT_OPEN);
    // A failed step ends the session: queues gone, SessionEnd, the error for DM control.
    dm()->lastError = kQxaCommNonFatalFirst;
    // The error is in place before the trigger arrives, so this step must hand the same code back
    // and not carry on sending.
    EXPECT_EQ(deliver(101), kQxaCommNonFatalFirst);
    EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
    // The reply's statuses were still queued for sending, and the failure has to release them.
    EXPECT_EQ(SESS_Context_getQueues()->status.head, nullptr);
}

TEST_F(SessionRunTest, LargeObjectOverThreeMessages) {
    ASSERT_EQ(begin(), 0);
    // A size of 0 leaves the size out. Only the first chunk announces the total, here 10 for 4 + 4
    // + 2 characters; the later ones continue it.
    auto chunk = [](const std::string &data, uint32_t size, bool more) {
        Item i = leafItem("./Ext/Leaf1", data);
        if (size != 0) i.meta->size = size;
        i.moreData = more;
        return command(CmdKind::Replace, {i});
    };
    // 213 says a chunk was accepted and kept, and Alert 1222 asks for the next message. The last
    // chunk has no more-data mark, so it gets 200 and no alert.
    const struct {
        std::string data;
        uint32_t size;
        bool more;
        const char *status;
        bool alert1222;
    } parts[] = {{"0123", 10, true, "213", true},
                 {"4567", 0, true, "213", true},
                 {"89", 0, false, "200", false}};
    std::string msgId = "1";
    for (const auto &p : parts) {
        SCOPED_TRACE(p.data);
        // Client and server message ids advance together, so one counter serves as both the
        // message's own id and the MsgRef. The first header status accepts the credentials with
        // 212, the later ones use 200.
        std::vector<Command> commands = {headerStatus(msgId == "1" ? 212 : 200, msgId)};
        commands.push_back(chunk(p.data, p.size, p.more));
        ASSERT_EQ(answer(message(commands, msgId)), 0);
        const std::string reply = sentXml(g_comms.sent.size() - 1);
        const auto statuses = statusesOf(reply);
        // One status for the header and one for the chunk, so index 1 below is the chunk's.
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(statuses[1].data, p.status);
        EXPECT_EQ(alertCodes(reply),
                  p.alert1222 ? std::vector<std::string>{"1222"} : std::vector<std::string>{});
        msgId = std::to_string(std::stoi(msgId) + 1);
    }
    // The leaf takes its value from the three chunks put together in order, without a gap or an
    // overlap.
    EXPECT_EQ(SessionTree::value("./Ext/Leaf1"), "0123456789");
    // After three rounds the id stands at 4, and a message with only a status ends the session.
    EXPECT_EQ(answer(message({headerStatus(200, msgId)}, msgId)), 0);
    EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
}

TEST_F(SessionRunTest, BrokenConnectionsAreRetriedWithTheSameMessage) {
    ASSERT_EQ(begin(), 0);
    ASSERT_EQ(deliver(101), 0);  // package 1 being sent
    // Broken while sending package 1: DM control moves to SetupRetry and runs the session, which
    // closes the connection; once closed it is opened again for the same message.
    MoveToNextState(nullptr, TDM_DM_SETUP_RETRY);
    // In the retry state the played send step only counts a close. Opening again has to wait until
    // the connection is reported closed.
    ASSERT_EQ(SESS_runSession(nullptr), 0);
    EXPECT_EQ(g_comms.closes, 1);
    // The closed step moves back to SetupOpen and opens again. It does not record a message, so
    // sent keeps one entry while opens goes to 2.
    ASSERT_EQ(deliver(106), 0);
    EXPECT_EQ(dm()->state, TDM_DM_SETUP_OPEN);
    EXPECT_EQ(g_comms.opens, 2);
    EXPECT_EQ(g_comms.sent.size(), 1u);  // nothing was built again
    // A reconnection sends the same package and does not count as a set-up attempt, so a poor
    // connection can't use up the limit meant for refused credentials.
    EXPECT_EQ(dm()->setupAttempts, 1);
    // The session goes on from the reopened connection as if nothing had happened, so the message
    // must still be whole in the workspace.
    ASSERT_EQ(answer(message(
                  {headerStatus(212), command(CmdKind::Replace, {leafItem("./Ext/Leaf1", "a")})})),
              0);
    ASSERT_EQ(dm()->state, TDM_DM_MGMT_OPEN);
    // The same for a management reply.
    ASSERT_EQ(deliver(101), 0);
    MoveToNextState(nullptr, TDM_DM_MGMT_RETRY);
    ASSERT_EQ(SESS_runSession(nullptr), 0);
    ASSERT_EQ(deliver(106), 0);
    EXPECT_EQ(dm()->state, TDM_DM_MGMT_OPEN);
    // Package 1 and one management reply; neither retry added a message.
    EXPECT_EQ(g_comms.sent.size(), 2u);
    EXPECT_EQ(answer(message({headerStatus(200, "2")}, "2")), 0);
    EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
}

TEST_F(SessionRunTest, AnEndedSessionStaysEnded) {
    ASSERT_EQ(begin(), 0);
    ASSERT_EQ(answer(message({headerStatus(212), statusFor("1", "Alert", 200)})),
              kQxaEndedByEngine);
    ASSERT_EQ(dm()->state, TDM_DM_SESSION_END);
    // Late events do nothing more: no message, the result stays the recorded one.
    EXPECT_EQ(SESS_completeRunSession(), kQxaEndedByEngine);
    // Called directly and not through deliver(), which would move the state and overwrite the last
    // error that is being checked.
    EXPECT_EQ(SESS_runSession(nullptr), kQxaEndedByEngine);
    EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
    EXPECT_EQ(g_comms.sent.size(), 1u);
}

// ---- Header authentication ---------------------------------------------------------------------

TEST_F(SessionRunTest, HandleStartsRefusesAMessageThatDoesNotStartWithItsHeader) {
    // Starting the session is enough here: handleStarts works on the command queue, which the test
    // fills by hand.
    ASSERT_EQ(TDM_SESS_init(), 0);
    SESS_SessionData *s = SESS_Context_getSessionData();
    SESS_Queues *q = SESS_Context_getQueues();
    // An empty queue has an error code of its own, distinct from a first command of the wrong
    // kind.
    EXPECT_EQ(handleStarts(s), SESS_ERR_QUEUE_EMPTY);
    SESS_queueAddTail(&q->command, reply::newCmd(SESS_CMD_STATUS, "1", 1, 200));
    EXPECT_EQ(handleStarts(s), kQxaNoHeader);
    // The command went on to the STATUS queue, to be freed with it.
    EXPECT_EQ(q->command.head, nullptr);
    // The queue now owns the command, so the test doesn't free it; TearDown's post-terminate does.
    EXPECT_NE(q->status.head, nullptr);
}

TEST_F(SessionRunTest, RespUriOfAnUnauthenticatedServerIsDropped) {
    // Makes server authentication necessary, so a server that sends no credentials stays
    // unauthenticated.
    ASSERT_EQ(TMAN_deleteNode("", "./Ext/MinServerAuth"), 0);
    ASSERT_EQ(begin(), 0);
    // The header status is a success, so the client's own credentials are not the reason why the
    // address is dropped.
    ServerMessage m = message({headerStatus(212)});
    m.header.respUri = kRespUri;
    (void)answer(m);
    EXPECT_EQ(SESS_Context_getSessionData()->pendingRespUri, nullptr);
    // The connection must go on to the address from the account and not to one named by an
    // unauthenticated server.
    EXPECT_STREQ(SESS_Context_getSessionData()->serverUrl, kServerUri);
}

TEST_F(SessionRunTest, RespUriOfAnAuthenticatedServerWaitsForTheNextConnection) {
    // SetUp's minimum of NONE makes a server without credentials count as authenticated. The
    // Replace keeps the session going, so there is a next connection for the new address.
    ASSERT_EQ(begin(), 0);
    ServerMessage m =
        message({headerStatus(212), command(CmdKind::Replace, {leafItem("./Ext/Leaf1", "a")})});
    m.header.respUri = kRespUri;
    ASSERT_EQ(answer(m), 0);
    // The address is held apart from the current server URL until the next connection is made.
    EXPECT_STREQ(SESS_Context_getSessionData()->pendingRespUri, kRespUri);
}

// ---- End of the session ------------------------------------------------------------------------

TEST_F(SessionRunTest, PostTerminateReleasesEverything) {
    dm()->trgInfo.genericAlertsCreator = makeAlerts;
    ASSERT_EQ(begin(), 0);
    SESS_SessionData *s = SESS_Context_getSessionData();
    // Shows that the list is still held after package 1 went out, so the null check below proves a
    // release.
    ASSERT_NE(s->pkg1GenericAlerts, nullptr);
    ASSERT_NE(s->instanceId, 0);
    // The end has two stages: terminate lets go of the communications, and post-terminate releases
    // the HTTP context and the session's data. TearDown runs post-terminate once more, so a second
    // call has to do no harm.
    EXPECT_EQ(TDM_SESS_terminate(), 0);
    EXPECT_EQ(g_comms.terminates, 1);
    EXPECT_EQ(TDM_SESS_postTerminate(), 0);
    EXPECT_EQ(g_comms.releases, 1);
    EXPECT_EQ(s->instanceId, 0);
    EXPECT_EQ(s->pkg1GenericAlerts, nullptr);
    // Casting to one pointer type lets a single list cover the fields. They must be null and not
    // just freed, because the record lives on in the context and is used again by the next
    // session.
    for (const void *p :
         {static_cast<const void *>(s->serverUrl), static_cast<const void *>(s->deviceId),
          static_cast<const void *>(s->accountName), static_cast<const void *>(s->serverId),
          static_cast<const void *>(s->clientAuthName), static_cast<const void *>(s->clientNonce),
          static_cast<const void *>(s->cachedClientSecret)}) {
        EXPECT_EQ(p, nullptr);
    }
    // The session started the toolkit itself, so it also has to shut it down.
    EXPECT_EQ(TG_mgrGetSyncMLAnchor(), nullptr);
}

TEST_F(SessionRunTest, BootstrapProfiles) {
    // An unknown profile ends with 0x6209; a known one without a message fails in its processing
    // (0x6212 while that is not linked in). Either way no server id or queue is left behind.
    ASSERT_EQ(TDM_SESS_init(), 0);
    // Zeroed, so the trigger carries no bootstrap message and even the known profiles can't
    // succeed.
    TDM_TrgInfo info{};
    info.triggerType = TDM_TRG_BOOTSTRAP;
    for (int32_t profile : {0, 1, 2}) {
        // The rounds share one started session, so each call has to clean up after its own
        // failure.
        SCOPED_TRACE(profile);
        info.bootProfile = profile;
        const uint16_t r = SESS_bootstrap(&info);
        // Profiles 0 and 1 are known here and 2 is not. For the known ones only a failure is
        // required, since the exact code depends on what is linked in.
        if (profile == 2) {
            EXPECT_EQ(r, kQxaBootAuthLast);
        } else {
            EXPECT_NE(r, 0);
        }
        SESS_SessionData *s = SESS_Context_getSessionData();
        EXPECT_EQ(s->serverId, nullptr);
        // A bootstrap has no session id from a server or from the tree, so the text is "0".
        EXPECT_STREQ(s->sessionIdText, "0");
        EXPECT_EQ(SESS_Context_getQueues()->command.head, nullptr);
        EXPECT_EQ(SESS_Context_getQueues()->status.head, nullptr);
    }
}

// ---- Helpers -----------------------------------------------------------------------------------

TEST(SessionHelpers, ConvertAuthString) {
    // Kind 1 gives the "syncml:auth-" names and kind 2 the short ones. Case is ignored, and
    // unknown text falls back to the MAC form. For kind 2 the spelling matters: "auth-none"
    // becomes "BASIC", while plain "NONE" ends as "HMAC", just as unknown text does.
    const struct {
        const char *in;
        int32_t kind;
        const char *out;
    } cases[] = {
        {"digest", 1, "syncml:auth-md5"},
        {"DIGEST", 2, "DIGEST"},
        {"auth-none", 2, "BASIC"},
        {"NONE", 2, "HMAC"},
        {"NONE", 1, "syncml:auth-none"},
        {"Basic", 1, "syncml:auth-basic"},
        {"whatever", 1, "syncml:auth-MAC"},
        {"whatever", 2, "HMAC"},
        {"syncml:auth-MAC", 1, "syncml:auth-MAC"},
        {"auth-md5", 2, "DIGEST"},
    };
    for (const auto &c : cases) {
        // The function may replace the string behind the pointer, so it needs a heap copy, and the
        // caller frees whatever the pointer holds afterwards.
        char *text = QXA_UTL_strdup(c.in);
        EXPECT_EQ(SESS_convertAuthString(&text, c.kind), 0) << c.in;
        EXPECT_STREQ(text, c.out) << c.in << " kind " << c.kind;
        QXA_PL_free(text);
    }
    char *text = QXA_UTL_strdup("digest");
    // An unknown kind is refused before the text is touched, so the caller still owns the old
    // string.
    EXPECT_EQ(SESS_convertAuthString(&text, 3), kQxaBadArgument);
    EXPECT_STREQ(text, "digest");
    QXA_PL_free(text);
    char *none = nullptr;
    EXPECT_EQ(SESS_convertAuthString(&none, 1), kQxaBadArgument);
}

TEST(SessionHelpers, ReplaceValueAndAccountRoots) {
    char *text = QXA_UTL_strdup("old");
    EXPECT_EQ(SESS_replaceValue(&text, "new"), 0);
    EXPECT_STREQ(text, "new");
    // A refused call leaves the old value in place, which is why the string is still valid to free
    // below.
    EXPECT_EQ(SESS_replaceValue(&text, nullptr), kQxaBadArgument);
    EXPECT_EQ(SESS_replaceValue(nullptr, "x"), kQxaBadArgument);
    QXA_PL_free(text);
    EXPECT_STREQ(getDmaccountRoot("1.1"), "./SyncML/DMAcc");
    // Only a known version has a fixed account root; for another version or none the caller has to
    // handle null.
    EXPECT_EQ(getDmaccountRoot("1.0"), nullptr);
    EXPECT_EQ(getDmaccountRoot(nullptr), nullptr);
}

TEST(SessionHelpers, Package2StatusDecision) {
    // The decision reads a setting, so it needs a running engine. The destructor stops it, also
    // when an assertion leaves the test early.
    ProtocolEngine engine;
    ASSERT_EQ(engine.start(), 0);
    SESS_Cmd status{};
    status.type = SESS_CMD_STATUS;
    // Only failures count, and only with the setting on. 401 and 407 belong to authentication and
    // are left out, while 404 aborts. 1200 is larger than 500 but no failure, so comparing with a
    // lower limit alone would be wrong.
    const struct {
        uint32_t code;
        bool abortIfFailed;
        uint16_t result;
    } cases[] = {{500, true, kQxaCommandFailed},
                 {500, false, 0},
                 {200, true, 0},
                 {1200, true, 0},
                 {401, true, 0},
                 {407, true, 0},
                 {404, true, kQxaCommandFailed}};
    for (const auto &c : cases) {
        ASSERT_EQ(QXA_Config_setIBool("abort_if_client_command_failed", c.abortIfFailed), 0);
        status.statusCode = c.code;
        EXPECT_EQ(SESS_handlePkg2StatusCmd(&status), c.result) << c.code;
    }
}

}  // namespace
