/*
 * The firmware-update state machine "FUMO": its declaration.
 *
 * One persistent machine drives an update from the push message or the user's check request to
 * the final report: twenty states, twenty variables (the last five TempVar: never saved, never
 * reset) and 83 transitions, declared with the framework of dm/dma/core/dma_sm.h and run by
 * dm/dma/core/dma_engine.h. The transitions name their actions through a table, so that the
 * machine can be declared with other functions in their place (recording fakes in tests); the
 * client declares it with the real actions of fumo_actions.h.
 *
 * Start-up declares the machine once, after the framework and the engine exist and before the
 * framework's queue thread runs. Nothing in the declaration needs the firmware-update object: an
 * action that cannot do its work without it returns its own failure result.
 */
#pragma once

#include "dm/dma/core/dma_sm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The machine's name and its initial state. */
#define FUMO_SM_NAME "FUMO"
#define FUMO_INITIAL_STATE "FUMO_idle"

/* Every action the machine's transitions name, in the order of fumo_actions.h. */
#define FUMO_ACTION_LIST(X)                \
    X(fwu_onNia)                           \
    X(DMA_tallgrass_FUMO_userCheck)        \
    X(fwu_onConfirmDownload)               \
    X(fwu_reset_fwu_status)                \
    X(fwu_reset_fwu_status_on_nia)         \
    X(DMA_tallgrass_FUMO_triggerReport)    \
    X(fwu_retry_report)                    \
    X(fwu_abort_report)                    \
    X(fwu_result_setDownloadBearer)        \
    X(fwu_result_setDownloadResume)        \
    X(fwu_result_setInstallDelay)          \
    X(fwu_notification_setting)            \
    X(fwu_configChangedToAutomatic)        \
    X(fwu_configChangedToManual)           \
    X(fwu_deferDownload)                   \
    X(fwu_initResumeExpireTimer)           \
    X(fwu_cancelDownloadConfirmSession)    \
    X(fwu_getDownloadAlarmTime)            \
    X(fwu_startDownload)                   \
    X(fwu_onStartDonwload)                 \
    X(DMA_tallgrass_FUMO_downloadProgress) \
    X(DMA_tallgrass_FUMO_cancelSession)    \
    X(fwu_downloadAborted)                 \
    X(fwu_downloadCompleted)               \
    X(fwu_poweredOnDownloadDefered)        \
    X(fwu_cancelDeferedSession)            \
    X(fwu_resumeDeferedDownload)           \
    X(fwu_setResumeDl)                     \
    X(fwu_resumeDownload)                  \
    X(fwu_resumeDefer)                     \
    X(fwu_autoResumeDownload)              \
    X(fwu_autoResumeDownloadOnNia)         \
    X(fwu_cancelResumeDlSession)           \
    X(fwu_getUpdateDruationTime)           \
    X(fwu_checkUpdateCondition)            \
    X(fwu_getUpdateAlarmTime)              \
    X(fwu_rescheduleUpdateAtTime)          \
    X(fwu_setUpdateDefered)                \
    X(fwu_poweredOnDeferedUpdate)          \
    X(fwu_cancelUpdate)                    \
    X(fwu_updateAtTimeCome)                \
    X(fwu_startUpdate)                     \
    X(fwu_getUpdateResult)

/* One function per action, each stored with DMA_ACTION; every entry must be set. */
typedef struct FumoActionTable {
#define FUMO_ACTION_FIELD(name) DMA_ActionFunc name;
    FUMO_ACTION_LIST(FUMO_ACTION_FIELD)
#undef FUMO_ACTION_FIELD
} FumoActionTable;

/* The table of the real actions (fumo_actions.h). */
const FumoActionTable *DMA_harbor_fumo_defaultActions(void);

/* A new declaration of "FUMO" (no machine flags) with its variables and all its transitions, the
 * actions taken from the table; the caller adds it (DMA_harbor_fumo_add) or frees it. Null when
 * the table is null or the declaration could not be started. */
DMA_SmDeclaration *DMA_harbor_fumo_declare(const FumoActionTable *actions);

/* Adds the declaration with the initial state "FUMO_idle", logs the outcome and the declaration,
 * and frees the declaration (null is ignored). DMA_addSM's result. */
int DMA_harbor_fumo_add(DMA_SmDeclaration *declaration);

/* Declares and adds the machine with the real actions. Always 0: when the machine cannot be
 * added, the error is logged and the client runs without it. */
int DMA_harbor_fumo_init(void);

#ifdef __cplusplus
}
#endif
