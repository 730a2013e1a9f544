/*
 * Large objects (sess_largeobj.h): the chunks of a value that the server sends over several
 * messages, streamed into the tree or collected in memory, with "b64" text decoded whole quartets
 * at a time.
 *
 * A base64 object announces its decoded size (Size / 4 * 3) to the tree. Padding is only known at
 * the last chunk: the store that completes the object then carries the smaller total, so the
 * leaf's final length is the number of bytes decoded, never a size the data did not reach.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_largeobj.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_uialert.h"
#include "dm/sdk/source/engine/tdm/tdm_base64.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {
// Chunks enter through SESS_handleLargeObject: an item flagged as having more data starts an
// object, later items append to it, and the first one without the flag completes it. The object
// lives in the session's lo fields, where a nonzero loCmdType means one is pending and a non-null
// loBuffer means memory is used instead of the tree. SESS_validateCmd decides whether a command
// may continue the object, so it belongs before the item handling. A result of 0 leaves the item
// for normal processing, while SESS_ERR_ITEM_STATUS_SET means its status is already decided. A
// failed chunk cancels the object.
constexpr uint16_t kNoDirectStorage = TREE_ERR_LO_MISMATCH;
// SyncML status codes, placed in an item's statusCode and not used as function results.
constexpr uint32_t kStatusOk = 200;
constexpr uint32_t kStatusChunkAccepted = 213;
constexpr uint32_t kStatusTooLarge = 413;
constexpr uint32_t kStatusSizeMismatch = 424;
constexpr uint32_t kStatusFailed = 500;

#define LO_DEBUG(...) TDM_DEBUG_LINE(SESS_DEBUG_AREA_STEPS, __VA_ARGS__)

// For callers that need a running session. SESS_isLargeObjectPending and cancelLargeObject fetch
// the session themselves because they accept having none.
SESS_SessionData *sessionData() {
    SESS_SessionData *s = SESS_Context_getSessionData();
    QXA_ASSERT(s != nullptr);
    return s;
}

bool textIs(const char *text, const char *expected) {
    return text != nullptr && strcmp(text, expected) == 0;
}

// Sets the item's status and answers that it is set.
uint16_t itemStatus(SESS_Item *item, uint32_t code) {
    item->statusCode = code;
    return SESS_ERR_ITEM_STATUS_SET;
}

// Forgets the pointers without freeing them. Meta, target and buffer must have been released or
// handed over before, or they are lost.
void clearState(SESS_SessionData *s) {
    s->loCmdType = 0;
    s->loMeta = nullptr;
    s->loTargetUri = nullptr;
    s->loBuffer = nullptr;
    s->loStored = 0;
    s->loTotal = 0;
    s->loBase64 = 0;
    s->loPending = 0;
    memset(s->loPendingChars, 0, sizeof s->loPendingChars);
}

/*
 * Puts decoded or plain bytes at the stored offset: into the buffer, or into the tree. The tree
 * was prepared with `prepared` bytes; the store that ends the object at a smaller final total
 * (base64 padding) announces that total, so that the tree completes the leaf there.
 */
uint16_t putBytes(SESS_SessionData *s, SESS_Item *item, const uint8_t *bytes, uint32_t length,
                  uint32_t prepared, bool last) {
    if (length == 0) return 0;
    if (s->loBuffer != nullptr) {
        // There is no bounds check here: callers have already made sure that the bytes fit between
        // loStored and loTotal.
        memcpy(s->loBuffer + s->loStored, bytes, length);
        s->loStored += length;
        return 0;
    }
    // Example with Size 8, so prepared is 6: "QUJD" stores 3 bytes and announces 6. The last chunk
    // "RA==" lowers loTotal to 4 and decodes to 1 byte; 3 + 1 equals 4, so this store announces 4.
    const uint32_t total = last && s->loStored + length == s->loTotal ? s->loTotal : prepared;
    const SESS_Meta *meta = s->loMeta;
    const uint16_t r = TMAN_loStoreData(
        s->loTargetUri, s->loStored, bytes, length, total, meta != nullptr ? meta->format : nullptr,
        meta != nullptr ? meta->type : nullptr, static_cast<int32_t>(s->loCmdType));
    // The tree's own error code goes only to the log; the item reports 500.
    if (r != 0) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_CORE_SESS, "LARGE OBJECT: Store data failed (0x%x)\n", r);
        return itemStatus(item, kStatusFailed);
    }
    s->loStored += length;
    return 0;
}

// Decodes whole quartets of text in place and stores the bytes.
uint16_t decodeAndStoreLargeObjectData(SESS_SessionData *s, SESS_Item *item, char *text,
                                       uint32_t length, uint32_t prepared, bool last) {
    if (length == 0) return 0;
    uint32_t decoded = 0;
    // Measured against the total after padding was taken off, so the decoder cannot write past the
    // object's end. The comparison first keeps the unsigned subtraction from wrapping.
    const uint32_t room = s->loTotal > s->loStored ? s->loTotal - s->loStored : 0;
    if (s->loBuffer != nullptr) {
        if (TDM_b64Decode(text, length, s->loBuffer + s->loStored, &decoded, room) != 0) {
            LO_DEBUG("LARGE OBJECT: Pending B64 decode failed\n");
            return itemStatus(item, kStatusFailed);
        }
        s->loStored += decoded;
        return 0;
    }
    // Decoding over its own input works because each four characters read give at most three
    // bytes. The item's text is destroyed by it.
    auto *bytes = reinterpret_cast<uint8_t *>(text);
    if (TDM_b64Decode(text, length, bytes, &decoded, room) != 0) {
        LO_DEBUG("LARGE OBJECT: Pending B64 decode failed\n");
        return itemStatus(item, kStatusFailed);
    }
    return putBytes(s, item, bytes, decoded, prepared, last);
}

// Only logs and sets 424; releasing the object is left to the caller. For base64 the logged length
// counts characters, not decoded bytes.
uint16_t overflow(SESS_SessionData *s, SESS_Item *item, uint32_t length) {
    QXA_LOG_ERROR(E_QXA_COMPONENT_CORE_SESS, "LARGE OBJECT: Data overflow (%d+%d>%d)\n",
                  static_cast<int>(s->loStored), static_cast<int>(length),
                  static_cast<int>(s->loTotal));
    return itemStatus(item, kStatusSizeMismatch);
}

uint16_t storeBase64(SESS_SessionData *s, SESS_Item *item) {
    char *text = reinterpret_cast<char *>(item->data->data);
    uint32_t length = item->data->length;
    // The text must not be empty, since its last character is read below;
    // SESS_storeLargeObjectData filters empty chunks out.
    const bool last = (item->flags & SESS_ITEM_MORE_DATA) == 0;
    // Taken before padding lowers loTotal, because the tree was prepared with the full size.
    const uint32_t prepared = s->loTotal;

    // Only whole quartets count: 2 held characters plus 7 new ones make 9, hence 2 quartets and 6
    // bytes, with 1 character left over. Padding is counted as full bytes, so the test has to run
    // before the total is lowered. 64 bits keep the sum from wrapping.
    const uint64_t decodedSize = (static_cast<uint64_t>(s->loPending) + length) / 4 * 3;
    if (s->loStored + decodedSize > s->loTotal) return overflow(s, item, length);

    if (last && text[length - 1] == '=') {
        // Padding lowers the total: one '=' by one byte, "==" by two.
        uint32_t padding = 1;
        // The two '=' may arrive in different chunks. With "RA=" held and a last chunk of "=", the
        // character before it is found among the held ones, and the padding is 2.
        const char before = length >= 2        ? text[length - 2]
                            : s->loPending > 0 ? s->loPendingChars[s->loPending - 1]
                                               : '\0';
        if (before == '=') padding = 2;
        s->loTotal = s->loTotal >= padding ? s->loTotal - padding : 0;
    }

    if (s->loPending > 0) {
        const uint32_t missing = 4 - s->loPending;
        // A chunk too short to fill the quartet is merely added to the held characters, which
        // therefore never exceed three; nothing is stored.
        if (length < missing) {
            memcpy(s->loPendingChars + s->loPending, text, length);
            s->loPending += length;
            return 0;
        }
        char quartet[4];
        memcpy(quartet, s->loPendingChars, s->loPending);
        memcpy(quartet + s->loPending, text, missing);
        text += missing;
        length -= missing;
        s->loPending = 0;
        uint8_t bytes[3];
        uint32_t decoded = 0;
        const uint32_t room = s->loTotal > s->loStored ? s->loTotal - s->loStored : 0;
        // A quartet yielding fewer than three bytes contains padding, which may only stand at the
        // end of the text. More characters after it make the data invalid.
        const bool more = length > 0;
        // The room is capped at 3 because that is the size of the local array.
        if (TDM_b64Decode(quartet, 4, bytes, &decoded, room < 3 ? room : 3) != 0 ||
            (decoded < 3 && more)) {
            LO_DEBUG("LARGE OBJECT: Pending B64 decode and store failed\n");
            return itemStatus(item, kStatusFailed);
        }
        const uint16_t r = putBytes(s, item, bytes, decoded, prepared, last);
        if (r != 0) return r;
    }

    // The held characters are used up by now, so the remainder can be written from the start of
    // the array. Seven characters leave 3 to hold and 4 to decode.
    const uint32_t keep = length % 4;
    if (keep > 0) {
        memcpy(s->loPendingChars, text + length - keep, keep);
        s->loPending = keep;
        length -= keep;
    }
    if (decodeAndStoreLargeObjectData(s, item, text, length, prepared, last) != 0) {
        return itemStatus(item, kStatusFailed);
    }

    // Unpadded quartets give three bytes each, so any other count means that padding appeared
    // before the last chunk.
    if (!last && s->loStored % 3 != 0) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_CORE_SESS,
                      "LARGE OBJECT: B64 decoded data not multiple of 3 (%d)\n",
                      static_cast<int>(s->loStored));
        return itemStatus(item, kStatusFailed);
    }
    if (last && s->loPending != 0) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_CORE_SESS,
                      "LARGE OBJECT: B64 data pending after last chunk (%d)\n",
                      static_cast<int>(s->loPending));
        return itemStatus(item, kStatusFailed);
    }
    return 0;
}

// Starts a new object with the item as its first chunk.
uint16_t startObject(SESS_SessionData *s, SESS_Cmd *cmd, SESS_Item *item) {
    LO_DEBUG("LARGE OBJECT: Start of new large object\n");
    // The size is needed up front, since the tree or the buffer is prepared for the whole value
    // before the first byte is stored.
    if (item->meta == nullptr || item->meta->size == 0) {
        LO_DEBUG("LARGE OBJECT: Size not specified\n");
        return itemStatus(item, kStatusSizeMismatch);
    }
    SESS_Meta meta;
    SESS_combineMeta(&meta, cmd->meta, item->meta);
    uint32_t total = item->meta->size;
    bool base64 = false;
    if (textIs(meta.format, "b64")) {
        // Size counts encoded characters here: 8 become 6 bytes. A length that is no multiple of 4
        // cannot be complete base64. Dividing before multiplying keeps the result within 32 bits.
        if (total % 4 != 0) {
            LO_DEBUG("LARGE OBJECT: B64 encoded data not multiple of 4\n");
            return itemStatus(item, kStatusSizeMismatch);
        }
        total = total / 4 * 3;
        base64 = true;
        // The tree stores the decoded bytes: the Format text becomes "bin" where it stands.
        memcpy(meta.format, "bin", 3);
    }
    const uint32_t maxObjSize = QXA_Config_getIU32("maxobjsize");
    // The limit applies to the decoded size, not to the text as transferred.
    if (total > maxObjSize) {
        LO_DEBUG("LARGE OBJECT: Size too big (%d>%d)\n", static_cast<int>(total),
                 static_cast<int>(maxObjSize));
        return itemStatus(item, kStatusTooLarge);
    }

    const char *target = item->targetUri;
    // Other commands, empty targets and property addresses are collected in memory instead of
    // being streamed to a leaf.
    const bool direct = (cmd->type == SESS_CMD_ADD || cmd->type == SESS_CMD_REPLACE) &&
                        target != nullptr && target[0] != '\0' && SESS_isPropertyUri(target) == 0;
    char *targetCopy = nullptr;
    if (target != nullptr) {
        // Copied before the tree is told of the object, so running out of memory here leaves
        // nothing to abort.
        targetCopy = QXA_UTL_strdup(target);
        if (targetCopy == nullptr) return QXA_ERR_NO_MEMORY;
    }
    // Starting from this value sends every case that tries no direct start, such as an Add with
    // format "node", to the buffer. The tree can give the same answer itself.
    uint16_t r = kNoDirectStorage;
    if (direct && cmd->type == SESS_CMD_REPLACE) {
        r = TMAN_loReplaceStart(s->serverId, target, meta.type, meta.format, total);
    } else if (direct && !textIs(meta.format, "node")) {
        r = TMAN_loAddStart(s->serverId, target, meta.type, meta.format, total);
    }
    uint8_t *buffer = nullptr;
    if (r == kNoDirectStorage) {
        LO_DEBUG("LARGE OBJECT: Buffering data\n");
        buffer = static_cast<uint8_t *>(QXA_UTL_calloc(total));
        if (buffer == nullptr) r = QXA_ERR_NO_MEMORY;
    } else if (r != 0) {
        LO_DEBUG("LARGE OBJECT: Set up direct storage failed\n");
    }
    // kNoDirectStorage with a buffer in hand is no failure. Any other code is returned as it is,
    // without an item status.
    if (r != 0 && r != kNoDirectStorage) {
        QXA_PL_free(targetCopy);
        return r;
    }

    // Nothing is pending when an object starts, so no pointer is lost. loCmdType has to be set
    // before the first store, because cancelLargeObject does nothing while it is 0.
    clearState(s);
    s->loCmdType = cmd->type;
    s->loBuffer = buffer;
    s->loTotal = total;
    s->loBase64 = base64 ? 1 : 0;
    s->loTargetUri = targetCopy;
    s->loMeta = item->meta;
    // The state owns the meta from here on, so the item must not free it; finishObject gives it to
    // the last item.
    item->meta = nullptr;
    r = SESS_storeLargeObjectData(item);
    if (r != 0) {
        cancelLargeObject();
        return r;
    }
    LO_DEBUG("LARGE OBJECT: First chunk stored: %d received out of %d\n",
             static_cast<int>(s->loStored), static_cast<int>(s->loTotal));
    return itemStatus(item, kStatusChunkAccepted);
}

// The last chunk arrived: the object is complete, or short of its size.
uint16_t finishObject(SESS_SessionData *s, SESS_Item *item) {
    // loTotal already has the padding taken off, so equality means that every announced byte was
    // decoded.
    if (s->loStored != s->loTotal) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_CORE_SESS, "LARGE OBJECT: Data underflow (%d<%d)\n",
                      static_cast<int>(s->loStored), static_cast<int>(s->loTotal));
        cancelLargeObject();
        return itemStatus(item, kStatusSizeMismatch);
    }
    uint16_t result;
    if (s->loBuffer != nullptr) {
        LO_DEBUG("LARGE OBJECT: Buffer isn't NULL!\n");
        // The closing chunk may come without data, yet the item needs a holder for the collected
        // value.
        if (item->data == nullptr) {
            item->data = static_cast<SESS_Data *>(QXA_UTL_calloc(sizeof(SESS_Data)));
            if (item->data == nullptr) {
                cancelLargeObject();
                return QXA_ERR_NO_MEMORY;
            }
        }
        QXA_PL_free(item->data->data);
        // The buffer replaces the last chunk's own bytes, so the item now holds the whole value
        // and owns the memory. Result 0 lets the command go on with it, while the tree case
        // answers 200 because the value is already stored.
        item->data->data = s->loBuffer;
        item->data->length = s->loStored;
        result = 0;
    } else {
        LO_DEBUG("LARGE OBJECT: Buffer NULL\n");
        result = itemStatus(item, kStatusOk);
    }
    freeMeta(item->meta);
    item->meta = s->loMeta;
    // The size becomes the real byte count, which for base64 is smaller than the Size the server
    // sent.
    if (item->meta != nullptr) item->meta->size = s->loStored;
    if (s->loTargetUri != nullptr) {
        QXA_PL_free(item->targetUri);
        item->targetUri = s->loTargetUri;
    }
    // Buffer, meta and target now belong to the item, so the state only has to forget them.
    clearState(s);
    LO_DEBUG("LARGE OBJECT: Object complete\n");
    return result;
}

}  // namespace

extern "C" {

// An address counts as a property's when parseURI finds a query part in it; a null address does
// not.
int32_t SESS_isPropertyUri(const char *uri) {
    if (uri == nullptr) return 0;
    const char *query = nullptr;
    parseURI(uri, static_cast<uint32_t>(strlen(uri)), &query);
    return query != nullptr ? 1 : 0;
}

int32_t SESS_isLargeObjectPending(void) {
    SESS_SessionData *s = SESS_Context_getSessionData();
    return s != nullptr && s->loCmdType != 0 ? 1 : 0;
}

void cancelLargeObject(void) {
    SESS_SessionData *s = SESS_Context_getSessionData();
    // This makes the call repeatable: once the state is cleared, a second cancel does nothing.
    if (s == nullptr || s->loCmdType == 0) return;
    if (s->loBuffer != nullptr) {
        memset(s->loBuffer, 0, s->loTotal);
        QXA_PL_free(s->loBuffer);
    } else if (s->loTargetUri != nullptr) {
        // The abort has to match the start that was used. Only direct storage needs one, since the
        // tree knows nothing of a buffered object.
        if (s->loCmdType == SESS_CMD_REPLACE) {
            (void)TMAN_loReplaceAbort(s->loTargetUri);
        } else {
            (void)TMAN_loAddAbort(s->loTargetUri);
        }
    }
    freeMeta(s->loMeta);
    QXA_PL_free(s->loTargetUri);
    clearState(s);
    LO_DEBUG("LARGE OBJECT: Cancel reading large object\n");
}

uint16_t SESS_storeLargeObjectData(SESS_Item *item) {
    SESS_SessionData *s = sessionData();
    // An empty chunk is accepted and changes nothing, which lets a server end an object with an
    // item that carries no data.
    if (item->data == nullptr || item->data->length == 0 || item->data->data == nullptr) return 0;
    if (s->loBase64 != 0) return storeBase64(s, item);
    const uint32_t length = item->data->length;
    if (static_cast<uint64_t>(s->loStored) + length > s->loTotal) {
        return overflow(s, item, length);
    }
    // Plain data has no padding, so the prepared size is already the final one and the last chunk
    // needs no special total.
    return putBytes(s, item, item->data->data, length, s->loTotal, false);
}

uint16_t SESS_handleLargeObject(SESS_Cmd *cmd, SESS_Item *item) {
    LO_DEBUG("SESS_handleLargeObject >>\n");
    SESS_SessionData *s = sessionData();
    // A chunk continues the object only as the first item of its command. A later item means the
    // object was left unfinished, so the server is alerted; SESS_alertNoEndOfData also cancels it,
    // and this item is then treated as a new one.
    if (s->loCmdType != 0 && item != cmd->items) {
        LO_DEBUG("LARGE OBJECT: Item following chunk item\n");
        const SESS_VTable *vt = SESS_Context_getVTable();
        const uint16_t r = vt != nullptr && vt->alertNoEndOfData != nullptr
                               ? vt->alertNoEndOfData()
                               : SESS_alertNoEndOfData();
        if (r != 0) return r;
    }
    // Command type and target are not compared here; SESS_validateCmd does that.
    if (s->loCmdType != 0) {
        uint16_t r = SESS_storeLargeObjectData(item);
        if (r != 0) {
            cancelLargeObject();
            return r;
        }
        if ((item->flags & SESS_ITEM_MORE_DATA) != 0) {
            LO_DEBUG("LARGE OBJECT: Chunk stored: %d received out of %d\n",
                     static_cast<int>(s->loStored), static_cast<int>(s->loTotal));
            return itemStatus(item, kStatusChunkAccepted);
        }
        return finishObject(s, item);
    }
    // An ordinary item with nothing pending is no concern of this code.
    if ((item->flags & SESS_ITEM_MORE_DATA) == 0) return 0;
    return startObject(s, cmd, item);
}

uint16_t SESS_validateCmd(SESS_Cmd *cmd) {
    SESS_SessionData *s = sessionData();
    if (s->loCmdType == 0) return 0;
    // An object spans messages, so message frames and statuses may come between its chunks without
    // breaking it.
    switch (cmd->type) {
        case SESS_CMD_START_MESSAGE:
        case SESS_CMD_END_MESSAGE:
        case SESS_CMD_STATUS:
            return 0;
        default:
            break;
    }
    // The same command type continues the object when its first item names the same target or
    // none. If the object itself has no target, an item that names one is a mismatch.
    if (cmd->type == s->loCmdType) {
        const char *target = cmd->items != nullptr ? cmd->items->targetUri : nullptr;
        if (target == nullptr || textIs(s->loTargetUri, target)) return 0;
    }
    LO_DEBUG("LARGE OBJECT: Command or item mismatch\n");
    const SESS_VTable *vt = SESS_Context_getVTable();
    return vt != nullptr && vt->alertNoEndOfData != nullptr ? vt->alertNoEndOfData()
                                                            : SESS_alertNoEndOfData();
}

uint16_t SESS_alertNoEndOfData(void) {
    SESS_SessionData *s = sessionData();
    LO_DEBUG("LARGE OBJECT: Create alert 1225 - no end of data\n");
    auto *alert = static_cast<SESS_Cmd *>(QXA_UTL_calloc(sizeof(SESS_Cmd)));
    char *target = nullptr;
    if (alert != nullptr && s->loTargetUri != nullptr) {
        // The alert needs its own copy because cancelLargeObject frees the original below.
        target = QXA_UTL_strdup(s->loTargetUri);
        if (target == nullptr) {
            QXA_PL_free(alert);
            alert = nullptr;
        }
    }
    // Both allocation failures meet here, and the object is cancelled even though no alert can be
    // sent.
    if (alert == nullptr) {
        cancelLargeObject();
        return QXA_ERR_NO_MEMORY;
    }
    alert->type = SESS_CMD_ALERT;
    alert->u.word = SESS_ALERT_NO_END_OF_DATA;
    alert->msgId = s->serverMsgId;
    alert->extra1 = target;
    // Put at the head, so the alert goes ahead of the results already waiting in the queue.
    SESS_queueAddHead(&SESS_Context_getQueues()->result, alert);
    cancelLargeObject();
    return 0;
}

}  // extern "C"
