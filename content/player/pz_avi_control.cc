// Movie event tracks: the command word of a type-14 track's event element, decoded into the
// stage's movie services. The four top bits are independent steps, taken in this order: open or
// close, transport, loop, seek.
#include <cstdint>

#include "content/player/pz_player.h"
#include "content/stage/pz_movie.h"
#include "content/stage/pz_stage.h"

namespace {

constexpr uint32_t kAviOpen = 0x10000000u;  // open, or close with kAviClose
constexpr uint32_t kAviClose = 0x08000000u;
constexpr uint32_t kAviTransport = 0x20000000u;  // by kAviTransportMask
constexpr uint32_t kAviTransportMask = 0x06000000u;
constexpr uint32_t kAviTransportPlay = 0x00000000u;
constexpr uint32_t kAviTransportStop = 0x02000000u;
constexpr uint32_t kAviTransportPause = 0x04000000u;  // pause or resume; the fourth does nothing
constexpr uint32_t kAviLoop = 0x40000000u;            // on unless kAviLoopOff
constexpr uint32_t kAviLoopOff = 0x01000000u;
constexpr uint32_t kAviSeek = 0x80000000u;  // to milliseconds, or a frame with kAviSeekFrame
constexpr uint32_t kAviSeekFrame = 0x00800000u;

}  // namespace

void CPlayer::AviControll(int cast, POINT command) {
    if (!stage) return;
    const uint32_t word = static_cast<uint32_t>(command.x);
    if (word & kAviOpen) {
        if (word & kAviClose)
            stage->EXAVIControl(cast, kMovieClose);
        else
            stage->EXAVIInlineOpen(cast);
    }
    if (word & kAviTransport) {
        switch (word & kAviTransportMask) {
            case kAviTransportPlay:
                stage->EXAVIControl(cast, kMoviePlay);
                break;
            case kAviTransportStop:
                stage->EXAVIControl(cast, kMovieStop);
                break;
            case kAviTransportPause:
                stage->EXAVIControl(cast, kMoviePauseOrResume);
                break;
            default:
                break;
        }
    }
    if (word & kAviLoop) {
        // The movie table has one entry more than its count: the inline movie.
        MOVIEDATA *record =
            casts.movies && cast >= 0 && cast <= casts.movieCount ? casts.movies[cast] : nullptr;
        if (record) {
            record->bytes[kMovieLoopByte] = (word & kAviLoopOff) ? 0 : 1;
            // The stage hands a changed record to its movie at the next update; without this an
            // open movie would never get the new loop state.
            record->changed = 1;
        }
    }
    if (word & kAviSeek) {
        if (word & kAviSeekFrame)
            stage->EXAVIInlineSeekFrame(cast, command.y);
        else
            stage->EXAVIInlineSeekSecond(cast, command.y);
    }
}
