// Durable replacement of the engine's files (see qxa_pl_file.h): the table of file operations,
// the sync that tolerates file systems without one, and rename followed by a sync of the
// directory. The storage and registry layers of both engine releases commit through it.
#include "dm/sdk/source/platform/qxa_pl_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

const QXA_PL_FileOps kSystemOps = {::write, ::fsync, ::rename, ::fdatasync};
// Set by tests only, before the files are used; read on every call.
const QXA_PL_FileOps *g_fileOps = &kSystemOps;

// The directory that holds path: everything before its last slash, "/" for a file in the root,
// "." for a name without a slash.
std::string directoryOf(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

void QXA_PL_setFileOps(const QXA_PL_FileOps *ops) {
    g_fileOps = ops != nullptr ? ops : &kSystemOps;
}

ssize_t QXA_PL_File_write(int fd, const void *bytes, size_t length) {
    return g_fileOps->write(fd, bytes, length);
}

bool QXA_PL_File_sync(int fd) {
    return g_fileOps->fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

bool QXA_PL_File_syncData(int fd) {
    const int synced = g_fileOps->fdatasync != nullptr ? g_fileOps->fdatasync(fd) : ::fdatasync(fd);
    return synced == 0 || errno == EINVAL || errno == EROFS;
}

QXA_PL_FileReplaceResult QXA_PL_File_replace(const char *from, const char *to) {
    if (g_fileOps->rename(from, to) != 0) return QXA_PL_FILE_NOT_RENAMED;
    std::string directory;
    try {
        directory = directoryOf(to);
    } catch (...) {
        errno = ENOMEM;
        return QXA_PL_FILE_NOT_DURABLE;
    }
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return QXA_PL_FILE_NOT_DURABLE;
    bool synced = QXA_PL_File_sync(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return synced ? QXA_PL_FILE_REPLACED : QXA_PL_FILE_NOT_DURABLE;
}
