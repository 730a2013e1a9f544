// Storage files (atomic rewrite through "<name>.new") and the update-package file of the engine.
// The registry (qxa_client_pl_registry.cc) and the tree and resume files go through the storage
// half; the download client writes the firmware package through the update-package half, which
// keeps the package open for the download and syncs it when asked (before the resume record that
// counts its bytes is written).
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_file.h"

const char *g_QXATreeFile = nullptr;
const char *g_QXAConfigFile = nullptr;
const char *g_QXAResumeFile = nullptr;

namespace {

constexpr int kComponent = E_QXA_COMPONENT_UTIL;
constexpr size_t kTempNameSize = 512;
constexpr const char *kDefaultPackage = "qxa_update";
// Permission bits of the update package: the client writes it, the update agent reads it.
constexpr mode_t kPackageMode = 0644;

const char *overrideOr(const char *override, const char *fallback) {
    return (override != nullptr && override[0] != '\0') ? override : fallback;
}

// Full read or write loops: a signal or a partial transfer is not an error of the file.
ssize_t readAll(int fd, char *buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool writeAll(int fd, const char *bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = QXA_PL_File_write(fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The package being downloaded, kept open from its first chunk to the end of the download (or
// until another package, a failed write or a removal ends it), so that a chunk costs one ordinary
// write and durability is paid once per QXA_Client_PL_Dlpkg_sync, not once per chunk. The file is
// still looked up by its path for every chunk: a package that was removed, replaced or shortened
// behind the layer's back is opened anew and measured, as when every chunk opened it.
struct OpenPackage {
    int fd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t position = 0;  // the descriptor's file offset
};
std::mutex g_packageLock;  // guards g_package
OpenPackage g_package;

void releasePackage() {
    if (g_package.fd >= 0) ::close(g_package.fd);
    g_package.fd = -1;
    g_package.path.clear();
}

// Makes g_package the open package of path (created or truncated, with the package's mode, when
// fresh) and fills *st with its state; false with errno when it cannot be opened.
bool holdPackage(const char *path, bool fresh, struct stat *st) {
    if (!fresh && g_package.fd >= 0 && g_package.path == path && ::stat(path, st) == 0 &&
        st->st_dev == g_package.device && st->st_ino == g_package.inode) {
        return true;
    }
    releasePackage();
    int flags = O_RDWR | O_CLOEXEC;
    if (fresh) flags |= O_CREAT | O_TRUNC;
    int fd = ::open(path, flags, kPackageMode);
    // The update agent, another user, reads the package: a new or rewritten package gets its mode
    // whatever the process's file-creation mask and whatever mode an older file had.
    if (fd >= 0 && ((fresh && ::fchmod(fd, kPackageMode) != 0) || ::fstat(fd, st) != 0)) {
        int saved = errno;
        ::close(fd);
        fd = -1;
        errno = saved;
    }
    if (fd < 0) return false;
    try {
        g_package.path = path;
    } catch (...) {
        ::close(fd);
        errno = ENOMEM;
        return false;
    }
    g_package.fd = fd;
    g_package.device = st->st_dev;
    g_package.inode = st->st_ino;
    g_package.position = 0;
    return true;
}

void freeStorage(QXA_Client_PL_Storage *storage) {
    QXA_PL_free(storage->finalPath);
    QXA_PL_free(storage->tempPath);
    QXA_PL_free(storage);
}

// Opens name for reading, or for writing: into tempName when given (with the permission bits of the
// existing file, 0600 without one, always 0600 when ownerOnly), else into name itself (0600).
uint16_t openStorage(QXA_Client_PL_Storage **out, const char *name, const char *tempName,
                     int32_t mode, bool ownerOnly = false) {
    QXA_ASSERT(mode == QXA_CLIENT_PL_STORAGE_READ || mode == QXA_CLIENT_PL_STORAGE_WRITE);
    auto *storage =
        static_cast<QXA_Client_PL_Storage *>(QXA_UTL_calloc(sizeof(QXA_Client_PL_Storage)));
    if (storage == nullptr) return QXA_ERR_NO_MEMORY;
    storage->fd = -1;
    storage->writing = mode == QXA_CLIENT_PL_STORAGE_WRITE;
    storage->finalPath = QXA_UTL_strdup(name);
    if (storage->finalPath == nullptr) {
        freeStorage(storage);
        return QXA_ERR_NO_MEMORY;
    }
    if (tempName != nullptr && mode == QXA_CLIENT_PL_STORAGE_WRITE) {
        storage->tempPath = QXA_UTL_strdup(tempName);
        if (storage->tempPath == nullptr) {
            freeStorage(storage);
            return QXA_ERR_NO_MEMORY;
        }
    }
    const char *tried = storage->finalPath;
    if (mode == QXA_CLIENT_PL_STORAGE_READ) {
        storage->fd = ::open(tried, O_RDONLY | O_CLOEXEC);
    } else {
        mode_t permissions = 0600;
        if (storage->tempPath != nullptr) {
            tried = storage->tempPath;
            struct stat st;
            if (!ownerOnly && ::stat(storage->finalPath, &st) == 0) permissions = st.st_mode & 0777;
        }
        storage->fd = ::open(tried, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
        // A stale temporary file keeps its old mode on open: give it the real file's bits, so that
        // a private registry never passes through a more open temporary file.
        if (storage->fd >= 0 && storage->tempPath != nullptr &&
            ::fchmod(storage->fd, permissions) != 0) {
            int saved = errno;
            ::close(storage->fd);
            storage->fd = -1;
            errno = saved;
        }
    }
    if (storage->fd < 0) {
        int saved = errno;
        QXA_LOG_WARNING(kComponent, "Cannot open file '%s' for %s (%s)\n", tried,
                        mode == QXA_CLIENT_PL_STORAGE_WRITE ? "writing" : "reading",
                        strerror(saved));
        freeStorage(storage);
        errno = saved;  // callers may tell a missing file from an unreadable one
        return QXA_ERR_STORAGE_OPEN;
    }
    *out = storage;
    return QXA_ERR_OK;
}

// A copy of name in which a leading full stop and every slash become underscores.
char *derivedPackagePath(const char *name) {
    char *copy = QXA_UTL_strdup(name);
    if (copy == nullptr) return nullptr;
    if (copy[0] == '.') copy[0] = '_';
    for (char *p = copy; *p != '\0'; ++p) {
        if (*p == '/') *p = '_';
    }
    return copy;
}

// The client's package path when a client is linked in and has one, else null.
const char *clientPackagePath() {
    if (getDPFileName == nullptr) return nullptr;
    const char *path = getDPFileName();
    return (path != nullptr && path[0] != '\0') ? path : nullptr;
}

}  // namespace

const char *QXA_Client_PL_Storage_getFileName(int32_t type) {
    switch (type) {
        case QXA_CLIENT_PL_STORAGE_TREE:
            return overrideOr(g_QXATreeFile, "tree.xml");
        case QXA_CLIENT_PL_STORAGE_CONFIG:
            return overrideOr(g_QXAConfigFile, "reg.conf");
        case QXA_CLIENT_PL_STORAGE_RESUME:
            return overrideOr(g_QXAResumeFile, "dlresume.dat");
        default:
            return nullptr;
    }
}

uint16_t QXA_Client_PL_Storage_open(QXA_Client_PL_Storage **storage, int32_t type, int32_t mode) {
    QXA_ASSERT(storage != nullptr);
    *storage = nullptr;
    const char *name = QXA_Client_PL_Storage_getFileName(type);
    if (name == nullptr) return QXA_ERR_INVALID_ARG;
    char tempName[kTempNameSize];
    // A cut temporary name would rename some other file over the real one: refuse it.
    if (QXA_PL_snprintf(tempName, sizeof tempName, "%s.new", name) < 0) {
        return QXA_ERR_INVALID_ARG;
    }
    // The registry holds the client's credentials, the tree its accounts and the resume record the
    // download's address: only the client may read them, whatever mode an older file had.
    const bool ownerOnly = type == QXA_CLIENT_PL_STORAGE_CONFIG ||
                           type == QXA_CLIENT_PL_STORAGE_TREE ||
                           type == QXA_CLIENT_PL_STORAGE_RESUME;
    return openStorage(storage, name, tempName, mode, ownerOnly);
}

uint16_t QXA_Client_PL_Storage_openByName(QXA_Client_PL_Storage **storage, const char *path,
                                          int32_t mode) {
    QXA_ASSERT(storage != nullptr);
    *storage = nullptr;
    if (path == nullptr) return QXA_ERR_INVALID_ARG;
    return openStorage(storage, path, nullptr, mode, true);
}

char *QXA_Client_PL_Storage_fgets(QXA_Client_PL_Storage *storage, char *buffer, uint32_t size) {
    if (storage == nullptr || buffer == nullptr || size < 2) return nullptr;
    off_t start = ::lseek(storage->fd, 0, SEEK_CUR);
    if (start < 0) return nullptr;
    ssize_t n = readAll(storage->fd, buffer, size - 1);
    if (n <= 0) return nullptr;
    buffer[n] = '\0';
    const void *lineFeed = memchr(buffer, '\n', static_cast<size_t>(n));
    if (lineFeed != nullptr) {
        size_t used = static_cast<size_t>(static_cast<const char *>(lineFeed) - buffer) + 1;
        buffer[used] = '\0';
        if (::lseek(storage->fd, start + static_cast<off_t>(used), SEEK_SET) < 0) return nullptr;
    }
    return buffer;
}

uint16_t QXA_Client_PL_Storage_read(QXA_Client_PL_Storage *storage, void *buffer, uint32_t size,
                                    uint32_t *count) {
    if (count != nullptr) *count = 0;
    if (storage == nullptr || count == nullptr || (buffer == nullptr && size > 0)) {
        return QXA_ERR_STORAGE_READ;
    }
    ssize_t n = readAll(storage->fd, static_cast<char *>(buffer), size);
    if (n < 0) {
        QXA_LOG_WARNING(kComponent, "error reading err: %s\n", strerror(errno));
        return QXA_ERR_STORAGE_READ;
    }
    *count = static_cast<uint32_t>(n);
    return QXA_ERR_OK;
}

uint16_t QXA_Client_PL_Storage_write(QXA_Client_PL_Storage *storage, const void *bytes,
                                     uint32_t length) {
    if (storage == nullptr || (bytes == nullptr && length > 0)) return QXA_ERR_STORAGE_WRITE;
    if (!writeAll(storage->fd, static_cast<const char *>(bytes), length)) {
        QXA_LOG_WARNING(kComponent, "error writting err: %s\n", strerror(errno));
        return QXA_ERR_STORAGE_WRITE;
    }
    return QXA_ERR_OK;
}

int32_t QXA_Client_PL_Storage_fileSeek(QXA_Client_PL_Storage *storage, int32_t offset,
                                       int32_t origin) {
    int whence;
    switch (origin) {
        case QXA_CLIENT_PL_SEEK_SET:
            whence = SEEK_SET;
            break;
        case QXA_CLIENT_PL_SEEK_CUR:
            whence = SEEK_CUR;
            break;
        case QXA_CLIENT_PL_SEEK_END:
            whence = SEEK_END;
            break;
        default:
            return -1;
    }
    if (storage == nullptr) return QXA_ERR_FILE_SEEK;
    if (::lseek(storage->fd, offset, whence) < 0) {
        QXA_LOG_WARNING(kComponent, "error seeking file %s: %s\n", storage->finalPath,
                        strerror(errno));
        return QXA_ERR_FILE_SEEK;
    }
    return QXA_ERR_OK;
}

uint16_t QXA_Client_PL_Storage_close(QXA_Client_PL_Storage *storage, bool commit) {
    if (storage == nullptr) return QXA_ERR_OK;
    uint16_t result = QXA_ERR_OK;
    // Contents that did not reach the device must never replace the old file; a file that was
    // only read has nothing to sync.
    bool durable = !storage->writing || QXA_PL_File_sync(storage->fd);
    if (::close(storage->fd) != 0 && errno != EINTR) durable = false;
    if (commit && storage->tempPath != nullptr) {
        if (!durable) {
            QXA_LOG_ERROR(kComponent, "Could not rename %s: %s\n", storage->tempPath,
                          "contents not written to the device");
            result = QXA_ERR_STORAGE_COMMIT;
        } else {
            // The rename counts only once the directory naming the new file reached the device:
            // before that a power cut can bring the old file back.
            switch (QXA_PL_File_replace(storage->tempPath, storage->finalPath)) {
                case QXA_PL_FILE_REPLACED:
                    break;
                case QXA_PL_FILE_NOT_RENAMED:
                    QXA_LOG_ERROR(kComponent, "Could not rename %s: %s\n", storage->tempPath,
                                  strerror(errno));
                    result = QXA_ERR_STORAGE_COMMIT;
                    break;
                case QXA_PL_FILE_NOT_DURABLE:
                    QXA_LOG_ERROR(kComponent, "Could not sync the directory of %s: %s\n",
                                  storage->finalPath, strerror(errno));
                    result = QXA_ERR_STORAGE_COMMIT;
                    break;
            }
        }
    }
    freeStorage(storage);
    return result;
}

void QXA_Client_PL_Storage_delete(int32_t type) {
    const char *name = QXA_Client_PL_Storage_getFileName(type);
    if (name == nullptr) return;
    if (::unlink(name) != 0) {
        QXA_LOG_WARNING(kComponent, "Could not delete %s: %s\n", name, strerror(errno));
    }
    char tempName[kTempNameSize];
    if (QXA_PL_snprintf(tempName, sizeof tempName, "%s.new", name) < 0) return;
    if (::unlink(tempName) != 0) {
        QXA_LOG_DEBUG(kComponent, "Could not delete temp file %s: %s\n", tempName, strerror(errno));
    }
}

uint16_t QXA_Client_PL_Storage_loadFile(const char *path, void *buffer, uint32_t bufferSize,
                                        uint32_t *count, uint32_t *fileSize) {
    if (count != nullptr) *count = 0;
    if (fileSize != nullptr) *fileSize = 0;
    if (path == nullptr || path[0] == '\0' || count == nullptr || fileSize == nullptr) {
        return QXA_ERR_INVALID_ARG;
    }
    QXA_Client_PL_Storage *storage = nullptr;
    uint16_t result = QXA_Client_PL_Storage_openByName(&storage, path, QXA_CLIENT_PL_STORAGE_READ);
    if (result != QXA_ERR_OK) {
        if (result == QXA_ERR_STORAGE_OPEN) {
            QXA_LOG_WARNING(kComponent, "Cannot open file '%s' for reading\n", path);
        }
        return result;
    }
    off_t end = ::lseek(storage->fd, 0, SEEK_END);
    if (end < 0 || end > static_cast<off_t>(UINT32_MAX) || ::lseek(storage->fd, 0, SEEK_SET) < 0) {
        QXA_LOG_WARNING(kComponent, "error seeking file %s: %s\n", path,
                        end > static_cast<off_t>(UINT32_MAX) ? "file too large" : strerror(errno));
        QXA_Client_PL_Storage_close(storage, false);
        return QXA_ERR_FILE_SEEK;
    }
    *fileSize = static_cast<uint32_t>(end);
    if (buffer != nullptr) {
        result = QXA_Client_PL_Storage_read(storage, buffer, bufferSize, count);
    }
    if (result == QXA_ERR_OK && *fileSize > bufferSize) result = QXA_ERR_BUFFER_TOO_SMALL;
    QXA_Client_PL_Storage_close(storage, false);
    return result;
}

uint16_t QXA_Client_PL_Dlpkg_create(const char *packageName, char **path) {
    QXA_ASSERT(path != nullptr);
    *path = nullptr;
    if (packageName == nullptr) return QXA_ERR_OK;
    const char *clientPath = clientPackagePath();
    if (clientPath != nullptr) *path = QXA_UTL_strdup(clientPath);
    if (*path == nullptr) *path = derivedPackagePath(packageName);
    return *path != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
}

uint16_t QXA_Client_PL_Dlpkg_writeChunk(const char *path, uint32_t offset, const void *bytes,
                                        uint32_t length, uint32_t *nextOffset) {
    if (nextOffset != nullptr) *nextOffset = offset + length;
    if (path == nullptr) path = kDefaultPackage;
    QXA_LOG_DEBUG(kComponent, "Download Data: Writing %u bytes from offset %u\n", length, offset);
    if (static_cast<uint64_t>(offset) + length > QXA_CLIENT_PL_DLPKG_MAX_SIZE) {
        QXA_LOG_ERROR(kComponent, "Download Data: chunk at %u passes the package size limit\n",
                      offset);
        return QXA_ERR_STORAGE;
    }
    std::lock_guard guard(g_packageLock);
    struct stat st;
    if (!holdPackage(path, offset == 0, &st)) {
        int error = errno;
        QXA_LOG_ERROR(kComponent, "Download Data: Failed to open update file %s error %d (%s)\n",
                      path, error, strerror(error));
        return QXA_ERR_STORAGE;
    }
    uint16_t result = QXA_ERR_OK;
    if (st.st_size < static_cast<off_t>(offset) ||
        (g_package.position != offset && ::lseek(g_package.fd, static_cast<off_t>(offset),
                                                 SEEK_SET) != static_cast<off_t>(offset))) {
        QXA_LOG_ERROR(kComponent, "Download Data: Failed to access update file at offset %u\n",
                      offset);
        result = QXA_ERR_STORAGE;
    } else if ((bytes == nullptr && length > 0) ||
               !writeAll(g_package.fd, static_cast<const char *>(bytes), length)) {
        QXA_LOG_ERROR(kComponent, "Download Data: Failed to write to update file\n");
        result = QXA_ERR_STORAGE;
    }
    if (result == QXA_ERR_OK) {
        g_package.position = offset + length;
    } else {
        // Where the file stands after a failed write is unknown: the next chunk opens it anew.
        releasePackage();
    }
    return result;
}

uint16_t QXA_Client_PL_Dlpkg_sync(void) {
    std::lock_guard guard(g_packageLock);
    if (g_package.fd < 0 || QXA_PL_File_syncData(g_package.fd)) return QXA_ERR_OK;
    QXA_LOG_ERROR(kComponent, "Download Data: Failed to sync update file %s: %s\n",
                  g_package.path.c_str(), strerror(errno));
    return QXA_ERR_STORAGE;
}

void QXA_Client_PL_Dlpkg_close(void) {
    std::lock_guard guard(g_packageLock);
    releasePackage();
}

uint16_t QXA_Client_PL_Dlpkg_getPkgSize(const char *packageName, uint32_t *size) {
    if (size == nullptr) return QXA_ERR_STORAGE_READ;
    *size = 0;
    char *derived = nullptr;
    const char *path = clientPackagePath();
    if (path == nullptr && packageName != nullptr) {
        derived = derivedPackagePath(packageName);
        if (derived == nullptr) return QXA_ERR_STORAGE_READ;  // never measure some other file
        path = derived;
    }
    if (path == nullptr) path = kDefaultPackage;
    struct stat st;
    uint16_t result = QXA_ERR_OK;
    if (::stat(path, &st) == 0) {
        if (st.st_size < 0 || st.st_size > INT32_MAX) {
            QXA_LOG_ERROR(kComponent, "getPkgSize returned an invalid or overflowed value\n");
            result = QXA_ERR_STORAGE_READ;
        } else {
            *size = static_cast<uint32_t>(st.st_size);
        }
    } else if (errno != ENOENT) {
        QXA_LOG_ERROR(kComponent, "Download Data: Failed to get the file statistics\n");
        result = QXA_ERR_STORAGE_READ;
    }
    QXA_PL_free(derived);
    return result;
}

uint16_t QXA_Client_PL_Dlpkg_remove(const char *path) {
    {
        std::lock_guard guard(g_packageLock);
        if (path != nullptr && g_package.fd >= 0 && g_package.path == path) releasePackage();
    }
    if (path == nullptr || ::unlink(path) != 0) {
        QXA_LOG_WARNING(kComponent, "Could not delete %s: %s\n", QXA_UTL_stringPrintNull(path),
                        path == nullptr ? "no path" : strerror(errno));
        return QXA_ERR_FAILURE;
    }
    return QXA_ERR_OK;
}

uint16_t QXA_Client_PL_Dlpkg_getMaxSize(uint32_t *size) {
    if (size != nullptr) *size = QXA_CLIENT_PL_DLPKG_MAX_SIZE;
    return QXA_ERR_OK;
}
