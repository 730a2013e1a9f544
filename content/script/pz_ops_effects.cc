// Operations that drive the stage's effects: text drawn into textures, render-to-texture targets,
// the back-scene buffer and the other screen sub-commands, palette copies, 2D lines, stencil
// shadows, motion blur, skins and levels of detail of model tracks. Casts and tracks are checked
// here; on an error the remaining operands are still read, so execution goes on at the next
// operation.
#include "content/player/pz_player.h"
#include "content/script/pz_ops_stage.h"
#include "content/script/pz_ops_track.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/stage/pz_stage.h"

using pzops::booleanValue;
using pzops::integerValue;

namespace {

// Operations take their operands from the script's code in a fixed order, because evaluating one
// moves the reading position on. A (score, track) pair becomes a render index and a cast number is
// checked with the player before the request goes on to the stage. Stage services that may be
// absent are tested against null first, and the script then gets false or 0. drawText serves both
// text operations, and renderTarget serves OP_SetRenderedTexture as well as screen sub-command 21.
constexpr int kTextRenderFlag = 2;
// Added to the redraw bit for a track target, so a redraw on a track passes 1 | 4 = 5 and a plain
// one passes 4.
constexpr int kTrackForm = 4;

// Must hold before a cast array is indexed with the number; a script without a player has no casts
// at all.
bool castThere(CScript *s, int index, int type) {
    return s->player != nullptr && s->player->CastCheck(index, type);
}

// Null covers both a missing player and a failed check. The result is const, so
// OP_RenderTextTexTrack, which changes the text's style, does its own lookup.
const TEXTDATA *textCast(CScript *s, int index) {
    return castThere(s, index, kCastText) ? s->player->casts.texts[index] : nullptr;
}

// A (score, track) pair read from the code, checked once the operation's operands are read.
struct Pair {
    // Held unchecked on purpose: raising an error while operands are still waiting would need a
    // matching skip.
    int score, track;
};

// The score precedes the track in the code, and the two must be evaluated in that order.
Pair readPair(CScript *s) {
    const int score = s->evalInt();
    return Pair{score, s->evalInt()};
}

// The pair's render index, or -1 with 0x90000008 raised.
int indexOf(CScript *s, const Pair &p) {
    const int r = RenderIndexOf(s, p.score, p.track);
    if (r < 0) s->SC_RAISE(kScErrInvalidTrack);
    return r;
}

// Evaluates n expressions and drops the results. The count must equal the operands still unread,
// or the next operation would be read from the wrong place; raw bytes taken with SCReadByte do not
// count.
void skip(CScript *s, int n) {
    for (int i = 0; i < n; ++i) s->EvalExecute();
}

// The rectangle is passed by address and belongs to the caller, so it is only good for the
// duration of the call.
bool drawText(CScript *s, int target, int slot, int text, const RECT &rect, int flags) {
    return StageRenderTextTexture != nullptr &&
           StageRenderTextTexture(s->stage, target, slot, text, &rect, flags);
}

// Without a height operand the target is square: a width of 256 gives 256 by 256. Without the
// extras the stage gets -1 and 0 in their place.
Variant renderTarget(CScript *s, bool heightGiven, bool bitmap, bool extras) {
    const int cast = s->evalInt();
    const int width = s->evalInt();
    const int height = heightGiven ? s->evalInt() : width;
    const Pair cameraPair = readPair(s);
    const int extra1 = extras ? s->evalInt() : -1;
    const int extra2 = extras ? s->evalInt() : 0;
    // Resolved after the extras are read, so a bad camera track still leaves the reading position
    // past the whole operation.
    const int camera = indexOf(s, cameraPair);
    if (camera < 0 || ScriptStageSetRenderdTexture == nullptr) return booleanValue(false);
    return booleanValue(ScriptStageSetRenderdTexture(s->stage, bitmap ? 1 : 0, cast, width, height,
                                                     camera, extra1, extra2) != 0);
}

// The render-target commands; commands 0, 1 and 5 name the camera track.
Variant OP_RenderdTextureBitmap(CScript *s, bool flag) {
    // All six operands are read whatever the command is. For commands that name no camera the
    // score and track are dropped unchecked and the stage gets index 0.
    const int target = s->evalInt();
    const int command = s->evalInt();
    const int value1 = s->evalInt();
    const int value2 = s->evalInt();
    const int score = s->evalInt();
    const int track = s->evalInt();
    int index = 0;
    if (command == 0 || command == 1 || command == 5) {
        index = RenderIndexOf(s, score, track);
        if (index < 0) {
            s->SC_RAISE(kScErrInvalidTrack);
            return booleanValue(false);
        }
    }
    return booleanValue(StageSetRenderdTextureBitmap != nullptr &&
                        StageSetRenderdTextureBitmap(s->stage, target, flag ? 1 : 0, command,
                                                     value1, value2, index));
}

}  // namespace

// ---- Text into textures ----

Variant OP_RenderTextTexture(CScript *s, bool explicitSize) {
    const int texture = s->evalInt();
    const int text = s->evalInt();
    // A negative text number is allowed and means no text cast; it is passed on to the stage as it
    // is.
    const TEXTDATA *t = text >= 0 ? textCast(s, text) : nullptr;
    if (!castThere(s, texture, kCastTexture) || (text >= 0 && t == nullptr)) {
        // Five operands remain at this point: left, top, the two size values and the flag.
        skip(s, 5);
        s->SC_RAISE(kScErrInvalidCast);
        return booleanValue(false);
    }
    const int left = s->evalInt();
    const int top = s->evalInt();
    RECT rect = {left, top, left, top};
    // Both branches read exactly two operands, which keeps the count of five above true. Without a
    // text cast there is nothing to scale, so the pair is taken as a width and a height even in
    // the scaled form.
    if (explicitSize || t == nullptr) {
        rect.right = left + s->evalInt();
        rect.bottom = top + s->evalInt();
    } else {
        // The scales apply to the text record's own size: with left 10, a width of 200 and a scale
        // of 0.5, right becomes 10 + 100 = 110.
        const float xScale = s->evalFloat();
        const float yScale = s->evalFloat();
        rect.right = left + FloatToInt(xScale * static_cast<float>(t->width));
        rect.bottom = top + FloatToInt(yScale * static_cast<float>(t->height));
    }
    const int flags = s->evalBool() ? 1 : 0;
    return booleanValue(drawText(s, texture, 0, text, rect, flags));
}

// Draws at the text record's own size, either into a texture cast (slot stays 0) or into a slot of
// a track, where target holds a render index instead of a cast number.
Variant OP_RenderTextTexTrack(CScript *s, bool trackForm) {
    // The operands after the target: text cast, left, top, redraw flag and, for the track form,
    // its last expression.
    const int after = trackForm ? 5 : 4;
    int target = 0, slot = 0;
    if (trackForm) {
        const Pair pair = readPair(s);
        // Read before the track is looked up, which is why the slot is not part of the count in
        // after.
        slot = s->evalInt();
        target = RenderIndexOf(s, pair.score, pair.track);
        if (target < 0) {
            skip(s, after);
            s->SC_RAISE(kScErrInvalidTrack);
            return booleanValue(false);
        }
    } else {
        target = s->evalInt();
        if (!castThere(s, target, kCastTexture)) {
            skip(s, after);
            s->SC_RAISE(kScErrInvalidCast);
            return booleanValue(false);
        }
    }
    const int text = s->evalInt();
    TEXTDATA *t = nullptr;
    if (text >= 0) {
        t = castThere(s, text, kCastText) ? s->player->casts.texts[text] : nullptr;
        if (t == nullptr) {
            // The text number is already read, so one operand fewer remains: four in the track
            // form, three otherwise.
            skip(s, after - 1);
            s->SC_RAISE(kScErrInvalidCast);
            return booleanValue(false);
        }
        // Set in the loaded text record itself, before drawing. It stays set after the operation,
        // even if the drawing call answers false.
        t->style |= kTextRenderFlag;
    }
    const int left = s->evalInt();
    const int top = s->evalInt();
    RECT rect = {left, top, left, top};
    // Without a text cast the rectangle stays empty, with right equal to left and bottom equal to
    // top.
    if (t != nullptr) {
        rect.right = left + t->width;
        rect.bottom = top + t->height;
    }
    int flags = s->evalBool() ? 1 : 0;
    if (trackForm) {
        flags |= kTrackForm;
        // The value is not used, but the expression has to be evaluated to move past it.
        s->EvalExecute();
    }
    return booleanValue(drawText(s, target, slot, text, rect, flags));
}

// ---- Render targets ----

Variant OP_SetRenderedTexture(CScript *s, bool heightGiven, bool bitmap, bool extras) {
    return renderTarget(s, heightGiven, bitmap, extras);
}

// ---- Screen sub-commands ----

Variant OP_ScreenSubCommand(CScript *s) {
    // The sub-code is a plain byte, not an expression, and decides which operands follow it.
    const uint8_t sub = s->SCReadByte();
    CStage *stage = s->stage;
    switch (sub) {
        case 16:
            if (stage != nullptr) stage->EXSetBackSceneBuffer();
            return Variant();
        case 17:
            if (stage != nullptr) stage->EXResetBackSceneBuffer();
            return Variant();
        case 18: {
            int v[5];
            // The five values are read before the stage is tested, so a script without a stage
            // still moves past them.
            for (int &x : v) x = s->evalInt();
            if (stage != nullptr) stage->EXSetBackSceneBufferRect(v[0], v[1], v[2], v[3], v[4]);
            return Variant();
        }
        case 19: {
            const int value = s->evalInt();
            if (StageSetSettingWord != nullptr) StageSetSettingWord(stage, value);
            return Variant();
        }
        case 20:
            return integerValue(StageStatusWord != nullptr ? StageStatusWord(stage) : 0);
        case 21:
            return renderTarget(s, true, false, true);
        case 22: {
            const int cast = s->evalInt();
            const bool on = s->evalBool();
            return booleanValue(ScriptStageSetRenderdTextureState != nullptr &&
                                ScriptStageSetRenderdTextureState(stage, 0, cast, on) != 0);
        }
        case 23: {
            const int cast = s->evalInt();
            // Calls the same stage function as sub-command 21, but with no size and camera -1, a
            // value renderTarget does not pass because it returns early on a negative index.
            return booleanValue(ScriptStageSetRenderdTexture != nullptr &&
                                ScriptStageSetRenderdTexture(stage, 0, cast, 0, 0, -1, -1, 0) != 0);
        }
        case 25:
            return OP_RenderdTextureBitmap(s, false);
        case 26:
            return OP_RenderdTextureBitmap(s, true);
        default:
            s->SC_RAISE(kScErrCode);
            return Variant();
    }
}

// ---- Palettes, lines and shadows ----

Variant OP_CopyPalette(CScript *s, bool texture) {
    // Both casts must be of the same type, textures or bitmaps, as the operation's form says.
    const int first = s->evalInt();
    const int second = s->evalInt();
    const int type = texture ? kCastTexture : kCastBitmap;
    if (!castThere(s, first, type) || !castThere(s, second, type)) {
        s->SC_RAISE(kScErrInvalidCast);
        return booleanValue(false);
    }
    const bool copied = s->stage != nullptr && s->stage->EXCopyPalette(first, second, texture) != 0;
    // The first cast is the one reported as changed, and this happens even when the copy answered
    // false or there is no stage.
    s->CastModifyToTrack(type, first);
    return booleanValue(copied);
}

Variant OP_Line2DOn(CScript *s) {
    // Gathered in an array first because C++ does not fix the order in which call arguments are
    // evaluated, while the operands must be read in code order.
    int v[11];
    for (int &x : v) x = s->evalInt();
    return booleanValue(
        StageLine2DOn != nullptr &&
        StageLine2DOn(s->stage, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]));
}

// Both pairs and three more operands are read before any check. The light is looked up only if the
// caster is valid, so one bad request raises at most one error.
Variant OP_SetStencilShadow(CScript *s) {
    const Pair caster = readPair(s);
    const Pair light = readPair(s);
    skip(s, 3);
    // Stencil shadows are not drawn by this back end: a valid request is answered false.
    if (indexOf(s, caster) >= 0) indexOf(s, light);
    return booleanValue(false);
}

Variant OP_ShadowLightOn(CScript *s) {
    s->SC_RAISE(kScErrNotImplemented);
    return booleanValue(false);
}

// ---- Motion blur, skins and levels of detail ----

Variant OP_SetMotionBlur(CScript *s) {
    const Pair pair = readPair(s);
    const int copies = s->evalInt();
    const float strength = s->evalFloat();
    // Looked up before the stage is tested, so a bad track raises its error even without a stage.
    const int r = indexOf(s, pair);
    return booleanValue(r >= 0 && s->stage != nullptr &&
                        s->stage->EXSetMotionBlur(r, copies, strength));
}

Variant OP_ResetMotionBlur(CScript *s) {
    // The pair is the only operand, so it can be resolved at once without leaving anything unread.
    const int r = indexOf(s, readPair(s));
    return booleanValue(r >= 0 && s->stage != nullptr && s->stage->EXResetMotionBlur(r));
}

// The track is resolved here, while the cast number goes to the stage as read.
Variant Op_IsAttachExSkin(CScript *s) {
    const Pair pair = readPair(s);
    const int cast = s->evalInt();
    const int r = indexOf(s, pair);
    return booleanValue(r >= 0 && StageIsAttachExSkin2 != nullptr &&
                        StageIsAttachExSkin2(s->stage, r, cast));
}

// Unlike its neighbours it hands back the stage's integer unchanged, not a true or false; 0 also
// stands for a bad track or an absent service.
Variant Op_ChangeSkinByName2(CScript *s) {
    const Pair pair = readPair(s);
    const int cast = s->evalInt();
    const bool first = s->evalBool();
    const bool second = s->evalBool();
    const int r = indexOf(s, pair);
    if (r < 0 || StageChangeExSkinByName2 == nullptr) return integerValue(0);
    return integerValue(StageChangeExSkinByName2(s->stage, r, cast, first, second));
}

// The two distances are passed on in the order read, without being compared or limited.
Variant Op_LODSet3DTrack(CScript *s) {
    const Pair pair = readPair(s);
    const int cast = s->evalInt();
    const float nearDistance = s->evalFloat();
    const float farDistance = s->evalFloat();
    const int r = indexOf(s, pair);
    return booleanValue(r >= 0 && StageLODSet3DTrack != nullptr &&
                        StageLODSet3DTrack(s->stage, r, cast, nearDistance, farDistance));
}
