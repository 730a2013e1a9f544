// The machine's leaf operations run as assembled bytecode over a loaded content: string editing,
// numbers, parsing, random numbers, dates in two time zones, file-name pieces, the caption, the
// MIDI position, look-ups by name and the cast-table function. Every row ends with a marker
// statement, so an operation that reads too few or too many operands fails its row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "tests/content/script/loaded_machine.h"
#include "tests/content/script/media_double.h"

namespace {

using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::kSvBoolean;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::TrackWriter;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

using Emit = std::function<void(ScriptAssembler &)>;

// Opens a function call inside an expression: this byte, then the function's code, then its
// operands, each written as an expression of its own. That differs from op(), which comes after
// operands already pushed on the stack.
constexpr uint8_t kFnCall = sx::kCall;
// Function code that hands over to a second table: the byte after it picks the extended function,
// as with 98, 100, 102 and 143 below.
constexpr uint8_t kExtendedFn = 241;

// A body of one table size: string lists (type 6), then the scores.
std::string plainBody() { return ByteWriter().u8(0xEF).i32(0).bytes(); }

// What one run leaves behind, copied out because the machine is gone once evaluate returns. The
// defaults describe a failure, so a content that does not load comes back unmarked and with a
// non-zero result.
struct Outcome {
    Variant value;
    bool marked = false;
    int32_t result = -1;
    std::vector<std::string> errors;
};

// out = <expression>, then the marker.
Outcome evaluate(uint16_t type, const Emit &expr, const std::string &body = plainBody()) {
    ScriptAssembler a;
    // The target starts as "?" or -9, values that no row here expects. A row that wants 0 or an
    // empty text therefore fails if the operation stored nothing.
    const int out =
        a.global("out", type, type == kSvString ? ScriptConst::str("?") : ScriptConst::of(-9));
    const int mark = a.global("mark", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    a.stmt(ss::kSymbol).global(out);
    // A text target takes one more operand byte between the variable and the expression. Without
    // it the machine would read the first byte of the expression in its place.
    if (type == kSvString) a.u8(0);
    expr(a);
    // Closes the outer expression. The emitters passed in leave it open and close just the
    // expressions nested in their own operands.
    a.end();
    // The body is still open here, with no endBody, because runMarked has yet to add the marker.
    // Tests that build a LoadedMachine directly close the body themselves and have no marker.
    auto run = LoadedMachine::runMarked(a, entry, mark, body);
    LoadedMachine &m = *run;
    Outcome o;
    EXPECT_TRUE(m.ready());
    // ASSERT_TRUE returns without a value, so it cannot be used in a function that returns an
    // Outcome. The failure is recorded by the EXPECT above and the defaults go back to the caller.
    if (!m.ready()) return o;
    o.result = m.result;
    o.value = m.global(out);
    o.marked = m.global(mark).i == 1;
    o.errors = m.takeErrors();
    return o;
}

// Reads the text as a C string, so the comparison ends at the first zero byte.
std::string text(const Outcome &o) { return o.value.text.const_ptr(); }

// Rows whose expression gives a text, without errors.
struct TextCase {
    const char *name;
    Emit expr;
    std::string want;
};

void expectTexts(const std::vector<TextCase> &cases) {
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = evaluate(kSvString, c.expr);
        EXPECT_TRUE(o.marked);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(text(o), c.want);
    }
}

TEST(ScriptBuiltins, StringEditing) {
    // Operands go on the stack in the order source, target, position, and the operator follows
    // them. Positions count from 1: "XY" into "abc" at 2 lands before the "b" and gives "aXYbc".
    auto insert = [](const char *src, const char *s, int i) -> Emit {
        // The capture copies the pointers and not the characters. That holds because the rows pass
        // string literals, which live as long as the program; an emitter for a built string has to
        // capture a std::string, as the file-name rows do.
        return [=](ScriptAssembler &a) { a.pushString(src).pushString(s).pushInt(i).op(103); };
    };
    // Operands are the text, the first position counted from 1, and the number of bytes to remove.
    auto erase = [](const char *s, int i, int n) -> Emit {
        return [=](ScriptAssembler &a) { a.pushString(s).pushInt(i).pushInt(n).op(102); };
    };
    auto fill = [](const char *ch, int n) -> Emit {
        return [=](ScriptAssembler &a) { a.pushString(ch).pushInt(n).op(164); };
    };
    // A code above 255 gives two bytes, high byte first, so 0x82A0 becomes 82 A0. A negative code
    // keeps its low byte: -191 is 0xFFFFFF41, and 0x41 is "A".
    auto chr = [](int code) -> Emit {
        return [=](ScriptAssembler &a) { a.pushInt(code).op(114); };
    };
    // The rows pin how out-of-range operands behave. Insert clamps its position to the ends of the
    // text, while delete ignores a start of 0 or past the end and cuts a count that is too large.
    // The INT32_MAX rows catch arithmetic that adds to a position or count before it is limited,
    // since that sum would overflow.
    const std::vector<TextCase> cases = {
        {"insert at 1", insert("XY", "abc", 1), "XYabc"},
        {"insert at 2", insert("XY", "abc", 2), "aXYbc"},
        {"insert at 4", insert("XY", "abc", 4), "abcXY"},
        {"insert at 99", insert("XY", "abc", 99), "abcXY"},
        {"insert at 0", insert("XY", "abc", 0), "XYabc"},
        {"insert at -5", insert("XY", "abc", -5), "XYabc"},
        {"insert at INT_MAX", insert("XY", "abc", INT32_MAX), "abcXY"},
        {"delete 2,3", erase("abcdef", 2, 3), "aef"},
        {"delete 2,99", erase("abcdef", 2, 99), "a"},
        {"delete past the end", erase("abcdef", 7, 1), "abcdef"},
        {"delete none", erase("abcdef", 2, 0), "abcdef"},
        {"delete at 0", erase("abcdef", 0, 2), "abcdef"},
        {"delete INT_MAX", erase("abcdef", 2, INT32_MAX), "a"},
        {"char A", chr(65), "A"},
        {"char double byte", chr(0x82A0), "\x82\xA0"},
        {"char 0", chr(0), ""},
        {"char 321 is two bytes", chr(0x141), "\x01\x41"},
        {"char negative takes the low byte", chr(-191), "A"},
        {"fill 3", fill("xyz", 3), "xxx"},
        {"fill 0", fill("xyz", 0), ""},
        {"fill negative", fill("xyz", -4), ""},
        {"fill of empty", fill("", 3), ""},
        {"float to text", [](ScriptAssembler &a) { a.pushFloat(2.5).op(98); }, "2.5"},
        {"float to text large", [](ScriptAssembler &a) { a.pushFloat(1e20).op(98); }, "1E+20"},
    };
    expectTexts(cases);
}

TEST(ScriptBuiltins, PositionsAndNumbers) {
    // The text to look for is pushed first, the text to search second. The result counts from 1
    // and 0 means not found, so an empty text is found at 1 in "abc" but gives 0 in an empty one.
    auto pos = [](const char *sub, const char *s) -> Emit {
        return [=](ScriptAssembler &a) { a.pushString(sub).pushString(s).op(105); };
    };
    // The random row needs no seed: whatever is drawn, scaling it by 0 gives 0. Its operand
    // follows the function code instead of being pushed before an operator.
    struct IntCase {
        const char *name;
        Emit expr;
        int want;
    } ints[] = {
        {"pos c", pos("c", "abc"), 3},
        {"pos x", pos("x", "abc"), 0},
        {"pos of empty in abc", pos("", "abc"), 1},
        {"pos of empty in empty", pos("", ""), 0},
        {"pos of the first", pos("ab", "xabab"), 2},
        {"random 0", [](ScriptAssembler &a) { a.u8(kFnCall).u8(113).intExpr(0); }, 0},
    };
    for (const IntCase &c : ints) {
        SCOPED_TRACE(c.name);
        Outcome o = evaluate(kSvInteger, c.expr);
        EXPECT_TRUE(o.marked);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.value.i, c.want);
    }
    // The fraction keeps the sign of its operand, so -2.75 gives -0.75 and not 0.25. The last row
    // pushes integers to show that the operator converts them: 25 + 144 is 169, whose root is 13.
    struct FloatCase {
        const char *name;
        Emit expr;
        float want;
    } floats[] = {
        {"frac 2.75", [](ScriptAssembler &a) { a.pushFloat(2.75).op(145); }, 0.75f},
        {"frac -2.75", [](ScriptAssembler &a) { a.pushFloat(-2.75).op(145); }, -0.75f},
        {"hypot 3 4", [](ScriptAssembler &a) { a.pushFloat(3).pushFloat(4).op(146); }, 5.0f},
        {"hypot of integers", [](ScriptAssembler &a) { a.pushInt(-5).pushInt(12).op(146); }, 13.0f},
    };
    for (const FloatCase &c : floats) {
        SCOPED_TRACE(c.name);
        Outcome o = evaluate(kSvNumber, c.expr);
        EXPECT_TRUE(o.marked);
        EXPECT_FLOAT_EQ(o.value.GetFloat(), c.want);
    }
}

TEST(ScriptBuiltins, AnOperatorShortOfOperandsIsRefusedBeforeItReachesBelowItsExpression) {
    // Insert needs three operands; with two the evaluator refuses it before the handler runs, and
    // the stack error is fatal.
    ScriptAssembler a;
    const int out = a.global("out", kSvString, ScriptConst::str("?"));
    const int entry = a.newLabel();
    a.body(entry);
    a.stmt(ss::kSymbol).global(out).u8(0).pushString("a").pushInt(1).op(103).end();
    // Closed by hand and without a marker, because this run is expected to stop inside the
    // statement.
    a.endBody();
    LoadedMachine m(plainBody(), a);
    ASSERT_TRUE(m.ready());
    EXPECT_NE(m.run(a.at(entry)), 0);
    const std::vector<std::string> errors = m.takeErrors();
    // An ASSERT, since the next line reads the first element. Just that first error is compared,
    // so further messages after it do not fail the test.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], LoadedMachine::texts({kScErrStack})[0]);
    // The starting text is still there, so the refused expression stored nothing in its target.
    EXPECT_STREQ(m.global(out).text.const_ptr(), "?");
}

TEST(ScriptBuiltins, RandomFollowsTheSeedStatement) {
    for (int n : {1000, -1000}) {
        SCOPED_TRACE(n);
        ScriptAssembler a;
        const int r1 = a.global("r1", kSvInteger), r2 = a.global("r2", kSvInteger);
        const int mark = a.global("mark", kSvInteger);
        const int entry = a.newLabel();
        a.body(entry);
        // The seed is set by the script itself, so both draws below depend on the statement under
        // test and not on what ran earlier in the process.
        a.stmt(ss::kSeed).intExpr(77);
        // intExpr writes a complete operand, so the end() here closes the outer expression of the
        // assignment. A pushString used as an operand needs an end() of its own.
        a.stmt(ss::kSymbol).global(r1).u8(kFnCall).u8(113).intExpr(n).end();
        a.stmt(ss::kSymbol).global(r2).u8(kFnCall).u8(113).intExpr(n).end();
        auto run = LoadedMachine::runMarked(a, entry, mark, plainBody());
        ASSERT_TRUE(run->ready());
        ASSERT_EQ(run->result, 0);
        LoadedMachine &m = *run;
        // The script has made its draws by now, so seeding again with the same number replays the
        // sequence from its start. Both expected values must then be drawn in the script's order,
        // r1 before r2.
        srand48(77);
        int want[2];
        for (int &w : want) {
            // The arithmetic stays in float on purpose, as a double could truncate to a
            // neighbouring integer. A draw close to 2^31 rounds up to 2^31 as a float, which makes
            // the ratio exactly 1, so n itself can come out and the range checks below include it.
            // The cast truncates towards zero: for n = -1000 a ratio of 0.5 gives -500.
            const float r = static_cast<float>(lrand48()) * (1.0f / 2147483648.0f);
            w = static_cast<int>(static_cast<float>(n) * r);
        }
        EXPECT_EQ(m.global(r1).i, want[0]);
        EXPECT_EQ(m.global(r2).i, want[1]);
        for (int g : {r1, r2}) {
            if (n > 0) {
                EXPECT_GE(m.global(g).i, 0);
                EXPECT_LE(m.global(g).i, n);
            } else {
                EXPECT_LE(m.global(g).i, 0);
                EXPECT_GE(m.global(g).i, n);
            }
        }
        EXPECT_EQ(m.global(mark).i, 1);
    }
}

TEST(ScriptBuiltins, ParsingStoresTheValueAndTheFailure) {
    // A number at the start of the text is enough and the rest is ignored: "12abc" gives 12 and
    // "2.5e1x" gives 25. With no number at the start the value is set to 0 and the failure flag to
    // 1.
    struct Case {
        const char *text;
        bool floating;
        float value;
        int failed;
    } cases[] = {
        {"12abc", false, 12, 0}, {"abc", false, 0, 1}, {"", false, 0, 1}, {"-7", false, -7, 0},
        {"2.5e1x", true, 25, 0}, {"x2", true, 0, 1},   {"", true, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.floating ? " float" : " int"));
        ScriptAssembler a;
        // Both variables start at -9, so the rows that expect 0 show that the statement wrote the
        // value and the flag even when parsing failed.
        const int value = a.global("v", c.floating ? kSvNumber : kSvInteger, ScriptConst::of(-9));
        const int failed = a.global("f", kSvInteger, ScriptConst::of(-9));
        const int mark = a.global("mark", kSvInteger);
        const int entry = a.newLabel();
        a.body(entry);
        // The operands are the text expression, then the two variables to fill, value before flag.
        // Statement codes are separate from operator codes: 114 parses an integer here, while
        // op(114) makes a character.
        a.stmt(c.floating ? 115 : 114).pushString(c.text).end().global(value).global(failed);
        auto run = LoadedMachine::runMarked(a, entry, mark, plainBody());
        ASSERT_TRUE(run->ready());
        ASSERT_EQ(run->result, 0);
        LoadedMachine &m = *run;
        // GetFloat reads the integer rows too, so one comparison serves both kinds.
        EXPECT_FLOAT_EQ(m.global(value).GetFloat(), c.value);
        EXPECT_EQ(m.global(failed).i, c.failed);
        EXPECT_EQ(m.global(mark).i, 1);
    }
}

// Sets TZ for one scope.
class Zone {
  public:
    explicit Zone(const char *tz) {
        const char *old = getenv("TZ");
        had_ = old != nullptr;
        // The old value is copied because the pointer from getenv may no longer be valid once
        // setenv has changed the variable.
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        // Makes the C library take up the new TZ at once; localtime_r is not required to look at
        // the variable by itself.
        tzset();
    }
    ~Zone() {
        // An unset TZ and an empty one can mean different zones, so a variable that did not exist
        // is removed again and not set to an empty text.
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

TEST(ScriptBuiltins, DatesPackAndUnpackInTheLocalZone) {
    // The row packs a date with one expression and takes it apart with the statement code in
    // unpack. Code 134 gives year, month, day and weekday, 136 gives hour, minute, second and
    // millisecond, and 135 gives the first four followed by the second four. Weekdays run from 1
    // for Sunday: 17 May 2020 was a Sunday, 1 January 2021 a Friday, hence 6.
    struct Case {
        const char *name;
        Emit pack;
        uint8_t unpack;
        std::vector<int> want;
    } cases[] = {
        {"date",
         [](ScriptAssembler &a) { a.u8(kFnCall).u8(131).intExpr(2020).intExpr(5).intExpr(17); },
         134,
         {2020, 5, 17, 1}},
        {"month 13 is January next year",
         [](ScriptAssembler &a) { a.u8(kFnCall).u8(131).intExpr(2020).intExpr(13).intExpr(1); },
         134,
         {2021, 1, 1, 6}},
        {"day 0 is the last of the month before",
         [](ScriptAssembler &a) { a.u8(kFnCall).u8(131).intExpr(2020).intExpr(3).intExpr(0); },
         134,
         {2020, 2, 29, 7}},
        {"date and time",
         [](ScriptAssembler &a) {
             a.u8(kFnCall).u8(132);
             for (int v : {2020, 5, 17, 8, 9, 10, 250}) a.intExpr(v);
         },
         135,
         {2020, 5, 17, 1, 8, 9, 10, 250}},
        {"time only",
         [](ScriptAssembler &a) {
             a.u8(kFnCall).u8(133);
             for (int v : {13, 45, 30, 250}) a.intExpr(v);
         },
         136,
         {13, 45, 30, 250}},
        {"time only carries 1 January 1970",
         [](ScriptAssembler &a) {
             a.u8(kFnCall).u8(133);
             for (int v : {13, 45, 30, 250}) a.intExpr(v);
         },
         135,
         {1970, 1, 1, 5, 13, 45, 30, 250}},
        {"not a date is the zero date",
         [](ScriptAssembler &a) { a.pushString("x"); },
         136,
         {-1, -1, -1, 0}},
    };
    // In a POSIX zone string the sign is reversed, so JST-9 lies nine hours ahead of UTC. The same
    // expected values in both zones show that packing and unpacking apply the same offset.
    for (const char *tz : {"UTC", "JST-9"}) {
        Zone zone(tz);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(tz) + ": " + c.name);
            ScriptAssembler a;
            std::vector<int> vars;
            // One variable for each expected value, so the length of want must equal the number of
            // variables that the unpack statement reads. With any other length the statement and
            // the marker would no longer line up.
            for (size_t k = 0; k < c.want.size(); ++k)
                vars.push_back(a.global("v" + std::to_string(k), kSvInteger, ScriptConst::of(-9)));
            const int mark = a.global("mark", kSvInteger);
            const int entry = a.newLabel();
            a.body(entry);
            a.stmt(c.unpack);
            c.pack(a);
            a.end();
            for (int v : vars) a.global(v);
            auto run = LoadedMachine::runMarked(a, entry, mark, plainBody());
            ASSERT_TRUE(run->ready());
            ASSERT_EQ(run->result, 0);
            LoadedMachine &m = *run;
            std::vector<int> got;
            for (int v : vars) got.push_back(m.global(v).i);
            std::vector<int> want = c.want;
            // The -1 marks a row whose answer depends on the zone and is worked out here: midnight
            // under UTC, 9 hours, 0 minutes and 0 seconds under JST-9.
            if (want[0] == -1) {
                // The zero date is 1970-01-01 00:00 UTC, whatever the zone shows of it.
                time_t zero = 0;
                struct tm local {};
                localtime_r(&zero, &local);
                want = {local.tm_hour, local.tm_min, local.tm_sec, 0};
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(m.global(mark).i, 1);
            EXPECT_TRUE(m.takeErrors().empty());
        }
    }
}

TEST(ScriptBuiltins, TheCurrentDateIsTheLocalTimeToTheMillisecond) {
    // With the local zone set to UTC, the local time seen by the script can be compared with
    // gmtime_r below.
    Zone zone("UTC");
    // Taken before the run, with a second reading after it. The year is checked against this pair
    // and not for equality, so a run across the turn of the year still passes.
    const time_t before = time(nullptr);
    ScriptAssembler a;
    const int year = a.global("y", kSvInteger), month = a.global("m", kSvInteger);
    const int day = a.global("d", kSvInteger), wd = a.global("w", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    // Three functions give a current date, and each has to unpack without stopping the run. They
    // write to the same four variables, so the checks below see the values from code 130.
    for (uint8_t code : {128, 129, 130}) {
        a.stmt(134).u8(kFnCall).u8(code).end();
        a.global(year).global(month).global(day).global(wd);
    }
    a.endBody();
    LoadedMachine m(plainBody(), a);
    ASSERT_TRUE(m.ready());
    ASSERT_EQ(m.run(a.at(entry)), 0);
    const time_t after = time(nullptr);
    struct tm lo {
    }, hi{};
    gmtime_r(&before, &lo);
    gmtime_r(&after, &hi);
    EXPECT_GE(m.global(year).i, lo.tm_year + 1900);
    EXPECT_LE(m.global(year).i, hi.tm_year + 1900);
    EXPECT_GE(m.global(wd).i, 1);
    EXPECT_LE(m.global(wd).i, 7);
}

TEST(ScriptBuiltins, MidiPosition) {
    // Positions are in milliseconds and split into hours, minutes, seconds and the rest. 3723004
    // is 3600000 + 120000 + 3000 + 4. For 0x80000000, which is 2147483648, 596 hours leave
    // 1883648, 31 minutes leave 23648, and that is 23 seconds and 648.
    struct Case {
        const char *name;
        bool open;
        uint32_t position;
        std::vector<int> want;
    } cases[] = {
        {"1:02:03.004", true, 3723004, {1, 2, 3, 4}},
        {"past 2^31 as unsigned", true, 0x80000000u, {596, 31, 23, 648}},
        {"no MIDI sound", false, 3723004, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the machine so that it is destroyed after it.
        tavi::test::content::MediaDouble media;
        ScriptAssembler a;
        std::vector<int> vars;
        for (int k = 0; k < 4; ++k)
            vars.push_back(a.global("v" + std::to_string(k), kSvInteger, ScriptConst::of(-9)));
        const int mark = a.global("mark", kSvInteger);
        const int entry = a.newLabel();
        a.body(entry);
        a.stmt(ss::kExtended).u8(73);
        for (int v : vars) a.global(v);
        // The MIDI piece's Java sound is at the position; without one nothing is asked.
        auto run = LoadedMachine::runMarked(a, entry, mark, plainBody(), [&](LoadedMachine &m) {
            if (!c.open) return;
            m.player.MIDIOpen("tune.mid");
            // The double holds a signed position, so 0x80000000 is stored as a negative number.
            // The script has to treat it as unsigned again to reach 596 hours.
            media.sounds[1].position = static_cast<int>(c.position);
            // Drops the calls made while opening the sound, which leaves the log with just what
            // the statement asks for.
            media.calls.clear();
        });
        ASSERT_TRUE(run->ready());
        ASSERT_EQ(run->result, 0);
        LoadedMachine &m = *run;
        std::vector<int> got;
        for (int v : vars) got.push_back(m.global(v).i);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(m.global(mark).i, 1);
        EXPECT_EQ(media.calls, c.open ? std::vector<std::string>{"SoundGetPosition(#1)"}
                                      : std::vector<std::string>{});
    }
}

TEST(ScriptBuiltins, FileNamePieces) {
    // The path is taken and captured by value, since some rows build theirs from temporary
    // strings. The end() closes the path operand; evaluate closes the expression around the call.
    auto fn = [](uint8_t code, std::string path) -> Emit {
        return [=](ScriptAssembler &a) { a.u8(kFnCall).u8(code).pushString(path).end(); };
    };
    // Two text operands, each closed separately: the path, then the new extension with its dot.
    // The search for the old extension does not stop at a slash, so "a.b/c" is cut at its dot and
    // becomes "a.d".
    auto ext = [](std::string path, std::string e) -> Emit {
        return [=](ScriptAssembler &a) {
            a.u8(kFnCall).u8(150).pushString(path).end().pushString(e).end();
        };
    };
    // Longer than the 1023 bytes that a path keeps. In the name row the path is cut first and
    // split afterwards, so the two bytes of "d/" count against the limit and 1021 remain.
    const std::string longPath = std::string(1100, 'a');
    // Code 145 keeps the separator at the end, while 149 drops a slash but leaves a backslash, so
    // "/c.txt" has an empty directory. Both separators divide a path, and the last one of either
    // kind decides where the name starts. A drive needs a colon as its second byte.
    const std::vector<TextCase> cases = {
        {"path a/b/c.txt", fn(145, "a/b/c.txt"), "a/b/"},
        {"name a/b/c.txt", fn(146, "a/b/c.txt"), "c.txt"},
        {"dir a/b/c.txt", fn(149, "a/b/c.txt"), "a/b"},
        {"path dir\\x.bin", fn(145, "dir\\x.bin"), "dir\\"},
        {"dir dir\\x.bin keeps its backslash", fn(149, "dir\\x.bin"), "dir\\"},
        {"name of a mixed path", fn(146, "a\\b/c"), "c"},
        {"dir c.txt", fn(149, "c.txt"), ""},
        {"dir /c.txt", fn(149, "/c.txt"), ""},
        {"name c.txt", fn(146, "c.txt"), "c.txt"},
        {"ext a.b/c", ext("a.b/c", ".d"), "a.d"},
        {"ext x.txt", ext("x.txt", ".bin"), "x.bin"},
        {"ext of none", ext("abc", ".d"), "abc.d"},
        {"drive C:\\x", fn(148, "C:\\x"), "C:"},
        {"drive of one byte", fn(148, "C"), ""},
        {"drive of none", fn(148, "/x:"), ""},
        {"long name", fn(151, "a/B.txt"), "a/B.txt"},
        {"short name", fn(152, "a/B.txt"), "a/B.txt"},
        {"a long path is cut", fn(151, longPath), std::string(1023, 'a')},
        {"a long name is cut with its path", fn(146, "d/" + longPath), std::string(1021, 'a')},
    };
    expectTexts(cases);
}

TEST(ScriptBuiltins, OperationsOfOtherPlatformsRefuse) {
    const std::vector<std::string> refused = LoadedMachine::texts({kScErrNotImplemented});
    // These are function codes. Each gets a fresh machine, because the refusal ends the run and
    // one body could not test more than the first of them.
    for (uint8_t code : {120, 144, 153}) {
        SCOPED_TRACE(code);
        ScriptAssembler a;
        const int out = a.global("out", kSvInteger, ScriptConst::of(-9));
        const int entry = a.newLabel();
        a.body(entry);
        a.stmt(ss::kSymbol).global(out).u8(kFnCall).u8(code).end();
        a.endBody();
        LoadedMachine m(plainBody(), a);
        ASSERT_TRUE(m.ready());
        // The refusal is fatal: the body stops there.
        EXPECT_NE(m.run(a.at(entry)), 0);
        EXPECT_EQ(m.takeErrors(), refused);
    }
    // The number 120 is refused as a statement as well, with the same single message as the
    // function.
    ScriptAssembler a;
    const int entry = a.newLabel();
    a.body(entry).stmt(120).endBody();
    LoadedMachine m(plainBody(), a);
    ASSERT_TRUE(m.ready());
    EXPECT_NE(m.run(a.at(entry)), 0);
    EXPECT_EQ(m.takeErrors(), refused);
}

TEST(ScriptBuiltins, TheCaptionKeepsAtMost1023Bytes) {
    // One length below the limit, one exactly on it and one beyond it, so that a cut one byte too
    // early or too late shows up.
    for (size_t n : {size_t{5}, size_t{1023}, size_t{2000}}) {
        SCOPED_TRACE(n);
        ScriptAssembler a;
        const int out = a.global("out", kSvString);
        const int entry = a.newLabel();
        a.body(entry);
        // Statement 83 sets the caption and function 83 reads it back, so the length is measured
        // on what the machine kept and not on the text that was passed in.
        a.stmt(83).pushString(std::string(n, 'c')).end();
        a.stmt(ss::kSymbol).global(out).u8(0).u8(kFnCall).u8(83).end();
        a.endBody();
        LoadedMachine m(plainBody(), a);
        ASSERT_TRUE(m.ready());
        ASSERT_EQ(m.run(a.at(entry)), 0);
        EXPECT_EQ(std::string(m.global(out).text.const_ptr()),
                  std::string(n < 1023 ? n : 1023, 'c'));
    }
}

// Two scores: "INTRO" with tracks "Door" and "LAMP" and labels, and "Main".
std::string namedBody() {
    // The names mix upper, lower and capitalised spelling so that the look-ups have to ignore
    // case. The order of the tracks fixes the numbers expected later: "Door" is 0 and "LAMP" is 1.
    TrackWriter t0, t1;
    t0.length(3).type(4).rec(64).text("Door");
    t1.length(3).type(4).rec(64).text("LAMP");
    ScoreWriter s0;
    // One byte for each of the three frames; the number matches the length(3) of both tracks.
    s0.tracks(2).name("INTRO").frameKinds(std::string("\x01\x01\x01", 3));
    s0.track(t0.end()).track(t1.end());
    // A label is a name with its frame. "END" is the second label but sits on frame 2, so a
    // look-up that returned its place in the list would give 1 and fail.
    s0.labels({{"Start", 0}, {"END", 2}});
    ScoreWriter s1;
    s1.tracks(0).name("Main");
    ByteWriter list;
    list.i32(1).text("a");
    std::string body = ByteWriter().u8(0xE6).i32(3).u8(0xE7).i32(2).u8(0xEF).i32(2).bytes();
    // Slots 0 and 2 are filled and slot 1 stays empty. Looking up "THIRD" must therefore give its
    // slot number, 2, and also has to step over the empty slot on the way.
    body += castSection(6, {{0, {castPacket("First", 0, list.bytes())}},
                            {2, {castPacket("THIRD", 0, list.bytes())}}});
    body += std::string(1, '\x20') + scoreBlock({s0.end(), s1.end()});
    return body;
}

TEST(ScriptBuiltins, LookUpsByNameIgnoreAsciiCaseAndLowerTheStoredName) {
    // Unlike the file-name helper, this one leaves closing the operands to ops, because the
    // look-ups take different operands: a name alone, a score and a name, or a sub-code, a type
    // and a name.
    auto ext = [](uint8_t code, std::function<void(ScriptAssembler &)> ops) -> Emit {
        return [=](ScriptAssembler &a) {
            a.u8(kFnCall).u8(kExtendedFn).u8(code);
            ops(a);
        };
    };
    auto named = [](const char *name) {
        return [=](ScriptAssembler &a) { a.pushString(name).end(); };
    };
    auto inScore = [](int score, const char *name) {
        return [=](ScriptAssembler &a) { a.intExpr(score).pushString(name).end(); };
    };
    const std::vector<std::string> badScore = LoadedMachine::texts({kScErrInvalidScore});
    // Not finding a name gives -1 without a message. A score number outside the content also gives
    // -1 but reports an error, whereas an unknown cast type, 30 or -1, stays silent.
    struct Case {
        const char *name;
        Emit expr;
        int want;
        std::vector<std::string> errors;
    } cases[] = {
        {"score Intro", ext(102, named("Intro")), 0, {}},
        {"score main", ext(102, named("MAIN")), 1, {}},
        {"score none", ext(102, named("nothing")), -1, {}},
        {"track lamp", ext(100, inScore(0, "lamp")), 1, {}},
        {"track none", ext(100, inScore(0, "window")), -1, {}},
        {"track in a bad score", ext(100, inScore(5, "lamp")), -1, badScore},
        {"track in score -1", ext(100, inScore(-1, "lamp")), -1, badScore},
        {"label end", ext(98, inScore(0, "End")), 2, {}},
        {"label start", ext(98, inScore(0, "start")), 0, {}},
        {"label in a bad score", ext(98, inScore(2, "end")), -1, badScore},
        {"cast third",
         ext(143, [](ScriptAssembler &a) { a.u8(16).intExpr(6).pushString("third").end(); }),
         2,
         {}},
        {"cast none",
         ext(143, [](ScriptAssembler &a) { a.u8(16).intExpr(6).pushString("second").end(); }),
         -1,
         {}},
        {"cast of type 30",
         ext(143, [](ScriptAssembler &a) { a.u8(16).intExpr(30).pushString("first").end(); }),
         -1,
         {}},
        {"cast of type -1",
         ext(143, [](ScriptAssembler &a) { a.u8(16).intExpr(-1).pushString("first").end(); }),
         -1,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = evaluate(kSvInteger, c.expr, namedBody());
        // Checked for the rows with an error too: a bad score number is reported, yet the run goes
        // on to the next statement.
        EXPECT_TRUE(o.marked);
        EXPECT_EQ(o.value.i, c.want);
        EXPECT_EQ(o.errors, c.errors);
    }
}

TEST(ScriptBuiltins, AStoredNameThatTookPartReadsInLowerCase) {
    ScriptAssembler a;
    const int out = a.global("out", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    a.stmt(ss::kSymbol)
        .global(out)
        .u8(kFnCall)
        .u8(kExtendedFn)
        .u8(102)
        .pushString("Intro")
        .end()
        .end();
    a.endBody();
    LoadedMachine m(namedBody(), a);
    ASSERT_TRUE(m.ready());
    ASSERT_EQ(m.run(a.at(entry)), 0);
    EXPECT_EQ(m.global(out).i, 0);
    // Looking up has a lasting effect on the loaded content, because the stored name itself is
    // lowered for the comparison. The script asks for "Intro" and the content holds "INTRO", so
    // "intro" can be neither the old name nor a copy of the one asked for.
    EXPECT_STREQ(m.player.scores[0].name, "intro");
    // The first match ends the search: the score after it keeps its case.
    EXPECT_STREQ(m.player.scores[1].name, "Main");
}

TEST(ScriptBuiltins, TheCastTableFunction) {
    // Emits extended function 143 with its sub-code, the cast type and then the operands of that
    // sub-code: none for the count (17), an index for the check (18), three numbers for the copy
    // (19).
    auto castEx = [](uint8_t sub, int type, std::vector<int> more) -> Emit {
        return [=](ScriptAssembler &a) {
            a.u8(kFnCall).u8(kExtendedFn).u8(143).u8(sub).intExpr(type);
            for (int v : more) a.intExpr(v);
        };
    };
    const std::vector<std::string> undefined = LoadedMachine::texts({kScErrCode});
    // The camera table has two slots, so index 2 is the first one past it. Bad types, bad indexes
    // and a copy without a stage give 0 quietly; an undefined sub-code is the one row that reports
    // an error.
    struct Case {
        const char *name;
        Emit expr;
        int want;
        std::vector<std::string> errors;
    } cases[] = {
        {"count of string lists, a type without a table", castEx(17, 6, {}), 0, {}},
        {"count of cameras", castEx(17, 7, {}), 2, {}},
        {"count of type 99", castEx(17, 99, {}), 0, {}},
        {"check an empty camera slot", castEx(18, 7, {0}), 0, {}},
        {"check past the table", castEx(18, 7, {2}), 0, {}},
        {"check a negative index", castEx(18, 7, {-1}), 0, {}},
        {"copy without a running stage", castEx(19, 7, {0, 1, 0}), 0, {}},
        {"undefined sub-code", castEx(20, 7, {}), 0, undefined},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = evaluate(kSvInteger, c.expr, namedBody());
        EXPECT_EQ(o.value.i, c.want);
        EXPECT_EQ(o.errors, c.errors);
        // An undefined sub-code is fatal: the body ends there.
        EXPECT_EQ(o.marked, c.errors.empty());
        EXPECT_EQ(o.result == 0, c.errors.empty());
    }
}

TEST(ScriptBuiltins, TheCastTableStatementDropsItsResultAndReadsItsOperands) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    // The same sub-codes as in the function, now reached through the extended statement, where no
    // variable takes the result. The three statements follow each other directly, so one that
    // misread its operands would throw off the next statement or the marker.
    a.stmt(ss::kExtended).u8(143).u8(18).intExpr(7).intExpr(1);
    a.stmt(ss::kExtended).u8(143).u8(16).intExpr(6).pushString("first").end();
    a.stmt(ss::kExtended).u8(143).u8(19).intExpr(7).intExpr(0).intExpr(0).intExpr(1);
    auto run = LoadedMachine::runMarked(a, entry, mark, namedBody());
    ASSERT_TRUE(run->ready());
    ASSERT_EQ(run->result, 0);
    LoadedMachine &m = *run;
    EXPECT_EQ(m.global(mark).i, 1);
    EXPECT_TRUE(m.takeErrors().empty());
}

}  // namespace
