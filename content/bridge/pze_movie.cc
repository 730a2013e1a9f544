// Movie casts through Java's sound calls: open, play, pause, seek, loop and volume of the one
// sound object of a movie, its end report and its length.
#include "content/bridge/pze_movie.h"

#include <algorithm>
#include <new>

#include "content/base/pz_andr_func.h"
#include "content/base/pze_instance.h"
#include "content/stage/pz_stage.h"

// The stage is set first because `java` looks through it. No sound is opened yet; that waits for
// OpenRequest.
CMovie_Android::CMovie_Android(CStage *stageIn, MOVIEDATA *recordIn) {
    stage = stageIn;
    ChangeMovieProperty(recordIn);
}

CMovie_Android::~CMovie_Android() { MovieRelease(); }

// Null when the stage, its instance or the callbacks are missing. Each operation tests for that
// and then does nothing.
CPZAndrFunc *CMovie_Android::java() const {
    return stage && stage->instance ? stage->instance->callbacks : nullptr;
}

void CMovie_Android::MovieRelease() {
    // The sound is forgotten even when Java cannot be reached to close it. The record is kept, so
    // OpenRequest can open the movie again.
    if (sound) {
        if (CPZAndrFunc *j = java()) j->SoundClose(sound);
        sound = nullptr;
    }
    state = kMovieNone;
    tileWidth = tileHeight = 0;
    openCount = 0;
    startPosition = 0;
    frameDuration = kMovieDefaultFrameDuration;
    paused = loop = openFailed = ended = 0;
    needsUpdate = 0;
    released = 1;
}

int CMovie_Android::OpenRequest() {
    CPZAndrFunc *j = java();
    if (!record || !record->path || record->path[0] == '\0' || !j) return 0;
    // A second request closes the old sound first, since a movie holds just one.
    if (sound) MovieRelease();
    sound = j->SoundOpen(record->path);
    if (!sound) return 0;
    state = kMovieOpen;
    // Without a picture nothing else runs the frame step, so the stage's update does it.
    needsUpdate = 1;
    // With the record unchanged, this call only sends its loop flag and volume to the new sound.
    ChangeMovieProperty(record);
    return 1;
}

void CMovie_Android::ChangeMovieProperty(MOVIEDATA *recordIn) {
    if (recordIn != record) {
        // A different record closes the sound of the old one, so the settings below then have
        // nothing to act on until the next open.
        MovieRelease();
        record = recordIn;
    }
    CPZAndrFunc *j = java();
    if (!sound || !record || !j) return;
    const uint8_t wanted = record->bytes[kMovieLoopByte] != 0 ? 1 : 0;
    // The loop flag is sent only when it changes. MovieRelease resets it to 0, so a looping record
    // is sent again after each open.
    if (wanted != loop) {
        loop = wanted;
        j->SoundSetLoop(sound, wanted != 0);
    }
    // The function is weakly linked, so its address is null when nothing defines it.
    if (SoundDBtoVolume) j->SoundSetVolume(sound, SoundDBtoVolume(movieVolume(record)));
}

void CMovie_Android::PlayStart() {
    CPZAndrFunc *j = java();
    if (!sound || !j) return;
    j->SoundPlay(sound);
    state = kMoviePlaying;
}

// The sound stays open, so PlayStart can start it again.
void CMovie_Android::ForceStop() {
    CPZAndrFunc *j = java();
    if (!sound || !j) return;
    j->SoundStop(sound);
    state = kMovieStopped;
}

void CMovie_Android::Seek(int64_t position) {
    CPZAndrFunc *j = java();
    if (!sound || !j) return;
    // The division drops any part of a millisecond, and the clamp keeps a large 64-bit position
    // from wrapping in Java's int.
    j->SoundSeek(sound, clampToInt32(position / kMovieUnitsPerMs));
}

int CMovie_Android::GetCurentTime(int64_t *position) {
    CPZAndrFunc *j = java();
    if (!sound || !j || !position) return 0;
    *position = static_cast<int64_t>(j->SoundGetPosition(sound)) * kMovieUnitsPerMs;
    return 1;
}

int CMovie_Android::GetLengthMSecond() {
    CPZAndrFunc *j = java();
    if (!sound || !j) return 0;
    int d = j->SoundGetDuration(sound);
    // Only a duration of exactly 0 asks for the file's; a negative one becomes 0 below.
    if (d == 0 && record && record->path) d = j->SoundGetDurationOfFile(record->path);
    return std::max(d, 0);
}

int CMovie_Android::GetLengthFrame() {
    if (!sound || frameDuration <= 0) return 0;
    const double frameMs = static_cast<double>(frameDuration) / kMovieUnitsPerMs;
    // For example, 1000 ms at 40 ms a frame gives 25 frames.
    return saturateToInt(GetLengthMSecond() / frameMs);
}

void CMovie_Android::RenderMovie() {
    CPZAndrFunc *j = java();
    if (!sound || !j || state >= kMovieStopped) return;
    if (j->SoundGetPlayEnd(sound)) {
        // Clearing the report makes one end count once.
        j->SoundClearPlayEnd(sound);
        ended = 1;
    }
    if (state == kMovieStopRequested) {
        j->SoundPause(sound);
        state = kMovieStopped;
    }
}

CMovie *CreateCMovie(CStage *stage, MOVIEDATA *record) {
    // A record with both source fields at 0 has nothing to play.
    if (!record || (record->bytes[kMovieSourceByte] == 0 && movieSourceWord(record) == 0))
        return nullptr;
    return new (std::nothrow) CMovie_Android(stage, record);
}
