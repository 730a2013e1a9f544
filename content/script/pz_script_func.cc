// Function dispatch: the function codes of expression opcode 70 and the extended set behind code
// 241, the assignment and call statement, the in-place increments, array copies and the request
// to jump to another project.
#include <cstring>
#include <new>

#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

// Returns the result of a handler the operation sets supply, or raises 0xE0000200 (integer 0)
// when it is absent.
#define SC_FUNC(fn, ...)                                   \
    do {                                                   \
        if (fn != nullptr) return fn(this, ##__VA_ARGS__); \
        SC_RAISE(kScErrNotImplemented);                    \
        return zero;                                       \
    } while (0)

namespace {

// Decodes function codes from the script's byte stream and carries out assignments, calls, steps
// and array copies. ExecuteFunc reads one byte and either answers from the script's own state or
// hands over to a handler; code 241 leads to ExtendExecuteFunc, which reads a second byte and, for
// 63, a third. Operands follow the code in the same stream, so each case has to evaluate its own
// in stream order. The statement methods first resolve a target address and then evaluate what is
// applied to it. The constant below is the mode byte by which OP_Symbol recognises the assignment
// of a single character.
constexpr uint8_t kModeCharacter = 128;

Variant integerValue(int v) {
    Variant r;
    r = v;
    return r;
}

// Kept apart from integerValue so that Variant's assignment receives a bool and the result has the
// boolean type, not an integer 0 or 1.
Variant booleanValue(bool v) {
    Variant r;
    r = v;
    return r;
}

Variant stringValue(const char *text) {
    Variant r;
    r = CPZStr(text);
    return r;
}

}  // namespace

Variant CScript::ExecuteFunc() {
    Variant zero = integerValue(0);
    const uint8_t fn = SCReadByte();
    // After an error the byte cannot be relied on as a function code, so integer 0 is returned
    // before anything is dispatched.
    if (errorFlags != 0) return zero;
    switch (fn) {
        case 46: {
            // A variable that is not an array, or an array without storage, has the length 0 and
            // raises no error.
            Variant *v = GetAddressOnly();
            return integerValue(v->type() == kVarArray && v->array != nullptr ? v->array->count
                                                                              : 0);
        }
        case 48:
            // SC_FUNC returns on both of its paths, so these cases need no break and cannot run
            // into the next label.
            SC_FUNC(OP_FileReadOpen);
        case 49:
            SC_FUNC(OP_FileWriteOpen);
        case 50:
        case 51: {
            // The reference makes the assignment below clear the member itself. The result tells
            // whether a file was open, so closing twice gives true and then false.
            PZFILE *&file = fn == 50 ? readFile : writeFile;
            const bool open = file != nullptr;
            if (open) PZfclose(file);
            file = nullptr;
            return booleanValue(open);
        }
        case 54:
            SC_FUNC(OP_FileExists);
        case 55:
            // With no file open the answer is true, so a script loop that reads until the end also
            // stops when the open failed.
            return booleanValue(readFile == nullptr || PZfeof(readFile) != 0);
        case 56:
            // The argument has no effect on the result, but it is still evaluated so that the
            // stream moves past it to the next code.
            EvalExecute();
            return integerValue(-1);
        case 64:
            SC_FUNC(OP_OpenDialog, true);
        case 65:
            SC_FUNC(OP_OpenDialog, false);
        case 67:
        case 68:
        case 69:
        case 179:
            SC_RAISE(kScErrNotImplemented);
            return zero;
        case 80:
            return integerValue(lastRandomSeed);
        case 83:
        case 84: {
            // Whatever filled the buffer, the last byte is forced to NUL so that reading it as a C
            // string stays within kScriptCaptionSize.
            caption[kScriptCaptionSize - 1] = '\0';
            return stringValue(caption);
        }
        case 85:
            return integerValue(1);
        case 86:
            EvalExecute();
            return stringValue(host.projectFileName != nullptr ? host.projectFileName : "");
        case 89:
            return integerValue(storedInt);
        case 90:
            return booleanValue(storedFlag != 0);
        case 96:
            SC_FUNC(OP_TimerFunc);
        case 97:
            SC_FUNC(OP_IniFileFunc);
        case 113:
            SC_FUNC(OPRandom);
        case 120:
            SC_FUNC(OP_WMCopyDataSend);
        case 121:
            SC_FUNC(OP_WIN32APIEnumWindow);
        case 128:
        case 129:
        case 130:
            // The function code is passed on, which lets one handler tell the three codes apart.
            SC_FUNC(OPGetDateTime, fn);
        case 131:
            SC_FUNC(OP_PackDate);
        case 132:
            SC_FUNC(OP_PackDateTime);
        case 133:
            SC_FUNC(OP_PackTime);
        case 144:
            SC_FUNC(OPGetExecuteFileName);
        case 145:
            SC_FUNC(OP_GetFilePath);
        case 146:
            SC_FUNC(OP_GetFileName);
        case 147: {
            const CPZStr s = evalString();
            // The last dot counts and is part of the result: "a.tar.gz" gives ".gz", and a name
            // without a dot gives "".
            const char *dot = strrchr(s.const_ptr(), '.');
            return stringValue(dot != nullptr ? dot : "");
        }
        case 148:
            SC_FUNC(OP_GetFileDrive);
        case 149:
            SC_FUNC(OP_GetFileDir);
        case 150:
            SC_FUNC(OP_ChangeFileExt);
        case 151:
            SC_FUNC(OP_GetLongFileName);
        case 152:
            SC_FUNC(OP_GetShortFileName);
        case 153:
            SC_FUNC(OP_ShortCutToFileName);
        case 154:
            SC_FUNC(OP_FileUtilsAll);
        case 176: {
            const int k = evalInt();
            // The key code has been evaluated by now, so its operand is consumed even when the
            // range check or an absent player function ends the case with false.
            if (k < 0 || k > 255 || ScriptPlayerKeyState == nullptr) return booleanValue(false);
            // Just bit 0x8000 of the state decides; any other bits that are set do not make the
            // result true.
            return booleanValue((ScriptPlayerKeyState(player, k) & 0x8000u) != 0);
        }
        case 177:
            SC_FUNC(OP_JoyStickFunc);
        case 181:
            SC_FUNC(OP_JoyGetNumDevs);
        case 178:
            EvalExecute();
            SC_RAISE(kScErrNotImplemented);
            return booleanValue(false);
        case 241:
            return ExtendExecuteFunc();
        case 242: {
            Variant *v = GetAddress();
            // A procedure variable is called and its return value becomes the result; a variable
            // of another type is loaded as a value.
            if (v->type() == kVarProcedure) return CallByFunc(v->proc);
            return Load(v);
        }
        case 248:
            SC_FUNC(OP_DLLUtils, false);
        default:
            // An unknown code raises kScErrCode, while a known code with nothing behind it raises
            // kScErrNotImplemented. Keep the two distinct when adding cases.
            SC_RAISE(kScErrCode);
            return zero;
    }
}

Variant CScript::ExtendExecuteFunc() {
    Variant zero = integerValue(0);
    const uint8_t sub = SCReadByte();
    if (errorFlags != 0) return zero;
    switch (sub) {
        case 16:
        case 17:
        case 18:
        case 104: {
            // The four codes share one operand, the score index. An index for which scoreAt finds
            // nothing gives 0, the same value an existing score may report.
            SCORE *s = scoreAt(evalInt());
            if (s == nullptr) return zero;
            if (sub == 16) return integerValue(s->currentFrame);
            if (sub == 17) return integerValue(s->requestedFrame);
            if (sub == 18) return integerValue(s->seekPending);
            return integerValue(s->trackCount);
        }
        case 44:
            SC_FUNC(OP_SetRenderedTexture, false, false, false);
        case 49:
            SC_FUNC(OP_SetRenderedTexture, false, true, false);
        case 60:
            SC_FUNC(OP_SetRenderedTexture, true, false, false);
        case 45:
        case 50: {
            // The operand is read before the function pointer is tested, so the stream position is
            // the same whether or not the stage supplies the function.
            const int m = evalInt();
            if (ScriptStageSetRenderdTexture == nullptr) return booleanValue(false);
            return booleanValue(
                ScriptStageSetRenderdTexture(stage, sub == 45 ? 0 : 1, m, 0, 0, -1, -1, 0) != 0);
        }
        case 46:
            SC_FUNC(OP_RenderTextTexture, false);
        case 47:
            SC_FUNC(OP_RenderTextTexture, true);
        case 51:
            SC_FUNC(OP_SetDXTransform, true);
        case 54:
            SC_FUNC(OP_SetDXTransform, false);
        case 52:
        case 53: {
            // The integer precedes the flag in the stream. Two separate statements fix that order,
            // which two calls inside one argument list would not.
            const int m = evalInt();
            const bool f = evalBool();
            if (ScriptStageSetRenderdTextureState == nullptr) return booleanValue(false);
            return booleanValue(ScriptStageSetRenderdTextureState(stage, sub == 52 ? 0 : 1, m, f) !=
                                0);
        }
        case 55:
            SC_FUNC(OP_RenderTextTexTrack, false);
        case 57:
            SC_FUNC(OP_RenderTextTexTrack, true);
        case 58:
            SC_FUNC(OP_CopyPalette, false);
        case 59:
            SC_FUNC(OP_CopyPalette, true);
        case 61:
            SC_FUNC(OP_ScreenSubCommand);
        case 63: {
            // A third byte selects the function here. Every inner case returns, the default
            // included, so control never falls out into the cases below.
            const uint8_t second = SCReadByte();
            switch (second) {
                case 16:
                    // This handler also serves sub code 114, which passes false instead of true.
                    SC_FUNC(GetCrossPointFunc, true);
                case 17:
                    SC_FUNC(OP_PickUp, true, true, true);
                case 18:
                    SC_FUNC(OP_SetMotionBlur);
                case 19:
                    SC_FUNC(OP_ResetMotionBlur);
                case 22:
                    SC_FUNC(Op_GetMinimumDistance);
                case 23:
                    SC_FUNC(Op_GetTextureBillboardRect);
                case 24:
                    SC_FUNC(Op_GetCameraDistance);
                case 25:
                    SC_FUNC(Op_GetWorldPos);
                case 26:
                    SC_FUNC(Op_LODSet3DTrack);
                case 27:
                    SC_FUNC(Op_SearchPickedBoneName);
                case 28:
                    SC_FUNC(Op_ChangeSkinByName2);
                case 29:
                    SC_FUNC(Op_IsAttachExSkin);
                default:
                    SC_RAISE(kScErrCode);
                    return zero;
            }
        }
        case 82:
        case 83:
        case 84:
        case 94:
        case 105:
        case 106:
        case 198:
        case 199:
            // These codes are recognised but raise an error without reading any operands.
            SC_RAISE(kScErrNotImplemented);
            return zero;
        case 88:
            SC_FUNC(OP_CDAudioFunc);
        case 89:
            SC_FUNC(OP_AVIFileFunc);
        case 98:
            SC_FUNC(OP_LabelPosStr);
        case 100:
            SC_FUNC(OP_TrackLabelPosStr);
        case 102:
            SC_FUNC(OP_ScoreNumStr);
        case 103:
            return integerValue(host.scoreCount != nullptr ? *host.scoreCount : 0);
        case 110:
            // One handler covers five codes through its three flags. The third flag is true just
            // for the pair 63, 17; the other four differ in the first two.
            SC_FUNC(OP_PickUp, true, true, false);
        case 111:
            SC_FUNC(OP_PickUp, true, false, false);
        case 115:
            SC_FUNC(OP_PickUp, false, false, false);
        case 121:
            SC_FUNC(OP_PickUp, false, true, false);
        case 112:
            SC_FUNC(OP_TrackPropertyFunc);
        case 113:
            SC_FUNC(OP_CollisionCheck, false);
        case 118:
            SC_FUNC(OP_CollisionCheck, true);
        case 114:
            SC_FUNC(GetCrossPointFunc, false);
        case 116:
            SC_FUNC(OP_WorldToScreen, false);
        case 125:
            SC_FUNC(OP_WorldToScreen, true);
        case 117:
            SC_FUNC(OP_ScreenToWorld, false);
        case 127:
            SC_FUNC(OP_ScreenToWorld, true);
        case 128:
            SC_FUNC(OP_ModelCastFunc);
        case 129:
            SC_FUNC(OP_TextureCastFunc);
        case 130:
            SC_FUNC(OP_BitMapCastFunc);
        case 131:
            SC_FUNC(OP_TextCastFunc);
        case 132:
            SC_FUNC(OP_WaveCastFunc);
        case 133:
            SC_FUNC(OP_MidiCastFunc);
        case 135:
            SC_FUNC(OP_CameraCastFunc);
        case 136:
            SC_FUNC(OP_LightCastFunc);
        case 137:
            SC_FUNC(OP_MovieCastFunc);
        case 139:
            SC_FUNC(OP_3DSoundCastFunc);
        case 140:
            SC_FUNC(OP_EarCastFunc);
        case 141:
            SC_FUNC(Op_ProceduralCastProcFunc, true);
        case 142:
            SC_FUNC(Op_ParticleCastProcFunc, true);
        case 143:
            SC_FUNC(OP_CastEx);
        case 145:
            SC_FUNC(OP_DownloadRequest);
        case 146:
            SC_FUNC(OP_DownloadCancel);
        case 147:
            SC_FUNC(OP_DownloadStatus);
        case 149:
            SC_FUNC(OP_URLJumpRequest);
        case 160:
            SC_FUNC(OP_ScreenInfoFunc);
        case 161:
            SC_FUNC(OP_SystemFunc);
        case 166:
            SC_FUNC(OP_ViewportInfoFunc);
        case 162:
            SC_FUNC(OP_DisplayInfoFunc);
        case 163: {
            CPZStr dir(host.projectDirectory != nullptr ? host.projectDirectory : "");
            CPZStr name(host.projectFileName != nullptr ? host.projectFileName : "");
            Variant r;
            // The parts are joined without a separator, so the directory has to end in one. A null
            // part counts as empty text.
            r = dir + name;
            return r;
        }
        case 164:
            SC_RAISE(kScErrNotImplemented);
            // The result is an empty string rather than integer 0, so the expression still
            // receives a string after the error.
            return stringValue("");
        case 165:
            SC_FUNC(OP_AudioInfoFunc);
        case 169:
            SC_FUNC(OP_ContentsControl);
        case 177:
            SC_FUNC(OP_HTTPFunc);
        case 181:
            SC_FUNC(OP_SocketFunc);
        case 182:
            SC_FUNC(OP_JavaDirectAccessFunc);
        case 194:
            SC_FUNC(OP_Line2DOn);
        case 195: {
            const int m = evalInt();
            if (ScriptStageLine2DOff == nullptr) return booleanValue(false);
            return booleanValue(ScriptStageLine2DOff(stage, m) != 0);
        }
        case 196:
            SC_FUNC(OP_Embedded, true);
        case 197:
            SC_FUNC(OP_EmbeddedExt, true);
        case 200:
            SC_FUNC(OP_Shader, true);
        case 201:
            SC_FUNC(OP_SetStencilShadow);
        default:
            SC_RAISE(kScErrCode);
            return zero;
    }
}

void CScript::OP_Symbol() {
    // The target's type decides what follows in the stream. Strings and arrays of strings are
    // followed by a mode byte, numbers directly by the value expression, so a wrong type here
    // would misread everything after it.
    Variant *target = GetAddress();
    switch (target->type()) {
        case kVarArray: {
            ARRAY *a = target->array;
            if (a != nullptr && a->elementType == kVarString) {
                if (SCReadByte() == kModeCharacter) {
                    int position = evalInt();
                    // Position and value are both evaluated before any check, so the early exits
                    // below leave the stream at the end of the statement.
                    const CPZStr value = evalString();
                    if (a->count == 0) break;
                    // A current index outside 0 to count - 1 falls back to element 0.
                    const int k = a->current >= 0 && a->current < a->count ? a->current : 0;
                    CPZStr *element = a->strings[k];
                    if (element == nullptr || element->length() == 0) break;
                    // Positions run from 1 to the length. For "abc", position 3 changes the "c",
                    // while position 4 raises the error and is then replaced by 1.
                    if (position < 1 || position > element->length()) {
                        SC_RAISE(kScErrStringPosition);
                        position = 1;
                    }
                    // The element's payload may be shared with a loaded copy: it is made its own.
                    *element = element->duplicate();
                    // The value contributes its first byte alone, and the length of the element
                    // stays as it was.
                    element->ptr()[position - 1] = value.const_ptr()[0];
                    break;
                }
            }
            // EvalExecute hands back a pointer to a result slot, so the value is copied before
            // SaveVIndex gets to work.
            Variant value = *EvalExecute();
            SaveVIndex(target, a != nullptr ? a->current : 0, value);
            break;
        }
        case kVarProcedure:
            // Naming a procedure as a statement calls it, and the returned value is dropped.
            CallByFunc(target->proc);
            break;
        case kVarString: {
            if (SCReadByte() == kModeCharacter) {
                const int position = evalInt();
                Variant value = *EvalExecute();
                // Positions count from 1; the lowest integer stays out of range instead of
                // wrapping.
                SaveItem(target, value, position > INT32_MIN ? position - 1 : -1);
                break;
            }
            Variant value = *EvalExecute();
            SaveV(target, value);
            break;
        }
        default:
            // The result slot stays valid until the next push, which SaveV never makes.
            SaveV(target, *EvalExecute());
            break;
    }
}

void CScript::OP_Inc_Dec(bool add) {
    // The address comes before the amount in the stream, so the order of these two lines is fixed.
    Variant *target = GetAddress();
    // The step is converted to an integer whatever the type of the target, and the operators then
    // change the variable in place.
    Variant amount = integerValue(evalInt());
    if (add) {
        *target += amount;
    } else {
        *target -= amount;
    }
}

void CScript::OP_CopyArray() {
    // The destination comes first in the stream and the source second.
    Variant *to = GetAddressOnly();
    Variant *from = GetAddressOnly();
    ARRAY *d = static_cast<ARRAY *>(*to);
    ARRAY *s = static_cast<ARRAY *>(*from);
    // Arrays with different element types are left alone without an error, because the copy below
    // converts nothing. Copying an array onto itself ends here too, which keeps memcpy from
    // getting overlapping ranges.
    if (d == nullptr || s == nullptr || d == s || d->elementType != s->elementType) return;
    // The shorter array sets the limit and neither is resized: copying 3 elements into an array of
    // 5 leaves the last 2 unchanged.
    const int n = d->count < s->count ? d->count : s->count;
    if (d->elementType == kVarString) {
        for (int k = 0; k < n; ++k) {
            // Each string is duplicated so that a later character assignment in one array cannot
            // show up in the other. A null source element becomes a null destination element, as
            // does a failed allocation.
            CPZStr *copy = s->strings[k] != nullptr ? new (std::nothrow)
                                                          CPZStr(s->strings[k]->duplicate())
                                                    : nullptr;
            delete d->strings[k];
            d->strings[k] = copy;
        }
    } else if (n > 0) {
        // Elements that are not strings are 32-bit words and are copied as raw bits, which is
        // valid because both element types are equal.
        memcpy(d->words, s->words, sizeof(int32_t) * static_cast<size_t>(n));
    }
}

void CScript::OP_JumpProject() {
    const CPZStr name = evalString();
    const char *text = name.const_ptr();
    const char *dot = strrchr(text, '.');
    const char *semi = strrchr(text, ';');
    CPZStr result = name;
    // A semicolon after the last dot names a replacement extension. In "game.abc;xyz" the dot is
    // at 4, so 5 characters are kept and the result is "game.xyz". In "game;1.abc" the semicolon
    // comes before the dot and the name stays as it is.
    if (dot != nullptr && semi != nullptr && semi > dot) {
        const int keep = static_cast<int>(dot - text) + 1;
        result = name.left(keep) + CPZStr(semi + 1);
    }
    const int size = host.nameSize;
    // Without a host buffer the request is dropped silently, and jumpRequested is left unchanged.
    if (host.jumpProjectName == nullptr || size <= 0) return;
    // The size includes the terminating NUL, so a buffer of 8 takes at most 7 characters. A longer
    // name is refused whole, never cut, since a shortened name could mean another project.
    if (result.length() + 1 > size) {
        SC_RAISE(kScErrInvalidValue);
        return;
    }
    memcpy(host.jumpProjectName, result.const_ptr(), static_cast<size_t>(result.length()) + 1);
    // Set last, once the complete name is in the host's buffer. The jump itself does not happen in
    // this method.
    jumpRequested = 1;
}
