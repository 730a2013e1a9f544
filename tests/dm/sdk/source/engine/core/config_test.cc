// Configuration store: every key's kind, default, flags, alias and value names in one table; the
// refusals of malformed text that keep the value; the after-start rule; the change callback and
// the account-configuration calls; the exact usage and dump lines in iteration order.
#include "dm/sdk/source/engine/core/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/config_dump.h"
#include "tests/dm/support/config_keys.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

// The protocol engine's started flag, which decides the after-start rule.
static int32_t g_engineStarted = 0;
// Answers from the flag above, so a test puts the store into its after-start behaviour with one
// assignment and no protocol engine has to run. C linkage and default visibility let code in
// another library bind to this definition.
extern "C" __attribute__((visibility("default"))) int32_t TDM_Context_isEngineStarted(void) {
    return g_engineStarted;
}

// The client's debug switch: while set, every handled set is logged at level 6.
extern "C" {
__attribute__((visibility("default"))) int32_t g_debug_qxa = 0;
}

namespace {

using tavi::test::LogCapture;

class ConfigStore : public ::testing::Test {
  protected:
    // The flag is cleared before the create, so the store is built while the engine counts as not
    // started. A failed ASSERT here makes googletest skip the test body.
    void SetUp() override {
        g_engineStarted = 0;
        ASSERT_EQ(QXA_create(nullptr), 0);
    }
    void TearDown() override {
        g_engineStarted = 0;
        QXA_destroy();
    }
};

// The message of each captured line, without the logger's prefix.
std::vector<std::string> messages(const LogCapture &capture, const std::string &mustContain) {
    // The prefix is cut up to the first "] ", and only when ": [" occurs too; a line without both
    // stays whole. So "a: [b] c" becomes "c". The filter looks at the cut text, so a word in the
    // prefix does not match, and an empty filter keeps every line.
    std::vector<std::string> out;
    for (const auto &line : capture.lines()) {
        std::string text = line.text;
        const size_t bracket = text.find("] ");
        if (bracket != std::string::npos && text.find(": [") != std::string::npos) {
            text = text.substr(bracket + 2);
        }
        if (text.find(mustContain) != std::string::npos) out.push_back(text);
    }
    return out;
}

using Key = tavi::test::dm::ConfigKey;
constexpr const auto &kKeys = tavi::test::dm::kConfigKeys;

// A text key ('T') has no word and reads as 0 here, so its defaultWord and otherWord in the key
// table have to be 0 for the comparisons below.
int64_t wordOf(const Key &key) {
    switch (key.kind) {
        case 'E':
            return QXA_Config_getEnum(key.name);
        case 'N':
            return QXA_Config_getIU32(key.name);
        case 'B':
            return QXA_Config_getIBool(key.name);
        default:
            return 0;
    }
}

TEST_F(ConfigStore, EveryKeyKindDefaultFlagsAndSetter) {
    ASSERT_EQ(sizeof(kKeys) / sizeof(kKeys[0]), 37u);
    for (const Key &key : kKeys) {
        SCOPED_TRACE(key.name);
        if (key.kind == 'T' || key.kind == 'E') {
            ASSERT_NE(QXA_Config_getStr(key.name), nullptr);
            EXPECT_STREQ(QXA_Config_getStr(key.name), key.defaultText);
        } else {
            EXPECT_EQ(QXA_Config_getStr(key.name), nullptr);  // no text form
        }
        EXPECT_EQ(wordOf(key), key.defaultWord);
        // 0xBEEF marks the result as unwritten: a handled set overwrites it with 0, while a hidden
        // key leaves it.
        uint16_t result = 0xBEEF;
        const int handled = QXA_Config_setValue(key.name, key.otherText, &result);
        if (key.hidden) {
            EXPECT_EQ(handled, 0);
            EXPECT_EQ(result, 0xBEEF);  // not written
            EXPECT_EQ(QXA_Config_setStr(key.name, key.otherText), kQxaFailure);
            EXPECT_EQ(wordOf(key), key.defaultWord);
            continue;
        }
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(wordOf(key), key.otherWord);
        if (key.otherReadsAs != nullptr) {
            EXPECT_STREQ(QXA_Config_getStr(key.name), key.otherReadsAs);
        }
    }
}

// The flag goes up after SetUp created the store, so each key still holds its default. A refused
// key answers kQxaNotHandled, not kQxaFailure, and keeps that default.
TEST_F(ConfigStore, AfterStartOnlyTheFlaggedKeysChange) {
    g_engineStarted = 1;
    for (const Key &key : kKeys) {
        if (key.hidden) continue;
        SCOPED_TRACE(key.name);
        EXPECT_EQ(QXA_Config_setStr(key.name, key.otherText), key.afterStart ? 0 : kQxaNotHandled);
        EXPECT_EQ(wordOf(key), key.afterStart ? key.otherWord : key.defaultWord);
    }
    EXPECT_EQ(QXA_Config_setIU32("maxnetretries", 0), kQxaNotHandled);
    EXPECT_EQ(QXA_Config_setIBool("simultaneous_sessions_disabled", 0), 0);
    EXPECT_STREQ(QXA_Config_getStr("12accountroot"), "./DMAcc");  // text keys never change now
}

TEST_F(ConfigStore, MalformedTextsAreRefusedAndKeepTheValue) {
    struct Case {
        const char *key;
        const char *text;
    };
    // 4294967296 is 2^32, one more than 32 bits hold; the rest are trailing characters, a sign, a
    // leading space, empty texts and names that do not match exactly.
    const Case cases[] = {
        {"maxobjsize", "12a"}, {"maxobjsize", "4294967296"}, {"maxobjsize", ""},
        {"maxobjsize", "-1"},  {"maxobjsize", " 1"},         {"enable_tnds", "yes"},
        {"enable_tnds", ""},   {"notif", "Strict"},          {"encode", "XML"},
        {"dmversion", "1.2 "}, {"accountsallowed", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        // getEnum serves here for keys of other kinds as well, because the test compares two reads
        // of the same key and needs no meaningful enumeration value.
        const uint32_t before = static_cast<uint32_t>(QXA_Config_getEnum(c.key));
        EXPECT_EQ(QXA_Config_setStr(c.key, c.text), kQxaFailure);
        EXPECT_EQ(static_cast<uint32_t>(QXA_Config_getEnum(c.key)), before);
    }
    EXPECT_EQ(QXA_Config_setStr("enable_tnds", "Tomorrow"), 0);  // only the first letter counts
    EXPECT_EQ(QXA_Config_getIBool("enable_tnds"), 1u);
    // notif has four value names, so the number 4 is refused like an unknown name.
    EXPECT_EQ(QXA_Config_setEnum("notif", 4), kQxaFailure);
    EXPECT_EQ(QXA_Config_setEnum("nosuchkey", 0), kQxaFailure);
    EXPECT_EQ(QXA_Config_setStr("nosuchkey", "1"), kQxaFailure);
    EXPECT_EQ(QXA_Config_setStr("maxmsgsize", nullptr), kQxaFailure);
    EXPECT_EQ(QXA_Config_getStr(""), nullptr);
}

TEST_F(ConfigStore, RefusalsLogTheChoicesInTableOrder) {
    LogCapture capture;
    EXPECT_EQ(QXA_Config_setStr("notif", "Strict"), kQxaFailure);
    EXPECT_EQ(QXA_Config_setStr("absurl", "yes"), kQxaFailure);
    EXPECT_EQ(messages(capture, "must"),
              (std::vector<std::string>{
                  "notif must consist of one of these values: disabled, strict, resetnonce, "
                  "reverify\n",
                  "absurl is a boolean value and must begin with 'F', 'f', 'T' or 't'\n"}));
}

TEST_F(ConfigStore, AliasEnumerationNamesAndCallbacks) {
    // The value set through the alias is read back through both names, so they share one entry.
    EXPECT_EQ(QXA_Config_setStr("chalinpkg1", "True"), 0);
    EXPECT_EQ(QXA_Config_getIBool("allowchallangepkg1"), 1u);
    EXPECT_EQ(QXA_Config_getIBool("chalinpkg1"), 1u);
    EXPECT_EQ(QXA_Config_setEnum("dmversion", 1), 0);
    EXPECT_STREQ(QXA_Config_getStr("dmversion"), "112");

    // Setting dmserver changes other keys too: 1 fills the placeholder name and makes the account
    // name optional, 2 allows the bootstrap overwrite. The later call with "holder" replaces that
    // name and leaves dmserver at 1.
    EXPECT_EQ(QXA_Config_setEnum("dmserver", 1), 0);
    EXPECT_STREQ(QXA_Config_getStr("wedm_place_holder_name"), "IBM");
    EXPECT_EQ(QXA_Config_getIBool("dmacc_name_is_optional"), 1u);
    EXPECT_EQ(QXA_Config_setIsUsingWEDMServer(1, "holder"), 0);
    EXPECT_STREQ(QXA_Config_getStr("wedm_place_holder_name"), "holder");
    EXPECT_EQ(QXA_Config_getEnum("dmserver"), 1);
    EXPECT_EQ(QXA_Config_setEnum("dmserver", 2), 0);
    EXPECT_EQ(QXA_Config_getIBool("allow_bootstrap_overwrite_account"), 1u);

    int32_t version = 0;
    const char *root = nullptr;
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(2, "./Acc"), 0);
    QXA_Config_getDMAccountConfiguration(&version, &root);
    EXPECT_EQ(version, 2);
    EXPECT_STREQ(root, "./Acc");
    // A refused version must not leave half a change behind, so the root is read again and is
    // still the one from the accepted call.
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(7, "./Never"), kQxaFailure);
    EXPECT_STREQ(QXA_Config_getStr("12accountroot"), "./Acc");
}

// Setting a root is accepted even when the check later refuses it, because the check is a separate
// step. The root is put back to "./DMAcc" before dmversion changes, so the last refusal can come
// from the version alone.
TEST_F(ConfigStore, CheckConfiguration) {
    EXPECT_EQ(QXA_Config_checkConfiguration(), 0);
    EXPECT_EQ(QXA_Config_setStr("12accountroot", "./SyncML/DMAcc"), 0);
    EXPECT_EQ(QXA_Config_checkConfiguration(), kQxaBadArgument);
    EXPECT_EQ(QXA_Config_setStr("12accountroot", ""), 0);
    EXPECT_EQ(QXA_Config_checkConfiguration(), kQxaBadArgument);
    EXPECT_EQ(QXA_Config_setStr("12accountroot", "./DMAcc"), 0);
    EXPECT_EQ(QXA_Config_setEnum("dmversion", 1), 0);
    LogCapture capture;
    EXPECT_EQ(QXA_Config_checkConfiguration(), kQxaBadArgument);
    EXPECT_TRUE(capture.contains("DM 1.1.2 is not supported\n")) << capture.dump();
}

TEST_F(ConfigStore, UsageLinesInIterationOrder) {
    LogCapture capture;
    QXA_Config_usage();
    std::vector<std::string> texts;
    for (const auto &line : capture.lines()) texts.push_back(line.text);
    EXPECT_EQ(texts, tavi::test::dm::usageLines("", kKeys));
}

// Level 6 lets the dump lines through, and changing maxobjsize to 7 shows that the dump prints
// current values and not the defaults.
TEST_F(ConfigStore, DumpLinesInIterationOrder) {
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_CORE_ENG, 6), 0);
    ASSERT_EQ(QXA_Config_setIU32("maxobjsize", 7), 0);
    LogCapture capture;
    QXA_Config_dumpConfiguration();
    std::vector<std::string> all = messages(capture, "");
    EXPECT_EQ(all, tavi::test::dm::dumpLines("QXA_Config_dumpConfiguration", kKeys,
                                             {{"maxobjsize", "7"}}));
}

TEST_F(ConfigStore, SetsAreLoggedWhileTheClientDebugSwitchIsOn) {
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_CORE_ENG, 6), 0);
    LogCapture capture;
    EXPECT_EQ(QXA_Config_setStr("maxmsgsize", "5"), 0);
    EXPECT_FALSE(capture.contains("QXA_Config_setValue("));
    g_debug_qxa = 1;
    EXPECT_EQ(QXA_Config_setStr("maxmsgsize", "x"), kQxaFailure);
    EXPECT_EQ(QXA_Config_setStr("isServerAuthRequired", "F"), kQxaFailure);  // hidden: not handled
    // The switch is a global that outlives the fixture, so it goes back to 0 before the
    // comparison.
    g_debug_qxa = 0;
    EXPECT_EQ(messages(capture, "QXA_Config_setValue("),
              (std::vector<std::string>{"QXA_Config_setValue('maxmsgsize', 'x') returned 0x10\n"}));
}

// No fixture, hence no QXA_create and no store: reads fall back to null or 0. The init reports
// kQxaNoContext, but a set gives the plain kQxaFailure, as for an unknown key.
TEST(ConfigStoreWithoutEngine, ReadsGiveZeroAndSetsHaveNoStore) {
    EXPECT_EQ(QXA_Config_init(), kQxaNoContext);
    EXPECT_EQ(QXA_Config_getStr("maxmsgsize"), nullptr);
    EXPECT_EQ(QXA_Config_getIU32("maxmsgsize"), 0u);
    EXPECT_EQ(QXA_Config_setStr("maxmsgsize", "1"), kQxaFailure);
    QXA_Config_term();  // nothing to free
}

}  // namespace
