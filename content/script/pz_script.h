// The script machine: one per player instance. It runs the content's script code image (a byte
// array the loader keeps) in answer to input, track and frame events: the operand readers and
// typed stores, the expression evaluator, the statements and control structures, the function
// dispatch, the event phases the host bridge drives every frame, the script data files and the
// external variables that survive a jump to another project.
//
// Reads of the image stay inside it: a read past its end yields zeros, raises 0xE0001000 and
// leaves the position at the end. Operation handlers built with the operation sets live outside
// this module (pz_script_ops.h); an absent one raises 0xE0000200.
#pragma once

#include <cstdint>

#include "content/base/pz_port.h"
#include "content/script/pz_script_host.h"
#include "content/script/pz_variant.h"

class CStage;
class CPlayer;
class CRJInet;
class CRJBrowserIf;

enum SCRIPTTYPE : int { kScriptFrame = 0, kScriptInput = 1, kScriptTrack = 2, kScriptSeek = 3 };

// Script error codes (bits of the machine's error flags).
constexpr uint32_t kScErrInvalidType = 0x88000001;
constexpr uint32_t kScErrInvalidOperation = 0x88000002;
constexpr uint32_t kScErrInvalidValue = 0x88000004;
constexpr uint32_t kScErrInvalidTrack = 0x90000008;
constexpr uint32_t kScErrInvalidScore = 0x90000010;
constexpr uint32_t kScErrInvalidCast = 0x90000020;
constexpr uint32_t kScErrStringPosition = 0x90000040;
constexpr uint32_t kScErrArrayIndex = 0x90000080;
constexpr uint32_t kScErrHalted = 0xE0000100;
constexpr uint32_t kScErrNotImplemented = 0xE0000200;
constexpr uint32_t kScErrVarType = 0xE0000400;
constexpr uint32_t kScErrEvaluate = 0xE0000800;
constexpr uint32_t kScErrCode = 0xE0001000;
constexpr uint32_t kScErrCallStack = 0xE0008000;
constexpr uint32_t kScErrStack = 0xE0010000;
// The bit that makes a set of flags fatal whatever the debug flag.
constexpr uint32_t kScErrFatalBit = 0x40000000;

constexpr int kScriptStackSize = 256;
constexpr int kScriptCallFrames = 100;
constexpr int kScriptNestLimit = 1000;  // loop and case depths 1 to 999
constexpr int kScriptTimerSlots = 256;
constexpr int kScriptLibrarySlots = 20;
constexpr int kScriptWorkBuffers = 20;
constexpr int kScriptCaptionSize = 1024;
constexpr int kScriptLineSize = 1024;
constexpr int kScriptEventSlots = 16;

// One script timer: fires its handler every interval milliseconds while enabled.
struct SCRIPTTIMER {
    int32_t number;
    uint8_t enabled;
    int32_t handler;  // code position, 0 for none
    int32_t interval;
    uint32_t last;  // PZGetTime of the last fire
    int32_t argument;
    SCRIPTTIMER *next;
};

struct SCRIPTLOOP {
    Variant *variable;
    int32_t limit;
    int32_t step;
};

#define PZ_SCRIPT_ENTRY __attribute__((visibility("default")))

// Reads the next line of a data file: a new[] copy (the caller deletes it), or null at the end of
// the file or for an empty line.
char *PZReadLine(PZFILE *file);
// 0 when both are null, -1 when only a is, 1 when only b is, else strcmp.
int strcmp_safe(const char *a, const char *b);
// Ends the seeks' motion blends of a score that does not keep them across a seek.
void CancelMotionBlend(SCORE *score);

class CScript {
  public:
    PZ_SCRIPT_ENTRY CScript(CStage *stageIn, CPlayer *playerIn, CRJInet *inetIn,
                            CRJBrowserIf *browserIn);
    PZ_SCRIPT_ENTRY ~CScript();
    CScript(const CScript &) = delete;
    CScript &operator=(const CScript &) = delete;

    // ---- Life cycle (ETYPE results) ----
    // Takes the code image of `size` bytes (kept, not copied, until ReleaseScript).
    PZ_SCRIPT_ENTRY int32_t InitScript(uint8_t *code, int size);
    // One frame phase: 0, ERR_SCRIPT or 20 (a jump was requested).
    PZ_SCRIPT_ENTRY int32_t ExecScript(int phase);
    PZ_SCRIPT_ENTRY int CloseScript();
    PZ_SCRIPT_ENTRY void ReleaseScript();
    PZ_SCRIPT_ENTRY bool IsDebug() const { return debug != 0; }
    void SetDebug(bool on) { debug = on ? 1 : 0; }

    // ---- Events ----
    int32_t ExecScript2(int type);
    int32_t ExecTrackScript(int type, int32_t *eventWords, int32_t *pointerStates, int score,
                            int track, int object);
    int CheckSeekFrameEventOn(int, int type);
    int32_t EvtCastClick(int32_t pointerState, int pointer);
    int32_t EvtSeekExec(bool before, int score, int track, int object);
    int32_t ScriptExecute(int object, int event, Variant *args, int count);
    int32_t DirectFunction(int entry, Variant *args, int count, Variant *result);
    int32_t ExecuteCode();
    void DebugWrite(bool);

    // ---- Errors ----
    // ORs the code into the error flags and reports it at the current code position.
    void raise(uint32_t code, int line, const char *file);
    bool fatal() const { return errorFlags != 0 && ((errorFlags & kScErrFatalBit) != 0 || debug); }

    // ---- Operand readers ----
    uint8_t SCReadByte() {
        if (codePos >= 0 && static_cast<uint32_t>(codePos) < codeSize) return code[codePos++];
        return readByteAtEnd();
    }
    uint16_t SCReadWord();
    // The little-endian word at p (unaligned).
    static uint32_t wordAt(const uint8_t *p) {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    int32_t SCReadInt() {
        if (codePos >= 0 && static_cast<uint64_t>(codePos) + 4 <= codeSize) {
            const uint8_t *p = code + codePos;
            codePos += 4;
            return static_cast<int32_t>(wordAt(p));
        }
        return readIntAtEnd();
    }
    float SCReadFloat();
    // Number constants: the format of property 252 (1 single, 2 unsigned integer, else double),
    // the bytes a constant takes in it, and the value of its words.
    uint8_t numberFormat() const { return host.numberFormat != nullptr ? *host.numberFormat : 0; }
    static int floatConstantSize(uint8_t format) { return format == 1 || format == 2 ? 4 : 8; }
    static float floatConstant(uint8_t format, uint32_t low, uint32_t high);
    CPZStr SCReadString();
    void ReadConst(unsigned short vartype, Variant *out);
    Variant *LoadFromStream(bool withValue);
    // One value from the code appended to the container (0xE0010000 raised when it cannot hold it).
    void appendFromStream(Container *c, bool withValue);

    // ---- Addresses, loads and stores ----
    Variant *GetAddressOnly();
    Variant *GetAddress();
    Variant *GetAddress2(int *index, Variant *element);
    Variant Load(Variant *var);
    void SaveV(Variant *var, Variant &value);
    void SaveI(Variant *var, int value);
    void SaveF(Variant *var, float value);
    void SaveVIndex(Variant *var, int index, Variant &value);
    void SaveItem(Variant *var, Variant &value, int position);
    int ResizeArray(Variant *var, int n);

    // ---- Evaluator ----
    Variant *EvalExecute();
    // Pushes onto the expression stack; false (0xE0010000 raised) when it is full.
    Variant *push() {
        if (stack != nullptr && stackDepth < kScriptStackSize) return &stack[stackDepth++];
        return pushRefused();
    }

    // ---- Statements and functions ----
    void ExecuteProc();
    // A store into a plain number variable, a conditional jump or a loop step, taken without the
    // general dispatch; false (nothing read) for every other statement, which ExecuteProc runs.
    bool fastStatement();
    // The conditional jump: a condition and a target, taken when the condition is false.
    void jumpUnless();
    // Whether a loop whose counter now holds value runs its body again.
    static bool loopGoesOn(const SCRIPTLOOP &loop, int32_t value) {
        return (loop.limit >= value && loop.step > 0) || (value >= loop.limit && loop.step < 0);
    }
    void ExtendExecuteProc();
    void OP_Struct_SetFor();
    void OP_Struct_ChkFor();
    void OP_Struct_ChkCase();
    Variant CallByFunc(SCPROC *proc);
    void CastModifyToTrack(int, int) {}
    Variant ExecuteFunc();
    Variant ExtendExecuteFunc();
    void OP_Symbol();
    void OP_Inc_Dec(bool add);
    void OP_CopyArray();
    void OP_JumpProject();

    // ---- Data files and external variables ----
    bool ReadFromFile(Variant *var);
    int WriteToFile(Variant *value);
    void SaveExternalVar();
    void LoadExternalVar();
    void ReleaseExternalDLL();
    static char *MakeString(const char *text);
    static FILETIME MakeFileTime(int year, int month, int day, int hour, int minute, int second,
                                 int millisecond);

    // ---- Helpers of the operation handlers ----
    int evalInt();
    float evalFloat();
    bool evalBool();
    CPZStr evalString();
    // The score of number n, or null (0x90000010 raised).
    SCORE *scoreAt(int n);
    // Queues the variadic arguments of a Java call on the Java-access service (the host bridge
    // defines it with its Java operations): 1, or 0 after a refused argument or the end of the
    // code, when no call may be made.
    int JDASetVariadicArgs();
    // The player's records (refreshed at construction and at InitScript).
    ScriptPlayerFields &fields() { return host; }
    uint32_t imageSize() const { return codeSize; }
    // The structure's rules: the position inside the image, depths inside their stacks.
    bool valid() const;

    CStage *stage = nullptr;
    CPlayer *player = nullptr;
    CRJBrowserIf *browser = nullptr;
    CRJInet *inet = nullptr;
    uint8_t *code = nullptr;
    uint32_t codeSize = 0;
    int32_t codePos = 0;
    int32_t currentScore = 0;
    int32_t currentObject = 0;
    int32_t currentEvent = 0;
    int32_t eventTableBase = 0;
    uint8_t endFlag = 0;
    uint8_t storedFlag = 0;
    int32_t storedInt = 0;
    uint8_t loaded = 0;
    int32_t loopDepth = 0;
    int32_t caseDepth = 0;
    Container *globals = nullptr;
    Container *callFrames = nullptr;  // kScriptCallFrames
    int32_t callDepth = 0;
    Container *locals = nullptr;
    Container *eventArgs = nullptr;
    Container *directArgs = nullptr;
    Container *externals = nullptr;
    Variant *stack = nullptr;  // kScriptStackSize
    int32_t stackDepth = 0;
    char caption[kScriptCaptionSize] = {};
    PZFILE *readFile = nullptr;
    PZFILE *writeFile = nullptr;
    int32_t closeHandler = -1;
    int32_t midiEndHandler = -1;
    uint8_t midiEndPending = 0;
    int32_t movieEndHandler = -1;
    uint8_t movieEndPending = 0;
    uint8_t jumpRequested = 0;
    void *libraries[kScriptLibrarySlots] = {};
    SCRIPTTIMER *timerSlots[kScriptTimerSlots] = {};
    SCRIPTTIMER *timerList = nullptr;
    SCRIPTLOOP loops[kScriptNestLimit] = {};
    int32_t caseValues[kScriptNestLimit] = {};
    int32_t lastRandomSeed = 0;
    int32_t lastIndex = 0;
    int32_t seekEventSwitches = 0;
    int32_t currentSeekKind = 0;
    uint32_t errorFlags = 0;
    void *workBuffers[kScriptWorkBuffers] = {};
    int32_t moviePriority = 0;
    int32_t movieFlag = 0;
    int32_t wrapChangeFlag = 0;
    int32_t wrapChangeValue = 0;
    int32_t notifyHandler = 0;
    int *pickUpTracks = nullptr;
    uint8_t releaseLibraries = 0;
    IRJSocketScript *socketScript = nullptr;
    IJavaDirectAccess *javaAccess = nullptr;
    uint8_t debug = 0;
    // Statements one phase may run before it stops with 0xE0001000 (0: no budget). Only fuzzing
    // builds set one, so that endless scripts end.
#ifdef PZ_SCRIPT_STATEMENT_BUDGET
    int64_t statementBudget = PZ_SCRIPT_STATEMENT_BUDGET;
#else
    int64_t statementBudget = 0;
#endif
    int64_t statementsLeft = 0;

  private:
    bool take(uint32_t n);
    uint8_t readByteAtEnd();
    Variant *pushRefused();
    int32_t readIntAtEnd();
    // The evaluator's register-held steps over its commonest opcodes (see pz_script_eval.cc).
    bool fastSteps(int32_t base);
    // The value of a variable into a stack slot (Load without a temporary).
    void loadInto(Variant *var, Variant &out);
    Variant *scratch();
    // The variable of an address word (a global, or a local with the top bit), null when the
    // container lacks the slot.
    Variant *variableAt(uint32_t address) {
        const bool local = (address & 0x80000000u) != 0;
        Container *c = local ? locals : globals;
        const uint32_t slot = local ? (address & 0x0FFFFFFFu) : address;
        if (c == nullptr || slot >= static_cast<uint32_t>(c->count)) return nullptr;
        return &c->at(static_cast<int>(slot));
    }
    // The plain variable of the address at the code position, taken: null (nothing read) for an
    // array element, an address past the code or a slot outside its container.
    Variant *plainVariable();
    void readGlobals(int32_t n);
    void stepTimers();
    int32_t phaseTwoEnds();
    int32_t scanScore(int type, int32_t *states, int scoreNumber);
    void releaseState();
    Variant scratchVar;
    ScriptPlayerFields host = {};
};

// Raises an error from inside a CScript member, reported at the line and file that raise it.
#define SC_RAISE(code) raise((code), __LINE__, __FILE__)
