// Particle and procedural generator cast properties: single values of the number blocks the
// plug-ins receive through the stage, read and written by index. The plug-ins see a change the
// next time the stage hands them the record. A block holds only as many values as the content
// gave it (none when it is absent), so a value past its end reads 0 and takes no write, whatever
// the fixed index ranges allow.
#include <cstdint>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

using pzops::booleanValue;
using pzops::floatValue;
using pzops::integerValue;

namespace {

constexpr int kParticleIntRange = 10;
constexpr int kParticleFloatRange = 50;
constexpr int kProceduralRange = 10;
constexpr int kProceduralBlockBRange = 4;

// The element of a block that value `i` names, null when the block does not hold it.
template <typename T>
T *slotOf(T *block, int32_t count, int i) {
    return block != nullptr && i >= 0 && i < count ? &block[i] : nullptr;
}

// One value of an int or float block: read, or written from `value`.
Variant intSlot(int32_t *slot, bool read, const Variant &value) {
    if (read) return integerValue(slot != nullptr ? *slot : 0);
    if (slot != nullptr) *slot = static_cast<int>(value);
    return integerValue(0);
}

Variant floatSlot(float *slot, bool read, const Variant &value) {
    if (read) return slot != nullptr ? floatValue(*slot) : integerValue(0);
    if (slot != nullptr) *slot = value.GetFloat();
    return integerValue(0);
}

// The index range of a sub-code, 0 when it takes no index.
int particleRange(int sub) {
    if (sub == 19) return kParticleIntRange;
    if (sub == 20) return kParticleFloatRange;
    return 0;
}

}  // namespace

Variant Op_ParticleCastProcFunc(CScript *s, bool read) {
    const int cast = s->evalInt();
    const uint8_t sub = s->SCReadByte();
    const int range = particleRange(sub);
    const int index = range > 0 ? s->evalInt() : 0;
    Variant value;
    if (!read) value = *s->EvalExecute();
    if (range > 0 && (index < 0 || index >= range)) {
        s->SC_RAISE(kScErrArrayIndex);
        return integerValue(0);
    }
    CPlayer *player = s->player;
    if (player == nullptr || !player->CastCheck(cast, kCastParticle)) {
        s->SC_RAISE(kScErrInvalidCast);
        return integerValue(0);
    }
    PARTICLEDATA *p = player->casts.particles[cast];
    switch (sub) {
        case 16:
            if (read) return integerValue(p->value);
            if (!player->CastCheck(static_cast<int>(value), kCastTexture)) {
                s->SC_RAISE(kScErrInvalidCast);
                return integerValue(0);
            }
            p->value = static_cast<int>(value);
            return integerValue(0);
        case 17:
            return floatSlot(slotOf(p->floatBlock, p->floatCount, 1), read, value);
        case 18: {
            int32_t *word = slotOf(p->intBlock, p->intCount, 3);
            if (read) return booleanValue(word != nullptr && (*word & 1) != 0);
            if (word != nullptr) *word = static_cast<bool>(value) ? (*word | 1) : (*word & ~1);
            return integerValue(0);
        }
        case 19:
            return intSlot(slotOf(p->intBlock2, p->intCount2, index), read, value);
        case 20:
            return floatSlot(slotOf(p->floatBlock2, p->floatCount2, index), read, value);
        default:
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
}

Variant Op_ProceduralCastProcFunc(CScript *s, bool read) {
    const int cast = s->evalInt();
    const uint8_t sub = s->SCReadByte();
    const int index = s->evalInt();
    Variant value;
    if (!read) value = *s->EvalExecute();
    const int range = sub == 18 ? kProceduralBlockBRange : kProceduralRange;
    if (index < 0 || index >= range) {
        s->SC_RAISE(kScErrArrayIndex);
        return integerValue(0);
    }
    CPlayer *player = s->player;
    if (player == nullptr || !player->CastCheck(cast, kCastProcedural)) {
        s->SC_RAISE(kScErrInvalidCast);
        return integerValue(0);
    }
    PROCEDURALDATA *p = player->casts.procedurals[cast];
    switch (sub) {
        case 17:
            return intSlot(slotOf(p->blockA, p->countA, index), read, value);
        case 18:
            return intSlot(slotOf(p->blockB, p->countB, index), read, value);
        case 19:
            return intSlot(slotOf(p->blockC, p->countC, index), read, value);
        case 20:
            return floatSlot(slotOf(p->floatBlock, p->floatCount, index), read, value);
        default:
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
}
