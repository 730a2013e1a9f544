// The content player's engine results: the codes nearly every engine operation answers, in every
// layer from the byte stream up to the Java bridge, and the frame result by which a script asks
// to jump to another project. They live at the bottom of the layers so that each layer names them
// from here; the bridge's pze_error.h adds the writers that log them. Codes that one module alone
// answers (the script machine's error bits, the byte stream's error states) are named in that
// module's header.
#pragma once

#include <cstdint>

// Result of nearly every engine operation. 20 is no error but the request to jump to another
// project (it is not ERR_JUMPPROJECT, 19).
enum ETYPE : int32_t {
    ERR_OK = 0,
    ERR_SYSTEMERROR = 1,
    ERR_GRAPHICSAPIINIT = 2,
    ERR_DISPLAYSETTING = 3,
    ERR_LIBRARYNOTFOUND = 4,
    ERR_GRAPHICSAPI = 5,
    ERR_FILENOTFOUND = 6,
    ERR_FILETYPEERROR = 7,
    ERR_FILEREAD = 8,
    ERR_FILEREACHDEOF = 9,
    ERR_FILEFORMAT = 10,
    ERR_FILEID = 11,
    ERR_NOENOUGHMEMORY = 12,
    ERR_STAGE = 13,
    ERR_RENDER = 14,
    ERR_PROJECT = 15,
    ERR_OBJECT = 16,
    ERR_SCRIPT = 17,
    ERR_REFUSETOCLOSE = 18,
    ERR_JUMPPROJECT = 19,
};

// The frame result by which a script asks to jump to another project.
constexpr int32_t kPzeJumpRequest = 20;
