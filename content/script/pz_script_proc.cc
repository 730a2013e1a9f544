// Statements and control structures: the statement opcodes and the extended set behind prefix
// 240, jumps, counted loops, case selection and the procedure call that function calls and call
// statements share.
#include <cstdlib>
#include <cstring>
#include <new>

#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/stage/pz_stage.h"

namespace {

// Mode bytes that CallByFunc reads in front of each argument. A by-reference argument is written
// back to the caller after the call, a by-value one is not.
constexpr uint8_t kModeByReference = 16;
constexpr uint8_t kModeByValue = 32;
// Stands before the real mode byte: an index expression follows it, then one of the two modes
// above.
constexpr uint8_t kModeIndexPrefix = 48;
// Label kinds in the list OP_Struct_ChkCase scans. A value label carries one integer, a range
// label two, and the closing label the position to go on from when nothing matched.
constexpr uint8_t kLabelValue = 0;
constexpr uint8_t kLabelRange = 1;
constexpr uint8_t kLabelNext = 255;
// Index of a 32-bit word inside STAGEVIEWPORT, not a byte offset.
constexpr int kViewportChanged = 22;

// Treats the viewport as a row of 32-bit words, which the extended opcodes index by number. A
// field added, removed or resized in STAGEVIEWPORT shifts those numbers without any compile error.
int32_t *viewportWords(STAGEVIEWPORT *v) { return reinterpret_cast<int32_t *>(v); }

// Copies the float's bit pattern into its word. Assigning through the int32_t pointer would
// convert the number instead, so 1.0 would be stored as the integer 1.
void setViewportFloat(STAGEVIEWPORT *v, int word, float value) {
    memcpy(viewportWords(v) + word, &value, sizeof value);
}

}  // namespace

// Runs a handler that the operation sets supply, or raises 0xE0000200 when it is absent.
#define SC_HANDLER(fn, ...)                 \
    do {                                    \
        if (fn != nullptr) {                \
            fn(this, ##__VA_ARGS__);        \
        } else {                            \
            SC_RAISE(kScErrNotImplemented); \
        }                                   \
    } while (0)

// Opens a counted loop. The operands come in a fixed order: counter address, start, limit, step,
// then the position to jump to if the body must not run. Opcode 18 steps the loop opened here and
// opcode 19 drops it. Entry 0 of the loop stack stays unused, so a depth of 0 means no open loop.
void CScript::OP_Struct_SetFor() {
    if (loopDepth + 1 >= kScriptNestLimit) {
        // The loop stack is full: the operands are read and nothing is written.
        SC_RAISE(kScErrStack);
        // Reading the operands in the same order as the normal path leaves codePos after the exit
        // position, not in the middle of the statement.
        GetAddress();
        evalInt();
        evalInt();
        evalInt();
        SCReadInt();
        return;
    }
    // The depth goes up before the operands are evaluated, so a loop run by a function called from
    // one of them takes the next entry and does not overwrite this one.
    ++loopDepth;
    SCRIPTLOOP &loop = loops[loopDepth];
    loop.variable = GetAddress();
    const int start = evalInt();
    loop.limit = evalInt();
    loop.step = evalInt();
    const int32_t exitPos = SCReadInt();
    // The counter gets its start value even when the body is then skipped.
    SaveI(loop.variable, start);
    // Skips a loop that points away from its limit: start 5, limit 1, step 1 goes straight to
    // exitPos. An equal start and limit, or a step of 0, enters the body. The skip leaves
    // loopDepth raised, so the code at exitPos still has to reach opcode 19 to bring it down.
    if ((start < loop.limit && loop.step < 0) || (loop.step > 0 && loop.limit < start)) {
        codePos = exitPos;
    }
}

// Ends one pass of a counted loop: adds the step to the counter, then jumps back to the body if
// loopGoesOn allows it. Otherwise control falls through to the next statement with the loop still
// on the stack. The body position is read first, so codePos is past the operand on each early
// return.
void CScript::OP_Struct_ChkFor() {
    const int32_t body = SCReadInt();
    if (loopDepth <= 0) {
        SC_RAISE(kScErrCode);
        return;
    }
    SCRIPTLOOP &loop = loops[loopDepth];
    Variant *v = loop.variable;
    if (v == nullptr) return;
    int32_t value;
    // For an array counter the current element is stepped, or element 0 if the current index is
    // out of range. The test for an empty array has to come before words is touched.
    if (v->type() == kVarArray && v->array != nullptr) {
        ARRAY *a = v->array;
        const int k = a->current >= 0 && a->current < a->count ? a->current : 0;
        if (a->count == 0) return;
        // The sum is taken unsigned, because signed overflow is undefined in C++. Here 2147483647
        // plus 1 wraps to the lowest integer.
        a->words[k] = static_cast<int32_t>(static_cast<uint32_t>(a->words[k]) +
                                           static_cast<uint32_t>(loop.step));
        value = a->words[k];
    } else {
        // A counter that is not an integer is converted first and then receives the new value as
        // an int.
        const int current = v->type() == kVarInteger ? v->i : static_cast<int>(*v);
        value =
            static_cast<int32_t>(static_cast<uint32_t>(current) + static_cast<uint32_t>(loop.step));
        *v = static_cast<int>(value);
    }
    if (loopGoesOn(loop, value)) codePos = body;
}

// Tests one branch of a case selection against the value opcode 23 pushed. The code holds the body
// position, then labels up to a closing one. With the selector 7 and the labels value 3, range 5
// to 9, the first fails and the second matches, so codePos becomes body. If no label matches, the
// closing label gives the position to continue at, and the selector stays pushed for later
// branches until opcode 25.
void CScript::OP_Struct_ChkCase() {
    const int32_t body = SCReadInt();
    if (caseDepth <= 0) {
        SC_RAISE(kScErrCode);
        return;
    }
    const int32_t s = caseValues[caseDepth];
    for (;;) {
        // An error that is not fatal is cleared so that the scan can go on, while a fatal one ends
        // it with the flags left set for the caller.
        if (errorFlags != 0) {
            if (fatal()) return;
            errorFlags = 0;
        }
        const uint8_t label = SCReadByte();
        if (errorFlags != 0) continue;
        if (label == kLabelValue) {
            // errorFlags is tested after the read, so a value from a failed read cannot select the
            // body.
            if (SCReadInt() == s && errorFlags == 0) {
                codePos = body;
                return;
            }
        } else if (label == kLabelRange) {
            const int32_t low = SCReadInt();
            const int32_t high = SCReadInt();
            // Both ends of the range belong to it. A range whose low end is above its high end
            // matches nothing.
            if (errorFlags == 0 && low <= s && s <= high) {
                codePos = body;
                return;
            }
        } else if (label == kLabelNext) {
            const int32_t next = SCReadInt();
            if (errorFlags == 0) codePos = next;
            return;
        } else {
            SC_RAISE(kScErrCode);
        }
    }
}

// Runs a script procedure in a frame of its own and returns its result, or 0 if it has none or the
// call fails early. The frame holds the result slot first, if there is one, then the arguments in
// order. They are evaluated in the caller's context, the body runs through ExecuteCode, and
// by-reference arguments are copied back. Each exit after the depth was raised must clear the
// frame and lower callDepth again.
Variant CScript::CallByFunc(SCPROC *proc) {
    Variant result;
    result = 0;
    if (proc == nullptr || callFrames == nullptr) return result;
    if (callDepth >= kScriptCallFrames) {
        SC_RAISE(kScErrStack);
        return result;
    }
    Container &frame = callFrames[callDepth];
    ++callDepth;
    // The second test, after the increment, keeps callDepth below the limit during a call. With a
    // limit of 4, for example, frames 0 to 2 can run a body and a call at depth 3 is refused.
    if (callDepth >= kScriptCallFrames) {
        SC_RAISE(kScErrStack);
        --callDepth;
        frame.ClearItemByFunc(0);
        return result;
    }
    const int hasResult = proc->hasResult != 0 ? 1 : 0;
    if (hasResult != 0) {
        Variant slot;
        // The result slot starts as a zero value of the declared type, so a procedure that assigns
        // no result still returns the right type. Other types start as the integer 0.
        switch (proc->resultType) {
            case kVarFloat:
                slot.SetFloat(0.0f);
                break;
            case kVarBoolean:
                slot = false;
                break;
            case kVarString:
                slot = CPZStr();
                break;
            default:
                slot = 0;
                break;
        }
        frame.AddItem(&slot, false);
    }
    // A damaged image can give any slot count; the difference is taken in
    // 64 bits so INT_MIN does not wrap, and a negative count means no
    // arguments, as it always has.
    const int64_t slotsLeft = static_cast<int64_t>(proc->slotCount) - hasResult;
    // A slot count of 3 with a result leaves 2 arguments, which land in frame slots 1 and 2.
    const int n = slotsLeft < 0 ? 0 : static_cast<int>(slotsLeft);
    // Each argument starts with a mode byte in the code, so a slot count
    // larger than the code left is a damaged image; refusing it here keeps
    // a bad count from sizing the argument table.
    const int64_t codeLeft = codePos >= 0 && static_cast<uint32_t>(codePos) <= codeSize
                                 ? static_cast<int64_t>(codeSize) - codePos
                                 : 0;
    // With a code size of 100 and codePos at 90, at most 10 arguments are accepted. A codePos
    // outside the code gives 0 bytes left, so just a call without arguments passes.
    if (n > codeLeft) {
        SC_RAISE(kScErrCode);
        frame.ClearItemByFunc(frame.count);
        --callDepth;
        return result;
    }
    struct Pair {
        Variant *var;
        int index;
    };
    // Calls of a few arguments, the common case, keep their table on the stack.
    constexpr int kLocalPairs = 8;
    // Zeroed entries matter: var stays null for by-value arguments and for those not reached after
    // an error, and the copy-back skips a null var. The heap table is zeroed by the trailing
    // parentheses for the same reason.
    Pair localPairs[kLocalPairs] = {};
    Pair *pairs = n <= kLocalPairs ? localPairs : new (std::nothrow) Pair[n]();
    if (pairs == nullptr) {
        SC_RAISE(kScErrCallStack);
        frame.ClearItemByFunc(frame.count);
        --callDepth;
        return result;
    }
    for (int k = 0; k < n && !fatal(); ++k) {
        uint8_t mode = SCReadByte();
        // The index is evaluated and put in lastIndex before the real mode byte is read.
        if (mode == kModeIndexPrefix) {
            lastIndex = evalInt();
            mode = SCReadByte();
        }
        if (mode == kModeByReference) {
            Variant element;
            Variant *v = GetAddress2(&pairs[k].index, &element);
            pairs[k].var = v;
            // An index of -1 means the whole variable was passed. With another index the frame
            // gets the element's value, and the index is kept so that SaveItem can put it back in
            // the right place.
            if (pairs[k].index == -1) {
                frame.AddItem(v, false);
            } else {
                frame.AddItem(&element, true);
            }
        } else if (mode == kModeByValue) {
            // The result is copied into a local before it enters the frame, since EvalExecute
            // returns a pointer to a value this function does not own.
            Variant value = *EvalExecute();
            frame.AddItem(&value, true);
        } else {
            SC_RAISE(kScErrCode);
            break;
        }
    }
    // Taken before the body runs, because the body may change frame.count. The final
    // ClearItemByFunc gets this earlier number.
    const int argumentCount = frame.count;
    if (!fatal()) {
        const int32_t savedPos = codePos;
        Container *savedLocals = locals;
        // Switched after the last argument was read, so argument expressions still see the
        // caller's locals. The same order makes savedPos point just past the arguments, where the
        // caller resumes.
        locals = &frame;
        codePos = proc->entry;
        ExecuteCode();
        // Position and locals are restored before errors are looked at, so the caller's state is
        // back in place even after a fatal error in the body.
        codePos = savedPos;
        locals = savedLocals;
        // Must happen before the frame is cleared below, as the result lives in its slot 0.
        if (hasResult != 0 && frame.count > 0) result = frame.at(0);
        // After a fatal error no by-reference argument is copied back.
        if (!fatal()) {
            for (int k = 0; k < n; ++k) {
                // The result slot shifts the arguments by one: in a function, argument 0 sits in
                // slot 1, in a plain procedure in slot 0.
                const int slot = hasResult + k;
                if (pairs[k].var == nullptr || slot >= frame.count) continue;
                if (pairs[k].index == -1) {
                    // Skips the assignment when the frame's item is the caller's variable itself.
                    if (pairs[k].var != &frame.at(slot)) {
                        Variant &from = frame.at(slot);
                        if (from.type() == kVarArray || from.type() == kVarProcedure) {
                            // The caller's own array or procedure came in shared: it stays.
                            continue;
                        }
                        *pairs[k].var = from;
                    }
                } else {
                    SaveItem(pairs[k].var, frame.at(slot), pairs[k].index);
                }
            }
        }
    }
    // The local table was not allocated, so the comparison decides whether there is anything to
    // free.
    if (pairs != localPairs) delete[] pairs;
    frame.ClearItemByFunc(argumentCount);
    --callDepth;
    return result;
}

// Conditional jump, shared by ExecuteProc and fastStatement. The target is read whether or not it
// is needed, so that a true condition continues just after it.
void CScript::jumpUnless() {
    const bool c = evalBool();
    const int32_t target = SCReadInt();
    if (!c) codePos = target;
}

// Runs the most frequent statements without the general decoding. It returns true when the
// statement was executed. On false nothing has been read and codePos is unchanged, so the caller
// can hand the same opcode to the general path; a new case must keep to that.
bool CScript::fastStatement() {
    // Needs the opcode and a four-byte operand in the code. With a size of 100, position 95 passes
    // and 96 does not. The 64-bit sum cannot wrap for a position near the largest int.
    if (codePos < 0 || static_cast<uint64_t>(static_cast<uint32_t>(codePos)) + 5 > codeSize)
        return false;
    const uint8_t *p = code + codePos;
    switch (p[0]) {
        case 242: {
            // A plain integer or float target: no index, mode byte or call to read.
            Variant *v = variableAt(wordAt(p + 1));
            // Checked before codePos moves, because returning false later would make the general
            // path start inside the statement.
            if (v == nullptr || (v->type() != kVarInteger && v->type() != kVarFloat)) return false;
            // Steps over the opcode and the variable's word, so that EvalExecute starts at the
            // expression.
            codePos += 5;
            Variant *r = EvalExecute();
            // Same-typed numbers, the loops' common case, store their word as SaveV would.
            if (v->type() == kVarInteger && r->type() == kVarInteger) {
                v->setWord(r->word());
            } else if (v->type() == kVarFloat && r->type() == kVarFloat) {
                v->SetFloat(r->f);
            } else {
                // Mixed types, such as an integer value for a float variable, need SaveV's
                // conversion.
                SaveV(v, *r);
            }
            return true;
        }
        case 16:
            // The opcode byte is stepped over by hand, since jumpUnless expects to start at its
            // operands, as it does when ExecuteProc calls it.
            ++codePos;
            jumpUnless();
            return true;
        case 18:
            // An integer counter, the common loop, is stepped here as OP_Struct_ChkFor would.
            if (loopDepth > 0) {
                const SCRIPTLOOP &loop = loops[loopDepth];
                Variant *v = loop.variable;
                if (v != nullptr && v->type() == kVarInteger) {
                    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(v->i) +
                                                               static_cast<uint32_t>(loop.step));
                    v->setWord(static_cast<uint32_t>(value));
                    // The body position is taken straight from the operand; when the loop ends,
                    // codePos + 5 skips the opcode and that operand.
                    codePos =
                        loopGoesOn(loop, value) ? static_cast<int32_t>(wordAt(p + 1)) : codePos + 5;
                    return true;
                }
            }
            // No open loop, or a counter of another type: OP_Struct_ChkFor takes over, including
            // its error for a missing loop.
            ++codePos;
            OP_Struct_ChkFor();
            return true;
        default:
            return false;
    }
}

// Reads one opcode and runs that statement. Each case must consume exactly its own operands,
// because the next opcode is read from wherever codePos is left. An error while reading the opcode
// stops here, before the byte can select a case.
void CScript::ExecuteProc() {
    const uint8_t op = SCReadByte();
    if (errorFlags != 0) return;
    switch (op) {
        case 16:
            jumpUnless();
            break;
        case 17:
            OP_Struct_SetFor();
            break;
        case 18:
            OP_Struct_ChkFor();
            break;
        case 19:
            // Drops the innermost loop. The test keeps the depth from going negative when there is
            // none.
            if (loopDepth > 0) --loopDepth;
            break;
        case 20:
            // An absolute jump: the operand is a position in the code. Opcode 26 is the relative
            // form.
            codePos = SCReadInt();
            break;
        case 21:
            endFlag = 1;
            break;
        case 22:
            // Stops the script through the error path, whereas opcode 21 sets endFlag and raises
            // nothing.
            SC_RAISE(kScErrHalted);
            break;
        case 23: {
            // The selector is evaluated before the depth test, so its operand is consumed even
            // when the case stack is full. Like the loops, the stack is used from entry 1.
            const int v = evalInt();
            if (caseDepth + 1 >= kScriptNestLimit) {
                SC_RAISE(kScErrStack);
                break;
            }
            ++caseDepth;
            caseValues[caseDepth] = v;
            break;
        }
        case 24:
            OP_Struct_ChkCase();
            break;
        case 25:
            if (caseDepth > 0) --caseDepth;
            break;
        case 26: {
            const int32_t offset = SCReadInt();
            // The offset counts from the end of the operand. With the opcode at 100 the operand
            // ends at 105, so an offset of 10 continues at 115 and -5 returns to the opcode
            // itself. The unsigned sum avoids signed overflow.
            codePos = static_cast<int32_t>(static_cast<uint32_t>(codePos) +
                                           static_cast<uint32_t>(offset));
            break;
        }
        case 32:
            OP_Inc_Dec(true);
            break;
        case 33:
            OP_Inc_Dec(false);
            break;
        case 44:
            OP_CopyArray();
            break;
        case 47: {
            // Both operands are read before the checks. A negative size, a variable that is not an
            // array and a failed resize each raise their own error, and a size of 0 is passed on
            // to ResizeArray.
            Variant *v = GetAddressOnly();
            const int n = evalInt();
            if (n < 0) {
                SC_RAISE(kScErrInvalidValue);
            } else if (v->type() != kVarArray || v->array == nullptr) {
                SC_RAISE(kScErrInvalidType);
            } else if (ResizeArray(v, n) == 0) {
                SC_RAISE(kScErrInvalidOperation);
            }
            break;
        }
        case 48:
            SC_HANDLER(OP_FileReadOpen);
            break;
        case 49:
            SC_HANDLER(OP_FileWriteOpen);
            break;
        case 50:
            // The pointer is set to null after closing, so closing twice does nothing. Opcode 51
            // treats the write file the same way.
            if (readFile != nullptr) PZfclose(readFile);
            readFile = nullptr;
            break;
        case 51:
            if (writeFile != nullptr) PZfclose(writeFile);
            writeFile = nullptr;
            break;
        case 52:
            SC_HANDLER(OP_FileRead);
            break;
        case 53:
            SC_HANDLER(OP_FileWrite);
            break;
        case 64:
            SC_HANDLER(OP_OpenDialog, true);
            break;
        case 65:
            SC_HANDLER(OP_OpenDialog, false);
            break;
        case 66:
            SC_HANDLER(OP_MessageBox);
            break;
        // Known opcodes with no operation behind them. They raise the same error as an absent
        // handler and read no operands, whereas an opcode unknown to the switch raises kScErrCode.
        case 67:
        case 68:
        case 69:
        case 119:
        case 179:
        case 183:
            SC_RAISE(kScErrNotImplemented);
            break;
        case 80:
            // The seed is kept as well as applied. With srand48, the same seed repeats the same
            // sequence of the lrand48 family.
            lastRandomSeed = evalInt();
            srand48(lastRandomSeed);
            break;
        case 83:
            SC_HANDLER(OP_Caption);
            break;
        case 84:
            // The value is dropped, but the expression has to be evaluated to move codePos past
            // it.
            EvalExecute();
            break;
        case 85:
        case 86: {
            // Both addresses are read before either variable is written. Opcode 86 stores 0 in
            // both, and so does 85 when the host supplies no pointer position; otherwise 85 stores
            // the first pointer's coordinates.
            Variant *x = GetAddress();
            Variant *y = GetAddress();
            const bool known = op == 85 && host.pointerPos != nullptr;
            SaveI(x, known ? host.pointerPos[0].x : 0);
            SaveI(y, known ? host.pointerPos[0].y : 0);
            break;
        }
        case 87:
        case 88:
            EvalExecute();
            EvalExecute();
            break;
        case 89:
            storedInt = evalInt();
            break;
        case 90:
            storedFlag = evalBool() ? 1 : 0;
            break;
        case 96:
            SC_HANDLER(OP_TimerProc);
            break;
        case 97:
            SC_HANDLER(OP_IniFileProc);
            break;
        // Statements without operands or effect: they are accepted so that scripts holding them
        // run on without an error.
        case 112:
        case 116:
        case 224:
        case 227:
        case 228:
        case 229:
            break;
        case 114:
            SC_HANDLER(OP_ValueInt);
            break;
        case 115:
            SC_HANDLER(OP_ValueFloat);
            break;
        case 118: {
            // The address is evaluated even when there is no browser, so that the operand is
            // consumed.
            CPZStr url = evalString();
            if (browser != nullptr && ScriptBrowserUrlExecute != nullptr) {
                // The player keeps its start parameter as the host's 32-bit word; the browser
                // receives it as its context.
                const intptr_t start = host.startParameter != nullptr ? *host.startParameter : 0;
                ScriptBrowserUrlExecute(browser, url.const_ptr(), reinterpret_cast<void *>(start));
            }
            break;
        }
        case 120:
            SC_HANDLER(OP_WMCopyDataSend);
            break;
        case 121:
            SC_HANDLER(OP_WIN32APIEnumWindow);
            break;
        case 122: {
            const int ms = evalInt();
            // The test matters for negative values: -1 cast to uint32_t would be 4294967295
            // milliseconds, a sleep of over 49 days. The wait blocks the calling thread.
            if (ms > 0) PZSleep(static_cast<uint32_t>(ms));
            break;
        }
        case 134:
            SC_HANDLER(OP_UnPackDateTime, true, false);
            break;
        case 135:
            SC_HANDLER(OP_UnPackDateTime, true, true);
            break;
        case 136:
            SC_HANDLER(OP_UnPackDateTime, false, true);
            break;
        case 154:
            SC_HANDLER(OP_FileUtilsAll);
            break;
        case 177:
            SC_HANDLER(OP_JoyStickProc);
            break;
        case 225:
        case 226:
            DebugWrite(op == 225);
            break;
        case 240:
            // The prefix is followed by a second opcode byte, which ExtendExecuteProc reads for
            // itself.
            ExtendExecuteProc();
            break;
        case 242:
            // The general form of the statement for which fastStatement handles plain numeric
            // targets.
            OP_Symbol();
            break;
        case 248:
            SC_HANDLER(OP_DLLUtils, true);
            break;
        default:
            SC_RAISE(kScErrCode);
            break;
    }
}

// Runs the extended statement whose opcode byte follows prefix 240. Many cases edit the first host
// viewport word by word, others call a handler or an optional player or stage hook. Where a hook
// or host pointer is absent, the operands are still evaluated, which keeps codePos at the next
// statement.
void CScript::ExtendExecuteProc() {
    const uint8_t sub = SCReadByte();
    if (errorFlags != 0) return;
    STAGEVIEWPORT *vp = host.viewports;
    // Stands in for the viewport when the host has none, so the cases can write words without a
    // test and the writes are lost. It must be larger than the highest index used through w, which
    // is kViewportChanged.
    int32_t scratchWords[25] = {};
    int32_t *w = vp != nullptr ? viewportWords(vp) : scratchWords;
    // Marks the viewport as modified. The cases that change viewport words call it after their
    // last write.
    auto changed = [&]() { w[kViewportChanged] = 1; };
    switch (sub) {
        case 31:
        case 148:
            EvalExecute();
            break;
        case 32: {
            const int c = evalInt();
            w[15] = c;
            // setViewportFloat works on the viewport itself, not on the scratch words, hence the
            // test. Words 19 and 20 return to 1.0 here; opcodes 38 and 42 set them one at a time.
            if (vp != nullptr) {
                setViewportFloat(vp, 19, 1.0f);
                setViewportFloat(vp, 20, 1.0f);
            }
            w[12] = 3;
            changed();
            break;
        }
        case 33: {
            const int p = evalInt();
            const int q = evalInt();
            w[17] = p;
            w[18] = q;
            changed();
            break;
        }
        case 34: {
            // Separate declarators are evaluated from left to right, so the operands are read in
            // code order. As arguments of one call their order would not be fixed.
            const int x = evalInt(), y = evalInt(), wd = evalInt(), h = evalInt(), f = evalInt();
            // Turns position and size into two corners: 10, 20, 300, 200 becomes 10, 20, 310, 220.
            // The same rectangle goes into words 1 to 4 and 5 to 8.
            const int32_t rect[4] = {
                x, y, static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(wd)),
                static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(h))};
            memcpy(w + 1, rect, sizeof rect);
            memcpy(w + 5, rect, sizeof rect);
            // Replaces the whole word, including the bit of value 8 that opcode 48 sets, so a
            // script that wants that bit has to run 48 after this.
            w[9] = f;
            w[10] = 1;
            w[0] = -1;
            changed();
            break;
        }
        case 35: {
            const int r = evalInt(), g = evalInt(), b = evalInt();
            if (stage != nullptr) {
                // Red goes in the lowest byte: 255, 128, 0 gives 0x0080FF. Each part is cut to
                // eight bits, so 256 counts as 0 and does not spill into the next colour.
                stage->EXSetScreenBGColor(
                    static_cast<unsigned>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16)));
            }
            break;
        }
        case 37: {
            const bool on = evalBool();
            if (host.flipOption != nullptr) *host.flipOption = on ? 1 : 0;
            break;
        }
        case 38: {
            const float v = evalFloat();
            if (vp != nullptr) setViewportFloat(vp, 19, v);
            changed();
            break;
        }
        case 39: {
            // A rate of 0 or less would divide by zero: the frame rate stays.
            const int n = evalInt();
            if (n > 0 && host.framesPerSecond != nullptr) *host.framesPerSecond = n;
            // The interval is in whole milliseconds, rounded down: 30 gives 33 and 60 gives 16.
            // Above 1000 the division yields 0, so 1 is stored instead.
            if (n > 0 && host.frameInterval != nullptr) {
                *host.frameInterval = 1000 / n > 0 ? 1000 / n : 1;
            }
            break;
        }
        case 40: {
            const int t = evalInt();
            const float v = evalFloat();
            w[13] = t;
            if (vp != nullptr) setViewportFloat(vp, 14, v);
            // The sign of the first operand picks the value of word 12: 1 when negative, otherwise
            // 4.
            w[12] = t < 0 ? 1 : 4;
            changed();
            break;
        }
        case 41: {
            const bool on = evalBool();
            // The operand has the opposite sense of the host flag: true clears noClear.
            if (host.noClear != nullptr) *host.noClear = on ? 0 : 1;
            break;
        }
        case 42: {
            const float v = evalFloat();
            if (vp != nullptr) setViewportFloat(vp, 20, v);
            changed();
            break;
        }
        case 44:
            SC_HANDLER(OP_SetRenderedTexture, false, false, false);
            break;
        case 49:
            SC_HANDLER(OP_SetRenderedTexture, false, true, false);
            break;
        case 60:
            SC_HANDLER(OP_SetRenderedTexture, true, false, false);
            break;
        case 45:
        case 50: {
            const int n = evalInt();
            if (ScriptStageSetRenderdTexture != nullptr) {
                // The two opcodes differ in the second argument, 0 for 45 and 1 for 50. Opcodes 52
                // and 53 choose it in the same way.
                ScriptStageSetRenderdTexture(stage, sub == 45 ? 0 : 1, n, 0, 0, -1, -1, 0);
            }
            break;
        }
        case 46:
            SC_HANDLER(OP_RenderTextTexture, false);
            break;
        case 47:
            SC_HANDLER(OP_RenderTextTexture, true);
            break;
        case 48: {
            const int on = evalInt();
            // Changes a single bit and keeps the rest of the word: 5 becomes 13 when set and 5
            // again when cleared.
            w[9] = on != 0 ? (w[9] | 8) : (w[9] & ~8);
            changed();
            break;
        }
        case 51:
            SC_HANDLER(OP_SetDXTransform, true);
            break;
        case 54:
            SC_HANDLER(OP_SetDXTransform, false);
            break;
        case 52:
        case 53: {
            const int n = evalInt();
            const bool f = evalBool();
            if (ScriptStageSetRenderdTextureState != nullptr) {
                ScriptStageSetRenderdTextureState(stage, sub == 52 ? 0 : 1, n, f);
            }
            break;
        }
        case 55:
            SC_HANDLER(OP_RenderTextTexTrack, false);
            break;
        case 57:
            SC_HANDLER(OP_RenderTextTexTrack, true);
            break;
        case 58:
            SC_HANDLER(OP_CopyPalette, false);
            break;
        case 59:
            SC_HANDLER(OP_CopyPalette, true);
            break;
        case 61:
            SC_HANDLER(OP_ScreenSubCommand);
            break;
        case 63: {
            // A further prefix: one more byte selects the operation, numbered independently of the
            // opcodes around it.
            const uint8_t second = SCReadByte();
            switch (second) {
                case 16:
                    SC_HANDLER(GetCrossPointFunc, true);
                    break;
                case 17:
                    SC_HANDLER(OP_PickUp, true, true, true);
                    break;
                case 18:
                    SC_HANDLER(OP_SetMotionBlur);
                    break;
                case 19:
                    SC_HANDLER(OP_ResetMotionBlur);
                    break;
                case 20:
                    SC_HANDLER(OP_SetPickUpTrack);
                    break;
                case 21:
                    // delete[] accepts null, and the reset pointer keeps a second use of this
                    // opcode from freeing the array twice. The stage is then given a null list in
                    // its place.
                    delete[] pickUpTracks;
                    pickUpTracks = nullptr;
                    if (stage != nullptr) {
                        stage->EXSetPickUpTrack(nullptr, false, true);
                    }
                    break;
                case 22:
                    SC_HANDLER(Op_GetMinimumDistance);
                    break;
                case 23:
                    SC_HANDLER(Op_GetTextureBillboardRect);
                    break;
                case 24:
                    SC_HANDLER(Op_GetCameraDistance);
                    break;
                case 25:
                    SC_HANDLER(Op_GetWorldPos);
                    break;
                case 26:
                    SC_HANDLER(Op_LODSet3DTrack);
                    break;
                case 27:
                    SC_HANDLER(Op_SearchPickedBoneName);
                    break;
                case 28:
                    SC_HANDLER(Op_ChangeSkinByName2);
                    break;
                case 29:
                    SC_HANDLER(Op_IsAttachExSkin);
                    break;
                default:
                    SC_RAISE(kScErrCode);
                    break;
            }
            break;
        }
        case 64:
        case 78:
        case 81: {
            const int cast = evalInt();
            // An absent check function counts as a failed check and raises kScErrInvalidCast. An
            // absent open function is passed over without an error.
            if (ScriptPlayerCastCheck != nullptr && ScriptPlayerCastCheck(player, cast, 5)) {
                if (ScriptPlayerMidiOpen != nullptr) ScriptPlayerMidiOpen(player, cast);
            } else {
                SC_RAISE(kScErrInvalidCast);
            }
            break;
        }
        case 65:
        case 66:
        case 67:
        case 68:
        case 69:
        case 71:
        case 76: {
            static const int kOps[] = {0, 1, 2, 3, 4};
            // Maps 65 to 69 onto 0 to 4. Opcodes 71 and 76 are singled out first, because sub - 65
            // would be 6 and 11 for them, beyond the five table entries. Operations 5 and 6 belong
            // to opcode 70.
            int operation = sub == 71 ? 7 : sub == 76 ? 8 : kOps[sub - 65];
            if (ScriptPlayerMidiControl != nullptr) ScriptPlayerMidiControl(player, operation);
            break;
        }
        case 70: {
            const bool on = evalBool();
            if (ScriptPlayerMidiControl != nullptr) ScriptPlayerMidiControl(player, on ? 5 : 6);
            break;
        }
        case 72: {
            const int h = evalInt(), m = evalInt(), s = evalInt(), ms = evalInt();
            // Builds one time in milliseconds: 0, 1, 2, 500 gives 62500. The sum is unsigned, so
            // large values wrap, and a negative part is subtracted: 1 minute and -1 second gives
            // 59000.
            const uint32_t t = static_cast<uint32_t>(h) * 3600000u +
                               static_cast<uint32_t>(m) * 60000u +
                               static_cast<uint32_t>(s) * 1000u + static_cast<uint32_t>(ms);
            if (ScriptPlayerMidiSeek != nullptr) ScriptPlayerMidiSeek(player, static_cast<int>(t));
            break;
        }
        case 73:
            SC_HANDLER(OP_MidiPosition);
            break;
        case 74:
            midiEndHandler = evalInt();
            break;
        case 75:
            // Stored as exactly 0 or 1, in a field apart from the handler value opcode 74 sets.
            midiEndPending = evalBool() ? 1 : 0;
            break;
        case 77: {
            const float t = evalFloat();
            if (ScriptPlayerMidiTempo != nullptr) ScriptPlayerMidiTempo(player, t);
            break;
        }
        case 79: {
            const int v = evalInt();
            if (ScriptPlayerMidiVolume != nullptr) ScriptPlayerMidiVolume(player, v);
            break;
        }
        case 80: {
            const int cast = evalInt();
            // The checks run from general to specific: first whether the cast passes with kind 4,
            // then whether it has a sound. Each failure has its own error, and an absent check
            // function counts as a failure.
            if (ScriptPlayerCastCheck == nullptr || !ScriptPlayerCastCheck(player, cast, 4)) {
                SC_RAISE(kScErrInvalidCast);
            } else if (ScriptPlayerHasSound == nullptr || !ScriptPlayerHasSound(player, cast)) {
                SC_RAISE(kScErrInvalidOperation);
            } else if (ScriptPlayerCastSoundControll != nullptr) {
                // The call with 2 has to come before the one with 0; they are sent as a pair to
                // the same cast.
                ScriptPlayerCastSoundControll(player, cast, 2);
                ScriptPlayerCastSoundControll(player, cast, 0);
            }
            break;
        }
        case 82:
        case 83:
        case 109:
        case 167:
        case 168:
        case 193:
        case 198:
        case 199:
            SC_RAISE(kScErrNotImplemented);
            break;
        case 88:
            SC_HANDLER(OP_CDAudioProc);
            break;
        case 89:
            SC_HANDLER(OP_AVIFileProc);
            break;
        case 93:
            SC_HANDLER(Op_SeekFrameEventProcFunc, true);
            break;
        case 96:
            SC_HANDLER(OP_BreakLoop);
            break;
        case 97:
            SC_HANDLER(OP_SeekFrame);
            break;
        case 99: {
            const int n = evalInt();
            // A score number that scoreAt cannot resolve is ignored without an error. The OR keeps
            // the other bits of seekMode.
            if (SCORE *s = scoreAt(n)) s->seekMode |= 1;
            break;
        }
        case 107:
            SC_HANDLER(OP_SetMotionBlend);
            break;
        case 108:
            SC_HANDLER(OP_ResetMotionBlend);
            break;
        case 110:
            SC_HANDLER(OP_PickUp, true, true, false);
            break;
        case 111:
            SC_HANDLER(OP_PickUp, true, false, false);
            break;
        case 115:
            SC_HANDLER(OP_PickUp, false, false, false);
            break;
        case 121:
            SC_HANDLER(OP_PickUp, false, true, false);
            break;
        case 112:
            SC_HANDLER(OP_TrackPropertyProc);
            break;
        case 116:
            SC_HANDLER(OP_WorldToScreen, false);
            break;
        case 125:
            SC_HANDLER(OP_WorldToScreen, true);
            break;
        case 117:
            SC_HANDLER(OP_ScreenToWorld, false);
            break;
        case 127:
            SC_HANDLER(OP_ScreenToWorld, true);
            break;
        case 119:
            SC_HANDLER(OP_LocalToWorld, false);
            break;
        case 123:
            SC_HANDLER(OP_LocalToWorld, true);
            break;
        case 120:
            SC_HANDLER(OP_WorldToLocal, false);
            break;
        case 124:
            SC_HANDLER(OP_WorldToLocal, true);
            break;
        case 122:
            SC_HANDLER(OP_CameraToScreenVector, false);
            break;
        case 126:
            SC_HANDLER(OP_CameraToScreenVector, true);
            break;
        case 128:
            SC_HANDLER(OP_ModelCastProc);
            break;
        case 129:
            SC_HANDLER(OP_TextureCastProc);
            break;
        case 130:
            SC_HANDLER(OP_BitMapCastProc);
            break;
        case 131:
            SC_HANDLER(OP_TextCastProc);
            break;
        case 132:
            SC_HANDLER(OP_WaveCastProc);
            break;
        case 133:
            SC_HANDLER(OP_MidiCastProc);
            break;
        case 135:
            SC_HANDLER(OP_CameraCastProc);
            break;
        case 136:
            SC_HANDLER(OP_LightCastProc);
            break;
        case 137:
            SC_HANDLER(OP_MovieCastProc);
            break;
        case 139:
            SC_HANDLER(OP_3DSoundCastProc);
            break;
        case 140:
            SC_HANDLER(OP_EarCastProc);
            break;
        case 141:
            // The flag is called func, so a statement passes false. Opcode 93 passes true to a
            // parameter called proc, which means the same thing.
            SC_HANDLER(Op_ProceduralCastProcFunc, false);
            break;
        case 142:
            SC_HANDLER(Op_ParticleCastProcFunc, false);
            break;
        case 143:
            SC_HANDLER(OP_CastEx);
            break;
        case 144:
            // Called directly, without SC_HANDLER, because it is a member of the machine and not
            // one of the weak functions.
            OP_JumpProject();
            break;
        case 145:
            SC_HANDLER(OP_DownloadRequest);
            break;
        case 146:
            SC_HANDLER(OP_DownloadCancel);
            break;
        case 147:
            SC_HANDLER(OP_DownloadStatus);
            break;
        case 149:
            SC_HANDLER(OP_URLJumpRequest);
            break;
        case 160:
            SC_HANDLER(OP_ScreenInfoProc);
            break;
        case 161:
            SC_HANDLER(OP_SystemProc);
            break;
        case 166:
            SC_HANDLER(OP_ViewportInfoProc);
            break;
        case 165:
            SC_HANDLER(OP_AudioInfoProc);
            break;
        case 169:
            SC_HANDLER(OP_ContentsControl);
            break;
        case 177:
            SC_HANDLER(OP_HTTPProc);
            break;
        case 181:
            SC_HANDLER(OP_SocketProc);
            break;
        case 182:
            SC_HANDLER(OP_JavaDirectAccessProc);
            break;
        case 192:
            SC_HANDLER(OP_ShadowLightOn);
            break;
        case 194:
            SC_HANDLER(OP_Line2DOn);
            break;
        case 195: {
            const int n = evalInt();
            // The switching-on counterpart, opcode 194, goes through a handler and raises an error
            // when that is absent. This one does nothing without its hook.
            if (ScriptStageLine2DOff != nullptr) ScriptStageLine2DOff(stage, n);
            break;
        }
        case 196:
            SC_HANDLER(OP_Embedded, false);
            break;
        case 197:
            SC_HANDLER(OP_EmbeddedExt, false);
            break;
        case 200:
            SC_HANDLER(OP_Shader, false);
            break;
        case 201:
            SC_HANDLER(OP_SetStencilShadow);
            break;
        default:
            // An unknown sub-opcode has an unknown operand length, so the code after it cannot be
            // decoded reliably, and an error is raised instead of skipping it.
            SC_RAISE(kScErrCode);
            break;
    }
}
