/*
 * Bootstrap message authentication and the bootstrap callbacks record.
 *
 * A bootstrap message may carry a MAC: HMAC-SHA-1 over the whole message, keyed with the
 * network-specific shared secret (NSS) of the subscription, a PIN the user types, or both.
 * TRG_authBootstrap checks it before the bootstrap is processed. The key material comes from the
 * embedding application through three callbacks, which the application hands over with the
 * bootstrap trigger and which are kept in the core context's boot record (QXA_BS_setCallbacks);
 * the same record answers the provisioning bootstrap's address-type question.
 *
 * Everything runs on the engine thread. No key material, PIN or computed MAC is ever logged; the
 * check's working record is wiped before every return.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_trigger.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Security types of a bootstrap trigger. */
#define TRG_BOOT_SEC_NONE (-1)
#define TRG_BOOT_SEC_NETWPIN 0
#define TRG_BOOT_SEC_USERPIN 1
#define TRG_BOOT_SEC_USERNETWPIN 2
#define TRG_BOOT_SEC_USERPINMAC 3

#define TRG_BOOT_KEY_SIZE 40
#define TRG_BOOT_PIN_SIZE 40
#define TRG_BOOT_MAC_SIZE 20
/* The MAC text: 40 hexadecimal digits. */
#define TRG_BOOT_MAC_TEXT_LENGTH 40
/* The NSS part of the key. */
#define TRG_BOOT_NSS_SIZE 16

/* The check's own refusals: the MAC does not match; an unknown security type; a MAC text that is
 * not 40 hexadecimal digits. */
#define TRG_ERR_BOOT_MISMATCH 0x6202
#define TRG_ERR_UNKNOWN_SECURITY 0x6206
#define TRG_ERR_BAD_MAC_TEXT 0x6207

/* The address-type question in its text form: the type text stays the application's (null when it
 * has none). */
typedef uint16_t (*QXA_BSGetAddrTypeTextFunc)(const char *address, const char **type,
                                              void *bootstrapContext);

/* The boot record (core context's boot slot): the three callbacks and the application's context. */
typedef struct QXA_BS_Record {
    QXA_BSGetPinFunc getPin;
    QXA_BSGetNssFunc getNss;
    QXA_BSGetAddrTypeTextFunc getAddrType;
    void *context;
} QXA_BS_Record;

/* The working record of one check. */
typedef struct BootInfo {
    uint8_t key[TRG_BOOT_KEY_SIZE];
    uint8_t pin[TRG_BOOT_PIN_SIZE];
    uint8_t bmac[TRG_BOOT_MAC_SIZE];
    uint8_t hmac[TRG_BOOT_MAC_SIZE];
    uint32_t pinLen;
    uint32_t keyLen;
} BootInfo;

/* Nothing to set up: 0. */
uint16_t QXA_BS_init(void);
/* Releases the boot record and clears the slot. */
void QXA_BS_term(void);
/* Copies the callbacks (all null for null) and the context into the boot record, made when
 * missing: 0, 17 out of memory, 18 without core context. */
uint16_t QXA_BS_setCallbacks(const QXA_BSCallbacks *callbacks, void *context);

/* The application's answers; 0x6401 when there is no record or no such callback. */
uint16_t TDM_TRG_getPin(void);
uint16_t TDM_TRG_getNss(uint8_t *buffer, uint32_t capacity, uint32_t *length);
uint16_t TDM_TRG_getAddrType(const char *address, const char **type);

/*
 * Checks the message against its MAC, in two steps driven by the bootstrap state's step:
 * step 101 checks the MAC text and, for the PIN methods, returns the PIN request's result (the
 * step stays 101); NETWPIN moves on to step 102 at once. Step 102 builds the key from the NSS
 * and the bootstrap state's PIN and compares. 0 passes; 0x6207 MAC text not 40 hex digits;
 * 0x6205 a PIN of a bad length or key material over 40 bytes; 0x6206 unknown security type (the
 * unchecked type -1 included: nothing may bootstrap without a check); 0x6202 mismatch; 0x6401 a
 * callback is missing; 0x12 no bootstrap state; else the callback's result.
 */
uint16_t TRG_authBootstrap(int32_t securityType, const char *mac, const uint8_t *message,
                           uint32_t messageLength);

/* Debug dumps: "<name> = " ("[null]" without name), then each byte as "%02x" or "%c", then a
 * line end. */
void TRG_dumpHex(const char *name, const uint8_t *bytes, uint32_t length);
void TRG_dumpTxt(const char *name, const uint8_t *bytes, uint32_t length);

#ifdef __cplusplus
}
#endif
