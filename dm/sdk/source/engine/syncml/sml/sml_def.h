/*
 * Common definitions of the SyncML toolkit: result codes, element ids and instance ids.
 *
 * The toolkit (element records, instances and workspaces, tag tables, encoder, decoder) returns
 * unsigned 16-bit engine results like the rest of the device-management engine; the codes it
 * shares with the engine (0x10, 0x11, 0x13) are named once, in qxa_pl.h. Every other toolkit module
 * includes this header.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/platform/qxa_pl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ------------------------------------------------------------------------------- */

/* The toolkit's own codes. It also returns the engine's shared QXA_ERR_OK, QXA_ERR_FAILURE
 * (general failure; workspace entry not found), QXA_ERR_NO_MEMORY (memory or the workspace-memory
 * limit exhausted), QXA_ERR_BUSY (wrong state or a call the toolkit refuses), QXA_ERR_TOOLKIT (no
 * such storage block; a stack of size 0) and QXA_ERR_WORKSPACE_FULL (the bytes do not fit in the
 * workspace). */
#define SML_ERR_BAD_SIZE 0x0021          /* size 0, or more bytes than the workspace holds */
#define SML_ERR_WS_NOT_VALID 0x0022      /* the workspace entry is not open */
#define SML_ERR_NO_INSTANCE 0x1002       /* no such toolkit instance, or no open message */
#define SML_ERR_NO_CALLBACK 0x1003       /* the instance has no callback for the element */
#define SML_ERR_ALREADY_STARTED 0x1004   /* the toolkit is started already */
#define SML_ERR_MISSING_ELEMENT 0x2001   /* a required element is missing */
#define SML_ERR_BAD_PCDATA 0x2003        /* malformed PCDATA or unknown WBXML write kind */
#define SML_ERR_BAD_LIST_KIND 0x2004     /* unknown list kind */
#define SML_ERR_BAD_TAG_MODE 0x2005      /* unknown tag mode, or namespace not found */
#define SML_ERR_UNKNOWN_ENCODING 0x2007  /* neither WBXML nor XML */
#define SML_ERR_UNKNOWN_ELEMENT 0x2008   /* unexpected token, unknown tag or element id */
#define SML_ERR_NO_GLOBAL_TOKEN 0x200F   /* no WBXML global token of that kind */
#define SML_ERR_BAD_EXTENSION 0x2016     /* sub-document that cannot be embedded */
#define SML_ERR_NO_FREE_WORKSPACE 0x3001 /* all workspace entries are in use */
#define SML_ERR_UNKNOWN_RECORD 0x7001    /* release of a record whose id is not a command's */

/* ---- Element ids ---------------------------------------------------------------------------- */

/* SmlProtoElementId: the first word of every command and header record. The decoder reports
 * elements with the same numbers that the command writers hand to the encoder. */
typedef uint32_t SmlProtoElementId;

#define SML_PE_UNDEF 0 /* none; end of SyncBody; unknown-element record */
#define SML_PE_ADD 2
#define SML_PE_ALERT 3
#define SML_PE_ATOMIC_START 4
#define SML_PE_ATOMIC_END 5 /* no record */
#define SML_PE_COPY 6
#define SML_PE_DELETE 7
#define SML_PE_EXEC 8
#define SML_PE_GET 9
#define SML_PE_MAP 10
#define SML_PE_PUT 11
#define SML_PE_RESULTS 12
#define SML_PE_SEARCH 13
#define SML_PE_SEQUENCE_START 14
#define SML_PE_SEQUENCE_END 15 /* no record */
#define SML_PE_STATUS 16
#define SML_PE_SYNC_START 17
#define SML_PE_SYNC_END 18 /* no record */
#define SML_PE_REPLACE 19
#define SML_PE_HEADER 20
#define SML_PE_PUT_GET 21   /* Get or Put record as the decoder builds it */
#define SML_PE_CMD_GROUP 22 /* Atomic or Sequence record as the decoder builds it */
#define SML_PE_GENERIC 23   /* Add, Copy, Delete or Replace before its own id is set */
#define SML_PE_FINAL 24     /* no record */

/* Instance id: the handle of the instance's workspace, 1 to 4. */
typedef int16_t SmlInstanceId;

/* Encodings of an instance and of the encoder. */
#define SML_WBXML 1
#define SML_XML 2

#ifdef __cplusplus
}
#endif
