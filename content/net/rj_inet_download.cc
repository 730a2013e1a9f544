// The download service: request objects keyed by resolved URL, and the blocking fetches over them
// (see rj_inet_download.h).
#include "content/net/rj_inet_download.h"

#include "content/base/pz_port.h"

namespace {

// Pause between two polls of a blocking fetch.
constexpr uint32_t kPollMs = 20;

}  // namespace

// The reference keeps the URL service alive for as long as keys have to be resolved and requests
// made on it.
CRJInetDownload::CRJInetDownload(CRJInetCommon *service) : service_(service) { service_->AddRef(); }

// The map holds bare pointers, so each request's reference is dropped before the entries go. The
// URL service is released last because the requests were made on it.
CRJInetDownload::~CRJInetDownload() {
    for (int i = 0; i < downloads_.Count(); ++i) downloads_.GetRight(i)->Release();
    downloads_.Clear();
    service_->Release();
}

int32_t CRJInetDownload::QueryInterface(PZGUID &, void **out) {
    if (out != nullptr) *out = nullptr;
    return -1;
}

int32_t CRJInetDownload::AddRef() { return ++refCount_; }

int32_t CRJInetDownload::Release() {
    int32_t n = --refCount_;
    if (n == 0) delete this;
    return n;
}

// The key depends on the current URL at the time of the call. A relative URL requested under one
// current URL may therefore not be found after SetCurrentUrl has changed it; an absolute URL does
// not have this dependence.
CPZStr CRJInetDownload::keyOf(const char *url) {
    return service_->CombineToCurrentUrl(CPZStr(orEmpty(url)));
}

// The pointer returned is borrowed: the map keeps the reference, and cancelling the URL ends it.
CRJHttpClientBase *CRJInetDownload::find(const CPZStr &key) {
    if (key.length() == 0) return nullptr;
    int i = downloads_.IndexOf(key);
    return i >= 0 ? downloads_.GetRight(i) : nullptr;
}

// Registers the request first and starts it afterwards, so the map owns the object's first
// reference before the transfer begins. The result is 0 or 1, never the transfer's own code, which
// DownloadStatus gives.
int CRJInetDownload::request(const char *url, const RJInetDownloadRequestDesc *desc) {
    const CPZStr key = keyOf(url);
    if (key.length() == 0) return 1;
    // A second request for the same key starts nothing and ignores its `desc`; the first callback
    // stays in place, even if that transfer has already failed.
    if (find(key) != nullptr) return 0;
    IRJHttpClient *made = nullptr;
    if (RJCreateHttpClientInstance(service_, &made) != 0) return 1;
    auto *client = static_cast<CRJHttpClientBase *>(made);
    if (desc != nullptr) client->SetOnReadCallback(desc->callback, desc->data);
    // Set returns nothing, so the count shows whether the pair was stored. The key is known to be
    // absent here, so success must raise the count by one.
    const int before = downloads_.Count();
    downloads_.Set(key, client);
    if (downloads_.Count() == before) {
        client->Release();
        return 1;
    }
    client->set_m_Url(key.get_safe_buf());
    // A request that did not start stays registered until it is cancelled.
    return client->Request() == 1 ? 0 : 1;
}

int CRJInetDownload::DownloadRequest(const char *url) { return request(url, nullptr); }

int CRJInetDownload::DownloadRequestEx(const char *url, RJInetDownloadRequestDesc *desc) {
    return request(url, desc);
}

void CRJInetDownload::DownloadSetPriority(const char *url, RJHttpPriorityType priority) {
    if (CRJHttpClientBase *client = find(keyOf(url))) client->set_m_Priority(priority);
}

// Drops the map's reference and forgets the key, so a later request for the same URL starts
// afresh. An unknown URL is ignored.
void CRJInetDownload::DownloadCancelRequest(const char *url) {
    const CPZStr key = keyOf(url);
    CRJHttpClientBase *client = find(key);
    if (client == nullptr) return;
    downloads_.Remove(key);
    client->Release();
}

int CRJInetDownload::DownloadStatus(const char *url, int *transferred, int *fileSize, int *done) {
    CRJHttpClientBase *client = find(keyOf(url));
    if (client == nullptr) return kRjDownloadUnknown;
    if (transferred != nullptr) *transferred = client->get_m_TransferredSize();
    if (fileSize != nullptr) *fileSize = client->get_m_FileSize();
    const int finished = client->InquireRequestDone();
    const int code = client->get_m_ErrorCode();
    // A transfer that finished with an error reports done as 0, so a poller must check the
    // returned code as well or it would wait for ever.
    if (done != nullptr) *done = finished == 1 && code == kRjHttpResultOk ? 1 : 0;
    return code;
}

char *CRJInetDownload::CopyDownloadFileName(const char *url) {
    CRJHttpClientBase *client = find(keyOf(url));
    return client != nullptr ? client->get_m_FileName() : new_TCHARSTR("");
}

// For a URL not yet registered, the first pass gets status 2, starts the request, sets the
// priority, calls `wait` and sleeps 20 ms; later passes poll until the status is 0 with done set.
// A URL that was already requested joins the existing transfer instead. Each exit from the loop
// reaches the same two closing steps.
int CRJInetDownload::GetDownloadFile_Impl(const char *url, char **fileName, void (*wait)(),
                                          RJHttpPriorityType priority) {
    int result = 0;
    for (bool first = true;; first = false) {
        int transferred = 0, size = 0, done = 0;
        const int status = DownloadStatus(url, &transferred, &size, &done);
        if (status == 0 && done != 0) break;
        if (status == kRjDownloadUnknown) {
            // A registered URL answering 2 is the transfer's own result code: a failure, not an
            // unknown URL to request again (which would poll for ever).
            if (find(keyOf(url)) != nullptr) {
                result = status;
                break;
            }
            // Fails with 1 for a URL that does not resolve, which ends the loop at once instead of
            // retrying.
            const int started = DownloadRequest(url);
            if (started != 0) {
                result = started;
                break;
            }
        } else if (status != 0) {
            result = status;
            break;
        } else if (CRJHttpClientBase *client = find(keyOf(url));
                   client != nullptr && !client->Running()) {
            // A registered request whose transfer never started never finishes: polling it
            // would block for ever.
            result = 1;
            break;
        }
        // Set once, and only after the request is registered, since DownloadSetPriority does
        // nothing for an unknown URL. It also changes the priority of a transfer that was started
        // earlier.
        if (first) DownloadSetPriority(url, priority);
        if (wait != nullptr) wait();
        PZSleep(kPollMs);
    }
    // The name has to be copied before the cancel, which removes the entry it is read from. It is
    // handed out after a failure too, so callers must go by the result and free the text either
    // way.
    if (fileName != nullptr) *fileName = CopyDownloadFileName(url);
    // Runs on failure as well, so the next fetch of this URL makes a new request instead of
    // meeting the failed one.
    DownloadCancelRequest(url);
    return result;
}

int CRJInetDownload::GetDownloadFile(const char *url, char **fileName, void (*wait)()) {
    return GetDownloadFile_Impl(url, fileName, wait, RJHttpPriorityNormal);
}

int CRJInetDownload::GetDownloadJumpProjectFile(const char *url, char **fileName, void (*wait)()) {
    return GetDownloadFile_Impl(url, fileName, wait, kRjHttpPriorityHigh);
}

// Takes the same path as GetDownloadFile; only the priority given to the request differs.
int CRJInetDownload::GetFirstDownloadFile(const char *url, char **fileName, void (*wait)()) {
    return GetDownloadFile_Impl(url, fileName, wait, kRjHttpPriorityHigh);
}

int CRJInetDownload::GetDownloadCabinetFile(const char *url, char **fileName, void (*wait)(), int,
                                            int) {
    return GetDownloadFile_Impl(url, fileName, wait, kRjHttpPriorityHigh);
}
