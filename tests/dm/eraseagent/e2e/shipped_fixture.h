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
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/dm/support/build_paths.h"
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

using law_app_test::crypt;
using law_app_test::fileBytes;
using law_app_test::holds;
using law_app_test::newObject;
using law_app_test::putBytes;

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
    putBytes(files + "/tree.xml", stored);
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
