/*
 * Tree-file encryption hooks: the read and write functions the tree file uses instead of the plain
 * storage ones when the application registered its cipher (QXA_registerCryptCallbacks). The hooks
 * only cut the stream into chunks and mark the last one; the cipher is the application's.
 *
 * Writing: each piece of the tree writer goes to the encrypt callback; only the closing
 * "</tdmtree>" piece with its line feed is marked last (escaped text can never be that piece).
 * Reading: the file is consumed in blocks of 256 bytes, each of which must decrypt to at most the
 * reader's buffer; a block that decrypts to nothing before the end of the file is not taken for
 * the end of input, the next block is read instead.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/platform/qxa_client_pl_storage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXA_TREE_CRYPT_BLOCK 256
#define QXA_TREE_CRYPT_PENDING 0x6107
#define QXA_TREE_CRYPT_TOO_LARGE 16

/* 0; 0x6001 without crypt context; 17 out of memory; else the callback's or the storage's. */
uint16_t QXA_Tree_Crypt_encryptBuffer(QXA_Client_PL_Storage *storage, const uint8_t *data,
                                      uint32_t length);
/* 0 with *length bytes (0 at the end); 0x6001; 17; 16 for a block larger than capacity. */
uint16_t QXA_Tree_Crypt_decryptBuffer(QXA_Client_PL_Storage *storage, uint8_t *buffer,
                                      uint32_t capacity, uint32_t *length);

#ifdef __cplusplus
}
#endif
