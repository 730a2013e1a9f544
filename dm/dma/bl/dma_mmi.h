/*
 * The firmware-update client's screen layer for the engine, its user-alert machine and small
 * registry services.
 *
 * The engine's screens and download progress become framework events (the QXA_MMI_PL_ calls,
 * declared with the engine's MMI bridge); the UIALERT machine forwards each screen to the Java
 * side as a UI event and turns the answer events that come back into the engine's MMI result
 * calls. Beside it: the registry's yes/no flags and the update-package file name.
 */
#pragma once

#include <stdint.h>

#include "dm/dma/core/dma_sm.h"
#include "dm/sdk/source/engine/core/qxa_mmi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The UIALERT machine's name. */
#define DMA_UIALERT_SM_NAME "UIALERT"

/* List screens are not offered to the user: 3 (not supported). */
uint16_t QXA_MMI_PL_listQuery(const QXA_MMI_ScreenContext_t *screen,
                              const QXA_MMI_ListContext_t *list);

/* Declares and adds the UIALERT machine (not persistent): the answer events call the engine's
 * result entry points, and DMA_MSG_UI_ALERT is forwarded to the Java side as a UI event with its
 * type, text, maximum display time and default command. 0, or non-zero when it cannot be added. */
int DMA_uialert_init(void);

/* The UIALERT actions, framework actions called with the event id and the declared parameter
 * words (setInputNotifier: the event's text, or null when it carries none). Each calls its engine
 * result entry point and returns 0. */
int setConfirmationNotifierOK(int eventId);
int setConfirmationNotifierCancel(int eventId);
int setInfoNotifierOK(int eventId);
int setInputNotifier(int eventId, DMA_Word text);
int setActionCanceled(int eventId);
int setActionTimedOut(int eventId);

/* Reads the registry value name (empty key): *flag := 1 when it starts with 'y', else 0 (also
 * when the read fails). Returns the registry's result. */
uint16_t dmc_qxa_registry_get_is(const char *name, int *flag);

/* Stores path as the registry value "package_path"; returns the registry's result. The getter,
 * getDPFileName, is declared with the package-path module. */
uint16_t setDPFileName(const char *path);

#ifdef __cplusplus
}
#endif
