// The event words of MIDI tracks as the timeline plays them: each word opens or closes the
// track's MIDI piece, drives its transport, switches its looping and seeks it, in that order, by
// the MIDI operations of the sound layer.
#include "content/player/pz_event_word.h"
#include "content/player/pz_player.h"

namespace {

enum MidiCommand : int {
    kPlay = 0,
    kPause = 1,
    kStop = 2,
    kLoopOn = 5,
    kLoopOff = 6,
    kClose = 7,
    kPauseOnly = 8
};

}  // namespace

void CPlayer::MidiControll(int cast, POINT command) {
    // The MIDI operations belong to the sound layer, linked wherever a Java side plays sounds.
    if (!PZ_NEIGHBOUR_PRESENT(&CPlayer::MIDIControl) || !PZ_NEIGHBOUR_PRESENT(&CPlayer::MIDIOpen) ||
        !PZ_NEIGHBOUR_PRESENT(&CPlayer::MIDISeek))
        return;
    const uint32_t word = static_cast<uint32_t>(command.x);
    if ((word & pzevent::kOpen) != 0) {
        if ((word & pzevent::kClose) != 0) {
            MIDIControl(kClose);
        } else if (CastCheck(cast, kCastMidi)) {
            MIDIOpen(casts2.midis[cast]->tempPath);
        } else {
            // A track naming no MIDI piece opens nothing, and the MIDI sound it replaces goes.
            MIDIOpen(nullptr);
        }
    }
    if ((word & pzevent::kTransport) != 0) {
        switch (word & pzevent::kTransportMask) {
            case pzevent::kTransportPlay:
                MIDIControl(kPlay);
                break;
            case pzevent::kTransportStop:
                MIDIControl(kStop);
                break;
            case pzevent::kTransportPause:
                MIDIControl(kPause);
                break;
            default:
                MIDIControl(kPauseOnly);
                break;
        }
    }
    if ((word & pzevent::kLoop) != 0)
        MIDIControl((word & pzevent::kLoopOff) != 0 ? kLoopOff : kLoopOn);
    if ((word & pzevent::kSeek) != 0) MIDISeek(command.y);
}
