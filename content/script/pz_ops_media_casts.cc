// MIDI, listener and 3D-sound cast operations: each gives the cast's name and one integer word a
// script may keep there; deleting such a cast is not available. On an error the remaining
// operands are still read, so execution goes on at the next operation.
#include <string>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_castname.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_host.h"
#include "content/script/pz_script_ops.h"

using pzops::integerValue;
using pzops::textValue;

namespace {

constexpr int kWordSubCode = 16;
constexpr int kNameSubCode = 18;
constexpr int kDeleteSubCode = 19;

// The word of cast `cast` of `type`; null with the failure raised (0x90000020 for a missing cast,
// 0x88000002 for a 3D sound without a sound object).
int32_t *castWord(CScript *s, int type, int cast) {
    CPlayer *p = s->player;
    if (p == nullptr || !p->CastCheck(cast, type)) {
        s->SC_RAISE(kScErrInvalidCast);
        return nullptr;
    }
    switch (type) {
        case kCastMidi:
            return &p->casts2.midis[cast]->word;
        case kCastListener:
            return &p->casts2.listeners[cast]->scriptWord;
        default: {
            int32_t *word = ScriptPlayer3DSoundUserWord != nullptr
                                ? ScriptPlayer3DSoundUserWord(p, cast)
                                : nullptr;
            if (word == nullptr) s->SC_RAISE(kScErrInvalidOperation);
            return word;
        }
    }
}

std::string nameOf(CScript *s, int type, int cast) {
    CPlayer *p = s->player;
    if (p == nullptr || !p->CastCheck(cast, type)) {
        s->SC_RAISE(kScErrInvalidCast);
        return std::string();
    }
    return pzops::castNameOf(s, type, cast);
}

Variant wordCastFunc(CScript *s, int type) {
    const int cast = s->evalInt();
    switch (s->SCReadByte()) {
        case kWordSubCode: {
            const int32_t *word = castWord(s, type, cast);
            return integerValue(word != nullptr ? *word : 0);
        }
        case kNameSubCode:
            return textValue(nameOf(s, type, cast));
        default:
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
}

Variant wordCastProc(CScript *s, int type) {
    const int cast = s->evalInt();
    switch (s->SCReadByte()) {
        case kWordSubCode: {
            const int value = s->evalInt();
            if (int32_t *word = castWord(s, type, cast)) *word = value;
            break;
        }
        case kDeleteSubCode:
            s->SC_RAISE(kScErrNotImplemented);
            if (s->player == nullptr || !s->player->CastCheck(cast, type))
                s->SC_RAISE(kScErrInvalidCast);
            break;
        default:
            s->SC_RAISE(kScErrCode);
            break;
    }
    return integerValue(0);
}

}  // namespace

Variant OP_MidiCastFunc(CScript *s) { return wordCastFunc(s, kCastMidi); }
Variant OP_MidiCastProc(CScript *s) { return wordCastProc(s, kCastMidi); }
Variant OP_EarCastFunc(CScript *s) { return wordCastFunc(s, kCastListener); }
Variant OP_EarCastProc(CScript *s) { return wordCastProc(s, kCastListener); }
Variant OP_3DSoundCastFunc(CScript *s) { return wordCastFunc(s, kCastSound3D); }
Variant OP_3DSoundCastProc(CScript *s) { return wordCastProc(s, kCastSound3D); }
