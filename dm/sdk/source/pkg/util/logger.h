/*
 * The engine's logger: per-component log levels over the platform log output.
 *
 * One logger per process, created by the engine (QXA_UTL_Logger_init) and registered with the
 * platform log (platform/qxa_pl_log.h). It keeps a default level (4 after creation) and an optional
 * level per component; a message is produced when the component's level (or the default when the
 * component has none) is at least the message's level.
 *
 * Levels: 1 error, 2 trace, 3 warning, 4 information, 5 debug, 6 verbose (entry and exit of calls),
 * named with the platform log output that takes them (QXA_LOG_LEVEL_*, platform/qxa_pl_log.h).
 *
 * Engine code logs through the QXA_LOG_* macros below, which take the logger's recursive lock,
 * test the threshold, write the prefix "%s.%5u: [%s] " (last 20 characters of the source path,
 * line, component name) and the message, and release the lock, so lines of engine threads never
 * interleave and a site may log while it already holds the lock. Messages normally end in "\n".
 *
 * Component ids (E_QXA_COMPONENT_TYPE) also index the per-component context slots (context.h).
 * The lock-and-wipe client's engine (QXA_ENGINE_RELEASE_LAW) has a numbering of its own; the
 * modules name their components and slots by these constants, so both builds stay consistent.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dm/sdk/source/pkg/util/dynarray.h"
#include "dm/sdk/source/pkg/util/mutex.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_log.h"

#ifdef __cplusplus
extern "C" {
#endif

#if QXA_ENGINE_RELEASE_LAW
/* The lock-and-wipe client's engine numbers its components from "Util" 0 to "SWMC" 28. */
typedef enum E_QXA_COMPONENT_TYPE {
    E_QXA_COMPONENT_UTIL = 0,
    E_QXA_COMPONENT_MMI = 1,
    E_QXA_COMPONENT_COMM = 2,
    E_QXA_COMPONENT_HTTP = 3,
    E_QXA_COMPONENT_CORE_MSGQ = 4,
    E_QXA_COMPONENT_DEVICE = 5,
    E_QXA_COMPONENT_CORE_ENG = 6,
    E_QXA_COMPONENT_CORE_NIA = 7,
    E_QXA_COMPONENT_CORE_SESS = 8,
    E_QXA_COMPONENT_CORE_SESSQ = 9,
    E_QXA_COMPONENT_CORE_COMM = 10,
    E_QXA_COMPONENT_SYNCML = 11,
    E_QXA_COMPONENT_CORE_TREE = 12,
    E_QXA_COMPONENT_CORE_AUTH = 13,
    E_QXA_COMPONENT_CORE_WBXML = 14,
    E_QXA_COMPONENT_CORE_DL = 15,
    E_QXA_COMPONENT_DMC = 16,
    E_QXA_COMPONENT_FUMO = 17,
    E_QXA_COMPONENT_SCOMO = 18,
    E_QXA_COMPONENT_BOOTSTRAP = 19,
    E_QXA_COMPONENT_WIMAX = 20,
    E_QXA_COMPONENT_DS = 21,
    E_QXA_COMPONENT_CONNMO = 22,
    E_QXA_COMPONENT_WSP = 23,
    E_QXA_COMPONENT_UDP = 24,
    E_QXA_COMPONENT_WIB = 25,
    E_QXA_COMPONENT_LAWMO = 26,
    E_QXA_COMPONENT_ADL = 27,
    E_QXA_COMPONENT_SWMC = 28,
    E_QXA_COMPONENT_TDM_TEMP = 29,
    E_QXA_COMPONENT_COUNT = 30
} E_QXA_COMPONENT_TYPE;
#else
typedef enum E_QXA_COMPONENT_TYPE {
    E_QXA_COMPONENT_CORE_MSGQ = 0,
    E_QXA_COMPONENT_UTIL = 1,
    E_QXA_COMPONENT_MMI = 2,
    E_QXA_COMPONENT_COMM = 3,
    E_QXA_COMPONENT_DEVICE = 4,
    E_QXA_COMPONENT_CORE_ENG = 5,
    E_QXA_COMPONENT_CORE_NIA = 6,
    E_QXA_COMPONENT_CORE_SESS = 7,
    E_QXA_COMPONENT_CORE_SESSQ = 8,
    E_QXA_COMPONENT_CORE_COMM = 9,
    E_QXA_COMPONENT_SYNCML = 10,
    E_QXA_COMPONENT_CORE_TREE = 11,
    E_QXA_COMPONENT_CORE_AUTH = 12,
    E_QXA_COMPONENT_CORE_WBXML = 13,
    E_QXA_COMPONENT_CORE_DL = 14,
    E_QXA_COMPONENT_HTTP = 15,
    E_QXA_COMPONENT_DMC = 16,
    E_QXA_COMPONENT_FUMO = 17,
    E_QXA_COMPONENT_SCOMO = 18,
    E_QXA_COMPONENT_BOOTSTRAP = 19,
    E_QXA_COMPONENT_WIMAX = 20,
    E_QXA_COMPONENT_DS = 21,
    E_QXA_COMPONENT_CONNMO = 22,
    E_QXA_COMPONENT_WSP = 23,
    E_QXA_COMPONENT_UDP = 24,
    E_QXA_COMPONENT_WIB = 25,
    E_QXA_COMPONENT_LAWMO = 26,
    E_QXA_COMPONENT_ADL = 27,
    E_QXA_COMPONENT_SWMC = 28,
    E_QXA_COMPONENT_TDM_TEMP = 29,
    E_QXA_COMPONENT_COUNT = 30
} E_QXA_COMPONENT_TYPE;
#endif

/* Gives the name of a component id. */
typedef const char *(*QXA_UTL_Logger_ComponentNameFunc)(int32_t component);

typedef struct QXA_UTL_Logger {
    int32_t defaultLevel;
    QXA_UTL_DynArray *componentLevels; /* item i: heap int32_t level of component i, or null */
    QXA_UTL_Mutex *lock;
    QXA_UTL_Logger_ComponentNameFunc getComponentName;
} QXA_UTL_Logger;

/* Creates and registers the logger and emits the start banner. 0; 0x11 out of memory (nothing is
 * left registered); 0x10 when registration fails. */
uint16_t QXA_UTL_Logger_init(QXA_UTL_Logger_ComponentNameFunc getComponentName);
/* Emits the closing banner, unregisters and frees the logger. */
void QXA_UTL_Logger_term(void);
/* 0, or 0x12 without a logger. */
uint16_t QXA_UTL_Logger_setDefaultLevel(int32_t level);
/* 0; 0x12 without a logger; 0x11 out of memory; or the array's error. */
uint16_t QXA_UTL_Logger_setComponentLevel(int32_t component, int32_t level);
/* Whether a message of the level is produced for the component; false without a logger. */
bool QXA_UTL_Logger_isAboveThreshold(int32_t component, int32_t level);
/* The most verbose level any component of the logger admits (INT32_MAX while no logger has set
 * its levels); written by the logger under its lock whenever a level changes, read without it. */
extern int32_t g_loggerMostVerbose;
/* False when no component of the logger admits the level, read without the lock (the levels as
 * the last change left them); true otherwise, and while no logger has set its levels. A line it
 * refuses would not have been written: QXA_LOG tests it before it takes the lock. Inline, because
 * every log site of the engine asks it, mostly to learn that its line is off. */
static inline bool QXA_UTL_Logger_mayLog(int32_t level) {
    return level <= __atomic_load_n(&g_loggerMostVerbose, __ATOMIC_ACQUIRE);
}
/* The logger's recursive lock; nothing without a logger. */
void QXA_UTL_Logger_lock(void);
void QXA_UTL_Logger_unlock(void);
/* The component's name from the logger's callback; null without a logger. */
const char *QXA_UTL_Logger_getComponentString(int32_t component);
/* The fixed component-name table; "Unknown value" for any other id. */
const char *GetStringE_QXA_COMPONENT_TYPE(int32_t component);

/* Formatted dump: per 16 bytes "OOOO  HH HH ... text\n" then "   text\n". Null bytes or a length of
 * 0xFFFFFFFF emit "\n"; a length of 0 emits nothing. 0, or the hex encoder's error. */
uint16_t QXA_UTL_Logger_dumpFormattedHex(const uint8_t *bytes, uint32_t length);
/* The protocol side's name for the formatted dump. */
uint16_t TDM_debugDumpPrint(const uint8_t *bytes, uint32_t length);
#if QXA_ENGINE_RELEASE_LAW
/* The lock-and-wipe client's engine: no "\n" ends its dump lines (each call is one log line), and
 * "   text" follows each row. Its titled form starts with the title line and omits the text line.
 */
uint16_t QXA_UTL_Logger_dumpFormattedHex2(const char *title, const uint8_t *bytes, uint32_t length);
/* "<label> = " and the bytes as one upper-case hexadecimal text, in one line; nothing without
 * memory for the text. */
void QXA_UTL_Logger_dumpHex(const char *label, const uint8_t *bytes, uint32_t length);
#else
/* "<label> = ", then each byte as "%02x", then "\n", each written as a line of its own. */
void QXA_UTL_Logger_dumpHex(const char *label, const uint8_t *bytes, uint32_t length);
#endif

/* A component name safe for "%s": the logger's name, or "[null]" when it has none. */
const char *QXA_UTL_Logger_componentLabel(int32_t component);

#ifdef __cplusplus
}
#endif

/*
 * Logs one message at a level for a component, when the threshold admits it:
 *   QXA_LOG(E_QXA_COMPONENT_UTIL, QXA_LOG_LEVEL_DEBUG, "opened %s\n", name);
 */
#define QXA_LOG(component, level, ...)                                                             \
    do {                                                                                           \
        if (!QXA_UTL_Logger_mayLog(level)) break;                                                  \
        QXA_UTL_Logger_lock();                                                                     \
        if (QXA_UTL_Logger_isAboveThreshold((component), (level))) {                               \
            QXA_Client_PL_logPrefix((level), "%s.%5u: [%s] ", QXA_UTL_Logger_shortPath(__FILE__),  \
                                    (unsigned)__LINE__, QXA_UTL_Logger_componentLabel(component)); \
            QXA_Client_PL_logMsg(__VA_ARGS__);                                                     \
        }                                                                                          \
        QXA_UTL_Logger_unlock();                                                                   \
    } while (0)

#define QXA_LOG_ERROR(component, ...) QXA_LOG((component), QXA_LOG_LEVEL_ERROR, __VA_ARGS__)
#define QXA_LOG_WARNING(component, ...) QXA_LOG((component), QXA_LOG_LEVEL_WARNING, __VA_ARGS__)
#define QXA_LOG_INFO(component, ...) QXA_LOG((component), QXA_LOG_LEVEL_INFO, __VA_ARGS__)
#define QXA_LOG_DEBUG(component, ...) QXA_LOG((component), QXA_LOG_LEVEL_DEBUG, __VA_ARGS__)
#define QXA_LOG_VERBOSE(component, ...) QXA_LOG((component), QXA_LOG_LEVEL_VERBOSE, __VA_ARGS__)

/* Trace lines (level 2) are written under the lock without a threshold test. */
#define QXA_LOG_TRACE(component, ...)                                                   \
    do {                                                                                \
        QXA_UTL_Logger_lock();                                                          \
        QXA_Client_PL_logPrefix(QXA_LOG_LEVEL_TRACE, "TRACE: %s, %5u, [%s], ",          \
                                QXA_UTL_Logger_shortPath(__FILE__), (unsigned)__LINE__, \
                                QXA_UTL_Logger_componentLabel(component));              \
        QXA_Client_PL_logMsg(__VA_ARGS__);                                              \
        QXA_UTL_Logger_unlock();                                                        \
    } while (0)

/* Internal invariant: on violation logs "ASSERTION FAILED" and ends the process with status -1. */
#define QXA_ASSERT(condition)                                   \
    do {                                                        \
        if (!(condition)) {                                     \
            QXA_Client_PL_assertFail(__FILE__, (long)__LINE__); \
            QXA_PL_exit(-1);                                    \
        }                                                       \
    } while (0)
