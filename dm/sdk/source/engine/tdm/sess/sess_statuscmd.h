/*
 * Status commands of the outgoing message.
 *
 * Every command the server sent is answered by a Status in the client's next message. This module
 * starts that message and turns the STATUS queue into Status commands: the SyncHdr's Status with
 * the authentication outcome and the client's challenge, one Status per command or per item by
 * the items' codes, the answers of user-interaction alerts, and the hand-over of each Get to the
 * RESULT queue. A message that fills up leaves the unfinished command at the head of the STATUS
 * queue; items whose Status already went out are skipped when it is taken up again.
 *
 * Also the three session entry points that forward to the operation table. Engine thread only.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Item flag: a Status covering the item went out. */
#define SESS_ITEM_STATUS_SENT 0x100

/* Starts the next outgoing message and writes the STATUS queue into it: 0 when the queue is
 * empty, 0x2002 when the message is full, another result on failure (the command back at the
 * head of the queue). */
uint16_t SESS_processStatusQ(SESS_SessionData *session);
/* Writes the Status when its estimate fits into the free space, else 0x2002 and nothing. */
uint16_t addStatusCmd(SESS_SessionData *session, const SmlStatus *status);
/* The anchor item of a command whose first item's meta has an Anchor Next; 0 or 0x11. */
uint16_t prepareMetaStatus(const SESS_Cmd *cmd, SmlStatus *status);
/* The Cmd name written into a Status for a command type, or null for a type without one. */
const char *SESS_statusCmdName(uint32_t type);

/* A new toolkit string PCDATA holding the number's decimal text, or null. */
SmlPcdata *SESS_numberPcdata(uint32_t number);

/* Entries 4, 5 and 6 of the operation table; 0x10 when the slot is empty. */
uint16_t SESS_init(void);
uint16_t SESS_terminate(void);
uint16_t SESS_postTerminate(void);

#ifdef __cplusplus
}
#endif
