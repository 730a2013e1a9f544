// File-system operations of the scan daemon: the walker, path normalisation, link resolution,
// removal of link chains, mode fixing, emptying, and the emulated-storage mapping.
#include "scan/scanbroker/fsops.h"
#include "tests/support/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

using namespace scanbroker;

namespace {

// Runs the file operations against real files, directories and links in a scratch directory,
// comparing results and what is left on disk. Tests name entries relative to root_; the helpers
// turn these names into full paths, create entries, and gather a walk's items into a set with
// root_ cut off again. Tests of pure string functions need no disk and stand outside the fixture.
// The storage mapping test also sets an environment variable and a per-thread setting, and clears
// both at its end.
class FsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = tavi::test::scratchDir("fs");
        // A fatal failure here keeps the test body from running, so no helper ever builds paths
        // from an empty root_, which would start at the real "/".
        ASSERT_FALSE(root_.empty());
    }
    // The name is appended as it stands, so a trailing '/' written by a test survives; enumOpen
    // depends on that.
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }
    void file(const std::string &rel, const std::string &content = "x") const {
        // The temporary stream is closed at the end of the statement, so the content is written
        // out before the next call looks at the file.
        std::ofstream(path(rel)) << content;
    }
    void dir(const std::string &rel) const { ASSERT_EQ(makeDirs(path(rel).c_str(), 0755), 0); }
    // lstat does not follow links, so a link whose target is gone still counts as existing. The
    // link removal tests rely on this.
    bool exists(const std::string &rel) const {
        struct stat st;
        return lstat(path(rel).c_str(), &st) == 0;
    }
    // A multiset keeps duplicates, so an item yielded twice makes the comparison fail. The order
    // of the walk is not kept.
    std::multiset<std::string> walk(const std::string &rel, PathFilter filter = nullptr,
                                    void *data = nullptr) const {
        std::multiset<std::string> items;
        DirEnumerator *e = enumOpen(path(rel).c_str(), filter, data);
        // ASSERT_NE would not compile in a function that returns a value, hence the expectation
        // followed by an explicit return.
        EXPECT_NE(e, nullptr);
        if (e == nullptr) return items;
        EXPECT_TRUE(enumIsConsistent(e));
        while (enumNext(e) != nullptr) {
            // Skips root_ and the '/' after it: with root_ "/tmp/r" (6 characters), "/tmp/r/t/top"
            // is read from offset 7 and gives "t/top".
            items.insert(e->path + root_.size() + 1);
            EXPECT_TRUE(enumIsConsistent(e)) << e->path;
        }
        EXPECT_TRUE(enumIsConsistent(e));
        enumFree(e);
        return items;
    }

    std::string root_;
};

// A "." or ".." is resolved only when a '/' follows it, so "/a/.." stays as it is. Climbing stops
// at the root, and relative paths are left alone.
TEST(NormalizePathTest, Cases) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"/a//b/./c/../d", "/a/b/d"},
        {"/a/b/../../c", "/c"},
        {"/../x", "/x"},
        {"/a/..", "/a/.."},
        {"/a/.", "/a/."},
        {"//a///b", "/a/b"},
        {"relative/../x", "relative/../x"},
        {"/sdcard/./private/x", "/sdcard/private/x"},
        {"/a/b/", "/a/b/"},
        {"/", "/"},
    };
    for (const Case &k : cases) {
        std::string s = k.in;
        // The text is rewritten in place and may get shorter, while the string's own size stays
        // the same. Comparing through c_str() stops at the new NUL.
        normalizePath(s.data());
        EXPECT_STREQ(s.c_str(), k.out) << k.in;
    }
}

// The result is 1 when the path was shortened and 0 when it was left alone, so repeated calls come
// to an end: "/a/b/c", "/a/b/", "/a/", "/", then 0.
TEST(ParentDirTest, Cases) {
    struct Case {
        const char *in;
        int result;
        const char *out;
    } cases[] = {{"/a/b/c", 1, "/a/b/"}, {"/a/b/", 1, "/a/"}, {"/a/", 1, "/"},
                 {"/", 0, "/"},          {"a/b", 0, "a/b"},   {"/a", 1, "/"}};
    for (const Case &k : cases) {
        std::string s = k.in;
        EXPECT_EQ(parentDir(s.data()), k.result) << k.in;
        EXPECT_STREQ(s.c_str(), k.out) << k.in;
    }
}

TEST_F(FsTest, WalkYieldsFilesAndLinksDepthFirst) {
    dir("t/a/b");
    dir("t/empty");
    file("t/top");
    file("t/a/one");
    file("t/a/b/two");
    ASSERT_EQ(symlink("one", path("t/a/link").c_str()), 0);
    // A FIFO is neither file nor link, so the expected set leaves it out. The directory t/empty
    // adds no item either.
    ASSERT_EQ(mkfifo(path("t/fifo").c_str(), 0600), 0);
    EXPECT_EQ(walk("t/"),
              (std::multiset<std::string>{"t/top", "t/a/one", "t/a/b/two", "t/a/link"}));

    // Refused directories are not entered; the filter sees directories with their '/'.
    auto refuseA = [](void *, const char *p) { return strstr(p, "/t/a/") == nullptr ? 1 : 0; };
    EXPECT_EQ(walk("t/", refuseA), (std::multiset<std::string>{"t/top"}));

    // The root must be given with its trailing '/'.
    EXPECT_EQ(enumOpen(path("t").c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(enumOpen("", nullptr, nullptr), nullptr);
    EXPECT_EQ(enumOpen(path("missing/").c_str(), nullptr, nullptr), nullptr);
}

// Each level holds two files beside its subdirectory, so entries may still be unread when the walk
// goes down. A stream that is reopened later must neither lose nor repeat them.
TEST_F(FsTest, DeepTreeIsWalkedCompletelyWithBoundedStreams) {
    std::string rel = "deep";
    std::multiset<std::string> expected;
    for (int level = 0; level < 70; level++) {
        rel += "/d" + std::to_string(level);
        dir(rel);
        file(rel + "/f");
        file(rel + "/g");
        expected.insert(rel + "/f");
        expected.insert(rel + "/g");
    }
    EXPECT_EQ(walk("deep/"), expected);

    // Rewinding starts the same walk again. Past 64 levels the walker closes and reopens
    // streams and has grown its level stack: it stays sound throughout.
    DirEnumerator *e = enumOpen(path("deep/").c_str(), nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    size_t first = 0, second = 0, deepest = 0;
    while (enumNext(e) != nullptr) {
        first++;
        deepest = std::max(deepest, e->depth);
        ASSERT_TRUE(enumIsConsistent(e)) << e->path;
    }
    // Makes sure that the tree was deep enough to force streams to be closed. With a larger limit
    // the test would otherwise pass without reaching that code.
    EXPECT_GT(deepest, kMaxOpenStreams);
    ASSERT_EQ(enumRewind(e), 0);
    EXPECT_TRUE(enumIsConsistent(e));
    // The root counts as the first level, so a rewound walk stands at depth 1, not 0.
    EXPECT_EQ(e->depth, 1u);
    while (enumNext(e) != nullptr) second++;
    enumFree(e);
    // 70 levels with two files each.
    EXPECT_EQ(first, 140u);
    EXPECT_EQ(second, 140u);
}

// Each case breaks one rule of the level stack in an otherwise sound walk, expects the check to
// notice, and then puts the old state back.
TEST_F(FsTest, ConsistencyCheckRejectsABrokenLevelStack) {
    dir("c/a");
    file("c/a/f");
    struct Case {
        const char *what;
        void (*breakIt)(DirEnumerator *e);
    } cases[] = {
        {"no levels", [](DirEnumerator *e) { e->depth = 0; }},
        {"depth past capacity", [](DirEnumerator *e) { e->depth = e->capacity + 1; }},
        {"level not after a '/'", [](DirEnumerator *e) { e->levels[0].namePos--; }},
        {"levels out of order",
         [](DirEnumerator *e) { e->levels[1].namePos = e->levels[0].namePos; }},
        {"name position past the buffer",
         [](DirEnumerator *e) { e->levels[1].namePos = kPathMax + 2; }},
    };
    for (const Case &k : cases) {
        DirEnumerator *e = enumOpen(path("c/").c_str(), nullptr, nullptr);
        ASSERT_NE(e, nullptr);
        // One level down: the walk has entered c/a/, whose stream is open.
        while (e->depth < 2 && enumNext(e) != nullptr) {
        }
        // Some cases write to levels[1], which belongs to the walk only once it is two levels
        // deep.
        ASSERT_EQ(e->depth, 2u) << k.what;
        ASSERT_TRUE(enumIsConsistent(e)) << k.what;
        const size_t depth = e->depth;
        // Saved with the depth from before the damage, because a case may set e->depth to 0 or
        // past the capacity. The cases alter only depth and namePos, so restoring these entries is
        // enough.
        std::vector<EnumLevel> levels(e->levels, e->levels + depth);
        k.breakIt(e);
        EXPECT_FALSE(enumIsConsistent(e)) << k.what;
        e->depth = depth;  // repaired so that enumFree closes what is open
        std::copy(levels.begin(), levels.end(), e->levels);
        enumFree(e);
    }
    EXPECT_FALSE(enumIsConsistent(nullptr));
}

TEST_F(FsTest, LinkChainsResolveUpToTheLimit) {
    file("final", "content");
    // link0 -> final, link(i) -> link(i-1)
    ASSERT_EQ(symlink(path("final").c_str(), path("link0").c_str()), 0);
    for (int i = 1; i <= 32; i++) {
        std::string target = "link" + std::to_string(i - 1);
        ASSERT_EQ(symlink(target.c_str(), path("link" + std::to_string(i)).c_str()), 0);
    }
    char *resolved = resolvePath(path("link31").c_str(), nullptr, nullptr);  // 32 links
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(std::string(resolved), path("final"));
    // The resolved path belongs to the caller and is released with free().
    free(resolved);
    EXPECT_EQ(resolvePath(path("link32").c_str(), nullptr, nullptr), nullptr);  // 33 links

    // The check sees the path and every target.
    std::vector<std::string> seen;
    auto record = [](void *data, const char *p) {
        static_cast<std::vector<std::string> *>(data)->push_back(p);
        return strstr(p, "final") == nullptr ? 1 : 0;
    };
    // The refusal of the last target alone makes the whole result null, although both links before
    // it passed. Relative targets reach the check as full paths.
    EXPECT_EQ(resolvePath(path("link1").c_str(), record, &seen), nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{path("link1"), path("link0"), path("final")}));

    // Relative targets are taken from the link's directory.
    dir("a/b");
    file("a/x");
    ASSERT_EQ(symlink("../x", path("a/b/link").c_str()), 0);
    std::string out;
    // Follows a single hop and normalises the result: "../x" read from a/b/link becomes a/b/../x
    // and then a/x.
    ASSERT_NE(readLinkOnce(out, path("a/b/link").c_str()), nullptr);
    EXPECT_EQ(out, path("a/x"));
    // Null for something that is not a link marks the end of a chain.
    EXPECT_EQ(readLinkOnce(out, path("a/x").c_str()), nullptr);
}

TEST_F(FsTest, UnlinkChainRemovesEveryLinkAndTheFile) {
    file("target");
    ASSERT_EQ(symlink(path("target").c_str(), path("l1").c_str()), 0);
    ASSERT_EQ(symlink("l1", path("l2").c_str()), 0);
    EXPECT_EQ(unlinkChain(path("l2").c_str()), 0);
    EXPECT_FALSE(exists("l2"));
    EXPECT_FALSE(exists("l1"));
    EXPECT_FALSE(exists("target"));

    // A loop of links ends.
    ASSERT_EQ(symlink("b", path("a").c_str()), 0);
    ASSERT_EQ(symlink("a", path("b").c_str()), 0);
    // Link a is removed, then b, and then a is looked for again and is gone. A result of -1
    // therefore does not mean that nothing was removed.
    EXPECT_EQ(unlinkChain(path("a").c_str()), -1);  // the chain ends at a removed link
    EXPECT_FALSE(exists("a"));
    EXPECT_FALSE(exists("b"));
    EXPECT_EQ(unlinkChain(path("missing").c_str()), -1);
}

TEST_F(FsTest, ChmodTreeAndEmptyDirectory) {
    dir("m/sub");
    file("m/f");
    file("m/sub/g");
    // Sets a mode that differs from the wanted 0644 whatever the umask is, so the check below can
    // pass only if chmodTree changed it.
    chmod(path("m/f").c_str(), 0600);
    EXPECT_EQ(chmodTree(path("m").c_str(), 0644, 0750), 0);
    struct stat st;
    ASSERT_EQ(stat(path("m/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat(path("m/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    // Nothing to change: no chmod call, so the status change time stays.
    ASSERT_EQ(stat(path("m/f").c_str(), &st), 0);
    struct timespec before = st.st_ctim;
    // Leaves enough time for a needless chmod to show as a different change time, even where the
    // file system's clock is coarse.
    usleep(20000);
    EXPECT_EQ(chmodTree(path("m/f").c_str(), 0644, 0750), 0);
    ASSERT_EQ(stat(path("m/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_ctim.tv_sec, before.tv_sec);
    EXPECT_EQ(st.st_ctim.tv_nsec, before.tv_nsec);
    EXPECT_EQ(chmodTree(path("nothing").c_str(), 0644, 0755), -1);

    // The link points at a file in the same tree, so its target may already be gone when the
    // link's turn comes. It has to be removed all the same.
    ASSERT_EQ(symlink(path("m/f").c_str(), path("m/sub/link").c_str()), 0);
    EXPECT_EQ(emptyDirectory(path("m").c_str()), 0);
    EXPECT_TRUE(exists("m"));
    EXPECT_FALSE(exists("m/f"));
    EXPECT_FALSE(exists("m/sub"));
    EXPECT_EQ(emptyDirectory(path("nothing").c_str()), -1);
}

TEST_F(FsTest, MakeDirsAndEnsureDir) {
    EXPECT_EQ(makeDirs(path("x/y/z").c_str(), 0755), 0);
    EXPECT_TRUE(exists("x/y/z"));
    file("plain");
    // An existing entry is no success unless it is a directory. The same holds when a plain file
    // stands in the middle of a longer path.
    EXPECT_EQ(ensureDir(path("plain").c_str(), 0755), -1);
    EXPECT_EQ(makeDirs(path("plain/sub").c_str(), 0755), -1);
}

TEST_F(FsTest, EmulatedStorageMapping) {
    std::string prop = path("build.prop");
    std::ofstream(prop) << "# test properties\nro.build.version.sdk=17\n";
    setenv("TAVI_BUILD_PROP", prop.c_str(), 1);
    StorageEnv env;
    env.source = "/mnt/shell/emulated/";
    env.target = "/storage/emulated";
    env.external = "/storage/emulated/legacy";
    // The later env.external.reset() is expected to take effect without another call, so env must
    // stay alive until the setting is cleared.
    setThreadStorageEnv(&env);
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"/storage/emulated/0/x", "/mnt/shell/emulated/0/x"},
        {"/storage/emulated/legacy/x", "/storage/emulated/legacy/x"},  // under EXTERNAL_STORAGE
        {"/sdcard/x", "/sdcard/x"},
        {"/storage/emulatedX/x", "/storage/emulatedX/x"},
    };
    // The target prefix is replaced by the source: "/storage/emulated/0/x" keeps "/0/x" and gets
    // "/mnt/shell/emulated" before it, without a doubled '/'. The prefix must end at a component,
    // so "/storage/emulatedX" does not match.
    for (const Case &k : cases) {
        std::string out;
        EXPECT_STREQ(mapEmulatedPath(out, k.in), k.out) << k.in;
    }
    // Platform level 16 and below, or a variable missing: no mapping.
    std::ofstream(prop) << "ro.build.version.sdk=16\n";
    std::string out;
    // Earlier calls on this thread saw level 17, so this holds only if the rewritten property file
    // is noticed.
    EXPECT_STREQ(mapEmulatedPath(out, "/storage/emulated/0/x"), "/storage/emulated/0/x");
    // Level 18 would allow the mapping again, which leaves the missing variable as the only reason
    // for the unchanged path.
    std::ofstream(prop) << "ro.build.version.sdk=18\n";
    env.external.reset();
    EXPECT_STREQ(mapEmulatedPath(out, "/storage/emulated/0/x"), "/storage/emulated/0/x");
    // env is a local variable, so the thread must let go of it before the test returns.
    setThreadStorageEnv(nullptr);
    unsetenv("TAVI_BUILD_PROP");
}

}  // namespace
