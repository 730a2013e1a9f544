// The lock-and-wipe engine's connection-URL observer end to end: the engine runs on its engine
// thread, the HTTP client's steps run inside the triggers that answer them, and the bytes go
// through the Java connection proxy fixture to a loopback server. The observer sends a connection
// meant for the account's address to the loopback server, which sees the account's path; an
// observer that refuses stops the open before the Java side is asked to connect. An empty proxy
// setting is no proxy (origin-form request line, no proxy for the Java side); a real one keeps the
// absolute form.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "dm/eraseagent/law_conn_url.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/http/http_client.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/engine/http/http_test_util.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/dm/support/scripted_adapter.h"
#include "tests/support/http_server.h"
#include "tests/support/jvm_host.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::env;
using tavi::test::HttpReply;
using tavi::test::HttpServer;

constexpr uint32_t kStart = TDM_TRG_INIT_DM_CLIENT;
const char kAccountAddress[] = "http://dm.invalid:8080/dm?x";

// One exchange as the engine thread drives it.
struct Exchange {
    std::string url;
    bool download = false;
    uint16_t openResult = 0;
    std::string received;
    uint32_t status = 0;
    bool complete = false;
    std::vector<uint32_t> ran;
    std::atomic<bool> done{false};

    QXA_HTTP_Context *context = nullptr;
    int32_t connId = -1;
    bool sent = false;
    bool closing = false;
    bool terminating = false;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1000);
    std::string javaProxy = "(not asked)";  // what the Java side's init got as proxy, or "(null)"
};

using Adapter = tavi::test::dm::ScriptedAdapter<Exchange>;

// The test's observer: records every URL it is shown, then rewrites or refuses.
struct Watch {
    std::vector<std::string> seen;
    std::string target;  // non-empty: the connection goes there
    uint16_t result = 0;
};
Watch g_watch;

uint16_t watchUrl(void *context, char **url) {
    auto *watch = static_cast<Watch *>(context);
    watch->seen.push_back(*url);
    if (!watch->target.empty()) {
        QXA_PL_free(*url);
        *url = QXA_UTL_strdup(watch->target.c_str());
    }
    return watch->result;
}

QXA_CommObserver observerFor(bool download) {
    return QXA_CommObserver{reinterpret_cast<void *>(download ? 2 : 1),
                            QXA_notifyCommInit,
                            QXA_notifyCommOpened,
                            download ? QXA_notifyCommTransport : QXA_notifyPartialCommTransport,
                            QXA_notifyCommBroken,
                            QXA_notifyCommBrokenEx,
                            QXA_notifyCommClosed,
                            QXA_notifyCommTerminated};
}

void closeExchange(Exchange &x) {
    x.closing = true;
    QXA_HTTP_close(x.context, x.connId);
}

bool record(Exchange &x, const TRG_Data &r) {
    x.ran.push_back(r.type);
    return true;
}

void onTransport(Exchange &x, const TRG_Data &) {
    if (x.closing) return;
    if (x.complete) {
        closeExchange(x);
        return;
    }
    uint32_t length = 0, contentLength = 0;
    QXA_HTTP_receive(x.context, &x.connId, x.buffer.data(), x.buffer.size(), &length,
                     &contentLength, nullptr);
    x.received.append(reinterpret_cast<const char *>(x.buffer.data()), length);
    QXA_HTTP_getStatusCode(x.context, &x.status);
    x.complete = contentLength != 0 && x.received.size() >= contentLength;
}

// The exchange's script: one GET through the HTTP client, then close and terminate.
const Adapter::Step kScript[] = {
    {kStart,
     [](Exchange &x, const TRG_Data &) {
         TDM_TRG_sessionStateChange(1, 0, 0, 0);
         const QXA_CommObserver observer = observerFor(x.download);
         QXA_HTTP_init(&x.context, &observer,
                       x.download ? QXA_Comm_getDlParams() : QXA_Comm_getDmParams());
     }},
    {TDM_TRG_COMM_INITIALIZED,
     [](Exchange &x, const TRG_Data &) {
         x.openResult = QXA_HTTP_open(x.context, &x.connId, x.url.c_str());
         if (x.openResult != 0) {
             x.terminating = true;
             QXA_HTTP_term(x.context);
         }
     }},
    {TDM_TRG_COMM_OPENED,
     [](Exchange &x, const TRG_Data &) {
         if (x.sent) return;
         x.javaProxy = tavi::test::http::connectionProxyText(x.context);
         x.sent = true;
         QXA_HTTP_send(x.context, x.connId, nullptr, 0, QXA_HTTP_METHOD_GET, nullptr);
     }},
    {TDM_TRG_COMM_RECVD, onTransport},
    {TDM_TRG_COMM_RECVD_PARTIAL, onTransport},
    {TDM_TRG_COMM_BROKEN,
     [](Exchange &x, const TRG_Data &) {
         if (!x.closing) closeExchange(x);
     }},
    {TDM_TRG_COMM_CLOSED,
     [](Exchange &x, const TRG_Data &) {
         if (x.closing && !x.terminating) {
             x.terminating = true;
             QXA_HTTP_term(x.context);
         }
     }},
    {TDM_TRG_COMM_TERMINATED,
     [](Exchange &x, const TRG_Data &) {
         if (!x.terminating || x.done) return;
         QXA_HTTP_destoryContext(&x.context);
         TDM_TRG_sessionStateChange(1, 1, 0, 0);
         x.done = true;
     }},
};

class LawConnUrl : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        tavi::test::loadNative(TDM_LAW_TESTLIB_PATH);
        JNU_SetJVM(tavi::test::jvm());
        JNIEnv *e = env();
        jclass proxyClass = tavi::test::findClass("com/tallgrass/qxa/comm/CommConnProxy");
        e->CallStaticVoidMethod(proxyClass, e->GetStaticMethodID(proxyClass, "initIDs", "()V"));
        jobject local = e->NewObject(proxyClass, e->GetMethodID(proxyClass, "<init>", "()V"));
        proxy_ = e->NewGlobalRef(local);
        e->DeleteLocalRef(local);
        jboolean thrown = JNI_FALSE;
        JNU_CallMethodByName(e, &thrown, proxy_, "initInstance", "()V");
        ASSERT_FALSE(thrown);
    }

    void SetUp() override {
        thread_ = TG_PL_Thread_create();
        ASSERT_NE(thread_, nullptr);
        TG_PL_Thread_setEventFunc(thread_, Adapter::runEngine, nullptr);
        ASSERT_EQ(QXA_create(thread_), 0);
        Adapter::setScript(kScript, record);
        QXA_CORE_TDMAdapater_setExtension(Adapter::table());
        ASSERT_EQ(QXA_start(), 0);
        g_watch = Watch{};
        ASSERT_EQ(QXA_registerConnUrlObserver(watchUrl, &g_watch), 0);
    }

    void TearDown() override {
        QXA_stop();
        tavi::test::dm::dropProtocolContexts();
        QXA_destroy();
        TG_PL_Thread_destroy(thread_);
    }

    static void drive(Exchange &x) {
        ASSERT_EQ(Adapter::start(x), 0);
        ASSERT_TRUE(Adapter::finish(x)) << "the exchange did not end";
    }

    static inline jobject proxy_ = nullptr;
    TG_PL_Thread *thread_ = nullptr;
};

TEST_F(LawConnUrl, TheObserverSendsTheAccountsConnectionToTheLoopbackServer) {
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "A\r\n0123456789\r\n3\r\nend\r\n0\r\n\r\n";
    for (const bool download : {false, true}) {
        SCOPED_TRACE(download ? "download" : "DM session");
        HttpServer server({HttpReply{chunked, {}}});
        g_watch.seen.clear();
        g_watch.target = server.url("");
        Exchange x;
        x.url = kAccountAddress;
        x.download = download;
        drive(x);
        EXPECT_EQ(x.openResult, 0);
        EXPECT_EQ(g_watch.seen, std::vector<std::string>{"http://dm.invalid:8080"});
        EXPECT_EQ(x.status, 200u);
        EXPECT_EQ(x.received, "0123456789end");
        ASSERT_EQ(server.requests(), 1);
        const std::string request = server.lastRequest();
        EXPECT_EQ(request.rfind("GET /dm?x HTTP/1.1\r\n", 0), 0u) << request;
    }
}

TEST_F(LawConnUrl, AnObserverThatRefusesStopsTheOpenBeforeAnyConnection) {
    HttpServer server({HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {}}});
    g_watch.target = server.url("");
    g_watch.result = kQxaTransportFatal;
    Exchange x;
    x.url = kAccountAddress;
    drive(x);
    EXPECT_EQ(x.openResult, kQxaTransportFatal);
    EXPECT_EQ(g_watch.seen.size(), 1u);
    EXPECT_EQ(server.requests(), 0);
    for (const uint32_t type : x.ran) {
        EXPECT_NE(type, static_cast<uint32_t>(TDM_TRG_COMM_OPENED));
        EXPECT_NE(type, static_cast<uint32_t>(TDM_TRG_COMM_BROKEN)) << "the Java open never ran";
    }
}

// An empty "./Ext/DMProxy" or "./Ext/DLProxy" is stored as "": that is no proxy, so the request
// line toward the origin server is origin-form and the Java side gets no proxy. A real proxy
// keeps the absolute form and reaches the Java side.
TEST_F(LawConnUrl, AnEmptyProxyIsNoProxyAndARealOneKeepsTheAbsoluteForm) {
    for (const char *proxy : {"", "10.0.0.1:8080"}) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::string(download ? "download" : "DM session") + ", proxy \"" + proxy +
                         "\"");
            ASSERT_EQ(download ? QXA_Config_setDLProxy(proxy) : QXA_Config_setDMProxy(proxy), 0);
            HttpServer server({HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", {}}});
            g_watch.target = server.url("");
            Exchange x;
            x.url = kAccountAddress;
            x.download = download;
            drive(x);
            EXPECT_EQ(x.received, "ok");
            const bool set = proxy[0] != '\0';
            EXPECT_EQ(x.javaProxy, set ? proxy : "(null)");
            // The observer moved the connection, and with it the absolute URL, to the server.
            const std::string target = set ? server.url("/dm?x") : "/dm?x";
            ASSERT_EQ(server.requests(), 1);
            EXPECT_EQ(server.lastRequest().rfind("GET " + target + " HTTP/1.1\r\n", 0), 0u)
                << server.lastRequest();
        }
    }
}

TEST_F(LawConnUrl, AnUnregisteredObserverIsNotAsked) {
    HttpServer server({HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", {}}});
    ASSERT_EQ(QXA_unregisterConnUrlObserver(), 0);
    Exchange x;
    x.url = server.url("/plain");
    drive(x);
    EXPECT_TRUE(g_watch.seen.empty());
    EXPECT_EQ(x.received, "ok");
}

}  // namespace
