// Movie casts through Java: a movie plays its sound track only, with one Java sound object of
// the instance's callback interface, and shows no picture (its texture and back-buffer operations
// draw nothing). `CreateCMovie` is the stage's movie-object factory (content/stage/
// pz_stage_neighbours.h); the stage's EXAVI services drive the object (content/stage/pz_movie.h).
#pragma once

#include <jni.h>

#include "content/stage/pz_movie.h"

class CPZAndrFunc;

// Volume 0.0 to 1.0 of an attenuation in hundredths of a decibel; the sound layer defines it.
// Until it is linked in, movies leave the Java volume as it is.
float SoundDBtoVolume(int db) __attribute__((weak));

class CMovie_Android : public CMovie {
  public:
    CMovie_Android(CStage *stage, MOVIEDATA *record);
    ~CMovie_Android() override;

    void MovieRelease() override;
    int OpenRequest() override;
    void WaitOpen() override {}
    void ChangeMovieProperty(MOVIEDATA *record) override;
    void PlayStart() override;
    void ForceStop() override;
    // Seeks the sound to the position in milliseconds.
    void Seek(int64_t position) override;
    int GetCurentTime(int64_t *position) override;
    // The sound's duration, or the file's when the sound reports none; never negative.
    int GetLengthMSecond() override;
    int GetLengthFrame() override;
    void RenderMovieSub() override {}
    // Takes Java's end report into the ended byte, and pauses the sound on a stop request.
    void RenderMovie() override;
    CTexture *BltTexture() override { return nullptr; }
    void BltBackBuffer(RECT *) override {}

    jobject sound = nullptr;  // the Java sound object, null when none is open

  private:
    CPZAndrFunc *java() const;
};

// The stage's movie object for the record: null for a null record or when neither source field
// is set (or memory runs out).
CMovie *CreateCMovie(CStage *stage, MOVIEDATA *record);
