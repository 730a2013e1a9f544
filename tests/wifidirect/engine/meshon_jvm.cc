// Helpers of the sharing engine's JVM tests (see meshon_jvm.h).
#include "tests/wifidirect/engine/meshon_jvm.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/jvm_host.h"

namespace tavi::test::meshon {
namespace {

// Drives the engine's natives through a Java class: ids are looked up by name, and byte vectors
// become Java arrays and back. loadEngine fills the three globals below; the other JVM helpers use
// them unchecked, so it must run first. startEngine keeps the order: environment, library,
// callback, Start. What the engine signals collects in one Java recorder, which signals,
// waitSignal and countSignals read as a fresh copy on each look. stopEngine and
// unregisterLastAndExpectExit recognise the end of a run by a native that returns null.
constexpr const char *kClass = "seabridge/meshon/MeshonManager";
constexpr const char *kRecorderClass = "seabridge/meshon/MeshonManager$Recorder";
jclass g_cls;
jclass g_rec_cls;
jobject g_recorder;

// The signature must match the Java method exactly; otherwise the lookup returns null with an
// exception pending.
jmethodID staticMethod(const char *name, const char *sig) {
    return env()->GetStaticMethodID(g_cls, name, sig);
}

// Every call into Java is followed by an exception check (-Xcheck:jni requires it).
void check() {
    JNIEnv *e = env();
    // Few JNI functions may run while an exception is pending, so it is printed and cleared here.
    // The failure is recorded without leaving the calling helper.
    if (e->ExceptionCheck()) {
        e->ExceptionDescribe();
        e->ExceptionClear();
        ADD_FAILURE() << "a Java exception escaped";
    }
}

}  // namespace

std::string tmpPath(const char *name) {
    const char *dir = getenv("TAVI_TEST_TMPDIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

void loadEngine() {
    // Later calls keep the recorder of the first, along with the signals it holds.
    if (g_cls != nullptr) return;
    JNIEnv *e = env();
    jclass loader = e->FindClass(kClass);
    ASSERT_NE(loader, nullptr);
    // A local reference belongs to one thread and one native frame; the global one stays valid for
    // the later helpers.
    g_cls = static_cast<jclass>(e->NewGlobalRef(loader));
    e->DeleteLocalRef(loader);
    jmethodID load = staticMethod("loadNative", "(Ljava/lang/String;)V");
    jstring path = e->NewStringUTF(LIB_PATH);
    e->CallStaticVoidMethod(g_cls, load, path);
    check();
    e->DeleteLocalRef(path);
    g_rec_cls = tavi::test::findClass(kRecorderClass);
    jmethodID ctor = e->GetMethodID(g_rec_cls, "<init>", "()V");
    jobject rec = e->NewObject(g_rec_cls, ctor);
    check();
    g_recorder = e->NewGlobalRef(rec);
    e->DeleteLocalRef(rec);
}

// Passes the recorder object and the name of its method, so loadEngine must have created
// g_recorder.
bool setCallback() {
    JNIEnv *e = env();
    jstring name = e->NewStringUTF("onSignal");
    jboolean ok = e->CallStaticBooleanMethod(
        g_cls, staticMethod("SetSignalCb", "(Ljava/lang/Object;Ljava/lang/String;)Z"), g_recorder,
        name);
    check();
    e->DeleteLocalRef(name);
    return ok == JNI_TRUE;
}

jint start(const std::string &arguments) {
    // Copies of the standard streams, put back after the call whatever Start does to descriptors 1
    // and 2.
    int out = dup(1), err = dup(2);
    JNIEnv *e = env();
    // Counts runs of non-space characters, as Start takes the count beside the unsplit text:
    // "meshon" gives 1, an empty text 0.
    int words = 0;
    bool in_word = false;
    for (char c : arguments) {
        if (c != ' ' && !in_word) ++words;
        in_word = c != ' ';
    }
    jstring text = e->NewStringUTF(arguments.c_str());
    jint rc = e->CallStaticIntMethod(g_cls, staticMethod("Start", "(ILjava/lang/String;)I"),
                                     static_cast<jint>(words), text);
    check();
    e->DeleteLocalRef(text);
    // Flushed before dup2, so that text buffered during the call goes where the streams pointed
    // then.
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    return rc;
}

// The named method must be static and take and return byte[]. A null result becomes nullopt, which
// the callers read as no answer; an empty array stays an empty vector.
std::optional<Bytes> callNative(const char *name, const Bytes &message) {
    JNIEnv *e = env();
    jbyteArray in = e->NewByteArray(static_cast<jsize>(message.size()));
    e->SetByteArrayRegion(in, 0, static_cast<jsize>(message.size()),
                          reinterpret_cast<const jbyte *>(message.data()));
    auto out =
        static_cast<jbyteArray>(e->CallStaticObjectMethod(g_cls, staticMethod(name, "([B)[B"), in));
    check();
    e->DeleteLocalRef(in);
    if (out == nullptr) return std::nullopt;
    Bytes result(static_cast<size_t>(e->GetArrayLength(out)));
    e->GetByteArrayRegion(out, 0, static_cast<jsize>(result.size()),
                          reinterpret_cast<jbyte *>(result.data()));
    e->DeleteLocalRef(out);
    return result;
}

namespace {

// The byte arrays a recorder method without arguments returns.
std::vector<Bytes> recorderArrays(const char *method) {
    JNIEnv *e = env();
    auto all = static_cast<jobjectArray>(
        e->CallObjectMethod(g_recorder, e->GetMethodID(g_rec_cls, method, "()[[B")));
    check();
    std::vector<Bytes> out;
    jsize n = e->GetArrayLength(all);
    for (jsize i = 0; i < n; ++i) {
        auto one = static_cast<jbyteArray>(e->GetObjectArrayElement(all, i));
        Bytes b(static_cast<size_t>(e->GetArrayLength(one)));
        e->GetByteArrayRegion(one, 0, static_cast<jsize>(b.size()),
                              reinterpret_cast<jbyte *>(b.data()));
        // Released inside the loop, so live local references do not grow with the number of
        // recorded arrays.
        e->DeleteLocalRef(one);
        out.push_back(std::move(b));
    }
    e->DeleteLocalRef(all);
    return out;
}

}  // namespace

std::vector<Bytes> signals() { return recorderArrays("signals"); }

std::vector<Bytes> relayed() { return recorderArrays("relayed"); }

// Call this before an action whose signal is awaited, or waitSignal may return an older one of the
// same type at once.
void clearSignals() {
    JNIEnv *e = env();
    e->CallVoidMethod(g_recorder, e->GetMethodID(g_rec_cls, "clear", "()V"));
    check();
}

namespace {

// Calls a recorder method (int type, byte[] bytes), with null for empty bytes.
void scriptBytes(const char *method, int type, const Bytes &bytes) {
    JNIEnv *e = env();
    jbyteArray arr = nullptr;
    if (!bytes.empty()) {
        arr = e->NewByteArray(static_cast<jsize>(bytes.size()));
        e->SetByteArrayRegion(arr, 0, static_cast<jsize>(bytes.size()),
                              reinterpret_cast<const jbyte *>(bytes.data()));
    }
    e->CallVoidMethod(g_recorder, e->GetMethodID(g_rec_cls, method, "(I[B)V"), type, arr);
    check();
    if (arr != nullptr) e->DeleteLocalRef(arr);
}

}  // namespace

void scriptAnswer(int type, const Bytes &reply) { scriptBytes("answer", type, reply); }

void scriptRelay(int type, const Bytes &request) { scriptBytes("relayOn", type, request); }

void scriptThrow(int type, bool on) {
    JNIEnv *e = env();
    e->CallVoidMethod(g_recorder, e->GetMethodID(g_rec_cls, "throwOn", "(IZ)V"), type,
                      on ? JNI_TRUE : JNI_FALSE);
    check();
}

size_t countSignals(uint8_t type) {
    size_t n = 0;
    for (const Bytes &s : signals())
        if (!s.empty() && s[0] == type) ++n;
    return n;
}

std::optional<Bytes> waitSignal(uint8_t type, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The record is read at least once, even with a timeout of 0.
    do {
        for (const Bytes &s : signals())
            if (!s.empty() && s[0] == type) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

void startEngine(const std::string &arguments, int *loader_fd, const char *interface) {
    setenv("TAVI_MESHON_NULL_DEVICE", tmpPath("null-device").c_str(), 1);
    setenv("TAVI_MESHON_CONABS_LIB", tmpPath("absent-lib.so").c_str(), 1);
    setenv("TAVI_MESHON_IFNAME", interface, 1);
    loadEngine();
    ASSERT_TRUE(setCallback());
    // Bound before Start, so that a datagram sent to the loader during start-up has a receiver.
    // The descriptor passes to the caller.
    if (loader_fd != nullptr) *loader_fd = udpBind("127.0.0.1", 20112);
    ASSERT_EQ(start(arguments), 1);
}

void stopEngine(uint16_t control_port) {
    int local = udpBind("127.0.0.1", 0);
    udpSend(local, "127.0.0.1", control_port, {17, 1});
    close(local);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // ActiveApp serves as the probe: a null reply ends the wait, and three seconds end it without
    // failing the test.
    while (callNative("ActiveApp", head(142, 99, kTag, {})).has_value() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the threads' last poll
}

void unregisterLastAndExpectExit(int ms) {
    // Taken before the request, so `ms` includes the time AppUnreg itself needs.
    auto began = std::chrono::steady_clock::now();
    auto reply = callNative("AppUnreg", head(103, 2, kTag, {}));
    ASSERT_TRUE(reply.has_value());
    // Type 104, the request's 2, tag 0x1234, body length 1, then the body byte 0.
    EXPECT_EQ(*reply, (Bytes{104, 2, 0x12, 0x34, 0, 1, 0}));
    // Holds a value so that the loop asks at least once; if time runs out it keeps the last reply
    // and the final check fails.
    std::optional<Bytes> after = Bytes{};
    while (after && std::chrono::steady_clock::now() - began < std::chrono::milliseconds(ms))
        after = callNative("AppStatus", head(107, 3, kTag, {}));
    EXPECT_EQ(after, std::nullopt);
}

}  // namespace tavi::test::meshon
