// The internet service over an instance whose callback object resolves URLs through the fixture
// class: the current and document URLs, the services it hands out, and the end of the temporary
// files with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "content/net/rj_inet.h"
#include "tests/content/net/http_jvm_fixture.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::content::HttpJvmTest;

class InetJvmTest : public HttpJvmTest {
  protected:
    void SetUp() override {
        HttpJvmTest::SetUp();
        inet_ = new CRJInet();
        inet_->SetAppContext(&instance_);
    }
    void TearDown() override {
        if (inet_ != nullptr) inet_->Release();
        HttpJvmTest::TearDown();
    }
    std::string take(char *text) { return HttpJvmTest::take(inet_, text); }

    CRJInet *inet_ = nullptr;
};

TEST_F(InetJvmTest, TheFirstCurrentUrlIsAlsoTheDocumentUrl) {
    EXPECT_EQ(take(inet_->GetCurrentUrl()), "");
    EXPECT_EQ(take(inet_->GetDocumentUrl()), "");
    inet_->SetCurrentUrl("http://h/a/b");
    EXPECT_EQ(take(inet_->GetCurrentUrl()), "http://h/a/b");
    EXPECT_EQ(take(inet_->GetDocumentUrl()), "http://h/a/b");
    inet_->SetCurrentUrl("c");  // resolved against the old current URL
    EXPECT_EQ(take(inet_->GetCurrentUrl()), "http://h/a/c");
    EXPECT_EQ(take(inet_->GetDocumentUrl()), "http://h/a/b");
    inet_->SetDocumentUrl("../d");
    EXPECT_EQ(take(inet_->GetDocumentUrl()), "http://h/d");
    EXPECT_EQ(take(inet_->CombineToCurrentUrl("e")), "http://h/a/e");
    EXPECT_EQ(take(inet_->CombineUrl("http://x/y/", "z")), "http://x/y/z");
    EXPECT_EQ(take(inet_->CombineUrl("http://x/y/", nullptr)), "");
    EXPECT_EQ(take(inet_->FileUrlToFileName("file:///C|/a%20b")), "C:\\a b");
    // A new request starts from the current URL.
    IRJHttpClient *client = nullptr;
    ASSERT_EQ(inet_->CreateIRJHttpClient(&client), 0);
    char *base = client->get_m_BaseUrl();
    EXPECT_STREQ(base, "http://h/a/c");
    client->FreeStr(base);
    client->Release();
    inet_->SetTemporaryPath("/t");
    inet_->SetSecurePath(nullptr);
    EXPECT_STREQ(inet_->Common()->TemporaryPath().get_safe_buf(), "/t");
    EXPECT_STREQ(inet_->Common()->SecurePath().get_safe_buf(), "");
    void *out = inet_;
    PZGUID id{};
    EXPECT_EQ(inet_->QueryInterface(id, &out), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(InetJvmTest, EachGetAddsAReference) {
    IRJHttpScript *a = nullptr, *b = nullptr;
    ASSERT_EQ(inet_->GetIRJHttpScript(&a), 0);
    ASSERT_EQ(inet_->GetIRJHttpScript(&b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->AddRef(), 4);  // the service's own, two gets and this one
    a->Release();
    IRJInetDownload *d = nullptr;
    ASSERT_EQ(inet_->GetIRJInetDownload(&d), 0);
    EXPECT_EQ(d->AddRef(), 3);
    d->Release();
    EXPECT_EQ(inet_->GetIRJHttpScript(nullptr), -1);
    // The services outlive the root while held; the URL service stays with them.
    inet_->Release();
    inet_ = nullptr;
    EXPECT_EQ(a->HttpOpen("x") > 0, true);
    a->Release();
    b->Release();
    d->Release();
}

TEST_F(InetJvmTest, TemporaryFilesGoWithTheService) {
    const std::string name = inet_->Common()->CreateTempFileName().get_safe_buf();
    ASSERT_FALSE(name.empty());
    tavi::test::put(name.c_str(), "data");
    // A request's response file outlives the request object.
    IRJHttpScript *script = nullptr;
    ASSERT_EQ(inet_->GetIRJHttpScript(&script), 0);
    script->Release();
    EXPECT_EQ(tavi::test::slurp(name.c_str()), "data");
    inet_->Release();
    inet_ = nullptr;
    EXPECT_NE(access(name.c_str(), F_OK), 0);
}

}  // namespace
