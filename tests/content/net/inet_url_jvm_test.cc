// Relative URLs of the URL service resolved by the Java host: the service asks the callback object
// of its instance, which calls the fixture's httpCombineUrl (java.net.URI), takes Java's text and
// frees it. An empty relative part, or a service without an instance, answers "" without Java.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "content/base/pze_instance.h"
#include "content/bridge/pz_andr_func_impl.h"
#include "content/net/rj_inet_common.h"
#include "tests/content/support/prism_jvm.h"

namespace {

using tavi::test::content::PrismJvm;

class UrlThroughJavaTest : public PrismJvm {
  protected:
    void SetUp() override {
        PrismJvm::SetUp();
        instance_.env = e_;
        callbacks_.reset(CreateCPZAndrFunc(host_, &instance_));
        ASSERT_NE(callbacks_, nullptr);
        instance_.callbacks = callbacks_.get();
        service_ = new CRJInetCommon();
        service_->SetAppContext(&instance_);
        calls();
    }
    void TearDown() override {
        service_->Release();
        callbacks_.reset();
        PrismJvm::TearDown();
    }
    std::string combine(const char *base, const char *relative) {
        return service_->CombineUrl(CPZStr(base), CPZStr(relative)).get_safe_buf();
    }

    PZE_INSTANCE instance_{};
    std::unique_ptr<CPZAndrFunc> callbacks_;
    CRJInetCommon *service_ = nullptr;
};

TEST_F(UrlThroughJavaTest, RelativeUrlsAreResolvedByJava) {
    const struct {
        const char *base, *relative, *resolved;
    } cases[] = {
        {"http://h/dir/page.html", "img.png", "http://h/dir/img.png"},
        {"http://h/a/b/c", "../x?q=1", "http://h/a/x?q=1"},
        {"http://h/a/", "/root", "http://h/root"},
        {"http://h/a/", "http://other/y", "http://other/y"},
        {"", "plain/name", "plain/name"},            // an empty base goes to Java as null
        {"http://h/a/", "bad url with blanks", ""},  // Java gives no text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
        EXPECT_EQ(combine(c.base, c.relative), c.resolved);
        EXPECT_EQ(calls().compare(0, 15, "httpCombineUrl("), 0);
    }
}

TEST_F(UrlThroughJavaTest, EmptyRelativePartOrNoInstanceAsksNobody) {
    EXPECT_EQ(combine("http://h/a/", ""), "");
    EXPECT_EQ(calls(), "");
    CRJInetCommon bare;
    EXPECT_STREQ(bare.CombineUrl(CPZStr("http://h/"), CPZStr("x")).get_safe_buf(), "");
    PZE_INSTANCE noCallbacks{};
    bare.SetAppContext(&noCallbacks);
    EXPECT_STREQ(bare.CombineUrl(CPZStr("http://h/"), CPZStr("x")).get_safe_buf(), "");
    EXPECT_EQ(calls(), "");
}

// Java's text is taken as it comes: null, long, or holding any bytes (a zero byte ends it).
TEST_F(UrlThroughJavaTest, JavasTextIsTakenWhateverItHolds) {
    answer("httpCombineUrl", nullptr);
    EXPECT_EQ(combine("http://h/", "x"), "");
    const std::string longText(200000, 'u');
    answerBytes("httpCombineUrl", longText);
    EXPECT_EQ(combine("http://h/", "x"), longText);
    answerBytes("httpCombineUrl", std::string("ab\xff\x01", 4));
    EXPECT_EQ(combine("http://h/", "x"), "ab\xff\x01");
    answerBytes("httpCombineUrl", std::string("ab\0cd", 5));
    EXPECT_EQ(combine("http://h/", "x"), "ab");
    answerBytes("httpCombineUrl", "");
    EXPECT_EQ(combine("http://h/", "x"), "");
    forget("httpCombineUrl");
}

TEST_F(UrlThroughJavaTest, CurrentUrlIsTheBaseOfCombineToCurrentUrl) {
    service_->CurrentUrl() = CPZStr("http://h/dir/page");
    EXPECT_STREQ(service_->CombineToCurrentUrl(CPZStr("next")).get_safe_buf(), "http://h/dir/next");
    EXPECT_EQ(calls(), "httpCombineUrl([" +
                           std::string("68 74 74 70 3a 2f 2f 68 2f 64 69 72 2f 70 61 67 65") +
                           "], [6e 65 78 74])");
    // No current URL yet: the relative form goes alone.
    service_->CurrentUrl() = CPZStr("");
    EXPECT_STREQ(service_->CombineToCurrentUrl(CPZStr("next")).get_safe_buf(), "next");
    EXPECT_EQ(calls(), "httpCombineUrl(null, [6e 65 78 74])");
}

}  // namespace
