// Fuzz target of model building and model frames: the input is read as a model record (counts,
// polygon words, sector numbers, merge flags, sector records with links, bone words and stored
// weights) and a render list of model tracks (casts with the follower bit, parents, link records,
// transform flags), which are then built, linked, computed and walked; the built model is then
// handed to the model callbacks of 3D generators.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "content/base/render_score.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_procedural.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_stage.h"
#include "fuzz/content/stage/fuzz_input.h"

namespace {

using stagefuzz::Input;

// The limits are inclusive: the counts below are taken modulo limit + 1, so 48 vertices, 96 words
// and 6 sectors can all occur, and 0 as well.
constexpr int kMaxVertices = 48;
constexpr int kMaxWords = 96;
constexpr int kMaxSectors = 6;
constexpr int kMaxTracks = 8;
const char *const kNames[] = {"hip", "arm", "leg", "m_hip"};

// Aborts in every build, where an assert would vanish under NDEBUG, so a broken rule always ends
// the run as a crash.
void require(bool holds) {
    if (!holds) abort();
}

// The model callbacks that 3D generators call with any cast, sector and matrix: the material
// read, the draw through the shared model frame, and the ray pick, whose best distance may only
// shrink and whose hit lies beyond the minimum.
void generatorModelCalls(Input &in, CStage &stage) {
    // The stage borrows this stack frame for the calls below, so its pointer has to be cleared
    // again before the function returns.
    CModelFrame shared(&stage);
    stage.workModelFrame = &shared;
    MATRIX world;
    for (float &v : world.m) v = in.real();
    for (int k = 0; k < 4; ++k) {
        // The cast list holds two models, so cast 2 lies past its end; sector 6 likewise lies past
        // the last sector of even the largest model.
        const int cast = in.small() % 3, sector = in.small() % (kMaxSectors + 1);
        MATERIAL_PARAM material;
        GetModelMaterial(cast, sector, &material, &stage);
        MATERIAL_PARAM override{};
        override.texture = in.small();
        Render3DModel(cast, sector, in.flag() ? &override : nullptr, &world, &stage);
        auto &pick = stage.proceduralPick;
        pick = {};
        // Both bounds are squares, so neither starts negative, but they are drawn independently.
        // With nearest 4 and minimum 9 no hit can pass the checks below, since it would have to be
        // at most 4 and above 9.
        pick.nearest = in.flag() ? 1e30f : in.real() * in.real();
        pick.minimum = in.real() * in.real();
        pick.origin = {in.real(), in.real(), in.real()};
        pick.direction = {in.real(), in.real(), 1};
        pick.model = -1;
        const float before = pick.nearest;
        Pick3DModel(cast, sector, nullptr, &world, &stage);
        require(pick.nearest <= before);
        if (pick.hit) require(pick.model == cast && pick.nearest > pick.minimum);
    }
    shared.model = nullptr;
    stage.workModelFrame = nullptr;
}

}  // namespace

// Values are drawn from the input in a fixed order, so adding, removing or moving a draw changes
// what saved corpus inputs decode to. The vectors and tables are locals that the model record and
// the stage point into, so they must outlive the frames and the built model.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    MODELDATA model{};
    model.indexWidth = in.flag() ? 1 : 0;
    model.vertexCount = in.byte() % (kMaxVertices + 1);
    // The extra element keeps data() pointing at real storage when the count is 0; the other
    // arrays here are padded for the same reason.
    std::vector<float> vertices(static_cast<size_t>(model.vertexCount) * 3 + 1);
    for (float &v : vertices) v = in.real();
    model.vertices = vertices.data();
    const int words = in.byte() % (kMaxWords + 1);
    // The same words are kept in both widths and indexWidth picks the one the model sees. The
    // narrow copy keeps the low 16 bits, so -1 becomes 65535.
    std::vector<uint16_t> narrow(static_cast<size_t>(words) + 1);
    std::vector<int32_t> wide(static_cast<size_t>(words) + 1);
    for (int i = 0; i < words; ++i) {
        // Mostly small corner counts and indices, now and then anything.
        const int32_t w = in.byte() == 0xFF ? in.int32() : in.small();
        wide[static_cast<size_t>(i)] = w;
        narrow[static_cast<size_t>(i)] = static_cast<uint16_t>(w);
    }
    // The word count and the polygon count are independent, so 23 polygons may be declared over a
    // list of 10 words, or of none.
    model.indexCount = words;
    model.polygons = model.indexWidth ? static_cast<void *>(wide.data()) : narrow.data();
    model.polygonCount = in.byte() % 24;
    std::vector<uint16_t> numbers(static_cast<size_t>(model.polygonCount) + 1);
    // Sector numbers reach 7 while a model has at most 6 sectors, so polygons may name a sector
    // that does not exist.
    for (uint16_t &n : numbers) n = in.byte() % 8;
    model.polygonSectors = numbers.data();
    std::vector<uint8_t> merge(static_cast<size_t>(model.vertexCount) + 1);
    for (uint8_t &m : merge) m = in.byte() & 1;
    if (in.flag()) model.mergeFlags = merge.data();
    model.flatShading = in.flag();
    model.quad = in.flag();
    model.skinFormat = in.byte() % 4;
    model.name = const_cast<char *>("m");

    model.sectorCount = in.byte() % (kMaxSectors + 1);
    // One record more than sectorCount is filled and entered in the table. The vector must not
    // grow afterwards, because sectorTable holds addresses of its elements.
    std::vector<SECTDATA> sectors(static_cast<size_t>(model.sectorCount) + 1);
    std::vector<SECTDATA *> sectorTable(sectors.size());
    std::vector<std::vector<float>> weights(sectors.size());
    float bind[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (size_t i = 0; i < sectors.size(); ++i) {
        SECTDATA &s = sectors[i];
        s.kind = in.byte() % 3;
        s.origin = {in.real(), in.real(), in.real()};
        s.joint = {in.real(), in.real(), in.real()};
        s.lastBoneSlot = in.small();
        for (int32_t &b : s.bones) b = in.small();
        s.sourceSector = in.small();
        s.alphaTexture = -1;
        s.colors[0] = {in.real(), in.real(), in.real(), 1};
        s.shininess = in.real();
        if (in.flag()) s.bindMatrix = bind;
        s.name = const_cast<char *>(kNames[in.byte() % 4]);
        if (in.flag()) {
            // Sized before data() is taken, so the borrowed pointer stays valid. The length, 0 to
            // 255, has no tie to the vertex count.
            weights[i].resize(in.byte());
            for (float &w : weights[i]) w = in.real();
            s.weights = reinterpret_cast<uint32_t *>(weights[i].data());
            s.weightCount = static_cast<int32_t>(weights[i].size());
        }
        if (in.flag()) {
            s.radius = 1;
            s.boundsMax = {1, 1, 1};
        }
        sectorTable[i] = &s;
    }
    model.sectors = sectorTable.data();

    CStageNull stage;
    auto *built = new CModel();
    built->CreateModel(&model, in.flag(), nullptr, nullptr, &stage, in.flag(), false);
    // Both casts are the same record, so cast 0 and cast 1 lead to the same built model. When the
    // build fails, modelObject is null and the tracks and callbacks below run without one.
    MODELDATA *casts[2] = {&model, &model};
    model.modelObject = built->created ? built : nullptr;
    stage.casts.models = casts;
    stage.casts.modelCount = 2;

    const int tracks = 1 + in.byte() % kMaxTracks;
    std::vector<RENDERSCORE> records(static_cast<size_t>(tracks));
    std::vector<RENDERSCORE *> pointers(records.size());
    // Entries stay null until their track's frame is made, and the one past the last track stays
    // null throughout.
    std::vector<CFrame *> frames(records.size() + 1, nullptr);
    for (size_t t = 0; t < records.size(); ++t) {
        RENDERSCORE &r = records[t];
        r.visible = 1;
        // About one track in four gets type 13 and becomes a plain frame below; the others become
        // model frames.
        r.type = in.byte() % 4 == 0 ? 13 : 0;
        r.castIndex = (in.small() % 3) | (in.flag() ? kCastFollowers : 0);
        // The parent is not checked against the track count or the track's own number, so a track
        // may name itself, a later track or none that exists.
        r.parentIndex = in.small();
        for (float &v : r.transform) v = in.real();
        r.rotationMode = static_cast<uint16_t>(in.word());
        r.trackWord = in.byte() % 4;
        r.soundParams.perSectorBones = in.flag();
        r.soundParams.nodeLinked = in.flag();
        r.soundParams.nodeIndex = in.small();
        r.soundParams.sourceTrack = in.small();
        if (in.flag()) r.trackMatrix = bind;
        pointers[t] = &r;
    }
    stage.renderScores = pointers.data();
    stage.renderScoreCount = tracks;
    stage.frameTable = frames.data();
    int32_t links[2] = {0, 1};
    if (built->created && in.flag()) {
        // The array always has two entries, so a count of 1 or 2 stays inside it. It is handed to
        // the model and not freed here.
        built->externalLinks = new int32_t[2]{links[0], links[1]};
        built->externalLinkCount = 1 + in.byte() % 2;
        built->linkFlags = in.flag() ? kModelLinkByName : 0;
    }

    // Frames are made in track order, so a parent with a higher number still has a null table
    // entry when its child looks it up.
    for (int t = 0; t < tracks; ++t) {
        RENDERSCORE &r = records[static_cast<size_t>(t)];
        CFrame *parent = stage.SearchParentFrame(&r);
        if (r.type == 0) {
            auto *f =
                new CModelFrame(&stage, t, r.castIndex, -1, parent, stage.SearchParentMaterial(&r));
            // A frame that failed to construct never enters the table; its entry stays null and
            // the walk below skips it.
            if (!f->constructed) {
                delete f;
                continue;
            }
            frames[static_cast<size_t>(t)] = f;
            f->ChangeExLinkedFrame();
        } else {
            auto *f = new CFrame();
            f->CreateFrame(&stage, t, parent);
            frames[static_cast<size_t>(t)] = f;
        }
    }
    // Runs once the loop is done, so it sees the complete frame table.
    stage.MakeReverseReference();
    MATRIX out;
    for (int t = 0; t < tracks; ++t) {
        CFrame *f = frames[static_cast<size_t>(t)];
        stage.IsTrackVisible(&records[static_cast<size_t>(t)]);
        stage.Is2DVisivble(&records[static_cast<size_t>(t)]);
        if (!f) continue;
        f->CulcHierarchy();
        f->IsSizeExist();
        // Type 13 tracks were made as plain CFrame objects, so the kind must be checked before the
        // downcast.
        if (f->kind != kFrameModel) continue;
        auto *m = static_cast<CModelFrame *>(f);
        for (int k = 0; k < m->sectorCount(); ++k)
            for (int influence = 0; influence < kSectorInfluences; ++influence)
                m->GetBlendMatrix(m->sectorTable[k], &out, influence);
    }
    EXBOX box;
    // Asked of the model even when its build failed, with a number that need not be a valid one.
    for (int mode = 0; mode < 3; ++mode) built->GetGroupBox(&box, mode, in.small());
    generatorModelCalls(in, stage);

    // Frames go before the model they show. Each entry is nulled after its delete because the
    // stage still points at this table.
    for (CFrame *&f : frames) {
        delete f;
        f = nullptr;
    }
    delete built;
    return 0;
}
