// The internet library's base interface: every service is reference counted through AddRef and
// Release (which return the new count and destroy the object at 0) and offers no other interface
// through QueryInterface.
#pragma once

#include <cstdint>

struct PZGUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// QueryInterface's answer for every identifier.
constexpr int32_t kRjNoInterface = static_cast<int32_t>(0x80004005u);

class IUnknown {
  public:
    virtual int32_t QueryInterface(PZGUID &id, void **out) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;

  protected:
    ~IUnknown() = default;
};
