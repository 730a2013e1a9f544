// The internet library's text converter: IRJStrConverter and its only implementation,
// CRJStrConverter, which knows the native 8-bit code and 16-bit text and converts only between a
// code and itself, so that every conversion it accepts is a copy. The socket script service
// passes every text it reads from or writes to a socket through one.
//
// Character codes: 0 the native code (kRjNativeCode), 1 16-bit text ending in a zero unit, any
// other value 8-bit text ending in a zero byte. Counting is not locked: a converter belongs to
// the object that holds it.
#pragma once

#include <cstdint>

#include "content/base/rj_unknown.h"

constexpr int kRjCodeNative = 0;
constexpr int kRjCodeUtf16 = 1;
constexpr int kRjNativeCode = 3;

class IRJStrConverter : public IUnknown {
  public:
    // A copy of `source` (code sourceCode) in targetCode into *out, to be freed with ReleaseStr;
    // 1 on success, 0 (and *out null) for a real conversion or without memory.
    virtual int ConvertStr(const void *source, int sourceCode, void **out, int targetCode) = 0;
    virtual void ReleaseStr(void *text) = 0;

  protected:
    ~IRJStrConverter() = default;
};

class CRJStrConverter : public IRJStrConverter {
  public:
    CRJStrConverter() = default;

    int32_t QueryInterface(PZGUID &id, void **out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int ConvertStr(const void *source, int sourceCode, void **out, int targetCode) override;
    void ReleaseStr(void *text) override;
    virtual ~CRJStrConverter() = default;
    virtual int Init();

    int GetNativeCode() const { return kRjNativeCode; }
    // Units (code 1) or bytes before the terminator.
    int GetStrLen(const void *text, int code) const;
    // Bytes including the terminator.
    int GetStrSize(const void *text, int code) const;

  private:
    int32_t refCount_ = 1;
};

// Makes a converter with count 1 into *out; 0 on success, -1 (and *out null) otherwise.
int CreateIRJStrConverter(IRJStrConverter **out);
