// Fuzz target of the content loader: any bytes as a project image, loaded from memory (or, for a
// range-coded image, from a scratch file, since the range decoder reads the file layer), then the
// contents released twice; external casts find BMP, BMZ, JPEG and PNG files beside it. Log lines
// are dropped; the sanitizers and the release judge the run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "content/player/pz_player.h"
#include "fuzz/content/player/scratch.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/picture_writer.h"

namespace {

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
    for (const auto &[name, bytes] : files)
        playerfuzz::writeFile(folder + "/" + name, bytes.data(), bytes.size());
}

constexpr size_t kModeOffset = 105;
constexpr uint8_t kModeRange = 21;

struct Scratch : playerfuzz::ScratchFolder {
    std::string project;
};

Scratch &scratch() {
    static Scratch *s = [] {
        auto *made = new Scratch();
        made->open();
        made->project = made->path("loader_fuzz");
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
        if (!playerfuzz::writeFile(s.project, data, size)) return 0;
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
