// The HTTP request object of this platform: it hands the finished request to the Java host through
// the instance's callback object (httpOpen, then httpConnect), and the host runs the transfer on
// its own threads, writes the response body into the target file and reports progress through the
// two natives below. The native side only stores what Java reports; the script thread polls it.
// Cookies and the upload of files are not offered: file parts of a multipart body are empty.
//
// Java holds a client as a 32-bit id of the player's handle table, entered at construction and
// removed first thing at destruction. The natives write the progress of a live client with the
// table's lock held, so a client being destroyed on the script thread is never written after its
// id is gone; any other id is ignored.
#pragma once

#include <jni.h>

#include <cstdint>

#include "content/net/rj_http_client_base.h"

class CRJHttpClient : public CRJHttpClientBase {
  public:
    explicit CRJHttpClient(CRJInetCommon *service);
    ~CRJHttpClient() override;

    char *GetCookie(const char *name) override;
    int SetCookie(const char *name, const char *value, int flags) override;
    int CreateConnection() override;
    void DeleteConnection() override;
    int GetFileSize(const char *path) override;
    int ReadFileToMem(const char *path, char *destination, unsigned size) override;

    // What Java reports, from any thread.
    void SetConnectionStatus(int32_t status, int32_t transferred, int32_t fileSize);
    void SetResultStatus(int32_t code);

    // The id Java gets in httpOpen; 0 when the table had no room (no transfer then starts).
    int32_t Handle() const { return handle_; }
    jobject Connection() const { return connection_; }

  private:
    int32_t handle_;
    jobject connection_ = nullptr;  // a global reference of the callback object, or null
};

// Makes a request object on `service` into *out; 0, or -1 (and *out null).
int RJCreateHttpClientInstance(CRJInetCommon *service, IRJHttpClient **out);

extern "C" {
JNIEXPORT void JNICALL
Java_com_pix_1lattice_android_1jni_pz_PrismEngineJniLib_httpSetConnectionStatus(
    JNIEnv *env, jobject self, jint client, jint status, jint transferred, jint fileSize);
JNIEXPORT void JNICALL Java_com_pix_1lattice_android_1jni_pz_PrismEngineJniLib_httpSetResultStatus(
    JNIEnv *env, jobject self, jint client, jint code);
}
