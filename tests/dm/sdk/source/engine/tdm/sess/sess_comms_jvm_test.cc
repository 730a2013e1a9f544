// Session communications over the Java connection proxy fixture to loopback servers: a real
// engine runs on its engine thread with a run table that steps the DM session states the way DM
// control does (open, send, receive parts, close, retry after a break), so that each message goes
// out of the session's workspace and each reply comes back into it through the comms functions
// alone. The servers check what arrives, cut replies in mid-body, redirect and overflow.
#include "dm/sdk/source/engine/tdm/sess/sess_comms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/engine_harness.h"
#include "tests/dm/support/scripted_adapter.h"
#include "tests/dm/support/session_tree.h"
#include "tests/support/http_server.h"
#include "tests/support/jvm_host.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace std::chrono_literals;
using tavi::test::env;
using tavi::test::HttpReply;
using tavi::test::HttpServer;

// A break is retried while retryCount is below this limit: with 3, breaks at counts 0, 1 and 2 are
// retried and a break at count 3 ends the exchange.
constexpr int32_t kMaxRetries = 3;

// One message exchange as the test sets it and as the engine thread saw it.
struct Exchange {
    std::string url;
    std::string message;
    int32_t maxRetries = kMaxRetries;
    // The pointer is borrowed: start() makes the session's own copy on the engine thread, so the
    // caller's string has to live until then.
    const char *respUri = nullptr;  // set as the session's pending RespURI before the open
    int32_t serverAuthState = 0;

    std::vector<int32_t> states;  // DM states in which a trigger arrived
    // Each break that brokenConnection() handles is added in order, including the one that ends
    // the exchange, so a successful exchange can still have entries here.
    std::vector<int32_t> brokenErrors;
    std::string reply;      // the workspace's content once the message was whole
    std::string serverUrl;  // the session's server address at the end
    uint16_t error = 0;     // the exchange's end: 0 whole reply, else the last break
    // Copied in finish(), because terminated() frees the DM state that holds the counter.
    uint32_t partsAtTheEnd = 0;
    // Stored as the last step of terminated(), so a thread that sees true also sees all the
    // results written before it.
    std::atomic<bool> done{false};
};

using Adapter = tavi::test::dm::ScriptedAdapter<Exchange>;
tavi::test::dm::SessionTree *g_tree = nullptr;

SESS_SessionData *session() { return SESS_Context_getSessionData(); }

// Records the outcome and starts the teardown. With a connection open it only asks for the close,
// and closed() calls SESS_releaseComms when the CLOSED trigger arrives. With connectionId at -1
// there is no close to wait for, so the release is called here.
void finish(Exchange &x, uint16_t error) {
    TDM_DmState *dm = TDM_Context_getDmState();
    x.error = error;
    x.partsAtTheEnd = dm->partsReceived;
    // The state has to change before the close: in TDM_DM_SESSION_END, closed() takes its default
    // branch, whereas a retry state or MGMT_START would make it go on with the exchange.
    MoveToNextState(nullptr, TDM_DM_SESSION_END);
    if (dm->connectionId != -1) {
        (void)SESS_close(static_cast<QXA_HTTP_Context *>(dm->httpContext), dm->connectionId);
    } else {
        SESS_releaseComms();
    }
}

// The message into the workspace of a fresh toolkit instance, then the session set-up.
uint16_t start(Exchange &x) {
    // Reports the session's start; terminated() makes the matching end report.
    TDM_TRG_sessionStateChange(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, 0);
    auto *dm = static_cast<TDM_DmState *>(QXA_PL_malloc(sizeof(TDM_DmState)));
    // The zeroed block gives retryCount and partsReceived their starting values. The connection id
    // needs -1 instead, which finish() reads as no connection.
    std::memset(dm, 0, sizeof *dm);
    dm->connectionId = -1;
    dm->state = TDM_DM_SESSION_UNINITIALIZED;
    TDM_Context_setDmState(dm);
    SESS_SessionData *s = session();
    s->serverPort = -1;
    // These strings are heap copies because terminated() releases them with QXA_PL_free.
    s->accountName = QXA_UTL_strdup(tavi::test::dm::kAccountRoot);
    s->serverUrl = QXA_UTL_strdup(x.url.c_str());
    s->serverAuthState = x.serverAuthState;
    if (x.respUri != nullptr) s->pendingRespUri = QXA_UTL_strdup(x.respUri);
    SmlOptions options{0, 0};
    // From here each step runs only if those before it returned 0, so r keeps the first error and
    // the connection is not opened for a message that never reached the workspace.
    uint16_t r = TG_smlInit(&options);
    if (r == 0) r = tavi::test::dm::openSessionInstance(false);
    uint8_t *position = nullptr;
    uint32_t free = 0;
    if (r == 0) r = TG_smlLockWriteBuffer(s->instanceId, &position, &free);
    if (r == 0) {
        std::memcpy(position, x.message.data(), x.message.size());
        // The unlock tells the toolkit how many bytes were written, which makes them the
        // workspace's content.
        r = TG_smlUnlockWriteBuffer(s->instanceId, static_cast<uint32_t>(x.message.size()));
    }
    // The protocol text is a literal that the record only points to, so it must be neither written
    // to nor freed. The length 6 leaves out the terminator.
    SmlPcdata *proto = SESS_Context_getProtoPcdata();
    proto->content = const_cast<char *>("DM/1.2");
    proto->length = 6;
    if (r == 0) r = SESS_openComms(s);
    return r;
}

// Either ends the exchange with this error or starts another attempt. With maxRetries 0 the first
// break already meets 0 >= 0 and is final. Otherwise the count goes up, and SESS_sendPkg is called
// in a retry state; closed() carries the attempt on once the old connection reports CLOSED.
void brokenConnection(Exchange &x, int32_t error) {
    TDM_DmState *dm = TDM_Context_getDmState();
    x.brokenErrors.push_back(error);
    if (dm->retryCount >= x.maxRetries) {
        finish(x, static_cast<uint16_t>(error));
        return;
    }
    dm->retryCount++;
    // Worked out before MoveToNextState overwrites the state it depends on.
    const bool setup = dm->state == TDM_DM_SETUP_OPEN || dm->state == TDM_DM_SETUP_SEND;
    MoveToNextState(nullptr, setup ? TDM_DM_SETUP_RETRY : TDM_DM_MGMT_RETRY);
    (void)SESS_sendPkg(session());
}

// What a CLOSED trigger means depends on the DM state: in SETUP_RETRY the old connection is gone
// and the resend can go on, in MGMT_START the reply is whole, and in other states, such as
// SESSION_END, the session is being taken down.
void closed(Exchange &x) {
    TDM_DmState *dm = TDM_Context_getDmState();
    switch (dm->state) {
        case TDM_DM_SETUP_RETRY:
            // If the next attempt cannot be started, no later trigger would end the exchange, so
            // it is ended here.
            if (SESS_completeSendPkg(session()) != 0) finish(x, kQxaNoHost);
            break;
        case TDM_DM_MGMT_START: {
            (void)SESS_completeSendPkg(session());
            uint8_t *position = nullptr;
            uint32_t length = 0;
            const SmlInstanceId id = session()->instanceId;
            if (TG_smlLockReadBuffer(id, &position, &length) == 0) {
                // The bytes are copied while the buffer is locked, since position points into the
                // workspace itself. The explicit length means the reply needs no terminator.
                x.reply.assign(reinterpret_cast<const char *>(position), length);
                (void)TG_smlUnlockReadBuffer(id, 0);
            }
            // Comes after the copy, because finish() starts the teardown in which the toolkit
            // instance is closed.
            finish(x, 0);
            break;
        }
        default:
            // Dropping the id first makes ours() turn away late triggers that still carry it.
            dm->connectionId = -1;
            SESS_releaseComms();
            break;
    }
}

// Undoes what start() set up and publishes the results. It runs on the TERMINATED trigger and also
// directly when start() fails, in which case the caller has already set x.error so that the end
// report says ABORTED.
void terminated(Exchange &x) {
    SESS_SessionData *s = session();
    // Taken before the loop below frees the string. After a redirect this is the new address.
    x.serverUrl = s->serverUrl != nullptr ? s->serverUrl : "";
    SESS_releaseHttpContext();
    tavi::test::dm::closeSessionInstance();
    TG_smlTerminate();
    // Each field is cleared after it is freed, because the session record is still there for the
    // end report and must not hold dangling pointers.
    for (char **field : {&s->accountName, &s->serverUrl, &s->pendingRespUri}) {
        QXA_PL_free(*field);
        *field = nullptr;
    }
    // The context lets go of the state before the memory is freed, so admit() and ours() see null
    // afterwards and not a stale pointer.
    TDM_DmState *dm = TDM_Context_getDmState();
    TDM_Context_setDmState(nullptr);
    QXA_PL_free(dm);
    // The end report also frees the trigger's session context.
    TDM_TRG_sessionStateChange(
        QXA_SESSION_TYPE_DM, x.error == 0 ? QXA_SESSION_STATE_COMPLETE : QXA_SESSION_STATE_ABORTED,
        static_cast<int16_t>(x.error), 0);
    // Has to stay last: once done is set, the test may return and destroy x, which lives on its
    // stack.
    x.done = true;
}

// A trigger before the session's DM state exists is ignored, except the start; the state in which
// each trigger arrives is recorded.
bool admit(Exchange &x, const TRG_Data &r) {
    TDM_DmState *dm = TDM_Context_getDmState();
    if (r.type != TDM_TRG_INIT_DM_CLIENT && dm == nullptr) return false;
    // The init trigger passes with dm still null, so it leaves no entry in states.
    if (dm != nullptr) x.states.push_back(dm->state);
    return true;
}

// Whether the trigger is about the session's own connection.
bool ours(const TRG_Data &r) {
    const TDM_DmState *dm = TDM_Context_getDmState();
    // A trigger with the id of an earlier connection does not match and is dropped, so a late
    // event cannot disturb the attempt that replaced it.
    return dm != nullptr && r.connId == dm->connectionId;
}

// Has no null check of its own. The steps below call it only after ours() has returned true, which
// proves that the DM state exists; keep that order in the conditions.
int32_t dmState() { return TDM_Context_getDmState()->state; }

// The run table's script: the DM session states as DM control steps them.
const Adapter::Step kScript[] = {
    {TDM_TRG_INIT_DM_CLIENT,
     [](Exchange &x, const TRG_Data &) {
         // When the set-up fails there may be no connection client to send a TERMINATED trigger,
         // so the cleanup is called directly. The error is set first because terminated() picks
         // COMPLETE or ABORTED from it.
         if (start(x) != 0) {
             x.error = kQxaNoHost;
             terminated(x);
         }
     }},
    {TDM_TRG_COMM_INITIALIZED,
     [](Exchange &x, const TRG_Data &) {
         // SESS_sendPkg is the same call for opening, sending, retrying and finishing; the DM
         // state set just before it tells these apart, so the two lines must not be swapped.
         MoveToNextState(nullptr, TDM_DM_SETUP_OPEN);
         if (SESS_sendPkg(session()) != 0) finish(x, kQxaNoHost);
     }},
    {TDM_TRG_COMM_OPENED,
     [](Exchange &, const TRG_Data &r) {
         if (!ours(r) || dmState() != TDM_DM_SETUP_OPEN) return;
         MoveToNextState(nullptr, TDM_DM_SETUP_SEND);
         (void)SESS_sendPkg(session());
     }},
    {TDM_TRG_COMM_RECVD_PARTIAL,
     [](Exchange &, const TRG_Data &r) {
         // Parts are taken only in SETUP_SEND. One that arrives after the session has moved to a
         // retry or to its end is left alone.
         if (ours(r) && dmState() == TDM_DM_SETUP_SEND) (void)SESS_receiveMsgPart();
     }},
    {TDM_TRG_COMM_RECVD,
     [](Exchange &, const TRG_Data &r) {
         if (!ours(r) || dmState() != TDM_DM_SETUP_SEND) return;
         // The reply is not read here: the CLOSED trigger that follows finds MGMT_START, and
         // closed() then copies the workspace.
         MoveToNextState(nullptr, TDM_DM_MGMT_START);
         (void)SESS_sendPkg(session());
     }},
    {TDM_TRG_COMM_BROKEN,
     [](Exchange &x, const TRG_Data &r) {
         // A break in any other state is ignored, so one that comes during the teardown cannot
         // replace the recorded result or call finish() twice.
         if (ours(r) && (dmState() == TDM_DM_SETUP_OPEN || dmState() == TDM_DM_SETUP_SEND)) {
             brokenConnection(x, r.errorCode);
         }
     }},
    {TDM_TRG_COMM_CLOSED,
     [](Exchange &x, const TRG_Data &r) {
         if (ours(r)) closed(x);
     }},
    {TDM_TRG_COMM_TERMINATED, [](Exchange &x, const TRG_Data &) { terminated(x); }},
};

// Content-Length is always that of the full body, so a server that closes early leaves the client
// short of what was announced. Each header in extra has to bring its own CRLF, because the blank
// line follows at once.
std::string okReply(const std::string &body, const std::string &extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

// The body starts 4 bytes after the first blank line is found; a request with no end of headers
// gives an empty string.
std::string bodyOf(const std::string &request) {
    const size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

class CommsInEngine : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(tavi::test::dm::ProxyFixture::setUp(TDM_TESTLIB_PATH));
        // Generous socket time-outs: a loaded machine must not turn a slow reply into a break.
        tavi::test::dm::ProxyFixture::setReadTimeout(10000);
        JNIEnv *e = env();
        jclass raw = tavi::test::findClass("com/tallgrass/qxa/comm/CommRawConnection");
        // The field is static, so the 10000 ms connect limit holds for every connection the suite
        // makes.
        e->SetStaticIntField(raw, e->GetStaticFieldID(raw, "connectTimeoutMs", "I"), 10000);
    }

    // The thread gets its event function before the engine takes it over, and the script, the run
    // table and the tree are in place before QXA_start, so that the first trigger already finds
    // them.
    void SetUp() override {
        thread_ = TG_PL_Thread_create();
        ASSERT_NE(thread_, nullptr);
        TG_PL_Thread_setEventFunc(thread_, Adapter::runEngine, nullptr);
        ASSERT_EQ(QXA_create(thread_), 0);
        Adapter::setScript(kScript, admit);
        QXA_CORE_TDMAdapater_setExtension(Adapter::table());
        ASSERT_EQ(0, tree_.load());
        g_tree = &tree_;
        ASSERT_EQ(QXA_start(), 0);
        // Plain XML encoding matches the text messages of these tests and the +xml content type
        // they expect.
        ASSERT_EQ(0, QXA_Config_setStr("encode", "xml"));
    }

    // Stops the engine before its contexts go, and destroys the thread last, since the engine was
    // created on it.
    void TearDown() override {
        QXA_stop();
        // The run table above is the test's: the protocol side's own stop frees its contexts.
        TRG_TDM_term();
        QXA_destroy();
        TG_PL_Thread_destroy(thread_);
        g_tree = nullptr;
    }

    // A failed ASSERT leaves only this function, so the calling test still runs its own checks
    // afterwards.
    static void drive(Exchange &x) {
        ASSERT_EQ(Adapter::start(x), 0);
        ASSERT_TRUE(Adapter::finish(x, 20s)) << "the exchange did not end";
    }

    // Finds only states in which a trigger arrived; a state that was entered and left between two
    // triggers is not seen.
    static bool visited(const Exchange &x, int32_t state) {
        for (int32_t s : x.states) {
            if (s == state) return true;
        }
        return false;
    }

    TG_PL_Thread *thread_ = nullptr;
    tavi::test::dm::SessionTree tree_;
};

TEST_F(CommsInEngine, MessageGoesOutWithItsHeadersAndTheReplyComesInInParts) {
    const std::string reply(1500, 'r');
    HttpReply scripted{okReply(reply), {100, 700, 1200}};
    HttpServer server({scripted});
    Exchange x;
    x.url = server.url("/dm");
    x.message = "<SyncML><SyncHdr/><SyncBody><Final/></SyncBody></SyncML>";
    drive(x);
    EXPECT_EQ(0, x.error);
    EXPECT_EQ(reply, x.reply);
    // The server splits the reply at three places, but TCP may join pieces on the way, so the test
    // asks for at least two parts and not an exact count.
    EXPECT_GE(x.partsAtTheEnd, 2u);
    EXPECT_TRUE(x.brokenErrors.empty());
    ASSERT_EQ(1, server.requests());
    const std::string request = server.lastRequest();
    EXPECT_EQ(0u, request.find("POST /dm HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, request.find("Content-Type: application/vnd.syncml.dm+xml\r\n"));
    EXPECT_NE(std::string::npos,
              request.find("Content-Length: " + std::to_string(x.message.size()) + "\r\n"));
    EXPECT_NE(std::string::npos, request.find("Accept: application/vnd.syncml.dm+xml, */*\r\n"));
    EXPECT_EQ(std::string::npos, request.find("x-syncml-hmac"));
    EXPECT_EQ(x.message, bodyOf(request));
}

TEST_F(CommsInEngine, AReplyCutInMidBodyIsAskedForAgainWithTheSameMessage) {
    const std::string reply(2000, 'q');
    HttpReply cut{okReply(reply), {300}};
    // The headers announce 2000 body bytes and the server closes at 900, so the client must see a
    // break and not a short reply.
    cut.closeAt = 900;
    HttpServer server({cut, HttpReply{okReply(reply), {}}});
    Exchange x;
    x.url = server.url("/dm");
    x.message = std::string("<SyncML>") + std::string(800, 'm') + "</SyncML>";
    drive(x);
    EXPECT_EQ(0, x.error);
    // Equality also shows that the bytes received before the cut were not left in front of the
    // second reply.
    EXPECT_EQ(reply, x.reply);
    EXPECT_EQ((std::vector<int32_t>{kQxaCommNonFatalFirst}), x.brokenErrors);
    EXPECT_TRUE(visited(x, TDM_DM_SETUP_RETRY));
    const std::vector<std::string> requests = server.allRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(x.message, bodyOf(requests[0]));
    // The message has to survive in the workspace although part of a reply had already come in
    // when the connection broke.
    EXPECT_EQ(x.message, bodyOf(requests[1]));
}

TEST_F(CommsInEngine, WithoutRetriesACutEndsTheExchange) {
    HttpReply cut{okReply(std::string(2000, 'q')), {}};
    cut.closeAt = 500;
    HttpServer server({cut});
    Exchange x;
    x.url = server.url("/dm");
    x.message = "<SyncML/>";
    x.maxRetries = 0;
    drive(x);
    EXPECT_EQ(kQxaCommNonFatalFirst, x.error);
    // A single request shows that the break was not followed by another attempt.
    EXPECT_EQ(1, server.requests());
}

TEST_F(CommsInEngine, ARedirectMovesTheSessionToItsLocation) {
    // Created before the first server, whose Location header needs this one's port.
    HttpServer target({HttpReply{okReply("moved reply"), {}}});
    HttpServer first({HttpReply{"HTTP/1.1 302 Found\r\nLocation: " + target.url("/dm/new") +
                                    "\r\nContent-Length: 0\r\n\r\n",
                                {}}});
    Exchange x;
    x.url = first.url("/dm");
    x.message = "<SyncML>redirected</SyncML>";
    drive(x);
    EXPECT_EQ(0, x.error);
    EXPECT_EQ("moved reply", x.reply);
    // The session keeps the new address, not just the one request that was redirected.
    EXPECT_EQ(target.url("/dm/new"), x.serverUrl);
    ASSERT_EQ(1, target.requests());
    EXPECT_EQ(x.message, bodyOf(target.lastRequest()));
}

TEST_F(CommsInEngine, RespUriCountsOnlyFromAnAuthenticatedServer) {
    HttpServer account({HttpReply{okReply("from the account address"), {}}});
    HttpServer resp({HttpReply{okReply("from the RespURI"), {}}});
    struct Case {
        const char *name;
        int32_t serverAuthState;
        HttpServer *expected;
    };
    const Case cases[] = {{"not authenticated", 0, &account}, {"authenticated", 2, &resp}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lives in the loop body because x.respUri only points into it until the exchange is over.
        const std::string respUri = resp.url("/dm/resp");
        Exchange x;
        x.url = account.url("/dm");
        x.message = "<SyncML/>";
        x.serverAuthState = c.serverAuthState;
        x.respUri = respUri.c_str();
        // Both servers serve the whole loop, so the check is on the increase and not on the total.
        // Each has one scripted reply, which fits its one case.
        const int before = c.expected->requests();
        drive(x);
        EXPECT_EQ(0, x.error);
        EXPECT_EQ(before + 1, c.expected->requests());
    }
}

TEST_F(CommsInEngine, AReplyLargerThanTheWorkspaceEndsWith6000) {
    // Only 4000 of the 200000 announced bytes are ever sent, so the error has to come before a
    // whole reply could exist.
    HttpReply huge{"HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + std::string(4000, 'h'),
                   {}};
    HttpServer server({huge});
    Exchange x;
    x.url = server.url("/dm");
    x.message = "<SyncML/>";
    // With retries allowed, brokenErrors would gain an entry for each further failed attempt.
    x.maxRetries = 0;
    drive(x);
    EXPECT_EQ(kQxaBufferTooSmall, x.error);
    EXPECT_EQ((std::vector<int32_t>{kQxaBufferTooSmall}), x.brokenErrors);
}

}  // namespace
