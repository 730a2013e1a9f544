// Ini files read and rewritten on disk: whole-name matching, long lines, carriage returns,
// removal of keys and sections, and a rewrite that never loses the old file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "content/base/pz_ini.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::put;
using tavi::test::scratchDir;
using tavi::test::slurp;

// Gives each test a scratch directory of its own and only the path of an ini file in it. The file
// does not exist until a test puts or writes it, so a missing file is the starting state.
class IniFiles : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratchDir("ini");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/settings.ini";
    }
    void TearDown() override {
        // Only the ini file may be left: no temporary file stays beside it.
        EXPECT_EQ(entries(), fileExists() ? 1 : 0);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    int entries() const {
        int count = 0;
        DIR *d = opendir(dir_.c_str());
        while (dirent *e = readdir(d)) count += e->d_name[0] != '.';
        // Skipping names with a leading dot keeps "." and ".." out of the count.
        closedir(d);
        return count;
    }
    bool fileExists() const { return access(path_.c_str(), F_OK) == 0; }
    std::string read(const char *section, const char *key, const char *fallback = "dflt",
                     int size = 64) {
        // The text put in beforehand exposes a call that returns a length without writing: strlen
        // would then give 9. The size passed must not exceed the 2048 bytes of this buffer.
        char out[2048] = "untouched";
        int length = ini_read_str(section, key, fallback, out, size, path_.c_str());
        EXPECT_EQ(length, static_cast<int>(strlen(out)));
        return out;
    }
    std::string dir_;
    std::string path_;
};

struct ReadRow {
    const char *name;
    const char *file;
    const char *section;
    const char *key;
    // "dflt" is the fallback that read() passes, so a row expecting it states that no usable value
    // was found.
    const char *expected;
};

TEST_F(IniFiles, ReadsMatchWholeTrimmedNamesIgnoringCase) {
    const ReadRow rows[] = {
        {"blanks around key and value", "[VIEW]\nsize = 12 \n", "VIEW", "Size", "12"},
        {"section name case and blanks", "  [ view ]\r\nSIZE=3\r\n", "View", "size", "3"},
        // A key that is a prefix of another no longer matches its line.
        {"prefix key does not match", "[s]\nabc=1\n", "s", "ab", "dflt"},
        {"longer key does not match", "[s]\nab=1\n", "s", "abc", "dflt"},
        {"prefix section does not match", "[sect]\nk=1\n", "sec", "k", "dflt"},
        {"first of two keys", "[s]\nabc=1\nab=2\n", "s", "ab", "2"},
        {"value after the first equals", "[s]\nk=a=b\n", "s", "k", "a=b"},
        {"comment line is not a key", "[s]\n;k=1\n k=2\n", "s", "k", "2"},
        {"line without equals", "[s]\nk\nk=5\n", "s", "k", "5"},
        {"key of the next section", "[s]\n[t]\nk=1\n", "s", "k", "dflt"},
        {"missing section", "[t]\nk=1\n", "s", "k", "dflt"},
        {"empty value gives the default", "[s]\nk=   \n", "s", "k", "dflt"},
        {"key before any section", "k=1\n[s]\n", "s", "k", "dflt"},
        {"last line without a feed", "[s]\nk=7", "s", "k", "7"},
        {"empty lines skipped", "\n\n[s]\n\n\nk=8\n", "s", "k", "8"},
        {"binary bytes around", "\x01\xff\n[s]\n\x7f=\x80\nk=\xfe\xfd\n", "s", "k", "\xfe\xfd"},
    };
    for (const ReadRow &row : rows) {
        SCOPED_TRACE(row.name);
        put(path_.c_str(), row.file);
        EXPECT_EQ(read(row.section, row.key), row.expected);
    }
}

TEST_F(IniFiles, ReadsStopAtAZeroByteInTheValue) {
    // The length of 12 is needed because a string built from the bare literal would end at the
    // zero byte, and "cd" would never reach the file.
    put(path_.c_str(), std::string("[s]\nk=ab\0cd\n", 12));
    EXPECT_EQ(read("s", "k"), "ab");
}

TEST_F(IniFiles, ReadsLongLinesWholeAndCutsToTheBuffer) {
    // A long line is one line: no piece of it reads as a key line of its own.
    std::string file = "[s]\nlong=" + std::string(1100, 'x') + "k=bad\nk=good\n";
    put(path_.c_str(), file);
    EXPECT_EQ(read("s", "k"), "good");
    EXPECT_EQ(read("s", "long", "dflt", 2048), std::string(1100, 'x') + "k=bad");
    // Blanks are trimmed before the value is cut to size - 1 bytes.
    put(path_.c_str(), "[s]\nk=    abcdef\n");
    // Size 4 leaves room for three characters and the terminator. Cutting before trimming would
    // have kept only blanks here. The fallback is cut by the same rule, so "defaulted" becomes
    // "def".
    EXPECT_EQ(read("s", "k", "dflt", 4), "abc");
    EXPECT_EQ(read("s", "missing", "defaulted", 4), "def");
}

TEST_F(IniFiles, ReadsWithoutAValueOrRoom) {
    EXPECT_EQ(read("s", "k"), "dflt");  // no file
    // A null fallback counts as an empty string.
    EXPECT_EQ(read("s", "k", nullptr), "");
    char out[4] = "xyz";
    // With a size of 0 or less there is no room even for a terminator, so the call returns 0 and
    // writes nothing; out still holds "xyz" afterwards.
    EXPECT_EQ(ini_read_str("s", "k", "dflt", out, 0, path_.c_str()), 0);
    EXPECT_EQ(ini_read_str("s", "k", "dflt", out, -5, path_.c_str()), 0);
    EXPECT_STREQ(out, "xyz");
    EXPECT_EQ(ini_read_str("s", "k", "dflt", nullptr, 4, path_.c_str()), 0);
    EXPECT_EQ(read(nullptr, "k"), "dflt");
    EXPECT_EQ(read("s", nullptr), "dflt");
    // A null path falls back to the default as a missing file does. "dflt" is cut to the three
    // characters that fit, and the returned length is that of the cut text.
    EXPECT_EQ(ini_read_str("s", "k", "dflt", out, 4, nullptr), 4 - 1);
    // A directory in place of the file reads as a missing file.
    EXPECT_EQ(ini_read_str("s", "k", "d", out, 4, dir_.c_str()), 1);
}

TEST_F(IniFiles, ReadsInts) {
    // Digits are taken up to the first other character, so "42abc" gives 42. Text without leading
    // digits and an empty value give the default 99, and numbers beyond the int range stop at its
    // nearest limit.
    struct Row {
        const char *value;
        int expected;
    } rows[] = {{"12", 12},
                {" -7 ", -7},
                {"+5", 5},
                {"42abc", 42},
                {"abc", 99},
                {"", 99},
                {"2147483647", 2147483647},
                {"99999999999", 2147483647},
                {"-99999999999", -2147483647 - 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        put(path_.c_str(), std::string("[s]\nk=") + row.value + "\n");
        EXPECT_EQ(ini_read_int("s", "k", 99, path_.c_str()), row.expected);
    }
    EXPECT_EQ(ini_read_int("s", "none", -3, path_.c_str()), -3);
}

struct WriteRow {
    const char *name;
    const char *before;  // null: no file
    const char *section;
    // Null removes the whole section, up to the next header, whatever the value is.
    const char *key;
    // Null removes the key and leaves the rest of its section.
    const char *value;
    const char *after;
};

TEST_F(IniFiles, WritesReplaceInsertAppendAndRemove) {
    const WriteRow rows[] = {
        {"missing file created", nullptr, "s", "k", "1", "[s]\nk=1\n"},
        {"key replaced", "[s]\na=1\nk=old\nb=2\n", "s", "k", "new", "[s]\na=1\nk=new\nb=2\n"},
        {"key matched by whole name", "[s]\nabc=1\n", "s", "ab", "2", "[s]\nabc=1\nab=2\n"},
        {"key matched ignoring case and blanks", "[S]\n  KEY = 1\n", "s", "key", "2",
         "[S]\nkey=2\n"},
        {"inserted before the next header", "[s]\na=1\n[t]\nb=2\n", "s", "k", "v",
         "[s]\na=1\nk=v\n[t]\nb=2\n"},
        {"appended at the end", "[s]\na=1", "s", "k", "v", "[s]\na=1\nk=v\n"},
        {"section appended", "[t]\nb=2\n", "s", "k", "v", "[t]\nb=2\n[s]\nk=v\n"},
        {"prefix section not taken", "[sect]\nk=1\n", "sec", "k", "2", "[sect]\nk=1\n[sec]\nk=2\n"},
        {"key removed", "[s]\na=1\nk=2\nb=3\n", "s", "k", nullptr, "[s]\na=1\nb=3\n"},
        {"missing key removal", "[s]\na=1\n[t]\n", "s", "k", nullptr, "[s]\na=1\n[t]\n"},
        {"section removed, next kept", "[r]\nx=0\n[s]\na=1\n\n[t]\nb=2\r\n", "s", nullptr,
         "ignored", "[r]\nx=0\n[t]\nb=2\r\n"},
        {"last section removed", "[r]\nx=0\n[s]\na=1\n", "s", nullptr, nullptr, "[r]\nx=0\n"},
        {"missing section removal", "[r]\r\nx=0\r\n", "s", nullptr, nullptr, "[r]\nx=0\n"},
        {"missing section key removal", "[r]\nx=0\n", "s", "k", nullptr, "[r]\nx=0\n"},
        // Carriage returns are dropped before the edit; after it the bytes stay as they were.
        {"carriage returns", "[s]\r\na=1\r\nk=2\r\n[t]\r\nb=3\r\n", "s", "k", "9",
         "[s]\na=1\nk=9\n[t]\r\nb=3\r\n"},
        {"runs of carriage returns", "\r\r\na\r\r\n", "s", "k", "v", "\na\n[s]\nk=v\n"},
        {"comment with the key kept", "[s]\n;k=1\n", "s", "k", "2", "[s]\n;k=1\nk=2\n"},
    };
    for (const WriteRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Rows share one path, so the file of the previous row has to go; otherwise a row without
        // a starting file would edit that one.
        unlink(path_.c_str());
        if (row.before != nullptr) put(path_.c_str(), row.before);
        // Removing a key or section that is not there also counts as success and returns 1.
        EXPECT_EQ(ini_write_str(row.section, row.key, row.value, path_.c_str()), 1);
        EXPECT_EQ(slurp(path_.c_str()), row.after);
    }
}

TEST_F(IniFiles, WritesCopyLongLinesWhole) {
    const std::string longLine = "[s]\n" + std::string(3000, 'q') + "\n";
    // The new key belongs between the two long lines, so one is copied before the insertion and
    // the other after it. Both must come out unbroken.
    put(path_.c_str(), longLine + "[t]\n" + std::string(2500, 'z') + "\n");
    ASSERT_EQ(ini_write_str("s", "k", "v", path_.c_str()), 1);
    EXPECT_EQ(slurp(path_.c_str()), longLine + "k=v\n[t]\n" + std::string(2500, 'z') + "\n");
    // Section u does not exist yet, so this write has to append it. Reading the number back checks
    // that the minus sign survives the trip through text.
    ASSERT_EQ(ini_write_int("u", "n", -12, path_.c_str()), 1);
    EXPECT_EQ(ini_read_int("u", "n", 0, path_.c_str()), -12);
    EXPECT_EQ(ini_read_str("s", "k", "", nullptr, 0, path_.c_str()), 0);
}

TEST_F(IniFiles, RefusedWritesLeaveTheFile) {
    put(path_.c_str(), "[s]\nk=1\n");
    // Without a section or a path there is nothing to address, so the call returns 0. The
    // comparison below shows that the file was not rewritten.
    EXPECT_EQ(ini_write_str(nullptr, "k", "2", path_.c_str()), 0);
    EXPECT_EQ(ini_write_str("s", "k", "2", nullptr), 0);
    EXPECT_EQ(slurp(path_.c_str()), "[s]\nk=1\n");
    // A directory in place of the file, and a file in a missing directory.
    EXPECT_EQ(ini_write_str("s", "k", "2", dir_.c_str()), 0);
    // The missing directory is not created; the write is simply refused.
    EXPECT_EQ(ini_write_str("s", "k", "2", (dir_ + "/none/x.ini").c_str()), 0);
}

TEST_F(IniFiles, RewriteUsesTheFilesDirectoryAndKeepsItsMode) {
    put(path_.c_str(), "[s]\nk=1\n");
    // A new file put in place of the old one would bring its own permissions. 0640 differs from
    // the common 0600 and 0644, so finding it afterwards shows that the mode was carried over.
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    // The current directory need not be writable: the temporary file goes beside the ini file.
    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    // The result is kept and checked only after the return to the old directory, so that a failed
    // write does not leave later tests running in "/".
    const int written = ini_write_str("s", "k", "2", path_.c_str());
    ASSERT_EQ(chdir(home), 0);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(slurp(path_.c_str()), "[s]\nk=2\n");
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode carries beside the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    if (geteuid() == 0) return;  // root writes into a read-only directory anyway
    // Without room for the temporary file the write fails and the old file stays whole.
    ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
    EXPECT_EQ(ini_write_str("s", "k", "3", path_.c_str()), 0);
    // Write permission has to come back before the test ends, because TearDown cannot unlink the
    // ini file from a read-only directory.
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    EXPECT_EQ(slurp(path_.c_str()), "[s]\nk=2\n");
}

}  // namespace
