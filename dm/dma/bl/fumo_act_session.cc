// The firmware-update machine's session actions: a server push or the user's check request starts
// a DM session after the device's preconditions hold; the download offer is checked for its size;
// the flags, accumulators and the final report with its retry live here too, with the further
// actions of the same family that other machines may use.
#include <string.h>

#include "dm/dma/bl/dma_mmi.h"
#include "dm/dma/bl/fumo_act_common.h"
#include "dm/dma/bl/fumo_actions.h"
#include "dm/dma/bl/fumo_binding.h"
#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/dma/bl/fumo_bridge.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/mo/fumo/fumo.h"
#include "dm/sdk/source/mo/fumo/fumo_session.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_DMC;
// Longest account name copied out of the engine for a trigger.
constexpr size_t kAccountSize = 256;

// The session-start check of a push or a user's check request. Free space alone ends it (and
// leaves everything else untouched); otherwise the Wi-Fi-only mode is cleared and the service,
// tethering, operator, access point and networks are asked in that order. Any failure clears the
// service status. 0 or the failure bits.
uint32_t sessionStartCheck(const char *name, bool logFreeSpace) {
    // The test is for exactly 1, so a 0 and a negative result both count as no room. Returning
    // here skips the reset of the service status at the end, unlike the other failures.
    const int32_t freeSpace = harbor_fwu_utils_is_free_space();
    if (logFreeSpace) QXA_LOG_INFO(kLog, "%s: freeSpace: %d\n", name, freeSpace);
    if (freeSpace != 1) return FWU_ERR_FREE_SPACE;
    set_wifi_only_mode(0);
    // The probes run and are logged before a single bit is judged, so one log line shows the whole
    // picture even when the first condition already fails. Moving the tests up between the probes
    // would lose that.
    const int32_t status = harbor_fwu_utils_check_fota_status();
    const int32_t tethering = harbor_fwu_ipl_is_tethering();
    const int32_t mccmnc = harbor_fwu_utils_is_mcc_mnc_supported();
    const int32_t apn = harbor_fwu_utils_is_apn_supported();
    // Held as unsigned because it is a bit mask of bearers: it is compared with 0 for "no network"
    // and tested for the Wi-Fi bit below.
    const auto connected = static_cast<uint32_t>(harbor_fwu_utils_getConnectedNetworks());
    QXA_LOG_INFO(kLog, "%s: checkFOTAStatus: %d, tethering: %d, mccmnc: %d, apn: %d, network: %d\n",
                 name, status, tethering, mccmnc, apn, static_cast<int32_t>(connected));
    uint32_t bits = 0;
    // The bits add up, so the caller sees the failures together. With status 1, no tethering, a
    // supported operator, no network and no supported access point, the result is
    // FWU_ERR_NO_NETWORK | FWU_ERR_ACCESS_POINT.
    if (status != 1) bits |= FWU_ERR_FOTA_STATUS;
    if (tethering != 0) bits |= FWU_ERR_TETHERING;
    if (mccmnc == 0) bits |= FWU_ERR_OPERATOR;
    if (connected == 0) bits |= FWU_ERR_NO_NETWORK;
    // The access point matters just for mobile data. With the Wi-Fi bit set in connected, an apn
    // of 0 is no failure; without it, the same 0 sets the bit.
    if ((connected & FWU_BEARER_WIFI) == 0 && apn == 0) bits |= FWU_ERR_ACCESS_POINT;
    if (bits != 0) harbor_fwu_utils_reset_fwu_status();
    return bits;
}

// Puts the management object back to idle before a new session: State 10, no resume file, no
// stored package. False (logged) without the object.
bool resetFumoObject(const char *name) {
    // Tested before anything is deleted, so without the object the resume file stays as it was.
    // Callers run this after sessionStartCheck has passed, because the steps below throw away an
    // earlier download that could still be resumed.
    if (fumoMO == nullptr) {
        QXA_LOG_ERROR(kLog, "%s: no firmware-update object, no session\n", name);
        return false;
    }
    QXA_FUMO_Tree_setState(QXA_FUMO_getRootURI(fumoMO), E_QXA_FUMO_STATE_idle);
    QXA_Client_PL_Storage_delete(QXA_CLIENT_PL_STORAGE_RESUME);
    QXA_FUMO_UpdatePkg_cleanup(fumoMO);
    return true;
}

// Copies the engine's current account under its lock (the engine's text is only stable while it
// is held); empty when there is none.
void currentAccount(char *buffer, size_t size) {
    // Emptied first, so each path leaves a terminated string. That needs a size of at least 1.
    buffer[0] = '\0';
    // A result of 0 means the lock was not taken: the account text is then not read and the mutex
    // is not released, and the caller sees an empty name.
    const int32_t locked = QXA_lockMutex();
    const char *account = QXA_getCurrentAccount();
    if (locked != 0 && account != nullptr) QXA_PL_strlcpy(buffer, account, size);
    if (locked != 0) QXA_releaseMutex();
}

// The report's status word, logged as caller's.
uint32_t reportStatus(DMA_Word updateResult, DMA_Word bearer, DMA_Word resumeCount,
                      DMA_Word resumeReason, DMA_Word installDelay) {
    // The words are narrowed to 32 bits here. A DMA_Word also has to carry addresses, as the
    // byte-string parameters do, so it can be wider than the integers it holds in this call.
    return calculate_dm_status(static_cast<int32_t>(updateResult), static_cast<int32_t>(bearer),
                               static_cast<int32_t>(resumeCount),
                               static_cast<int32_t>(resumeReason),
                               static_cast<int32_t>(installDelay));
}

// Starts the report session; false when the engine refused it.
bool sendReport(uint32_t status) {
    // A result of 0 only means that the engine accepted the session. How the session ends is
    // learned through its state changes, not from this return value.
    const uint16_t result = QXA_FUMO_triggerReportSession(fumoMO, static_cast<int32_t>(status));
    if (result != 0) {
        QXA_LOG_ERROR(kLog, "QXA_FUMO_triggerReportSession: err: 0x%x\n", result);
        return false;
    }
    return true;
}

// Passing 0 instead of a message id turns a listener off. Both are stopped together because
// DMA_tallgrass_FUMO_triggerReport arms both together.
void stopReportListeners() {
    harbor_fwu_utils_listen_network_connection(0);
    harbor_fwu_utils_listen_service_state(0);
}

}  // namespace

extern "C" {

// The result is -1 for a push that is invalid or muted, the failure bits when a precondition does
// not hold, 1 when the object is missing or the engine refuses, and 0 once the session is
// triggered.
int fwu_onNia(int, DMA_Word length, DMA_Word bytes) {
    const auto *message = reinterpret_cast<const uint8_t *>(bytes);
    const auto size = static_cast<int32_t>(length);
    // The message is verified before any state is touched, so a bad push cannot clear the
    // Wi-Fi-only mode, delete a stored package or change the service status.
    if (fwu_checkNiaMessage(size, message) != 0) return -1;
    if (is_allow_to_notify() == 0) {
        QXA_LOG_INFO(kLog, "fwu_onNia: skipped as disabeld to notify");
        return -1;
    }
    const uint32_t bits = sessionStartCheck("fwu_onNia", false);
    if (bits != 0) return static_cast<int>(bits);
    if (!resetFumoObject("fwu_onNia")) {
        // sessionStartCheck clears the service status only for its own failures. Once it has
        // passed, each later failure exit has to do so itself.
        harbor_fwu_utils_reset_fwu_status();
        return 1;
    }
    const uint16_t triggered = QXA_triggerNIADMSession(message, static_cast<uint32_t>(size),
                                                       fwu_niaSessionCallback, nullptr);
    if (triggered != 0) {
        QXA_LOG_ERROR(kLog, "fwu_onNia: QXA_triggerNIADMSession: err: 0x%x\n", triggered);
        harbor_fwu_utils_reset_fwu_status();
        return 1;
    }
    // Taken only after the engine has accepted the session, so the failure exits above have no
    // wake lock to give back.
    harbor_fwu_utils_acuqire_wakelock(FWU_WAKELOCK_SESSION_MS);
    return 0;
}

// Unlike fwu_onNia, this does not ask is_allow_to_notify: a check the user requests runs in manual
// mode too.
int DMA_tallgrass_FUMO_userCheck(int) {
    QXA_LOG_INFO(kLog, "starting user initiated FUMO\n");
    const uint32_t bits = sessionStartCheck("DMA_tallgrass_FUMO_userCheck", true);
    if (bits != 0) return static_cast<int>(bits);
    // With the flag off, getComputedAuthSecret takes the session id from the tree instead of the
    // one stored for a push. It has to be cleared before the session is triggered, since the
    // password may be read during it.
    set_nia_session(0);
    if (!resetFumoObject("DMA_tallgrass_FUMO_userCheck")) {
        harbor_fwu_utils_reset_fwu_status();
        return 1;
    }
    char account[kAccountSize];
    currentAccount(account, sizeof account);
    // An empty account buffer is turned into a null pointer, so the engine is told "no account"
    // rather than given an account with an empty name.
    const uint16_t triggered = QXA_triggerReportSession(
        FWU_DOWNLOAD_AND_UPDATE_NODE, 0, account[0] != '\0' ? account : nullptr,
        QXA_FUMO_ALERT_TYPE_USER_REQUEST, nullptr, nullptr);
    if (triggered != 0) {
        QXA_LOG_ERROR(kLog, "DMA_tallgrass_FUMO_userCheck: QXA_triggerReportSession: err: 0x%x\n",
                      triggered);
        harbor_fwu_utils_reset_fwu_status();
        return 1;
    }
    harbor_fwu_utils_acuqire_wakelock(FWU_WAKELOCK_SESSION_MS);
    return 0;
}

int fwu_onConfirmDownload(int, DMA_Word packageSize) {
    // The size is unsigned: a value that reads negative as an int is far above the limit.
    const auto size = static_cast<uint32_t>(packageSize);
    // Both refusals cancel the session and clean up before they return, so the result 1 or 2 tells
    // the machine why the offer ended and leaves it no cancelling to do.
    if (size == 0) {
        QXA_LOG_INFO(kLog, "fwu_onConfirmDownload: Upgrade has been skipped. PackageSize is 0.\n");
        fwu_cancelSessionAndCleanup();
        return 1;
    }
    // The limit itself is still accepted: a package of exactly FWU_MAX_PACKAGE_SIZE bytes passes
    // and one byte more is refused with 2.
    if (size > FWU_MAX_PACKAGE_SIZE) {
        QXA_LOG_INFO(kLog,
                     "fwu_onConfirmDownload: Upgrade has been skipped. packageSize is %d(larger "
                     "than 1GB))\n",
                     static_cast<int32_t>(size));
        fwu_cancelSessionAndCleanup();
        return 2;
    }
    // The offer is accepted, so the push part is over; a later computation of the password uses
    // the session id from the tree.
    set_nia_session(0);
    return 0;
}

int fwu_reset_fwu_status(int) {
    QXA_LOG_INFO(kLog, "%s", "fwu_reset_fwu_status");
    harbor_fwu_utils_reset_fwu_status();
    return 0;
}

int fwu_reset_fwu_status_on_nia(int) {
    QXA_LOG_INFO(kLog, "%s", "fwu_reset_fwu_status_on_nia");
    set_nia_session(0);
    harbor_fwu_utils_reset_fwu_status();
    return 0;
}

int DMA_tallgrass_FUMO_triggerReport(int, DMA_Word updateResult, DMA_Word bearer,
                                     DMA_Word resumeCount, DMA_Word resumeReason,
                                     DMA_Word installDelay) {
    // The status word is computed before the stored update result is cleared below, and is then
    // held in a local until the report is sent.
    const uint32_t status =
        reportStatus(updateResult, bearer, resumeCount, resumeReason, installDelay);

    // The update is over whatever follows: nothing of it stays behind.
    harbor_fwu_ipl_clear_update_result();
    harbor_fwu_utils_reset_fwu_status();
    harbor_fwu_utils_release_wakelock();
    harbor_fwu_utils_release_wifilock();
    QXA_Client_PL_Storage_delete(QXA_CLIENT_PL_STORAGE_RESUME);
    // A missing object only skips the package cleanup. The locks, the service status and the
    // resume file have already been dealt with by then.
    if (fumoMO != nullptr) {
        QXA_FUMO_UpdatePkg_cleanup(fumoMO);
    } else {
        QXA_LOG_ERROR(kLog, "DMA_tallgrass_FUMO_triggerReport: no firmware-update object\n");
    }
    setDPFileName("");

    const uint32_t bits = fwu_checkReportNetwork("DMA_tallgrass_FUMO_triggerReport");
    // The status word is not stored for later. fwu_retry_report computes it again from its own
    // parameters, so the accumulated values have to survive until the retry or the abort.
    if (bits != 0) {
        // Both listeners are given the same message, so the return of either the data connection
        // or the service leads to the same event.
        harbor_fwu_utils_listen_network_connection(FWU_MSG_NETWORK_CONNECTED);
        harbor_fwu_utils_listen_service_state(FWU_MSG_NETWORK_CONNECTED);
        return static_cast<int>(bits);
    }
    QXA_LOG_INFO(kLog, "QXA_FUMO_triggerReportSession: status: 0x%x\n", status);
    // When the engine refuses, the result is -1 and no listener has been armed: the wait for a
    // network is set up only for failed network checks.
    return sendReport(status) ? 0 : -1;
}

int fwu_retry_report(int, DMA_Word updateResult, DMA_Word bearer, DMA_Word resumeCount,
                     DMA_Word resumeReason, DMA_Word installDelay) {
    const uint32_t status =
        reportStatus(updateResult, bearer, resumeCount, resumeReason, installDelay);
    QXA_LOG_INFO(kLog, "fwu_retry_report: status: 0x%x\n", status);
    // The listeners stop before the network is checked, and they are not armed again on failure.
    // That is what limits the report to one retry, and it keeps a second network event from
    // starting another.
    stopReportListeners();
    harbor_fwu_utils_reset_fwu_status();
    const uint32_t bits = fwu_checkReportNetwork("fwu_retry_report");
    if (bits == 0) {
        // The result is dropped on purpose of the contract: this action returns 0 whether the
        // report started, was refused or was given up. sendReport logs a refusal itself.
        sendReport(status);
    } else {
        QXA_LOG_INFO(kLog, "fwu_retry_report: Giving up to retry to send report: reason:%d \n",
                     static_cast<int32_t>(bits));
    }
    return 0;
}

int fwu_abort_report(int) {
    stopReportListeners();
    harbor_fwu_utils_reset_fwu_status();
    return 0;
}

// Repeating a bearer changes nothing: from 0, the bits 1 and then 2 give 3, and another 1 leaves
// 3.
int fwu_result_setDownloadBearer(int, DMA_Word current, DMA_Word bits) {
    QXA_LOG_INFO(kLog, "fwu_result_setDownloadBearer\n");
    return static_cast<int>(static_cast<uint32_t>(current) | static_cast<uint32_t>(bits));
}

int fwu_result_setDownloadResume(int, DMA_Word current, DMA_Word errorBits) {
    const auto reasons = static_cast<uint32_t>(current);
    const auto reason =
        static_cast<uint32_t>(fwu_resumeReasonCode(static_cast<uint32_t>(errorBits)));
    // Only the first two reasons are recorded: the first in bits 3-5, the second in bits 0-2.
    if (reasons == 0) return static_cast<int>(reason << 3);
    if ((reasons & 0x7u) == 0) return static_cast<int>(reasons | reason);
    return static_cast<int>(reasons);
}

int fwu_result_setInstallDelay(int, DMA_Word current, DMA_Word errorBits) {
    // The first non-zero code sticks. While the current value is 0, each call may still set it, so
    // a code of 0 does not use up the chance.
    if (static_cast<int32_t>(current) != 0) return static_cast<int>(current);
    return fwu_installDelayCode(static_cast<uint32_t>(errorBits));
}

int fwu_notification_setting(int) { return is_allow_to_notify(); }

int fwu_configChangedToAutomatic(int) {
    set_allow_to_notify(1);
    return 0;
}

// In this mode fwu_onNia drops a valid push with -1, while DMA_tallgrass_FUMO_userCheck still
// works.
int fwu_configChangedToManual(int) {
    set_allow_to_notify(0);
    return 0;
}

/* ---- Further exported actions ---------------------------------------------------------------- */

int DMA_tallgrass_FUMO_checkSeverity(int) {
    const char *root = QXA_FUMO_getRootURI(fumoMO);
    if (root == nullptr) {
        QXA_LOG_ERROR(kLog, "DMA_tallgrass_FUMO_checkSeverity: no firmware-update object\n");
        return 1;
    }
    char *uri = QXA_FUMO_utl_getNodeURI(root, "Ext/Severity");
    if (uri == nullptr) return 1;
    int32_t severity = 0;
    const uint16_t read = QXA_Tree_getIntValue(uri, &severity);
    // The URI was allocated for this call and is freed before the outcome is judged, so the
    // success and failure returns share the one release.
    QXA_PL_free(uri);
    // A result of 1 covers a failed read as well as any other value: a leaf holding 5 gives 1, the
    // same as a leaf that is not there.
    if (read == 0 && (severity == 2 || severity == 3)) return severity;
    return 1;
}

int DMA_tallgrass_FUMO_checkUpdate(int, DMA_Word value) {
    QXA_LOG_INFO(kLog, "DMA_FUMO_checkUpdate\n");
    return static_cast<int32_t>(value) != 0 ? 0 : -1;
}

int DMA_tallgrass_FUMO_startUpdate(int) {
    // Posted before the object is checked, so the resume trigger goes out even when this action
    // then returns -1.
    DMA_postEventValues(DMA_MSG_NIA_RESUME_TRIGGER, static_cast<DMA_Value *>(nullptr));
    if (fumoMO == nullptr) {
        QXA_LOG_ERROR(kLog, "DMA_tallgrass_FUMO_startUpdate: no firmware-update object\n");
        return -1;
    }
    return QXA_FUMO_executeFwUpdate(fumoMO) == 0 ? 0 : -1;
}

int DMA_tallgrass_FUMO_resumeDownload(int) {
    if (fumoMO == nullptr) {
        QXA_LOG_ERROR(kLog, "DMA_tallgrass_FUMO_resumeDownload: no firmware-update object\n");
        return -1;
    }
    return QXA_FUMO_resumeDLSession(fumoMO) == 0 ? 0 : -1;
}

int DMA_tallgrass_FUMO_deviceInit(int) {
    QXA_LOG_INFO(kLog, "starting device (client) initiated FUMO\n");
    if (fumoMO == nullptr) {
        QXA_LOG_ERROR(kLog, "DMA_tallgrass_FUMO_deviceInit: no firmware-update object\n");
        return -1;
    }
    // Mode 1: the device-request Generic Alert type.
    return QXA_FUMO_triggerSession(fumoMO, nullptr, 0, 1) == 0 ? 0 : -1;
}

int DMA_tallgrass_FUMO_checkCIRetryTimer(int, DMA_Word interval, DMA_Word errorValue) {
    const auto seconds = static_cast<int32_t>(interval);
    const auto error = static_cast<int32_t>(errorValue);
    QXA_LOG_INFO(kLog, "Checking client initiated retry timer: timer_interval: %d, errorValue=0x%x",
                 seconds, static_cast<uint32_t>(error));
    // An interval of 60 with a non-zero error gives 60; with error 0 it gives -1, whatever the
    // interval.
    return error != 0 ? seconds : -1;
}

int DMA_tallgrass_FUMO_checkActions(int, DMA_Word actionValue) {
    const auto action = static_cast<int32_t>(actionValue);
    QXA_LOG_INFO(kLog, "DMA_FUMO_checkActions, actionValue=%d\n", action);
    // The value is compared whole, not bit by bit: 1 and 2 give 1, 4 gives 2, and a combination
    // such as 3 or 5 gives 0.
    if (action == 1 || action == 2) return 1;
    if (action == 4) return 2;
    return 0;
}

int DMA_tallgrass_FUMO_resumeNIAtrigger_AfterUpdateDefered(int) {
    int result = DMA_postEventValues(DMA_MSG_NIA_RESUME_TRIGGER, static_cast<DMA_Value *>(nullptr));
    // The start trigger is posted only if the resume trigger went through, so a failed first post
    // is returned as it is and a start never goes out without a resume before it.
    if (result == 0) {
        result = DMA_postEventValues(DMA_MSG_NIA_START_TRIGGER, static_cast<DMA_Value *>(nullptr));
    }
    return result;
}

int DMA_harborfwu_FUMO_deviceInit(int, DMA_Word, DMA_Word, DMA_Word d) {
    return static_cast<int>(d);
}

}  // extern "C"
