// Fuzzing of the URL service's texts: decoding any text, decoding what encoding made (which must
// give the text back and hold only URL characters and escapes), and file URLs as file names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/net/rj_inet_common.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

std::string text(const CPZStr &s) { return s.get_safe_buf() != nullptr ? s.get_safe_buf() : ""; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The service's texts are C strings: the input up to its first zero byte.
    std::string input(reinterpret_cast<const char *>(data),
                      strnlen(reinterpret_cast<const char *>(data), size));
    CRJInetCommon url;
    CPZStr in(input.c_str());

    std::string decoded = text(url.UrlDecodeA(in));
    check(decoded.size() <= input.size());

    std::string encoded = text(url.UrlEncodeA(in));
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        check(c == '%' || (url.IsUrlChar(c) != 0 && c != '+'));
    }
    check(text(url.UrlDecodeA(CPZStr(encoded.c_str()))) == input);

    std::string name = text(url.FileUrlToFileName(in));
    check(name.size() <= input.size());
    if (input.compare(0, 7, "file://") == 0)
        check(name.find('/') == std::string::npos || input.find('%') != std::string::npos);
    return 0;
}
