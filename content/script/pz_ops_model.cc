// Model cast properties: a script reads and changes the loaded model and sector records, which
// the stage reads when it draws, opens one sector through sub-code 128, replaces a sector's
// geometry from a sector file and asks the stage for its skin and texture services. Texture
// wrap changes are collected during one statement and handed to the stage once at its end.
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_cast.h"
#include "content/script/pz_ops_stage.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/stage/pz_stage.h"

using pzops::booleanValue;
using pzops::floatValue;
using pzops::integerValue;
using pzops::numberOf;
using pzops::textValue;

namespace {

// A byte after the cast number picks the work: OP_ModelCastFunc answers reads and OP_ModelCastProc
// carries out writes, with GetModelProperty and SetModelProperty doing the numbered properties.
// Sector -1 stands for the model as a whole. The model is looked up early, but its absence is
// reported only after the operands are read, so the reading position stays right. Writes go
// straight into the loaded records, and wrap changes gather in two fields of the script that
// OP_ModelCastProc clears first and flushWrap passes on last.
constexpr int kSubRestore = 17;
constexpr int kSubName = 18;
constexpr int kSubDelete = 19;
// Followed by a sector number and a second sub-code byte, which selects the property of that one
// sector.
constexpr int kSubSector = 128;
// Recognised only as the second byte after 128.
constexpr int kSubSectorFile = 160;
constexpr int kSubAddSkin = 176;
// 177 and 178 are handled only by OP_ModelCastProc and 182 only by OP_ModelCastFunc; used the
// other way round they land in the default branch.
constexpr int kSubRemoveSkin = 177;
constexpr int kSubClearSkins = 178;
constexpr int kSubSkinByName = 179;
constexpr int kSubTexture = 180;
constexpr int kSubTextureByName = 181;
constexpr int kSubIsSkin = 182;
// 144 is the whole lightMask word and 145 a single bit of it, of the model itself for sector -1 or
// else of the named sector.
constexpr int kPropValue = 144;
constexpr int kPropValueBit = 145;

// A result that is not null also proves that the script has a player. skinModel, textureFits and
// replaceSectorGeometry use s->player untested and rely on this.
MODELDATA *modelAt(CScript *s, int cast) {
    if (s->player == nullptr || !s->player->CastCheck(cast, kCastModel)) return nullptr;
    return s->player->casts.models[cast];
}

// The sector a property addresses: sector s, or the first one for the model (-1).
SECTDATA *sectorAt(MODELDATA *m, int s) {
    // There is no upper bound check here, so sectorInRange must have accepted the number first.
    // The result is null for a model without sectors.
    if (m->sectors == nullptr || m->sectorCount <= 0) return nullptr;
    return m->sectors[s < 0 ? 0 : s];
}

// With three sectors, -1 to 2 pass. -1 passes even when the model has no sectors, so the caller
// still has to test what sectorAt returns.
bool sectorInRange(const MODELDATA *m, int s) { return s == -1 || (s >= 0 && s < m->sectorCount); }

// Colour k's component c (0 red, 1 green, 2 blue) of properties 48-56.
float *colourOf(SECTDATA *sd, int p) {
    // Three properties per colour, starting at colors[1]: property 52 gives (52 - 48) / 3 = 1, so
    // colors[2], and a remainder of 1, so green. colors[0] is not reachable this way.
    COLORVALUE &c = sd->colors[1 + (p - 48) / 3];
    switch ((p - 48) % 3) {
        case 0:
            return &c.r;
        case 1:
            return &c.g;
        default:
            return &c.b;
    }
}

// Float i (1-7) of a texture slot: the scales, offsets and the three angles.
float *slotFloat(TEXSLOT *slot, int i) {
    // Callers must keep i within 1 to 7, since everything from 5 up indexes the angles: 5, 6 and 7
    // become angles[0], [1] and [2].
    switch (i) {
        case 1:
            return &slot->uScale;
        case 2:
            return &slot->vScale;
        case 3:
            return &slot->uOffset;
        case 4:
            return &slot->vOffset;
        default:
            return &slot->angles[i - 5];
    }
}

// A NaN fails both comparisons and comes back unchanged.
float clampUnit(float f) { return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f); }

// Callers pass the property number less the first of its group, so k is 0, 1 or 2.
float vectorPart(const _GLVECTOR &v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// Bit number of property 145: bit c of byte b.
int bitNumber(int b, int c) { return 8 * (b & 3) + (c & 7); }

// A texture number property 32 or 84 may store into a slot: slots of kind 0 take texture casts,
// other kinds movie casts.
bool textureFits(CScript *s, const TEXSLOT *slot, int c) {
    // A negative number is turned away before the player is asked.
    return c >= 0 && s->player->CastCheck(c, slot->kind == 0 ? kCastTexture : kCastMovie);
}

// Sector s overwritten by its backup image while keeping what the live record owns now: its
// slots, arrays, matrix, name and geometry (a sector file may have replaced them since the
// backup was taken, which would leave the image's pointers freed).
void restoreSector(SECTDATA *live, const SECTDATA &backup) {
    // The live record has to be copied before it is overwritten, as its pointers would otherwise
    // be lost. Fields not put back below, such as the colours, shininess, light mask and draw
    // distance, are the ones that return to their backup values.
    const SECTDATA keep = *live;
    *live = backup;
    // This puts back the slot pointers only, so the textures, scales, offsets and angles inside
    // the slots stay as they are now.
    memcpy(live->slots, keep.slots, sizeof(keep.slots));
    live->weights = keep.weights;
    live->weightCount = keep.weightCount;
    live->floats = keep.floats;
    live->floatCount = keep.floatCount;
    live->bindMatrix = keep.bindMatrix;
    live->name = keep.name;
    // Counts and arrays must come from the same record: a count from the backup could run past the
    // end of an array that a sector file has since replaced.
    live->geoVertexCount = keep.geoVertexCount;
    live->geoPolygonCount = keep.geoPolygonCount;
    live->geoPositions = keep.geoPositions;
    live->geoIndices = keep.geoIndices;
    live->geoNormals = keep.geoNormals;
    live->geoFaceNormals = keep.geoFaceNormals;
    live->geoFaceNormalCount = keep.geoFaceNormalCount;
    memcpy(live->geoUV, keep.geoUV, sizeof(keep.geoUV));
    live->geoBytes = keep.geoBytes;
    memcpy(live->geoBounds, keep.geoBounds, sizeof(keep.geoBounds));
    live->geoPositionBytes = keep.geoPositionBytes;
    live->geoIndexCount = keep.geoIndexCount;
    live->geoNormalBytes = keep.geoNormalBytes;
    memcpy(live->geoUVBytes, keep.geoUVBytes, sizeof(keep.geoUVBytes));
    live->geoByteCount = keep.geoByteCount;
    // Cleared outright, not taken from the backup, so a restored sector starts with an empty
    // script word.
    live->scriptWord = 0;
}

// Frees what a sector-file read left in a scratch record.
void freeScratchSector(SECTDATA *sd) {
    // free accepts null, so a record that was only partly filled can be passed too. The record
    // itself is the caller's and is not freed.
    free(sd->geoPositions);
    free(sd->geoIndices);
    free(sd->geoNormals);
    free(sd->geoFaceNormals);
    for (UVCORD *uv : sd->geoUV) free(uv);
    free(sd->geoBytes);
    free(sd->weights);
    free(sd->floats);
    for (TEXSLOT *slot : sd->slots) free(slot);
    free(sd->bindMatrix);
    free(sd->name);
}

// Sector s of model `cast` given the geometry of a sector file: the stage takes the new arrays.
// -1 when the file cannot be read, else the stage's answer.
int replaceSectorGeometry(CScript *s, int cast, int sector, const CPZStr &file) {
    // Zeroed so that each pointer is null until the read fills it, which lets the release below
    // run even after a failed read.
    SECTDATA scratch{};
    int result = -1;
    // A zero answer leaves the result at -1 and the stage is not called. With a readable file but
    // no stage the result is 0.
    if (s->player->ChangeModelSector(file.const_ptr(), cast, sector, &scratch) != 0)
        result =
            s->stage != nullptr && s->stage->EXChangeModelSector(cast, sector, &scratch) ? 1 : 0;
    // Runs on success and failure alike. An array the stage keeps must be out of the scratch
    // record by now, or it would be freed while still in use.
    freeScratchSector(&scratch);
    return result;
}

// The skin operand of 176, 177, 179 and 182: a loaded model, else 0x90000020.
bool skinModel(CScript *s, int m) {
    // Assumes a player, so callers test their own model for null before they come here.
    if (s->player->CastCheck(m, kCastModel)) return true;
    s->SC_RAISE(kScErrInvalidCast);
    return false;
}

// Hands the statement's collected wrap change to the stage.
void flushWrap(CScript *s, int cast) {
    // The flag tells that something changed and the value tells which way, so a change with value
    // 0 is still passed on.
    if (s->wrapChangeFlag != 0 && s->stage != nullptr)
        s->stage->EXModelWrapChange(cast, s->wrapChangeValue);
}

// Answers in a fixed order: range check, model fields, light mask, unknown codes, and only then
// the fields that need a sector. Property 145 is the only one that reads operands of its own.
Variant GetModelProperty(CScript *s, int p, MODELDATA *m, int sector) {
    if (m == nullptr || !sectorInRange(m, sector)) {
        // The two operands of 145 must be consumed even though there is nothing to read.
        if (p == kPropValueBit) {
            s->evalInt();
            s->evalInt();
        }
        // A null model raises nothing here because the caller reports it as an invalid cast; only
        // a bad sector number is reported from here.
        if (m != nullptr) s->SC_RAISE(kScErrInvalidValue);
        return integerValue(0);
    }
    // Model-level properties need no sector.
    switch (p) {
        case 93:
            return floatValue(m->drawDistance);
        case 95:
            // A fixed answer; writing property 95 is accepted but changes nothing.
            return integerValue(-1);
        case 105:
        case 106:
        case 107:
            // The property number selects the component: 106 - 105 = 1 gives y.
            return floatValue(vectorPart(m->boundsMin, p - 105));
        case 108:
        case 109:
        case 110:
            return floatValue(vectorPart(m->boundsMax, p - 108));
        case 129:
            return integerValue(m->sectorCount);
        default:
            break;
    }
    SECTDATA *sd = sectorAt(m, sector);
    if (p == kPropValue || p == kPropValueBit) {
        // Here -1 means the model's own mask, whereas for the sector properties further down it
        // means the first sector.
        uint32_t value = sector < 0 ? m->lightMask : (sd != nullptr ? sd->lightMask : 0);
        if (p == kPropValue) return integerValue(static_cast<int>(value));
        const int b = s->evalInt();
        const int c = s->evalInt();
        // Tested after both operands are read, so negative numbers answer 0 without disturbing the
        // reading position.
        if (b < 0 || c < 0) return integerValue(0);
        // Byte 1, bit 3 gives 8 * 1 + 3 = 11. bitNumber masks both parts, so the shift stays
        // within 0 to 31 and byte 5 names the same bits as byte 1.
        return booleanValue(((value >> bitNumber(b, c)) & 1u) != 0);
    }
    // Comes before the test for a missing sector, so an unknown code raises its error even on a
    // model without sectors.
    const bool known = p == 16 || p == 32 || (p >= 48 && p <= 64) || (p >= 80 && p <= 92) ||
                       p == 94 || (p >= 96 && p <= 104) || p == 146 || p == 147;
    if (!known) {
        s->SC_RAISE(kScErrCode);
        return integerValue(0);
    }
    // A model without sectors has no first sector to read.
    if (sd == nullptr) return integerValue(0);
    TEXSLOT *slot0 = sd->slots[0];
    TEXSLOT *slot1 = sd->slots[1];
    // Stored as 0 to 1 and given as 0 to 255 with the fraction cut off: 0.5 gives 127.5 and reads
    // as 127.
    if (p >= 48 && p <= 56) return integerValue(static_cast<int>(*colourOf(sd, p) * 255.0f));
    if (p >= 58 && p <= 64)
        return slot0 != nullptr ? floatValue(*slotFloat(slot0, p - 57)) : integerValue(0);
    // The second slot uses the same layout 27 numbers higher: 85 is uScale and 89 to 91 are the
    // angles, as 58 and 62 to 64 are for the first slot.
    if (p >= 85 && p <= 91)
        return slot1 != nullptr ? floatValue(*slotFloat(slot1, p - 84)) : integerValue(0);
    if (p >= 96 && p <= 98) return floatValue(vectorPart(sd->origin, p - 96));
    if (p >= 99 && p <= 101) return floatValue(vectorPart(sd->boundsMin, p - 99));
    if (p >= 102 && p <= 104) return floatValue(vectorPart(sd->boundsMax, p - 102));
    switch (p) {
        case 16:
            return integerValue(sd->scriptWord);
        case 32:
            // -1 tells a missing slot apart from texture number 0.
            return integerValue(slot0 != nullptr ? slot0->texture : -1);
        case 57:
            return floatValue(sd->shininess);
        case 80:
            // The alpha of the colour whose red, green and blue are properties 48 to 50, given as
            // the stored float and not scaled to 255.
            return floatValue(sd->colors[1].a);
        case 81:
            return booleanValue(sd->blendMode != 0);
        case 82:
            return slot1 != nullptr ? floatValue(slot1->blendFactor) : integerValue(0);
        case 83:
            return slot1 != nullptr ? booleanValue(slot1->operation != 0) : integerValue(0);
        case 84:
            return integerValue(slot1 != nullptr ? slot1->texture : -1);
        case 92:
            return floatValue(sd->drawDistance);
        case 94:
            return booleanValue(sd->useModelDistance != 0);
        case 146:
            return booleanValue(sd->useModelLightMask != 0);
        default:  // 147
            return integerValue(sd->stripFlags);
    }
}

// The caller has already read the value; only 145 reads more here. Changes that leave the switch
// by break, and the colour and texture writes, also set sectorWord to 1.
void SetModelProperty(CScript *s, int p, MODELDATA *m, int sector, const Variant &value) {
    if (m == nullptr || !sectorInRange(m, sector)) {
        // A write of 145 carries the byte number in the value, followed by the bit number and the
        // on/off state, so two operands are still waiting.
        if (p == kPropValueBit) {
            s->evalInt();
            s->evalBool();
        }
        if (m != nullptr) s->SC_RAISE(kScErrInvalidValue);
        return;
    }
    SECTDATA *sd = sectorAt(m, sector);
    // Converted once for the integer properties. Float properties take value.GetFloat() instead,
    // which keeps the fraction.
    const int v = static_cast<int>(value);
    if (p == kPropValue || p == kPropValueBit) {
        uint32_t *word = sector < 0 ? &m->lightMask : (sd != nullptr ? &sd->lightMask : nullptr);
        if (p == kPropValue) {
            if (word != nullptr) *word = static_cast<uint32_t>(v);
            return;
        }
        const int c = s->evalInt();
        const bool on = s->evalBool();
        // A write that cannot be done is dropped without an error, but only after its operands are
        // read.
        if (v < 0 || c < 0 || word == nullptr) return;
        // Byte 2, bit 5 gives 8 * 2 + 5 = 21; the mask is unsigned so that bit 31 can be set as
        // well.
        const uint32_t bit = 1u << bitNumber(v, c);
        *word = on ? (*word | bit) : (*word & ~bit);
        return;
    }
    // Wider than what can be read: 17 restores a sector and exists only as a write.
    const bool writable = p == 16 || p == 17 || p == 32 || (p >= 48 && p <= 64) ||
                          (p >= 80 && p <= 95) || p == 146 || p == 147;
    if (!writable) {
        s->SC_RAISE(kScErrCode);
        return;
    }
    if (p == kSubRestore) {
        // Without backup records nothing can be restored, and this is reported before the sector
        // itself is looked at.
        if (m->table == nullptr) {
            s->SC_RAISE(kScErrInvalidOperation);
            return;
        }
        if (sd == nullptr) return;
        // The backup is one block of sector records in the same order as m->sectors, so the same
        // index serves both.
        restoreSector(sd, static_cast<const SECTDATA *>(m->table)[sector < 0 ? 0 : sector]);
        s->wrapChangeFlag = 1;
        return;
    }
    if (sd == nullptr) return;
    TEXSLOT *slot0 = sd->slots[0];
    TEXSLOT *slot1 = sd->slots[1];
    // Any scale, offset or angle write marks a change, but only an angle sets the value to 1. It
    // is not set back here, so one such write is enough for the whole statement.
    auto wrap = [s](bool on) {
        s->wrapChangeFlag = 1;
        if (on) s->wrapChangeValue = 1;
    };
    // Only the low eight bits count: 300 becomes 300 & 255 = 44 and -1 becomes 255.
    if (p >= 48 && p <= 56) {
        *colourOf(sd, p) = static_cast<float>(v & 255) / 255.0f;
        sd->sectorWord = 1;
        return;
    }
    if (p >= 58 && p <= 64) {
        // A write to a slot the sector does not have is dropped without an error.
        if (slot0 == nullptr) return;
        *slotFloat(slot0, p - 57) = value.GetFloat();
        // 62 is the first angle of this slot, as 62 - 57 = 5 in slotFloat.
        wrap(p >= 62);
        return;
    }
    if (p >= 85 && p <= 91) {
        if (slot1 == nullptr) return;
        *slotFloat(slot1, p - 84) = value.GetFloat();
        // 89 is the first angle of the second slot, as 89 - 84 = 5.
        wrap(p >= 89);
        return;
    }
    switch (p) {
        case 16:
            sd->scriptWord = v;
            return;
        case 32:
        case 84: {
            TEXSLOT *slot = p == 32 ? slot0 : slot1;
            // A number that does not fit the slot's kind leaves the old texture in place and
            // raises nothing.
            if (slot == nullptr || !textureFits(s, slot, v)) return;
            slot->texture = v;
            sd->sectorWord = 1;
            return;
        }
        case 57:
            sd->shininess = clampUnit(value.GetFloat());
            break;
        case 80:
            // Stored as given, while shininess and the blend factor are limited to 0 to 1.
            sd->colors[1].a = value.GetFloat();
            break;
        case 81:
            sd->blendMode = static_cast<bool>(value) ? 1 : 0;
            break;
        case 82:
            if (slot1 == nullptr) return;
            slot1->blendFactor = clampUnit(value.GetFloat());
            break;
        case 83:
            if (slot1 == nullptr) return;
            slot1->operation = static_cast<bool>(value) ? 1 : 0;
            break;
        case 92:
            sd->drawDistance = value.GetFloat();
            break;
        case 93:
            // This field belongs to the model, so a write spread over the sectors stores the same
            // number once for each.
            m->drawDistance = value.GetFloat();
            break;
        case 94:
            sd->useModelDistance = v;
            break;
        case 95:
            return;
        case 146:
            sd->useModelLightMask = v;
            return;
        default:  // 147
            sd->stripFlags = v;
            return;
    }
    sd->sectorWord = 1;
}

}  // namespace

Variant OP_ModelCastFunc(CScript *s) {
    const int cast = s->evalInt();
    const int sub = s->SCReadByte();
    MODELDATA *m = modelAt(s, cast);
    // Raises the invalid cast error and passes the given result through, so a name query still
    // answers with text and the others with 0.
    auto refused = [s](Variant r) {
        s->SC_RAISE(kScErrInvalidCast);
        return r;
    };
    switch (sub) {
        case kSubName:
            if (m == nullptr) return refused(textValue(""));
            return textValue(pzops::castNameOf(s, kCastModel, cast));
        case kSubSector: {
            const int sector = s->evalInt();
            const int q = s->SCReadByte();
            if (q == kSubName) {
                if (m == nullptr) return refused(textValue(""));
                // A name needs a real sector, so -1 is refused here although it is accepted for
                // properties.
                if (sector < 0 || sector >= m->sectorCount || m->sectors[sector] == nullptr) {
                    s->SC_RAISE(kScErrInvalidValue);
                    return textValue("");
                }
                const char *name = m->sectors[sector]->name;
                return textValue(name != nullptr ? name : "");
            }
            if (q == kSubSectorFile) {
                const CPZStr file = s->evalString();
                if (m == nullptr) return refused(integerValue(0));
                // A sector outside the model answers 0 quietly, whereas an unreadable file raises
                // an error as well.
                if (sector < 0 || sector >= m->sectorCount) return integerValue(0);
                const int r = replaceSectorGeometry(s, cast, sector, file);
                if (r >= 0) return integerValue(r);
                s->SC_RAISE(kScErrInvalidValue);
                return integerValue(0);
            }
            // Called even with a null model, because it still has to read the operands of 145; the
            // invalid cast is raised afterwards.
            Variant r = GetModelProperty(s, q, m, sector);
            if (m == nullptr) return refused(integerValue(0));
            return r;
        }
        case kSubAddSkin:
        case kSubIsSkin: {
            const int other = s->evalInt();
            // The cast's own model is tested before the other one, which also establishes the
            // player that skinModel needs.
            if (m == nullptr) return refused(integerValue(0));
            if (!skinModel(s, other)) return integerValue(0);
            if (sub == kSubAddSkin)
                return booleanValue(StageAddExLinkedSkin != nullptr &&
                                    StageAddExLinkedSkin(s->stage, cast, other));
            return booleanValue(StageIsAttachExSkin != nullptr &&
                                StageIsAttachExSkin(s->stage, cast, other));
        }
        case kSubSkinByName: {
            const int other = s->evalInt();
            const bool flag = s->evalBool();
            if (m == nullptr) return refused(integerValue(0));
            if (!skinModel(s, other)) return integerValue(0);
            return booleanValue(StageChangeExSkinByName != nullptr &&
                                StageChangeExSkinByName(s->stage, cast, other, flag));
        }
        case kSubTexture: {
            const int a = s->evalInt();
            const int b = s->evalInt();
            if (m == nullptr) return refused(integerValue(0));
            return booleanValue(s->stage != nullptr && s->stage->ChangeModelTexture(cast, a, b));
        }
        case kSubTextureByName: {
            std::string name = pzops::textOf(*s->EvalExecute());
            const int texture = s->evalInt();
            if (m == nullptr) return refused(integerValue(0));
            return booleanValue(s->stage != nullptr &&
                                s->stage->ChangeModelTextureByName(cast, name.data(), texture));
        }
        default: {
            Variant r = GetModelProperty(s, sub, m, -1);
            if (m == nullptr) return refused(integerValue(0));
            return r;
        }
    }
}

Variant OP_ModelCastProc(CScript *s) {
    const int cast = s->evalInt();
    const int sub = s->SCReadByte();
    // Cleared for each statement, so flushWrap cannot pass on a change left by an earlier one.
    s->wrapChangeFlag = 0;
    s->wrapChangeValue = 0;
    MODELDATA *m = modelAt(s, cast);
    // Restore, delete and clearing the skins have no value, and 128 reads its own after the sector
    // number and second byte. Reading one here for them would consume part of what follows.
    const bool takesValue =
        sub != kSubRestore && sub != kSubDelete && sub != kSubSector && sub != kSubClearSkins;
    Variant value;
    if (takesValue) value = *s->EvalExecute();
    const int d = numberOf(value);
    auto refused = [s]() {
        s->SC_RAISE(kScErrInvalidCast);
        return integerValue(0);
    };
    switch (sub) {
        case kSubRestore:
            if (m == nullptr) return refused();
            // Restores the sectors one by one, each from its own backup record; the empty value is
            // not used.
            for (int i = 0; i < m->sectorCount; ++i) SetModelProperty(s, kSubRestore, m, i, value);
            return integerValue(0);
        case kSubDelete:
            if (m == nullptr) return refused();
            // The stage draws from these records, so it is told before the player deletes them. m
            // must not be used after the deletion.
            if (s->stage != nullptr) s->stage->EXDeleteCast(kCastModel, cast);
            s->player->DeleteCastData(kCastModel, cast, nullptr);
            return integerValue(0);
        case kSubSector: {
            const int sector = s->evalInt();
            const int q = s->SCReadByte();
            if (q == kSubSectorFile) {
                const CPZStr file = s->evalString();
                if (m == nullptr) return refused();
                // The outcome is not reported in this form: a bad sector number or an unreadable
                // file changes nothing and raises nothing here.
                if (sector >= 0 && sector < m->sectorCount)
                    replaceSectorGeometry(s, cast, sector, file);
                return integerValue(0);
            }
            Variant v;
            // Restore is the one property without a value. For 145 this reads the byte number, and
            // SetModelProperty reads the other two operands.
            if (q != kSubRestore) v = *s->EvalExecute();
            SetModelProperty(s, q, m, sector, v);
            if (m == nullptr) return refused();
            break;
        }
        case kPropValue:
        case kPropValueBit:
            // Handled apart from the default branch so the model's own mask is written, not each
            // sector's. Looping over the sectors would also read the remaining operands of 145
            // again for every sector.
            SetModelProperty(s, sub, m, -1, value);
            if (m == nullptr) return refused();
            return integerValue(0);
        case kSubAddSkin:
        case kSubRemoveSkin:
            if (m == nullptr) return refused();
            // The value read at the top is the other model's number, and no operands are left, so
            // both casts can be checked straight away.
            if (!skinModel(s, d)) return integerValue(0);
            if (sub == kSubAddSkin && StageAddExLinkedSkin != nullptr)
                StageAddExLinkedSkin(s->stage, cast, d);
            if (sub == kSubRemoveSkin && StageRemoveExLinkedSkin != nullptr)
                StageRemoveExLinkedSkin(s->stage, cast, d);
            return integerValue(0);
        case kSubClearSkins:
            if (m == nullptr) return refused();
            if (StageClearExLinkedSkin != nullptr) StageClearExLinkedSkin(s->stage, cast);
            return integerValue(0);
        case kSubSkinByName: {
            const bool flag = s->evalBool();
            if (m == nullptr) return refused();
            if (!skinModel(s, d)) return integerValue(0);
            if (StageChangeExSkinByName != nullptr)
                StageChangeExSkinByName(s->stage, cast, d, flag);
            return integerValue(0);
        }
        case kSubTexture: {
            const int texture = s->evalInt();
            if (m == nullptr) return refused();
            if (s->stage != nullptr) s->stage->ChangeModelTexture(cast, d, texture);
            return integerValue(0);
        }
        case kSubTextureByName: {
            const int texture = s->evalInt();
            if (m == nullptr) return refused();
            // For this sub-code the value is a name, so its text form is used and not the number
            // in d.
            std::string name = pzops::textOf(value);
            if (s->stage != nullptr) s->stage->ChangeModelTextureByName(cast, name.data(), texture);
            return integerValue(0);
        }
        default:
            if (m == nullptr) {
                SetModelProperty(s, sub, nullptr, -1, value);
                return refused();
            }
            // One value goes to all sectors. Their wrap changes add up in the script's two fields,
            // so the stage hears of them once and not once per sector.
            for (int i = 0; i < m->sectorCount; ++i) SetModelProperty(s, sub, m, i, value);
            break;
    }
    // Reached after property writes to one sector or to all of them; it does nothing unless one of
    // them marked a wrap change.
    flushWrap(s, cast);
    return integerValue(0);
}
