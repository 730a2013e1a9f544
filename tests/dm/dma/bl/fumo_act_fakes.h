// Fakes for the firmware-update actions' tests, without a Java VM or a running engine.
//
// The actions reach Java through the bridge functions, the engine through its interface, the
// management object through fumoMO and the framework through DMA_postEventValues. This header
// defines those functions again, interposing them over the client library's, so that a test sets
// what Java and the engine answer and reads back, in order, what the actions asked and did. The
// clock comes through the platform's clock seam (QXA_PL_setClock), the random numbers through
// QXA_PL_srand; the registry is the real one, in the case's own directory.
//
// Include this header from exactly one source file of a test program.
#pragma once

#include <gtest/gtest.h>
#include <stdarg.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dm/dma/bl/fumo_act_common.h"
#include "dm/dma/bl/fumo_actions.h"
#include "dm/dma/bl/fumo_binding.h"
#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/mo/fumo/fumo.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/support/case_directory.h"

namespace fumo_fake {

// What Java answers. Flags are 1 or 0 as the bridges give them.
struct Java {
    // With these defaults a push and a user check both pass every readiness question and reach
    // their session trigger, so a test changes just the answer it is about.
    int32_t freeSpace = 1;
    int32_t fotaStatus = 1;
    int32_t connected = 2;  // Wi-Fi
    // An answer of 0 here blocks a session when the connected networks lack Wi-Fi; with the
    // default connected value of 2 it has no effect on the checks.
    int32_t apn = 1;
    int32_t mccmnc = 1;
    int32_t ext = 0;
    int32_t extReady = 1;
    int32_t inCall = 0;
    int32_t tethering = 0;
    int32_t canStore = 1;
    int32_t batteryDl = 1;
    int32_t batteryUpdate = 1;
    int32_t packageValid = 1;
    int32_t updateTime = 900;
    int32_t handoff = 0;
    int32_t updateResult = -1;
};

// What the engine answers.
struct Engine {
    // Zero is success in each of these codes, so a fresh Engine accepts whatever the actions ask
    // of it.
    uint16_t cancel = 0;
    uint16_t dlProceed = 0;
    uint16_t resumeDl = 0;
    uint16_t fumoReport = 0;
    uint16_t niaTrigger = 0;
    uint16_t reportTrigger = 0;
    uint16_t checkNia = 0;
    uint16_t executeUpdate = 0;
    uint16_t fumoTrigger = 0;
    std::map<std::string, int32_t> intLeaves;  // a leaf absent here cannot be read
    std::string packagePath;                   // what QXA_FUMO_getUpdatePkgPath gives
};

// One posted event, reduced to the id and integer of its first value; further values are freed but
// not kept.
struct Post {
    int event;
    int var;  // 0 for an event without values
    int32_t value;
};

// The arguments of one setAlarm call. They are kept here as numbers because the call list records
// just the bare name.
struct Alarm {
    int32_t id, delay, interval;
};

// Everything the fakes answer from or write to sits in this one struct, so assigning a new State()
// resets them all at once. New recorded data belongs here too, or it would leak from one test into
// the next.
struct State {
    Java java;
    Engine engine;
    uint32_t now = 0;
    std::vector<std::string> calls;  // every bridge and engine call, in order
    std::vector<Post> posts;
    std::vector<Alarm> alarms;
    // A copy of the bytes, so it can be compared after the caller's buffer has gone.
    std::vector<uint8_t> niaMessage;
    // Kept and never called by the fakes: a test plays the engine's part and calls it itself.
    QXA_NIACallback niaCallback = nullptr;
    std::string reportUri, reportAccount, reportAlert;
    int32_t fumoReportStatus = 0;
    // Stays -1 until QXA_FUMO_triggerSession is called with an object.
    int fumoTriggerMode = -1;
    // The starting text differs from what a null argument records, so not called and called with
    // null can be told apart.
    std::string dpFileName = "<unset>";
};

// A function-local static is built on first use and shared by the helpers and the exported fakes,
// so a bridge that runs before SetUp still finds a valid object.
inline State &state() {
    static State s;
    return s;
}

inline void call(const std::string &what) { state().calls.push_back(what); }
// Records the call and passes the configured answer through, which lets most fakes be a single
// return statement.
inline int32_t call(const std::string &what, int32_t answer) {
    call(what);
    return answer;
}

// Reads the time from the state at each call, so a test can move the clock by assigning
// state().now between actions.
inline uint16_t fakeClock(QXA_Time *seconds) {
    *seconds = state().now;
    return 0;
}

// The calls recorded since the last clear, starting with prefix (all when empty).
inline std::vector<std::string> callsStarting(const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &c : state().calls) {
        // When c is shorter than prefix, compare sees just the characters there are and reports a
        // difference, so no length check is needed.
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    }
    return out;
}
// The whole text must match, arguments included: "listenNetworkConnection(0)" is found,
// "listenNetworkConnection" is not.
inline bool called(const std::string &what) {
    for (const auto &c : state().calls) {
        if (c == what) return true;
    }
    return false;
}

// A UTC time whose local time (UTC+9) on 2026-12-17 is hh:mm.
inline uint32_t localTime(uint32_t hours, uint32_t minutes) {
    const uint32_t day = 20439;  // 2026-12-17 in days since 1970
    // The 32400 seconds are the nine hours of UTC+9. localTime(12, 0) is 20439 * 86400 + 43200 -
    // 32400 = 1765940400, which is 03:00 UTC. Hours below 9 fall on the previous UTC day, and the
    // large day term keeps the unsigned subtraction from wrapping.
    return day * 86400u + hours * 3600u + minutes * 60u - 32400u;
}

// One object for the whole program, zeroed except for its root. It is not part of State, so a
// change made to it in one test would still be there in the next. The root path shows up in the
// setState texts and leaf addresses that tests compare.
inline QXA_FUMO_Instance &instance() {
    static char root[] = "./FwUpdate/FwPkg";
    static QXA_FUMO_Instance i = {};
    i.rootUri = root;
    return i;
}

// Every test: its own directory (the registry file), fresh fakes, the fake clock, the object.
class ActionTest : public testing::Test {
  protected:
    // A failed assertion ends SetUp early; gtest then skips the test body but still runs TearDown.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);
        // Ends whatever registry use came before, so that the next access starts afresh in this
        // case's directory.
        QXA_Client_PL_Registry_term();
        // Must come before the time is set, because the clock value is part of the State being
        // replaced.
        state() = State();
        state().now = localTime(12, 0);
        QXA_PL_setClock(&fakeClock);
        // A fixed seed makes the random draws the same in every run.
        QXA_PL_srand(12345);
        fumoMO = &instance();
        // This flag lives outside State, so the reset above does not reach it.
        set_nia_session(0);
        // Last step on purpose: tests compare the whole call list, and anything the setup itself
        // triggered would otherwise stand at its head.
        state().calls.clear();
    }
    void TearDown() override {
        QXA_PL_setClock(nullptr);
        // The global pointer would otherwise outlive the test and hand the shared object to code
        // that expects none.
        fumoMO = nullptr;
        QXA_Client_PL_Registry_term();
        // The logger goes last, so that the steps before it can still write lines.
        QXA_UTL_Logger_term();
    }
    // Destroyed with the fixture, after TearDown, so the directory is still there while the
    // registry is being closed.
    tavi::test::CaseDirectory dir_;
};

}  // namespace fumo_fake

// Interposing works by symbol name: C linkage keeps the names unmangled, and default visibility
// keeps them exported even when the build hides symbols. The definitions are ordinary, not inline,
// so a second source file including this header would define them twice at link time.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// ---- Java bridges ------------------------------------------------------------------------------
FAKE_EXPORT int32_t harbor_fwu_utils_is_free_space(void) {
    return fumo_fake::call("isFreeSpace", fumo_fake::state().java.freeSpace);
}
FAKE_EXPORT int32_t harbor_fwu_utils_check_fota_status(void) {
    return fumo_fake::call("checkFOTAStatus", fumo_fake::state().java.fotaStatus);
}
FAKE_EXPORT int32_t harbor_fwu_utils_getConnectedNetworks(void) {
    return fumo_fake::call("getConnectedNetworks", fumo_fake::state().java.connected);
}
FAKE_EXPORT int32_t harbor_fwu_utils_is_apn_supported(void) {
    return fumo_fake::call("isAPNSupported", fumo_fake::state().java.apn);
}
FAKE_EXPORT int32_t harbor_fwu_utils_is_mcc_mnc_supported(void) {
    return fumo_fake::call("isMCCAndMNCSupported", fumo_fake::state().java.mccmnc);
}
FAKE_EXPORT int32_t harbor_fwu_utils_is_external_storage_ready(void) {
    return fumo_fake::call("isExternalStorageReady", fumo_fake::state().java.extReady);
}
FAKE_EXPORT int32_t harbor_fwu_utils_is_in_call(void) {
    return fumo_fake::call("isInCall", fumo_fake::state().java.inCall);
}
// The argument becomes part of the recorded text, so starting with an event id, as in (18196), and
// stopping with (0) are two different entries.
FAKE_EXPORT int32_t harbor_fwu_utils_listen_external_storage(int32_t on) {
    return fumo_fake::call("listenExternalStorage(" + std::to_string(on) + ")", 0);
}
FAKE_EXPORT int32_t harbor_fwu_utils_listen_network_connection(int32_t on) {
    return fumo_fake::call("listenNetworkConnection(" + std::to_string(on) + ")", 0);
}
FAKE_EXPORT int32_t harbor_fwu_utils_listen_service_state(int32_t on) {
    return fumo_fake::call("listenServiceState(" + std::to_string(on) + ")", 0);
}
// The recorded text repeats the spelling of the function name, and tests match it letter for
// letter.
FAKE_EXPORT void harbor_fwu_utils_acuqire_wakelock(int32_t kind) {
    fumo_fake::call("acuqireWakeLock(" + std::to_string(kind) + ")");
}
FAKE_EXPORT void harbor_fwu_utils_release_wakelock(void) { fumo_fake::call("releaseWakeLock"); }
FAKE_EXPORT void harbor_fwu_utils_acquire_wifilock(void) { fumo_fake::call("acquireWifiLock"); }
FAKE_EXPORT void harbor_fwu_utils_release_wifilock(void) { fumo_fake::call("releaseWifiLock"); }
FAKE_EXPORT void harbor_fwu_utils_reset_fwu_status(void) { fumo_fake::call("resetFwuStatus"); }
FAKE_EXPORT int32_t harbor_fwu_utils_set_alarm(int32_t id, int32_t atTime, int32_t interval) {
    // The numbers go to alarms and the plain name to calls, which keeps the alarm's place among
    // the other calls.
    fumo_fake::state().alarms.push_back({id, atTime, interval});
    return fumo_fake::call("setAlarm", 0);
}

FAKE_EXPORT int32_t harbor_fwu_ipl_is_external_storage(void) {
    return fumo_fake::call("isExternalStorage", fumo_fake::state().java.ext);
}
FAKE_EXPORT int32_t harbor_fwu_ipl_is_tethering(void) {
    return fumo_fake::call("isTethering", fumo_fake::state().java.tethering);
}
// The size is recorded but plays no part in the answer.
FAKE_EXPORT int32_t harbor_fwu_ipl_can_store_update_package(int32_t size) {
    return fumo_fake::call("canStoreUpdatePackage(" + std::to_string(size) + ")",
                           fumo_fake::state().java.canStore);
}
FAKE_EXPORT int32_t harbor_fwu_ipl_is_battery_sufficient_for_dl(void) {
    return fumo_fake::call("isBatteryForDl", fumo_fake::state().java.batteryDl);
}
FAKE_EXPORT int32_t harbor_fwu_ipl_is_update_package_valid(void) {
    return fumo_fake::call("isUpdatePackageValid", fumo_fake::state().java.packageValid);
}
FAKE_EXPORT int32_t harbor_fwu_ipl_is_battery_sufficient_for_update(void) {
    return fumo_fake::call("isBatteryForUpdate", fumo_fake::state().java.batteryUpdate);
}
FAKE_EXPORT int32_t harbor_fwu_ipl_get_update_time(void) {
    return fumo_fake::call("getUpdateTime", fumo_fake::state().java.updateTime);
}
FAKE_EXPORT int32_t harbor_fwu_ipl_update_agent_handoff(void) {
    return fumo_fake::call("updateAgentHandoff", fumo_fake::state().java.handoff);
}
FAKE_EXPORT int32_t harbor_fwu_ipl_get_update_result(void) {
    return fumo_fake::call("getUpdateResult", fumo_fake::state().java.updateResult);
}
// Records the request and leaves java.updateResult as it was, so a later getUpdateResult still
// gives the configured value.
FAKE_EXPORT int32_t harbor_fwu_ipl_clear_update_result(void) {
    return fumo_fake::call("clearUpdateResult", 0);
}

// ---- Engine ------------------------------------------------------------------------------------
FAKE_EXPORT uint16_t QXA_cancelSession(void) {
    return static_cast<uint16_t>(
        fumo_fake::call("cancelSession", fumo_fake::state().engine.cancel));
}
FAKE_EXPORT uint16_t QXA_notifyDLSessionProceed(void) {
    return static_cast<uint16_t>(
        fumo_fake::call("notifyDLSessionProceed", fumo_fake::state().engine.dlProceed));
}
FAKE_EXPORT uint16_t QXA_notifyNIASessionProceed(void) {
    return static_cast<uint16_t>(fumo_fake::call("notifyNIASessionProceed", 0));
}
FAKE_EXPORT uint16_t QXA_FUMO_resumeDLSession(QXA_FUMO_Instance *handle) {
    // Returns before recording, so a call without an object leaves no trace in the call list.
    if (handle == nullptr) return QXA_ERR_INVALID_ARG;
    return static_cast<uint16_t>(
        fumo_fake::call("resumeDLSession", fumo_fake::state().engine.resumeDl));
}
FAKE_EXPORT uint16_t QXA_FUMO_triggerReportSession(QXA_FUMO_Instance *handle, int32_t code) {
    if (handle == nullptr) return QXA_ERR_NOT_HANDLED;
    // Stored before the configured answer is returned, so a test can check the status word even
    // when the engine refuses the report.
    fumo_fake::state().fumoReportStatus = code;
    return static_cast<uint16_t>(
        fumo_fake::call("triggerFumoReport", fumo_fake::state().engine.fumoReport));
}
FAKE_EXPORT uint16_t QXA_FUMO_UpdatePkg_cleanup(QXA_FUMO_Instance *) {
    return static_cast<uint16_t>(fumo_fake::call("pkgCleanup", 0));
}
// A null root is recorded as a marker text, since building a std::string from a null pointer is
// undefined.
FAKE_EXPORT uint16_t QXA_FUMO_Tree_setState(const char *root, uint32_t value) {
    return static_cast<uint16_t>(
        fumo_fake::call("setState(" + std::string(root != nullptr ? root : "<null>") + "," +
                            std::to_string(value) + ")",
                        0));
}
// The size is the buffer's capacity on entry and the path's length with its terminator on return.
// A caller may therefore ask with a small size, get the needed one and ask again.
FAKE_EXPORT uint16_t QXA_FUMO_getUpdatePkgPath(QXA_FUMO_Instance *handle, char *buffer,
                                               uint32_t *size) {
    if (handle == nullptr) {
        *size = 0;
        return QXA_ERR_INVALID_ARG;
    }
    const std::string &path = fumo_fake::state().engine.packagePath;
    // A path of 10 characters needs 11 bytes; with less room nothing is copied and size becomes
    // 11.
    if (*size < path.size() + 1) {
        *size = static_cast<uint32_t>(path.size() + 1);
        return QXA_ERR_BUFFER_TOO_SMALL;
    }
    // Even an empty path writes its terminator, so the buffer needs at least one byte, but the
    // size then returned is 0 with a success code.
    memcpy(buffer, path.c_str(), path.size() + 1);
    *size = path.empty() ? 0 : static_cast<uint32_t>(path.size() + 1);
    return 0;
}
FAKE_EXPORT uint16_t QXA_FUMO_executeFwUpdate(QXA_FUMO_Instance *handle) {
    if (handle == nullptr) return QXA_ERR_INVALID_ARG;
    return static_cast<uint16_t>(
        fumo_fake::call("executeFwUpdate", fumo_fake::state().engine.executeUpdate));
}
FAKE_EXPORT uint16_t QXA_FUMO_triggerSession(QXA_FUMO_Instance *handle, const uint8_t *, uint32_t,
                                             int32_t mode) {
    if (handle == nullptr) return QXA_ERR_INVALID_ARG;
    fumo_fake::state().fumoTriggerMode = mode;
    return static_cast<uint16_t>(
        fumo_fake::call("triggerFumoSession", fumo_fake::state().engine.fumoTrigger));
}
// The context and the message's validity are ignored; the trigger's result depends on
// engine.niaTrigger alone.
FAKE_EXPORT uint16_t QXA_triggerNIADMSession(const uint8_t *message, uint32_t length,
                                             QXA_NIACallback callback, QXA_SessionContext *) {
    fumo_fake::state().niaMessage.assign(message, message + length);
    fumo_fake::state().niaCallback = callback;
    return static_cast<uint16_t>(
        fumo_fake::call("triggerNIADMSession", fumo_fake::state().engine.niaTrigger));
}
FAKE_EXPORT uint16_t QXA_triggerReportSession(const char *sourceUri, int32_t, const char *account,
                                              const char *alertType, const char *,
                                              QXA_SessionContext *) {
    // Null arguments become a marker text, because assigning a null pointer to a std::string is
    // undefined and a test should see the difference from an empty one.
    fumo_fake::state().reportUri = sourceUri != nullptr ? sourceUri : "<null>";
    fumo_fake::state().reportAccount = account != nullptr ? account : "<null>";
    fumo_fake::state().reportAlert = alertType != nullptr ? alertType : "<null>";
    return static_cast<uint16_t>(
        fumo_fake::call("triggerReportSession", fumo_fake::state().engine.reportTrigger));
}
// Looks at no byte of the message: a digest mismatch is played by setting engine.checkNia.
FAKE_EXPORT uint16_t QXA_checkNIA(const uint8_t *, uint32_t) {
    return static_cast<uint16_t>(fumo_fake::call("checkNIA", fumo_fake::state().engine.checkNia));
}
// The lock and release fakes hold nothing and record nothing, so locking never shows up in the
// expected call lists.
FAKE_EXPORT int32_t QXA_lockMutex(void) { return 1; }
FAKE_EXPORT int32_t QXA_releaseMutex(void) { return 1; }
FAKE_EXPORT const char *QXA_getCurrentAccount(void) { return "HarborUser"; }
// Reads are not recorded. The address must not be null, as the lookup turns it into a std::string.
FAKE_EXPORT uint16_t QXA_Tree_getIntValue(const char *uri, int32_t *value) {
    const auto &leaves = fumo_fake::state().engine.intLeaves;
    const auto found = leaves.find(uri);
    // A missing leaf gives an error code and leaves the caller's value untouched.
    if (found == leaves.end()) return 0x6004;
    *value = found->second;
    return 0;
}

// ---- Client neighbours -------------------------------------------------------------------------
FAKE_EXPORT uint16_t setDPFileName(const char *path) {
    fumo_fake::state().dpFileName = path != nullptr ? path : "<null>";
    return static_cast<uint16_t>(fumo_fake::call("setDPFileName", 0));
}

// Takes over the values it is given and frees each of them, so the caller must not use them
// afterwards. The argument list has to end with a null DMA_Value pointer, which stops the loop.
FAKE_EXPORT int DMA_postEventValues(int eventId, ...) {
    va_list args;
    va_start(args, eventId);
    fumo_fake::Post post{eventId, 0, 0};
    bool first = true;
    for (DMA_Value *v = va_arg(args, DMA_Value *); v != nullptr; v = va_arg(args, DMA_Value *)) {
        // Cutting the link makes DMA_freeValues release this value alone. Values that were chained
        // together would otherwise be freed here and again at their own turn.
        v->next = nullptr;
        if (first) {
            // Must be read before the value is freed below. The integer member is read whatever
            // the value's type, so a test should look at value only for integer events.
            post.var = v->id;
            post.value = v->value.integer;
            first = false;
        }
        DMA_freeValues(v);  // one value: its next link is null
    }
    va_end(args);
    fumo_fake::state().posts.push_back(post);
    // Marks the post's place among the bridge and engine calls; its contents are in posts.
    fumo_fake::call("post");
    return 0;
}
