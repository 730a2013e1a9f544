// The URL service: encoding, decoding, file URLs and the temporary response files (see
// rj_inet_common.h).
#include "content/net/rj_inet_common.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "content/base/pz_andr_func.h"
#include "content/base/pz_port.h"
#include "content/base/pze_instance.h"

namespace {

// Value of one hex digit, 0 to 15. It has no error result, so a malformed escape such as "%G1"
// still decodes, here to 0 * 16 + 1 = 1.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;  // any other character counts as 0
}

}  // namespace

// The body runs before the members are destroyed, so the list of names is still there to walk.
CRJInetCommon::~CRJInetCommon() { DeleteTempFiles(); }

int32_t CRJInetCommon::QueryInterface(PZGUID &, void **out) {
    if (out != nullptr) *out = nullptr;
    return -1;
}

int32_t CRJInetCommon::AddRef() { return ++refCount_; }

int32_t CRJInetCommon::Release() {
    int32_t n = --refCount_;
    if (n == 0) delete this;
    return n;
}

int CRJInetCommon::IsUrlChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return 1;
    return c == '.' || c == '+' || c == '*' || c == '-' || c == '_' ? 1 : 0;
}

// Works byte by byte, so a multi-byte character becomes several escapes: "a b+" gives "a%20b%2B".
// ':' and '/' are escaped too, so pass a single component or form value, not a whole URL.
CPZStr CRJInetCommon::UrlEncodeA(CPZStr text) {
    static const char kHex[] = "0123456789ABCDEF";
    const char *p = text.get_safe_buf();
    std::string out;
    for (; p != nullptr && *p != '\0'; ++p) {
        // Unsigned, because a negative char would index kHex out of range: 0xE9 gives 14 and 9,
        // hence "%E9".
        auto b = static_cast<unsigned char>(*p);
        // '+' is escaped too: every form decoder reads a bare one as a blank.
        if (IsUrlChar(*p) != 0 && *p != '+') {
            out.push_back(*p);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return CPZStr(out.c_str());
}

char *new_TCHARSTR(const char *text) {
    if (text == nullptr) text = "";
    size_t n = strlen(text);
    char *out = new (std::nothrow) char[n + 1];
    if (out != nullptr) memcpy(out, text, n + 1);
    return out;
}

CPZStr CRJInetCommon::CombineUrl(const CPZStr &base, const CPZStr &relative) {
    auto *instance = static_cast<PZE_INSTANCE *>(appContext_);
    if (relative.length() == 0 || instance == nullptr || instance->callbacks == nullptr)
        return CPZStr("");
    char *joined =
        instance->callbacks->httpCombineUrl(base.get_safe_buf(), relative.get_safe_buf());
    if (joined == nullptr) return CPZStr("");
    CPZStr out(joined);
    // `out` has to be built before this call, which gives Java's text back.
    instance->callbacks->httpDeleteUrlStr(joined);
    return out;
}

CPZStr CRJInetCommon::CombineToCurrentUrl(const CPZStr &url) {
    return CombineUrl(currentUrl_, url);
}

// Each "%XY" becomes one byte: "%41" gives 4 * 16 + 1 = 65, 'A'. A '+' stays a '+', not a blank. A
// '%' as the last character is kept, and one with a single digit after it uses that digit alone,
// so a final "%4" becomes byte 4. A decoded zero byte ends the result, since it is returned as a C
// string.
CPZStr CRJInetCommon::UrlDecodeA(CPZStr text) {
    const char *p = text.get_safe_buf();
    std::string out;
    size_t n = p != nullptr ? strlen(p) : 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '%' || i + 1 >= n) {
            out.push_back(p[i]);
            continue;
        }
        int v = hexDigit(p[i + 1]);
        if (i + 2 < n) {
            v = v * 16 + hexDigit(p[i + 2]);
            i += 2;
        } else {
            i += 1;
        }
        out.push_back(static_cast<char>(v));
    }
    return CPZStr(out.c_str());
}

CPZStr CRJInetCommon::FileUrlToFileName(const CPZStr &url) {
    const char *p = url.get_safe_buf();
    std::string s = p != nullptr ? p : "";
    static const char kScheme[] = "file://";
    if (s.compare(0, sizeof kScheme - 1, kScheme) == 0) {
        s.erase(0, sizeof kScheme - 1);
        if (s.size() > 1 && s[1] == '|') {
            s[1] = ':';
        } else if (s.size() > 2 && s[2] == '|') {
            s[2] = ':';
            s.erase(0, 1);
        }
        for (auto &c : s) {
            if (c == '/') c = '\\';
        }
    }
    // Decoding comes last, so an escaped "%2F" yields a '/' that is not turned into a backslash.
    return UrlDecodeA(CPZStr(s.c_str()));
}

CPZStr CRJInetCommon::CreateTempFileName() {
    char name[kPzTempNameSize] = {};
    if (GetTempFileName(nullptr, nullptr, 0, name) == 0) name[0] = '\0';
    CPZStr result(name);
    // Only a real name is listed; the empty result of a failure is not.
    if (name[0] != '\0') AddTempFileName(result);
    return result;
}

void CRJInetCommon::AddTempFileName(const CPZStr &name) { tempFiles_.Add(name); }

void CRJInetCommon::DeleteTempFiles() {
    for (int i = 0; i < tempFiles_.Count(); ++i) {
        const char *name = tempFiles_.GetItem(i).get_safe_buf();
        if (name != nullptr && *name != '\0') unlink(name);
    }
}
