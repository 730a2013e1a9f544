/*
 * The NIA store over persistent data, and the NIA context (see qxa_nia.h).
 *
 * The index is read into a 100-byte buffer, changed and written back under g_storeLock, which
 * every store operation holds from its first read to its last write. Numbers are parsed strictly;
 * an index that holds anything else is treated as corrupt (0x6402) rather than guessed at.
 */
#include "dm/sdk/source/engine/core/qxa_nia.h"

#include <mutex>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_persistent.h"
#include "dm/sdk/source/engine/core/qxa_wsp.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Keeps received notifications in the registry until they have been dispatched, and hands the
// application's NIA callback from the trigger to the session engine. An add writes the
// notification's bytes under a new number before listing that number in the index, and a removal
// shortens the index before deleting keys, so both orders keep a listed number from lacking its
// data. The public functions take the lock and then call the helpers above them, which take no
// lock and rely on the caller for it. The context is separate from the store: it lives in a slot
// of the core context, is set at dequeue and is freed by the call that delivers the notification.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_NIA;
constexpr const char *kIndexName = "index";
constexpr const char *kBufferName = "buffer";
// The 99 characters plus the NUL, 100 bytes. Counting up from 1, that is room for the numbers 1 to
// 36: 17 characters for "1,...,9" and 3 for each of the next 27 make 98, and ",37" would bring it
// to 101.
constexpr uint32_t kIndexBufferSize = QXA_NIA_INDEX_MAX + 1;
// The largest uint32_t, 4294967295, has ten digits; the eleventh byte is the NUL.
constexpr uint32_t kNumberBufferSize = 11;

std::mutex g_storeLock;

// A handle on the store's key (sub-key null) or on one NIA's key, closed at scope end.
class Handle {
  public:
    explicit Handle(const char *subKey) {
        // On failure init leaves handle_ null, so the destructor has nothing to free. Callers must
        // check result() before they use get().
        result_ = QXA_PersistentData_init(&handle_, QXA_NIA_KEY, subKey);
    }
    ~Handle() { QXA_PersistentData_term(&handle_); }
    // A copy would free the same handle a second time in its destructor.
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    uint16_t result() const { return result_; }
    QXA_PersistentData *get() const { return handle_; }

  private:
    QXA_PersistentData *handle_ = nullptr;
    uint16_t result_;
};

// Succeeds only when the whole text was consumed as a decimal number, so "12x" and an empty token
// are both refused. After a false return, number is not to be used.
bool parseNumber(const char *text, uint32_t &number) {
    if (text == nullptr || *text == '\0') return false;
    bool whole = false;
    number = QXA_PL_atoIU32(text, 10, &whole);
    return whole;
}

// The stored numbers, in index order: 0; 0x6402 when the index cannot be read or is corrupt.
uint16_t getIndex(std::vector<uint32_t> &numbers) {
    QXA_LOG_VERBOSE(kLog, "QXA_NIA_PS_getIndex\n");
    numbers.clear();
    Handle store(nullptr);
    if (store.result() != QXA_ERR_OK) return store.result();
    uint32_t size = 0;
    // Asks for the size alone by passing no buffer. An absent value and any other registry failure
    // both come back as 0x6402, so a failed query cannot be told from a store that was never
    // written, and both count as empty.
    uint16_t result = QXA_PersistentData_readString(store.get(), kIndexName, nullptr, &size);
    if (result != QXA_ERR_OK || size == 0) return QXA_ERR_OK;  // no index: nothing stored
    // The size includes the NUL, so exactly 100 still fits. Anything longer was not written by
    // formatIndex and is refused before the second read.
    if (size > kIndexBufferSize) return QXA_ERR_STORAGE;
    char index[kIndexBufferSize] = {};
    // The first call replaced size with the value's length, so it is set back to the buffer's
    // capacity.
    size = kIndexBufferSize;
    result = QXA_PersistentData_readString(store.get(), kIndexName, index, &size);
    if (result != QXA_ERR_OK) return result;
    uint32_t position = 0;
    const uint32_t length = static_cast<uint32_t>(QXA_PL_strlen(index));
    // A trailing comma has to be caught here: for "3,4," the loop would end after the 4 and never
    // see the empty token behind it. An empty token in the middle, as in "3,,4", is refused by
    // parseNumber.
    if (length > 0 && index[length - 1] == ',') {
        QXA_LOG_ERROR(kLog, "NIA index is corrupt: '%s'\n", index);
        return QXA_ERR_STORAGE;
    }
    while (position < length) {
        char token[kNumberBufferSize] = {};
        const uint32_t start = position;
        (void)QXA_UTL_utf8getNextSubstr(index, ',', &position, token, sizeof token);
        uint32_t number = 0;
        // A token cut to the buffer is longer than any number we write.
        if (position - start > kNumberBufferSize || !parseNumber(token, number)) {
            QXA_LOG_ERROR(kLog, "NIA index is corrupt: '%s'\n", index);
            return QXA_ERR_STORAGE;
        }
        numbers.push_back(number);
    }
    return QXA_ERR_OK;
}

// Joins the numbers with commas; false when the text would pass the index's room.
bool formatIndex(const std::vector<uint32_t> &numbers, std::string &text) {
    text.clear();
    for (uint32_t n : numbers) {
        // The separator goes before every number but the first, which gives "3,4,5" without the
        // trailing comma that getIndex rejects. An empty list gives an empty text.
        if (!text.empty()) text += ',';
        text += std::to_string(n);
    }
    return text.size() <= QXA_NIA_INDEX_MAX;
}

uint16_t writeIndex(const std::vector<uint32_t> &numbers) {
    std::string text;
    // The text is checked before the registry is touched, so a list that is too long leaves the
    // stored index as it was.
    if (!formatIndex(numbers, text)) return QXA_ERR_STORAGE;
    Handle store(nullptr);
    if (store.result() != QXA_ERR_OK) return store.result();
    return QXA_PersistentData_writeString(store.get(), kIndexName, text.c_str());
}

uint16_t removeKey(uint32_t number) {
    QXA_LOG_VERBOSE(kLog, "QXA_NIA_PS_removeKeyFromPs: %u\n", static_cast<unsigned>(number));
    // The temporary string lives until the end of this declaration, which is long enough because
    // init joins it into a key path of its own.
    Handle nia(std::to_string(number).c_str());
    if (nia.result() != QXA_ERR_OK) return nia.result();
    return QXA_PersistentData_deleteKey(nia.get());
}

// Cuts every number up to and including n from the index, then deletes their keys.
uint16_t removeUpTo(uint32_t n) {
    std::vector<uint32_t> numbers;
    uint16_t result = getIndex(numbers);
    if (result != QXA_ERR_OK || numbers.empty()) return result;
    QXA_LOG_VERBOSE(kLog, "QXA_NIA_PS_removeFromIndex: %u\n", static_cast<unsigned>(n));
    size_t cut = 0;
    while (cut < numbers.size() && numbers[cut] <= n) ++cut;
    std::vector<uint32_t> kept(numbers.begin() + static_cast<long>(cut), numbers.end());
    // The shorter index goes first. If this write fails, no key has been deleted; if the process
    // stops after it, keys may be left over that no index names, but no listed number has lost its
    // data.
    result = writeIndex(kept);
    if (result != QXA_ERR_OK) return result;
    for (size_t i = 0; i < cut; ++i) {
        uint16_t removed = removeKey(numbers[i]);
        // A key that cannot be deleted does not stop the others from going; the first error is the
        // one returned.
        if (result == QXA_ERR_OK) result = removed;
    }
    return result;
}

// Reads in two steps: a call without a buffer gives the byte count, and a second one fills a
// buffer of that size. *record is set only on success, and the caller then owns it; on failure
// everything allocated here is freed.
uint16_t readNia(uint32_t number, TRG_Data **record) {
    *record = nullptr;
    auto *r = static_cast<TRG_Data *>(QXA_PL_malloc(sizeof(TRG_Data)));
    if (r == nullptr) return QXA_ERR_NO_MEMORY;
    *r = TRG_Data{};
    Handle nia(std::to_string(number).c_str());
    uint16_t result = nia.result();
    uint32_t length = 0;
    if (result == QXA_ERR_OK)
        result = QXA_PersistentData_readBin(nia.get(), kBufferName, nullptr, &length);
    if (result == QXA_ERR_OK) {
        // At least one byte is asked for, because a zero-size allocation may give null, which
        // would look like a lack of memory and would turn the second readBin into another size
        // query.
        r->data = static_cast<uint8_t *>(QXA_PL_malloc(length > 0 ? length : 1));
        if (r->data == nullptr) result = QXA_ERR_NO_MEMORY;
    }
    if (result == QXA_ERR_OK)
        result = QXA_PersistentData_readBin(nia.get(), kBufferName, r->data, &length);
    if (result != QXA_ERR_OK) {
        QXA_MQ_destroyTrgData(&r);
        return result;
    }
    r->type = TDM_TRG_INIT_DM_SERVER;
    r->dataLength = length;
    r->niaNumber = static_cast<int32_t>(number);
    *record = r;
    return QXA_ERR_OK;
}

QXA_NIA_Context *niaContext() {
    return static_cast<QXA_NIA_Context *>(QXA_CORE_Context_getNIAContext());
}

}  // namespace

extern "C" {

uint16_t QXA_NIA_init(void) { return QXA_ERR_OK; }

void QXA_NIA_term(void) {
    // Only the small context block is freed. The session context it points to is not, since the
    // scheduler has also installed it as the DM session context.
    QXA_PL_free(niaContext());
    QXA_CORE_Context_setNIAContext(nullptr);
}

uint16_t QXA_NIA_setContext(QXA_NIACallback callback, QXA_SessionContext *sessionContext) {
    // The slot for the NIA context is part of the core context, so without one there is nowhere to
    // keep it.
    if (QXA_CORE_Context_get() == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_NIA_Context *c = niaContext();
    if (c == nullptr) {
        c = static_cast<QXA_NIA_Context *>(QXA_PL_malloc(sizeof(QXA_NIA_Context)));
        if (c == nullptr) return QXA_ERR_NO_MEMORY;
        QXA_CORE_Context_setNIAContext(c);
    }
    // Both fields are assigned on every successful call, so a reused block keeps nothing from an
    // earlier NIA and a new one needs no clearing.
    c->callback = callback;
    c->sessionContext = sessionContext;
    return QXA_ERR_OK;
}

uint16_t TDM_TRG_setNotificationData(const TDM_TRG_NotificationData *notification) {
    QXA_NIA_Context *c = niaContext();
    if (c == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = QXA_ERR_FAILURE;
    if (c->callback != nullptr && notification != nullptr) {
        result = c->callback(notification->uiMode, notification->version, notification->body,
                             notification->bodyLength, c->sessionContext);
    }
    // Freed only after the callback, which still needs the stored session context. Each context
    // therefore serves one notification: a second call without a new setContext finds none and
    // returns 0x11.
    QXA_NIA_term();
    return result;
}

uint16_t QXA_NIA_PS_addNIA(TRG_Data *record) {
    if (record == nullptr) return QXA_ERR_NO_CONTEXT;
    std::lock_guard<std::mutex> guard(g_storeLock);
    std::vector<uint32_t> numbers;
    uint16_t result = getIndex(numbers);
    if (result != QXA_ERR_OK) return result;
    // One more would wrap to 0 and break the ascending order that removeUpTo relies on.
    if (!numbers.empty() && numbers.back() == UINT32_MAX) return QXA_ERR_STORAGE;
    const uint32_t number = numbers.empty() ? 1 : numbers.back() + 1;
    numbers.push_back(number);
    std::string text;
    // Checked before anything is written, so a full index refuses the NIA without leaving a key
    // behind.
    if (!formatIndex(numbers, text)) {
        QXA_LOG_ERROR(kLog, "NIA index is full: NIA %u refused\n", static_cast<unsigned>(number));
        return QXA_ERR_STORAGE;
    }
    {
        // The inner block closes this handle before the index is written or the key is removed
        // again.
        Handle nia(std::to_string(number).c_str());
        result = nia.result();
        if (result == QXA_ERR_OK) {
            // writeBin refuses null bytes, so a trigger without data is stored as zero bytes from
            // a valid pointer.
            static const uint8_t kEmpty[1] = {0};
            result = QXA_PersistentData_writeBin(nia.get(), kBufferName,
                                                 record->data != nullptr ? record->data : kEmpty,
                                                 record->data != nullptr ? record->dataLength : 0);
        }
    }
    bool indexWritten = false;
    if (result == QXA_ERR_OK) {
        result = writeIndex(numbers);
        indexWritten = true;
    }
    if (result != QXA_ERR_OK) {
        // A failed write may still have changed the index in memory: put the old one back before
        // the new NIA's key goes, so that no listed number lacks its key.
        if (indexWritten) {
            numbers.pop_back();
            (void)writeIndex(numbers);
        }
        (void)removeKey(number);
        return result;
    }
    // Set only once both the key and the index are written; the scheduler later uses this number
    // to remove the NIA.
    record->niaNumber = static_cast<int32_t>(number);
    return QXA_ERR_OK;
}

uint16_t QXA_NIA_PS_addNiaToPS(const uint8_t *data, uint32_t length) {
    TRG_Data record = {};
    record.type = TDM_TRG_INIT_DM_SERVER;
    const uint8_t *body = nullptr;
    const uint16_t refused = QXA_WSP_pushBody(data, length, &body, &record.dataLength);
    if (refused != QXA_ERR_OK) return refused;
    // The const is cast away only to fit the field's type; addNIA reads the bytes and does not
    // change them. The number it assigns goes into this local record and is not handed to the
    // caller.
    record.data = const_cast<uint8_t *>(body);
    return QXA_NIA_PS_addNIA(&record);
}

uint16_t QXA_NIA_PS_readNIA(const char *numberText, TRG_Data **record) {
    if (record == nullptr) return QXA_ERR_NO_CONTEXT;
    *record = nullptr;
    uint32_t number = 0;
    // Parsed before the lock is taken, since the text has nothing to do with the store. The index
    // is not consulted: the number's own key is read directly.
    if (!parseNumber(numberText, number)) return QXA_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> guard(g_storeLock);
    return readNia(number, record);
}

uint16_t QXA_NIA_PS_readNIAArray(QXA_UTL_DynArray **records) {
    if (records == nullptr) return QXA_ERR_NO_CONTEXT;
    *records = QXA_UTL_DynArray_create();
    if (*records == nullptr) return QXA_ERR_NO_MEMORY;
    std::lock_guard<std::mutex> guard(g_storeLock);
    std::vector<uint32_t> numbers;
    // When the index cannot be read the loop does not run, and *records still holds an empty array
    // that the caller has to free.
    uint16_t result = getIndex(numbers);
    for (size_t i = 0; result == QXA_ERR_OK && i < numbers.size(); ++i) {
        QXA_LOG_TRACE(kLog, "reading NIA index: %u from perssistent storage\n",
                      static_cast<unsigned>(numbers[i]));
        TRG_Data *record = nullptr;
        uint16_t read = readNia(numbers[i], &record);
        // A missing or damaged NIA must not hide the ones after it, so these results move on to
        // the next number. Any other failure becomes the result and ends the loop.
        if (read == QXA_ERR_NO_MEMORY || read == QXA_ERR_STORAGE || read == QXA_ERR_INVALID_ARG) {
            continue;  // skipped
        }
        result = read;
        if (read == QXA_ERR_OK && QXA_UTL_DynArray_appendItem(*records, record) < 0) {
            // The array did not take the record, so it still belongs to this function.
            QXA_MQ_destroyTrgData(&record);
        }
    }
    return result;
}

uint16_t QXA_NIA_PS_getFrontNiaFromPS(TRG_Data **record) {
    if (record == nullptr) return QXA_ERR_NO_CONTEXT;
    *record = nullptr;
    std::lock_guard<std::mutex> guard(g_storeLock);
    std::vector<uint32_t> numbers;
    uint16_t result = getIndex(numbers);
    if (result != QXA_ERR_OK) return result;
    if (numbers.empty()) return QXA_ERR_NO_CONTEXT;
    // Numbers ascend, so the first one listed is the oldest.
    return readNia(numbers.front(), record);
}

uint16_t QXA_NIA_PS_removeFromPs(int32_t niaNumber) {
    if (niaNumber < 0) return QXA_ERR_OK;  // older than any stored NIA
    std::lock_guard<std::mutex> guard(g_storeLock);
    return removeUpTo(static_cast<uint32_t>(niaNumber));
}

uint16_t QXA_NIA_PS_removeAllNias(void) {
    std::lock_guard<std::mutex> guard(g_storeLock);
    // No stored number exceeds UINT32_MAX, so the cut covers the whole index and an empty text is
    // written back. The next NIA then gets number 1 again.
    return removeUpTo(UINT32_MAX);
}

}  // extern "C"
