// The embedded-value forwarders and the script operations over them. OP_Embedded reads every
// operand its sub-opcode names before it exchanges anything, so a missing instance or a refused
// exchange never leaves an operand unread; the array exchanges hand the array's own element
// storage over, clipped to its element count and only for an array of the matching element kind.
#include "content/bridge/pze_embedded.h"

#include "content/base/pz_andr_func.h"
#include "content/base/pze_instance.h"
#include "content/player/pz_player.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

using pzops::booleanValue;
using pzops::integerValue;

namespace {

// Each forwarder below resolves its target through this on each call and keeps no pointer to it.
// The callbacks field itself can be null too, so callers test the result before they use it.
CPZAndrFunc *callbacksOf(CPlayer *player) {
    if (player == nullptr || player->instance == nullptr) return nullptr;
    return player->instance->callbacks;
}

// Sub-opcodes of OP_Embedded.
enum : uint8_t {
    // Get and set codes come in pairs up to 23. The byte string at 24 has only a get, so the pairs
    // after it start on odd numbers: 25/26 for floats, 27/28 for strings.
    kEmbGetState = 16,
    kEmbSetState = 17,
    kEmbGetString = 18,
    kEmbSetString = 19,
    kEmbGetFloat = 20,
    kEmbSetFloat = 21,
    kEmbGetIntArray = 22,
    kEmbSetIntArray = 23,
    kEmbGetByteString = 24,
    kEmbGetFloatArray = 25,
    kEmbSetFloatArray = 26,
    kEmbGetStringArray = 27,
    kEmbSetStringArray = 28,
    // OP_Embedded tests 32 to 34 as one closed range before it reads the id, so a code added
    // inside this range would have its operands left unread.
    kEmbNothingFirst = 32,
    kEmbNothingLast = 34,
    kEmbFiveValues = 35,
};

// Operands of each OP_EmbeddedExt sub-opcode: ints, floats and strings, in that order.
struct ExtOperands {
    uint8_t sub;
    uint8_t ints;
    uint8_t floats;
    uint8_t strings;
};
// The row {38, 5, 7, 0} makes OP_EmbeddedExt evaluate five ints, then seven floats and no string.
// A sub-opcode without a row, such as 20, raises a script error instead.
constexpr ExtOperands kExtOperands[] = {
    {16, 1, 0, 0}, {17, 2, 0, 0}, {18, 1, 1, 0}, {19, 0, 0, 1}, {32, 0, 0, 1},
    {33, 0, 0, 1}, {34, 3, 0, 0}, {35, 3, 0, 0}, {38, 5, 7, 0},
};

// The variable a reference names, or the variable itself.
Variant *target(Variant *variable) {
    // Only one level of reference is followed. A reference whose ref is null falls through and is
    // returned as it is, so callers still have to check the type they get.
    if (variable != nullptr && variable->type() == kVarReference && variable->ref != nullptr)
        return variable->ref;
    return variable;
}

// The array of `variable` when it holds one of element kind `kind`, else null.
ARRAY *arrayOf(Variant *variable, uint8_t kind) {
    variable = target(variable);
    if (variable == nullptr) return nullptr;
    ARRAY *array = static_cast<ARRAY *>(*variable);
    // The kind must match because the caller hands the raw element storage to the callback as int,
    // float or string slots. Refusing a negative count keeps clipped() from ever returning one.
    if (array == nullptr || array->elementType != kind || array->count < 0) return nullptr;
    return array;
}

// The script's count is a request and the array's size is the limit: 10 asked of an array of 4
// gives 4, and 3 gives 3. An empty array gives 0, and the forwarder is still called with that.
int clipped(int count, const ARRAY *array) { return count < array->count ? count : array->count; }

// Handles the six array sub-opcodes, which share one operand order: the id (already read by
// OP_Embedded), the count, then the array. The result is the forwarder's own answer, or 0 when the
// array or count is refused.
int exchangeArray(CScript *s, uint8_t sub, int id) {
    const int count = s->evalInt();
    // The whole array: its name without an index.
    Variant *variable = s->GetAddressOnly();
    CPlayer *player = s->player;
    switch (sub) {
        case kEmbGetIntArray:
        case kEmbSetIntArray: {
            ARRAY *a = arrayOf(variable, kVarInteger);
            // This test waits until both operands have been read, so a refused exchange still
            // leaves the script positioned at its next operation.
            if (a == nullptr || count <= 0) return 0;
            return sub == kEmbGetIntArray
                       ? Script_Embedded_GetIntArray(player, id, clipped(count, a), a->words)
                       : Script_Embedded_SetIntArray(player, id, clipped(count, a), a->words);
        }
        case kEmbGetFloatArray:
        case kEmbSetFloatArray: {
            ARRAY *a = arrayOf(variable, kVarFloat);
            if (a == nullptr || count <= 0) return 0;
            // Float elements are stored as their 32-bit patterns in the word slots.
            auto *floats = reinterpret_cast<float *>(a->words);
            return sub == kEmbGetFloatArray
                       ? Script_Embedded_GetFloatArray(player, id, clipped(count, a), floats)
                       : Script_Embedded_SetFloatArray(player, id, clipped(count, a), floats);
        }
        // Only the two string-array codes get here, because OP_Embedded passes no other codes than
        // the six array ones. A new array code needs its own case, or it would be treated as
        // strings.
        default: {
            ARRAY *a = arrayOf(variable, kVarString);
            if (a == nullptr || count <= 0) return 0;
            return sub == kEmbGetStringArray
                       ? Script_Embedded_GetStringArray(player, id, clipped(count, a), a->strings)
                       : Script_Embedded_SetStringArray(player, id, clipped(count, a), a->strings);
        }
    }
}

// Fills the variable's text with as many bytes as it holds now. The text is first given a payload
// of its own: other strings that shared the old one keep their characters.
int byteString(CScript *s, int id) {
    // The variable's current length is the buffer size, so a script must fill the text to the
    // wanted length before the call. A text of 8 characters can receive at most 8 bytes.
    Variant *variable = target(s->GetAddress());
    if (variable == nullptr || variable->type() != kVarString) return 0;
    const int size = variable->text.length();
    if (size <= 0) {
        // The forwarder's buffer must hold size + 1 bytes, so even a size of 0 needs one byte for
        // the terminator. The local array gives it that without touching the variable's text.
        char none[1] = {};
        return Script_Embedded_GetByteString(s->player, id, 0, none);
    }
    variable->text = variable->text.duplicate();
    // The length is compared again because the callback will write that many bytes. If the
    // duplicate came out shorter, writing size bytes would run past its end.
    if (variable->text.length() != size) return 0;  // no room for a copy
    return Script_Embedded_GetByteString(s->player, id, size, variable->text.ptr());
}

}  // namespace

bool Script_Embedded_GetState(CPlayer *player, int id, int *out) {
    CPZAndrFunc *c = callbacksOf(player);
    // The null test comes first and short-circuits, so without a callback object `out` keeps the
    // value the caller put there. The other bool forwarders work the same way.
    return c != nullptr && c->EmbeddedGetState(id, out);
}
bool Script_Embedded_SetState(CPlayer *player, int id, int value) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr && c->EmbeddedSetState(id, value);
}
bool Script_Embedded_GetString(CPlayer *player, int id, CPZStr *out) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr && c->EmbeddedGetString(id, out);
}
bool Script_Embedded_SetString(CPlayer *player, int id, const char *text) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr && c->EmbeddedSetString(id, text);
}
bool Script_Embedded_GetFloat(CPlayer *player, int id, float *out) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr && c->EmbeddedGetFloat(id, out);
}
bool Script_Embedded_SetFloat(CPlayer *player, int id, float value) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr && c->EmbeddedSetFloat(id, value);
}
int Script_Embedded_GetIntArray(CPlayer *player, int id, int count, int *out) {
    CPZAndrFunc *c = callbacksOf(player);
    // The count goes to the callback unchanged and is not compared with the storage behind `out`.
    // The caller has to limit it first, as exchangeArray does with clipped().
    return c != nullptr ? c->EmbeddedGetIntArray(id, count, out) : 0;
}
int Script_Embedded_SetIntArray(CPlayer *player, int id, int count, const int *values) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr ? c->EmbeddedSetIntArray(id, count, values) : 0;
}
int Script_Embedded_GetByteString(CPlayer *player, int id, int size, char *buffer) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr ? c->EmbeddedGetByteString(id, size, buffer) : 0;
}
int Script_Embedded_GetFloatArray(CPlayer *player, int id, int count, float *out) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr ? c->EmbeddedGetFloatArray(id, count, out) : 0;
}
int Script_Embedded_SetFloatArray(CPlayer *player, int id, int count, const float *values) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr ? c->EmbeddedSetFloatArray(id, count, values) : 0;
}
int Script_Embedded_GetStringArray(CPlayer *player, int id, int count, CPZStr **strings) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr ? c->EmbeddedGetStringArray(id, count, strings) : 0;
}
int Script_Embedded_SetStringArray(CPlayer *player, int id, int count, CPZStr **strings) {
    CPZAndrFunc *c = callbacksOf(player);
    return c != nullptr ? c->EmbeddedSetStringArray(id, count, strings) : 0;
}

Variant BmpTexLoadFromMemory(CScript *) { return integerValue(0); }

// Reads the sub-opcode, then the id, then the operands of that sub-opcode. Single values pass
// through a local copy and are saved to the variable only on success, while arrays and byte
// strings are written in place.
Variant OP_Embedded(CScript *s, bool) {
    const uint8_t sub = s->SCReadByte();
    if (sub >= kEmbNothingFirst && sub <= kEmbNothingLast) return Variant();
    const int id = s->evalInt();
    CPlayer *player = s->player;
    switch (sub) {
        case kEmbGetState: {
            Variant *variable = s->GetAddress();
            // The local starts with the variable's present value, so a callback that succeeds
            // without writing leaves the variable's value as it was. With no variable the exchange
            // still runs on the local, and the script still learns whether it worked.
            int value = variable != nullptr ? static_cast<int>(*variable) : 0;
            const bool got = Script_Embedded_GetState(player, id, &value);
            if (got && variable != nullptr) s->SaveI(variable, value);
            return integerValue(got ? 1 : 0);
        }
        case kEmbSetState: {
            const int value = s->evalInt();
            return integerValue(Script_Embedded_SetState(player, id, value) ? 1 : 0);
        }
        case kEmbGetString: {
            Variant *variable = s->GetAddress();
            // Unlike the state and float reads, a missing variable ends this one before the
            // application is asked.
            if (variable == nullptr) return integerValue(0);
            CPZStr text = static_cast<CPZStr>(*variable);
            const bool got = Script_Embedded_GetString(player, id, &text);
            if (got) {
                // SaveV takes a Variant, so the received string is wrapped in one before it is
                // stored.
                Variant received;
                received = text;
                s->SaveV(variable, received);
            }
            return integerValue(got ? 1 : 0);
        }
        case kEmbSetString: {
            // The local string owns the characters behind const_ptr(), so that pointer is good
            // only until this case returns.
            const CPZStr text = s->evalString();
            return integerValue(Script_Embedded_SetString(player, id, text.const_ptr()) ? 1 : 0);
        }
        case kEmbGetFloat: {
            Variant *variable = s->GetAddress();
            float value = variable != nullptr ? variable->GetFloat() : 0.0f;
            const bool got = Script_Embedded_GetFloat(player, id, &value);
            if (got && variable != nullptr) s->SaveF(variable, value);
            return integerValue(got ? 1 : 0);
        }
        case kEmbSetFloat: {
            const float value = s->EvalExecute()->GetFloat();
            return integerValue(Script_Embedded_SetFloat(player, id, value) ? 1 : 0);
        }
        case kEmbGetIntArray:
        case kEmbSetIntArray:
        case kEmbGetFloatArray:
        case kEmbSetFloatArray:
        case kEmbGetStringArray:
        case kEmbSetStringArray:
            return integerValue(exchangeArray(s, sub, id));
        case kEmbGetByteString:
            return integerValue(byteString(s, id));
        case kEmbFiveValues:
            // The five operands are evaluated and dropped only to move past them. Leaving one out
            // would make the script run on from the middle of this operation.
            for (int i = 0; i < 5; ++i) s->evalInt();
            return integerValue(0);
        default:
            // The id has already been consumed here, but how many operands an unknown code has
            // cannot be told, so the error is raised without reading further.
            s->SC_RAISE(kScErrCode);
            return Variant();
    }
}

// Evaluates the operands its table row names, discards their values and answers true. No forwarder
// is called, so nothing is exchanged with the application.
Variant OP_EmbeddedExt(CScript *s, bool) {
    const uint8_t sub = s->SCReadByte();
    for (const ExtOperands &row : kExtOperands) {
        if (row.sub != sub) continue;
        // The three loops must stay in this order, since operands are read in sequence and the
        // table gives only how many of each kind there are.
        for (int i = 0; i < row.ints; ++i) s->evalInt();
        for (int i = 0; i < row.floats; ++i) s->EvalExecute();
        for (int i = 0; i < row.strings; ++i) s->evalString();
        return booleanValue(true);
    }
    s->SC_RAISE(kScErrCode);
    return booleanValue(true);
}
