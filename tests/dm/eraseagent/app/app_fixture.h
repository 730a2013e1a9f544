// Pieces the lock-and-wipe application's tests share: the marker of the visible definitions that
// stand in for the Java side of the bridge, a tree cipher that copies its input through, the data
// root with the package's directory, the application's management tree, and the up-calls a Java
// fixture recorded.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/dm/support/lawmo_tree.h"
#include "tests/dm/support/tree_text.h"
#include "tests/support/file_util.h"
#include "tests/support/jvm_host.h"

// A definition of the program that takes the place of the bridge's function of that name.
#define TEST_STAND_IN extern "C" __attribute__((visibility("default")))

namespace law_app_test {

// The tree cipher's stand-in: the output is the input (16 when it does not fit, as the bridge
// answers then).
inline uint16_t copyThrough(const uint8_t *in, uint32_t length, uint8_t *out, uint32_t *outLength) {
    if (length > *outLength) return 16;
    if (length > 0) memcpy(out, in, length);
    *outLength = length;
    return 0;
}

// A fresh data root below TAVI_TEST_TMPDIR (else /tmp) named after prefix, holding the package's
// directory (0700), made the application's data root (TAVI_ERASEAGENT_DATA_ROOT); "" when a
// directory could not be made.
inline std::string makeDataRoot(const std::string &prefix, const std::string &package) {
    const char *tmp = getenv("TAVI_TEST_TMPDIR");
    std::string root = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (mkdtemp(root.data()) == nullptr) return std::string();
    if (mkdir((root + "/" + package).c_str(), 0700) != 0) return std::string();
    setenv("TAVI_ERASEAGENT_DATA_ROOT", root.c_str(), 1);
    return root;
}

// The application's tree: the Lock And Wipe object (LAWMOConfig only with withLawmoConfig),
// ./DevInfo with DevId, Mod and Ext/HBR/Msisdn (empty: the external nodes answer them), the
// HarborUser account's empty client credentials, ./Ext with the proxies and the DMAuth user name
// and password, and the wipe password under ./DevDetail/Ext/HBR_WIPE.
inline std::string applicationTreeText(bool withLawmoConfig, const std::string &user,
                                       const std::string &password,
                                       const std::string &wipePassword) {
    using tavi::test::dm::leaf;
    using tavi::test::dm::node;
    tavi::test::dm::LawmoShape lawmo;
    lawmo.withConfig = withLawmoConfig;
    const std::string devInfo = node("DevInfo", leaf("DevId", "") + leaf("Mod", "") +
                                                    node("Ext", node("HBR", leaf("Msisdn", ""))));
    const std::string dmAcc = node(
        "DMAcc", node("HarborUser", node("AppAuth", node("ClCred", leaf("AAuthName", "") +
                                                                       leaf("AAuthSecret", "")))));
    const std::string ext =
        node("Ext", leaf("DMProxy", "") + leaf("DLProxy", "") +
                        node("DMAuth", leaf("username", user) + leaf("password", password)));
    const std::string devDetail =
        node("DevDetail", node("Ext", node("HBR_WIPE", leaf("Password", wipePassword))));
    return tavi::test::dm::treeFileText(tavi::test::dm::lawmoSubtree(lawmo) + devInfo + dmAcc +
                                        ext + devDetail);
}

// The recorded up-calls of a fixture (its takeCalls), forgetting them there.
inline std::vector<std::string> takeCalls(jobject fixture) {
    JNIEnv *e = tavi::test::env();
    jclass cls = e->GetObjectClass(fixture);
    auto calls = static_cast<jobjectArray>(
        e->CallObjectMethod(fixture, e->GetMethodID(cls, "takeCalls", "()[Ljava/lang/String;")));
    EXPECT_FALSE(e->ExceptionCheck());
    std::vector<std::string> out;
    for (jsize i = 0; calls != nullptr && i < e->GetArrayLength(calls); ++i) {
        auto text = static_cast<jstring>(e->GetObjectArrayElement(calls, i));
        const char *chars = e->GetStringUTFChars(text, nullptr);
        out.emplace_back(chars);
        e->ReleaseStringUTFChars(text, chars);
        e->DeleteLocalRef(text);
    }
    e->DeleteLocalRef(calls);
    e->DeleteLocalRef(cls);
    return out;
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
// the key, in a fresh fixture instance (the library's instance is not touched); empty when the
// cipher fails.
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
    EXPECT_FALSE(e->ExceptionCheck()) << method;
    EXPECT_EQ(0, result) << method;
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
    const std::string text = tavi::test::slurp(path.c_str());
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Writes the bytes as the whole file.
inline void putBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    tavi::test::put(path.c_str(), std::string(bytes.begin(), bytes.end()));
}

inline bool holds(const std::vector<uint8_t> &bytes, const std::string &text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

}  // namespace law_app_test
