// Tests of the provisioning library's C interface: the index written once and read back, the
// marker of a verification, the file utilities on bad arguments and odd files, the two folder
// walks with links and over-long paths, and Base64 against RFC 4648's vectors and its limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "attest/prov/attest_prov.h"
#include "tests/attest/attest_test_support.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::put;
using tavi::test::slurp;
using namespace tavi::test::attest;

// Uses lstat, so a link reports its own mode and not its target's. A missing path gives 0, which
// cannot be mistaken for any mode the tests expect.
mode_t modeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Also true for a link whose target is gone, because lstat does not follow it. The removal test
// relies on this to see the link itself.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Each test gets a fresh scratch store and log capture. The index folder is only named by the
// scratch setup, not created, so tests that place files there directly have to make it first.
class Prov : public ::testing::Test {
  protected:
    void TearDown() override {
        EXPECT_EQ(tavi::qsee::liveInstances(), 0);
        tavi::qsee::reset();
    }
    std::string indexFile() const { return scratch_.index() + "/index.txt"; }
    Scratch scratch_;
    tavi::test::LogCapture log_;
};

TEST_F(Prov, IndexIsWrittenOnceAndReadBack) {
    // A start value that is neither 0 nor a stored index, so the 0 checked below must have been
    // written by the call.
    int index = -5;
    EXPECT_EQ(MLProv_ReadIndex(&index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(
        log_.contains("MLProv_ReadIndex : Not exist index file. Return default index value 0"));

    ASSERT_EQ(MLProv_WriteIndex("42", 2), 0) << log_.dump();
    EXPECT_EQ(modeOf(scratch_.index()), 0750u);
    EXPECT_EQ(modeOf(indexFile()), 0640u);
    if (geteuid() == 0) {
        struct stat st;
        ASSERT_EQ(stat(indexFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1000u);
        EXPECT_EQ(st.st_gid, 1000u);
    }
    EXPECT_EQ(slurp(indexFile().c_str()), std::string("\x2A\0\0\0", 4));

    // The first index is final: a second write is refused even though its text is valid, and the
    // read below still gives 42.
    EXPECT_EQ(MLProv_WriteIndex("7", 1), -1);
    EXPECT_TRUE(
        log_.contains("MLProv_WriteIndex : Index is already exist. Not permit overwriting"));
    EXPECT_EQ(MLProv_ReadIndex(&index), 0);
    EXPECT_EQ(index, 42);
    EXPECT_TRUE(log_.contains("MLProv_ReadIndex : index = 42\n"));
}

TEST_F(Prov, IndexTexts) {
    // Length is judged before value: 11 characters are refused even for "-2147483648", which fits
    // an int, while "9999999999" passes at 10 characters and then fails for exceeding the int
    // range. Parsing stops at the first non-digit, so "12ab" stores 12 (0x0C). With length 3,
    // "123456" stores 123 (0x7B). The value -7 is stored in two's complement as F9 FF FF FF,
    // lowest byte first.
    struct Case {
        const char *text;
        unsigned length;
        int rc;
        const char *stored;  // the file's 4 bytes, null when nothing is written
        const char *line;
    } cases[] = {
        {nullptr, 2, -1, nullptr, "MLProv_WriteIndex : Invalid argument"},
        {"12345678901", 11, -1, nullptr, "MLProv_WriteIndex : Index is too long"},
        {"-2147483648", 11, -1, nullptr, "MLProv_WriteIndex : Index is too long"},
        {"9999999999", 10, -1, nullptr, "MLProv_WriteIndex : Invalid argument"},
        {"12ab", 4, 0, "\x0C\0\0\0", nullptr},
        {"-7", 2, 0, "\xF9\xFF\xFF\xFF", nullptr},
        {"2147483647", 10, 0, "\xFF\xFF\xFF\x7F", nullptr},
        {"123456", 3, 0, "\x7B\0\0\0", nullptr},  // only `length` characters count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // An index can be written only once, so a file left by the previous case would make this
        // one fail for the wrong reason. Clearing the log likewise keeps an earlier message from
        // satisfying this case.
        unlink(indexFile().c_str());
        log_.clear();
        EXPECT_EQ(MLProv_WriteIndex(c.text, c.length), c.rc);
        if (c.stored == nullptr) {
            EXPECT_FALSE(exists(indexFile()));
        } else {
            // The explicit length is needed because the stored bytes contain zeros, at which a
            // plain C string would end.
            EXPECT_EQ(slurp(indexFile().c_str()), std::string(c.stored, 4));
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(log_.contains(c.line)) << log_.dump();
        }
    }
}

TEST_F(Prov, IndexFilesOfTheWrongSizeAreFailures) {
    mkdir(scratch_.index().c_str(), 0750);
    // Anything but exactly 4 bytes is an error. An empty file is therefore a failure, whereas a
    // missing file reads successfully as index 0.
    for (size_t size : {0u, 2u, 5u}) {
        SCOPED_TRACE(size);
        put(indexFile().c_str(), std::string(size, '\x01'));
        int index = 99;
        EXPECT_EQ(MLProv_ReadIndex(&index), -1);
        EXPECT_TRUE(log_.contains("MLProv_ReadIndex : General Failure(-1)"));
    }
    EXPECT_EQ(MLProv_ReadIndex(nullptr), -1);
}

// The argument works in reverse of what one might expect: nonzero checks the keys and writes
// nothing, 0 also leaves the marker file. The marker must appear only after a successful check,
// since its mere presence tells of success.
TEST_F(Prov, VerificationWritesTheMarkerOnlyWhenAsked) {
    std::string marker = scratch_.index() + "/PR_OK";
    mkdir(scratch_.index().c_str(), 0750);
    EXPECT_EQ(MLProv_Verify(1), 0);
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(MLProv_Verify(0), 0);
    EXPECT_EQ(slurp(marker.c_str()), "OK");
    EXPECT_EQ(modeOf(marker), 0640u);

    // Removes the marker of the successful run, so that its absence after the failing run means
    // something. It also leaves the folder empty, which the rmdir further down needs.
    unlink(marker.c_str());
    scratch_.putKeys(keyPair(0).privatePem, keyPair(1).publicPem);
    EXPECT_NE(MLProv_Verify(0), 0);
    EXPECT_TRUE(log_.contains("MLProv_Verify : private key verification failed"));
    EXPECT_FALSE(exists(marker));

    scratch_.putKeys(keyPair(0).privatePem, keyPair(0).publicPem);
    // Verification does not create the folder itself. With matching keys but nowhere to put the
    // marker, the call returns -1, so a caller cannot take -1 alone as proof of bad keys.
    rmdir(scratch_.index().c_str());
    EXPECT_EQ(MLProv_Verify(0), -1);
    EXPECT_TRUE(
        log_.contains("MLProv_Verify : Succeed processing, but failed to create result file"));
}

TEST_F(Prov, SaveAndReadFiles) {
    std::string path = scratch_.root() + "/f";
    const char *data = "abcdef";
    // One bad argument per row: zero length, null data, null path, empty path, negative length.
    struct BadSave {
        const void *data;
        int length;
        const char *path;
    } bad[] = {{data, 0, path.c_str()},
               {nullptr, 3, path.c_str()},
               {data, 3, nullptr},
               {data, 3, ""},
               {data, -1, path.c_str()}};
    for (const BadSave &b : bad) EXPECT_EQ(MLUtilSave2File(b.data, b.length, b.path), -1);
    EXPECT_TRUE(log_.contains("MLUtilSave2File : Invalid argument"));

    ASSERT_EQ(MLUtilSave2File(data, 6, path.c_str()), 0);
    // Saving 2 bytes over the earlier 6 must leave "ab"; without truncation the file would still
    // read "abcdef".
    ASSERT_EQ(MLUtilSave2File(data, 2, path.c_str()), 0);
    EXPECT_EQ(slurp(path.c_str()), "ab") << "an existing file is truncated";
    EXPECT_EQ(MLUtilSave2File(data, 2, (scratch_.root() + "/none/f").c_str()), -1);
    EXPECT_TRUE(log_.contains("MLUtilSave2File : Fail to create file"));

    // Filled with a marker character to show which bytes the read touches. The file holds 2 bytes,
    // so the last two stay 'x': no terminator is added, and the return value does not tell the
    // caller that the read was short.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(MLUtilReadFile(path.c_str(), buffer, 4), 0) << "a short read is a success";
    EXPECT_EQ(std::string(buffer, 4), "abxx");
    // An absent file has its own code, -2, apart from the -1 for bad arguments and for the folder
    // below.
    EXPECT_EQ(MLUtilReadFile((scratch_.root() + "/absent").c_str(), buffer, 4), -2);
    EXPECT_EQ(MLUtilReadFile(path.c_str(), nullptr, 4), -1);
    EXPECT_EQ(MLUtilReadFile(nullptr, buffer, 4), -1);
    EXPECT_EQ(MLUtilReadFile("", buffer, 4), -1);
    EXPECT_EQ(MLUtilReadFile(path.c_str(), buffer, 0), -1);
    EXPECT_TRUE(log_.contains("MLUtilReadFile : Invalid filename"));
    EXPECT_TRUE(log_.contains("MLUtilReadFile : Request size error"));
    EXPECT_EQ(MLUtilReadFile(scratch_.root().c_str(), buffer, 4), -1) << "a folder cannot be read";

    // The owner setting decides whom a created file belongs to (only root can give files away).
    setenv("TAVI_ATTEST_OWNER", "1234", 1);
    std::string owned = scratch_.root() + "/owned";
    EXPECT_EQ(MLUtilSave2File(data, 1, owned.c_str()), 0);
    // The environment belongs to the whole process, so the setting is dropped at once to keep it
    // from changing the owner of files made by later tests.
    unsetenv("TAVI_ATTEST_OWNER");
    if (geteuid() == 0) {
        struct stat st;
        ASSERT_EQ(stat(owned.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1234u);
    }

    EXPECT_EQ(MLUtilChkFsExist(path.c_str()), 0);
    EXPECT_EQ(MLUtilRmFile(path.c_str()), 0);
    // The existence check answers 0 for "exists", so nonzero here confirms the removal. Removing
    // the same file again is an error, unlike removing an absent folder with MLUtilRmDir.
    EXPECT_NE(MLUtilChkFsExist(path.c_str()), 0);
    EXPECT_EQ(MLUtilRmFile(path.c_str()), -1);
    EXPECT_EQ(MLUtilRmFile(nullptr), -1);
}

// A tree with files, a nested folder, and links to a file and a folder outside it.
struct Tree {
    // `root` must already exist, and it can hold only one tree because the names below it are
    // fixed. The files get mode 0600 by chmod so that their starting mode does not depend on the
    // umask, and differs from the 0640 that the permission walk sets.
    explicit Tree(const std::string &root) : top(root + "/tree"), outside(root + "/outside") {
        mkdir(outside.c_str(), 0700);
        put((outside + "/keep").c_str(), "keep");
        chmod((outside + "/keep").c_str(), 0600);
        mkdir(top.c_str(), 0700);
        mkdir((top + "/sub").c_str(), 0700);
        put((top + "/a").c_str(), "a");
        put((top + "/sub/b").c_str(), "b");
        chmod((top + "/a").c_str(), 0600);
        chmod((top + "/sub/b").c_str(), 0600);
    }
    // Kept apart from the constructor so that a test can also use a tree without links. One link
    // lies in the nested folder and one at the top, so both levels of a walk meet a link, one to a
    // file and one to a folder.
    void addLinks() {
        symlink((outside + "/keep").c_str(), (top + "/sub/file-link").c_str());
        symlink(outside.c_str(), (top + "/dir-link").c_str());
    }
    std::string top, outside;
};

TEST_F(Prov, RemovalWalkLeavesLinksAndWhatTheyPointTo) {
    // A parent of its own for the first tree, which keeps its folders apart from those of the
    // second tree built directly under the scratch root.
    mkdir((scratch_.root() + "/1").c_str(), 0700);
    Tree t(scratch_.root() + "/1");
    EXPECT_EQ(MLUtilRmDir(t.top.c_str(), 1), 0) << log_.dump();
    EXPECT_FALSE(exists(t.top));

    Tree linked(scratch_.root());
    linked.addLinks();
    // The walk deletes regular files but not links, so "sub" and the top folder stay non-empty and
    // cannot be removed. The -1 thus does not mean that nothing changed: "sub/b" is already gone.
    EXPECT_EQ(MLUtilRmDir(linked.top.c_str(), 0), -1) << "a folder holding a link stays";
    EXPECT_FALSE(exists(linked.top + "/sub/b"));
    EXPECT_TRUE(exists(linked.top + "/sub/file-link"));
    EXPECT_EQ(slurp((linked.outside + "/keep").c_str()), "keep");

    // A folder that is not there counts as removed, so the result is 0; the permission walk
    // returns -1 in the same situation.
    EXPECT_EQ(MLUtilRmDir((scratch_.root() + "/absent").c_str(), 1), 0);
    EXPECT_TRUE(log_.contains("MLUtilRmDir : Doesn't exist dest dir"));
    EXPECT_EQ(MLUtilRmDir(nullptr, 1), -1);
}

TEST_F(Prov, PermissionWalkSkipsLinks) {
    Tree t(scratch_.root());
    t.addLinks();
    // Folders go from 0700 to 0750 and files from 0600 to 0640. An ordinary chmod follows links,
    // so a walk that did not skip them would change "keep" and the outside folder, which are
    // checked below.
    ASSERT_EQ(MLUtilSetDirPerm(t.top.c_str(), 1), 0) << log_.dump();
    EXPECT_EQ(modeOf(t.top), 0750u);
    EXPECT_EQ(modeOf(t.top + "/sub"), 0750u);
    EXPECT_EQ(modeOf(t.top + "/a"), 0640u);
    EXPECT_EQ(modeOf(t.top + "/sub/b"), 0640u);
    EXPECT_EQ(modeOf(t.outside + "/keep"), 0600u) << "a link's target was changed";
    EXPECT_EQ(modeOf(t.outside), 0700u);
    EXPECT_TRUE(log_.contains("MLUtilSetDirPerm : Changed : " + t.top + "/a"));

    mkdir((scratch_.root() + "/2").c_str(), 0700);
    Tree v(scratch_.root() + "/2");
    ASSERT_EQ(MLUtilSetDirPerm(v.top.c_str(), 0), 0);
    EXPECT_EQ(modeOf(v.top), 0700u) << "the top folder only with includeTop";
    EXPECT_EQ(MLUtilSetDirPerm((scratch_.root() + "/absent").c_str(), 1), -1);
    EXPECT_EQ(MLUtilSetDirPerm(nullptr, 1), -1);
}

TEST_F(Prov, WalksStopAtPathsTooLongInsteadOfCuttingThem) {
    // Nested folders whose full path passes 1024 bytes, with a file at the bottom.
    std::string top = scratch_.root() + "/deep";
    mkdir(top.c_str(), 0700);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    // Each name stays below the usual 255-byte limit for one component. Six levels add 6 * 201 =
    // 1206 bytes with their slashes, so the full path passes 1024 wherever the scratch folder
    // lies.
    std::string name(200, 'd');
    // Works relative to the descriptor of the current level, so no long path is ever needed to
    // build the tree. The parent is closed once its child is open, and a single descriptor remains
    // after the loop.
    for (int level = 0; level < 6; ++level) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    int file = openat(fd, "bottom", O_CREAT | O_WRONLY, 0600);
    close(file);
    close(fd);
    // A shortened path could name a different file or folder, so both walks must fail rather than
    // act on one.
    EXPECT_EQ(MLUtilSetDirPerm(top.c_str(), 0), -1);
    EXPECT_EQ(MLUtilRmDir(top.c_str(), 1), -1);
    EXPECT_TRUE(log_.contains("Path is too long"));
    EXPECT_TRUE(exists(top)) << "nothing above the long path was removed";
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[plain, text] : vectors) {
        SCOPED_TRACE(plain);
        char out[16] = {};
        // `left` goes in as the input length and comes back as the number of input characters not
        // consumed; 0 means that all of it was converted. The return value is the number of output
        // characters.
        int left = static_cast<int>(plain.size());
        EXPECT_EQ(MLUtilB64Encode(out, sizeof out, reinterpret_cast<const uint8_t *>(plain.data()),
                                  &left),
                  static_cast<int>(text.size()));
        EXPECT_EQ(std::string(out, text.size()), text);
        EXPECT_EQ(out[text.size()], '\0') << "no NUL is written";
        EXPECT_EQ(left, 0);

        uint8_t back[16] = {};
        left = static_cast<int>(text.size());
        EXPECT_EQ(MLUtilB64Decode(back, sizeof back, text.c_str(), &left),
                  static_cast<int>(plain.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back), plain.size()), plain);
        EXPECT_EQ(left, 0);
    }
}

TEST(Base64, RoomLineBreaksAndStops) {
    const uint8_t foobar[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    // Output is written in whole groups of 4 characters, each taking up to 3 input bytes. With
    // room for 7, only "Zm9v" fits: 4 are written and "bar" is left. Room 3 holds no group, so
    // nothing is consumed, and the caller can go on later from the remaining input.
    struct Encode {
        int room;
        int written;
        int left;
    } encodes[] = {{0, 0, 6}, {3, 0, 6}, {4, 4, 3}, {7, 4, 3}, {8, 8, 0}};
    for (const Encode &e : encodes) {
        char out[8];
        int left = 6;
        EXPECT_EQ(MLUtilB64Encode(out, e.room, foobar, &left), e.written) << e.room;
        EXPECT_EQ(left, e.left) << e.room;
    }

    // Decoding takes whole groups of 4 and skips line breaks, even inside a group. It stops before
    // a group it cannot finish: "Zm9v*YmFy" gives "foo" and leaves 5 characters, '*' included, and
    // room 5 holds one 3-byte group but not a second. Padding ends the data, so "Zg==Zm9v" yields
    // "f" and leaves 4. The incomplete "Ym" stays unread, and the misplaced padding in "Z===" and
    // "Zm=v" rejects the whole group.
    struct Decode {
        const char *text;
        int room;
        const char *plain;
        int left;
    } decodes[] = {
        {"Zm9v\r\nYmFy", 16, "foobar", 0},
        {"Zm\r9v\nYmFy\r\n", 16, "foobar", 0},
        {"Zm9v*YmFy", 16, "foo", 5},
        {"Zm9vYmFy", 5, "foo", 4},
        {"Zm9vYmFy", 2, "", 8},
        {"Zg==", 0, "", 4},
        {"Zg==Zm9v", 16, "f", 4},
        {"Zm9vYm", 16, "foo", 2},
        {"Z===", 16, "", 4},
        {"Zm=v", 16, "", 4},
        {"", 16, "", 0},
    };
    for (const Decode &d : decodes) {
        SCOPED_TRACE(d.text);
        uint8_t out[16] = {};
        int left = static_cast<int>(strlen(d.text));
        EXPECT_EQ(MLUtilB64Decode(out, d.room, d.text, &left), static_cast<int>(strlen(d.plain)));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), strlen(d.plain)), d.plain);
        EXPECT_EQ(left, d.left);
    }

    // Unusable arguments return -1, which stays distinct from the 0 returned when there is merely
    // no room or no input.
    int left = 1;
    uint8_t byte = 0;
    char ch = 0;
    EXPECT_EQ(MLUtilB64Encode(nullptr, 4, &byte, &left), -1);
    EXPECT_EQ(MLUtilB64Encode(&ch, -1, &byte, &left), -1);
    EXPECT_EQ(MLUtilB64Decode(&byte, 1, nullptr, &left), -1);
    EXPECT_EQ(MLUtilB64Decode(&byte, 1, "Zg==", nullptr), -1);
}

}  // namespace

// The attestation client library exports a main() of its own, which would otherwise stand in for
// the test runner's.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit status, nonzero when a test failed, so it has to be returned.
    return RUN_ALL_TESTS();
}
