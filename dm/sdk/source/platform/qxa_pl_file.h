/*
 * Durable replacement of the engine's files, shared by the platform layers of both engine
 * releases.
 *
 * A file that is written whole goes into a temporary file that a rename puts in the real file's
 * place. The rename alone keeps a crash from leaving half a file, but not a power cut: until the
 * directory that holds the file reaches the device, it may still name the old file after the
 * restart, and the last committed change is lost. So a commit is: every write, a sync of the
 * temporary file, the rename, and a sync of the directory.
 *
 * The write, sync and rename calls go through a table of operations, the system's calls by
 * default; tests put recording or failing operations in its place to see the order of the calls
 * that no test can see by cutting the power.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file operations the layers use, with the system calls' contracts. */
typedef struct QXA_PL_FileOps {
    ssize_t (*write)(int fd, const void *bytes, size_t length);
    int (*fsync)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*fdatasync)(int fd); /* null: the system's */
} QXA_PL_FileOps;

/* Puts ops in place of the system's calls for every caller, until null restores them. The table
 * is read, not copied: it must outlive its use. */
void QXA_PL_setFileOps(const QXA_PL_FileOps *ops);

/* One write of the table; its result and errno. */
ssize_t QXA_PL_File_write(int fd, const void *bytes, size_t length);

/* Flushes the open file to the device: true when it got there, or when its file system cannot
 * sync (EINVAL, EROFS: nothing of it is held back). */
bool QXA_PL_File_sync(int fd);

/* Flushes the open file's data (and what reading it back needs, such as its size) to the device,
 * with the same tolerance as QXA_PL_File_sync. */
bool QXA_PL_File_syncData(int fd);

/* Results of QXA_PL_File_replace. */
typedef enum QXA_PL_FileReplaceResult {
    QXA_PL_FILE_REPLACED = 0,     /* renamed, and the directory reached the device */
    QXA_PL_FILE_NOT_RENAMED = -1, /* the rename failed (errno): both files are as they were */
    QXA_PL_FILE_NOT_DURABLE = -2  /* renamed, but the directory could not be synced (errno) */
} QXA_PL_FileReplaceResult;

/* Renames from over to, then syncs the directory that holds to ("." for a name without a slash).
 * The caller has synced from's contents before. */
QXA_PL_FileReplaceResult QXA_PL_File_replace(const char *from, const char *to);

#ifdef __cplusplus
}
#endif
