// The string converter: copies between a character code and itself, refuses real conversions.
#include "content/base/rj_str_converter.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The native code is tested through kRjNativeCode, which is 3, so code 0 counts as 8-bit here and
// only code 1 gives 16-bit text.
bool isSixteenBit(int code) {
    return code == kRjCodeUtf16 || (code == kRjCodeNative && kRjNativeCode == kRjCodeUtf16);
}

int nativeIfZero(int code) { return code == kRjCodeNative ? kRjNativeCode : code; }

}  // namespace

int32_t CRJStrConverter::QueryInterface(PZGUID &, void **out) {
    if (out != nullptr) *out = nullptr;
    return kRjNoInterface;
}

int32_t CRJStrConverter::AddRef() { return ++refCount_; }

// The count is kept in a local because refCount_ is gone once the object has deleted itself.
int32_t CRJStrConverter::Release() {
    int32_t count = --refCount_;
    if (count == 0) delete this;
    return count;
}

int CRJStrConverter::Init() { return 1; }

int CRJStrConverter::GetStrLen(const void *text, int code) const {
    if (isSixteenBit(code)) {
        const auto *units = static_cast<const uint16_t *>(text);
        int n = 0;
        while (units[n] != 0) ++n;
        return n;
    }
    return static_cast<int>(strlen(static_cast<const char *>(text)));
}

int CRJStrConverter::GetStrSize(const void *text, int code) const {
    int n = GetStrLen(text, code);
    // A two-unit text takes (2 + 1) * 2 = 6 bytes in code 1 and 3 bytes in any other code.
    return isSixteenBit(nativeIfZero(code)) ? (n + 1) * 2 : n + 1;
}

int CRJStrConverter::ConvertStr(const void *source, int sourceCode, void **out, int targetCode) {
    *out = nullptr;
    sourceCode = nativeIfZero(sourceCode);
    // Codes 0 and 3 are the same here: source 0 with target 3 is a copy, while source 1 with
    // target 0 compares 1 with 3 and is refused.
    bool same =
        targetCode == kRjCodeNative ? sourceCode == kRjNativeCode : targetCode == sourceCode;
    if (!same) return 0;
    int size = GetStrSize(source, sourceCode);
    void *copy = malloc(static_cast<size_t>(size));
    if (copy == nullptr) return 0;
    memcpy(copy, source, static_cast<size_t>(size));
    *out = copy;
    return 1;
}

// Pairs with the malloc in ConvertStr, so delete would be wrong here.
void CRJStrConverter::ReleaseStr(void *text) { free(text); }

int CreateIRJStrConverter(IRJStrConverter **out) {
    *out = nullptr;
    auto *converter = new (std::nothrow) CRJStrConverter;
    if (converter == nullptr) return -1;
    if (converter->Init() == 0) {
        // Drops the initial count of 1 to 0, which deletes the converter.
        converter->Release();
        return -1;
    }
    *out = converter;
    return 0;
}
