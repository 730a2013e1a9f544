// Pieces the end-to-end tests of the shipped liberaseagent.so share: the library is loaded by the
// JVM as the phone loads it, and the test reaches it only through Java (the framework service,
// its activity and the wipe service fixtures) and through the C names the library exports. The
// program links no copy of the application or its engine, so every piece of state is the
// shipped library's own.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/dm/eraseagent/app/app_fixture.h"
#include "tests/dm/support/lawmo_tree.h"
#include "tests/dm/support/tree_text.h"
#include "tests/support/jvm_host.h"

namespace eraseagent_e2e {

using namespace std::chrono_literals;

constexpr char kPackage[] = "com.tallgrass.dmcFramework";  // the framework fixture's GetPkgName
constexpr char kWipePassword[] = "wipe-pw-1";
constexpr char kDmUser[] = "harbor-user";
constexpr char kDmPassword[] = "s3cret-pass";
// Base64 of "harbor-user:s3cret-pass", the Basic credentials the start-up builds.
constexpr char kBasic[] = "aGFyYm9yLXVzZXI6czNjcmV0LXBhc3M=";

using tavi::test::dm::lawmoSubtree;
using tavi::test::dm::leaf;
using tavi::test::dm::node;
using tavi::test::dm::treeFileText;

// The application's tree: the Lock And Wipe object (State 30), the identity leaves the externals
// answer, the HarborUser account's client credentials, the DM Basic credentials and the wipe
// password.
inline std::string treeText() {
    return law_app_test::applicationTreeText({}, kDmUser, kDmPassword, kWipePassword);
}

inline jobject newObject(const char *className) {
    JNIEnv *e = tavi::test::env();
    jclass cls = tavi::test::findClass(className);
    jobject local = e->NewObject(cls, e->GetMethodID(cls, "<init>", "()V"));
    jobject global = e->NewGlobalRef(local);
    e->DeleteLocalRef(local);
    return global;
}

// One run of the framework fixture's cipher ("encrypt" or "decrypt") over the whole input under
// the key, in a fresh fixture instance (the library's instance is not touched).
inline std::vector<uint8_t> crypt(const char *method, const std::vector<uint8_t> &key,
                                  const std::vector<uint8_t> &input) {
    JNIEnv *e = tavi::test::env();
    jobject cipher = newObject("com/tallgrass/dmcFramework/DmcService");
    jclass cls = e->GetObjectClass(cipher);
    jbyteArray keyArray = e->NewByteArray(static_cast<jsize>(key.size()));
    e->SetByteArrayRegion(keyArray, 0, static_cast<jsize>(key.size()),
                          reinterpret_cast<const jbyte *>(key.data()));
    e->CallVoidMethod(cipher, e->GetMethodID(cls, "setEncryptionKey", "([B)V"), keyArray);
    EXPECT_FALSE(e->ExceptionCheck());
    const jsize size = static_cast<jsize>(input.size());
    jbyteArray in = e->NewByteArray(size);
    e->SetByteArrayRegion(in, 0, size, reinterpret_cast<const jbyte *>(input.data()));
    jbyteArray out = e->NewByteArray(size + 16);
    jintArray length = e->NewIntArray(1);
    const jint result = e->CallIntMethod(cipher, e->GetMethodID(cls, method, "([B[B[IZ)I"), in, out,
                                         length, JNI_TRUE);
    std::vector<uint8_t> bytes;
    if (!e->ExceptionCheck() && result == 0) {
        jint produced = 0;
        e->GetIntArrayRegion(length, 0, 1, &produced);
        bytes.resize(static_cast<size_t>(produced));
        e->GetByteArrayRegion(out, 0, produced, reinterpret_cast<jbyte *>(bytes.data()));
    }
    e->ExceptionClear();
    for (jobject ref :
         {static_cast<jobject>(keyArray), static_cast<jobject>(in), static_cast<jobject>(out),
          static_cast<jobject>(length), static_cast<jobject>(cls)}) {
        e->DeleteLocalRef(ref);
    }
    e->DeleteGlobalRef(cipher);
    return bytes;
}

inline std::vector<uint8_t> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool holds(const std::vector<uint8_t> &bytes, const std::string &text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// A fresh data root below TAVI_TEST_TMPDIR (else /tmp) with the package's files directory holding
// the tree file stored under the key; made the library's data root. The files directory's path,
// "" on failure.
inline std::string prepareFiles(const std::string &prefix, const std::vector<uint8_t> &key) {
    const char *tmp = getenv("TAVI_TEST_TMPDIR");
    std::string root = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (mkdtemp(root.data()) == nullptr) return std::string();
    const std::string files = root + "/" + kPackage + "/files";
    if (mkdir((root + "/" + kPackage).c_str(), 0700) != 0) return std::string();
    if (mkdir(files.c_str(), 0700) != 0) return std::string();
    const std::string text = treeText();
    const std::vector<uint8_t> stored =
        crypt("encrypt", key, std::vector<uint8_t>(text.begin(), text.end()));
    if (stored.empty()) return std::string();
    std::ofstream(files + "/tree.xml", std::ios::binary)
        .write(reinterpret_cast<const char *>(stored.data()),
               static_cast<std::streamsize>(stored.size()));
    setenv("TAVI_ERASEAGENT_DATA_ROOT", root.c_str(), 1);
    return files;
}

// An exported name of the shipped library (loaded already), null when it is not exported.
template <typename T>
T *exported(const char *name) {
    void *handle = dlopen(ERASEAGENT_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    void *symbol = dlsym(handle, name);
    dlclose(handle);
    return reinterpret_cast<T *>(symbol);
}

using law_app_test::takeCalls;

// Polls until done or the deadline; the last answer of done.
inline bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Calls a void method without arguments of a fixture (a native posting an event, say).
inline void callVoid(jobject object, const char *method, const char *signature = "()V") {
    JNIEnv *e = tavi::test::env();
    jclass cls = e->GetObjectClass(object);
    e->CallVoidMethod(object, e->GetMethodID(cls, method, signature));
    EXPECT_FALSE(e->ExceptionCheck()) << method;
    e->ExceptionClear();
    e->DeleteLocalRef(cls);
}

// The two services register as the phone's do: the wipe service with its identity fields set
// (field name, value), then the framework service. Both are global references.
struct Services {
    jobject wipe = nullptr;
    jobject framework = nullptr;
};

inline Services registerServices(
    const std::vector<std::pair<const char *, const char *>> &identity) {
    JNIEnv *e = tavi::test::env();
    Services services;
    services.wipe = newObject("com/coastline/android/wipe/ClientService");
    jclass wipeClass = e->GetObjectClass(services.wipe);
    for (const auto &[field, value] : identity) {
        jstring utf = e->NewStringUTF(value);
        e->SetObjectField(services.wipe, e->GetFieldID(wipeClass, field, "Ljava/lang/String;"),
                          utf);
        e->DeleteLocalRef(utf);
    }
    e->DeleteLocalRef(wipeClass);
    callVoid(services.wipe, "setClientService");
    services.framework = newObject("com/tallgrass/dmcFramework/DmcService");
    jclass serviceClass = e->GetObjectClass(services.framework);
    e->CallVoidMethod(services.framework,
                      e->GetMethodID(serviceClass, "setService", "(Ljava/lang/Object;)V"),
                      services.framework);
    EXPECT_FALSE(e->ExceptionCheck()) << "setService";
    e->ExceptionClear();
    e->DeleteLocalRef(serviceClass);
    return services;
}

}  // namespace eraseagent_e2e
