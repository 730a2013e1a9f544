// The script code image assembler (see script_assembler.h).
#include "tests/content/support/script_assembler.h"

#include <cstring>
#include <stdexcept>

namespace tavi::test::content {

namespace {

// Collects the pieces of a script code image and joins them at the end. Emitters append
// little-endian bytes to one body buffer, while globals, event entries, labels and fixups are kept
// beside it. A label is an index into a table of absolute image positions, and its uses leave
// placeholders, so it may be bound before or after them. build() lays out header, body, event
// table and globals, and patches only copies, so more can be added and the image built again.
constexpr uint8_t kKindVariable = 128;
constexpr uint8_t kKindInitialised = 129;
constexpr uint8_t kKindFunction = 130;
constexpr uint8_t kKindProcedure = 131;
constexpr int kEventSlots = 16;

// Shifting an unsigned copy gives the same byte order on every host: -1 becomes four 0xFF bytes
// and 300 becomes 2C 01 00 00.
void put32(std::vector<uint8_t> &out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

// Overwrites bytes that are already there and never grows the buffer, so at + 4 must not exceed
// its size.
void set32(std::vector<uint8_t> &out, size_t at, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(u >> (8 * k));
}

}  // namespace

// Formats 1 and 2 take four bytes and the double takes eight, so positions after a number depend
// on the format.
void ScriptAssembler::emitNumber(std::vector<uint8_t> &out, double v) const {
    if (numberFormat_ == 1) {
        const float f = static_cast<float>(v);
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        put32(out, static_cast<int32_t>(bits));
    } else if (numberFormat_ == 2) {
        // The conversion drops the fraction (2.9 becomes 2) and is defined only when the truncated
        // value fits uint32_t.
        put32(out, static_cast<int32_t>(static_cast<uint32_t>(v)));
    } else {
        uint64_t bits;
        memcpy(&bits, &v, sizeof bits);
        // Low word first makes the eight bytes a little-endian double: 1.0 gives 0, then
        // 0x3FF00000.
        put32(out, static_cast<int32_t>(static_cast<uint32_t>(bits)));
        put32(out, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
    }
}

// The count is in bytes, not characters, and no terminator follows. Wide "ab" is written as 4,
// then 61 00 62 00.
void ScriptAssembler::emitText(std::vector<uint8_t> &out, const std::string &s) const {
    if (wide_) {
        put32(out, static_cast<int32_t>(s.size() * 2));
        for (unsigned char c : s) {
            out.push_back(c);
            out.push_back(0);
        }
        return;
    }
    put32(out, static_cast<int32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// The caller passes the plain element type: with kSvArrayBit set no case matches and nothing is
// written. Both string types follow the assembler's wide setting, not the declared type.
void ScriptAssembler::emitConst(std::vector<uint8_t> &out, uint16_t vartype,
                                const ScriptConst &c) const {
    switch (vartype) {
        case kSvInteger:
            put32(out, c.i);
            break;
        case kSvNumber:
            emitNumber(out, c.f);
            break;
        case kSvString:
        case kSvWideString:
            emitText(out, c.s);
            break;
        case kSvBoolean:
            out.push_back(static_cast<uint8_t>(c.i));
            break;
        default:
            break;
    }
}

int ScriptAssembler::global(const std::string &name, uint16_t vartype, ScriptConst value,
                            bool keep) {
    Global g;
    // An integer global of value 7 becomes 00 81 03 00, then 07 00 00 00.
    g.record = {0, kKindInitialised, static_cast<uint8_t>(vartype),
                static_cast<uint8_t>(vartype >> 8)};
    emitConst(g.record, vartype, value);
    g.name = name;
    g.keep = keep;
    globals_.push_back(std::move(g));
    return static_cast<int>(globals_.size()) - 1;
}

int ScriptAssembler::globalArray(const std::string &name, uint16_t vartype, int upper,
                                 std::vector<ScriptConst> values, bool keep) {
    Global g;
    const uint16_t word = vartype | kSvArrayBit;
    g.record = {0, kKindInitialised, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    put32(g.record, 0);
    put32(g.record, upper);
    // The upper index is inclusive: upper 2 writes three elements. Missing values are filled with
    // defaults and surplus ones are ignored.
    for (int k = 0; k <= upper; ++k) {
        emitConst(g.record, vartype,
                  k < static_cast<int>(values.size()) ? values[k] : ScriptConst{});
    }
    g.name = name;
    g.keep = keep;
    globals_.push_back(std::move(g));
    return static_cast<int>(globals_.size()) - 1;
}

int ScriptAssembler::globalProc(const std::string &name, int label, int slots, bool function,
                                uint16_t resultType, bool keep) {
    Global g;
    g.record = {0, function ? kKindFunction : kKindProcedure};
    // This word must stay at offset 2, where build() writes the label's position. A procedure
    // record is 14 bytes; a function's is 18, because of its result type.
    put32(g.record, 0);  // entry, patched at build
    put32(g.record, slots);
    if (function) put32(g.record, resultType);
    put32(g.record, 0);
    g.procLabel = label;
    g.name = name;
    g.keep = keep;
    globals_.push_back(std::move(g));
    return static_cast<int>(globals_.size()) - 1;
}

// procLabel stays -1, so build() patches nothing here. It still appends the name and keep byte,
// which the raw bytes must therefore leave out.
int ScriptAssembler::globalRaw(const std::vector<uint8_t> &raw, const std::string &name,
                               bool keep) {
    Global g;
    g.record = raw;
    g.name = name;
    g.keep = keep;
    globals_.push_back(std::move(g));
    return static_cast<int>(globals_.size()) - 1;
}

// A second call for the same object and slot replaces the label. Slots run from 0 to 15, and the
// table grows to hold the object: object 3 makes four rows.
void ScriptAssembler::event(int object, int e, int label) {
    events_[{object, e}] = label;
    if (object + 1 > objectCount_) objectCount_ = object + 1;
}

void ScriptAssembler::objects(int count) {
    if (count > objectCount_) objectCount_ = count;
}

int ScriptAssembler::newLabel() {
    labels_.push_back(-1);
    return static_cast<int>(labels_.size()) - 1;
}

// Uses are resolved in build(), so binding a label again also moves the references made earlier.
// An index that newLabel() did not return throws std::out_of_range.
ScriptAssembler &ScriptAssembler::bind(int label) {
    labels_.at(label) = position();
    return *this;
}

ScriptAssembler &ScriptAssembler::ref(int label) {
    // The offset is taken before the placeholder is appended, so it points at the placeholder's
    // first byte.
    fixups_.push_back({body_.size(), label});
    return i32(-1);
}

ScriptAssembler &ScriptAssembler::relRef(int label) {
    relFixups_.push_back({body_.size(), label});
    return i32(0);
}

// The label is bound to the local count, not to the first statement, so a procedure's entry points
// at its local block.
ScriptAssembler &ScriptAssembler::body(int label, const std::vector<ScriptLocal> &locals) {
    bind(label);
    i32(static_cast<int32_t>(locals.size()));
    for (const ScriptLocal &l : locals) {
        // An upper index of 0 is still an array, with one element; only a negative one means a
        // scalar.
        const bool array = l.upper >= 0;
        const uint16_t word = array ? (l.vartype | kSvArrayBit) : l.vartype;
        u8(0).u8(l.withValue ? kKindInitialised : kKindVariable).u16(word);
        if (array) i32(0).i32(l.upper);
        if (l.withValue) {
            const int n = array ? l.upper + 1 : 1;
            for (int k = 0; k < n; ++k) {
                emitConst(body_, l.vartype,
                          k < static_cast<int>(l.values.size()) ? l.values[k] : ScriptConst{});
            }
        }
    }
    return *this;
}

// The position is noted before the opcode is appended, so the listing points at the opcode itself.
ScriptAssembler &ScriptAssembler::stmt(uint8_t opcode) {
    listing_.push_back(position());
    return u8(opcode);
}

ScriptAssembler &ScriptAssembler::u8(uint8_t v) {
    body_.push_back(v);
    return *this;
}

ScriptAssembler &ScriptAssembler::u16(uint16_t v) {
    body_.push_back(static_cast<uint8_t>(v));
    body_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

ScriptAssembler &ScriptAssembler::i32(int32_t v) {
    put32(body_, v);
    return *this;
}

ScriptAssembler &ScriptAssembler::number(double v) {
    emitNumber(body_, v);
    return *this;
}

ScriptAssembler &ScriptAssembler::text(const std::string &s) {
    emitText(body_, s);
    return *this;
}

ScriptAssembler &ScriptAssembler::bytes(const std::vector<uint8_t> &b) {
    body_.insert(body_.end(), b.begin(), b.end());
    return *this;
}

ScriptAssembler &ScriptAssembler::assignInt(int32_t address, int32_t value) {
    stmt(ss::kSymbol).i32(address);
    return intExpr(value);
}

std::vector<uint8_t> ScriptAssembler::build(bool allowUnresolved) const {
    auto resolve = [&](int label) {
        const int32_t at = labels_.at(label);
        if (at < 0 && !allowUnresolved) throw std::logic_error("unresolved label");
        return at;
    };
    // The header is reserved as zeros, since the two positions it holds are known only once the
    // tables are placed.
    std::vector<uint8_t> out(kBodyStart, 0);
    out.insert(out.end(), body_.begin(), body_.end());
    for (auto [at, label] : fixups_) set32(out, kBodyStart + at, resolve(label));
    for (auto [at, label] : relFixups_) {
        const int32_t target = resolve(label);
        // The distance counts from the byte after the operand. An operand at body offset 0 sits at
        // image position 8, so a target at 20 gives 20 - 12 = 8; backward targets give negative
        // values.
        const int32_t after = static_cast<int32_t>(kBodyStart + at + 4);
        set32(out, kBodyStart + at, target < 0 ? -1 : target - after);
    }
    eventPos_ = static_cast<int32_t>(out.size());
    // One zero word precedes the rows and eventPos_ points at it, so the table takes 4 + 64 bytes
    // per object.
    put32(out, 0);
    for (int o = 0; o < objectCount_; ++o) {
        for (int e = 0; e < kEventSlots; ++e) {
            auto found = events_.find({o, e});
            put32(out, found == events_.end() ? -1 : resolve(found->second));
        }
    }
    globalsPos_ = static_cast<int32_t>(out.size());
    put32(out, static_cast<int32_t>(globals_.size()));
    for (const Global &g : globals_) {
        std::vector<uint8_t> record = g.record;
        if (g.procLabel >= 0) set32(record, 2, resolve(g.procLabel));
        out.insert(out.end(), record.begin(), record.end());
        // Names are written as single bytes even when the assembler uses wide strings.
        put32(out, static_cast<int32_t>(g.name.size()));
        out.insert(out.end(), g.name.begin(), g.name.end());
        out.push_back(g.keep ? 1 : 0);
    }
    // The globals' position comes first in the header, although the globals come last in the
    // image.
    set32(out, 0, globalsPos_);
    set32(out, 4, eventPos_);
    return out;
}

}  // namespace tavi::test::content
