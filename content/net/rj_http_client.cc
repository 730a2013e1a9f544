// The request object that transfers through the Java host, and the natives by which the host
// reports progress (see rj_http_client.h).
#include "content/net/rj_http_client.h"

#include <new>
#include <string>

#include "content/base/pz_andr_func.h"
#include "content/base/pze_instance.h"

namespace {

CPZAndrFunc *callbacksOf(CRJInetCommon *service) {
    auto *instance = static_cast<PZE_INSTANCE *>(service->GetAppContext());
    return instance != nullptr ? instance->callbacks : nullptr;
}

struct ConnectionStatus {
    int32_t status, transferred, fileSize;
};

void storeConnectionStatus(void *client, void *context) {
    const auto *s = static_cast<ConnectionStatus *>(context);
    static_cast<CRJHttpClient *>(client)->SetConnectionStatus(s->status, s->transferred,
                                                              s->fileSize);
}

void storeResultStatus(void *client, void *context) {
    static_cast<CRJHttpClient *>(client)->SetResultStatus(*static_cast<int32_t *>(context));
}

}  // namespace

CRJHttpClient::CRJHttpClient(CRJInetCommon *service)
    : CRJHttpClientBase(service), handle_(PzeRegisterHandle(PzeHandleKind::HttpClient, this)) {}

CRJHttpClient::~CRJHttpClient() {
    // Java's reports stop reaching this object before anything of it goes.
    PzeReleaseHandle(PzeHandleKind::HttpClient, handle_, this);
    Cancel();
}

char *CRJHttpClient::GetCookie(const char *) { return nullptr; }

int CRJHttpClient::SetCookie(const char *, const char *, int) { return 0; }

int CRJHttpClient::GetFileSize(const char *) { return 0; }

int CRJHttpClient::ReadFileToMem(const char *, char *, unsigned) { return 0; }

int CRJHttpClient::CreateConnection() {
    CPZAndrFunc *java = callbacksOf(service_);
    if (java == nullptr || handle_ == 0) return 0;
    DeleteConnection();
    // Any method but POST sends the fields in the query, after a question mark that is there even
    // without fields; POST sends them as the body.
    std::string url = fullUrl_.get_safe_buf();
    const char *postData = nullptr;
    if (m_Method != RJHttpMethodPost) {
        url += '?';
        if (body_ != nullptr) url += body_;
    } else {
        postData = body_;
    }
    connection_ =
        java->httpOpen(handle_, url.c_str(), m_FileName.get_safe_buf(), m_User.get_safe_buf(),
                       m_Password.get_safe_buf(), postData, m_Method, m_Cache != 0);
    if (connection_ == nullptr) return 0;
    if (java->httpConnect(connection_)) return 1;
    // A refused connection is not running, so no Cancel would close it: close it now.
    DeleteConnection();
    return 0;
}

void CRJHttpClient::DeleteConnection() {
    if (connection_ == nullptr) return;
    CPZAndrFunc *java = callbacksOf(service_);
    if (java != nullptr) java->httpClose(connection_);
    connection_ = nullptr;
}

void CRJHttpClient::SetConnectionStatus(int32_t status, int32_t transferred, int32_t fileSize) {
    m_Status = status;
    m_TransferredSize = transferred;
    m_FileSize = fileSize;
}

void CRJHttpClient::SetResultStatus(int32_t code) { m_ErrorCode = code; }

int RJCreateHttpClientInstance(CRJInetCommon *service, IRJHttpClient **out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (service == nullptr) return -1;
    auto *client = new (std::nothrow) CRJHttpClient(service);
    if (client == nullptr) return -1;
    *out = client;
    return 0;
}

extern "C" JNIEXPORT void JNICALL
Java_com_pix_1lattice_android_1jni_pz_PrismEngineJniLib_httpSetConnectionStatus(
    JNIEnv *, jobject, jint client, jint status, jint transferred, jint fileSize) {
    ConnectionStatus s{status, transferred, fileSize};
    PzeVisitHandle(PzeHandleKind::HttpClient, client, &storeConnectionStatus, &s);
}

extern "C" JNIEXPORT void JNICALL
Java_com_pix_1lattice_android_1jni_pz_PrismEngineJniLib_httpSetResultStatus(JNIEnv *, jobject,
                                                                            jint client,
                                                                            jint code) {
    int32_t c = code;
    PzeVisitHandle(PzeHandleKind::HttpClient, client, &storeResultStatus, &c);
}
