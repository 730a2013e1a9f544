// Shared state and routines of the firmware-update actions: the client's flags, the report's
// status word and reason codes, push verification, the session clean-up, the bearer and
// precondition checks, the alarms and listeners, and the time computations of the download and
// install windows (UTC+9).
#include "dm/dma/bl/fumo_act_common.h"

#include <string.h>

#include <atomic>

#include "dm/dma/bl/dma_mmi.h"
#include "dm/dma/bl/fumo_binding.h"
#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/dma/bl/fumo_bridge.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/core/qxa_wsp.h"
#include "dm/sdk/source/mo/fumo/fumo.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Gathers the facts a firmware download depends on and turns them into error bits, alarm times and
// report codes. The harbor_ calls supply storage, battery, network and clock state, the device
// tree supplies the required bearers, and the registry keeps the settings. checkDownload joins
// these into one bit mask, where 0 means the download may run; fwu_resumeReasonCode and
// fwu_installDelayCode reduce such masks to small codes that fit the fields of
// calculate_dm_status. Pushes take a separate path: they are parsed and checked first, and only
// then is their session id stored.
constexpr int32_t kLog = E_QXA_COMPONENT_DMC;
// The client's own registry values live under the empty key.
constexpr const char *kKey = "";
// These names are the stored form of the settings. After a rename, values already saved under the
// old name are no longer found, and the integer settings return to the fallbacks given to
// readFlag.
constexpr const char *kNotificationSetting = "notification_setting";
constexpr const char *kWifiOnlyMode = "wifi_only_mode";
constexpr const char *kWapSessionId = "wap_session_id";

// Where the session id sits in a DM notification: after the 16-byte digest and the 5 bytes of
// version, UI mode, initiator and reserved bits.
constexpr uint32_t kSessionIdOffset = 21;
// The push application id of device management.
constexpr uint32_t kDmPushApplicationId = 7;
// Size of the buffer the package path is read into.
constexpr uint32_t kPackagePathSize = 255;

// The download windows, in minutes of the day at UTC+9: [02:00, 11:00) and [13:00, 20:00).
constexpr uint32_t kMorningStart = 120, kMorningEnd = 660;
// The window lengths, 660 - 120 = 540 and 1200 - 780 = 420 minutes, recur as plain numbers in
// fwu_getDownloadPollingTime, so a change here must be made there too.
constexpr uint32_t kAfternoonStart = 780, kAfternoonEnd = 1200;

// Written on the queue thread and by the engine's push callback, read by the engine thread when
// it computes the client password.
std::atomic<int> g_niaSession{0};

const char *trueFalse(int flag) { return flag != 0 ? "true" : "false"; }

// Reads an integer registry value, or the fallback when it cannot be read.
int readFlag(const char *name, int fallback) {
    uint32_t value = 0;
    // A missing or unreadable value is not reported to the caller, who sees only the fallback. A
    // value that is read comes back as stored, not reduced to 0 or 1.
    if (QXA_Client_PL_Registry_getIntValue(kKey, name, &value) != 0) return fallback;
    return static_cast<int>(value);
}

// Alarm delay in seconds from now to atTime (negative when atTime has passed). A delay of 0 would
// read as a cancel to the alarm service, so an alarm due now is set one second ahead instead.
int32_t alarmDelay(uint32_t atTime) {
    // The subtraction wraps in unsigned arithmetic and the cast restores the sign: atTime 1000 at
    // time 1060 gives -60, and atTime 1000 at time 1000 gives 0, which becomes 1.
    const int32_t delay = static_cast<int32_t>(atTime - harbor_fwu_utils_get_utc_time());
    return delay == 0 ? 1 : delay;
}

// Sets alarm id at atTime with the interval, or cancels it when atTime is 0.
void setAlarmAt(int32_t id, uint32_t atTime, uint32_t interval) {
    // Zero must be caught before the delay is computed; otherwise it would count as a time long
    // past instead of a cancel.
    if (atTime == 0) {
        harbor_fwu_utils_set_alarm(id, 0, 0);
        return;
    }
    harbor_fwu_utils_set_alarm(id, alarmDelay(atTime), static_cast<int32_t>(interval));
}

// The magnitude of a signed leaf value, without overflow for the most negative one.
uint32_t magnitude(int32_t value) {
    // Negating after the conversion to unsigned keeps -2147483648 representable, as 2147483648.
    return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

bool inDownloadWindow(uint32_t minuteOfDay) {
    // Start minutes belong to a window and end minutes do not: 659 (10:59) is inside, 660 (11:00)
    // is outside, and 780 (13:00) is inside again.
    return (minuteOfDay >= kMorningStart && minuteOfDay < kMorningEnd) ||
           (minuteOfDay >= kAfternoonStart && minuteOfDay < kAfternoonEnd);
}

// Shared body of the two download checks; wifiOnly selects the reduced one.
uint32_t checkDownload(const char *name, uint32_t packageSize, bool wifiOnly) {
    const int32_t freeSpace = harbor_fwu_utils_is_free_space();
    QXA_LOG_INFO(kLog, "%s: freeSpace: %d\n", name, freeSpace);
    // Any answer other than 1 ends the check here, so this bit is returned alone and none of the
    // later conditions is queried.
    if (freeSpace != 1) return FWU_ERR_FREE_SPACE;

    const int32_t ext = harbor_fwu_ipl_is_external_storage();
    const int32_t extReady = harbor_fwu_utils_is_external_storage_ready();
    const uint32_t downloaded = fwu_getDownloadedSize();
    // Only the part still to be fetched needs room: a package of 100 bytes with 30 already stored
    // needs 70. When the stored part is as large as the package or larger the result is 0, where a
    // plain unsigned subtraction could wrap to a huge size.
    const uint32_t remaining = packageSize > downloaded ? packageSize - downloaded : 0;
    // can_store takes a Java int; a package is at most 1 GiB, so the rest always fits.
    const int32_t storage = harbor_fwu_ipl_can_store_update_package(
        static_cast<int32_t>(remaining > FWU_MAX_PACKAGE_SIZE ? FWU_MAX_PACKAGE_SIZE : remaining));
    const int32_t battery = harbor_fwu_ipl_is_battery_sufficient_for_dl();
    const int32_t tethering = harbor_fwu_ipl_is_tethering();
    const int32_t mccmnc = harbor_fwu_utils_is_mcc_mnc_supported();
    // The reduced check does not ask about the access point and takes it as supported.
    const int32_t apn = wifiOnly ? 1 : harbor_fwu_utils_is_apn_supported();
    const auto connected = static_cast<uint32_t>(harbor_fwu_utils_getConnectedNetworks());
    // Counts a connection of any kind, even in the reduced check. With only a mobile connection
    // that check therefore leaves FWU_ERR_NO_NETWORK clear and reports the problem through the
    // bearer bits, because fwu_checkBearer is given the Wi-Fi bit alone.
    const int32_t network = connected != 0 ? 1 : 0;
    const uint32_t bearer = fwu_checkBearer(wifiOnly ? (connected & FWU_BEARER_WIFI) : connected);
    if (wifiOnly) {
        QXA_LOG_INFO(kLog,
                     "%s: ext: %d, extReady: %d, storage: %d, battery: %d, tethering: %d, "
                     "connectedNetworks: %d, mccmnc: %d, bearer: 0x%x\n",
                     name, ext, extReady, storage, battery, tethering,
                     static_cast<int32_t>(connected), mccmnc, bearer);
    } else {
        QXA_LOG_INFO(kLog,
                     "%s: ext: %d, extReady: %d, storage: %d, battery: %d, tethering: %d, "
                     "connectedNetworks: %d, mccmnc: %d, apn: %d, network: %d, bearer: 0x%x\n",
                     name, ext, extReady, storage, battery, tethering,
                     static_cast<int32_t>(connected), mccmnc, apn, network, bearer);
    }

    uint32_t bits = 0;
    // External storage matters only on devices that have it; without it the ready state is
    // ignored.
    if (ext != 0 && extReady == 0) bits |= FWU_ERR_EXT_STORAGE;
    if (storage == 0) bits |= FWU_ERR_STORAGE;
    if (battery == 0) bits |= FWU_ERR_BATTERY;
    if (tethering != 0) bits |= FWU_ERR_TETHERING;
    if (network == 0) bits |= FWU_ERR_NO_NETWORK;
    if (mccmnc == 0) bits |= FWU_ERR_OPERATOR;
    // The access point counts only when Wi-Fi is not connected, since it concerns the mobile
    // connection.
    if (!wifiOnly && (connected & FWU_BEARER_WIFI) == 0 && apn == 0) bits |= FWU_ERR_ACCESS_POINT;
    // The bearers that would satisfy the server travel inside the error word in their own field;
    // the mask keeps them from spilling into the neighbouring bits.
    bits |= (bearer << FWU_ERR_BEARER_SHIFT) & FWU_ERR_BEARER_MASK;
    return bits;
}

}  // namespace

extern "C" {

/* ---- Flags ----------------------------------------------------------------------------------- */

void set_nia_session(int flag) {
    g_niaSession = flag;
    QXA_LOG_INFO(kLog, "%s: set %s", "set_nia_session", flag != 0 ? "nia session" : "ci session");
}

int is_nia_session(void) {
    const int flag = g_niaSession.load();
    QXA_LOG_INFO(kLog, "%s: is_nia_session = %s", "is_nia_session", trueFalse(flag));
    return flag;
}

int is_allow_to_notify(void) {
    // Without a stored setting, notification is on.
    const int notify = readFlag(kNotificationSetting, 1);
    QXA_LOG_INFO(kLog, "%s: notify = %s", "is_allow_to_notify", trueFalse(notify));
    return notify;
}

uint16_t set_allow_to_notify(int allow) {
    QXA_LOG_INFO(kLog, "%s: set %s", "set_allow_to_notify", allow != 0 ? "automatic" : "manual");
    return QXA_Client_PL_Registry_setIntValue(kKey, kNotificationSetting, allow != 0 ? 1 : 0);
}

int is_wifi_only_mode(void) {
    // Without a stored setting, other bearers than Wi-Fi stay permitted.
    const int mode = readFlag(kWifiOnlyMode, 0);
    QXA_LOG_INFO(kLog, "%s: wifi only mode = %s", "is_wifi_only_mode", trueFalse(mode));
    return mode;
}

uint16_t set_wifi_only_mode(int mode) {
    QXA_LOG_INFO(kLog, "%s: set %s", "set_wifi_only_mode", trueFalse(mode));
    return QXA_Client_PL_Registry_setIntValue(kKey, kWifiOnlyMode, mode != 0 ? 1 : 0);
}

char *get_update_description_dup(void) {
    uint16_t result = 0;
    // The result code is not evaluated; a null pointer is what tells the caller that there is no
    // text. The pointer is handed on as received, and nothing is freed here.
    char *text = QXA_Tree_getStringValueDup(FWU_MESSAGE_LEAF, &result);
    QXA_LOG_INFO(kLog, "%s: get_update_description_dup %s", "get_update_description_dup",
                 text != nullptr ? text : "<null>");
    return text;
}

/* ---- Report ---------------------------------------------------------------------------------- */

uint32_t calculate_dm_status(int32_t updateResult, int32_t bearer, int32_t resumeCount,
                             int32_t resumeReason, int32_t installDelay) {
    // Layout from the top: bits 22-31 update result, 18-21 bearer, 17 delay present, 14-16 delay
    // code, 13 resume present, 6-12 resume count, 0-5 resume reason. For example result 200,
    // bearer 1, count 3, reason 2 and no delay give 0x32000000 + 0x40000 + 0x2000 + 0xC0 + 0x2 =
    // 0x320420C2.
    QXA_LOG_INFO(kLog,
                 "calculate_dm_status: updateResult: %d, bearer: 0x%x, installDelay: %d, "
                 "resumeCount: %d, resumeReason: %d\n",
                 updateResult, static_cast<uint32_t>(bearer), installDelay, resumeCount,
                 resumeReason);
    // All in unsigned arithmetic: an update result above 1023 loses its high bits instead of
    // overflowing a signed shift.
    uint32_t status = static_cast<uint32_t>(updateResult) << 22;
    status |= (static_cast<uint32_t>(bearer) & 0xFu) << 18;
    if (installDelay != 0) {
        status |= 1u << 17;
        status |= (static_cast<uint32_t>(installDelay) & 0x7u) << 14;
    }
    // The reason is written only together with a count; with a count of 0 the low 14 bits stay
    // clear whatever resumeReason holds.
    if (resumeCount != 0) {
        uint32_t count = static_cast<uint32_t>(resumeCount);
        // The cap keeps the count within its seven bits, so it cannot run into the flag at bit 13.
        // A negative count is also reported as 99.
        if (resumeCount < 0 || count > 99) count = 99;
        status |= 1u << 13;
        status |= count << 6;
        status |= static_cast<uint32_t>(resumeReason) & 0x3Fu;
    }
    return status;
}

int32_t fwu_resumeReasonCode(uint32_t errorBits) {
    // The order of the tests is the priority when several bits are set: battery and storage
    // together give 2, not 3. Bits that no test names give 0, the same as no error.
    if (errorBits & 0xFF0000u) return 1;
    if (errorBits & FWU_ERR_BATTERY) return 2;
    if (errorBits & (FWU_ERR_STORAGE | FWU_ERR_EXT_STORAGE)) return 3;
    if (errorBits & FWU_ERR_CANCELLED) return 4;
    if (errorBits & FWU_ERR_RESTARTED) return 5;
    if (errorBits & FWU_ERR_TIME_PASSED) return 6;
    return 0;
}

int32_t fwu_installDelayCode(uint32_t errorBits) {
    // The numbering differs from fwu_resumeReasonCode: time passed is 5 here and 6 there. Bits
    // without a code of their own are gathered under 6, so 0 is returned only for an empty mask.
    if (errorBits & FWU_ERR_OPERATOR) return 1;
    if (errorBits & FWU_ERR_BATTERY) return 2;
    if (errorBits & FWU_ERR_IN_CALL) return 3;
    if (errorBits & FWU_ERR_CANCELLED) return 4;
    if (errorBits & FWU_ERR_TIME_PASSED) return 5;
    if (errorBits != 0) return 6;
    return 0;
}

/* ---- Pushes and sessions --------------------------------------------------------------------- */

}  // extern "C"

namespace {

// The checks shared by fwu_verifyNia and fwu_checkNiaMessage: 0, -1 (WSP) or -2 (notification);
// body and bodyLength receive the notification on success.
int verifyPush(const char *name, int32_t length, const uint8_t *bytes, const uint8_t **body,
               uint32_t *bodyLength) {
    QXA_LOG_INFO(kLog, "%s: data: %p, size: %d\n", name, static_cast<const void *>(bytes), length);
    // The length is signed, so it must be shown to be positive before the cast below; a negative
    // one would become a very large unsigned size.
    if (bytes == nullptr || length <= 0) {
        QXA_LOG_ERROR(kLog, "%s(), error parsing nia message, err: 0x%x", name, 0x12u);
        return -1;
    }
    QXA_WSP_Header header;
    // The header is cleared and given the application id before parsing, because QXA_WSP_parse
    // receives the same structure that it fills.
    memset(&header, 0, sizeof header);
    header.applicationId = kDmPushApplicationId;
    const uint16_t parsed = QXA_WSP_parse(bytes, static_cast<uint32_t>(length), &header);
    if (parsed != 0) {
        QXA_LOG_ERROR(kLog, "%s(), error parsing nia message, err: 0x%x", name, parsed);
        return -1;
    }
    // The notification check works on the body found by the parser, so it can run only after a
    // successful parse. Its own return code, -2, lets a caller tell a bad notification from a bad
    // wrapper.
    const uint16_t checked = QXA_checkNIA(header.body, header.bodyLength);
    if (checked != 0) {
        QXA_LOG_ERROR(kLog, "%s(), error validating wap-push message, err: 0x%x", name, checked);
        return -2;
    }
    *body = header.body;
    *bodyLength = header.bodyLength;
    return 0;
}

}  // namespace

extern "C" {

// Checks only: body and length are dropped, nothing is stored, and the codes -1 and -2 reach the
// caller unchanged.
int fwu_verifyNia(int32_t length, const uint8_t *bytes) {
    const uint8_t *body = nullptr;
    uint32_t bodyLength = 0;
    return verifyPush("fwu_verifyNia", length, bytes, &body, &bodyLength);
}

int fwu_checkNiaMessage(int32_t length, const uint8_t *bytes) {
    const uint8_t *body = nullptr;
    uint32_t bodyLength = 0;
    // Both kinds of failure become -1 here, and the log lines of this path carry the name
    // fwu_onNia. The session id is stored only for a push that passed both checks.
    if (verifyPush("fwu_onNia", length, bytes, &body, &bodyLength) != 0) return -1;
    fwu_storeWapSessionId(body, bodyLength);
    return 0;
}

uint16_t fwu_storeWapSessionId(const uint8_t *notification, uint32_t length) {
    // Both id bytes must be present, so the notification needs at least 21 + 2 = 23 bytes.
    if (notification == nullptr || length < kSessionIdOffset + 2) {
        QXA_LOG_ERROR(kLog, "fwu_storeWapSessionId: notification too short (%u)\n", length);
        return QXA_ERR_INVALID_ARG;
    }
    static const char kDigits[] = "0123456789abcdef";
    char sessionId[5];
    // Each byte gives two digits, high half first, and leading zeros are kept: bytes 0x01 and 0xAF
    // become "01af". The text is thus four characters long and fills the five-byte buffer with its
    // terminator.
    for (uint32_t i = 0; i < 2; ++i) {
        const uint8_t byte = notification[kSessionIdOffset + i];
        sessionId[2 * i] = kDigits[byte >> 4];
        sessionId[2 * i + 1] = kDigits[byte & 0xF];
    }
    sessionId[4] = '\0';
    QXA_LOG_INFO(kLog, "%s", sessionId);
    QXA_LOG_INFO(kLog, "SessionID is %s", sessionId);
    return QXA_Client_PL_Registry_setStringValue(kKey, kWapSessionId, sessionId);
}

uint16_t fwu_niaSessionCallback(int32_t, uint16_t, const uint8_t *, uint16_t,
                                QXA_SessionContext *) {
    // The flag is set before the session proceeds, because the engine thread reads it when it
    // computes the client password.
    set_nia_session(1);
    QXA_notifyNIASessionProceed();
    return 0;
}

int fwu_cancelSessionAndCleanup(void) {
    // Drops the stored resume data along with the session and the package. The outcome of the
    // cancel is only logged: clean-up goes on after a refusal, and the function returns 0 in every
    // case.
    QXA_Client_PL_Storage_delete(QXA_CLIENT_PL_STORAGE_RESUME);
    const uint16_t cancelled = QXA_cancelSession();
    QXA_LOG_INFO(kLog, "canceling the FWU, ret=%d\n", cancelled);
    if (fumoMO == nullptr) {
        QXA_LOG_ERROR(kLog, "fwu_cancelSessionAndCleanup: no firmware-update object\n");
    } else {
        QXA_FUMO_UpdatePkg_cleanup(fumoMO);
    }
    return 0;
}

int fwu_postInt(int eventId, int varId, int32_t value) {
    DMA_Value *v = DMA_allocVarInt(varId, value);
    // The value list ends at the first null pointer, so a failed allocation passed on would read
    // as an empty list and the event would go out without its value.
    if (v == nullptr) {
        QXA_LOG_ERROR(kLog, "cannot post event 0x%x: no memory\n", static_cast<unsigned>(eventId));
        return -1;
    }
    return DMA_postEventValues(eventId, v, static_cast<DMA_Value *>(nullptr));
}

int fwu_postError(int eventId, uint32_t bits) {
    return fwu_postInt(eventId, FWU_VAR_ERROR, static_cast<int32_t>(bits));
}

uint32_t fwu_checkReportNetwork(const char *caller) {
    const int32_t tethering = harbor_fwu_ipl_is_tethering();
    const int32_t mccmnc = harbor_fwu_utils_is_mcc_mnc_supported();
    const int32_t apn = harbor_fwu_utils_is_apn_supported();
    const auto connected = static_cast<uint32_t>(harbor_fwu_utils_getConnectedNetworks());
    QXA_LOG_INFO(kLog, "%s: tethering: %d, mccmnc: %d, apn: %d, network: %d\n", caller, tethering,
                 mccmnc, apn, static_cast<int32_t>(connected));
    // Each condition has its own bit and several can be set at once: with nothing connected and no
    // supported access point, both FWU_ERR_NO_NETWORK and FWU_ERR_ACCESS_POINT are reported.
    // Required bearers, storage and battery play no part here.
    uint32_t bits = 0;
    if (tethering != 0) bits |= FWU_ERR_TETHERING;
    if (mccmnc == 0) bits |= FWU_ERR_OPERATOR;
    if (connected == 0) bits |= FWU_ERR_NO_NETWORK;
    if ((connected & FWU_BEARER_WIFI) == 0 && apn == 0) bits |= FWU_ERR_ACCESS_POINT;
    return bits;
}

/* ---- Bearers and checks ---------------------------------------------------------------------- */

uint32_t fwu_getRequiredBearer(void) {
    int32_t leaf = 0;
    // An unreadable leaf counts as 0 and so names no bearer, which fwu_checkBearer turns into
    // FWU_BEARER_NONE_ALLOWED.
    if (QXA_Tree_getIntValue(FWU_BEARER_LEAF, &leaf) != 0) leaf = 0;
    const uint32_t value = magnitude(leaf);
    uint32_t bits = 0;
    // The leaf is read as decimal digits, one per bearer, and any non-zero digit permits that
    // bearer. For 10100000 the eighth digit from the right is 1 (third bearer), the seventh is 0,
    // and the sixth is 1 (Wi-Fi).
    if ((value / 10000000u) % 10u != 0) bits |= FWU_BEARER_THIRD;
    if ((value / 1000000u) % 10u != 0) bits |= FWU_BEARER_SECOND;
    if ((value / 100000u) % 10u != 0) bits |= FWU_BEARER_WIFI;
    return bits;
}

uint32_t fwu_getConnectedBearer(void) {
    const auto connected = static_cast<uint32_t>(harbor_fwu_utils_getConnectedNetworks());
    // Several networks may be connected at once; exactly one bit is returned, with Wi-Fi first and
    // the third bearer last.
    if (connected & FWU_BEARER_WIFI) return FWU_BEARER_WIFI;
    if (connected & FWU_BEARER_SECOND) return FWU_BEARER_SECOND;
    if (connected & FWU_BEARER_THIRD) return FWU_BEARER_THIRD;
    return 0;
}

uint32_t fwu_checkBearer(uint32_t connected) {
    uint32_t required = fwu_getRequiredBearer();
    QXA_LOG_INFO(kLog, "fwu_checkBearer: bearer: 0x%x, connected: 0x%x\n", required, connected);
    // The user's mode can only narrow what the server permits. If the server does not permit
    // Wi-Fi, nothing is left.
    if (is_wifi_only_mode() != 0) required &= FWU_BEARER_WIFI;
    // An empty set needs its own value: returning required itself would give 0, which callers read
    // as satisfied.
    if (required == 0) return FWU_BEARER_NONE_ALLOWED;
    // One common bearer is enough. On a mismatch the result is the set that would have been
    // accepted, not the set that is connected.
    return (connected & required) != 0 ? 0 : required;
}

uint32_t fwu_checkDownloadCondition(int, uint32_t packageSize) {
    return checkDownload("fwu_checkDownloadCondition", packageSize, false);
}

uint32_t fwu_checkDownloadConditionWifiOnly(int, uint32_t packageSize) {
    return checkDownload("fwu_checkDownloadConditionWifiOnly", packageSize, true);
}

uint32_t fwu_getDownloadedSize(void) {
    // The buffer is one byte larger than the size given to the engine, so the terminator written
    // at index 255 stays inside it even when the path fills all 255 bytes.
    char path[kPackagePathSize + 1] = "";
    uint32_t size = kPackagePathSize;
    const uint16_t got = QXA_FUMO_getUpdatePkgPath(fumoMO, path, &size);
    // Either failure is reported as 0 bytes, so checkDownload then asks for room for the whole
    // package.
    if (got != 0) {
        QXA_LOG_ERROR(kLog, "QXA_FUMO_getUpdatePkgPath: err: 0x%x", got);
        return 0;
    }
    path[kPackagePathSize] = '\0';
    uint32_t packageSize = 0;
    const uint16_t measured = QXA_Client_PL_Dlpkg_getPkgSize(path, &packageSize);
    if (measured != 0) {
        QXA_LOG_ERROR(kLog, "QXA_Client_PL_Dlpkg_getPkgSize(packagePath: %s): err: 0x%x", path,
                      measured);
        return 0;
    }
    return packageSize;
}

int fwu_checkDownloadTime(void) {
    // Adding the offset first moves the day boundary to local midnight: 17:30 UTC becomes 02:30 of
    // the next local day, minute 150, which lies in the morning window.
    const uint32_t local = harbor_fwu_utils_get_utc_time() + FWU_LOCAL_UTC_OFFSET;
    const uint32_t minute = (local % FWU_SECONDS_PER_DAY) / 60u;
    QXA_LOG_INFO(kLog, "fwu_checkDownloadTime: now: %d, time: %d:%02d\n",
                 static_cast<int32_t>(local), static_cast<int32_t>(minute / 60u),
                 static_cast<int32_t>(minute % 60u));
    if (inDownloadWindow(minute)) return 0;
    // Outside the windows only a server that allows Wi-Fi alone lets the download run.
    if (fwu_checkBearer(FWU_BEARER_WIFI) == 0 && fwu_getRequiredBearer() == FWU_BEARER_WIFI) {
        // The bearer call above passes Wi-Fi as a supposed connection, so this answer depends on
        // what is permitted and not on what is connected now.
        return 0;
    }
    return 1;
}

/* ---- Alarms and listeners -------------------------------------------------------------------- */

void fwu_setDownloadDeferTimer(uint32_t atTime, uint32_t interval) {
    QXA_LOG_INFO(kLog, "fwu_setDownloadDeferTimer alarm: atTime: %d, interval: %d",
                 static_cast<int32_t>(atTime), static_cast<int32_t>(interval));
    // An atTime of 0 cancels the alarm; fwu_stopResumeTriggers relies on that.
    setAlarmAt(FWU_MSG_DOWNLOAD_AT_TIME_COME, atTime, interval);
}

void fwu_setResumeExpireTimer(uint32_t atTime) {
    setAlarmAt(FWU_MSG_RESUME_EXPIRE_AT_TIME_COME, atTime, 0);
}

int fwu_setUpdateDeferTimer(int, uint32_t atTime) {
    QXA_LOG_INFO(kLog, "fwu_setUpdateDeferTimer alarm: atTime: %d", static_cast<int32_t>(atTime));
    setAlarmAt(FWU_MSG_UPDATE_AT_TIME_COME, atTime, 0);
    return 0;
}

void fwu_armResumeTriggers(uint32_t errorBits, uint32_t atTime) {
    // The timed retry is set even for a cancelled download. The return below then skips the
    // listeners, so a mounted card or a new connection does not restart what was cancelled.
    fwu_setDownloadDeferTimer(atTime, FWU_RESUME_RETRY_INTERVAL);
    if (errorBits & FWU_ERR_CANCELLED) return;
    harbor_fwu_utils_listen_external_storage(FWU_MSG_DOWNLOAD_EXTERNAL_STORAGE_MOUNTED);
    // Network and service changes deliver the same event, so its handler cannot tell which of the
    // two occurred.
    harbor_fwu_utils_listen_network_connection(FWU_MSG_NETWORK_CONNECTED);
    harbor_fwu_utils_listen_service_state(FWU_MSG_NETWORK_CONNECTED);
}

int fwu_stopResumeTriggers(void) {
    // Undoes everything fwu_armResumeTriggers may have set, including listeners that were skipped
    // for a cancelled download. The expiry alarm of fwu_setResumeExpireTimer is not touched.
    fwu_setDownloadDeferTimer(0, 0);
    harbor_fwu_utils_listen_network_connection(0);
    harbor_fwu_utils_listen_service_state(0);
    harbor_fwu_utils_listen_external_storage(0);
    return 0;
}

/* ---- Times ----------------------------------------------------------------------------------- */

uint32_t fwu_nextOccurrence(uint32_t atTime, uint32_t now, uint32_t step) {
    // The result is later than now, even when atTime equals now. With atTime 100, now 250 and step
    // 60 there are 150 / 60 + 1 = 3 steps, giving 280. The step must not be 0, since it is a
    // divisor.
    if (atTime > now) return atTime;
    const uint32_t steps = (now - atTime) / step + 1;
    return atTime + steps * step;
}

uint32_t fwu_getDownloadPollingTime(int, uint32_t atTime) {
    const uint32_t now = harbor_fwu_utils_get_utc_time();
    // Zero means that no time was given, so a random minute inside the download windows is drawn,
    // which spreads the devices over the day.
    if (atTime == 0) {
        const uint32_t date = now / FWU_SECONDS_PER_DAY;
        const auto r1 = static_cast<uint32_t>(QXA_PL_rand());
        const auto r2 = static_cast<uint32_t>(QXA_PL_rand());
        const auto r3 = static_cast<uint32_t>(QXA_PL_rand());
        // Whole minutes are drawn from 02:00 to 10:59 here and from 13:00 to 19:59 below, so the
        // end of each window is never reached. The lowest bit of the third number picks the
        // window.
        const uint32_t morning = 7200u + 60u * (r1 % 540u);
        const uint32_t afternoon = 46800u + 60u * (r2 % 420u);
        const uint32_t timeOfDay = (r3 & 1u) != 0 ? morning : afternoon;
        // 02:00 local is 7200 - 32400, which wraps; adding the day's start wraps it back to 17:00
        // UTC of the previous day. That is already past, so fwu_nextOccurrence moves it one day
        // on, to the next 02:00 local.
        const uint32_t timeOfDayUtc = timeOfDay - FWU_LOCAL_UTC_OFFSET;  // may wrap below 0
        atTime =
            fwu_nextOccurrence(date * FWU_SECONDS_PER_DAY + timeOfDayUtc, now, FWU_SECONDS_PER_DAY);
        QXA_LOG_INFO(kLog,
                     "fwu_getDownloadPollingTime date: %d, atTimeOfDay: %d, atTimeOfDayUtc: %d, "
                     "atTime: %d\n",
                     static_cast<int32_t>(date), static_cast<int32_t>(timeOfDay),
                     static_cast<int32_t>(timeOfDayUtc), static_cast<int32_t>(atTime));
    }
    // A drawn time is already in the future and passes unchanged. A given time that has passed
    // moves forward in retry intervals, not whole days, until it lies after now.
    return fwu_nextOccurrence(atTime, now, FWU_RESUME_RETRY_INTERVAL);
}

}  // extern "C"
