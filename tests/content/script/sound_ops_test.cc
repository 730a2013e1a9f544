// The sound operations as bytecode over a loaded content whose sounds were made over the
// recording Java side: the sub-opcodes in cast and track form, statement and function, as one
// table with the Java calls each makes; the refusals (missing casts, wrong or 3D-sound tracks,
// sounds without an object), the audio format and levels, and the CD-audio operations. Every row
// ends with the marker, so a row that read a wrong operand count fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "content/bridge/pze_error.h"
#include "content/script/pz_ops_values.h"
#include "tests/content/script/cast_rows.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/script/media_double.h"

namespace {

using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::MediaDouble;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::TrackWriter;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;
using tavi::test::content::rows::castFn;
using tavi::test::content::rows::castSt;

using Emit = std::function<void(ScriptAssembler &)>;

// These constants pick the operand layout as well as the operation: the cast form carries a cast
// number and the track form a score and a track. A row with the wrong layout shifts every byte
// read after it.
constexpr uint8_t kWaveCast = 132;
constexpr uint8_t kTrackProperty = 112;
constexpr uint8_t kTrackWave = 19;
constexpr uint8_t kAudioInfo = 165;
constexpr uint8_t kCDAudio = 88;

// Sounds: cast 0 embedded ("beep"), slot 1 empty, cast 2 whose object the row removes; MIDI cast 0
// (opened as #5 by a row). Tracks of
// score 0: a sound track and a 3D-sound track of cast 0, a cast track, a sound track of a missing
// cast. Java handles: #1 cast 0, #2 track 0, #3 cast 2, #4 track 1.
enum Track { kSoundTrack, kSound3DTrack, kCastTrack, kOrphanTrack, kTracks };

// Builds the body that every row loads: the table sizes come first, then the cast sections, then
// the one score whose tracks refer to those casts by number.
std::string soundsBody() {
    ByteWriter sound;
    sound.u8(0).i32(0).u16(1).u16(1).i32(8000).i32(8000).u16(1).u16(8).u16(0).u16(0).i32(0);
    // The count written ahead of the payload matches its four bytes, so a longer payload needs a
    // new count. The MIDI record below follows the same rule.
    sound.i32(4).raw("abcd");
    ByteWriter midi;
    midi.u8(16).i32(4).u8(32).raw("MThd").u8(255);
    // Three sound slots are declared but only 0 and 2 are filled below. Slot 1 is thus in range
    // yet empty, while cast 9 in the refusal rows lies outside the table; both must raise the same
    // error.
    std::string body = ByteWriter().u8(0xE4).i32(3).u8(0xE5).i32(1).u8(0xEF).i32(1).bytes();
    body += castSection(4, {{0, {castPacket("beep", -1, sound.bytes())}},
                            {2, {castPacket("gone", -1, sound.bytes())}}});
    body += castSection(5, {{0, {castPacket("tune", 0, midi.bytes())}}});
    ScoreWriter s;
    s.tracks(kTracks).name("main").frameKinds(std::string("\x01", 1));
    // Pairs of track type and cast number, in the order of enum Track, because a pair's place here
    // becomes the track number that the rows use. Cast 7 is past the three sound slots, which
    // leaves kOrphanTrack with no sound to act on.
    const int32_t types[kTracks][2] = {{12, 0}, {11, 0}, {4, -1}, {12, 7}};
    for (const auto &[type, cast] : types) {
        TrackWriter t;
        t.parent(-1).length(1).type(type).cast(cast);
        s.track(t.end());
    }
    return body + '\x20' + scoreBlock({s.end()});
}

// Statement form. The value stays null for sub-opcodes without an operand, such as 32 to 34;
// leaving out or adding one by mistake makes the machine read the following bytes out of step,
// which the marker check exposes.
Emit castProc(int cast, int sub, const Emit &value = nullptr) {
    return castSt(kWaveCast, cast, static_cast<uint8_t>(sub), value);
}
Emit castFunc(int cast, int sub, const Emit &more = nullptr) {
    return castFn(kWaveCast, cast, static_cast<uint8_t>(sub), more);
}
// The operands go out in the order score 0, track k, the wave group, the sub-opcode, then the
// value. Capturing by copy matters: the emitters sit in a row table and run long after this call
// has returned.
Emit trackProc(int k, int sub, const Emit &value = nullptr) {
    return [=](ScriptAssembler &a) {
        a.stmt(ss::kExtended).u8(kTrackProperty).intExpr(0).intExpr(k).u8(kTrackWave);
        a.u8(static_cast<uint8_t>(sub));
        if (value) value(a);
    };
}
// Function form of the same operand order, led by the call bytes instead of a statement. It leaves
// the expression open, since run() writes the closing end after it; an end here would close it
// twice.
Emit trackFunc(int k, int sub) {
    return [=](ScriptAssembler &a) {
        a.u8(sx::kCall).u8(241).u8(kTrackProperty).intExpr(0).intExpr(k).u8(kTrackWave);
        a.u8(static_cast<uint8_t>(sub));
    };
}
Emit audioProc(int sub, int v) {
    return [=](ScriptAssembler &a) {
        a.stmt(ss::kExtended).u8(kAudioInfo).u8(static_cast<uint8_t>(sub)).intExpr(v);
    };
}
Emit audioFunc(int sub) {
    return [=](ScriptAssembler &a) {
        a.u8(sx::kCall).u8(241).u8(kAudioInfo).u8(static_cast<uint8_t>(sub));
    };
}
Emit value(int v) {
    return [=](ScriptAssembler &a) { a.intExpr(v); };
}
// Emits x and then y, so nested pairs give a longer sequence in reading order. It serves for whole
// statements and also for the operands of a single statement, as in the four-value MIDI seek.
Emit both(const Emit &x, const Emit &y) {
    return [=](ScriptAssembler &a) {
        x(a);
        y(a);
    };
}

// The defaults describe a run that never happened: with marked false, an outcome returned early
// cannot look like a script that reached its end.
struct Outcome {
    Variant value;
    int32_t result = -1;
    bool marked = false;
    std::vector<std::string> errors;
    std::vector<std::string> calls;
    std::string tune;  // the MIDI piece's temporary file
};

using Prepare = std::function<void(LoadedMachine &, MediaDouble &)>;

// Runs `statements`, then out = <expression> when one is given, then the marker.
Outcome run(const Emit &statements, const Emit &expr = nullptr, uint16_t outType = kSvInteger,
            const Prepare &prepare = nullptr) {
    // Declared before the machine so that it is destroyed after it: the machine's sounds are made
    // over this double, which must still exist while they are torn down.
    MediaDouble media;
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    // The starting values, "?" and -9, differ from the results the rows expect. A function that
    // stored nothing therefore cannot pass for one that stored 0.
    const int out = a.global("out", outType,
                             outType == kSvString ? ScriptConst::str("?") : ScriptConst::of(-9));
    const int entry = a.newLabel();
    a.body(entry);
    if (statements) statements(a);
    if (expr) {
        a.stmt(ss::kSymbol).global(out);
        // A string target takes one more byte between the global and the expression; an integer
        // target does not.
        if (outType == kSvString) a.u8(0);
        expr(a);
        a.end();
    }
    std::string tune;
    auto m = LoadedMachine::runMarked(a, entry, mark, soundsBody(), [&](LoadedMachine &lm) {
        // Set-up that runs on the loaded machine before the script body. The lambda returns
        // nothing, as ASSERT_TRUE requires, and a failed assertion leaves only the lambda, not
        // run() itself.
        ASSERT_TRUE(lm.startTimeline());
        // Cast 2 keeps its record but loses its sound object.
        SOUNDDATA *gone = lm.player.casts2.sounds[2];
        // Release first, then clear the pointer: the rows on cast 2 expect the invalid-operation
        // error for a record without an object, and a stale pointer would send them to a released
        // one.
        lm.player.ReleaseSoundObject(gone->soundObject);
        gone->soundObject = nullptr;
        // The index is the Java handle, so this is the length that the cast length row reads from
        // #1.
        media.sounds[1].duration = 1234;
        // Planted straight in the object, because sub-opcodes 39 and 102 answer from it: their
        // rows expect 1 and no Java call.
        lm.player.casts2.sounds[0]->soundObject->playing = 1;
        lm.player.casts2.sounds[0]->soundObject->third = 1;
        if (prepare) prepare(lm, media);
        tune = lm.player.casts2.midis[0]->tempPath;
        // Must stay last in the set-up. It drops whatever loading, starting and the release above
        // recorded, so that a row's list holds just the calls its script made.
        media.calls.clear();
    });
    Outcome o;
    // An expectation with an early return stands in for an assertion, which cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(m->ready());
    if (!m->ready()) return o;
    o.result = m->result;
    o.value = m->global(out);
    o.marked = m->marked(mark);
    o.errors = m->takeErrors();
    o.calls = media.calls;
    o.tune = tune;
    return o;
}

// Errors and calls are compared as whole lists, in order, so an empty list claims that nothing was
// raised or called. The want field counts only when expr is given.
struct Row {
    const char *name;
    Emit statements;
    Emit expr;  // read into out (an integer) when given
    int want;
    std::vector<uint32_t> errors;
    std::vector<std::string> calls;
};

// Runs each row on a fresh machine and double, so no volume, loop flag or open piece carries over
// and the rows can be reordered freely.
void check(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const Outcome o = run(r.statements, r.expr);
        // An error of the fatal class ends the script there: no marker, a script error.
        bool fatal = false;
        // Fatality is worked out from the errors the row expects, not from those raised. One
        // expected code with the fatal bit turns both the marker and the result expectation
        // around.
        for (uint32_t e : r.errors) fatal = fatal || (e & kScErrFatalBit) != 0;
        EXPECT_EQ(o.marked, !fatal);
        EXPECT_EQ(o.result, fatal ? ERR_SCRIPT : ERR_OK);
        if (r.expr) {
            EXPECT_EQ(static_cast<int>(o.value), r.want);
        }
        EXPECT_EQ(o.errors, LoadedMachine::texts(r.errors));
        // "TUNE" stands for the MIDI piece's temporary file.
        std::vector<std::string> want = r.calls;
        // The path is known only after the run, so the placeholder is filled in here:
        // SoundOpen(TUNE) becomes the call with the real file name. Only the first placeholder in
        // a call is replaced.
        for (std::string &c : want)
            if (size_t at = c.find("TUNE"); at != std::string::npos) c.replace(at, 4, o.tune);
        EXPECT_EQ(o.calls, want);
    }
}

// Whole code words: each has a low bit of its own, such as 0x20 for the cast and 0x8 for the
// track, below shared high bits, among which check() looks for the fatal one.
constexpr uint32_t kCode = 0xE0001000;
constexpr uint32_t kNotImplemented = 0xE0000200;
constexpr uint32_t kInvalidCast = 0x90000020;
constexpr uint32_t kInvalidTrack = 0x90000008;
constexpr uint32_t kInvalidOperation = 0x88000002;

// Most rows write through the statement and read back through the function, so one row covers both
// decoders. The two forms differ on purpose: 96 is accepted as a cast function but refused as a
// cast statement and as a track function, and 19 as a statement is not implemented for a cast but
// a code error for a track.
TEST(ScriptSoundOps, SubOpcodesInCastAndTrackForm) {
    // Script levels run from -10000 to 0 and reach Java as a factor from 0 to 1: -20000 is held at
    // -10000 and sent as 0, 500 is held at 0 and sent as 1, and -1000 becomes 0.287. The loop
    // value is reduced to a flag, so 5 reads back as 1. Reset, sub-opcode 17, returns the user
    // word from 4 to 0 and sends full volume again.
    check({
        {"cast user word", castProc(0, 16, value(7)), castFunc(0, 16), 7, {}, {}},
        {"cast frequency", castProc(0, 35, value(22050)), castFunc(0, 35), 22050, {}, {}},
        {"cast loop", castProc(0, 36, value(5)), castFunc(0, 36), 1, {}, {}},
        {"cast fifth word", castProc(0, 37, value(3)), castFunc(0, 37), 3, {}, {}},
        {"cast volume clamps",
         castProc(0, 38, value(-20000)),
         castFunc(0, 38),
         -10000,
         {},
         {"SoundSetVolume(#1,0)"}},
        {"cast volume above 0",
         castProc(0, 38, value(500)),
         castFunc(0, 38),
         0,
         {},
         {"SoundSetVolume(#1,1)"}},
        {"cast transport",
         both(both(castProc(0, 32), castProc(0, 33)), both(castProc(0, 34), castProc(0, 40))),
         nullptr,
         0,
         {},
         {"SoundPlay(#1)", "SoundStop(#1)", "SoundPause(#1)", "SoundPauseOnly(#1)"}},
        {"cast seek and position",
         castProc(0, 41, value(600)),
         castFunc(0, 41),
         600,
         {},
         {"SoundSeek(#1,600)", "SoundGetPosition(#1)"}},
        {"cast length", nullptr, castFunc(0, 42), 1234, {}, {"SoundGetDuration(#1)"}},
        {"cast playing", nullptr, castFunc(0, 39), 1, {}, {}},
        {"cast third byte", nullptr, castFunc(0, 102), 1, {}, {}},
        {"cast reset",
         both(both(castProc(0, 16, value(4)), castProc(0, 38, value(-700))),
              both(castProc(0, 36, value(1)), castProc(0, 17))),
         castFunc(0, 16),
         0,
         {},
         {"SoundSetVolume(#1,0.424143)", "SoundSetVolume(#1,1)"}},
        {"cast accepted sub-opcodes",
         both(castProc(0, 43, value(1)), castProc(0, 45, value(1))),
         castFunc(0, 43, value(1)),
         0,
         {},
         {}},
        {"cast function 96 accepted", nullptr, castFunc(0, 96), 0, {}, {}},
        {"cast statement 96 refused", castProc(0, 96), nullptr, 0, {kCode}, {}},
        {"cast statement 18 refused", castProc(0, 18), nullptr, 0, {kCode}, {}},
        {"cast function 17 refused", nullptr, castFunc(0, 17), 0, {kCode}, {}},
        {"cast statement 19", castProc(0, 19), nullptr, 0, {kNotImplemented}, {}},
        {"cast function 19", nullptr, castFunc(0, 19), 0, {kCode}, {}},
        {"cast statement unknown", castProc(0, 200), nullptr, 0, {kCode}, {}},
        {"cast function unknown", nullptr, castFunc(0, 201), 0, {kCode}, {}},
        {"track volume",
         trackProc(kSoundTrack, 38, value(-1000)),
         trackFunc(kSoundTrack, 38),
         -1000,
         {},
         {"SoundSetVolume(#2,0.287)"}},
        {"track transport",
         both(trackProc(kSoundTrack, 32), trackProc(kSound3DTrack, 40)),
         nullptr,
         0,
         {},
         {"SoundPlay(#2)", "SoundPauseOnly(#4)"}},
        {"track seek",
         trackProc(kSoundTrack, 41, value(90)),
         trackFunc(kSoundTrack, 41),
         90,
         {},
         {"SoundSeek(#2,90)", "SoundGetPosition(#2)"}},
        {"track 3D groups accepted",
         both(trackProc(kSoundTrack, 48, value(1)), trackProc(kSoundTrack, 84, value(1))),
         trackFunc(kSoundTrack, 67),
         0,
         {},
         {}},
        {"track function 52 refused", nullptr, trackFunc(kSoundTrack, 52), 0, {kCode}, {}},
        {"track statement 19", trackProc(kSoundTrack, 19, value(1)), nullptr, 0, {kCode}, {}},
        {"track function 19", nullptr, trackFunc(kSoundTrack, 19), 0, {kCode}, {}},
        {"track statement 43", trackProc(kSoundTrack, 43, value(1)), nullptr, 0, {kCode}, {}},
        {"track function 96", nullptr, trackFunc(kSoundTrack, 96), 0, {kCode}, {}},
    });
}

// A refusal must still consume its operands, reach no Java call and, in a function, store 0 over
// the initial -9. Where a row has both a statement and a function, each raises its own error,
// hence the doubled codes.
TEST(ScriptSoundOps, Refusals) {
    // With 19 the cast check does not end the decoding: the cast error comes first and the
    // not-implemented error follows. Track number kTracks is 4, one past the last track. A
    // 3D-sound track refuses 37 and the 80 to 84 statements but still takes volume.
    check({
        {"missing cast",
         castProc(1, 38, value(1)),
         castFunc(9, 16),
         0,
         {kInvalidCast, kInvalidCast},
         {}},
        {"missing cast with 19", castProc(1, 19), nullptr, 0, {kInvalidCast, kNotImplemented}, {}},
        {"cast without a sound object",
         castProc(2, 38, value(1)),
         castFunc(2, 16),
         0,
         {kInvalidOperation, kInvalidOperation},
         {}},
        {"cast without a sound object, 19",
         castProc(2, 19),
         nullptr,
         0,
         {kInvalidOperation, kNotImplemented},
         {}},
        {"cast track after its value",
         trackProc(kCastTrack, 38, value(1)),
         nullptr,
         0,
         {kInvalidTrack},
         {}},
        {"track without a sound",
         trackProc(kOrphanTrack, 38, value(1)),
         trackFunc(kOrphanTrack, 38),
         0,
         {kInvalidOperation, kInvalidOperation},
         {}},
        {"no such track",
         trackProc(kTracks, 38, value(1)),
         trackFunc(kTracks, 38),
         0,
         {kInvalidTrack, kInvalidTrack},
         {}},
        {"3D fifth word",
         trackProc(kSound3DTrack, 37, value(1)),
         trackFunc(kSound3DTrack, 37),
         0,
         {kInvalidOperation, kInvalidOperation},
         {}},
        {"3D statement 80-84",
         both(trackProc(kSound3DTrack, 80, value(1)), trackProc(kSound3DTrack, 84, value(1))),
         trackFunc(kSound3DTrack, 83),
         0,
         {kInvalidOperation, kInvalidOperation, kInvalidOperation},
         {}},
        {"3D function 84 is only undefined", nullptr, trackFunc(kSound3DTrack, 84), 0, {kCode}, {}},
        {"3D volume allowed",
         trackProc(kSound3DTrack, 38, value(-10000)),
         trackFunc(kSound3DTrack, 38),
         -10000,
         {},
         {"SoundSetVolume(#4,0)"}},
    });
}

// Calls run() directly because check() reads integers only. Sub-opcode 18 exists just as a
// function; its statement form is refused in the table above.
TEST(ScriptSoundOps, CastNameAndEmptyResults) {
    const Outcome name = run(nullptr, castFunc(0, 18), kSvString);
    EXPECT_TRUE(name.marked);
    EXPECT_EQ(pzops::textOf(name.value), "beep");
    // Slot 1 has no record, so the read raises the cast error, yet the marker must still be
    // reached: the script goes on after it.
    const Outcome missing = run(nullptr, castFunc(1, 18), kSvString);
    EXPECT_TRUE(missing.marked);
    EXPECT_EQ(pzops::textOf(missing.value), "");
    EXPECT_EQ(missing.errors, LoadedMachine::texts({kInvalidCast}));
}

TEST(ScriptSoundOps, AudioFormatAndLevels) {
    // Unsupported values leave the setting as it was: 22050 on a fresh machine still reads 0, and
    // 3 channels after 2 still reads 2. The levels are clamped instead, so -20000 reads -10000 and
    // 50 reads 0. Sub-opcodes 15 and 21 lie just outside the known 16 to 20.
    check({
        {"rate 22050 ignored", audioProc(18, 22050), audioFunc(18), 0, {}, {}},
        {"rate 44100", audioProc(18, 44100), audioFunc(18), 44100, {}, {}},
        {"bits 12 ignored, 8 taken",
         both(audioProc(16, 12), audioProc(16, 8)),
         audioFunc(16),
         8,
         {},
         {}},
        {"channels", both(audioProc(17, 2), audioProc(17, 3)), audioFunc(17), 2, {}, {}},
        {"first level clamps low", audioProc(19, -20000), audioFunc(19), -10000, {}, {}},
        {"second level clamps high", audioProc(20, 50), audioFunc(20), 0, {}, {}},
        {"unknown statement", audioProc(21, 1), nullptr, 0, {kCode}, {}},
        {"unknown function", nullptr, audioFunc(15), 0, {kCode}, {}},
    });
}

TEST(ScriptSoundOps, CDAudioIsNotAvailable) {
    // The statement is the bare opcode and raises one error. The function form carries a further
    // byte and raises two, in this order, and its result is still stored as 0.
    check({
        {"statement",
         [](ScriptAssembler &a) { a.stmt(ss::kExtended).u8(kCDAudio); },
         nullptr,
         0,
         {kNotImplemented},
         {}},
        {"function",
         nullptr,
         [](ScriptAssembler &a) { a.u8(sx::kCall).u8(241).u8(kCDAudio).u8(16); },
         0,
         {kNotImplemented, kCode},
         {}},
    });
}

// These codes follow the extended-statement byte directly, with no cast number in front. Only
// statements that name a cast, such as 64 and 80, carry one, as their operand.
Emit midi(int sub, const Emit &operands = nullptr) {
    return [=](ScriptAssembler &a) {
        a.stmt(ss::kExtended).u8(static_cast<uint8_t>(sub));
        if (operands) operands(a);
    };
}

TEST(ScriptSoundOps, MidiStatementsDriveTheMidiSound) {
    // Opens MIDI cast 0. Rows that go on to use the piece must begin with it, since each has its
    // own machine; the handle is #5 because loading has already used #1 to #4.
    const Emit open = midi(64, value(0));
    // The seek takes four operands and its last two make up the position here: 1 and 500 give 1 *
    // 1000 + 500 = 1500. Code 80 works on a wave cast instead, stopping #1 before playing it, and
    // refuses cast 2, which has no sound object. MIDI cast 3 is beyond the single slot.
    check({
        {"open, play, stop, close",
         both(both(open, midi(65)), both(midi(67), midi(71))),
         nullptr,
         0,
         {},
         {"SoundOpen(TUNE)", "SoundPlay(#5)", "SoundStop(#5)", "SoundClose(#5)"}},
        {"loop on and seek 1:500",
         both(both(open, midi(70, [](ScriptAssembler &a) { a.u8(sx::kTrue).end(); })),
              midi(72, both(both(value(0), value(0)), both(value(1), value(500))))),
         nullptr,
         0,
         {},
         {"SoundOpen(TUNE)", "SoundSetLoop(#5,1)", "SoundSeek(#5,1500)"}},
        {"volume",
         both(open, midi(79, value(-1000))),
         nullptr,
         0,
         {},
         {"SoundOpen(TUNE)", "SoundSetVolume(#5,0.287)"}},
        {"no MIDI cast", midi(64, value(3)), nullptr, 0, {kInvalidCast}, {}},
        {"a wave cast restarts",
         midi(80, value(0)),
         nullptr,
         0,
         {},
         {"SoundStop(#1)", "SoundPlay(#1)"}},
        {"a wave cast without a sound", midi(80, value(2)), nullptr, 0, {kInvalidOperation}, {}},
    });
}

}  // namespace
