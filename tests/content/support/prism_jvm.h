// The content player library through the Java fixture: loads a build of the library into the
// fixture's class, makes a fixture object, and calls the natives by name through it; the
// fixture's call log; -Xcheck:jni output must stay empty.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_util.h"
#include "tests/support/jvm_host.h"

namespace tavi::test::content {

inline constexpr char kFixture[] = "com/pix_lattice/android_jni/pz/PrismEngineJniLib";

// The lines of the fixture's call log `lines` that record a call of `name`.
inline std::vector<std::string> named(const std::vector<std::string> &lines,
                                      const std::string &name) {
    std::vector<std::string> out;
    for (const std::string &line : lines)
        if (line.compare(0, name.size() + 1, name + "(") == 0) out.push_back(line);
    return out;
}

// The bytes of a recorded byte array "[2f 74 ...]" inside `line`.
inline std::string bytesIn(const std::string &line) {
    const size_t open = line.find('['), close = line.find(']');
    std::string out;
    std::istringstream in(line.substr(open + 1, close - open - 1));
    for (std::string hex; in >> hex;) out += static_cast<char>(std::stoi(hex, nullptr, 16));
    return out;
}

class PrismJvm : public ::testing::Test {
  protected:
    // Loads the library at `path` into the fixture's class (once per test program).
    static void loadLibrary(const char *library) {
        JNIEnv *e = tavi::test::env();
        jclass cls = tavi::test::findClass(kFixture);
        jstring path = e->NewStringUTF(library);
        e->CallStaticVoidMethod(
            cls, e->GetStaticMethodID(cls, "loadNative", "(Ljava/lang/String;)V"), path);
        ASSERT_FALSE(e->ExceptionCheck());
        e->DeleteLocalRef(path);
        e->DeleteGlobalRef(cls);
    }
    void SetUp() override {
        e_ = tavi::test::env();
        cls_ = tavi::test::findClass(kFixture);
        // A global reference: tests also use it from inside natives (a frame's callbacks), where
        // the test's own local references are not valid.
        jobject local = e_->NewObject(cls_, e_->GetMethodID(cls_, "<init>", "()V"));
        ASSERT_NE(local, nullptr);
        host_ = e_->NewGlobalRef(local);
        e_->DeleteLocalRef(local);
        tavi::test::clearJvmOutput();
    }
    void TearDown() override {
        e_->DeleteGlobalRef(host_);
        e_->DeleteGlobalRef(cls_);
        EXPECT_FALSE(e_->ExceptionCheck());
        EXPECT_EQ(tavi::test::jvmOutput(), "");
    }

    // A Java exception fails the test; looking also satisfies -Xcheck:jni.
    void noException() {
        if (!e_->ExceptionCheck()) return;
        e_->ExceptionDescribe();
        e_->ExceptionClear();
        ADD_FAILURE() << "Java exception";
    }
    jmethodID method(const char *name, const char *sig) {
        jmethodID m = e_->GetMethodID(cls_, name, sig);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }
    // The native-library folder the fixture object reports to the engine.
    void setSoLibraryPath(const std::string &folder) { setBytesField("soLibraryPath", folder); }
    // Java's scripted answers: a boxed int or bool, a byte array, any object (null too), or none.
    void answerBytes(const char *method, const std::string &bytes) {
        jbyteArray a = byteArray(bytes);
        answer(method, a);
        e_->DeleteLocalRef(a);
    }
    void answer(const char *method, jobject value) {
        jstring name = e_->NewStringUTF(method);
        e_->CallVoidMethod(host_, this->method("answer", "(Ljava/lang/String;Ljava/lang/Object;)V"),
                           name, value);
        noException();
        e_->DeleteLocalRef(name);
    }
    void answerInt(const char *method, int value) {
        answerBoxed(method, "java/lang/Integer", "(I)Ljava/lang/Integer;", value);
    }
    void answerBool(const char *method, bool value) {
        answerBoxed(method, "java/lang/Boolean", "(Z)Ljava/lang/Boolean;", value);
    }
    void forget(const char *method) {
        jstring name = e_->NewStringUTF(method);
        e_->CallVoidMethod(host_, this->method("forget", "(Ljava/lang/String;)V"), name);
        noException();
        e_->DeleteLocalRef(name);
    }
    template <typename T>
    void answerBoxed(const char *method, const char *boxClass, const char *signature, T value) {
        jclass box = e_->FindClass(boxClass);
        jobject boxed = e_->CallStaticObjectMethod(
            box, e_->GetStaticMethodID(box, "valueOf", signature), value);
        noException();
        answer(method, boxed);
        e_->DeleteLocalRef(boxed);
        e_->DeleteLocalRef(box);
    }
    int open(const std::string &path, int argument = 0) {
        jstring p = e_->NewStringUTF(path.c_str());
        int h = e_->CallIntMethod(host_, method("open", "(Ljava/lang/String;I)I"), p, argument);
        noException();
        e_->DeleteLocalRef(p);
        return h;
    }
    int prepare(int h) {
        int r = e_->CallIntMethod(host_, method("prepare", "(I)I"), h);
        noException();
        return r;
    }
    int update(int h) {
        int r = e_->CallIntMethod(host_, method("update", "(I)I"), h);
        noException();
        return r;
    }
    void close(int h) {
        e_->CallVoidMethod(host_, method("close", "(I)V"), h);
        noException();
    }
    void setOptionInt(int h, int option, int value) {
        e_->CallVoidMethod(host_, method("setOptionInt", "(III)V"), h, option, value);
        noException();
    }
    void setOptionObject(int h, int option, jobject value) {
        e_->CallVoidMethod(host_, method("setOptionObject", "(IILjava/lang/Object;)V"), h, option,
                           value);
        noException();
    }
    void setScalingParams(int h, int mode, int w, int hgt, float sx, float sy) {
        e_->CallVoidMethod(host_, method("setScalingParams", "(IIIIFF)V"), h, mode, w, hgt, sx, sy);
        noException();
    }
    std::string calls() {
        auto text = static_cast<jstring>(
            e_->CallObjectMethod(host_, method("takeCalls", "()Ljava/lang/String;")));
        noException();
        const char *chars = e_->GetStringUTFChars(text, nullptr);
        std::string out(chars);
        e_->ReleaseStringUTFChars(text, chars);
        e_->DeleteLocalRef(text);
        return out;
    }
    // A new scratch folder, handed to the host as its asset folder; empty if none could be made.
    std::string useScratchAssetFolder(const char *prefix) {
        std::string folder = tavi::test::scratchDir(prefix);
        if (folder.empty()) return folder;
        jstring f = e_->NewStringUTF(folder.c_str());
        e_->SetObjectField(host_, e_->GetFieldID(cls_, "assetFolder", "Ljava/lang/String;"), f);
        e_->DeleteLocalRef(f);
        return folder;
    }
    // Hands `folder` to the host as the instance's temporary folder.
    void useTemporaryFolder(const std::string &folder) { setBytesField("temporaryPath", folder); }
    // A new local byte array holding `bytes`.
    jbyteArray byteArray(const std::string &bytes) {
        jbyteArray a = e_->NewByteArray(static_cast<jsize>(bytes.size()));
        e_->SetByteArrayRegion(a, 0, static_cast<jsize>(bytes.size()),
                               reinterpret_cast<const jbyte *>(bytes.data()));
        return a;
    }
    // Sets the fixture object's byte-array field `field` to `bytes`.
    void setBytesField(const char *field, const std::string &bytes) {
        jbyteArray a = byteArray(bytes);
        e_->SetObjectField(host_, e_->GetFieldID(cls_, field, "[B"), a);
        e_->DeleteLocalRef(a);
        noException();
    }
    // The call log since the last take, as lines; only the calls whose name starts with `prefix`.
    std::vector<std::string> callLines(const std::string &prefix = "") {
        std::istringstream in(calls());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        return out;
    }
    static int countOf(const std::vector<std::string> &lines, const std::string &line) {
        int n = 0;
        for (const std::string &l : lines) n += l == line;
        return n;
    }
    // The static pre-reader native: its result, and out[] as it is afterwards.
    bool checkStageSize(const std::string &path, int out[2]) {
        jintArray a = e_->NewIntArray(2);
        e_->SetIntArrayRegion(a, 0, 2, out);
        jstring p = e_->NewStringUTF(path.c_str());
        bool ok = e_->CallStaticBooleanMethod(
            cls_, e_->GetStaticMethodID(cls_, "checkStageSize", "(Ljava/lang/String;[I)Z"), p, a);
        noException();
        e_->GetIntArrayRegion(a, 0, 2, out);
        e_->DeleteLocalRef(p);
        e_->DeleteLocalRef(a);
        return ok;
    }

    JNIEnv *e_ = nullptr;
    jclass cls_ = nullptr;
    jobject host_ = nullptr;
};

}  // namespace tavi::test::content
