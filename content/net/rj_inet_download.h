// Downloads keyed by URL: the caller names a URL, the service makes and starts one request object
// for it, and later answers status questions and the downloaded file's name for the same URL. The
// blocking fetches poll until the file has arrived or the transfer failed. The internet service
// owns one; it shares the internet service's URL service.
//
// Every URL is first resolved against the current URL (the key), so a relative and an absolute
// form of one address meet in one entry; keys compare byte-wise. A URL that does not resolve (an
// empty key) is never registered, so unrelated URLs cannot meet in one entry. Called on the
// instance's script thread (or the thread of a blocking fetch); the progress values are written by
// the transfer's own threads.
#pragma once

#include <cstdint>

#include "content/base/pz_str.h"
#include "content/base/rj_unknown.h"
#include "content/net/rj_http_client.h"
#include "content/net/rj_inet_common.h"
#include "content/net/rj_list.h"

struct RJInetDownloadRequestDesc {
    IRJHttpClient::OnReadCallback callback;
    void *data;
};

// The priority of the first-file, jump-project and cabinet fetches.
constexpr RJHttpPriorityType kRjHttpPriorityHigh = static_cast<RJHttpPriorityType>(2);

// DownloadStatus's answer for a URL that is not registered.
constexpr int kRjDownloadUnknown = 2;

class IRJInetDownload : public IUnknown {
  public:
    virtual void FreeStr(char *text) = 0;
    // 0 when the transfer started or the URL is already registered, 1 when it did not start.
    virtual int DownloadRequest(const char *url) = 0;
    virtual void DownloadSetPriority(const char *url, RJHttpPriorityType priority) = 0;
    virtual void DownloadCancelRequest(const char *url) = 0;
    // 2 for an unknown URL (outputs left); else the sizes and done into the outputs and the
    // transfer's result code.
    virtual int DownloadStatus(const char *url, int *transferred, int *fileSize, int *done) = 0;
    // Blocking fetches: poll until the file has arrived (0) or the transfer failed (its code; 1
    // when it did not start), calling `wait` between polls; *fileName receives the target file's
    // name (freed with FreeStr) and the entry is cancelled.
    virtual int GetDownloadFile(const char *url, char **fileName, void (*wait)()) = 0;
    virtual int GetDownloadJumpProjectFile(const char *url, char **fileName, void (*wait)()) = 0;
    virtual int GetFirstDownloadFile(const char *url, char **fileName, void (*wait)()) = 0;
    virtual int GetDownloadCabinetFile(const char *url, char **fileName, void (*wait)(), int,
                                       int) = 0;
    virtual int DownloadRequestEx(const char *url, RJInetDownloadRequestDesc *desc) = 0;

  protected:
    ~IRJInetDownload() = default;
};

class CRJInetDownload : public IRJInetDownload {
  public:
    // Holds one reference on `service` (not null).
    explicit CRJInetDownload(CRJInetCommon *service);
    CRJInetDownload(const CRJInetDownload &) = delete;
    CRJInetDownload &operator=(const CRJInetDownload &) = delete;

    int32_t QueryInterface(PZGUID &id, void **out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    void FreeStr(char *text) override { delete[] text; }
    int DownloadRequest(const char *url) override;
    void DownloadSetPriority(const char *url, RJHttpPriorityType priority) override;
    void DownloadCancelRequest(const char *url) override;
    int DownloadStatus(const char *url, int *transferred, int *fileSize, int *done) override;
    int GetDownloadFile(const char *url, char **fileName, void (*wait)()) override;
    int GetDownloadJumpProjectFile(const char *url, char **fileName, void (*wait)()) override;
    int GetFirstDownloadFile(const char *url, char **fileName, void (*wait)()) override;
    int GetDownloadCabinetFile(const char *url, char **fileName, void (*wait)(), int, int) override;
    int DownloadRequestEx(const char *url, RJInetDownloadRequestDesc *desc) override;
    virtual ~CRJInetDownload();

    // A new copy of the registered request's target file name; "" for an unknown URL.
    char *CopyDownloadFileName(const char *url);
    int GetDownloadFile_Impl(const char *url, char **fileName, void (*wait)(),
                             RJHttpPriorityType priority);
    int DownloadCount() { return downloads_.Count(); }

  private:
    CPZStr keyOf(const char *url);
    CRJHttpClientBase *find(const CPZStr &key);
    int request(const char *url, const RJInetDownloadRequestDesc *desc);

    int32_t refCount_ = 1;
    CRJInetCommon *service_;
    CRJMap<CPZStr, CRJHttpClientBase *> downloads_;
};
