// Script-chosen file names as the operations open them: a relative name is joined to the
// project's folder, an absolute one is used unchanged (opening the named file is the operation's
// job).
#pragma once

#include <string>
#include <vector>

#include "content/player/pz_player.h"
#include "content/script/pz_script.h"

namespace pzops {

// The name to open, or the empty string when the joined name does not fit `size` bytes.
inline std::string joinedPath(CScript *s, const std::string &name, int size) {
    if (!IsRelocName(name.c_str())) return name;
    const char *folder = s->fields().projectDirectory;
    if (folder == nullptr) return name;
    std::vector<char> out(static_cast<size_t>(size));
    if (!PZStrCat(out.data(), size, folder, name.c_str())) return std::string();
    return out.data();
}

}  // namespace pzops
