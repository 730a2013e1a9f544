// The device-service and alarm bridges inside a real Java VM: every function reaches its Java
// method with the fixture's values, texts are cut on a character boundary at 63 bytes, alarms are
// set or cancelled, the DM client password matches an independent MD5 (OpenSSL's),
// and a missing or throwing method gives 0 or null with the exception cleared and logged, so that
// -Xcheck:jni stays silent.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dm/fwuclient/fwu_utils.h"
#include "tests/dm/fwuclient/fwu_java_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using namespace tavi::test::fwu;
using tavi::test::env;

// MD5 through OpenSSL, as 32 lower-case hexadecimal digits.
std::string opensslMd5(const std::string &text) {
    // EVP_Digest may write up to EVP_MAX_MD_SIZE bytes, so the buffer has that size; for MD5 it
    // sets length to 16, and the loop below makes 32 digits of them.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(1, EVP_Digest(text.data(), text.size(), out, &length, EVP_md5(), nullptr));
    std::string hex;
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x1a becomes "1a".
        hex += kDigits[out[i] >> 4];
        hex += kDigits[out[i] & 0xF];
    }
    return hex;
}

// Keeps a null result apart from an empty one in comparisons, and avoids building a std::string
// from null. The marker is the one callString uses.
std::string text(const char *value) { return value != nullptr ? value : "<null>"; }

// Gives each case fresh Java objects and registers them through initN, which replaces whatever the
// case before left registered in the bridges. The two global references belong to the fixture and
// are released in TearDown.
class UtilsBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        loadClient();
        startLogger();
        utils_ = newObject("com/coastline/android/fwu/Utils");
        alarms_ = newObject("com/coastline/android/fwu/AlarmHandler");
        // A null object must stop the set-up here, because callVoid would hand it straight to
        // GetObjectClass.
        ASSERT_NE(utils_, nullptr);
        ASSERT_NE(alarms_, nullptr);
        callVoid(utils_, "initN");
        callVoid(alarms_, "initN");
    }
    void TearDown() override {
        env()->DeleteGlobalRef(utils_);
        env()->DeleteGlobalRef(alarms_);
    }
    jobject utils_ = nullptr;
    jobject alarms_ = nullptr;
};

// One function that returns a number. The call text is exactly what the Java fixture records,
// arguments included; the part before "(" doubles as the method name for throwIn. The expected
// value holds only after script() has run on the registered object.
struct IntCase {
    const char *call;
    std::function<int32_t()> run;
    int32_t expected;
};

// The fixture's answers, each distinct so that a function calling the wrong method shows.
void script(jobject utils) {
    setInt(utils, "connectedNetworks", 3);
    setInt(utils, "apnSupported", 5);
    setInt(utils, "mccMncSupported", 6);
    setBool(utils, "externalStorageReady", true);
    setBool(utils, "inCall", true);
    // One field serves three functions: the table expects 40, 41 and 42 from the listen calls,
    // while their arguments are 1, 0 and 2. The result therefore tells which method answered.
    setInt(utils, "listenResult", 40);
    setBool(utils, "fotaStatus", true);
    setBool(utils, "freeSpace", true);
}

// The functions with a yes-or-no answer all expect 1, so only the recorded call tells them apart.
// The cases with missing or throwing methods reuse the table but expect 0 throughout.
std::vector<IntCase> intCases() {
    return {
        {"getConnectedNetworks()", harbor_fwu_utils_getConnectedNetworks, 3},
        {"isAPNSupported()", harbor_fwu_utils_is_apn_supported, 5},
        {"isMCCAndMNCSupported()", harbor_fwu_utils_is_mcc_mnc_supported, 6},
        {"isExternalStorageReady()", harbor_fwu_utils_is_external_storage_ready, 1},
        {"isInCall()", harbor_fwu_utils_is_in_call, 1},
        {"listenExternalStorage(1)", [] { return harbor_fwu_utils_listen_external_storage(1); },
         40},
        {"listenNetworkConnection(0)", [] { return harbor_fwu_utils_listen_network_connection(0); },
         41},
        {"listenServiceState(2)", [] { return harbor_fwu_utils_listen_service_state(2); }, 42},
        {"checkFOTAStatus()", harbor_fwu_utils_check_fota_status, 1},
        {"isFreeSpace()", harbor_fwu_utils_is_free_space, 1},
    };
}

// With no result to compare, the recorded call is the only evidence that the right method ran with
// the right argument.
struct VoidCase {
    const char *call;
    std::function<void()> run;
};

// The spelling "acuqireWakeLock" is part of the text compared with the fixture's record and of the
// name given to throwIn, so it has to match the Java side.
std::vector<VoidCase> voidCases() {
    return {
        {"showWifiSettings()", harbor_fwu_utils_show_wifi_settings},
        {"acuqireWakeLock(2)", [] { harbor_fwu_utils_acuqire_wakelock(2); }},
        {"releaseWakeLock()", harbor_fwu_utils_release_wakelock},
        {"acquireWifiLock()", harbor_fwu_utils_acquire_wifilock},
        {"releaseWifiLock()", harbor_fwu_utils_release_wifilock},
        {"resetFWUStatus()", harbor_fwu_utils_reset_fwu_status},
        {"setUpdateDescription(New firmware)",
         [] { harbor_fwu_utils_set_update_description("New firmware"); }},
    };
}

TEST_F(UtilsBridge, EachFunctionReachesItsMethod) {
    script(utils_);
    for (const IntCase &c : intCases()) {
        EXPECT_EQ(c.expected, c.run()) << c.call;
        // Taking the record also empties it, so each comparison covers one function alone and a
        // second, unwanted Java call would show.
        EXPECT_EQ(c.call, takeCalls(utils_));
    }
    for (const VoidCase &c : voidCases()) {
        c.run();
        EXPECT_EQ(c.call, takeCalls(utils_));
    }
    // False answers come back as 0.
    setBool(utils_, "inCall", false);
    // This call's record is not taken here, which is why isInCall() comes first in the text
    // expected below.
    EXPECT_EQ(0, harbor_fwu_utils_is_in_call());
    harbor_fwu_utils_set_update_description(nullptr);
    EXPECT_EQ("isInCall() setUpdateDescription(null)", takeCalls(utils_));
    // Text the VM would refuse is not passed at all.
    harbor_fwu_utils_set_update_description("bad \xff byte");
    // The byte 0xff occurs in no valid UTF-8 text. The empty record shows that the whole call is
    // skipped, unlike a null description, which does reach Java as null.
    EXPECT_EQ("", takeCalls(utils_));
}

TEST_F(UtilsBridge, TextsAreCopiedAndCut) {
    const std::string ascii63(63, 'd');
    const std::string e2 = "\xc3\xa9";  // one two-byte character
    struct Case {
        const char *field;
        std::function<char *()> get;
        std::string given;
        // What must remain after the cut at 63 bytes. 62 letters and the two-byte character make
        // 64 bytes, so 62 remain; 61 digits and the same character make exactly 63, so both stay
        // and only the "9" goes.
        std::string kept;
    } cases[] = {
        {"deviceId", harbor_fwu_utils_get_devid, "IMEI:123456789012345", "IMEI:123456789012345"},
        {"deviceId", harbor_fwu_utils_get_devid, ascii63, ascii63},
        {"deviceId", harbor_fwu_utils_get_devid, ascii63 + "xyz", ascii63},
        // The character across the limit is left out whole.
        {"deviceId", harbor_fwu_utils_get_devid, std::string(62, 'd') + e2, std::string(62, 'd')},
        {"msisdn", harbor_fwu_utils_get_msisdn, "+15550100", "+15550100"},
        {"msisdn", harbor_fwu_utils_get_msisdn, std::string(61, '1') + e2 + "9",
         std::string(61, '1') + e2},
        {"msisdn", harbor_fwu_utils_get_msisdn, "", ""},
    };
    for (const Case &c : cases) {
        setString(utils_, c.field, c.given.c_str());
        EXPECT_EQ(c.kept, text(c.get())) << c.field << " " << c.given;
    }
    // A null Java string must come back as a null pointer, while the empty string in the table
    // above comes back as empty text.
    setString(utils_, "deviceId", nullptr);
    EXPECT_EQ(nullptr, harbor_fwu_utils_get_devid());
    setString(utils_, "msisdn", nullptr);
    EXPECT_EQ(nullptr, harbor_fwu_utils_get_msisdn());
}

TEST_F(UtilsBridge, AlarmsAreSetOrCancelled) {
    // Setting and cancelling both return this same number, so the records have to show which of
    // the two methods was called.
    setInt(alarms_, "result", 17);
    EXPECT_EQ(17, harbor_fwu_utils_set_alarm(5, 0, 0));
    EXPECT_EQ("cancelAlarm(5)", takeCalls(alarms_));
    // One value other than zero in either place is enough to set the alarm, even a negative one as
    // for id 7; only two zeros cancel.
    EXPECT_EQ(17, harbor_fwu_utils_set_alarm(5, 100, 0));
    EXPECT_EQ(17, harbor_fwu_utils_set_alarm(6, 0, 86400));
    EXPECT_EQ(17, harbor_fwu_utils_set_alarm(7, -1, 3));
    EXPECT_EQ("setAlarm(5,100,0) setAlarm(6,0,86400) setAlarm(7,-1,3)", takeCalls(alarms_));
    // Id 0 is no alarm: Java is not asked.
    EXPECT_EQ(-1, harbor_fwu_utils_set_alarm(0, 100, 0));
    // The id is checked before the two zeros are: otherwise this would be recorded as
    // cancelAlarm(0). The -1 also differs from the 0 that a failed Java call gives.
    EXPECT_EQ(-1, harbor_fwu_utils_set_alarm(0, 0, 0));
    EXPECT_EQ("", takeCalls(alarms_));
    // The Utils object is not the alarm object.
    EXPECT_EQ("", takeCalls(utils_));
}

TEST_F(UtilsBridge, PasswordFromDeviceIdAndSessionId) {
    const std::string digits = "123456789012345";
    setString(utils_, "deviceId", ("IMEI:" + digits).c_str());
    // The device id carries fifteen digits, but only the first fourteen after "IMEI:" are used.
    EXPECT_EQ(digits.substr(0, 14), text(harbor_fwu_utils_get_auth_imei()));
    const std::string first = opensslMd5("harbor:s3cret");
    // The session id is read as hexadecimal and hashed in decimal: "1a" becomes 26, so the outer
    // text is the inner digest, ":26:" and the fourteen digits.
    const std::string expected = opensslMd5(first + ":26:" + digits.substr(0, 14));
    ASSERT_EQ(32u, expected.size());
    EXPECT_EQ(expected,
              text(harbor_fwu_utils_generate_authentication_password("harbor", "s3cret", "1a")));
    // Upper-case hexadecimal reads the same; a larger id is written in decimal.
    EXPECT_EQ(expected,
              text(harbor_fwu_utils_generate_authentication_password("harbor", "s3cret", "1A")));
    // The largest 32-bit id must be treated as unsigned; a signed conversion would hash "-1"
    // instead of 4294967295.
    EXPECT_EQ(
        opensslMd5(first + ":4294967295:" + digits.substr(0, 14)),
        text(harbor_fwu_utils_generate_authentication_password("harbor", "s3cret", "FFFFFFFF")));
    // Empty user and password are valid input, and the inner digest is then that of ":" alone.
    // Only null is refused, as the end of this case checks.
    EXPECT_EQ(opensslMd5(opensslMd5(":") + ":0:" + digits.substr(0, 14)),
              text(harbor_fwu_utils_generate_authentication_password("", "", "0")));

    // The shortest device id that holds one: five characters and fourteen.
    setString(utils_, "deviceId", "IMEI:12345678901234");
    EXPECT_EQ("12345678901234", text(harbor_fwu_utils_get_auth_imei()));
    // Shorter ids and no id give no IMEI and no password.
    for (const char *id : {"IMEI:1234567890123", "IMEI:", "", static_cast<const char *>(nullptr)}) {
        // The first id has 18 characters, one short of the 19 needed.
        setString(utils_, "deviceId", id);
        EXPECT_EQ(nullptr, harbor_fwu_utils_get_auth_imei()) << text(id);
        EXPECT_EQ(nullptr, harbor_fwu_utils_generate_authentication_password("u", "p", "1a"))
            << text(id);
    }
    // A usable device id is put back so that the null argument is the only possible reason for
    // each null result below.
    setString(utils_, "deviceId", ("IMEI:" + digits).c_str());
    EXPECT_EQ(nullptr, harbor_fwu_utils_generate_authentication_password(nullptr, "p", "1a"));
    EXPECT_EQ(nullptr, harbor_fwu_utils_generate_authentication_password("u", nullptr, "1a"));
    EXPECT_EQ(nullptr, harbor_fwu_utils_generate_authentication_password("u", "p", nullptr));
}

TEST_F(UtilsBridge, PasswordIsNeverLogged) {
    tavi::test::LogCapture log;
    // At the most detailed level even the bridge's verbose lines would be captured, which gives
    // the absence of the secrets its meaning.
    ASSERT_EQ(0, QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE));
    const char *password = harbor_fwu_utils_generate_authentication_password("u", "pw9", "1a");
    ASSERT_NE(nullptr, password);
    const std::string value = password;
    // The logger is made once per program, so a level left at verbose would carry over into later
    // cases.
    ASSERT_EQ(0, QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_INFO));
    EXPECT_FALSE(log.contains(value)) << log.dump();
    EXPECT_FALSE(log.contains("pw9")) << log.dump();
}

TEST_F(UtilsBridge, MissingMethodsGiveZeroOrNull) {
    jobject bare = newObject("com/coastline/android/fwu/Bare");
    // Bare is not a Utils or an AlarmHandler, so the natives are called directly as C functions
    // with it as their object.
    Java_com_coastline_android_fwu_Utils_initN(env(), bare);
    Java_com_coastline_android_fwu_AlarmHandler_initN(env(), bare);
    tavi::test::LogCapture log;
    for (const IntCase &c : intCases()) EXPECT_EQ(0, c.run()) << c.call;
    for (const VoidCase &c : voidCases()) c.run();
    EXPECT_EQ(nullptr, harbor_fwu_utils_get_devid());
    EXPECT_EQ(nullptr, harbor_fwu_utils_get_msisdn());
    EXPECT_EQ(nullptr, harbor_fwu_utils_get_auth_imei());
    EXPECT_EQ(nullptr, harbor_fwu_utils_generate_authentication_password("u", "p", "1a"));
    // A Java call that fails gives 0 for both cancelling and setting, not the -1 reserved for id
    // 0.
    EXPECT_EQ(0, harbor_fwu_utils_set_alarm(5, 0, 0));
    EXPECT_EQ(0, harbor_fwu_utils_set_alarm(5, 10, 0));
    // Most JNI calls are not allowed while an exception is pending, so the bridge must clear its
    // own before returning.
    EXPECT_FALSE(env()->ExceptionCheck());
    EXPECT_TRUE(log.contains("Utils.getConnectedNetworks: Java exception cleared")) << log.dump();
    EXPECT_TRUE(log.contains("AlarmHandler.cancelAlarm: Java exception cleared")) << log.dump();
    // A new registration replaces the bare one.
    callVoid(utils_, "initN");
    setInt(utils_, "connectedNetworks", 8);
    EXPECT_EQ(8, harbor_fwu_utils_getConnectedNetworks());
    env()->DeleteGlobalRef(bare);
}

TEST_F(UtilsBridge, ThrowingMethodsAreClearedAndGiveZeroOrNull) {
    // Every scripted answer is nonzero, so a 0 below can only come from the exception.
    script(utils_);
    tavi::test::LogCapture log;
    for (const IntCase &c : intCases()) {
        const std::string call = c.call;
        // Cuts the arguments off: "listenServiceState(2)" gives "listenServiceState".
        const std::string method = call.substr(0, call.find('('));
        throwIn(utils_, method.c_str());
        EXPECT_EQ(0, c.run()) << c.call;
        EXPECT_FALSE(env()->ExceptionCheck()) << c.call;
        EXPECT_TRUE(log.contains("Utils." + method + ": Java exception cleared")) << method;
    }
    for (const VoidCase &c : voidCases()) {
        const std::string call = c.call;
        throwIn(utils_, call.substr(0, call.find('(')).c_str());
        c.run();
        EXPECT_FALSE(env()->ExceptionCheck()) << c.call;
    }
    throwIn(utils_, "getDeviceId");
    EXPECT_EQ(nullptr, harbor_fwu_utils_get_devid());
    // The password is built from the device id, so a throwing getDeviceId must fail it as well.
    EXPECT_EQ(nullptr, harbor_fwu_utils_generate_authentication_password("u", "p", "1a"));
    throwIn(utils_, "getMsisdn");
    EXPECT_EQ(nullptr, harbor_fwu_utils_get_msisdn());
    throwIn(alarms_, "setAlarm");
    setInt(alarms_, "result", 3);
    EXPECT_EQ(0, harbor_fwu_utils_set_alarm(4, 10, 0));
    // Only setAlarm throws; cancelling goes through another Java method and still returns the
    // scripted 3.
    EXPECT_EQ(3, harbor_fwu_utils_set_alarm(4, 0, 0));
    EXPECT_FALSE(env()->ExceptionCheck());
    // Once the method answers again, so does the bridge.
    throwIn(utils_, nullptr);
    EXPECT_EQ(3, harbor_fwu_utils_getConnectedNetworks());
}

TEST_F(UtilsBridge, CallsFromAnotherAttachedThread) {
    setInt(utils_, "connectedNetworks", 12);
    int32_t seen = -1;
    std::string devId;
    std::thread worker([&] {
        ASSERT_NE(nullptr, env());  // attaches this thread
        seen = harbor_fwu_utils_getConnectedNetworks();
        devId = text(harbor_fwu_utils_get_devid());
        // A native thread that was attached has to detach before it ends.
        tavi::test::jvm()->DetachCurrentThread();
    });
    worker.join();
    EXPECT_EQ(12, seen);
    // This case never sets deviceId, so the text is the Java fixture's own default.
    EXPECT_EQ("IMEI:123456789012345", devId);
    // A thread that is not attached gets the failure results, and Java is not reached.
    std::thread detached([&] {
        // env() is deliberately not called here, since it would attach the thread. The earlier 12
        // and device id are overwritten by the failure results.
        seen = harbor_fwu_utils_getConnectedNetworks();
        devId = text(harbor_fwu_utils_get_devid());
    });
    detached.join();
    EXPECT_EQ(0, seen);
    EXPECT_EQ("<null>", devId);
    EXPECT_EQ("getConnectedNetworks() getDeviceId()", takeCalls(utils_));
}

TEST_F(UtilsBridge, RegistrationReplacedWhileAnotherThreadCalls) {
    // Each object answers its own number; a call sees one of them whole, never a deleted one.
    setInt(utils_, "connectedNetworks", 1);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread caller([&] {
        ASSERT_NE(nullptr, env());
        while (!stop.load()) {
            const int32_t n = harbor_fwu_utils_getConnectedNetworks();
            // Only the numbers 1 to 200 are ever registered. A 0 would mean that a call failed in
            // the middle of a replacement.
            if (n < 1 || n > 200) bad.fetch_add(1);
        }
        tavi::test::jvm()->DetachCurrentThread();
    });
    for (int i = 1; i <= 200; ++i) {
        jobject next = newObject("com/coastline/android/fwu/Utils");
        setInt(next, "connectedNetworks", i);
        callVoid(next, "initN");
        // Once this reference is gone, the object can only stay usable through a reference the
        // bridge holds itself, which the caller thread and the last check rely on.
        env()->DeleteGlobalRef(next);
    }
    stop.store(true);
    // The join comes before the count is read, so that no call is still running.
    caller.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(200, harbor_fwu_utils_getConnectedNetworks());
}

}  // namespace
