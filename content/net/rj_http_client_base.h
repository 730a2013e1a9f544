// One HTTP request object of the internet library: the request's parameters, the form fields and
// files to send, the encoded request body (URL-encoded pairs or a multipart/form-data body) and the
// progress the transfer layer reports back. The transfer itself, cookies and reading the files to
// send are the platform subclass's (rj_http_client.h), through its pure operations. The response
// body is never seen here: the transfer writes it into the file named by m_FileName.
//
// A request object lives on the instance's script thread; the reference count has no lock. Only
// the four progress values (status, transferred size, file size, result code) are also written by
// the transfer's own threads, so those four are atomic.
//
// Texts from getters are new char arrays that the caller frees with FreeStr.
#pragma once

#include <atomic>
#include <cstdint>

#include "content/base/pz_str.h"
#include "content/base/rj_unknown.h"
#include "content/net/rj_inet_common.h"
#include "content/net/rj_list.h"

enum RJHttpMethodType : int32_t {
    RJHttpMethodPost = 0,
    RJHttpMethodGet = 1,
    RJHttpMethodHead = 2,
    // 3 to 6 also name GET.
};

enum RJHttpEncodingType : int32_t {
    RJHttpEncodingPlain = 0,      // name=value pairs joined by '&'
    RJHttpEncodingUrl = 1,        // the same pairs, names and values percent-encoded
    RJHttpEncodingMultipart = 2,  // multipart/form-data
};

enum RJHttpPriorityType : int32_t {
    RJHttpPriorityNormal = 1,
};

// The method names by RJHttpMethodType value, and the accepted media types (null-terminated).
extern const char *const MethodStr[7];
extern const char *const AcceptTypes[2];

// The status the transfer reports when it has finished.
constexpr int32_t kRjHttpStatusFinished = 9;
// The result code of a transfer without error.
constexpr int32_t kRjHttpResultOk = 0;

// Length of a multipart boundary: 30 '-' and 8 lowercase hexadecimal digits.
constexpr int kRjMultipartBoundaryLength = 38;

class IRJHttpClient : public IUnknown {
  public:
    using OnReadCallback = int (*)(void *data, const char *bytes, int length);

    virtual void FreeStr(char *text) = 0;
    // Starts the transfer; nonzero when it started.
    virtual int Request() = 0;
    // 1 when the transfer has finished (status 9), else 0.
    virtual int InquireRequestDone() = 0;
    virtual void Cancel() = 0;
    virtual void AddSendData(const char *name, const char *value) = 0;
    virtual void AddSendFile(const char *name, const char *path) = 0;
    virtual void ClearSendData() = 0;
    virtual char *GetCookie(const char *name) = 0;
    virtual int SetCookie(const char *name, const char *value, int flags) = 0;
    virtual void SetOnReadCallback(OnReadCallback callback, void *data) = 0;
    virtual void set_m_Url(const char *text) = 0;
    virtual char *get_m_Url() = 0;
    virtual void set_m_BaseUrl(const char *text) = 0;
    virtual char *get_m_BaseUrl() = 0;
    virtual void set_m_User(const char *text) = 0;
    virtual char *get_m_User() = 0;
    virtual void set_m_Password(const char *text) = 0;
    virtual char *get_m_Password() = 0;
    virtual void set_m_FileName(const char *text) = 0;
    virtual char *get_m_FileName() = 0;
    virtual void set_m_UserAgent(const char *text) = 0;
    virtual char *get_m_UserAgent() = 0;
    virtual void set_m_Method(RJHttpMethodType method) = 0;
    virtual RJHttpMethodType get_m_Method() = 0;
    virtual void set_m_Encoding(RJHttpEncodingType encoding) = 0;
    virtual RJHttpEncodingType get_m_Encoding() = 0;
    virtual void set_m_Cache(int cache) = 0;
    virtual int get_m_Cache() = 0;
    virtual int get_m_FileSize() = 0;
    virtual int get_m_TransferredSize() = 0;
    virtual int get_m_Status() = 0;
    virtual int get_m_ErrorCode() = 0;
    virtual void set_m_CreateFile(int create) = 0;
    virtual int get_m_CreateFile() = 0;
    virtual void set_m_Priority(RJHttpPriorityType priority) = 0;
    virtual RJHttpPriorityType get_m_Priority() = 0;

  protected:
    ~IRJHttpClient() = default;
};

class CRJHttpClientBase : public IRJHttpClient {
  public:
    // Where the boundary digits come from: one number per digit, its low 4 bits taken.
    using RandomSource = uint32_t (*)();

    // Holds one reference on `service` (not null) and takes its current URL as the base URL.
    explicit CRJHttpClientBase(CRJInetCommon *service);
    CRJHttpClientBase(const CRJHttpClientBase &) = delete;
    CRJHttpClientBase &operator=(const CRJHttpClientBase &) = delete;

    int32_t QueryInterface(PZGUID &id, void **out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    void FreeStr(char *text) override { delete[] text; }
    int Request() override;
    int InquireRequestDone() override;
    void Cancel() override;
    void AddSendData(const char *name, const char *value) override;
    void AddSendFile(const char *name, const char *path) override;
    void ClearSendData() override;
    void SetOnReadCallback(OnReadCallback callback, void *data) override;
    void set_m_Url(const char *text) override { m_Url = CPZStr(orEmpty(text)); }
    char *get_m_Url() override { return new_TCHARSTR(m_Url.get_safe_buf()); }
    void set_m_BaseUrl(const char *text) override { m_BaseUrl = CPZStr(orEmpty(text)); }
    char *get_m_BaseUrl() override { return new_TCHARSTR(m_BaseUrl.get_safe_buf()); }
    void set_m_User(const char *text) override { m_User = CPZStr(orEmpty(text)); }
    char *get_m_User() override { return new_TCHARSTR(m_User.get_safe_buf()); }
    void set_m_Password(const char *text) override { m_Password = CPZStr(orEmpty(text)); }
    char *get_m_Password() override { return new_TCHARSTR(m_Password.get_safe_buf()); }
    void set_m_FileName(const char *text) override { m_FileName = CPZStr(orEmpty(text)); }
    char *get_m_FileName() override { return new_TCHARSTR(m_FileName.get_safe_buf()); }
    void set_m_UserAgent(const char *text) override { m_UserAgent = CPZStr(orEmpty(text)); }
    char *get_m_UserAgent() override { return new_TCHARSTR(m_UserAgent.get_safe_buf()); }
    void set_m_Method(RJHttpMethodType method) override { m_Method = method; }
    RJHttpMethodType get_m_Method() override { return m_Method; }
    void set_m_Encoding(RJHttpEncodingType encoding) override { m_Encoding = encoding; }
    RJHttpEncodingType get_m_Encoding() override { return m_Encoding; }
    void set_m_Cache(int cache) override { m_Cache = cache == 1 ? 1 : 0; }
    int get_m_Cache() override { return m_Cache; }
    int get_m_FileSize() override { return m_FileSize.load(); }
    int get_m_TransferredSize() override { return m_TransferredSize.load(); }
    int get_m_Status() override { return m_Status.load(); }
    int get_m_ErrorCode() override { return m_ErrorCode.load(); }
    void set_m_CreateFile(int create) override { m_CreateFile = create == 1 ? 1 : 0; }
    int get_m_CreateFile() override { return m_CreateFile; }
    void set_m_Priority(RJHttpPriorityType priority) override { m_Priority = priority; }
    RJHttpPriorityType get_m_Priority() override { return m_Priority; }

    virtual ~CRJHttpClientBase();
    // The read callback's result, or 1 when none is set.
    virtual int ExecOnReadCallback(const char *bytes, int length);
    // Starts the transfer of the full URL into m_FileName with the body; nonzero when started.
    virtual int CreateConnection() = 0;
    // Ends the transfer.
    virtual void DeleteConnection() = 0;
    // The body from the send data: pairs, or multipart (which picks a boundary no part holds).
    virtual void EncodeSendData();
    // Resolves the full URL and names a temporary target file when none is set; 0 when m_Url is
    // empty, else 1.
    virtual int CheckParameters();
    // The size of a file to send (0 when it cannot be read).
    virtual int GetFileSize(const char *path) = 0;
    // Writes at most `size` bytes of the file into `destination`; the count written.
    virtual int ReadFileToMem(const char *path, char *destination, unsigned size) = 0;

    // The multipart body of the send data with a fresh boundary, repeated until no part holds a
    // line that begins with "--" and the boundary.
    void EncodeSendDataAsMultipart();
    // One try with `boundary`; 0 when a part holds it at a line start.
    int EncodeSendDataAsMultipartSub(const CPZStr &boundary);
    CPZStr CreateMultipartBoundary();
    // 1 when a line of text[0 .. length-1] (its start, or after CR, LF or a zero byte) begins with
    // "--" and the boundary; else 0.
    static int FindBoundary(const CPZStr &boundary, const char *text, int length);

    void SetRandomSource(RandomSource source) { random_ = source; }
    const char *Body() const { return body_; }
    int BodySize() const { return bodySize_; }
    const CPZStr &FullUrl() const { return fullUrl_; }
    const CPZStr &Boundary() const { return boundary_; }
    bool Running() const { return running_ != 0; }

  protected:
    void freeBody();

    CPZStr m_Url{""};
    CPZStr m_BaseUrl{""};
    CPZStr m_User{""};
    CPZStr m_Password{""};
    CPZStr m_FileName{""};
    CPZStr m_UserAgent;
    RJHttpMethodType m_Method = RJHttpMethodGet;
    RJHttpEncodingType m_Encoding = RJHttpEncodingUrl;
    int32_t m_Cache = 1;
    std::atomic<int32_t> m_FileSize{0};
    std::atomic<int32_t> m_TransferredSize{0};
    std::atomic<int32_t> m_Status{0};
    std::atomic<int32_t> m_ErrorCode{0};
    int32_t m_CreateFile = 1;
    RJHttpPriorityType m_Priority = RJHttpPriorityNormal;
    CPZStr fullUrl_{""};
    CRJMap<CPZStr, CPZStr> sendData_;
    CRJMap<CPZStr, CPZStr> sendFiles_;
    char *body_ = nullptr;
    int32_t bodySize_ = 0;
    CRJInetCommon *service_;
    CPZStr boundary_{""};
    OnReadCallback readCallback_ = nullptr;
    void *callbackData_ = nullptr;
    int32_t refCount_ = 1;
    uint8_t running_ = 0;
    RandomSource random_;
};
