// The procedural host: binds each procedural cast to its generator (a plug-in library from the
// native-library directory, or the engine's own frame generator), fills the host block the
// generator receives, and serves its callbacks and the per-track Init, Render and Release calls
// made by the frame nodes and the stage's passes.
//
// Content names the library, so the name is only ever used as a base name inside the
// native-library directory (buildGeneratorPath); a name that cannot be confined opens nothing.
#include "content/stage/pz_procedural.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "content/base/pz_port.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"
#include "content/stage/pz_stage_neighbours.h"

// Connects procedural tracks to the generator code that draws them. The CProcedural constructor
// resolves the entry points and fills a host block of callbacks; one block serves the tracks that
// use the binding, so calls load a track's own word and parameters into it first and hand the word
// back afterwards. Render2DProcedural also leaves behind the rectangle that GetPickedProcedural
// tests later. Picking in 3D runs the generator's render entry with the model-drawing callback
// swapped, and gathers its result in the stage's proceduralPick.
bool buildGeneratorPath(const char *directory, const char *fileName, char *out, size_t size) {
    if (!out || size == 0) return false;
    // Emptied first, so the refusals below leave an empty string and not stale text.
    out[0] = '\0';
    if (!directory || !fileName || !fileName[0]) return false;
    std::string_view name(fileName);
    // The last character does not count as a separator.
    const size_t cut = name.substr(0, name.size() - 1).find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
    // Only the last extension goes: "a/gen.v2.dll" gives "gen.v2", while ".dll" gives an empty
    // base, which is refused below.
    if (const size_t dot = base.rfind('.'); dot != std::string_view::npos)
        base = base.substr(0, dot);
    // A separator in last place is still part of the base unless the extension cut removed it;
    // this test refuses it.
    if (base.empty() || base.find_first_of("/\\") != std::string_view::npos) return false;
    const std::string_view dir(directory), prefix("/lib"), suffix(".so");
    const size_t total = dir.size() + prefix.size() + base.size() + suffix.size();
    // The total leaves out the terminator, hence >= and not >. Directory "/d" and base "gen" make
    // 2 + 4 + 3 + 3 = 12 characters, so size must be at least 13.
    if (total >= size) return false;
    char *at = out;
    for (std::string_view part : {dir, prefix, base, suffix}) {
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    *at = '\0';
    return true;
}

namespace {

TEXTDATA *textRecord(CStage *stage, int32_t index) {
    return stage ? recordAt(stage->casts.texts, stage->casts.textCount, index) : nullptr;
}

// Does nothing, but gives the GetCastProperty slot of the host block a function that can be
// called.
void getCastProperty(int32_t, int32_t, void *, CStage *) {}

// The outputs are zeroed before any check, so an unknown cast reads as 0 by 0. Either pointer may
// be null.
void getBitmapSize(int32_t cast, int32_t *width, int32_t *height, CStage *stage) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!stage || cast < 0 || cast >= stage->casts.bitmapCount) return;
    if (CBitmapCast *bitmap = stage->GetCBitmap(cast)) {
        if (width) *width = bitmap->width;
        if (height) *height = bitmap->height;
    }
}

void getTextSize(int32_t cast, int32_t *width, int32_t *height, CStage *stage) {
    if (width) *width = 0;
    if (height) *height = 0;
    TEXTDATA *record = textRecord(stage, cast);
    if (!record || !record->textObject) return;
    const CText *text = static_cast<CText *>(record->textObject);
    float factor = 1.0f;
    if (!(record->style & kTextFixedSize)) {
        // A stage of no size has no scale: report nothing rather than divide by zero.
        if (stage->stageWidth <= 0 || stage->stageHeight <= 0) return;
        // The smaller ratio keeps the text's proportions: a 640 by 480 stage on a 1280 by 720
        // screen gives 2.0 and 1.5, so a text 100 wide is reported as 150.
        factor = std::min(static_cast<float>(stage->screenWidth) / stage->stageWidth,
                          static_cast<float>(stage->screenHeight) / stage->stageHeight);
    }
    if (width) *width = saturateToInt(text->width * factor);
    if (height) *height = saturateToInt(text->height * factor);
}

void render2DBitmap(int32_t cast, bool stretch, POINT *quad, uint32_t flags, uint32_t *colours,
                    RECT *clip, CStage *stage) {
    if (!stage || !quad || cast < 0 || cast >= stage->casts.bitmapCount) return;
    CBitmapCast *bitmap = stage->GetCBitmap(cast);
    if (!bitmap) return;
    // Without a texture only the first corner and the clip are used; stretch, flags and colours
    // have no effect.
    if (!bitmap->textured) {
        bitmap->BltBitmap(quad[0].x, quad[0].y, clip);
        return;
    }
    // Builds the unscaled quad clockwise from the first corner, in the caller's own array. A 64 by
    // 32 bitmap at (10, 20) gets (74, 20), (74, 52) and (10, 52). The sums are made in 64 bits and
    // clamped, so a far-off corner cannot overflow.
    if (!stretch) {
        const int32_t right = clampToInt32(int64_t{quad[0].x} + bitmap->width);
        const int32_t bottom = clampToInt32(int64_t{quad[0].y} + bitmap->height);
        quad[1] = POINT{right, quad[0].y};
        quad[2] = POINT{right, bottom};
        quad[3] = POINT{quad[0].x, bottom};
    }
    bitmap->RenderTRBitmap(quad, flags, colours, clip);
}

void render2DText(int32_t cast, int32_t x, int32_t y, uint32_t flags, uint32_t *colours, RECT *clip,
                  CStage *stage) {
    TEXTDATA *record = textRecord(stage, cast);
    if (!record || !record->textObject) return;
    // currentRenderScore is the record that Render2DProcedural sets just before it calls the
    // generator.
    static_cast<CText *>(record->textObject)
        ->RenderTRText(x, y, flags, colours, clip, stage->currentRenderScore);
}

void getStageSize(int32_t *stageWidth, int32_t *stageHeight, int32_t *windowWidth,
                  int32_t *windowHeight, CStage *stage) {
    if (!stage) return;
    if (stageWidth) *stageWidth = stage->stageWidth;
    if (stageHeight) *stageHeight = stage->stageHeight;
    if (windowWidth) *windowWidth = stage->screenWidth;
    if (windowHeight) *windowHeight = stage->screenHeight;
}

uint32_t getSystemTime() { return PZGetTime(); }

CSector *modelSector(CModel *model, int32_t sector) {
    return model ? recordAt(model->sectors, model->sectorCount, sector) : nullptr;
}

void copyColour(float *out, const COLORVALUE &c) {
    out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
}

COLORVALUE colourOf(const float *in) { return COLORVALUE{in[0], in[1], in[2], in[3]}; }

// Two equal indices make a triangle without area. Strips use such triangles to join separate runs,
// so the picker passes over them.
bool sharesIndex(const uint16_t *c, int a, int b, int d) {
    return c[a] == c[b] || c[b] == c[d] || c[a] == c[d];
}

// The kind is checked before the downcast; a frame of another kind gives null, which callers must
// expect.
CProceduralFrame *proceduralFrame(CStage *stage, int track) {
    CFrame *frame = stage ? stage->frameAt(track) : nullptr;
    if (!frame || (frame->kind != kFrameProcedural && frame->kind != kFrameProcedural3D))
        return nullptr;
    return static_cast<CProceduralFrame *>(frame);
}

template <typename Fn>
Fn boundEntry(void *library, const char *name) {
    // dlsym gives null for a missing name, so the result has to be tested before it is called.
    return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

void Render2DFillColor(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour,
                       RECT *clip, CStage *stage) {
    if (!stage) return;
    RECT rect{left, top, right, bottom};
    // An inverted or empty rectangle, or one that the clip leaves nothing of, fills nothing.
    if (left >= right || top >= bottom) return;
    if (clip) {
        RECT cut;
        if (!IntersectRect2(&cut, &rect, clip)) return;
        rect = cut;
    }
    stage->FillBuffer(colour, &rect);
}

// Returns the sector count even when out is null or the sector is out of range, so a generator can
// ask for the count first and then loop. 0 also covers a cast without a model. For a bad sector,
// out is left as it was.
int32_t GetModelMaterial(int32_t cast, int32_t sector, MATERIAL_PARAM *out, CStage *stage) {
    CModel *model = stage ? stage->modelAt(cast) : nullptr;
    if (!model) return 0;
    if (out && sector >= 0 && sector < model->sectorCount) {
        *out = MATERIAL_PARAM{};
        // -1 means no texture, since 0 is a valid index; it stays unless the material's first slot
        // names one.
        out->texture = -1;
        const CSector *s = modelSector(model, sector);
        if (const CMaterial *m = s ? s->material : nullptr) {
            copyColour(out->diffuse, m->diffuse);
            copyColour(out->specular, m->specular);
            copyColour(out->emissive, m->emissive);
            out->power = m->specularPower;
            const TEXSLOT *first = m->record ? m->record->slots[0] : nullptr;
            if (first && first->texture >= 0) out->texture = first->texture;
        }
    }
    return model->sectorCount;
}

// Draws one sector through the stage's shared workModelFrame, whose model, table and matrices are
// overwritten on each call. Render3DProcedural has already set the frame's track and parent, so
// the callback relies on being called during that render.
void Render3DModel(int32_t cast, int32_t sector, MATERIAL_PARAM *override, MATRIX *world,
                   CStage *stage) {
    CModel *model = stage ? stage->modelAt(cast) : nullptr;
    CSector *s = modelSector(model, sector);
    CModelFrame *frame = stage ? stage->workModelFrame : nullptr;
    if (!s || !s->material || !world || !frame) return;
    stage->fogSector = stage->fogOn && model->data && model->data->fog;
    frame->castIndex = cast;
    frame->model = model;
    frame->sectorTable = model->sectors;
    frame->worldMatrix = *world;
    // World comes first in the product because these matrices hold their translation in row 3 and
    // so act on row vectors.
    frame->transView = MatrixMult(*world, stage->view.view);
    // GL looks down -z: the model-view copy has its third column negated.
    frame->glModelView = frame->transView;
    for (int row = 0; row < 4; ++row)
        frame->glModelView.at(row, 2) = -frame->glModelView.at(row, 2);

    CMaterial *material = s->material;
    const COLORVALUE diffuse = material->diffuse, specular = material->specular,
                     emissive = material->emissive;
    const float power = material->specularPower;
    CTexture *texture = nullptr;
    // The override is written into the model's own material for the length of the draw. The old
    // values were saved above and go back at the end, so a return added in between would leave the
    // model recoloured. A negative override texture leaves the pointer null.
    if (override) {
        material->diffuse = colourOf(override->diffuse);
        material->specular = colourOf(override->specular);
        material->emissive = colourOf(override->emissive);
        material->specularPower = override->power;
        if (override->texture >= 0) texture = stage->GetCTexture(override->texture);
    }
    stage->DrawSector(frame, s, texture, nullptr, false);
    if (s->doubleSided) stage->DrawSector(frame, s, texture, nullptr, true);
    if (override) {
        material->diffuse = diffuse;
        material->specular = specular;
        material->emissive = emissive;
        material->specularPower = power;
    }
}

// Has the signature of Render3DModel so that Pick3DProcedural can put it in that callback's place:
// each model the generator would draw is tested against the ray instead. The material is ignored,
// and results gather in the stage's proceduralPick.
void Pick3DModel(int32_t cast, int32_t sector, MATERIAL_PARAM *, MATRIX *world, CStage *stage) {
    CModel *model = stage ? stage->modelAt(cast) : nullptr;
    const CSector *s = modelSector(model, sector);
    if (!s || !world || !s->positions || !s->indices || !s->faceNormals) return;
    const bool strip = s->record && (s->record->stripFlags & 1);
    const int corners = model->quadMode ? 4 : 3;
    // A strip face reuses all but corners - 2 of the indices before it: triangles advance by 1,
    // quads by 2.
    const int step = strip ? corners - 2 : corners;
    const int64_t faces = strip ? int64_t{s->faceCount} - 2 : s->faceCount;
    if (faces <= 0) return;
    // Every index the faces use must lie in the index list and below the vertex count.
    const int64_t used = (faces - 1) * step + corners;
    // The last face starts at (faces - 1) * step. A triangle strip with faceCount 6 has 4 faces
    // and uses 3 * 1 + 3 = 6 indices; a list of 4 triangles uses 3 * 3 + 3 = 12.
    if (used > s->indexCount) return;
    for (int64_t k = 0; k < used; ++k)
        if (s->indices[k] >= s->vertexCount) return;

    auto &pick = stage->proceduralPick;
    MATRIX inverse;
    geomMakeInverseMatrix(inverse, *world);
    const _GLVECTOR translation{world->at(3, 0), world->at(3, 1), world->at(3, 2)};
    // The ray is moved into model space once, which is cheaper than moving every vertex out. The
    // world translation comes off the origin first; a direction has no position, so it only goes
    // through the inverse.
    const _GLVECTOR origin = VecMultiMat(inverse, pick.origin - translation);
    const _GLVECTOR direction = Normalize(VecMultiMat(inverse, pick.direction));
    auto point = [s](uint16_t i) {
        const float *p = s->positions + 3 * i;
        return _GLVECTOR{p[0], p[1], p[2]};
    };
    for (int64_t f = 0; f < faces; ++f) {
        const uint16_t *c = s->indices + f * step;
        // In a strip, face f has its normal at entry f + 2, the entry of its third corner.
        const float *n = s->faceNormals + 3 * (strip ? f + 2 : f);
        const _GLVECTOR normal{n[0], n[1], n[2]};
        _GLVECTOR hit{};
        float distance = 0;
        bool found = !(strip && sharesIndex(c, 0, 1, 2)) &&
                     geomPick(point(c[0]), point(c[1]), point(c[2]), normal, &hit, &distance,
                              direction, origin);
        // A quad is tested as triangles 0-1-2 and 0-2-3, the second only if the first was missed.
        if (!found && corners == 4 && !(strip && sharesIndex(c, 0, 2, 3)))
            found = geomPick(point(c[0]), point(c[2]), point(c[3]), normal, &hit, &distance,
                             direction, origin);
        if (!found) continue;
        // The distance from geomPick is in model space and changes with the model's scale, so the
        // hit is taken back to the world and measured again from the ray's origin.
        const _GLVECTOR d = VecMultiMatPos(*world, hit) - pick.origin;
        const float q = DotProduct(d, d);
        // q is a squared distance, so minimum and nearest must be squared too: an offset of (3, 4,
        // 0) gives 25. Strict comparison keeps the earlier model on a tie.
        if (q > pick.minimum && q < pick.nearest) {
            pick.nearest = q;
            pick.hit = 1;
            pick.model = cast;
        }
    }
}

// Returns null if there is no library directory, the name is refused or dlopen fails. The caller
// owns the handle and must close it.
void *openGeneratorLibrary(const char *fileName, const char *kind) {
    char directory[kGeneratorPathSize];
    char path[kGeneratorPathSize];
    if (PZGetSoLibraryPath(directory, sizeof directory) <= 0 ||
        !buildGeneratorPath(directory, fileName, path, sizeof path))
        return nullptr;
    void *library = dlopen(path, RTLD_LAZY);
    if (AndroidLogWrite)
        AndroidLogWrite(kStageLogInfo, "%s so file open (%s): %s", kind,
                        library ? "found" : "unknown", path);
    return library;
}

// Takes the entry points from a library already held for another record, from a newly opened one,
// or from the built-in generator. The last also steps in when a named library cannot be opened.
CProcedural::CProcedural(CStage *stage, PROCEDURALDATA *record, int index) {
    if (!stage || !record) return;
    void *shared = ownerLibrary<CProcedural>(stage->casts.procedurals, stage->casts.proceduralCount,
                                             record, index);
    void *lib = shared;
    if (shared) {
        libraryOwner = record->libraryIndex;
        library = shared;  // used, not owned: never closed by this binding
    } else if (record->pluginName) {
        library = openGeneratorLibrary(record->pluginName, "Procedural");
        lib = library;
    }
    if (lib) {
        init = boundEntry<ProceduralGenInitFn>(lib, "ProceduralGenInit");
        release = boundEntry<ProceduralGenReleaseFn>(lib, "ProceduralGenRelease");
        render2D = boundEntry<ProceduralGenRender2DFn>(lib, "ProceduralGenRender2D");
        render3D = boundEntry<ProceduralGenRender3DFn>(lib, "ProceduralGenRender3D");
        // Init and release are required; without them the binding ends here, not usable, and does
        // not fall back to the built-in generator. The render entries may be missing, because
        // their callers test them.
        if (!init || !release) return;
    } else {
        init = ProceduralGenInit;
        release = ProceduralGenRelease;
        render2D = ProceduralGenRender2D;
    }
    host.procedural = this;
    host.stage = stage;
    host.params1 = record->blockA;
    host.params2 = record->blockB;
    host.params3 = record->blockC;
    host.paramsF = record->floatBlock;
    host.GetCastProperty = getCastProperty;
    host.GetBitmapSize = getBitmapSize;
    host.GetTextSize = getTextSize;
    host.Render2DBitmap = render2DBitmap;
    host.Render2DFillColor = Render2DFillColor;
    host.Render2DText = render2DText;
    host.GetStageSize = getStageSize;
    host.GetSystemTime = getSystemTime;
    host.GetModelMaterial = GetModelMaterial;
    host.Render3DModel = Render3DModel;
    // Set last, so the other methods work only with a filled host block.
    usable = 1;
}

CProcedural::~CProcedural() {
    // A borrowed handle belongs to another binding. Once that owner closes it, the entry points
    // taken from it may be unmapped, so borrowers must not be called after their owner is gone.
    if (libraryOwner == -1 && library) dlclose(library);
}

int32_t CProcedural::initTrack(int32_t castIndex, int32_t *trackParams) {
    if (!usable) return 0;
    // Cleared so that a generator which stores nothing yields 0, not the word of the track served
    // before.
    host.userData = 0;
    host.trackParams = trackParams;
    init(&host, castIndex, trackParams);
    return host.userData;
}

// word must be the value that initTrack or the latest render left for this track; it is passed
// both in the host block and as an argument.
void CProcedural::releaseTrack(int32_t word) {
    if (!usable) return;
    host.trackParams = nullptr;
    host.userData = word;
    release(&host, 0, word);
}

void CProcedural::readPointer(CStage *stage) {
    int16_t button = 0, x = 0, y = 0;
    if (GetMouseState) GetMouseState(&button, &x, &y);
    // A button is reported only if the previous read saw one too: reads of 0, 1, 1, 0 give 0, 0,
    // 1, 0. The flag belongs to the stage, so a read by any binding moves it on.
    host.pressed = stage->proceduralPointerDown ? button : 0;
    host.pointerX = x;
    host.pointerY = y;
    stage->proceduralPointerDown = button ? 1 : 0;
}

void CProcedural::Render2DProcedural(CStage *stage, int track) {
    if (!usable || !render2D || !stage) return;
    CProceduralFrame *frame = proceduralFrame(stage, track);
    RENDERSCORE *rs = recordAt(stage->renderScores, stage->renderScoreCount, track);
    if (!frame || !rs) return;
    POINT quad[4];
    for (int i = 0; i < 4; ++i) quad[i] = POINT{rs->quad[2 * i], rs->quad[2 * i + 1]};
    // Only an upright quad with some width and height is drawn; otherwise the pick rectangle of
    // the last draw stays.
    if (!(quad[0].x < quad[1].x && quad[0].y < quad[2].y)) return;
    readPointer(stage);
    // Kept in stage coordinates, before the conversion to the window below, because picks arrive
    // as stage points.
    frame->pickRect = RECT{quad[0].x, quad[0].y, quad[1].x, quad[2].y};
    host.focused = stage->pickedProcedural == track ? 1 : 0;
    // A stage of no size has no window scale: nothing is drawn.
    if (stage->stageWidth <= 0 || stage->stageHeight <= 0) return;
    auto toWindowX = [stage](int32_t x) {
        // Multiplies before dividing, in 64 bits, to keep precision and avoid overflow. With a
        // stage 640 wide, a screen 1280 wide and an offset of 20, x = 100 becomes 100 * 1280 / 640
        // + 20 = 220.
        return clampToInt32(int64_t{x} * stage->screenWidth / stage->stageWidth +
                            stage->screenOffsetX);
    };
    auto toWindowY = [stage](int32_t y) {
        return clampToInt32(int64_t{y} * stage->screenHeight / stage->stageHeight +
                            stage->screenOffsetY);
    };
    for (POINT &p : quad) p = POINT{toWindowX(p.x), toWindowY(p.y)};
    RECT clipCopy;
    RECT *clip = nullptr;
    // The clip is converted into a local copy; the record's rectangle must stay in stage
    // coordinates for the next draw.
    if (rs->clipRect) {
        clipCopy = RECT{toWindowX(rs->clipRect->left), toWindowY(rs->clipRect->top),
                        toWindowX(rs->clipRect->right), toWindowY(rs->clipRect->bottom)};
        clip = &clipCopy;
    }
    host.trackParams = rs->trackData;
    host.userData = frame->pluginWord;
    // Must be set before the generator runs, as its text callback passes this record on.
    stage->currentRenderScore = rs;
    // The generator gets a copy, so changes it makes cannot move the pick rectangle.
    RECT trackRect = frame->pickRect;
    render2D(&host, quad, rs->renderFlags, clip, &trackRect);
    // The generator may have replaced its word during the call; the frame keeps it for the next
    // one.
    frame->pluginWord = host.userData;
}

// Also runs for a pick, when Pick3DProcedural has swapped the model callback. A pick therefore
// reads the pointer and may change the track's word just as a draw does.
void CProcedural::Render3DProcedural(CStage *stage, int track) {
    if (!usable || !render3D || !stage) return;
    CProceduralFrame *frame = proceduralFrame(stage, track);
    RENDERSCORE *rs = recordAt(stage->renderScores, stage->renderScoreCount, track);
    if (!frame || !rs) return;
    host.trackParams = rs->trackData;
    readPointer(stage);
    host.focused = stage->pickedProcedural == track ? 1 : 0;
    const RENDERSCORE *parent =
        recordAt(stage->renderScores, stage->renderScoreCount, stage->parentOf(rs, track));
    // The shared model frame stands for this track while its generator draws models.
    CModelFrame *models = stage->workModelFrame;
    if (models) {
        models->trackIndex = track;
        // Points into the stage's record array, so it is valid only while that array stays in
        // place; it is cleared after the call.
        models->renderScoreSlot = &stage->renderScores[track];
        models->parent = frame;
    }
    host.userData = frame->pluginWord;
    render3D(&host, frame->GetOwnMatrix(), parent ? parent->attachment : nullptr,
             frame->pluginWord);
    if (models) {
        // The procedural frame and the record list may go before the shared frame does.
        models->model = nullptr;
        models->sectorTable = nullptr;
        models->parent = nullptr;
        models->renderScoreSlot = nullptr;
    }
    frame->pluginWord = host.userData;
}

// Finds the nearest model the generator would draw along the ray. nearest is both limit and
// result, a squared distance; on a miss it and the other outputs keep their values.
void CProcedural::Pick3DProcedural(CStage *stage, int track, float *nearest, float minimum,
                                   _GLVECTOR origin, _GLVECTOR direction, int *pickedTrack,
                                   int *pickedModel) {
    if (!usable || !render3D || !stage || !nearest) return;
    auto &pick = stage->proceduralPick;
    pick.nearest = *nearest;
    pick.minimum = minimum;
    pick.origin = origin;
    pick.direction = direction;
    pick.hit = 0;
    pick.model = -1;
    // The generator must call through the host block for this to work, and the slot has to be
    // restored before the next draw, or models would be tested and not drawn.
    host.Render3DModel = Pick3DModel;
    Render3DProcedural(stage, track);
    host.Render3DModel = Render3DModel;
    if (!pick.hit) return;
    *nearest = pick.nearest;
    if (pickedTrack) *pickedTrack = track;
    if (pickedModel) *pickedModel = pick.model;
    // Gives this track the focus that the next render reports to the generator.
    stage->pickedProcedural = track;
}

// Tests the rectangle left by the last 2D draw, so a track is picked where it was last drawn, even
// if its record has moved since.
bool CProcedural::GetPickedProcedural(int x, int y, CStage *stage, int track) {
    if (!usable) return false;
    const CProceduralFrame *frame = proceduralFrame(stage, track);
    if (!frame) return false;
    const RECT &r = frame->pickRect;
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// The result may be null when memory runs out, or a binding that is not usable; neither is
// reported apart from the other. The record only points to the object, which ReleaseProcedural
// deletes.
CProcedural *CreateCProcedural(CStage *stage, PROCEDURALDATA *record, int index) {
    if (!record) return nullptr;
    auto *binding = new (std::nothrow) CProcedural(stage, record, index);
    record->binding = binding;
    return binding;
}

// Does not reset record->binding, so a caller that keeps the record must clear that pointer
// itself. Null is harmless to delete.
void ReleaseProcedural(CProcedural *procedural) { delete procedural; }

// The stage's calls into its generators.

int32_t BindProceduralTrack(CProcedural *binding, int second, int32_t *trackParams) {
    return binding ? binding->initTrack(second, trackParams) : 0;
}

void ReleaseProceduralTrack(CProcedural *binding, int32_t word) {
    if (binding) binding->releaseTrack(word);
}

void Render2DProcedural(CStage *stage, int track) {
    // The 2D path takes the binding from the track's frame, while the 3D calls are handed theirs
    // by the caller.
    CProceduralFrame *frame = proceduralFrame(stage, track);
    if (frame && frame->binding) frame->binding->Render2DProcedural(stage, track);
}

void Render3DProcedural(CProcedural *binding, CStage *stage, int track) {
    if (binding) binding->Render3DProcedural(stage, track);
}

void Pick3DProcedural(CProcedural *binding, CStage *stage, int track, float *nearest, float minimum,
                      _GLVECTOR origin, _GLVECTOR direction, int *pickedTrack, int *pickedModel) {
    if (binding)
        binding->Pick3DProcedural(stage, track, nearest, minimum, origin, direction, pickedTrack,
                                  pickedModel);
}

int GetPickedProcedural(int x, int y, CStage *stage, int track) {
    CProceduralFrame *frame = proceduralFrame(stage, track);
    // picked2DAt relies on this being 0 for a track without a procedural frame or binding.
    return frame && frame->binding && frame->binding->GetPickedProcedural(x, y, stage, track);
}
