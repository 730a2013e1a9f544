// Movie event tracks: the command word of a type-14 track's event element, decoded into the
// stage's movie services. The four top bits are independent steps, taken in this order: open or
// close, transport, loop, seek.
#include <cstdint>

#include "content/player/pz_event_word.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_movie.h"
#include "content/stage/pz_stage.h"

void CPlayer::AviControll(int cast, POINT command) {
    if (!stage) return;
    const uint32_t word = static_cast<uint32_t>(command.x);
    if (word & pzevent::kOpen) {
        if (word & pzevent::kClose)
            stage->EXAVIControl(cast, kMovieClose);
        else
            stage->EXAVIInlineOpen(cast);
    }
    if (word & pzevent::kTransport) {
        switch (word & pzevent::kTransportMask) {
            case pzevent::kTransportPlay:
                stage->EXAVIControl(cast, kMoviePlay);
                break;
            case pzevent::kTransportStop:
                stage->EXAVIControl(cast, kMovieStop);
                break;
            case pzevent::kTransportPause:
                stage->EXAVIControl(cast, kMoviePauseOrResume);
                break;
            default:
                break;
        }
    }
    if (word & pzevent::kLoop) {
        // The movie table has one entry more than its count: the inline movie.
        MOVIEDATA *record = recordAt(casts.movies, casts.movieCount + 1, cast);
        if (record) {
            record->bytes[kMovieLoopByte] = (word & pzevent::kLoopOff) ? 0 : 1;
            // The stage hands a changed record to its movie at the next update; without this an
            // open movie would never get the new loop state.
            record->changed = 1;
        }
    }
    if (word & pzevent::kSeek) {
        if (word & pzevent::kSeekFrame)
            stage->EXAVIInlineSeekFrame(cast, command.y);
        else
            stage->EXAVIInlineSeekSecond(cast, command.y);
    }
}
