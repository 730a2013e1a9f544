/*
 * The downloader context: the engine-side store the OMA download client works against. It holds
 * the fields of the current download descriptor, the callbacks through which the application or a
 * management object takes part in a download (prompt, file path, resume-URL comparison, retry
 * approval), forwards received chunks to the write-chunk callback kept in the core context (or to
 * the platform's package writer), and writes and reads the download-resume record "dlresume.dat"
 * (storage type 2) through which an interrupted download continues where it stopped.
 *
 * Threads: the download client calls the context on the engine thread inside trigger runs; the
 * callback setters only store a pointer and are called during set-up or when a download is queued.
 * The resume file has no lock of its own: only the download client and the firmware-update
 * object's clean-up touch it.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_trigger.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptor fields; GetStringE_QXA_DDField_t gives the element names the descriptor parser
 * matches against. */
typedef enum E_QXA_DDField_t {
    E_QXA_DDField_size = 0,
    E_QXA_DDField_objectURI = 1,
    E_QXA_DDField_type = 2,
    E_QXA_DDField_name = 3,
    E_QXA_DDField_DDVersion = 4,
    E_QXA_DDField_vendor = 5,
    E_QXA_DDField_description = 6,
    E_QXA_DDField_installNotifyURI = 7,
    E_QXA_DDField_nextURL = 8,
    E_QXA_DDField_infoURL = 9,
    E_QXA_DDField_iconURI = 10,
    E_QXA_DDField_installParam = 11,
    E_QXA_DDField_PreDownloadMessage = 12,
    E_QXA_DDField_PostDownloadMessage = 13,
    E_QXA_DDField_PostUpdateMessage = 14,
    E_QXA_DDField_PreDownloadURL = 15,
    E_QXA_DDField_PostDownloadURL = 16,
    E_QXA_DDField_PostUpdateURL = 17,
    E_QXA_DDField_count = 18
} E_QXA_DDField_t;

typedef int32_t (*QXA_DLApproveRetryCB)(const char *url, uint32_t offset, uint32_t size);
typedef int32_t (*QXA_DLResumeCmpUrlCB)(void *context, const char *currentUrl,
                                        const char *storedUrl);

typedef struct QXA_DownloadDescriptor {
    uint32_t size;
    char *fields[E_QXA_DDField_count - 1]; /* indexes 1 to 17; owned copies or null */
    QXA_DLPromptFunc prompt;
    QXA_DLApproveRetryCB approveRetry;
    QXA_DLResumeCmpUrlCB resumeCmpUrl;
    void *resumeCmpUrlContext;
    QXA_DLFilePathFunc filePath;
} QXA_DownloadDescriptor;

/* The validator kinds the download client keeps. */
#define QXA_DL_VALIDATOR_ETAG 0
#define QXA_DL_VALIDATOR_DATE 1
#define QXA_DL_VALIDATOR_NONE 2

/* Kind-byte values of the resume record. */
#define QXA_DL_RESUME_KIND_ETAG 0x45
#define QXA_DL_RESUME_KIND_DATE 0x44
#define QXA_DL_RESUME_KIND_HAS_SIZE 0x80
/* The largest resume file read back; a longer one is refused as corrupt. */
#define QXA_DL_RESUME_MAX_BYTES (1u << 20)

/* Makes the empty context and stores it in the core context: 0; 0x11; 0x12 without core context. */
uint16_t QXA_Downloader_init(void);
/* Frees the texts and the context and clears the slot. Nothing without a context. */
void QXA_Downloader_term(void);
QXA_DownloadDescriptor *QXA_Downloader_getDD(void);
/* The field's element name; "count" for 18 and "Unknown value" for any other index. */
const char *GetStringE_QXA_DDField_t(int32_t index);

/* Stores one descriptor field: 1, or 0 for a size that is not wholly a 32-bit decimal number (its
 * leading digits are stored even then). A repeated text field keeps its first value; every size
 * replaces the previous one. An index above 17 stores nothing and gives 1. Without a context an
 * internal assertion. */
int32_t QXA_Downloader_setDdAttribute(int32_t index, const char *text);
/* Free the 17 texts; the size and the callbacks stay. */
void QXA_Downloader_onDownloadComplete(void);
void QXA_Downloader_onDownloadAbort(void);

/* Hands a received chunk to the core context's write-chunk callback (with the download session's
 * context), or to the platform package writer without one. *endOffset (when given) receives
 * offset + length when the chunk was stored. */
uint16_t QXA_Downloader_writeReceivedData(uint32_t offset, const uint8_t *data, uint32_t length,
                                          uint32_t *endOffset);
/* The file-path callback's result and path; without callback *path is null and the result 0. */
uint16_t QXA_Downloader_getFilePath(char **path);
/* The prompt callback's answer, 1 without one; non-zero means start the object download now. */
int32_t QXA_Downloader_confirmDownload(void);

void QXA_Downloader_setDLPromptFunc(QXA_DLPromptFunc callback);
void QXA_Downloader_setGetDlFilePathCB(QXA_DLFilePathFunc callback);
QXA_DLFilePathFunc QXA_Downloader_getGetDlFilePathCB(void);
/* 0, or 0x12 without context. */
uint16_t QXA_Downloader_setDlResumeValidUrlFunc(QXA_DLResumeCmpUrlCB callback, void *context);
QXA_DLResumeCmpUrlCB QXA_Downloader_getDlResumeCmpUrlFunc(void);
void *QXA_Downloader_getDlResumeCmpUrlContext(void);
/* 0, or 0x12 without context. */
uint16_t QXA_Downloader_setApproveRetryCB(QXA_DLApproveRetryCB callback);
QXA_DLApproveRetryCB QXA_Downloader_getApproveRetryCB(void);

/*
 * Writes the resume record (through "dlresume.dat.new", renamed over the file on success):
 * offset; validator length and bytes with their zero; kind byte ('E' for an entity tag, 'D' for a
 * date or no validator, 0x80 added when a total size follows) and a zero byte; URL length and
 * bytes; the total size when it is not 0. Numbers are 32-bit little-endian; a null text has
 * length 0. 0; 0x6016 when the file cannot be opened; 0x6010 on a failed write (the previous
 * record stays); 0x6017 when the commit fails.
 */
uint16_t QXA_Downloader_setResumeInfo(uint32_t offset, const char *validator, int32_t validatorKind,
                                      const char *url, uint32_t totalSize);

/*
 * The resume record while object data arrives. The record may count a byte only once the byte is
 * on the device, and a record rewrite (temporary file, two syncs, rename) costs far more than a
 * chunk, so the record advances in steps: QXA_Downloader_advanceResumeInfo takes the resume offset
 * after every stored chunk and rewrites the record only when forced, on the first call, or once
 * QXA_DL_RESUME_STEP_MS milliseconds or a byte step passed since the last rewrite. The byte step
 * is QXA_DL_RESUME_STEP_BYTES, or an eighth of the object when its size is known and that is more:
 * the time step bounds what a crash loses to a second of transfer at any speed, and the byte step
 * keeps a fast link from paying for a rewrite every MiB. Before it rewrites, it makes the package
 * durable (QXA_Client_PL_Dlpkg_sync) and writes no record when that fails. An offset not yet
 * written is held back; QXA_Downloader_flushResumeInfo writes it the same way, and the download
 * client calls it before it reads the record and when the object phase ends, so the record read
 * back is the one a write per chunk would have left. QXA_Downloader_setResumeInfo, called directly
 * (a restart from 0, a cleared record), and QXA_Downloader_dropResumeInfo forget what was held
 * back. Engine thread only. Results: 0 (also when nothing was written); 0x6402 when the package
 * could not be synced; the record's own failures as QXA_Downloader_setResumeInfo gives them.
 */
#define QXA_DL_RESUME_STEP_BYTES (1u << 20)
#define QXA_DL_RESUME_STEP_MS 1000
#define QXA_DL_RESUME_STEP_PARTS 8
uint16_t QXA_Downloader_advanceResumeInfo(uint32_t offset, const char *validator,
                                          int32_t validatorKind, const char *url,
                                          uint32_t totalSize, int32_t force);
uint16_t QXA_Downloader_flushResumeInfo(const char *validator, int32_t validatorKind,
                                        const char *url, uint32_t totalSize);
void QXA_Downloader_dropResumeInfo(void);
/*
 * Reads the resume record. *validator (freed first when set) and *url become new texts for the
 * caller to free with QXA_PL_free, or null. A record cut inside a fixed-size field reads as far as
 * its complete fields reach and gives 0; *offset and *totalSize are written only when their field
 * is whole. A text length that does not fit in the bytes left in the file gives 0x6001 and returns
 * no text. 0x6016 without file; 0x600F on a read error; 0x11 without memory; 0x12 for a null out.
 */
uint16_t QXA_Downloader_getResumeInfo(uint32_t *offset, char **validator, int32_t *validatorKind,
                                      char **url, uint32_t *totalSize);

/* Switches the download client to the mode that fetches the object without a descriptor
 * ("alternativeDL" = 1); the configuration call's result. */
uint16_t QXA_DDL_create(void);
void QXA_DDL_destroy(void);

#ifdef __cplusplus
}
#endif
