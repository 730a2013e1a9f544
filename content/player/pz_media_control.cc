// The event words of MIDI tracks as the timeline plays them: each word opens or closes the
// track's MIDI piece, drives its transport, switches its looping and seeks it, in that order, by
// the MIDI operations of the sound layer.
#include "content/player/pz_player.h"

namespace {

constexpr int32_t kEventOpen = 0x10000000;
constexpr int32_t kEventClose = 0x08000000;
constexpr int32_t kEventTransport = 0x20000000;
constexpr int32_t kEventTransportMask = 0x06000000;
constexpr int32_t kEventStop = 0x02000000;
constexpr int32_t kEventPause = 0x04000000;
constexpr int32_t kEventLoop = 0x40000000;
constexpr int32_t kEventLoopOff = 0x01000000;
constexpr uint32_t kEventSeek = 0x80000000u;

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
    const int32_t word = command.x;
    if ((word & kEventOpen) != 0) {
        if ((word & kEventClose) != 0) {
            MIDIControl(kClose);
        } else if (CastCheck(cast, kCastMidi)) {
            MIDIOpen(casts2.midis[cast]->tempPath);
        } else {
            // A track naming no MIDI piece opens nothing, and the MIDI sound it replaces goes.
            MIDIOpen(nullptr);
        }
    }
    if ((word & kEventTransport) != 0) {
        switch (word & kEventTransportMask) {
            case 0:
                MIDIControl(kPlay);
                break;
            case kEventStop:
                MIDIControl(kStop);
                break;
            case kEventPause:
                MIDIControl(kPause);
                break;
            default:
                MIDIControl(kPauseOnly);
                break;
        }
    }
    if ((word & kEventLoop) != 0) MIDIControl((word & kEventLoopOff) != 0 ? kLoopOff : kLoopOn);
    if ((static_cast<uint32_t>(word) & kEventSeek) != 0) MIDISeek(command.y);
}
