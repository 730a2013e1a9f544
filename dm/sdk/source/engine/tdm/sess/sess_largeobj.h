/*
 * Large objects: values that the server splits over several messages with the MoreData flag.
 * The chunks are streamed into the tree (an Add of a new leaf, a Replace of an empty or external
 * leaf) or, where the tree cannot take them directly, collected in one buffer of the expected
 * size and handed to the command as a whole value at the end. "b64" objects are decoded on the
 * fly, whole quartets at a time, with up to three characters carried to the next chunk.
 *
 * The state of the object being received lives in the session data (the lo* fields of
 * SESS_SessionData) and survives between messages until the object completes, is cancelled or
 * is cut off by another command (Alert 1225 at the head of the RESULT queue). Engine thread only.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The item's status is set by the large-object handling; callers do not map it again. */
#define SESS_ERR_ITEM_STATUS_SET 0x610C

/* Debug area of the control and session steps, command processing and large objects. */
#define SESS_DEBUG_AREA_STEPS 0x2

/*
 * Offers one item of a command to the large-object handling (slot 15). 0 when the item is an
 * ordinary one or an object completed in memory (the item then holds the whole value, its meta
 * and target those of the object): the caller executes it. 0x610C when the item's status is set
 * (213 chunk accepted, 200 object stored directly, 413, 424, 500). Another result on failure.
 */
uint16_t SESS_handleLargeObject(SESS_Cmd *cmd, SESS_Item *item);

/* Stores one chunk of the object being received; 0, 0x610C with the item's status set on an
 * overflow or a failed store or decode. */
uint16_t SESS_storeLargeObjectData(SESS_Item *item);

/* Checks a command against the object being received (slot 21): a command that does not
 * continue it ends it with SESS_alertNoEndOfData. 0 or that function's result. */
uint16_t SESS_validateCmd(SESS_Cmd *cmd);

/* Ends the object being received (slot 3): an ALERT 1225 with the object's target goes to the
 * front of the RESULT queue and the partial object is dropped. 0, or 0x11 when the alert cannot
 * be allocated (the object is dropped all the same). */
uint16_t SESS_alertNoEndOfData(void);

/* Drops the object being received, with what the tree holds of it (a new leaf is removed, a
 * replaced leaf keeps its old value); nothing when none is. */
void cancelLargeObject(void);

/* 1 when the URI's last segment holds "?prop=" or "?list=" (a property or list target); 0 for
 * none. */
int32_t SESS_isPropertyUri(const char *uri);

/* 1 while a large object is being received. */
int32_t SESS_isLargeObjectPending(void);

#ifdef __cplusplus
}
#endif
