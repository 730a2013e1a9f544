// The download service over the fixture class in transfer mode: downloads keyed by resolved URL,
// their status while Java transfers and after, the blocking fetches and what they hand out, and a
// fresh transfer after a cancel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "content/net/rj_inet_download.h"
#include "tests/content/net/http_jvm_fixture.h"
#include "tests/content/net/net_test.h"
#include "tests/support/file_util.h"
#include "tests/support/http_server.h"

namespace {

using tavi::test::HttpServer;
using tavi::test::content::HttpJvmTest;
using tavi::test::content::kHello;

class DownloadJvmTest : public HttpJvmTest {
  protected:
    void SetUp() override {
        HttpJvmTest::SetUp();
        downloads_ = new CRJInetDownload(service_);
    }
    void TearDown() override {
        downloads_->Release();
        HttpJvmTest::TearDown();
    }
    // Polls DownloadStatus until it answers something other than "running" (0 and not done).
    int settle(const std::string &url, int *done) {
        int r = 0;
        tavi::test::net::waitFor([&] {
            int got = 0, size = 0;
            *done = 0;
            r = downloads_->DownloadStatus(url.c_str(), &got, &size, done);
            return r != 0 || *done != 0;
        });
        return r;
    }
    std::string take(char *text) { return HttpJvmTest::take(downloads_, text); }

    CRJInetDownload *downloads_ = nullptr;
};

TEST_F(DownloadJvmTest, OneUrlInAnyFormIsOneTransfer) {
    HttpServer server(kHello);
    service_->CurrentUrl() = CPZStr(server.url("/dir/page").c_str());
    const std::string absolute = server.url("/dir/file.bin");
    EXPECT_EQ(downloads_->DownloadRequest("file.bin"), 0);
    EXPECT_EQ(downloads_->DownloadRequest(absolute.c_str()), 0);
    EXPECT_EQ(downloads_->DownloadCount(), 1);
    int done = 0;
    EXPECT_EQ(settle("file.bin", &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(server.lastRequest().rfind("GET /dir/file.bin? ", 0), 0u) << server.lastRequest();
    const std::string name = take(downloads_->CopyDownloadFileName(absolute.c_str()));
    EXPECT_EQ(name.rfind(dir_ + "/", 0), 0u) << name;
    EXPECT_EQ(tavi::test::slurp(name.c_str()), "hello");

    // After a cancel the URL is a new transfer; the old file stays until the URL service goes.
    downloads_->DownloadCancelRequest("file.bin");
    EXPECT_EQ(downloads_->DownloadCount(), 0);
    EXPECT_EQ(tavi::test::slurp(name.c_str()), "hello");
    EXPECT_EQ(downloads_->DownloadRequest(absolute.c_str()), 0);
    EXPECT_EQ(settle(absolute, &done), 0);
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(DownloadJvmTest, UnknownUrlsAnswerTwoAndLeaveTheOutputs) {
    int got = 7, size = 7, done = 7;
    EXPECT_EQ(downloads_->DownloadStatus("http://127.0.0.1:1/none", &got, &size, &done), 2);
    EXPECT_EQ(got + size + done, 21);
    EXPECT_EQ(take(downloads_->CopyDownloadFileName("http://127.0.0.1:1/none")), "");
    downloads_->DownloadSetPriority("http://127.0.0.1:1/none", kRjHttpPriorityHigh);
    downloads_->DownloadCancelRequest("http://127.0.0.1:1/none");
    EXPECT_EQ(calls().find("httpOpen"), std::string::npos);

    // A URL that does not resolve keys nothing: unrelated URLs do not meet in one entry.
    CRJInetCommon bare;
    auto *unresolved = new CRJInetDownload(&bare);
    EXPECT_EQ(unresolved->DownloadRequest("a"), 1);
    EXPECT_EQ(unresolved->DownloadCount(), 0);
    EXPECT_EQ(unresolved->DownloadStatus("b", &got, &size, &done), 2);
    char *name = nullptr;
    EXPECT_EQ(unresolved->GetDownloadFile("a", &name, nullptr), 1);
    EXPECT_STREQ(name, "");
    unresolved->FreeStr(name);
    unresolved->Release();
}

TEST_F(DownloadJvmTest, RunningThenDone) {
    HttpServer server(kHello);
    setBool("holdTransfers", true);
    const std::string url = server.url("/f");
    ASSERT_EQ(downloads_->DownloadRequest(url.c_str()), 0);
    // Java has the whole body but holds its last reports: running, with Java's sizes.
    int got = 0, size = 0, done = 7;
    EXPECT_TRUE(tavi::test::net::waitFor([&] {
        EXPECT_EQ(downloads_->DownloadStatus(url.c_str(), &got, &size, &done), 0);
        EXPECT_EQ(done, 0);
        return got == 5;
    }));
    EXPECT_EQ(size, 5);
    setBool("holdTransfers", false);
    EXPECT_EQ(settle(url, &done), 0);
    EXPECT_EQ(done, 1);
}

int g_waits = 0;
void countWait() { ++g_waits; }

TEST_F(DownloadJvmTest, BlockingFetchesHandOutTheFileAndCancel) {
    const struct {
        const char *what;
        const char *reply;
        int result;
        const char *body;
    } cases[] = {
        {"arrives", kHello, 0, "hello"},
        {"HTTP error",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone", 1, "gone"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HttpServer server(c.reply);
        const std::string url = server.url("/b");
        g_waits = 0;
        char *name = nullptr;
        EXPECT_EQ(downloads_->GetDownloadFile(url.c_str(), &name, &countWait), c.result);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name).rfind(dir_ + "/", 0), 0u) << name;
        EXPECT_EQ(tavi::test::slurp(name), c.body);
        downloads_->FreeStr(name);
        EXPECT_GE(g_waits, 1);
        EXPECT_EQ(downloads_->DownloadCount(), 0);
        EXPECT_EQ(server.requests(), 1);
    }
    // The variants fetch the same way.
    HttpServer server(kHello);
    const std::string url = server.url("/v");
    char *name = nullptr;
    EXPECT_EQ(downloads_->GetDownloadCabinetFile(url.c_str(), &name, nullptr, 1, 2), 0);
    downloads_->FreeStr(name);
    EXPECT_EQ(downloads_->GetFirstDownloadFile(url.c_str(), &name, nullptr), 0);
    downloads_->FreeStr(name);
    EXPECT_EQ(downloads_->GetDownloadJumpProjectFile(url.c_str(), &name, nullptr), 0);
    downloads_->FreeStr(name);
    EXPECT_EQ(server.requests(), 3);
}

// A URL whose transfer did not start stays registered; a blocking fetch of it fails at once
// instead of polling a request that never finishes.
TEST_F(DownloadJvmTest, ABlockingFetchOfARequestThatNeverStartedFails) {
    HttpServer server(kHello);
    const std::string url = server.url("/refused");
    answerBool("httpConnect", false);
    EXPECT_EQ(downloads_->DownloadRequest(url.c_str()), 1);
    EXPECT_EQ(downloads_->DownloadCount(), 1);
    char *name = nullptr;
    EXPECT_EQ(downloads_->GetDownloadFile(url.c_str(), &name, nullptr), 1);
    ASSERT_NE(name, nullptr);
    downloads_->FreeStr(name);
    EXPECT_EQ(downloads_->DownloadCount(), 0);
    EXPECT_EQ(server.requests(), 0);
}

// Java may report result code 2, which reads like an unknown URL: for a registered one the
// blocking fetch stops with 2 instead of polling for ever.
JNIEnv *g_env = nullptr;
jobject g_host = nullptr;
int g_client = 0;
void reportTwo() {
    jclass cls = g_env->GetObjectClass(g_host);
    g_env->CallVoidMethod(g_host, g_env->GetMethodID(cls, "httpSetResultStatus", "(II)V"), g_client,
                          2);
    EXPECT_FALSE(g_env->ExceptionCheck());
    g_env->DeleteLocalRef(cls);
}

TEST_F(DownloadJvmTest, ResultCodeTwoEndsABlockingFetch) {
    HttpServer server(kHello);
    setBool("holdTransfers", true);
    const std::string url = server.url("/two");
    ASSERT_EQ(downloads_->DownloadRequest(url.c_str()), 0);
    const std::string log = calls();
    const size_t at = log.find("httpOpen(0x");
    ASSERT_NE(at, std::string::npos) << log;
    g_env = e_;
    g_host = host_;
    g_client = static_cast<int>(strtol(log.c_str() + at + 9, nullptr, 16));
    char *name = nullptr;
    EXPECT_EQ(downloads_->GetDownloadFile(url.c_str(), &name, &reportTwo), 2);
    EXPECT_EQ(std::string(name).rfind(dir_ + "/", 0), 0u);
    downloads_->FreeStr(name);
    EXPECT_EQ(downloads_->DownloadCount(), 0);
    setBool("holdTransfers", false);
}

}  // namespace
