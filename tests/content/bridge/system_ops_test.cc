// The system operations as bytecode over a loaded content: the message box through the callback
// object, the file utilities in a scratch project folder, and the refused desktop operations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/base/pze_instance.h"
#include "content/bridge/pze_system_ops.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/support/empty_content.h"
#include "tests/content/support/andr_func_stub.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::put;
using tavi::test::scratchDir;
using tavi::test::slurp;
using tavi::test::content::AndrFuncStub;
using tavi::test::content::emptyContent;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// Assembles short scripts around one system operation, runs them on a loaded machine and checks
// the script global they assign, the errors they raise and what changed on disk. The path goes
// through run(): it declares the globals, lets an Emit function write the operation, sets the
// project folder and collects the results. fileFunc() builds such Emit functions for the file
// utilities from a sub-operation number and an operand maker. The copy-error and MatchMode tests
// call the bridge functions directly, without a script.
constexpr uint8_t kFileUtils = 154;
constexpr uint8_t kExtendedFunc = 241;

class RecordingCallbacks : public AndrFuncStub {
  public:
    int MessageBox(const char *text) override {
        // Stored as a std::string, so the recorded text does not depend on the caller's buffer
        // after the call.
        boxes.push_back(text);
        return 0;
    }
    std::vector<std::string> boxes;
};

using Emit = std::function<void(ScriptAssembler &, int out)>;

class SystemOps : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratchDir("sysops");
        ASSERT_FALSE(dir_.empty());
        instance_ = std::make_unique<PZE_INSTANCE>();
        instance_->callbacks = &callbacks_;
        // Set without a trailing slash, because the temporary directory operation is expected to
        // add one to its answer.
        snprintf(instance_->tempDir, sizeof instance_->tempDir, "%s/tmp", dir_.c_str());
        SetThreadGlobals(instance_.get());
    }
    void TearDown() override {
        // The instance belongs to the fixture and is freed with it, so the thread must stop
        // pointing at it first.
        SetThreadGlobals(nullptr);
        ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
    // Runs `emit` with the project folder at the scratch directory; the value of `out` after it.
    Variant run(const Emit &emit, uint16_t outType, bool expectMarked = true) {
        ScriptAssembler a;
        // Shows whether the script got past the emitted operation. One that raises an error leaves
        // the mark unset, which the tests of refused operations ask for with expectMarked false.
        const int mark = a.global("mark", kSvInteger);
        // Starts at "?" or -9, so an out that was never assigned is not taken for an empty text, a
        // 0 or a false.
        const int out = a.global(
            "out", outType, outType == kSvString ? ScriptConst::str("?") : ScriptConst::of(-9));
        const int entry = a.newLabel();
        a.body(entry);
        emit(a, out);
        const std::string folder = dir_ + "/";
        auto m = LoadedMachine::runMarked(a, entry, mark, emptyContent(), [&](LoadedMachine &lm) {
            snprintf(lm.player.projectDirectory, sizeof lm.player.projectDirectory, "%s",
                     folder.c_str());
        });
        EXPECT_TRUE(m->ready());
        EXPECT_EQ(m->marked(mark), expectMarked);
        // Replaces the errors of the previous run, so a test must compare errors_ before it calls
        // run() again.
        errors_ = m->takeErrors();
        if (expectMarked) {
            // A run meant to succeed turns each script error into a test failure; otherwise the
            // caller compares errors_ itself.
            for (const std::string &e : errors_) ADD_FAILURE() << e;
        }
        return m->global(out);
    }
    std::string at(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;
    RecordingCallbacks callbacks_;
    std::unique_ptr<PZE_INSTANCE> instance_;
    std::vector<std::string> errors_;
};

// out = file utility (booleans land in an integer target as 0 or 1) `sub` with the operands `ops`
// emits.
Emit fileFunc(uint8_t sub, uint16_t outType, const std::function<void(ScriptAssembler &)> &ops) {
    // Captured by copy because the lambda runs after fileFunc has returned, when references to its
    // parameters could dangle.
    return [=](ScriptAssembler &a, int out) {
        a.stmt(ss::kSymbol).global(out);
        // A text target takes a mode byte before its expression; number targets do not.
        if (outType == kSvString) a.u8(0);
        // The order is fixed: call opcode, function number, sub-operation, then the operands, each
        // closed by its own end, and last the end that closes the whole expression.
        a.u8(sx::kCall).u8(kFileUtils).u8(sub);
        ops(a);
        a.end();
    };
}

auto text(const std::string &t) {
    return [=](ScriptAssembler &a) { a.pushString(t).end(); };
}
auto none() {
    return [](ScriptAssembler &) {};
}
auto copyOps(const std::string &from, const std::string &to, bool failIfExists) {
    return [=](ScriptAssembler &a) {
        // Operands go source, destination, then the flag that refuses an existing destination.
        a.pushString(from).end().pushString(to).end();
        a.u8(failIfExists ? sx::kTrue : sx::kFalse).end();
    };
}

TEST_F(SystemOps, MessageBoxReachesTheCallbackObject) {
    run([](ScriptAssembler &a, int) { a.stmt(66).pushString("Hello box").end(); }, kSvInteger);
    EXPECT_EQ(callbacks_.boxes, std::vector<std::string>{"Hello box"});
}

TEST_F(SystemOps, RefusedOperationsRaiseNotImplemented) {
    struct Row {
        const char *name;
        Emit emit;
    } rows[] = {
        {"open dialog statement", [](ScriptAssembler &a, int) { a.stmt(64); }},
        {"joystick statement", [](ScriptAssembler &a, int) { a.stmt(177); }},
        {"library call statement", [](ScriptAssembler &a, int) { a.stmt(248); }},
        {"window list statement", [](ScriptAssembler &a, int) { a.stmt(121); }},
        {"display transform statement", [](ScriptAssembler &a, int) { a.stmt(240).u8(51); }},
        {"joystick count",
         [](ScriptAssembler &a, int out) {
             a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(181).end();
         }},
        {"joystick function",
         [](ScriptAssembler &a, int out) {
             a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(177).end();
         }},
        {"display information",
         [](ScriptAssembler &a, int out) {
             a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(kExtendedFunc).u8(162).end();
         }},
        {"save dialog function",
         [](ScriptAssembler &a, int out) {
             a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(65).end();
         }},
    };
    const auto refused = LoadedMachine::texts({kScErrNotImplemented});
    // Pins the wording itself; without it the rows would only compare the message table with
    // itself.
    ASSERT_EQ(refused, std::vector<std::string>{"Function is not implement."});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        run(row.emit, kSvInteger, false);
        EXPECT_EQ(errors_, refused);
    }
}

TEST_F(SystemOps, MakeDirectoriesAndTestThem) {
    // Relative paths join the project folder; backslashes are separators.
    EXPECT_EQ(run(fileFunc(16, kSvInteger, text("a\\b/c")), kSvInteger).i, 0);
    EXPECT_TRUE(run(fileFunc(17, kSvInteger, text(at("a/b/c"))), kSvInteger).i);
    // The directory was made by the first call, so making it again answers -1 where success
    // answers 0.
    EXPECT_EQ(run(fileFunc(16, kSvInteger, text("a/b/c")), kSvInteger).i, -1);
    // Parents that exist: only the last level is made. A trailing '/' names the same level.
    EXPECT_EQ(run(fileFunc(16, kSvInteger, text(at("a/b/d/"))), kSvInteger).i, 0);
    EXPECT_TRUE(run(fileFunc(17, kSvInteger, text("a/b/d")), kSvInteger).i);
    put(at("plain").c_str(), "x");
    // An existing plain file gets the same answer as a missing path: the test is for directories,
    // not for existence.
    EXPECT_FALSE(run(fileFunc(17, kSvInteger, text("plain")), kSvInteger).i);
    EXPECT_FALSE(run(fileFunc(17, kSvInteger, text("missing")), kSvInteger).i);
    // The temporary directory with its separator, and the root.
    EXPECT_STREQ(run(fileFunc(19, kSvString, none()), kSvString).text.const_ptr(),
                 (dir_ + "/tmp/").c_str());
    EXPECT_TRUE(run(fileFunc(17, kSvInteger, text("/")), kSvInteger).i);
    for (uint8_t sub : {18, 23, 24, 69, 70}) {
        EXPECT_STREQ(run(fileFunc(sub, kSvString, none()), kSvString).text.const_ptr(), "");
    }
}

TEST_F(SystemOps, DeleteAndRemove) {
    put(at("f").c_str(), "x");
    ASSERT_EQ(mkdir(at("d").c_str(), 0700), 0);
    EXPECT_TRUE(run(fileFunc(22, kSvInteger, text("f")), kSvInteger).i);
    EXPECT_NE(access(at("f").c_str(), F_OK), 0);
    EXPECT_FALSE(run(fileFunc(22, kSvInteger, text("f")), kSvInteger).i);
    // Sub-operation 22 deletes files but not directories, so "d" is still there for 26 to remove
    // on the next line.
    EXPECT_FALSE(run(fileFunc(22, kSvInteger, text("d")), kSvInteger).i);
    EXPECT_TRUE(run(fileFunc(26, kSvInteger, text("d")), kSvInteger).i);
    EXPECT_FALSE(run(fileFunc(26, kSvInteger, text("d")), kSvInteger).i);
}

TEST_F(SystemOps, UnknownSubOpcodeIsACodeError) {
    // An unassigned sub-operation raises the code error, which scripts can tell from the "not
    // implemented" error of the refused operations.
    run(fileFunc(20, kSvInteger, none()), kSvInteger, false);
    EXPECT_EQ(errors_, LoadedMachine::texts({kScErrCode}));
    EXPECT_EQ(errors_, std::vector<std::string>{"Script code is not defined."});
}

TEST_F(SystemOps, CopiesExactly) {
    // Not a multiple of the copy block, with every byte value.
    std::string data;
    // As 7 is odd, i * 7 passes through all 256 byte values in every 256 steps; i = 37 gives 259,
    // stored as 3. Zero bytes and line ends are among them, so a copy that treats the data as text
    // would show.
    for (int i = 0; i < 10000; ++i) data.push_back(static_cast<char>(i * 7));
    put(at("src").c_str(), data);
    struct Row {
        const char *name;
        const char *before;  // the destination's contents before, null for none
        bool failIfExists;
        bool copied;
    } rows[] = {
        {"new destination", nullptr, true, true},
        {"overwritten", "old", false, true},
        {"kept when it exists", "old", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without a destination. The result is ignored because on the first row
        // there is nothing to remove.
        unlink(at("dst").c_str());
        if (row.before != nullptr) put(at("dst").c_str(), row.before);
        EXPECT_EQ(
            run(fileFunc(21, kSvInteger, copyOps("src", at("dst"), row.failIfExists)), kSvInteger)
                    .i != 0,
            row.copied);
        // The null "before" belongs to a row that copies, so the string is never built from a null
        // pointer.
        EXPECT_EQ(slurp(at("dst").c_str()), row.copied ? data : std::string(row.before));
    }
    EXPECT_FALSE(run(fileFunc(21, kSvInteger, copyOps("nosuch", "dst2", false)), kSvInteger).i);
    // A missing source must be noticed before the destination is created, or else the destination
    // has to be removed again.
    EXPECT_NE(access(at("dst2").c_str(), F_OK), 0);
}

TEST_F(SystemOps, CopyOntoItselfFailsAndKeepsTheFile) {
    put(at("same").c_str(), "keep me");
    // A hard link gives the same file a second name, so comparing paths would not reveal it.
    // Opening the destination for truncation would then empty the source before it is read.
    ASSERT_EQ(link(at("same").c_str(), at("alias").c_str()), 0);
    // A relative source and an absolute destination that name one file once the project folder is
    // joined.
    EXPECT_FALSE(run(fileFunc(21, kSvInteger, copyOps("same", at("same"), false)), kSvInteger).i);
    EXPECT_FALSE(run(fileFunc(21, kSvInteger, copyOps("same", "alias", false)), kSvInteger).i);
    EXPECT_EQ(slurp(at("same").c_str()), "keep me");
}

TEST_F(SystemOps, CopyReadErrorRemovesThePartialDestination) {
    // A directory opens for reading but cannot be read.
    ASSERT_EQ(mkdir(at("dir").c_str(), 0700), 0);
    // The failure comes at the first read, after the open succeeded, so an output file may already
    // exist and must be gone afterwards. The paths are absolute because no script supplies a
    // project folder here.
    EXPECT_FALSE(CopyScriptFile(at("dir").c_str(), at("out").c_str(), false));
    EXPECT_NE(access(at("out").c_str(), F_OK), 0);
    // A destination that cannot be created.
    put(at("src").c_str(), "x");
    // The parent directory "none" does not exist, so creating the destination fails.
    EXPECT_FALSE(CopyScriptFile(at("src").c_str(), at("none/out").c_str(), false));
}

TEST(MatchMode, DirectoriesAndWritableEntries) {
    // The attributes permit, they do not demand. A directory matches only with the directory flag
    // and an entry without write permission only with the read-only flag, so a 0555 directory
    // needs both. A writable regular file matches even when just the directory flag is given.
    struct Row {
        mode_t mode;
        uint32_t attributes;
        bool matches;
    } rows[] = {
        {S_IFREG | 0644, 0, true},
        {S_IFREG | 0444, 0, false},
        {S_IFREG | 0444, kFileAttributeReadOnly, true},
        {S_IFDIR | 0755, 0, false},
        {S_IFDIR | 0755, kFileAttributeDirectory, true},
        {S_IFDIR | 0555, kFileAttributeDirectory, false},
        {S_IFDIR | 0555, kFileAttributeDirectory | kFileAttributeReadOnly, true},
        {S_IFREG | 0200, kFileAttributeDirectory, true},
    };
    for (const Row &row : rows) {
        // Zeroed so that the mode is the one field that differs between rows.
        struct stat status = {};
        status.st_mode = row.mode;
        EXPECT_EQ(MatchMode(&status, row.attributes), row.matches)
            << std::oct << row.mode << " " << row.attributes;
    }
}

}  // namespace
