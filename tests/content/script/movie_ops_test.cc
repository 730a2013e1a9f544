// Movie-cast, file-movie, MIDI, listener and 3D-sound operations as bytecode over a loaded
// content with one cast of each: display values and their changed byte, the refusals and the
// operands a refused operation still reads, the file movie's name and flags, and its end step in
// the track phase. Every row ends with a marker statement.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "content/base/cast_records.h"
#include "content/script/pz_ops_values.h"
#include "content/stage/pz_movie.h"
#include "tests/content/script/cast_rows.h"
#include "tests/content/script/loaded_machine.h"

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
using tavi::test::content::ScriptLocal;
using tavi::test::content::TrackWriter;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

using tavi::test::content::rows::castFn;
using tavi::test::content::rows::castSt;
using tavi::test::content::rows::ints;
using tavi::test::content::rows::num;
using tavi::test::content::rows::str;

using Emit = std::function<void(ScriptAssembler &)>;
using Check = std::function<void(LoadedMachine &)>;

// In a statement the file movie's number follows kExtended directly, and in an expression it
// follows kCall and 241. The file movie takes no cast index, while castSt and castFn pass one with
// the cast numbers.
constexpr uint8_t kMidi = 133, kMovie = 137, kSound3D = 139, kEar = 140, kFileMovie = 89;

// Movie 0 "clip", 3D sound 0 "boom" (no sound object), listener 0 "ear" and a MIDI table of one;
// one score of one track; `more` goes after those casts, before the score.
std::string castsBody(const std::string &more = std::string()) {
    // Movie 0 starts each row from this record: value16 has bit 0 set and the changed byte is 0.
    // The rows below count on both.
    ByteWriter movie;
    movie.u8(17).i32(1).u8(248).text("clip.mp4").u8(255);
    ByteWriter ear;
    ear.u8(16).f32(1.0f).u8(255);
    ByteWriter sound;
    sound.u8(248).text("boom.wav").u8(1);
    ScoreWriter s;
    // The length 1 is needed: built from the literal alone, the string would stop at the zero byte
    // and be empty, leaving the single frame without a kind.
    s.tracks(1).name("main").frameKinds(std::string("\x00", 1));
    s.track(TrackWriter().parent(-1).length(1).type(0).cast(-1).end());
    // The size records come before the cast sections, so each table exists by the time a cast is
    // put into it. Each has room for one cast, which makes index 0 the valid one and lets rows use
    // 2, 3 or 4 for a missing cast.
    std::string body = ByteWriter()
                           .u8(0xE5)
                           .i32(1)
                           .u8(0xE9)
                           .i32(1)
                           .u8(0xEA)
                           .i32(1)
                           .u8(0xEB)
                           .i32(1)
                           .u8(0xEF)
                           .i32(1)
                           .bytes();
    body += castSection(kCastMovie, {{0, {castPacket("clip", -1, movie.bytes())}}});
    body += castSection(kCastSound3D, {{0, {castPacket("boom", -1, sound.bytes())}}});
    body += castSection(kCastListener, {{0, {castPacket("ear", -1, ear.bytes())}}});
    // The score section comes last, its tag byte 0x20 written by hand. Whatever `more` holds is
    // therefore read after the casts above and can change their tables, as the regrown listener
    // table does.
    return body + more + std::string(1, '\x20') + scoreBlock({s.end()});
}

// The player's own movie record after the last movie cast, as a project start puts it there, and
// MIDI cast 0 (a loaded one would need a temporary folder for its file).
void withFileMovie(LoadedMachine &m) {
    // The folder keeps its trailing slash, so joining "clip.mp4" gives "/proj/clip.mp4". Its 6
    // characters also count towards the length limit that the file-movie rows test.
    snprintf(m.player.projectDirectory, sizeof m.player.projectDirectory, "/proj/");
    CASTTABLEBLOCK2 &d = m.player.casts2;
    ASSERT_NE(d.midis, nullptr);
    // The zeroed memory is what the row reading a MIDI word before any write sees as 0.
    d.midis[0] = static_cast<MIDIDATA *>(calloc(1, sizeof(MIDIDATA)));
    CASTTABLEBLOCK &c = m.player.casts;
    ASSERT_NE(c.movies, nullptr);
    // Index movieCount is one past the last cast: with one movie loaded, the cast is entry 0 and
    // the file movie entry 1. A record that is already there is kept, so it is neither leaked nor
    // wiped.
    if (c.movies[c.movieCount] == nullptr)
        c.movies[c.movieCount] = static_cast<MOVIEDATA *>(calloc(1, sizeof(MOVIEDATA)));
    ASSERT_NE(c.movies[c.movieCount], nullptr);
}

// Writes a read of the file movie as an unfinished expression. It adds no end mark because
// expectRows writes one after the row's read.
Emit fileFunc(uint8_t sub) {
    return [=](ScriptAssembler &a) { a.u8(sx::kCall).u8(241).u8(kFileMovie).u8(sub); };
}

// Writes one file-movie statement. `more` adds the operands and has to close its own expressions,
// as boolExpr does; without it the statement is just its sub-code, which is the form 33 takes.
Emit fileProc(uint8_t sub, const Emit &more = nullptr) {
    return [=](ScriptAssembler &a) {
        a.stmt(ss::kExtended).u8(kFileMovie).u8(sub);
        if (more) more(a);
    };
}

// Unlike fileFunc this closes the expression itself, so it serves as a statement's operand and not
// as a row's read.
Emit boolExpr(bool v) {
    return [=](ScriptAssembler &a) { a.u8(v ? sx::kTrue : sx::kFalse).end(); };
}

// Six references to the scratch globals (numbers 2 to 7).
Emit references(int n) {
    // Numbers 0 and 1 are `mark` and `out`, which expectRows declares first, so scratch0 is number
    // 2. With n = 6 the last reference is 7; a larger n would name globals that expectRows does
    // not declare.
    return [=](ScriptAssembler &a) {
        for (int i = 0; i < n; ++i) a.global(2 + i);
    };
}

// The kind picks both the type of the `out` global and the way its value turns into text. With
// kNone nothing is read, and the row stands on its errors, its marker and its check.
enum Kind { kInt, kFloat, kBool, kText, kNone };

// One row: statements run first, then (unless kNone) out = the read; the value as text, the
// errors the row raised, and a check of the records. A fatal row ends before the marker.
struct Row {
    const char *name;
    std::vector<Emit> statements;
    // Must leave its expression open, and may be null when the kind is kNone, since it is not
    // called then.
    Emit read;
    Kind kind;
    std::string want;
    // The whole list has to match in order, so a row that leaves it empty also asserts that
    // nothing was raised.
    std::vector<uint32_t> errors = {};
    // Runs last, on the finished machine, so it sees the records and scratch globals as the script
    // left them.
    Check check = nullptr;
    bool fatal = false;
};

// Floats print with at most seven significant digits, so 100.0 gives "100" and 2.5 gives "2.5". A
// kBool value shows just its truth: the row that writes 5 to value 17 wants "true".
std::string valueText(const Variant &v, Kind kind) {
    char buffer[32];
    switch (kind) {
        case kInt:
            return std::to_string(v.i);
        case kFloat:
            snprintf(buffer, sizeof buffer, "%.7g", v.GetFloat());
            return buffer;
        case kBool:
            return static_cast<bool>(v) ? "true" : "false";
        case kText:
            return pzops::textOf(v);
        default:
            return "";
    }
}

// Builds a new script and loads a new machine for each row, so no row sees what another wrote and
// their order does not matter. The script runs the statements, assigns the read to `out` and then
// meets the marker; value, errors and records are compared afterwards.
void expectRows(const std::vector<Row> &rows, const std::string &body = castsBody()) {
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ScriptAssembler a;
        // The order of declaration fixes the numbers: mark 0, out 1, scratch 2 to 7. Another
        // global placed before the scratch ones would shift what references() and the checks point
        // at.
        const int mark = a.global("mark", kSvInteger);
        const uint16_t type = r.kind == kFloat  ? kSvNumber
                              : r.kind == kBool ? kSvBoolean
                              : r.kind == kText ? kSvString
                                                : kSvInteger;
        // A string starts as "?" so that a row wanting an empty text proves that the read stored
        // one, and not that the assignment was skipped.
        const int out =
            a.global("out", type, type == kSvString ? ScriptConst::str("?") : ScriptConst{});
        // The start value -9 tells an operation that writes 0 through its references from one that
        // leaves them alone. Both cases occur: the range of movie 0 gives zeros, that of missing
        // movie 3 keeps -9.
        for (int i = 0; i < 6; ++i)
            a.global("scratch" + std::to_string(i), kSvNumber, ScriptConst::num(-9));
        const int entry = a.newLabel();
        a.body(entry);
        for (const Emit &e : r.statements) e(a);
        if (r.kind != kNone) {
            a.stmt(ss::kSymbol).global(out);
            if (type == kSvString) a.u8(0);  // a string target's mode byte
            r.read(a);
            a.end();
        }
        // The body is still open here, with no endBody, because the marker statement has to come
        // after the row's own statements. withFileMovie prepares the records the script works on.
        auto m = LoadedMachine::runMarked(a, entry, mark, body, withFileMovie);
        ASSERT_TRUE(m->ready());
        // This also checks operand reading. An operation that takes too few or too many bytes
        // leaves the script out of step, and the marker after it would not be reached properly. A
        // fatal row must stop short of it.
        EXPECT_EQ(m->marked(mark), !r.fatal);
        if (r.kind != kNone) {
            EXPECT_EQ(valueText(m->global(out), r.kind), r.want);
        }
        EXPECT_EQ(m->takeErrors(), LoadedMachine::texts(r.errors));
        if (r.check) r.check(*m);
    }
}

MOVIEDATA *movie0(LoadedMachine &m) { return m.player.casts.movies[0]; }
// Finds the record that withFileMovie put in place. It relies on movieCount still being the number
// of loaded casts.
MOVIEDATA *fileMovie(LoadedMachine &m) { return m.player.casts.movies[m.player.casts.movieCount]; }

// Most rows write through a sub-code and read back through the same one, then look at the field
// behind it. Sub-codes 40, 46 and 144 set the changed byte, while display value 130 leaves it at
// 0.
TEST(ScriptMovieCasts, DisplayValuesReadBackAndMarkTheRecord) {
    // Sub-codes 135 and 137 share value16 as bits 0 and 1. From the loaded value 1, setting 137
    // gives 3 and 135 still reads true; clearing 135 gives 0.
    const std::vector<Row> rows = {
        {"reset then the first scale",
         {castSt(kMovie, 0, 128, num(7.0)), castSt(kMovie, 0, 131, num(0.25)),
          castSt(kMovie, 0, 140)},
         castFn(kMovie, 0, 128),
         kFloat,
         "100",
         {},
         [](LoadedMachine &m) {
             // The row set alpha to 0.25 and the first scale to 7 before the reset, so 1 here and
             // 100 in the read are restored values, not untouched ones.
             MOVIEDATA *r = movie0(m);
             EXPECT_EQ(r->color.a, 1.0f);
             EXPECT_EQ(r->value16, 1);
             EXPECT_EQ(r->movieFloat, 1.0f);
         }},
        {"reset then the alpha",
         {castSt(kMovie, 0, 131, num(0.25)), castSt(kMovie, 0, 140)},
         castFn(kMovie, 0, 131),
         kFloat,
         "1"},
        {"movie byte 1 written as 3",
         {castSt(kMovie, 0, 40, ints({3}))},
         castFn(kMovie, 0, 40),
         kInt,
         "3",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(movie0(m)->changed, 1); }},
        {"the volume",
         {castSt(kMovie, 0, 46, ints({-250}))},
         castFn(kMovie, 0, 46),
         kInt,
         "-250",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(movie0(m)->changed, 1); }},
        {"the loop byte",
         {castSt(kMovie, 0, 49, ints({1}))},
         castFn(kMovie, 0, 49),
         kInt,
         "1",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(movie0(m)->bytes[kMovieLoopByte], 1); }},
        {"movie value 26",
         {castSt(kMovie, 0, 144, ints({9}))},
         castFn(kMovie, 0, 144),
         kInt,
         "9",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(movie0(m)->changed, 1); }},
        {"a display value leaves the changed byte alone",
         {castSt(kMovie, 0, 130, ints({12}))},
         castFn(kMovie, 0, 130),
         kInt,
         "12",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(movie0(m)->changed, 0); }},
        {"bit 1 of value 16 keeps bit 0",
         {castSt(kMovie, 0, 137, boolExpr(true))},
         castFn(kMovie, 0, 135),
         kBool,
         "true",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(movie0(m)->value16, 3); }},
        {"bit 0 cleared",
         {castSt(kMovie, 0, 135, boolExpr(false))},
         castFn(kMovie, 0, 135),
         kBool,
         "false",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(movie0(m)->value16, 0); }},
        {"value 17 reads as a truth",
         {castSt(kMovie, 0, 138, ints({5}))},
         castFn(kMovie, 0, 138),
         kBool,
         "true"},
        {"the third more float",
         {castSt(kMovie, 0, 143, num(2.5))},
         castFn(kMovie, 0, 143),
         kFloat,
         "2.5",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(movie0(m)->floats[2], 2.5f); }},
        {"colour blue",
         {castSt(kMovie, 0, 134, num(0.5))},
         castFn(kMovie, 0, 134),
         kFloat,
         "0.5",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(movie0(m)->color.b, 0.5f); }},
        {"the script flag",
         {castSt(kMovie, 0, 17, boolExpr(true))},
         castFn(kMovie, 0, 17),
         kBool,
         "true"},
        {"the last field",
         {castSt(kMovie, 0, 16, ints({7}))},
         nullptr,
         kNone,
         "",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(movie0(m)->last, 7); }},
        {"the cast name", {}, castFn(kMovie, 0, 18), kText, "clip"},
        {"no movie object: no length", {}, castFn(kMovie, 0, 67), kInt, "0"},
        {"no movie object: position 0 and 0",
         {castSt(kMovie, 0, 44, references(2))},
         nullptr,
         kNone,
         "",
         {},
         [](LoadedMachine &m) {
             // Both globals started at -9, so a zero shows that the position was written even
             // though the record has no movie object.
             EXPECT_EQ(m.global(2).GetFloat(), 0.0f);
             EXPECT_EQ(m.global(3).GetFloat(), 0.0f);
         }},
        {"no range: the answer 0 and six zeros",
         {},
         castFn(kMovie, 0, 64, references(6)),
         kInt,
         "0",
         {},
         [](LoadedMachine &m) {
             // Globals 2 to 7 are the six references passed to the range read, in that order.
             for (int i = 2; i < 8; ++i) EXPECT_EQ(m.global(i).GetFloat(), 0.0f) << i;
         }},
        {"delete",
         {castSt(kMovie, 0, 19)},
         nullptr,
         kNone,
         "",
         {},
         [](LoadedMachine &m) { EXPECT_FALSE(m.player.CastCheck(0, kCastMovie)); }},
    };
    expectRows(rows);
}

// Movie 3 does not exist, yet each refused operation must still consume its operands: skipped ones
// would be taken for the next statement and the marker would be missed. A missing cast raises an
// error and the script goes on, whereas an undefined sub-code ends it.
TEST(ScriptMovieCasts, AMissingCastReadsItsOperandsFirst) {
    const uint32_t cast = kScErrInvalidCast;
    // The function range row shows that a refusal reads its references without writing through
    // them: scratch global 7 keeps its -9.
    const std::vector<Row> rows = {
        {"function value", {}, castFn(kMovie, 3, 40), kInt, "0", {cast}},
        {"function name", {}, castFn(kMovie, 3, 18), kText, "", {cast}},
        {"function range: six references",
         {},
         castFn(kMovie, 3, 64, references(6)),
         kInt,
         "0",
         {cast},
         [](LoadedMachine &m) { EXPECT_EQ(m.global(7).GetFloat(), -9.0f); }},
        {"function parameters: six expressions",
         {},
         castFn(kMovie, 3, 65, ints({1, 2, 3, 4, 5, 6})),
         kInt,
         "0",
         {cast}},
        {"function URL: one expression",
         {},
         castFn(kMovie, 3, 66, str("http://x/")),
         kInt,
         "0",
         {cast}},
        {"statement value", {castSt(kMovie, 3, 40, ints({3}))}, nullptr, kNone, "", {cast}},
        {"statement play reads nothing", {castSt(kMovie, 3, 33)}, nullptr, kNone, "", {cast}},
        {"statement reset reads nothing", {castSt(kMovie, 3, 140)}, nullptr, kNone, "", {cast}},
        {"statement position: two references",
         {castSt(kMovie, 3, 44, references(2))},
         nullptr,
         kNone,
         "",
         {cast}},
        {"statement range: six references",
         {castSt(kMovie, 3, 64, references(6))},
         nullptr,
         kNone,
         "",
         {cast}},
        {"statement parameters: six expressions",
         {castSt(kMovie, 3, 65, ints({1, 2, 3, 4, 5, 6}))},
         nullptr,
         kNone,
         "",
         {cast}},
        {"an undefined function sub-code",
         {},
         castFn(kMovie, 0, 99),
         kInt,
         "0",
         {kScErrCode},
         nullptr,
         true},
        {"the name cannot be written",
         {castSt(kMovie, 0, 18)},
         nullptr,
         kNone,
         "",
         {kScErrCode},
         nullptr,
         true},
    };
    expectRows(rows);
}

TEST(ScriptFileMovie, NamesFlagsAndPriority) {
    auto pathIs = [](const std::string &want) {
        // `want` is captured by value because the check runs long after pathIs has returned and
        // its argument is gone.
        return [want](LoadedMachine &m) {
            // Stops this check before a std::string is built from a null path, which would be
            // undefined behaviour.
            ASSERT_NE(fileMovie(m)->path, nullptr);
            EXPECT_EQ(std::string(fileMovie(m)->path), want);
        };
    };
    // The longest accepted path has 1021 characters: a slash and 1020 letters. A slash and 1021
    // letters make 1022 and are refused. For a relative name the joined length counts, so 1016
    // letters after the 6 of "/proj/" also make 1022. A refused name raises no error and leaves
    // the earlier path in place.
    const std::vector<Row> rows = {
        {"a relative name is joined to the project folder",
         {fileProc(32, str("clip.mp4"))},
         nullptr,
         kNone,
         "",
         {},
         pathIs("/proj/clip.mp4")},
        {"a name from the root is kept",
         {fileProc(32, str("/x/clip.mp4"))},
         nullptr,
         kNone,
         "",
         {},
         pathIs("/x/clip.mp4")},
        {"a drive name is kept",
         {fileProc(32, str("c:clip.mp4"))},
         nullptr,
         kNone,
         "",
         {},
         pathIs("c:clip.mp4")},
        {"a second name replaces the first",
         {fileProc(32, str("/a.mp4")), fileProc(32, str("/b.mp4"))},
         nullptr,
         kNone,
         "",
         {},
         pathIs("/b.mp4")},
        {"a name longer than the buffer changes nothing",
         {fileProc(32, str("/a.mp4")), fileProc(32, str("/" + std::string(1021, 'n')))},
         nullptr,
         kNone,
         "",
         {},
         pathIs("/a.mp4")},
        {"the longest name that fits",
         {fileProc(32, str("/" + std::string(1020, 'n')))},
         nullptr,
         kNone,
         "",
         {},
         pathIs("/" + std::string(1020, 'n'))},
        {"a joined name longer than the buffer changes nothing",
         {fileProc(32, str("/a.mp4")), fileProc(32, str(std::string(1016, 'n')))},
         nullptr,
         kNone,
         "",
         {},
         pathIs("/a.mp4")},
        {"loop off reads false",
         {fileProc(40, boolExpr(true)), fileProc(40, boolExpr(false))},
         fileFunc(40),
         kBool,
         "false",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(m.script->movieFlag, 0); }},
        {"the notification flag", {fileProc(17, boolExpr(true))}, fileFunc(17), kBool, "true"},
        {"the priority", {fileProc(46, ints({3}))}, fileFunc(46), kInt, "3"},
        {"the end procedure",
         {fileProc(16, ints({42}))},
         nullptr,
         kNone,
         "",
         {},
         [](LoadedMachine &m) { EXPECT_EQ(m.script->movieEndHandler, 42); }},
        {"the screen rectangle reads four values",
         {fileProc(45, ints({1, 2, 3, 4}))},
         nullptr,
         kNone,
         ""},
        {"an undefined function sub-code",
         {},
         fileFunc(16),
         kInt,
         "0",
         {kScErrCode},
         nullptr,
         true},
        {"an undefined statement sub-code",
         {fileProc(18)},
         nullptr,
         kNone,
         "",
         {kScErrCode},
         nullptr,
         true},
    };
    expectRows(rows);
}

// A second size record for the listeners after their casts were read makes a larger table,
// but the name table made with the first size keeps its length: names past it are empty, and
// neither a name read nor a name search reads beyond it.
TEST(ScriptWordCasts, NamesStopAtTheNameTableAfterALaterLargerSize) {
    ByteWriter ear;
    ear.u8(16).f32(1.0f).u8(255);
    // The listener table was first sized 1 by castsBody and is now sized 3, so index 2 is a valid
    // cast but lies past the one-entry name table.
    const std::string regrown =
        ByteWriter().u8(0xEB).i32(3).bytes() +
        castSection(kCastListener, {{0, {castPacket("ear", -1, ear.bytes())}},
                                    {2, {castPacket("far", -1, ear.bytes())}}});
    // The cast-table function's name search: sub-code 16, the type, the name.
    auto findCast = [](const std::string &name) -> Emit {
        // Takes the name by value, since the emitter runs after findCast has returned. The answer
        // is the cast's index, or -1 when no name matches.
        return [=](ScriptAssembler &a) {
            a.u8(sx::kCall).u8(241).u8(143).u8(16).intExpr(kCastListener);
            a.pushString(name).end();
        };
    };
    // Cast 2 passes CastCheck and its name reads empty with no error. That sets it apart from a
    // missing cast, whose name is also empty but comes with kScErrInvalidCast.
    const std::vector<Row> rows = {
        {"the named cast inside the name table", {}, castFn(kEar, 0, 18), kText, "ear"},
        {"a cast past the name table has no name",
         {},
         castFn(kEar, 2, 18),
         kText,
         "",
         {},
         [](LoadedMachine &m) { EXPECT_TRUE(m.player.CastCheck(2, kCastListener)); }},
        {"the search finds the kept name", {}, findCast("ear"), kInt, "0"},
        {"the search does not find the dropped name", {}, findCast("far"), kInt, "-1"},
    };
    expectRows(rows, castsBody(regrown));
}

TEST(ScriptWordCasts, NamesWordsAndRefusals) {
    // Sub-code 19 deletes a movie, but for these types it raises kScErrNotImplemented and ends the
    // script. On a missing cast both errors appear, with that one first. A 3D sound without its
    // object is milder: the error is raised, the written value is still read and the script
    // reaches its marker.
    const std::vector<Row> rows = {
        {"a MIDI word reads 0 before any write", {}, castFn(kMidi, 0, 16), kInt, "0"},
        {"a MIDI word written",
         {castSt(kMidi, 0, 16, ints({11}))},
         castFn(kMidi, 0, 16),
         kInt,
         "11"},
        {"a listener word written as 7",
         {castSt(kEar, 0, 16, ints({7}))},
         castFn(kEar, 0, 16),
         kInt,
         "7"},
        {"names", {}, castFn(kEar, 0, 18), kText, "ear"},
        {"3D-sound name", {}, castFn(kSound3D, 0, 18), kText, "boom"},
        {"19 is not available and leaves the cast",
         {castSt(kMidi, 0, 19)},
         nullptr,
         kNone,
         "",
         {kScErrNotImplemented},
         [](LoadedMachine &m) { EXPECT_TRUE(m.player.CastCheck(0, kCastMidi)); },
         true},
        {"19 on a missing cast: not available first",
         {castSt(kEar, 4, 19)},
         nullptr,
         kNone,
         "",
         {kScErrNotImplemented, kScErrInvalidCast},
         nullptr,
         true},
        {"a missing cast drops the value",
         {castSt(kEar, 4, 16, ints({7}))},
         castFn(kEar, 0, 16),
         kInt,
         "0",
         {kScErrInvalidCast}},
        {"a missing cast's name is empty",
         {},
         castFn(kMidi, 2, 18),
         kText,
         "",
         {kScErrInvalidCast}},
        {"a 3D sound without a sound object: read",
         {},
         castFn(kSound3D, 0, 16),
         kInt,
         "0",
         {kScErrInvalidOperation}},
        {"a 3D sound without a sound object: write",
         {castSt(kSound3D, 0, 16, ints({5}))},
         nullptr,
         kNone,
         "",
         {kScErrInvalidOperation}},
        {"the name cannot be written",
         {castSt(kMidi, 0, 18)},
         nullptr,
         kNone,
         "",
         {kScErrCode},
         nullptr,
         true},
        {"an undefined function sub-code",
         {},
         castFn(kEar, 0, 17),
         kInt,
         "0",
         {kScErrCode},
         nullptr,
         true},
    };
    expectRows(rows);
}

// A movie object that only keeps its state, so the stage's services reach the file movie.
class QuietMovie : public CMovie {
  public:
    // Counts the closings, so a test can tell a release from a movie that was never opened.
    void MovieRelease() override {
        state = kMovieNone;
        ++releases;
    }
    // The open is complete at once, which is why WaitOpen has nothing to wait for. Returning 1
    // reports success without touching a file.
    int OpenRequest() override {
        state = kMovieOpen;
        ++requests;
        return 1;
    }
    void WaitOpen() override {}
    void ChangeMovieProperty(MOVIEDATA *r) override { record = r; }
    void PlayStart() override { state = kMoviePlaying; }
    void ForceStop() override { state = kMovieStopped; }
    void Seek(int64_t) override {}
    int GetCurentTime(int64_t *) override { return 0; }
    int GetLengthMSecond() override { return 0; }
    int GetLengthFrame() override { return 0; }
    void RenderMovieSub() override {}
    void RenderMovie() override {}
    CTexture *BltTexture() override { return nullptr; }
    void BltBackBuffer(RECT *) override {}
    // Both counts start at 0 and cover calls made while the script runs, since the movies are
    // attached before it starts.
    int releases = 0, requests = 0;
};

// The end procedure stores its argument and counts its calls.
struct EndStep {
    // Builds a script whose setup body registers `handler` as the end procedure and sets the
    // notification flag, then leaves the loaded machine ready for track phases. Tests set `ended`
    // on a movie by hand, call trackPhase and read the globals.
    ScriptAssembler a;
    // These are the numbers of script globals, and the two below are labels. The values are read
    // through m->global, for example m->global(calls).i.
    int calls = 0, argument = 0, mark = 0;
    int setup = 0, handler = 0;
    std::unique_ptr<LoadedMachine> m;
    // Declared after `m`, so they are destroyed before it. The machine's records point at them,
    // which is why the destructor has to clear those pointers first.
    QuietMovie file, cast;

    explicit EndStep(bool notify, const Emit &more = nullptr) {
        mark = a.global("mark", kSvInteger);
        calls = a.global("calls", kSvInteger);
        argument = a.global("argument", kSvBoolean);
        handler = a.newLabel();
        setup = a.newLabel();
        // The handler's single local receives the procedure's argument; readLocal(0) below copies
        // it to a global where the test can see it.
        ScriptLocal flag;
        flag.vartype = kSvBoolean;
        a.body(handler, {flag});
        a.stmt(ss::kInc).global(calls).intExpr(1);
        a.stmt(ss::kSymbol).global(argument).readLocal(0).end();
        // The handler has to be closed before the setup body opens. Setup itself stays open for
        // `more` and the marker.
        a.endBody();
        a.body(setup);
        // The procedure is passed as an integer constant holding a reference to the label, so it
        // follows the handler wherever that lands in the code.
        a.stmt(ss::kExtended).u8(kFileMovie).u8(16).u8(sx::kInt).ref(handler).end();
        a.stmt(ss::kExtended).u8(kFileMovie).u8(17).u8(notify ? sx::kTrue : sx::kFalse).end();
        if (more) more(a);
        // The preparation step works on `lm` because the member `m` is still null until runMarked
        // returns.
        m = LoadedMachine::runMarked(a, setup, mark, castsBody(), [this](LoadedMachine &lm) {
            withFileMovie(lm);
            lm.player.casts.movies[0]->movieObject = &cast;
            fileMovie(lm)->movieObject = &file;
            file.record = fileMovie(lm);
            // With an open count of 1 the file movie looks open and playing before the first
            // statement runs, so a script that opens a new path has something to close.
            file.state = kMoviePlaying;
            file.openCount = 1;
            cast.record = movie0(lm);
            // Done last, after both movie objects are in place, so that the stage's table leads to
            // the same records as the player's.
            lm.stage.casts = lm.player.casts;
        });
    }
    ~EndStep() {
        // A machine that failed to load may have no movie records to clear, so they are touched
        // just when it is ready.
        if (m && m->ready()) {
            m->player.casts.movies[0]->movieObject = nullptr;
            fileMovie(*m)->movieObject = nullptr;
        }
    }
    // One call stands for one update's track phase, in which the movies' `ended` reports are
    // collected and the end procedure may run.
    int32_t trackPhase() { return m->script->ExecScript(kScriptTrack); }
};

TEST(ScriptFileMovie, ItsEndRunsTheEndProcedureOnceWithTrue) {
    EndStep e(true);
    ASSERT_TRUE(e.m->ready());
    ASSERT_TRUE(e.m->marked(e.mark));
    // Set on the movie cast alone, with the notification flag on: the report must be cleared
    // without the procedure running.
    e.cast.ended = 1;
    EXPECT_EQ(e.trackPhase(), 0);
    EXPECT_EQ(e.m->global(e.calls).i, 0) << "a movie cast's end is not the file movie's";
    EXPECT_EQ(e.cast.ended, 0) << "the cast's report is taken";
    e.file.ended = 1;
    EXPECT_EQ(e.trackPhase(), 0);
    EXPECT_EQ(e.m->global(e.calls).i, 1);
    EXPECT_TRUE(static_cast<bool>(e.m->global(e.argument)));
    EXPECT_EQ(e.m->script->movieEndPending, 0) << "the notification flag is cleared";
    // A second end, this time with the flag already used up. The count staying at 1 shows that the
    // flag serves for one notification.
    e.file.ended = 1;
    EXPECT_EQ(e.trackPhase(), 0);
    EXPECT_EQ(e.m->global(e.calls).i, 1) << "once, until the script asks again";
}

// An end that arrives while the flag is off is consumed, not kept. The first phase resets `ended`
// to 0, so turning the flag on later finds nothing to report.
TEST(ScriptFileMovie, WithoutTheNotificationFlagTheEndIsDropped) {
    EndStep e(false);
    ASSERT_TRUE(e.m->ready());
    e.file.ended = 1;
    EXPECT_EQ(e.trackPhase(), 0);
    EXPECT_EQ(e.m->global(e.calls).i, 0);
    EXPECT_EQ(e.file.ended, 0) << "the report is taken all the same";
    // Asking afterwards does not bring back an end that was already reported.
    e.m->script->movieEndPending = 1;
    EXPECT_EQ(e.trackPhase(), 0);
    EXPECT_EQ(e.m->global(e.calls).i, 0);
}

TEST(ScriptFileMovie, TheOpenClosesThePlayingMovieThenOpensTheNewPath) {
    // Sub-code 32 stores the path and 33 opens and plays it, so the name has to come first. 33
    // takes no operands and therefore has no end mark.
    EndStep e(false, [](ScriptAssembler &a) {
        a.stmt(ss::kExtended).u8(kFileMovie).u8(32).pushString("/x/b.mp4").end();
        a.stmt(ss::kExtended).u8(kFileMovie).u8(33);
    });
    // Before the script runs, the file movie stands open and playing once.
    ASSERT_TRUE(e.m->ready());
    ASSERT_TRUE(e.m->marked(e.mark));
    EXPECT_EQ(std::string(fileMovie(*e.m)->path), "/x/b.mp4");
    EXPECT_EQ(e.file.releases, 1) << "the playing movie is closed first";
    EXPECT_EQ(e.file.requests, 1) << "then the new path is opened";
    // QuietMovie's own methods do not touch this count, so the value reflects what the code around
    // them keeps: one open movie, as before the script.
    EXPECT_EQ(e.file.openCount, 1);
    EXPECT_EQ(e.file.state, kMoviePlaying) << "33 plays the file movie";
    // PlayStart would have moved the cast to kMoviePlaying, so an unchanged state shows that 33
    // did not reach it.
    EXPECT_EQ(e.cast.state, kMovieNone) << "and no movie cast";
}

}  // namespace
