/*
 * SyncML encoder: element records to SyncML DM message bytes, in WBXML or XML.
 *
 * The command writers (sml_cmd.h) drive it: TG_xltEncInit writes the document start, the SyncHdr
 * and the SyncBody start tag and creates the SmlEncoder; TG_xltEncAppend writes one command at a
 * time; TG_xltEncTerminate writes Final and the closing tags. Bytes go straight to the caller's
 * position in the workspace, each through one bounded append (TG_xltAddToBuffer), so a call never
 * writes past the end address it was given; only a WBXML DevInf sub-document passes through a
 * temporary buffer, because its length precedes it. The encoder also writes stand-alone DM-DDF
 * management-tree documents (TG_xltEncTNDS) and has an evaluation mode that counts bytes without
 * storing them.
 *
 * The encoder carries the document's code pages and the end-tag reserve (bytes still needed to
 * close what is open) from call to call; everything else lives in a per-call SmlEncBuffer.
 *
 * XML text content is escaped ('&', '<' and '>' become entity references) so that server-given
 * URIs and tree values cannot break or extend the document; CDATA content is written as CDATA,
 * with any "]]>" inside split across two sections for the same reason.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_def.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_tags.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tag modes of the tag writers. */
#define SML_TAG_END 0
#define SML_TAG_START 1
#define SML_TAG_EMPTY 2

/* List kinds of xltEncList. */
#define SML_LIST_ITEM 0
#define SML_LIST_SOURCE 2
#define SML_LIST_MAPITEM 4
#define SML_LIST_TARGETREF 5
#define SML_LIST_SOURCEREF 6

/* Kinds of TG_wbxmlWriteTypeToBuffer and TG_wbxmlGetGlobToken. */
#define SML_WBXML_END 1
#define SML_WBXML_INLINE_STRING 2
#define SML_WBXML_OPAQUE 3
#define SML_WBXML_RAW 4

/* WBXML global tokens. */
#define WBXML_SWITCH_PAGE 0x00
#define WBXML_END 0x01
#define WBXML_STR_I 0x03
#define WBXML_OPAQUE 0xC3
#define WBXML_TAG_CONTENT 0x40

/* Size of the temporary buffer of a WBXML DevInf sub-document. */
#define SML_DEVINF_SUBDOC_SIZE 12000

/* Formal public identifiers by version index (entry 0 is the placeholder "???"). */
extern const char TG_SyncMLFPI[4][32];
extern const char TG_SyncMLDevInfFPI[4][32];
extern const char TG_SyncMLTndsFPI[4][32];
/* The two bytes of the WBXML public identifier by version index. */
extern const uint8_t TG_XLT_PUBIDENT1[4];
extern const uint8_t TG_XLT_PUBIDENT2[4];

typedef struct SmlEvaluation {
    int32_t written;    /* bytes counted */
    int32_t endTagSize; /* end-tag bytes counted */
    SmlExtId curPage;
    SmlExtId prevPage;
} SmlEvaluation;

typedef struct SmlEncoder {
    uint32_t encoding;     /* SML_WBXML or SML_XML */
    uint32_t versionIndex; /* 1 SyncML 1.0, 2 SyncML 1.1, 3 SyncML 1.2 */
    SmlExtId curPage;
    SmlExtId prevPage;
    uint8_t final; /* 1 writes Final at the end of the message */
    SmlEvaluation *evaluation;
    int32_t endTagSize; /* bytes needed to close the elements left open */
} SmlEncoder;

typedef struct SmlEncBuffer {
    uint8_t *position;  /* where the next byte goes */
    uint8_t *start;     /* position at the start of the call */
    uint32_t written;   /* bytes written (or counted) since the start */
    uint32_t capacity;  /* bytes available from the start */
    SmlTagId switchTag; /* the tag that made the latest code-page change */
    SmlExtId curPage;
    SmlExtId prevPage;
    SmlExtId nsPage;     /* code page whose XML namespace is in force */
    int32_t endTagDelta; /* end-tag bytes opened minus closed during the call */
    uint8_t evaluating;  /* 1: count only */
    uint32_t versionIndex;
} SmlEncBuffer;

/* Element table of the command writers: rows {tag, element id}, closed by a zero row. */
typedef struct SmlPEEncTableRow {
    SmlTagId tag;
    SmlProtoElementId element;
} SmlPEEncTableRow;
typedef SmlPEEncTableRow *SmlPEEncTable;

/* ---- Message level -------------------------------------------------------------------------- */

uint16_t TG_xltEncInit(uint32_t encoding, const SmlSyncHdr *header, uint8_t *end,
                       uint8_t **position, SmlEncoder **encoder, uint32_t versionIndex,
                       uint8_t tnds, uint32_t *length);
uint16_t TG_xltEncAppend(SmlEncoder *encoder, SmlProtoElementId elementId, uint8_t *end,
                         const void *record, uint8_t **position);
uint16_t TG_xltEncTerminate(SmlEncoder *encoder, uint8_t *end, uint8_t **position);
uint16_t TG_xltEncReset(SmlEncoder *encoder);
uint16_t TG_xltStartEvaluation(SmlEncoder *encoder);
uint16_t TG_xltEndEvaluation(SmlInstanceId id, SmlEncoder *encoder, int32_t *remaining);
/* A complete WBXML DM-DDF document for the tree at position (bounded by end). */
uint16_t TG_xltEncTNDS(uint8_t *end, const TndsMgmtTree *tree, uint8_t **position,
                       uint32_t *length);
SmlPEEncTable TG_getPEEncTable(void);
uint16_t TG_getTNbyPE(SmlProtoElementId elementId, SmlTagId *tag);

/* ---- Element level -------------------------------------------------------------------------- */

uint16_t TG_xltEncBlock(SmlTagId tag, uint8_t required, const void *record, uint32_t encoding,
                        SmlEncBuffer *buffer, SmlExtId page);
uint16_t xltEncList(uint32_t kind, uint8_t required, const SmlItemList *list, uint32_t encoding,
                    SmlEncBuffer *buffer, SmlExtId page);
uint16_t TG_xltEncPcdata(SmlTagId tag, uint8_t required, const SmlPcdata *pcdata, uint32_t encoding,
                         SmlEncBuffer *buffer, SmlExtId page);
uint16_t TG_xltBuildExtention(uint32_t kind, uint8_t required, const void *content,
                              uint32_t encoding, SmlEncBuffer *buffer);
uint16_t TG_subdtdEncWBXML(SmlTagId tag, uint8_t required, const SmlDevInfDevInf *devInf,
                           uint32_t encoding, SmlEncBuffer *buffer, SmlExtId page);

/* ---- Tag and byte writers ------------------------------------------------------------------- */

uint16_t TG_xltGenerateTag(SmlTagId tag, uint32_t mode, uint32_t encoding, SmlEncBuffer *buffer,
                           SmlExtId page);
uint16_t TG_wbxmlGenerateTag(SmlTagId tag, uint32_t mode, SmlEncBuffer *buffer);
uint16_t TG_xmlGenerateTag(SmlTagId tag, uint32_t mode, SmlEncBuffer *buffer, SmlExtId page);
uint16_t TG_wbxmlWriteTypeToBuffer(const uint8_t *data, uint32_t kind, uint32_t length,
                                   SmlEncBuffer *buffer);
uint8_t TG_wbxmlGetGlobToken(uint32_t kind);
uint16_t TG_wbxmlOpaqueSize2Buf(uint32_t n, SmlEncBuffer *buffer);
uint16_t TG_xltAddToBuffer(const uint8_t *bytes, uint32_t n, SmlEncBuffer *buffer);

#ifdef __cplusplus
}
#endif
