// The browser interface sends URLs to the current instance's callback object, and the JNI
// hand-over gives the instance's environment and user object.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "content/bridge/rj_browser_if.h"
#include "tests/content/support/andr_func_stub.h"

namespace {

// Records each URL it is handed, a null one as "(null)", and answers 7, a value other than 0, so
// the test can see that the callback's own result comes back through the browser.
class UrlRecorder : public tavi::test::content::AndrFuncStub {
  public:
    int UrlExecute(const char *url) override {
        urls.push_back(url != nullptr ? url : "(null)");
        return 7;
    }
    std::vector<std::string> urls;
};

TEST(BrowserTest, UrlsGoToTheCurrentInstance) {
    EXPECT_EQ(CreateBrowserIf(nullptr, nullptr), nullptr);  // no current instance

    UrlRecorder recorder;
    PZE_INSTANCE instance{};
    instance.callbacks = &recorder;
    // The instance must be current before CreateBrowserIf, which answers null without one. It is
    // cleared again before any URL is sent, so the browser has to reach the recorder without a
    // current instance.
    SetThreadGlobals(&instance);
    int info = 0;
    std::unique_ptr<CRJBrowserIf> browser(CreateBrowserIf(nullptr, &info));
    SetThreadGlobals(nullptr);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(static_cast<CRJBrowserIf_Android *>(browser.get())->browserInfo(), &info);
    EXPECT_EQ(browser->Script_URLExecute("http://example.test/", nullptr), 7);
    // A jump request answers 0 and does not reach the callback: the list below still holds only
    // the URL of the execute call.
    EXPECT_EQ(browser->Script_URLJumpRequest("http://example.test/", "_top"), 0);
    EXPECT_EQ(recorder.urls, std::vector<std::string>{"http://example.test/"});
}

TEST(BrowserTest, JniInfoComesFromTheInstance) {
    PZE_INSTANCE instance{};
    // Both pointers are only compared, never dereferenced, so the test needs no JVM.
    instance.env = reinterpret_cast<JNIEnv *>(0x1000);
    instance.userObject = reinterpret_cast<jobject>(0x2000);
    JNIEnv *env = nullptr;
    jobject user = nullptr;
    EXPECT_EQ(AndroidJNI_GetJNIInfo(&instance, &env, &user), 1);
    EXPECT_EQ(env, instance.env);
    EXPECT_EQ(user, instance.userObject);
    // Both outputs still hold the values of the call above, so the checks below show that a null
    // instance makes the call overwrite them with null.
    EXPECT_EQ(AndroidJNI_GetJNIInfo(nullptr, &env, &user), 0);
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(user, nullptr);
}

}  // namespace
