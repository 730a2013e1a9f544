// File utilities of the provisioning library: whole-file save with create-or-truncate, owner and
// sync; bounded reads; and two folder walks (removal, permission setting) that classify entries
// without following symbolic links and stop rather than act on a path cut short.
#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "attest/prov/attest_prov.h"
#include "attest/prov/attest_settings.h"
#include "attest/prov/attest_util_internal.h"

#define PROV_API extern "C" __attribute__((visibility("default")))

namespace {

// The limit counts the closing NUL, so the longest child path a walk accepts is 1023 characters.
constexpr size_t kMaxPath = 1024;
constexpr mode_t kFileMode = 0640;
constexpr mode_t kDirMode = 0750;

// The two walks differ only in what they do to each entry and to a folder after its walk.
enum class WalkKind { Remove, SetPermission };

// Declared ahead because walkEntry and walkFolder call each other, one level of recursion per
// nested folder. Links are not followed below the starting folder, so a link back to a parent
// cannot make the walk loop.
int walkFolder(const char *fn, const char *path, WalkKind kind);

// Removes one regular file or emptied folder.
int removeEntry(const char *fn, const char *path, bool isFolder) {
    // rmdir takes only an empty folder, so walkEntry must have cleared the contents first. A link
    // left in a subfolder therefore makes that folder's rmdir fail and ends the removal with
    // ATTEST_FAILED.
    if ((isFolder ? rmdir(path) : remove(path)) != 0) {
        PROV_LOGE("%s : Fail to remove : %s", fn, path);
        return ATTEST_FAILED;
    }
    PROV_LOGD("%s : Removed : %s", fn, path);
    return ATTEST_OK;
}

// Gives one regular file (0640) or folder (0750) the file owner and its mode.
int setOwnerAndMode(const char *fn, const char *path, bool isFolder) {
    // Unlike the save below, a refused change of owner is a failure here, and the mode is then
    // left as it was.
    if (lchown(path, attest::fileOwner(), attest::fileOwner()) != 0) {
        PROV_LOGE("%s : Fail to chown : %s", fn, path);
        return ATTEST_FAILED;
    }
    if (chmod(path, isFolder ? kDirMode : kFileMode) != 0) {
        if (isFolder) {
            PROV_LOGE("%s : Fail to chmod directory", fn);
        } else {
            PROV_LOGE("%s : Fail to chmod : %s", fn, path);
        }
        return ATTEST_FAILED;
    }
    if (!isFolder) PROV_LOGD("%s : Changed : %s", fn, path);
    return ATTEST_OK;
}

// One entry below a walked folder; lstat decides its kind, so a link is "other" and left alone.
// A folder is walked before it is removed or changed.
int walkEntry(const char *fn, const char *child, WalkKind kind) {
    struct stat st;
    // An entry that can no longer be examined, for instance one deleted since readdir named it, is
    // skipped and the walk goes on.
    if (lstat(child, &st) != 0) return ATTEST_OK;
    bool isFolder = S_ISDIR(st.st_mode);
    if (!isFolder && !S_ISREG(st.st_mode)) return ATTEST_OK;
    // Contents come before their folder: for a/b/c under the walked path, c is handled first, then
    // b, then a. A failure inside leaves the folder itself untouched.
    if (isFolder && walkFolder(fn, child, kind) != ATTEST_OK) return ATTEST_FAILED;
    return kind == WalkKind::Remove ? removeEntry(fn, child, isFolder)
                                    : setOwnerAndMode(fn, child, isFolder);
}

int walkFolder(const char *fn, const char *path, WalkKind kind) {
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        PROV_LOGE("%s : Fail to open dir", fn);
        return ATTEST_FAILED;
    }
    int rc = 0;
    // The first failure ends the loop. Entries already removed or changed stay that way, as
    // nothing is rolled back.
    while (rc == ATTEST_OK) {
        struct dirent *entry = readdir(dir);
        if (entry == nullptr) break;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        char child[kMaxPath];
        int n = snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
        // snprintf returns the length it needed, so a result of 1024 or more means the text was
        // cut. A cut path could name a different entry, hence the stop before walkEntry sees it.
        if (n < 0 || size_t(n) >= sizeof child) {
            PROV_LOGE("%s : Path is too long : %s/%s", fn, path, entry->d_name);
            rc = -1;
            break;
        }
        rc = walkEntry(fn, child, kind);
    }
    // Failures in the loop set rc instead of returning, so the folder handle is closed on each way
    // out.
    closedir(dir);
    return rc;
}

}  // namespace

PROV_API int MLUtilSave2File(const void *data, int length, const char *path) {
    if (length <= 0 || data == nullptr || path == nullptr || path[0] == '\0') {
        PROV_LOGE("%s : Invalid argument", __func__);
        return ATTEST_FAILED;
    }
    int fd;
    if (access(path, F_OK) != 0) {
        // O_EXCL makes the open fail if something appeared at the path after the access check, or
        // if a dangling link sits there, instead of writing through it.
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
        if (fd < 0) {
            PROV_LOGE("%s : Fail to create file", __func__);
            return ATTEST_FAILED;
        }
        // Only a privileged process can give the file away; the file stays usable otherwise.
        (void)fchown(fd, attest::fileOwner(), attest::fileOwner());
    } else {
        // An existing file keeps its owner and mode. Emptying it first means 4 new bytes over 10
        // old ones leave a 4-byte file without an old tail.
        fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            PROV_LOGE("%s : Fail to open file", __func__);
            return ATTEST_FAILED;
        }
        if (ftruncate(fd, 0) != 0) {
            PROV_LOGE("%s : Fail to write", __func__);
            close(fd);
            return ATTEST_FAILED;
        }
    }
    ssize_t written = write(fd, data, size_t(length));
    // A short write counts as a failure and the file is removed, even one that existed before. A
    // partial index left behind would make MLProv_WriteIndex refuse a retry, because it does not
    // overwrite.
    if (written != length) {
        PROV_LOGE("%s : Fail to write", __func__);
        close(fd);
        remove(path);
        return ATTEST_FAILED;
    }
    // A failed sync is only logged; the caller still gets ATTEST_OK.
    if (fsync(fd) != 0) PROV_LOGE("%s : Fail to sync", __func__);
    close(fd);
    return ATTEST_OK;
}

namespace attest {

// Makes a single read and sets *got only on success, so callers should initialise it. A file
// shorter than `size` succeeds with the smaller count, and an empty one with 0.
int readFileCounted(const char *fn, const char *path, void *buffer, int size, int *got) {
    if (buffer == nullptr || path == nullptr) {
        PROV_LOGE("%s : Invalid argument", fn);
        return ATTEST_FAILED;
    }
    if (path[0] == '\0') {
        PROV_LOGE("%s : Invalid filename", fn);
        return ATTEST_FAILED;
    }
    if (size <= 0) {
        PROV_LOGE("%s : Request size error", fn);
        return ATTEST_FAILED;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PROV_LOGE("%s : Fail to open", fn);
        // Any failed open gives this code, not just a missing file. MLProv_ReadIndex turns it into
        // the default index 0, while a failed read stays an error there.
        return ATTEST_NOT_OPENED;
    }
    ssize_t n = read(fd, buffer, size_t(size));
    close(fd);
    if (n < 0) {
        PROV_LOGE("%s : Fail to read", fn);
        return ATTEST_FAILED;
    }
    *got = static_cast<int>(n);
    return ATTEST_OK;
}

}  // namespace attest

PROV_API int MLUtilReadFile(const char *path, void *buffer, int size) {
    int got = 0;
    return attest::readFileCounted(__func__, path, buffer, size, &got);
}

PROV_API int MLUtilChkFsExist(const char *path) {
    return path != nullptr ? access(path, F_OK) : -1;
}

// Creates one level only: the parent must exist, and a folder already there gives -1, which is why
// MLProv_WriteIndex checks for existence first.
PROV_API int MLUtilMkDir(const char *path) { return path != nullptr ? mkdir(path, kDirMode) : -1; }

PROV_API int MLUtilRmDir(const char *path, int removeTop) {
    PROV_LOGD("%s start : %s", __func__, path != nullptr ? path : "(null)");
    if (path == nullptr) {
        PROV_LOGE("%s : Invalid argument", __func__);
        return ATTEST_FAILED;
    }
    if (access(path, F_OK) != 0) {
        PROV_LOGE("%s : Doesn't exist dest dir", __func__);
        return ATTEST_OK;
    }
    if (walkFolder(__func__, path, WalkKind::Remove) != ATTEST_OK) return ATTEST_FAILED;
    if (removeTop && rmdir(path) != 0) {
        PROV_LOGE("%s : Fail to remove directory", __func__);
        return ATTEST_FAILED;
    }
    return ATTEST_OK;
}

PROV_API int MLUtilSetDirPerm(const char *path, int includeTop) {
    PROV_LOGD("%s start : %s", __func__, path != nullptr ? path : "(null)");
    if (path == nullptr) {
        PROV_LOGE("%s : Invalid argument", __func__);
        return ATTEST_FAILED;
    }
    // A missing path fails here because it cannot be opened, whereas MLUtilRmDir treats it as
    // already done. The top folder is changed last, after its contents.
    if (walkFolder(__func__, path, WalkKind::SetPermission) != ATTEST_OK) return ATTEST_FAILED;
    return includeTop ? setOwnerAndMode(__func__, path, true) : 0;
}

PROV_API int MLUtilRmFile(const char *path) {
    if (path == nullptr) {
        PROV_LOGE("%s : Invalid argument", __func__);
        return ATTEST_FAILED;
    }
    // remove also takes an empty folder, and a missing path is a failure here.
    if (remove(path) != 0) {
        PROV_LOGE("%s : Fail to remove %s", __func__, path);
        return ATTEST_FAILED;
    }
    return ATTEST_OK;
}
