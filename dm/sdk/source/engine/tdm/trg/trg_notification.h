/*
 * Notification packages: the header of a server's session notification, the account whose
 * ServerID it names, and the check of its MD5 digest against that account's server credentials.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/tdm_control.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRG_ERR_NOTIFICATION_MALFORMED 0x6200
#define TRG_ERR_NOTIFICATION_FORGED 0x6201

/* Parses and verifies a package of length bytes into record (left unchanged on failure). 0;
 * 0x6200 when the package is shorter than its header or its server identifier, or its body
 * passes 65535 bytes; 0x6201 when the digest does not match (also when the account has no server
 * credentials) unless the notification mode is "disabled"; 0x6000 when an account URI would
 * reach 256 characters; 0x11 without memory; the tree's result when no account carries the
 * server identifier. */
uint16_t TRG_parseNotification(const uint8_t *data, uint32_t length, TDM_TrgInfo *record);

#ifdef __cplusplus
}
#endif
