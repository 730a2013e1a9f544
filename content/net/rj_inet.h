// The internet service of a content instance, the root of the internet library: it owns the URL
// service and the two services the scripts use on it (HTTP requests and downloads), and offers the
// current and document URLs, URL resolution, file-URL conversion and request objects. The
// instance's class set-up makes it with the instance as application context and releases it with
// the classes; its destruction releases the download service, the HTTP script service and last
// the URL service, whose end deletes the temporary files of every request. Everything runs on the
// instance's script thread; the reference count has no lock. Texts it returns are new char arrays
// freed with FreeStr.
#pragma once

#include <cstdint>

#include "content/base/rj_unknown.h"
#include "content/net/rj_http_client.h"
#include "content/net/rj_http_script.h"
#include "content/net/rj_inet_common.h"
#include "content/net/rj_inet_download.h"

class IRJInet : public IUnknown {
  public:
    virtual void FreeStr(char *text) = 0;
    virtual char *CombineToCurrentUrl(const char *url) = 0;
    virtual char *CombineUrl(const char *base, const char *relative) = 0;
    virtual char *FileUrlToFileName(const char *url) = 0;
    // A new request object on the URL service; 0, or -1.
    virtual int CreateIRJHttpClient(IRJHttpClient **out) = 0;
    virtual char *GetCurrentUrl() = 0;
    // Resolves `url` against the current URL; the document URL takes it too while empty.
    virtual void SetCurrentUrl(const char *url) = 0;
    virtual char *GetDocumentUrl() = 0;
    virtual void SetDocumentUrl(const char *url) = 0;
    // One more reference on the service into *out; 0, or -1 when it does not exist.
    virtual int GetIRJHttpScript(IRJHttpScript **out) = 0;
    virtual int GetIRJInetDownload(IRJInetDownload **out) = 0;
    virtual void SetBrowserContext(void *context) = 0;
    virtual void RequestExecute() = 0;
    virtual void SetTemporaryPath(const char *path) = 0;
    virtual void SetSecurePath(const char *path) = 0;
    virtual void SetAppContext(void *instance) = 0;

  protected:
    ~IRJInet() = default;
};

class CRJInet : public IRJInet {
  public:
    CRJInet();
    CRJInet(const CRJInet &) = delete;
    CRJInet &operator=(const CRJInet &) = delete;

    int32_t QueryInterface(PZGUID &id, void **out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    void FreeStr(char *text) override { delete[] text; }
    char *CombineToCurrentUrl(const char *url) override;
    char *CombineUrl(const char *base, const char *relative) override;
    char *FileUrlToFileName(const char *url) override;
    int CreateIRJHttpClient(IRJHttpClient **out) override;
    char *GetCurrentUrl() override;
    void SetCurrentUrl(const char *url) override;
    char *GetDocumentUrl() override;
    void SetDocumentUrl(const char *url) override;
    int GetIRJHttpScript(IRJHttpScript **out) override;
    int GetIRJInetDownload(IRJInetDownload **out) override;
    void SetBrowserContext(void *context) override;
    void RequestExecute() override;
    void SetTemporaryPath(const char *path) override;
    void SetSecurePath(const char *path) override;
    void SetAppContext(void *instance) override;
    virtual ~CRJInet();

    // The URL service (null when it could not be made), for the services' users.
    CRJInetCommon *Common() const { return common_; }

  private:
    int32_t refCount_ = 1;
    CRJInetCommon *common_;
    CRJHttpScript *httpScript_ = nullptr;
    CRJInetDownload *download_ = nullptr;
};
