// The HTTP script service: script handles over request objects (see rj_http_script.h).
#include "content/net/rj_http_script.h"

#include "content/base/pze_instance.h"

// Lets scripts work with requests through integer handles. HttpOpen makes a request, registers it
// in the handle table and lists it with its handle in requests_. The other calls that take a
// handle go through CheckInstance, which asks the table first and then the list, and HttpClose
// undoes what HttpOpen did. The document cookie calls use no handle: each makes a temporary
// request for one URL and releases it again.
CRJHttpScript::CRJHttpScript(CRJInetCommon *service) : service_(service) { service_->AddRef(); }

// The loop ends because HttpClose removes the entry it is given, so a listed handle has to stay
// registered in the table until it is closed.
CRJHttpScript::~CRJHttpScript() {
    while (requests_.Count() > 0) HttpClose(requests_.GetItem(0).handle);
    service_->Release();
}

int32_t CRJHttpScript::QueryInterface(PZGUID &, void **out) {
    if (out != nullptr) *out = nullptr;
    return -1;
}

int32_t CRJHttpScript::AddRef() { return ++refCount_; }

int32_t CRJHttpScript::Release() {
    int32_t n = --refCount_;
    if (n == 0) delete this;
    return n;
}

CRJHttpClientBase *CRJHttpScript::CheckInstance(int handle) {
    // The table gives back a plain pointer. The cast fits because HttpOpen registers a
    // CRJHttpClientBase pointer and not the interface pointer it got from the factory.
    auto *found = static_cast<CRJHttpClientBase *>(PzeFindHandle(PzeHandleKind::Http, handle));
    if (found == nullptr) return nullptr;
    // Another service's request is not this one's to use.
    return requests_.IndexOf(Open{found, handle}) >= 0 ? found : nullptr;
}

int CRJHttpScript::HttpOpen(const char *url) {
    IRJHttpClient *made = nullptr;
    if (RJCreateHttpClientInstance(service_, &made) != 0) return -1;
    auto *request = static_cast<CRJHttpClientBase *>(made);
    const int32_t handle = PzeRegisterHandle(PzeHandleKind::Http, request);
    const int before = requests_.Count();
    // Add's result equal to the old count means that nothing was added. The request is then
    // unregistered and its creation reference dropped, so a failed open leaves no entry behind.
    if (handle == 0 || requests_.Add(Open{request, handle}) == before) {
        PzeReleaseHandle(PzeHandleKind::Http, handle, request);
        request->Release();
        return -1;
    }
    request->set_m_Url(url);
    return handle;
}

// The handle leaves the table and the list before the reference is dropped, since Release may
// delete the request. Closing the same handle again finds nothing and returns.
void CRJHttpScript::HttpClose(int handle) {
    CRJHttpClientBase *request = CheckInstance(handle);
    if (request == nullptr) return;
    PzeReleaseHandle(PzeHandleKind::Http, handle, request);
    requests_.Remove(Open{request, handle});
    request->Release();
}

void CRJHttpScript::HttpSetFileName(int handle, const char *name) {
    if (CRJHttpClientBase *r = CheckInstance(handle)) r->set_m_FileName(name);
}

char *CRJHttpScript::HttpGetFileName(int handle) {
    CRJHttpClientBase *r = CheckInstance(handle);
    return r != nullptr ? r->get_m_FileName() : new_TCHARSTR("");
}

void CRJHttpScript::HttpSetNoCache(int handle, int noCache) {
    // The script's flag is the reverse of the stored one: 0 gives a cache value of 1, and 1 or 5
    // gives 0.
    if (CRJHttpClientBase *r = CheckInstance(handle)) r->set_m_Cache(noCache == 0 ? 1 : 0);
}

void CRJHttpScript::HttpSetMethod(int handle, int method) {
    if (CRJHttpClientBase *r = CheckInstance(handle))
        r->set_m_Method(static_cast<RJHttpMethodType>(method));
}

// The number is passed on as it is. EncodeSendData treats values other than 1 and 2 as plain
// pairs.
void CRJHttpScript::HttpSetEncoding(int handle, int encoding) {
    if (CRJHttpClientBase *r = CheckInstance(handle))
        r->set_m_Encoding(static_cast<RJHttpEncodingType>(encoding));
}

void CRJHttpScript::HttpAddSendData(int handle, const char *name, const char *value) {
    if (CRJHttpClientBase *r = CheckInstance(handle)) r->AddSendData(name, value);
}

void CRJHttpScript::HttpAddSendFile(int handle, const char *name, const char *path) {
    if (CRJHttpClientBase *r = CheckInstance(handle)) r->AddSendFile(name, path);
}

void CRJHttpScript::HttpClearSendData(int handle) {
    if (CRJHttpClientBase *r = CheckInstance(handle)) r->ClearSendData();
}

int CRJHttpScript::HttpRequest(int handle) {
    CRJHttpClientBase *r = CheckInstance(handle);
    // A handle can be requested again while its transfer runs: Request cancels that transfer
    // first.
    return r != nullptr ? r->Request() : 0;
}

// The four values are read one after another while the transfer may still be going on, so they
// need not belong to the same moment. The call is more than a query: once the status is 9,
// InquireRequestDone also frees the request's body.
int CRJHttpScript::HttpGetStatus(int handle, int *errorCode, int *status, int *fileSize,
                                 int *transferred) {
    CRJHttpClientBase *r = CheckInstance(handle);
    if (r == nullptr) return 0;
    if (errorCode != nullptr) *errorCode = r->get_m_ErrorCode();
    if (status != nullptr) *status = r->get_m_Status();
    if (fileSize != nullptr) *fileSize = r->get_m_FileSize();
    if (transferred != nullptr) *transferred = r->get_m_TransferredSize();
    return r->InquireRequestDone();
}

int CRJHttpScript::HttpSetCookie(int handle, const char *name, const char *value, int flags) {
    CRJHttpClientBase *r = CheckInstance(handle);
    return r != nullptr ? r->SetCookie(name, value, flags) : 0;
}

char *CRJHttpScript::HttpGetCookie(int handle, const char *name) {
    CRJHttpClientBase *r = CheckInstance(handle);
    // Even the empty answer is a new array, so the caller can free it like a real one.
    return r != nullptr ? r->GetCookie(name) : new_TCHARSTR("");
}

// The temporary request serves only to carry the URL for SetCookie. It gets no handle and never
// enters requests_, so it has to be released here.
int CRJHttpScript::setCookieAt(const CPZStr &url, const char *name, const char *value, int flags) {
    IRJHttpClient *temporary = nullptr;
    if (RJCreateHttpClientInstance(service_, &temporary) != 0) return -1;
    temporary->set_m_Url(url.get_safe_buf());
    int r = temporary->SetCookie(name, value, flags);
    temporary->Release();
    return r;
}

int CRJHttpScript::HttpSetDocumentCookie(const char *name, const char *value, int flags) {
    // Until a document URL is set, the cookie goes to the current URL.
    const CPZStr &url =
        service_->DocumentUrl().length() != 0 ? service_->DocumentUrl() : service_->CurrentUrl();
    return setCookieAt(url, name, value, flags);
}

// The fourth argument is ignored. The given URL is resolved against the document URL, without the
// fallback to the current URL that HttpSetDocumentCookie has.
int CRJHttpScript::HttpSetDocumentCookieEx(const char *name, const char *value, int flags,
                                           const char *, const char *url) {
    return setCookieAt(service_->CombineUrl(service_->DocumentUrl(), CPZStr(orEmpty(url))), name,
                       value, flags);
}

// Answers null when no temporary request can be made. The cookie text belongs to the caller and is
// fetched before the request is released.
char *CRJHttpScript::HttpGetDocumentCookie(const char *name) {
    IRJHttpClient *temporary = nullptr;
    if (RJCreateHttpClientInstance(service_, &temporary) != 0) return nullptr;
    temporary->set_m_Url(service_->DocumentUrl().get_safe_buf());
    char *cookie = temporary->GetCookie(name);
    temporary->Release();
    return cookie;
}
