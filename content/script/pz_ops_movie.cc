// Movie operations: the display values and playback commands of movie casts, and the script's own
// file movie, which lives in the extra movie record after the last movie cast (its number is the
// movie cast count). Playback is the stage's; the values go straight into the movie records.
// On an error the remaining operands are still read, so execution goes on at the next operation.
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_castname.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/stage/pz_movie.h"
#include "content/stage/pz_stage.h"

using pzops::booleanValue;
using pzops::castNameOf;
using pzops::floatValue;
using pzops::integerValue;
using pzops::textOf;
using pzops::textValue;

namespace {

// The path buffer of the file movie; a name must leave room for its terminating zero.
constexpr int kMoviePathSize = 1022;

// Expressions and variables have separate readers, so whoever discards operands must choose the
// matching helper and the exact count, or the next operation is read from the wrong place.
void skipExpressions(CScript *s, int n) {
    for (int i = 0; i < n; ++i) s->EvalExecute();
}

void skipReferences(CScript *s, int n) {
    for (int i = 0; i < n; ++i) s->GetAddress();
}

// Null when there is no player or CastCheck refuses the number, which is tested before it indexes
// the array. Both cast operations treat null as a missing cast.
MOVIEDATA *movieCast(CScript *s, int cast) {
    if (s->player == nullptr || !s->player->CastCheck(cast, kCastMovie)) return nullptr;
    return s->player->casts.movies[cast];
}

// One past the last cast: with 3 movie casts numbered 0 to 2, the file movie is 3. The number
// moves with the count, so it is worked out anew on each use. Without a player it is 0.
int fileMovieNumber(CScript *s) { return s->player != nullptr ? s->player->casts.movieCount : 0; }

MOVIEDATA *fileMovieRecord(CScript *s) {
    CPlayer *p = s->player;
    if (p == nullptr || p->casts.movies == nullptr || p->casts.movieCount < 0) return nullptr;
    return p->casts.movies[p->casts.movieCount];
}

int control(CScript *s, int movie, int command) {
    return s->stage != nullptr ? s->stage->EXAVIControl(movie, command) : 0;
}

// Sub-code 44: the current frame and time into two variables (0 and 0 when nothing is known).
void storePosition(CScript *s, int movie) {
    Variant *frameVar = s->GetAddress();
    Variant *timeVar = s->GetAddress();
    int frame = 0, time = 0;
    if (s->stage != nullptr) s->stage->EXGetAVICurrentPos(movie, &frame, &time);
    s->SaveI(frameVar, frame);
    s->SaveI(timeVar, time);
}

// Sub-code 64: the stage's answer, its six range values stored in order. A stage that reports no
// range leaves the six values at 0.0.
Variant rangeInto(CScript *s, int movie) {
    Variant *vars[6];
    // All six addresses are taken before the stage is asked, so the operands are consumed even
    // without a stage; the answer is then 0.
    for (Variant *&v : vars) v = s->GetAddress();
    float range[6] = {};
    const int r = s->stage != nullptr
                      ? s->stage->EXGetQTVRRange(movie, &range[0], &range[1], &range[2], &range[3],
                                                 &range[4], &range[5])
                      : 0;
    for (int i = 0; i < 6; ++i) s->SaveF(vars[i], range[i]);
    return integerValue(r);
}

Variant setRange(CScript *s, int movie) {
    float v[6];
    // The loop reads the six operands in sequence; evaluated as arguments of the stage call, their
    // order would be left to the compiler.
    for (float &f : v) f = s->evalFloat();
    return integerValue(s->stage != nullptr
                            ? s->stage->EXSetQTVRParam(movie, v[0], v[1], v[2], v[3], v[4], v[5])
                            : 0);
}

Variant openUrl(CScript *s, int movie) {
    std::string url = textOf(*s->EvalExecute());
    if (s->stage == nullptr) return booleanValue(false);
    // The stage's URL opener takes no internet service of the script on this platform.
    return booleanValue(s->stage->EXURLMovieOpen(0, movie, url.data(), nullptr) != 0);
}

// Changes one bit and leaves the others: with word 3, switching bit 1 off gives 3 & ~2 = 1.
void setBit(int32_t &word, int bit, bool on) {
    if (on)
        word |= 1 << bit;
    else
        word &= ~(1 << bit);
}

// The display values a movie cast reads and writes as floats, by sub-code; null for another.
float *floatField(MOVIEDATA *m, int sub) {
    // Both cast operations ask here before their own switch, so float sub-codes have no case
    // there. A new float value needs only a case here; the default of missingCastProc already
    // skips its one operand.
    switch (sub) {
        case 128:
            return &m->scale1;
        case 129:
            return &m->scale2;
        case 131:
            return &m->color.a;
        case 132:
            return &m->color.r;
        case 133:
            return &m->color.g;
        case 134:
            return &m->color.b;
        case 139:
            return &m->movieFloat;
        case 141:
        case 142:
        case 143:
            return &m->floats[sub - 141];
        default:
            return nullptr;
    }
}

// The playback sub-codes movie casts and the file movie share: 33 to 37 (play, pause or resume,
// stop, start position, rewind), 41 close, 50 pause, 42 and 43 seeks, 44 the position. False for
// another sub-code, with nothing read.
bool playback(CScript *s, int movie, int sub) {
    switch (sub) {
        case 33:
        case 34:
        case 35:
        case 36:
        case 37:
            // The distance from 33 is the command itself: 33 sends 0 and 37 sends 4. The five
            // commands must keep these values and this order.
            control(s, movie, sub - 33);
            return true;
        case 41:
            control(s, movie, kMovieClose);
            return true;
        case 50:
            control(s, movie, kMoviePause);
            return true;
        case 42: {
            const int frame = s->evalInt();
            if (s->stage != nullptr) s->stage->EXAVIInlineSeekFrame(movie, frame);
            return true;
        }
        case 43: {
            const int time = s->evalInt();
            if (s->stage != nullptr) s->stage->EXAVIInlineSeekSecond(movie, time);
            return true;
        }
        case 44:
            storePosition(s, movie);
            return true;
        default:
            return false;
    }
}

// A missing movie cast: the function's operands are read, then 0x90000020.
Variant missingCastFunc(CScript *s, int sub) {
    // These counts must match what rangeInto, setRange and openUrl read; the other function
    // sub-codes have no operands.
    if (sub == 64) skipReferences(s, 6);
    if (sub == 65) skipExpressions(s, 6);
    if (sub == 66) skipExpressions(s, 1);
    s->SC_RAISE(kScErrInvalidCast);
    return sub == 18 ? textValue("") : integerValue(0);
}

void missingCastProc(CScript *s, int sub) {
    // Mirrors the operands read by OP_MovieCastProc and playback: the first group has none, and
    // the default drops the single expression of a plain setter or a seek. A new sub-code with
    // another operand count needs its own case here, or a missing cast would put the reader out of
    // step.
    switch (sub) {
        case 19:
        case 32:
        case 33:
        case 34:
        case 35:
        case 36:
        case 37:
        case 41:
        case 50:
        case 140:
            break;
        case 44:
            skipReferences(s, 2);
            break;
        case 64:
            skipReferences(s, 6);
            break;
        case 65:
            skipExpressions(s, 6);
            break;
        default:
            skipExpressions(s, 1);
            break;
    }
    s->SC_RAISE(kScErrInvalidCast);
}

// Sub-code 32 of the file movie: a relative name is joined to the project's folder; a name that
// does not fit the path buffer is refused before anything is closed.
void openFileMovie(CScript *s, const std::string &name) {
    MOVIEDATA *record = fileMovieRecord(s);
    if (record == nullptr) return;
    // A leading slash or a colon in second place makes a name absolute. Otherwise the folder goes
    // directly in front with no separator added: /game/ and b.avi give /game/b.avi.
    const bool absolute = (!name.empty() && name[0] == '/') || (name.size() > 1 && name[1] == ':');
    std::string path = name;
    if (!absolute) {
        const char *folder = s->fields().projectDirectory;
        path = std::string(folder != nullptr ? folder : "") + name;
    }
    // One byte is kept for the zero: 1021 characters need 1022 bytes and pass, 1022 characters are
    // refused.
    if (path.size() + 1 > static_cast<size_t>(kMoviePathSize)) return;
    // The zeros from calloc terminate the text, which memcpy copies without an end mark.
    // Allocating before the close means that a failure here leaves the old movie and its path in
    // place.
    char *buffer = static_cast<char *>(calloc(kMoviePathSize, 1));
    if (buffer == nullptr) return;
    memcpy(buffer, path.data(), path.size());
    const int f = fileMovieNumber(s);
    // The movie is closed while its old path still exists, then the path is replaced, and only
    // then is the movie opened, since the open call gets just the number. The record owns the
    // buffer and it is released with free, so it must come from malloc or calloc.
    control(s, f, kMovieClose);
    free(record->path);
    record->path = buffer;
    if (s->stage != nullptr) s->stage->EXAVIInlineOpen(f);
}

}  // namespace

// Reads the cast number and sub-code, then handles a missing cast, the float values and the switch
// in that order. An unknown sub-code raises kScErrCode with no further operand read.
Variant OP_MovieCastFunc(CScript *s) {
    const int cast = s->evalInt();
    const int sub = s->SCReadByte();
    MOVIEDATA *m = movieCast(s, cast);
    if (m == nullptr) return missingCastFunc(s, sub);
    if (float *f = floatField(m, sub)) return floatValue(*f);
    switch (sub) {
        case 17:
            return booleanValue(m->scriptFlag != 0);
        case 18:
            return textValue(castNameOf(s, kCastMovie, cast));
        case 40:
            return integerValue(m->bytes[1]);
        case 46:
            return integerValue(m->value3);
        case 49:
            return integerValue(m->bytes[0]);
        case 64:
            return rangeInto(s, cast);
        case 65:
            return setRange(s, cast);
        case 66:
            return openUrl(s, cast);
        case 67:
            return integerValue(s->stage != nullptr ? s->stage->EXGetMovieLengthMSecond(cast) : 0);
        case 68:
            return integerValue(s->stage != nullptr ? s->stage->EXGetMovieLengthFrame(cast) : 0);
        case 130:
            return integerValue(m->value11);
        case 135:
            return booleanValue((m->value16 & 1) != 0);
        case 137:
            return booleanValue((m->value16 & 2) != 0);
        case 138:
            return booleanValue(m->value17 != 0);
        case 144:
            return integerValue(m->value26);
        default:
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
}

// After the same cast check, float values and playback commands are taken first, so the switch
// holds only what neither handles. The result is the integer 0 on every path.
Variant OP_MovieCastProc(CScript *s) {
    const int cast = s->evalInt();
    const int sub = s->SCReadByte();
    MOVIEDATA *m = movieCast(s, cast);
    if (m == nullptr) {
        missingCastProc(s, sub);
        return integerValue(0);
    }
    if (float *f = floatField(m, sub)) {
        *f = s->evalFloat();
        return integerValue(0);
    }
    if (playback(s, cast, sub)) return integerValue(0);
    switch (sub) {
        case 16:
            m->last = s->evalInt();
            break;
        case 17:
            m->scriptFlag = s->evalBool() ? 1 : 0;
            break;
        case 19:
            // The stage is told first, while the player still holds the cast's data. The pointer m
            // must not be used after the deletion.
            if (s->stage != nullptr) s->stage->EXDeleteCast(kCastMovie, cast);
            s->player->DeleteCastData(kCastMovie, cast, nullptr);
            break;
        case 32:
            if (s->stage != nullptr) s->stage->EXAVIInlineOpen(cast);
            break;
        case 40:
            // Only the low byte is kept, so 300 is stored as 44.
            m->bytes[1] = static_cast<uint8_t>(s->evalInt());
            m->changed = 1;
            break;
        case 46:
            m->value3 = s->evalInt();
            m->changed = 1;
            break;
        case 49:
            m->bytes[0] = static_cast<uint8_t>(s->evalInt());
            m->changed = 1;
            break;
        case 64:
            rangeInto(s, cast);
            break;
        case 65:
            setRange(s, cast);
            break;
        case 66:
            openUrl(s, cast);
            break;
        case 130:
            m->value11 = s->evalInt();
            break;
        case 135:
        case 137:
            setBit(m->value16, sub == 135 ? 0 : 1, s->evalBool());
            break;
        case 138:
            // The full integer is stored, though the function reads it as a boolean: after writing
            // 5 it answers true.
            m->value17 = s->evalInt();
            break;
        case 140:
            // Restores the display values without reading an operand. With value16 at 1, sub-code
            // 135 then reads true and 137 false. The two bytes, value3 and value26 are left alone.
            m->scale1 = m->scale2 = 100.0f;
            m->color = COLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
            m->value16 = 1;
            m->movieFloat = 1.0f;
            m->value11 = m->value17 = 0;
            m->floats[0] = m->floats[1] = m->floats[2] = 0.0f;
            break;
        case 144:
            m->value26 = s->evalInt();
            m->changed = 1;
            break;
        default:
            s->SC_RAISE(kScErrCode);
            break;
    }
    return integerValue(0);
}

// Answers from the script's own fields without asking the stage, so the file movie need not be
// open.
Variant OP_AVIFileFunc(CScript *s) {
    switch (s->SCReadByte()) {
        case 17:
            return booleanValue(s->movieEndPending != 0);
        case 40:
            return booleanValue(s->movieFlag != 0);
        case 46:
            return integerValue(s->moviePriority);
        default:
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
}

Variant OP_AVIFileProc(CScript *s) {
    const int sub = s->SCReadByte();
    const int f = fileMovieNumber(s);
    CStage *stage = s->stage;
    // For a sub-code it does not handle, playback reads nothing, so the switch still finds that
    // sub-code's operands untouched.
    if (playback(s, f, sub)) return integerValue(0);
    switch (sub) {
        case 16:
            s->movieEndHandler = s->evalInt();
            break;
        case 17:
            s->movieEndPending = s->evalBool() ? 1 : 0;
            break;
        case 32:
            openFileMovie(s, textOf(*s->EvalExecute()));
            break;
        case 40: {
            const bool loop = s->evalBool();
            // The choice is kept for the function's sub-code 40, which does not ask the stage, and
            // is also sent to the movie as one of two commands.
            s->movieFlag = loop ? 1 : 0;
            control(s, f, loop ? kMovieLoopOn : kMovieLoopOff);
            break;
        }
        case 45: {
            int v[4];
            for (int &x : v) x = s->evalInt();
            if (stage != nullptr) stage->EXSetAVIInlineScreen(f, v[0], v[1], v[2], v[3]);
            break;
        }
        case 46:
            s->moviePriority = s->evalInt();
            if (stage != nullptr) stage->EXSetAVIPriority(f, s->moviePriority);
            break;
        case 47: {
            const int x = s->evalInt();
            const int y = s->evalInt();
            if (stage != nullptr) stage->EXSetAVIBGPos(x, y);
            break;
        }
        case 48: {
            const float scale = s->evalFloat();
            if (stage != nullptr) stage->EXSetAVIBGScale(scale);
            break;
        }
        default:
            s->SC_RAISE(kScErrCode);
            break;
    }
    return integerValue(0);
}
