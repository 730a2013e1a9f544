// The HTTP request object's parameters, its request bodies and its life cycle (see
// rj_http_client_base.h).
#include "content/net/rj_http_client_base.h"

#include <cassert>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The default User-Agent, a build setting (content/net/CMakeLists.txt).
#ifndef TAVI_PRISM_USER_AGENT
#error "TAVI_PRISM_USER_AGENT is set by the build"
#endif

// Turns a request's settings, form fields and files into a full URL and one encoded body, and
// takes the request from start to end. Request ends a transfer still marked as running, checks the
// parameters, encodes the body and only then calls the subclass's CreateConnection. The body stays
// in body_ for the transfer and is freed by Cancel, by InquireRequestDone once the status is 9, by
// the next encoding or by the destructor. Fields and files stay until ClearSendData, so a second
// Request encodes them again.
const char *const MethodStr[7] = {"POST", "GET", "HEAD", "GET", "GET", "GET", "GET"};
const char *const AcceptTypes[2] = {"*/*", nullptr};

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kDisposition = "Content-Disposition: form-data; name=\"";
constexpr std::string_view kFileName = "\"; filename=\"";
constexpr std::string_view kOctetStream = "Content-Type: application/octet-stream";
static_assert(kOctetStream.size() == 38);
// The fixed bytes of one file part: the "--" and CR LF around the boundary, the disposition line
// without its name and path, the CR LF of the content-type line, the empty line and the CR LF after
// the data.
constexpr int64_t kFilePartFixed = 2 + 2 + static_cast<int64_t>(kDisposition.size()) +
                                   static_cast<int64_t>(kFileName.size()) + 1 + 2 + 2 + 2 + 2;
// 2 + 2 + 38 + 13 + 1 + 2 + 2 + 2 + 2 = 64, where the 1 is the quote that closes the path. The
// boundary, the name, the path, the 38 bytes of content-type text and the data come on top.
static_assert(kFilePartFixed == 64);

// Each thread has its own engine, seeded once, so drawing a number needs no lock.
uint32_t defaultRandom() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<uint32_t>(engine());
}

std::string_view view(const CPZStr &s) {
    const char *p = s.get_safe_buf();
    return p != nullptr ? std::string_view(p) : std::string_view();
}

// A name or path inside a quoted header parameter: a double quote, CR and LF would end the
// parameter or the header line, so they are written percent-encoded, as form submission does.
std::string headerParameter(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out.push_back(c);
    }
    return out;
}

void appendLine(std::string &out, std::string_view a, std::string_view b = {},
                std::string_view c = {}) {
    out.append(a).append(b).append(c).append(kCrLf);
}

}  // namespace

CRJHttpClientBase::CRJHttpClientBase(CRJInetCommon *service)
    : m_BaseUrl(service->CurrentUrl().get_safe_buf()),
      m_UserAgent(TAVI_PRISM_USER_AGENT),
      service_(service),
      random_(&defaultRandom) {
    service_->AddRef();
}

CRJHttpClientBase::~CRJHttpClientBase() {
    freeBody();
    service_->Release();
}

int32_t CRJHttpClientBase::QueryInterface(PZGUID &, void **out) {
    if (out != nullptr) *out = nullptr;
    return -1;
}

int32_t CRJHttpClientBase::AddRef() { return ++refCount_; }

int32_t CRJHttpClientBase::Release() {
    // The new count is kept in a local because refCount_ is gone after the delete.
    int32_t n = --refCount_;
    if (n == 0) delete this;
    return n;
}

void CRJHttpClientBase::freeBody() {
    delete[] body_;
    body_ = nullptr;
    bodySize_ = 0;
}

int CRJHttpClientBase::Request() {
    Cancel();
    // Clears the 9 of an earlier transfer, which InquireRequestDone would otherwise take for the
    // end of this one.
    m_Status = 0;
    if (CheckParameters() == 0) return 0;
    EncodeSendData();
    int result = CreateConnection();
    // A failed start leaves running_ at 0, so a later Cancel has no connection to end.
    running_ = result != 0 ? 1 : 0;
    return result;
}

void CRJHttpClientBase::Cancel() {
    if (running_ == 0) return;
    // The connection ends before the body is freed, because the transfer may still be reading from
    // it.
    DeleteConnection();
    running_ = 0;
    freeBody();
}

// Polling is also what frees the body after a finished transfer. running_ stays 1, so the next
// Cancel or Request still calls DeleteConnection.
int CRJHttpClientBase::InquireRequestDone() {
    if (m_Status.load() != kRjHttpStatusFinished) return 0;
    freeBody();
    return 1;
}

void CRJHttpClientBase::AddSendData(const char *name, const char *value) {
    sendData_.Set(CPZStr(orEmpty(name)), CPZStr(orEmpty(value)));
}

void CRJHttpClientBase::AddSendFile(const char *name, const char *path) {
    sendFiles_.Set(CPZStr(orEmpty(name)), CPZStr(orEmpty(path)));
}

void CRJHttpClientBase::ClearSendData() {
    sendData_.Clear();
    sendFiles_.Clear();
}

void CRJHttpClientBase::SetOnReadCallback(OnReadCallback callback, void *data) {
    readCallback_ = callback;
    callbackData_ = data;
}

int CRJHttpClientBase::ExecOnReadCallback(const char *bytes, int length) {
    return readCallback_ != nullptr ? readCallback_(callbackData_, bytes, length) : 1;
}

int CRJHttpClientBase::CheckParameters() {
    if (m_Url.length() == 0) return 0;
    fullUrl_ = service_->CombineUrl(m_BaseUrl, m_Url);
    // The temporary name is stored in m_FileName, so later requests of this object use the same
    // file until another name is set.
    if (m_FileName.length() == 0) m_FileName = service_->CreateTempFileName();
    return 1;
}

// Only the values 1 and 2 of m_Encoding are tested; other values give unencoded pairs. The fields
// a = "1" and b = "" then give a=1&b=, which is 6 bytes plus a zero byte that bodySize_ leaves
// out. Files are sent in multipart form only.
void CRJHttpClientBase::EncodeSendData() {
    bodySize_ = 0;
    if (m_Encoding == RJHttpEncodingMultipart) {
        EncodeSendDataAsMultipart();
        return;
    }
    freeBody();
    std::string text;
    for (int i = 0; i < sendData_.Count(); ++i) {
        // Each pair adds at least its '=', so the text is empty before the first pair only.
        if (!text.empty()) text.push_back('&');
        CPZStr name = sendData_.GetLeft(i);
        CPZStr value = sendData_.GetRight(i);
        if (m_Encoding == RJHttpEncodingUrl) {
            name = service_->UrlEncodeA(name);
            value = service_->UrlEncodeA(value);
        }
        text.append(view(name)).push_back('=');
        text.append(view(value));
    }
    // freeBody has left a null body and size 0. That is the result when there is nothing to send,
    // the text is too long for the 32-bit size or memory runs out, and Request still goes on to
    // connect.
    if (text.empty() || text.size() > INT32_MAX) return;
    body_ = new (std::nothrow) char[text.size() + 1];
    if (body_ == nullptr) return;
    memcpy(body_, text.c_str(), text.size() + 1);
    bodySize_ = static_cast<int32_t>(text.size());
}

CPZStr CRJHttpClientBase::CreateMultipartBoundary() {
    static const char kDigits[] = "0123456789abcdef";
    char b[kRjMultipartBoundaryLength + 1];
    memset(b, '-', 30);
    // The 8 digits fill places 30 to 37, each from the low 4 bits of its own number: 0x2B gives
    // 'b'.
    for (int i = 30; i < kRjMultipartBoundaryLength; ++i) b[i] = kDigits[random_() & 0xF];
    b[kRjMultipartBoundaryLength] = '\0';
    return CPZStr(b);
}

void CRJHttpClientBase::EncodeSendDataAsMultipart() {
    // A fresh boundary makes a collision with the parts ever less likely: each try picks one of
    // 16^8 boundaries.
    for (;;) {
        freeBody();
        boundary_ = CreateMultipartBoundary();
        // A try also answers 1 when it gives up without a body, so the loop ends then too.
        if (EncodeSendDataAsMultipartSub(boundary_) != 0) return;
    }
}

// Works in two passes: the first builds the field parts and file heads and adds up the sizes, the
// second fills one buffer with them and reads the file data straight into it. Fields are checked
// for the boundary before the buffer exists, file data only once it has been read.
int CRJHttpClientBase::EncodeSendDataAsMultipartSub(const CPZStr &boundary) {
    const std::string_view b = view(boundary);
    std::string text;
    for (int i = 0; i < sendData_.Count(); ++i) {
        std::string_view name = view(sendData_.GetLeft(i));
        std::string_view value = view(sendData_.GetRight(i));
        // The value is a line of its own: holding the delimiter it would end the part early.
        if (FindBoundary(boundary, name.data(), static_cast<int>(name.size())) != 0 ||
            FindBoundary(boundary, value.data(), static_cast<int>(value.size())) != 0)
            return 0;
        appendLine(text, "--", b);
        appendLine(text, kDisposition, headerParameter(name), "\"");
        appendLine(text, "");
        appendLine(text, value);
    }
    struct FilePart {
        std::string head;
        const char *path;
        int size;
    };
    std::vector<FilePart> files;
    // The sum is 64-bit so that large files cannot overflow it before the limit is tested.
    int64_t total = static_cast<int64_t>(text.size());
    for (int i = 0; i < sendFiles_.Count(); ++i) {
        const char *path = sendFiles_.GetRight(i).get_safe_buf();
        std::string head;
        appendLine(head, "--", b);
        head.append(kDisposition).append(headerParameter(view(sendFiles_.GetLeft(i))));
        head.append(kFileName).append(headerParameter(path != nullptr ? path : "")).append("\"");
        head.append(kCrLf);
        appendLine(head, kOctetStream);
        appendLine(head, "");
        int size = GetFileSize(path);
        if (size < 0) size = 0;
        total += static_cast<int64_t>(head.size()) + size + 2;
        files.push_back({std::move(head), path, size});
    }
    // Without fields and files there is no body at all, not even a closing boundary line.
    if (total == 0) return 1;
    // The 6 bytes are the "--" on both sides of the closing boundary and its CR LF. One field a =
    // "1" takes 42 + 42 + 2 + 3 = 89 bytes, so with a 38-byte boundary the capacity is 133.
    const int64_t capacity = total + static_cast<int64_t>(b.size()) + 6;
    if (capacity >= INT32_MAX) return 1;  // no body of that size can be sent
    body_ = new (std::nothrow) char[capacity + 1];
    if (body_ == nullptr) return 1;
    char *at = body_;
    // Copies without a bounds check, so each piece put below must already be counted in the
    // capacity.
    auto put = [&at](std::string_view s) {
        memcpy(at, s.data(), s.size());
        at += s.size();
    };
    put(text);
    int result = 1;
    for (const FilePart &f : files) {
        put(f.head);
        int n = f.size > 0 ? ReadFileToMem(f.path, at, static_cast<unsigned>(f.size)) : 0;
        if (n < 0) n = 0;
        if (n > f.size) n = f.size;
        bool holdsBoundary = FindBoundary(boundary, at, n) != 0;
        at += n;
        put(kCrLf);
        // The body is closed early here, and the caller frees it before it tries another boundary.
        if (holdsBoundary) {
            result = 0;
            break;
        }
    }
    put("--");
    put(b);
    put("--");
    put(kCrLf);
    *at = '\0';
    // A file shorter than its reported size leaves the body shorter: its size is what was written.
    bodySize_ = static_cast<int32_t>(at - body_);
    assert(bodySize_ <= capacity);
    return result;
}

int CRJHttpClientBase::FindBoundary(const CPZStr &boundary, const char *text, int length) {
    if (text == nullptr || length <= 0) return 0;
    const std::string_view b = view(boundary);
    const size_t need = 2 + b.size();
    const size_t n = static_cast<size_t>(length);
    // With a 38-byte boundary need is 40, so a shorter text cannot match. The test is a sum
    // because n - need would wrap around in unsigned arithmetic.
    for (size_t i = 0; i + need <= n; ++i) {
        if (i > 0 && text[i - 1] != '\r' && text[i - 1] != '\n' && text[i - 1] != '\0') continue;
        if (text[i] == '-' && text[i + 1] == '-' && std::string_view(text + i + 2, b.size()) == b)
            return 1;
    }
    return 0;
}
