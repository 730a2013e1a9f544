// The internet service: the URL service and the HTTP script and download services on it (see
// rj_inet.h).
#include "content/net/rj_inet.h"

#include <new>

// Owns one URL service and puts the script and download services on top of it, then offers all
// three through a single object. The URL calls go straight to common_, which also holds the
// current and document URLs that the script service reads. Allocation failures do not throw: a
// part that could not be made stays null, and the calls that need it mostly answer an empty text
// or -1, or do nothing.
CRJInet::CRJInet() : common_(new (std::nothrow) CRJInetCommon()) {
    if (common_ == nullptr) return;
    httpScript_ = new (std::nothrow) CRJHttpScript(common_);
    download_ = new (std::nothrow) CRJInetDownload(common_);
}

// Gives up this object's references, common_ last. A caller that still holds the script service
// keeps it alive, and that service keeps common_ alive through its own reference.
CRJInet::~CRJInet() {
    if (download_ != nullptr) download_->Release();
    if (httpScript_ != nullptr) httpScript_->Release();
    if (common_ != nullptr) common_->Release();
}

int32_t CRJInet::QueryInterface(PZGUID &, void **out) {
    if (out != nullptr) *out = nullptr;
    return -1;
}

int32_t CRJInet::AddRef() { return ++refCount_; }

int32_t CRJInet::Release() {
    int32_t n = --refCount_;
    if (n == 0) delete this;
    return n;
}

char *CRJInet::CombineToCurrentUrl(const char *url) {
    if (common_ == nullptr) return new_TCHARSTR("");
    // The combined URL is a temporary that lives until the end of this statement, so its buffer
    // must be turned into the caller's array within it.
    return new_TCHARSTR(common_->CombineToCurrentUrl(CPZStr(orEmpty(url))).get_safe_buf());
}

char *CRJInet::CombineUrl(const char *base, const char *relative) {
    if (common_ == nullptr) return new_TCHARSTR("");
    return new_TCHARSTR(
        common_->CombineUrl(CPZStr(orEmpty(base)), CPZStr(orEmpty(relative))).get_safe_buf());
}

char *CRJInet::FileUrlToFileName(const char *url) {
    if (common_ == nullptr) return new_TCHARSTR("");
    return new_TCHARSTR(common_->FileUrlToFileName(CPZStr(orEmpty(url))).get_safe_buf());
}

int CRJInet::CreateIRJHttpClient(IRJHttpClient **out) {
    // A request made here is not listed in the script service, so no script handle leads to it.
    return RJCreateHttpClientInstance(common_, out);
}

char *CRJInet::GetCurrentUrl() {
    return new_TCHARSTR(common_ != nullptr ? common_->CurrentUrl().get_safe_buf() : "");
}

char *CRJInet::GetDocumentUrl() {
    return new_TCHARSTR(common_ != nullptr ? common_->DocumentUrl().get_safe_buf() : "");
}

// A relative URL is resolved against the current URL that it then replaces.
void CRJInet::SetCurrentUrl(const char *url) {
    if (common_ == nullptr) return;
    common_->CurrentUrl() = common_->CombineToCurrentUrl(CPZStr(orEmpty(url)));
    // Only an empty document URL is filled in. After a first call with page A and a second with
    // page B, the current URL is B and the document URL is still A.
    if (common_->DocumentUrl().length() == 0) common_->DocumentUrl() = common_->CurrentUrl();
}

void CRJInet::SetDocumentUrl(const char *url) {
    if (common_ == nullptr) return;
    // Resolved against the current URL, not the old document URL, so a relative one depends on
    // SetCurrentUrl having come first.
    common_->DocumentUrl() = common_->CombineToCurrentUrl(CPZStr(orEmpty(url)));
}

int CRJInet::GetIRJHttpScript(IRJHttpScript **out) {
    if (out == nullptr || httpScript_ == nullptr) return -1;
    // The caller gets a reference of its own and must release it. On failure no reference is added
    // and the output is left as it was.
    httpScript_->AddRef();
    *out = httpScript_;
    return 0;
}

int CRJInet::GetIRJInetDownload(IRJInetDownload **out) {
    if (out == nullptr || download_ == nullptr) return -1;
    download_->AddRef();
    *out = download_;
    return 0;
}

void CRJInet::SetBrowserContext(void *context) {
    if (common_ != nullptr) common_->SetBrowserContext(context);
}

void CRJInet::RequestExecute() {
    if (common_ != nullptr) common_->RequestExecute();
}

void CRJInet::SetTemporaryPath(const char *path) {
    if (common_ != nullptr) common_->SetTemporaryPath(CPZStr(orEmpty(path)));
}

void CRJInet::SetSecurePath(const char *path) {
    if (common_ != nullptr) common_->SetSecurePath(CPZStr(orEmpty(path)));
}

void CRJInet::SetAppContext(void *instance) {
    if (common_ != nullptr) common_->SetAppContext(instance);
}
