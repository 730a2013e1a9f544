// The engine core: context record, core mutex, crypt context, start-up and tear-down, and the
// protocol-engine adapter. See qxa_core.h.
#include "dm/sdk/source/engine/core/qxa_core.h"

#include "dm/sdk/source/engine/tdm/tree/tree.h"

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/core_neighbours.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Holds the engine's shared state and brings its parts up and down in a fixed order. QXA_CORE_init
// makes the core context first, then the mutex, then the parts that hang their own contexts in it;
// if a step fails it runs QXA_CORE_term, which also serves the normal tear-down. The accessors
// look the context up on each call and yield null or do nothing without it. The adapter at the end
// has a context and lifetime of its own: init creates it, start and run call the protocol engine
// through a replaceable function table under the tree mutex, and term destroys it.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_ENG;

QXA_CORE_Context *core() {
    return static_cast<QXA_CORE_Context *>(QXA_UTL_Context_get(QXA_CORE_CONTEXT_SLOT));
}

// A slot separate from the core context's, so QXA_CORE_term leaves it alone;
// QXA_CORE_TDMAdapater_term has to be called for it.
QXA_CORE_TDMContext *tdm() {
    return static_cast<QXA_CORE_TDMContext *>(QXA_UTL_Context_get(QXA_CORE_TDM_CONTEXT_SLOT));
}

// Runs a write of a field that other threads read under the core mutex.
template <typename Write>
void underCoreMutex(QXA_CORE_Context *c, Write write) {
    // The caller has checked that c is not null. The write runs with the mutex held, so it should
    // stay short.
    QXA_UTL_Mutex_lock(c->mutex);
    write();
    QXA_UTL_Mutex_unlock(c->mutex);
}

// T must be a pointer type, since a missing context gives null. The lock covers the fetch of the
// pointer and no more: what it points to can be replaced and freed once the mutex is released,
// unless the caller holds the mutex itself.
template <typename T>
T readUnderCoreMutex(T QXA_CORE_Context::*field) {
    QXA_CORE_Context *c = core();
    if (c == nullptr) return nullptr;
    QXA_UTL_Mutex_lock(c->mutex);
    T value = c->*field;
    QXA_UTL_Mutex_unlock(c->mutex);
    return value;
}

// Turns the logger's per-component thresholds into one bit mask. If just the engine and session
// components log at verbose level, the result is 0x1 | 0x2 = 0x3.
uint32_t computeDebugFlags() {
    uint32_t flags = 0;
    // The walk ends at the first entry whose flag is 0, so the table needs that closing entry and
    // no real entry may use 0.
    for (const QXA_TdmDebugFlag *pair = TdmDebugFlagTable; pair->flag != 0; ++pair) {
        if (QXA_UTL_Logger_isAboveThreshold(pair->component, QXA_LOG_LEVEL_VERBOSE)) {
            flags |= pair->flag;
        }
    }
    return flags;
}

// A neighbour that is not built makes nothing: its context stays absent.
uint16_t initIfPresent(uint16_t (*init)(void)) { return init != nullptr ? init() : QXA_ERR_OK; }
// The counterpart for tear-down, so a part whose init was skipped has its term skipped too.
void termIfPresent(void (*term)(void)) {
    if (term != nullptr) term();
}

}  // namespace

extern "C" {

// Pairs each debug bit with the log component that switches it on. The order of the rows does not
// matter, because the bits are ORed together, but the zero row must stay last.
const QXA_TdmDebugFlag TdmDebugFlagTable[] = {
    {0x1, E_QXA_COMPONENT_CORE_ENG},
    {0x4, E_QXA_COMPONENT_CORE_NIA},
    {0x2, E_QXA_COMPONENT_CORE_SESS},
    {0x10, E_QXA_COMPONENT_CORE_COMM},
    {0x40, E_QXA_COMPONENT_SYNCML},
    {0x80, E_QXA_COMPONENT_CORE_TREE},
    {0x100, E_QXA_COMPONENT_CORE_AUTH},
    {0x200, E_QXA_COMPONENT_CORE_SESSQ},
    {0x400, E_QXA_COMPONENT_CORE_WBXML},
    {0x800, E_QXA_COMPONENT_CORE_DL},
    {0, 0},
};

/* ---- Core context ---------------------------------------------------------------------------- */

uint16_t QXA_CORE_Context_create(void) {
    return QXA_UTL_Context_create(QXA_CORE_CONTEXT_SLOT, sizeof(QXA_CORE_Context));
}

// Frees the account text and the record itself. The other pointers in the record must have been
// released by then, which is why QXA_CORE_term calls this last; the mutex is already gone, so the
// account is freed without it.
void QXA_CORE_Context_destroy(void) {
    QXA_CORE_Context *c = core();
    if (c == nullptr) return;
    QXA_PL_free(c->currentAccount);
    c->currentAccount = nullptr;
    (void)QXA_UTL_Context_destroy(QXA_CORE_CONTEXT_SLOT);
}

QXA_CORE_Context *QXA_CORE_Context_get(void) { return core(); }

// Makes an unlocked getter and setter, for example QXA_CORE_Context_getScheduler and
// QXA_CORE_Context_setScheduler. The type must be a pointer, since the getter gives null without a
// context. The setter drops the value silently in that case, and it does not free the pointer it
// overwrites: that is left to the code that owns the object.
#define QXA_CORE_PLAIN_FIELD(Name, Type, field)   \
    Type QXA_CORE_Context_get##Name(void) {       \
        QXA_CORE_Context *c = core();             \
        return c != nullptr ? c->field : nullptr; \
    }                                             \
    void QXA_CORE_Context_set##Name(Type value) { \
        QXA_CORE_Context *c = core();             \
        if (c != nullptr) c->field = value;       \
    }

QXA_CORE_PLAIN_FIELD(Scheduler, QXA_MQ_Scheduler *, scheduler)
QXA_CORE_PLAIN_FIELD(Notifier, QXA_CORE_SSCNotifier *, notifier)
QXA_CORE_PLAIN_FIELD(DMSessionCBFunc, QXA_MultipleGenericAlertsCB, dmSessionCBFunc)
QXA_CORE_PLAIN_FIELD(DLSessionCBFunc, QXA_DLWriteChunkFunc, dlSessionCBFunc)
QXA_CORE_PLAIN_FIELD(MMIContext, void *, mmiContext)
QXA_CORE_PLAIN_FIELD(NIAContext, void *, niaContext)
QXA_CORE_PLAIN_FIELD(DownloaderContext, void *, downloaderContext)
QXA_CORE_PLAIN_FIELD(BootContext, void *, bootContext)
QXA_CORE_PLAIN_FIELD(ConfigContext, void *, configContext)
QXA_CORE_PLAIN_FIELD(CommContext, void *, commContext)
QXA_CORE_PLAIN_FIELD(CryptContext, QXA_Crypt *, cryptContext)
QXA_CORE_PLAIN_FIELD(SessionActionsMap, QXA_CORE_SessionActionsMap *, sessionActionsMap)
QXA_CORE_PLAIN_FIELD(Mutex, QXA_UTL_Mutex *, mutex)

#undef QXA_CORE_PLAIN_FIELD

#define QXA_CORE_LOCKED_FIELD(Name, field)                                     \
    QXA_SessionContext *QXA_CORE_Context_get##Name(void) {                     \
        return readUnderCoreMutex(&QXA_CORE_Context::field);                   \
    }                                                                          \
    void QXA_CORE_Context_set##Name(QXA_SessionContext *value) {               \
        QXA_CORE_Context *c = core();                                          \
        if (c != nullptr) underCoreMutex(c, [c, value] { c->field = value; }); \
    }

QXA_CORE_LOCKED_FIELD(DMSessionContext, dmSessionContext)
QXA_CORE_LOCKED_FIELD(DLSessionContext, dlSessionContext)
QXA_CORE_LOCKED_FIELD(BSSessionContext, bsSessionContext)

#undef QXA_CORE_LOCKED_FIELD

const char *QXA_CORE_Context_getCurrentAccount(void) {
    return readUnderCoreMutex(&QXA_CORE_Context::currentAccount);
}

uint16_t QXA_CORE_Context_setCurrentAccount(const char *name) {
    QXA_CORE_Context *c = core();
    if (c == nullptr) return QXA_ERR_NO_CONTEXT;
    // Copied before the lock is taken and before the old text is freed, so name may be the current
    // account's own text. If the copy fails, the account becomes null and does not keep its old
    // value.
    char *copy = name != nullptr ? QXA_UTL_strdup(name) : nullptr;
    underCoreMutex(c, [c, copy] {
        QXA_PL_free(c->currentAccount);
        c->currentAccount = copy;
    });
    return name != nullptr && copy == nullptr ? QXA_ERR_NO_MEMORY : QXA_ERR_OK;
}

// The form without a result: when memory runs out the caller is not told, and the current account
// is simply null afterwards.
void TDM_TRG_setCurrentAccount(const char *name) { (void)QXA_CORE_Context_setCurrentAccount(name); }

void QXA_CORE_Context_incBusyRc(void) {
    QXA_CORE_Context *c = core();
    // Atomic, so threads can mark the engine busy without taking the core mutex.
    if (c != nullptr) __atomic_add_fetch(&c->busyCount, 1, __ATOMIC_ACQ_REL);
}

void QXA_CORE_Context_decBusyRc(void) {
    QXA_CORE_Context *c = core();
    if (c == nullptr) return;
    // The new value comes from the same atomic step, so the check below sees this call's own
    // result even when other threads count at the same time. A negative value means a decrement
    // without a matching increment.
    const intptr_t after = __atomic_sub_fetch(&c->busyCount, 1, __ATOMIC_ACQ_REL);
    QXA_ASSERT(after >= 0);
}

bool QXA_CORE_Context_isBusyRcZero(void) {
    QXA_CORE_Context *c = core();
    // Without a context nothing can be counted, so the engine passes as not busy.
    return c == nullptr || __atomic_load_n(&c->busyCount, __ATOMIC_ACQUIRE) == 0;
}

/* ---- Core mutex ------------------------------------------------------------------------------ */

uint16_t QXA_CORE_Mutex_create(void) {
    QXA_CORE_Context *c = core();
    if (c == nullptr) return QXA_ERR_NO_CONTEXT;
    // Has to follow the creation of the context and precede the other parts, because the
    // session-context and account accessors lock this mutex.
    c->mutex = QXA_UTL_Mutex_create();
    return c->mutex != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
}

void QXA_CORE_Mutex_destroy(void) {
    QXA_CORE_Context *c = core();
    if (c == nullptr) return;
    QXA_UTL_Mutex_close(c->mutex);
    // With the field cleared, QXA_CORE_Mutex_getLocked_Impl returns null and its callers go on
    // without a lock.
    c->mutex = nullptr;
}

QXA_UTL_Mutex *QXA_CORE_Mutex_get(void) { return QXA_CORE_Context_getMutex(); }

// Returns the mutex already locked, and the caller must unlock that handle. Null means there was
// no context or no mutex, so nothing is held and nothing may be unlocked.
QXA_UTL_Mutex *QXA_CORE_Mutex_getLocked_Impl(void) {
    QXA_UTL_Mutex *mutex = QXA_CORE_Mutex_get();
    if (mutex != nullptr) QXA_UTL_Mutex_lock(mutex);
    return mutex;
}

/* ---- Crypt context --------------------------------------------------------------------------- */

uint16_t QXA_Crypt_init(const QXA_CryptCallbacks *callbacks, void *context) {
    QXA_CORE_Context *c = core();
    if (c == nullptr) return QXA_ERR_NO_CONTEXT;
    if (callbacks == nullptr) return QXA_ERR_INVALID_ARG;
    // The new record is complete before the old one is freed, so a call that runs out of memory
    // leaves the earlier callbacks in force. The function pointers are copied, so the caller's
    // structure need not outlive the call; the context pointer is stored as it is and must stay
    // valid.
    auto *crypt = static_cast<QXA_Crypt *>(QXA_PL_malloc(sizeof(QXA_Crypt)));
    if (crypt == nullptr) return QXA_ERR_NO_MEMORY;
    crypt->encrypt = callbacks->encrypt;
    crypt->decrypt = callbacks->decrypt;
    crypt->context = context;
    QXA_PL_free(c->cryptContext);
    c->cryptContext = crypt;
    return QXA_ERR_OK;
}

void QXA_Crypt_term(void) {
    QXA_CORE_Context *c = core();
    if (c == nullptr) return;
    QXA_PL_free(c->cryptContext);
    c->cryptContext = nullptr;
}

bool QXA_Crypt_isInitialized(void) { return QXA_CORE_Context_getCryptContext() != nullptr; }

QXA_Crypt *QXA_Crypt_Context_get(void) { return QXA_CORE_Context_getCryptContext(); }

/* ---- Start-up and tear-down ------------------------------------------------------------------ */

uint16_t QXA_MQ_init(TG_PL_Thread *engineThread) {
    QXA_MQ_Scheduler *scheduler = QXA_MQ_Scheduler_create(engineThread);
    if (scheduler == nullptr) {
        QXA_MQ_term();
        return QXA_ERR_NO_MEMORY;
    }
    // Stored once it is fully made, so whoever finds a scheduler in the context finds a finished
    // one.
    QXA_CORE_Context_setScheduler(scheduler);
    return QXA_ERR_OK;
}

void QXA_MQ_term(void) {
    QXA_MQ_Scheduler_destroy(QXA_CORE_Context_getScheduler());
    QXA_CORE_Context_setScheduler(nullptr);
}

// Each step runs only while the result is still 0, so the first failure skips the rest and its
// code is returned. If QXA_BS_init gives 17, the comm, config, notifier, scheduler and downloader
// steps are left out, QXA_CORE_term cleans up and 17 comes back. The crypt context and the
// session-actions map are not made here, although QXA_CORE_term releases them.
uint16_t QXA_CORE_init(TG_PL_Thread *engineThread) {
    uint16_t result = QXA_CORE_Context_create();
    if (result == QXA_ERR_OK) result = QXA_CORE_Mutex_create();
    if (result == QXA_ERR_OK) result = QXA_MMI_init();
    if (result == QXA_ERR_OK) result = initIfPresent(QXA_NIA_init);
    if (result == QXA_ERR_OK) result = QXA_BS_init();
    if (result == QXA_ERR_OK) result = initIfPresent(QXA_Comm_init);
    if (result == QXA_ERR_OK) result = QXA_Config_init();
    if (result == QXA_ERR_OK) {
        QXA_CORE_SSCNotifier *notifier = QXA_CORE_SSCNotifier_create();
        // Stored before the null check, so QXA_CORE_term reads the notifier back from the context
        // in either case.
        QXA_CORE_Context_setNotifier(notifier);
        if (notifier == nullptr) result = QXA_ERR_NO_MEMORY;
    }
    if (result == QXA_ERR_OK) result = QXA_MQ_init(engineThread);
    if (result == QXA_ERR_OK) result = initIfPresent(QXA_Downloader_init);
    if (result != QXA_ERR_OK) {
        QXA_LOG_ERROR(kLog, "Error creating QXA CORE components\n");
        // May meet a half-built core, so each term function it calls has to cope with a part that
        // was not made.
        QXA_CORE_term();
    }
    return result;
}

void QXA_CORE_term(void) {
    QXA_CORE_SessionActionsMap *map = QXA_CORE_Context_getSessionActionsMap();
    // The scheduler goes first, while the notifier and the other contexts still exist, so no
    // queued trigger is left to run against parts that are gone.
    QXA_MQ_term();
    QXA_CORE_SSCNotifier_destroy(QXA_CORE_Context_getNotifier());
    // The map is made on first use, so an engine that recorded no session action has none.
    if (map != nullptr) {
        QXA_CORE_SessionActionsMap_destroy(map);
        QXA_CORE_Context_setSessionActionsMap(nullptr);
    }
    QXA_MMI_term();
    termIfPresent(QXA_NIA_term);
    QXA_BS_term();
    termIfPresent(QXA_Downloader_term);
    termIfPresent(QXA_Comm_term);
    QXA_Config_term();
    QXA_Crypt_term();
    // The parts above find their state through the core context and may lock this mutex, so the
    // mutex and then the context go last.
    QXA_CORE_Mutex_destroy();
    QXA_CORE_Context_destroy();
}

/* ---- Protocol-engine adapter ----------------------------------------------------------------- */

uint16_t QXA_CORE_TDMContext_create(void) {
    uint16_t result =
        QXA_UTL_Context_create(QXA_CORE_TDM_CONTEXT_SLOT, sizeof(QXA_CORE_TDMContext));
    if (result != QXA_ERR_OK) return result;
    // The default functions. QXA_CORE_TDMContext_setVtable copies the structure, so a local table
    // is enough.
    QXA_CORE_TDMVtable table = {TRG_TDM_init, TRG_TDM_run, TRG_TDM_term};
    QXA_CORE_TDMContext_setVtable(&table);
    return QXA_ERR_OK;
}

void QXA_CORE_TDMContext_destroy(void) { (void)QXA_UTL_Context_destroy(QXA_CORE_TDM_CONTEXT_SLOT); }

void *QXA_CORE_TDMContext_getDebugData(void) {
    QXA_CORE_TDMContext *context = tdm();
    // Points into the context, so it stays good until QXA_CORE_TDMContext_destroy; the value
    // behind it changes with each QXA_CORE_TDMAdapater_updateDebugFlags.
    return context != nullptr ? &context->debugFlags : nullptr;
}

QXA_CORE_TDMVtable *QXA_CORE_TDMContext_getVtable(void) {
    QXA_CORE_TDMContext *context = tdm();
    return context != nullptr ? &context->vtable : nullptr;
}

void QXA_CORE_TDMContext_setVtable(const QXA_CORE_TDMVtable *table) {
    QXA_CORE_TDMContext *context = tdm();
    // Needs an existing adapter context, so an extension can be set only after
    // QXA_CORE_TDMAdapater_init. All three functions are replaced together; to keep a default, the
    // caller puts it into its own table.
    QXA_ASSERT(context != nullptr && table != nullptr);
    context->vtable = *table;
}

uint16_t QXA_CORE_TDMAdapater_init(void) {
    uint16_t result = QXA_CORE_TDMContext_create();
    if (result != QXA_ERR_OK) return result;
    result = TRG_TDM_init_memory();
    if (result != QXA_ERR_OK) {
        QXA_LOG_ERROR(kLog, "error initializing TDM\n");
        // Takes back the first step, so a failed init leaves no adapter context behind and start
        // then returns QXA_ERR_NOT_HANDLED.
        QXA_CORE_TDMContext_destroy();
    }
    return result;
}

void QXA_CORE_TDMAdapater_updateDebugFlags(void) {
    QXA_CORE_TDMContext *context = tdm();
    // A snapshot of the logger's thresholds: a level changed later has no effect on the flags
    // until this runs again.
    if (context != nullptr) context->debugFlags = computeDebugFlags();
    QXA_Config_dumpConfiguration();
    QXA_Config_dumpCommConfiguration();
}

uint16_t QXA_CORE_TDMAdapater_start(void) {
    // Comes before the engine's init, so that init already finds the flags set.
    QXA_CORE_TDMAdapater_updateDebugFlags();
    QXA_CORE_TDMVtable *table = QXA_CORE_TDMContext_getVtable();
    if (table == nullptr || table->init == nullptr) return QXA_ERR_NOT_HANDLED;
    // The protocol engine's start reads the tree, its runs work on it and its stop saves it: each
    // holds the tree mutex (inside the core mutex where the scheduler holds that one).
    QXA_UTL_Mutex *tree = TREE_Mutex_getLocked();
    const uint16_t result = table->init();
    TREE_Mutex_leave(tree);
    return result;
}

uint16_t QXA_CORE_TDMAdapater_run(TRG_Data *record) {
    QXA_CORE_TDMVtable *table = QXA_CORE_TDMContext_getVtable();
    // A table without a run function is allowed and reported as not handled; the tree mutex is not
    // touched then.
    if (table == nullptr || table->run == nullptr) return QXA_ERR_NOT_HANDLED;
    QXA_UTL_Mutex *tree = TREE_Mutex_getLocked();
    const uint16_t result = table->run(record);
    TREE_Mutex_leave(tree);
    return result;
}

void QXA_CORE_TDMAdapater_term(void) {
    QXA_CORE_TDMVtable *table = QXA_CORE_TDMContext_getVtable();
    if (table == nullptr) return;
    // The term function is optional, but the context is destroyed either way. The table lies
    // inside that context, so it must not be used after the destroy below.
    if (table->term != nullptr) {
        QXA_UTL_Mutex *tree = TREE_Mutex_getLocked();
        table->term();
        TREE_Mutex_leave(tree);
    }
    QXA_CORE_TDMContext_destroy();
}

void QXA_CORE_TDMAdapater_setExtension(const QXA_CORE_TDMVtable *table) {
    QXA_CORE_TDMContext_setVtable(table);
}

uint32_t QXA_CORE_TDMAdapater_debugMemory(uint32_t) {
    QXA_LOG_WARNING(kLog, "Warning: memory-debug option is not set, the given data is ignored\n");
    return 1;
}

void *QXA_CORE_GenAlertsCreator(uint16_t *result) {
    QXA_CORE_Context *c = core();
    // The callback must have been stored before this is called, and each stored callback serves
    // one call.
    QXA_ASSERT(c != nullptr && c->dmSessionCBFunc != nullptr);
    QXA_MultipleGenericAlertsCB callback = c->dmSessionCBFunc;
    QXA_SessionContext *session = QXA_CORE_Context_getDMSessionContext();
    // Cleared before the call, so a callback stored while this one runs is not lost. The session
    // is fetched through the locked getter, since other threads may set it.
    c->dmSessionCBFunc = nullptr;
    return callback(session, result);
}

}  // extern "C"
