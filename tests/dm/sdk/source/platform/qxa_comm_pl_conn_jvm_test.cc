// Tests of the connection layer inside a real Java VM: the proxy fixture opens real sockets to a
// loopback server, and a faulty proxy throws, miscounts or ends its own registration. Every
// operation's outcome is checked through the observer events it reported before it returned:
// which callbacks, in which order, with which connection id and error, and how often.
#include "dm/sdk/source/platform/qxa_comm_pl_conn.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/platform/jnu.h"
#include "tests/dm/support/build_paths.h"
#include "tests/support/http_server.h"
#include "tests/support/jvm_host.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::env;
using tavi::test::HttpReply;
using tavi::test::HttpServer;

// Expected whenever Java's answer can't be used: an exception message that is no number or is "0",
// a receive count larger than the buffer, or an init that yields no connection object.
constexpr int kMalformed = 0x10;

// The observer events of one context, as text: "init", "open 3", "transport 3",
// "broken 3 25347", "closed 3", "term".
struct Recorder {
    // Appended in call order without a lock, so the callbacks must come from one thread at a time.
    // Tests that loop over cases clear it at the start of each one.
    std::vector<std::string> events;
    uint16_t answer = 0;  // what every callback returns
};

// The layer hands back the context pointer stored as the first member of the observer, which
// observerOf sets to the Recorder.
Recorder *rec(void *context) { return static_cast<Recorder *>(context); }
uint16_t onInit(void *c) {
    rec(c)->events.push_back("init");
    return rec(c)->answer;
}
uint16_t onOpen(void *c, int32_t id) {
    rec(c)->events.push_back("open " + std::to_string(id));
    return rec(c)->answer;
}
uint16_t onTransport(void *c, int32_t id) {
    rec(c)->events.push_back("transport " + std::to_string(id));
    return rec(c)->answer;
}
// The error arrives as a signed 16-bit value and is widened through uint16_t, so a code above
// 0x7FFF prints as a positive number: 0x8001 gives 32769, not -32767. broken() takes a plain int
// and relies on this.
uint16_t onBrokenEx(void *c, int32_t id, int16_t error) {
    rec(c)->events.push_back("broken " + std::to_string(id) + " " +
                             std::to_string(static_cast<uint16_t>(error)));
    return rec(c)->answer;
}
uint16_t onClosed(void *c, int32_t id) {
    rec(c)->events.push_back("closed " + std::to_string(id));
    return rec(c)->answer;
}
uint16_t onTerm(void *c) {
    rec(c)->events.push_back("term");
    return rec(c)->answer;
}

// The members are set by position. The slot between onTransport and onBrokenEx stays null, so
// failures can be recorded through onBrokenEx alone. The observer keeps only the address of r,
// which must outlive it.
QXA_CommObserver observerOf(Recorder *r) {
    return QXA_CommObserver{r, onInit, onOpen, onTransport, nullptr, onBrokenEx, onClosed, onTerm};
}

// Must give the same text as onBrokenEx, because the tests compare whole event strings.
std::string broken(int id, int error) {
    return "broken " + std::to_string(id) + " " + std::to_string(error);
}

// A port on 127.0.0.1 that nothing listens on.
uint16_t closedPort() {
    // The zeroed address leaves the port at 0, so bind lets the kernel pick a free one and
    // getsockname reads it back in network byte order. The socket is closed without ever
    // listening, so a connect is refused unless another process takes the port in the meantime.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

std::string hostOf(const HttpServer &server) { return server.url(""); }

// Each test gets its own registered proxy, recorder, observer and parameters, while the Java
// classes are looked up once for the suite. The registered object is a FaultyCommConnProxy even in
// the tests with real exchanges; its faults are off until setFault, setFlag or fakeReceive turns
// them on.
class ConnLayer : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        tavi::test::loadNative(TDM_TESTLIB_PATH);
        JNU_SetJVM(tavi::test::jvm());
        proxyClass = tavi::test::findClass("com/tallgrass/qxa/comm/CommConnProxy");
        faultyClass = tavi::test::findClass("com/tallgrass/qxa/comm/FaultyCommConnProxy");
        rawClass = tavi::test::findClass("com/tallgrass/qxa/comm/CommRawConnection");
        JNIEnv *e = env();
        e->CallStaticVoidMethod(proxyClass, e->GetStaticMethodID(proxyClass, "initIDs", "()V"));
        // A Java exception left pending here would make most later JNI calls illegal, so the suite
        // setup ends at once.
        ASSERT_FALSE(e->ExceptionCheck());
    }

    // A new object for each test means that faults, flags and the call log of an earlier test
    // can't leak into this one.
    void SetUp() override { proxy = registerNew(faultyClass); }

    // Some tests have already called unregister themselves, so destroyInstance must also succeed
    // when it is called a second time. It runs before the global reference is deleted because the
    // call needs the object.
    void TearDown() override {
        JNIEnv *e = env();
        unregister();
        e->DeleteGlobalRef(proxy);
        // The timeout is a static Java field and would outlast the test that changed it:
        // PeersThatFail sets 300, and this puts 2000 back for the next test.
        setTimeout("readTimeoutMs", 2000);
        EXPECT_FALSE(e->ExceptionCheck());
    }

    // Creates the object and makes it the registered instance through initInstance. The caller
    // owns the returned global reference and must delete it. A local reference would not do, since
    // it is valid only in the thread that made it and one test uses the proxy from a second
    // thread.
    static jobject registerNew(jclass cls) {
        JNIEnv *e = env();
        jobject local = e->NewObject(cls, e->GetMethodID(cls, "<init>", "()V"));
        jobject global = e->NewGlobalRef(local);
        e->DeleteLocalRef(local);
        callVoid(global, "initInstance");
        return global;
    }
    // A thrown exception fails the test under the method's name, but the test goes on.
    static void callVoid(jobject object, const char *name) {
        jboolean thrown = JNI_FALSE;
        JNU_CallMethodByName(env(), &thrown, object, name, "()V");
        EXPECT_FALSE(thrown) << name;
    }
    void unregister() { callVoid(proxy, "destroyInstance"); }

    static void setTimeout(const char *name, int ms) {
        JNIEnv *e = env();
        e->SetStaticIntField(rawClass, e->GetStaticFieldID(rawClass, name, "I"), ms);
    }
    // Makes the named Java method throw an exception with this message. The layer reads the
    // message as a decimal code, so "25347" comes out as error 25347. The fault stays on the proxy
    // until the next setFault replaces it.
    void setFault(const char *method, const char *message) {
        JNIEnv *e = env();
        jstring m = e->NewStringUTF(method), t = e->NewStringUTF(message);
        e->SetObjectField(proxy, e->GetFieldID(faultyClass, "throwIn", "Ljava/lang/String;"), m);
        e->SetObjectField(proxy, e->GetFieldID(faultyClass, "message", "Ljava/lang/String;"), t);
        e->DeleteLocalRef(m);
        e->DeleteLocalRef(t);
    }
    void setFlag(const char *name, bool value) {
        JNIEnv *e = env();
        e->SetBooleanField(proxy, e->GetFieldID(faultyClass, name, "Z"), value);
    }
    // Makes the proxy answer a receive with this count instead of reading a socket, so a test can
    // receive without opening a connection first. The count is passed on unchecked, which allows
    // values outside the buffer.
    void fakeReceive(int count) {
        JNIEnv *e = env();
        setFlag("fakeReceive", true);
        e->SetIntField(proxy, e->GetFieldID(faultyClass, "receiveCount", "I"), count);
    }
    // The log of the methods that reached this Java object, in order and separated by blanks, such
    // as "init open". An empty string means that the layer never called it.
    static std::string calls(jobject faulty) {
        JNIEnv *e = env();
        jboolean thrown = JNI_FALSE;
        jobject builder =
            JNU_GetFieldByName(e, &thrown, faulty, "calls", "Ljava/lang/StringBuilder;").l;
        auto text = static_cast<jstring>(
            JNU_CallMethodByName(e, &thrown, builder, "toString", "()Ljava/lang/String;").l);
        const char *chars = e->GetStringUTFChars(text, nullptr);
        std::string out(chars);
        e->ReleaseStringUTFChars(text, chars);
        e->DeleteLocalRef(text);
        e->DeleteLocalRef(builder);
        return out;
    }
    static std::string stringField(jobject object, const char *name) {
        JNIEnv *e = env();
        jboolean thrown = JNI_FALSE;
        auto text = static_cast<jstring>(
            JNU_GetFieldByName(e, &thrown, object, name, "Ljava/lang/String;").l);
        // Null has its own text so that a test can tell it from an empty string, and it has to be
        // caught here because GetStringUTFChars needs a real string.
        if (text == nullptr) return "(null)";
        const char *chars = e->GetStringUTFChars(text, nullptr);
        std::string out(chars);
        e->ReleaseStringUTFChars(text, chars);
        e->DeleteLocalRef(text);
        return out;
    }

    // A context with a connection open to the server (null when either step failed).
    QXA_Comm_PL_ConnContext *openTo(const HttpServer &server, int32_t *id) {
        QXA_Comm_PL_ConnContext *context = nullptr;
        if (QXA_Comm_PL_Conn_init(&context, &observer, &params) != 0) return nullptr;
        if (QXA_Comm_PL_Conn_open(context, id, hostOf(server).c_str()) != 0 || *id <= 0) {
            // The caller gets null and could not end the context, so it is ended here.
            QXA_Comm_PL_Conn_term(context);
            return nullptr;
        }
        return context;
    }

    // Receives until the layer reports a failure; the bytes received before it.
    std::string receiveAll(QXA_Comm_PL_ConnContext *context, int32_t id, int bufferSize = 7) {
        std::string out;
        // The small default size forces many receives: the 50-byte response of the exchange test
        // needs at least eight with 7 bytes each.
        std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
        // The bound turns a layer that never reports the end into a test failure instead of a
        // hang.
        for (int round = 0; round < 10000; ++round) {
            int32_t length = 0;
            // A failed receive still returns 0 as long as the observer accepts the report. The
            // failure shows as a negative length, so the loop ends on the length and not on the
            // result.
            EXPECT_EQ(QXA_Comm_PL_Conn_receive(context, id, buffer.data(), bufferSize, &length), 0);
            if (length < 0) return out;
            out.append(reinterpret_cast<char *>(buffer.data()), static_cast<size_t>(length));
        }
        ADD_FAILURE() << "receive never ended";
        return out;
    }

    static inline jclass proxyClass = nullptr;
    static inline jclass faultyClass = nullptr;
    static inline jclass rawClass = nullptr;
    jobject proxy = nullptr;
    Recorder recorder;
    // Holds the address of recorder, which is declared before it and lives as long as the fixture.
    // Contexts must therefore be ended before the test is over.
    QXA_CommObserver observer = observerOf(&recorder);
    // By position: no proxy, the user agent, proxy authentication level 0, no proxy credentials,
    // and as the last value the flag that Java sees as isHttpsMandatory.
    QXA_Comm_PL_ConnParams params{nullptr, "Agent/1.0 ", 0, nullptr, 30000, 1};
};

TEST_F(ConnLayer, ExchangeReportsEachStepAndAPeerCloseOnce) {
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world";
    HttpServer server({HttpReply{response, {3, 20, 40}}});
    QXA_Comm_PL_ConnContext *context = nullptr;
    ASSERT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &params), 0);
    ASSERT_NE(context, nullptr);
    // No proxy, no proxy credentials: two nulls; the flag as a boolean.
    EXPECT_EQ(stringField(context->connection, "proxy"), "(null)");
    EXPECT_EQ(stringField(context->connection, "proxyUsernamePassword"), "(null)");
    EXPECT_EQ(stringField(context->connection, "userAgent"), "Agent/1.0 ");
    jboolean thrown = JNI_FALSE;
    EXPECT_TRUE(JNU_GetFieldByName(env(), &thrown, context->connection, "isHttpsMandatory", "Z").z);

    // Starts below zero so that the check for a positive id proves that open wrote it.
    int32_t id = -5;
    ASSERT_EQ(QXA_Comm_PL_Conn_open(context, &id, hostOf(server).c_str()), 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(stringField(context->connection, "lastUrl"), hostOf(server));
    const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(QXA_Comm_PL_Conn_send(context, id, reinterpret_cast<const uint8_t *>(request.data()),
                                    static_cast<int32_t>(request.size())),
              0);
    EXPECT_EQ(receiveAll(context, id), response);
    EXPECT_EQ(server.lastRequest(), request);
    QXA_Comm_PL_Conn_close(context, id);
    EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);

    const std::string t = "transport " + std::to_string(id);
    std::vector<std::string> expected{"init", "open " + std::to_string(id), t};
    // Every receive that brought bytes reported a transport, the end of the stream one failure.
    size_t transports = 0;
    // How many receives the response takes depends on how the bytes arrive, so the expected list
    // is built from the count found. The first transport belongs to the send, hence at least two.
    // Comparing the whole list still proves that all transports lie in one run between the open
    // and the failure.
    for (const std::string &event : recorder.events) transports += event == t;
    ASSERT_GE(transports, 2u);
    for (size_t i = 1; i < transports; ++i) expected.push_back(t);
    expected.push_back(broken(id, kQxaCommNonFatalFirst));
    expected.push_back("closed " + std::to_string(id));
    expected.push_back("term");
    EXPECT_EQ(recorder.events, expected);
}

// The receives of a connection read into one Java array while the buffer size stays; a new size
// gets an array of its own length (Java reads up to the array's length).
TEST_F(ConnLayer, ReceivesReuseOneJavaArrayPerBufferSize) {
    std::string body(5000, 'r');
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    HttpServer server({HttpReply{response, {}}});
    int32_t id = -1;
    QXA_Comm_PL_ConnContext *context = openTo(server, &id);
    ASSERT_NE(context, nullptr);
    const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(QXA_Comm_PL_Conn_send(context, id, reinterpret_cast<const uint8_t *>(request.data()),
                                    static_cast<int32_t>(request.size())),
              0);
    std::vector<uint8_t> buffer(100);
    std::string received;
    // Twenty receives of at most 100 bytes take at most 2000 of the 5041 bytes, so none of them
    // can meet the end of the stream and each must bring data.
    for (int i = 0; i < 20; ++i) {
        int32_t length = 0;
        ASSERT_EQ(QXA_Comm_PL_Conn_receive(context, id, buffer.data(), 100, &length), 0);
        ASSERT_GT(length, 0);
        received.append(reinterpret_cast<char *>(buffer.data()), static_cast<size_t>(length));
    }
    jboolean thrown = JNI_FALSE;
    EXPECT_EQ(JNU_GetFieldByName(env(), &thrown, context->connection, "receiveArrays", "I").i, 1);
    // Another size: one more array, and the bytes go on where they were.
    received += receiveAll(context, id, 64);
    EXPECT_EQ(JNU_GetFieldByName(env(), &thrown, context->connection, "receiveArrays", "I").i, 2);
    EXPECT_EQ(received, response);
    QXA_Comm_PL_Conn_close(context, id);
    EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
}

TEST_F(ConnLayer, ProxySettingsReachJava) {
    // The connection is never opened, so nothing needs to listen on the proxy port. The test
    // follows the values into the Java fields, where the missing user agent must stay null and not
    // become an empty string.
    QXA_Comm_PL_ConnParams withProxy{"127.0.0.1:3128", nullptr, 1, "dXNlcjpwdw==", 500, 0};
    QXA_Comm_PL_ConnContext *context = nullptr;
    ASSERT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &withProxy), 0);
    EXPECT_EQ(stringField(context->connection, "proxy"), "127.0.0.1:3128");
    EXPECT_EQ(stringField(context->connection, "proxyUsernamePassword"), "dXNlcjpwdw==");
    EXPECT_EQ(stringField(context->connection, "userAgent"), "(null)");
    jboolean thrown = JNI_FALSE;
    EXPECT_EQ(JNU_GetFieldByName(env(), &thrown, context->connection, "proxyAuthLevel", "I").i, 1);
    EXPECT_FALSE(
        JNU_GetFieldByName(env(), &thrown, context->connection, "isHttpsMandatory", "Z").z);
    EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"init", "term"}));
}

TEST_F(ConnLayer, PeersThatFail) {
    // The layer passes on raw bytes and does not hold them against Content-Length. A timeout, a
    // body cut short and an early close therefore all end the same way: the bytes that came, then
    // one failure with the same code.
    struct Case {
        const char *name;
        HttpReply reply;
        std::string received;  // what arrives before the one failure
    };
    // The stalled server stays silent for 5000 ms, so the read must end through this shorter
    // timeout.
    setTimeout("readTimeoutMs", 300);
    const std::string body(100, 'b');
    const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body;
    HttpReply stalled{"", {}};
    stalled.stallMs = 5000;
    HttpReply cut{whole, {}};
    // The whole reply has 140 bytes, 40 of headers and 100 of body. Closing at 90 lets half of the
    // body through, while the dribbled reply below ends after 60 bytes, 20 of them body.
    cut.closeAt = whole.size() - 50;
    HttpReply dribble{whole.substr(0, 60), {}};
    dribble.byteByByte = true;
    dribble.pauseUs = 200;
    const Case cases[] = {
        {"stalled server", stalled, ""},
        {"close in the middle of the body", cut, whole.substr(0, whole.size() - 50)},
        {"one byte a write, then a close", dribble, whole.substr(0, 60)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.events.clear();
        HttpServer server({c.reply});
        QXA_Comm_PL_ConnContext *context = nullptr;
        ASSERT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &params), 0);
        int32_t id = -1;
        ASSERT_EQ(QXA_Comm_PL_Conn_open(context, &id, hostOf(server).c_str()), 0);
        const uint8_t request[] = "GET / HTTP/1.1\r\n\r\n";
        // The size less one leaves out the terminating zero of the literal.
        ASSERT_EQ(QXA_Comm_PL_Conn_send(context, id, request, sizeof request - 1), 0);
        EXPECT_EQ(receiveAll(context, id, 16), c.received);
        QXA_Comm_PL_Conn_close(context, id);
        EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
        size_t failures = 0;
        for (const std::string &event : recorder.events) failures += event.rfind("broken", 0) == 0;
        EXPECT_EQ(failures, 1u);
        ASSERT_GE(recorder.events.size(), 3u);
        // The number of transports before the failure varies from run to run, so just the last
        // three events are compared by position.
        EXPECT_EQ(recorder.events[recorder.events.size() - 3], broken(id, kQxaCommNonFatalFirst));
        EXPECT_EQ(recorder.events[recorder.events.size() - 2], "closed " + std::to_string(id));
        EXPECT_EQ(recorder.events.back(), "term");
    }
}

TEST_F(ConnLayer, RefusedPortGivesTheFailedOpenId) {
    QXA_Comm_PL_ConnContext *context = nullptr;
    ASSERT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &params), 0);
    int32_t id = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort());
    // A refused connection is not an error result. Open returns 0, stores the id 999 and reports
    // the failure under that id. Closing 999 still gives a "closed" event, although no "open" came
    // before it.
    EXPECT_EQ(QXA_Comm_PL_Conn_open(context, &id, url.c_str()), 0);
    EXPECT_EQ(id, 999);
    QXA_Comm_PL_Conn_close(context, id);
    EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"init", broken(999, kQxaCommNonFatalFirst),
                                                         "closed 999", "term"}));
}

TEST_F(ConnLayer, JavaExceptionsBecomeCodes) {
    // Where an exception ends up depends on the method. From init it becomes the result, with no
    // context and no events. From open, send or receive it becomes a "broken" event while the call
    // returns 0. From close or term it is dropped and the events are those of a normal run. A
    // message of "0" counts as malformed, since 0 as a code would read as success.
    struct Case {
        const char *method;
        const char *message;
        uint16_t initResult;
        // "#" stands for the id open gave, "@" for the id given to send and receive.
        std::vector<std::string> events;
    };
    const std::string brokenAt = "broken @ ";
    const Case cases[] = {
        {"init", "25347", kQxaCommNonFatalFirst, {}},
        {"init", "not a number", kMalformed, {}},
        {"init", "0", kMalformed, {}},
        {"open", "25346", 0, {"init", broken(999, kQxaTransportFatal), "closed 999", "term"}},
        {"open", "busy", 0, {"init", broken(999, kMalformed), "closed 999", "term"}},
        {"send", "25347", 0, {"init", "open #", brokenAt + "25347", "closed #", "term"}},
        {"receive",
         "16",
         0,
         {"init", "open #", "transport @", brokenAt + "16", "closed #", "term"}},
        {"close", "x", 0, {"init", "open #", "transport @", "transport @", "closed #", "term"}},
        {"term", "x", 0, {"init", "open #", "transport @", "transport @", "closed #", "term"}},
    };
    HttpServer server({HttpReply{"HTTP/1.1 200 OK\r\n\r\n", {}}});
    // Differs on purpose from the id that open gives. The events must carry the id passed to send
    // and receive, and the bytes still arrive under it.
    constexpr int32_t kReportId = 77;
    for (const Case &c : cases) {
        const std::string method = c.method;
        SCOPED_TRACE(method + " throws " + c.message);
        recorder.events.clear();
        setFault(c.method, c.message);
        // Starts as a non-null pointer that is no context, so the null check after a failed init
        // proves that init overwrote it.
        auto *context = reinterpret_cast<QXA_Comm_PL_ConnContext *>(&recorder);
        ASSERT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &params), c.initResult);
        // The layer must clear the Java exception before it returns, or the caller's next JNI call
        // would run with it pending.
        EXPECT_FALSE(env()->ExceptionCheck());
        if (c.initResult != 0) {
            EXPECT_EQ(context, nullptr);
            EXPECT_TRUE(recorder.events.empty());
            continue;
        }
        int32_t id = -1;
        ASSERT_EQ(QXA_Comm_PL_Conn_open(context, &id, hostOf(server).c_str()), 0);
        // Each case stops after the method that throws, then goes on to close and term as a caller
        // would.
        if (method != "open") {
            const uint8_t request[] = "GET / HTTP/1.1\r\n\r\n";
            EXPECT_EQ(QXA_Comm_PL_Conn_send(context, kReportId, request, sizeof request - 1), 0);
        }
        if (method != "open" && method != "send") {
            uint8_t buffer[64];
            int32_t length = 0;
            EXPECT_EQ(QXA_Comm_PL_Conn_receive(context, kReportId, buffer, sizeof buffer, &length),
                      0);
            if (method == "receive") {
                EXPECT_EQ(length, -1);
            } else {
                EXPECT_GT(length, 0);
            }
        }
        QXA_Comm_PL_Conn_close(context, id);
        EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
        EXPECT_FALSE(env()->ExceptionCheck());
        // Fills in the ids known only at run time: with kReportId 77, "broken @ 25347" becomes
        // "broken 77 25347".
        std::vector<std::string> expected;
        for (std::string event : c.events) {
            if (size_t at = event.find('#'); at != std::string::npos) {
                event.replace(at, 1, std::to_string(id));
            }
            if (size_t at = event.find('@'); at != std::string::npos) {
                event.replace(at, 1, std::to_string(kReportId));
            }
            expected.push_back(event);
        }
        EXPECT_EQ(recorder.events, expected);
    }
}

TEST_F(ConnLayer, ReceiveCountsOutsideTheBufferAreRefused) {
    struct Case {
        int count;
        std::string event;  // the report of the receive
        int32_t length;
    };
    // The buffer holds 64 bytes, so 64 is the largest count accepted and 65 is refused as
    // malformed. Counts of 0 and -1 are both treated as the end of the stream. Each failure sets
    // the length to -1.
    const Case cases[] = {
        {0, broken(4, kQxaCommNonFatalFirst), -1},
        {-1, broken(4, kQxaCommNonFatalFirst), -1},
        {65, broken(4, kMalformed), -1},
        {64, "transport 4", 64},
        {1, "transport 4", 1},
    };
    QXA_Comm_PL_ConnContext *context = nullptr;
    ASSERT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &params), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        recorder.events.clear();
        fakeReceive(c.count);
        uint8_t buffer[64];
        int32_t length = 0;
        EXPECT_EQ(QXA_Comm_PL_Conn_receive(context, 4, buffer, sizeof buffer, &length), 0);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(recorder.events, std::vector<std::string>{c.event});
    }
    EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
}

TEST_F(ConnLayer, AnswersOfCallbacksAreTheResults) {
    // A callback's answer becomes the result of the operation that made the report. If the answer
    // to "init" is not 0, the layer ends the Java connection itself, which is why the call log
    // shows "init term" without a term by the caller.
    recorder.answer = kQxaCancelled;
    QXA_Comm_PL_ConnContext *context = reinterpret_cast<QXA_Comm_PL_ConnContext *>(&recorder);
    // A refused init: no context is left, and the connection object was ended.
    EXPECT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &params), kQxaCancelled);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(calls(proxy), "init term");
    recorder.answer = 0;
    ASSERT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &params), 0);
    // Set only after init has succeeded. The receive then returns this answer even though its
    // three bytes arrived, and so does term.
    recorder.answer = 0x6405;
    fakeReceive(3);
    uint8_t buffer[8];
    int32_t length = 0;
    EXPECT_EQ(QXA_Comm_PL_Conn_receive(context, 1, buffer, sizeof buffer, &length), 0x6405);
    EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0x6405);
}

TEST_F(ConnLayer, BadCallerInputIsRefusedWithoutReports) {
    HttpServer server({HttpReply{"HTTP/1.1 200 OK\r\n\r\n", {}}});
    int32_t id = -1;
    QXA_Comm_PL_ConnContext *context = openTo(server, &id);
    ASSERT_NE(context, nullptr);
    // Drops the events of openTo, so the list stays empty only if no refused call reports
    // anything.
    recorder.events.clear();
    uint8_t buffer[8] = {};
    // Both start at 5 to show what refused calls write: after the refused opens the id is -1,
    // while refused receives leave the length alone.
    int32_t length = 5;
    int32_t other = 5;
    EXPECT_EQ(QXA_Comm_PL_Conn_open(nullptr, &other, "http://127.0.0.1:1"), kQxaBadArgument);
    EXPECT_EQ(QXA_Comm_PL_Conn_open(context, nullptr, "http://127.0.0.1:1"), kQxaBadArgument);
    EXPECT_EQ(QXA_Comm_PL_Conn_open(context, &other, nullptr), kQxaBadArgument);
    // Bytes the VM does not take as modified UTF-8 never reach it.
    EXPECT_EQ(QXA_Comm_PL_Conn_open(context, &other, "http://\xff\xfe"), kQxaNoMemory);
    EXPECT_EQ(other, -1);
    EXPECT_EQ(QXA_Comm_PL_Conn_send(context, id, buffer, -1), kQxaBadArgument);
    // A null buffer is refused only together with a length above zero; the empty send further down
    // passes null with 0 and succeeds.
    EXPECT_EQ(QXA_Comm_PL_Conn_send(context, id, nullptr, 3), kQxaBadArgument);
    EXPECT_EQ(QXA_Comm_PL_Conn_receive(context, id, buffer, 0, &length), kQxaBadArgument);
    EXPECT_EQ(QXA_Comm_PL_Conn_receive(context, id, nullptr, 8, &length), kQxaBadArgument);
    EXPECT_EQ(QXA_Comm_PL_Conn_receive(context, id, buffer, 8, nullptr), kQxaBadArgument);
    EXPECT_EQ(length, 5);
    EXPECT_TRUE(recorder.events.empty());
    // An empty send is a send.
    EXPECT_EQ(QXA_Comm_PL_Conn_send(context, id, nullptr, 0), 0);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"transport " + std::to_string(id)});
    QXA_Comm_PL_Conn_close(context, id);
    EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
    EXPECT_FALSE(env()->ExceptionCheck());
}

TEST_F(ConnLayer, InitWithoutAConnectionObjectFails) {
    // Init then has no connection object to work with. It must fail before the observer hears of
    // it, so there is neither an "init" event nor a context to end.
    setFlag("noConnection", true);
    QXA_Comm_PL_ConnContext *context = nullptr;
    EXPECT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &params), kMalformed);
    EXPECT_EQ(context, nullptr);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ConnLayer, WithoutAProxyNothingIsMade) {
    unregister();
    QXA_Comm_PL_ConnContext *context = reinterpret_cast<QXA_Comm_PL_ConnContext *>(&recorder);
    EXPECT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &params), kQxaNoContext);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(QXA_Comm_PL_Conn_term(nullptr), 0);
    EXPECT_TRUE(recorder.events.empty());
    // The global reference keeps the object alive after it is unregistered, so its log can still
    // be read.
    EXPECT_EQ(calls(proxy), "");
}

TEST_F(ConnLayer, ProxyDestroyedDuringAConnectionIsReportedOncePerConnection) {
    HttpServer server({HttpReply{"HTTP/1.1 200 OK\r\n\r\n", {}}});
    int32_t id = -1;
    QXA_Comm_PL_ConnContext *context = openTo(server, &id);
    ASSERT_NE(context, nullptr);
    unregister();
    const uint8_t request[] = "GET / HTTP/1.1\r\n\r\n";
    // The send finds no proxy, reports the failure through the observer and returns 0. The receive
    // after it has nothing new to report, so it returns the code itself and sets the length to -1.
    EXPECT_EQ(QXA_Comm_PL_Conn_send(context, id, request, sizeof request - 1), 0);
    uint8_t buffer[16];
    int32_t length = 0;
    EXPECT_EQ(QXA_Comm_PL_Conn_receive(context, id, buffer, sizeof buffer, &length),
              kQxaTransportFatal);
    EXPECT_EQ(length, -1);
    QXA_Comm_PL_Conn_close(context, id);
    int32_t second = 0;
    // A new open counts as a new connection, so the missing proxy is reported once more, this time
    // under the id 999.
    EXPECT_EQ(QXA_Comm_PL_Conn_open(context, &second, hostOf(server).c_str()), 0);
    EXPECT_EQ(second, 999);
    QXA_Comm_PL_Conn_close(context, second);
    EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
    const std::string i = std::to_string(id);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"init", "open " + i, broken(id, kQxaTransportFatal),
                                        "closed " + i, broken(999, kQxaTransportFatal),
                                        "closed 999", "term"}));
    // Only open reached Java; close and term went without it.
    EXPECT_EQ(calls(proxy), "init open");
}

TEST_F(ConnLayer, ProxyDestroyedInsideItsOwnSendFinishesThatSend) {
    HttpServer server({HttpReply{"HTTP/1.1 200 OK\r\n\r\n", {}}});
    int32_t id = -1;
    QXA_Comm_PL_ConnContext *context = openTo(server, &id);
    ASSERT_NE(context, nullptr);
    // The registration ends while the Java send is still running. That send must finish with its
    // "transport" event. The receive is the first call to find the proxy gone, so it makes the one
    // report and returns 0, unlike the receive in the test before.
    setFlag("destroyInSend", true);
    const uint8_t request[] = "GET / HTTP/1.1\r\n\r\n";
    EXPECT_EQ(QXA_Comm_PL_Conn_send(context, id, request, sizeof request - 1), 0);
    uint8_t buffer[16];
    int32_t length = 0;
    EXPECT_EQ(QXA_Comm_PL_Conn_receive(context, id, buffer, sizeof buffer, &length), 0);
    QXA_Comm_PL_Conn_close(context, id);
    EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
    const std::string i = std::to_string(id);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"init", "open " + i, "transport " + i,
                                        broken(id, kQxaTransportFatal), "closed " + i, "term"}));
}

TEST_F(ConnLayer, ALaterInstanceReplacesTheEarlierOne) {
    // There is a single registration and the last initInstance takes it. The earlier proxy gets no
    // call at all, not even a term.
    jobject second = registerNew(faultyClass);
    QXA_Comm_PL_ConnContext *context = nullptr;
    ASSERT_EQ(QXA_Comm_PL_Conn_init(&context, &observer, &params), 0);
    EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
    EXPECT_EQ(calls(proxy), "");
    EXPECT_EQ(calls(second), "init term");
    env()->DeleteGlobalRef(second);
}

TEST_F(ConnLayer, RegistrationChangesWhileTheEngineThreadWorks) {
    std::atomic<bool> done{false};
    // This thread only changes the registration. The layer is called from the test's own thread
    // alone, so the recorder needs no lock.
    std::thread java([&] {
        JNIEnv *e = env();
        jobject other = registerNew(faultyClass);
        for (int i = 0; i < 400 && !done; ++i) {
            callVoid(i % 2 == 0 ? other : proxy, "initInstance");
            callVoid(other, "destroyInstance");
        }
        e->DeleteGlobalRef(other);
        // A native thread that is attached to the VM must detach before it ends, after its last
        // use of JNI.
        tavi::test::jvm()->DetachCurrentThread();
    });
    int made = 0;
    for (int i = 0; i < 400; ++i) {
        QXA_Comm_PL_ConnContext *context = nullptr;
        const uint16_t result = QXA_Comm_PL_Conn_init(&context, &observer, &params);
        // Init may find a proxy or none, depending on the timing, so 0x12 is accepted next to
        // success. Once init has succeeded, term must return 0 even if the registration changed in
        // between.
        ASSERT_TRUE(result == 0 || result == 0x12) << result;
        if (result == 0) {
            made++;
            EXPECT_EQ(QXA_Comm_PL_Conn_term(context), 0);
        }
    }
    // Lets the other thread skip its remaining rounds before the join.
    done = true;
    java.join();
    size_t inits = 0, terms = 0;
    for (const std::string &event : recorder.events) {
        inits += event == "init";
        terms += event == "term";
    }
    // Each context that was made must have reported exactly one "init" and one "term", and a
    // failed init must have reported nothing.
    EXPECT_EQ(inits, static_cast<size_t>(made));
    EXPECT_EQ(terms, static_cast<size_t>(made));
}

}  // namespace
