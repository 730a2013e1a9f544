// Key provisioning library: verification of the provisioned attestation keys through the secure
// application (with an "OK" marker file on request), the provisioning index written once and then
// only read, and the file and Base64 utilities under them. Every function returns ATTEST_OK on
// success and ATTEST_FAILED on failure unless stated; failures are logged under "attestprov" with
// the calling function's name.
#pragma once

#include <cstdint>

#include "attest/attest_result.h"

// MLUtilReadFile's answer when the file cannot be opened.
inline constexpr int ATTEST_NOT_OPENED = -2;

extern "C" {

// 0 when the keys verify, the verification's code otherwise; with flag 0 a successful
// verification also writes the marker ("OK"), -1 when that fails.
int MLProv_Verify(int flag);
// Stores the decimal `text` (at most 10 characters, leading digits read as by atoi, in the range
// of a 32-bit int) as a 4-byte little-endian integer, creating the folder when missing; refused
// when the index already exists.
int MLProv_WriteIndex(const char *text, unsigned length);
// The stored index, or 0 when there is none; -1 when the index file is not exactly 4 bytes or
// cannot be read.
int MLProv_ReadIndex(int *index);

// Creates (mode 0640, the file owner) or truncates `path` and writes `length` bytes, then syncs.
int MLUtilSave2File(const void *data, int length, const char *path);
// Reads up to `size` bytes; ATTEST_OK also for a shorter file, ATTEST_NOT_OPENED when the file
// cannot be opened.
int MLUtilReadFile(const char *path, void *buffer, int size);
int MLUtilChkFsExist(const char *path);  // 0 when the path exists
int MLUtilMkDir(const char *path);       // mkdir with mode 0750
// Removes the regular files and folders below `path` (and `path` itself when removeTop); links
// and other entries are left alone. A missing path is 0.
int MLUtilRmDir(const char *path, int removeTop);
int MLUtilRmFile(const char *path);
// Gives files below `path` mode 0640 and folders 0750 (`path` too when includeTop), all owned by
// the file owner; links and other entries are left alone.
int MLUtilSetDirPerm(const char *path, int includeTop);
// Encodes whole groups while 4 more characters fit; returns the characters written (no NUL) and
// leaves in *sourceLength the bytes not consumed. -1 for null or negative arguments.
int MLUtilB64Encode(char *destination, int destinationSize, const uint8_t *source,
                    int *sourceLength);
// Decodes groups of 4 significant characters (CR and LF skipped) until the end, a character
// outside the alphabet, a padded group or a group that would not fit; returns the bytes written
// and leaves in *sourceLength the characters not consumed. -1 for null or negative arguments.
int MLUtilB64Decode(uint8_t *destination, int destinationSize, const char *source,
                    int *sourceLength);
}
