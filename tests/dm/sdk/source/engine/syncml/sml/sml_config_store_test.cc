// The configuration keys the toolkit reads: defaults, enumeration names and values, refusals.
#include <gtest/gtest.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// Checks the configuration store through its C functions: a key is set by name or by number and
// then read back in both forms. The fixture creates the engine before a test and destroys it
// after, so its first reads see the built-in default. The last suite has no fixture on purpose and
// asks the same questions while no engine exists.
class ConfigStore : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(QXA_create(nullptr), 0); }
    void TearDown() override { QXA_destroy(); }
};

TEST_F(ConfigStore, PcdataOpaqueEnumeration) {
    EXPECT_EQ(QXA_Config_getEnum("pcdataopaque"), 1);
    EXPECT_STREQ(QXA_Config_getStr("pcdataopaque"), "cdata");
    EXPECT_EQ(QXA_Config_setStr("pcdataopaque", "str"), 0);
    EXPECT_EQ(QXA_Config_getEnum("pcdataopaque"), 0);
    EXPECT_STREQ(QXA_Config_getStr("pcdataopaque"), "string");  // canonical name of value 0
    EXPECT_EQ(QXA_Config_setEnum("pcdataopaque", 1), 0);
    EXPECT_STREQ(QXA_Config_getStr("pcdataopaque"), "cdata");
    // Unknown values and names are refused and keep the value.
    EXPECT_EQ(QXA_Config_setEnum("pcdataopaque", 4), kQxaFailure);
    EXPECT_EQ(QXA_Config_setStr("pcdataopaque", "CDATA"), kQxaFailure);
    EXPECT_EQ(QXA_Config_getEnum("pcdataopaque"), 1);
}

TEST_F(ConfigStore, UnknownKeys) {
    EXPECT_EQ(QXA_Config_getEnum("nosuchkey"), 0);
    EXPECT_EQ(QXA_Config_getIU32("nosuchkey"), 0u);
    EXPECT_EQ(QXA_Config_getIBool("nosuchkey"), 0u);
    EXPECT_EQ(QXA_Config_getStr("nosuchkey"), nullptr);
    EXPECT_EQ(QXA_Config_getStr(""), nullptr);
    EXPECT_EQ(QXA_Config_setStr("nosuchkey", "1"), kQxaFailure);
    // The call returns 0 even for an unknown key, so its return value cannot reveal the problem;
    // the marker 77 would show a write.
    uint16_t result = 77;
    EXPECT_EQ(QXA_Config_setValue("nosuchkey", "1", &result), 0);
    EXPECT_EQ(result, 77);  // not written for an unknown key
}

// The suite needs its own name, since googletest refuses TEST and TEST_F under one suite name. The
// default of 1 reads as 0 here.
TEST(ConfigStoreAbsent, ReadsGiveZero) {
    EXPECT_EQ(QXA_Config_getEnum("pcdataopaque"), 0);
    EXPECT_EQ(QXA_Config_setStr("pcdataopaque", "cdata"), kQxaFailure);
}

}  // namespace
