// Start-up of the shipped liberaseagent.so as the phone runs it: the JVM loads the library, whose
// load starts the application thread; the application waits (re-posting its load event each
// second) until the framework service registers, then starts its engine: the tree key from its
// setting goes to "setEncryptionKey", the tree file stored under that key is read through
// "decrypt", the Lock And Wipe object exists and the machine is in its initial state. Then the
// exported alarm functions keep their registry values and ask Java to schedule, and nothing
// secret reached the log. Everything is observed through Java and the library's exports.
#include <dirent.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/dm/support/build_paths.h"
#include "tests/dm/eraseagent/e2e/shipped_fixture.h"
#include "tests/support/file_util.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"

namespace {

using namespace eraseagent_e2e;

const std::vector<uint8_t> kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
constexpr char kKeyText[] = "1122334455667788";

// True when a thread of this process carries the name.
bool threadNamed(const std::string &name) {
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool found = false;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) found = true;
    }
    closedir(tasks);
    return found;
}

bool contains(const std::vector<std::string> &calls, const std::string &call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(ShippedStartUp, TheLoadedLibraryStartsOnTheTreeUnderItsKeyAndKeepsAlarms) {
    const std::string files = prepareFiles("shipped", kKey);
    ASSERT_FALSE(files.empty());
    const std::vector<uint8_t> storedBefore = fileBytes(files + "/tree.xml");
    setenv("TAVI_ERASEAGENT_TREE_KEY", kKeyText, 1);

    tavi::test::LogCapture log;
    tavi::test::loadNative(ERASEAGENT_PATH);
    EXPECT_TRUE(waitFor([] { return threadNamed("APP_THREAD"); }, 5s));

    // Every C name the application's callers need is there.
    for (const char *name : {"code2str", "lawmo_handle", "tree_crypt_key", "g_QXATreeFile",
                             "is_qxa_auto_cancel_requested", "dmc_set_alarm_by_interval",
                             "dmc_delete_alarm", "is_alarm_set", "mmi_notify_closed"}) {
        EXPECT_NE(nullptr, exported<void>(name)) << name;
    }
    auto **lawmo = exported<void *>("lawmo_handle");
    ASSERT_NE(nullptr, lawmo);

    // Without the framework service the load event comes back each second and nothing starts.
    ASSERT_TRUE(
        waitFor([&] { return log.count("Waiting for DmcService launch complete.") >= 2; }, 10s))
        << log.dump();
    EXPECT_EQ(nullptr, *lawmo);

    const Services services = registerServices({{"deviceId", "490154203237518"}});
    jobject service = services.framework;

    ASSERT_TRUE(waitFor([&] { return *lawmo != nullptr; }, 10s)) << log.dump();
    const std::vector<std::string> calls = takeCalls(service);
    EXPECT_TRUE(contains(calls, "setEncryptionKey(8)"));
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const std::string &c) { return c.rfind("decrypt(", 0) == 0; }));
    auto *key = exported<uint8_t>("tree_crypt_key");
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(0, memcmp(key, kKey.data(), kKey.size()));

    // Once the engine reported itself loaded, the machine is in its initial state: the next event
    // finds it there.
    ASSERT_TRUE(waitFor([&] { return log.contains("event=EVENT_QXA_LOADED"); }, 10s)) << log.dump();
    log.clear();
    callVoid(service, "wifiOn");
    EXPECT_TRUE(waitFor([&] { return log.contains("state=STATE_INIT"); }, 5s)) << log.dump();

    // The tree on disk is still the enciphered one: no markup, no wipe password.
    const std::vector<uint8_t> stored = fileBytes(files + "/tree.xml");
    EXPECT_FALSE(holds(stored, "tdmtree"));
    EXPECT_FALSE(holds(stored, kWipePassword));
    EXPECT_TRUE(holds(crypt("decrypt", kKey, stored), kWipePassword));
    EXPECT_FALSE(storedBefore.empty());

    // Alarms: registry values under the alarm's own key, then Java schedules it; deleting alarm 1
    // keeps alarm 10.
    using SetAlarm = void(int32_t, int32_t, int32_t);
    using DeleteAlarm = void(int32_t);
    using IsAlarmSet = int32_t(int32_t);
    auto *setAlarm = exported<SetAlarm>("dmc_set_alarm_by_interval");
    auto *deleteAlarm = exported<DeleteAlarm>("dmc_delete_alarm");
    auto *isAlarmSet = exported<IsAlarmSet>("is_alarm_set");
    ASSERT_NE(nullptr, setAlarm);
    ASSERT_NE(nullptr, deleteAlarm);
    ASSERT_NE(nullptr, isAlarmSet);
    setAlarm(3, 60, 1);
    const std::string registry = tavi::test::slurp((files + "/reg.conf").c_str());
    EXPECT_NE(std::string::npos, registry.find("ALARM_ID_3/alarmInterval=60")) << registry;
    EXPECT_NE(std::string::npos, registry.find("ALARM_ID_3/alarmIsRepeat=1")) << registry;
    EXPECT_TRUE(contains(takeCalls(service), "setAlarmByInterval(3,60,true)"));
    EXPECT_EQ(1, isAlarmSet(3));
    setAlarm(1, 30, 0);
    setAlarm(10, 90, 0);
    deleteAlarm(1);
    EXPECT_TRUE(contains(takeCalls(service), "deleteAlarm(1)"));
    EXPECT_EQ(0, isAlarmSet(1));
    EXPECT_EQ(1, isAlarmSet(10));
    EXPECT_NE(
        std::string::npos,
        tavi::test::slurp((files + "/reg.conf").c_str()).find("ALARM_ID_10/alarmInterval=90"));

    // No secret of the start reached the log.
    for (const char *secret : {kDmPassword, kBasic, kWipePassword}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
    const std::string output = tavi::test::jvmOutput();
    EXPECT_EQ(std::string::npos, output.find("WARNING")) << output;
}

}  // namespace
