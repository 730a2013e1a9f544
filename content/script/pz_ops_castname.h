// The name a cast carries in its type's name table, as the cast operations' name sub-codes give
// it.
#pragma once

#include <string>

#include "content/player/pz_player.h"
#include "content/script/pz_script.h"

namespace pzops {

// The empty string for a slot without a name or outside the table. The bound is the name table's
// own length: a later size record for the type can raise its declared size after the names were
// made, and the table does not grow with it.
inline std::string castNameOf(CScript *s, int type, int index) {
    CPlayer *p = s->player;
    if (p == nullptr || type < 0 || type >= kCastTypeCount || p->castNames[type] == nullptr ||
        index < 0 || index >= p->castNameCounts[type] || p->castNames[type][index] == nullptr)
        return std::string();
    return p->castNames[type][index];
}

}  // namespace pzops
