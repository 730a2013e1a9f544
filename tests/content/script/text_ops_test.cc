// Text cast properties as bytecode over a loaded content with a text of lines a, b, c and a
// second text made 32-bit: the joined text and its replacement, line edits and their index
// errors, sorting, colour bytes, the copies between a 32-bit line and an integer array, the
// changed word, restores from the player's backups and the operands a missing cast still
// reads. Every row ends with a marker statement.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/content/script/cast_property_contents.h"
#include "tests/content/script/cast_rows.h"
#include "tests/content/script/loaded_machine.h"

namespace {

namespace casts = tavi::test::content::casts;
using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

using tavi::test::content::rows::castFn;
using tavi::test::content::rows::castSt;
using tavi::test::content::rows::Emit;
using tavi::test::content::rows::ints;
using tavi::test::content::rows::seq;
using tavi::test::content::rows::str;
using Prepare = std::function<void(LoadedMachine &)>;

// Text 0 "letters" with lines a, b, c and colours 0x00332211 and 0x00665544; text 1 "wide"
// with one line, made a 32-bit text of a, b, c before each run.
std::string castsBody() {
    std::string body = ByteWriter().u8(0xE3).i32(2).u8(0xEF).i32(1).bytes();
    // The indexes 0 and 1 given here are the cast numbers that the rows and text() use.
    body += castSection(3, {{0, {castPacket("letters", 16, casts::lettersText())}},
                            {1, {castPacket("wide", 16, casts::oneLineText("x"))}}});
    return body + casts::emptyScoreSection();
}

// Gives the player's live record, so a hook can change what the script will see and a check can
// read what it left. The index is not tested.
TEXTDATA *text(LoadedMachine &m, int n) { return m.player.casts.texts[n]; }

// Reads each line as a byte string and shows a null pointer as "<null>", so a line that was never
// allocated cannot pass for an empty one. It does not suit 32-bit lines, where a zero byte inside
// a character ends the string early; wideLine reads those.
std::vector<std::string> lines(LoadedMachine &m, int n) {
    std::vector<std::string> out;
    TEXTDATA *t = text(m, n);
    for (int i = 0; i < t->lineCount; ++i) out.push_back(t->lines[i] ? t->lines[i] : "<null>");
    return out;
}

void makeWide(LoadedMachine &m) {
    TEXTDATA *t = text(m, 1);
    t->style |= static_cast<int32_t>(0x80000000u);
    const uint32_t chars[] = {'a', 'b', 'c', 0};
    free(t->lines[0]);
    t->lines[0] = static_cast<char *>(malloc(sizeof chars));
    memcpy(t->lines[0], chars, sizeof chars);
}

// Collects characters up to the zero that ends the line; no length is checked, so the line must
// hold one.
std::vector<uint32_t> wideLine(LoadedMachine &m, int line) {
    std::vector<uint32_t> out;
    const char *p = text(m, 1)->lines[line];
    for (int i = 0;; ++i) {
        uint32_t c;
        // The line is a char pointer with no promised alignment for uint32_t, so the four bytes
        // are copied out instead of being read through a cast.
        memcpy(&c, p + 4 * i, 4);
        if (c == 0) return out;
        out.push_back(c);
    }
}

// What one run left behind. It owns the machine, so the records that text() returns stay valid as
// long as the Outcome does. The -9 equals the starting value of the script's out variable, so a
// check can tell an assignment of 0 from none at all.
struct Outcome {
    std::unique_ptr<LoadedMachine> m;
    int value = -9;
    std::string str;
    bool marked = false;
    std::vector<std::string> errors;
    std::vector<int> array;
};

// The statements, then out = the expression (when given); arr is a 2-element integer array
// holding x, 0 before the run.
Outcome run(const Emit &stmts, const Emit &expr = {}, bool textOut = false,
            const Prepare &before = nullptr) {
    // The order of these declarations fixes the variable numbers: out is 1 and arr is 2, and copy,
    // the array read below and the restore test use those numbers literally. A global added before
    // them would shift all of these.
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int out = textOut ? a.global("out", kSvString, ScriptConst::str("?"))
                            : a.global("out", kSvInteger, ScriptConst::of(-9));
    const int arr = a.globalArray("arr", kSvInteger, 1, {ScriptConst::of('x'), ScriptConst::of(0)});
    (void)arr;
    const int entry = a.newLabel();
    a.body(entry);
    // Calling an empty std::function throws, so a row without statements is skipped here, and one
    // without an expression just below.
    if (stmts) stmts(a);
    if (expr) {
        a.stmt(ss::kSymbol).global(out);
        // Assigning to a text variable takes one more byte before the expression than assigning to
        // an integer.
        if (textOut) a.u8(0);
        expr(a);
        a.end();
    }
    Outcome o;
    o.m = LoadedMachine::runMarked(a, entry, mark, castsBody(), [&](LoadedMachine &m) {
        // A failed ASSERT leaves only this lambda, not run, but it does so before makeWide touches
        // the record.
        ASSERT_TRUE(m.player.CastCheck(0, 3));
        makeWide(m);
        // The hook comes after makeWide, so a backup taken in it holds text 1 already in 32-bit
        // form.
        if (before) before(m);
    });
    // ASSERT cannot be used in a function that returns a value, so a machine that is not ready is
    // reported here and the Outcome goes back with its defaults.
    EXPECT_TRUE(o.m->ready());
    if (!o.m->ready()) return o;
    if (textOut)
        o.str = static_cast<CPZStr>(o.m->global(out)).const_ptr();
    else
        o.value = o.m->global(out).i;
    // False when the script stopped before its marker statement, which is how a fatal error shows.
    o.marked = o.m->marked(mark);
    o.errors = o.m->takeErrors();
    // Variable 2 is arr; its elements are copied so a row can compare them as a plain vector.
    ARRAY *ar = o.m->global(2).array;
    for (int i = 0; ar != nullptr && i < ar->count; ++i) o.array.push_back(ar->words[i]);
    return o;
}

// Builds an expression that reads property sub of a cast, with more supplying any further
// operands; st below builds the matching statement.
Emit fn(int cast, uint8_t sub, const Emit &more = {}) { return castFn(131, cast, sub, more); }

Emit st(int cast, uint8_t sub, const Emit &more = {}) { return castSt(131, cast, sub, more); }

// The index goes first and the string after it, as the replace and insert rows need. Captured by
// value, because the bytes are emitted later, when run assembles the script.
Emit istr(int i, const std::string &s) {
    return [=](ScriptAssembler &a) { a.intExpr(i).pushString(s).end(); };
}

// The copy's operands: line, the array variable, start, position, count.
Emit copy(int line, int start, int pos, int count) {
    return [=](ScriptAssembler &a) {
        a.intExpr(line).global(2).intExpr(start).intExpr(pos).intExpr(count);
    };
}

// Property 32 is read as the joined text and written to replace all lines; property 33 then gives
// the line count within the same run.
TEST(ScriptTextCast, JoinedTextAndItsReplacement) {
    Outcome read = run({}, fn(0, 32), true);
    EXPECT_TRUE(read.marked);
    EXPECT_EQ(read.str, "a\rb\rc");
    EXPECT_STREQ(text(*read.m, 0)->joinedText, "a\rb\rc");

    struct Case {
        const char *name;
        std::string written;
        std::vector<std::string> want;
    };
    // CR, LF and CR LF each make one break, but LF followed by CR makes two, so "a\n\rb" has an
    // empty line in the middle. A break at the end leaves an empty last line, while an empty
    // string leaves no lines at all.
    const Case cases[] = {
        {"the joined text back", "a\rb\rc", {"a", "b", "c"}},
        {"CR LF at the end", "a\r\nb\r\n", {"a", "b", ""}},
        {"LF at the end", "a\n", {"a", ""}},
        {"mixed breaks", "a\n\rb", {"a", "", "b"}},
        {"empty", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(st(0, 32, str(c.written)), fn(0, 33));
        EXPECT_TRUE(o.marked);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(lines(*o.m, 0), c.want);
        EXPECT_EQ(o.value, static_cast<int>(c.want.size()));
        EXPECT_EQ(text(*o.m, 0)->changed, 1);
    }
}

// Every row gets a fresh machine, so the changed word reflects that row alone. A bad index must
// raise its error, leave lines and changed word as they were, and still let the script reach its
// marker.
TEST(ScriptTextCast, LineEditsAndTheirIndexes) {
    const auto index = LoadedMachine::texts({kScErrArrayIndex});
    struct Case {
        const char *name;
        Emit stmts;
        std::vector<std::string> want;
        std::vector<std::string> errors;
        int changed;
    };
    // With three lines, 0 to 2 are valid for replace, remove and exchange. Insert also takes 3,
    // where it appends, and refuses 4. The sort row first writes B, a, A: byte order puts capitals
    // first, giving A, B, a.
    const Case cases[] = {
        {"replace line 1", st(0, 34, istr(1, "B")), {"a", "B", "c"}, {}, 1},
        {"replace line 3", st(0, 34, istr(3, "B")), {"a", "b", "c"}, index, 0},
        {"append", st(0, 35, str("d")), {"a", "b", "c", "d"}, {}, 1},
        {"remove line 0", st(0, 36, ints({0})), {"b", "c"}, {}, 1},
        {"remove line -1", st(0, 36, ints({-1})), {"a", "b", "c"}, index, 0},
        {"insert at the count appends", st(0, 37, istr(3, "d")), {"a", "b", "c", "d"}, {}, 1},
        {"insert at 0", st(0, 37, istr(0, "z")), {"z", "a", "b", "c"}, {}, 1},
        {"insert past the count", st(0, 37, istr(4, "d")), {"a", "b", "c"}, index, 0},
        {"exchange", st(0, 38, ints({0, 2})), {"c", "b", "a"}, {}, 1},
        {"exchange out of range", st(0, 38, ints({0, 3})), {"a", "b", "c"}, index, 0},
        {"clear", st(0, 40), {}, {}, 1},
        {"sort in byte order", seq({st(0, 32, str("B\ra\rA")), st(0, 39)}), {"A", "B", "a"}, {}, 1},
        {"script word is no edit", st(0, 16, ints({5})), {"a", "b", "c"}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.stmts);
        EXPECT_TRUE(o.marked);
        EXPECT_EQ(o.errors, c.errors);
        EXPECT_EQ(lines(*o.m, 0), c.want);
        EXPECT_EQ(text(*o.m, 0)->changed, c.changed);
    }
    Outcome word = run(st(0, 16, ints({5})), fn(0, 16));
    EXPECT_EQ(word.value, 5);
    // The out variable starts as "?", so the empty string shows that a read past the last line
    // still assigns a value besides raising the error.
    Outcome line = run({}, fn(0, 34, ints({3})), true);
    EXPECT_EQ(line.str, "");
    EXPECT_EQ(line.errors, index);
}

// Red is the lowest byte of a colour, green the next and blue the third, so 0x00332211 reads 0x11
// as red. The colour column is the first colour even in the row that reads the second one.
TEST(ScriptTextCast, ColourBytes) {
    struct Case {
        const char *name;
        Emit stmts;
        Emit read;
        int want;
        int32_t colour;
    };
    // A byte write keeps the low eight bits of its value: 0x1FF stores 0xFF as green, turning
    // 0x00332211 into 0x0033FF11. Property 71 stores the whole value, top byte included, yet reads
    // back only red, 0x56 from 0x7F123456.
    const Case cases[] = {
        {"green byte with the top byte cleared", st(0, 49, ints({0x1FF})), fn(0, 49), 0xFF,
         0x0033FF11},
        {"red byte", {}, fn(0, 48), 0x11, 0x00332211},
        {"whole colour, red read", st(0, 71, ints({0x7F123456})), fn(0, 71), 0x56, 0x7F123456},
        {"second colour blue", {}, fn(0, 53), 0x66, 0x00332211},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.stmts, c.read);
        EXPECT_TRUE(o.marked);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.value, c.want);
        EXPECT_EQ(text(*o.m, 0)->color, c.colour);
    }
    // A top byte set before is cleared by a byte write.
    Outcome top = run(seq({st(0, 71, ints({0x7F000000})), st(0, 50, ints({1}))}));
    EXPECT_EQ(text(*top.m, 0)->color, 0x00010000);
}

TEST(ScriptTextCast, CopiesBetweenAWideLineAndAnArray) {
    const auto value = LoadedMachine::texts({kScErrInvalidValue});
    struct Case {
        const char *name;
        uint8_t sub;
        Emit operands;
        int want;
        std::vector<int> array;
        std::vector<uint32_t> line;
        std::vector<std::string> errors;
    };
    // Property 144 copies from the line to the array and 145 the other way. Array starts count
    // from 0 and line positions from 1; count 0 takes as much as fits. In "a 0 element cuts the
    // line", x replaces b at position 2 and the following 0 ends the line, leaving a, x and a
    // result of 1. With the zero gap, x lands beyond a zero, so wideLine still sees a, b, c.
    const Case cases[] = {
        {"text to array, count 0", 144, copy(0, 0, 1, 0), 2, {'a', 'b'}, {'a', 'b', 'c'}, {}},
        {"from position 3", 144, copy(0, 1, 3, 5), 1, {'x', 'c'}, {'a', 'b', 'c'}, {}},
        {"position past the line", 144, copy(0, 0, 4, 1), 0, {'x', 0}, {'a', 'b', 'c'}, {}},
        {"start past the array", 144, copy(0, 2, 1, 1), 0, {'x', 0}, {'a', 'b', 'c'}, {}},
        {"start near the limit", 144, copy(0, INT_MAX, 1, 1), 0, {'x', 0}, {'a', 'b', 'c'}, {}},
        {"a 0 element cuts the line", 145, copy(0, 0, 2, 0), 1, {'x', 0}, {'a', 'x'}, {}},
        {"the line grows", 145, copy(0, 0, 3, 0), 1, {'x', 0}, {'a', 'b', 'x'}, {}},
        {"grows with a zero gap", 145, copy(0, 0, 5, 1), 1, {'x', 0}, {'a', 'b', 'c'}, {}},
        {"start and count wrap no more", 145, copy(0, 1, 1, INT_MAX), 0, {'x', 0}, {}, {}},
        {"a position far past the line",
         145,
         copy(0, 0, 700000000, 1),
         0,
         {'x', 0},
         {'a', 'b', 'c'},
         value},
        {"negative count", 144, copy(0, 0, 1, -1), 0, {'x', 0}, {'a', 'b', 'c'}, value},
        {"position 0", 145, copy(0, 0, 0, 1), 0, {'x', 0}, {'a', 'b', 'c'}, value},
        {"line 1", 144, copy(1, 0, 1, 1), 0, {'x', 0}, {'a', 'b', 'c'}, value},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run({}, fn(1, c.sub, c.operands));
        EXPECT_TRUE(o.marked);
        EXPECT_EQ(o.errors, c.errors);
        // The result is the number of characters copied, not counting a 0 element; a refused copy
        // gives 0.
        EXPECT_EQ(o.value, c.want);
        EXPECT_EQ(o.array, c.array);
        EXPECT_EQ(wideLine(*o.m, 0), c.line);
    }
    // A byte text is refused.
    Outcome bytes = run({}, fn(0, 144, copy(0, 0, 1, 0)));
    EXPECT_EQ(bytes.errors, value);
    // The statement sets the changed word only when the copy was taken.
    Outcome stmt = run(st(1, 145, copy(0, 0, 1, 0)));
    EXPECT_EQ(text(*stmt.m, 1)->changed, 1);
    Outcome refused = run(st(1, 145, copy(0, 0, 0, 0)));
    EXPECT_EQ(text(*refused.m, 1)->changed, 0);

    // A text marked 32-bit whose lines hold bytes is read only inside its lines, and a restore
    // of a 32-bit text copies no more than its backup line holds.
    const Prepare markedWide = [](LoadedMachine &m) {
        // Each line of text 0 is one letter and its ending zero, two bytes, which is less than a
        // single 32-bit character. The length read through property 147 must therefore be 0.
        text(m, 0)->style |= static_cast<int32_t>(0x80000000u);
        ASSERT_EQ(m.player.MakeBackupCast(), 0);
    };
    Outcome marked = run({}, fn(0, 147, ints({0})), false, markedWide);
    EXPECT_TRUE(marked.marked);
    EXPECT_EQ(marked.value, 0);
    // Writing x at position 1 gives the line room for a real 32-bit character, so the length
    // becomes 1.
    Outcome grown = run(st(0, 145, copy(0, 0, 1, 0)), fn(0, 147, ints({0})), false, markedWide);
    EXPECT_TRUE(grown.marked);
    EXPECT_EQ(grown.value, 1);
    // The backup is made from the 16-byte line that makeWide put in place, and the statement then
    // restores from it.
    Outcome restored = run(st(1, 17), fn(1, 147, ints({0})), false,
                           [](LoadedMachine &m) { ASSERT_EQ(m.player.MakeBackupCast(), 0); });
    EXPECT_TRUE(restored.marked);
    EXPECT_TRUE(restored.errors.empty());

    Outcome length = run({}, fn(1, 147, ints({0})));
    EXPECT_EQ(length.value, 3);
    Outcome byteText = run({}, fn(0, 147, ints({0})));
    EXPECT_EQ(byteText.value, 0);
    // The length read on a byte text reports an invalid operation, where the copy reports an
    // invalid value.
    EXPECT_EQ(byteText.errors, LoadedMachine::texts({kScErrInvalidOperation}));
}

TEST(ScriptTextCast, RestoreBringsTheLoadedLinesBack) {
    const Prepare backup = [](LoadedMachine &m) { ASSERT_EQ(m.player.MakeBackupCast(), 0); };
    // The joined-text buffer made after the backup stays the record's (no leak, no stale
    // pointer), and the lines are the record's own copies.
    Outcome o = run(
        seq({st(0, 32, str("x\ry")), st(0, 16, ints({4}))}),
        [](ScriptAssembler &a) {
            // This emitter goes beyond one expression: it finishes the pending assignment to out
            // with the joined text, restores, then opens a second assignment to out, whose closing
            // end run adds. Reading the joined text first makes sure its buffer exists when the
            // restore happens.
            fn(0, 32)(a);
            a.end();
            st(0, 17)(a);
            a.stmt(ss::kSymbol).global(1).u8(0);
            fn(0, 18)(a);
        },
        true, backup);
    EXPECT_TRUE(o.marked);
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.str, "letters");
    EXPECT_EQ(text(*o.m, 0)->scriptWord, 0);
    // The two lines x and y written before are gone, and the script word set to 4 is back at 0.
    EXPECT_EQ(lines(*o.m, 0), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_STREQ(text(*o.m, 0)->joinedText, "x\ry");
    // Different pointers show that later edits to the record cannot reach the backup's lines.
    EXPECT_NE(text(*o.m, 0)->lines[0], static_cast<TEXTDATA *>(o.m->player.textBackup)[0].lines[0]);
    EXPECT_EQ(text(*o.m, 0)->changed, 1);
    // A second restore after the first frees the first's copies.
    Outcome twice = run(seq({st(0, 17), st(0, 35, str("d")), st(0, 17)}), {}, false, backup);
    // The appended d must not survive, so the second restore has to work from an untouched backup.
    EXPECT_EQ(lines(*twice.m, 0), (std::vector<std::string>{"a", "b", "c"}));

    // No hook here, so there is no backup: the restore raises an error and does not count as a
    // change.
    Outcome none = run(st(0, 17));
    EXPECT_EQ(none.errors, LoadedMachine::texts({kScErrInvalidOperation}));
    EXPECT_EQ(text(*none.m, 0)->changed, 0);
}

// Cast 5 does not exist, but its operands still sit in the bytecode. They have to be consumed
// before the script can go on, or the next statement would start in the middle of them; reaching
// the marker shows that they were.
TEST(ScriptTextCast, MissingCastsReadTheirOperands) {
    const auto cast = LoadedMachine::texts({kScErrInvalidCast});
    struct Case {
        const char *name;
        Emit stmts;
        Emit expr;
        bool textOut;
        std::vector<std::string> errors;
        bool fatal;
    };
    // The rows cover different operand shapes: none, an index, a string, both, and the copy's
    // five. The last two are fatal, so their marker must stay unset.
    const Case cases[] = {
        {"replace line", st(5, 34, istr(0, "q")), {}, false, cast, false},
        {"exchange", st(5, 38, ints({0, 1})), {}, false, cast, false},
        {"append", st(5, 35, str("q")), {}, false, cast, false},
        {"sort", st(5, 39), {}, false, cast, false},
        {"copy", st(5, 145, copy(0, 0, 1, 0)), {}, false, cast, false},
        {"line read", {}, fn(5, 34, ints({0})), true, cast, false},
        {"line width", {}, fn(5, 66, ints({0})), false, cast, false},
        {"copy function", {}, fn(5, 144, copy(0, 0, 1, 0)), false, cast, false},
        {"line count", {}, fn(5, 33), false, cast, false},
        {"delete", st(5, 19), {}, false, LoadedMachine::texts({kScErrNotImplemented}), true},
        {"unknown function", {}, fn(0, 200), false, LoadedMachine::texts({kScErrCode}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.stmts, c.expr, c.textOut);
        EXPECT_EQ(o.marked, !c.fatal);
        std::vector<std::string> got = o.errors;
        // For a fatal row only the first error is compared. An empty list is left alone, since
        // resize(1) would add an empty string to it.
        if (c.fatal && !got.empty()) got.resize(1);
        EXPECT_EQ(got, c.errors);
    }
}

}  // namespace
