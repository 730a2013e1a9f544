// The player's life cycle and frame pacing: the stage start, the project start after loading
// (render records, sounds, viewports, stage objects, backup copies of casts), text measurement,
// the per-frame render with frame-rate measurement, the pacing that decides which frames are
// skipped, the release of a project, and the callbacks through which the stage asks for cast
// data. Times are PZGetTime milliseconds, which wrap in 32 bits: they are compared through their
// modular differences, so pacing carries on across the wrap. A frame rate of 0 or less plays at
// 30 frames per second, and the frame interval is at least 1 ms.
#include <cstdlib>
#include <cstring>

#include "content/player/pz_load_util.h"
#include "content/stage/pz_movie.h"
#include "content/stage/pz_stage.h"

namespace {

// Takes a player from stage to project, through its frames and back to nothing. StageInit makes
// the stage, ProjectInit builds the records and hands them with three callbacks to it, and
// ReleaseProject undoes both, guided by stageReady, projectReady and contentsLoaded. FrameTimeWait
// measures lateness and sets skipCount and frameNotPresented; RenderStageView reads the first to
// leave out drawing and FlipStageView the second to leave out presenting, so the three depend on
// each other from frame to frame. The callbacks at the end bring the stage's requests back to the
// player instance.
constexpr int32_t kDefaultFramesPerSecond = 30;
// The factor 10000 in RenderStageView is this count times 1000 ms, so the two must change
// together.
constexpr int kRateFrames = 10;
constexpr int32_t kStageOptionWord = 16;
// With either bit set, SetTextSize leaves the text's width as stored instead of using the widest
// line.
constexpr uint32_t kStyleWideFlags = (1u << 16) | (1u << 17);
constexpr int32_t kStyleItalic = 2;

// b - a in the clock's modular arithmetic: positive when b is later.
int32_t later(uint32_t a, uint32_t b) { return static_cast<int32_t>(b - a); }

}  // namespace

// Copies the instance's settings into stageOption and creates the stage from them. stageReady is
// set only at the very end, so IsStageOK does not report a stage whose creation failed in this
// call.
int32_t CPlayer::StageInit(const RECT *, const RECT *, bool fullScreen) {
    stageOption.playerWords[0] = 0;
    stageOption.playerWords[1] = startParameter;
    stageOption.playerWords[2] = startParameter;
    stageOption.playerWords[3] = fullScreen ? 0 : 1;
    stageOption.stageWidth = stageWidth;
    stageOption.stageHeight = stageHeight;
    stageOption.moreWords[0] = kStageOptionWord;
    // The window and view rectangles are not kept: the stage takes its sizes from the instance.
    stageOption.moreWords[1] = stageOption.moreWords[2] = 0;
    stageOption.moreWords[3] = stageFlag40;
    stageOption.moreWords[4] = 0;
    if (stage == nullptr) return ERR_GRAPHICSAPIINIT;
    stage->EXInitStage(&stageOption, &renderState);
    if (int r = stage->EXCreateStage(); r != 0) return r;
    stage->EXClearViewport();
    const uint32_t now = PZGetTime();
    // The rate measurement and the pacing start from the same moment.
    rateTime = lastFrameTime = static_cast<int32_t>(now);
    stage->startTime = static_cast<int32_t>(now);
    stageReady = 1;
    return ERR_OK;
}

bool CPlayer::IsStageOK() { return stageReady != 0; }

// The order matters: the render records and viewports are built before the stage objects that
// receive them, and projectReady is set last, so that frames run after a failed start draw
// nothing.
int32_t CPlayer::ProjectInit(void (*finish)(void *), void *finishArgument, int backup,
                             bool keepData) {
    finishCallback = finish;
    finishData = finishArgument;
    DPlayInit();
    InitTextCast();
    if (int32_t r = InitializeTrack(); r != ERR_OK) return r;
    // The MIDI and sound layers are optional, so their methods are called only where the macro
    // finds them present.
    if (PZ_NEIGHBOUR_PRESENT(&CPlayer::MidiInit)) MidiInit();
    if (PZ_NEIGHBOUR_PRESENT(&CPlayer::SoundCastInit)) {
        if (int32_t r = SoundCastInit(); r != ERR_OK) return r;
    } else if (casts2.soundCount > 0 || casts2.sound3DCount > 0) {
        // Without the sound layer a content with sound casts cannot start.
        return PZ_LOAD_ERROR(ERR_OBJECT);
    }
    CreateViewport();
    // Uses the slot just past the counted movies, so the table must have movieCount + 1 entries.
    if (casts.movies != nullptr && casts.movies[casts.movieCount] == nullptr) {
        casts.movies[casts.movieCount] = pzload::zeroedArray<MOVIEDATA>(1);
        if (casts.movies[casts.movieCount] == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
        // A source byte, so that the stage makes the record a movie object: the script opens
        // its file movie there by name later.
        casts.movies[casts.movieCount]->bytes[kMovieSourceByte] = 1;
    }
    if (stage == nullptr) return PZ_LOAD_ERROR(ERR_PROJECT);
    // `this` goes along as the callbacks' last argument, so the player must outlive the stage
    // objects. With keepData the stage gets no release callback and cannot ask for the cast data
    // to be dropped.
    int32_t r = stage->EXCreateStageObject(
        &casts, renderScoreCount, renderScores, nullptr, nullptr, false, true, viewports, true,
        true, stageObjectMode == 2, true, keepData ? nullptr : ReleaseCastDataForSaveMemoryCB,
        LoadExternalCB, LoadDelayPixDataCB, this);
    if (r != ERR_OK) return r;
    if (backup != 0) {
        if (r = MakeBackupCast(); r != ERR_OK) return r;
    }
    const int32_t fps = framesPerSecond > 0 ? framesPerSecond : kDefaultFramesPerSecond;
    // Whole milliseconds: 30 frames per second give 33, 24 give 41, and rates above 1000 would
    // give 0 and are raised to 1.
    frameInterval = 1000 / fps > 0 ? 1000 / fps : 1;
    flipOption = flipOptionSource;
    // At 30 frames per second at most 29 frames are skipped in a row. At 1 the limit is 0, which
    // FrameTimeWait takes as no limit.
    skipLimit = fps - 1;
    projectReady = 1;
    noClear = 0;
    skipRemainder = skipCount = renderCount = 0;
    return ERR_OK;
}

void CPlayer::CreateViewport() {
    memset(viewports, 0, sizeof viewports);
    for (int i = 0; i < kStageViewports; ++i) {
        STAGEVIEWPORT &v = viewports[i];
        v.cameraTrack = -1;
        v.screenRect = RECT{0, 0, stageWidth, stageHeight};
        // Only the first viewport starts enabled; the others are given the same full-stage
        // rectangle and wait.
        v.enabled = i == 0 ? 1 : 0;
        v.bgColor = backgroundColour;
        // -1 stands for nothing selected in the background words; CheckViewPort2 later derives the
        // mode from them.
        v.bgMode = -1;
        v.bgBitmap = -1;
        v.bgMovie = -1;
        v.bgSource = -1;
        v.bgScrollX = v.bgScrollY = v.clearDepth = 1.0f;
        // Makes the first CheckViewPort2 handle every viewport.
        v.changed = 1;
    }
    if (stage != nullptr) stage->EXSetScreenBGColor(backgroundColour);
}

// Consumes the `changed` marks and returns whether there were any, so a second call without new
// changes returns false.
bool CPlayer::CheckViewPort2() {
    bool any = false;
    for (STAGEVIEWPORT &v : viewports) {
        if (v.changed == 0) continue;
        any = true;
        v.changed = 0;
        // A mode that is already set stays, whatever the selection words say.
        if (v.bgMode >= 0) continue;
        // The selection words, later ones winning: background bitmap, movie, then source.
        if (v.bgBitmap >= 0) v.bgMode = 3;
        // With both a bitmap and a movie selected the mode goes from 3 to 4; with nothing selected
        // it stays -1.
        if (v.bgMovie >= 0) v.bgMode = 4;
        if (v.bgSource >= 0) v.bgMode = 5;
    }
    return any;
}

// Frees the text lines one by one before their table, because MakeBackupCast gave the backup its
// own copy of each line; the other backups are flat arrays.
void CPlayer::releaseBackups() {
    auto *texts = static_cast<TEXTDATA *>(textBackup);
    for (int i = 0; texts != nullptr && i <= casts.textCount; ++i) {
        // Runs through lineCount inclusive, matching the extra zeroed entry allocated for each
        // text; free accepts the null found there.
        for (int l = 0; texts[i].lines != nullptr && l <= texts[i].lineCount; ++l)
            free(texts[i].lines[l]);
        pzload::release(texts[i].lines);
    }
    pzload::release(textBackup);
    pzload::release(cameraBackup);
    pzload::release(lightBackup);
    pzload::release(soundBackup);
}

// Takes copies of the sectors, texts, cameras, lights and sounds as they are at this point. A
// failure part way leaves what was built in the members, where releaseBackups can still find it.
int32_t CPlayer::MakeBackupCast() {
    releaseBackups();
    // Zeroed, with one record more than there are texts: releaseBackups reads that extra record
    // and must find null lines in it.
    auto *texts = pzload::zeroedArray<TEXTDATA>(int64_t{casts.textCount} + 1);
    textBackup = texts;
    cameraBackup = pzload::zeroedArray<CAMERADATA>(int64_t{casts.cameraCount} + 1);
    lightBackup = pzload::zeroedArray<LIGHTDATA>(int64_t{casts.lightCount} + 1);
    soundBackup = pzload::zeroedArray<SOUNDDATA>(int64_t{casts2.soundCount} + 1);
    if (texts == nullptr || cameraBackup == nullptr || lightBackup == nullptr ||
        soundBackup == nullptr)
        return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    for (int m = 0; casts.models != nullptr && m < casts.modelCount; ++m) {
        MODELDATA *model = casts.models[m];
        // A model that already has a table is passed over, so a repeated call keeps its first
        // sector copy.
        if (model == nullptr || model->sectors == nullptr || model->table != nullptr) continue;
        auto *copy = pzload::zeroedArray<SECTDATA>(int64_t{model->sectorCount} + 1);
        if (copy == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
        for (int s = 0; s < model->sectorCount; ++s) {
            if (model->sectors[s] != nullptr) copy[s] = *model->sectors[s];
        }
        model->table = copy;
    }
    for (int i = 0; casts.texts != nullptr && i < casts.textCount; ++i) {
        texts[i].lines = nullptr;
        const TEXTDATA *t = casts.texts[i];
        if (t == nullptr) continue;
        texts[i] = *t;
        // Cleared straight after the whole-record copy: if the allocation below fails, the backup
        // must not point at the live cast's lines, which releaseBackups would free.
        texts[i].lines = nullptr;
        const int32_t n = t->lineCount > 0 ? t->lineCount : 0;
        char **lines = pzload::zeroedArray<char *>(int64_t{n} + 1);
        if (lines == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
        texts[i].lines = lines;
        // Stores the clamped count, so that the number matches the table just allocated even when
        // the cast had a negative one.
        texts[i].lineCount = n;
        // A 32-bit text's lines hold zero bytes inside their characters.
        const bool wide = (static_cast<uint32_t>(t->style) & 0x80000000u) != 0;
        for (int l = 0; t->lines != nullptr && l < n; ++l) {
            if (t->lines[l] == nullptr) continue;
            lines[l] = pzload::lineCopy(t->lines[l], wide);
            if (lines[l] == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
        }
    }
    // Gathers scattered records into one array by index: record 3 goes to offset 3 * size, and a
    // missing record leaves its slot zero. The copy is flat, so pointers inside a record still
    // lead to the live data.
    auto copyAll = [](void *out, void *const *table, int32_t count, size_t size) {
        for (int i = 0; table != nullptr && i < count; ++i) {
            if (table[i] != nullptr) memcpy(static_cast<char *>(out) + size * i, table[i], size);
        }
    };
    copyAll(cameraBackup, reinterpret_cast<void *const *>(casts.cameras), casts.cameraCount,
            sizeof(CAMERADATA));
    copyAll(lightBackup, reinterpret_cast<void *const *>(casts.lights), casts.lightCount,
            sizeof(LIGHTDATA));
    copyAll(soundBackup, reinterpret_cast<void *const *>(casts2.sounds), casts2.soundCount,
            sizeof(SOUNDDATA));
    return ERR_OK;
}

void CPlayer::InitTextCast() {
    for (int i = 0; casts.texts != nullptr && i < casts.textCount; ++i) {
        TEXTDATA *t = casts.texts[i];
        if (t == nullptr) continue;
        // Copies the low style byte into the next one: 0x02 becomes 0x0202. Bits already set there
        // stay.
        t->style |= (t->style & 0xFF) << 8;
        SetTextSize(t);
    }
}

// Measures a text with the stage's font functions and stores its width, height and line pitch.
// Without a stage the stored sizes stay as they are.
void CPlayer::SetTextSize(TEXTDATA *t) {
    if (stage == nullptr) return;
    int widest = 0;
    for (int l = 0; t->lines != nullptr && l < t->lineCount; ++l) {
        const int w = t->lines[l] != nullptr ? GetTextWidth(t, t->lines[l]) : 0;
        // The per-line widths are optional; the widest line is found with or without them.
        if (t->lineWidths != nullptr) t->lineWidths[l] = w;
        if (w > widest) widest = w;
    }
    if ((static_cast<uint32_t>(t->style) & kStyleWideFlags) == 0) t->width = widest;
    const int64_t gap = t->value22;
    const int64_t pitch = stage->GetFontHeight(static_cast<unsigned>(codePage), t) + gap;
    // The gap counts only between lines: three lines of font height 20 with gap 4 have a pitch of
    // 24 and a height of 68. The sum is made in 64 bits and clamped below.
    const int64_t height = int64_t{t->lineCount} * pitch - gap;
    t->height = static_cast<int32_t>(height > INT32_MAX   ? INT32_MAX
                                     : height < INT32_MIN ? INT32_MIN
                                                          : height);
    // Slanted letters reach past the measured width, so a quarter of the pitch is added: 6 for a
    // pitch of 24.
    if ((t->style & kStyleItalic) != 0) t->width += static_cast<int32_t>(pitch >> 2);
    t->pitch = static_cast<int32_t>(pitch);
}

int CPlayer::GetTextWidth(TEXTDATA *t, char *string) {
    return stage != nullptr ? stage->GetFontWidth(static_cast<unsigned>(codePage), t, string) : 0;
}

int CPlayer::GetTextHeight(int index) {
    if (stage == nullptr || index < 0 || index >= casts.textCount || casts.texts == nullptr ||
        casts.texts[index] == nullptr)
        return 0;
    return stage->GetFontHeight(static_cast<unsigned>(codePage), casts.texts[index]);
}

// Loads queued packages before drawing, so the cast and render records change between frames and
// not during one.
int32_t CPlayer::RenderStage() {
    if (packageQueueCount > 0) {
        bool rebuild = false;
        for (int i = 0; i < packageQueueCount && i < kPzPackageQueueSize; ++i) {
            // The first failed package ends the loading; the ones behind it are dropped, as the
            // whole queue is freed below.
            if (LoadCabinet(packageQueue[i], &rebuild) != ERR_OK) break;
        }
        for (int i = 0; i < packageQueueCount && i < kPzPackageQueueSize; ++i)
            pzload::release(packageQueue[i]);
        packageQueueCount = 0;
        // Set through LoadCabinet. The old render records are released before new ones are built,
        // and the stage is told of the new table only when building it worked.
        if (rebuild) {
            ReleaseRenderScore();
            if (InitializeTrack() == ERR_OK && stage != nullptr)
                stage->EXChangeRenderScore(renderScoreCount, renderScores, true);
        }
        MakeScore();
    }
    return RenderStageView();
}

int32_t CPlayer::RenderStageView() {
    // Without a started project there is nothing to render or measure: the host bridge runs
    // frames after a failed start too.
    if (projectReady == 0) {
        ++renderCount;
        return ERR_OK;
    }
    if (rateFrameCount < kRateFrames) {
        ++rateFrameCount;
    } else {
        const uint32_t now = PZGetTime();
        const int32_t elapsed = later(static_cast<uint32_t>(rateTime), now);
        // Ten calls in 400 ms give 25. Skipped frames count too, because this runs before the skip
        // test. An elapsed time of 0 keeps the previous rate rather than dividing by it.
        if (elapsed != 0) measuredFrameRate = 10000.0f / static_cast<float>(elapsed);
        rateTime = static_cast<int32_t>(now);
        rateFrameCount = 1;
    }
    int32_t result = ERR_OK;
    // While skips are pending the frame is only counted; FrameTimeWait takes skipCount down.
    if (skipCount < 1) {
        // In screen modes above 1 the drawn frame is marked as not presented, so FlipStageView
        // does not flip it.
        frameNotPresented = screenMode > 1 ? 1 : 0;
        skipCount = 0;
        if (stage == nullptr || stage->EXRenderStageView(viewports, noClear, 0, screenMode) != 0)
            result = PZ_LOAD_ERROR(ERR_RENDER);
    }
    ++renderCount;
    return result;
}

int CPlayer::FlipStageView() {
    if (frameNotPresented == 0 && stage != nullptr) stage->EXFlipStageView(flipOption);
    // Runs for skipped frames as well, so picking goes on while nothing is presented.
    CheckCastPick(instance);
    return 0;
}

int CPlayer::PaintStage(void *context) {
    if (stage != nullptr) stage->EXPaintStageView(context, 1);
    return 0;
}

// Does no sleeping itself, despite its name: it works out when the next frame is due, decides how
// many frames to skip and stores the frame's time in lastFrameTime.
void CPlayer::FrameTimeWait(void (*messagePump)()) {
    const int32_t interval = frameInterval > 0 ? frameInterval : 1;
    uint32_t due = static_cast<uint32_t>(lastFrameTime) + static_cast<uint32_t>(interval);
    // Called before the clock is read, so time spent handling messages counts as lateness.
    if (messagePump != nullptr) messagePump();
    if (frameSkipEnabled != 0) {
        if (skipCount != 0) {
            // The last pending skip is used up here, so the next frame is drawn and may be flipped
            // again.
            if (--skipCount == 0) frameNotPresented = 0;
            if (skipRemainder > 0) {
                if (skipRemainder < interval) {
                    // Pulls the due time forward by the lateness that did not fill a whole frame:
                    // with last 1120, interval 33 and remainder 21, the frame is due at 1133
                    // instead of 1153.
                    due = due - static_cast<uint32_t>(skipRemainder) + 1;
                    skipRemainder = 0;
                } else {
                    skipRemainder -= interval;
                }
            }
        } else {
            const uint32_t now = PZGetTime();
            // A lastFrameTime of 0 counts as having no earlier frame to be late against.
            if (lastFrameTime != 0 && later(due, now) > 0) {
                const int32_t late = later(static_cast<uint32_t>(lastFrameTime), now);
                // Lateness runs from the last frame, not from the due time: last 1000, interval 33
                // and now 1120 give 120 ms, so 3 skips and a remainder of 21. Past the due time
                // there is at least one skip.
                skipCount = late / interval;
                if (skipLimit > 0 && skipCount > skipLimit) skipCount = skipLimit;
                skipRemainder = skipCount > 0 ? late % interval : 0;
                frameNotPresented = 1;
            }
        }
    }
    const uint32_t now = PZGetTime();
    // On time, the due time is kept, so the rhythm does not drift with small timing differences;
    // when late, counting restarts from now. Across the wrap, due 0xFFFFFFF0 and now 0x10 differ
    // by 32, so now still counts as later.
    lastFrameTime = static_cast<int32_t>(later(due, now) > 0 ? now : due);
}

// Tears down in reverse: sounds, render records and stage objects first, then the contents they
// were made from, and the stage view after those. Each ready flag is cleared with its part, so a
// second call does not undo that part again.
void CPlayer::ReleaseProject() {
    dropStream();
    if (projectReady != 0) {
        if (PZ_NEIGHBOUR_PRESENT(&CPlayer::ReleaseSoundCast)) ReleaseSoundCast();
        if (PZ_NEIGHBOUR_PRESENT(&CPlayer::ReleaseMidi)) ReleaseMidi();
        // Must come before ReleaseContents, because it finds the sound objects by walking the
        // scores and the sound casts.
        ReleaseSound();
        ReleaseRenderScore();
        if (stage != nullptr) stage->EXDeleteStageObject(false, true);
        projectReady = 0;
    } else {
        // A start that failed part way may have built the records.
        ReleaseRenderScore();
    }
    if (contentsLoaded != 0) ReleaseContents();
    contentsLoaded = 0;
    releaseBackups();
    // Packages queued but not yet loaded by RenderStage still own their entries.
    for (int i = 0; i < packageQueueCount && i < kPzPackageQueueSize; ++i)
        pzload::release(packageQueue[i]);
    packageQueueCount = 0;
    if (stageReady != 0) {
        if (stage != nullptr) stage->EXReleaseStageView();
        stageReady = 0;
    }
    pzload::release(delayedTable);
    delayedCount = 0;
    finishCallback = nullptr;
    finishData = nullptr;
}

void CPlayer::ReleaseSound() {
    if (!PZ_NEIGHBOUR_PRESENT(&CPlayer::ReleaseSoundObject)) return;
    for (int s = 0; scores != nullptr && s < scoreCount; ++s) {
        for (int t = 0; scores[s].tracks != nullptr && t < scores[s].trackCount; ++t) {
            TRACK &track = scores[s].tracks[t];
            ReleaseSoundObject(track.sound);
            // Cleared so that nothing later finds the released object through the track.
            track.sound = nullptr;
        }
    }
    for (int c = 0; casts2.sounds != nullptr && c < casts2.soundCount; ++c) {
        if (SOUNDDATA *sound = casts2.sounds[c]) {
            ReleaseSoundObject(sound->soundObject);
            sound->soundObject = nullptr;
        }
    }
}

// Drops only the bulky arrays of a cast and keeps its record, so indices and table entries stay
// valid. Kind 0 is a model, 1 a texture and 2 a bitmap; an index out of range or an empty slot is
// ignored.
void CPlayer::ReleaseCastDataForSaveMemory(int kind, int index) {
    if (index < 0) return;
    if (kind == 1 || kind == 2) {
        BMPDATA **table = kind == 1 ? casts.textures : casts.bitmaps;
        const int32_t count = kind == 1 ? casts.textureCount : casts.bitmapCount;
        if (table == nullptr || index >= count || table[index] == nullptr) return;
        pzload::release(table[index]->pixels);
        // Keeps the size in step with the freed pixels.
        table[index]->pixelSize = 0;
    } else if (kind == 0) {
        MODELDATA *m = modelOf(index);
        if (m == nullptr) return;
        pzload::release(m->vertices);
        pzload::release(m->polygons);
        pzload::release(m->polygonSectors);
        pzload::release(m->mergeFlags);
    }
}

// `player` is the instance ProjectInit passed to the stage; kind 1 asks for a texture, any other
// kind for a bitmap.
void LoadExternalCB(int kind, int index, void *player) {
    static_cast<CPlayer *>(player)->LoadExternalBitmap(index, kind == 1);
}

void ReleaseCastDataForSaveMemoryCB(int kind, int index, void *player) {
    static_cast<CPlayer *>(player)->ReleaseCastDataForSaveMemory(kind, index);
}

// delayedItem counts from one, so 1 asks for item 0. The loaded size and pixels are written
// straight into the stage's record.
int32_t LoadDelayPixDataCB(BMPDATA *record, void *player) {
    // The load's own result: a failed load marks the cast failed in the stage.
    return static_cast<CPlayer *>(player)->LoadDelayedData(record->delayedItem - 1,
                                                           &record->pixelSize, &record->pixels);
}
