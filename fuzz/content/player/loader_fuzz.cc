// Fuzz target of the content loader: any bytes as a project image, loaded from memory (or, for a
// range-coded image, from a scratch file, since the range decoder reads the file layer), then the
// contents released twice. Log lines are dropped; the sanitizers and the release judge the run.
#include <android/log.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "content/player/pz_player.h"

namespace {

void dropLine(int, const char *, const char *, void *) {}

constexpr size_t kModeOffset = 105;
constexpr uint8_t kModeRange = 21;

struct Scratch {
    std::string folder;
    std::string project;
    PZE_INSTANCE instance{};
};

Scratch &scratch() {
    static Scratch *s = [] {
        tavi_log_set_sink(dropLine, nullptr);
        auto *made = new Scratch();
        const char *dir = getenv("TAVI_TEST_TMPDIR");
        made->folder = std::string(dir != nullptr ? dir : "/tmp");
        made->project = made->folder + "/loader_fuzz." + std::to_string(getpid());
        snprintf(made->instance.tempDir, sizeof made->instance.tempDir, "%s", made->folder.c_str());
        return made;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Scratch &s = scratch();
    SetThreadGlobals(&s.instance);
    CPlayer player(&s.instance, 0, nullptr, nullptr, nullptr);
    if (size > kModeOffset && data[kModeOffset] == kModeRange) {
        FILE *f = fopen(s.project.c_str(), "wb");
        if (f == nullptr) return 0;
        fwrite(data, 1, size, f);
        fclose(f);
        player.LoadProject(s.project.c_str());
    } else {
        player.LoadProjectFromMem(data, static_cast<int>(size));
    }
    player.ReleaseContents();
    player.ReleaseContents();
    player.ReleaseProject();
    SetThreadGlobals(nullptr);
    return 0;
}
