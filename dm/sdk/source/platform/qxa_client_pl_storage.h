/*
 * Storage files and the update-package file of the device-management engine.
 *
 * The engine keeps three files of its own, each written whole: the management tree, the registry
 * and the download-resume record. This layer names them, opens them for reading or writing, and
 * makes every rewrite atomic: a file opened by type for writing is written into "<name>.new",
 * which replaces the real file by a rename only when the writer closes with the commit flag. A
 * writer that fails closes without committing and the old file stays as it was.
 *
 * Beside it, the update-package layer writes the firmware-update package that the download client
 * receives, chunk by chunk and in order, into one large file whose path the firmware-update client
 * decides (getDPFileName), "qxa_update" in the working directory when no path is given.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dm/sdk/source/platform/qxa_pl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The storage errors (QXA_ERR_STORAGE_*) are the engine's shared codes (qxa_pl.h); a failed
 * seek is the storage layer's own. */
#define QXA_ERR_FILE_SEEK 0x8005

/* Storage types: the engine's own files. */
typedef enum QXA_Client_PL_StorageType {
    QXA_CLIENT_PL_STORAGE_TREE = 0,   /* "tree.xml", override g_QXATreeFile */
    QXA_CLIENT_PL_STORAGE_CONFIG = 1, /* "reg.conf", override g_QXAConfigFile */
    QXA_CLIENT_PL_STORAGE_RESUME = 2  /* "dlresume.dat", override g_QXAResumeFile */
} QXA_Client_PL_StorageType;

/* Open modes. Any other mode is a fatal assertion. */
#define QXA_CLIENT_PL_STORAGE_READ 0
#define QXA_CLIENT_PL_STORAGE_WRITE 1

/* Seek origins of QXA_Client_PL_Storage_fileSeek. */
#define QXA_CLIENT_PL_SEEK_SET 0
#define QXA_CLIENT_PL_SEEK_CUR 1
#define QXA_CLIENT_PL_SEEK_END 2

/* Largest update package this device accepts (1 GiB). */
#define QXA_CLIENT_PL_DLPKG_MAX_SIZE 1073741824u

/* An open storage file, owned by its caller from open to close. */
typedef struct QXA_Client_PL_Storage {
    char *finalPath; /* the file's name */
    char *tempPath;  /* "<name>.new" for files opened by type for writing, else null */
    int fd;
    bool writing; /* opened for writing: closing syncs it to the device */
} QXA_Client_PL_Storage;

/* File-name overrides of the three types, used when not null and not empty. Names are relative to
 * the working directory unless absolute. Set before the engine starts. */
extern const char *g_QXATreeFile;
extern const char *g_QXAConfigFile;
extern const char *g_QXAResumeFile;

/* The file name of a type (override or default), or null for a type without a name. */
const char *QXA_Client_PL_Storage_getFileName(int32_t type);

/* 0; 0x6001 when the type has no name (or its temporary name does not fit); 0x6016 when the file
 * cannot be opened; 0x11 out of memory. *storage is null on every failure. Writing by type
 * truncates "<name>.new" and gives it mode 0600 whatever mode an older file had and whatever the
 * process's file-creation mask: the tree, the registry and the resume record stay private. */
uint16_t QXA_Client_PL_Storage_open(QXA_Client_PL_Storage **storage, int32_t type, int32_t mode);
/* As open, for any path and without a temporary file: writing truncates the path itself (0600). */
uint16_t QXA_Client_PL_Storage_openByName(QXA_Client_PL_Storage **storage, const char *path,
                                          int32_t mode);
/* The next line (with its line feed) in buffer, or null at the end of the file, on error, or for a
 * size below 2. A line longer than size-1 characters comes back in several pieces. */
char *QXA_Client_PL_Storage_fgets(QXA_Client_PL_Storage *storage, char *buffer, uint32_t size);
/* 0 with the count of bytes read (0 at the end); 0x600F on a read error or a null argument. */
uint16_t QXA_Client_PL_Storage_read(QXA_Client_PL_Storage *storage, void *buffer, uint32_t size,
                                    uint32_t *count);
/* 0 when every byte was written; 0x6010 on a short write, an error or a null storage. */
uint16_t QXA_Client_PL_Storage_write(QXA_Client_PL_Storage *storage, const void *bytes,
                                     uint32_t length);
/* 0; -1 for an unknown origin; 0x8005 when the move fails. */
int32_t QXA_Client_PL_Storage_fileSeek(QXA_Client_PL_Storage *storage, int32_t offset,
                                       int32_t origin);
/* Closes the file, syncing it first when it was opened for writing; with commit set, renames the
 * temporary file over the real one and syncs the directory that holds it (qxa_pl_file.h). 0;
 * 0x6017 when the committed contents could not be synced or renamed (the old file then stays), or
 * when the directory could not be synced after the rename (the new file is in place, but may not
 * outlive a power cut); a null storage gives 0. The record is freed in every case. */
uint16_t QXA_Client_PL_Storage_close(QXA_Client_PL_Storage *storage, bool commit);
/* Removes the type's file and its temporary file; failures are only logged. */
void QXA_Client_PL_Storage_delete(int32_t type);
/* Reads a whole file into buffer (may be null). 0; 0x6001 for an empty or null path or a null out;
 * 0x6016 when it cannot be opened; 0x6000 when the file is larger than bufferSize (*fileSize
 * then says how much is needed); 0x600F or 0x8005 on a read or seek error. */
uint16_t QXA_Client_PL_Storage_loadFile(const char *path, void *buffer, uint32_t bufferSize,
                                        uint32_t *count, uint32_t *fileSize);

/* The path to write a package to, owned by the caller: the firmware-update client's path, or,
 * when it has none, the package name with a leading full stop and every slash made underscores.
 * A null name gives a null path. 0; 0x11 out of memory. A null path out is a fatal assertion. */
uint16_t QXA_Client_PL_Dlpkg_create(const char *packageName, char **path);
/* Writes length bytes at offset of path ("qxa_update" when null); offset 0 creates or truncates the
 * file with mode 0644 (the update agent reads it). Chunks arrive in order: an offset beyond the
 * current end is refused. 0; 0x6402 when the file cannot be opened, positioned or fully written, or
 * when the chunk would end beyond QXA_CLIENT_PL_DLPKG_MAX_SIZE. *nextOffset (when given) always
 * receives offset + length.
 * The write is an ordinary one: the bytes are durable only after QXA_Client_PL_Dlpkg_sync. The
 * file stays open between chunks (one package at a time) until QXA_Client_PL_Dlpkg_close, a
 * failed write, the first chunk of another package or its removal. */
uint16_t QXA_Client_PL_Dlpkg_writeChunk(const char *path, uint32_t offset, const void *bytes,
                                        uint32_t length, uint32_t *nextOffset);
/* Makes every chunk written to the open package durable (fdatasync): 0, also when no package is
 * open; 0x6402 when the sync failed (the bytes since the last sync may then be lost). A resume
 * record may count a byte only after this returned 0 for it. */
uint16_t QXA_Client_PL_Dlpkg_sync(void);
/* Closes the open package, if any, without a sync. */
void QXA_Client_PL_Dlpkg_close(void);
/* 0 with the stored package's size (0 when there is none); 0x600F when its size cannot be had. */
uint16_t QXA_Client_PL_Dlpkg_getPkgSize(const char *packageName, uint32_t *size);
/* 0; 0x10 when the file cannot be removed. */
uint16_t QXA_Client_PL_Dlpkg_remove(const char *path);
/* 0 with 1073741824. */
uint16_t QXA_Client_PL_Dlpkg_getMaxSize(uint32_t *size);

/* The firmware-update client's package path (never null, empty when it has none). Provided by the
 * client; where no client is linked in (tools, engine tests) the symbol is absent. */
const char *getDPFileName(void) __attribute__((weak));

#ifdef __cplusplus
}
#endif
