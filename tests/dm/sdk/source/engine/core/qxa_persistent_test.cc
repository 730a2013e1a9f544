// Persistent data on a real reg.conf: key paths, strings, integers and byte strings with their
// size queries, a buffer too small for the value (nothing written), malformed stored texts, key
// deletion that spares keys which only share a prefix, and every call without a handle.
#include "dm/sdk/source/engine/core/qxa_persistent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/support/case_directory.h"
#include "tests/support/file_util.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::slurp;

// Every test starts with an open handle on Top\Sub in a fresh directory. Teardown closes the
// handle first, checks that closing sets it to null, then drops the registry before the directory
// goes.
class Persistent : public testing::Test {
  protected:
    void SetUp() override {
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        g_QXAConfigFile = nullptr;
        QXA_Client_PL_Registry_term();
        ASSERT_EQ(QXA_PersistentData_init(&h, "Top", "Sub"), 0);
    }
    void TearDown() override {
        QXA_PersistentData_term(&h);
        EXPECT_EQ(h, nullptr);
        QXA_Client_PL_Registry_term();
        dir.reset();
    }
    QXA_PersistentData *h = nullptr;
    std::unique_ptr<tavi::test::CaseDirectory> dir;
};

TEST_F(Persistent, KeyPaths) {
    // Parent and child are joined by one backslash, and a missing child adds no separator. In the
    // file this path is followed by a slash and the value's name.
    EXPECT_STREQ(h->keyPath, "Top\\Sub");
    QXA_PersistentData *alone = nullptr;
    ASSERT_EQ(QXA_PersistentData_init(&alone, "Top", nullptr), 0);
    EXPECT_STREQ(alone->keyPath, "Top");
    QXA_PersistentData_term(&alone);
    EXPECT_EQ(QXA_PersistentData_init(nullptr, "Top", nullptr), kQxaBadArgument);
    EXPECT_EQ(QXA_PersistentData_init(&alone, nullptr, "Sub"), kQxaBadArgument);
    // A refused init must leave the pointer null, so a caller can pass it to term without
    // checking.
    EXPECT_EQ(alone, nullptr);
    QXA_PersistentData_term(nullptr);
}

TEST_F(Persistent, StringsAndIntegersOnDisk) {
    ASSERT_EQ(QXA_PersistentData_writeString(h, "name", "value"), 0);
    // The largest 32-bit value, which a signed conversion on the way out or back would spoil.
    ASSERT_EQ(QXA_PersistentData_writeInt(h, "count", 4294967295u), 0);
    const std::string file = slurp("reg.conf");
    EXPECT_NE(file.find("Top\\Sub/name=value\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Top\\Sub/count=4294967295\n"), std::string::npos) << file;

    QXA_Client_PL_Registry_term();  // read back from the file
    char buffer[16] = "untouched";
    uint32_t size = 0;
    // A null buffer makes this a size query. The answer counts the closing zero: five characters
    // of "value" plus one give 6.
    ASSERT_EQ(QXA_PersistentData_readString(h, "name", nullptr, &size), 0);
    EXPECT_EQ(size, 6u);
    size = 3;
    // Three bytes are too few for 6, yet the call returns 0. A caller must compare the returned
    // size with its buffer to know whether anything was copied; readBin differs and reports an
    // error.
    ASSERT_EQ(QXA_PersistentData_readString(h, "name", buffer, &size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(buffer, "untouched");
    size = sizeof buffer;
    ASSERT_EQ(QXA_PersistentData_readString(h, "name", buffer, &size), 0);
    EXPECT_STREQ(buffer, "value");
    uint32_t value = 0;
    ASSERT_EQ(QXA_PersistentData_readInt(h, "count", &value), 0);
    EXPECT_EQ(value, 4294967295u);

    size = 77;
    EXPECT_EQ(QXA_PersistentData_readString(h, "absent", buffer, &size), kQxaStorageFailure);
    // For a missing value the size is left alone, so it must not be read after a failure.
    EXPECT_EQ(size, 77u);
    ASSERT_EQ(QXA_PersistentData_writeString(h, "text", "abc"), 0);
    EXPECT_EQ(QXA_PersistentData_readInt(h, "text", &value), kQxaStorageFailure);
    // The file keeps one value per line, so a line break inside a value would split it into two
    // entries; it is refused at the write.
    EXPECT_EQ(QXA_PersistentData_writeString(h, "line", "a\nb"), kQxaStorageFailure);
}

TEST_F(Persistent, ByteStrings) {
    const uint8_t bytes[2] = {0x01, 0xAB};
    ASSERT_EQ(QXA_PersistentData_writeBin(h, "bin", bytes, 2), 0);
    // Each byte becomes two upper-case hex digits, so 0x01 and 0xAB are stored as the four
    // characters 01AB.
    EXPECT_NE(slurp("reg.conf").find("Top\\Sub/bin=01AB\n"), std::string::npos);

    // The 0xEE filler shows which bytes a read touched: after a two-byte value, out[2] must still
    // hold it.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t length = 0;
    ASSERT_EQ(QXA_PersistentData_readBin(h, "bin", nullptr, &length), 0);
    EXPECT_EQ(length, 2u);
    length = 2;
    ASSERT_EQ(QXA_PersistentData_readBin(h, "bin", out, &length), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0xAB);
    EXPECT_EQ(out[2], 0xEE);

    // Too small a buffer: the needed length, nothing written.
    uint8_t one[1] = {0xEE};
    length = 1;
    EXPECT_EQ(QXA_PersistentData_readBin(h, "bin", one, &length), kQxaBadArgument);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(one[0], 0xEE);

    // The reported length is checked for refused texts too. It is half the digit count rounded up:
    // three digits give 2, two digits give 1.
    struct Stored {
        const char *text;
        uint16_t result;
        uint32_t length;
    } stored[] = {
        {"abc", kQxaBadArgument, 2},  // odd length
        {"0g", kQxaBadArgument, 1},   // not a hex digit
        {"ab01", 0, 2},               // lower case reads too
        {"", 0, 0},                   // empty value
    };
    for (const Stored &s : stored) {
        SCOPED_TRACE(s.text);
        ASSERT_EQ(QXA_PersistentData_writeString(h, "hand", s.text), 0);
        uint8_t buffer[8] = {};
        length = sizeof buffer;
        EXPECT_EQ(QXA_PersistentData_readBin(h, "hand", buffer, &length), s.result);
        EXPECT_EQ(length, s.length);
    }
    // A null pointer with a non-zero length is refused before it can be read.
    EXPECT_EQ(QXA_PersistentData_writeBin(h, "bin", nullptr, 2), kQxaBadArgument);
    length = 9;
    EXPECT_EQ(QXA_PersistentData_readBin(h, "absent", out, &length), kQxaStorageFailure);
    EXPECT_EQ(length, 9u);
}

// "Top\Sub" is also the beginning of "Top\Sub2", so a deletion that compared only the leading
// characters would take both keys. Both hold a value named "a", which shows that only the key path
// decides.
TEST_F(Persistent, DeleteKeySparesPrefixKeys) {
    QXA_PersistentData *longer = nullptr;
    ASSERT_EQ(QXA_PersistentData_init(&longer, "Top", "Sub2"), 0);
    ASSERT_EQ(QXA_PersistentData_writeString(h, "a", "1"), 0);
    ASSERT_EQ(QXA_PersistentData_writeString(longer, "a", "2"), 0);
    ASSERT_EQ(QXA_PersistentData_deleteKey(h), 0);
    uint32_t size = 0;
    EXPECT_EQ(QXA_PersistentData_readString(h, "a", nullptr, &size), kQxaStorageFailure);
    EXPECT_EQ(QXA_PersistentData_readString(longer, "a", nullptr, &size), 0);
    QXA_PersistentData_term(&longer);
}

// Needs no fixture, directory or registry: a null handle gives kQxaNoContext, not a bad-argument
// or storage error, in all seven calls.
TEST(PersistentWithoutHandle, EveryOperationReportsIt) {
    uint32_t value = 0;
    uint8_t byte = 0;
    char text[4];
    EXPECT_EQ(QXA_PersistentData_deleteKey(nullptr), kQxaNoContext);
    EXPECT_EQ(QXA_PersistentData_writeString(nullptr, "a", "b"), kQxaNoContext);
    EXPECT_EQ(QXA_PersistentData_readString(nullptr, "a", text, &value), kQxaNoContext);
    EXPECT_EQ(QXA_PersistentData_writeInt(nullptr, "a", 1), kQxaNoContext);
    EXPECT_EQ(QXA_PersistentData_readInt(nullptr, "a", &value), kQxaNoContext);
    EXPECT_EQ(QXA_PersistentData_writeBin(nullptr, "a", &byte, 1), kQxaNoContext);
    EXPECT_EQ(QXA_PersistentData_readBin(nullptr, "a", &byte, &value), kQxaNoContext);
}

}  // namespace
