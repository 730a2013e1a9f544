// Fuzz target of sector files: any bytes as a sector file for the one sector of a loaded model,
// then the sector record freed as the model would free it.
#include <android/log.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "content/player/pz_player.h"
#include "tests/content/support/content_writer.h"

namespace {

using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::ContentWriter;

void dropLine(int, const char *, const char *, void *) {}

struct Scratch {
    std::string path;
    std::string project;
    PZE_INSTANCE instance{};
};

Scratch &scratch() {
    static Scratch *s = [] {
        tavi_log_set_sink(dropLine, nullptr);
        auto *made = new Scratch();
        const char *dir = getenv("TAVI_TEST_TMPDIR");
        std::string folder = dir != nullptr ? dir : "/tmp";
        made->path = folder + "/sector_fuzz." + std::to_string(getpid());
        snprintf(made->instance.tempDir, sizeof made->instance.tempDir, "%s", folder.c_str());
        tavi::test::content::ModelRecord model;
        model.sectors = {""};
        ContentWriter w;
        w.stageSize(8, 8).endProperties().tableSize(0xE0, 1).scoreCount(1);
        w.body().raw(castSection(kCastModel, {{0, {castPacket("", 1, model.bytes())}}}));
        w.endBody();
        made->project = w.build();
        return made;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Scratch &s = scratch();
    FILE *f = fopen(s.path.c_str(), "wb");
    if (f == nullptr) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    SetThreadGlobals(&s.instance);
    CPlayer player(&s.instance, 0, nullptr, nullptr, nullptr);
    if (player.LoadProjectFromMem(s.project.data(), static_cast<int>(s.project.size())) == 0) {
        auto *out = static_cast<SECTDATA *>(calloc(1, sizeof(SECTDATA)));
        player.ChangeModelSector(s.path.c_str(), 0, 0, out);
        // Freed as a model frees its sectors.
        MODELDATA holder{};
        holder.sectorCount = 1;
        holder.sectors = static_cast<SECTDATA **>(calloc(1, sizeof(SECTDATA *)));
        holder.sectors[0] = out;
        DeleteModel(&holder);
    }
    player.ReleaseProject();
    SetThreadGlobals(nullptr);
    return 0;
}
