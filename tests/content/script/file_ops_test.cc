// The script's files as bytecode over a loaded content whose project folder is a scratch folder:
// relative names land in the folder, opening a write file closes the one before, whole-array and
// single-element reads and writes, index refusals, existence tests and names that do not fit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/content/script/loaded_machine.h"

namespace {

using tavi::test::content::ByteWriter;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// Each test assembles a script, runs it through run(), which points the player's projectDirectory
// at a temporary folder made for that test, and then compares script globals with the bytes on
// disk. put() seeds a file before the run and contents() reads one back after it. Tests read
// globals through the machine that run() returns, so they hold on to it until the last check. The
// numbered statements work as a set: 49 opens a write file and 53 writes to it, 48 opens a read
// file and 52 reads from it.
class ScriptFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so this must be a writable array; afterwards it
        // holds the real folder name.
        char pattern[] = "/tmp/script_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = std::string(pattern) + "/";
    }
    void TearDown() override {
        // rmdir removes only an empty folder, so a test that creates a file under a new name must
        // add that name here. Names that a test did not create just make unlink fail, which is
        // ignored.
        for (const char *name : {"save.txt", "a.txt", "b.txt", "in.txt"})
            unlink((dir_ + name).c_str());
        rmdir(dir_.c_str());
    }

    std::unique_ptr<LoadedMachine> run(ScriptAssembler &a, int entry, int mark) {
        const std::string dir = dir_;
        auto m = LoadedMachine::runMarked(
            a, entry, mark, ByteWriter().u8(0xEF).i32(0).bytes(), [dir](LoadedMachine &lm) {
                snprintf(lm.player.projectDirectory, sizeof lm.player.projectDirectory, "%s",
                         dir.c_str());
            });
        // EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns the machine.
        EXPECT_TRUE(m->ready());
        EXPECT_TRUE(m->marked(mark));
        return m;
    }

    std::string contents(const std::string &name) const {
        // Binary mode keeps "\r\n" as written. A missing file gives an empty string, not an error.
        std::ifstream in(dir_ + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void put(const std::string &name, const std::string &text) const {
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before a script opens it.
        std::ofstream(dir_ + name, std::ios::binary) << text;
    }

    std::string dir_;
};

TEST_F(ScriptFiles, ARelativeWriteFileLandsInTheProjectFolder) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int opened = a.global("opened", kSvInteger, ScriptConst::of(-9));
    const int f = a.global("f", kSvNumber, ScriptConst::num(0.5));
    const int i = a.global("i", kSvInteger, ScriptConst::of(1));
    const int entry = a.newLabel();
    a.body(entry);
    // The call form yields the open's result. The first end() closes the name argument, the second
    // the expression assigned to opened, whose starting -9 shows that the 1 came from the call.
    a.stmt(ss::kSymbol).global(opened).u8(sx::kCall).u8(49).pushString("save.txt").end().end();
    a.stmt(53).global(f);
    a.stmt(53).global(i);
    a.stmt(ss::kCloseWrite);
    auto m = run(a, entry, mark);
    EXPECT_EQ(m->global(opened).i, 1);
    EXPECT_EQ(contents("save.txt"), "0.5\r\n1\r\n");
}

TEST_F(ScriptFiles, OpeningAWriteFileClosesTheOneBefore) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int i = a.global("i", kSvInteger, ScriptConst::of(7));
    const int entry = a.newLabel();
    a.body(entry);
    a.stmt(49).pushString("a.txt").end();
    a.stmt(53).global(i);
    // No close statement stands between the two opens, so the 7 is complete on disk only if this
    // open closes a.txt.
    a.stmt(49).pushString("b.txt").end();
    auto m = run(a, entry, mark);
    // a.txt is closed and complete while b.txt is still open.
    EXPECT_EQ(contents("a.txt"), "7\r\n");
    EXPECT_NE(m->script->writeFile, nullptr);
}

TEST_F(ScriptFiles, ArrayReadsAndWrites) {
    // The array's bound of 3 gives four elements, 0 to 3. Index -1 means the whole array, while 4
    // and -2 are refused with kScErrArrayIndex and leave it untouched. In the first case 5 and 6
    // are stored, the third read meets the end of the file, and elements 2 and 3 keep their 3 and
    // 4 with no error raised.
    struct Case {
        const char *name;
        std::string input;
        int index;
        std::vector<int> want;
        std::vector<std::string> errors;
    } cases[] = {
        {"a whole array stops at the first failed read", "5\r\n6\r\n", -1, {5, 6, 3, 4}, {}},
        {"one element", "9\r\n", 2, {1, 2, 9, 4}, {}},
        {"index 4", "9\r\n", 4, {1, 2, 3, 4}, LoadedMachine::texts({kScErrArrayIndex})},
        {"index -2", "9\r\n", -2, {1, 2, 3, 4}, LoadedMachine::texts({kScErrArrayIndex})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put("in.txt", c.input);
        ScriptAssembler a;
        const int mark = a.global("mark", kSvInteger);
        const int arr = a.globalArray(
            "v", kSvInteger, 3,
            {ScriptConst::of(1), ScriptConst::of(2), ScriptConst::of(3), ScriptConst::of(4)});
        const int entry = a.newLabel();
        a.body(entry);
        a.stmt(48).pushString("in.txt").end();
        a.stmt(52).global(arr).intExpr(c.index);
        a.stmt(ss::kCloseRead);
        auto m = run(a, entry, mark);
        std::vector<int> got(m->global(arr).array->words, m->global(arr).array->words + 4);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(m->takeErrors(), c.errors);
    }
}

TEST_F(ScriptFiles, AWholeArrayIsWrittenInElementOrder) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int arr = a.globalArray(
        "v", kSvNumber, 2, {ScriptConst::num(0.25), ScriptConst::num(2), ScriptConst::num(-1)});
    const int entry = a.newLabel();
    a.body(entry);
    a.stmt(49).pushString("a.txt").end();
    // Index -1 writes 0.25, 2 and -1; the next statement appends element 1 again, hence the second
    // 2 at the end.
    a.stmt(53).global(arr).intExpr(-1);
    a.stmt(53).global(arr).intExpr(1);
    a.stmt(ss::kCloseWrite);
    auto m = run(a, entry, mark);
    EXPECT_EQ(contents("a.txt"), "0.25\r\n2\r\n-1\r\n2\r\n");
}

TEST_F(ScriptFiles, ExistenceAndNamesThatDoNotFit) {
    put("in.txt", "x");
    // Code 54 tests for existence and 48 opens a read file; both answer 1 or 0. The 1100-character
    // names check that a path too long for its buffer is answered with 0.
    struct Case {
        const char *name;
        uint8_t code;
        std::string path;
        int want;
    } cases[] = {
        {"a relative name that exists", 54, "in.txt", 1},
        {"a missing name", 54, "none.txt", 0},
        {"an absolute name", 54, "", 1},
        {"a joined name that does not fit", 54, std::string(1100, 'n'), 0},
        {"a read file that does not fit", 48, std::string(1100, 'n'), 0},
        {"a read file that is missing", 48, "none.txt", 0},
    };
    // The absolute path is known only once SetUp has made the folder, so the third row is filled
    // in here; reordering the rows means changing this index.
    cases[2].path = dir_ + "in.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAssembler a;
        const int mark = a.global("mark", kSvInteger);
        const int out = a.global("out", kSvInteger, ScriptConst::of(-9));
        const int entry = a.newLabel();
        a.body(entry);
        a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(c.code).pushString(c.path).end().end();
        auto m = run(a, entry, mark);
        EXPECT_EQ(m->global(out).i, c.want);
    }
}

}  // namespace
