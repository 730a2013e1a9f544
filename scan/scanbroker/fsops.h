// File-system operations of the scan daemon: the depth-first directory walker with a filter, the
// emulated-storage path mapping, path normalisation, symbolic-link resolution with a hop limit and
// a per-hop check, removal of a file with the links leading to it, recursive mode fixing,
// emptying and making directories. Everything works on 8-bit paths with '/' separators; the
// walker's item paths hold at most kPathMax characters.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "scan/scanbroker/broker_result.h"

namespace scanbroker {

constexpr size_t kPathMax = 4096;       // characters of an item path
constexpr size_t kMaxOpenStreams = 64;  // directory streams the walker keeps open
constexpr int kMaxLinks = 32;           // symbolic links followed in one chain

// Filter and check callbacks: return 0 to refuse the path.
using PathFilter = int (*)(void *data, const char *path);

struct EnumLevel {
    size_t namePos;  // where this level's entry names are written in the path buffer
    DIR *dir;        // null when closed
};

struct DirEnumerator {
    char path[kPathMax + 2];
    size_t depth;     // levels in use, 1 for the root alone
    size_t capacity;  // slots of the level stack
    EnumLevel *levels;
    PathFilter filter;
    void *filterData;
    unsigned char itemType;  // readdir's type of the item in `path`: DT_REG, DT_LNK or DT_UNKNOWN
    bool emulatedStorage;    // the platform's emulated-storage gate, read once at enumOpen
};

DirEnumerator *enumOpen(const char *dirPath, PathFilter filter, void *filterData);
DirEnumerator *enumNext(DirEnumerator *e);  // the next item is in e->path; null at the end
int enumRewind(DirEnumerator *e);
void enumFree(DirEnumerator *e);

// True when the level stack is sound: 1 <= depth <= capacity; every level's names start right
// after a '/' of the path buffer, deeper levels further on, all within kPathMax + 1; and no more
// than kMaxOpenStreams streams are open. Checked under assert after every change of the stack.
bool enumIsConsistent(const DirEnumerator *e);

// The storage layout a client session works with. The emulated-storage mapping of a session
// thread reads these values; other threads read the process environment.
struct StorageEnv {
    std::optional<std::string> source;    // EMULATED_STORAGE_SOURCE
    std::optional<std::string> target;    // EMULATED_STORAGE_TARGET
    std::optional<std::string> external;  // EXTERNAL_STORAGE
};
StorageEnv storageEnvFromProcess();
void setThreadStorageEnv(const StorageEnv *env);  // null: use the process environment

// The path with the emulated-storage source in place of its target prefix (written to `out`),
// or `path` itself. The platform gate is a system property; a caller that maps many paths reads
// it once (platformHasEmulatedStorage) and passes it on.
const char *mapEmulatedPath(std::string &out, const char *path);
bool platformHasEmulatedStorage();
const char *mapEmulatedPathGated(std::string &out, const char *path, bool emulatedStorage);
void normalizePath(char *path);
const char *readLinkOnce(std::string &out, const char *path);

// The path a scan opens (malloc'd), or null: the path is mapped, then every hop of its link
// chain, the path included, must pass `check`, up to kMaxLinks links.
char *resolvePath(const char *path, PathFilter check, void *checkData);
// resolvePath for the walk's current item, using what the walk already knows of it. When the
// item's path maps to itself, the walk's own filter (the same function and data as `check`) has
// just passed it, so the first hop is not checked again; and a DT_REG entry is not a link, so
// its first hop needs no lstat. Links, entries of unknown type, mapped paths and every later hop
// are resolved and checked in full.
char *resolveWalkItem(const DirEnumerator *e, PathFilter check, void *checkData);
// The file operations answer kBrokerOk or kBrokerFailed (a tree operation goes on past a failed
// entry and fails at the end); parentDir answers 1 when it cut the last component off, 0 when the
// path has no parent.
int unlinkChain(const char *path);
int chmodTree(const char *path, mode_t fileMode, mode_t dirMode);
int emptyDirectory(const char *path);
int ensureDir(const char *path, mode_t mode);
int makeDirs(const char *path, mode_t mode);
int parentDir(char *path);
void restrictUmask();

}  // namespace scanbroker
