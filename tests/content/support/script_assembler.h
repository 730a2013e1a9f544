// An assembler of script code images for the script machine's tests: globals with their initial
// values and keep bytes, procedure records, event tables, bodies with local blocks, statements and
// postfix expressions, labels resolved at the end, and raw bytes for handlers' operands and
// deliberate faults. Its opcode numbers are written from the instruction format; it uses nothing
// of the machine. A listing records the position of each statement for exact position checks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/content/support/content_writer.h"

namespace tavi::test::content {

// VARTYPE codes of declarations.
enum ScriptVarType : uint16_t {
    kSvInteger = 3,
    kSvNumber = 5,
    kSvString = 8,
    kSvWideString = 256,
    kSvBoolean = 11,
};
constexpr uint16_t kSvArrayBit = 0x2000;

// Expression opcodes.
namespace sx {
constexpr uint8_t kAdd = 16, kNeg = 17, kSub = 18, kNot = 19, kMul = 20, kFDiv = 21, kIDiv = 22,
                  kMod = 23, kAnd = 24, kOr = 25, kXor = 26, kShl = 27, kShr = 28, kEq = 29,
                  kNe = 30, kLt = 31, kGt = 32, kLe = 33, kGe = 34, kCharAt = 35, kRol = 36,
                  kRor = 37, kInv = 45, kIncr = 46, kDecr = 47, kSar = 48, kFMod = 49, kInt = 64,
                  kFloat = 65, kString = 66, kTrue = 67, kFalse = 68, kChar = 69, kCall = 70,
                  kVar = 71, kTime = 80, kIntStr = 96, kHex = 97, kLower = 99, kUpper = 100,
                  kSubStr = 101, kLength = 104, kParseInt = 106, kParseFloat = 107, kLeft = 108,
                  kRight = 109, kDropLeft = 110, kDropRight = 111, kRound = 112, kTrunc = 113,
                  kCode = 115, kBoolInt = 116, kBool = 117, kBoolStr = 118, kAbs = 128, kFAbs = 129,
                  kCeil = 137, kFloor = 144, kLdexp = 148, kPow = 154, kGauss = 157, kSquare = 160,
                  kLastIndex = 168, kEnd = 255;
}

// Statement opcodes.
namespace ss {
constexpr uint8_t kIfNot = 16, kFor = 17, kNext = 18, kForEnd = 19, kJump = 20, kEnd = 21,
                  kHalt = 22, kCase = 23, kCaseTest = 24, kCaseEnd = 25, kRelJump = 26, kInc = 32,
                  kDec = 33, kCopyArray = 44, kResize = 47, kCloseRead = 50, kCloseWrite = 51,
                  kSeed = 80, kEval = 84, kStoreInt = 89, kStoreFlag = 90, kUrl = 118, kSleep = 122,
                  kDebug = 225, kExtended = 240, kSymbol = 242;
}

// Argument modes of a call.
constexpr uint8_t kArgByReference = 16;
constexpr uint8_t kArgByValue = 32;
constexpr uint8_t kArgIndexPrefix = 48;
constexpr uint8_t kAddrIndexed = 128;
constexpr uint8_t kAddrLastIndex = 130;
constexpr uint8_t kSymbolCharacter = 128;
constexpr uint8_t kSymbolValue = 0;

// A constant of a declaration: integer, number or string by the declared VARTYPE.
struct ScriptConst {
    int32_t i = 0;
    double f = 0;
    std::string s;
    static ScriptConst of(int32_t v) { return ScriptConst{v, 0, {}}; }
    static ScriptConst num(double v) { return ScriptConst{0, v, {}}; }
    static ScriptConst str(std::string v) { return ScriptConst{0, 0, std::move(v)}; }
};

struct ScriptLocal {
    uint16_t vartype = kSvInteger;
    int upper = -1;  // >= 0: an array of upper + 1 elements
    bool withValue = false;
    std::vector<ScriptConst> values;  // one, or upper + 1 for an array
};

class ScriptAssembler {
  public:
    // numberFormat as property 252 (1 single, 2 unsigned integer, else double); wide strings as
    // property 253 = 1.
    explicit ScriptAssembler(int numberFormat = 0, bool wideStrings = false)
        : numberFormat_(numberFormat), wide_(wideStrings) {}

    // ---- Globals (their numbers in order of declaration) ----
    int global(const std::string &name, uint16_t vartype, ScriptConst value = {},
               bool keep = false);
    int globalArray(const std::string &name, uint16_t vartype, int upper,
                    std::vector<ScriptConst> values = {}, bool keep = false);
    // A procedure record (kind 130 with a result type, else 131) whose body is at `label`.
    int globalProc(const std::string &name, int label, int slots, bool function = false,
                   uint16_t resultType = kSvInteger, bool keep = false);
    // A raw serialized global, bytes as given.
    int globalRaw(const std::vector<uint8_t> &bytes, const std::string &name, bool keep = false);

    // ---- Events ----
    void event(int object, int event, int label);
    void objects(int count);

    // ---- Labels ----
    int newLabel();
    // The position a label is bound to (-1 while unbound).
    int32_t at(int label) const { return labels_.at(label); }
    ScriptAssembler &bind(int label);
    ScriptAssembler &ref(int label);     // absolute int32
    ScriptAssembler &relRef(int label);  // int32 relative to the position after it
    int32_t position() const { return static_cast<int32_t>(kBodyStart + body_.size()); }

    // ---- Bodies ----
    ScriptAssembler &body(int label, const std::vector<ScriptLocal> &locals = {});
    ScriptAssembler &stmt(uint8_t opcode);  // records the statement's position
    // The position of the n-th statement recorded (0-based).
    int32_t statementAt(size_t n) const { return listing_.at(n); }
    const std::vector<int32_t> &listing() const { return listing_; }

    // ---- Raw emitters ----
    ScriptAssembler &u8(uint8_t v);
    ScriptAssembler &u16(uint16_t v);
    ScriptAssembler &i32(int32_t v);
    ScriptAssembler &number(double v);            // in the settings' number format
    ScriptAssembler &text(const std::string &s);  // count and bytes (UTF-16LE when wide)
    ScriptAssembler &bytes(const std::vector<uint8_t> &b);

    // ---- Expressions ----
    ScriptAssembler &pushInt(int32_t v) { return u8(sx::kInt).i32(v); }
    ScriptAssembler &pushFloat(double v) { return u8(sx::kFloat).number(v); }
    ScriptAssembler &pushString(const std::string &s) { return u8(sx::kString).text(s); }
    ScriptAssembler &op(uint8_t code) { return u8(code); }
    ScriptAssembler &end() { return u8(sx::kEnd); }
    ScriptAssembler &intExpr(int32_t v) { return pushInt(v).end(); }
    // An address word: global n, or local slot s.
    ScriptAssembler &global(int n) { return i32(n); }
    ScriptAssembler &local(int s) {
        return i32(static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(s)));
    }
    // Expression opcode 71 over a scalar address.
    ScriptAssembler &readGlobal(int n) { return u8(sx::kVar).i32(n); }
    ScriptAssembler &readLocal(int s) { return u8(sx::kVar).local(s); }

    // ---- Statements ----
    // target = value (statement 242 over a scalar of a non-string type).
    ScriptAssembler &assignInt(int32_t address, int32_t value);
    ScriptAssembler &halt() { return stmt(ss::kHalt); }
    ScriptAssembler &endBody() { return stmt(ss::kEnd); }

    // The image: header, bodies, event table and globals. Unresolved labels are left as -1 when
    // allowed, else the build throws.
    std::vector<uint8_t> build(bool allowUnresolved = false) const;
    // The event table's position E and the globals' position G of the last build.
    int32_t eventPos() const { return eventPos_; }
    int32_t globalsPos() const { return globalsPos_; }

    static constexpr int32_t kBodyStart = 8;

  private:
    void emitConst(std::vector<uint8_t> &out, uint16_t vartype, const ScriptConst &c) const;
    void emitText(std::vector<uint8_t> &out, const std::string &s) const;
    void emitNumber(std::vector<uint8_t> &out, double v) const;
    struct Global {
        std::vector<uint8_t> record;  // serialized variable; procedure entries patched at build
        int procLabel = -1;
        std::string name;
        bool keep = false;
    };
    int numberFormat_;
    bool wide_;
    std::vector<uint8_t> body_;
    std::vector<Global> globals_;
    std::vector<int32_t> labels_;
    std::vector<std::pair<size_t, int>> fixups_;     // body offset, label
    std::vector<std::pair<size_t, int>> relFixups_;  // body offset, label
    std::map<std::pair<int, int>, int> events_;
    int objectCount_ = 0;
    std::vector<int32_t> listing_;
    mutable int32_t eventPos_ = 0;
    mutable int32_t globalsPos_ = 0;
};

// The project properties a script image is read under, written with the image's 0x30 section
// through the content writer: 252 the number format, 253 the text encoding (1 wide strings, 2
// UTF-8), 200 the script flags (bit 0 turns the debug flag off).
struct ScriptSettings {
    int numberFormat = 0;
    int textEncoding = 0;
    int32_t scriptFlags = 0;
    void properties(ContentWriter &w) const {
        w.propByte(252, numberFormat).propByte(253, textEncoding).propInt(200, scriptFlags);
    }
    static void code(ContentWriter &w, const std::vector<uint8_t> &image) {
        w.scriptCode(std::string_view(reinterpret_cast<const char *>(image.data()), image.size()));
    }
};

// A track's script table (tag 35): one script object per frame, -1 for none.
inline void scriptTrack(TrackWriter &t, const std::vector<int16_t> &objects) {
    ByteWriter &w = t.rec(35).u8(0).i32(static_cast<int32_t>(objects.size()));
    for (int16_t o : objects) w.i32(o);
}

}  // namespace tavi::test::content
