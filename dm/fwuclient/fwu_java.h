/*
 * Calls from the firmware-update client into the Java objects that serve it.
 *
 * The client's device-service, alarm and update-agent bridges (fwu_utils, fwu_ipl) each keep one
 * registered Java object: the object's native initN saves the Java VM and a global reference to
 * it, and the client's C functions later call the object's methods by name on whatever thread runs
 * them (the thread must be attached to the VM). This module holds that registration and the
 * calling pattern they share:
 *   - the calling thread's environment comes from the saved VM with GetEnv (JNI 1.2);
 *   - a Java exception, including the NoSuchMethodError of a missing method, is cleared and
 *     logged, and the call then gives the result of a missing method: zero, false or null;
 *   - every local reference made on the way is deleted before the call returns.
 * A registration can be replaced while another thread calls: a call works on a local reference
 * taken under the bridge's lock, so the old object stays valid until that call ends.
 */
#pragma once

#include <jni.h>
#include <stddef.h>

#include <mutex>

namespace fwu {

/* One registered Java object. */
struct JavaBridge {
    explicit JavaBridge(const char *bridgeName) : name(bridgeName) {}
    const char *name;  // for log lines ("Utils", "AlarmHandler", "Ipl")
    std::mutex lock;
    JavaVM *vm = nullptr;
    jobject object = nullptr;  // global reference, or null before registration
};

/* The body of an initN native: saves the VM of env, deletes the reference of an earlier call and
 * keeps a new global reference to object (a null object leaves the bridge unregistered). */
void bridgeRegister(JavaBridge &bridge, JNIEnv *env, jobject object);

/* A registered object as one call on the calling thread sees it. */
struct BridgeTarget {
    JNIEnv *env = nullptr;     // null when the bridge is unregistered or the thread not attached
    jobject object = nullptr;  // a local reference, deleted by the destructor
    BridgeTarget() = default;
    BridgeTarget(const BridgeTarget &) = delete;
    BridgeTarget &operator=(const BridgeTarget &) = delete;
    ~BridgeTarget();
    explicit operator bool() const { return env != nullptr && object != nullptr; }
};

/* Fills target from the bridge; false when no call can be made. */
bool bridgeTarget(JavaBridge &bridge, BridgeTarget &target);

/* Clears a pending Java exception and logs it with the method's name; true when one was pending. */
bool clearJavaException(JNIEnv *env, const char *bridgeName, const char *method);

/* Calls the method by name and signature through JNU_CallMethodByName; the value (zeroed when the
 * method is missing, threw, or the bridge is unregistered) in the member of the return letter. */
jvalue bridgeCall(JavaBridge &bridge, const char *method, const char *signature, ...);

/* Calls a method that returns a String and copies its modified UTF-8 into buffer (size bytes,
 * terminator included): at most size - 1 bytes, cut before a character that would not fit whole.
 * The buffer, or null when the method returned null, threw, is missing or cannot be called. */
char *bridgeCallString(JavaBridge &bridge, const char *method, const char *signature, char *buffer,
                       size_t size, ...);

/* Copies text into buffer as bridgeCallString does (cut on a character boundary, terminated). */
void copyJavaText(const char *text, char *buffer, size_t size);

}  // namespace fwu
