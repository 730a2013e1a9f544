// The HTTP requests of the content's scripts: the service makes request objects on the internet
// service's URL service, gives the script a handle for each, forwards the script's settings and
// calls to the right request, and answers status questions by polling what the transfer reported.
// The internet service owns one and hands it out; everything runs on the instance's script thread.
//
// A handle is a 32-bit id of the player's handle table (never 0 or -1, never reused); a handle
// that is not open in this service (unknown, closed, or another service's) finds nothing, and the
// operation does nothing and answers its failure value. Texts it returns are new char arrays freed
// with FreeStr.
#pragma once

#include <cstdint>

#include "content/base/rj_unknown.h"
#include "content/net/rj_http_client.h"
#include "content/net/rj_inet_common.h"
#include "content/net/rj_list.h"

class IRJHttpScript : public IUnknown {
  public:
    virtual void FreeStr(char *text) = 0;
    // A new request for `url` (resolved when it is sent); its handle, or -1.
    virtual int HttpOpen(const char *url) = 0;
    virtual void HttpClose(int handle) = 0;
    virtual void HttpSetFileName(int handle, const char *name) = 0;
    // The target file's name; "" for a bad handle.
    virtual char *HttpGetFileName(int handle) = 0;
    virtual void HttpSetNoCache(int handle, int noCache) = 0;
    virtual void HttpSetMethod(int handle, int method) = 0;
    virtual void HttpSetEncoding(int handle, int encoding) = 0;
    virtual void HttpAddSendData(int handle, const char *name, const char *value) = 0;
    virtual void HttpAddSendFile(int handle, const char *name, const char *path) = 0;
    virtual void HttpClearSendData(int handle) = 0;
    // 1 when the transfer started, else 0.
    virtual int HttpRequest(int handle) = 0;
    // The result code, status, file size and transferred size into the outputs; 1 once finished.
    // 0 with the outputs left for a bad handle.
    virtual int HttpGetStatus(int handle, int *errorCode, int *status, int *fileSize,
                              int *transferred) = 0;
    virtual int HttpSetCookie(int handle, const char *name, const char *value, int flags) = 0;
    // The request's cookie (null on this platform); "" for a bad handle.
    virtual char *HttpGetCookie(int handle, const char *name) = 0;
    virtual int HttpSetDocumentCookie(const char *name, const char *value, int flags) = 0;
    virtual int HttpSetDocumentCookieEx(const char *name, const char *value, int flags,
                                        const char *extra, const char *url) = 0;
    virtual char *HttpGetDocumentCookie(const char *name) = 0;

  protected:
    ~IRJHttpScript() = default;
};

class CRJHttpScript : public IRJHttpScript {
  public:
    // Holds one reference on `service` (not null).
    explicit CRJHttpScript(CRJInetCommon *service);
    CRJHttpScript(const CRJHttpScript &) = delete;
    CRJHttpScript &operator=(const CRJHttpScript &) = delete;

    int32_t QueryInterface(PZGUID &id, void **out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    void FreeStr(char *text) override { delete[] text; }
    int HttpOpen(const char *url) override;
    void HttpClose(int handle) override;
    void HttpSetFileName(int handle, const char *name) override;
    char *HttpGetFileName(int handle) override;
    void HttpSetNoCache(int handle, int noCache) override;
    void HttpSetMethod(int handle, int method) override;
    void HttpSetEncoding(int handle, int encoding) override;
    void HttpAddSendData(int handle, const char *name, const char *value) override;
    void HttpAddSendFile(int handle, const char *name, const char *path) override;
    void HttpClearSendData(int handle) override;
    int HttpRequest(int handle) override;
    int HttpGetStatus(int handle, int *errorCode, int *status, int *fileSize,
                      int *transferred) override;
    int HttpSetCookie(int handle, const char *name, const char *value, int flags) override;
    char *HttpGetCookie(int handle, const char *name) override;
    int HttpSetDocumentCookie(const char *name, const char *value, int flags) override;
    int HttpSetDocumentCookieEx(const char *name, const char *value, int flags, const char *extra,
                                const char *url) override;
    char *HttpGetDocumentCookie(const char *name) override;
    virtual ~CRJHttpScript();

    // The open request of a handle, or null.
    CRJHttpClientBase *CheckInstance(int handle);
    int OpenCount() { return requests_.Count(); }

  private:
    // A document cookie's SetCookie on a temporary request for `url`; -1 when none can be made.
    int setCookieAt(const CPZStr &url, const char *name, const char *value, int flags);

    struct Open {
        CRJHttpClientBase *request;  // one reference
        int32_t handle;
        bool operator==(const Open &) const = default;
    };
    int32_t refCount_ = 1;
    CRJInetCommon *service_;
    CRJList<Open> requests_;
};
