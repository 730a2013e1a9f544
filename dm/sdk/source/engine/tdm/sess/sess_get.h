/*
 * Get commands and their Results.
 *
 * While the commands of a received message run, every Get comes here: each item's target is read
 * from the management tree with the server's identity, optionally through a Get attribute
 * ("?prop=", "?list=TNDS", "?list=Struct", "?list=StructData"), and the value, Format, Type and
 * status code are stored in the item. After the Statuses the Get waits on the RESULT queue, and
 * SESS_processResultQ writes one Results command per Get, cutting a value that does not fit over
 * several messages (Meta Size on the first chunk, MoreData on every chunk but the last).
 *
 * Engine thread only, within the running session.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of Get attribute. */
typedef enum SESS_AttribType {
    SESS_ATTRIB_NONE = 0,
    SESS_ATTRIB_PROP = 1,
    SESS_ATTRIB_TNDS = 2,
    SESS_ATTRIB_STRUCT_DATA = 3,
    SESS_ATTRIB_STRUCT = 4
} SESS_AttribType;

/* Property selection bits of "?list=TNDS". */
#define SESS_TNDS_VALUE 0x01
#define SESS_TNDS_RTPROPERTIES 0x02
#define SESS_TNDS_ACL 0x04
#define SESS_TNDS_FORMAT 0x08
#define SESS_TNDS_TITLE 0x10
#define SESS_TNDS_TSTAMP 0x20
#define SESS_TNDS_TYPE 0x40
#define SESS_TNDS_VERNO 0x80

/* Engine results of Get items beyond the tree's (a TNDS record that does not encode gives the
 * engine's QXA_ERR_TOOLKIT, an unknown attribute QXA_ERR_BAD_OPTION, a disabled structure listing
 * QXA_ERR_NOT_SUPPORTED). */
#define SESS_ERR_TOO_LARGE 0x610D

/* The Results of a Get being sent, kept in the command across messages: the toolkit record
 * (first, so the toolkit's release frees the whole) and the count of the first item's bytes that
 * went out in earlier messages. */
typedef struct SESS_Results {
    SmlResults results;
    uint32_t sentBytes;
} SESS_Results;

/* Resolves every item of a Get (slot 12); the command then goes to the tail of the STATUS queue.
 * The last item's result, 0x6003 without items, 0x6009 for an inbox target. */
uint16_t SESS_handleGetCmd(SESS_Cmd *cmd);
/* Writes the RESULT queue into the current message: 0 when empty, 0x2002 when the message is
 * full (the unfinished command back at the head), another result on failure. */
uint16_t SESS_processResultQ(SESS_SessionData *session);
/* Writes as much of the Get's Results as fits: 0, 0x2002, or 0x10 when not even the first item's
 * envelope can ever fit. */
uint16_t addResultsCmd(SESS_SessionData *session, SESS_Results *results);
/* The property selection after "?list=TNDS" (the text that follows it). */
uint8_t SESS_parseTndsSelection(const char *text);
/* The kind of the attribute that parseURI found (null for none): 0x6105 for a "?list=" other
 * than the three lists and for "?prop=" without a name. */
uint16_t SESS_getAttribType(const char *attribute, SESS_AttribType *type);

#ifdef __cplusplus
}
#endif
