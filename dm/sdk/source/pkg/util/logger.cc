// The engine's logger: default and per-component levels, the threshold test used by every log
// site, the component names, and the two hex dumps of protocol buffers.
//
// The logger record is registered with the platform log output, and every operation here works
// on the registered one. The Java side may unregister it at any time (its `terminate` native);
// the record is then kept as g_ownedLogger, so that QXA_UTL_Logger_term still frees it and a site
// that took the lock just before can still release it.
#include "dm/sdk/source/pkg/util/logger.h"

#include <string.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "dm/sdk/source/pkg/util/hex.h"

namespace {

std::atomic<QXA_UTL_Logger *> g_ownedLogger{nullptr};

const char kInitBanner[] =
    "\n****************************  LOGGER INITIALIZED  ******************************\n\n";
const char kTermBanner[] =
    "\n****************************  TERMINATING LOGGER  ******************************\n\n";

// Each component's name by its constant, so that one table serves both numberings of logger.h;
// the look-up array by id is made from it at compile time.
struct ComponentName {
    int32_t id;
    const char *name;
};
constexpr ComponentName kComponentTable[] = {
    {E_QXA_COMPONENT_CORE_MSGQ, "Core_MsgQ"},
    {E_QXA_COMPONENT_UTIL, "Util"},
    {E_QXA_COMPONENT_MMI, "MMI"},
    {E_QXA_COMPONENT_COMM, "Comm"},
    {E_QXA_COMPONENT_DEVICE, "Device"},
    {E_QXA_COMPONENT_CORE_ENG, "Core_Eng"},
    {E_QXA_COMPONENT_CORE_NIA, "Core_NIA"},
    {E_QXA_COMPONENT_CORE_SESS, "Core_Sess"},
    {E_QXA_COMPONENT_CORE_SESSQ, "Core_SessQ"},
    {E_QXA_COMPONENT_CORE_COMM, "Core_Comm"},
    {E_QXA_COMPONENT_SYNCML, "SyncML"},
    {E_QXA_COMPONENT_CORE_TREE, "Core_Tree"},
    {E_QXA_COMPONENT_CORE_AUTH, "Core_Auth"},
    {E_QXA_COMPONENT_CORE_WBXML, "Core_WBXML"},
    {E_QXA_COMPONENT_CORE_DL, "Core_DL"},
    {E_QXA_COMPONENT_HTTP, "HTTP"},
    {E_QXA_COMPONENT_DMC, "DMC"},
    {E_QXA_COMPONENT_FUMO, "FUMO"},
    {E_QXA_COMPONENT_SCOMO, "SCOMO"},
    {E_QXA_COMPONENT_BOOTSTRAP, "Bootstrap"},
    {E_QXA_COMPONENT_WIMAX, "WiMAX"},
    {E_QXA_COMPONENT_DS, "DS"},
    {E_QXA_COMPONENT_CONNMO, "ConnMO"},
    {E_QXA_COMPONENT_WSP, "WSP"},
    {E_QXA_COMPONENT_UDP, "UDP"},
    {E_QXA_COMPONENT_WIB, "WIB"},
    {E_QXA_COMPONENT_LAWMO, "LAWMO"},
    {E_QXA_COMPONENT_ADL, "ADL"},
    {E_QXA_COMPONENT_SWMC, "SWMC"},
    {E_QXA_COMPONENT_TDM_TEMP, "E_QXA_COMPONENT_TDM_TEMP"},
    {E_QXA_COMPONENT_COUNT, "E_QXA_COMPONENT_COUNT"},
};

constexpr std::array<const char *, E_QXA_COMPONENT_COUNT + 1> componentNamesById() {
    std::array<const char *, E_QXA_COMPONENT_COUNT + 1> names{};
    for (const ComponentName &c : kComponentTable) names[static_cast<size_t>(c.id)] = c.name;
    return names;
}
constexpr std::array<const char *, E_QXA_COMPONENT_COUNT + 1> kComponentNames =
    componentNamesById();

void freeLogger(QXA_UTL_Logger *logger) {
    if (logger->componentLevels != nullptr) {
        // Level items go from the highest id down, then the array itself.
        for (uint32_t i = logger->componentLevels->count; i > 0; --i) {
            QXA_PL_free(QXA_UTL_DynArray_getItem(logger->componentLevels, i - 1));
        }
        QXA_UTL_DynArray_destroy(logger->componentLevels);
    }
    QXA_UTL_Mutex_close(logger->lock);
    QXA_PL_free(logger);
}

// The level that applies to a component: its own, or the default. Call with the lock held.
int32_t levelOf(const QXA_UTL_Logger *logger, int32_t component) {
    const int32_t *own = static_cast<const int32_t *>(
        QXA_UTL_DynArray_getItem(logger->componentLevels, static_cast<uint32_t>(component)));
    return own != nullptr ? *own : logger->defaultLevel;
}

}  // namespace

extern "C" {

const char *GetStringE_QXA_COMPONENT_TYPE(int32_t component) {
    if (component < 0 || component > E_QXA_COMPONENT_COUNT) return "Unknown value";
    return kComponentNames[static_cast<size_t>(component)];
}

}  // extern "C"

// Kept beside the level table under the logger's lock, so that a line whose level no component
// admits is dropped without the lock.
int32_t g_loggerMostVerbose = INT32_MAX;

namespace {

void noteLevels(const QXA_UTL_Logger *logger) {
    int32_t most = logger->defaultLevel;
    for (uint32_t i = 0; i < logger->componentLevels->count; ++i) {
        const auto *own = static_cast<const int32_t *>(
            QXA_UTL_DynArray_getItem(const_cast<QXA_UTL_DynArray *>(logger->componentLevels), i));
        if (own != nullptr && *own > most) most = *own;
    }
    __atomic_store_n(&g_loggerMostVerbose, most, __ATOMIC_RELEASE);
}

}  // namespace

extern "C" {

uint16_t QXA_UTL_Logger_init(QXA_UTL_Logger_ComponentNameFunc getComponentName) {
    // A logger unregistered from the Java side is nobody's any more: reclaim it before replacing.
    QXA_UTL_Logger *orphan = g_ownedLogger.load();
    if (orphan != nullptr && orphan != QXA_Client_PL_logGetContext()) {
        g_ownedLogger.store(nullptr);
        freeLogger(orphan);
    }

    QXA_UTL_Logger *logger = static_cast<QXA_UTL_Logger *>(QXA_PL_malloc(sizeof(QXA_UTL_Logger)));
    if (logger == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_memset(logger, 0, sizeof *logger);
    logger->lock = QXA_UTL_Mutex_create();
    if (logger->lock == nullptr) {
        QXA_PL_free(logger);
        return QXA_ERR_NO_MEMORY;
    }
    QXA_UTL_Mutex_lock(logger->lock);
    logger->defaultLevel = QXA_LOG_LEVEL_INFO;
    logger->getComponentName = getComponentName;
    logger->componentLevels = QXA_UTL_DynArray_create();
    if (logger->componentLevels == nullptr) {
        QXA_UTL_Mutex_unlock(logger->lock);
        freeLogger(logger);
        return QXA_ERR_NO_MEMORY;
    }
    if (!QXA_Client_PL_logInit(logger)) {
        QXA_UTL_Mutex_unlock(logger->lock);
        freeLogger(logger);
        return QXA_ERR_FAILURE;
    }
    g_ownedLogger.store(logger);
    noteLevels(logger);
    QXA_Client_PL_logMsg("%s", kInitBanner);
    QXA_UTL_Mutex_unlock(logger->lock);
    return QXA_ERR_OK;
}

void QXA_UTL_Logger_term(void) {
    QXA_Client_PL_logMsg("%s", kTermBanner);
    QXA_UTL_Logger *logger = QXA_Client_PL_logGetContext();
    QXA_UTL_Logger *owned = g_ownedLogger.exchange(nullptr);
    if (logger == nullptr) logger = owned;
    if (logger == nullptr) return;
    QXA_UTL_Mutex_lock(logger->lock);
    QXA_Client_PL_logTerm();
    __atomic_store_n(&g_loggerMostVerbose, INT32_MAX, __ATOMIC_RELEASE);
    QXA_UTL_Mutex_unlock(logger->lock);
    freeLogger(logger);
}

uint16_t QXA_UTL_Logger_setDefaultLevel(int32_t level) {
    QXA_UTL_Logger *logger = QXA_Client_PL_logGetContext();
    if (logger == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_UTL_Mutex_lock(logger->lock);
    logger->defaultLevel = level;
    noteLevels(logger);
    QXA_UTL_Mutex_unlock(logger->lock);
    return QXA_ERR_OK;
}

uint16_t QXA_UTL_Logger_setComponentLevel(int32_t component, int32_t level) {
    QXA_UTL_Logger *logger = QXA_Client_PL_logGetContext();
    if (logger == nullptr) return QXA_ERR_NO_CONTEXT;
    uint16_t result = QXA_ERR_OK;
    QXA_UTL_Mutex_lock(logger->lock);
    const uint32_t index = static_cast<uint32_t>(component);
    int32_t *own = static_cast<int32_t *>(QXA_UTL_DynArray_getItem(logger->componentLevels, index));
    if (own != nullptr) {
        *own = level;
    } else {
        own = static_cast<int32_t *>(QXA_PL_malloc(sizeof(int32_t)));
        if (own == nullptr) {
            result = QXA_ERR_NO_MEMORY;
        } else {
            *own = level;
            result = QXA_UTL_DynArray_setItem(logger->componentLevels, index, own);
            if (result != QXA_ERR_OK) QXA_PL_free(own);
        }
    }
    noteLevels(logger);
    QXA_UTL_Mutex_unlock(logger->lock);
    return result;
}

bool QXA_UTL_Logger_isAboveThreshold(int32_t component, int32_t level) {
    // A level that no component admits is refused without the lock: the engine asks this once per
    // scheduler pass (for its dump), mostly at levels that are off.
    if (!QXA_UTL_Logger_mayLog(level)) return false;
    QXA_UTL_Logger *logger = QXA_Client_PL_logGetContext();
    if (logger == nullptr) return false;
    QXA_UTL_Mutex_lock(logger->lock);
    bool above = levelOf(logger, component) >= level;
    QXA_UTL_Mutex_unlock(logger->lock);
    return above;
}

void QXA_UTL_Logger_lock(void) {
    QXA_UTL_Logger *logger = QXA_Client_PL_logGetContext();
    if (logger != nullptr) QXA_UTL_Mutex_lock(logger->lock);
}

void QXA_UTL_Logger_unlock(void) {
    // The logger may have been registered or unregistered since this thread's lock call; release
    // only a lock that this thread really holds, so that such a race never trips the mutex's
    // ownership assertion or leaves the lock taken.
    QXA_UTL_Logger *logger = QXA_Client_PL_logGetContext();
    if (logger == nullptr) logger = g_ownedLogger.load();
    if (logger == nullptr) return;
    if (__atomic_load_n(&logger->lock->owner, __ATOMIC_RELAXED) != QXA_PL_getCurrentThreadId()) {
        return;
    }
    QXA_UTL_Mutex_unlock(logger->lock);
}

const char *QXA_UTL_Logger_getComponentString(int32_t component) {
    QXA_UTL_Logger *logger = QXA_Client_PL_logGetContext();
    if (logger == nullptr || logger->getComponentName == nullptr) return nullptr;
    return logger->getComponentName(component);
}

const char *QXA_UTL_Logger_componentLabel(int32_t component) {
    const char *name = QXA_UTL_Logger_getComponentString(component);
    return name != nullptr ? name : "[null]";
}

}  // extern "C"

namespace {

// The formatted dump's rows: per 16 bytes, the offset, the bytes in hexadecimal and their text,
// each row log call ending in lineEnd; textLine follows every row with a line of its text.
uint16_t dumpRows(const uint8_t *bytes, uint32_t length, const char *lineEnd, bool textLine) {
    if (bytes == nullptr || length == UINT32_MAX) {
        QXA_Client_PL_logMsg("\n");
        return QXA_ERR_OK;
    }
    for (uint64_t offset = 0; offset < length; offset += 16) {
        const uint32_t inRow = static_cast<uint32_t>(length - offset < 16 ? length - offset : 16);
        const uint8_t offsetBytes[2] = {static_cast<uint8_t>(offset >> 8),
                                        static_cast<uint8_t>(offset)};
        char offsetField[5];
        uint16_t result = QXA_UTL_hexEncode(offsetBytes, offsetField, 2);
        if (result != QXA_ERR_OK) return result;
        offsetField[4] = '\0';

        char hexField[16 * 3 + 1];
        char textField[16 + 1];
        for (uint32_t i = 0; i < 16; ++i) {
            if (i < inRow) {
                const uint8_t byte = bytes[offset + i];
                result = QXA_UTL_hexEncode(&byte, hexField + 3 * i, 1);
                if (result != QXA_ERR_OK) return result;
                hexField[3 * i + 2] = ' ';
                textField[i] = (byte >= 32 && byte <= 126) ? static_cast<char>(byte) : '.';
            } else {
                memset(hexField + 3 * i, ' ', 3);
            }
        }
        hexField[16 * 3] = '\0';
        textField[inRow] = '\0';
        QXA_Client_PL_logMsg("%s  %s %s%s", offsetField, hexField, textField, lineEnd);
        if (textLine) QXA_Client_PL_logMsg("   %s%s", textField, lineEnd);
    }
    return QXA_ERR_OK;
}

}  // namespace

extern "C" {

uint16_t TDM_debugDumpPrint(const uint8_t *bytes, uint32_t length) {
    return QXA_UTL_Logger_dumpFormattedHex(bytes, length);
}

#if QXA_ENGINE_RELEASE_LAW

// The lock-and-wipe client's engine: each log call is one line of the platform log, so no "\n"
// ends the rows. Its titled form starts with the title line and shows the rows alone.
uint16_t QXA_UTL_Logger_dumpFormattedHex(const uint8_t *bytes, uint32_t length) {
    return dumpRows(bytes, length, "", true);
}

uint16_t QXA_UTL_Logger_dumpFormattedHex2(const char *title, const uint8_t *bytes,
                                          uint32_t length) {
    if (title != nullptr) QXA_Client_PL_logMsg("%s", title);
    return dumpRows(bytes, length, "", false);
}

void QXA_UTL_Logger_dumpHex(const char *label, const uint8_t *bytes, uint32_t length) {
    // The bytes as one upper-case text: nothing is logged when it cannot be had.
    const size_t size = 2 * static_cast<size_t>(length) + 1;
    char *text = static_cast<char *>(QXA_PL_malloc(size));
    if (text == nullptr) return;
    text[0] = '\0';
    if (bytes != nullptr && length > 0 && QXA_UTL_hexEncode(bytes, text, length) == QXA_ERR_OK) {
        text[2 * static_cast<size_t>(length)] = '\0';
    } else {
        text[0] = '\0';
    }
    QXA_Client_PL_logMsg("%s = %s", label != nullptr ? label : "[null]", text);
    QXA_PL_free(text);
}

#else

uint16_t QXA_UTL_Logger_dumpFormattedHex(const uint8_t *bytes, uint32_t length) {
    return dumpRows(bytes, length, "\n", true);
}

void QXA_UTL_Logger_dumpHex(const char *label, const uint8_t *bytes, uint32_t length) {
    QXA_Client_PL_logMsg("%s = ", label != nullptr ? label : "[null]");
    if (bytes != nullptr) {
        for (uint32_t i = 0; i < length; ++i) QXA_Client_PL_logMsg("%02x", bytes[i]);
    }
    QXA_Client_PL_logMsg("\n");
}

#endif

}  // extern "C"
