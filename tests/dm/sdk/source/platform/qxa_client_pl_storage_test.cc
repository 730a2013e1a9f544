// Tests of the storage files and the update-package file: names and overrides, atomic rewrite
// through the temporary file (commit, no commit, failed rename, a writer killed half-way), the
// order of the calls that make a commit durable, line reading in pieces, whole-file loading, and
// the package writer's in-order chunks.
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "dm/sdk/source/pkg/util/logger.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/file_ops_recorder.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

// The firmware-update client's package path as the engine sees it; null means "no client".
namespace {
const char *g_clientPath = nullptr;
}
extern "C" __attribute__((visibility("default"))) const char *getDPFileName(void) {
    return g_clientPath != nullptr ? g_clientPath : "";
}

namespace {

using tavi::test::LogCapture;

using tavi::test::put;
using tavi::test::slurp;

bool exists(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

mode_t modeOf(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? (st.st_mode & 0777) : 0;
}

class Storage : public testing::Test {
  protected:
    void SetUp() override {
        // Each case works in a directory of its own inside the program's temporary directory.
        ::umask(0);
        ASSERT_NE(getcwd(home, sizeof home), nullptr);
        std::string dir = testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);  // death tests re-enter
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);
        QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE);
        g_QXATreeFile = g_QXAConfigFile = g_QXAResumeFile = nullptr;
        g_clientPath = nullptr;
        cap.clear();
    }
    void TearDown() override {
        tavi::test::allocFaults().disarm();
        QXA_UTL_Logger_term();
        ASSERT_EQ(::chdir(home), 0);
    }

    // Writes text as the new contents of a type and closes with the commit flag.
    uint16_t rewrite(int32_t type, const std::string &text, bool commit) {
        QXA_Client_PL_Storage *s = nullptr;
        uint16_t r = QXA_Client_PL_Storage_open(&s, type, QXA_CLIENT_PL_STORAGE_WRITE);
        if (r != 0) return r;
        r = QXA_Client_PL_Storage_write(s, text.data(), static_cast<uint32_t>(text.size()));
        EXPECT_EQ(r, 0);
        return QXA_Client_PL_Storage_close(s, commit);
    }

    LogCapture cap;
    char home[4096];
};

TEST_F(Storage, NamesDefaultsAndOverrides) {
    EXPECT_STREQ(QXA_Client_PL_Storage_getFileName(0), "tree.xml");
    EXPECT_STREQ(QXA_Client_PL_Storage_getFileName(1), "reg.conf");
    EXPECT_STREQ(QXA_Client_PL_Storage_getFileName(2), "dlresume.dat");
    EXPECT_EQ(QXA_Client_PL_Storage_getFileName(3), nullptr);
    EXPECT_EQ(QXA_Client_PL_Storage_getFileName(-1), nullptr);
    g_QXATreeFile = "";  // empty override: the default stays
    EXPECT_STREQ(QXA_Client_PL_Storage_getFileName(0), "tree.xml");
    g_QXATreeFile = "my/tree.xml";
    EXPECT_STREQ(QXA_Client_PL_Storage_getFileName(0), "my/tree.xml");

    QXA_Client_PL_Storage *s = reinterpret_cast<QXA_Client_PL_Storage *>(1);
    EXPECT_EQ(QXA_Client_PL_Storage_open(&s, 3, QXA_CLIENT_PL_STORAGE_READ), kQxaBadArgument);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(QXA_Client_PL_Storage_openByName(&s, nullptr, QXA_CLIENT_PL_STORAGE_READ),
              kQxaBadArgument);

    // A name whose temporary name would be cut is refused instead of renaming a wrong file.
    std::string longName(508, 'n');
    g_QXAResumeFile = longName.c_str();
    EXPECT_EQ(QXA_Client_PL_Storage_open(&s, 2, QXA_CLIENT_PL_STORAGE_WRITE), kQxaBadArgument);
    EXPECT_EQ(s, nullptr);
}

TEST_F(Storage, CommitReplacesWithTheOldModeAndNoCommitKeepsTheOldFile) {
    // The registry holds credentials: an older, more open file is replaced by a private one.
    put("reg.conf", "old\n");
    ASSERT_EQ(::chmod("reg.conf", 0644), 0);
    QXA_Client_PL_Storage *s = nullptr;
    ASSERT_EQ(QXA_Client_PL_Storage_open(&s, 1, QXA_CLIENT_PL_STORAGE_WRITE), 0);
    EXPECT_STREQ(s->tempPath, "reg.conf.new");
    EXPECT_EQ(modeOf("reg.conf.new"), 0600u);
    ASSERT_EQ(QXA_Client_PL_Storage_write(s, "new\n", 4), 0);
    EXPECT_EQ(slurp("reg.conf"), "old\n");
    EXPECT_EQ(QXA_Client_PL_Storage_close(s, true), 0);
    EXPECT_EQ(slurp("reg.conf"), "new\n");
    EXPECT_EQ(modeOf("reg.conf"), 0600u);
    EXPECT_FALSE(exists("reg.conf.new"));

    // The resume record names the download: private too, whatever mode the old file had.
    put("dlresume.dat", "old");
    ASSERT_EQ(::chmod("dlresume.dat", 0640), 0);
    EXPECT_EQ(rewrite(2, "new", true), 0);
    EXPECT_EQ(modeOf("dlresume.dat"), 0600u);
    ASSERT_EQ(::unlink("dlresume.dat"), 0);

    // Without commit the temporary file stays and the real file is unchanged.
    put("tree.xml", "<old/>");
    EXPECT_EQ(rewrite(0, "<new/>", false), 0);
    EXPECT_EQ(slurp("tree.xml"), "<old/>");
    EXPECT_EQ(slurp("tree.xml.new"), "<new/>");

    // A new file is private; a stale, more open temporary file is made private too.
    put("dlresume.dat.new", "stale stale stale");
    ASSERT_EQ(::chmod("dlresume.dat.new", 0666), 0);
    ASSERT_EQ(QXA_Client_PL_Storage_open(&s, 2, QXA_CLIENT_PL_STORAGE_WRITE), 0);
    EXPECT_EQ(modeOf("dlresume.dat.new"), 0600u);
    EXPECT_EQ(slurp("dlresume.dat.new"), "");  // truncated
    EXPECT_EQ(QXA_Client_PL_Storage_close(s, true), 0);
    EXPECT_EQ(modeOf("dlresume.dat"), 0600u);

    // Opening by name writes the path itself.
    ASSERT_EQ(QXA_Client_PL_Storage_openByName(&s, "plain", QXA_CLIENT_PL_STORAGE_WRITE), 0);
    EXPECT_EQ(s->tempPath, nullptr);
    EXPECT_EQ(QXA_Client_PL_Storage_write(s, "xy", 2), 0);
    EXPECT_EQ(QXA_Client_PL_Storage_close(s, true), 0);
    EXPECT_EQ(slurp("plain"), "xy");
    EXPECT_EQ(modeOf("plain"), 0600u);
}

TEST_F(Storage, FailedOpenAndRenameKeepTheOldFile) {
    // The temporary path is taken by a directory: the open fails and says which path it tried.
    put("tree.xml", "<old/>");
    ASSERT_EQ(::mkdir("tree.xml.new", 0700), 0);
    EXPECT_EQ(rewrite(0, "<new/>", true), kQxaStorageOpen);
    EXPECT_TRUE(cap.contains("Cannot open file 'tree.xml.new' for writing ("));
    EXPECT_EQ(slurp("tree.xml"), "<old/>");
    ASSERT_EQ(::rmdir("tree.xml.new"), 0);

    // The real path is a non-empty directory: the rename fails, the new contents stay complete in
    // the temporary file.
    ASSERT_EQ(::mkdir("reg.conf", 0700), 0);
    put("reg.conf/keep", "k");
    cap.clear();
    EXPECT_EQ(rewrite(1, "a=1\n", true), kQxaStorageCommit);
    EXPECT_TRUE(cap.contains("Could not rename reg.conf.new: "));
    EXPECT_EQ(slurp("reg.conf.new"), "a=1\n");
    EXPECT_EQ(slurp("reg.conf/keep"), "k");

    // Reading a missing file.
    QXA_Client_PL_Storage *s = nullptr;
    cap.clear();
    EXPECT_EQ(QXA_Client_PL_Storage_openByName(&s, "missing", QXA_CLIENT_PL_STORAGE_READ),
              kQxaStorageOpen);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(cap.contains("Cannot open file 'missing' for reading (No such file or directory)"));
    EXPECT_EQ(QXA_Client_PL_Storage_close(nullptr, true), 0);
}

TEST_F(Storage, WriterFailingOrKilledHalfWayNeverReplacesTheOldFile) {
    put("reg.conf", "a=old\n");
    // A write that fails on a full device (here: the file-size limit) is reported, and the caller
    // closes without commit.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        QXA_Client_PL_Storage *s = nullptr;
        if (QXA_Client_PL_Storage_open(&s, 1, QXA_CLIENT_PL_STORAGE_WRITE) != 0) _exit(1);
        std::string big(100, 'x');
        uint16_t r = QXA_Client_PL_Storage_write(s, big.data(), 100);
        QXA_Client_PL_Storage_close(s, r == 0);
        _exit(r == kQxaStorageWrite ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp("reg.conf"), "a=old\n");

    // A writer that dies before closing leaves only a partial temporary file.
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        QXA_Client_PL_Storage *s = nullptr;
        if (QXA_Client_PL_Storage_open(&s, 1, QXA_CLIENT_PL_STORAGE_WRITE) != 0) _exit(1);
        QXA_Client_PL_Storage_write(s, "a=ne", 4);
        _exit(0);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(slurp("reg.conf"), "a=old\n");
    EXPECT_EQ(slurp("reg.conf.new"), "a=ne");
}

using Steps = std::vector<std::string>;

TEST_F(Storage, ACommitSyncsTheFileRenamesItAndThenSyncsItsDirectory) {
    ASSERT_EQ(::mkdir("sub", 0700), 0);
    g_QXATreeFile = "sub/tree.xml";
    struct Case {
        int32_t type;
        bool commit;
        Steps steps;
    } cases[] = {
        {1,
         true,
         {"write reg.conf.new", "fsync reg.conf.new", "rename reg.conf.new reg.conf",
          "fsync-dir ."}},
        {0,
         true,
         {"write sub/tree.xml.new", "fsync sub/tree.xml.new",
          "rename sub/tree.xml.new sub/tree.xml", "fsync-dir sub"}},
        {2,
         true,
         {"write dlresume.dat.new", "fsync dlresume.dat.new",
          "rename dlresume.dat.new dlresume.dat", "fsync-dir ."}},
        // Without commit the temporary file is still synced, and nothing is renamed.
        {1, false, {"write reg.conf.new", "fsync reg.conf.new"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << (c.commit ? " commit" : " no commit"));
        tavi::test::dm::FileOpsRecorder files;
        EXPECT_EQ(rewrite(c.type, "contents\n", c.commit), 0);
        EXPECT_EQ(files.steps(), c.steps);
    }

    // A file opened by name is synced where it lies; one opened for reading is not synced at all.
    tavi::test::dm::FileOpsRecorder files;
    QXA_Client_PL_Storage *s = nullptr;
    ASSERT_EQ(QXA_Client_PL_Storage_openByName(&s, "plain", QXA_CLIENT_PL_STORAGE_WRITE), 0);
    ASSERT_EQ(QXA_Client_PL_Storage_write(s, "p", 1), 0);
    EXPECT_EQ(QXA_Client_PL_Storage_close(s, true), 0);
    EXPECT_EQ(files.steps(), (Steps{"write plain", "fsync plain"}));
    files.clear();
    for (int32_t type : {0, 1, 2}) {
        ASSERT_EQ(QXA_Client_PL_Storage_open(&s, type, QXA_CLIENT_PL_STORAGE_READ), 0) << type;
        char buffer[32];
        uint32_t count = 0;
        EXPECT_EQ(QXA_Client_PL_Storage_read(s, buffer, sizeof buffer, &count), 0);
        EXPECT_EQ(QXA_Client_PL_Storage_close(s, false), 0);
    }
    uint32_t count = 0, size = 0;
    EXPECT_EQ(QXA_Client_PL_Storage_loadFile("plain", nullptr, 0, &count, &size),
              kQxaBufferTooSmall);
    EXPECT_EQ(files.calls(), Steps{}) << "reading syncs nothing";
}

TEST_F(Storage, ACommitThatCannotBeMadeDurableIsReported) {
    // The file's own sync fails: it never replaces the old file.
    put("reg.conf", "old\n");
    {
        tavi::test::dm::FileOpsRecorder files;
        files.fail("fsync");
        EXPECT_EQ(rewrite(1, "new\n", true), kQxaStorageCommit);
        EXPECT_EQ(files.steps(), (Steps{"write reg.conf.new", "fsync reg.conf.new"}));
    }
    EXPECT_TRUE(cap.contains("Could not rename reg.conf.new: contents not written to the device"));
    EXPECT_EQ(slurp("reg.conf"), "old\n");

    // The directory's sync fails after the rename: the new file is in place but the commit is
    // reported, so that the caller keeps the change to store again.
    cap.clear();
    {
        tavi::test::dm::FileOpsRecorder files;
        files.fail("fsync-dir");
        EXPECT_EQ(rewrite(1, "new\n", true), kQxaStorageCommit);
        EXPECT_EQ(files.steps().back(), "fsync-dir .");
    }
    EXPECT_TRUE(cap.contains("Could not sync the directory of reg.conf: Input/output error"))
        << cap.dump();
    EXPECT_EQ(slurp("reg.conf"), "new\n");
    EXPECT_EQ(modeOf("reg.conf"), 0600u);

    // A file system that cannot sync holds nothing back: the commit goes ahead.
    {
        tavi::test::dm::FileOpsRecorder files;
        files.fail("fsync", EINVAL);
        EXPECT_EQ(rewrite(1, "newer\n", true), 0);
    }
    EXPECT_EQ(slurp("reg.conf"), "newer\n");
}

TEST_F(Storage, FgetsReturnsLinesInPiecesAndMovesPastEachOne) {
    put("lines", "abcdefg\nxy\n\nlast");
    QXA_Client_PL_Storage *s = nullptr;
    ASSERT_EQ(QXA_Client_PL_Storage_openByName(&s, "lines", QXA_CLIENT_PL_STORAGE_READ), 0);
    char buffer[16];
    const char *expected[] = {"abcd", "efg\n", "xy\n", "\n", "last"};
    for (const char *piece : expected) {
        memset(buffer, '#', sizeof buffer);
        ASSERT_EQ(QXA_Client_PL_Storage_fgets(s, buffer, 5), buffer) << piece;
        EXPECT_STREQ(buffer, piece);
        EXPECT_EQ(buffer[5], '#');  // never more than size bytes touched
    }
    EXPECT_EQ(QXA_Client_PL_Storage_fgets(s, buffer, 5), nullptr);
    EXPECT_EQ(QXA_Client_PL_Storage_fgets(s, buffer, 1), nullptr);
    EXPECT_EQ(QXA_Client_PL_Storage_fgets(nullptr, buffer, 5), nullptr);

    // Seek and read share the position with fgets.
    EXPECT_EQ(QXA_Client_PL_Storage_fileSeek(s, 8, QXA_CLIENT_PL_SEEK_SET), 0);
    uint32_t count = 99;
    EXPECT_EQ(QXA_Client_PL_Storage_read(s, buffer, 3, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(buffer, 3), "xy\n");
    EXPECT_EQ(QXA_Client_PL_Storage_fileSeek(s, -2, QXA_CLIENT_PL_SEEK_END), 0);
    EXPECT_EQ(QXA_Client_PL_Storage_read(s, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "st");
    EXPECT_EQ(QXA_Client_PL_Storage_read(s, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QXA_Client_PL_Storage_fileSeek(s, 0, 7), -1);
    cap.clear();
    EXPECT_EQ(QXA_Client_PL_Storage_fileSeek(s, -100, QXA_CLIENT_PL_SEEK_SET), kQxaSeekFailed);
    EXPECT_TRUE(cap.contains("error seeking file lines: "));
    // Writing to a file opened for reading fails and says so.
    cap.clear();
    EXPECT_EQ(QXA_Client_PL_Storage_write(s, "z", 1), kQxaStorageWrite);
    EXPECT_TRUE(cap.contains("error writting err: "));
    EXPECT_EQ(QXA_Client_PL_Storage_close(s, false), 0);

    EXPECT_EQ(QXA_Client_PL_Storage_read(nullptr, buffer, 1, &count), kQxaStorageRead);
    EXPECT_EQ(QXA_Client_PL_Storage_write(nullptr, "z", 1), kQxaStorageWrite);
}

TEST_F(Storage, FgetsOverBinaryJunkStaysInsideTheBuffer) {
    std::string junk;
    for (int i = 0; i < 3000; ++i) junk.push_back(static_cast<char>((i * 37) & 0xFF));
    put("junk", junk);
    QXA_Client_PL_Storage *s = nullptr;
    ASSERT_EQ(QXA_Client_PL_Storage_openByName(&s, "junk", QXA_CLIENT_PL_STORAGE_READ), 0);
    char buffer[64];
    size_t consumed = 0;
    // Each piece ends at a line feed or fills the buffer; together they cover the file once.
    while (char *piece = QXA_Client_PL_Storage_fgets(s, buffer, sizeof buffer)) {
        size_t limit = std::min(sizeof buffer - 1, junk.size() - consumed);
        const char *lf = static_cast<const char *>(memchr(piece, '\n', limit));
        size_t n = lf != nullptr ? static_cast<size_t>(lf - piece) + 1 : limit;
        ASSERT_EQ(std::string(piece, n), junk.substr(consumed, n));
        consumed += n;
    }
    EXPECT_EQ(consumed, junk.size());
    QXA_Client_PL_Storage_close(s, false);
}

TEST_F(Storage, LoadFileReportsTheNeededSize) {
    put("twenty", "0123456789abcdefghij");
    char buffer[10];
    uint32_t count = 99, size = 99;
    EXPECT_EQ(QXA_Client_PL_Storage_loadFile("twenty", buffer, 10, &count, &size),
              kQxaBufferTooSmall);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // Asking for the size only.
    EXPECT_EQ(QXA_Client_PL_Storage_loadFile("twenty", nullptr, 0, &count, &size),
              kQxaBufferTooSmall);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, 20u);
    char big[32];
    EXPECT_EQ(QXA_Client_PL_Storage_loadFile("twenty", big, sizeof big, &count, &size), 0);
    EXPECT_EQ(count, 20u);
    put("empty", "");
    EXPECT_EQ(QXA_Client_PL_Storage_loadFile("empty", nullptr, 0, &count, &size), 0);
    EXPECT_EQ(size, 0u);

    struct Case {
        const char *path;
        bool outs;
        uint16_t result;
    } cases[] = {{nullptr, true, kQxaBadArgument},
                 {"", true, kQxaBadArgument},
                 {"twenty", false, kQxaBadArgument},
                 {"nope", true, kQxaStorageOpen}};
    for (const Case &c : cases) {
        count = size = 99;
        EXPECT_EQ(QXA_Client_PL_Storage_loadFile(c.path, big, sizeof big, c.outs ? &count : nullptr,
                                                 &size),
                  c.result)
            << (c.path ? c.path : "null");
        EXPECT_EQ(size, 0u);
    }
    EXPECT_TRUE(cap.contains("Cannot open file 'nope' for reading\n"));
}

TEST_F(Storage, DeleteRemovesBothFilesAndLogsWhatWasMissing) {
    put("dlresume.dat", "r");
    put("dlresume.dat.new", "t");
    QXA_Client_PL_Storage_delete(2);
    EXPECT_FALSE(exists("dlresume.dat"));
    EXPECT_FALSE(exists("dlresume.dat.new"));
    cap.clear();
    QXA_Client_PL_Storage_delete(2);
    EXPECT_TRUE(cap.contains("Could not delete dlresume.dat: No such file or directory"));
    EXPECT_TRUE(cap.contains("Could not delete temp file dlresume.dat.new: "));
    QXA_Client_PL_Storage_delete(9);  // no name: nothing happens
}

TEST_F(Storage, OpenOutOfMemoryLeavesNothingBehind) {
    put("tree.xml", "<t/>");
    for (long allowed = 0;; ++allowed) {
        QXA_Client_PL_Storage *s = reinterpret_cast<QXA_Client_PL_Storage *>(1);
        tavi::test::allocFaults().failFrom(allowed);
        uint16_t r = QXA_Client_PL_Storage_open(&s, 0, QXA_CLIENT_PL_STORAGE_WRITE);
        tavi::test::allocFaults().disarm();
        if (r == 0) {
            EXPECT_EQ(QXA_Client_PL_Storage_close(s, false), 0);
            break;
        }
        EXPECT_EQ(r, kQxaNoMemory);
        EXPECT_EQ(s, nullptr);
        ASSERT_LT(allowed, 10);
    }
    EXPECT_EQ(slurp("tree.xml"), "<t/>");
}

TEST_F(Storage, ModeOtherThanReadOrWriteIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QXA_Client_PL_Storage *s = nullptr;
    EXPECT_EXIT(QXA_Client_PL_Storage_openByName(&s, "x", 2), testing::ExitedWithCode(255), "");
}

class Dlpkg : public Storage {};

TEST_F(Dlpkg, ChunksArriveInOrder) {
    uint32_t next = 0;
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("pkg", 0, "hello", 5, &next), 0);
    EXPECT_EQ(next, 5u);
    // The update agent reads the package (the case runs with the file-creation mask at 0).
    EXPECT_EQ(modeOf("pkg"), 0644u);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("pkg", 5, " world", 6, &next), 0);
    EXPECT_EQ(next, 11u);
    // Rewriting from inside the file (a resumed chunk) overwrites in place.
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("pkg", 6, "W", 1, nullptr), 0);
    EXPECT_EQ(slurp("pkg"), "hello World");
    // Beyond the end: refused, and the next offset is still offset + length.
    cap.clear();
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("pkg", 20, "zz", 2, &next), kQxaStorageFailure);
    EXPECT_EQ(next, 22u);
    EXPECT_TRUE(cap.contains("Download Data: Failed to access update file at offset 20\n"));
    EXPECT_EQ(slurp("pkg"), "hello World");
    // Nothing is written past the package size limit, and offset + length never wraps.
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("pkg", 1073741823u, "zz", 2, nullptr),
              kQxaStorageFailure);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("pkg", 0xFFFFFFFFu, "zz", 2, nullptr),
              kQxaStorageFailure);
    EXPECT_EQ(slurp("pkg"), "hello World");
    // Offset 0 truncates an old package.
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("pkg", 0, "ab", 2, &next), 0);
    EXPECT_EQ(slurp("pkg"), "ab");
    // A later chunk needs an existing file.
    cap.clear();
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("nofile", 4, "ab", 2, &next), kQxaStorageFailure);
    EXPECT_EQ(next, 6u);
    EXPECT_TRUE(cap.contains("Download Data: Failed to open update file nofile error 2 ("));
    EXPECT_FALSE(exists("nofile"));
    // The default file.
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk(nullptr, 0, "d", 1, nullptr), 0);
    EXPECT_EQ(slurp("qxa_update"), "d");
    EXPECT_TRUE(cap.contains("Download Data: Writing 1 bytes from offset 0\n"));
}

TEST_F(Dlpkg, PackageAndPrivateFilesGetTheirModesWhateverTheMask) {
    // A strict mask would keep the update agent from reading the package; an older private
    // package is opened up when it is written anew.
    ::umask(077);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("pkg", 0, "ab", 2, nullptr), 0);
    EXPECT_EQ(modeOf("pkg"), 0644u);
    ASSERT_EQ(::chmod("pkg", 0600), 0);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("pkg", 0, "cd", 2, nullptr), 0);
    EXPECT_EQ(modeOf("pkg"), 0644u);
    // A later chunk leaves the mode as it is.
    ASSERT_EQ(::chmod("pkg", 0640), 0);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("pkg", 2, "ef", 2, nullptr), 0);
    EXPECT_EQ(modeOf("pkg"), 0640u);
    ::umask(0);
    // The engine's own files are private with the mask at 0.
    for (int32_t type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(rewrite(type, "x", true), 0);
        EXPECT_EQ(modeOf(QXA_Client_PL_Storage_getFileName(type)), 0600u);
    }
}

TEST_F(Dlpkg, ShortWriteIsReported) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string chunk(64, 'p');
        _exit(QXA_Client_PL_Dlpkg_writeChunk("pkg", 0, chunk.data(), 64, nullptr) ==
                      kQxaStorageFailure
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Dlpkg, PathFromTheClientOrDerivedFromTheName) {
    char *path = reinterpret_cast<char *>(1);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_create(nullptr, &path), 0);
    EXPECT_EQ(path, nullptr);

    // No client path: derived from the name.
    ASSERT_EQ(QXA_Client_PL_Dlpkg_create("./a/b.bin", &path), 0);
    EXPECT_STREQ(path, "__a_b.bin");
    QXA_PL_free(path);
    ASSERT_EQ(QXA_Client_PL_Dlpkg_create("x.y", &path), 0);
    EXPECT_STREQ(path, "x.y");
    QXA_PL_free(path);

    g_clientPath = "client.pkg";
    ASSERT_EQ(QXA_Client_PL_Dlpkg_create("./a/b.bin", &path), 0);
    EXPECT_STREQ(path, "client.pkg");
    QXA_PL_free(path);

    // Out of memory: the client's copy fails, then the derived one.
    tavi::test::allocFaults().failFrom(0);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_create("p", &path), kQxaNoMemory);
    tavi::test::allocFaults().disarm();
    EXPECT_EQ(path, nullptr);
    tavi::test::allocFaults().failFrom(1);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_create("./p", &path), 0);
    tavi::test::allocFaults().disarm();
    EXPECT_STREQ(path, "client.pkg");
    QXA_PL_free(path);
}

TEST_F(Dlpkg, SizeOfTheStoredPackage) {
    uint32_t size = 99;
    EXPECT_EQ(QXA_Client_PL_Dlpkg_getPkgSize("./n/p", &size), 0);
    EXPECT_EQ(size, 0u);
    put("__n_p", "12345");
    EXPECT_EQ(QXA_Client_PL_Dlpkg_getPkgSize("./n/p", &size), 0);
    EXPECT_EQ(size, 5u);
    put("qxa_update", "123");
    EXPECT_EQ(QXA_Client_PL_Dlpkg_getPkgSize(nullptr, &size), 0);
    EXPECT_EQ(size, 3u);
    g_clientPath = "client.pkg";
    put("client.pkg", "1234567");
    EXPECT_EQ(QXA_Client_PL_Dlpkg_getPkgSize(nullptr, &size), 0);
    EXPECT_EQ(size, 7u);
    // Attributes that cannot be read.
    g_clientPath = "notadir/pkg";
    put("notadir", "");
    cap.clear();
    EXPECT_EQ(QXA_Client_PL_Dlpkg_getPkgSize("p", &size), kQxaStorageRead);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(cap.contains("Download Data: Failed to get the file statistics\n"));

    uint32_t max = 0;
    EXPECT_EQ(QXA_Client_PL_Dlpkg_getMaxSize(&max), 0);
    EXPECT_EQ(max, 1073741824u);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_remove("client.pkg"), 0);
    EXPECT_FALSE(exists("client.pkg"));
    EXPECT_EQ(QXA_Client_PL_Dlpkg_remove("client.pkg"), kQxaFailure);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_remove(nullptr), kQxaFailure);
}

}  // namespace
