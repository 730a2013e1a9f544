// The Java callback object over a host class that lacks methods, through a real JVM
// (-Xcheck:jni): a missing method keeps a null id, its lookup error is cleared, and the operation
// answers 0 without calling. The operations over the full fixture class are tested from inside
// frames of an instance Java opened (callbacks_natives_jvm_test.cc).
#include <gtest/gtest.h>

#include <memory>

#include "content/base/pze_instance.h"
#include "content/bridge/pz_andr_func_impl.h"
#include "tests/support/jvm_host.h"

namespace {

TEST(CallbacksPartialHostTest, MissingMethodsAnswerZeroWithoutCalling) {
    JNIEnv *e = tavi::test::env();
    jclass cls = tavi::test::findClass("tavi/prismtest/PartialHost");
    jobject host = e->NewObject(cls, e->GetMethodID(cls, "<init>", "()V"));
    ASSERT_FALSE(e->ExceptionCheck());
    PZE_INSTANCE instance{};
    instance.env = e;
    tavi::test::clearJvmOutput();
    std::unique_ptr<CPZAndrFunc> f(CreateCPZAndrFunc(host, &instance));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(e->ExceptionCheck());
    f->PzeContentLoaded(3, 4);
    EXPECT_EQ(e->GetIntField(host, e->GetFieldID(cls, "contentLoaded", "I")), 30004);
    EXPECT_EQ(f->MessageBox("x"), 0);  // wrong signature: not found
    EXPECT_EQ(f->TextGetFontHeight(12), 0);
    EXPECT_EQ(f->TextCreate(), nullptr);
    EXPECT_EQ(f->assetOpen("a"), -1);
    char buf[kPzAndrPathSize] = "x";
    EXPECT_EQ(f->GetTemporaryPath(buf), 0);
    EXPECT_FALSE(e->ExceptionCheck());
    f.reset();
    e->DeleteLocalRef(host);
    EXPECT_EQ(tavi::test::jvmOutput(), "");
}

}  // namespace
