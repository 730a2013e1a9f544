// JNI natives of the application's TzAttestator class over the attestation operations. Each
// returns its operation's result; Java arrays are read and written by region, output arrays
// too short for the operation's result give -1 before any command is sent, and a failed read or
// quote leaves zeros in them.
#include <jni.h>

#include <android/log.h>

#include <cstring>

#include "attest/tz/tz_attest.h"

#define TZ_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, "TZ_Attest", __VA_ARGS__)

namespace {

// Up to 20 bytes of `array` into a zeroed 20-byte value; false for a null array.
bool readValue(JNIEnv *env, jbyteArray array, uint8_t value[kTzPcrSize]) {
    memset(value, 0, kTzPcrSize);
    if (array == nullptr) return false;
    jsize length = env->GetArrayLength(array);
    jsize take = length < jsize(kTzPcrSize) ? length : jsize(kTzPcrSize);
    env->GetByteArrayRegion(array, 0, take, reinterpret_cast<jbyte *>(value));
    return true;
}

bool holds(JNIEnv *env, jbyteArray array, size_t size) {
    return array != nullptr && size_t(env->GetArrayLength(array)) >= size;
}

void writeBack(JNIEnv *env, jbyteArray array, const uint8_t *bytes, size_t size) {
    env->SetByteArrayRegion(array, 0, jsize(size), reinterpret_cast<const jbyte *>(bytes));
}

// The write and extend natives: up to 20 bytes of the array, padded with zeros, to `operation`.
jint sendValue(JNIEnv *env, jbyteArray array, jint pcrIndex, const char *name,
               int (*operation)(const uint8_t *, int)) {
    uint8_t buffer[kTzPcrSize];
    if (!readValue(env, array, buffer)) return ATTEST_FAILED;
    TZ_LOGD("[JNI] %s------------- %d", name, pcrIndex);
    return operation(buffer, pcrIndex);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kve_mirrorlink_dap_lib_TzAttestator_tzWritePCR(JNIEnv *env, jclass,
                                                                               jbyteArray value,
                                                                               jint pcrIndex) {
    return sendValue(env, value, pcrIndex, "tzWritePCR", &TPM_writePCR);
}

JNIEXPORT jint JNICALL Java_com_kve_mirrorlink_dap_lib_TzAttestator_tzTPMExtend(JNIEnv *env, jclass,
                                                                                jbyteArray value,
                                                                                jint pcrIndex) {
    return sendValue(env, value, pcrIndex, "tzTPMExtend", &TPM_Extend);
}

JNIEXPORT jint JNICALL Java_com_kve_mirrorlink_dap_lib_TzAttestator_tzReadPCR(JNIEnv *env, jclass,
                                                                              jbyteArray out,
                                                                              jint pcrIndex) {
    if (!holds(env, out, kTzPcrSize)) return ATTEST_FAILED;
    uint8_t buffer[kTzPcrSize] = {};
    int rc = TPM_readPCR(buffer, pcrIndex);
    writeBack(env, out, buffer, sizeof buffer);
    TZ_LOGD("[JNI] tzReadPCR------------- %d", pcrIndex);
    return rc;
}

JNIEXPORT jint JNICALL Java_com_kve_mirrorlink_dap_lib_TzAttestator_tzTPMQuote(
    JNIEnv *env, jclass, jbyteArray externalData, jint pcrIndex, jbyteArray signature,
    jbyteArray signatureInfo) {
    uint8_t external[kTzPcrSize];
    if (!readValue(env, externalData, external) || !holds(env, signature, kTzSignatureSize) ||
        !holds(env, signatureInfo, kTzQuoteInfoSize)) {
        return ATTEST_FAILED;
    }
    uint8_t sig[kTzSignatureSize] = {};
    uint8_t info[kTzQuoteInfoSize] = {};
    int rc = TPM_Quote(external, pcrIndex, sig, info);
    TZ_LOGD("[JNI] tzTPMQuote------------- externalDataLen = %d, pcrIndex = %d",
            int(env->GetArrayLength(externalData)), pcrIndex);
    writeBack(env, signature, sig, sizeof sig);
    writeBack(env, signatureInfo, info, sizeof info);
    return rc;
}

}  // extern "C"
