// Fuzz target of the content loader: any bytes as a project image, loaded from memory (or, for a
// range-coded image, from a scratch file, since the range decoder reads the file layer), then the
// contents released twice; external casts find BMP, BMZ, JPEG and PNG files beside it. Log lines
// are dropped; the sanitizers and the release judge the run.
#include <android/log.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "content/player/pz_player.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/picture_writer.h"

namespace {

void dropLine(int, const char *, const char *, void *) {}

uint8_t shade(int x, int y, int c) { return static_cast<uint8_t>(30 * x + 50 * y + 70 * c); }

// The pictures external casts may name, in a folder: a.bmp, a.bmz, a.jpg and a.png.
void seedPictures(const std::string &folder) {
    namespace w = tavi::test::content;
    std::string bmp = w::bmpFile(2, 2, 24, {}, std::string(16, '\x40'));
    const std::pair<const char *, std::string> files[] = {
        {"a.bmp", bmp},
        {"a.bmz", w::bmzFile(bmp)},
        {"a.jpg", w::jpegImage(4, 4, 3, shade)},
        {"a.png", w::pngImage(3, 2, PNG_COLOR_TYPE_RGB, 8, shade)},
    };
    for (const auto &[name, bytes] : files) {
        FILE *f = fopen((folder + "/" + name).c_str(), "wb");
        if (f == nullptr) continue;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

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
        // A memory image's relative names resolve in the working folder, a file's in its own.
        seedPictures(".");
        seedPictures(made->folder);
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
