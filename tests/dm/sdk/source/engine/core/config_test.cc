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
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

// The protocol engine's started flag, which decides the after-start rule.
static int32_t g_engineStarted = 0;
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

struct Key {
    const char *name;
    char kind;  // T text, B boolean, N number, E enumeration
    const char *defaultText;
    bool hidden;
    bool afterStart;
    int64_t defaultValue;      // word value (enumeration value, number, boolean)
    const char *otherText;     // a valid other value, set to test the setter
    int64_t otherValue;        // its word value
    const char *otherReadsAs;  // getStr after the set (canonical name), or null for B and N
};

const Key kKeys[] = {
    {"abort_if_client_command_failed", 'B', "False", false, false, 0, "t", 1, nullptr},
    {"absurl", 'B', "False", false, false, 0, "True", 1, nullptr},
    {"accountsallowed", 'E', "multi", false, false, 1, "single", 0, "single"},
    {"allowchallangepkg1", 'B', "False", false, false, 0, "T", 1, nullptr},
    {"allow_bootstrap_overwrite_account", 'B', "False", false, true, 0, "true", 1, nullptr},
    {"alternativeDL", 'E', "dlota", false, true, 0, "harbor", 1, "harbor"},
    {"dd_version_check", 'B', "True", false, false, 1, "f", 0, nullptr},
    {"dmacc_name_is_optional", 'B', "False", false, false, 0, "True", 1, nullptr},
    {"12accountroot", 'T', "./DMAcc", false, false, 0, "./Other", 0, "./Other"},
    {"dmserver", 'E', "any", false, false, 0, "carrier2", 2, "carrier2"},
    {"dmversion", 'E', "12", false, false, 2, "1.1.2", 1, "112"},
    {"enable_tnds", 'B', "True", false, false, 1, "False", 0, nullptr},
    {"encode", 'E', "wbxml", false, false, 1, "xml", 0, "xml"},
    {"if_range_instead_of_if_match", 'B', "True", false, false, 1, "F", 0, nullptr},
    {"ignore_missing_etag", 'B', "False", false, false, 0, "T", 1, nullptr},
    {"installnotifysuccessonly", 'B', "False", false, false, 0, "T", 1, nullptr},
    {"isAllow212WithHMAC", 'B', "False", true, false, 0, "True", 1, nullptr},
    {"isForceB64EncodeBinDataOverWBXML", 'B', "False", false, false, 0, "T", 1, nullptr},
    {"isUseSequentialNonces", 'B', "False", true, false, 0, "True", 1, nullptr},
    {"isServerAuthRequired", 'B', "True", true, false, 1, "False", 0, nullptr},
    {"is_client_nonce_per_message", 'B', "True", false, false, 1, "F", 0, nullptr},
    {"is_server_nonce_per_message", 'B', "True", false, false, 1, "F", 0, nullptr},
    {"maxmsgsize", 'N', "3000", false, false, 3000, "10000", 10000, nullptr},
    {"maxnetretries", 'N', "3", false, false, 3, "0", 0, nullptr},
    {"maxobjsize", 'N', "100000", false, false, 100000, "4294967295", 4294967295LL, nullptr},
    {"max_server_auth_type", 'E', "syncml:auth-MAC", true, false, 3, "syncml:auth-md5", 2, nullptr},
    {"min_server_auth_type", 'E', "syncml:auth-none", true, false, 0, "syncml:auth-basic", 1,
     nullptr},
    {"notif", 'E', "resetnonce", false, false, 2, "strict", 3, "strict"},
    {"pcdataopaque", 'E', "cdata", false, false, 1, "str", 0, "string"},
    {"pkgurl_is_always_dd", 'B', "False", false, false, 0, "T", 1, nullptr},
    {"reduced_http_errors", 'B', "False", false, false, 0, "T", 1, nullptr},
    {"server_202_unsupported", 'B', "False", false, false, 0, "T", 1, nullptr},
    {"session_id_as_dec", 'B', "False", false, false, 0, "T", 1, nullptr},
    {"simultaneous_sessions_disabled", 'B', "False", false, true, 0, "T", 1, nullptr},
    {"swap_cp_peers", 'B', "False", false, false, 0, "T", 1, nullptr},
    {"wedm_place_holder_name", 'T', "", false, false, 0, "holder", 0, "holder"},
    {"use_extended_fumo_status_codes", 'B', "False", false, false, 0, "T", 1, nullptr},
};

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
        EXPECT_EQ(wordOf(key), key.defaultValue);
        uint16_t result = 0xBEEF;
        const int handled = QXA_Config_setValue(key.name, key.otherText, &result);
        if (key.hidden) {
            EXPECT_EQ(handled, 0);
            EXPECT_EQ(result, 0xBEEF);  // not written
            EXPECT_EQ(QXA_Config_setStr(key.name, key.otherText), kQxaFailure);
            EXPECT_EQ(wordOf(key), key.defaultValue);
            continue;
        }
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(wordOf(key), key.otherValue);
        if (key.otherReadsAs != nullptr) {
            EXPECT_STREQ(QXA_Config_getStr(key.name), key.otherReadsAs);
        }
    }
}

TEST_F(ConfigStore, AfterStartOnlyTheFlaggedKeysChange) {
    g_engineStarted = 1;
    for (const Key &key : kKeys) {
        if (key.hidden) continue;
        SCOPED_TRACE(key.name);
        EXPECT_EQ(QXA_Config_setStr(key.name, key.otherText), key.afterStart ? 0 : kQxaNotHandled);
        EXPECT_EQ(wordOf(key), key.afterStart ? key.otherValue : key.defaultValue);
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
    const Case cases[] = {
        {"maxobjsize", "12a"}, {"maxobjsize", "4294967296"}, {"maxobjsize", ""},
        {"maxobjsize", "-1"},  {"maxobjsize", " 1"},         {"enable_tnds", "yes"},
        {"enable_tnds", ""},   {"notif", "Strict"},          {"encode", "XML"},
        {"dmversion", "1.2 "}, {"accountsallowed", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        const uint32_t before = static_cast<uint32_t>(QXA_Config_getEnum(c.key));
        EXPECT_EQ(QXA_Config_setStr(c.key, c.text), kQxaFailure);
        EXPECT_EQ(static_cast<uint32_t>(QXA_Config_getEnum(c.key)), before);
    }
    EXPECT_EQ(QXA_Config_setStr("enable_tnds", "Tomorrow"), 0);  // only the first letter counts
    EXPECT_EQ(QXA_Config_getIBool("enable_tnds"), 1u);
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
    EXPECT_EQ(QXA_Config_setStr("chalinpkg1", "True"), 0);
    EXPECT_EQ(QXA_Config_getIBool("allowchallangepkg1"), 1u);
    EXPECT_EQ(QXA_Config_getIBool("chalinpkg1"), 1u);
    EXPECT_EQ(QXA_Config_setEnum("dmversion", 1), 0);
    EXPECT_STREQ(QXA_Config_getStr("dmversion"), "112");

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
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(7, "./Never"), kQxaFailure);
    EXPECT_STREQ(QXA_Config_getStr("12accountroot"), "./Acc");
}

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
    EXPECT_EQ(texts, tavi::test::dm::usageLines("", {}));
}

TEST_F(ConfigStore, DumpLinesInIterationOrder) {
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_CORE_ENG, 6), 0);
    ASSERT_EQ(QXA_Config_setIU32("maxobjsize", 7), 0);
    LogCapture capture;
    QXA_Config_dumpConfiguration();
    std::vector<std::string> all = messages(capture, "");
    EXPECT_EQ(all, tavi::test::dm::dumpLines("QXA_Config_dumpConfiguration",
                                             {{"maxmsgsize", "3000"},
                                              {"maxobjsize", "7"},
                                              {"min_server_auth_type", "syncml:auth-none"}}));
}

TEST_F(ConfigStore, SetsAreLoggedWhileTheClientDebugSwitchIsOn) {
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_CORE_ENG, 6), 0);
    LogCapture capture;
    EXPECT_EQ(QXA_Config_setStr("maxmsgsize", "5"), 0);
    EXPECT_FALSE(capture.contains("QXA_Config_setValue("));
    g_debug_qxa = 1;
    EXPECT_EQ(QXA_Config_setStr("maxmsgsize", "x"), kQxaFailure);
    EXPECT_EQ(QXA_Config_setStr("isServerAuthRequired", "F"), kQxaFailure);  // hidden: not handled
    g_debug_qxa = 0;
    EXPECT_EQ(messages(capture, "QXA_Config_setValue("),
              (std::vector<std::string>{"QXA_Config_setValue('maxmsgsize', 'x') returned 0x10\n"}));
}

TEST(ConfigStoreWithoutEngine, ReadsGiveZeroAndSetsHaveNoStore) {
    EXPECT_EQ(QXA_Config_init(), kQxaNoContext);
    EXPECT_EQ(QXA_Config_getStr("maxmsgsize"), nullptr);
    EXPECT_EQ(QXA_Config_getIU32("maxmsgsize"), 0u);
    EXPECT_EQ(QXA_Config_setStr("maxmsgsize", "1"), kQxaFailure);
    QXA_Config_term();  // nothing to free
}

}  // namespace
