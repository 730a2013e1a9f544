/*
 * Actions of the firmware-update ("FUMO") state machine.
 *
 * Every function here is a state-machine action in the framework's form (dm/dma/core/dma_sm.h):
 * it gets the id of the event being handled, then one word per declared parameter (an integer
 * parameter is its value; a byte string takes two words, its length and then its address), and
 * returns the int result that selects the transition's outcome. The framework always passes all
 * twelve parameter words, unused ones 0, so an action never reads a word that was not passed.
 *
 * Byte-string parameters come from events. When the event carries no byte string under that id
 * (the value is missing, or was sent with another kind), the address word is 0 and the length
 * word means nothing: an action treats a 0 address as "no message", whatever the length.
 *
 * fumo_sm.cc declares the machine from these (through a table, so that tests can swap in fakes);
 * the session-start, check and report actions live in fumo_act_session.cc and fumo_act_common.cc,
 * the download, resume and install-scheduling ones in fumo_act_download.cc.
 */
#pragma once

#include "dm/dma/core/dma_sm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Session start, checks, flags and report. */

/* A DM push from Java: verifies it and triggers the server-initiated session. */
int fwu_onNia(int eventId, DMA_Word length, DMA_Word bytes);
/* The user asks for a check: session-start check, then a session with the user-request alert. */
int DMA_tallgrass_FUMO_userCheck(int eventId);
/* The engine offers a download descriptor: refuses package sizes 0 (1) and above 1 GiB (2). */
int fwu_onConfirmDownload(int eventId, DMA_Word packageSize);
/* Clears the firmware-update service status in Java; 0. */
int fwu_reset_fwu_status(int eventId);
/* Clears the push-session flag and the service status; 0. */
int fwu_reset_fwu_status_on_nia(int eventId);
/* Starts the result report session carrying the computed status word. */
int DMA_tallgrass_FUMO_triggerReport(int eventId, DMA_Word updateResult, DMA_Word bearer,
                                     DMA_Word resumeCount, DMA_Word resumeReason,
                                     DMA_Word installDelay);
/* Retries a pending report once when the network is back; 0. */
int fwu_retry_report(int eventId, DMA_Word updateResult, DMA_Word bearer, DMA_Word resumeCount,
                     DMA_Word resumeReason, DMA_Word installDelay);
/* Abandons a pending report: stops the listeners and clears the service status; 0. */
int fwu_abort_report(int eventId);
/* Accumulates the download bearers: current OR new. */
int fwu_result_setDownloadBearer(int eventId, DMA_Word current, DMA_Word bits);
/* Records the first two resume reasons derived from the error bits. */
int fwu_result_setDownloadResume(int eventId, DMA_Word current, DMA_Word errorBits);
/* Records the first install-delay reason derived from the error bits. */
int fwu_result_setInstallDelay(int eventId, DMA_Word current, DMA_Word errorBits);
/* The current notification setting: 1 automatic, 0 manual. */
int fwu_notification_setting(int eventId);
/* Sets notifications to automatic; 0. */
int fwu_configChangedToAutomatic(int eventId);
/* Sets notifications to manual; 0. */
int fwu_configChangedToManual(int eventId);

/* Download, resume and install scheduling. */

/* Defers a confirmed download to the chosen time: cancels the session, sets the alarm; 0. */
int fwu_deferDownload(int eventId, DMA_Word atTime);
/* Arms the resume-window alarm three days ahead; returns the window's end. */
int fwu_initResumeExpireTimer(int eventId);
/* The user cancels at the download confirmation: cancels and cleans up; 0. */
int fwu_cancelDownloadConfirmSession(int eventId);
/* Proposes a download time (atTime 0: a random time in the night window); the next occurrence. */
int fwu_getDownloadAlarmTime(int eventId, DMA_Word atTime);
/* Starts the confirmed download: 0 started, failure bits, or 1 when the engine refused. */
int fwu_startDownload(int eventId, DMA_Word packageSize, DMA_Word onConfirm);
/* Takes the download wake lock; 0. */
int fwu_onStartDonwload(int eventId);
/* Progress: 1 when the new percentage differs from the current one, else 0. */
int DMA_tallgrass_FUMO_downloadProgress(int eventId, DMA_Word current, DMA_Word percent);
/* Cancels the running engine session; 0. */
int DMA_tallgrass_FUMO_cancelSession(int eventId);
/* Maps a download error: 0x6306 or 0x6407 end the update, anything else gives failure bits. */
int fwu_downloadAborted(int eventId, DMA_Word packageSize, DMA_Word engineError);
/* The download is complete: cancels the resume-window alarm; 0. */
int fwu_downloadCompleted(int eventId);
/* Power-on while a download is deferred: re-arms the alarm; returns the next download time. */
int fwu_poweredOnDownloadDefered(int eventId, DMA_Word scheduledTime);
/* The user cancels a deferred download: cancels, cleans up, drops the alarm; 0. */
int fwu_cancelDeferedSession(int eventId);
/* A deferred download is due: full check, then resumes; 0 started, failure bits, or 1. */
int fwu_resumeDeferedDownload(int eventId, DMA_Word packageSize);
/* Arms the resume triggers of an interrupted download: -1 window expired, else the next try. */
int fwu_setResumeDl(int eventId, DMA_Word errorBits, DMA_Word scheduledTime, DMA_Word expireAt);
/* The user resumes an interrupted download: 0 started, failure bits, or 1. */
int fwu_resumeDownload(int eventId, DMA_Word packageSize);
/* The user defers the resumption: Wi-Fi-only mode off; 0. */
int fwu_resumeDefer(int eventId);
/* An automatic resumption (alarm, network, storage, power-on): -1, 0, or failure bits. */
int fwu_autoResumeDownload(int eventId, DMA_Word packageSize, DMA_Word errorBits,
                           DMA_Word scheduledTime, DMA_Word terminated, DMA_Word expireAt);
/* A push during an interrupted download: -2 when the push is not valid, else as above. */
int fwu_autoResumeDownloadOnNia(int eventId, DMA_Word packageSize, DMA_Word errorBits,
                                DMA_Word scheduledTime, DMA_Word terminated, DMA_Word expireAt,
                                DMA_Word length, DMA_Word bytes);
/* The user cancels an interrupted download, or its window expired: cleans up; 0. */
int fwu_cancelResumeDlSession(int eventId);
/* The expected install duration as the update-agent interface reports it. */
int fwu_getUpdateDruationTime(int eventId);
/* The install preconditions: 0 or the failure bits. */
int fwu_checkUpdateCondition(int eventId);
/* Proposes an install time (atTime 0: a random time in the night window). */
int fwu_getUpdateAlarmTime(int eventId, DMA_Word atTime);
/* The user reschedules the install; 0. */
int fwu_rescheduleUpdateAtTime(int eventId);
/* Arms the install alarm for the given time; returns the armed time. */
int fwu_setUpdateDefered(int eventId, DMA_Word atTime);
/* Power-on while an install is scheduled: checks whether its time passed; 0. */
int fwu_poweredOnDeferedUpdate(int eventId, DMA_Word atTime);
/* The user rejects the scheduled install; 0. */
int fwu_cancelUpdate(int eventId);
/* The install alarm fired: 0, or 0x8000000 during a call. */
int fwu_updateAtTimeCome(int eventId);
/* Hands the package to the update agent: 0, 402, 0x8000000 or the agent's result. */
int fwu_startUpdate(int eventId);
/* The update agent's result after the restart; -1 when there is none. */
int fwu_getUpdateResult(int eventId);

/* Further exported actions of the same family, not used by the firmware-update machine. */

/* 2 or 3 when the object's "Ext/Severity" leaf holds that value, else 1. */
int DMA_tallgrass_FUMO_checkSeverity(int eventId);
/* 0 when value is non-zero, else -1. */
int DMA_tallgrass_FUMO_checkUpdate(int eventId, DMA_Word value);
/* Posts the resume trigger, then forces the update; 0 or -1. */
int DMA_tallgrass_FUMO_startUpdate(int eventId);
/* Resumes the download session; 0 or -1. */
int DMA_tallgrass_FUMO_resumeDownload(int eventId);
/* Triggers a device-initiated firmware-update session; 0 or -1. */
int DMA_tallgrass_FUMO_deviceInit(int eventId);
/* The retry interval when errorValue is non-zero, else -1. */
int DMA_tallgrass_FUMO_checkCIRetryTimer(int eventId, DMA_Word interval, DMA_Word errorValue);
/* 1 for the Exec Download and DownloadAndUpdate session actions, 2 for Exec Update, else 0. */
int DMA_tallgrass_FUMO_checkActions(int eventId, DMA_Word actionValue);
/* Posts the resume trigger and, when that succeeds, the start trigger; the last post's result. */
int DMA_tallgrass_FUMO_resumeNIAtrigger_AfterUpdateDefered(int eventId);
/* Returns its fourth argument. */
int DMA_harborfwu_FUMO_deviceInit(int a, DMA_Word b, DMA_Word c, DMA_Word d);

#ifdef __cplusplus
}
#endif
