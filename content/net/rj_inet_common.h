// The URL service that every object of the internet library shares: the instance's current and
// document URLs, relative URLs resolved by the Java host, percent-encoding and decoding, "file://"
// URLs as file names, and the temporary files that receive downloaded responses, all deleted when
// the service goes (so a response file stays readable after its request object is gone). Everything
// runs on the instance's script thread; the reference count has no lock.
#pragma once

#include <cstdint>

#include "content/base/pz_str.h"
#include "content/base/rj_unknown.h"
#include "content/net/rj_list.h"

// A new char array copy of `text` ("" for null) that the caller frees with array delete; null when
// it cannot be made. Every text the library's services hand out is one.
char *new_TCHARSTR(const char *text);

// `text`, or "" for null: the services take null texts from their callers as empty.
inline const char *orEmpty(const char *text) { return text != nullptr ? text : ""; }

class CRJInetCommon {
  public:
    CRJInetCommon() = default;
    CRJInetCommon(const CRJInetCommon &) = delete;
    CRJInetCommon &operator=(const CRJInetCommon &) = delete;

    virtual int32_t QueryInterface(PZGUID &id, void **out);
    virtual int32_t AddRef();
    virtual int32_t Release();
    virtual ~CRJInetCommon();
    virtual void SetAppContext(void *context) { appContext_ = context; }
    virtual void SetBrowserContext(void *context) { browserContext_ = context; }
    // A fresh name in the instance's temporary directory, kept for deletion; "" when none fits.
    virtual CPZStr CreateTempFileName();
    // `relative` resolved against `base` by the Java host of the application context (an instance);
    // "" when the relative part is empty, no instance or callback object is set, or Java gives no
    // text. Java's text is freed here.
    virtual CPZStr CombineUrl(const CPZStr &base, const CPZStr &relative);
    // CombineUrl(current URL, url).
    virtual CPZStr CombineToCurrentUrl(const CPZStr &url);
    // The text after "file://" with a drive letter's '|' as ':' and '/' as '\', then decoded.
    virtual CPZStr FileUrlToFileName(const CPZStr &url);
    // 1 for letters, digits and . + * - _; else 0.
    virtual int IsUrlChar(char c);
    virtual CPZStr UrlDecodeA(CPZStr text);
    virtual CPZStr UrlEncodeA(CPZStr text);
    virtual void RequestExecute() {}

    void AddTempFileName(const CPZStr &name);
    // Stored only: the temporary files use the instance's temporary directory.
    void SetTemporaryPath(const CPZStr &path) { tempPath_ = path; }
    void SetSecurePath(const CPZStr &path) { securePath_ = path; }
    const CPZStr &TemporaryPath() const { return tempPath_; }
    const CPZStr &SecurePath() const { return securePath_; }
    // Removes every listed file; failures are ignored.
    void DeleteTempFiles();

    void *GetAppContext() const { return appContext_; }
    void *GetBrowserContext() const { return browserContext_; }
    CPZStr &CurrentUrl() { return currentUrl_; }
    CPZStr &DocumentUrl() { return documentUrl_; }
    int TempFileCount() { return tempFiles_.Count(); }

  private:
    CPZStr currentUrl_{""};
    CPZStr documentUrl_{""};
    void *appContext_ = nullptr;
    void *browserContext_ = nullptr;
    CPZStr tempPath_{""};
    CPZStr securePath_{""};
    int32_t refCount_ = 1;
    CRJList<CPZStr> tempFiles_;
};
