// The keyed configuration store and the engine's 37 keys in the lock-and-wipe client's engine:
// every key's type, flags, default, values and alias in one table; the after-start rule; texts
// the store refuses (which keep the value); names that belong to no bucket; the change callbacks;
// the account configuration and its check; the exact dump and usage lines; out of memory.
#include "dm/eraseagent/qxa_utl_config.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "tests/dm/eraseagent/log_recorder.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/config_dump.h"
#include "tests/dm/support/config_keys.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

// The protocol engine's started flag, which decides the after-start rule.
static int32_t g_engineStarted = 0;
// The test program supplies this definition itself, so a test switches the after-start rule by
// setting g_engineStarted and needs no running protocol engine.
extern "C" __attribute__((visibility("default"))) int32_t TDM_Context_isEngineStarted(void) {
    return g_engineStarted;
}

namespace {

using law_test::LogRecorder;

// Each test gets an engine of its own from QXA_create, which also declares the keys, so a value
// set in one test does not reach the next. The started flag and the log recorder are process-wide,
// so the fixture resets them by hand.
class EngineConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        // The flag must be 0 before QXA_create: defaults go through the same setter as later sets,
        // and once the engine counts as started, a key without the after-start flag refuses its
        // default and reads 0.
        g_engineStarted = 0;
        ASSERT_EQ(QXA_create(nullptr), 0);
        // Drops whatever the creation logged. The usage test compares the whole record without
        // clearing it again, so it depends on this call.
        LogRecorder::get().clear();
    }
    void TearDown() override {
        g_engineStarted = 0;
        QXA_destroy();
    }
    // The core context hands the store out as an untyped pointer. Tests use it to look at key
    // records directly with the QXA_UTL_config calls, which take the store as an argument.
    static QXA_UTL_config *store() {
        return static_cast<QXA_UTL_config *>(QXA_CORE_Context_getConfigContext());
    }
};

// The four types are alternatives and are compared whole with ==, unlike the flags below.
constexpr uint32_t T = QXA_UTL_CONFIG_TEXT, B = QXA_UTL_CONFIG_BOOL, N = QXA_UTL_CONFIG_U32,
                   E = QXA_UTL_CONFIG_ENUM;
// The flags are bits: a key may carry both, so they are joined with | and tested with &.
constexpr uint32_t H = QXA_UTL_CONFIG_HIDDEN, S = QXA_UTL_CONFIG_AFTER_START;

using tavi::test::dm::kAuthTypes;

using Key = tavi::test::dm::ConfigKey;

// The engine's keys with the four rows this release defines apart: a fourth server kind, the
// larger message size, md5 as the weakest server authentication, and its own order of the
// notification checks. Made at the first test that asks, so that a wrong name fails that test.
const std::vector<Key> &releaseKeys() {
    // Built once, at the first call; later calls return the same vector, so references into it
    // stay valid. A row reads: name, kind, hidden, after start, default text and word, value
    // names, alias, usage, then another text to set, the word it gives, and the text it reads back
    // as. For example "dmserver" starts as "any" (0), and setting "carrier3" must give 3.
    static const std::vector<Key> keys = tavi::test::dm::withRowChanges(
        tavi::test::dm::kConfigKeys,
        {
            {"dmserver", 'E', false, false, "any", 0, "any|wedm|carrier2|carrier3", nullptr,
             nullptr, "carrier3", 3, "carrier3"},
            {"maxmsgsize", 'N', false, false, "32768", 32768, nullptr, nullptr,
             "maxmsgsize=<max_message_size>", "3000", 3000, nullptr},
            {"min_server_auth_type", 'E', true, false, "syncml:auth-md5", 2, kAuthTypes, nullptr,
             nullptr, "syncml:auth-none", 0, nullptr},
            {"notif", 'E', false, false, "resetnonce", 2, "disabled|reverify|resetnonce|strict",
             nullptr, nullptr, "reverify", 1, "reverify"},
        });
    return keys;
}

// The store's type and flags of a key.
uint32_t typeOf(const Key &key) {
    // A kind letter other than B, N or E counts as text, so a new kind in the table needs its own
    // case here.
    switch (key.kind) {
        case 'B':
            return B;
        case 'N':
            return N;
        case 'E':
            return E;
        default:
            return T;
    }
}

uint32_t flagsOf(const Key &key) { return (key.hidden ? H : 0u) | (key.afterStart ? S : 0u); }

// Reads the key through the getter of its own type. A text key has no word and gives 0, so its row
// must carry 0 as the default word. The 64-bit result holds both an unsigned 32-bit number and a
// signed enumeration value without changing either.
int64_t wordOf(const Key &key) {
    switch (typeOf(key)) {
        case E:
            return QXA_Config_getEnum(key.name);
        case N:
            return QXA_Config_getIU32(key.name);
        case B:
            return QXA_Config_getIBool(key.name);
        default:
            return 0;
    }
}

// The table ends at the row whose name is null. kColours below gives "red|green"; a null table
// gives an empty text.
std::string joinedNames(const QXA_UTL_configValue *values) {
    std::string out;
    for (const QXA_UTL_configValue *row = values; row != nullptr && row->name != nullptr; ++row) {
        if (!out.empty()) out += '|';
        out += row->name;
    }
    return out;
}

// Building a std::string from a null pointer is undefined, so null becomes a visible marker. It
// also keeps a missing text distinct from an empty one, which compare as different here.
std::string orEmpty(const char *text) { return text != nullptr ? text : "(null)"; }

TEST_F(EngineConfig, EveryKeyTypeFlagsDefaultValuesAliasAndSetter) {
    // The loop visits the table's rows, so a lost row would otherwise go unnoticed as one key
    // fewer checked.
    ASSERT_EQ(releaseKeys().size(), 37u);
    for (const Key &key : releaseKeys()) {
        SCOPED_TRACE(key.name);
        const QXA_UTL_configKey *record = QXA_UTL_config_find(store(), key.name);
        // Must stop the test when the key is absent, because the record is dereferenced right
        // after.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->type, typeOf(key));
        EXPECT_EQ(record->flags, flagsOf(key));
        EXPECT_EQ(orEmpty(record->defaultValue), orEmpty(key.defaultText));
        EXPECT_EQ(orEmpty(record->alias), orEmpty(key.alias));
        EXPECT_EQ(orEmpty(record->usage), orEmpty(key.usage));
        if (key.values != nullptr) {
            EXPECT_EQ(joinedNames(record->values), key.values);
        } else {
            EXPECT_EQ(record->values, nullptr);
        }
        if (key.alias != nullptr) {
            // The alias has to lead to the very same record, not a copy; that is what makes a set
            // under one name visible under the other.
            EXPECT_EQ(QXA_UTL_config_find(store(), key.alias), record);
        }

        // An enumeration reads back as the name of its current value. The default is compared as a
        // raw pointer here, so a text or enumeration row needs a default text that is not null.
        if (typeOf(key) == T || typeOf(key) == E) {
            EXPECT_EQ(orEmpty(QXA_Config_getStr(key.name)), key.defaultText);
        } else {
            EXPECT_EQ(QXA_Config_getStr(key.name), nullptr);  // a word, not a text
        }
        EXPECT_EQ(wordOf(key), key.defaultWord);

        // A marker that no expected result equals: if it is still there after the call, the store
        // did not write a result at all.
        uint16_t result = 0xBEEF;
        const int handled = QXA_Config_setValue(key.name, key.otherText, &result);
        // A hidden key is treated as not handled: setValue returns 0 and leaves the result alone,
        // and setStr turns that into 16. The value must still be the default, and the checks after
        // this block expect a successful set, so the loop moves on.
        if ((flagsOf(key) & H) != 0) {
            EXPECT_EQ(handled, 0);
            EXPECT_EQ(result, 0xBEEF);
            EXPECT_EQ(QXA_Config_setStr(key.name, key.otherText), 16);
            EXPECT_EQ(wordOf(key), key.defaultWord);
            continue;
        }
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(result, 0);
        if (typeOf(key) != T) {
            EXPECT_EQ(wordOf(key), key.otherWord);
        }
        if (key.otherReadsAs != nullptr) {
            EXPECT_EQ(orEmpty(QXA_Config_getStr(key.name)), key.otherReadsAs);
        }
    }
}

// The flag is raised after SetUp, so the defaults are already in place and the refusals below can
// be told from keys that were not filled.
TEST_F(EngineConfig, AfterStartOnlyTheFlaggedKeysTakeAValue) {
    g_engineStarted = 1;
    EXPECT_EQ(QXA_Config_setStr("encode", "xml"), kQxaNotHandled);
    EXPECT_EQ(QXA_Config_getEnum("encode"), 1);
    EXPECT_EQ(QXA_Config_setStr("alternativeDL", "harbor"), 0);
    EXPECT_EQ(QXA_Config_getEnum("alternativeDL"), 1);
    for (const Key &key : releaseKeys()) {
        // Hidden keys are refused before start as well, so they show nothing about the after-start
        // rule.
        if ((flagsOf(key) & H) != 0) continue;
        SCOPED_TRACE(key.name);
        const bool settable = (flagsOf(key) & S) != 0;
        EXPECT_EQ(QXA_Config_setStr(key.name, key.otherText), settable ? 0 : kQxaNotHandled);
        if (typeOf(key) != T) {
            // A refused set must leave the default word: "maxmsgsize" has no after-start flag, so
            // "3000" is refused and it still reads 32768.
            EXPECT_EQ(wordOf(key), settable ? key.otherWord : key.defaultWord);
        }
    }
    EXPECT_STREQ(QXA_Config_getStr("12accountroot"), "./DMAcc");
    EXPECT_EQ(QXA_Config_setIU32("maxmsgsize", 3000), kQxaNotHandled);
    EXPECT_EQ(QXA_Config_getIU32("maxmsgsize"), 32768u);
}

// Sets by alias, by number and by typed setter must meet the same rules as sets by text: hidden
// keys refuse them, and an enumeration takes just the numbers its table names.
TEST_F(EngineConfig, AliasAndEnumerationByValue) {
    EXPECT_EQ(QXA_Config_setStr("chalinpkg1", "True"), 0);
    EXPECT_EQ(QXA_Config_getIBool("allowchallangepkg1"), 1u);
    EXPECT_EQ(QXA_Config_getIBool("chalinpkg1"), 1u);

    EXPECT_EQ(QXA_Config_setEnum("dmversion", 1), 0);
    EXPECT_EQ(QXA_Config_getEnum("dmversion"), 1);
    EXPECT_STREQ(QXA_Config_getStr("dmversion"), "112");
    EXPECT_EQ(QXA_Config_setEnum("pcdataopaque", 0), 0);
    EXPECT_STREQ(QXA_Config_getStr("pcdataopaque"), "string");  // the first name of the value
    EXPECT_EQ(QXA_Config_setEnum("notif", 3), 0);
    EXPECT_STREQ(QXA_Config_getStr("notif"), "strict");
    EXPECT_EQ(QXA_Config_setEnum("notif", 4), 16);  // no name has it
    EXPECT_EQ(QXA_Config_getEnum("notif"), 3);
    EXPECT_EQ(QXA_Config_setEnum("maxmsgsize", 0), 16);            // no table
    EXPECT_EQ(QXA_Config_setEnum("min_server_auth_type", 0), 16);  // hidden
    EXPECT_EQ(QXA_Config_getEnum("min_server_auth_type"), 2);
    EXPECT_EQ(QXA_Config_setIBool("isServerAuthRequired", 0), 16);
    EXPECT_EQ(QXA_Config_getIBool("isServerAuthRequired"), 1u);
    EXPECT_EQ(QXA_Config_setIU32("maxmsgsize", 3000), 0);
    EXPECT_EQ(QXA_Config_getIU32("maxmsgsize"), 3000u);
    // A boolean is stored as 0 or 1, so a non-zero word such as 7 reads back as 1.
    EXPECT_EQ(QXA_Config_setIBool("absurl", 7), 0);
    EXPECT_EQ(QXA_Config_getIBool("absurl"), 1u);
}

TEST_F(EngineConfig, RefusedTextsKeepTheValue) {
    struct Case {
        const char *key;
        const char *text;
    };
    // 4294967296 is 2 to the power 32, one more than a 32-bit number holds. The sign and the
    // leading space are refused although the C library's strtoul would accept them. Enumeration
    // names must match in full and in case, so "Strict" is not "strict". A boolean needs T, t, F
    // or f as its first letter, which "yes" and the empty text lack.
    const Case cases[] = {
        {"maxmsgsize", "12abc"},  {"maxmsgsize", "4294967296"}, {"maxmsgsize", ""},
        {"maxmsgsize", "-1"},     {"maxmsgsize", " 12"},        {"enable_tnds", "yes"},
        {"enable_tnds", ""},      {"notif", "Strict"},          {"encode", "XML"},
        {"dmversion", "1.2 "},    {"accountsallowed", ""},      {"dmserver", "carrier4"},
        {"alternativeDL", "ota"}, {"maxmsgsize", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + orEmpty(c.text));
        // One getter serves for keys of different types because the two readings are compared just
        // with each other; the number itself is checked with its own getter after the loop.
        const uint32_t before = static_cast<uint32_t>(QXA_Config_getEnum(c.key));
        EXPECT_EQ(QXA_Config_setStr(c.key, c.text), 16);
        EXPECT_EQ(static_cast<uint32_t>(QXA_Config_getEnum(c.key)), before);
    }
    EXPECT_EQ(QXA_Config_getIU32("maxmsgsize"), 32768u);         // "12abc" did not leave 12
    EXPECT_EQ(QXA_Config_setStr("enable_tnds", "Tomorrow"), 0);  // only the first letter counts
    EXPECT_EQ(QXA_Config_getIBool("enable_tnds"), 1u);
}

// Four sets are made but three are logged as returned: the hidden key is turned away before the
// store's set line is written. The refusals appear there as 0x10, which is the 16 the caller gets.
TEST_F(EngineConfig, RefusalsLogTheChoicesAndEverySetIsLogged) {
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_UTIL, QXA_LOG_LEVEL_VERBOSE), 0);
    LogRecorder::get().clear();
    EXPECT_EQ(QXA_Config_setStr("notif", "Strict"), 16);
    EXPECT_EQ(QXA_Config_setStr("absurl", "yes"), 16);
    EXPECT_EQ(QXA_Config_setStr("maxmsgsize", "3000"), 0);
    EXPECT_EQ(QXA_Config_setStr("isServerAuthRequired", "F"), 16);  // hidden: not handled
    EXPECT_EQ(LogRecorder::get().messagesWith("must"),
              (std::vector<std::string>{
                  "notif must consist of one of these values: disabled, reverify, resetnonce, "
                  "strict\n",
                  "absurl is a boolean value and must begin with 'F', 'f', 'T' or 't'\n"}));
    EXPECT_EQ(
        LogRecorder::get().messagesWith("QXA_UTL_config_setValue("),
        (std::vector<std::string>{"QXA_UTL_config_setValue('notif', 'Strict') returned 0x10\n",
                                  "QXA_UTL_config_setValue('absurl', 'yes') returned 0x10\n",
                                  "QXA_UTL_config_setValue('maxmsgsize', '3000') returned 0x0\n"}));
    // The configuration store logs under component 0.
    for (const law_test::LogCall &call : LogRecorder::get().calls()) {
        // Prefixes and messages arrive as separate calls, and the component tag is part of the
        // prefix, so messages are passed over.
        if (call.prefix) {
            EXPECT_NE(call.text.find("[Util] "), std::string::npos) << call.text;
        }
    }
}

// The bucket is the first character minus '0', modulo 75. A character below '0' would give a
// negative index: the space (32) gives -16 and '/' (47), the nearest one below, gives -1. Such
// names must be turned away before the bucket array is read.
TEST_F(EngineConfig, NamesOutsideEveryBucketAreNeverFound) {
    // Empty names and names whose first character is below '0' have no bucket.
    for (const char *name : {"", " maxmsgsize", "#maxmsgsize", "-", "\x01", "/12accountroot"}) {
        SCOPED_TRACE(name);
        uint16_t result = 0xBEEF;
        EXPECT_EQ(QXA_Config_setValue(name, "1", &result), 0);
        EXPECT_EQ(result, 0xBEEF);
        EXPECT_EQ(QXA_Config_setStr(name, "1"), 16);
        EXPECT_EQ(QXA_Config_getStr(name), nullptr);
        EXPECT_EQ(QXA_Config_getIU32(name), 0u);
        EXPECT_EQ(QXA_UTL_config_find(store(), name), nullptr);
    }
    // The result pointer may be null too, as long as the name is not handled.
    EXPECT_EQ(QXA_Config_setValue(nullptr, "1", nullptr), 0);
    EXPECT_EQ(QXA_Config_getStr(nullptr), nullptr);
    EXPECT_EQ(QXA_Config_setStr("nosuchkey", "1"), 16);
    EXPECT_EQ(QXA_Config_setEnum("nosuchkey", 0), 16);
    // A high first character lands in a bucket by the modulo and is simply absent.
    EXPECT_EQ(QXA_Config_getStr("\xff"), nullptr);
    // '~' is 126, and (126 - 48) % 75 = 3; 0xff taken as unsigned gives 207 % 75 = 57. Both are
    // valid buckets, so the search runs and finds no such name.
    EXPECT_EQ(QXA_Config_getStr("~"), nullptr);
}

// A change of "dmserver" also rewrites other keys, whether it is set by number or by text. Code
// that sets one of those keys itself has to do so after choosing the server, or the choice may
// replace it.
TEST_F(EngineConfig, ServerChangeCallback) {
    EXPECT_EQ(QXA_Config_setEnum("dmserver", 1), 0);
    EXPECT_STREQ(QXA_Config_getStr("wedm_place_holder_name"), "IBM");
    EXPECT_EQ(QXA_Config_getIBool("dmacc_name_is_optional"), 1u);
    EXPECT_EQ(QXA_Config_getIBool("allow_bootstrap_overwrite_account"), 0u);
    EXPECT_EQ(QXA_Config_setStr("dmserver", "carrier2"), 0);
    EXPECT_EQ(QXA_Config_getIBool("allow_bootstrap_overwrite_account"), 1u);
    EXPECT_EQ(QXA_Config_setStr("dmserver", "carrier3"), 0);
    EXPECT_EQ(QXA_Config_getEnum("dmserver"), 3);
    EXPECT_STREQ(QXA_Config_getStr("dmserver"), "carrier3");
}

// The call sets the version, then the root, and then checks the pair. Version 1 is a valid value
// for the key on its own (setEnum accepts it), yet the check refuses it here, so the two refusals
// carry different codes: 16 from a setter, kQxaBadArgument from the check.
TEST_F(EngineConfig, AccountConfigurationEndsWithTheCheck) {
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(2, "./Acc"), 0);
    EXPECT_EQ(QXA_Config_getEnum("dmversion"), 2);
    EXPECT_STREQ(QXA_Config_getStr("12accountroot"), "./Acc");

    LogRecorder::get().clear();
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(1, "./DMAcc"), kQxaBadArgument);  // DM 1.1.2
    EXPECT_EQ(LogRecorder::get().messagesWith("1.1.2"),
              (std::vector<std::string>{"DM 1.1.2 is not supported\n"}));
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(2, "./SyncML/DMAcc"), kQxaBadArgument);
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(2, ""), kQxaBadArgument);
    EXPECT_EQ(LogRecorder::get().messagesWith("root"),
              (std::vector<std::string>{"DM Account root must be specified\n"}));
    // Puts an accepted pair back; the refusals below compare the root against "./DMAcc".
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(2, "./DMAcc"), 0);

    // A refused version stops before the root.
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(7, "./Never"), 16);
    EXPECT_STREQ(QXA_Config_getStr("12accountroot"), "./DMAcc");
    // Here the version is accepted and the null root is what the setter refuses, so the old root
    // stays.
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(2, nullptr), 16);
    EXPECT_STREQ(QXA_Config_getStr("12accountroot"), "./DMAcc");
    // After start the version is refused first, with the code of the after-start rule, and the
    // root is not reached.
    g_engineStarted = 1;
    EXPECT_EQ(QXA_Config_setDMAccountConfiguration(2, "./Late"), kQxaNotHandled);
    EXPECT_STREQ(QXA_Config_getStr("12accountroot"), "./DMAcc");
}

TEST_F(EngineConfig, UsageLinesInBucketOrder) {
    QXA_Config_usage();
    // Each line is one entry at information level, without the engine's prefix.
    std::vector<std::string> lines;
    // Takes prefix and message calls alike, so a prefix written before a line would show up as an
    // extra entry and fail the comparison.
    for (const law_test::LogCall &call : LogRecorder::get().calls()) {
        EXPECT_EQ(call.level, QXA_LOG_LEVEL_INFO) << call.text;
        lines.push_back(call.text);
    }
    // This release indents each line; its own rows give the keys that differ.
    EXPECT_EQ(lines, tavi::test::dm::usageLines("  ", releaseKeys()));
}

TEST_F(EngineConfig, DumpLinesInBucketOrder) {
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_UTIL, QXA_LOG_LEVEL_VERBOSE), 0);
    // Two values are moved off their defaults, a number and an enumeration, so that a dump
    // printing defaults in place of current values would fail.
    ASSERT_EQ(QXA_Config_setIU32("maxobjsize", 7), 0);
    ASSERT_EQ(QXA_Config_setStr("notif", "strict"), 0);
    // At verbose level the two sets above are logged as well, and they would end up among the dump
    // lines.
    LogRecorder::get().clear();
    QXA_Config_dumpConfiguration();
    EXPECT_EQ(LogRecorder::get().messages(),
              tavi::test::dm::dumpLines("QXA_UTL_config_dumpConfiguration", releaseKeys(),
                                        {{"maxobjsize", "7"}, {"notif", "strict"}}));
}

// Sets from two threads (engine and application) run one at a time under the core mutex: the text
// a set replaces is freed once, and the last set's text stays.
TEST_F(EngineConfig, SetsFromTwoThreads) {
    // Each round replaces a text, which frees the old one, and a number. Both threads hit the same
    // two keys, so an unguarded set could free one text twice.
    auto setMany = [](const char *text, const char *number) {
        for (int i = 0; i < 2000; ++i) {
            EXPECT_EQ(QXA_Config_setStr("wedm_place_holder_name", text), 0);
            EXPECT_EQ(QXA_Config_setStr("maxnetretries", number), 0);
        }
    };
    std::thread first(setMany, "first", "1");
    std::thread second(setMany, "second", "2");
    first.join();
    second.join();
    // The getter returns a pointer to the store's own text, which a later set frees. It is copied
    // after both joins, when no thread can replace it.
    const std::string text = QXA_Config_getStr("wedm_place_holder_name");
    EXPECT_TRUE(text == "first" || text == "second") << text;
    const uint32_t retries = QXA_Config_getIU32("maxnetretries");
    // The text and the number are two separate sets, so the last text may come from one thread and
    // the last number from the other. They are therefore checked independently.
    EXPECT_TRUE(retries == 1 || retries == 2) << retries;
}

// A store of the test's own, without lock: the pieces of the store the engine's keys leave out.
class OwnStore : public ::testing::Test {
  protected:
    // The counters are static and outlive a test, so they are put back to zero here; the started
    // flag must be down for the defaults to be taken.
    void SetUp() override {
        g_engineStarted = 0;
        store_ = QXA_UTL_config_create();
        ASSERT_NE(store_, nullptr);
        calls_ = 0;
        answer_ = 0;
    }
    // Runs even if the creation failed in SetUp; destroy accepts a null store.
    void TearDown() override { QXA_UTL_config_destroy(store_); }

    // The store takes a plain function pointer with no user argument, so what the callback records
    // must live in static members.
    static uint16_t onChange(QXA_UTL_configKey *key) {
        ++calls_;
        seen_ = key;
        return answer_;
    }

    QXA_UTL_config *store_ = nullptr;
    static int calls_;
    // What the callback returns; the setter hands it on to its caller as its own result.
    static uint16_t answer_;
    static QXA_UTL_configKey *seen_;
};
int OwnStore::calls_ = 0;
uint16_t OwnStore::answer_ = 0;
QXA_UTL_configKey *OwnStore::seen_ = nullptr;

// Serves two types: for a text key the names are the allowed texts, for an enumeration they also
// give the numbers. The row with the null name ends the table.
const QXA_UTL_configValue kColours[] = {{"red", 0}, {"green", 1}, {nullptr, -1}};

TEST_F(OwnStore, TextKeyWithAllowedTextsAndChangeCallback) {
    EXPECT_EQ(QXA_UTL_config_add(store_, "colour", T, 0, nullptr, "red", kColours, "hue", onChange),
              0);
    EXPECT_EQ(calls_, 1);  // the default went through the setter
    EXPECT_STREQ(QXA_UTL_config_getStr(store_, "hue"), "red");
    EXPECT_EQ(QXA_UTL_config_setStr(store_, "colour", "blue"), 16);  // not an allowed text
    EXPECT_STREQ(QXA_UTL_config_getStr(store_, "colour"), "red");
    EXPECT_EQ(calls_, 1);  // not called for a refusal
    answer_ = 0x1234;
    // The callback runs once the value is stored, so a non-zero answer reports a problem to the
    // caller without undoing the set.
    EXPECT_EQ(QXA_UTL_config_setStr(store_, "colour", "green"), 0x1234);
    EXPECT_EQ(seen_, QXA_UTL_config_find(store_, "colour"));
    EXPECT_STREQ(QXA_UTL_config_getStr(store_, "colour"), "green");  // the value stays set
}

// A non-zero result from add does not mean that the key is absent: the record is in the store,
// with zero as its value. A caller that needs the default has to look at the result.
TEST_F(OwnStore, RefusedDefaultKeepsTheKeyWithZero) {
    EXPECT_EQ(
        QXA_UTL_config_add(store_, "count", N, 0, nullptr, "12abc", nullptr, nullptr, nullptr), 16);
    ASSERT_NE(QXA_UTL_config_find(store_, "count"), nullptr);
    EXPECT_EQ(QXA_UTL_config_getIU32(store_, "count"), 0u);
    // "blue" is not in the table, so the word stays 0, which is also the number of "red"; the
    // value alone does not show that the default was refused.
    EXPECT_EQ(QXA_UTL_config_add(store_, "mode", E, 0, nullptr, "blue", kColours, nullptr, nullptr),
              16);
    EXPECT_EQ(QXA_UTL_config_getEnum(store_, "mode"), 0);
    // With no default there is nothing to set, so add succeeds and the text reads as null.
    EXPECT_EQ(
        QXA_UTL_config_add(store_, "nodefault", T, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);
    EXPECT_EQ(QXA_UTL_config_getStr(store_, "nodefault"), nullptr);
    // Defaults are declared before start; after start a key without the flag keeps zero.
    g_engineStarted = 1;
    EXPECT_EQ(QXA_UTL_config_add(store_, "late", B, 0, nullptr, "True", nullptr, nullptr, nullptr),
              kQxaNotHandled);
    EXPECT_EQ(QXA_UTL_config_getIBool(store_, "late"), 0u);
}

TEST_F(OwnStore, BucketsKeepAscendingNamesAndRefuseNamesWithoutBucket) {
    // "b", "bz", "ba" share bucket ('b' - '0') % 75; "\x81" shares one with "6" ((0x81-48)%75 = 6).
    for (const char *name : {"bz", "b", "ba", "6", "\x81"}) {
        EXPECT_EQ(
            QXA_UTL_config_add(store_, name, B, 0, nullptr, "True", nullptr, nullptr, nullptr), 0)
            << name;
    }
    // A name without a bucket is a bad argument, while a missing store gives kQxaNotHandled.
    EXPECT_EQ(QXA_UTL_config_add(store_, "", B, 0, nullptr, "True", nullptr, nullptr, nullptr),
              kQxaBadArgument);
    EXPECT_EQ(QXA_UTL_config_add(store_, " x", B, 0, nullptr, "True", nullptr, nullptr, nullptr),
              kQxaBadArgument);
    EXPECT_EQ(QXA_UTL_config_add(nullptr, "x", B, 0, nullptr, "True", nullptr, nullptr, nullptr),
              kQxaNotHandled);
    const int b = ('b' - '0') % QXA_UTL_CONFIG_BUCKETS;
    std::vector<std::string> chain;
    for (const QXA_UTL_configKey *key = store_->buckets[b]; key != nullptr; key = key->next) {
        chain.push_back(key->name);
    }
    // The names went in as "bz", "b", "ba", so the order comes from the insertion and not from the
    // order of the calls. A name sorts before the longer names it begins.
    EXPECT_EQ(chain, (std::vector<std::string>{"b", "ba", "bz"}));
    EXPECT_EQ(QXA_UTL_config_getIBool(store_, "\x81"), 1u);
    EXPECT_EQ(QXA_UTL_config_getIBool(store_, "6"), 1u);
    const int six = ('6' - '0') % QXA_UTL_CONFIG_BUCKETS;
    ASSERT_NE(store_->buckets[six], nullptr);
    ASSERT_NE(store_->buckets[six]->next, nullptr);
    EXPECT_STREQ(store_->buckets[six]->name, "6");  // '6' sorts before 0x81
    // Sweeps the whole array to show that the refused names "" and " x" left no record behind in
    // some other bucket.
    for (int i = 0; i < QXA_UTL_CONFIG_BUCKETS; ++i) {
        for (const QXA_UTL_configKey *key = store_->buckets[i]; key != nullptr; key = key->next) {
            EXPECT_NE(key->name[0], '\0');
            // Where char is signed, 0x81 is negative and would fail this comparison without the
            // cast.
            EXPECT_GE(static_cast<unsigned char>(key->name[0]), '0');
        }
    }
}

// Runs without a fixture because no engine may exist here. Setters report kQxaNotHandled, getters
// give null or 0, and the clean-up calls simply return.
TEST(ConfigWithoutStore, CallsWithoutAStore) {
    EXPECT_EQ(QXA_UTL_config_setStr(nullptr, "maxmsgsize", "1"), kQxaNotHandled);
    EXPECT_EQ(QXA_UTL_config_setIBool(nullptr, "absurl", 1), kQxaNotHandled);
    EXPECT_EQ(QXA_UTL_config_setEnum(nullptr, "encode", 0), kQxaNotHandled);
    EXPECT_EQ(QXA_UTL_config_setValue(nullptr, "maxmsgsize", "1", nullptr), 0);
    EXPECT_EQ(QXA_UTL_config_getStr(nullptr, "maxmsgsize"), nullptr);
    EXPECT_EQ(QXA_UTL_config_getIU32(nullptr, "maxmsgsize"), 0u);
    QXA_UTL_config_term(nullptr);
    QXA_UTL_config_destroy(nullptr);
    // Without an engine there is no core context to hold a store.
    EXPECT_EQ(QXA_Config_init(), kQxaNoContext);
    EXPECT_EQ(QXA_Config_getIU32("maxmsgsize"), 0u);
    EXPECT_EQ(QXA_Config_setStr("maxmsgsize", "1"), kQxaNotHandled);
    QXA_Config_term();
}

TEST(ConfigWithoutStore, DumpOfNoStore) {
    // The engine is created for its logger, not for its store: the calls below are given a null
    // store explicitly.
    ASSERT_EQ(QXA_create(nullptr), 0);
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_UTIL, QXA_LOG_LEVEL_VERBOSE), 0);
    LogRecorder::get().clear();
    QXA_UTL_config_dumpConfiguration(nullptr);
    // With no store the usage call writes nothing, so the three lines expected below all come from
    // the dump.
    QXA_UTL_config_usage(nullptr);
    EXPECT_EQ(
        LogRecorder::get().messages(),
        (std::vector<std::string>{"+QXA_UTL_config_dumpConfiguration\n", "config context is null\n",
                                  "-QXA_UTL_config_dumpConfiguration\n"}));
    QXA_destroy();
}

// Out of memory while the keys are declared: the store is made whole or not at all (a missing key
// would read 0, "isServerAuthRequired" false among them), and nothing leaks.
TEST(ConfigOutOfMemory, KeysAreDeclaredWholeOrNotAtAll) {
    ASSERT_EQ(QXA_create(nullptr), 0);
    // QXA_create has already declared the keys. They are dropped so that each round of the loop
    // runs the declaration from an empty context.
    QXA_Config_term();
    bool completed = false;
    // Each round moves the single failure to a later allocation, until a round ends without
    // meeting it; by then each allocation of the declaration has failed once. 400 is just an upper
    // bound that keeps the loop finite.
    for (long allowed = 0; allowed < 400 && !completed; ++allowed) {
        tavi::test::allocFaults().failOnce(allowed);
        const uint16_t result = QXA_Config_init();
        // Read before disarming, since it decides which outcome the round must have.
        const bool failed = tavi::test::allocFaults().failed();
        tavi::test::allocFaults().disarm();
        if (!failed) {
            EXPECT_EQ(result, 0);
            completed = true;
        } else {
            // A failed round must report the lack of memory and leave no store in the context, not
            // even a partly filled one.
            EXPECT_EQ(result, QXA_ERR_NO_MEMORY) << allowed;
            EXPECT_EQ(QXA_CORE_Context_getConfigContext(), nullptr) << allowed;
        }
        if (result == 0) {
            EXPECT_EQ(QXA_Config_getIBool("isServerAuthRequired"), 1u) << allowed;
            EXPECT_EQ(QXA_Config_getIU32("maxmsgsize"), 32768u) << allowed;
            EXPECT_STREQ(QXA_Config_getStr("12accountroot"), "./DMAcc") << allowed;
        }
        // Runs after failed rounds as well, so it must cope with a context that holds no store.
        QXA_Config_term();
    }
    // Fails if the bound was reached first, which would mean that later allocations were not
    // tried.
    EXPECT_TRUE(completed);
    // Declares the keys once more so that QXA_destroy finds the engine in its usual state, with a
    // full store to release.
    ASSERT_EQ(QXA_Config_init(), 0);
    QXA_destroy();
}

}  // namespace
