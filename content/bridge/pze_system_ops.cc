// System operations of the script machine on this platform: the message box, the file utilities
// and the refused desktop operations. Each handler reads all of its operands before it acts, so a
// failed step never leaves an operand unread for the next statement.
#include "content/bridge/pze_system_ops.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "content/base/pz_andr_func.h"
#include "content/base/pze_instance.h"
#include "content/bridge/pze_text.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

using pzops::booleanValue;
using pzops::integerValue;
using pzops::textValue;

namespace {

// Sub-opcodes of the file utilities.
constexpr uint8_t kFileMakeDirs = 16;
constexpr uint8_t kFileIsDirectory = 17;
constexpr uint8_t kFileTempDirectory = 19;
constexpr uint8_t kFileCopy = 21;
constexpr uint8_t kFileDelete = 22;
constexpr uint8_t kFileRemoveDirectory = 26;

// Block size of the file copy.
constexpr size_t kCopyBlock = 4096;

// Mode of the directories the utilities make.
constexpr mode_t kMadeDirectoryMode = 0700;

// The script's path operand made absolute against the project folder; empty when it does not fit.
std::string pathOperand(CScript *s) {
    const CPZStr text = s->evalString();
    char out[kPzeNormalPathSize];
    if (!NormalizePath(text.const_ptr(), s->fields().projectDirectory, out)) return std::string();
    return out;
}

int makeDirectories(std::string path) {
    if (path.empty()) return -1;
    // A trailing '/' names the same directory: without it the last level is made once and its
    // result is the one reported.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), kMadeDirectoryMode);
    }
    return mkdir(path.c_str(), kMadeDirectoryMode) == 0 ? 0 : -1;
}

bool isDirectory(const std::string &path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Variant refuse(CScript *s) {
    s->SC_RAISE(kScErrNotImplemented);
    return Variant();
}

}  // namespace

void InitScriptDialog() {}

bool MatchMode(const struct stat *status, uint32_t attributes) {
    if (S_ISDIR(status->st_mode) && (attributes & kFileAttributeDirectory) == 0) return false;
    return (status->st_mode & S_IWUSR) != 0 || (attributes & kFileAttributeReadOnly) != 0;
}

bool CopyScriptFile(const char *source, const char *destination, bool failIfExists) {
    FILE *in = fopen(source, "rb");
    if (in == nullptr) return false;
    struct stat from, to;
    bool ok = fstat(fileno(in), &from) == 0;
    if (ok && stat(destination, &to) == 0) {
        // Opening the source itself for writing would empty it before it is read.
        ok = !failIfExists && !(to.st_dev == from.st_dev && to.st_ino == from.st_ino);
    }
    FILE *out = ok ? fopen(destination, "wb") : nullptr;
    if (out == nullptr) {
        fclose(in);
        return false;
    }
    char block[kCopyBlock];
    for (;;) {
        const size_t got = fread(block, 1, sizeof block, in);
        if (got > 0 && fwrite(block, 1, got, out) != got) ok = false;
        if (!ok || got < sizeof block) break;
    }
    if (ferror(in) != 0) ok = false;
    if (fclose(out) != 0) ok = false;
    fclose(in);
    if (!ok) unlink(destination);
    return ok;
}

Variant OP_MessageBox(CScript *s) {
    const CPZStr text = s->evalString();
    PZE_INSTANCE *instance = GetCurrentPzeInstance();
    if (instance != nullptr && instance->callbacks != nullptr)
        instance->callbacks->MessageBox(text.const_ptr());
    return Variant();
}

Variant OP_FileUtilsAll(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    switch (sub) {
        case kFileMakeDirs:
            return integerValue(makeDirectories(pathOperand(s)));
        case kFileIsDirectory:
            return booleanValue(isDirectory(pathOperand(s)));
        case 18:
        case 23:
        case 24:
        case 69:
        case 70:
            return textValue("");
        case kFileTempDirectory: {
            PZE_INSTANCE *instance = GetCurrentPzeInstance();
            if (instance == nullptr) return textValue("");
            return textValue(std::string(instance->tempDir) + "/");
        }
        case kFileCopy: {
            const std::string source = pathOperand(s);
            const std::string destination = pathOperand(s);
            const bool failIfExists = s->evalBool();
            return booleanValue(!source.empty() && !destination.empty() &&
                                CopyScriptFile(source.c_str(), destination.c_str(), failIfExists));
        }
        case kFileDelete: {
            const std::string path = pathOperand(s);
            return booleanValue(!path.empty() && unlink(path.c_str()) == 0);
        }
        case kFileRemoveDirectory: {
            const std::string path = pathOperand(s);
            return booleanValue(!path.empty() && rmdir(path.c_str()) == 0);
        }
        default:
            s->SC_RAISE(kScErrCode);
            return Variant();
    }
}

Variant OP_SetCursorNum(CScript *s) { return refuse(s); }
Variant OP_JoyStickProc(CScript *s) { return refuse(s); }
Variant OP_JoyStickFunc(CScript *s) { return refuse(s); }
Variant OP_JoyGetNumDevs(CScript *s) { return refuse(s); }
Variant OP_DLLUtils(CScript *s, bool) { return refuse(s); }
Variant OP_SetDXTransform(CScript *s, bool) { return refuse(s); }
Variant OP_WIN32APIEnumWindow(CScript *s) { return refuse(s); }
Variant OP_DisplayInfoFunc(CScript *s) { return refuse(s); }
Variant OP_OpenDialog(CScript *s, bool) { return refuse(s); }
