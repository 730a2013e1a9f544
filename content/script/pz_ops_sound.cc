// The script's sound operations: statements and functions on sound casts and on wave tracks
// (one table of sub-opcodes shared by both forms), the project's audio format and levels, and the
// CD-audio operations, which this platform does not have. Operands are always read in full before
// the target is checked, so that a refused operation leaves the code position where the next
// statement begins.
#include <cstring>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_castname.h"
#include "content/script/pz_ops_track.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

using pzops::booleanValue;
using pzops::integerValue;
using pzops::textValue;

namespace {

constexpr int kTrackSound3D = 11;
constexpr int kTrackSoundEx = 12;
constexpr int kVolumeSilent = -10000;

enum class Form { kCast, kTrack };

// Sub-opcodes whose statement reads a value (cast form; the track form reads one for all but the
// transport and reset sub-opcodes).
bool castStatementReadsValue(int sub) {
    switch (sub) {
        case 16:
        case 35:
        case 36:
        case 37:
        case 38:
        case 41:
        case 43:
        case 45:
            return true;
        default:
            return false;
    }
}

bool trackStatementReadsValue(int sub) {
    switch (sub) {
        case 17:
        case 32:
        case 33:
        case 34:
        case 40:
            return false;
        default:
            return true;
    }
}

// The track-only sub-opcodes that are accepted and do nothing (the 3D-sound groups).
bool trackAccepted(int sub) {
    return (sub >= 48 && sub <= 51) || (sub >= 64 && sub <= 67) || (sub >= 80 && sub <= 83);
}

bool refusedOn3D(int sub, bool statement) {
    return sub == 37 || (sub >= 80 && sub <= (statement ? 84 : 83));
}

// The sound object of sound cast `cast`; raises and gives null when there is none.
SOUNDOBJECT *castSound(CScript *s, int cast, int sub, bool statement) {
    CPlayer *player = s->player;
    if (player == nullptr || !player->CastCheck(cast, kCastSound)) {
        s->SC_RAISE(kScErrInvalidCast);
        if (sub == 19) s->SC_RAISE(kScErrNotImplemented);
        return nullptr;
    }
    SOUNDOBJECT *object = player->casts2.sounds[cast]->soundObject;
    if (object == nullptr) {
        s->SC_RAISE(kScErrInvalidOperation);
        if (sub == 19 && statement) s->SC_RAISE(kScErrNotImplemented);
    }
    return object;
}

// The sound object of a wave track; raises and gives null when the track is not one, or the
// sub-opcode is refused on a 3D-sound track, or the track has no sound. A null track ends the
// operation silently.
SOUNDOBJECT *trackSound(CScript *s, TRACK *t, int sub, bool statement) {
    if (t == nullptr) return nullptr;
    if (t->type != kTrackSound3D && t->type != kTrackSoundEx) {
        s->SC_RAISE(kScErrInvalidTrack);
        return nullptr;
    }
    if (t->type == kTrackSound3D && refusedOn3D(sub, statement)) {
        s->SC_RAISE(kScErrInvalidOperation);
        return nullptr;
    }
    if (t->sound == nullptr) s->SC_RAISE(kScErrInvalidOperation);
    return t->sound;
}

// Plays, stops or pauses: through the cast for the cast form, the object for the track form.
void transport(CScript *s, Form form, int cast, SOUNDOBJECT *object, int op) {
    if (form == Form::kCast)
        s->player->CastSoundControll(cast, op);
    else
        s->player->SoundControll(object, op);
}

void statement(CScript *s, Form form, int cast, SOUNDOBJECT *o, int sub, const Variant &value) {
    CPlayer *player = s->player;
    const auto v = [&] { return static_cast<int>(value); };
    switch (sub) {
        case 16:
            o->user = v();
            return;
        case 17:
            o->volume = 0;
            o->user = 0;
            o->loop = 0;
            o->fifth = 0;
            o->frequency = player->GetSoundOriginalFreq(o);
            player->SetSoundParam(o);
            return;
        case 19:
            // The cast form was refused on the way here; the track form has no sub-opcode 19.
            s->SC_RAISE(form == Form::kCast ? kScErrNotImplemented : kScErrCode);
            return;
        case 32:
            transport(s, form, cast, o, 0);
            return;
        case 33:
            transport(s, form, cast, o, 2);
            return;
        case 34:
            transport(s, form, cast, o, 1);
            return;
        case 40:
            transport(s, form, cast, o, 8);
            return;
        case 35:
            o->frequency = v();
            player->SetSoundParam(o);
            return;
        case 36:
            o->loop = static_cast<bool>(value) ? 1 : 0;
            return;
        case 37:
            o->fifth = v();
            player->SetSoundParam(o);
            return;
        case 38:
            o->volume = v();
            player->SetSoundParam(o);
            return;
        case 41:
            player->SoundSeek(o, v());
            return;
        case 43:
        case 45:
            if (form == Form::kCast) return;
            break;
        case 52:
        case 68:
        case 84:
            if (form == Form::kTrack) return;
            break;
        default:
            if (form == Form::kTrack && trackAccepted(sub)) return;
            break;
    }
    s->SC_RAISE(kScErrCode);
}

Variant function(CScript *s, Form form, int cast, SOUNDOBJECT *o, int sub) {
    CPlayer *player = s->player;
    switch (sub) {
        case 16:
            return integerValue(o->user);
        case 35:
            return integerValue(o->frequency);
        case 36:
            return integerValue(o->loop);
        case 37:
            return integerValue(o->fifth);
        case 38:
            return integerValue(o->volume);
        case 39:
            return integerValue(o->playing);
        case 41:
            return integerValue(player->GetSoundPosition(o));
        case 42:
            return integerValue(player->GetSoundLength(o));
        case 18:
            if (form == Form::kCast) return textValue(pzops::castNameOf(s, kCastSound, cast));
            break;
        case 43:
        case 45:
            if (form == Form::kCast) return Variant();
            break;
        case 102:
            if (form == Form::kCast) return booleanValue(o->third != 0);
            break;
        default:
            if (form == Form::kCast && sub >= 96 && sub <= 101) return Variant();
            if (form == Form::kTrack && trackAccepted(sub)) return Variant();
            break;
    }
    s->SC_RAISE(kScErrCode);
    return Variant();
}

// The audio-format words a script may read and set, by sub-opcode; null for another.
int32_t *audioWord(CPlayer *player, int sub) {
    switch (sub) {
        case 16:
            return &player->audioBits;
        case 17:
            return &player->audioChannels;
        case 18:
            return &player->audioSampleRate;
        case 19:
            return &player->audioLevels[0];
        case 20:
            return &player->audioLevels[1];
        default:
            return nullptr;
    }
}

}  // namespace

Variant OP_WaveCastProc(CScript *s) {
    const int cast = s->evalInt();
    const int sub = s->SCReadByte();
    Variant value;
    if (castStatementReadsValue(sub)) value = *s->EvalExecute();
    if (SOUNDOBJECT *o = castSound(s, cast, sub, true))
        statement(s, Form::kCast, cast, o, sub, value);
    return Variant();
}

Variant OP_WaveCastFunc(CScript *s) {
    const int cast = s->evalInt();
    const int sub = s->SCReadByte();
    if (sub == 43) s->EvalExecute();
    SOUNDOBJECT *o = castSound(s, cast, sub, false);
    if (o == nullptr) return sub == 18 ? textValue("") : Variant();
    return function(s, Form::kCast, cast, o, sub);
}

Variant OP_TrackWaveProc(CScript *s, TRACK *t) {
    const int sub = s->SCReadByte();
    Variant value;
    if (trackStatementReadsValue(sub)) value = *s->EvalExecute();
    if (SOUNDOBJECT *o = trackSound(s, t, sub, true)) statement(s, Form::kTrack, -1, o, sub, value);
    return Variant();
}

Variant OP_TrackWaveFunc(CScript *s, TRACK *t) {
    const int sub = s->SCReadByte();
    SOUNDOBJECT *o = trackSound(s, t, sub, false);
    return o != nullptr ? function(s, Form::kTrack, -1, o, sub) : Variant();
}

Variant OP_AudioInfoProc(CScript *s) {
    const int sub = s->SCReadByte();
    const int v = s->evalInt();
    int32_t *word = s->player != nullptr ? audioWord(s->player, sub) : nullptr;
    if (word == nullptr) {
        if (sub < 16 || sub > 20) s->SC_RAISE(kScErrCode);
        return Variant();
    }
    switch (sub) {
        case 16:
            if (v == 8 || v == 16) *word = v;
            break;
        case 17:
            if (v == 1 || v == 2) *word = v;
            break;
        case 18:
            if (v == 8000 || v == 11025 || v == 44100) *word = v;
            break;
        default:
            *word = v < kVolumeSilent ? kVolumeSilent : v > 0 ? 0 : v;
            break;
    }
    return Variant();
}

Variant OP_AudioInfoFunc(CScript *s) {
    const int sub = s->SCReadByte();
    if (sub < 16 || sub > 20) {
        s->SC_RAISE(kScErrCode);
        return Variant();
    }
    int32_t *word = s->player != nullptr ? audioWord(s->player, sub) : nullptr;
    return word != nullptr ? integerValue(*word) : Variant();
}

Variant OP_CDAudioProc(CScript *s) {
    s->SC_RAISE(kScErrNotImplemented);
    return Variant();
}

Variant OP_CDAudioFunc(CScript *s) {
    s->SC_RAISE(kScErrNotImplemented);
    s->SCReadByte();
    s->SC_RAISE(kScErrCode);
    return Variant();
}
