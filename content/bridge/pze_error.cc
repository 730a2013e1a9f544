// Result names, script error texts and the engine's log writer.
#include "content/bridge/pze_error.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "content/base/pze_instance.h"

namespace {

constexpr char kLogTag[] = "PrismEngine(N)";

// The position in the table is the result code: 0 gives ERR_OK and 19 gives ERR_JUMPPROJECT.
// Inserting a name in the middle would rename all codes after it.
constexpr const char *kErrorNames[] = {
    "ERR_OK",
    "ERR_SYSTEMERROR",
    "ERR_GRAPHICSAPIINIT",
    "ERR_DISPLAYSETTING",
    "ERR_LIBRARYNOTFOUND",
    "ERR_GRAPHICSAPI",
    "ERR_FILENOTFOUND",
    "ERR_FILETYPEERROR",
    "ERR_FILEREAD",
    "ERR_FILEREACHDEOF",
    "ERR_FILEFORMAT",
    "ERR_FILEID",
    "ERR_NOENOUGHMEMORY",
    "ERR_STAGE",
    "ERR_RENDER",
    "ERR_PROJECT",
    "ERR_OBJECT",
    "ERR_SCRIPT",
    "ERR_REFUSETOCLOSE",
    "ERR_JUMPPROJECT",
};
// Ties the table to the literal 20 that pzeErrorName uses as its bound, so a name added or removed
// without changing both stops the build.
static_assert(sizeof kErrorNames / sizeof kErrorNames[0] == 20);

// Entries 0 to 16 are indexed by bit number, and entry 17 is the fallback for a code with none of
// those bits set.
constexpr const char *kScriptErrorTexts[] = {
    "Invalid variant type is used.",
    "Invalid operation.",
    "Invalid value is specified.",
    "Invalid track is specified.",
    "Invalid score is specified.",
    "Invalid cast is specified.",
    "String position is out of range.",
    "Array index is out of range.",
    "Halted.",
    "Function is not implement.",
    "Variant type is not defined.",
    "Script evaluate is not defined.",
    "Script code is not defined.",
    "Not enough memory.",
    "Container overflowed.",
    "Call stack overflowed.",
    "Stack overflowed.",
    "It is a strange error.",
};
constexpr int kStrangeTextIndex = 17;

// Returns a pointer into the argument, so "a/b/c.cc" gives "c.cc" without a copy. Null becomes an
// empty string because the result is printed with %s.
const char *baseName(const char *file) {
    if (file == nullptr) return "";
    const char *slash = strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

}  // namespace

const char *pzeErrorName(int32_t code) {
    if (code < 0 || code >= 20) return "ERR_UNKNOWN";
    return kErrorNames[code];
}

int32_t ErrorOut(int32_t code, int line, const char *file) {
    if (code == kPzeJumpRequest) return code;
    AndroidLogWrite(kPzeLogError, "%s(%d) line=%d file=%s\n", pzeErrorName(code), code, line,
                    baseName(file));
    return code;
}

const char *pzeScriptErrorText(uint32_t code) {
    // Scans from bit 0 upward, so 0x6, with bits 1 and 2 set, gives entry 1, "Invalid operation."
    // A code of 0, or one with only bits above 16, reaches the fallback.
    for (int bit = 0; bit <= 16; ++bit) {
        if ((code & (1u << bit)) != 0) return kScriptErrorTexts[bit];
    }
    return kScriptErrorTexts[kStrangeTextIndex];
}

int32_t ErrorOutScript(uint32_t code, int line, const char *file, int32_t codepos) {
    AndroidLogWrite(kPzeLogError, "SCRERR: %s [codepos=0x%06x] (%s:%d)", pzeScriptErrorText(code),
                    static_cast<unsigned>(codepos), baseName(file), line);
    return ERR_SCRIPT;
}

void AndroidLogWrite(int level, const char *format, ...) {
    PZE_INSTANCE *instance = GetCurrentPzeInstance();
    // A dropped line returns before the argument list is opened, so no formatting is done for it.
    if (instance != nullptr && instance->infoLog == 0 && level != kPzeLogError) return;
    va_list args;
    va_start(args, format);
    __android_log_vprint(level, kLogTag, format, args);
    va_end(args);
}
