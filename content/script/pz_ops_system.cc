// Viewport, screen and system operations: a script reads and changes the player's four viewports
// word by word, the render state (applied to the stage after every write), the screen mode and a
// few player settings, and reads the fixed facts of this platform. System statement 56 names the
// procedure the script machine runs when the content closes. Statements read their value
// expression before any check, so execution goes on at the next operation after an error.
#include <cstdint>
#include <cstring>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_track.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/stage/pz_stage.h"

using pzops::booleanValue;
using pzops::floatValue;
using pzops::integerValue;
using pzops::textValue;

namespace {

// Words of a viewport record as the player lays it out.
constexpr int kVpCamera = 0;
// The rectangle fills words 1 to 4, so its copy begins at word 5 and the flag word follows at 9. A
// side keeps the same offset in both, which lets one index serve the two.
constexpr int kVpRect = 1;      // left, top, right, bottom
constexpr int kVpRectCopy = 5;  // the same four again
constexpr int kVpFlags = 9;
constexpr int kVpEnabled = 10;
constexpr int kVpColour = 11;
constexpr int kVpChanged = 22;
constexpr int kVpTrackBase = 23;

// The system function's sub-codes that are defined from 16 to 69.
constexpr int kSystemFirst = 16;
constexpr int kSystemLast = 69;

// Gives null both for a script without a player and for a number outside 0 to kStageViewports - 1.
// The viewport operations test for null before they touch a word.
STAGEVIEWPORT *viewportOf(CScript *s, int v) {
    if (s->player == nullptr || v < 0 || v >= kStageViewports) return nullptr;
    return &s->player->viewports[v];
}

// Word n starts at byte 4 * n, so word 9 is read from byte 36. The copy through memcpy reads the
// record as integers without breaking the aliasing rules. n is not checked against the record's
// size, so callers must pass a word that lies inside it.
int32_t wordOf(const STAGEVIEWPORT &vp, int n) {
    int32_t w;
    memcpy(&w, reinterpret_cast<const char *>(&vp) + 4 * n, sizeof w);
    return w;
}

void setWord(STAGEVIEWPORT &vp, int n, int32_t w) {
    memcpy(reinterpret_cast<char *>(&vp) + 4 * n, &w, sizeof w);
}

float floatOf(const STAGEVIEWPORT &vp, int n) {
    float f;
    memcpy(&f, reinterpret_cast<const char *>(&vp) + 4 * n, sizeof f);
    return f;
}

// Stores the float's own bit pattern. Going through setWord would first convert the number to an
// integer and lose its fraction.
void setFloat(STAGEVIEWPORT &vp, int n, float f) {
    memcpy(reinterpret_cast<char *>(&vp) + 4 * n, &f, sizeof f);
}

// The bit of the flag word a viewport sub-code names, -1 for none.
int flagBit(int sub) {
    // The reading and the writing operation share this table and the two after it, so a sub-code
    // added here works in both directions. No sub-code may appear in two of the tables, because
    // the callers try them in turn and take the first match.
    switch (sub) {
        case 21:
            return 0;
        case 35:
            return 1;
        case 36:
            return 2;
        case 38:
            return 3;
        case 40:
            return 4;
        case 128:
            return 5;
        case 129:
            return 6;
        default:
            return -1;
    }
}

// The plain integer word a viewport sub-code names, -1 for none.
int integerWord(int sub) {
    switch (sub) {
        case 26:
            return 12;
        case 27:
            return 13;
        case 29:
            return 15;
        case 30:
            return 17;
        case 31:
            return 18;
        case 34:
            return 16;
        case 39:
            return 24;
        case 41:
            return kVpColour;
        default:
            return -1;
    }
}

// The float word a viewport sub-code names, -1 for none.
int floatWord(int sub) {
    // These words hold floats, so they must stay out of integerWord, which would hand their raw
    // bits to the script as an integer.
    switch (sub) {
        case 28:
            return 14;
        case 32:
            return 19;
        case 33:
            return 20;
        case 37:
            return 21;
        default:
            return -1;
    }
}

// The render-state word a screen sub-code names and whether scripts see it as a bool; -1 none.
int renderWord(int sub, bool *asBool) {
    *asBool = true;
    // The words in this first switch are reported to scripts as true or false. Those in the second
    // are reported as numbers, which is why asBool is cleared between the two.
    switch (sub) {
        case 20:
            return kRsTextures;
        case 23:
            return kRsLighting;
        case 25:
            return kRsFog;
        case 26:
            return 5;
        case 148:
            return kRsDepthWriteNormal;
        case 149:
            return kRsDepthWriteAdditive;
        case 150:
            return kRsDepthWriteSubtractive;
        case 151:
            return kRsMipmaps;
        case 155:
            return kRsViewportLightMasks;
        default:
            break;
    }
    *asBool = false;
    switch (sub) {
        case 22:
            return kRsTextureFilter;
        case 24:
            return kRsClearMode;
        case 152:
            return kRsSmoothShading;
        default:
            return -1;
    }
}

// Screen statements that read no value expression.
bool screenTakesNoValue(int sub) {
    // This must agree with the script's encoding: evaluating an expression for one of these would
    // consume the start of the next operation.
    switch (sub) {
        case 128:
        case 129:
        case 154:
        case 162:
        case 163:
        case 169:
        case 172:
            return true;
        default:
            return false;
    }
}

// The player is used without a check here, so callers must have ruled out a null one. Without a
// stage the new state simply stays in the player.
void applyRenderState(CScript *s) {
    if (s->stage != nullptr) s->stage->EXChangeRenderState(&s->player->renderState);
}

// Raises the error and still supplies a 0, so that a caller can finish in a single return.
Variant undefined(CScript *s) {
    s->SC_RAISE(kScErrCode);
    return integerValue(0);
}

Variant notImplemented(CScript *s) {
    s->SC_RAISE(kScErrNotImplemented);
    return integerValue(0);
}

}  // namespace

// ---- Viewports ----

Variant OP_ViewportInfoFunc(CScript *s) {
    const int v = s->evalInt();
    const uint8_t sub = s->SCReadByte();
    const STAGEVIEWPORT *vp = viewportOf(s, v);
    if (vp == nullptr) {
        s->SC_RAISE(kScErrInvalidValue);
        return integerValue(0);
    }
    if (sub >= 17 && sub <= 20) {
        // 17 top, 18 left, 19 right, 20 bottom.
        static constexpr int kSide[] = {1, 0, 2, 3};
        // Script order is top, left, right, bottom, while the record holds left, top, right,
        // bottom. Sub-code 17 gives kSide[0] = 1 and so word 2, the top; 18 gives word 1, the
        // left.
        return integerValue(wordOf(*vp, kVpRect + kSide[sub - 17]));
    }
    if (const int bit = flagBit(sub); bit >= 0)
        return booleanValue(((wordOf(*vp, kVpFlags) >> bit) & 1) != 0);
    if (const int w = integerWord(sub); w >= 0) return integerValue(wordOf(*vp, w));
    if (const int w = floatWord(sub); w >= 0) return floatValue(floatOf(*vp, w));
    switch (sub) {
        case 22:
            return booleanValue(wordOf(*vp, kVpEnabled) != 0);
        case 23:
        case 24:
        case 25:
            // Sub-codes 23, 24 and 25 select the lowest, second and third byte. With the colour
            // word 0x00112233, sub-code 24 shifts by 8 and gives 0x22.
            return integerValue((wordOf(*vp, kVpColour) >> (8 * (sub - 23))) & 0xFF);
        default:
            return undefined(s);
    }
}

Variant OP_ViewportInfoProc(CScript *s) {
    const int v = s->evalInt();
    const uint8_t sub = s->SCReadByte();
    const Variant x = *s->EvalExecute();
    // Sub-code 16 carries a second operand after the value. It has to be read before the viewport
    // is checked, or a bad viewport number would leave it unread in the script.
    const int track = sub == 16 ? s->evalInt() : 0;
    STAGEVIEWPORT *vp = viewportOf(s, v);
    if (vp == nullptr) {
        s->SC_RAISE(kScErrInvalidValue);
        return integerValue(0);
    }
    const int xi = static_cast<int>(x);
    if (sub >= 17 && sub <= 20) {
        static constexpr int kSide[] = {1, 0, 2, 3};
        setWord(*vp, kVpRect + kSide[sub - 17], xi);
        // Both copies of the rectangle are written together so that they cannot drift apart:
        // sub-code 20 sets words 4 and 8.
        setWord(*vp, kVpRectCopy + kSide[sub - 17], xi);
    } else if (const int bit = flagBit(sub); bit >= 0) {
        // Only the named bit changes and the other flags in the word are kept. Sub-code 38 is bit
        // 3, so its mask is 8.
        const uint32_t mask = 1u << bit;
        const uint32_t flags = static_cast<uint32_t>(wordOf(*vp, kVpFlags));
        setWord(*vp, kVpFlags,
                static_cast<int32_t>(static_cast<bool>(x) ? (flags | mask) : (flags & ~mask)));
    } else if (const int iw = integerWord(sub); iw >= 0) {
        setWord(*vp, iw, xi);
    } else if (const int fw = floatWord(sub); fw >= 0) {
        setFloat(*vp, fw, x.GetFloat());
    } else {
        switch (sub) {
            case 16: {
                const int index = RenderIndexOf(s, xi, track);
                // Leaves before anything is stored, so after a failed lookup the viewport keeps
                // its former camera word and is not marked as changed.
                if (index < 0) {
                    s->SC_RAISE(kScErrInvalidTrack);
                    return integerValue(0);
                }
                setWord(*vp, kVpCamera, index);
                break;
            }
            case 22:
                setWord(*vp, kVpEnabled, xi);
                break;
            case 23:
            case 24:
            case 25: {
                const int shift = 8 * (sub - 23);
                const uint32_t colour = static_cast<uint32_t>(wordOf(*vp, kVpColour));
                // Replaces one byte, keeps the other two and clears the top one. With 0x00112233,
                // sub-code 24 and the value 0x1FF, the value is cut to 0xFF and the result is
                // 0x0011FF33.
                const uint32_t next = ((colour & ~(0xFFu << shift)) |
                                       ((static_cast<uint32_t>(xi) & 0xFFu) << shift)) &
                                      0x00FFFFFFu;
                setWord(*vp, kVpColour, static_cast<int32_t>(next));
                break;
            }
            case 130:
                setWord(*vp, kVpTrackBase, RenderIndexOf(s, xi, 0) - 1);
                break;
            default:
                return undefined(s);
        }
    }
    // Reached only after a successful write, since the error paths above return first. A new
    // sub-code that stores something should leave its case with break, not return, to get here.
    setWord(*vp, kVpChanged, 1);
    return integerValue(0);
}

// ---- Screen ----

Variant OP_ScreenInfoFunc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    CPlayer *player = s->player;
    // This check lets the cases below use the player freely. The stage is a separate pointer and
    // is tested where it is needed.
    if (player == nullptr) return undefined(s);
    bool asBool = false;
    if (const int w = renderWord(sub, &asBool); w >= 0) {
        const int32_t word = player->renderState.word[w];
        return asBool ? booleanValue(word != 0) : integerValue(word);
    }
    switch (sub) {
        case 16:
            return integerValue(2);
        case 17:
        case 18:
        case 144:
        case 161:
            return integerValue(0);
        case 19:
        case 27:
        case 29:
        case 168:
            return booleanValue(false);
        case 21:
            return booleanValue(true);
        case 28:
            return booleanValue(player->frameSkipEnabled != 0);
        case 145:
            return integerValue(player->screenValue);
        case 146:
            return booleanValue(player->screenFlag != 0);
        case 147:
        case 153:
        case 164:
        case 165:
        case 171:
            return notImplemented(s);
        case 156:
        case 157:
            // Sub-codes 156 and 157 map to elements 0 and 1 of displayValues.
            return integerValue(s->stage != nullptr ? s->stage->displayValues[sub - 156] : 0);
        case 158:
            return integerValue(player->stageWidth);
        case 159:
            return integerValue(player->stageHeight);
        case 170:
            // 170 and 173 look at the same field: a screenMode of 3 reads as 1 through 170 and as
            // 3 through 173.
            return integerValue(player->screenMode != 0 ? 1 : 0);
        case 173:
            return integerValue(player->screenMode);
        case 174:
            return integerValue(s->stage != nullptr ? s->stage->screenWidth : 0);
        case 175:
            return integerValue(s->stage != nullptr ? s->stage->screenHeight : 0);
        default:
            return undefined(s);
    }
}

Variant OP_ScreenInfoProc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    // The choice has to fall before the value is evaluated. Sub-codes 154 and 169 are accepted
    // without effect, while the rest of the group raises an error.
    if (screenTakesNoValue(sub)) {
        if (sub == 154 || sub == 169) return integerValue(0);
        return notImplemented(s);
    }
    const Variant x = *s->EvalExecute();
    CPlayer *player = s->player;
    if (player == nullptr) return undefined(s);
    bool asBool = false;
    if (const int w = renderWord(sub, &asBool); w >= 0) {
        // The integer is stored as given even for words that read back as a bool: writing 5 to
        // such a word keeps 5 and reads as true.
        player->renderState.word[w] = static_cast<int>(x);
        applyRenderState(s);
        return integerValue(0);
    }
    switch (sub) {
        // These settings are accepted and ignored. Their value has already been consumed, so the
        // script goes on at the next operation without an error.
        case 16:
        case 17:
        case 18:
        case 19:
        case 21:
        case 27:
        case 29:
        case 160:
            return integerValue(0);
        case 28:
            player->frameSkipEnabled = static_cast<bool>(x) ? 1 : 0;
            return integerValue(0);
        case 145:
            player->screenValue = static_cast<int>(x);
            return integerValue(0);
        case 146:
            player->screenFlag = static_cast<bool>(x) ? 1 : 0;
            return integerValue(0);
        case 156:
        case 157:
            if (s->stage != nullptr) {
                s->stage->displayValues[sub - 156] = static_cast<int>(x);
                // Set on every write, even when the value is the one already held.
                s->stage->displayChanged = 1;
            }
            return integerValue(0);
        case 170:
            // Writing true here replaces any other non-zero mode with 1; 173 is the sub-code that
            // keeps the exact number.
            player->screenMode = static_cast<bool>(x) ? 1 : 0;
            applyRenderState(s);
            return integerValue(0);
        case 173:
            player->screenMode = static_cast<int>(x);
            applyRenderState(s);
            return integerValue(0);
        default:
            return undefined(s);
    }
}

// ---- System ----

Variant OP_SystemFunc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    // Two gaps are cut out of the range, 26 to 31 and 55 to 68, which leaves 69 as the only
    // defined sub-code above 54.
    if (sub < kSystemFirst || sub > kSystemLast || (sub >= 26 && sub <= 31) ||
        (sub >= 55 && sub <= 68))
        return undefined(s);
    CPlayer *player = s->player;
    switch (sub) {
        case 17:
            return integerValue(1);
        case 18:
            return integerValue(65535);
        case 23:
            // A missing player gives a neutral 0 here and for sub-code 25, not an error as in the
            // screen operations.
            return floatValue(player != nullptr ? player->measuredFrameRate : 0.0f);
        case 24:
        case 41:
        case 42:
        case 43:
        case 47:
        case 48:
        case 54:
            // Nothing fills the spare text field of this platform: the empty string.
            return textValue("");
        case 25:
            return integerValue(player != nullptr ? player->startParameter : 0);
        case 44:
            return booleanValue(true);
        case 45:
            return textValue("0");
        case 50:
            return integerValue(1000);
        default:
            // Defined sub-codes without a case of their own, such as 16, 32 or 69, answer 0 and
            // raise nothing. Undefined ones were turned away before the switch.
            return integerValue(0);
    }
}

Variant OP_SystemProc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    // One value is read whatever the sub-code is, so a new sub-code that takes no value would need
    // its own path ahead of this line.
    const int x = s->evalInt();
    switch (sub) {
        case 56:
            // The procedure the machine runs with true when the content closes.
            s->closeHandler = x;
            return integerValue(0);
        // Accepted without effect, unlike the unknown sub-codes below, which raise an error.
        case 22:
        case 80:
            return integerValue(0);
        default:
            return undefined(s);
    }
}

// Shaders are not available on this platform.
Variant OP_Shader(CScript *s, bool) { return notImplemented(s); }
