/*
 * The parts of a client message that answer no particular server command: the SyncHdr that opens
 * every message (with the client's credentials and the size limits), and the client's own Alert
 * commands (session alerts, 1222, 1223, 1225, Generic Alerts 1226 with one or many items). Also
 * the session's SyncML version index and the MIME type of its messages.
 *
 * Everything is written into the session's toolkit instance with the command writers; records
 * built here live only during the writer call. Engine thread only.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One item of a Generic Alert; texts are the caller's (null when absent). */
typedef struct SESS_AlertItemEntry {
    char *sourceUri; /* required */
    char *data;      /* required; its length in bytes is the item's data length */
    char *type;
    char *format;
    char *mark;
    char *targetUri;
    struct SESS_AlertItemEntry *link;
} SESS_AlertItemEntry;

/* One Alert of a multi-alert list: its items and its correlator (or null). */
typedef struct SESS_AlertEntry {
    SESS_AlertItemEntry *items;
    char *correlator;
    struct SESS_AlertEntry *link;
} SESS_AlertEntry;

/* Starts a client message: takes the next MsgID, resets the message's command count, builds the
 * SyncHdr (credentials by the client auth code, MaxMsgSize and MaxObjSize always) and starts the
 * message in the toolkit. 0 or the first failure (0x11 when memory runs out, the toolkit's). */
uint16_t SESS_prepareMessage(SESS_SessionData *session);

/* Operation-table slot 22: an Alert with the code and, when text is given, one item whose Target
 * LocURI is the text. Takes the next CmdID. 0, 0x11, or the writer's failure. */
uint16_t SESS_prepareAlert(SESS_SessionData *session, uint16_t code, const char *text);

/* An Alert with one item: Source LocURI sourceUri, meta {Type type, Format "text/plain" with
 * text and "int" without, Mark mark}, Data the text or else the number in decimal; the Alert's
 * Correlator when given. Null texts are absent. 0, 0x11, or the writer's failure. */
uint16_t SESS_prepareAlertWithData(SESS_SessionData *session, uint16_t code, const char *sourceUri,
                                   const char *mark, const char *type, uint32_t number,
                                   const char *text, const char *correlator);

/* One Alert with the code per entry, in list order, each with all its items. The first failing
 * entry (an item without source URI or data: 0x11; a conversion or writer failure) is not
 * written, the rest are skipped, and that failure is returned. */
uint16_t SESS_prepareMultipleAlertsWithMultipleItems(SESS_SessionData *session, uint16_t code,
                                                     const SESS_AlertEntry *alerts);

/* Operation-table slot 25: 2 (SyncML 1.1) for a session protocol of "DM/1.1", 3 (SyncML 1.2)
 * for "DM/1.2". */
int32_t SESS_protoToSmlVersion(void);

/* "application/vnd.syncml.dm+wbxml" while the DM session state's WBXML flag is set, else
 * "application/vnd.syncml.dm+xml". */
const char *getDmContentType(void);

#ifdef __cplusplus
}
#endif
