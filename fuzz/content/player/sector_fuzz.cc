// Fuzz target of sector files: any bytes as a sector file for the one sector of a loaded model,
// then the sector record freed as the model would free it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/player/pz_player.h"
#include "fuzz/content/player/scratch.h"
#include "tests/content/support/content_writer.h"

namespace {

using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::ContentWriter;

struct Scratch : playerfuzz::ScratchFolder {
    std::string sector;
    std::string project;
};

Scratch &scratch() {
    static Scratch *s = [] {
        auto *made = new Scratch();
        made->open();
        made->sector = made->path("sector_fuzz");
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
    if (!playerfuzz::writeFile(s.sector, data, size)) return 0;
    SetThreadGlobals(&s.instance);
    CPlayer player(&s.instance, 0, nullptr, nullptr, nullptr);
    if (player.LoadProjectFromMem(s.project.data(), static_cast<int>(s.project.size())) == 0) {
        auto *out = static_cast<SECTDATA *>(calloc(1, sizeof(SECTDATA)));
        player.ChangeModelSector(s.sector.c_str(), 0, 0, out);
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
