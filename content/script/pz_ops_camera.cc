// Camera and light cast properties: a script reads and changes the camera and light records the
// stage reads every frame. A camera statement sets the camera's track-independence flag, so the
// stage takes the cast's own values from then on; a light statement sets the light's changed
// word. Restores copy the records made at project start back over the live ones; these records
// hold plain values only, so a whole copy leaves nothing dangling. On an error the remaining
// operands are still read, so execution goes on at the next operation.
#include <cmath>
#include <cstdint>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_castname.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

using pzops::booleanValue;
using pzops::floatValue;
using pzops::integerValue;
using pzops::textValue;

namespace {

// Half a degree in radians (the zoom's half view angle), the zoom back to degrees (two radians
// to degrees) and degrees to radians and back.
constexpr float kHalfDegree = 0.008726645f;
constexpr float kZoomToDegrees = 114.59158f;
constexpr float kDegreeToRadian = 0.01745329f;
constexpr float kRadianToDegree = 57.295788f;

CAMERADATA *cameraOf(CScript *s, int cast) {
    if (s->player == nullptr || !s->player->CastCheck(cast, kCastCamera)) return nullptr;
    return s->player->casts.cameras[cast];
}

LIGHTDATA *lightOf(CScript *s, int cast) {
    if (s->player == nullptr || !s->player->CastCheck(cast, kCastLight)) return nullptr;
    return s->player->casts.lights[cast];
}

// One byte of a colour word at `shift`, written with the low 8 bits of v.
uint32_t withByte(uint32_t word, int shift, int v) {
    const uint32_t mask = 0xFFu << shift;
    return (word & ~mask) | ((static_cast<uint32_t>(v) & 0xFFu) << shift);
}

// The bit of a light's last value that light sub-code 42 names: byte b (0 to 3), bit c (0 to 7).
int lightBit(int b, int c) { return 8 * (b & 3) + (c & 7); }

}  // namespace

// ---- Cameras ----

Variant OP_CameraCastFunc(CScript *s) {
    const int cast = s->evalInt();
    const uint8_t sub = s->SCReadByte();
    const CAMERADATA *c = cameraOf(s, cast);
    if (c == nullptr) {
        s->SC_RAISE(kScErrInvalidCast);
        return sub == 18 ? textValue("") : integerValue(0);
    }
    switch (sub) {
        case 16:
            return integerValue(c->scriptWord);
        case 18:
            return textValue(pzops::castNameOf(s, kCastCamera, cast));
        case 32:
            return floatValue(c->value0);
        case 33:
            return floatValue(1.0f / std::tan(c->fieldOfView * kHalfDegree));
        case 34:
            return floatValue(c->nearClip);
        case 35:
            return floatValue(c->farClip);
        case 36:
            return booleanValue((c->fogFlags & 1) != 0);
        case 37:
        case 38:
        case 39:
            return integerValue(static_cast<int>((c->fogColor >> (8 * (sub - 37))) & 0xFFu));
        case 40:
            return floatValue(c->fogStart);
        case 41:
            return floatValue(c->fogEnd);
        case 42:
            return floatValue(c->fieldOfView * kDegreeToRadian);
        default:
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
}

Variant OP_CameraCastProc(CScript *s) {
    const int cast = s->evalInt();
    const uint8_t sub = s->SCReadByte();
    CAMERADATA *c = cameraOf(s, cast);
    if (sub == 17 || sub == 19) {
        if (c == nullptr) {
            s->SC_RAISE(kScErrInvalidCast);
            if (sub == 19) s->SC_RAISE(kScErrNotImplemented);
            return integerValue(0);
        }
        if (sub == 19) {
            s->SC_RAISE(kScErrNotImplemented);
        } else {
            const auto *backup = static_cast<const CAMERADATA *>(s->player->cameraBackup);
            if (backup == nullptr) {
                s->SC_RAISE(kScErrInvalidOperation);
                return integerValue(0);
            }
            *c = backup[cast];
            c->scriptWord = 0;
        }
        c->ignoreMaterial = 1;
        return integerValue(0);
    }
    const Variant v = *s->EvalExecute();
    if (c == nullptr) {
        s->SC_RAISE(kScErrInvalidCast);
        return integerValue(0);
    }
    switch (sub) {
        case 16:
            c->scriptWord = static_cast<int>(v);
            break;
        case 32:
            c->value0 = v.GetFloat();
            break;
        case 33:
            c->fieldOfView = std::atan(1.0f / v.GetFloat()) * kZoomToDegrees;
            break;
        case 34:
            c->nearClip = v.GetFloat();
            break;
        case 35:
            c->farClip = v.GetFloat();
            break;
        case 36:
            c->fogFlags = static_cast<bool>(v) ? (c->fogFlags | 1) : (c->fogFlags & ~1);
            break;
        case 37:
        case 38:
        case 39:
            c->fogColor = withByte(c->fogColor, 8 * (sub - 37), static_cast<int>(v)) & 0x00FFFFFFu;
            break;
        case 40:
            c->fogStart = v.GetFloat();
            break;
        case 41:
            c->fogEnd = v.GetFloat();
            break;
        case 42:
            c->fieldOfView = v.GetFloat() * kRadianToDegree;
            break;
        default:
            // 18 and sub-codes outside the table change nothing.
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
    c->ignoreMaterial = 1;
    return integerValue(0);
}

// ---- Lights ----

Variant OP_LightCastFunc(CScript *s) {
    const int cast = s->evalInt();
    const uint8_t sub = s->SCReadByte();
    int b = 0, c = 0;
    if (sub == 42) {
        b = s->evalInt();
        c = s->evalInt();
    }
    const LIGHTDATA *l = lightOf(s, cast);
    if (l == nullptr) {
        s->SC_RAISE(kScErrInvalidCast);
        return sub == 18 ? textValue("") : integerValue(0);
    }
    switch (sub) {
        case 16:
            return integerValue(l->scriptWord);
        case 18:
            return textValue(pzops::castNameOf(s, kCastLight, cast));
        case 32:
            return integerValue(l->kind);
        case 33:
        case 34:
        case 35:
            // Stored blue, green, red from the low byte up: red is the third byte.
            return integerValue(static_cast<int>((l->color >> (8 * (35 - sub))) & 0xFFu));
        case 37:
            return floatValue(l->linearAttenuation);
        case 38:
            return floatValue(l->innerCone);
        case 39:
            return floatValue(l->range);
        case 40:
            return floatValue(l->outerCone);
        case 41:
            return integerValue(static_cast<int>(l->viewportMask));
        case 42:
            if (b < 0 || c < 0) return integerValue(0);
            return booleanValue(((l->viewportMask >> lightBit(b, c)) & 1u) != 0);
        default:
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
}

Variant OP_LightCastProc(CScript *s) {
    const int cast = s->evalInt();
    const uint8_t sub = s->SCReadByte();
    LIGHTDATA *l = lightOf(s, cast);
    if (sub == 17 || sub == 19) {
        if (sub == 19) s->SC_RAISE(kScErrNotImplemented);
        if (l == nullptr) {
            s->SC_RAISE(kScErrInvalidCast);
            return integerValue(0);
        }
        if (sub == 17) {
            const auto *backup = static_cast<const LIGHTDATA *>(s->player->lightBackup);
            if (backup == nullptr) {
                s->SC_RAISE(kScErrInvalidOperation);
                return integerValue(0);
            }
            *l = backup[cast];
            l->scriptWord = 0;
        }
        l->changed = 1;
        return integerValue(0);
    }
    const Variant v = *s->EvalExecute();
    int c = 0;
    bool on = false;
    if (sub == 42) {
        c = s->evalInt();
        on = s->evalBool();
    }
    if (l == nullptr) {
        s->SC_RAISE(kScErrInvalidCast);
        return integerValue(0);
    }
    switch (sub) {
        case 16:
            l->scriptWord = static_cast<int>(v);
            break;
        case 18:
        case 32:
            // Read-only: nothing changes.
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
        case 33:
        case 34:
        case 35:
            l->color = withByte(l->color, 8 * (35 - sub), static_cast<int>(v));
            break;
        case 37:
            l->linearAttenuation = v.GetFloat();
            break;
        case 38:
            l->innerCone = v.GetFloat();
            break;
        case 39:
            l->range = v.GetFloat();
            break;
        case 40:
            l->outerCone = v.GetFloat();
            break;
        case 41:
            l->viewportMask = static_cast<uint32_t>(static_cast<int>(v));
            break;
        case 42: {
            const int b = static_cast<int>(v);
            if (b >= 0 && c >= 0) {
                const uint32_t bit = 1u << lightBit(b, c);
                l->viewportMask = on ? (l->viewportMask | bit) : (l->viewportMask & ~bit);
            }
            break;
        }
        default:
            s->SC_RAISE(kScErrCode);
            break;
    }
    l->changed = 1;
    return integerValue(0);
}
