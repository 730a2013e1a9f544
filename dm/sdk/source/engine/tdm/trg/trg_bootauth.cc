// Bootstrap message authentication and the bootstrap callbacks record. See trg_bootauth.h.
//
// The check keeps its working record (key material, PIN copy, both MACs) on its own stack for one
// call and wipes it before returning; the MAC text comes with both calls of a PIN method, so the
// second call decodes it again rather than keeping it in between.
#include "dm/sdk/source/engine/tdm/trg/trg_bootauth.h"

#include <string.h>

#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/tdm/lib/sha1/sha1.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/pkg/util/hex.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_log.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_NIA;
constexpr uint32_t kDebugTrg = 0x4;  // the trigger component's debug bit

QXA_BS_Record *record() { return static_cast<QXA_BS_Record *>(QXA_CORE_Context_getBootContext()); }

bool needsPin(int32_t type) {
    return type == TRG_BOOT_SEC_USERPIN || type == TRG_BOOT_SEC_USERNETWPIN ||
           type == TRG_BOOT_SEC_USERPINMAC;
}

// Decodes the 40-digit MAC text into the record's bmac.
uint16_t decodeMac(const char *mac, BootInfo *b) {
    if (mac == nullptr || strlen(mac) != TRG_BOOT_MAC_TEXT_LENGTH) {
        QXA_LOG_ERROR(kLog, "TRG: bootstrap MAC length incorrect\n");
        return TRG_ERR_BAD_MAC_TEXT;
    }
    if (QXA_UTL_hexDecode(mac, b->bmac, TRG_BOOT_MAC_TEXT_LENGTH) != QXA_ERR_OK) {
        QXA_LOG_ERROR(kLog, "TRG: bad bootstrap MAC\n");
        return TRG_ERR_BAD_MAC_TEXT;
    }
    return QXA_ERR_OK;
}

// Appends the NSS to the key (at most 16 bytes).
uint16_t addNss(BootInfo *b) {
    uint32_t length = 0;
    const uint16_t r = TDM_TRG_getNss(b->key, TRG_BOOT_NSS_SIZE, &length);
    if (r != QXA_ERR_OK) return r;
    // An application that claims more than it may write has not given a usable NSS.
    if (length > TRG_BOOT_NSS_SIZE) return QXA_ERR_BOOT_KEY_LENGTH;
    b->keyLen = length;
    return QXA_ERR_OK;
}

// Builds the key of the security type from the NSS and the PIN copy.
uint16_t buildKey(int32_t type, BootInfo *b) {
    switch (type) {
        case TRG_BOOT_SEC_NETWPIN:
            return addNss(b);
        case TRG_BOOT_SEC_USERPIN:
            memcpy(b->key, b->pin, b->pinLen);
            b->keyLen = b->pinLen;
            return QXA_ERR_OK;
        case TRG_BOOT_SEC_USERNETWPIN: {
            const uint16_t r = addNss(b);
            if (r != QXA_ERR_OK) return r;
            if (b->keyLen + b->pinLen > TRG_BOOT_KEY_SIZE) {
                QXA_LOG_ERROR(kLog, "TRG: bad bootstrap PIN length\n");
                return QXA_ERR_BOOT_KEY_LENGTH;
            }
            memcpy(b->key + b->keyLen, b->pin, b->pinLen);
            b->keyLen += b->pinLen;
            return QXA_ERR_OK;
        }
        case TRG_BOOT_SEC_USERPINMAC:
            if (b->pinLen % 2 != 0 || b->pinLen < 10 || b->pinLen > TRG_BOOT_PIN_SIZE) {
                QXA_LOG_ERROR(kLog, "TRG: bad bootstrap PIN length\n");
                return QXA_ERR_BOOT_KEY_LENGTH;
            }
            memcpy(b->key, b->pin, b->pinLen);
            b->keyLen = b->pinLen / 2;
            return QXA_ERR_OK;
        default:
            // Type -1 would bootstrap an account without any check; it is refused like an
            // unknown type.
            QXA_LOG_ERROR(kLog, "TRG: bootstrap message has unknown SEC %d\n",
                          static_cast<int>(type));
            return TRG_ERR_UNKNOWN_SECURITY;
    }
}

bool macMatches(int32_t type, BootInfo *b) {
    if (type != TRG_BOOT_SEC_USERPINMAC) {
        uint8_t diff = 0;
        for (uint32_t i = 0; i < TRG_BOOT_MAC_SIZE; ++i) diff |= b->hmac[i] ^ b->bmac[i];
        return diff == 0;
    }
    uint8_t diff = 0;
    for (uint32_t i = 0; i < b->keyLen; ++i) {
        const uint8_t digit = static_cast<uint8_t>('0' + b->hmac[i] % 10);
        diff |= digit ^ b->pin[b->keyLen + i];
    }
    return diff == 0;
}

// The check itself: the PIN copy, the key, the HMAC and the comparison.
uint16_t check(int32_t type, const TDM_BsState *bs, const uint8_t *message, uint32_t length,
               BootInfo *b) {
    if (bs->pinLength > TRG_BOOT_PIN_SIZE) {
        QXA_LOG_ERROR(kLog, "TRG: bad bootstrap PIN length\n");
        return QXA_ERR_BOOT_KEY_LENGTH;
    }
    memcpy(b->pin, bs->pin, bs->pinLength);
    b->pinLen = bs->pinLength;
    uint16_t r = buildKey(type, b);
    if (r != QXA_ERR_OK) return r;
    HMAC_SHA(b->key, b->keyLen, message, length, b->hmac);
    if (!macMatches(type, b)) {
        QXA_LOG_ERROR(kLog, "TRG: boot msg failed authentication\n");
        return TRG_ERR_BOOT_MISMATCH;
    }
    return QXA_ERR_OK;
}

uint16_t authenticate(int32_t type, const char *mac, const uint8_t *message, uint32_t length,
                      BootInfo *b) {
    TDM_BsState *bs = TDM_Context_getBsState();
    if (bs == nullptr) return QXA_ERR_NO_CONTEXT;
    if (message == nullptr && length != 0) return QXA_ERR_NO_CONTEXT;
    const bool macText = type != TRG_BOOT_SEC_NONE && type != TRG_BOOT_SEC_USERPINMAC;
    if (bs->step == TDM_BS_STARTED) {
        TDM_DEBUG_LINE(
            kDebugTrg, "TRG_TDM_authBootstrap(%d, 0x%x, 0x%x, %d)\n", static_cast<int>(type),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(mac)),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(message)), static_cast<int>(length));
        if (macText) {
            const uint16_t r = decodeMac(mac, b);
            if (r != QXA_ERR_OK) return r;
            if (TDM_debugAreaIsOn(kDebugTrg)) {
                TRG_dumpHex("pBootInfo->bmac", b->bmac, TRG_BOOT_MAC_SIZE);
            }
        }
        if (needsPin(type)) return TDM_TRG_getPin();
        MoveToNextBsState(0);
    } else if (macText) {
        const uint16_t r = decodeMac(mac, b);
        if (r != QXA_ERR_OK) return r;
    }
    const uint16_t r = check(type, bs, message, length, b);
    QXA_LOG(kLog, QXA_LOG_LEVEL_TRACE, "Boot msg authentication, %s\n",
            r == QXA_ERR_OK ? "PASS" : "FAILED");
    return r;
}

void dump(const char *name, const uint8_t *bytes, uint32_t length, bool hex) {
    QXA_Client_PL_debugPrintf("%s = ", name != nullptr ? name : "[null]");
    for (uint32_t i = 0; bytes != nullptr && i < length; ++i) {
        if (hex) {
            QXA_Client_PL_debugPrintf("%02x", bytes[i]);
        } else {
            QXA_Client_PL_debugPrintf("%c", bytes[i]);
        }
    }
    QXA_Client_PL_debugPrintf("\n");
}

}  // namespace

extern "C" {

uint16_t QXA_BS_init(void) { return QXA_ERR_OK; }

void QXA_BS_term(void) {
    QXA_BS_Record *r = record();
    if (r == nullptr) return;
    QXA_PL_free(r);
    QXA_CORE_Context_setBootContext(nullptr);
}

uint16_t QXA_BS_setCallbacks(const QXA_BSCallbacks *callbacks, void *context) {
    if (QXA_CORE_Context_get() == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_BS_Record *r = record();
    if (r == nullptr) {
        r = static_cast<QXA_BS_Record *>(QXA_PL_malloc(sizeof(QXA_BS_Record)));
        if (r == nullptr) return QXA_ERR_NO_MEMORY;
        QXA_CORE_Context_setBootContext(r);
    }
    memset(r, 0, sizeof *r);
    if (callbacks != nullptr) {
        r->getPin = callbacks->getPin;
        r->getNss = callbacks->getNss;
        // The trigger's record declares the address type as a number; the application gives it
        // as a text, which is what the AddrType leaf stores.
        r->getAddrType = reinterpret_cast<QXA_BSGetAddrTypeTextFunc>(callbacks->getAddrType);
    }
    r->context = context;
    return QXA_ERR_OK;
}

uint16_t TDM_TRG_getPin(void) {
    QXA_BS_Record *r = record();
    if (r == nullptr || r->getPin == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    return r->getPin(r->context);
}

uint16_t TDM_TRG_getNss(uint8_t *buffer, uint32_t capacity, uint32_t *length) {
    QXA_BS_Record *r = record();
    if (r == nullptr || r->getNss == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    return r->getNss(buffer, capacity, length, r->context);
}

uint16_t TDM_TRG_getAddrType(const char *address, const char **type) {
    QXA_BS_Record *r = record();
    if (r == nullptr || r->getAddrType == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    return r->getAddrType(address, type, r->context);
}

uint16_t TRG_authBootstrap(int32_t securityType, const char *mac, const uint8_t *message,
                           uint32_t messageLength) {
    BootInfo b;
    memset(&b, 0, sizeof b);
    const uint16_t r = authenticate(securityType, mac, message, messageLength, &b);
    QXA_PL_wipe(&b, sizeof b);
    return r;
}

void TRG_dumpHex(const char *name, const uint8_t *bytes, uint32_t length) {
    dump(name, bytes, length, true);
}

void TRG_dumpTxt(const char *name, const uint8_t *bytes, uint32_t length) {
    dump(name, bytes, length, false);
}

}  // extern "C"
