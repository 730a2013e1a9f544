// A recorder of the platform layer's file operations (write, sync, data sync, rename) for the
// storage and registry tests of both engine releases: while one is alive, every operation is done
// for real and also noted, with the path its descriptor names, so that a test can check the order
// of a commit (writes, sync of the file, rename, sync of its directory) that only a power cut would
// otherwise show. One step can be made to fail instead.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dm/sdk/source/platform/qxa_pl_file.h"

namespace tavi::test::dm {

class FileOpsRecorder {
  public:
    FileOpsRecorder() {
        current_ = this;
        QXA_PL_setFileOps(&kOps);
    }
    ~FileOpsRecorder() {
        QXA_PL_setFileOps(nullptr);
        current_ = nullptr;
    }
    FileOpsRecorder(const FileOpsRecorder &) = delete;
    FileOpsRecorder &operator=(const FileOpsRecorder &) = delete;

    // "write <name>" ("write-sync <name>" on a descriptor opened for synchronous writes),
    // "fsync <name>", "fsync-dir <name>", "fdatasync <name>", "rename <from> <to>"; names as the
    // descriptor's path relative to the working directory when they lie below it.
    const std::vector<std::string> &calls() const { return calls_; }
    // The same with repeated writes to one file shown once.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const std::string &c : calls_)
            if (out.empty() || out.back() != c) out.push_back(c);
        return out;
    }
    void clear() { calls_.clear(); }
    // Makes every later call of the kind ("fsync", "fsync-dir", "fdatasync", "rename") fail with
    // the error.
    void fail(const std::string &kind, int error = EIO) {
        failKind_ = kind;
        failError_ = error;
    }

  private:
    static std::string nameOf(int fd) {
        char link[64], target[PATH_MAX], here[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n < 0) return "?";
        target[n] = '\0';
        std::string path(target);
        if (getcwd(here, sizeof here) != nullptr) {
            std::string cwd(here);
            if (path == cwd) return ".";
            if (path.compare(0, cwd.size() + 1, cwd + "/") == 0) return path.substr(cwd.size() + 1);
        }
        return path;
    }
    bool failing(const std::string &kind) {
        if (failKind_ != kind) return false;
        errno = failError_;
        return true;
    }
    static ssize_t write(int fd, const void *bytes, size_t length) {
        int flags = fcntl(fd, F_GETFL);
        current_->calls_.push_back(
            (flags >= 0 && (flags & O_SYNC) == O_SYNC ? "write-sync " : "write ") + nameOf(fd));
        return ::write(fd, bytes, length);
    }
    static int fsync(int fd) {
        struct stat st;
        bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        std::string kind = directory ? "fsync-dir" : "fsync";
        current_->calls_.push_back(kind + " " + nameOf(fd));
        if (current_->failing(kind)) return -1;
        return ::fsync(fd);
    }
    static int fdatasync(int fd) {
        current_->calls_.push_back("fdatasync " + nameOf(fd));
        if (current_->failing("fdatasync")) return -1;
        return ::fdatasync(fd);
    }
    static int rename(const char *from, const char *to) {
        current_->calls_.push_back(std::string("rename ") + from + " " + to);
        if (current_->failing("rename")) return -1;
        return ::rename(from, to);
    }

    static inline FileOpsRecorder *current_ = nullptr;
    static constexpr QXA_PL_FileOps kOps = {&FileOpsRecorder::write, &FileOpsRecorder::fsync,
                                            &FileOpsRecorder::rename, &FileOpsRecorder::fdatasync};
    std::vector<std::string> calls_;
    std::string failKind_;
    int failError_ = 0;
};

}  // namespace tavi::test::dm
