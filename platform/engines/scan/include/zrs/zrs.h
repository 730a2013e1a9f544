/*
 * C interface of the scan engine library "libzrs.so" as this machine provides it: a thin engine
 * over libclamav that keeps its signature data under the directory named by XM_HOME and its
 * scratch files under ZRS_PGM_SWAPDIR.
 *
 * The scan daemon loads the library at run time and binds every entry point below by name; it
 * uses this header only for the records and function types.
 *
 * Data layout under XM_HOME:
 *   sdb/            signature files the scanner loads (any format libclamav reads: .hdb, .ndb, ...)
 *   cfg/sdb.version the text version of the installed signature data ("0" or missing: none)
 *   cfg/, xlm/, xm/ further engine state written by update packages
 *
 * Update package ("MPKG"), all numbers big-endian:
 *   4 bytes "MPKG", 1 byte format (1), 1 byte flags (bit 0: reset: remove the installed signature
 *   data first), 2 bytes entry count, then per entry: 2 bytes name length, the name, 4 bytes body
 *   length, the body. The entry "VERSION" holds the package's data version (decimal digits); the
 *   other names are "sdb/", "cfg/", "xlm/" or "xm/" followed by a plain file name. A package
 *   whose version is not newer than the installed one changes nothing (unless it resets).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Last-error words: module in bits 24 to 31, code in bits 0 to 23. */
#define ZRS_ERROR(module, code) ((((uint32_t)(module)) << 24) | ((uint32_t)(code)&0xFFFFFFu))
#define ZRS_ERROR_MODULE(error) ((uint32_t)(error) >> 24)
#define ZRS_ERROR_CODE(error) ((uint32_t)(error)&0xFFFFFFu)

enum {
    ZRS_MOD_LIBRARY = 1,
    ZRS_MOD_SCAN = 2,
    ZRS_MOD_UPDATE = 3,
    ZRS_MOD_CONFIG = 4,
};
enum {
    /* module ZRS_MOD_LIBRARY */
    ZRS_LIB_BAD_ARGUMENT = 1,
    ZRS_LIB_NO_MEMORY = 2,
    ZRS_LIB_DATA_LOAD = 3,
    ZRS_LIB_BAD_VERSION = 4,
    ZRS_LIB_UNSUPPORTED = 5,
    /* module ZRS_MOD_SCAN */
    ZRS_SCAN_CANNOT_OPEN = 1,
    ZRS_SCAN_NOT_REGULAR = 2,
    ZRS_SCAN_ENGINE_FAILURE = 3,
    /* module ZRS_MOD_UPDATE */
    ZRS_UPD_DOWNLOAD_FAILED = 5, /* the update server could not be reached or refused */
    ZRS_UPD_BAD_URL = 6,
    ZRS_UPD_BAD_PACKAGE = 7,
    ZRS_UPD_INSTALL_FAILED = 8,
    ZRS_UPD_STOPPED = 9, /* a callback asked the engine to stop (scans and updates) */
    /* module ZRS_MOD_CONFIG */
    ZRS_CFG_BAD_NAME = 1,
};

/* Parameter ids. */
enum {
    ZRS_PARAM_VERSION = 1,       /* text: interface version the caller speaks ("3.1") */
    ZRS_PARAM_ACTION = 3,        /* integer: 1 detect, 2 clean */
    ZRS_PARAM_RESERVED = 4,      /* null */
    ZRS_PARAM_PATH = 5,          /* text: path to scan */
    ZRS_PARAM_SCAN_EVENTS = 7,   /* ZRSCallbackRecord*: scan events */
    ZRS_PARAM_UPDATE_EVENTS = 8, /* ZRSCallbackRecord*: update events; fetch from "UpdateURL" */
    ZRS_PARAM_PACKAGE = 9,       /* text: path of an update package file */
    ZRS_PARAM_OPTION = 10,       /* integer: -1 switches on heuristic detections */
};
enum { ZRS_ACTION_DETECT = 1, ZRS_ACTION_CLEAN = 2 };

/* Scan event: data is the item string (the path, or path '|' inner member). */
#define ZRS_EVENT_SCAN_ITEM 3
/* Update events: 1 connecting (data null), 2 progress (data: uint32_t[2] bytes so far, bytes
 * expected or 0), 3 installing (data null). */
#define ZRS_EVENT_UPDATE_CONNECT 1
#define ZRS_EVENT_UPDATE_PROGRESS 2
#define ZRS_EVENT_UPDATE_INSTALL 3

#define ZRS_PARAMS_MAX_SLOTS 8

typedef struct ZRSParamSlot {
    int32_t id;
    int32_t length; /* -1: not given */
    intptr_t value; /* integer, or the address of a text or record */
} ZRSParamSlot;

/* A caller-owned parameter block: version 1, count used, slots usable (at most 8). */
typedef struct ZRSParams {
    uint32_t version;
    uint32_t count;
    uint32_t slots;
    uint32_t reserved;
    ZRSParamSlot slot[ZRS_PARAMS_MAX_SLOTS];
} ZRSParams;

/* The engine calls function(user, event kind, event data); non-zero asks it to stop. */
typedef struct ZRSCallbackRecord {
    void *user;
    int (*function)(void *user, int kind, void *data);
} ZRSCallbackRecord;

typedef struct ZRSDetection {
    struct ZRSDetection *next;
    char *name;
    char *variant; /* may be null */
    int32_t kind;  /* category index */
    uint32_t code; /* bits 0 to 15 are meaningful */
    char *item;    /* scanned path, optionally '|' and an inner member name */
} ZRSDetection;

typedef struct ZRSScanResult {
    intptr_t status; /* after a clean: 0 when every detected item was cleaned */
    ZRSDetection *detections;
    void (*release)(struct ZRSScanResult *result); /* frees the detection list */
} ZRSScanResult;

/* 168 bytes; the data version at 104 and the data stamp at 120 change with every install. */
typedef struct ZRSVersion {
    uint32_t size;
    uint32_t reserved;
    char engine[32];
    char library[32];
    char signatures[32];
    char dataVersion[16];
    char dataStamp[16];
    char reserved2[32];
} ZRSVersion;

typedef struct ZRSLibrary ZRSLibrary;
typedef struct ZRSConfig ZRSConfig;
typedef struct ZRSScan ZRSScan;

int ZRSParamsAdd(ZRSParams *params, int32_t id, intptr_t value, int32_t length);
ZRSParams *ZRSParamsAlloc(uint32_t slots);
void ZRSParamsFree(ZRSParams *params);

ZRSLibrary *ZRSxLibraryOpen(ZRSParams *params, uint32_t *error_out);
int ZRSLibraryClose(ZRSLibrary *library);
uint32_t ZRSGetLastError(ZRSLibrary *library);
int ZRSSetDbgOutProc(ZRSLibrary *library, void (*proc)(void *user, const char *text), void *user);

ZRSConfig *ZRSConfigOpen(ZRSLibrary *library);
int ZRSConfigClose(ZRSConfig *config);
int ZRSConfigGet(ZRSConfig *config, const char *name, char *value, size_t size);
int ZRSConfigSet(ZRSConfig *config, const char *name, const char *value);

ZRSScan *ZRSxScanOpen(ZRSLibrary *library, ZRSParams *params);
int ZRSScanClose(ZRSScan *scan);
int ZRSScanVersion(ZRSScan *scan, ZRSVersion *version);
int ZRSxScanData(ZRSScan *scan, ZRSParams *params, ZRSScanResult *result);
int ZRSxScanUpdate(ZRSScan *scan, ZRSParams *params);
int ZRSScanEnumDB(ZRSScan *scan, int (*each)(void *user, const char *name), void *user);

int ZRSEngRegisterGet(ZRSScan *scan, uint32_t index, uint32_t *value);
int ZRSEngRegisterSet(ZRSScan *scan, uint32_t index, uint32_t value);
int ZRSEngXRegisterGet(ZRSScan *scan, uint32_t index, uint64_t *value);
int ZRSEngXRegisterSet(ZRSScan *scan, uint32_t index, uint64_t value);
int ZRSEngVmaAddress(ZRSScan *scan, uint32_t index, uintptr_t *address);
int ZRSEngVmaRegister(ZRSScan *scan, void *base, size_t size);

/* Older, parameter-less forms of the calls above. */
int ZRSSystemInit(void);
ZRSLibrary *ZRSLibraryOpen(const char *version);
ZRSScan *ZRSScanOpen(ZRSLibrary *library);
int ZRSScanData(ZRSScan *scan, const char *path, int action, ZRSScanResult *result);
int ZRSScanFile(ZRSScan *scan, const char *path, ZRSScanResult *result);
int ZRSScanUpdate(ZRSScan *scan, ZRSCallbackRecord *events);
int ZRSScanUpdateFile(ZRSScan *scan, const char *path);

#ifdef __cplusplus
}
#endif
