/*
 * SyncML element records.
 *
 * Every element of a SyncML DM message is a plain record in memory: the header, the commands,
 * their items, addresses, credentials and meta information, and the three kinds of document that
 * can sit inside an element's content (MetInf, DevInf and DM-DDF management trees). The decoder
 * builds them from received messages and hands them to the session engine's callbacks; the
 * session engine builds them for outgoing commands and gives them to the command writers.
 *
 * Rules that hold for every record:
 *   - a pointer field is null when the element is absent; every text or data element is an
 *     SmlPcdata, never a bare string;
 *   - a record owns everything it points to (except a management node's parent link), so
 *     releasing a record releases its whole subtree;
 *   - every list is a chain of SmlItemList nodes {element, next};
 *   - the first word of every command record and of the header is its SmlProtoElementId.
 * All records are allocated with the toolkit's wrappers (sml_lib.h); an allocation function
 * returns null when memory runs out, after releasing whatever it had made; release functions
 * accept null.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- PCDATA ---------------------------------------------------------------------------------- */

/* Content types of an SmlPcdata. */
#define SML_PCDATA_UNDEFINED 0 /* empty element */
#define SML_PCDATA_STRING 1
#define SML_PCDATA_OPAQUE 2
#define SML_PCDATA_EXTENSION 3
#define SML_PCDATA_CDATA 4

/* Extension kinds of a PCDATA of content type 3. */
#define SML_EXT_METINF 1 /* content is an SmlMetInf */
#define SML_EXT_DEVINF 2 /* content is an SmlDevInfDevInf */
#define SML_EXT_TNDS 3   /* content is a TndsMgmtTree */

typedef struct SmlPcdata {
    uint32_t contentType;
    uint32_t extension;
    uint32_t length; /* bytes of content (types 1, 2, 4) */
    void *content;   /* the bytes (NUL-terminated when the toolkit made the copy) or the record */
} SmlPcdata;

/* The one list node shape of the toolkit. */
typedef struct SmlItemList {
    void *element;
    struct SmlItemList *next;
} SmlItemList;

/* Element-present bits of a command's or an item's flag word. */
#define SmlNoResp_f 0x0100
#define SmlNoResults_f 0x0200
#define SmlMoreData_f 0x0400
#define SmlSftDel_f 0x4000
#define SmlArchive_f 0x8000
#define SmlFinal_f 0x0001

/* ---- Parts of commands ---------------------------------------------------------------------- */

typedef struct SmlSourceTarget {
    SmlPcdata *locURI;
    SmlPcdata *locName;
} SmlSourceTarget;

typedef struct SmlCred {
    SmlPcdata *meta;
    SmlPcdata *data;
} SmlCred;

typedef struct SmlChal {
    SmlPcdata *meta;
} SmlChal;

typedef struct SmlItem {
    SmlSourceTarget *target;
    SmlSourceTarget *source;
    SmlPcdata *meta;
    SmlPcdata *data;
    uint32_t flags; /* SmlMoreData_f */
} SmlItem;

typedef struct SmlMapItem {
    SmlSourceTarget *target;
    SmlSourceTarget *source;
} SmlMapItem;

/* ---- Header and commands -------------------------------------------------------------------- */

typedef struct SmlSyncHdr {
    SmlProtoElementId elementType; /* 20 */
    SmlPcdata *verDTD;
    SmlPcdata *verProto;
    SmlPcdata *sessionID;
    SmlPcdata *msgID;
    uint32_t flags; /* NoResp */
    SmlSourceTarget *target;
    SmlSourceTarget *source;
    SmlPcdata *respURI;
    SmlCred *cred;
    SmlPcdata *meta;
} SmlSyncHdr;

/* Add 2, Copy 6, Delete 7, Replace 19 (23 before the id is set). */
typedef struct SmlGenericCmd {
    SmlProtoElementId elementType;
    SmlPcdata *cmdID;
    uint32_t flags; /* NoResp, SftDel, Archive */
    SmlCred *cred;
    SmlPcdata *meta;
    SmlItemList *itemList;
} SmlGenericCmd;

typedef struct SmlAlert {
    SmlProtoElementId elementType; /* 3 */
    SmlPcdata *cmdID;
    uint32_t flags;
    SmlCred *cred;
    SmlPcdata *data; /* the alert code */
    SmlItemList *itemList;
    SmlPcdata *correlator;
} SmlAlert;

/* Atomic 4, Sequence 14 (22 when decoded). */
typedef struct SmlAtomic {
    SmlProtoElementId elementType;
    SmlPcdata *cmdID;
    uint32_t flags;
    SmlPcdata *meta;
} SmlAtomic;

typedef struct SmlSync {
    SmlProtoElementId elementType; /* 17 */
    SmlPcdata *cmdID;
    uint32_t flags;
    SmlCred *cred;
    SmlSourceTarget *target;
    SmlSourceTarget *source;
    SmlPcdata *meta;
    SmlPcdata *noc; /* NumberOfChanges */
} SmlSync;

typedef struct SmlExec {
    SmlProtoElementId elementType; /* 8 */
    SmlPcdata *cmdID;
    uint32_t flags;
    SmlCred *cred;
    SmlPcdata *meta;
    SmlItem *item; /* one item, not a list */
    SmlPcdata *correlator;
} SmlExec;

/* Get 9, Put 11 (21 when decoded). */
typedef struct SmlGetPut {
    SmlProtoElementId elementType;
    SmlPcdata *cmdID;
    uint32_t flags;
    SmlPcdata *lang;
    SmlCred *cred;
    SmlPcdata *meta;
    SmlItemList *itemList;
} SmlGetPut;

typedef struct SmlMap {
    SmlProtoElementId elementType; /* 10 */
    SmlPcdata *cmdID;
    SmlSourceTarget *target;
    SmlSourceTarget *source;
    SmlCred *cred;
    SmlPcdata *meta;
    SmlItemList *mapItemList; /* of SmlMapItem */
} SmlMap;

typedef struct SmlResults {
    SmlProtoElementId elementType; /* 12 */
    SmlPcdata *cmdID;
    SmlPcdata *msgRef;
    SmlPcdata *cmdRef;
    SmlPcdata *meta;
    SmlPcdata *targetRef;
    SmlPcdata *sourceRef;
    SmlItemList *itemList;
} SmlResults;

typedef struct SmlSearch {
    SmlProtoElementId elementType; /* 13 */
    SmlPcdata *cmdID;
    uint32_t flags; /* NoResp, NoResults */
    SmlCred *cred;
    SmlSourceTarget *target;
    SmlItemList *sourceList; /* of SmlSourceTarget */
    SmlPcdata *lang;
    SmlPcdata *meta;
    SmlPcdata *data;
} SmlSearch;

typedef struct SmlStatus {
    SmlProtoElementId elementType; /* 16 */
    SmlPcdata *cmdID;
    SmlPcdata *msgRef;
    SmlPcdata *cmdRef;
    SmlPcdata *cmd;
    SmlItemList *targetRefList; /* of SmlPcdata */
    SmlItemList *sourceRefList; /* of SmlPcdata */
    SmlCred *cred;
    SmlChal *chal;
    SmlPcdata *data; /* the status code */
    SmlItemList *itemList;
} SmlStatus;

typedef struct SmlUnknownProtoElement {
    SmlProtoElementId elementType; /* 0 */
} SmlUnknownProtoElement;

/* ---- MetInf --------------------------------------------------------------------------------- */

typedef struct SmlMetInfAnchor {
    SmlPcdata *last;
    SmlPcdata *next;
} SmlMetInfAnchor;

typedef struct SmlMetInfMem {
    SmlPcdata *shared; /* SharedMem */
    SmlPcdata *free;   /* FreeMem */
    SmlPcdata *freeid; /* FreeID */
} SmlMetInfMem;

typedef struct SmlMetInf {
    SmlPcdata *format;
    SmlPcdata *type;
    SmlPcdata *mark;
    SmlPcdata *size;
    SmlPcdata *nextnonce;
    SmlPcdata *version;
    SmlPcdata *maxmsgsize;
    SmlPcdata *maxobjsize;
    SmlMetInfMem *mem;
    SmlItemList *emiList; /* of SmlPcdata */
    SmlMetInfAnchor *anchor;
} SmlMetInf;

/* ---- DevInf --------------------------------------------------------------------------------- */

#define SmlDevInfUTC_f 0x1
#define SmlDevInfNOfM_f 0x2 /* SupportNumberOfChanges */
#define SmlDevInfSharedMem_f 0x4
#define SmlDevInfLargeObject_f 0x8 /* SupportLargeObjs */

typedef struct SmlDevInfXmit {
    SmlPcdata *cttype;
    SmlPcdata *verct;
} SmlDevInfXmit;

typedef struct SmlDevInfDSMem {
    uint32_t flags; /* SmlDevInfSharedMem_f */
    SmlPcdata *maxmem;
    SmlPcdata *maxid;
} SmlDevInfDSMem;

typedef struct SmlDevInfSyncCap {
    SmlItemList *syncTypeList; /* of SmlPcdata */
} SmlDevInfSyncCap;

typedef struct SmlDevInfDatastore {
    SmlPcdata *sourceref;
    SmlPcdata *displayname;
    SmlPcdata *maxguidsize;
    SmlDevInfXmit *rxpref;
    SmlItemList *rxList; /* of SmlDevInfXmit */
    SmlDevInfXmit *txpref;
    SmlItemList *txList; /* of SmlDevInfXmit */
    SmlDevInfDSMem *dsmem;
    SmlDevInfSyncCap *synccap;
} SmlDevInfDatastore;

typedef struct SmlDevInfExt {
    SmlPcdata *xnam;
    SmlItemList *xValList; /* of SmlPcdata */
} SmlDevInfExt;

typedef struct SmlDevInfDevInf {
    SmlPcdata *verdtd;
    SmlPcdata *man;
    SmlPcdata *mod;
    SmlPcdata *oem;
    SmlPcdata *fwv;
    SmlPcdata *swv;
    SmlPcdata *hwv;
    SmlPcdata *devid;
    SmlPcdata *devtyp;
    SmlItemList *datastoreList; /* of SmlDevInfDatastore */
    SmlItemList *extList;       /* of SmlDevInfExt */
    uint32_t flags;             /* UTC, SupportNumberOfChanges, SupportLargeObjs */
} SmlDevInfDevInf;

/* Content-capability records: only allocated and released; no encoder or decoder path of this
 * system builds or reads them inside a DevInf. */
typedef struct SmlDevInfCTData {
    SmlPcdata *name; /* PropName or ParamName */
    SmlPcdata *dname;
    SmlItemList *valenum; /* of SmlPcdata */
    SmlPcdata *datatype;
    SmlPcdata *size;
} SmlDevInfCTData;

typedef struct SmlDevInfCTDataProp {
    SmlDevInfCTData *prop;
    SmlPcdata *maxOccur;
    SmlPcdata *maxSize;
    SmlPcdata *noTruncate;
    SmlPcdata *displayName;
    SmlItemList *param; /* of SmlDevInfCTData */
} SmlDevInfCTDataProp;

typedef struct SmlDevInfCTCap {
    SmlPcdata *cttype;
    SmlPcdata *verct;
    SmlItemList *prop; /* of SmlDevInfCTDataProp */
} SmlDevInfCTCap;

/* ---- DM-DDF management trees ---------------------------------------------------------------- */

typedef struct TndsMgmtNode {
    SmlPcdata *nodeName;
    SmlPcdata *title;
    SmlPcdata *path;
    SmlPcdata *value;
    SmlPcdata *acl;
    SmlPcdata *format; /* string PCDATA holding a DM-DDF format name: "node", "chr", "int", ... */
    SmlPcdata *tstamp;
    SmlPcdata *type;
    SmlPcdata *verNo;
    struct TndsMgmtNode *parent; /* enclosing node, not owned; null at top level */
    struct TndsMgmtNode *firstChild;
    struct TndsMgmtNode *next; /* next sibling */
    uint8_t visible; /* 1: the node itself is written; 0: only its children, in its place */
} TndsMgmtNode;

typedef struct TndsMgmtTree {
    TndsMgmtNode *firstNode;
    SmlPcdata *verDTD;
    SmlPcdata *man;
    SmlPcdata *mod;
} TndsMgmtTree;

/* ---- Allocation ----------------------------------------------------------------------------- */

SmlPcdata *TG_smlAllocPcdata(void);
SmlItemList *TG_smlAllocPcdataList(void);
SmlChal *TG_smlAllocChal(void);
SmlCred *TG_smlAllocCred(void);
SmlSourceTarget *TG_smlAllocSource(void);
SmlSourceTarget *TG_smlAllocTarget(void);
SmlItemList *TG_smlAllocSourceList(void);
SmlSyncHdr *TG_smlAllocSyncHdr(void);
SmlItem *TG_smlAllocItem(void);
SmlItemList *TG_smlAllocItemList(void);
SmlGenericCmd *TG_smlAllocGeneric(void);
SmlGenericCmd *TG_smlAllocAdd(void);
SmlGenericCmd *TG_smlAllocCopy(void);
SmlGenericCmd *TG_smlAllocReplace(void);
SmlGenericCmd *TG_smlAllocDelete(void);
SmlAlert *TG_smlAllocAlert(void);
SmlAtomic *TG_smlAllocAtomic(void);
SmlAtomic *TG_smlAllocSequence(void);
SmlSync *TG_smlAllocSync(void);
SmlExec *TG_smlAllocExec(void);
SmlGetPut *TG_smlAllocGet(void);
SmlGetPut *TG_smlAllocPut(void);
SmlMapItem *TG_smlAllocMapItem(void);
SmlItemList *TG_smlAllocMapItemList(void);
SmlMap *TG_smlAllocMap(void);
SmlResults *TG_smlAllocResults(void);
SmlSearch *TG_smlAllocSearch(void);
SmlItemList *TG_smlAllocTargetRefList(void);
SmlItemList *TG_smlAllocSourceRefList(void);
SmlStatus *TG_smlAllocStatus(void);
SmlUnknownProtoElement *TG_smlAllocUnknownProtoElement(void);
SmlMetInf *TG_smlAllocMetInfMetInf(void);
SmlMetInfAnchor *TG_smlAllocMetInfAnchor(void);
SmlMetInfMem *TG_smlAllocMetInfMem(void);
SmlDevInfDevInf *TG_smlAllocDevInfDevInf(void);
SmlDevInfDatastore *TG_smlAllocDevInfDatastore(void);
SmlItemList *TG_smlAllocDevInfDatastoreList(void);
SmlDevInfXmit *TG_smlAllocDevInfXmit(void);
SmlItemList *TG_smlAllocDevInfXmitList(void);
SmlDevInfDSMem *TG_smlAllocDevInfDSMem(void);
SmlDevInfSyncCap *TG_smlAllocDevInfSyncCap(void);
SmlDevInfExt *TG_smlAllocDevInfExt(void);
SmlItemList *TG_smlAllocDevInfExtList(void);
SmlDevInfCTCap *TG_smlAllocDevInfCTCap(void);
SmlItemList *TG_smlAllocDevInfCtcapList(void);
SmlDevInfCTDataProp *TG_smlAllocDevInfCTDataProp(void);
SmlItemList *TG_smlAllocDevInfCTDataPropList(void);
SmlDevInfCTData *TG_smlAllocDevInfCTData(void);
SmlItemList *TG_smlAllocDevInfCTDataList(void);

/* ---- Release -------------------------------------------------------------------------------- */

/* Any command or header record, chosen by its id word; 0x7001 (nothing released) for an id that
 * is not a command's; null gives 0. */
uint16_t TG_smlFreeProtoElement(void *element);
void TG_smlFreeSyncHdr(SmlSyncHdr *hdr);
void TG_smlFreeGeneric(SmlGenericCmd *cmd);
void TG_smlFreeAlert(SmlAlert *alert);
void TG_smlFreeAtomic(SmlAtomic *atomic);
void TG_smlFreeSync(SmlSync *sync);
void TG_smlFreeExec(SmlExec *exec);
void TG_smlFreeGetPut(SmlGetPut *getPut);
void TG_smlFreeMap(SmlMap *map);
void TG_smlFreeResults(SmlResults *results);
void TG_smlFreeSearch(SmlSearch *search);
void TG_smlFreeStatus(SmlStatus *status);
void TG_smlFreeItemPtr(SmlItem *item);
void TG_smlFreeItemList(SmlItemList *list);
void TG_smlFreeSourceTargetPtr(SmlSourceTarget *sourceTarget);
void TG_smlFreeSourceList(SmlItemList *list);
void TG_smlFreeTargetRefList(SmlItemList *list);
void TG_smlFreeSourceRefList(SmlItemList *list);
void TG_smlFreeMapItemPtr(SmlMapItem *mapItem);
void TG_smlFreeMapItemList(SmlItemList *list);
void TG_smlFreeCredPtr(SmlCred *cred);
void TG_smlFreeChalPtr(SmlChal *chal);
void TG_smlFreePcdata(SmlPcdata *pcdata);
void TG_smlFreePcdataList(SmlItemList *list);
void TG_smlFreeMetinfMetinf(SmlMetInf *metInf);
void TG_smlFreeMetinfAnchor(SmlMetInfAnchor *anchor);
void TG_smlFreeMetinfMem(SmlMetInfMem *mem);
void TG_smlFreeDevInfDevInf(SmlDevInfDevInf *devInf);
void TG_smlFreeDevInfDatastore(SmlDevInfDatastore *datastore);
void TG_smlFreeDevInfDatastoreList(SmlItemList *list);
void TG_smlFreeDevInfXmit(SmlDevInfXmit *xmit);
void TG_smlFreeDevInfXmitList(SmlItemList *list);
void TG_smlFreeDevInfDSMem(SmlDevInfDSMem *dsmem);
void TG_smlFreeDevInfSynccap(SmlDevInfSyncCap *syncCap);
void TG_smlFreeDevInfExt(SmlDevInfExt *ext);
void TG_smlFreeDevInfExtList(SmlItemList *list);
void TG_smlFreeDevInfCTCap(SmlDevInfCTCap *ctCap);
void TG_smlFreeDevInfCtcapList(SmlItemList *list);
void TG_smlFreeDevInfCTDataProp(SmlDevInfCTDataProp *prop);
void TG_smlFreeDevInfCTDataPropList(SmlItemList *list);
void TG_smlFreeDevInfCTData(SmlDevInfCTData *data);
void TG_smlFreeDevInfCTDataList(SmlItemList *list);
void TG_TNDS_freeMgmtTree(TndsMgmtTree *tree);
/* A chain of nodes: the node and each next sibling, with their children; never the parent. */
void TG_TNDS_freeMgmtNode(TndsMgmtNode *node);
/* A record of four PCDATA in its first, second, fifth and sixth words; nothing makes one. */
void TG_smlFreeTNDSMgmtNode(void *record);

/* Aliases kept for the callers that know these names. */
SmlDevInfDevInf *TG_DEVINF_allocDevInf(void);
void TG_DEVINF_freeDevInf(SmlDevInfDevInf *devInf);
SmlItemList *TG_DEVINF_allocDevInfExtList(void);
SmlItemList *TG_DEVINF_allocDevInfDatastoreList(void);
void TG_DEVINF_FreeDevInfDatastoreList(SmlItemList *list);
SmlDevInfDatastore *TG_DEVINF_allocDevInfDatastore(void);
void TG_DEVINF_FreeDevInfDatastore(SmlDevInfDatastore *datastore);
SmlGenericCmd *TG_TDS_allocGeneric(void);
SmlItemList *TG_TDS_allocPcdataList(void);
SmlMetInfAnchor *TG_TDS_AllocMetInfAnchor(void);
void TG_TDS_FreeMetInfAnchor(SmlMetInfAnchor *anchor);

/* ---- PCDATA conversion ---------------------------------------------------------------------- */

/* New string PCDATA holding a private copy of the text with its NUL; null for null text. */
SmlPcdata *TG_smlString2Pcdata(const char *text);
/* New NUL-terminated copy of the PCDATA's bytes (free with TG_smlLibFree); null for null. */
char *TG_smlPcdata2String(const SmlPcdata *pcdata);
/* New PCDATA of the same content type and length with a private, NUL-terminated copy of the
 * bytes; serves content types 1, 2 and 4 (the extension kind is not copied). */
SmlPcdata *TG_smlPcdataDup(const SmlPcdata *pcdata);

#ifdef __cplusplus
}
#endif
