/*
 * DM control: the protocol engine's context and its trigger entry. Here so far only what the
 * management tree needs of it: the configured account root.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The trigger record of a running DM session, as far as notification parsing fills it. */
typedef struct TDM_TrgInfo {
    uint16_t version;          /* notification version, 12 for 1.2 */
    int32_t uiMode;            /* the notification's user-interaction mode */
    uint16_t sessionId;        /* the server's session id */
    const uint8_t *data;       /* raw trigger data (not owned); cleared once parsed */
    uint32_t dataLength;       /* its length */
    char accountUri[256];      /* URI of the account node, terminated */
    uint32_t vendorDataLength; /* length of the vendor body (at most 65535) */
    const uint8_t *vendorData; /* the body, inside the raw data */
} TDM_TrgInfo;

/* The DM 1.2 account root: the text of configuration key "12accountroot" (null without one). */
const char *TDM_Context_getAccRoot(void);

#ifdef __cplusplus
}
#endif
