// Results of the operation handlers: integer, bool, text and date values.
#pragma once

#include <string>

#include "content/script/pz_variant.h"

namespace pzops {

inline Variant integerValue(int v) {
    Variant r;
    r = v;
    return r;
}

inline Variant booleanValue(bool v) {
    Variant r;
    r = v;
    return r;
}

inline Variant floatValue(float f) {
    Variant r;
    r.SetFloat(f);
    return r;
}

inline Variant textValue(const std::string &s) {
    Variant r;
    r = CPZStr(s.c_str());
    return r;
}

inline Variant dateValue(const FILETIME &ft) {
    // A value takes a date into its own type: it is made a date first.
    Variant r;
    r.setType(kVarDate);
    r = ft;
    return r;
}

// A value's text as the string conversion gives it.
inline std::string textOf(const Variant &v) {
    const CPZStr s = static_cast<CPZStr>(v);
    return std::string(s.const_ptr());
}

}  // namespace pzops
