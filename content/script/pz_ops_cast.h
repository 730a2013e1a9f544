// Helpers shared by the cast-property operations: a cast's name from the player's name table of
// its type (castNameOf), and the integer a value expression gives for operations that take only
// numbers.
#pragma once

#include "content/script/pz_ops_castname.h"
#include "content/script/pz_variant.h"

namespace pzops {

// A value's integer when it is a number or a bool; 0 for a text, a date or anything else.
inline int numberOf(const Variant &v) {
    const VariantType t = static_cast<VariantType>(v.type());
    return t == kVarInteger || t == kVarFloat || t == kVarBoolean ? static_cast<int>(v) : 0;
}

}  // namespace pzops
