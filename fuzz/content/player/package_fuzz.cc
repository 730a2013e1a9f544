// Fuzz target of cast packages: a fixed project (three scores, bitmap and texture slots, one named
// bitmap), written once to a scratch folder and loaded fresh for every run, then the input as the
// inflated body of a package file through LoadCabinet; a merged package's layout is rebuilt and
// stepped. The project is released at the end. The stage exists but is not ready. The input is
// compressed here, so that mutations reach the package's records rather than break the zlib
// stream; the header and the stream's own errors are the unit tests' matter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unistd.h>

#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"
#include "fuzz/content/player/scratch.h"
#include "tests/content/support/content_writer.h"

namespace {

struct Scratch : playerfuzz::ScratchFolder {
    std::string project;
    std::string package;
};

std::string fixedProject() {
    namespace w = tavi::test::content;
    const std::string pixels(8, '\x01');
    const std::string bitmap = w::castPacket("b1", 16, w::bitmapRecord(4, 2, 8, {0, 1}, pixels));
    w::ContentWriter c;
    c.stageSize(64, 48).endProperties().tableSize(0xE2, 3).tableSize(0xE1, 2).scoreCount(3);
    const std::string nest = w::TrackWriter().length(4).type(9).cast(2).parent(-1).end();
    c.section(0x20, w::scoreBlock({w::ScoreWriter().name("main").tracks(1).track(nest).end(),
                                   w::ScoreWriter().name("one").tracks(0).end(),
                                   w::ScoreWriter().name("two").tracks(0).end()}));
    c.body().raw(w::castSection(kCastBitmap, {{1, {bitmap}}}));
    c.endBody();
    return c.build();
}

Scratch &scratch() {
    static Scratch *s = [] {
        auto *made = new Scratch();
        made->open();
        made->project = made->path("package_fuzz_project");
        made->package = "package_fuzz." + std::to_string(getpid()) + ".pck";
        tavi::test::content::ContentWriter::writeRaw(made->project, fixedProject());
        return made;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Scratch &s = scratch();
    SetThreadGlobals(&s.instance);
    const std::string file = tavi::test::content::castPackage(
        std::string_view(reinterpret_cast<const char *>(data), size), Z_BEST_SPEED);
    if (!playerfuzz::writeFile(s.folder + "/" + s.package, file.data(), file.size())) return 0;
    CStageNull stage;
    CPlayer player(&s.instance, 0, &stage, nullptr, nullptr);
    if (player.LoadProject(s.project.c_str()) == 0) {
        bool changed = false;
        std::string name = s.package;
        if (player.LoadCabinet(name.data(), &changed) == 0 && player.InitializeTrack() == 0) {
            for (int i = 0; i < 8; ++i) player.MakeScore();
        }
    }
    player.ReleaseProject();
    SetThreadGlobals(nullptr);
    return 0;
}
