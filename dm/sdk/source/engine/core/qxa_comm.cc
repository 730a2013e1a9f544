/*
 * The comm context: HTTP parameter blocks, header observers and the connection-retry callback
 * (see qxa_comm.h).
 */
#include "dm/sdk/source/engine/core/qxa_comm.h"

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/tdm/tdm_base64.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/mutex.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Keeps the engine's connection settings in two parameter blocks, one for DM sessions and one for
// downloads, beside a single connection-retry callback. QXA_Comm_init hangs the context in the
// core context's comm slot, and the accessors look it up there on each call, so they yield null
// before init and after term. The public setters hand a block and a member pointer to a few shared
// helpers, which change the field under the core mutex. The blocks own their texts and observer
// entries until QXA_Comm_term frees them, so a block pointer must not be kept past that call.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_COMM;
constexpr const char *kUserAgentFormat = "Tallgrass Software Skyreach(TM) %s";

QXA_CommContext *comm() {
    return static_cast<QXA_CommContext *>(QXA_CORE_Context_getCommContext());
}
// Null covers two cases that callers treat alike: there is no comm context, or QXA_Comm_init ran
// out of memory before this block was made.
QXA_CommParams *dmParams() { return comm() != nullptr ? comm()->dmParams : nullptr; }
QXA_CommParams *dlParams() { return comm() != nullptr ? comm()->dlParams : nullptr; }

// Holds the engine core mutex for a scope (nothing without one).
class CoreLock {
  public:
    // Keeps the handle it locked, so the destructor unlocks that very mutex and does not look it
    // up again. Without a core context or mutex the handle is null and the scope runs unlocked.
    CoreLock() : mutex_(QXA_CORE_Mutex_getLocked_Impl()) {}
    ~CoreLock() {
        if (mutex_ != nullptr) QXA_UTL_Mutex_unlock(mutex_);
    }
    // A copy would unlock the same mutex a second time at the end of its own scope.
    CoreLock(const CoreLock &) = delete;
    CoreLock &operator=(const CoreLock &) = delete;

  private:
    QXA_UTL_Mutex *mutex_;
};

// The text must not be null. The terminating zero is copied too, so "abc" takes 4 bytes; the
// caller owns the copy and gets null when memory runs out.
char *copyText(const char *text) {
    size_t length = QXA_PL_strlen(text);
    char *copy = static_cast<char *>(QXA_PL_malloc(length + 1));
    if (copy != nullptr) QXA_PL_memcpy(copy, text, length + 1);
    return copy;
}

// Frees a text that may hold a secret, zeroing it first.
void wipeAndFree(char *&text) {
    // The length is taken from the text itself, so the wipe covers the characters up to the
    // terminating zero. The pointer comes in by reference and ends as null, which makes a second
    // call on the same field harmless.
    if (text != nullptr) {
        QXA_PL_wipeFree(text, QXA_PL_strlen(text));
    }
    text = nullptr;
}

// A null pointer must not reach a %s conversion, so the log helpers pass their texts through here.
const char *shown(const char *text) { return text != nullptr ? text : "[null]"; }

// The member pointer picks the field, so one body serves the User-Agent and proxy of either block.
// name is used for the log lines alone.
uint16_t setText(const char *name, QXA_CommParams *params, char *QXA_CommParams::*field,
                 const char *text) {
    QXA_LOG_VERBOSE(kLog, "+%s\n", name);
    CoreLock lock;
    uint16_t result = QXA_ERR_OK;
    if (params == nullptr) {
        result = QXA_ERR_NOT_HANDLED;
    } else {
        // The old text goes before the new one is copied, so the argument must not be the field's
        // own text, such as the pointer a getter returned. A failed copy therefore leaves the
        // field null and does not bring the old value back.
        QXA_PL_free(params->*field);
        params->*field = nullptr;
        if (text != nullptr) {
            params->*field = copyText(text);
            if (params->*field == nullptr) result = QXA_ERR_NO_MEMORY;
        }
    }
    // The field is read back while the mutex is still held, so another setter cannot free the text
    // during the logging.
    QXA_LOG_VERBOSE(kLog, "-%s: %s (0x%x)\n", name,
                    params != nullptr ? shown(params->*field) : "[null]", result);
    return result;
}

uint16_t setBoth(const char *name, int32_t QXA_CommParams::*field, int32_t value) {
    QXA_LOG_VERBOSE(kLog, "+%s\n", name);
    CoreLock lock;
    uint16_t result = QXA_ERR_NOT_HANDLED;
    // Both blocks are checked before either is written, so the two never end up with different
    // values: if one is missing, the other stays as it was.
    if (dmParams() != nullptr && dlParams() != nullptr) {
        dmParams()->*field = value;
        dlParams()->*field = value;
        result = QXA_ERR_OK;
    }
    QXA_LOG_VERBOSE(kLog, "-%s: %d (0x%x)\n", name, static_cast<int>(value), result);
    return result;
}

// The credential rule: wipe the old text, then store nothing (level 0) or the Base64 of
// "user:password" (level 1); the level stays only on success.
uint16_t makeCredential(int32_t level, const char *user, const char *password, char *&credential) {
    // The old credential goes before the level is even looked at, so a refused or unknown level
    // also ends with no credential stored.
    wipeAndFree(credential);
    if (level == QXA_COMM_AUTH_NONE) return QXA_ERR_OK;
    if (level == QXA_COMM_AUTH_DIGEST) return QXA_ERR_NOT_SUPPORTED;
    if (level != QXA_COMM_AUTH_BASIC) return QXA_ERR_INVALID_ARG;
    // The null pointer ends the list of parts, so a null user or password has to become an empty
    // text first. User "bob" with a null password gives "bob:", which is stored as "Ym9iOg==".
    char *plain =
        QXA_PL_strjoin(":", user != nullptr ? user : "", password != nullptr ? password : "",
                       static_cast<const char *>(nullptr));
    if (plain == nullptr) return QXA_ERR_NO_MEMORY;
    uint32_t encodedLength = 0;
    uint16_t result =
        TDM_b64Encode(reinterpret_cast<const uint8_t *>(plain),
                      static_cast<uint32_t>(QXA_PL_strlen(plain)), &credential, &encodedLength);
    // The joined text holds the password in the clear, so it is wiped whether or not the encoding
    // worked.
    wipeAndFree(plain);
    // After a failed encode the field must be null, since the next setter and freeParams wipe and
    // free whatever it points to.
    if (result != QXA_ERR_OK) credential = nullptr;
    return result;
}

uint16_t setAuthentication(const char *name, QXA_CommParams *params,
                           int32_t QXA_CommParams::*levelField,
                           char *QXA_CommParams::*credentialField, int32_t level, const char *user,
                           const char *password) {
    // The log line names the level and the user but leaves the password out.
    QXA_LOG_VERBOSE(kLog, "+%s: level=%d user=%s\n", name, static_cast<int>(level), shown(user));
    CoreLock lock;
    uint16_t result = QXA_ERR_NOT_HANDLED;
    if (params != nullptr) {
        result = makeCredential(level, user, password, params->*credentialField);
        // Level and credential change under one lock and stay in step. With level 1 stored, a call
        // with level 2 wipes the credential, returns QXA_ERR_NOT_SUPPORTED and leaves level 0, so
        // the old login is not kept.
        params->*levelField = result == QXA_ERR_OK ? level : QXA_COMM_AUTH_NONE;
    }
    QXA_LOG_VERBOSE(kLog, "-%s: level=%d (0x%x)\n", name,
                    params != nullptr ? static_cast<int>(params->*levelField) : 0, result);
    return result;
}

// Writes result on failure and leaves it alone on success, so the caller must set it to QXA_ERR_OK
// beforehand. If the User-Agent or the list cannot be made, the half-filled block is still
// returned; the caller has to store it so that freeParams can release it.
QXA_CommParams *makeParams(uint16_t &result) {
    auto *params = static_cast<QXA_CommParams *>(QXA_PL_malloc(sizeof(QXA_CommParams)));
    if (params == nullptr) {
        result = QXA_ERR_NO_MEMORY;
        return nullptr;
    }
    *params = QXA_CommParams{};
    // Holds at most 254 characters and the terminating zero. The block gets its own heap copy,
    // because the User-Agent setter later frees the field.
    char agent[QXA_COMM_USER_AGENT_SIZE];
    (void)QXA_PL_snprintf(agent, sizeof agent, kUserAgentFormat, QXA_getVersion());
    params->userAgent = copyText(agent);
    params->httpHeadersObservers = QXA_UTL_DynArray_create();
    if (params->userAgent == nullptr || params->httpHeadersObservers == nullptr) {
        result = QXA_ERR_NO_MEMORY;
    }
    return params;
}

void freeParams(QXA_CommParams *params) {
    if (params == nullptr) return;
    QXA_PL_free(params->proxy);
    QXA_PL_free(params->userAgent);
    wipeAndFree(params->userNamePassword);
    wipeAndFree(params->proxyUsernamePassword);
    // The list is null when makeParams could not create it. The list holds bare pointers, so the
    // entries are freed one by one before it is destroyed; slots emptied by an unregistration give
    // null here.
    if (QXA_UTL_DynArray *list = params->httpHeadersObservers; list != nullptr) {
        for (uint32_t i = 0, n = list != nullptr ? list->count : 0; i < n; ++i) {
            QXA_PL_free(QXA_UTL_DynArray_getItem(list, i));
        }
        QXA_UTL_DynArray_destroy(list);
    }
    QXA_PL_free(params);
}

// Reads the block without locking and without a null check; QXA_Config_dumpCommConfiguration does
// both before it calls.
void dumpParams(const char *prefix, const QXA_CommParams *p) {
    QXA_LOG_VERBOSE(kLog, "%s->userAgent=%s\n", prefix, shown(p->userAgent));
    QXA_LOG_VERBOSE(kLog, "%s->authLevel=%d\n", prefix, static_cast<int>(p->authLevel));
    QXA_LOG_VERBOSE(kLog, "%s->userNamePassword=%s\n", prefix,
                    p->userNamePassword != nullptr ? "[set]" : "[not set]");
    QXA_LOG_VERBOSE(kLog, "%s->proxy=%s\n", prefix, shown(p->proxy));
    QXA_LOG_VERBOSE(kLog, "%s->proxyAuthLevel=%d\n", prefix, static_cast<int>(p->proxyAuthLevel));
    QXA_LOG_VERBOSE(kLog, "%s->proxyUsernamePassword=%s\n", prefix,
                    p->proxyUsernamePassword != nullptr ? "[set]" : "[not set]");
    QXA_LOG_VERBOSE(kLog, "%s->connTimeoutMS=%ld\n", prefix, static_cast<long>(p->connTimeoutMS));
    QXA_LOG_VERBOSE(kLog, "%s->isHttpsMandatory=%d\n", prefix,
                    static_cast<int>(p->isHttpsMandatory));
}

}  // namespace

extern "C" {

uint16_t QXA_Comm_init(void) {
    if (QXA_CORE_Context_get() == nullptr) return QXA_ERR_NO_CONTEXT;
    auto *context = static_cast<QXA_CommContext *>(QXA_PL_malloc(sizeof(QXA_CommContext)));
    if (context == nullptr) return QXA_ERR_NO_MEMORY;
    *context = QXA_CommContext{};
    // The context goes into the slot before the blocks are made. When a block fails, QXA_CORE_init
    // runs QXA_CORE_term, and QXA_Comm_term finds the partial context through the slot.
    QXA_CORE_Context_setCommContext(context);
    uint16_t result = QXA_ERR_OK;
    context->dmParams = makeParams(result);
    // Skipped after a failed DM block, which leaves dlParams null from the cleared context;
    // freeParams accepts that.
    if (result == QXA_ERR_OK) context->dlParams = makeParams(result);
    return result;
}

// Takes no lock, so nothing may be using the blocks by now. QXA_CORE_term calls it after the
// scheduler and the downloader are gone, but while the core context that holds the slot still
// exists.
void QXA_Comm_term(void) {
    QXA_CommContext *context = comm();
    if (context == nullptr) return;
    freeParams(context->dmParams);
    freeParams(context->dlParams);
    QXA_PL_free(context);
    QXA_CORE_Context_setCommContext(nullptr);
}

// Hands out the live block, not a copy. Code that reads its texts while another thread may call a
// setter has to hold the core mutex meanwhile.
QXA_CommParams *QXA_Comm_getDmParams(void) { return dmParams(); }
QXA_CommParams *QXA_Comm_getDlParams(void) { return dlParams(); }

uint16_t QXA_Config_setOMADMUserAgentName(const char *text) {
    return setText("QXA_Config_setOMADMUserAgentName", dmParams(), &QXA_CommParams::userAgent,
                   text);
}
uint16_t QXA_Config_setOMADLUserAgentName(const char *text) {
    return setText("QXA_Config_setOMADLUserAgentName", dlParams(), &QXA_CommParams::userAgent,
                   text);
}
uint16_t QXA_Config_setDMProxy(const char *text) {
    return setText("QXA_Config_setDMProxy", dmParams(), &QXA_CommParams::proxy, text);
}
uint16_t QXA_Config_setDLProxy(const char *text) {
    return setText("QXA_Config_setDLProxy", dlParams(), &QXA_CommParams::proxy, text);
}
// One flag serves DM sessions and downloads alike, so it goes through setBoth and is refused while
// either block is missing.
uint16_t QXA_Config_setIsHttpsMandatory(int32_t flag) {
    return setBoth("QXA_Config_setIsHttpsMandatory", &QXA_CommParams::isHttpsMandatory, flag);
}
uint16_t QXA_Config_setConnIdleTimeout(int32_t milliseconds) {
    return setBoth("QXA_Config_setConnIdleTimeout", &QXA_CommParams::connTimeoutMS, milliseconds);
}

// The four credential setters differ in the block and in the pair of level and credential fields
// they name. Each pair must belong together: authLevel with userNamePassword, proxyAuthLevel with
// proxyUsernamePassword.
uint16_t QXA_Config_setDMHttpAuthentication(int32_t level, const char *user, const char *password) {
    return setAuthentication("QXA_Config_setDMHttpAuthentication", dmParams(),
                             &QXA_CommParams::authLevel, &QXA_CommParams::userNamePassword, level,
                             user, password);
}
uint16_t QXA_Config_setDLHttpAuthentication(int32_t level, const char *user, const char *password) {
    return setAuthentication("QXA_Config_setDLHttpAuthentication", dlParams(),
                             &QXA_CommParams::authLevel, &QXA_CommParams::userNamePassword, level,
                             user, password);
}
uint16_t QXA_Config_setDMProxyAuthentication(int32_t level, const char *user,
                                             const char *password) {
    return setAuthentication("QXA_Config_setDMProxyAuthentication", dmParams(),
                             &QXA_CommParams::proxyAuthLevel,
                             &QXA_CommParams::proxyUsernamePassword, level, user, password);
}
uint16_t QXA_Config_setDLProxyAuthentication(int32_t level, const char *user,
                                             const char *password) {
    return setAuthentication("QXA_Config_setDLProxyAuthentication", dlParams(),
                             &QXA_CommParams::proxyAuthLevel,
                             &QXA_CommParams::proxyUsernamePassword, level, user, password);
}

const char *QXA_Config_getOMADMUserAgentName(void) {
    return dmParams() != nullptr ? dmParams()->userAgent : nullptr;
}
const char *QXA_Config_getOMADLUserAgentName(void) {
    return dlParams() != nullptr ? dlParams()->userAgent : nullptr;
}
const char *QXA_Config_getDMProxy(void) {
    return dmParams() != nullptr ? dmParams()->proxy : nullptr;
}
const char *QXA_Config_getDLProxy(void) {
    return dlParams() != nullptr ? dlParams()->proxy : nullptr;
}
// Asking the DM block is enough: both blocks start at 0, and setBoth writes the same value to
// each.
int32_t QXA_Config_getIsHttpsMandatory(void) {
    return dmParams() != nullptr ? dmParams()->isHttpsMandatory : 0;
}

uint16_t QXA_Comm_registerHttpHeadersObserver(QXA_HttpHeadersObserverCB callback, void *context,
                                              void *params) {
    QXA_LOG_VERBOSE(kLog, "+QXA_Comm_registerHttpHeadersObserver\n");
    CoreLock lock;
    // The caller picks DM or download by the block it passes, and the cast takes that on trust, so
    // params must come from QXA_Comm_getDmParams or QXA_Comm_getDlParams.
    auto *block = static_cast<QXA_CommParams *>(params);
    uint16_t result = QXA_ERR_NOT_HANDLED;
    if (block != nullptr && callback == nullptr) {
        result = QXA_ERR_INVALID_ARG;  // the HTTP client calls every entry
    } else if (block != nullptr) {
        auto *entry =
            static_cast<QXA_HttpHeadersObserver *>(QXA_PL_malloc(sizeof(QXA_HttpHeadersObserver)));
        // Set ahead of the attempt, so a failed allocation and a failed append both report it.
        result = QXA_ERR_NO_MEMORY;
        if (entry != nullptr) {
            *entry = {callback, context};
            if (QXA_UTL_DynArray_appendItem(block->httpHeadersObservers, entry) >= 0) {
                result = QXA_ERR_OK;
            } else {
                // The list did not take the entry, so it is still owned here.
                QXA_PL_free(entry);
            }
        }
    }
    QXA_LOG_VERBOSE(kLog, "-QXA_Comm_registerHttpHeadersObserver\n");
    return result;
}

// Matches by callback alone and stops at the first hit. With A, B, A registered, one call for A
// leaves an empty slot, B, A; a second call empties the third slot, even if the two A entries had
// different contexts.
uint16_t QXA_Comm_unregisterHttpHeadersObserver(QXA_HttpHeadersObserverCB callback, void *params) {
    QXA_LOG_VERBOSE(kLog, "+QXA_Comm_unregisterHttpHeadersObserver\n");
    CoreLock lock;
    auto *block = static_cast<QXA_CommParams *>(params);
    uint16_t result = QXA_ERR_NOT_HANDLED;
    if (block != nullptr) {
        QXA_UTL_DynArray *list = block->httpHeadersObservers;
        for (uint32_t i = 0, n = list != nullptr ? list->count : 0; i < n; ++i) {
            auto *entry = static_cast<QXA_HttpHeadersObserver *>(QXA_UTL_DynArray_getItem(list, i));
            // Slots emptied by earlier calls are still in the list and must be skipped.
            if (entry != nullptr && entry->callback == callback) {
                QXA_PL_free(entry);
                // The slot is emptied, not removed, so the other entries keep their positions.
                // Without a match this line is not reached and the result stays
                // QXA_ERR_NOT_HANDLED.
                result = QXA_UTL_DynArray_setItem(list, i, nullptr);
                break;
            }
        }
    }
    QXA_LOG_VERBOSE(kLog, "-QXA_Comm_unregisterHttpHeadersObserver\n");
    return result;
}

uint16_t QXA_Comm_registerConnectionRetryNotify(QXA_ConnectionRetryNotifyCB callback,
                                                void *context) {
    QXA_LOG_VERBOSE(kLog, "+QXA_Comm_registerConnectionRetryNotify: inConnRetryNotifyCB=%p\n",
                    reinterpret_cast<void *>(callback));
    QXA_CommContext *c = comm();
    uint16_t result = QXA_ERR_NO_CONTEXT;
    if (c != nullptr) {
        // There is one registration, so a new pair replaces the old one. A null callback withdraws
        // it: the getter then returns null, just as it does without a comm context.
        c->retryNotify = callback;
        c->retryNotifyContext = context;
        result = QXA_ERR_OK;
    }
    QXA_LOG_VERBOSE(kLog, "-QXA_Comm_registerConnectionRetryNotify\n");
    return result;
}

QXA_ConnectionRetryNotifyCB QXA_Comm_getConnectionRetryNotifyCB(void) {
    return comm() != nullptr ? comm()->retryNotify : nullptr;
}
void *QXA_Comm_getConnectionRetryNotifyContext(void) {
    return comm() != nullptr ? comm()->retryNotifyContext : nullptr;
}

void QXA_Config_dumpCommConfiguration(void) {
    QXA_LOG_VERBOSE(kLog, "+QXA_Config_dumpCommConfiguration\n");
    {
        // Held over both dumps, so no setter can free a text while it is being logged. The inner
        // scope releases it before the closing log line.
        CoreLock lock;
        if (dmParams() != nullptr && dlParams() != nullptr) {
            dumpParams("dmParams", dmParams());
            dumpParams("dlParams", dlParams());
        } else {
            QXA_LOG_VERBOSE(kLog, "comm config context is null\n");
        }
    }
    QXA_LOG_VERBOSE(kLog, "-QXA_Config_dumpCommConfiguration\n");
}

}  // extern "C"
