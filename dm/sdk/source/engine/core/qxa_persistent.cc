/*
 * Persistent data over the client platform registry (see qxa_persistent.h).
 */
#include "dm/sdk/source/engine/core/qxa_persistent.h"

#include "dm/sdk/source/pkg/util/hex.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Turns operations on a handle into registry calls on the key path it owns, and reduces the
// registry's many error codes to one. Strings and integers pass straight through, while byte
// strings are converted to hex text and travel through the string functions. A handle comes from
// init, serves any number of reads and writes, and must be given to term, which frees it and its
// path.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_ENG;

// The registry's own code is lost here, so a caller cannot tell an absent value from a failed
// access.
uint16_t registryResult(uint32_t result) { return result == 0 ? QXA_ERR_OK : QXA_ERR_STORAGE; }

}  // namespace

extern "C" {

uint16_t QXA_PersistentData_init(QXA_PersistentData **handle, const char *key, const char *subKey) {
    if (handle == nullptr || key == nullptr) return QXA_ERR_INVALID_ARG;
    auto *h = static_cast<QXA_PersistentData *>(QXA_PL_malloc(sizeof(QXA_PersistentData)));
    if (h == nullptr) return QXA_ERR_NO_MEMORY;
    // The first argument is the separator and the list ends at a null pointer: key "A" with
    // sub-key "7" gives "A\7". The terminator is cast because a variadic call converts nothing, so
    // it has to be passed as a char pointer already.
    h->keyPath = subKey != nullptr ? QXA_PL_strjoin("\\", key, subKey, static_cast<char *>(nullptr))
                                   : QXA_PL_strjoin("\\", key, static_cast<char *>(nullptr));
    if (h->keyPath == nullptr) {
        // *handle has not been written yet, so a failed init leaves the caller's pointer as it
        // was.
        QXA_PL_free(h);
        return QXA_ERR_NO_MEMORY;
    }
    (void)QXA_Client_PL_Registry_createKey(h->keyPath);
    *handle = h;
    return QXA_ERR_OK;
}

void QXA_PersistentData_term(QXA_PersistentData **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    // The path is reached through the handle, so it has to be freed first.
    QXA_PL_free((*handle)->keyPath);
    QXA_PL_free(*handle);
    *handle = nullptr;
}

uint16_t QXA_PersistentData_deleteKey(QXA_PersistentData *handle) {
    if (handle == nullptr) return QXA_ERR_NO_CONTEXT;
    return registryResult(QXA_Client_PL_Registry_deleteKey(handle->keyPath));
}

uint16_t QXA_PersistentData_writeString(QXA_PersistentData *handle, const char *name,
                                        const char *value) {
    if (handle == nullptr) return QXA_ERR_NO_CONTEXT;
    return registryResult(QXA_Client_PL_Registry_setStringValue(handle->keyPath, name, value));
}

uint16_t QXA_PersistentData_readString(QXA_PersistentData *handle, const char *name, char *buffer,
                                       uint32_t *size) {
    if (handle == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_LOG_VERBOSE(kLog, "+QXA_PersistentData_readString\n");
    uint16_t result = QXA_Client_PL_Registry_getStringValue(handle->keyPath, name, buffer, size);
    // Logs the registry's own code, which the return below replaces with 0 or 0x6402.
    QXA_LOG_VERBOSE(kLog, "-QXA_PersistentData_readString result = 0x%x\n", result);
    return registryResult(result);
}

uint16_t QXA_PersistentData_writeInt(QXA_PersistentData *handle, const char *name, uint32_t value) {
    if (handle == nullptr) return QXA_ERR_NO_CONTEXT;
    return registryResult(QXA_Client_PL_Registry_setIntValue(handle->keyPath, name, value));
}

uint16_t QXA_PersistentData_readInt(QXA_PersistentData *handle, const char *name, uint32_t *value) {
    if (handle == nullptr) return QXA_ERR_NO_CONTEXT;
    return registryResult(
        static_cast<uint32_t>(QXA_Client_PL_Registry_getIntValue(handle->keyPath, name, value)));
}

uint16_t QXA_PersistentData_writeBin(QXA_PersistentData *handle, const char *name,
                                     const uint8_t *bytes, uint32_t length) {
    if (handle == nullptr) return QXA_ERR_NO_CONTEXT;
    // Keeps 2 * length + 1 within 32 bits, the width readBin uses for the same size. The largest
    // length allowed, 2147483647, gives exactly 4294967295.
    if (length > (UINT32_MAX - 1) / 2) return QXA_ERR_INVALID_ARG;
    const size_t textSize = 2 * static_cast<size_t>(length) + 1;
    char *text = static_cast<char *>(QXA_PL_malloc(textSize));
    if (text == nullptr) return QXA_ERR_NO_MEMORY;
    // Two digits per byte plus the NUL: 3 bytes need 7 characters. Clearing the whole block
    // provides the NUL behind the last digit.
    QXA_PL_memset(text, 0, textSize);
    uint16_t result = QXA_UTL_hexEncode(bytes, text, length);
    if (result == QXA_ERR_OK) result = QXA_PersistentData_writeString(handle, name, text);
    QXA_PL_free(text);
    return result;
}

uint16_t QXA_PersistentData_readBin(QXA_PersistentData *handle, const char *name, uint8_t *buffer,
                                    uint32_t *length) {
    if (handle == nullptr) return QXA_ERR_NO_CONTEXT;
    if (length == nullptr) return QXA_ERR_INVALID_ARG;
    QXA_LOG_VERBOSE(kLog, "+QXA_PersistentData_readBin\n");
    char *text = nullptr;
    uint32_t size = 0;
    uint16_t result = QXA_ERR_OK;
    // With a null buffer, text stays null and size stays 0, so the read below only reports the
    // value's length and nothing is decoded.
    if (buffer != nullptr) {
        if (*length > (UINT32_MAX - 1) / 2) {
            result = QXA_ERR_INVALID_ARG;
        } else {
            size = 2 * *length + 1;
            text = static_cast<char *>(QXA_PL_malloc(size));
            if (text == nullptr) result = QXA_ERR_NO_MEMORY;
            QXA_PL_memset(text, 0, size);
        }
    }
    // The capacity is kept because readString overwrites size with the stored length, and the two
    // are compared below.
    const uint32_t room = size;
    if (result == QXA_ERR_OK) result = QXA_PersistentData_readString(handle, name, text, &size);
    if (result == QXA_ERR_OK) {
        // The registry's size counts the NUL: 4 bytes are 8 digits, reported as 9 and cut to 8,
        // which gives a length of 4. An empty value reports 0 and is left alone. If 10 bytes are
        // stored and the buffer takes 4, size becomes 20 against a room of 9, so the result is
        // 0x6001 while *length is still set to 10.
        if (size % 2 == 1) size -= 1;
        if (text != nullptr) {
            // The registry copies nothing into a buffer that is too small: decode only what it
            // wrote, never more digits than the text buffer holds.
            result = size < room ? QXA_UTL_hexDecode(text, buffer, size) : QXA_ERR_INVALID_ARG;
        }
        *length = size / 2;
    }
    QXA_PL_free(text);
    QXA_LOG_VERBOSE(kLog, "-QXA_PersistentData_readBin result = 0x%x\n", result);
    return result;
}

}  // extern "C"
