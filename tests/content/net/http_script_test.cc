// The HTTP script service without a Java host: handles and their refusals, the settings that reach
// the request, the status of a request never started, and the document cookies.
#include <gtest/gtest.h>

#include <string>

#include "content/base/pze_instance.h"
#include "content/net/rj_http_script.h"

namespace {

// Drives the script service on a URL service that was never given an instance, so requests can be
// opened and configured but not started. Each test opens handles through the script service, then
// checks either what the handle calls answer or the request object behind the handle. The script
// service takes its own reference on the URL service, so TearDown drops both of the fixture's
// references and the URL service goes with the last one. Handles sit in a registry outside the
// service, which lets one test look there after the service is gone.
class HttpScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        service_ = new CRJInetCommon();
        script_ = new CRJHttpScript(service_);
    }
    void TearDown() override {
        script_->Release();
        service_->Release();
    }
    // Copies the text before handing it back to the service that gave it out. A null becomes
    // "(null)", so tests can tell a missing text from an empty one.
    std::string take(char *text) {
        std::string s = text != nullptr ? text : "(null)";
        script_->FreeStr(text);
        return s;
    }

    CRJInetCommon *service_ = nullptr;
    CRJHttpScript *script_ = nullptr;
};

TEST_F(HttpScriptTest, BadHandlesTouchNothing) {
    CRJHttpScript other(service_);
    // Live, but opened by another script service on the same URL service, so script_ must refuse
    // it.
    const int foreign = other.HttpOpen("x");
    const int closed = script_->HttpOpen("y");
    script_->HttpClose(closed);
    int socketThing = 0;
    const int socketId = PzeRegisterHandle(PzeHandleKind::Socket, &socketThing);
    const int live = script_->HttpOpen("z");
    for (int h : {0, -1, closed, foreign, socketId, live + 1000}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(script_->CheckInstance(h), nullptr);
        EXPECT_EQ(script_->HttpRequest(h), 0);
        // Filled with sevens so that a write shows: 4 * 7 = 28 afterwards means a refused handle
        // left the outputs as they were.
        int out[4] = {7, 7, 7, 7};
        EXPECT_EQ(script_->HttpGetStatus(h, &out[0], &out[1], &out[2], &out[3]), 0);
        EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 28);
        EXPECT_EQ(take(script_->HttpGetFileName(h)), "");
        EXPECT_EQ(take(script_->HttpGetCookie(h, "c")), "");
        EXPECT_EQ(script_->HttpSetCookie(h, "c", "v", 0), 0);
        // These calls return nothing; their refusal shows after the loop, where script_ still has
        // its one open request and the foreign one is still alive.
        script_->HttpSetFileName(h, "/x");
        script_->HttpAddSendData(h, "a", "1");
        script_->HttpClose(h);
    }
    EXPECT_EQ(script_->OpenCount(), 1);
    EXPECT_NE(other.CheckInstance(foreign), nullptr);
    // The registry holds the address of a local, so the entry has to go before the test returns.
    PzeReleaseHandle(PzeHandleKind::Socket, socketId, &socketThing);
    other.HttpClose(foreign);
}

TEST_F(HttpScriptTest, SettingsReachTheRequest) {
    const int h = script_->HttpOpen("rel/page");
    ASSERT_GT(h, 0);
    // The request object is only borrowed here: the handle keeps it, and the test never releases
    // it.
    CRJHttpClientBase *r = script_->CheckInstance(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(take(r->get_m_Url()), "rel/page");
    // Request defaults: GET, URL-encoded, cache on.
    EXPECT_EQ(r->get_m_Method(), RJHttpMethodGet);
    EXPECT_EQ(r->get_m_Encoding(), RJHttpEncodingUrl);
    // The flag is inverted on the way to the request: 0 turns the cache on, while 1, 2 and -1 turn
    // it off.
    const struct { int noCache, cache; } cache[] = {{1, 0}, {0, 1}, {2, 0}, {-1, 0}};
    for (const auto &c : cache) {
        script_->HttpSetNoCache(h, c.noCache);
        EXPECT_EQ(r->get_m_Cache(), c.cache) << c.noCache;
    }
    // Method 0 reads back as POST, and encoding 5 is stored as given.
    script_->HttpSetMethod(h, 0);
    script_->HttpSetEncoding(h, 5);
    EXPECT_EQ(r->get_m_Method(), RJHttpMethodPost);
    EXPECT_EQ(r->get_m_Encoding(), 5);
    script_->HttpSetFileName(h, "/mine");
    EXPECT_EQ(take(script_->HttpGetFileName(h)), "/mine");
    script_->HttpAddSendData(h, "a", "1");
    script_->HttpAddSendFile(h, "f", "/p");
    script_->HttpSetEncoding(h, RJHttpEncodingPlain);
    // The body is built by this call from the encoding and fields set so far. The plain body is
    // "a=1", without the file added as "f"; once the fields are cleared, encoding again leaves a
    // null body.
    r->EncodeSendData();
    EXPECT_STREQ(r->Body(), "a=1");
    script_->HttpClearSendData(h);
    r->EncodeSendData();
    EXPECT_EQ(r->Body(), nullptr);

    // Never started: all zeros, not done.
    int out[4] = {7, 7, 7, 7};
    // The return value is 0 as for a bad handle, but here the sevens are overwritten with zeros;
    // only the outputs tell the two cases apart.
    EXPECT_EQ(script_->HttpGetStatus(h, &out[0], &out[1], &out[2], &out[3]), 0);
    EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 0);
    // Without a Java host nothing starts.
    EXPECT_EQ(script_->HttpRequest(h), 0);
    EXPECT_EQ(take(script_->HttpGetCookie(h, "c")), "(null)");
    EXPECT_EQ(script_->HttpSetCookie(h, "c", "v", 1), 0);
}

// A script may keep a handle after closing it, so opening the same URL again must not bring the
// old number back to life.
TEST_F(HttpScriptTest, HandlesAreNeverReused) {
    const int a = script_->HttpOpen("a");
    script_->HttpClose(a);
    const int b = script_->HttpOpen("a");
    EXPECT_NE(a, b);
    EXPECT_NE(b, 0);
    EXPECT_NE(b, -1);
    EXPECT_EQ(script_->CheckInstance(a), nullptr);
}

// Both setters answer 0 and the getter answers null even with a document URL in place.
TEST_F(HttpScriptTest, DocumentCookiesAreNotKept) {
    service_->DocumentUrl() = CPZStr("http://h/doc");
    EXPECT_EQ(script_->HttpSetDocumentCookie("c", "v", 0), 0);
    EXPECT_EQ(script_->HttpSetDocumentCookieEx("c", "v", 0, "extra", "rel"), 0);
    EXPECT_EQ(script_->HttpGetDocumentCookie("c"), nullptr);
}

// The service holds the URL service until it goes, and releases its open requests then.
TEST_F(HttpScriptTest, DestructionReleasesEveryRequest) {
    auto *script = new CRJHttpScript(service_);
    // AddRef returns the new count and serves as a probe, so each probe is paired with a Release.
    EXPECT_EQ(service_->AddRef(), 4);  // the test, both services and this call
    service_->Release();
    const int h = script->HttpOpen("a");
    script->HttpOpen("b");
    EXPECT_EQ(service_->AddRef(), 6);  // two requests hold it too
    service_->Release();
    // The last reference to this service: it and its two requests give up three references,
    // leaving the test and script_, so the next probe reads 3.
    script->Release();
    EXPECT_EQ(service_->AddRef(), 3);
    service_->Release();
    EXPECT_EQ(PzeFindHandle(PzeHandleKind::Http, h), nullptr);
    // Starts non-null, so the null afterwards shows that a refused query clears the output.
    void *out = script_;
    PZGUID id{};
    EXPECT_EQ(script_->QueryInterface(id, &out), -1);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
