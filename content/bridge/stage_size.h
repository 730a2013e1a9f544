// The stage-size pre-reader: reads a content file's head and property records, without loading
// the content, until it has seen the stage width (tag 16) and height (tag 17). The checkStageSize
// native answers Java's question through it before an instance exists.
#pragma once

#include <cstdint>

#include "content/base/pz_file.h"
#include "content/base/pz_port.h"
#include "content/bridge/pze_error.h"

// The length the native passes for the platform header block that follows 0xC0 (the block is
// this + 16 bytes).
constexpr int kPzeHeaderLength = 65;

// Opens `path` (a file, or "/assets/..." of the current instance) and reads its stage size into
// *size. ERR_OK, or: ERR_FILENOTFOUND (cannot open), ERR_FILETYPEERROR (unknown magic),
// ERR_FILEREAD (inflating cannot start), ERR_FILEID (unknown compression mode), or what the
// property scan gives. *size is written only on success. `context` is not used.
int32_t CheckStageSize(void *context, const char *path, POINT *size, int headerLength);
// The property scan; ERR_OK when both values were found (then *size holds them).
int32_t LoadStageSize(CPZFile *stream, POINT *size);
// A chunk length: a byte b; with bit 0x80 the next 3-byte value + ((b & 0x7F) << 24), else b.
int32_t ReadChankSize(CPZFile *stream);
// End callback of the inflated section (user data: the CPZFile): unless the stream reports an
// error, reads and drops one int32.
void ZLibEndCallback(void *stream);
