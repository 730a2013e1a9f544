// Storage files and the update-package file of the lock-and-wipe client's engine release.
//
// The engine writes its tree file and its configuration file whole: into a temporary file of a
// fixed name ("tree_new.xml", "config_new.txt"), which replaces the real file by a rename only when
// the writer closes with the commit flag (after a sync of the file, and followed by a sync of the
// directory, so that the rename outlives a power cut), and which is then made private (0600). The
// download resume file has no temporary file and is written in place. The update package is
// written chunk by chunk into "qxa_update" (or the path the caller names).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dm/jni/plclient/client_pl.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_file.h"

const char *g_QXATreeFile = nullptr;
const char *g_QXAConfigFile = nullptr;

namespace {

constexpr int kComponent = E_QXA_COMPONENT_UTIL;
constexpr const char *kDefaultPackage = "qxa_update";

struct StorageNames {
    const char *finalName;
    const char *tempName;  // null: written in place
};

// An override that names a file (set and not empty), else the default name.
const char *overrideOr(const char *override, const char *fallback) {
    return override != nullptr && override[0] != '\0' ? override : fallback;
}

// The names of a type; false for a type without names.
bool namesOf(int32_t type, StorageNames *names) {
    switch (type) {
        case QXA_CLIENT_PL_STORAGE_TREE:
            *names = {overrideOr(g_QXATreeFile, "tree.xml"), "tree_new.xml"};
            return true;
        case QXA_CLIENT_PL_STORAGE_CONFIG:
            *names = {overrideOr(g_QXAConfigFile, "config.txt"), "config_new.txt"};
            return true;
        case QXA_CLIENT_PL_STORAGE_RESUME:
            *names = {"dlresume.dat", nullptr};
            return true;
        default:
            return false;
    }
}

bool writeAll(int fd, const uint8_t *bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = QXA_PL_File_write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void freeStorage(QXA_Client_PL_Storage *storage) {
    QXA_PL_free(storage->finalPath);
    QXA_PL_free(storage->tempPath);
    QXA_PL_free(storage);
}

// The package path a caller gave, or the default for none (an empty path names no file).
const char *packagePath(const char *path) {
    return path != nullptr && path[0] != '\0' ? path : kDefaultPackage;
}

}  // namespace

extern "C" {

const char *QXA_Client_PL_Storage_getFileName(int32_t type) {
    StorageNames names;
    return namesOf(type, &names) ? names.finalName : nullptr;
}

uint16_t QXA_Client_PL_Storage_open(QXA_Client_PL_Storage **storage, int32_t type, int32_t mode) {
    QXA_ASSERT(mode == QXA_CLIENT_PL_STORAGE_READ || mode == QXA_CLIENT_PL_STORAGE_WRITE);
    QXA_ASSERT(storage != nullptr);
    *storage = nullptr;
    StorageNames names;
    if (!namesOf(type, &names)) return QXA_ERR_INVALID_ARG;
    auto *opened =
        static_cast<QXA_Client_PL_Storage *>(QXA_UTL_calloc(sizeof(QXA_Client_PL_Storage)));
    if (opened == nullptr) return QXA_ERR_NO_MEMORY;
    opened->fd = -1;
    opened->finalPath = QXA_UTL_strdup(names.finalName);
    if (names.tempName != nullptr) opened->tempPath = QXA_UTL_strdup(names.tempName);
    if (opened->finalPath == nullptr ||
        (names.tempName != nullptr && opened->tempPath == nullptr)) {
        freeStorage(opened);
        return QXA_ERR_NO_MEMORY;
    }
    const bool writing = mode == QXA_CLIENT_PL_STORAGE_WRITE;
    opened->writing = writing;
    const char *name =
        writing && opened->tempPath != nullptr ? opened->tempPath : opened->finalPath;
    opened->fd = writing ? ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                         : ::open(name, O_RDONLY | O_CLOEXEC);
    if (opened->fd < 0) {
        const int error = errno;
        QXA_LOG_WARNING(kComponent, "Cannot open file '%s' for %s (%s)\n", name,
                        writing ? "writing" : "reading", strerror(error));
        freeStorage(opened);
        errno = error;
        return QXA_ERR_STORAGE_OPEN;
    }
    *storage = opened;
    return QXA_ERR_OK;
}

uint16_t QXA_Client_PL_Storage_read(QXA_Client_PL_Storage *storage, void *buffer, uint32_t size,
                                    uint32_t *count) {
    if (count != nullptr) *count = 0;
    if (storage == nullptr || count == nullptr || (buffer == nullptr && size > 0)) {
        return QXA_ERR_STORAGE_READ;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(storage->fd, static_cast<uint8_t *>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            QXA_LOG_WARNING(kComponent, "error reading err: %s\n", strerror(errno));
            return QXA_ERR_STORAGE_READ;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    *count = static_cast<uint32_t>(done);
    return QXA_ERR_OK;
}

uint16_t QXA_Client_PL_Storage_write(QXA_Client_PL_Storage *storage, const void *bytes,
                                     uint32_t length) {
    if (storage == nullptr || (bytes == nullptr && length > 0)) return QXA_ERR_STORAGE_WRITE;
    if (!writeAll(storage->fd, static_cast<const uint8_t *>(bytes), length)) {
        QXA_LOG_WARNING(kComponent, "error writting err: %s\n", strerror(errno));
        return QXA_ERR_STORAGE_WRITE;
    }
    return QXA_ERR_OK;
}

uint16_t QXA_Client_PL_Storage_close(QXA_Client_PL_Storage *storage, bool commit) {
    if (storage == nullptr) return QXA_ERR_OK;
    uint16_t result = QXA_ERR_OK;
    // Contents that did not reach the device must never replace the old file; a file that was
    // only read has nothing to sync.
    const bool synced = !storage->writing || QXA_PL_File_sync(storage->fd);
    if (commit && storage->tempPath != nullptr) {
        if (!synced) {
            QXA_LOG_ERROR(kComponent, "Could not rename %s: %s\n", storage->tempPath,
                          "contents not written to the device");
            result = QXA_ERR_STORAGE_COMMIT;
        } else {
            // The rename counts only once the directory naming the new file reached the device:
            // before that a power cut can bring the old file back.
            const QXA_PL_FileReplaceResult replaced =
                QXA_PL_File_replace(storage->tempPath, storage->finalPath);
            if (replaced == QXA_PL_FILE_NOT_RENAMED) {
                QXA_LOG_ERROR(kComponent, "Could not rename %s: %s\n", storage->tempPath,
                              strerror(errno));
                result = QXA_ERR_STORAGE_COMMIT;
            } else {
                if (replaced == QXA_PL_FILE_NOT_DURABLE) {
                    QXA_LOG_ERROR(kComponent, "Could not sync the directory of %s: %s\n",
                                  storage->finalPath, strerror(errno));
                    result = QXA_ERR_STORAGE_COMMIT;
                }
                if (::fchmod(storage->fd, 0600) != 0) QXA_LOG_ERROR(kComponent, "fchmod failed\n");
            }
        }
    }
    ::close(storage->fd);
    freeStorage(storage);
    return result;
}

void QXA_Client_PL_Storage_delete(int32_t type) {
    StorageNames names;
    if (!namesOf(type, &names)) return;
    if (::unlink(names.finalName) != 0) {
        QXA_LOG_WARNING(kComponent, "Could not delete %s: %s\n", names.finalName, strerror(errno));
    }
    if (names.tempName != nullptr && ::unlink(names.tempName) != 0) {
        QXA_LOG_DEBUG(kComponent, "Could not delete temp file %s: %s\n", names.tempName,
                      strerror(errno));
    }
}

uint16_t QXA_Client_PL_Dlpkg_create(const char *, char **path) {
    QXA_ASSERT(path != nullptr);
    *path = QXA_UTL_strdup("");
    return *path != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
}

uint16_t QXA_Client_PL_Dlpkg_writeChunk(const char *path, uint32_t offset, const void *bytes,
                                        uint32_t length, uint32_t *written) {
    const char *name = packagePath(path);
    // The package is the client's alone: created 0600 (a stream opened by name would take the
    // process's creation mask, which start-up clears).
    const int fd = ::open(
        name, offset == 0 ? O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDWR | O_CLOEXEC, 0600);
    FILE *file = fd >= 0 ? fdopen(fd, offset == 0 ? "w+b" : "r+b") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        QXA_LOG_ERROR(kComponent, "Download Data: Failed to open update file %s error %d (%s)",
                      name, error, strerror(error));
        return QXA_ERR_STORAGE;
    }
    uint16_t result = QXA_ERR_OK;
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        QXA_LOG_ERROR(kComponent, "Download Data: Failed to access update file at offset %u\n",
                      offset);
        result = QXA_ERR_STORAGE;
    } else {
        const size_t put = bytes != nullptr ? fwrite(bytes, 1, length, file) : 0;
        if (put != length) {
            QXA_LOG_ERROR(kComponent, "Download Data: Failed to write to update file\n");
            result = QXA_ERR_STORAGE;
        }
        if (written != nullptr) *written = length;
    }
    if (fclose(file) != 0 && result == QXA_ERR_OK) {
        QXA_LOG_ERROR(kComponent, "Download Data: Failed to write to update file\n");
        result = QXA_ERR_STORAGE;
    }
    return result;
}

// Every chunk closes the file again, so nothing stays open to sync or close; this release keeps
// no firmware package of its own.
uint16_t QXA_Client_PL_Dlpkg_sync(void) { return QXA_ERR_OK; }
void QXA_Client_PL_Dlpkg_close(void) {}

uint16_t QXA_Client_PL_Dlpkg_remove(const char *path) {
    return ::unlink(packagePath(path)) == 0 ? QXA_ERR_OK : QXA_ERR_FAILURE;
}

uint16_t QXA_Client_PL_Dlpkg_getMaxSize(uint32_t *) { return QXA_ERR_OK; }

uint16_t QXA_Client_PL_Dlpkg_getPkgSize(const char *path, uint32_t *size) {
    if (size == nullptr) return QXA_ERR_STORAGE_READ;
    struct stat st;
    if (::stat(packagePath(path), &st) != 0) {
        if (errno == ENOENT) {
            *size = 0;
            return QXA_ERR_OK;
        }
        QXA_LOG_ERROR(kComponent, "Download Data: Failed to get the file statistics\n");
        return QXA_ERR_STORAGE_READ;
    }
    // The size is a 32-bit count; what does not fit reads as an overflow.
    if (st.st_size < 0 || st.st_size > INT32_MAX) {
        QXA_LOG_ERROR(kComponent, "getPkgSize returned an invalid or overflowed value\n");
        return QXA_ERR_STORAGE_READ;
    }
    *size = static_cast<uint32_t>(st.st_size);
    return QXA_ERR_OK;
}

}  // extern "C"
