// The script machine's ini operations over real files: writes of each kind read back by the
// matching reads, whole-name matching of keys and sections, section removal, and defaults for
// what the file lacks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "tests/content/script/loaded_machine.h"
#include "tests/content/support/empty_content.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::put;
using tavi::test::scratchDir;
using tavi::test::slurp;
using tavi::test::content::emptyContent;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// One code serves two forms: it opens a statement for the writes and the section removal, and
// follows sx::kCall for the open and the reads, which return a value. The byte after it picks the
// operation.
constexpr uint8_t kIniOps = 97;

// Every run builds a new script and a new machine, so only the file on disk carries values from
// one run to the next.
class ScriptIniOps : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratchDir("iniops");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/game.ini";
    }
    void TearDown() override {
        unlink(path_.c_str());
        // rmdir removes only an empty folder, so a test that creates a file besides game.ini has
        // to delete it itself.
        rmdir(dir_.c_str());
    }
    // Opens "game.ini" (relative: joined to the project folder) in slot 0, then runs `emit`.
    void run(const std::function<void(ScriptAssembler &, int out)> &emit, uint16_t outType,
             const std::function<void(const Variant &)> &check) {
        ScriptAssembler a;
        // runMarked sets this to 1 after the emitted statements, so a body that stops early leaves
        // it unset and fails the check below.
        const int mark = a.global("mark", kSvInteger);
        // Starting at -9 means the 0 expected below can only come from the open call.
        const int slot = a.global("slot", kSvInteger, ScriptConst::of(-9));
        const int out = a.global(
            "out", outType, outType == kSvString ? ScriptConst::str("?") : ScriptConst::of(-9));
        const int entry = a.newLabel();
        a.body(entry);
        a.stmt(ss::kSymbol).global(slot).u8(sx::kCall).u8(kIniOps).u8(16);
        // The first end closes the string argument, the second the whole call.
        a.pushString("game.ini").end().end();
        emit(a, out);
        const std::string folder = dir_ + "/";
        // The content is loaded from memory, so the folder is filled in by hand, after loading and
        // before the first statement opens the file.
        auto m = LoadedMachine::runMarked(a, entry, mark, emptyContent(), [&](LoadedMachine &lm) {
            snprintf(lm.player.projectDirectory, sizeof lm.player.projectDirectory, "%s",
                     folder.c_str());
        });
        // A failed ASSERT leaves only this method; the calling test goes on with its next line.
        ASSERT_TRUE(m->ready());
        EXPECT_TRUE(m->marked(mark));
        EXPECT_EQ(m->global(slot).i, 0);
        for (const std::string &e : m->takeErrors()) ADD_FAILURE() << e;
        // The machine is destroyed when run returns, so tests that compare the file's text do so
        // after its release.
        check(m->global(out));
    }
    std::string dir_;
    std::string path_;
};

// Slot 0 is the one run has just opened. The value callback must close its own expression, as
// intOf, textOf and floatOf do.
void write(ScriptAssembler &a, uint8_t sub, const char *section, const char *key,
           const std::function<void(ScriptAssembler &)> &value) {
    a.stmt(kIniOps).u8(sub).intExpr(0).pushString(section).end().pushString(key).end();
    value(a);
}

// Assigns the call's result to the global `out`. The fallback is the call's last argument, and the
// final end closes the call itself.
void read(ScriptAssembler &a, int out, uint8_t sub, const char *section, const char *key,
          const std::function<void(ScriptAssembler &)> &fallback) {
    a.stmt(ss::kSymbol).global(out);
    // A text target takes a mode byte before its expression; number targets do not.
    if (sub == 20) a.u8(0);
    a.u8(sx::kCall).u8(kIniOps).u8(sub).intExpr(0);
    a.pushString(section).end().pushString(key).end();
    fallback(a);
    a.end();
}

auto intOf(int v) {
    return [=](ScriptAssembler &a) { a.intExpr(v); };
}
// The lambda copies the pointer, not the characters, so the text must outlive it; string literals
// do.
auto textOf(const char *t) {
    return [=](ScriptAssembler &a) { a.pushString(t).end(); };
}
auto floatOf(float f) {
    return [=](ScriptAssembler &a) { a.pushFloat(f).end(); };
}

TEST_F(ScriptIniOps, WritesOfEachKindReadBack) {
    run(
        [](ScriptAssembler &a, int) {
            // The 5 is stored as 1, while operation 23 below keeps its number as given.
            write(a, 22, "Opts", "sound", intOf(5));
            write(a, 23, "Opts", "level", intOf(-42));
            write(a, 24, "Opts", "name", textOf("Player One"));
            write(a, 25, "Opts", "speed", floatOf(2.5f));
        },
        kSvInteger, [](const Variant &) {});
    EXPECT_EQ(slurp(path_.c_str()), "[Opts]\nsound=1\nlevel=-42\nname=Player One\nspeed=2.5\n");
    // The names differ in case from those written, so this read also shows that lookup ignores
    // case.
    run([](ScriptAssembler &a, int out) { read(a, out, 19, "OPTS", "Level", intOf(0)); },
        kSvInteger, [](const Variant &out) { EXPECT_EQ(out.i, -42); });
    run([](ScriptAssembler &a, int out) { read(a, out, 18, "opts", "sound", intOf(0)); },
        kSvInteger, [](const Variant &out) { EXPECT_EQ(out.i, 1); });
    run([](ScriptAssembler &a, int out) { read(a, out, 20, "Opts", "name", textOf("")); },
        kSvString, [](const Variant &out) { EXPECT_STREQ(out.text.const_ptr(), "Player One"); });
    run([](ScriptAssembler &a, int out) { read(a, out, 21, "Opts", "speed", floatOf(0)); },
        kSvNumber, [](const Variant &out) { EXPECT_FLOAT_EQ(out.GetFloat(), 2.5f); });
}

TEST_F(ScriptIniOps, WholeNamesAndSectionRemoval) {
    put(path_.c_str(), "[a]\nkeyab=1\n[ab]\nk=2\n[b]\nk=3\n");
    run(
        [](ScriptAssembler &a, int out) {
            // "key" is a prefix of "keyab" and "a" of "ab": neither is taken for the other.
            write(a, 23, "a", "key", intOf(9));
            // Removal takes the whole section, including the key written just before. If "a" also
            // matched "ab", the next read would give its fallback 0 instead of 2.
            a.stmt(kIniOps).u8(26).intExpr(0).pushString("a").end();
            read(a, out, 19, "ab", "k", intOf(0));
        },
        kSvInteger, [](const Variant &out) { EXPECT_EQ(out.i, 2); });
    EXPECT_EQ(slurp(path_.c_str()), "[ab]\nk=2\n[b]\nk=3\n");
    run([](ScriptAssembler &a, int out) { read(a, out, 20, "a", "keyab", textOf("gone")); },
        kSvString, [](const Variant &out) { EXPECT_STREQ(out.text.const_ptr(), "gone"); });
    // "b" is also the tail of "ab", which stands earlier in the file; a match there would give 2
    // instead of 3.
    run([](ScriptAssembler &a, int out) { read(a, out, 19, "b", "k", intOf(0)); }, kSvInteger,
        [](const Variant &out) { EXPECT_EQ(out.i, 3); });
}

}  // namespace
