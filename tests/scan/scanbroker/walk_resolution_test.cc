// Resolution of the items of a directory walk: what the walk already knows of an item (its
// readdir type, that its filter passed it) may spare work on the first hop only, and the result
// is always the one the full resolution gives. Also the path check with nothing to match.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "scan/scanbroker/config.h"
#include "scan/scanbroker/fsops.h"
#include "tests/support/file_util.h"

using namespace scanbroker;

namespace {

// A filter that refuses everything under a directory named "x", and records what it saw.
struct Refuser {
    std::vector<std::string> seen;
    static int check(void *data, const char *path) {
        auto *self = static_cast<Refuser *>(data);
        self->seen.push_back(path);
        return strstr(path, "/x/") == nullptr ? 1 : 0;
    }
};

std::string resolvedText(char *resolved) {
    std::string text = resolved != nullptr ? resolved : "(refused)";
    free(resolved);
    return text;
}

class WalkResolutionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = tavi::test::scratchDir("wr");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override {
        setThreadStorageEnv(nullptr);
        unsetenv("TAVI_BUILD_PROP");
    }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }
    void file(const std::string &rel) const { std::ofstream(path(rel)) << "x"; }
    void dir(const std::string &rel) const { ASSERT_EQ(makeDirs(path(rel).c_str(), 0755), 0); }
    void link(const std::string &target, const std::string &rel) const {
        ASSERT_EQ(symlink(target.c_str(), path(rel).c_str()), 0);
    }

    // Each item of a walk of `rel` with what resolveWalkItem and resolvePath make of it.
    std::map<std::string, std::pair<std::string, std::string>> resolveAll(const std::string &rel) {
        std::map<std::string, std::pair<std::string, std::string>> items;
        Refuser filter;
        DirEnumerator *e = enumOpen(path(rel).c_str(), Refuser::check, &filter);
        EXPECT_NE(e, nullptr);
        if (e == nullptr) return items;
        while (enumNext(e) != nullptr) {
            std::string walked = resolvedText(resolveWalkItem(e, Refuser::check, &filter));
            std::string full = resolvedText(resolvePath(e->path, Refuser::check, &filter));
            items[e->path] = {walked, full};
        }
        enumFree(e);
        return items;
    }

    std::string root_;
};

TEST_F(WalkResolutionTest, SameResultsAsTheFullResolution) {
    dir("t/x");
    dir("t/sub");
    file("t/plain");
    file("t/sub/deeper");
    file("t/x/secret");
    file("outside");
    link(path("outside"), "t/to-outside");
    link("sub/deeper", "t/relative");
    link(path("t/x/secret"), "t/into-x");
    link(path("t/chain1"), "t/chain2");
    link(path("t/into-x"), "t/chain1");
    link("/nonexistent/target", "t/dangling");
    auto items = resolveAll("t/");
    std::map<std::string, std::string> expected = {
        {path("t/plain"), path("t/plain")},      {path("t/sub/deeper"), path("t/sub/deeper")},
        {path("t/to-outside"), path("outside")}, {path("t/relative"), path("t/sub/deeper")},
        {path("t/into-x"), "(refused)"},  // the link's target is checked
        {path("t/chain1"), "(refused)"},  // and every hop of a chain
        {path("t/chain2"), "(refused)"},         {path("t/dangling"), "/nonexistent/target"},
    };
    ASSERT_EQ(items.size(), expected.size());
    for (const auto &[item, result] : items) {
        EXPECT_EQ(result.first, result.second) << item;
        EXPECT_EQ(result.first, expected[item]) << item;
    }
}

// The first hop is spared only what the walk has already done: the filter's check, when the
// same check is asked for, and the link lookup, for an entry readdir named a regular file.
TEST_F(WalkResolutionTest, OnlyWhatTheWalkDidIsSkipped) {
    dir("w/x");
    file("w/x/secret");
    file("w/f");
    link("f", "w/l");
    for (const char *name : {"f", "l"}) {
        Refuser filter, other;
        DirEnumerator *e = enumOpen(path("w/").c_str(), Refuser::check, &filter);
        ASSERT_NE(e, nullptr);
        while (enumNext(e) != nullptr && path(std::string("w/") + name) != e->path) {
        }
        ASSERT_EQ(e->path, path(std::string("w/") + name));
        EXPECT_EQ(e->itemType, name[0] == 'f' ? DT_REG : DT_LNK);
        const bool regular = name[0] == 'f';
        const std::vector<std::string> targetOnly = {path("w/f")};
        const std::vector<std::string> everyHop = {path("w/l"), path("w/f")};
        filter.seen.clear();
        // The walk's own filter: not asked again about the item, only about the link's target.
        EXPECT_EQ(resolvedText(resolveWalkItem(e, Refuser::check, &filter)), path("w/f")) << name;
        EXPECT_EQ(filter.seen, regular ? std::vector<std::string>() : targetOnly) << name;
        // Another check sees every hop, the item included.
        EXPECT_EQ(resolvedText(resolveWalkItem(e, Refuser::check, &other)), path("w/f")) << name;
        EXPECT_EQ(other.seen, regular ? targetOnly : everyHop) << name;
        enumFree(e);
    }
}

// An entry whose type readdir gave as a regular file is taken as one on the first hop; an entry
// of any other type is looked up, so a link there is followed and its target checked.
TEST_F(WalkResolutionTest, OnlyRegularEntriesSkipTheLinkLookup) {
    dir("r/x");
    file("r/x/secret");
    file("r/item");
    struct Case {
        unsigned char type;
        const char *expected;  // relative to the test's directory, or "(refused)"
    } cases[] = {
        {DT_REG, "r/item"},
        {DT_UNKNOWN, "(refused)"},
        {DT_LNK, "(refused)"},
    };
    for (const Case &k : cases) {
        Refuser filter;
        DirEnumerator *e = enumOpen(path("r/").c_str(), Refuser::check, &filter);
        ASSERT_NE(e, nullptr);
        while (enumNext(e) != nullptr && path("r/item") != e->path) {
        }
        ASSERT_EQ(e->path, path("r/item"));
        // The entry is now a link into the refused directory, and the walk saw `k.type`.
        ASSERT_EQ(unlink(path("r/item").c_str()), 0);
        link(path("r/x/secret"), "r/item");
        e->itemType = k.type;
        std::string expected = strcmp(k.expected, "(refused)") == 0 ? k.expected : path(k.expected);
        EXPECT_EQ(resolvedText(resolveWalkItem(e, Refuser::check, &filter)), expected)
            << static_cast<int>(k.type);
        enumFree(e);
        ASSERT_EQ(unlink(path("r/item").c_str()), 0);
        file("r/item");
    }
}

// With emulated storage whose source lies under its target, an item maps to another path than
// the one walked: nothing the walk saw applies to it, and it is resolved in full.
TEST_F(WalkResolutionTest, MappedItemsAreResolvedInFull) {
    std::string prop = path("build.prop");
    std::ofstream(prop) << "ro.build.version.sdk=17\n";
    setenv("TAVI_BUILD_PROP", prop.c_str(), 1);
    StorageEnv env;
    env.target = path("t");
    env.source = path("t/s");
    env.external = path("ext");
    setThreadStorageEnv(&env);
    dir("t/s/s");
    dir("t/s/x");
    file("t/s/x/secret");
    file("t/s/f");                          // walked as a regular file ...
    link(path("t/s/x/secret"), "t/s/s/f");  // ... but maps to a link into the refused directory
    auto items = resolveAll("t/");          // the walk's root maps to t/s/
    ASSERT_EQ(items.count(path("t/s/f")), 1u);
    EXPECT_EQ(items[path("t/s/f")].first, "(refused)");
    for (const auto &[item, result] : items) EXPECT_EQ(result.first, result.second) << item;
}

TEST(PathCheckWithoutExclusionsTest, EveryPathIsAllowed) {
    ASSERT_EQ(buildExclusionList(nullptr), 0);
    char *none[] = {nullptr};
    for (const char *p : {"/", "/a/b", "/a/./b//c/", "relative", ""}) {
        EXPECT_EQ(isPathAllowedWith(nullptr, p), 1) << p;
        EXPECT_EQ(isPathAllowedWith(none, p), 1) << p;
    }
    EXPECT_EQ(isPathAllowedWith(nullptr, nullptr), 0);
    // One exclusion, in either list, is matched again.
    char excluded[] = "/a/";
    char *request[] = {excluded, nullptr};
    EXPECT_EQ(isPathAllowedWith(request, "/a/./b"), 0);
    EXPECT_EQ(isPathAllowedWith(request, "/b"), 1);
    freeExclusionList();
}

}  // namespace
