// Tests of the lock-and-wipe engine's storage files and update-package file, on the files of an
// empty directory: the fixed temporary names, commit and its permissions, the order of the calls
// that make a commit durable, the resume file written in place, deletion, and the package written
// in chunks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dm/jni/plclient/client_pl.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/file_ops_recorder.h"
#include "tests/support/case_directory.h"
#include "tests/support/file_util.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::put;
using tavi::test::slurp;

bool exists(const char *path) { return access(path, F_OK) == 0; }

mode_t modeOf(const char *path) {
    struct stat st;
    // A missing file gives 0, which fails a comparison with 0600 just as wrong permissions do.
    return stat(path, &st) == 0 ? (st.st_mode & 0777) : 0;
}

class Storage : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    // The overrides are globals that outlive the fixture. Without this reset a test that sets them
    // would change the file names for the tests after it.
    void TearDown() override {
        g_QXATreeFile = nullptr;
        g_QXAConfigFile = nullptr;
    }

    // Writes bytes into type and closes with commit as given.
    static uint16_t store(int32_t type, const std::string &bytes, bool commit) {
        QXA_Client_PL_Storage *s = nullptr;
        uint16_t r = QXA_Client_PL_Storage_open(&s, type, QXA_CLIENT_PL_STORAGE_WRITE);
        if (r != 0) return r;
        r = QXA_Client_PL_Storage_write(s, bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Closed even after a failed write, so the handle is not leaked. The write's error takes
        // precedence in the result, as it came first.
        const uint16_t closed = QXA_Client_PL_Storage_close(s, commit);
        return r != 0 ? r : closed;
    }

    static std::string load(int32_t type) {
        QXA_Client_PL_Storage *s = nullptr;
        if (QXA_Client_PL_Storage_open(&s, type, QXA_CLIENT_PL_STORAGE_READ) != 0) return "<none>";
        char buffer[256];
        uint32_t count = 0;
        // One read into 256 bytes is enough for the short contents used here; longer contents
        // would need a loop.
        EXPECT_EQ(QXA_Client_PL_Storage_read(s, buffer, sizeof buffer, &count), 0);
        EXPECT_EQ(QXA_Client_PL_Storage_close(s, false), 0);
        return std::string(buffer, count);
    }

    tavi::test::CaseDirectory dir_;
};

TEST_F(Storage, FilesGoThroughTheirTemporaryNamesAndACommittedFileIsPrivate) {
    struct Case {
        int32_t type;
        const char *finalName;
        const char *tempName;
    };
    const Case cases[] = {{QXA_CLIENT_PL_STORAGE_TREE, "tree.xml", "tree_new.xml"},
                          {QXA_CLIENT_PL_STORAGE_CONFIG, "config.txt", "config_new.txt"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.finalName);
        put(c.finalName, "old");
        // The old file starts readable by others, so the 0600 seen after the commit cannot be left
        // over from it.
        ASSERT_EQ(chmod(c.finalName, 0644), 0);
        // Without commit the temporary file stays beside the old file.
        ASSERT_EQ(store(c.type, "draft", false), 0);
        EXPECT_EQ(slurp(c.finalName), "old");
        EXPECT_EQ(slurp(c.tempName), "draft");
        // Reading opens the final name, so an uncommitted draft is never seen by a reader.
        EXPECT_EQ(load(c.type), "old");
        // With commit it replaces the file, which is then 0600.
        ASSERT_EQ(store(c.type, "new", true), 0);
        // The draft was still there when this write began. "new" is shorter than "draft", so a
        // temporary file that was not truncated at open would show here as "newft".
        EXPECT_EQ(slurp(c.finalName), "new");
        EXPECT_FALSE(exists(c.tempName));
        EXPECT_EQ(modeOf(c.finalName), 0600u);
        QXA_Client_PL_Storage_delete(c.type);
        EXPECT_FALSE(exists(c.finalName));
    }
}

// This type has no temporary file, so opening it for writing already destroys the old contents,
// whether or not the close commits.
TEST_F(Storage, TheResumeFileIsWrittenInPlace) {
    put("dlresume.dat", "old resume data");
    QXA_Client_PL_Storage *s = nullptr;
    ASSERT_EQ(
        QXA_Client_PL_Storage_open(&s, QXA_CLIENT_PL_STORAGE_RESUME, QXA_CLIENT_PL_STORAGE_WRITE),
        0);
    ASSERT_EQ(QXA_Client_PL_Storage_write(s, "r1", 2), 0);
    // Checked before the close: the bytes are in the file as soon as the write returns.
    EXPECT_EQ(slurp("dlresume.dat"), "r1") << "truncated at open, written in place";
    EXPECT_EQ(QXA_Client_PL_Storage_close(s, true), 0);
    EXPECT_EQ(load(QXA_CLIENT_PL_STORAGE_RESUME), "r1");
    QXA_Client_PL_Storage_delete(QXA_CLIENT_PL_STORAGE_RESUME);
    EXPECT_FALSE(exists("dlresume.dat"));
}

TEST_F(Storage, OverridesNameTheFinalFiles) {
    // The globals hold bare pointers, so the text must outlive their use; string literals do. They
    // change the final name only, and the temporary name stays the fixed one.
    g_QXATreeFile = "my_tree.xml";
    g_QXAConfigFile = "my_config.txt";
    ASSERT_EQ(store(QXA_CLIENT_PL_STORAGE_TREE, "t", true), 0);
    ASSERT_EQ(store(QXA_CLIENT_PL_STORAGE_CONFIG, "c", true), 0);
    EXPECT_EQ(slurp("my_tree.xml"), "t");
    EXPECT_EQ(slurp("my_config.txt"), "c");
    EXPECT_FALSE(exists("tree.xml"));
}

TEST_F(Storage, FailuresAreReported) {
    // A non-null start value shows that a failed open sets the handle to null itself. It is never
    // dereferenced.
    QXA_Client_PL_Storage *s = reinterpret_cast<QXA_Client_PL_Storage *>(1);
    EXPECT_EQ(
        QXA_Client_PL_Storage_open(&s, QXA_CLIENT_PL_STORAGE_TREE, QXA_CLIENT_PL_STORAGE_READ),
        kQxaStorageOpen);
    EXPECT_EQ(s, nullptr);
    // 3 is not a storage type, which is reported as a bad argument and not as a file that failed
    // to open.
    EXPECT_EQ(QXA_Client_PL_Storage_open(&s, 3, QXA_CLIENT_PL_STORAGE_READ), kQxaBadArgument);
    uint32_t count = 5;
    char byte;
    EXPECT_EQ(QXA_Client_PL_Storage_read(nullptr, &byte, 1, &count), kQxaStorageRead);
    EXPECT_EQ(QXA_Client_PL_Storage_write(nullptr, "x", 1), kQxaStorageWrite);
    // Closing a null handle counts as success even with commit, so clean-up code can close after a
    // failed open.
    EXPECT_EQ(QXA_Client_PL_Storage_close(nullptr, true), 0);
    // A commit whose rename fails keeps the old file.
    ASSERT_EQ(mkdir("tree.xml", 0700), 0);
    // A file cannot be renamed over a directory, so the commit fails at its last step and the new
    // contents stay under the temporary name.
    EXPECT_EQ(store(QXA_CLIENT_PL_STORAGE_TREE, "new", true), kQxaStorageCommit);
    EXPECT_EQ(slurp("tree_new.xml"), "new");
    EXPECT_EQ(rmdir("tree.xml"), 0);
    QXA_Client_PL_Storage_delete(7);  // no names: nothing happens
}

using Steps = std::vector<std::string>;

TEST_F(Storage, ACommitSyncsTheFileRenamesItAndThenSyncsItsDirectory) {
    ASSERT_EQ(mkdir("sub", 0700), 0);
    // The temporary file stays in the current directory while the final one lies in "sub". The
    // directory to sync is the one that receives the new name, hence "fsync-dir sub" in the
    // expected steps.
    g_QXAConfigFile = "sub/config.txt";
    // Syncing the file belongs to every close after a write, with or without commit. The rename
    // and the directory's sync need both a commit and a type that has a temporary name.
    struct Case {
        int32_t type;
        bool commit;
        Steps steps;
    } cases[] = {
        {QXA_CLIENT_PL_STORAGE_TREE,
         true,
         {"write tree_new.xml", "fsync tree_new.xml", "rename tree_new.xml tree.xml",
          "fsync-dir ."}},
        {QXA_CLIENT_PL_STORAGE_CONFIG,
         true,
         {"write config_new.txt", "fsync config_new.txt", "rename config_new.txt sub/config.txt",
          "fsync-dir sub"}},
        {QXA_CLIENT_PL_STORAGE_TREE, false, {"write tree_new.xml", "fsync tree_new.xml"}},
        // Written in place: synced, nothing to rename.
        {QXA_CLIENT_PL_STORAGE_RESUME, true, {"write dlresume.dat", "fsync dlresume.dat"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << (c.commit ? " commit" : " no commit"));
        // A new recorder for each case, so its steps start empty.
        tavi::test::dm::FileOpsRecorder files;
        EXPECT_EQ(store(c.type, "contents", c.commit), 0);
        EXPECT_EQ(files.steps(), c.steps);
    }
    // Reading syncs nothing.
    tavi::test::dm::FileOpsRecorder files;
    // This reads what the first case committed. The later uncommitted tree write left only a
    // temporary file beside it.
    EXPECT_EQ(load(QXA_CLIENT_PL_STORAGE_TREE), "contents");
    EXPECT_EQ(load(QXA_CLIENT_PL_STORAGE_RESUME), "contents");
    EXPECT_EQ(files.calls(), Steps{});
}

TEST_F(Storage, ACommitThatCannotBeMadeDurableIsReported) {
    put("tree.xml", "old");
    {
        tavi::test::dm::FileOpsRecorder files;
        files.fail("fsync");
        EXPECT_EQ(store(QXA_CLIENT_PL_STORAGE_TREE, "new", true), kQxaStorageCommit);
        // The rename must not follow a failed sync: the old file would be replaced by contents
        // that may not be on disk.
        EXPECT_EQ(files.steps(), (Steps{"write tree_new.xml", "fsync tree_new.xml"}));
    }
    EXPECT_EQ(slurp("tree.xml"), "old");
    // Renamed, but the directory could not be synced: reported, and the file is still private.
    {
        tavi::test::dm::FileOpsRecorder files;
        files.fail("fsync-dir");
        // The same result as above but with the new contents in place, so kQxaStorageCommit alone
        // does not tell a caller which version the file holds.
        EXPECT_EQ(store(QXA_CLIENT_PL_STORAGE_TREE, "new", true), kQxaStorageCommit);
        EXPECT_EQ(files.steps().back(), "fsync-dir .");
    }
    EXPECT_EQ(slurp("tree.xml"), "new");
    EXPECT_EQ(modeOf("tree.xml"), 0600u);
}

TEST_F(Storage, PackageChunks) {
    char *path = nullptr;
    ASSERT_EQ(QXA_Client_PL_Dlpkg_create("pkg", &path), 0);
    ASSERT_NE(path, nullptr);
    // The path returned is an empty string, not a null pointer. The package calls take both to
    // mean the default file "qxa_update", as the two chunks below show.
    EXPECT_STREQ(path, "");
    uint32_t size = 77;
    // A package that does not exist yet has size 0 and is no error. The 77 set before shows that
    // the value was really written.
    EXPECT_EQ(QXA_Client_PL_Dlpkg_getPkgSize(path, &size), 0);
    EXPECT_EQ(size, 0u);

    uint32_t written = 0;
    ASSERT_EQ(QXA_Client_PL_Dlpkg_writeChunk(path, 0, "hello", 5, &written), 0);
    EXPECT_EQ(written, 5u);
    // The offset equals the length written so far, 5, so this chunk extends the file to 5 + 6 = 11
    // bytes.
    ASSERT_EQ(QXA_Client_PL_Dlpkg_writeChunk(nullptr, 5, " world", 6, &written), 0);
    EXPECT_EQ(slurp("qxa_update"), "hello world");
    EXPECT_EQ(modeOf("qxa_update"), 0600u);
    EXPECT_EQ(QXA_Client_PL_Dlpkg_getPkgSize(nullptr, &size), 0);
    EXPECT_EQ(size, 11u);
    // A chunk at offset 0 truncates the package.
    ASSERT_EQ(QXA_Client_PL_Dlpkg_writeChunk("qxa_update", 0, "ab", 2, &written), 0);
    // Without truncation the old tail would remain and the file would read "abllo world".
    EXPECT_EQ(slurp("qxa_update"), "ab");
    EXPECT_EQ(QXA_Client_PL_Dlpkg_remove(path), 0);
    EXPECT_FALSE(exists("qxa_update"));
    // Removing a package that is already gone is an error, unlike asking for its size.
    EXPECT_NE(QXA_Client_PL_Dlpkg_remove(nullptr), 0);
    // A later chunk of a package that is not there cannot be opened.
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk(nullptr, 3, "x", 1, &written), kQxaStorageFailure);
    // Even the first chunk creates just the file and no directories on the way to it.
    EXPECT_EQ(QXA_Client_PL_Dlpkg_writeChunk("no/such/dir/pkg", 0, "x", 1, &written),
              kQxaStorageFailure);
    uint32_t max = 1234;
    EXPECT_EQ(QXA_Client_PL_Dlpkg_getMaxSize(&max), 0);
    // The call succeeds and leaves the caller's number as it was, so the caller must set a limit
    // before it asks.
    EXPECT_EQ(max, 1234u);
    // The caller owns the string from create and returns it through the engine's own free
    // function, after its last use as a path.
    QXA_PL_free(path);
}

}  // namespace
