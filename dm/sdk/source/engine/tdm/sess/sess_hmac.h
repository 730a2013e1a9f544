/*
 * The "x-syncml-hmac" transport header of HMAC authentication: its record, the parser for a
 * received message's header and the writer for an outgoing one.
 *
 * The session run looks the header up among the response headers of a received message, parses
 * it here and hands the three values to SESS_checkHMACCredentials (sess_auth); for an outgoing
 * message it fills a record with the client name and the MAC of SESS_createHMACDigest and sets the
 * text written here as the request header.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SESS_HMAC_HEADER_NAME "x-syncml-hmac"

/* The header's three parameters, each an owned NUL-terminated text or null when absent. */
typedef struct SESS_HMAC {
    char *algorithm;
    char *username;
    char *mac;
} SESS_HMAC;

/* Parses "username", "mac" and "algorithm" into the record: a name matches, in any letter case,
 * only at the start of a parameter; its value runs to the next comma outside double quotes and is
 * copied as it stands (quotes included). 0, 0x6001 for a null header or record, 0x6303 when a
 * parameter is missing, 0x11 without memory; on failure all three fields are null. */
uint16_t SESS_HMAC_createFromHeader(const char *header, SESS_HMAC *record);
/* Releases the three texts (zeroed first) and sets them to null; the record is the caller's. */
void SESS_HMAC_destroy(SESS_HMAC *record);
/* New text "algorithm=%s, username=\"%s\", mac=%s" (the algorithm "MD5" when none), or null when
 * the record, its user name or its MAC is missing or memory runs out. The caller frees it. */
char *SESS_HMAC_getHeader(const SESS_HMAC *record);

#ifdef __cplusplus
}
#endif
