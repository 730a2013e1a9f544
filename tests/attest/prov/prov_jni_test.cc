// Tests of the provisioning library's registered native through a real JVM: the library is loaded
// from Java, its JNI_OnLoad registers mlexecute on MLTest, and each command is called the way the
// provisioning application calls it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "tests/attest/attest_test_support.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::env;
using namespace tavi::test::attest;

// The value counts only while `exception` is empty: JNI leaves the result of a call undefined when
// that call ended in a Java exception.
struct Outcome {
    jint value = 0;
    std::string exception;  // class name, empty when none was thrown
    std::string message;
};

class ProvJni : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tavi::test::loadNative(LIB_PATH);
        cls_ = tavi::test::findClass("com/kve/pr/hidden/MLTest");
    }
    void SetUp() override { ASSERT_NE(cls_, nullptr); }
    // Every command has to give back the application instances it opened, so a leak fails the test
    // that caused it, even when that test's own checks passed.
    void TearDown() override {
        EXPECT_EQ(tavi::qsee::liveInstances(), 0);
        tavi::qsee::reset();
    }

    // The byte array argument is passed as null, so only the command and the integer reach the
    // native. A thrown exception is caught here and turned into text, which keeps it from staying
    // pending for later JNI calls.
    Outcome execute(jint command, jint value) {
        JNIEnv *e = env();
        jmethodID m = e->GetStaticMethodID(cls_, "mlexecute", "(I[BI)I");
        Outcome out;
        out.value = e->CallStaticIntMethod(cls_, m, command, nullptr, value);
        jthrowable thrown = e->ExceptionOccurred();
        if (thrown == nullptr) return out;
        // Must come before the lookups below, since most JNI functions may not be called while an
        // exception is pending.
        e->ExceptionClear();
        jclass thrownClass = e->GetObjectClass(thrown);
        jclass classClass = e->FindClass("java/lang/Class");
        jmethodID getName = e->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
        jmethodID getMessage = e->GetMethodID(e->FindClass("java/lang/Throwable"), "getMessage",
                                              "()Ljava/lang/String;");
        auto text = [&](jobject s) {
            EXPECT_FALSE(e->ExceptionCheck());
            const char *chars = e->GetStringUTFChars(static_cast<jstring>(s), nullptr);
            // Copied before the release, after which `chars` is no longer valid.
            std::string copy = chars;
            e->ReleaseStringUTFChars(static_cast<jstring>(s), chars);
            return copy;
        };
        out.exception = text(e->CallObjectMethod(thrownClass, getName));
        out.message = text(e->CallObjectMethod(thrown, getMessage));
        return out;
    }

    std::string indexFile() const { return scratch_.index() + "/index.txt"; }

    static jclass cls_;
    // The test framework builds a new fixture object per test, so each test gets its own store,
    // keys and index folder setting.
    Scratch scratch_;
    tavi::test::LogCapture log_;
};

jclass ProvJni::cls_ = nullptr;

TEST_F(ProvJni, OnLoadAnswersJni14) {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so this checks
    // the copy loaded from Java. It still adds a reference, which the dlclose at the end gives
    // back.
    void *lib = dlopen(LIB_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto onLoad = reinterpret_cast<jint (*)(JavaVM *, void *)>(dlsym(lib, "JNI_OnLoad"));
    ASSERT_NE(onLoad, nullptr);
    EXPECT_EQ(onLoad(tavi::test::jvm(), nullptr), 0x10004);
    dlclose(lib);
}

TEST_F(ProvJni, IndexCommands) {
    EXPECT_EQ(execute(3, 0).value, 0) << "no index file reads as 0";

    Outcome first = execute(2, 42);
    EXPECT_EQ(first.value, 0) << log_.dump();
    struct stat st;
    ASSERT_EQ(stat(scratch_.index().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    ASSERT_EQ(stat(indexFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 1000u);
    }
    // The index is stored as a raw 4-byte little-endian integer: 42 is 0x2A, followed by three
    // zero bytes.
    EXPECT_EQ(tavi::test::slurp(indexFile().c_str()), std::string("\x2A\0\0\0", 4));

    EXPECT_EQ(execute(2, 7).value, -1);
    EXPECT_EQ(execute(3, 0).value, 42);

    unlink(indexFile().c_str());
    // As text INT_MIN is "-2147483648", 11 characters and one more than is accepted; -123456789
    // below takes 10 and passes.
    EXPECT_EQ(execute(2, INT_MIN).value, -1);
    EXPECT_TRUE(log_.contains("MLProv_WriteIndex : Index is too long"));
    EXPECT_NE(access(indexFile().c_str(), F_OK), 0) << "nothing written for a cut-off value";
    EXPECT_EQ(execute(2, -123456789).value, 0);
    EXPECT_EQ(execute(3, 0).value, -123456789);
}

TEST_F(ProvJni, VerifyAndUnknownCommands) {
    EXPECT_EQ(execute(1, 0).value, 0);
    EXPECT_NE(access((scratch_.index() + "/PR_OK").c_str(), F_OK), 0) << "no marker from Java";
    // The private key of one pair with the public key of another makes the check fail.
    scratch_.putKeys(keyPair(0).privatePem, keyPair(1).publicPem);
    EXPECT_NE(execute(1, 0).value, 0);

    // The values just outside the valid commands 1 to 3, and a negative one.
    for (jint command : {0, 4, -1}) {
        Outcome bad = execute(command, 0);
        // The native returns -1, but a call that throws gives Java no value to see.
        EXPECT_EQ(bad.exception, "java.lang.IllegalArgumentException");
        EXPECT_EQ(bad.message, "Invalid cmd");
    }
}

}  // namespace
