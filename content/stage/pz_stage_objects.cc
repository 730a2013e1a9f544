// The stage objects of a project: the object of each cast record (models, textures, bitmaps,
// texts, movies, particles, procedurals) and the frame node of each render record, made when the
// project starts and destroyed when it ends, and the script's per-cast deletions, rebuilds and
// copies, frame replacements and model edits in between. Whatever the stage stores in a record it
// owns until it destroys it, and every destruction clears the record's pointer.
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "content/base/render_score.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_model_alloc.h"
#include "content/stage/pz_movie.h"
#include "content/stage/pz_procedural.h"
#include "content/stage/pz_stage.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage_neighbours.h"

using pzstage::allocArray;
using pzstage::entry;
using pzstage::freeArray;

namespace {

// These are the track types CreateTrack handles in its own switch; any other type goes to
// makeSpecialFrame, which returns null for one it does not know.
enum TrackType : int32_t {
    kTrackModel = 0,
    kTrackLight = 8,
    kTrackMovie = 9,
    kTrackPlain = 13,
};

// Keeps the low 30 bits of a cast index, so 0x40000005 names cast 5. The mask hides the sign: -1
// becomes 0x3FFFFFFF, so callers test for a negative index separately.
constexpr int32_t kCastIndexMask = 0x3FFFFFFF;
constexpr int32_t kTextureMadeByStage = 0x2;
constexpr int kSectorUVLayers = 3;

// Serves texture and bitmap records alike, since both keep their object in stageObject. A null
// record is accepted, so callers can pass the result of entry() straight in.
void deleteBitmapObject(BMPDATA *record) {
    if (!record) return;
    delete static_cast<CBitmapCast *>(record->stageObject);
    record->stageObject = nullptr;
}

void deleteModelObject(MODELDATA *record) {
    if (!record) return;
    delete static_cast<CModel *>(record->modelObject);
    record->modelObject = nullptr;
}

void deleteTextObject(TEXTDATA *record) {
    if (!record) return;
    delete static_cast<CText *>(record->textObject);
    record->textObject = nullptr;
}

void deleteMovieObject(MOVIEDATA *record) {
    if (!record || !record->movieObject) return;
    delete static_cast<CMovie *>(record->movieObject);
    record->movieObject = nullptr;
}

// The colour count of the linked picture's header, when the link names a record with a header.
void copyLinkedColourCount(BMPDATA *record, BMPDATA **table, int count) {
    // A negative linkedCast means no link. Only the colour count is copied, so the record needs a
    // header of its own to receive it.
    if (record->linkedCast < 0 || !record->header) return;
    const BMPDATA *linked = entry(table, count, record->linkedCast);
    if (linked && linked->header) record->header->biClrUsed = linked->header->biClrUsed;
}

CFrame *plainFrame(CStage *stage, int track, CFrame *parent) {
    CFrame *frame = new (std::nothrow) CFrame();
    return frame ? frame->CreateFrame(stage, track, parent) : nullptr;
}

// The frame of a billboard, camera, 3D sound, particle or procedural track; null for other
// types or when memory runs out.
CFrame *makeSpecialFrame(CStage *stage, RENDERSCORE *rs, int t, CFrame *parent) {
    // Looked up once for all types, though the 3D sound frame takes no material.
    const int material = stage->SearchParentMaterial(rs);
    switch (rs->type) {
        case kTrackTypeTextureBillboard:
        case kTrackTypeMovieBillboard:
        case kTrackTypeBitmapBillboard:
            // The three billboard types share one class, so the type is passed on for the frame to
            // tell them apart.
            return new (std::nothrow) CBillBoardFrame(stage, t, parent, material, rs->type);
        case kTrackTypeCamera:
            return new (std::nothrow) CCameraFrame(stage, t, parent, material);
        case kTrackType3DSound:
            return new (std::nothrow) C3DSoundFrame(stage, t, parent);
        case kTrackTypeParticle:
            return new (std::nothrow) CParticleFrame(stage, t, parent, material);
        case kTrackTypeProcedural2D:
            return new (std::nothrow) CProceduralFrame(stage, t, parent, material);
        case kTrackTypeProcedural3D:
            return new (std::nothrow) CProceduralFrame3D(stage, t, parent, material);
        default:
            return nullptr;
    }
}

}  // namespace

namespace {

// A model object of the record, or null when the record has no sectors or the build fails.
CModel *makeModel(CStage *stage, MODELDATA *record, bool preSplit) {
    // preSplit is handed to both the build and the wrap step. The returned object belongs to the
    // caller, who stores it in the record's modelObject.
    if (record->sectorCount == 0) return nullptr;
    CModel *model = CreateCModel();
    if (!model) return nullptr;
    const int32_t shading = stage->renderState.word[2];
    // Only shading 0 gives flat: 0 yields 1 - 0, which is true, 1 yields 0, which is false, and
    // any other value is false by the outer test.
    const bool flat = (shading == 0 || shading == 1) ? (1 - shading) != 0 : false;
    // The two maxima are passed by address because they belong to the stage and are shared by all
    // its models, not kept per model.
    model->CreateModel(record, flat, &stage->maxSectorVertices, &stage->maxSectorFaces, stage,
                       false, preSplit);
    // CreateModel reports its outcome through this flag. A model that was not built is deleted
    // here, so a record holds either a finished model or null.
    if (!model->created) {
        delete model;
        return nullptr;
    }
    model->WrapAll(true, preSplit);
    model->CreateStream(stage);
    return model;
}

// The texture object of a record with pixels; the record keeps an object it already has.
void makeTexture(CStage *stage, BMPDATA *record) {
    // An existing object is kept, so a rebuild must delete it first, as EXReCreateCast does;
    // otherwise this call changes nothing.
    if (!record->pixels || record->stageObject) return;
    CTexture *texture = CreateCTexture();
    if (!texture) return;
    texture->CreateNormalTexture(stage, record, true);
    record->stageObject = texture;
}

void makeBitmap(CStage *stage, BMPDATA *record) {
    if (record->pixels && !record->stageObject) stage->CreateBMPSub(record);
}

void makeText(CStage *stage, TEXTDATA *record) {
    if (record->textObject) return;
    // CreateCText is a weak symbol whose address is null when it is not linked in, so it is tested
    // before the call. A text of zero width gets no object either.
    record->textObject = record->width != 0 && CreateCText ? CreateCText(stage, record) : nullptr;
}

void makeMovie(CStage *stage, MOVIEDATA *record) {
    if (!record->movieObject && CreateCMovie) record->movieObject = CreateCMovie(stage, record);
}

}  // namespace

// Runs in two modes. Without restore it builds the cast objects first and the frames last, because
// CreateTrack looks at the finished models. With restore it follows EXDeleteStageObject(true,
// ...): frames, models and movies are still there, and only what that call released is made again.
// The callbacks and context are stored before any object is built.
int32_t CStage::EXCreateStageObject(void *castBlock, int count, RENDERSCORE **list, BMPDATA *,
                                    void *, bool restore, bool, STAGEVIEWPORT *viewportsIn,
                                    bool makeBitmapsAndTexts, bool, bool modelFlag,
                                    bool makeTextures, StageCastCallback release,
                                    StageCastCallback external, StageDelayedPixelsCallback delayed,
                                    void *context) {
    viewports = viewportsIn;
    releaseCastData = release;
    loadExternal = external;
    loadDelayedPixels = delayed;
    callbackContext = context;
    modelBuildFlag = modelFlag ? 1 : 0;
    backSceneCapture = backSceneValid = 0;
    backSceneRectMode = backSceneState = 0;
    inlineMovieScreen = nullptr;
    listenerFrame = nullptr;
    pickTracks = nullptr;
    // On restore the render targets still hold their slots, so their count has to survive.
    if (!restore) renderTargetCount = viewCounter = 0;

    renderScoreCount = count > 0 ? count : 0;
    renderScores = list;
    effectTarget = defaultCameraTrack = -1;

    // Read before the memcpy below overwrites it. When textures are not to be made, the old count
    // is put back: with 40 before and 50 in the block, it stays 40, matching the texture objects
    // that EXDeleteStageObject left alive.
    const int32_t oldTextureCount = casts.textureCount;
    if (castBlock) {
        std::memcpy(&casts, castBlock, sizeof casts);
        // The table sizes are recorded from the block before the working counts are altered below.
        // ChangeMaxValue uses them as its upper limit, so a bitmap count set to 0 here can still
        // be raised up to the table's size later.
        castTableCounts[kCastModel] = casts.modelCount;
        castTableCounts[kCastTexture] = casts.textureCount;
        castTableCounts[kCastBitmap] = casts.bitmapCount;
        castTableCounts[kCastText] = casts.textCount;
        castTableCounts[kCastCamera] = casts.cameraCount;
        castTableCounts[kCastLight] = casts.lightCount;
        castTableCounts[kCastMovie] = casts.movieCount;
    }
    if (!makeTextures) casts.textureCount = oldTextureCount;
    if (!makeBitmapsAndTexts) casts.bitmapCount = casts.textCount = 0;
    trackRangeBegin = 0;
    trackRangeEnd = renderScoreCount;

    // Only a first start resets the stage rectangles to the screen rectangles; a restore leaves
    // them as the running project set them.
    if (!restore && viewports) {
        for (int v = 0; v < kStageViewports; ++v) viewports[v].stageRect = viewports[v].screenRect;
    }

    // The movie table has one entry more than its count.
    if (casts.movies) {
        for (int j = 0; j <= casts.movieCount; ++j) {
            MOVIEDATA *record = casts.movies[j];
            if (!record) continue;
            if (!restore)
                makeMovie(this, record);
            else if (record->movieObject)
                static_cast<CMovie *>(record->movieObject)->RemakeMovieTexture();
        }
    }
    for (int j = 0; j < casts.particleCount && casts.particles; ++j) {
        PARTICLEDATA *record = casts.particles[j];
        if (!record) continue;
        // Set before the particle system is made, so the record already carries its own cast
        // number when CreateCParticle receives it.
        record->indexSlot = j;
        if (CreateCParticle) CreateCParticle(this, record);
    }
    pickedProcedural = -1;
    // A restore finds the frame still there, because EXDeleteStageObject deletes it only when it
    // is not restoring; the test prevents a second one.
    if (!workModelFrame) workModelFrame = new (std::nothrow) CModelFrame(this);
    for (int j = 0; j < casts.proceduralCount && casts.procedurals; ++j) {
        if (casts.procedurals[j]) CreateCProcedural(this, casts.procedurals[j], j);
    }

    if (makeTextures) {
        for (int k = 0; k < casts.textureCount && casts.textures; ++k) {
            BMPDATA *record = casts.textures[k];
            if (!record) continue;
            record->flags |= kTextureMadeByStage;
            // Must come before makeTexture, so the header has the linked colour count by the time
            // the texture is created from it.
            copyLinkedColourCount(record, casts.textures, casts.textureCount);
            makeTexture(this, record);
        }
    }

    for (int j = 0; j < casts.modelCount && casts.models; ++j) {
        MODELDATA *record = casts.models[j];
        if (!record) continue;
        // A record without sectors loses any object it still has, and the continue also skips the
        // release callback for it.
        if (record->sectorCount == 0) {
            deleteModelObject(record);
            continue;
        }
        if (!restore) {
            if (!record->modelObject) record->modelObject = makeModel(this, record, modelBuildFlag);
            // Called after makeModel, which still reads the record's data. It is also called when
            // the build gave no model or the record already had one.
            if (releaseCastData) releaseCastData(kCastModel, j, callbackContext);
        } else if (auto *model = static_cast<CModel *>(record->modelObject)) {
            // The model object outlived the teardown, but its stream was released by
            // ReleaseStream, so the stream is created anew along with the alpha textures and the
            // wrap.
            model->RemakeAlfaTexture();
            model->CreateStream(this);
            model->RemakeWrap();
        }
    }

    // Texture data is given back only after the model loop, not in the texture loop above, so it
    // is still present while models are built. The callback runs for each index below the count,
    // including those with a null record.
    if (releaseCastData && casts.textureCount > 0) {
        for (int k = 0; k < casts.textureCount; ++k)
            releaseCastData(kCastTexture, k, callbackContext);
        textureDataReleased = 1;
    }

    if (makeBitmapsAndTexts) {
        for (int k = 0; k < casts.bitmapCount && casts.bitmaps; ++k) {
            BMPDATA *record = casts.bitmaps[k];
            // A bitmap without pixels is passed over entirely, so the release callback is not
            // called for it.
            if (!record || !record->pixels) continue;
            copyLinkedColourCount(record, casts.bitmaps, casts.bitmapCount);
            makeBitmap(this, record);
            if (releaseCastData) releaseCastData(kCastBitmap, k, callbackContext);
        }
        for (int k = 0; k < casts.textCount && casts.texts; ++k) {
            if (casts.texts[k]) makeText(this, casts.texts[k]);
        }
    }

    if (!restore) {
        // Needs the model objects and cast tables from the steps above. On failure the function
        // returns before setting ready, and the objects made so far stay in their records until
        // EXDeleteStageObject destroys them.
        if (!CreateTrack()) {
            if (ErrorOut) ErrorOut(ERR_PROJECT, __LINE__, __FILE__);
            return ERR_PROJECT;
        }
        for (int i = 0; i < lineCapacity && lines; ++i) lines[i].inUse = 0;
        activeLineCount = 0;
    } else {
        // Particle frames come with the particle system, which remakes its vertex buffers itself.
        for (RENDEREDTEXTBL &slot : renderTargets) {
            // These slots kept inUse through EXDeleteStageObject(true, ...), which released only
            // their textures.
            if (slot.inUse) CreateRenderedTexture(&slot);
        }
    }
    // Set last, because EXDeleteCast, EXReCreateCast, EXCastChangeRun and EXCopyCast do nothing
    // until it is set.
    ready = 1;
    return ERR_OK;
}

// Builds the frame table and the movie and light track lists in two passes: the first counts, the
// second fills. It overwrites the three pointers without freeing them, so an existing set must go
// through destroyFrames first, as EXChangeRenderScore does.
bool CStage::CreateTrack() {
    lightFrameCounter = 0;
    int movies = 0;
    int lights = 0;
    for (int t = 0; t < renderScoreCount && renderScores; ++t) {
        const RENDERSCORE *rs = renderScores[t];
        if (!rs) continue;
        movies += rs->type == kTrackMovie;
        lights += rs->type == kTrackLight;
    }
    // Each array has one spare entry, and the trailing () zeroes it. With 10 tracks, 2 movies and
    // 1 light the sizes are 11, 3 and 2. Tracks without a record, or not yet reached, therefore
    // read as null.
    auto *table = new (std::nothrow) CFrame *[renderScoreCount + 1]();
    auto *movieList = new (std::nothrow) int32_t[movies + 1]();
    auto *lightList = new (std::nothrow) int32_t[lights + 1]();
    if (!table || !movieList || !lightList) {
        delete[] table;
        delete[] movieList;
        delete[] lightList;
        return false;
    }
    // The members are assigned only once all three allocations have succeeded, so a failure leaves
    // them as they were.
    frameTable = table;
    movieTracks = movieList;
    lightTracks = lightList;
    movieTrackCount = lightTrackCount = 0;

    for (int t = 0; t < renderScoreCount && renderScores; ++t) {
        RENDERSCORE *rs = renderScores[t];
        if (!rs) continue;
        CFrame *parent = SearchParentFrame(rs);
        CFrame *frame = nullptr;
        switch (rs->type) {
            case kTrackModel: {
                const MODELDATA *record = modelRecord(rs->castIndex & kCastIndexMask);
                // The sign test is needed besides the mask, which turns a negative index into a
                // large positive one. A track whose model was not built still gets a plain frame,
                // so it keeps its place in the hierarchy.
                if (rs->castIndex >= 0 && record && record->modelObject) {
                    auto *model = new (std::nothrow)
                        CModelFrame(this, t, rs->castIndex, -1, parent, SearchParentMaterial(rs));
                    // A constructor cannot return a failure, so it reports through this flag. A
                    // frame that failed is deleted and the track's entry stays null.
                    if (model && !model->constructed) {
                        delete model;
                        model = nullptr;
                    }
                    frame = model;
                } else {
                    frame = plainFrame(this, t, parent);
                }
                break;
            }
            case kTrackPlain:
                frame = plainFrame(this, t, parent);
                break;
            case kTrackMovie:
                // Movie tracks are only listed by number; their entry in the frame table stays
                // null, so users of the table must test for that.
                movieTracks[movieTrackCount++] = t;
                break;
            case kTrackLight:
                // A light track needs its light record.
                if (const LIGHTDATA *light = entry(casts.lights, casts.lightCount, rs->castIndex)) {
                    // The track is listed only when its record exists, so lightTrackCount can end
                    // up below the number of light tracks counted in the first pass.
                    lightTracks[lightTrackCount++] = t;
                    frame = new (std::nothrow)
                        CLightFrame(this, light->kind, t, parent, SearchParentMaterial(rs));
                }
                break;
            default:
                frame = makeSpecialFrame(this, rs, t, parent);
                break;
        }
        frameTable[t] = frame;
    }
    // Runs after the loop, when all frames that could be made are in the table.
    MakeReverseReference();
    return true;
}

namespace {

// Must run while renderScoreCount is still the count the table was built for, since that bounds
// the loop. A second call is harmless because the pointers and list counts are cleared.
void destroyFrames(CStage *stage) {
    if (stage->frameTable) {
        for (int t = 0; t < stage->renderScoreCount; ++t) {
            CFrame *frame = stage->frameTable[t];
            // The entry is cleared before the delete, so code reached from the frame's destructor
            // finds null in the table rather than a frame that is being destroyed.
            stage->frameTable[t] = nullptr;
            delete frame;
        }
    }
    delete[] stage->frameTable;
    delete[] stage->movieTracks;
    delete[] stage->lightTracks;
    stage->frameTable = nullptr;
    stage->movieTracks = stage->lightTracks = nullptr;
    stage->movieTrackCount = stage->lightTrackCount = 0;
}

}  // namespace

bool CStage::EXChangeRenderScore(int count, RENDERSCORE **list, bool rebuild) {
    if (!rebuild) {
        renderScores = list;
        renderScoreCount = count > 0 ? count : 0;
        trackRangeEnd = renderScoreCount;
        return true;
    }
    // The old frames go before the list and count are replaced, because destroyFrames walks the
    // table by the old count.
    destroyFrames(this);
    renderScores = list;
    renderScoreCount = count > 0 ? count : 0;
    totalSectors = 0;
    trackRangeEnd = renderScoreCount;
    return CreateTrack();
}

// With restore set, this only suspends the stage: models give up their streams, movies are
// suspended, render target slots stay taken, and frames remain for EXCreateStageObject to pick up
// again. Bitmaps and texts are destroyed in both modes. Without restore, everything goes except
// the textures, which depend on withTextures.
void CStage::EXDeleteStageObject(bool restore, bool withTextures) {
    // Cleared first, so per-cast calls are refused while the objects are being taken down.
    ready = 0;
    for (RENDEREDTEXTBL &slot : renderTargets) {
        if (!slot.inUse) continue;
        ReleaseRenderdTexture(&slot);
        // On restore the slot stays in use, which is how EXCreateStageObject knows which textures
        // to make again.
        if (!restore) slot.inUse = 0;
    }
    if (!restore) {
        // Frames are destroyed before the particle, procedural and model objects below, since
        // frames are built on top of those.
        destroyFrames(this);
        for (int j = 0; j < casts.particleCount && casts.particles; ++j) {
            PARTICLEDATA *record = casts.particles[j];
            if (!record || !record->binding) continue;
            if (ReleaseParticle) ReleaseParticle(record->binding);
            record->binding = nullptr;
        }
        for (int j = 0; j < casts.proceduralCount && casts.procedurals; ++j) {
            PROCEDURALDATA *record = casts.procedurals[j];
            if (!record || !record->binding) continue;
            ReleaseProcedural(static_cast<CProcedural *>(record->binding));
            record->binding = nullptr;
        }
        delete workModelFrame;
        workModelFrame = nullptr;
    } else if (frameTable) {
        for (int t = 0; t < renderScoreCount; ++t) {
            CFrame *frame = frameTable[t];
            // The kind test is what makes the downcast valid; the table mixes many frame classes.
            if (frame && frame->kind == kFrameModel)
                static_cast<CModelFrame *>(frame)->DeleteRTTextureTrack();
        }
    }

    for (int j = 0; j < casts.modelCount && casts.models; ++j) {
        MODELDATA *record = casts.models[j];
        if (!record) continue;
        if (!restore)
            deleteModelObject(record);
        else if (record->modelObject)
            static_cast<CModel *>(record->modelObject)->ReleaseStream();
    }
    // If the textures are kept, their count is kept too. The later EXCreateStageObject should then
    // be called without makeTextures, so that it puts this same count back.
    if (withTextures) {
        for (int k = 0; k < casts.textureCount && casts.textures; ++k)
            deleteBitmapObject(casts.textures[k]);
    }
    for (int k = 0; k < casts.bitmapCount && casts.bitmaps; ++k)
        deleteBitmapObject(casts.bitmaps[k]);
    for (int k = 0; k < casts.textCount && casts.texts; ++k) deleteTextObject(casts.texts[k]);

    if (casts.movies) {
        // The bound is inclusive to reach the extra entry after the counted movies, as in
        // EXCreateStageObject.
        for (int j = 0; j <= casts.movieCount; ++j) {
            MOVIEDATA *record = casts.movies[j];
            if (!record) continue;
            if (!restore)
                deleteMovieObject(record);
            else if (record->movieObject)
                SuspendMovie(static_cast<CMovie *>(record->movieObject));
        }
    }
    // A restore keeps these counts because their objects or records are still in use. The bitmap
    // and text counts are cleared in both modes, since those objects were destroyed in both.
    if (!restore) {
        renderScoreCount = 0;
        casts.modelCount = casts.cameraCount = casts.lightCount = casts.movieCount = 0;
        casts.effectCount = casts.particleCount = casts.proceduralCount = 0;
    }
    casts.bitmapCount = casts.textCount = 0;
    if (withTextures) casts.textureCount = 0;
    // This buffer comes from the malloc family, hence free rather than delete; a null pointer is
    // fine.
    free(inlineMovieScreen);
    inlineMovieScreen = nullptr;
}

void CStage::EXDeleteCast(int type, int index) {
    if (!ready) return;
    switch (type) {
        case kCastModel:
            deleteModelObject(entry(casts.models, casts.modelCount, index));
            break;
        case kCastTexture:
            deleteBitmapObject(entry(casts.textures, casts.textureCount, index));
            break;
        case kCastBitmap:
            deleteBitmapObject(entry(casts.bitmaps, casts.bitmapCount, index));
            break;
        case kCastText:
            deleteTextObject(entry(casts.texts, casts.textCount, index));
            break;
        case kCastMovie:
            deleteMovieObject(entry(casts.movies, casts.movieCount, index));
            break;
        default:
            break;
    }
}

// Returns false when the stage is not ready, the type is not handled, the record is missing or a
// model has no sectors. True means the record was processed, not that an object now exists:
// makeText, for one, leaves null for a text of zero width.
bool CStage::EXReCreateCast(int type, int index, bool modelFlag) {
    if (!ready) return false;
    switch (type) {
        case kCastModel: {
            MODELDATA *record = entry(casts.models, casts.modelCount, index);
            if (!record) return false;
            // A record's object is replaced only once the old one is gone.
            deleteModelObject(record);
            if (record->sectorCount == 0) return false;
            record->modelObject = makeModel(this, record, modelFlag);
            // The old model is gone, so model frames that showed it are marked as showing no cast.
            // The mask makes a frame whose cast index is 0x40000003 match index 3.
            for (int t = 0; t < renderScoreCount && frameTable; ++t) {
                CFrame *frame = frameTable[t];
                if (frame && frame->kind == kFrameModel &&
                    (frame->castIndex & kCastIndexMask) == index)
                    frame->castIndex = -1;
            }
            return true;
        }
        case kCastTexture: {
            BMPDATA *record = entry(casts.textures, casts.textureCount, index);
            if (!record) return false;
            // Without pixels there is nothing to rebuild from, so the present object is left in
            // place and the call still succeeds. Bitmaps below follow the same rule, while texts
            // and movies lose their old object regardless.
            if (record->pixels) {
                deleteBitmapObject(record);
                makeTexture(this, record);
            }
            return true;
        }
        case kCastBitmap: {
            BMPDATA *record = entry(casts.bitmaps, casts.bitmapCount, index);
            if (!record) return false;
            if (record->pixels) {
                deleteBitmapObject(record);
                makeBitmap(this, record);
            }
            return true;
        }
        case kCastText: {
            TEXTDATA *record = entry(casts.texts, casts.textCount, index);
            if (!record) return false;
            deleteTextObject(record);
            makeText(this, record);
            return true;
        }
        case kCastMovie: {
            MOVIEDATA *record = entry(casts.movies, casts.movieCount, index);
            if (!record) return false;
            deleteMovieObject(record);
            makeMovie(this, record);
            return true;
        }
        default:
            return false;
    }
}

// Raises the working count of a cast type so that more of its table is used. With a table of 10
// and a count of 6, a value of 8 sets 8, a value of 4 leaves 6 and still returns true, and 11
// returns false.
bool CStage::ChangeMaxValue(int type, int value) {
    int32_t *count = nullptr;
    switch (type) {
        case kCastModel:
            count = &casts.modelCount;
            break;
        case kCastTexture:
            count = &casts.textureCount;
            break;
        case kCastBitmap:
            count = &casts.bitmapCount;
            break;
        case kCastText:
            count = &casts.textCount;
            break;
        case kCastCamera:
            count = &casts.cameraCount;
            break;
        case kCastLight:
            count = &casts.lightCount;
            break;
        case kCastMovie:
            count = &casts.movieCount;
            break;
        default:
            return false;
    }
    // A table holds its count of casts (the movie table one more: the inline movie, which the
    // per-frame update reads at the count), and only the player may grow it: a raise past the
    // table would read past its end and is refused.
    if (value > castTableCounts[type]) return false;
    if (*count < value) *count = value;
    return true;
}

// Works through pairs of ints that end with -1, -1. A pair with a non-negative first value is a
// cast type and index to rebuild; a negative first value asks for a higher count. The walk stops
// at the first pair that fails, and the changes made by earlier pairs stay.
bool CStage::EXCastChangeByTable(int *table) {
    bool ok = true;
    for (int *pair = table; ok && pair && !(pair[0] == -1 && pair[1] == -1); pair += 2) {
        if (pair[0] >= 0) {
            // Deleting first matters for textures and bitmaps: EXReCreateCast alone would keep the
            // old object of a record that has no pixels.
            EXDeleteCast(pair[0], pair[1]);
            ok = EXReCreateCast(pair[0], pair[1], false);
        } else {
            // The type sits in the low 8 bits and the new count in the low 24 bits of the second
            // value, so the pair 0x80000004, 12 raises type 4 to 12.
            ok = ChangeMaxValue(pair[0] & 0xFF, pair[1] & 0xFFFFFF);
        }
    }
    // Points each object back at the record now in the table, since an object kept from before may
    // still refer to an earlier record. This runs even when a pair above failed.
    for (int j = 0; j < casts.modelCount && casts.models; ++j) {
        MODELDATA *record = casts.models[j];
        if (record && record->modelObject)
            static_cast<CModel *>(record->modelObject)->data = record;
    }
    for (int j = 0; j < casts.movieCount && casts.movies; ++j) {
        MOVIEDATA *record = casts.movies[j];
        if (record && record->movieObject)
            static_cast<CMovie *>(record->movieObject)->record = record;
    }
    return ok && table;
}

bool CStage::EXCastChangeRun(int type, int index) {
    if (!ready) return false;
    EXDeleteCast(type, index);
    return EXReCreateCast(type, index, false);
}

bool CStage::EXCopyCast(int type, int index, int, int) {
    // Rebuilds the cast at index from its record; the last two arguments are unused. There is no
    // delete beforehand, so a texture or bitmap without pixels keeps its object.
    return ready && EXReCreateCast(type, index, false);
}

// Replaces the frame of a track by one for another model, or by a plain frame when the cast has no
// model. The frame passed in is deleted on both paths, so callers must not use it afterwards,
// except where the function returns early.
void CStage::ChangeModelFrame(int track, int cast, CFrame *frame) {
    if (!frameTable || track < 0 || track >= renderScoreCount || !renderScores ||
        !renderScores[track])
        return;
    // Read now, because the old frame is deleted before the new one is made.
    CFrame *parent = frame ? frame->parent : nullptr;
    CFrame *made = nullptr;
    const MODELDATA *record = cast >= 0 ? modelRecord(cast & kCastIndexMask) : nullptr;
    if (record && record->modelObject) {
        int32_t lodCount = 0;
        uint8_t *lodEntries = nullptr;
        if (frame && frame->kind == kFrameModel) {
            auto *old = static_cast<CModelFrame *>(frame);
            lodCount = old->lodCount;
            lodEntries = old->lodEntries;
            // The level-of-detail list moves to the new frame. Clearing it here leaves the array
            // with a single owner when the old frame is deleted.
            old->lodCount = 0;
            old->lodEntries = nullptr;
        }
        delete frame;
        auto *model = new (std::nothrow)
            CModelFrame(this, track, cast, -1, parent, SearchParentMaterial(renderScores[track]));
        if (model) {
            // Handed over before the constructed test, so the list belongs to the new frame even
            // if that frame is then deleted.
            model->lodCount = lodCount;
            model->lodEntries = lodEntries;
            if (!model->constructed) {
                delete model;
                model = nullptr;
            }
        } else {
            // No frame was allocated to take the list over, so it is freed here.
            delete[] lodEntries;
        }
        made = model;
    } else {
        // A missing frame, or one with a negative cast index, already shows no model, so nothing
        // is replaced.
        if (!frame || frame->castIndex < 0) return;
        delete frame;
        made = plainFrame(this, track, parent);
    }
    if (made) made->visible = 1;
    frameTable[track] = made;
    // Children of this track still refer to the deleted frame until this call gives them the new
    // one, which is null if none could be made.
    AdjustChildPointer(track, made);
}

namespace {

// The data's array of `need` elements when it has one and its recorded size holds them.
template <typename T>
bool fits(const T *array, int64_t haveBytes, int64_t need) {
    // A null array passes because it is not being supplied. The sum is done in 64 bits: 100
    // vertices need 300 floats, so a position array must report at least 1200 bytes.
    return !array || haveBytes >= need * static_cast<int64_t>(sizeof(T));
}

}  // namespace

// Replaces a sector's geometry with the arrays in data; a null array means the sector keeps its
// own. All checks and allocations come before the first change, so on false both the sector and
// data are as they were. On success the supplied arrays are consumed and their pointers in data
// are cleared.
bool CStage::EXChangeModelSector(int cast, int sector, SECTDATA *data) {
    CModel *model = modelAt(cast);
    if (!model || !data || sector < 0 || sector >= model->sectorCount || !model->sectors ||
        !model->sectors[sector])
        return false;
    CSector *s = model->sectors[sector];
    const int64_t vertices = data->geoVertexCount > 0 ? data->geoVertexCount : 0;
    const int64_t faces = data->geoPolygonCount > 0 ? data->geoPolygonCount : 0;
    // With a strip flag set, the polygon count is itself the number of indices. For a count of 10
    // that gives 10 indices as strips, 30 as triangles and 40 in quad mode.
    const int64_t indexCount = (data->stripFlags & 3) ? faces : faces * (model->quadMode ? 4 : 3);
    // Indices are 16 bits wide, so at most 65536 vertices can be addressed.
    if (vertices > 0xFFFF + 1) return false;

    // Every array the sector keeps must hold the new counts, and every supplied one too.
    const int64_t oldVertices = s->totalVertexCount;
    // An array that stays was sized for the old vertex count, so the new count may not exceed it.
    // The limit follows the current count: once a sector of 50 vertices has shrunk to 40, growing
    // back to 50 requires all its vertex arrays to be supplied again.
    const bool keepsVertexArrays =
        (!data->geoPositions && s->positions) || (!data->geoNormals && s->normals) ||
        (!data->geoBytes && s->colors) || (!data->weights && s->weights) ||
        (!data->geoUV[0] && s->uv[0]) || (!data->geoUV[1] && s->uv[1]) ||
        (!data->geoUV[2] && s->uv[2]);
    if (keepsVertexArrays && vertices > oldVertices) return false;
    if (!data->geoFaceNormals && s->faceNormals && faces > s->faceCount) return false;
    if (!data->geoIndices && s->indices && indexCount > s->indexCount) return false;
    if (!fits(data->geoPositions, data->geoPositionBytes, 3 * vertices) ||
        !fits(data->geoNormals, data->geoNormalBytes, 3 * vertices) ||
        !fits(data->geoBytes, data->geoByteCount, 4 * vertices) ||
        !fits(data->geoIndices, int64_t{data->geoIndexCount} * 2, indexCount) ||
        !fits(data->geoFaceNormals, int64_t{data->geoFaceNormalCount} * 12, 3 * faces))
        return false;
    for (int k = 0; k < kSectorUVLayers; ++k) {
        // One UV element covers a whole vertex, so the need is the vertex count here, while the
        // copy below counts two floats per vertex.
        if (!fits(data->geoUV[k], data->geoUVBytes[k], vertices)) return false;
    }
    // Checks the indices that will be in force afterwards. Kept ones are tested too, because a
    // smaller vertex count can leave them out of range: index 59 is refused once only 50 vertices
    // remain.
    const uint16_t *indices = data->geoIndices ? data->geoIndices : s->indices;
    for (int64_t i = 0; indices && i < indexCount; ++i) {
        if (indices[i] >= vertices) return false;
    }

    // Replace into temporaries first, so a failed allocation leaves the sector as it was.
    const int64_t weightCount = vertices * s->influenceCount + 1;
    float *positions = nullptr, *normals = nullptr, *faceNormals = nullptr, *weights = nullptr;
    uint16_t *newIndices = nullptr;
    float *uv[kSectorUVLayers] = {};
    auto *dataWeights = reinterpret_cast<float *>(data->weights);
    // Weights come in whatever number the file has; the sector's array always holds one per
    // vertex and influence (missing ones 0).
    int64_t weightsGiven = data->weightCount < weightCount ? data->weightCount : weightCount;
    if (weightsGiven < 0) weightsGiven = 0;
    // A null source or a zero count succeeds and leaves the target null. A negative `copied` means
    // the whole count; only the weights pass a smaller number.
    auto copyOf = [](auto *from, auto *&to, int64_t count, int64_t copied = -1) {
        using T = std::remove_reference_t<decltype(*from)>;
        if (!from || count <= 0) return true;
        to = allocArray<T>(count);
        if (!to) return false;
        std::memcpy(to, from, sizeof(T) * (copied < 0 ? count : copied));
        return true;
    };
    bool ok = copyOf(data->geoPositions, positions, 3 * vertices) &&
              copyOf(data->geoNormals, normals, 3 * vertices) &&
              copyOf(data->geoFaceNormals, faceNormals, 3 * faces) &&
              copyOf(data->geoIndices, newIndices, indexCount) &&
              copyOf(dataWeights, weights, weightCount, weightsGiven);
    for (int k = 0; ok && k < kSectorUVLayers; ++k)
        ok = copyOf(reinterpret_cast<float *>(data->geoUV[k]), uv[k], 2 * vertices);
    // Arrays not reached before the failure are still null, so all temporaries can go through the
    // same release.
    if (!ok) {
        freeArray(positions), freeArray(normals), freeArray(faceNormals), freeArray(weights);
        freeArray(newIndices);
        for (float *&layer : uv) freeArray(layer);
        return false;
    }

    // Nothing from here on can fail, so counts and arrays change together.
    s->vertexCount = s->totalVertexCount = static_cast<int32_t>(vertices);
    s->faceCount = static_cast<int32_t>(faces);
    s->indexCount = static_cast<int32_t>(indexCount);
    // The flags decide how the index count is read, so they must change along with the indices.
    if (s->record) s->record->stripFlags = data->stripFlags;
    // The supplied array is released with free and the sector's with freeArray. The two kinds of
    // memory differ, which is why the data was copied instead of the pointer being adopted.
    auto take = [](auto *&dataArray, auto *&sectorArray, auto *copy) {
        if (!dataArray) return;
        free(dataArray);
        dataArray = nullptr;
        freeArray(sectorArray);
        sectorArray = copy;
    };
    take(data->geoPositions, s->positions, positions);
    take(data->geoNormals, s->normals, normals);
    take(data->geoFaceNormals, s->faceNormals, faceNormals);
    take(data->geoIndices, s->indices, newIndices);
    take(dataWeights, s->weights, weights);
    // take cleared only the local pointer made by the cast, so the member is cleared by hand; the
    // UV layers below need the same.
    data->weights = nullptr;
    for (int k = 0; k < kSectorUVLayers; ++k) {
        auto *raw = reinterpret_cast<float *>(data->geoUV[k]);
        take(raw, s->uv[k], uv[k]);
        data->geoUV[k] = nullptr;
    }
    // Colours are the exception: the sector's array is itself released with free, so the supplied
    // one is taken over without a copy.
    if (data->geoBytes) {
        free(s->colors);
        s->colors = data->geoBytes;
        data->geoBytes = nullptr;
    }
    // The stream was made from the old arrays and has to be built again from the new ones.
    s->CreateStream(this);
    return true;
}

bool CStage::EXModelWrapChange(int cast, int on) {
    CModel *model = modelAt(cast);
    if (!model) return false;
    // A model without sectors has nothing to wrap, yet the call still counts as done.
    if (model->sectorCount > 0) model->WrapAll(on != 0, false);
    return true;
}

namespace {

// The texture a sector shows: its override, else the one its sector data names, -1 none.
int32_t sectorTexture(const CSector *s) {
    // An override of 7 wins over a 3 named in the data. Only the first slot of the sector data is
    // consulted.
    if (s->textureOverride >= 0) return s->textureOverride;
    const SECTDATA *r = s->record;
    return r && r->slots[0] && r->slots[0]->texture >= 0 ? r->slots[0]->texture : -1;
}

}  // namespace

// Only overrides are written; the texture named in the sector data stays. Since the match is on
// what a sector shows now, changing 3 to 7 and then 3 to 9 leaves it at 7. False means an unknown
// model or new texture; a model without sectors, or no match, still returns true.
bool CStage::ChangeModelTexture(int cast, int oldTexture, int newTexture) {
    const MODELDATA *record = modelRecord(cast);
    if (!record || !entry(casts.textures, casts.textureCount, newTexture)) return false;
    auto *model = static_cast<CModel *>(record->modelObject);
    if (!model || model->sectorCount == 0 || !model->sectors) return true;
    for (int i = 0; i < model->sectorCount; ++i) {
        CSector *s = model->sectors[i];
        if (!s) continue;
        const int32_t current = sectorTexture(s);
        if (current >= 0 && current == oldTexture) s->textureOverride = newTexture;
    }
    return true;
}

bool CStage::ChangeModelTextureByName(int cast, char *sectorName, int texture) {
    const MODELDATA *record = modelRecord(cast);
    if (!record || !entry(casts.textures, casts.textureCount, texture)) return false;
    auto *model = static_cast<CModel *>(record->modelObject);
    if (!model || model->sectorCount == 0 || !model->sectors || !sectorName) return true;
    for (int i = 0; i < model->sectorCount; ++i) {
        CSector *s = model->sectors[i];
        // Sectors that show no texture are left alone, even if their name matches.
        if (!s || sectorTexture(s) < 0 || !s->record || !s->record->name) continue;
        // The comparison is exact and case-sensitive, and the loop goes on after a match, so all
        // sectors sharing the name are changed.
        if (std::strcmp(s->record->name, sectorName) == 0) s->textureOverride = texture;
    }
    return true;
}
