// The media calls' recording double (see media_double.h): the player's MIDI position.
#include "tests/content/script/media_double.h"

#include "content/player/pz_player.h"

namespace tavi::test::content {

namespace {
MediaDouble *g_current = nullptr;
}

MediaDouble::MediaDouble() { g_current = this; }

MediaDouble::~MediaDouble() {
    if (g_current == this) g_current = nullptr;
}

MediaDouble *MediaDouble::current() { return g_current; }

}  // namespace tavi::test::content

using tavi::test::content::MediaDouble;

int CPlayer::MIDIPosition(int flag, uint32_t *out) {
    MediaDouble *d = MediaDouble::current();
    if (d == nullptr) return 0;
    d->calls.push_back("MIDIPosition(" + std::to_string(flag) + ")");
    if (!d->midiOpen) return 0;
    *out = d->midiPosition;
    return 1;
}
