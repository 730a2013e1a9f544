// Movie casts on the stage: the platform-independent movie object and the stage's movie services.
//
// A movie cast is a timed media stream (picture and sound, or sound only) that scripts open,
// play, pause, seek and query, that can feed a texture and that can tile a viewport's background.
// `CMovie` keeps the playback state and timing, counts opens, owns the movie texture and runs the
// loops that do not depend on the platform; a platform derives it and supplies the pure
// operations (the host bridge's `CMovie_Android` plays the sound track through Java and draws no
// picture). The stage makes one movie object per movie record through `CreateCMovie` and
// addresses movies by movie cast index in its `EXAVI` services (pz_stage.h).
//
// Times are 64-bit counts of 100-nanosecond units: 10,000 per millisecond.
//
// State: 0 none, 1 opening (a platform that opens asynchronously), 2 open, 3 playing, 4 stop
// requested (the platform stops at its next frame), 5 stopped. A release returns to 0.
#pragma once

#include <cstdint>

#include "content/base/cast_records.h"
#include "content/base/pz_port.h"

class CStage;
class CTexture;
struct STAGEVIEWPORT;

// Fields of the movie cast record that the movie reads, by the loader's field names.
constexpr int kMovieLoopByte = 0;       // MOVIEDATA::bytes[0] (tag 22): loop
constexpr int kMovieAutoStartByte = 1;  // MOVIEDATA::bytes[1] (tag 19): automatic start
constexpr int kMovieSourceByte = 2;     // MOVIEDATA::bytes[2] (tag 20): source byte
inline int32_t &movieVolume(MOVIEDATA *m) { return m->value3; }      // hundredths of a decibel
inline int32_t &moviePriority(MOVIEDATA *m) { return m->value4; }    // movie layer 0 to 4
inline int32_t &movieSourceWord(MOVIEDATA *m) { return m->value5; }  // source word

// Movie layers the stage's passes draw; a movie of priority 4 is kept but never drawn by them.
constexpr int kMoviePriorityMax = 4;

enum MovieState : int32_t {
    kMovieNone = 0,
    kMovieOpening = 1,
    kMovieOpen = 2,
    kMoviePlaying = 3,
    kMovieStopRequested = 4,
    kMovieStopped = 5,
};

// 100-ns units per millisecond, and the frame duration of 30 frames a second.
constexpr int64_t kMovieUnitsPerMs = 10000;
constexpr int64_t kMovieDefaultFrameDuration = 333000;

// Playback commands of CStage::EXAVIControl.
enum MovieCommand : int {
    kMoviePlay = 0,
    kMoviePauseOrResume = 1,
    kMovieStop = 2,
    kMovieSeekStart = 3,
    kMovieRewind = 4,
    kMovieLoopOn = 5,
    kMovieLoopOff = 6,
    kMovieClose = 7,
    kMoviePause = 8,
};

class CMovie {
  public:
    CMovie() = default;
    CMovie(const CMovie &) = delete;
    CMovie &operator=(const CMovie &) = delete;

    virtual void ReleaseMovieTexture() {}
    virtual void RemakeMovieTexture() {}
    // Closes the platform's stream and clears the playback fields (stage, record and texture
    // stay); sets the released byte.
    virtual void MovieRelease() = 0;
    // Starts opening the record's file: 1 once open (or opening), 0 when it cannot be.
    virtual int OpenRequest() = 0;
    virtual void WaitOpen() = 0;
    // Takes a changed record (releasing the stream opened for the old one) and applies its loop
    // and volume to an open stream.
    virtual void ChangeMovieProperty(MOVIEDATA *record) = 0;
    virtual void PlayStart() = 0;
    virtual void ForceStop() = 0;
    virtual void Seek(int64_t position) = 0;
    // The position now; 0 (position untouched) when there is none.
    virtual int GetCurentTime(int64_t *position) = 0;
    virtual int GetLengthMSecond() = 0;
    virtual int GetLengthFrame() = 0;
    virtual void RenderMovieSub() = 0;
    // The per-frame step of the platform: end reports and stop requests.
    virtual void RenderMovie() = 0;
    // The texture showing the current picture; null when there is none.
    virtual CTexture *BltTexture() = 0;
    virtual void BltBackBuffer(RECT *rect) = 0;
    // Tiles the picture over the window as the viewport's background, shifted by the two
    // factors (0 to 1 of a turn). A zero tile or window size draws nothing.
    virtual void RenderBackMovie(STAGEVIEWPORT *viewport, float fx, float fy);
    // Deletes the movie texture.
    virtual ~CMovie();

    // Opens the movie once more: 1 and the open count raised, or 0 after a release.
    int MovieOpen();
    // Undoes one open; the last one releases the movie and deletes its texture.
    void MovieClose();
    // A playing movie is asked to stop; the paused byte is cleared.
    void PlayStop();
    // From state 3 on: the frame step, then the picture into `rect`.
    void RenderMovieStage(RECT *rect);
    // The texture to draw the current picture with, opening and starting the movie first when
    // its record asks for automatic start; null when there is no picture.
    CTexture *GetMovieTexture();

    CStage *stage = nullptr;
    MOVIEDATA *record = nullptr;
    int32_t state = kMovieNone;
    CTexture *movieTexture = nullptr;  // owned
    int32_t tileWidth = 0;             // the picture's size in pixels; 0 without a picture
    int32_t tileHeight = 0;
    int32_t openCount = 0;
    int64_t startPosition = 0;
    int64_t frameDuration = 0;
    uint8_t paused = 0;      // a pause request stopped the playing movie
    uint8_t released = 0;    // set by the platform's release
    uint8_t loop = 0;        // the loop state the platform was given
    uint8_t openFailed = 0;  // opening for a texture failed
    uint8_t ended = 0;       // the platform reported the end; taken by EXAVIStatus
    float scale[3] = {1.0f, 1.0f, 1.0f};
    // The stage's bookkeeping: cleared before each frame's updates; asks the per-frame update for
    // RenderMovie; set when a surface loss stopped a playing movie.
    uint8_t frameDone = 0;
    uint8_t needsUpdate = 0;
    uint8_t resume = 0;
};

// The stage's per-frame update of one movie: applies a changed record (clearing the record's
// changed byte) and runs the frame step when the movie asks for it.
void ModifyMovie(CMovie *movie, MOVIEDATA *record);
// Before the surface goes: a playing movie is marked for resuming, stopped, and drops its texture.
void SuspendMovie(CMovie *movie);
