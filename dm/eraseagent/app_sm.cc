// The lock-and-wipe application's state machine (app_sm.h): start-up once the Java service is
// known, the DM session flag, and the acceptance of pushed server notifications. It runs on the
// application thread; the state is atomic only so that other threads may read it.
#include "dm/eraseagent/app_sm.h"

#include <android/log.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_qxa.h"
#include "dm/eraseagent/app_wipe.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_wsp.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr char kTag[] = "SM";
constexpr char kTagQxa[] = "GENERIC_QXA";
constexpr char kLawmoRoot[] = "./LAWMO";
constexpr char kTempTree[] = "tree_new.xml";
// The notification package: a 16-byte digest, then the trigger header. Only a package longer than
// the digest and the 8 fixed header bytes is looked at.
constexpr uint32_t kMinimumBodyLength = 25;
constexpr size_t kHeaderOffset = 16;
// Version field 11, user-interaction mode 0 (not specified), initiator 1 (server), reserved 0.
constexpr uint8_t kExpectedHeader[] = {0x02, 0xC8, 0x00, 0x00, 0x00};

std::atomic<int32_t> g_state{STATE_UNLOADED};
// Atomic because the setter may be called from another thread than the one that waits; a new value
// counts from the next wait on.
std::atomic<uint32_t> g_retryWaitMs{1000};

// The name lookups give null for an unknown number, and a null must not reach a "%s" of the log
// call.
const char *printable(const char *text) { return text != nullptr ? text : "(null)"; }

// Converts to the microseconds usleep takes: 1000 ms become 1000000. The sleep blocks the calling
// application thread, so queued events are held up for that long.
void retryWait() { usleep(static_cast<useconds_t>(g_retryWaitMs.load()) * 1000); }

void freeData(int32_t event, uintptr_t data) { app_event_data_free(event, data); }

// A failure is only logged and nothing is posted again from here. The state is not set on success
// either; it leaves 0 when EVENT_QXA_LOADED arrives.
void startEngine() {
    if (qxa_init(kLawmoRoot, configure_engine, post1) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "qxa_init()");
    }
}

// The push acceptance of a state other than 0 and 19: true when the engine took the notification.
bool acceptPush(const AppPushRecord *push) {
    // Done before any check, so even a push that is refused below clears an empty leftover file.
    remove_temp_tree();
    QXA_WSP_Header header;
    memset(&header, 0, sizeof header);
    // A zero or negative length becomes 0; casting -1 directly would give 4294967295 and let the
    // parser read far beyond the record.
    const uint32_t length =
        push != nullptr && push->length > 0 ? static_cast<uint32_t>(push->length) : 0;
    const uint16_t parsed = QXA_WSP_parse(push != nullptr ? push->bytes : nullptr, length, &header);
    if (parsed != QXA_ERR_OK) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Error %x parsing WSP", parsed);
        return false;
    }
    // Must come before the comparison below, which reads body bytes 16 to 20. A body of 24 bytes
    // is refused, one of 25 goes on.
    if (header.body == nullptr || header.bodyLength < kMinimumBodyLength) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Bad notification length %d",
                            static_cast<int>(header.bodyLength));
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Bad format of NIA message");
        return false;
    }
    // The fields are packed in bits. 02 C8 is 00000010 11001000: the first ten bits 0000001011
    // give version 11, the next two 00 the interaction mode, the next 1 the server as initiator,
    // and the remaining bits are reserved. Any other version, mode or initiator therefore fails
    // this comparison.
    if (memcmp(header.body + kHeaderOffset, kExpectedHeader, sizeof kExpectedHeader) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Bad format of NIA message");
        return false;
    }
    // The engine gets the whole body, digest included, not just the header part checked above.
    const uint16_t triggered =
        QXA_triggerNIADMSession(header.body, header.bodyLength, nia_callback, nullptr);
    if (triggered != QXA_ERR_OK) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "qxa_trigger_nia() returned %x", triggered);
        return false;
    }
    return true;
}

// Owns the push record: each path either posts it again or frees it, never both.
void onPush(int32_t event, uintptr_t data) {
    auto *push = reinterpret_cast<AppPushRecord *>(data);
    const int32_t state = g_state.load();
    if (state == STATE_UNLOADED) {
        retryWait();
        // Returns without reaching the free below, because the queued event still points to the
        // same record.
        sm(event, data);  // the record goes with the event again
        return;
    }
    // While a session runs the push is not parsed; the Java service is told instead, and it is
    // called again through execute_stored_nia when the session ends.
    if (state == STATE_START_DM) {
        can_not_handle_current_nia();
    } else if (acceptPush(push)) {
        // Set only on acceptance; after a refused push the earlier state stays.
        set_state(STATE_WAPPUSH_RECEIVED);
    }
    freeData(event, data);
}

// Only logs. The data is not freed here, since sm_app_takes_data answers 0 for these events and
// the dispatcher frees it.
void unhandled(int32_t event, uintptr_t data) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: event=%s state=%s data=%p", "sm_app",
                        printable(event_name(event)), printable(state_name(g_state.load())),
                        reinterpret_cast<void *>(data));
}

}  // namespace

extern "C" {

const AppCodeName g_stateNames[] = {
    {0, "STATE_UNLOADED"},
    {1, "STATE_INIT"},
    {2, "STATE_INFO_MESSAGE"},
    {3, "STATE_CONFIRM_UPDATE"},
    {4, "STATE_CONF_QUERY"},
    {5, "STATE_INPUT_QUERY"},
    {6, "STATE_CHOICELIST_QUERY"},
    {7, "STATE_BATTERY_LOW"},
    {8, "STATE_BATTERY_LOW_SCREEN"},
    {9, "STATE_DOWNLOADING"},
    {10, "STATE_RESUMING"},
    {11, "STATE_PAUSED_ABORTED"},
    {12, "STATE_READY_TO_UPDATE"},
    {13, "STATE_UPDATE_NOW"},
    {14, "STATE_AFTER_UPDATE"},
    {15, "STATE_UPDATE_FAILED"},
    {16, "STATE_SHOWING_UNREAD_MESSAGE"},
    {17, "STATE_NETWORK_UNAVAILABLE_DM"},
    {18, "STATE_NETWORK_UNAVAILABLE_DL"},
    {19, "STATE_START_DM"},
    {20, "STATE_UPDATE_ABORTED_SCREEN"},
    {21, "STATE_UPDATE_RECORD_SCREEN"},
    {22, "STATE_UPDATE_STATUS_UNKNOWN"},
    {23, "STATE_START_RESUME_DL"},
    {24, "STATE_DL_COMPLETE"},
    {25, "STATE_SCREEN_LOADING"},
    {26, "STATE_WAPPUSH_RECEIVED"},
    {27, "STATE_WIRELESS_NOT_CONNECTED"},
    {28, "STATE_REST_DOWNLOAD"},
    {29, "STATE_WIRELESS_DOWNLOAD_INTERRUPTION"},
    {30, "STATE_NO_STORAGE_SPACE"},
    {31, "STATE_WIFI_OFF_DURING_DL_SERVER_INIT"},
    {32, "STATE_IN_ROAMING"},
    {33, "STATE_UPDATE_ERROR_SESSION_ABORTED"},
    {34, "STATE_CONNECTING"},
    {35, "STATE_MAINTENANCE"},
    {36, "STATE_INFO_MESSAGE_CLOSED"},
    {37, "STATE_CONF_QUERY_CLOSED"},
    {38, "STATE_CHOICELIST_SELECTED"},
    {39, "STATE_DM_ABORTED"},
    {40, "STATE_DM_COMPLETED"},
    {-1, nullptr},
};

// The generic table is searched first, so its name wins if a number stands in both tables.
const char *event_name(int32_t event) {
    const char *name = code2str(event, g_genericEventNames);
    return name != nullptr ? name : code2str(event, g_appEventNames);
}

const char *state_name(int32_t state) { return code2str(state, g_stateNames); }

void set_state(int32_t state) { g_state.store(state); }

int32_t get_state(void) { return g_state.load(); }

void sm_app_set_retry_wait(uint32_t milliseconds) { g_retryWaitMs.store(milliseconds); }

// Must agree with the cases of sm_app: an event listed here without being freed there leaks its
// data, and one freed there but not listed is freed twice.
int32_t sm_app_takes_data(int32_t event) {
    switch (event) {
        case EVENT_DM_STARTED:
        case EVENT_DM_COMPLETE:
        case EVENT_DM_ABORTED:
        case EVENT_INCOMING_WAPPUSH:
            return 1;
        default:
            return 0;
    }
}

void sm_app(int32_t event, uintptr_t data) {
    char thread[32] = "";
    if (pthread_getname_np(pthread_self(), thread, sizeof thread) != 0) thread[0] = '\0';
    const int32_t state = g_state.load();
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s: event=%s state=%s data=%p thread=%s", "sm_app",
                        printable(event_name(event)), printable(state_name(state)),
                        reinterpret_cast<void *>(data), thread);
    switch (event) {
        case EVENT_BOOT:
            // Starts nothing itself; the event goes round the queue, one wait per turn, until the
            // state has left 0.
            if (state == STATE_UNLOADED) {
                retryWait();
                sm(EVENT_BOOT, data);
            }
            break;
        case EVENT_LOADED:
            // Posting again instead of looping here lets other queued events run between two
            // attempts.
            if (jni_get_serviceObj() == 0) {
                __android_log_print(ANDROID_LOG_ERROR, kTag,
                                    "Waiting for DmcService launch complete.");
                retryWait();
                sm(EVENT_LOADED, 0);
            } else {
                startEngine();
            }
            break;
        case EVENT_QXA_LOADED:
            // The guard keeps a later event of this kind from resetting a running session's state
            // 19 to 1.
            if (state == STATE_UNLOADED) set_state(STATE_INIT);
            break;
        case EVENT_DM_STARTED:
            freeData(event, data);
            set_state(STATE_START_DM);
            break;
        case EVENT_DM_COMPLETE:
        case EVENT_DM_ABORTED:
            freeData(event, data);
            release_wake_lock();
            // A push that the service posts in answer is queued behind this event, so it is
            // handled when the state is already 1 and is not turned away as during a session.
            execute_stored_nia();
            set_state(STATE_INIT);
            break;
        case EVENT_START_DM_SESSION:
            // Only marks the session as running, so that pushes are turned away from now on; the
            // session itself is not started here.
            set_state(STATE_START_DM);
            break;
        case EVENT_INCOMING_WAPPUSH:
            onPush(event, data);
            break;
        // Listed so that it is ignored quietly and not logged as unhandled.
        case EVENT_ACTIVITY_PAUSED:
            break;
        case EVENT_APP_NIA_STARTING:
            QXA_notifyNIASessionProceed();
            break;
        case EVENT_APP_BAD_NIA_MSG:
            qxa_auto_cancel_session();
            set_state(STATE_INIT);
            break;
        default:
            unhandled(event, data);
            break;
    }
}

// Decides nothing towards the engine directly: it returns 0 for either mode, and the posted event
// later makes the application thread proceed or cancel.
uint16_t nia_callback(int32_t uiMode, [[maybe_unused]] uint16_t version,
                      [[maybe_unused]] const uint8_t *vendorData, uint16_t vendorLength,
                      [[maybe_unused]] QXA_SessionContext *sessionContext) {
    if (vendorLength != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "Received non zero vendor specific data");
    }
    // acceptPush already demands mode 0, but qxa_trigger_nia does not check the mode, so a
    // notification passed through it can arrive here with another one.
    if (uiMode != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Received faulty uimode value %x",
                            static_cast<unsigned>(uiMode));
        sm(EVENT_APP_BAD_NIA_MSG, 0);
    } else {
        sm(EVENT_APP_NIA_STARTING, 0);
    }
    return 0;
}

void remove_temp_tree(void) {
    char path[1024];
    if (app_files_dir(path, sizeof path) != 0) return;
    const size_t used = strlen(path);
    // The name is appended in the space left behind the directory; a negative result gives up
    // before any file is touched.
    if (QXA_PL_snprintf(path + used, sizeof path - used, "/%s", kTempTree) < 0) return;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info;
    // Only a regular file of size 0 qualifies; a file with content, a directory or a failed fstat
    // leaves everything in place.
    const bool empty = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
    close(fd);
    if (empty && unlink(path) != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "Could not remove %s", path);
    }
}

// Unlike onPush it neither frees the record nor changes the state, so the caller keeps the push.
uint16_t qxa_trigger_nia(const AppPushRecord *push, QXA_NIACallback callback) {
    if (push == nullptr || callback == nullptr) return QXA_ERR_INVALID_ARG;
    QXA_WSP_Header header;
    memset(&header, 0, sizeof header);
    const uint32_t length = push->length > 0 ? static_cast<uint32_t>(push->length) : 0;
    const uint16_t parsed = QXA_WSP_parse(push->bytes, length, &header);
    if (parsed != QXA_ERR_OK) {
        __android_log_print(ANDROID_LOG_ERROR, kTagQxa, "WSP parsing Error %x", parsed);
        return QXA_ERR_FAILURE;
    }
    return QXA_triggerNIADMSession(header.body, header.bodyLength, callback, nullptr);
}

}  // extern "C"
