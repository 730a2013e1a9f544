// Bitmap and texture cast properties: a script reads and changes the loaded picture records,
// replaces a cast's picture from a file, loads or frees its pixels on demand, has the stage draw
// a text cast into a bitmap, deletes the cast, and reads and writes a texture's parameter
// record. The stage object of a cast is rebuilt whenever its picture changes.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_cast.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/stage/pz_stage.h"

using pzops::booleanValue;
using pzops::floatValue;
using pzops::integerValue;
using pzops::textValue;

namespace {

// Carries out script sub-codes on bitmap and texture casts, both held as BMPDATA. castFunc answers
// a property and castProc writes one or runs an action; the four operators at the end only fix the
// cast type. Both decode the cast number, a sub-code byte and then that sub-code's operands, which
// must be consumed even when the cast is missing, or the script would go on reading at the wrong
// place. For textures, paramField turns a sub-code into a field number and paramRef turns that
// into a pointer into the parameter record.
constexpr uint32_t kFlagPixelsFreed = 0x20000000u;
constexpr int kPathSize = 1024;

bool isTexture(int type) { return type == kCastTexture; }

// A non-null result also proves that s->player is set, and the callers use the player without
// testing it again.
BMPDATA *pictureAt(CScript *s, int type, int cast) {
    if (s->player == nullptr || !s->player->CastCheck(cast, type)) return nullptr;
    return isTexture(type) ? s->player->casts.textures[cast] : s->player->casts.bitmaps[cast];
}

// `ext` must be lower case, because only the path is lowered: "A.PNG" ends with ".png" but not
// with ".PNG".
bool endsWith(const char *path, const char *ext) {
    const size_t n = strlen(path), e = strlen(ext);
    if (n < e) return false;
    for (size_t i = 0; i < e; ++i) {
        if (tolower(static_cast<unsigned char>(path[n - e + i])) != ext[i]) return false;
    }
    return true;
}

void freePixels(BMPDATA *b) {
    free(b->pixels);
    b->pixels = nullptr;
    // OP_BMPTex_PreLoadFree takes a size of 0 to mean that there are no pixels, so the size must
    // be cleared with the pointer.
    b->pixelSize = 0;
}

// Replaces the cast's picture by the file's, chosen by its extension, and rebuilds its stage
// object. 1 when the picture was replaced; 0 leaves the cast as it was.
int ChangeBitmapCast(CScript *s, const char *file, int cast, int type) {
    BMPDATA *b = pictureAt(s, type, cast);
    if (b == nullptr || file == nullptr || file[0] == '\0') return 0;
    char path[kPathSize];
    // Names that IsRelocName accepts are placed under the project directory, and others are used
    // as given. A failed join returns before the cast is touched.
    const bool placed = IsRelocName(file)
                            ? PZStrCat(path, sizeof path, s->player->projectDirectory, file)
                            : PZStrCat(path, sizeof path, "", file);
    if (!placed) return 0;
    CPlayer *p = s->player;
    const bool texture = isTexture(type);
    int loaded;
    if (endsWith(path, ".png"))
        loaded = p->LoadPngFileRun(path, b, texture);
    else if (endsWith(path, ".jpg") || endsWith(path, ".jpeg"))
        loaded = p->LoadJpegFileRun(path, b, texture);
    else
        loaded = p->LoadBMPFileRun(path, b, texture);
    if (loaded == 0) return 0;
    if (s->stage != nullptr) {
        // The stage object still shows the old picture, so it is deleted and made anew. The pixels
        // may be freed only afterwards, because the new object is made from the cast's picture.
        s->stage->EXDeleteCast(type, cast);
        s->stage->EXReCreateCast(type, cast, false);
        if (s->stage->releaseCastData != nullptr) freePixels(b);
    }
    return 1;
}

// Loads the picture when `load` is set and frees it otherwise; 1 means the wanted state was
// reached. Pictures with a delayedItem are left to the stage, while the others are handled here
// through their pixels.
int OP_BMPTex_PreLoadFree(CScript *s, int type, int cast, bool load) {
    BMPDATA *b = pictureAt(s, type, cast);
    if (b == nullptr) return 0;
    if (load) {
        if (b->delayedItem != 0) {
            if (s->stage != nullptr) s->stage->PrepareDelayedBitmap(b);
            return b->stageObject != nullptr ? 1 : 0;
        }
        if (b->stageObject != nullptr) return 1;
        // Only a picture with an external name can be fetched again. One without a name, once
        // freed and without a stage object, answers 0 here. The answer comes from pixelSize after
        // the attempt, not from the loader's result.
        if (b->pixelSize == 0 && b->externalName != nullptr && b->externalName[0] != '\0')
            s->player->LoadExternalBitmap(cast, isTexture(type));
        return b->pixelSize != 0 ? 1 : 0;
    }
    if (b->delayedItem != 0) {
        if (s->stage != nullptr) s->stage->UnloadDelayedBitmap(b);
        return 1;
    }
    if (s->stage != nullptr) s->stage->EXDeleteCast(type, cast);
    freePixels(b);
    b->flags |= kFlagPixelsFreed;
    return 1;
}

// Loading from a memory buffer is not supported here: the buffer and size are read, and the
// answer is always 0.
int OP_BMPTex_LoadFromMemory(CScript *s) {
    // Both operands are evaluated for their effect on the script's reading position; their values
    // are dropped.
    s->evalInt();
    s->EvalExecute();
    return 0;
}

int OP_BMPTex_LoadFromText(CScript *s, int cast) {
    int v[7];
    // All seven operands are read before any check, so that an early return leaves the script at
    // the right place. The first is the text cast.
    for (int &x : v) x = s->evalInt();
    // The last four operands are raised to at least 0, so -5 becomes 0; the second and third keep
    // their sign.
    for (int i = 3; i < 7; ++i) v[i] = v[i] < 0 ? 0 : v[i];
    if (s->player == nullptr || !s->player->CastCheck(cast, kCastBitmap)) return 0;
    if (!s->player->CastCheck(v[0], kCastText)) {
        s->SC_RAISE(kScErrInvalidCast);
        return 0;
    }
    if (s->stage == nullptr) return 0;
    return s->stage->EXBMPTexLoadFromText(cast, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

// The texture-parameter field of sub-code k (39-59 or 71-91): its offset 0-20, -1 outside.
int paramField(int k) {
    // Both ranges name the same fields: 39 and 71 give 0, and 59 and 91 give 20. Codes between
    // them, such as 60, give -1.
    if (k >= 39 && k <= 59) return k - 39;
    if (k >= 71 && k <= 91) return k - 71;
    return -1;
}

enum class Field { none, floating, integer, bit, bitInverted, unimplemented };

// Names one field of a parameter record: `f` is set for floating fields, `i` for integers and
// bits, and `bit` is the mask within *i. The pointers last only as long as the record.
struct ParamRef {
    Field kind = Field::none;
    float *f = nullptr;
    int32_t *i = nullptr;
    int32_t bit = 0;
};

// Maps a field number to its place in the record. Fields 7, 11 and 18 are single bits of the flags
// word that field 19 reads and writes whole, and field 20 is the bit of field 18 seen inverted.
// Fields 8 to 10 stay unmapped; sub-codes 48 and 80 would fall on field 9, but both callers handle
// them earlier.
ParamRef paramRef(BMPTEXPARAM *t, int field) {
    ParamRef r;
    auto fl = [&r](float *f) {
        r.kind = Field::floating;
        r.f = f;
    };
    auto in = [&r](int32_t *i) {
        r.kind = Field::integer;
        r.i = i;
    };
    auto bit = [&r, t](int32_t b, bool inverted) {
        r.kind = inverted ? Field::bitInverted : Field::bit;
        r.i = &t->flags;
        r.bit = b;
    };
    switch (field) {
        case 0:
            fl(&t->widthFactor);
            break;
        case 1:
            fl(&t->heightFactor);
            break;
        case 2:
            in(&t->blendMode);
            break;
        case 3:
            fl(&t->color.a);
            break;
        case 4:
            fl(&t->color.r);
            break;
        case 5:
            fl(&t->color.g);
            break;
        case 6:
            fl(&t->color.b);
            break;
        case 7:
            bit(0x1, false);
            break;
        case 11:
            bit(0x2, false);
            break;
        case 12:
            in(&t->depthMode);
            break;
        case 13:
            fl(&t->depthScale);
            break;
        case 14:
            // The field has a kind but no pointer, so it counts as known without being readable or
            // writable. Its sub-codes are 53 and 85, since 39 + 14 = 53 and 71 + 14 = 85.
            r.kind = Field::unimplemented;
            break;
        case 15:
        case 16:
        case 17:
            fl(&t->offsets[field - 15]);
            break;
        case 18:
            bit(0x4, false);
            break;
        case 19:
            in(&t->flags);
            break;
        case 20:
            bit(0x4, true);
            break;
        default:
            break;
    }
    return r;
}

// The kind of a field, known without a parameter record.
Field fieldKind(int field) {
    // A blank record lets paramRef serve as the only table of fields. The pointers it returns
    // refer to this local record, so nothing but the kind may leave the function.
    BMPTEXPARAM probe{};
    return field >= 0 ? paramRef(&probe, field).kind : Field::none;
}

bool paramKnown(int field) { return fieldKind(field) != Field::none; }

bool flagBit(const BMPDATA *b, uint32_t bit) { return (b->flags & bit) != 0; }

void setFlag(BMPDATA *b, uint32_t bit, bool on) {
    b->flags = on ? (b->flags | bit) : (b->flags & ~bit);
}

// Sub-codes that the statement writes with a value expression.
bool takesValue(int type, int sub) {
    // This list must match the cases of castProc that use the value. A sub-code missing here would
    // leave its operand unread, and one too many would swallow what follows in the script.
    if (sub == 16 || sub == 32 || sub == 48) return true;
    if (!isTexture(type)) return sub == 36 || sub == 100 || sub == 38 || sub == 97 || sub == 98;
    return paramKnown(paramField(sub));
}

Variant castFunc(CScript *s, int type) {
    const int cast = s->evalInt();
    const int sub = s->SCReadByte();
    BMPDATA *b = pictureAt(s, type, cast);
    const bool texture = isTexture(type);
    if (b == nullptr) {
        // A missing cast still has to consume what the normal path would: one operand for 32,
        // seven for 66 and two for 80.
        if (sub == 32) s->EvalExecute();
        if (sub == 66 && !texture) {
            for (int i = 0; i < 7; ++i) s->EvalExecute();
        }
        if (sub == 80) OP_BMPTex_LoadFromMemory(s);
        if (sub == 37 && texture) s->SC_RAISE(kScErrNotImplemented);
        s->SC_RAISE(kScErrInvalidCast);
        // The name query answers a text value even here, so its result type does not depend on
        // whether the cast exists.
        return sub == 18 ? textValue("") : integerValue(0);
    }
    switch (sub) {
        case 16:
            return integerValue(b->scriptWord);
        case 18:
            return textValue(pzops::castNameOf(s, type, cast));
        case 32: {
            const std::string file = pzops::textOf(*s->EvalExecute());
            return booleanValue(ChangeBitmapCast(s, file.c_str(), cast, type) != 0);
        }
        case 48:
            return integerValue(b->colorKey);
        case 64:
            return integerValue(b->header != nullptr ? b->header->biWidth : 0);
        case 65: {
            // The height in a bitmap header is negative for rows stored top to bottom, so -240 is
            // answered as 240. The wider type keeps the negation from overflowing at the smallest
            // 32-bit value.
            const int64_t h = b->header != nullptr ? b->header->biHeight : 0;
            return integerValue(static_cast<int>(h < 0 ? -h : h));
        }
        case 80:
            return booleanValue(OP_BMPTex_LoadFromMemory(s) != 0);
        case 112:
        case 113:
            return booleanValue(OP_BMPTex_PreLoadFree(s, type, cast, sub == 112) != 0);
        default:
            break;
    }
    if (!texture) {
        switch (sub) {
            case 36:
            case 100:
                // The script sees the opposite of the stored bit, and castProc inverts it in the
                // same way when writing.
                return booleanValue(!flagBit(b, kBmpFlagBackLayer));
            case 38:
                return booleanValue(flagBit(b, kBmpFlag32Bits));
            case 66:
                return booleanValue(OP_BMPTex_LoadFromText(s, cast) != 0);
            case 97:
                return booleanValue(flagBit(b, kBmpFlagNotAvailable));
            case 98:
                return booleanValue(!flagBit(b, kBmpFlagNotPickable));
            default:
                s->SC_RAISE(kScErrCode);
                return integerValue(0);
        }
    }
    if (sub == 37) {
        s->SC_RAISE(kScErrNotImplemented);
        return integerValue(0);
    }
    const int field = paramField(sub);
    const Field kind = fieldKind(field);
    // The kind is tested before the parameter record, so an unusable sub-code raises an error even
    // on a texture that has no record.
    if (kind == Field::none || kind == Field::unimplemented) {
        s->SC_RAISE(kScErrCode);
        return integerValue(0);
    }
    // A texture without a parameter record reads 0.
    if (b->texParam == nullptr) return integerValue(0);
    const ParamRef r = paramRef(b->texParam, field);
    switch (r.kind) {
        case Field::floating:
            return floatValue(*r.f);
        case Field::integer:
            return integerValue(*r.i);
        case Field::bit:
            return booleanValue((*r.i & r.bit) != 0);
        default:  // inverted bit
            return booleanValue((*r.i & r.bit) == 0);
    }
}

Variant castProc(CScript *s, int type) {
    const int cast = s->evalInt();
    const int sub = s->SCReadByte();
    BMPDATA *b = pictureAt(s, type, cast);
    const bool texture = isTexture(type);
    Variant value;
    // The value is read before the cast is checked, which keeps the script in step when the cast
    // is missing.
    if (takesValue(type, sub) || (texture && (sub == 53 || sub == 85))) value = *s->EvalExecute();
    if (b == nullptr) {
        if (sub == 66 && !texture) {
            for (int i = 0; i < 7; ++i) s->EvalExecute();
        }
        if (sub == 80) OP_BMPTex_LoadFromMemory(s);
        if (texture && (sub == 37 || sub == 53 || sub == 85)) s->SC_RAISE(kScErrNotImplemented);
        // Deleting a cast that does not exist passes quietly; other sub-codes raise an error.
        if (sub != 19) s->SC_RAISE(kScErrInvalidCast);
        return integerValue(0);
    }
    const int v = static_cast<int>(value);
    const bool on = static_cast<bool>(value);
    switch (sub) {
        case 16:
            b->scriptWord = v;
            return integerValue(0);
        case 19:
            // The stage object goes first, while the cast's record still exists.
            if (s->stage != nullptr) s->stage->EXDeleteCast(type, cast);
            s->player->DeleteCastData(type, cast, nullptr);
            return integerValue(0);
        case 32: {
            const std::string file = pzops::textOf(value);
            // The statement drops the result, so a failed load leaves the old picture and raises
            // nothing here.
            ChangeBitmapCast(s, file.c_str(), cast, type);
            return integerValue(0);
        }
        case 48:
            b->colorKey = v;
            return integerValue(0);
        case 80:
            OP_BMPTex_LoadFromMemory(s);
            return integerValue(0);
        case 112:
        case 113:
            OP_BMPTex_PreLoadFree(s, type, cast, sub == 112);
            return integerValue(0);
        default:
            break;
    }
    if (!texture) {
        switch (sub) {
            case 36:
            case 100:
                // Of the flag writes, only this one is passed on to the tracks through
                // CastModifyToTrack.
                setFlag(b, kBmpFlagBackLayer, !on);
                s->CastModifyToTrack(kCastBitmap, cast);
                break;
            case 38:
                setFlag(b, kBmpFlag32Bits, on);
                break;
            case 66:
                OP_BMPTex_LoadFromText(s, cast);
                break;
            case 97:
                setFlag(b, kBmpFlagNotAvailable, on);
                break;
            case 98:
                setFlag(b, kBmpFlagNotPickable, !on);
                break;
            default:
                s->SC_RAISE(kScErrCode);
                break;
        }
        return integerValue(0);
    }
    if (sub == 37 || sub == 53 || sub == 85) {
        s->SC_RAISE(kScErrNotImplemented);
        return integerValue(0);
    }
    const int field = paramField(sub);
    if (!paramKnown(field)) {
        s->SC_RAISE(kScErrCode);
        return integerValue(0);
    }
    // A texture without a parameter record writes nothing.
    if (b->texParam == nullptr) return integerValue(0);
    const ParamRef r = paramRef(b->texParam, field);
    switch (r.kind) {
        case Field::floating:
            *r.f = value.GetFloat();
            break;
        case Field::integer:
            *r.i = v;
            break;
        case Field::bit:
            *r.i = on ? (*r.i | r.bit) : (*r.i & ~r.bit);
            break;
        // Writing true clears the bit here. Sub-codes 57 and 59 reach fields 18 and 20, so true
        // through 57 sets 0x4 and true through 59 clears it.
        default:  // inverted bit
            *r.i = on ? (*r.i & ~r.bit) : (*r.i | r.bit);
            break;
    }
    return integerValue(0);
}

}  // namespace

// The Func operators answer the property read, while the Proc operators act and answer integer 0.
Variant OP_BitMapCastFunc(CScript *s) { return castFunc(s, kCastBitmap); }
Variant OP_BitMapCastProc(CScript *s) { return castProc(s, kCastBitmap); }
Variant OP_TextureCastFunc(CScript *s) { return castFunc(s, kCastTexture); }
Variant OP_TextureCastProc(CScript *s) { return castProc(s, kCastTexture); }
