/*
 * Tree-file encryption hooks (qxa_tree_crypt.h) over the crypt context of the core.
 */
#include "dm/sdk/source/engine/core/qxa_tree_crypt.h"

#include <string.h>

#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Encrypts the tree file piece by piece as it is written and decrypts it block by block as it is
// read, using the callbacks of the current crypt context. Both directions tell the cipher which
// call is the last, so that it can release data it has held back.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_TREE;
constexpr char kLastPiece[] = "</tdmtree>\n";

}  // namespace

extern "C" {

// The end of the file is recognised by content: a piece equal to the closing tag line sets the
// last flag, so the writer must pass that line as a piece of its own.
uint16_t QXA_Tree_Crypt_encryptBuffer(QXA_Client_PL_Storage *storage, const uint8_t *data,
                                      uint32_t length) {
    QXA_Crypt *crypt = QXA_Crypt_Context_get();
    if (crypt == nullptr || crypt->encrypt == nullptr) return QXA_ERR_INVALID_ARG;
    if (data == nullptr && length > 0) return QXA_ERR_INVALID_ARG;
    const int32_t last =
        length == sizeof kLastPiece - 1 && memcmp(data, kLastPiece, length) == 0 ? 1 : 0;
    // Leaves room for output longer than the input: 11 bytes in give a 122-byte buffer. The 64-bit
    // sum can't wrap before the range check.
    const uint64_t size = 2 * (static_cast<uint64_t>(length) + 50);
    if (size > 0xFFFFFFFFu) return QXA_ERR_NO_MEMORY;
    auto *output = static_cast<uint8_t *>(QXA_PL_malloc(static_cast<size_t>(size)));
    if (output == nullptr) return QXA_ERR_NO_MEMORY;
    uint32_t produced = static_cast<uint32_t>(size);
    uint16_t result = crypt->encrypt(crypt->context, data, length, output, &produced, last);
    // The cipher has kept the data for a later call, so nothing is written and the piece counts as
    // done.
    if (result == QXA_TREE_CRYPT_PENDING) {
        result = QXA_ERR_OK;
    } else if (result == QXA_ERR_OK && produced > 0) {
        result = produced > size ? QXA_ERR_FAILURE
                                 : QXA_Client_PL_Storage_write(storage, output, produced);
    }
    memset(output, 0, static_cast<size_t>(size));
    QXA_PL_free(output);
    return result;
}

// Delivers the output of one decrypt call, so the caller repeats it to get the whole file. Success
// with *length 0 means the end was reached.
uint16_t QXA_Tree_Crypt_decryptBuffer(QXA_Client_PL_Storage *storage, uint8_t *buffer,
                                      uint32_t capacity, uint32_t *length) {
    QXA_Crypt *crypt = QXA_Crypt_Context_get();
    if (crypt == nullptr || crypt->decrypt == nullptr || length == nullptr) {
        return QXA_ERR_INVALID_ARG;
    }
    *length = 0;
    uint8_t input[QXA_TREE_CRYPT_BLOCK];
    auto *output = static_cast<uint8_t *>(QXA_PL_malloc(QXA_TREE_CRYPT_BLOCK));
    if (output == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = QXA_ERR_OK;
    for (;;) {
        uint32_t count = 0;
        result = QXA_Client_PL_Storage_read(storage, input, sizeof input, &count);
        if (result != QXA_ERR_OK) break;
        // A short read marks the end. A file that fills its blocks exactly ends with a read of 0
        // bytes, which still goes to the cipher with the flag set.
        const int32_t last = count < sizeof input ? 1 : 0;
        uint32_t produced = QXA_TREE_CRYPT_BLOCK;
        result = crypt->decrypt(crypt->context, input, count, output, &produced, last);
        *length = produced;
        if (result != QXA_ERR_OK) break;
        if (produced > capacity || produced > QXA_TREE_CRYPT_BLOCK) {
            QXA_LOG_ERROR(kLog,
                          "QXA_Tree_Crypt_decryptBuffer: decrypted block size larger than %d\n",
                          static_cast<int>(capacity));
            result = QXA_TREE_CRYPT_TOO_LARGE;
            break;
        }
        if (produced > 0) memcpy(buffer, output, produced);
        // A full block that gave nothing yet (a cipher holding back its last block) is not the
        // end of the file: read on.
        if (produced > 0 || last) break;
    }
    memset(output, 0, QXA_TREE_CRYPT_BLOCK);
    QXA_PL_free(output);
    return result;
}

}  // extern "C"
