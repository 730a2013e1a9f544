// The HTTP client end to end, driven as the DM session and the download client drive it: a real
// engine runs on its engine thread with a recording run table, the client's observer is the
// engine's notify functions, and every step (init, open, send, receive, close, term) runs inside
// the run of the trigger that answered the previous step. The bytes go through the Java connection
// proxy fixture over real sockets to loopback servers, which check what arrives byte for byte and
// play redirects, one-byte writes, stalls, refusals and closes in mid-body.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/http/http_client.h"
#include "dm/sdk/source/pkg/util/map.h"
#include "dm/sdk/source/platform/jnu.h"
#include "tests/dm/sdk/source/engine/http/http_test_util.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/fault_injection.h"
#include "tests/support/http_server.h"
#include "tests/support/jvm_host.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/dm/support/scripted_adapter.h"

namespace {

using namespace tavi::test::dm::codes;

using tavi::test::env;
using tavi::test::HttpReply;
using tavi::test::HttpServer;

constexpr uint32_t kStart = TDM_TRG_INIT_DM_CLIENT;
const char kCredentials[] = "QWxhZGRpbjpvcGVuIHNlc2FtZQ==";  // "Aladdin:open sesame"

struct Ran {
    uint32_t type;
    int32_t connId;
    int32_t error;
};

// One exchange as the engine thread drives it.
struct Exchange {
    // What the test sets.
    std::string url;
    uint32_t method = QXA_HTTP_METHOD_GET;
    std::string body;
    const char *accept = nullptr;
    bool download = false;  // the download's observer and parameter block, else the DM session's
    uint32_t bufferSize = 3000;
    void (*afterSend)() = nullptr;  // runs on the engine thread right after the send

    // What the steps found.
    uint16_t initResult = 0;
    std::string received;
    uint32_t contentLength = 0;
    uint32_t status = 0;
    bool complete = false;
    std::vector<Ran> ran;
    std::atomic<bool> done{false};

    // Engine-thread state.
    QXA_HTTP_Context *context = nullptr;
    int32_t connId = -1;
    bool sent = false;
    bool closing = false;
    bool terminating = false;
    std::vector<uint8_t> buffer;
    std::string javaProxy;  // the proxy the Java connection object was made with, or "(null)"
};

using Adapter = tavi::test::dm::ScriptedAdapter<Exchange>;

QXA_CommObserver dmObserver() {
    return QXA_CommObserver{reinterpret_cast<void *>(1), QXA_notifyCommInit,
                            QXA_notifyCommOpened,        QXA_notifyPartialCommTransport,
                            QXA_notifyCommBroken,        QXA_notifyCommBrokenEx,
                            QXA_notifyCommClosed,        QXA_notifyCommTerminated};
}

QXA_CommObserver downloadObserver() {
    QXA_CommObserver observer = dmObserver();
    observer.context = reinterpret_cast<void *>(2);
    observer.notifyTransport = QXA_notifyCommTransport;
    return observer;
}

void closeExchange(Exchange &x) {
    x.closing = true;
    QXA_HTTP_close(x.context, x.connId);
}

// The next step after a transport: receive, or close once the message is whole.
void afterTransport(Exchange &x) {
    if (!x.sent) return;
    if (x.complete) {
        closeExchange(x);
        return;
    }
    uint32_t length = 0, contentLength = 0;
    QXA_HTTP_receive(x.context, &x.connId, x.buffer.data(), x.bufferSize, &length, &contentLength,
                     nullptr);
    x.received.append(reinterpret_cast<const char *>(x.buffer.data()), length);
    if (QXA_HTTP_isRedirect(x.context)) return;
    QXA_HTTP_getStatusCode(x.context, &x.status);
    x.contentLength = contentLength;
    x.complete = x.status != 0 && (x.method == QXA_HTTP_METHOD_HEAD ||
                                   (contentLength != 0 && x.received.size() >= contentLength));
}

// Every trigger of the exchange, recorded before the script sees it.
bool record(Exchange &x, const TRG_Data &r) {
    x.ran.push_back({r.type, r.connId, r.errorCode});
    return true;
}

void onTransport(Exchange &x, const TRG_Data &r) {
    // Transports of a connection that a redirect replaced are stale.
    if (!x.closing && r.connId == x.connId) afterTransport(x);
}

// The exchange's script: one request through the HTTP client, then close and terminate.
const Adapter::Step kScript[] = {
    {kStart,
     [](Exchange &x, const TRG_Data &) {
         TDM_TRG_sessionStateChange(1, 0, 0, 0);
         x.buffer.assign(x.bufferSize, 0);
         const QXA_CommObserver observer = x.download ? downloadObserver() : dmObserver();
         x.initResult = QXA_HTTP_init(&x.context, &observer,
                                      x.download ? QXA_Comm_getDlParams() : QXA_Comm_getDmParams());
         if (x.initResult != 0) {
             TDM_TRG_sessionStateChange(1, 2, x.initResult, 0);
             x.done = true;
         }
     }},
    {TDM_TRG_COMM_INITIALIZED,
     [](Exchange &x, const TRG_Data &) { QXA_HTTP_open(x.context, &x.connId, x.url.c_str()); }},
    {TDM_TRG_COMM_OPENED,
     [](Exchange &x, const TRG_Data &r) {
         // A redirect's new connection is opened and sent on by the client itself.
         if (x.sent || r.connId != x.connId) return;
         x.javaProxy = tavi::test::http::connectionProxyText(x.context);
         x.sent = true;
         QXA_HTTP_send(x.context, x.connId, reinterpret_cast<const uint8_t *>(x.body.data()),
                       static_cast<uint32_t>(x.body.size()), x.method, x.accept);
         if (x.afterSend != nullptr) x.afterSend();
     }},
    {TDM_TRG_COMM_RECVD, onTransport},
    {TDM_TRG_COMM_RECVD_PARTIAL, onTransport},
    {TDM_TRG_COMM_BROKEN,
     [](Exchange &x, const TRG_Data &) {
         if (x.closing) return;
         QXA_HTTP_getStatusCode(x.context, &x.status);
         closeExchange(x);
     }},
    {TDM_TRG_COMM_CLOSED,
     [](Exchange &x, const TRG_Data &r) {
         // A redirect closes the old connection by itself; only the exchange's own close ends.
         if (!x.closing || x.terminating || r.connId != x.connId) return;
         x.terminating = true;
         QXA_HTTP_term(x.context);
     }},
    {TDM_TRG_COMM_TERMINATED,
     [](Exchange &x, const TRG_Data &) {
         if (!x.terminating || x.done) return;
         QXA_HTTP_destoryContext(&x.context);
         TDM_TRG_sessionStateChange(1, 1, 0, 0);
         x.done = true;
     }},
};

// The registered proxy fixture, for the tests that end and renew its registration.
jobject g_proxy = nullptr;

void callProxy(JNIEnv *e, const char *name) {
    jboolean thrown = JNI_FALSE;
    JNU_CallMethodByName(e, &thrown, g_proxy, name, "()V");
    EXPECT_FALSE(thrown) << name;
}

// The header observer of the DM session: a POST's content headers.
std::string g_postType;
int32_t contentHeaders(void *, void *map) {
    const Exchange *exchange = Adapter::current();  // set while an exchange runs on this thread
    if (exchange == nullptr || exchange->method != QXA_HTTP_METHOD_POST) return 0;
    const Exchange &x = *exchange;
    auto *headers = static_cast<QXA_UTL_StringMap *>(map);
    uint16_t result = QXA_UTL_StringMap_set(headers, "Content-Type", g_postType.c_str());
    if (result == 0) {
        result =
            QXA_UTL_StringMap_set(headers, "Content-Length", std::to_string(x.body.size()).c_str());
    }
    return result;
}

std::vector<uint32_t> typesOf(const std::vector<Ran> &ran) {
    std::vector<uint32_t> types;
    for (const Ran &r : ran) types.push_back(r.type);
    return types;
}

// The errors of the broken reports, in order.
std::vector<int32_t> brokenErrors(const std::vector<Ran> &ran) {
    std::vector<int32_t> errors;
    for (const Ran &r : ran) {
        if (r.type == TDM_TRG_COMM_BROKEN) errors.push_back(r.error);
    }
    return errors;
}

int countOf(const std::vector<Ran> &ran, uint32_t type) {
    int n = 0;
    for (const Ran &r : ran) n += r.type == type;
    return n;
}

// The request text the client writes with the engine's DM block as the tests configure it.
std::string requestText(const std::string &method, const std::string &path, const std::string &host,
                        const char *accept, bool credentials, const std::string &body) {
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    text += "Cache-Control: no-cache\r\n";
    text += "User-Agent: Agent/1.0 \r\n";
    if (accept != nullptr) text += std::string("Accept: ") + accept + ", */*\r\n";
    text += "Accept-Language: en\r\nAccept-Charset: utf-8\r\n";
    text += "Host: " + host + "\r\n";
    text += "Connection: close\r\n";
    if (credentials) text += std::string("Authorization: Basic ") + kCredentials + "\r\n";
    if (method == "POST") {
        text += "Content-Type: " + g_postType + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

std::string hostOf(const HttpServer &server) {
    const std::string url = server.url("");
    return url.substr(url.find("://") + 3);
}

std::string okReply(const std::string &body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string redirectTo(const std::string &location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

class HttpInEngine : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        tavi::test::loadNative(TDM_TESTLIB_PATH);
        JNU_SetJVM(tavi::test::jvm());
        JNIEnv *e = env();
        jclass proxyClass = tavi::test::findClass("com/tallgrass/qxa/comm/CommConnProxy");
        e->CallStaticVoidMethod(proxyClass, e->GetStaticMethodID(proxyClass, "initIDs", "()V"));
        jobject local = e->NewObject(proxyClass, e->GetMethodID(proxyClass, "<init>", "()V"));
        g_proxy = e->NewGlobalRef(local);
        e->DeleteLocalRef(local);
        callProxy(e, "initInstance");
        ASSERT_FALSE(e->ExceptionCheck());
        rawClass = tavi::test::findClass("com/tallgrass/qxa/comm/CommRawConnection");
        g_postType = "application/vnd.syncml.dm+wbxml";
    }

    void SetUp() override {
        setReadTimeout(2000);
        thread_ = TG_PL_Thread_create();
        ASSERT_NE(thread_, nullptr);
        TG_PL_Thread_setEventFunc(thread_, Adapter::runEngine, nullptr);
        ASSERT_EQ(QXA_create(thread_), 0);
        Adapter::setScript(kScript, record);
        QXA_CORE_TDMAdapater_setExtension(Adapter::table());
        ASSERT_EQ(QXA_start(), 0);
        ASSERT_EQ(QXA_Config_setOMADMUserAgentName("Agent/1.0"), 0);
        ASSERT_EQ(QXA_Config_setOMADLUserAgentName("Agent/1.0"), 0);
        ASSERT_EQ(QXA_Config_setDMHttpAuthentication(1, "Aladdin", "open sesame"), 0);
        ASSERT_EQ(
            QXA_Comm_registerHttpHeadersObserver(contentHeaders, nullptr, QXA_Comm_getDmParams()),
            0);
    }

    void TearDown() override {
        QXA_stop();
        tavi::test::dm::dropProtocolContexts();  // the driving table does not free them
        QXA_destroy();
        TG_PL_Thread_destroy(thread_);
    }

    static void setReadTimeout(int ms) {
        JNIEnv *e = env();
        e->SetStaticIntField(rawClass, e->GetStaticFieldID(rawClass, "readTimeoutMs", "I"), ms);
    }

    // Runs the exchange from its start trigger to its termination on the engine thread.
    void drive(Exchange &x) {
        ASSERT_EQ(Adapter::start(x), 0);
        ASSERT_TRUE(Adapter::finish(x)) << "the exchange did not end";
        ASSERT_FALSE(x.ran.empty());
        EXPECT_EQ(x.ran.front().type, kStart);
    }

    // A DM package POSTed to url, driven to its end.
    void post(Exchange &x, const std::string &url, const char *body, const char *accept) {
        x.url = url;
        x.method = QXA_HTTP_METHOD_POST;
        x.body = body;
        x.accept = accept;
        drive(x);
    }

    // The triggers of an exchange that ended normally: start, init, open, then only transports
    // (the one given), then close and term.
    static void expectPlainRun(const Exchange &x, uint32_t transport) {
        const std::vector<uint32_t> types = typesOf(x.ran);
        ASSERT_GE(types.size(), 7u) << testing::PrintToString(types);
        EXPECT_EQ(std::vector<uint32_t>(types.begin(), types.begin() + 3),
                  (std::vector<uint32_t>{kStart, 105, 101}));
        for (size_t i = 3; i + 2 < types.size(); ++i) EXPECT_EQ(types[i], transport) << i;
        EXPECT_EQ(std::vector<uint32_t>(types.end() - 2, types.end()),
                  (std::vector<uint32_t>{106, 107}));
    }

    static inline jclass rawClass = nullptr;
    TG_PL_Thread *thread_ = nullptr;
};

TEST_F(HttpInEngine, RequestsArriveByteExactAndEachStepAnswersATrigger) {
    struct Case {
        const char *name;
        uint32_t method;
        const char *methodText;
        std::string body;
        const char *accept;
        bool download;
    };
    const std::string package(3000, 'w');
    const Case cases[] = {
        {"DM GET", QXA_HTTP_METHOD_GET, "GET", "", nullptr, false},
        {"DM POST", QXA_HTTP_METHOD_POST, "POST", "<SyncML>package 1</SyncML>",
         "application/vnd.syncml.dm+wbxml", false},
        {"DM POST larger than the receive buffer", QXA_HTTP_METHOD_POST, "POST", package,
         "application/vnd.syncml.dm+wbxml", false},
        {"DM HEAD", QXA_HTTP_METHOD_HEAD, "HEAD", "", nullptr, false},
        {"download GET", QXA_HTTP_METHOD_GET, "GET", "", nullptr, true},
    };
    const std::string reply = "server reply body";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server(
            {HttpReply{c.method == QXA_HTTP_METHOD_HEAD
                           ? okReply(reply).substr(0, okReply(reply).size() - reply.size())
                           : okReply(reply),
                       {}}});
        Exchange x;
        x.url = server.url("/dm/session?id=7");
        x.method = c.method;
        x.body = c.body;
        x.accept = c.accept;
        x.download = c.download;
        drive(x);
        EXPECT_EQ(x.initResult, 0);
        EXPECT_EQ(x.status, 200u);
        EXPECT_EQ(x.received, c.method == QXA_HTTP_METHOD_HEAD ? "" : reply);
        // The download block carries no credentials here; the DM block carries Basic ones.
        EXPECT_EQ(server.lastRequest(), requestText(c.methodText, "/dm/session?id=7",
                                                    hostOf(server), c.accept, !c.download, c.body));
        expectPlainRun(x, c.download ? 102 : 104);
        for (const Ran &r : x.ran) {
            if (r.type >= 101 && r.type <= 106 && r.type != 105) {
                EXPECT_GT(r.connId, 0) << r.type;
            }
        }
    }
}

// An empty proxy setting is no proxy: origin-form request line, no proxy for the Java side's
// connection. A real proxy keeps the absolute form and reaches the Java side.
TEST_F(HttpInEngine, AnEmptyProxyIsNoProxyAndARealOneKeepsTheAbsoluteForm) {
    for (const char *proxy : {"", "10.0.0.1:8080"}) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::string(download ? "download" : "DM session") + ", proxy \"" + proxy +
                         "\"");
            ASSERT_EQ(download ? QXA_Config_setDLProxy(proxy) : QXA_Config_setDMProxy(proxy), 0);
            HttpServer server({HttpReply{okReply("ok"), {}}});
            Exchange x;
            x.url = server.url("/dm?s=1");
            x.download = download;
            drive(x);
            EXPECT_EQ(x.received, "ok");
            const bool set = proxy[0] != '\0';
            EXPECT_EQ(x.javaProxy, set ? proxy : "(null)");
            const std::string target = set ? server.url("/dm?s=1") : "/dm?s=1";
            EXPECT_EQ(server.lastRequest().rfind("GET " + target + " HTTP/1.1\r\n", 0), 0u)
                << server.lastRequest();
        }
    }
}

// A download's steady state allocates nothing per received chunk: once the header is parsed,
// every receive through the HTTP client and the connection layer (Java array included) reuses
// what the first ones made. Counted through the engine's allocation hook; the client's steps run
// on this thread with an observer that answers every report at once.
TEST_F(HttpInEngine, ReceivingADownloadsBodyAllocatesNothingPerChunk) {
    constexpr uint32_t kBuffer = 128000;
    const std::string body(4u << 20, 'b');
    HttpServer server({HttpReply{okReply(body), {}}});
    const QXA_CommObserver quiet{nullptr,
                                 [](void *) -> uint16_t { return 0; },
                                 [](void *, int32_t) -> uint16_t { return 0; },
                                 [](void *, int32_t) -> uint16_t { return 0; },
                                 [](void *, int32_t, int32_t) -> uint16_t { return 0; },
                                 [](void *, int32_t, int16_t) -> uint16_t { return 0; },
                                 [](void *, int32_t) -> uint16_t { return 0; },
                                 [](void *) -> uint16_t { return 0; }};
    QXA_HTTP_Context *context = nullptr;
    ASSERT_EQ(QXA_HTTP_init(&context, &quiet, QXA_Comm_getDlParams()), 0);
    int32_t id = -1;
    ASSERT_EQ(QXA_HTTP_open(context, &id, server.url("/pkg").c_str()), 0);
    ASSERT_EQ(QXA_HTTP_send(context, id, nullptr, 0, QXA_HTTP_METHOD_GET, nullptr), 0);
    std::vector<uint8_t> buffer(kBuffer);
    size_t received = 0;
    long steadyAllocations = 0;
    int steadyReceives = 0;
    for (int round = 0; round < 10000 && received < body.size(); ++round) {
        // From the third receive on the connection is in its steady state.
        const long before = tavi::test::allocFaults().seen();
        uint32_t length = 0, contentLength = 0;
        ASSERT_EQ(QXA_HTTP_receive(context, &id, buffer.data(), kBuffer, &length, &contentLength,
                                   nullptr),
                  0);
        ASSERT_EQ(context->lastError, 0);
        received += length;
        if (round >= 2) {
            steadyAllocations += tavi::test::allocFaults().seen() - before;
            ++steadyReceives;
        }
    }
    EXPECT_EQ(received, body.size());
    EXPECT_GT(steadyReceives, 10);
    EXPECT_EQ(steadyAllocations, 0) << "over " << steadyReceives << " receives";
    QXA_HTTP_close(context, id);
    QXA_HTTP_term(context);
    QXA_HTTP_destoryContext(&context);
}

TEST_F(HttpInEngine, AServerWritingOneByteAtATimeGivesTheSameBody) {
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4\r\nabcd\r\n11\r\nefghijklmnopqrstu\r\n0\r\n\r\n";
    struct Case {
        const char *name;
        std::string reply;
        std::string body;
    };
    const Case cases[] = {
        {"Content-Length", okReply("one byte per write"), "one byte per write"},
        {"chunked", chunked, "abcdefghijklmnopqrstu"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply reply{c.reply, {}};
        reply.byteByByte = true;
        reply.pauseUs = 300;
        HttpServer server({reply});
        Exchange x;
        x.url = server.url("/");
        drive(x);
        EXPECT_EQ(x.received, c.body);
        EXPECT_EQ(x.contentLength, c.body.size());
        expectPlainRun(x, 104);
    }
}

TEST_F(HttpInEngine, APostRedirectedOnTheSameHostIsSentAgainWhole) {
    HttpServer server(std::vector<HttpReply>{});
    server.setScript(
        {HttpReply{redirectTo(server.url("/moved?x=1")), {}}, HttpReply{okReply("done"), {}}});
    Exchange x;
    post(x, server.url("/dm"), "<SyncML>again</SyncML>", "application/vnd.syncml.dm+xml");
    EXPECT_EQ(x.received, "done");
    const std::vector<std::string> requests = server.allRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], requestText("POST", "/dm", hostOf(server), x.accept, true, x.body));
    EXPECT_EQ(requests[1],
              requestText("POST", "/moved?x=1", hostOf(server), x.accept, true, x.body));
    // Inside one receive the client closed, opened and sent again: Closed, Open and Transport,
    // the last two on the new connection.
    EXPECT_EQ(countOf(x.ran, 106), 2);
    EXPECT_EQ(countOf(x.ran, 101), 2);
    int32_t second = -1;
    for (const Ran &r : x.ran) {
        if (r.type == 101 && r.connId != x.ran[2].connId) second = r.connId;
    }
    ASSERT_GT(second, 0);
    EXPECT_EQ(second, x.connId);
    bool sentAgain = false;
    for (const Ran &r : x.ran) sentAgain = sentAgain || (r.type == 104 && r.connId == second);
    EXPECT_TRUE(sentAgain) << testing::PrintToString(typesOf(x.ran));
    EXPECT_EQ(countOf(x.ran, 103), 0);
}

TEST_F(HttpInEngine, ARedirectToAnotherHostLeavesTheCredentialsBehind) {
    HttpServer other({HttpReply{okReply("there"), {}}}, "127.0.0.2");
    HttpServer server({HttpReply{redirectTo(other.url("/dm2")), {}}});
    Exchange x;
    post(x, server.url("/dm"), "<SyncML>credentials stay</SyncML>",
         "application/vnd.syncml.dm+wbxml");
    EXPECT_EQ(x.received, "there");
    EXPECT_EQ(server.lastRequest(),
              requestText("POST", "/dm", hostOf(server), x.accept, true, x.body));
    EXPECT_EQ(other.lastRequest(),
              requestText("POST", "/dm2", hostOf(other), x.accept, false, x.body));
}

TEST_F(HttpInEngine, TheSixthRedirectFails) {
    HttpServer server(std::vector<HttpReply>{});
    server.setScript({HttpReply{redirectTo(server.url("/again")), {}}});
    Exchange x;
    x.url = server.url("/dm");
    drive(x);
    EXPECT_EQ(server.requests(), 6);
    EXPECT_EQ(brokenErrors(x.ran), std::vector<int32_t>{kQxaBadRedirect});
    EXPECT_EQ(x.status, 404u);
    EXPECT_EQ(typesOf(x.ran).back(), 107u);
}

TEST_F(HttpInEngine, HttpsNeverRedirectsToHttp) {
    HttpServer plain({HttpReply{okReply("must not be fetched"), {}}}, "127.0.0.2");
    // The fixture speaks https over a plain socket: what is checked is the client's rule.
    HttpServer secure({HttpReply{redirectTo(plain.url("/")), {}}});
    Exchange x;
    post(x, "https://" + hostOf(secure) + "/dm", "<SyncML/>", nullptr);
    EXPECT_EQ(secure.requests(), 1);
    EXPECT_EQ(plain.connections(), 0);
    EXPECT_EQ(brokenErrors(x.ran), std::vector<int32_t>{kQxaBadRedirect});
}

TEST_F(HttpInEngine, AProxyDestroyedDuringTheExchangeIsReportedOnce) {
    HttpServer server({HttpReply{okReply("never read"), {}}});
    Exchange x;
    x.url = server.url("/dm");
    x.afterSend = [] { callProxy(JNU_GetEnv(), "destroyInstance"); };
    drive(x);
    callProxy(env(), "initInstance");
    EXPECT_EQ(brokenErrors(x.ran), std::vector<int32_t>{kQxaTransportFatal});
    EXPECT_EQ(x.received, "");
    const std::vector<uint32_t> types = typesOf(x.ran);
    EXPECT_EQ(types, (std::vector<uint32_t>{kStart, 105, 101, 104, 103, 106, 107}));
}

TEST_F(HttpInEngine, FailingPeersAreReportedOnceAndStillClosed) {
    setReadTimeout(300);
    const std::string whole = okReply(std::string(100, 'm'));
    HttpReply stalled{"", {}};
    stalled.stallMs = 5000;
    HttpReply cut{whole, {}};
    cut.closeAt = whole.size() - 40;
    struct Case {
        const char *name;
        HttpReply reply;
        bool refused;
        int32_t error;  // of the one broken report; -1: any non-zero error
    };
    const Case cases[] = {
        {"stalled server", stalled, false, kQxaCommNonFatalFirst},
        {"refused port", HttpReply{}, true, kQxaCommNonFatalFirst},
        {"close in the middle of the body", cut, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Exchange x;
        {
            HttpServer server({c.reply});
            x.url = server.url("/dm");
            if (!c.refused) drive(x);
        }
        if (c.refused) drive(x);  // the port is closed now
        ASSERT_EQ(countOf(x.ran, 103), 1) << testing::PrintToString(typesOf(x.ran));
        for (const Ran &r : x.ran) {
            if (r.type != 103) continue;
            if (c.error >= 0) {
                EXPECT_EQ(r.error, c.error);
            } else {
                EXPECT_NE(r.error, 0);
            }
            if (c.refused) {
                EXPECT_EQ(r.connId, 999);
            }
        }
        const std::vector<uint32_t> types = typesOf(x.ran);
        EXPECT_EQ(std::vector<uint32_t>(types.end() - 2, types.end()),
                  (std::vector<uint32_t>{106, 107}));
        EXPECT_FALSE(x.complete);
    }
}

}  // namespace
