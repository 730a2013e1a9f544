/*
 * Shared state and routines of the firmware-update actions.
 *
 * The actions of the firmware-update machine (fumo_actions.h) keep a few flags of their own (the
 * push-session flag in memory; the notification setting and the Wi-Fi-only mode in the registry
 * under the empty key), derive the report's status word and its resume and install-delay reason
 * codes, and share the checks, alarms and time computations that decide when a download or an
 * install may run. Those live here; the binding (fumo_binding.h) reads some of them too.
 *
 * Times are whole seconds since 1970 in UTC from harbor_fwu_utils_get_utc_time, handled as
 * unsigned 32-bit numbers. The download and install windows are fixed in the operator's local
 * time, UTC+9. Java is reached through the calls of fumo_bridge.h; the management
 * object through fumoMO. Everything here runs on the framework's queue thread, except the push
 * callback and the flags' getters, which the engine thread calls as well (the push-session flag
 * is atomic; the registry locks itself).
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ------------------------------------------------------------------------------- */

/* The operator's local time is this many seconds ahead of UTC. */
#define FWU_LOCAL_UTC_OFFSET 32400u
#define FWU_SECONDS_PER_DAY 86400u
/* How long an accepted download may be resumed (three days). */
#define FWU_RESUME_WINDOW 259200u
/* Interval of the automatic resume attempts (eight hours). */
#define FWU_RESUME_RETRY_INTERVAL 28800u
/* Wake-lock lengths in milliseconds. */
#define FWU_WAKELOCK_SESSION_MS 60000
#define FWU_WAKELOCK_DOWNLOAD_MS 7200000
#define FWU_WAKELOCK_INSTALL_MS 300000
/* Largest package the client accepts (1 GiB). */
#define FWU_MAX_PACKAGE_SIZE 0x40000000u

/* Tree leaves read by the actions. */
#define FWU_BEARER_LEAF "./DevDetail/Ext/HBR_FWU/Bearer"
#define FWU_MESSAGE_LEAF "./DevDetail/Ext/HBR_FWU/Message"
#define FWU_DOWNLOAD_AND_UPDATE_NODE "./FwUpdate/FwPkg/DownloadAndUpdate"

/* Bits of the connected networks and of the required bearer. */
#define FWU_BEARER_WIFI 2u
#define FWU_BEARER_SECOND 4u
#define FWU_BEARER_THIRD 8u
/* fwu_checkBearer's result when no bearer is allowed at all. */
#define FWU_BEARER_NONE_ALLOWED 14u

/* FWU_VAR_ERROR bits (the failed preconditions and steps). */
#define FWU_ERR_UNKNOWN_DL_ERROR 0x1u
#define FWU_ERR_AGENT_RESULT_2 0x2u
#define FWU_ERR_DM_SERVER 0x1000u
#define FWU_ERR_SESSION_OTHER 0x2000u
#define FWU_ERR_FREE_SPACE 0x4000u
#define FWU_ERR_FOTA_STATUS 0x8000u
#define FWU_ERR_TETHERING 0x10000u
#define FWU_ERR_OPERATOR 0x20000u
#define FWU_ERR_ACCESS_POINT 0x40000u
#define FWU_ERR_NO_NETWORK 0x80000u
#define FWU_ERR_BEARER_SHIFT 20
#define FWU_ERR_BEARER_MASK 0xF00000u
#define FWU_ERR_BATTERY 0x1000000u
#define FWU_ERR_STORAGE 0x2000000u
#define FWU_ERR_EXT_STORAGE 0x4000000u
#define FWU_ERR_IN_CALL 0x8000000u
#define FWU_ERR_CANCELLED 0x10000000u
#define FWU_ERR_OUTSIDE_WINDOW 0x20000000u
#define FWU_ERR_RESTARTED 0x40000000u
#define FWU_ERR_TIME_PASSED 0x80000000u

/* ---- Flags ----------------------------------------------------------------------------------- */

/* The push-session flag (process-wide, 0 at load, not saved): non-zero while the running session
 * was started by a server push. Both log the value. */
void set_nia_session(int flag);
int is_nia_session(void);

/* The registry value "notification_setting": 1 (automatic, also when it cannot be read) or 0
 * (manual: pushes are dropped). The setter returns the registry's result. */
int is_allow_to_notify(void);
uint16_t set_allow_to_notify(int allow);

/* The registry value "wifi_only_mode": 1 while a user-confirmed download runs over Wi-Fi only; 0
 * when it cannot be read. The setter returns the registry's result. */
int is_wifi_only_mode(void);
uint16_t set_wifi_only_mode(int mode);

/* A copy of the update description leaf (QXA_PL_free it), or null when it cannot be read. */
char *get_update_description_dup(void);

/* ---- Report ---------------------------------------------------------------------------------- */

/* The report's status word, bit 0 lowest: update result in bits 22-31, bearer bits in 18-21, bit
 * 17 and the install-delay reason in 14-16 when that is non-zero; when the resume count is
 * non-zero, bit 13, the count (at most 99) in 6-12 and the resume reasons in 0-5. Each field is
 * cut to its width, so no value spills into its neighbours. */
uint32_t calculate_dm_status(int32_t updateResult, int32_t bearer, int32_t resumeCount,
                             int32_t resumeReason, int32_t installDelay);

/* The resume-reason code (0-6) and the install-delay reason code (0-6) of FWU_VAR_ERROR bits. */
int32_t fwu_resumeReasonCode(uint32_t errorBits);
int32_t fwu_installDelayCode(uint32_t errorBits);

/* ---- Pushes and sessions --------------------------------------------------------------------- */

/* Checks a WAP push carrying a DM notification, starting and storing nothing: 0 valid, -1 its WSP
 * header cannot be parsed, -2 the notification fails verification. */
int fwu_verifyNia(int32_t length, const uint8_t *bytes);
/* The same checks under the push handler's log lines; on success stores the notification's
 * session id ("wap_session_id"). 0, or -1 for any failure. */
int fwu_checkNiaMessage(int32_t length, const uint8_t *bytes);
/* Writes the session id of the notification header (bytes 21 and 22) as four lower-case hex
 * digits to "wap_session_id". The registry's result; 0x6001 for a notification too short. */
uint16_t fwu_storeWapSessionId(const uint8_t *notification, uint32_t length);
/* The engine's callback for a verified push: marks a push session and lets it proceed; 0. */
uint16_t fwu_niaSessionCallback(int32_t uiMode, uint16_t version, const uint8_t *body,
                                uint16_t bodyLength, QXA_SessionContext *sessionContext);
/* Deletes the download-resume file, cancels the engine session and deletes the stored package;
 * 0. */
int fwu_cancelSessionAndCleanup(void);
/* Post eventId with one integer value, FWU_VAR_ERROR = bits or varId = value; the framework's
 * result (-1 also when the value cannot be made). */
int fwu_postError(int eventId, uint32_t bits);
int fwu_postInt(int eventId, int varId, int32_t value);

/* The report's network check (tethering, operator, access point without Wi-Fi, no network),
 * logged under caller's name: 0 or the failure bits. */
uint32_t fwu_checkReportNetwork(const char *caller);

/* ---- Bearers and checks ---------------------------------------------------------------------- */

/* The bearers the server allows, from the decimal digits of the bearer leaf: 10^7 gives 8, 10^6
 * gives 4, 10^5 gives 2; 0 when the leaf cannot be read. */
uint32_t fwu_getRequiredBearer(void);
/* The bearer the report names: 2 when Wi-Fi is connected, else 4, else 8, else 0. */
uint32_t fwu_getConnectedBearer(void);
/* 0 when a connected network is a required bearer; 14 when none is required (in Wi-Fi-only mode
 * only Wi-Fi counts); else the required bits. */
uint32_t fwu_checkBearer(uint32_t connected);
/* Download preconditions: 0 or the failure bits (free space alone gives 0x4000). */
uint32_t fwu_checkDownloadCondition(int eventId, uint32_t packageSize);
uint32_t fwu_checkDownloadConditionWifiOnly(int eventId, uint32_t packageSize);
/* Bytes of the package downloaded so far; 0 when there is no package or it cannot be measured. */
uint32_t fwu_getDownloadedSize(void);
/* 0 when a download may start now (inside a window, or the server allows Wi-Fi alone and Wi-Fi is
 * allowed), else 1. */
int fwu_checkDownloadTime(void);

/* ---- Alarms and listeners -------------------------------------------------------------------- */

/* The download alarm at atTime with the repeat interval; atTime 0 cancels it. */
void fwu_setDownloadDeferTimer(uint32_t atTime, uint32_t interval);
/* The resume-window alarm at atTime; 0 cancels it. */
void fwu_setResumeExpireTimer(uint32_t atTime);
/* The install alarm at atTime; 0 cancels it. Returns 0. */
int fwu_setUpdateDeferTimer(int eventId, uint32_t atTime);
/* The download alarm at atTime, repeating every eight hours; unless the user cancelled
 * (errorBits has 0x10000000), the storage, network and service-state listeners too. */
void fwu_armResumeTriggers(uint32_t errorBits, uint32_t atTime);
/* Cancels the download alarm and stops the three listeners; 0. */
int fwu_stopResumeTriggers(void);

/* ---- Times ----------------------------------------------------------------------------------- */

/* The first of atTime, atTime + step, atTime + 2 step, ... that is after now. */
uint32_t fwu_nextOccurrence(uint32_t atTime, uint32_t now, uint32_t step);
/* The next resume attempt: atTime 0 draws a time in one of the download windows today; the result
 * is the next occurrence of atTime in steps of eight hours. */
uint32_t fwu_getDownloadPollingTime(int eventId, uint32_t atTime);

#ifdef __cplusplus
}
#endif
