/*
 * Tag and code-page tables of the SyncML toolkit.
 *
 * The toolkit knows four document types ("extensions"): SyncML itself, the MetInf and DevInf
 * sub-documents and DM-DDF management-tree (TNDS) documents. Each has a constant table of its
 * element tags, with the toolkit's own tag id (unique across all four), the WBXML token and the
 * XML name. The encoder turns tag ids into names and tokens, the scanners turn tokens, names and
 * namespaces back into tag ids and extensions. Look-ups go through indexes of the constant tables
 * built at compile time (by id, by token, and a hash of the names), which answer what a scan of
 * the table in row order would.
 *
 * Tag tables are copied to the heap on first use and kept, one per extension, in the toolkit
 * anchor until the toolkit terminates (sml_mgr.h); without a started toolkit every tag look-up
 * fails as a missing table. Names handed out point to constant text.
 *
 * DM-DDF token 0x2D: the DM-DDF table holds it twice, for "Permanent" (130) and for the "SyncML"
 * root of a stand-alone management-tree document (136). The plain token look-up
 * (TG_getTagIDByByteAndExt) answers the first row, "Permanent", and the encoder writes the root as
 * 0x2D with the content flag (0x6D). Permanent is always an empty element in DM-DDF while the root
 * always has content, so the WBXML tag byte tells them apart: TG_getTagIDByTokenAndExt reads 0x6D
 * (and 0xED) on the DM-DDF page as "SyncML" and 0x2D (and 0xAD) as "Permanent". WBXML readers
 * resolve tag bytes through it, so every management-tree document this encoder writes reads back.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SmlExtId: the extension of a tag table or namespace. */
typedef uint32_t SmlExtId;
#define SML_EXT_SYNCML 0
#define SML_EXT_METINF_PAGE 1
#define SML_EXT_DEVINF_PAGE 2
#define SML_EXT_DMDDF 3
#define SML_EXT_LAST 4      /* closing row of the DTD table */
#define SML_EXT_UNKNOWN 255 /* unknown namespace or tag */

/* SmlTagId: the toolkit's numbering of element tags; 0 is no tag; 5, 34 and 44 are unassigned and
 * stand for the ends of Atomic, Sequence and Sync in the encoder's element table. */
typedef uint32_t SmlTagId;

#define TN_UNDEF 0
/* SyncML */
#define TN_ADD 1
#define TN_ALERT 2
#define TN_ARCHIVE 3
#define TN_ATOMIC 4
#define TN_ATOMIC_END 5
#define TN_CHAL 6
#define TN_CMD 7
#define TN_CMDID 8
#define TN_CMDREF 9
#define TN_COPY 10
#define TN_CRED 11
#define TN_DATA 12
#define TN_DELETE 13
#define TN_EXEC 14
#define TN_FINAL 15
#define TN_GET 16
#define TN_ITEM 17
#define TN_LANG 18
#define TN_LOCNAME 19
#define TN_LOCURI 20
#define TN_MAP 21
#define TN_MAPITEM 22
#define TN_META 23
#define TN_MSGID 24
#define TN_MSGREF 25
#define TN_NORESP 26
#define TN_NORESULTS 27
#define TN_PUT 28
#define TN_REPLACE 29
#define TN_RESPURI 30
#define TN_RESULTS 31
#define TN_SEARCH 32
#define TN_SEQUENCE 33
#define TN_SEQUENCE_END 34
#define TN_SESSIONID 35
#define TN_SFTDEL 36
#define TN_SOURCE 37
#define TN_SOURCEREF 38
#define TN_STATUS 39
#define TN_SYNC 40
#define TN_SYNCBODY 41
#define TN_SYNCHDR 42
#define TN_SYNCML 43
#define TN_SYNC_END 44
#define TN_TARGET 45
#define TN_TARGETREF 46
#define TN_VERDTD 47
#define TN_VERPROTO 48
#define TN_CORRELATOR 49
#define TN_NUMBEROFCHANGES 101
#define TN_MOREDATA 102
/* MetInf */
#define TN_METINF_ANCHOR 50
#define TN_METINF_EMI 51
#define TN_METINF_FORMAT 52
#define TN_METINF_FREEID 53
#define TN_METINF_FREEMEM 54
#define TN_METINF_LAST 55
#define TN_METINF_MARK 56
#define TN_METINF_MAXMSGSIZE 57
#define TN_METINF_MEM 58
#define TN_METINF_METINF 59
#define TN_METINF_NEXT 60
#define TN_METINF_NEXTNONCE 61
#define TN_METINF_SHAREDMEM 62
#define TN_METINF_SIZE 63
#define TN_METINF_TYPE 64
#define TN_METINF_VERSION 65
#define TN_METINF_MAXOBJSIZE 103
/* DevInf */
#define TN_DEVINF_CTCAP 66
#define TN_DEVINF_CTTYPE 67
#define TN_DEVINF_DATASTORE 68
#define TN_DEVINF_DATATYPE 69
#define TN_DEVINF_DEVID 70
#define TN_DEVINF_DEVINF 71
#define TN_DEVINF_DEVTYP 72
#define TN_DEVINF_DISPLAYNAME 73
#define TN_DEVINF_DSMEM 74
#define TN_DEVINF_EXT 75
#define TN_DEVINF_FWV 76
#define TN_DEVINF_HWV 77
#define TN_DEVINF_MAN 78
#define TN_DEVINF_MAXGUIDSIZE 79
#define TN_DEVINF_MAXID 80
#define TN_DEVINF_MAXMEM 81
#define TN_DEVINF_MOD 82
#define TN_DEVINF_OEM 83
#define TN_DEVINF_PARAMNAME 84
#define TN_DEVINF_PROPNAME 85
#define TN_DEVINF_RX 86
#define TN_DEVINF_RXPREF 87
#define TN_DEVINF_SHAREDMEM 88
#define TN_DEVINF_SIZE 89
#define TN_DEVINF_SOURCEREF 90
#define TN_DEVINF_SWV 91
#define TN_DEVINF_SYNCCAP 92
#define TN_DEVINF_SYNCTYPE 93
#define TN_DEVINF_TX 94
#define TN_DEVINF_TXPREF 95
#define TN_DEVINF_VALENUM 96
#define TN_DEVINF_VERCT 97
#define TN_DEVINF_VERDTD 98
#define TN_DEVINF_XNAM 99
#define TN_DEVINF_XVAL 100
#define TN_DEVINF_UTC 104
#define TN_DEVINF_NOFM 105
#define TN_DEVINF_LARGEOBJECT 106
#define TN_DEVINF_PROPERTY 164
/* DM-DDF */
#define TN_DMTND_AccessType 107
#define TN_DMTND_Add 108
#define TN_DMTND_CaseSense 109
#define TN_DMTND_CIS 110
#define TN_DMTND_Copy 111
#define TN_DMTND_CS 112
#define TN_DMTND_DDFName 113
#define TN_DMTND_DefaultValue 114
#define TN_DMTND_Delete 115
#define TN_DMTND_Description 116
#define TN_DMTND_DFFormat 117
#define TN_DMTND_DFProperties 118
#define TN_DMTND_DFTitle 119
#define TN_DMTND_DFType 120
#define TN_DMTND_Dynamic 121
#define TN_DMTND_Exec 122
#define TN_DMTND_Get 123
#define TN_DMTND_MIME 124
#define TN_DMTND_Name 125
#define TN_DMTND_Occurrence 126
#define TN_DMTND_One 127
#define TN_DMTND_OneOrMore 128
#define TN_DMTND_OneOrN 129
#define TN_DMTND_Permanent 130
#define TN_DMTND_Replace 131
#define TN_DMTND_Scope 132
#define TN_DMTND_ZeroOrMore 133
#define TN_DMTND_ZeroOrN 134
#define TN_DMTND_ZeroOrOne 135
#define TN_DMTND_SyncML 136
#define TN_DMTND_MgmtTree 137
#define TN_DMTND_Man 138
#define TN_DMTND_Mod 139
#define TN_DMTND_VerDTD 140
#define TN_DMTND_Node 141
#define TN_DMTND_NodeName 142
#define TN_DMTND_Title 143
#define TN_DMTND_Path 144
#define TN_DMTND_Size 145
#define TN_DMTND_Value 146
#define TN_DMTND_RTProperties 147
#define TN_DMTND_ACL 148
#define TN_DMTND_Format 149
#define TN_DMTND_TStamp 150
#define TN_DMTND_Type 151
#define TN_DMTND_VerNo 152
#define TN_DMTND_chr 153
#define TN_DMTND_node 154
#define TN_DMTND_null 155
#define TN_DMTND_bin 156
#define TN_DMTND_bool 157
#define TN_DMTND_b64 158
#define TN_DMTND_int 159
#define TN_DMTND_xml 160
#define TN_DMTND_date 161
#define TN_DMTND_time 162
#define TN_DMTND_float 163

/* One row of a tag table; a table ends with a row whose id is 0. */
typedef struct SmlTagTableRow {
    SmlTagId id;
    uint32_t wbxml; /* token; the low byte is used */
    const char *xml;
} SmlTagTableRow;
typedef SmlTagTableRow *SmlTagTable;

/* One row of the DTD (namespace) table; the table ends with the row of extension 4. */
typedef struct SmlDtdTableRow {
    const char *name;
    SmlExtId ext;
} SmlDtdTableRow;
typedef SmlDtdTableRow *SmlDtdTable;

/* The per-toolkit cache of tag-table copies, one pointer per extension 0 to 3. */
typedef struct SmlTagTableCache {
    SmlTagTable tables[4];
} SmlTagTableCache;

/* Number of rows of each constant table, closing row included (49, 18, 40, 58). */
uint32_t TG_getTagTableRowCount(SmlExtId ext);

/* Heap copy of the DTD table (five rows); null when memory runs out. The caller frees it. */
SmlDtdTable TG_getDtdTable(void);
/* New copy of the namespace name of the extension (caller frees); for SyncML a version index of
 * 1 to 3 selects "SYNCML:SYNCML1.0" to "1.2", index 0 gives "SYNCML:SYNCML1.2". -1 (as 0xFFFF)
 * when the extension is unknown, 0x11 when the copy cannot be made. */
uint16_t TG_getExtName(SmlExtId ext, char **name, uint32_t versionIndex);
/* Extension of a namespace name (any "SYNCML:SYNCML..." is SyncML); 255 unknown. */
SmlExtId TG_getExtByName(const char *name);
/* The extension's tag-table copy, made on first use; null when it cannot be had. */
SmlTagTable TG_getTagTable(SmlExtId ext);
/* Name of a tag in an extension's table; null when absent. */
const char *TG_getTagString(SmlTagId tag, SmlExtId ext);
/* WBXML token of a tag: 0x2008 (token 0) when absent, 0x11 without table. */
uint16_t TG_getTagByte(SmlTagId tag, SmlExtId ext, uint8_t *token);
/* WBXML code page on which an extension's tags are written inside a SyncML document. */
uint8_t TG_getCodePage(SmlExtId ext);
/* First extension (0 to 3) whose table holds the tag; 0x2008 and 255 when none. */
uint16_t TG_getExtById(SmlTagId tag, SmlExtId *ext);
/* Tag id of a name in an extension: 0x2008 (id 0) when absent, 0x11 without table. */
uint16_t TG_getTagIDByStringAndExt(const char *name, SmlExtId ext, SmlTagId *tag);
/* Tag id of the first row whose token's low byte is the byte (no flag bits considered). */
uint16_t TG_getTagIDByByteAndExt(uint8_t token, SmlExtId ext, SmlTagId *tag);
/* Tag id of a WBXML tag byte as it stands in a document, flag bits included: like
 * TG_getTagIDByByteAndExt on the byte without its flags, except that on the DM-DDF page token
 * 0x2D with the content flag is the document root "SyncML" (136). */
uint16_t TG_getTagIDByTokenAndExt(uint8_t tagByte, SmlExtId ext, SmlTagId *tag);
/* Tag id of a name in the extension of a namespace name. */
uint16_t TG_getTagIDByStringAndNamespace(const char *name, const char *ns, SmlTagId *tag);

/* Our own look-ups for the scanners, not part of the system's interface. They answer from the
 * constant tables through indexes built at compile time, with no scan and no table copy, and so
 * never fail as a missing table: a scanner asks TG_getTagTable once per extension and decoder to
 * keep that failure where the functions above report it. Unknown extensions and names give
 * TN_UNDEF, SML_EXT_UNKNOWN or null. */
/* As TG_getTagIDByTokenAndExt. */
SmlTagId smlTagIdOfToken(uint8_t tagByte, SmlExtId ext);
/* As TG_getTagIDByStringAndExt, for a name of the given length (not terminated). */
SmlTagId smlTagIdOfName(const char *name, size_t length, SmlExtId ext);
/* As TG_getTagString. */
const char *smlTagName(SmlTagId tag, SmlExtId ext);
/* As TG_getExtByName, for a name of the given length that ends at its first NUL if it has one;
 * it allocates nothing. */
SmlExtId smlExtOfName(const char *name, size_t length);

/* Releases the cache and the copies it holds (the toolkit's terminate). */
void TG_freeTagTableCache(SmlTagTableCache *cache);

#ifdef __cplusplus
}
#endif
