// Movie objects and the stage's movie services: open counting, stop requests, the picture's
// texture and background tiling on top of the platform's operations, and the EXAVI services
// through which scripts and movie event tracks drive movies by cast index.
#include "content/stage/pz_movie.h"

#include <cstdlib>

#include "content/stage/pz_cast.h"
#include "content/stage/pz_stage.h"

namespace {

// The first tile position, from `start` in steps of `step`, whose far edge (`edge` past it) lies
// past 0. The offsets come from content: walking up to it one tile at a time could take billions
// of steps.
int64_t firstShownTile(int64_t start, int64_t edge, int64_t step) {
    if (edge + start > 0) return start;
    return start + ((-edge - start) / step + 1) * step;
}

}  // namespace

CMovie::~CMovie() { delete movieTexture; }

int CMovie::MovieOpen() {
    openFailed = 0;
    // An open movie is only counted: asking the platform again would open a second stream over
    // the first, which no close could reach any more.
    if (state != kMovieNone) {
        ++openCount;
        return 1;
    }
    if (OpenRequest()) {
        ++openCount;
        return 1;
    }
    MovieRelease();
    return 0;
}

void CMovie::MovieClose() {
    if (openCount > 0 && --openCount > 0) return;
    MovieRelease();
    delete movieTexture;
    movieTexture = nullptr;
}

void CMovie::PlayStop() {
    if (state == kMoviePlaying) state = kMovieStopRequested;
    paused = 0;
}

void CMovie::RenderMovieStage(RECT *rect) {
    if (state < kMoviePlaying) return;
    RenderMovie();
    BltBackBuffer(rect);
}

CTexture *CMovie::GetMovieTexture() {
    if (!movieTexture) {
        const bool autoStart = record && record->bytes[kMovieAutoStartByte] != 0;
        // Only a closed movie is opened here; one the script opened keeps its stream.
        if (autoStart && !openFailed && state == kMovieNone && !OpenRequest()) {
            MovieRelease();
            openFailed = 1;
        }
        if (state == kMovieOpening) WaitOpen();
        if (state < kMovieOpen) {
            openFailed = 1;
            return nullptr;
        }
        movieTexture = CreateCTexture();
        // Without a texture there is no picture to start for; the next request tries again.
        if (!movieTexture) return nullptr;
        movieTexture->CreateMovieTexture(stage, this);
        if (autoStart) PlayStart();
    }
    if (state < kMovieOpen) return nullptr;
    RenderMovie();
    return state >= kMovieOpen ? BltTexture() : nullptr;
}

void CMovie::RenderBackMovie(STAGEVIEWPORT *viewport, float fx, float fy) {
    if (state < kMoviePlaying || !viewport) return;
    RenderMovie();
    const int64_t w = stage ? stage->screenWidth : 0;
    const int64_t h = stage ? stage->screenHeight : 0;
    // A movie without a picture has no tile size: stepping by it would never end.
    if (w <= 0 || h <= 0 || tileWidth <= 0 || tileHeight <= 0) return;
    const int64_t dx =
        saturateToInt(static_cast<double>(w) * fx * static_cast<double>(viewport->bgScrollX)) % w;
    const int64_t dy = saturateToInt(static_cast<double>(h) * fy) % h;
    const RECT &r = viewport->screenRect;
    const int64_t y0 = firstShownTile(int64_t{viewport->bgOffsetY} - dy, r.bottom, tileHeight);
    const int64_t x0 = firstShownTile(int64_t{viewport->bgOffsetX} - dx, r.right, tileWidth);
    for (int64_t y = y0; y < h; y += tileHeight) {
        for (int64_t x = x0; x < w; x += tileWidth) {
            RECT moved{clampToInt32(r.left + x), clampToInt32(r.top + y), clampToInt32(r.right + x),
                       clampToInt32(r.bottom + y)};
            BltBackBuffer(&moved);
        }
    }
}

void ModifyMovie(CMovie *movie, MOVIEDATA *record) {
    if (!movie || !record) return;
    movie->frameDone = 0;
    if (record->changed) {
        movie->ChangeMovieProperty(record);
        record->changed = 0;
    }
    if (movie->needsUpdate) movie->RenderMovie();
}

void SuspendMovie(CMovie *movie) {
    if (!movie) return;
    if (movie->state == kMoviePlaying) movie->resume = 1;
    movie->ForceStop();
    movie->ReleaseMovieTexture();
}

// ---- The stage's services ----

CMovie *CStage::movieAt(int cast) const {
    // The table has one entry more than its count: the player's inline movie.
    const MOVIEDATA *record = recordAt(casts.movies, casts.movieCount + 1, cast);
    return record ? static_cast<CMovie *>(record->movieObject) : nullptr;
}

int CStage::EXAVIInlineOpen(int cast) {
    CMovie *m = movieAt(cast);
    return m ? m->MovieOpen() : 0;
}

int CStage::EXAVIControl(int cast, int command) {
    CMovie *m = movieAt(cast);
    if (!m) return 0;
    switch (command) {
        case kMovieLoopOn:
        case kMovieLoopOff:
            // The record's loop byte is what the platform applies (at the next update, through
            // the changed byte); the movie's own byte is the state the platform was given.
            if (m->record) {
                m->record->bytes[kMovieLoopByte] = command == kMovieLoopOn ? 1 : 0;
                m->record->changed = 1;
            }
            return 1;
        case kMovieClose:
            m->MovieClose();
            return 1;
        default:
            break;
    }
    if (m->state == kMovieNone) return 0;
    switch (command) {
        case kMoviePlay:
            m->PlayStart();
            break;
        case kMoviePauseOrResume:
            if (m->state == kMoviePlaying) {
                m->PlayStop();
                m->paused = 1;
            } else if (m->paused) {
                m->PlayStart();
            }
            break;
        case kMovieStop:
            m->PlayStop();
            break;
        case kMovieSeekStart:
            m->Seek(m->startPosition);
            break;
        case kMovieRewind:
            m->Seek(0);
            break;
        case kMoviePause:
            if (m->state == kMoviePlaying) {
                m->PlayStop();
                m->paused = 1;
            }
            break;
        default:
            break;
    }
    return 1;
}

int CStage::EXSetAVIPriority(int cast, int priority) {
    CMovie *m = movieAt(cast);
    if (!m || !m->record || priority < 0 || priority > kMoviePriorityMax) return 0;
    moviePriority(m->record) = priority;
    return 1;
}

int CStage::EXAVIInlineSeekFrame(int cast, int frame) {
    CMovie *m = movieAt(cast);
    if (!m) return 0;
    // A frame number from content times a duration of up to 63 bits: saturate, do not wrap.
    const int64_t d = m->frameDuration;
    int64_t position;
    if (__builtin_mul_overflow(static_cast<int64_t>(frame), d, &position))
        position = (frame < 0) != (d < 0) ? INT64_MIN : INT64_MAX;
    m->Seek(position);
    return 1;
}

int CStage::EXAVIInlineSeekSecond(int cast, int milliseconds) {
    CMovie *m = movieAt(cast);
    if (!m) return 0;
    m->Seek(static_cast<int64_t>(milliseconds) * kMovieUnitsPerMs);
    return 1;
}

int CStage::EXGetAVICurrentPos(int cast, int *frame, int *milliseconds) {
    int f = 0, t = 0;
    CMovie *m = movieAt(cast);
    if (m && m->state >= kMovieOpen) {
        int64_t p = 0;
        const int ok = m->GetCurentTime(&p);
        if (!ok) p = 0;
        if (m->frameDuration > 0) f = clampToInt32(p / m->frameDuration);
        t = ok ? clampToInt32(p / kMovieUnitsPerMs) : 0;
    }
    if (frame) *frame = f;
    if (milliseconds) *milliseconds = t;
    return m ? 1 : 0;
}

int CStage::EXAVIStatus(int cast, int *ended) {
    CMovie *m = movieAt(cast);
    if (ended) *ended = 0;
    if (!m) return 0;
    if (m->ended) {
        m->ended = 0;
        if (ended) *ended = 1;
    }
    switch (m->state) {
        case kMovieNone:
            return 1;
        case kMovieOpening:
            return 3;
        case kMovieOpen:
            return 4;
        case kMoviePlaying:
            return 5;
        default:
            return 6;
    }
}

int CStage::EXGetMovieLengthMSecond(int cast) {
    CMovie *m = movieAt(cast);
    return m ? m->GetLengthMSecond() : 0;
}

int CStage::EXGetMovieLengthFrame(int cast) {
    CMovie *m = movieAt(cast);
    return m ? m->GetLengthFrame() : 0;
}

void CStage::CheckMP3SoundLoop(int cast) {
    CMovie *m = movieAt(cast);
    if (m && m->released) m->RenderMovie();
}

int CStage::EXSetAVIInlineScreen(int cast, int left, int top, int right, int bottom) {
    if (!movieAt(cast)) return 0;
    if (!inlineMovieScreen) {
        inlineMovieScreen = static_cast<RECT *>(calloc(1, sizeof(RECT)));
        if (!inlineMovieScreen) return 0;
    }
    *inlineMovieScreen = RECT{left, top, right, bottom};
    return 1;
}
