// Tests of the system-property stand-in: the file format it reads, that it keeps the file in
// memory (read once while it is unchanged, by any number of threads), and that it still follows
// a test that names another file or changes the file between calls.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cutils/properties_internal.h"
#include "tests/support/file_util.h"

using tavi::cutils::propertyFileLoads;

namespace {

class PropertiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = tavi::test::scratchDir("prop");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { unsetenv("TAVI_BUILD_PROP"); }

    std::string write(const std::string &name, const std::string &text) const {
        std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static void use(const std::string &path) { setenv("TAVI_BUILD_PROP", path.c_str(), 1); }
    static std::string get(const char *key, const char *fallback = "dflt") {
        char value[PROPERTY_VALUE_MAX];
        int n = property_get(key, value, fallback);
        EXPECT_EQ(n, static_cast<int>(strlen(value))) << key;
        return value;
    }

    std::string root_;
};

TEST_F(PropertiesTest, FileFormat) {
    use(write("format.prop",
              "# comment\n"
              "\n"
              "plain=one\n"
              "  spaced \t=\t two words \r\n"
              "twice=first\n"
              "twice=second\n"
              "hidden=set\n"
              "hidden=\n"
              "no equals sign\n"
              "eq=a=b\n"
              "#commented=out\n"
              "long=" +
                  std::string(200, 'v') + "\n" + "last=unterminated"));
    struct Case {
        const char *key;
        const char *expected;
    } cases[] = {
        {"plain", "one"},           {"spaced", "two words"},
        {"twice", "second"},  // the last line that sets a name wins
        {"hidden", "dflt"},   // set to an empty value: reads as the default
        {"no equals sign", "dflt"}, {"eq", "a=b"},
        {"#commented", "dflt"},     {"missing", "dflt"},
        {"last", "unterminated"},
    };
    for (const Case &k : cases) EXPECT_EQ(get(k.key), k.expected) << k.key;
    // Values are cut to PROPERTY_VALUE_MAX - 1 bytes.
    EXPECT_EQ(get("long"), std::string(PROPERTY_VALUE_MAX - 1, 'v'));
    // A null default reads as empty; an empty or null key gives the default.
    EXPECT_EQ(get("missing", nullptr), "");
    EXPECT_EQ(get("", "d"), "d");
    EXPECT_EQ(get(nullptr, "d"), "d");
    EXPECT_EQ(property_get("plain", nullptr, "d"), 0);
}

TEST_F(PropertiesTest, FileIsReadOnceWhileUnchanged) {
    use(write("once.prop", "a=1\nb=2\n"));
    EXPECT_EQ(get("a"), "1");
    const unsigned long loads = propertyFileLoads();
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(get(i % 2 == 0 ? "a" : "b"), i % 2 == 0 ? "1" : "2");
        ASSERT_EQ(get("missing"), "dflt");
    }
    EXPECT_EQ(propertyFileLoads(), loads);
}

TEST_F(PropertiesTest, ThreadsShareOneRead) {
    use(write("threads.prop", "ro.build.version.sdk=17\n"));
    EXPECT_EQ(get("ro.build.version.sdk"), "17");
    const unsigned long loads = propertyFileLoads();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; i++) {
                char value[PROPERTY_VALUE_MAX];
                property_get("ro.build.version.sdk", value, nullptr);
                if (strcmp(value, "17") != 0) wrong++;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(propertyFileLoads(), loads);
}

TEST_F(PropertiesTest, ChangesOfTheFileAreSeen) {
    std::string first = write("first.prop", "k=first\n");
    std::string second = write("second.prop", "k=second\n");
    use(first);
    EXPECT_EQ(get("k"), "first");

    // Another file named, and back again.
    use(second);
    EXPECT_EQ(get("k"), "second");
    use(first);
    EXPECT_EQ(get("k"), "first");

    // Rewritten in place with another size.
    write("first.prop", "k=rewritten\n");
    EXPECT_EQ(get("k"), "rewritten");

    // Replaced by another file of the same size.
    std::string staged = write("staged.prop", "k=replaced!\n");
    ASSERT_EQ(rename(staged.c_str(), first.c_str()), 0);
    EXPECT_EQ(get("k"), "replaced!");

    // Removed: no properties; created again: read again.
    ASSERT_EQ(unlink(first.c_str()), 0);
    EXPECT_EQ(get("k"), "dflt");
    write("first.prop", "k=back\n");
    EXPECT_EQ(get("k"), "back");
}

// In a fresh process, a file named before the first read is the one read.
TEST_F(PropertiesTest, FileNamedBeforeTheFirstReadIsUsed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string path = write("fresh.prop", "ro.build.version.sdk=23\n");
    EXPECT_EXIT(
        {
            bool fresh = propertyFileLoads() == 0;
            setenv("TAVI_BUILD_PROP", path.c_str(), 1);
            char value[PROPERTY_VALUE_MAX];
            property_get("ro.build.version.sdk", value, "none");
            property_get("ro.build.version.sdk", value, "none");
            _exit(fresh && strcmp(value, "23") == 0 && propertyFileLoads() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
