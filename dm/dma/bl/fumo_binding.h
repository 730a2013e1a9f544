/*
 * The firmware-update client's binding to the device-management engine.
 *
 * Applies the operator's engine configuration before the engine starts, sets HTTP Basic
 * authentication from the management tree, serves the device's own leaves (device id, number,
 * versions, the computed client password) from the device instead of the tree file, creates the
 * firmware-update management object with the client's three callbacks and observes the engine's
 * session states. Everything the engine reports about an update reaches the client's state
 * machine as a posted framework event.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/mo/fumo/fumo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Root of the firmware-update management object. */
#define FUMO_BINDING_ROOT "./FwUpdate/FwPkg"

/* The firmware-update management object; null until DMA_harbor_fumo_postInit has created it and
 * again after DMA_harbor_fumo_unInit. Actions that need it fail when it is null. */
extern QXA_FUMO_Instance *fumoMO;

/* The client's debug flag, 1 when the registry flag "debug_qxa" is set (first letter y). Defined
 * here; a few services log more when it is set. */
extern int g_debug_qxa;

/* Operator engine settings, after the engine was created: 0, or -1 at the first mandatory
 * setting that fails (the later ones stay unset). */
int DMA_harbor_qxa_init(void);

/* After the engine started: Basic credentials, the external leaves, the stored client password,
 * the session-state observer and the management object on root. 0, or -1 when the credentials
 * or an external leaf cannot be set up (then neither observer nor object is made). */
int DMA_harbor_fumo_postInit(const char *root);

/* Destroys the management object when there is one (clears fumoMO) and unregisters the observer;
 * returns the unregistration's result. */
uint16_t DMA_harbor_fumo_unInit(void);

/* HTTP Basic authentication of the DM server (isDm non-zero) or of downloads from
 * "./Ext/DMAuth/..." or "./Ext/DLAuth/...": 0 or -1. */
int setBasicAuthFromTree(int isDm);

/* Copies the first account's stored client secret into the registry value "clientPassword". */
void copyClientPasswordToRegistry(void);

/* Read function of the external leaves; context is the mode string ("devid", "msisdn",
 * "fwversion", "swversion", "pkgversion", "aauthsecret"). Sets *length to the value's full length
 * and copies the part from offset on, unterminated. 0; 0x6000 when that part does not fit (nothing
 * copied); 0x10 for an unknown mode or a value that cannot be had (such as no computed password).
 */
uint16_t read_external(void *context, uint32_t offset, uint8_t *buffer, uint32_t size,
                       uint32_t *length);

/* The computed client password in a static 128-byte buffer (overwritten by the next call), or
 * null when it cannot be computed. Never logged. */
const char *getComputedAuthSecret(void);

/* The management object's callbacks. */
int32_t onConfirmDownload(QXA_DownloadDescriptor *descriptor, QXA_FUMO_Instance *instance,
                          void *applicationData);
int32_t onConfirmUpdate(QXA_FUMO_Instance *instance, void *applicationData);
int32_t onExecuteUpdate(const char *packagePath, QXA_FUMO_Instance *instance, void *applicationData,
                        int32_t *resultCode);

/* The engine's session-state observer: turns DM and download session ends into framework events. */
int32_t sessionStateCB(int32_t sessionType, int32_t sessionState, int16_t lastError,
                       uintptr_t extra, void *wrapper);

#ifdef __cplusplus
}
#endif
