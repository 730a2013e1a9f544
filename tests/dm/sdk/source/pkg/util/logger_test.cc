// Tests of the engine's logger: thresholds with default and per-component levels, the exact line
// prefixes of log sites and trace lines, banners, component names, the hex dumps, behaviour
// without a registered logger, and whole lines from many threads logging at once.
#include "dm/sdk/source/pkg/util/logger.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::LogCapture;
using tavi::test::LogLine;

// The prefix a log site at `line` of this file writes.
std::string sitePrefix(unsigned line, const char *component) {
    char text[128];
    snprintf(text, sizeof text, "%s.%5u: [%s] ", QXA_UTL_Logger_shortPath(__FILE__), line,
             component);
    return text;
}

std::vector<std::string> texts(const LogCapture &cap) {
    std::vector<std::string> out;
    for (const LogLine &line : cap.lines()) out.push_back(line.text);
    return out;
}

class Logger : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);
        cap.clear();
    }
    void TearDown() override { QXA_UTL_Logger_term(); }
    LogCapture cap;
};

TEST(LoggerLifecycle, BannersAndRegistration) {
    LogCapture cap;
    EXPECT_EQ(QXA_Client_PL_logGetContext(), nullptr);
    ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);
    QXA_UTL_Logger *logger = QXA_Client_PL_logGetContext();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->defaultLevel, 4);
    QXA_UTL_Logger_term();
    EXPECT_EQ(QXA_Client_PL_logGetContext(), nullptr);
    EXPECT_EQ(texts(cap),
              (std::vector<std::string>{"\n****************************  LOGGER INITIALIZED  "
                                        "******************************\n\n",
                                        "\n****************************  TERMINATING LOGGER  "
                                        "******************************\n\n"}));
    // A second term finds no logger and only writes its banner.
    cap.clear();
    QXA_UTL_Logger_term();
    EXPECT_EQ(cap.lines().size(), 1u);
}

TEST(LoggerLifecycle, NothingWithoutALogger) {
    LogCapture cap;
    for (int level = -1; level <= 7; ++level) {
        EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_UTIL, level)) << level;
    }
    EXPECT_EQ(QXA_UTL_Logger_setDefaultLevel(6), kQxaNoContext);
    EXPECT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_HTTP, 6), kQxaNoContext);
    EXPECT_EQ(QXA_UTL_Logger_getComponentString(E_QXA_COMPONENT_HTTP), nullptr);
    QXA_UTL_Logger_lock();    // does nothing
    QXA_UTL_Logger_unlock();  // does nothing
    QXA_LOG_ERROR(E_QXA_COMPONENT_UTIL, "never seen\n");
    EXPECT_TRUE(cap.lines().empty());
    // Direct platform calls still write.
    QXA_Client_PL_logMsg("direct\n");
    EXPECT_TRUE(cap.contains("direct"));
}

TEST(LoggerLifecycle, UnlockReleasesOnlyALockTheThreadHolds) {
    // A site that locked before any logger existed unlocks after one was registered.
    QXA_UTL_Logger_lock();
    ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);
    QXA_UTL_Logger_unlock();  // holds nothing: no assertion, nothing released
    EXPECT_EQ(QXA_Client_PL_logGetContext()->lock->count, 0);

    // A site that locked before the logger was unregistered still releases it, so that the
    // final term on another thread does not wait for ever.
    QXA_UTL_Logger_lock();
    QXA_Client_PL_logTerm();
    QXA_UTL_Logger_unlock();
    std::thread([] { QXA_UTL_Logger_term(); }).join();
    EXPECT_EQ(QXA_Client_PL_logGetContext(), nullptr);
}

TEST(LoggerLifecycle, OutOfMemoryInInitLeavesNoLoggerRegistered) {
    // Each allocation of init fails in turn until init succeeds; LeakSanitizer checks that what
    // was made before the failure is freed.
    LogCapture cap;
    for (long allowed = 0;; ++allowed) {
        tavi::test::allocFaults().failFrom(allowed);
        const uint16_t result = QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE);
        const bool failed = tavi::test::allocFaults().failed();
        tavi::test::allocFaults().disarm();
        if (!failed) {
            ASSERT_EQ(result, 0);
            break;
        }
        EXPECT_EQ(result, kQxaNoMemory) << allowed;
        EXPECT_EQ(QXA_Client_PL_logGetContext(), nullptr) << allowed;
        EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_UTIL, 1)) << allowed;
        EXPECT_TRUE(cap.lines().empty()) << "no banner without a logger: " << cap.dump();
        ASSERT_LT(allowed, 20);
    }
    EXPECT_NE(QXA_Client_PL_logGetContext(), nullptr);
    EXPECT_TRUE(cap.contains("LOGGER INITIALIZED"));
    QXA_UTL_Logger_term();
}

TEST_F(Logger, DefaultThresholdIsInformation) {
    for (int level = 1; level <= 6; ++level) {
        EXPECT_EQ(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_CORE_SESS, level), level <= 4)
            << level;
    }
    QXA_LOG_INFO(E_QXA_COMPONENT_CORE_SESS, "shown\n");
    QXA_LOG_DEBUG(E_QXA_COMPONENT_CORE_SESS, "hidden\n");
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_CORE_SESS, "+hidden\n");
    EXPECT_EQ(texts(cap).size(), 1u);
    EXPECT_TRUE(cap.contains("shown"));
}

TEST_F(Logger, ComponentLevelOverridesTheDefault) {
    ASSERT_EQ(QXA_UTL_Logger_setDefaultLevel(6), 0);
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_HTTP, 2), 0);
    EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_HTTP, 3));
    EXPECT_TRUE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_HTTP, 2));
    EXPECT_TRUE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_COMM, 6));

    // Overwriting keeps one item per component; a component far beyond the others grows the array.
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_HTTP, 5), 0);
    EXPECT_TRUE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_HTTP, 5));
    EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_HTTP, 6));
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_SWMC, 0), 0);
    EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_SWMC, 1));

    // The default changes only components without their own level.
    ASSERT_EQ(QXA_UTL_Logger_setDefaultLevel(1), 0);
    EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_COMM, 2));
    EXPECT_TRUE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_HTTP, 5));

    QXA_LOG_WARNING(E_QXA_COMPONENT_HTTP, "http warning\n");
    QXA_LOG_WARNING(E_QXA_COMPONENT_COMM, "comm warning\n");
    EXPECT_TRUE(cap.contains("http warning"));
    EXPECT_FALSE(cap.contains("comm warning"));
}

// The check a line makes before it takes the logger's lock follows every level change: it
// refuses exactly the levels that no component admits, and lets everything pass without a logger.
TEST_F(Logger, TheLockFreeCheckFollowsTheMostVerboseComponent) {
    ASSERT_EQ(QXA_UTL_Logger_setDefaultLevel(3), 0);
    EXPECT_TRUE(QXA_UTL_Logger_mayLog(3));
    EXPECT_FALSE(QXA_UTL_Logger_mayLog(4));
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_HTTP, 5), 0);
    EXPECT_TRUE(QXA_UTL_Logger_mayLog(5));
    EXPECT_FALSE(QXA_UTL_Logger_mayLog(6));
    QXA_LOG_DEBUG(E_QXA_COMPONENT_HTTP, "http debug\n");
    QXA_LOG_DEBUG(E_QXA_COMPONENT_COMM, "comm debug\n");
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "http verbose\n");
    EXPECT_TRUE(cap.contains("http debug"));
    EXPECT_FALSE(cap.contains("comm debug"));
    EXPECT_FALSE(cap.contains("http verbose"));
    // Lowering the one verbose component lowers the check with it.
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_HTTP, 1), 0);
    EXPECT_FALSE(QXA_UTL_Logger_mayLog(4));
    EXPECT_TRUE(QXA_UTL_Logger_mayLog(3));
    QXA_UTL_Logger_term();
    EXPECT_TRUE(QXA_UTL_Logger_mayLog(6));
    ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);  // default levels again
    EXPECT_TRUE(QXA_UTL_Logger_mayLog(4));
    EXPECT_FALSE(QXA_UTL_Logger_mayLog(5));
}

TEST_F(Logger, ComponentLevelOutOfMemoryKeepsTheOldThreshold) {
    // No memory for the level item.
    tavi::test::allocFaults().failFrom(0);
    EXPECT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_HTTP, 6), kQxaNoMemory);
    tavi::test::allocFaults().disarm();
    EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_HTTP, 5));

    // The item is made but the level array cannot grow to reach the component: the item is freed
    // (LeakSanitizer watches) and the component still follows the default.
    tavi::test::allocFaults().failFrom(1);
    EXPECT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_TDM_TEMP, 6), kQxaNoMemory);
    tavi::test::allocFaults().disarm();
    EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_TDM_TEMP, 5));
    EXPECT_TRUE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_TDM_TEMP, 4));

    // With memory again both succeed.
    EXPECT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_TDM_TEMP, 6), 0);
    EXPECT_TRUE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_TDM_TEMP, 6));
}

TEST_F(Logger, ComponentIdsOutsideTheArrayAreRefusedOrFollowTheDefault) {
    EXPECT_EQ(QXA_UTL_Logger_setComponentLevel(-1, 6), kQxaIndexRange);
    EXPECT_TRUE(QXA_UTL_Logger_isAboveThreshold(-1, 4));  // no own level: the default
    EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(1000, 5));
}

TEST_F(Logger, SiteLinesCarryTheExactPrefix) {
    ASSERT_EQ(QXA_UTL_Logger_setDefaultLevel(6), 0);
    // clang-format off
    unsigned line = __LINE__; QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "code %d\n", 404);
    // clang-format on
    unsigned verboseLine = __LINE__ + 1;
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_CORE_MSGQ, "+MsgQueue_create\n");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, sitePrefix(line, "HTTP") + "code 404\n");
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_EQ(lines[1].text, sitePrefix(verboseLine, "Core_MsgQ") + "+MsgQueue_create\n");
    EXPECT_EQ(lines[1].prio, 2);
    // The path part is exactly the last 20 characters of the source path.
    EXPECT_EQ(strlen(QXA_UTL_Logger_shortPath(__FILE__)), 20u);
}

TEST_F(Logger, TraceLinesIgnoreTheThreshold) {
    ASSERT_EQ(QXA_UTL_Logger_setDefaultLevel(1), 0);
    unsigned line = __LINE__ + 1;
    QXA_LOG_TRACE(E_QXA_COMPONENT_DMC, "state %s\n", "idle");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    char expected[160];
    snprintf(expected, sizeof expected, "TRACE: %s, %5u, [DMC], state idle\n",
             QXA_UTL_Logger_shortPath(__FILE__), line);
    EXPECT_EQ(lines[0].text, expected);
    EXPECT_EQ(lines[0].prio, 4);
}

TEST_F(Logger, SitesMayLogWhileHoldingTheLock) {
    QXA_UTL_Logger_lock();
    QXA_UTL_Logger_lock();
    QXA_LOG_INFO(E_QXA_COMPONENT_UTIL, "nested\n");
    QXA_UTL_Logger_unlock();
    QXA_UTL_Logger_unlock();
    EXPECT_TRUE(cap.contains("nested"));
    EXPECT_EQ(QXA_Client_PL_logGetContext()->lock->count, 0);
}

TEST_F(Logger, ComponentNamesComeFromTheCallback) {
    EXPECT_STREQ(QXA_UTL_Logger_getComponentString(E_QXA_COMPONENT_SYNCML), "SyncML");
    QXA_UTL_Logger_term();
    ASSERT_EQ(QXA_UTL_Logger_init([](int32_t) { return "custom"; }), 0);
    EXPECT_STREQ(QXA_UTL_Logger_getComponentString(E_QXA_COMPONENT_SYNCML), "custom");
    QXA_UTL_Logger_term();
    ASSERT_EQ(QXA_UTL_Logger_init(nullptr), 0);
    EXPECT_EQ(QXA_UTL_Logger_getComponentString(E_QXA_COMPONENT_SYNCML), nullptr);
    cap.clear();
    QXA_LOG_ERROR(E_QXA_COMPONENT_SYNCML, "no name\n");
    EXPECT_TRUE(cap.contains("[[null]] no name"));
}

TEST(LoggerNames, ComponentTable) {
    const struct {
        int32_t id;
        const char *name;
    } cases[] = {
        {0, "Core_MsgQ"},
        {1, "Util"},
        {7, "Core_Sess"},
        {10, "SyncML"},
        {13, "Core_WBXML"},
        {15, "HTTP"},
        {17, "FUMO"},
        {19, "Bootstrap"},
        {22, "ConnMO"},
        {26, "LAWMO"},
        {28, "SWMC"},
        {29, "E_QXA_COMPONENT_TDM_TEMP"},
        {30, "E_QXA_COMPONENT_COUNT"},
        {31, "Unknown value"},
        {-1, "Unknown value"},
        {1 << 20, "Unknown value"},
    };
    for (const auto &c : cases) EXPECT_STREQ(GetStringE_QXA_COMPONENT_TYPE(c.id), c.name) << c.id;
}

TEST_F(Logger, FormattedDumpOfTwentyBytes) {
    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(i < 16 ? 'A' + i : i);
    bytes[3] = 0x7F;  // not printable
    bytes[4] = ' ';   // printable
    ASSERT_EQ(QXA_UTL_Logger_dumpFormattedHex(bytes, 20), 0);
    std::vector<std::string> expected = {
        "0000  41 42 43 7F 20 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABC. FGHIJKLMNOP\n",
        "   ABC. FGHIJKLMNOP\n",
        "0010  10 11 12 13" + std::string(36, ' ') + "  ....\n",
        "   ....\n",
    };
    EXPECT_EQ(texts(cap), expected);
}

TEST_F(Logger, FormattedDumpEdges) {
    const uint8_t one = 0xAB;
    ASSERT_EQ(QXA_UTL_Logger_dumpFormattedHex(&one, 0), 0);
    EXPECT_TRUE(cap.lines().empty());
    ASSERT_EQ(QXA_UTL_Logger_dumpFormattedHex(nullptr, 5), 0);
    ASSERT_EQ(QXA_UTL_Logger_dumpFormattedHex(&one, 0xFFFFFFFFu), 0);
    EXPECT_EQ(texts(cap), (std::vector<std::string>{"\n", "\n"}));

    // Offsets show their low 16 bits only.
    cap.clear();
    std::vector<uint8_t> big(65536 + 16, '%');
    ASSERT_EQ(TDM_debugDumpPrint(big.data(), static_cast<uint32_t>(big.size())), 0);
    auto lines = texts(cap);
    ASSERT_EQ(lines.size(), 2u * 4097u);
    EXPECT_EQ(lines[2 * 4095].substr(0, 6), "FFF0  ");
    EXPECT_EQ(lines[2 * 4096].substr(0, 6), "0000  ");
    EXPECT_EQ(lines[2 * 4096 + 1], "   %%%%%%%%%%%%%%%%\n");
}

TEST_F(Logger, PlainDumpWritesEachPieceAsALine) {
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00};
    QXA_UTL_Logger_dumpHex("nonce", bytes, 3);
    EXPECT_EQ(texts(cap), (std::vector<std::string>{"nonce = ", "0a", "ff", "00", "\n"}));
    cap.clear();
    QXA_UTL_Logger_dumpHex(nullptr, nullptr, 4);
    EXPECT_EQ(texts(cap), (std::vector<std::string>{"[null] = ", "\n"}));
}

TEST_F(Logger, EightThreadsLoggingAtOnceKeepWholeLines) {
    ASSERT_EQ(QXA_UTL_Logger_setDefaultLevel(6), 0);
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    // Each thread logs for a component of its own, so a prefix completed by another thread's
    // message would show the wrong component name.
    const int32_t components[kThreads] = {
        E_QXA_COMPONENT_UTIL, E_QXA_COMPONENT_MMI, E_QXA_COMPONENT_COMM, E_QXA_COMPONENT_HTTP,
        E_QXA_COMPONENT_FUMO, E_QXA_COMPONENT_DMC, E_QXA_COMPONENT_WSP,  E_QXA_COMPONENT_CORE_DL,
    };
    unsigned siteLine = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &components, &siteLine] {
            std::string payload(50 + 20 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                // clang-format off
                if (t == 0 && i == 0) siteLine = __LINE__ + 1;
                QXA_LOG(components[t], 1 + (i % 6), "t=%d i=%d %s\n", t, i, payload.c_str());
                // clang-format on
            }
        });
    }
    for (auto &th : threads) th.join();
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const LogLine &line : lines) {
        size_t at = line.text.find("] t=");
        ASSERT_NE(at, std::string::npos) << line.text;
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.text.c_str() + at, "] t=%d i=%d", &t, &i), 2);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        std::string expected = sitePrefix(siteLine, GetStringE_QXA_COMPONENT_TYPE(components[t])) +
                               "t=" + std::to_string(t) + " i=" + std::to_string(i) + " " +
                               std::string(50 + 20 * t, static_cast<char>('a' + t)) + "\n";
        EXPECT_EQ(line.text, expected);
        const int prios[] = {6, 4, 5, 4, 3, 2};
        EXPECT_EQ(line.prio, prios[i % 6]);
        EXPECT_EQ(i, next[t]);
        next[t] = i + 1;
    }
}

}  // namespace
