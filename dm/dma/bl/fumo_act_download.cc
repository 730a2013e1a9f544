// The firmware-update machine's download and install actions: start, defer, interrupt and resume
// the package download under the bearer, precondition and time-window rules, keep the alarms that
// wake a deferred or interrupted download, and check, schedule and start the install.
#include "dm/dma/bl/fumo_act_common.h"
#include "dm/dma/bl/fumo_actions.h"
#include "dm/dma/bl/fumo_binding.h"
#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/dma/bl/fumo_bridge.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/mo/fumo/fumo.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_DMC;

uint32_t now() { return harbor_fwu_utils_get_utc_time(); }

// Lets the engine go on with the download after the checks passed: posts the bearer event, then
// resumes the download session (or, for a download waiting in its confirmation, lets that one
// proceed). 0, or 1 when the engine refused.
int proceedDownload(const char *name, int bearerEvent, bool waitingSession) {
    // The bearer is posted before the engine is asked, so the event has gone out even when the
    // engine then refuses and this returns 1.
    fwu_postInt(bearerEvent, FWU_VAR_DOWNLOAD_BEARER,
                static_cast<int32_t>(fwu_getConnectedBearer()));
    uint16_t result;
    // A download still waiting in its confirmation is released without the management object, so
    // the null check guards the resume path alone.
    if (waitingSession) {
        result = QXA_notifyDLSessionProceed();
    } else if (fumoMO == nullptr) {
        QXA_LOG_ERROR(kLog, "%s: no firmware-update object\n", name);
        return 1;
    } else {
        result = QXA_FUMO_resumeDLSession(fumoMO);
    }
    if (result != 0) {
        QXA_LOG_ERROR(kLog, "%s: the engine refused the download: 0x%x\n", name, result);
        return 1;
    }
    return 0;
}

// A proposed time: atTime 0 draws a minute below range after the window's start (seconds of the
// day at UTC+9) today; the next daily occurrence of the result.
uint32_t alarmTime(const char *name, uint32_t atTime, uint32_t windowStart, uint32_t range) {
    const uint32_t current = now();
    // A non-zero atTime skips the draw and keeps its time of day; it is moved by whole days until
    // it lies after now.
    if (atTime == 0) {
        const uint32_t date = current / FWU_SECONDS_PER_DAY;
        // The cast to unsigned comes before the remainder, so the minute stays within 0 to range -
        // 1 whatever sign the random number has.
        const uint32_t minute = static_cast<uint32_t>(QXA_PL_rand()) % range;
        const uint32_t timeOfDay = windowStart + 60u * minute;
        // For 03:00 local, 10800 - 32400 wraps to 2^32 - 21600. Adding the day's start wraps back,
        // giving 18:00 UTC of the previous day. The daily step below then moves that past now: at
        // 10:00 UTC it becomes 18:00 UTC today, which is 03:00 local tomorrow.
        const uint32_t timeOfDayUtc = timeOfDay - FWU_LOCAL_UTC_OFFSET;  // may wrap below 0
        atTime = date * FWU_SECONDS_PER_DAY + timeOfDayUtc;
        QXA_LOG_INFO(kLog, "%s date: %d, atTimeOfDay: %d, atTimeOfDayUtc: %d, atTime: %d", name,
                     static_cast<int32_t>(date), static_cast<int32_t>(timeOfDay),
                     static_cast<int32_t>(timeOfDayUtc), static_cast<int32_t>(atTime));
    }
    return fwu_nextOccurrence(atTime, current, FWU_SECONDS_PER_DAY);
}

}  // namespace

extern "C" {

/* ---- Download start and resume --------------------------------------------------------------- */

int fwu_startDownload(int eventId, DMA_Word packageSize, DMA_Word onConfirm) {
    // The mode is stored before the preconditions are checked, because fwu_checkBearer counts
    // Wi-Fi alone while it is set. It stays set after this returns, whatever the outcome;
    // fwu_resumeDefer clears it.
    set_wifi_only_mode(1);
    harbor_fwu_utils_acquire_wifilock();
    const uint32_t bits =
        fwu_checkDownloadConditionWifiOnly(eventId, static_cast<uint32_t>(packageSize));
    // A failed check ends the waiting session and hands the failure bits back as the result; no
    // error event is posted from here.
    if (bits != 0) {
        QXA_cancelSession();
        return static_cast<int>(bits);
    }
    return proceedDownload("fwu_startDownload", FWU_MSG_SET_DOWNLOAD_BEARER,
                           static_cast<int32_t>(onConfirm) != 0);
}

int fwu_resumeDeferedDownload(int eventId, DMA_Word packageSize) {
    harbor_fwu_utils_acquire_wifilock();
    // The alarm is cancelled before the check, so a failed check returns its bits with no download
    // alarm left armed.
    fwu_setDownloadDeferTimer(0, 0);
    const uint32_t bits = fwu_checkDownloadCondition(eventId, static_cast<uint32_t>(packageSize));
    if (bits != 0) return static_cast<int>(bits);
    return proceedDownload("fwu_resumeDeferedDownload", FWU_MSG_SET_DOWNLOAD_BEARER, false);
}

int fwu_resumeDownload(int eventId, DMA_Word packageSize) {
    set_wifi_only_mode(1);
    harbor_fwu_utils_acquire_wifilock();
    const uint32_t bits =
        fwu_checkDownloadConditionWifiOnly(eventId, static_cast<uint32_t>(packageSize));
    // The triggers are stopped whether or not the check passed. After a failure, nothing wakes the
    // download until they are armed again, as fwu_setResumeDl does.
    fwu_stopResumeTriggers();
    if (bits != 0) return static_cast<int>(bits);
    return proceedDownload("fwu_resumeDownload", FWU_MSG_SET_DOWNLOAD_BEARER_ON_RESUME, false);
}

// Returns 0 when the engine took the download, 1 when it refused, -1 when the resume window is
// over, else failure bits. The old triggers are stopped first on every path, so a caller that gets
// a failure has none left armed.
int fwu_autoResumeDownload(int eventId, DMA_Word packageSize, DMA_Word errorBits,
                           DMA_Word scheduledTime, DMA_Word terminated, DMA_Word expireAt) {
    const auto bitsBefore = static_cast<uint32_t>(errorBits);
    const auto scheduled = static_cast<uint32_t>(scheduledTime);
    const auto expire = static_cast<uint32_t>(expireAt);
    harbor_fwu_utils_acquire_wifilock();
    fwu_stopResumeTriggers();

    if (eventId == DMA_MSG_STS_POWERED) {
        const uint32_t current = now();
        // At most one reason is posted: a download cut off by the restart reports that, even if
        // its scheduled time has passed as well.
        if (static_cast<int32_t>(terminated) != 0) {
            fwu_postError(FWU_MSG_SET_DOWNLOAD_RESUME, FWU_ERR_RESTARTED);
        } else if (current >= scheduled) {
            fwu_postError(FWU_MSG_SET_DOWNLOAD_RESUME, FWU_ERR_TIME_PASSED);
        }
        // An expire of 0 means no window is set and skips this test. The end itself already counts
        // as expired, and nothing is armed again in that case.
        if (expire != 0 && current >= expire) return -1;
        // Alarms do not survive a restart: the resume window is armed again.
        fwu_setResumeExpireTimer(expire);
        // A download the user cancelled resumes only by its alarm or by the user.
        if (bitsBefore & FWU_ERR_CANCELLED) return static_cast<int>(FWU_ERR_CANCELLED);
    }

    uint32_t bits = fwu_checkDownloadCondition(eventId, static_cast<uint32_t>(packageSize));
    // The time window is tested even when a precondition failed, so both reasons are reported
    // together: too little free space outside the window gives 0x4000 | 0x20000000 = 0x20004000.
    if (fwu_checkDownloadTime() == 1) bits |= FWU_ERR_OUTSIDE_WINDOW;
    if (bits != 0) return static_cast<int>(bits);
    return proceedDownload("fwu_autoResumeDownload", FWU_MSG_SET_DOWNLOAD_BEARER_ON_RESUME, false);
}

int fwu_autoResumeDownloadOnNia(int eventId, DMA_Word packageSize, DMA_Word errorBits,
                                DMA_Word scheduledTime, DMA_Word terminated, DMA_Word expireAt,
                                DMA_Word length, DMA_Word bytes) {
    // The push is verified before anything is touched, so a bad one returns -2 with the triggers
    // still armed and no Wi-Fi lock taken. The bytes word carries a pointer.
    if (fwu_verifyNia(static_cast<int32_t>(length), reinterpret_cast<const uint8_t *>(bytes)) !=
        0) {
        return -2;
    }
    return fwu_autoResumeDownload(eventId, packageSize, errorBits, scheduledTime, terminated,
                                  expireAt);
}

int fwu_onStartDonwload(int) {
    // The lock lasts at most two hours; fwu_setResumeDl and fwu_getUpdateDruationTime release it
    // earlier, on interruption or once the install is being prepared.
    harbor_fwu_utils_acuqire_wakelock(FWU_WAKELOCK_DOWNLOAD_MS);
    return 0;
}

int DMA_tallgrass_FUMO_downloadProgress(int, DMA_Word current, DMA_Word percent) {
    // Both words are compared as 32-bit integers: 40 and 41 give 1, 40 and 40 give 0.
    return static_cast<int32_t>(current) != static_cast<int32_t>(percent) ? 1 : 0;
}

int DMA_tallgrass_FUMO_cancelSession(int) {
    // The engine's result is logged and not passed on. Unlike fwu_cancelSessionAndCleanup, this
    // leaves the stored package and the resume file to the engine.
    const uint16_t result = QXA_cancelSession();
    QXA_LOG_INFO(kLog, "canceling the download, ret=%d\n", result);
    return 0;
}

int fwu_downloadCompleted(int) {
    // With the download complete, the resume window has nothing left to limit, so its alarm must
    // not fire later.
    fwu_setResumeExpireTimer(0);
    return 0;
}

/* ---- Interruption and errors ----------------------------------------------------------------- */

int fwu_setResumeDl(int eventId, DMA_Word errorBits, DMA_Word scheduledTime, DMA_Word expireAt) {
    const auto bits = static_cast<uint32_t>(errorBits);
    const auto expire = static_cast<uint32_t>(expireAt);
    QXA_LOG_INFO(kLog, "fwu_setResumeDl err: 0x%x, atTime: %d, expireAtTime: %d", bits,
                 static_cast<int32_t>(scheduledTime), static_cast<int32_t>(expire));
    // Both locks are released before the expiry test, so an expired download does not keep the
    // device awake either.
    harbor_fwu_utils_release_wakelock();
    harbor_fwu_utils_release_wifilock();
    // An expired window returns -1 before any alarm or listener is armed and before the reason is
    // posted.
    if (expire != 0 && now() >= expire) return -1;
    fwu_setResumeExpireTimer(expire);
    // The schedule keeps its eight-hour rhythm: with a scheduled time of 100000 and now at 130000,
    // the steps are 100000, 128800 and 157600, so 157600 is armed and returned.
    const uint32_t next = fwu_getDownloadPollingTime(eventId, static_cast<uint32_t>(scheduledTime));
    fwu_armResumeTriggers(bits, next);
    fwu_postError(FWU_MSG_SET_DOWNLOAD_RESUME, bits);
    return static_cast<int>(next);
}

int fwu_downloadAborted(int, DMA_Word, DMA_Word engineError) {
    const auto error = static_cast<int32_t>(engineError);
    // These two errors end the download: the window alarm is cancelled and the engine's own code
    // is returned instead of a failure bit. The branches below leave the window running.
    if (error == QXA_ERR_HTTP_NOT_FOUND || error == QXA_ERR_BAD_DESCRIPTOR) {
        fwu_setResumeExpireTimer(0);
        return error;
    }
    if (error == QXA_ERR_STORAGE) return static_cast<int>(FWU_ERR_STORAGE);
    if (error == QXA_ERR_CANCELLED) return static_cast<int>(FWU_ERR_CANCELLED);
    if (error >= QXA_ERR_COMM_FATAL && error <= QXA_ERR_COMM_LAST) {
        return static_cast<int>(FWU_ERR_NO_NETWORK);
    }
    // An unlisted error is treated as a lost network with a marker bit added: 0x80000 | 0x1 =
    // 0x80001.
    return static_cast<int>(FWU_ERR_NO_NETWORK | FWU_ERR_UNKNOWN_DL_ERROR);
}

/* ---- Deferring and cancelling ---------------------------------------------------------------- */

int fwu_initResumeExpireTimer(int) {
    // The result is an absolute time, the form in which fwu_setResumeDl takes its expireAt: a call
    // at 1000000 returns 1259200.
    const uint32_t end = now() + FWU_RESUME_WINDOW;
    fwu_setResumeExpireTimer(end);
    return static_cast<int>(end);
}

int fwu_deferDownload(int, DMA_Word atTime) {
    QXA_cancelSession();
    // atTime must be a real time here, since 0 would cancel the alarm instead of setting it.
    fwu_setDownloadDeferTimer(static_cast<uint32_t>(atTime), 0);
    return 0;
}

int fwu_getDownloadAlarmTime(int, DMA_Word atTime) {
    // 03:00 to 06:59 at UTC+9.
    return static_cast<int>(
        alarmTime("fwu_getDownloadAlarmTime", static_cast<uint32_t>(atTime), 10800u, 240u));
}

int fwu_poweredOnDownloadDefered(int eventId, DMA_Word scheduledTime) {
    const auto scheduled = static_cast<uint32_t>(scheduledTime);
    // The missed time is posted before a new one is computed. A passed time then moves on by whole
    // days, while one still ahead is kept and armed again unchanged.
    if (now() >= scheduled) fwu_postError(FWU_MSG_SET_DOWNLOAD_RESUME, FWU_ERR_TIME_PASSED);
    const auto next = static_cast<uint32_t>(fwu_getDownloadAlarmTime(eventId, scheduledTime));
    fwu_setDownloadDeferTimer(next, 0);
    return static_cast<int>(next);
}

int fwu_cancelDownloadConfirmSession(int) {
    fwu_cancelSessionAndCleanup();
    return 0;
}

int fwu_cancelDeferedSession(int) {
    // The cleanup does not cover alarms, so the deferred download's alarm is cancelled separately;
    // otherwise it would still fire for a deleted package.
    fwu_cancelSessionAndCleanup();
    fwu_setDownloadDeferTimer(0, 0);
    return 0;
}

int fwu_cancelResumeDlSession(int) {
    fwu_cancelSessionAndCleanup();
    // An interrupted download has two sets of wake-ups, the resume triggers and the window alarm,
    // and both must go with it.
    fwu_stopResumeTriggers();
    fwu_setResumeExpireTimer(0);
    return 0;
}

int fwu_resumeDefer(int) {
    // Leaving Wi-Fi-only mode lets later bearer checks count the other bearers the server allows.
    set_wifi_only_mode(0);
    return 0;
}

/* ---- Install --------------------------------------------------------------------------------- */

int fwu_getUpdateDruationTime(int) {
    harbor_fwu_utils_release_wakelock();
    harbor_fwu_utils_release_wifilock();
    return harbor_fwu_ipl_get_update_time();
}

int fwu_checkUpdateCondition(int) {
    uint32_t bits = 0;
    const int32_t inCall = harbor_fwu_utils_is_in_call();
    QXA_LOG_INFO(kLog, "fwu_checkUpdateCondition: inCall: %d\n", inCall);
    // The checks run in stages: a call hides the rest, and missing free space hides the device
    // checks. Those last ones are collected together, so a weak battery without a network gives
    // 0x1000000 | 0x80000 = 0x1080000.
    if (inCall != 0) {
        bits = FWU_ERR_IN_CALL;
    } else {
        const int32_t freeSpace = harbor_fwu_utils_is_free_space();
        QXA_LOG_INFO(kLog, "fwu_checkUpdateCondition: freeSpace: %d\n", freeSpace);
        // Anything but exactly 1 counts as too little space.
        if (freeSpace != 1) {
            bits = FWU_ERR_FREE_SPACE;
        } else {
            const int32_t ext = harbor_fwu_ipl_is_external_storage();
            const int32_t extReady = harbor_fwu_utils_is_external_storage_ready();
            const int32_t battery = harbor_fwu_ipl_is_battery_sufficient_for_update();
            const int32_t tethering = harbor_fwu_ipl_is_tethering();
            const int32_t mccmnc = harbor_fwu_utils_is_mcc_mnc_supported();
            const int32_t network = harbor_fwu_utils_getConnectedNetworks();
            QXA_LOG_INFO(kLog,
                         "fwu_checkUpdateCondition: ext: %d, extReady: %d, battery: %d, "
                         "tethering: %d, mccmnc: %d, network: %d\n",
                         ext, extReady, battery, tethering, mccmnc, network);
            // The external storage matters only when the package is kept there.
            if (ext != 0 && extReady == 0) bits |= FWU_ERR_EXT_STORAGE;
            if (battery == 0) bits |= FWU_ERR_BATTERY;
            if (tethering != 0) bits |= FWU_ERR_TETHERING;
            if (mccmnc == 0) bits |= FWU_ERR_OPERATOR;
            if (network == 0) bits |= FWU_ERR_NO_NETWORK;
        }
    }
    if (bits != 0) fwu_postError(FWU_MSG_SET_INSTAL_DELAY, bits);
    return static_cast<int>(bits);
}

int fwu_getUpdateAlarmTime(int, DMA_Word atTime) {
    // 02:00 to 04:59 at UTC+9.
    return static_cast<int>(
        alarmTime("fwu_getUpdateAlarmTime", static_cast<uint32_t>(atTime), 7200u, 180u));
}

int fwu_rescheduleUpdateAtTime(int) {
    fwu_postError(FWU_MSG_SET_INSTAL_DELAY, FWU_ERR_CANCELLED);
    return 0;
}

int fwu_setUpdateDefered(int eventId, DMA_Word atTime) {
    // The computed time is both armed and returned, so the caller's stored time matches the alarm.
    const auto next = static_cast<uint32_t>(fwu_getUpdateAlarmTime(eventId, atTime));
    fwu_setUpdateDeferTimer(eventId, next);
    return static_cast<int>(next);
}

int fwu_poweredOnDeferedUpdate(int, DMA_Word atTime) {
    if (now() >= static_cast<uint32_t>(atTime)) {
        fwu_postError(FWU_MSG_SET_INSTAL_DELAY, FWU_ERR_TIME_PASSED);
    }
    return 0;
}

int fwu_cancelUpdate(int eventId) {
    // Without this the install alarm would still fire after the user's cancel.
    fwu_setUpdateDeferTimer(eventId, 0);
    fwu_postError(FWU_MSG_SET_INSTAL_DELAY, FWU_ERR_CANCELLED);
    return 0;
}

int fwu_updateAtTimeCome(int eventId) {
    // During a call the function returns before touching the alarm or taking the wake lock.
    if (harbor_fwu_utils_is_in_call() != 0) return static_cast<int>(FWU_ERR_IN_CALL);
    fwu_setUpdateDeferTimer(eventId, 0);
    harbor_fwu_utils_acuqire_wakelock(FWU_WAKELOCK_INSTALL_MS);
    return 0;
}

int fwu_startUpdate(int) {
    const int32_t valid = harbor_fwu_ipl_is_update_package_valid();
    const int32_t inCall = harbor_fwu_utils_is_in_call();
    QXA_LOG_INFO(kLog, "fwu_startUpdate: packageValid: %d, inCall: %d\n", valid, inCall);
    if (inCall != 0) fwu_postError(FWU_MSG_SET_INSTAL_DELAY, FWU_ERR_IN_CALL);
    // An invalid package takes precedence in the result: with a call also running, the in-call
    // delay is posted but 402 is returned. The hand-off below is reached only with a valid package
    // and no call.
    if (valid == 0) return 402;
    if (inCall != 0) return static_cast<int>(FWU_ERR_IN_CALL);
    const int32_t result = harbor_fwu_ipl_update_agent_handoff();
    // Results 2 and 3 post the same delay bit, but the result returned still tells them apart.
    if (result == 2 || result == 3) fwu_postError(FWU_MSG_SET_INSTAL_DELAY, FWU_ERR_AGENT_RESULT_2);
    return result;
}

int fwu_getUpdateResult(int) { return harbor_fwu_ipl_get_update_result(); }

}  // extern "C"
