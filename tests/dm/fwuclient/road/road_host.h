// The C++ side of the road tests' Java service
// (tests/java/com/coastline/android/fwu/RoadHost.java): one RoadHost object in the running VM that
// loads the shipped client library, registers its Utils, AlarmHandler, Ipl and connection-proxy
// objects, starts and stops the client through ClientService and keeps the user-interface events
// the client sends to Java. Here: making it, sending events as (id, kind, value) lists, waiting for
// a UI event with a deadline, reading a value out of an event's text, and setting the answers of
// the three service objects (all at once for a phone on Wi-Fi that meets no obstacle).
//
// Event texts are ClientService's text form: ids in hexadecimal, "70c 2=4194304 fb9=2", a string
// value as 1a='text', a byte string as fa1=#0a0b.
#pragma once

#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/jvm_host.h"

namespace tavi::test::fwu::road {

// One value of an event sent to the client.
struct Value {
    int id;
    int kind;  // 1 integer, 2 string, 3 byte string
    int32_t number = 0;
    std::string bytes;
};
inline Value integer(int id, int32_t v) { return {id, 1, v, {}}; }
inline Value text(int id, const std::string &s) { return {id, 2, 0, s}; }
inline Value byteString(int id, const std::string &s) { return {id, 3, 0, s}; }

// The value of the variable in an event's text ("" when the event has none): the decimal integer,
// the string without its quotes, or the byte string's hexadecimal digits after '#'.
inline std::optional<std::string> valueOf(const std::string &event, int id) {
    char key[24];
    std::snprintf(key, sizeof key, " %x=", static_cast<unsigned>(id));
    const size_t keySize = std::strlen(key);
    size_t at = 0;
    // Skip matches inside a quoted string: walk value by value.
    while ((at = event.find(' ', at)) != std::string::npos) {
        const size_t eq = event.find('=', at);
        if (eq == std::string::npos) return std::nullopt;
        const bool match = event.compare(at, keySize, key) == 0;
        size_t start = eq + 1;
        size_t end;
        std::string value;
        if (start < event.size() && event[start] == '\'') {
            // A string runs to the quote that is followed by a space and a value, or by the end.
            end = start + 1;
            for (;;) {
                end = event.find('\'', end);
                if (end == std::string::npos) return std::nullopt;
                if (end + 1 == event.size() || event[end + 1] == ' ') break;
                end++;
            }
            value = event.substr(start + 1, end - start - 1);
            end++;
        } else {
            end = event.find(' ', start);
            if (end == std::string::npos) end = event.size();
            value = event.substr(start, end - start);
            if (!value.empty() && value[0] == '#') value.erase(0, 1);
        }
        if (match) return value;
        at = end;
    }
    return std::nullopt;
}

inline int64_t intOf(const std::string &event, int id, int64_t otherwise = INT64_MIN) {
    const std::optional<std::string> v = valueOf(event, id);
    if (!v || v->empty()) return otherwise;
    return std::stoll(*v);
}

// The event's id ("70c ..." gives 0x70c); -1 when the text does not start with one.
inline int idOf(const std::string &event) {
    const std::string first = event.substr(0, event.find(' '));
    if (first.empty() || first.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return -1;
    }
    return static_cast<int>(std::stol(first, nullptr, 16));
}

class RoadJava {
  public:
    // Loads the library (the shipped client) through RoadHost's class loader and makes the host.
    bool create(const char *libraryPath) {
        JNIEnv *e = env();
        cls_ = findClass("com/coastline/android/fwu/RoadHost");
        if (cls_ == nullptr) return false;
        jstring path = e->NewStringUTF(libraryPath);
        e->CallStaticVoidMethod(cls_, e->GetStaticMethodID(cls_, "load", "(Ljava/lang/String;)V"),
                                path);
        e->DeleteLocalRef(path);
        if (thrown()) return false;
        jobject local = e->NewObject(cls_, e->GetMethodID(cls_, "<init>", "()V"));
        if (local == nullptr || thrown()) return false;
        host_ = e->NewGlobalRef(local);
        e->DeleteLocalRef(local);
        utils_ = field("utils", "Lcom/coastline/android/fwu/Utils;");
        alarms_ = field("alarms", "Lcom/coastline/android/fwu/AlarmHandler;");
        ipl_ = field("ipl", "Lcom/coastline/android/fwu/Ipl;");
        return utils_ != nullptr && alarms_ != nullptr && ipl_ != nullptr;
    }

    static void setReadTimeout(int ms) {
        JNIEnv *e = env();
        jclass c = findClass("com/coastline/android/fwu/RoadHost");
        e->CallStaticVoidMethod(c, e->GetStaticMethodID(c, "setReadTimeout", "(I)V"), ms);
        e->DeleteGlobalRef(c);
    }

    // RoadHost.start: proxy, Utils, AlarmHandler and Ipl registered, then initEngine(directory);
    // every UI event also goes to eventLog (empty: none).
    bool start(const std::string &directory, const std::string &eventLog = "") {
        JNIEnv *e = env();
        jstring dir = e->NewStringUTF(directory.c_str());
        jstring log = eventLog.empty() ? nullptr : e->NewStringUTF(eventLog.c_str());
        e->CallVoidMethod(host_,
                          e->GetMethodID(cls_, "start", "(Ljava/lang/String;Ljava/lang/String;)V"),
                          dir, log);
        e->DeleteLocalRef(dir);
        if (log != nullptr) e->DeleteLocalRef(log);
        return !thrown();
    }

    bool stop() {
        JNIEnv *e = env();
        e->CallVoidMethod(host_, e->GetMethodID(cls_, "stop", "()V"));
        return !thrown();
    }

    // Sends the event with its values through ClientService.ipcSendEvent.
    bool send(int id, const std::vector<Value> &values = {}) {
        JNIEnv *e = env();
        jclass objectClass = e->FindClass("java/lang/Object");
        jclass integerClass = e->FindClass("java/lang/Integer");
        jmethodID valueOfInt =
            e->GetStaticMethodID(integerClass, "valueOf", "(I)Ljava/lang/Integer;");
        jobjectArray array =
            e->NewObjectArray(static_cast<jsize>(values.size() * 3), objectClass, nullptr);
        // Every call that may throw is checked before the next JNI call, as -Xcheck:jni wants.
        auto boxed = [&](int32_t v) {
            jobject o = e->CallStaticObjectMethod(integerClass, valueOfInt, v);
            return e->ExceptionCheck() ? nullptr : o;
        };
        jsize at = 0;
        for (const Value &v : values) {
            jobject idObject = boxed(v.id);
            jobject kindObject = boxed(v.kind);
            e->SetObjectArrayElement(array, at++, idObject);
            e->SetObjectArrayElement(array, at++, kindObject);
            e->DeleteLocalRef(idObject);
            e->DeleteLocalRef(kindObject);
            jobject value;
            if (v.kind == 1) {
                value = boxed(v.number);
            } else {
                jbyteArray bytes = e->NewByteArray(static_cast<jsize>(v.bytes.size()));
                e->SetByteArrayRegion(bytes, 0, static_cast<jsize>(v.bytes.size()),
                                      reinterpret_cast<const jbyte *>(v.bytes.data()));
                value = bytes;
            }
            e->SetObjectArrayElement(array, at++, value);
            e->DeleteLocalRef(value);
        }
        e->CallVoidMethod(host_, e->GetMethodID(cls_, "send", "(I[Ljava/lang/Object;)V"), id,
                          array);
        e->DeleteLocalRef(array);
        e->DeleteLocalRef(integerClass);
        e->DeleteLocalRef(objectClass);
        return !thrown();
    }

    // The next UI event with the id after the last one taken, within the time; nullopt when none.
    std::optional<std::string> await(int id, int timeoutMs = 60000) {
        JNIEnv *e = env();
        auto line = static_cast<jstring>(
            e->CallObjectMethod(host_, e->GetMethodID(cls_, "await", "(IJ)Ljava/lang/String;"), id,
                                static_cast<jlong>(timeoutMs)));
        if (thrown() || line == nullptr) return std::nullopt;
        return take(line);
    }

    bool awaitCount(int count, int timeoutMs = 60000) {
        JNIEnv *e = env();
        const jboolean ok = e->CallBooleanMethod(host_, e->GetMethodID(cls_, "awaitCount", "(IJ)Z"),
                                                 count, static_cast<jlong>(timeoutMs));
        return !thrown() && ok == JNI_TRUE;
    }

    // Every UI event so far, one per line; the events after the last one taken (moving past them).
    std::string all() { return callString(host_, "all"); }
    std::string takeRest() { return callString(host_, "takeRest"); }

    jobject utils() const { return utils_; }
    jobject alarms() const { return alarms_; }
    jobject ipl() const { return ipl_; }

    // The calls a fixture object recorded since the last look ("setAlarm(18210,259200,0) ...").
    static std::string takeCalls(jobject fixture) { return callString(fixture, "takeCalls"); }

    static void setInt(jobject object, const char *name, int value) {
        JNIEnv *e = env();
        jclass c = e->GetObjectClass(object);
        e->SetIntField(object, e->GetFieldID(c, name, "I"), value);
        e->DeleteLocalRef(c);
    }
    static void setBool(jobject object, const char *name, bool value) {
        JNIEnv *e = env();
        jclass c = e->GetObjectClass(object);
        e->SetBooleanField(object, e->GetFieldID(c, name, "Z"), value ? JNI_TRUE : JNI_FALSE);
        e->DeleteLocalRef(c);
    }
    static void setString(jobject object, const char *name, const std::string &value) {
        JNIEnv *e = env();
        jclass c = e->GetObjectClass(object);
        jstring s = e->NewStringUTF(value.c_str());
        e->SetObjectField(object, e->GetFieldID(c, name, "Ljava/lang/String;"), s);
        e->DeleteLocalRef(s);
        e->DeleteLocalRef(c);
    }

  private:
    static bool thrown() {
        JNIEnv *e = env();
        if (!e->ExceptionCheck()) return false;
        e->ExceptionDescribe();
        e->ExceptionClear();
        return true;
    }

    static std::string take(jstring s) {
        JNIEnv *e = env();
        const char *chars = e->GetStringUTFChars(s, nullptr);
        std::string out = chars != nullptr ? chars : "";
        if (chars != nullptr) e->ReleaseStringUTFChars(s, chars);
        e->DeleteLocalRef(s);
        return out;
    }

    static std::string callString(jobject object, const char *method) {
        JNIEnv *e = env();
        jclass c = e->GetObjectClass(object);
        jmethodID id = e->GetMethodID(c, method, "()Ljava/lang/String;");
        e->DeleteLocalRef(c);
        auto s = static_cast<jstring>(e->CallObjectMethod(object, id));
        if (thrown() || s == nullptr) return std::string();
        return take(s);
    }

    jobject field(const char *name, const char *signature) {
        JNIEnv *e = env();
        jobject local = e->GetObjectField(host_, e->GetFieldID(cls_, name, signature));
        if (local == nullptr) return nullptr;
        jobject global = e->NewGlobalRef(local);
        e->DeleteLocalRef(local);
        return global;
    }

    jclass cls_ = nullptr;
    jobject host_ = nullptr;
    jobject utils_ = nullptr;
    jobject alarms_ = nullptr;
    jobject ipl_ = nullptr;
};

// The fixtures' answers for a phone on Wi-Fi with room, battery, a ready service and no call, so
// that the road meets no obstacle; the tree file and the update package lie in `dir`.
inline void phoneOnWifi(RoadJava &java, const std::string &dir) {
    RoadJava::setInt(java.utils(), "connectedNetworks", 2);
    RoadJava::setInt(java.utils(), "apnSupported", 1);
    RoadJava::setInt(java.utils(), "mccMncSupported", 1);
    RoadJava::setBool(java.utils(), "fotaStatus", true);
    RoadJava::setBool(java.utils(), "freeSpace", true);
    RoadJava::setBool(java.utils(), "externalStorageReady", true);
    RoadJava::setString(java.ipl(), "treePath", dir + "/tree.xml");
    RoadJava::setString(java.ipl(), "updatePackagePath", dir + "/update.zip");
    for (const char *name :
         {"canStore", "batteryForDownload", "packageValid", "batteryForUpdate"}) {
        RoadJava::setBool(java.ipl(), name, true);
    }
}

}  // namespace tavi::test::fwu::road
