// The request object that transfers through Java, and the HTTP script service over it, over the
// fixture class in transfer mode; the script thread polls what Java reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "content/net/rj_http_client.h"
#include "content/net/rj_http_script.h"
#include "tests/content/net/http_jvm_fixture.h"
#include "tests/content/net/net_test.h"
#include "tests/support/file_util.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::HttpServer;
using tavi::test::content::HttpJvmTest;

using tavi::test::content::kHello;

TEST_F(HttpJvmTest, FieldsGoInTheQueryOrAsThePostBody) {
    // GET appends a question mark even when there are no fields, giving "/p?", and puts the pairs
    // after it. POST leaves the URL alone and sends the same pairs after the blank line that ends
    // the headers.
    const struct {
        const char *what;
        RJHttpMethodType method;
        bool field;
        const char *requestLine;
        const char *body;  // what the request ends with
    } cases[] = {
        {"GET with a field", RJHttpMethodGet, true, "GET /p?a=1 HTTP/1.1", ""},
        {"GET without fields", RJHttpMethodGet, false, "GET /p? HTTP/1.1", ""},
        {"another method reads as GET", static_cast<RJHttpMethodType>(4), true,
         "GET /p?a=1 HTTP/1.1", ""},
        {"POST", RJHttpMethodPost, true, "POST /p HTTP/1.1", "\r\n\r\na=1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HttpServer server(kHello);
        CRJHttpClient *client = newClient();
        client->set_m_Url(server.url("/p").c_str());
        client->set_m_Method(c.method);
        if (c.field) client->AddSendData("a", "1");
        ASSERT_EQ(client->Request(), 1);
        // Request returns once the transfer has started, while Java reports from a thread of its
        // own. The results below are therefore read after the finished status has arrived.
        ASSERT_TRUE(waitStatus(client, kRjHttpStatusFinished));
        EXPECT_EQ(client->InquireRequestDone(), 1);
        EXPECT_EQ(client->get_m_ErrorCode(), kRjHttpResultOk);
        EXPECT_EQ(client->get_m_TransferredSize(), 5);
        EXPECT_EQ(client->get_m_FileSize(), 5);
        EXPECT_EQ(fileOf(client), "hello");
        const std::string request = server.lastRequest();
        EXPECT_EQ(request.rfind(c.requestLine, 0), 0u) << request;
        const std::string tail = c.body;
        // Compares the end of the request with the expected body. For the GET cases the tail is
        // empty, so this comparison holds trivially and the request line carries the test.
        EXPECT_EQ(request.compare(request.size() - tail.size(), tail.size(), tail), 0) << request;
        client->Release();
        // Reading the call log also empties it, so the next case starts with a clean one.
        calls();
    }
}

TEST_F(HttpJvmTest, AnHttpErrorGivesResultOne) {
    HttpServer server(
        "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone");
    CRJHttpClient *client = newClient();
    client->set_m_Url(server.url("/missing").c_str());
    ASSERT_EQ(client->Request(), 1);
    // An HTTP error still ends in the finished status, because the transfer itself completed. The
    // failure shows in the error code alone, so a caller has to look at both.
    ASSERT_TRUE(waitStatus(client, kRjHttpStatusFinished));
    EXPECT_EQ(client->get_m_ErrorCode(), 1);
    client->Release();
}

TEST_F(HttpJvmTest, ProgressIsPolledWhileJavaHoldsTheEnd) {
    HttpServer server(kHello);
    setBool("holdTransfers", true);
    CRJHttpClient *client = newClient();
    client->set_m_Url(server.url("/p").c_str());
    ASSERT_EQ(client->Request(), 1);
    // Status 3 is as far as the held transfer gets: the sizes already show the whole body of 5
    // bytes, yet InquireRequestDone answers 0. Completion depends on the status and not on the
    // byte counts.
    ASSERT_TRUE(waitStatus(client, 3));
    EXPECT_EQ(client->get_m_TransferredSize(), 5);
    EXPECT_EQ(client->InquireRequestDone(), 0);
    // A new request starts from status 0 and closes the first transfer.
    HttpServer second(kHello);
    client->set_m_Url(second.url("/q").c_str());
    // Empties the log of the first request, so that what is read after the second begins with the
    // calls that one makes. The first of them must be the close of the old connection.
    calls();
    // Let go before the second request, because that one is expected to run to its end.
    setBool("holdTransfers", false);
    ASSERT_EQ(client->Request(), 1);
    const std::string log = calls();
    EXPECT_EQ(log.rfind("httpClose(http#", 0), 0u) << log;
    ASSERT_TRUE(waitStatus(client, kRjHttpStatusFinished));
    EXPECT_EQ(second.lastRequest().rfind("GET /q? ", 0), 0u);
    client->Release();
}

TEST_F(HttpJvmTest, NoConnectionOrARefusedOneStartsNothing) {
    HttpServer server(kHello);
    CRJHttpClient *client = newClient();
    client->set_m_Url(server.url("/p").c_str());
    // Java returns no connection object, so Request must stop there, before httpConnect is called
    // on nothing.
    answer("httpOpen", nullptr);
    EXPECT_EQ(client->Request(), 0);
    EXPECT_FALSE(client->Running());
    std::string log = calls();
    EXPECT_EQ(log.find("httpConnect"), std::string::npos) << log;
    forget("httpOpen");

    // A refused connection is closed at once, not kept until the next request.
    answerBool("httpConnect", false);
    EXPECT_EQ(client->Request(), 0);
    EXPECT_FALSE(client->Running());
    EXPECT_EQ(client->Connection(), nullptr);
    log = calls();
    EXPECT_NE(log.find("httpConnect(http#"), std::string::npos) << log;
    EXPECT_NE(log.find("httpClose(http#"), std::string::npos) << log;
    forget("httpConnect");
    client->Release();
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(HttpJvmTest, ReportsForAnotherOrADestroyedClientChangeNothing) {
    CRJHttpClient *gone = newClient();
    CRJHttpClient *live = newClient();
    // The id is read before the release, since the object is gone afterwards. It differs from 0
    // and -1, the two other ids tried below, so the loop covers three distinct cases.
    const int32_t goneId = gone->Handle();
    ASSERT_NE(goneId, 0);
    EXPECT_NE(goneId, -1);
    EXPECT_NE(live->Handle(), goneId);
    gone->Release();
    // From a Java thread, as the host reports.
    jmethodID report = method("httpSetConnectionStatus", "(IIII)V");
    jmethodID result = method("httpSetResultStatus", "(II)V");
    // The reported values are all nonzero, so if one of these ids were matched to the live client,
    // its sum below would no longer be 0.
    for (int32_t id : {goneId, 0, -1}) {
        e_->CallVoidMethod(host_, report, id, 9, 1, 1);
        noException();
        e_->CallVoidMethod(host_, result, id, 1);
        noException();
    }
    EXPECT_EQ(live->get_m_Status() + live->get_m_ErrorCode() + live->get_m_FileSize(), 0);
    // The arguments after the id are the status, the bytes transferred and the total size, so 4, 2
    // and 10 must arrive in that order. This also shows that the earlier silence was due to the
    // ids and not to a dead report path.
    e_->CallVoidMethod(host_, report, live->Handle(), 4, 2, 10);
    noException();
    e_->CallVoidMethod(host_, result, live->Handle(), 7);
    noException();
    EXPECT_EQ(live->get_m_Status(), 4);
    EXPECT_EQ(live->get_m_TransferredSize(), 2);
    EXPECT_EQ(live->get_m_FileSize(), 10);
    EXPECT_EQ(live->get_m_ErrorCode(), 7);
    live->Release();
}

TEST_F(HttpJvmTest, CredentialsGoToJavaOnlyAsByteArrays) {
    // Begins capturing before the client exists and is examined after its release, so messages
    // from setting up, transferring and destroying are covered.
    tavi::test::LogCapture log;
    HttpServer server(kHello);
    CRJHttpClient *client = newClient();
    client->set_m_Url(server.url("/p").c_str());
    client->set_m_User("usr");
    client->set_m_Password("pw!");
    client->set_m_FileName((dir_ + "/target").c_str());
    // Switches the cache off, which appears as the closing "false" in the recorded httpOpen call.
    client->set_m_Cache(0);
    ASSERT_EQ(client->Request(), 1);
    const std::string open = calls();
    // usr and pw! as hex bytes, then no post data, GET and no cache.
    EXPECT_NE(open.find("[75 73 72], [70 77 21], null, 0x1, false)"), std::string::npos) << open;
    ASSERT_TRUE(waitStatus(client, kRjHttpStatusFinished));
    EXPECT_EQ(tavi::test::slurp((dir_ + "/target").c_str()), "hello");
    client->Release();
    EXPECT_FALSE(log.contains("usr")) << log.dump();
    EXPECT_FALSE(log.contains("pw!")) << log.dump();
}

// A client destroyed while Java keeps reporting from its thread: no report lands after the id is
// gone (checked by the sanitizers).
TEST_F(HttpJvmTest, DestroyingAClientWhileJavaReportsIsSafe) {
    // Whether a report overlaps the destruction is a matter of timing, so the attempt is repeated
    // with a new client and a new thread.
    for (int round = 0; round < 50; ++round) {
        CRJHttpClient *client = newClient();
        // Kept in a local because the reporter goes on using the id after the client has been
        // deleted.
        const int32_t id = client->Handle();
        std::atomic<bool> stop{false};
        std::thread reporter([&] {
            // A JNIEnv belongs to a single thread, so the reporter gets its own instead of
            // borrowing e_ from the test thread.
            JNIEnv *e = tavi::test::env();
            jclass cls = e->GetObjectClass(host_);
            jmethodID report = e->GetMethodID(cls, "httpSetConnectionStatus", "(IIII)V");
            while (!stop.load()) {
                e->CallVoidMethod(host_, report, id, 3, 1, 2);
                // With an exception pending, further JNI method calls are not allowed, so the loop
                // ends here.
                if (e->ExceptionCheck()) break;
            }
            e->DeleteLocalRef(cls);
        });
        // Gives the reporter a moment to get going, so that the release is likely to fall among
        // its calls.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The release comes before the stop flag on purpose: reports must still be arriving while
        // the client goes away. The join then has to finish before the flag and the id leave
        // scope, as the thread uses both by reference.
        client->Release();
        stop = true;
        reporter.join();
    }
}

// A script's request: HttpGetStatus on this thread polls what Java reports from its own, until
// the transfer is done; the target is a temporary file of the instance.
TEST_F(HttpJvmTest, AScriptPollsItsRequestUntilDone) {
    HttpServer server(kHello);
    CRJHttpScript *script = new CRJHttpScript(service_);
    const int h = script->HttpOpen(server.url("/s").c_str());
    // The plus must reach the server as %2B, since a bare plus in a query is commonly read as a
    // space.
    script->HttpAddSendData(h, "q", "1+1");
    ASSERT_EQ(script->HttpRequest(h), 1);
    // All four start at -1, a value the test does not expect back, so the error code of 0 below
    // proves that HttpGetStatus wrote it.
    int error = -1, status = -1, size = -1, got = -1;
    ASSERT_TRUE(tavi::test::net::waitFor(
        [&] { return script->HttpGetStatus(h, &error, &status, &size, &got) != 0; }));
    EXPECT_EQ(status, kRjHttpStatusFinished);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(server.lastRequest().rfind("GET /s?q=1%2B1 ", 0), 0u) << server.lastRequest();
    // Fetched while the handle is still open. The returned text is the caller's and goes back
    // through the FreeStr of the script.
    char *name = script->HttpGetFileName(h);
    EXPECT_EQ(std::string(name).rfind(dir_ + "/", 0), 0u) << name;
    EXPECT_EQ(tavi::test::slurp(name), "hello");
    script->FreeStr(name);
    script->HttpClose(h);
    EXPECT_NE(calls().find("httpClose(http#"), std::string::npos);
    script->Release();
}

}  // namespace
