// The host bridge's system operations of the script machine: the message box through Java, the
// file utilities on the device's file system, and the refusal of what only a desktop system
// offers (dialogs, joysticks, library calls, display transforms, window lists, cursors, display
// information), which raises 0xE0000200 ("Function is not implement."). The handlers the
// machine's dispatch tables name are declared in content/script/pz_script_ops.h; this header
// adds the ones it does not name.
//
// The file utilities act on any path the application can write: a relative path is joined to the
// content's project folder, an absolute one is used as it stands.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "content/script/pz_variant.h"

class CScript;

// Win32 attribute bits that MatchMode tests.
constexpr uint32_t kFileAttributeReadOnly = 0x01;
constexpr uint32_t kFileAttributeDirectory = 0x10;

// Prepares the dialog operations; there is nothing to prepare on this platform.
void InitScriptDialog();
// Refused: raises 0xE0000200; no operand is read.
Variant OP_SetCursorNum(CScript *s);
// Whether a directory entry of `status` is one that `attributes` asks for: a directory only with
// kFileAttributeDirectory, and then an entry whose owner may write it, or any entry when
// kFileAttributeReadOnly is asked for.
bool MatchMode(const struct stat *status, uint32_t attributes);
// Copies `source` to `destination` in blocks, as the file-copy utility does: false when the
// source cannot be opened, when the destination exists and `failIfExists` is set, when both name
// the same file (which is left as it was), or when a read, write or close fails (the partial
// destination is then removed).
bool CopyScriptFile(const char *source, const char *destination, bool failIfExists);
