// The set-up the loader-side fuzz targets share: log lines dropped, a scratch folder (the test
// temp folder, else /tmp) with per-process file names, an instance whose temp folder is that
// folder, and whole-file writes of fuzz bytes into it.
#pragma once

#include <android/log.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "content/player/pz_player.h"

namespace playerfuzz {

struct ScratchFolder {
    std::string folder;
    PZE_INSTANCE instance{};

    // Drops log lines and picks the folder; call once, before the first run.
    void open() {
        tavi_log_set_sink([](int, const char *, const char *, void *) {}, nullptr);
        const char *dir = getenv("TAVI_TEST_TMPDIR");
        folder = dir != nullptr ? dir : "/tmp";
        snprintf(instance.tempDir, sizeof instance.tempDir, "%s", folder.c_str());
    }

    // A file name of this process in the folder: "<folder>/<stem>.<pid>".
    std::string path(const std::string &stem) const {
        return folder + "/" + stem + "." + std::to_string(getpid());
    }
};

// Writes the bytes as the whole file; false if it cannot be opened.
inline bool writeFile(const std::string &path, const void *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    fwrite(data, 1, size, f);
    fclose(f);
    return true;
}

}  // namespace playerfuzz
