// File-system operations of the scan daemon (see fsops.h). They report failures by their
// results only and log nothing; every operation works on its caller's buffers, so several
// session threads use them at once.
#include "scan/scanbroker/fsops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <cutils/properties.h>

namespace scanbroker {

namespace {

// Holds only a pointer, so the StorageEnv a thread sets must outlive its use on that thread. While
// it is null, the mapping reads the process environment instead.
thread_local const StorageEnv *t_storageEnv = nullptr;

constexpr size_t kInitialLevels = 32;

bool endsWithSlash(std::string_view s) { return !s.empty() && s.back() == '/'; }

// Keeps an unset variable (nullopt) apart from one set to an empty string, and copies the text so
// the result does not depend on later changes to the environment.
std::optional<std::string> envValue(const char *name) {
    const char *v = getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

bool usableLength(const std::optional<std::string> &v) {
    return v.has_value() && !v->empty() && v->size() <= 4095;
}

// Clearing the pointer makes a second call harmless. A null `dir` also marks a level whose stream
// was closed to save descriptors, while its `namePos` stays valid.
void closeLevel(EnumLevel &level) {
    if (level.dir != nullptr) {
        closedir(level.dir);
        level.dir = nullptr;
    }
}

// Takes over `dir` on success. On false nothing has changed and the caller still has to close it.
// Growing replaces the `levels` array, so a reference to an EnumLevel taken before the call must
// not be used afterwards.
bool enumPush(DirEnumerator *e, DIR *dir, size_t namePos) {
    if (e->depth == e->capacity) {
        size_t capacity = e->capacity * 2;
        auto *levels = static_cast<EnumLevel *>(malloc(capacity * sizeof(EnumLevel)));
        if (levels == nullptr) return false;
        memcpy(levels, e->levels, e->depth * sizeof(EnumLevel));
        free(e->levels);
        e->levels = levels;
        e->capacity = capacity;
    }
    e->levels[e->depth] = {namePos, dir};
    e->depth++;
    // Keep at most kMaxOpenStreams streams: the level that many places above the new one closes
    // and is reopened when the walk climbs back to it.
    if (e->depth > kMaxOpenStreams) closeLevel(e->levels[e->depth - 1 - kMaxOpenStreams]);
    return true;
}

// Needs a depth of at least 2, since it goes back to the level above the dropped one. If that
// level's stream is still open, its read position is intact and nothing more is needed.
void enumPop(DirEnumerator *e) {
    e->depth--;
    EnumLevel &dropped = e->levels[e->depth];
    e->path[dropped.namePos - 1] = '\0';  // the path now ends with the directory just left
    closeLevel(dropped);
    EnumLevel &parent = e->levels[e->depth - 1];
    if (parent.dir != nullptr) return;

    // Reopen the parent and read on until the directory just left, so the walk resumes after it.
    std::string left(e->path + parent.namePos);
    // `left` had to be copied first, because this cut removes the name from the buffer so that
    // opendir gets the parent's path alone.
    e->path[parent.namePos] = '\0';
    parent.dir = opendir(e->path);
    // The level stays without a stream, which enumNext treats as the end of that directory, so the
    // walk goes on one level up.
    if (parent.dir == nullptr) return;
    while (struct dirent *entry = readdir(parent.dir)) {
        if (left == entry->d_name) return;
    }
    // The directory just left is no longer listed, so there is no place to resume from. The parent
    // is read from its beginning, and entries handed out before can come up again.
    rewinddir(parent.dir);
}

}  // namespace

// Starts a walk at `dirPath`, which after mapping must be absolute, end in a slash and be at most
// kPathMax long. The caller releases the result with enumFree. Null stands for a bad path, a
// failed allocation or a directory that does not open.
DirEnumerator *enumOpen(const char *dirPath, PathFilter filter, void *filterData) {
    if (dirPath == nullptr) return nullptr;
    const bool emulatedStorage = platformHasEmulatedStorage();
    std::string mapped;
    const char *path = mapEmulatedPathGated(mapped, dirPath, emulatedStorage);
    size_t length = strlen(path);
    if (length == 0 || path[0] != '/' || path[length - 1] != '/' || length > kPathMax) {
        return nullptr;
    }
    auto *e = static_cast<DirEnumerator *>(calloc(1, sizeof(DirEnumerator)));
    if (e == nullptr) return nullptr;
    e->levels = static_cast<EnumLevel *>(calloc(kInitialLevels, sizeof(EnumLevel)));
    if (e->levels == nullptr) {
        free(e);
        return nullptr;
    }
    e->capacity = kInitialLevels;
    e->filter = filter;
    e->filterData = filterData;
    e->itemType = DT_UNKNOWN;
    // Kept for the whole walk, so resolveWalkItem need not read the system property again for each
    // item.
    e->emulatedStorage = emulatedStorage;
    memcpy(e->path, path, length + 1);
    e->depth = 1;
    // `namePos` is the offset at which entry names are written. For "/a/b/" it is 5, just behind
    // the final slash.
    e->levels[0] = {length, opendir(path)};
    if (e->levels[0].dir == nullptr) {
        free(e->levels);
        free(e);
        return nullptr;
    }
    assert(enumIsConsistent(e));
    return e;
}

// Walks depth first without recursion and returns the same enumerator with `path` set to the next
// item, or null at the end. The next call overwrites `path`, so a caller that needs it longer must
// copy it. Regular files and links are handed out. Directories are entered but not returned, and
// other types are skipped.
DirEnumerator *enumNext(DirEnumerator *e) {
    if (e == nullptr) return nullptr;
    for (;;) {
        EnumLevel &level = e->levels[e->depth - 1];
        struct dirent *entry = level.dir != nullptr ? readdir(level.dir) : nullptr;
        if (entry == nullptr) {
            if (e->depth == 1) return nullptr;
            enumPop(e);
            assert(enumIsConsistent(e));
            continue;
        }
        const char *name = entry->d_name;
        if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        size_t nameLength = strlen(name);
        size_t namePos = level.namePos;
        // Longer paths are skipped. The limit leaves a directory's added slash at index kPathMax
        // at the latest and the terminator one behind it, so the buffer needs kPathMax + 2 bytes.
        if (namePos + nameLength > kPathMax) continue;
        memcpy(e->path + namePos, name, nameLength + 1);

        unsigned char type = entry->d_type;
        // Keeps what readdir said, even when lstat settles the type below. resolveWalkItem skips
        // the link test only for DT_REG from here, so an item of unknown type still gets that
        // test.
        e->itemType = type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (lstat(e->path, &st) != 0) continue;
            if (S_ISREG(st.st_mode))
                type = DT_REG;
            else if (S_ISDIR(st.st_mode))
                type = DT_DIR;
        }
        if (type == DT_DIR) {
            e->path[namePos + nameLength] = '/';
            e->path[namePos + nameLength + 1] = '\0';
        }
        // The filter sees directories with their trailing slash. Answering 0 for one leaves out
        // its whole subtree, because it is tested before the directory is opened.
        if (e->filter != nullptr && e->filter(e->filterData, e->path) == 0) continue;
        // Links are returned as items and not entered, so a link to a directory higher up cannot
        // send the walk in circles.
        if (type == DT_REG || type == DT_LNK) return e;
        if (type != DT_DIR) continue;

        DIR *dir = opendir(e->path);
        if (dir == nullptr) continue;
        // `level` may dangle after this call because the array can move. The loop takes a new
        // reference on its next round.
        if (!enumPush(e, dir, namePos + nameLength + 1)) closedir(dir);
        assert(enumIsConsistent(e));
    }
}

// Goes back to the state after enumOpen, using the start path still held in front of the first
// `namePos`. If the directory no longer opens, the call fails and enumNext then returns null;
// enumFree is still due.
int enumRewind(DirEnumerator *e) {
    if (e == nullptr) return kBrokerFailed;
    for (size_t i = 0; i < e->depth; i++) closeLevel(e->levels[i]);
    e->depth = 1;
    e->path[e->levels[0].namePos] = '\0';
    e->levels[0].dir = opendir(e->path);
    assert(enumIsConsistent(e));
    return e->levels[0].dir != nullptr ? kBrokerOk : kBrokerFailed;
}

// Checks the walk's invariants: depth within capacity, name offsets strictly rising with a slash
// before each, and at most kMaxOpenStreams open streams. It runs inside assert, so it must stay
// free of side effects.
bool enumIsConsistent(const DirEnumerator *e) {
    if (e == nullptr || e->levels == nullptr) return false;
    if (e->depth < 1 || e->depth > e->capacity) return false;
    size_t open = 0;
    size_t previous = 0;
    for (size_t i = 0; i < e->depth; i++) {
        const EnumLevel &level = e->levels[i];
        if (level.namePos <= previous || level.namePos > kPathMax + 1) return false;
        if (e->path[level.namePos - 1] != '/') return false;
        previous = level.namePos;
        if (level.dir != nullptr) open++;
    }
    return open <= kMaxOpenStreams;
}

void enumFree(DirEnumerator *e) {
    if (e == nullptr) return;
    for (size_t i = e->depth; i > 0; i--) closeLevel(e->levels[i - 1]);
    free(e->levels);
    free(e);
}

StorageEnv storageEnvFromProcess() {
    StorageEnv env;
    env.source = envValue("EMULATED_STORAGE_SOURCE");
    env.target = envValue("EMULATED_STORAGE_TARGET");
    env.external = envValue("EXTERNAL_STORAGE");
    return env;
}

void setThreadStorageEnv(const StorageEnv *env) { t_storageEnv = env; }

// The sdk level gate of the mapping: only platform levels above 16 have emulated storage.
bool platformHasEmulatedStorage() {
    char value[PROPERTY_VALUE_MAX];
    if (property_get("ro.build.version.sdk", value, nullptr) <= 0) return false;
    char *end = nullptr;
    const long sdk = strtol(value, &end, 10);
    // `end != value` turns down a property with no leading number, which strtol would otherwise
    // report as 0.
    return end != value && sdk > 16;
}

const char *mapEmulatedPath(std::string &out, const char *path) {
    return mapEmulatedPathGated(out, path, platformHasEmulatedStorage());
}

// Returns `path` itself when nothing is mapped, otherwise a pointer into `out`, so `out` must
// outlive the result. resolveChain compares the pointers to see whether mapping took place. With
// source "/m/s", target "/m/t" and external "/m/t/0", "/m/t/5/x" becomes "/m/s/5/x", while
// "/m/t/0/x" stays as it is.
const char *mapEmulatedPathGated(std::string &out, const char *path, bool emulatedStorage) {
    if (!emulatedStorage) return path;
    StorageEnv processEnv;
    const StorageEnv *env = t_storageEnv;
    if (env == nullptr) {
        processEnv = storageEnvFromProcess();
        env = &processEnv;
    }
    if (!usableLength(env->source) || !usableLength(env->target) || !usableLength(env->external)) {
        return path;
    }
    std::string external = *env->external;
    // The added slash makes the prefix match end at a component border, so "/m/t/0" does not also
    // cover "/m/t/01/x".
    if (!endsWithSlash(external)) external += '/';
    std::string_view p(path);
    // This test has to come before the target test, because the external directory can lie below
    // the target and its paths must stay unmapped.
    if (p.substr(0, external.size()) == external) return path;
    std::string target = *env->target;
    if (!endsWithSlash(target)) target += '/';
    if (p.substr(0, target.size()) != target) return path;
    out = *env->source;
    if (!endsWithSlash(out)) out += '/';
    out.append(p.substr(target.size()));
    return out.c_str();
}

// Shortens an absolute path in place by text alone, so the buffer never has to grow. Relative
// paths stay untouched, and so does a final "." or ".." without a slash behind it.
void normalizePath(char *path) {
    if (path == nullptr || path[0] != '/') return;
    size_t i = 0;
    while (path[i] != '\0') {
        if (path[i] != '/') {
            i++;
            continue;
        }
        char *next = path + i + 1;
        if (next[0] == '/') {
            memmove(next, next + 1, strlen(next + 1) + 1);
        } else if (next[0] == '.' && next[1] == '/') {
            memmove(next, next + 2, strlen(next + 2) + 1);
        } else if (next[0] == '.' && next[1] == '.' && next[2] == '/') {
            // Drop the preceding component together with "../" and scan again from the start.
            size_t start = 0;
            // In "/a/b/../c" the slash before ".." is at i = 4, so `start` becomes 2 and "c" moves
            // to index 3, giving "/a/c". At i = 0 there is no component to drop, and "/../x"
            // becomes "/x".
            if (i > 0) {
                size_t j = i;
                while (j > 0 && path[j - 1] != '/') j--;
                start = j > 0 ? j - 1 : 0;
            }
            char *rest = next + 3;
            memmove(path + start + 1, rest, strlen(rest) + 1);
            i = 0;
        } else {
            i++;
        }
    }
}

// Follows exactly one link and returns null if `path` is not a link, is too long or cannot be
// read. Callers use that null as the sign that a chain has ended.
const char *readLinkOnce(std::string &out, const char *path) {
    if (path == nullptr) return nullptr;
    size_t length = strlen(path);
    if (length > kPathMax) return nullptr;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return nullptr;
    const char *slash = strrchr(path, '/');
    size_t dirLength = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    char target[kPathMax + 1];
    ssize_t n = readlink(path, target, kPathMax);
    if (n <= 0) return nullptr;
    target[n] = '\0';
    if (target[0] == '/') {
        out.assign(target, static_cast<size_t>(n));
    } else {
        // A relative target counts from the link's own directory: "/a/b/l" pointing to "../c"
        // gives "/a/b/../c", then "/a/c".
        out.assign(path, dirLength);
        out.append(target, static_cast<size_t>(n));
    }
    normalizePath(out.data());
    // normalizePath moves the terminator but cannot change the string's size, so the size is
    // brought into line here.
    out.resize(strlen(out.c_str()));
    return out.c_str();
}

namespace {

// What is already known of the first hop of a chain.
struct FirstHop {
    bool checked;  // `check` has passed exactly this path
    bool regular;  // readdir named it a regular file, so it is not a link
};

// Follows links to the last path, running `check` on each hop before it is read, so a refused hop
// ends the chain with null. The result comes from strdup and the caller frees it. A path that does
// not exist also counts as the end of a chain, so a result does not prove that the file is there.
char *resolveChain(const char *path, bool emulatedStorage, FirstHop known, PathFilter check,
                   void *checkData) {
    std::string mapped;
    const char *first = mapEmulatedPathGated(mapped, path, emulatedStorage);
    // What was known of `path` says nothing about another path it maps to.
    if (first != path) known = {false, false};
    std::string current = first;
    // The bound is inclusive: the extra round examines the path reached after kMaxLinks links, so
    // a chain of exactly that many still resolves.
    for (int step = 0; step <= kMaxLinks; step++) {
        const bool isFirst = step == 0;
        if (!(isFirst && known.checked) && check != nullptr &&
            check(checkData, current.c_str()) == 0) {
            return nullptr;
        }
        if (isFirst && known.regular) return strdup(current.c_str());
        std::string target;
        if (readLinkOnce(target, current.c_str()) == nullptr) return strdup(current.c_str());
        if (target.size() > kPathMax + 1) target.resize(kPathMax + 1);
        std::string remapped;
        current = mapEmulatedPathGated(remapped, target.c_str(), emulatedStorage);
    }
    return nullptr;  // more than kMaxLinks links in the chain
}

}  // namespace

char *resolvePath(const char *path, PathFilter check, void *checkData) {
    if (path == nullptr) return nullptr;
    return resolveChain(path, platformHasEmulatedStorage(), {false, false}, check, checkData);
}

// Resolves the item enumNext has just returned, so it must run before the next enumNext call. The
// result is to be freed like that of resolvePath.
char *resolveWalkItem(const DirEnumerator *e, PathFilter check, void *checkData) {
    if (e == nullptr) return nullptr;
    // enumNext hands on only what its filter passed; only the same check may count as done.
    FirstHop known;
    known.checked = check == nullptr || (check == e->filter && checkData == e->filterData);
    known.regular = e->itemType == DT_REG;
    return resolveChain(e->path, e->emulatedStorage, known, check, checkData);
}

// Removes a path and, if it is a link, every further hop up to the final file. One failed unlink
// makes the result kBrokerFailed, but the walk still goes on to the later hops.
int unlinkChain(const char *path) {
    if (path == nullptr) return kBrokerFailed;
    int result = kBrokerOk;
    std::string current = path;
    // Loop detection while unlinks keep failing: `slow` advances one link for every two links
    // the walk follows, so a cycle brings the walk back onto it.
    std::string slow;
    bool haveSlow = false;
    unsigned followed = 0;
    for (;;) {
        std::string mapped;
        std::string here = mapEmulatedPath(mapped, current.c_str());
        std::string target;
        // The target has to be read before the unlink, since it cannot be read from a removed
        // link.
        bool isLink = readLinkOnce(target, here.c_str()) != nullptr;
        bool removed = unlink(here.c_str()) == 0;
        if (!removed) result = kBrokerFailed;
        if (!isLink) return result;
        if (removed) {
            // A removed link cannot be followed again, so loop detection starts afresh at the next
            // unlink that fails.
            haveSlow = false;
        } else {
            if (!haveSlow) {
                slow = here;
                haveSlow = true;
                followed = 0;
            } else if (++followed % 2 == 0) {
                std::string next;
                if (readLinkOnce(next, slow.c_str()) != nullptr) slow = next;
            }
            std::string mappedTarget;
            // With x -> a -> b -> a and no unlink succeeding, `slow` starts at x and moves to a in
            // the third round. The target there is a again, so the walk stops.
            if (slow == mapEmulatedPath(mappedTarget, target.c_str())) return result;
        }
        current = target;
    }
}

int chmodTree(const char *path, mode_t fileMode, mode_t dirMode) {
    struct stat st;
    if (path == nullptr || lstat(path, &st) != 0) return kBrokerFailed;
    auto setMode = [&](mode_t mode) {
        // Compares only the nine permission bits and saves the chmod when they already match.
        if ((st.st_mode & 0777) == (mode & 0777)) return kBrokerOk;
        return chmod(path, mode) == 0 ? kBrokerOk : kBrokerFailed;
    };
    if (!S_ISDIR(st.st_mode)) return setMode(fileMode);
    size_t length = strlen(path);
    if (length == 0 || length > 4095) return kBrokerFailed;
    int result = kBrokerOk;
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        result = kBrokerFailed;
    } else {
        std::string child;
        while (struct dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            child.assign(path);
            if (!endsWithSlash(child)) child += '/';
            child += entry->d_name;
            if (child.size() > kPathMax ||
                chmodTree(child.c_str(), fileMode, dirMode) != kBrokerOk) {
                result = kBrokerFailed;
            }
        }
        closedir(dir);
    }
    // The directory's own mode comes last, because a `dirMode` without search permission could
    // block access to the children. It is also set when some of them failed.
    if (setMode(dirMode) != kBrokerOk) result = kBrokerFailed;
    return result;
}

// Deletes everything below `path` but keeps the directory itself. A failure is remembered while
// the remaining entries are still processed.
int emptyDirectory(const char *path) {
    if (path == nullptr) return kBrokerFailed;
    size_t length = strlen(path);
    if (length == 0 || length > 4095) return kBrokerFailed;
    DIR *dir = opendir(path);
    if (dir == nullptr) return kBrokerFailed;
    int result = kBrokerOk;
    std::string child;
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        child.assign(path);
        if (!endsWithSlash(child)) child += '/';
        child += entry->d_name;
        struct stat st;
        // lstat does not follow the entry, so a link to a directory is unlinked below and the
        // contents of its target stay.
        if (child.size() > kPathMax || lstat(child.c_str(), &st) != 0) {
            result = kBrokerFailed;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (emptyDirectory(child.c_str()) != kBrokerOk) result = kBrokerFailed;
            if (rmdir(child.c_str()) != 0) result = kBrokerFailed;
        } else if (unlink(child.c_str()) != 0) {
            result = kBrokerFailed;
        }
    }
    closedir(dir);
    return result;
}

// An existing directory is accepted with the mode it has; `mode` applies to a new one and is
// narrowed by the umask.
int ensureDir(const char *path, mode_t mode) {
    struct stat st;
    if (lstat(path, &st) == 0) return S_ISDIR(st.st_mode) ? kBrokerOk : kBrokerFailed;
    return mkdir(path, mode) == 0 ? kBrokerOk : kBrokerFailed;
}

// Creates missing directories from the top down: "/a/b" checks "/", "/a/" and finally "/a/b".
// Those already made stay when a later one fails.
int makeDirs(const char *path, mode_t mode) {
    if (path == nullptr) return kBrokerFailed;
    std::string prefix;
    for (const char *p = path; *p != '\0'; p++) {
        prefix += *p;
        if (*p == '/' && ensureDir(prefix.c_str(), mode) != kBrokerOk) return kBrokerFailed;
    }
    return ensureDir(path, mode);
}

// Cuts the path in place to its parent with a trailing slash: "/a/b" and "/a/b/" both give "/a/",
// and "/a" gives "/". Returns 0 and changes nothing for null, a relative path or the root, so a
// loop climbing upwards ends there.
int parentDir(char *path) {
    if (path == nullptr || path[0] != '/' || strcmp(path, "/") == 0) return 0;
    size_t length = strlen(path);
    if (path[length - 1] == '/') path[--length] = '\0';
    // Cannot be null, since the path starts with a slash and the cut above leaves that one in
    // place.
    char *slash = strrchr(path, '/');
    slash[1] = '\0';
    return 1;
}

// The daemon and the engine create files for their owner only; modes wider than that are set
// explicitly where they are meant.
void restrictUmask() { umask(077); }

}  // namespace scanbroker
