// Helpers shared by the cast-property operations: a cast's name from the player's name table of
// its type, and the integer a value expression gives for operations that take only numbers.
#pragma once

#include <string>

#include "content/player/pz_player.h"
#include "content/script/pz_variant.h"

namespace pzops {

// The name of cast `n` of `type`, or the empty text when the table has none there.
inline std::string castName(const CPlayer *p, int type, int n) {
    if (p == nullptr || type < 0 || type >= kCastTypeCount || p->castNames[type] == nullptr ||
        n < 0 || n >= p->declaredSizes[type] || p->castNames[type][n] == nullptr)
        return std::string();
    return std::string(p->castNames[type][n]);
}

// A value's integer when it is a number or a bool; 0 for a text, a date or anything else.
inline int numberOf(const Variant &v) {
    const VariantType t = static_cast<VariantType>(v.type());
    return t == kVarInteger || t == kVarFloat || t == kVarBoolean ? static_cast<int>(v) : 0;
}

}  // namespace pzops
