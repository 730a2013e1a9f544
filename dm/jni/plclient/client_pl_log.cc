// Log output and assertion reports of the lock-and-wipe client's engine release: every engine line
// goes to the Android log under "QXA".
//
// The engine writes a log site as a prefix (QXA_Client_PL_logPrefix, which sets the level) and a
// message (QXA_Client_PL_logMsg, written at the level of the last prefix); each is written as an
// entry of its own. Every call formats into a buffer on its own stack, so two threads logging at
// once can neither mix nor overrun each other's text; only the level of the last prefix is shared,
// and the engine's logger lock keeps a prefix and its message together.
#include <android/log.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "dm/jni/plclient/client_pl.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_log.h"

namespace {

constexpr size_t kLineSize = QXA_CLIENT_PL_LOG_LINE_SIZE;
constexpr const char *kTag = "QXA";
// The level at which a text is written that must not reach the log (the diagnostic output).
constexpr int32_t kLevelHidden = -1;

std::atomic<QXA_UTL_Logger *> g_logger{nullptr};
std::atomic<int32_t> g_prefixLevel{0};

// The Android priority of an engine level, or 0 when a line of that level is not written.
int androidPriority(int32_t level) {
    switch (level) {
        case QXA_LOG_LEVEL_ERROR:
            return ANDROID_LOG_ERROR;
        case QXA_LOG_LEVEL_WARNING:
            return ANDROID_LOG_WARN;
        case QXA_LOG_LEVEL_INFO:
        case QXA_LOG_LEVEL_DEBUG:
            return ANDROID_LOG_INFO;
        case QXA_LOG_LEVEL_VERBOSE:
            return ANDROID_LOG_DEBUG;
        default:  // trace, -1 and anything else
            return 0;
    }
}

// Formats into line (cut to kLineSize - 1 characters; a failed format gives an empty text).
void formatLine(char (&line)[kLineSize], const char *format, va_list args) {
    if (format == nullptr || vsnprintf(line, kLineSize, format, args) < 0) line[0] = '\0';
}

// Level of a debug text: 3 when its lower-cased form holds "warning", "fail" or "error", else 4.
int32_t levelFromText(const char *text) {
    char lower[kLineSize];
    QXA_PL_strlcpy(lower, text, sizeof lower);
    QXA_PL_strlwr(lower);
    if (strstr(lower, "warning") != nullptr || strstr(lower, "fail") != nullptr ||
        strstr(lower, "error") != nullptr) {
        return QXA_LOG_LEVEL_WARNING;
    }
    return QXA_LOG_LEVEL_INFO;
}

}  // namespace

extern "C" {

void QXA_Client_PL_Linux_LogConsole_init(void) {}
void QXA_Client_PL_Linux_LogConsole_term(void) {}

void QXA_Client_PL_Linux_LogConsole_output(int32_t level, const char *text) {
    const int priority = androidPriority(level);
    if (priority == 0 || text == nullptr) return;
    __android_log_write(priority, kTag, text);
}

void QXA_Client_PL_Linux_LogDebug_output(int32_t level, const char *text) {
    QXA_Client_PL_Linux_LogConsole_output(level, text);
}

bool QXA_Client_PL_logInit(QXA_UTL_Logger *logger) {
    g_logger.store(logger);
    return true;
}

// The logger is freed right after it is unregistered: keeping its address would leave every later
// log site reading freed memory.
void QXA_Client_PL_logTerm(void) { g_logger.store(nullptr); }

QXA_UTL_Logger *QXA_Client_PL_logGetContext(void) { return g_logger.load(); }

void QXA_Client_PL_logPrefix(int32_t level, const char *format, ...) {
    g_prefixLevel.store(level);
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    formatLine(line, format, args);
    va_end(args);
    QXA_Client_PL_Linux_LogDebug_output(level, line);
}

void QXA_Client_PL_logMsg(const char *format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    formatLine(line, format, args);
    va_end(args);
    QXA_Client_PL_Linux_LogDebug_output(g_prefixLevel.load(), line);
}

void QXA_Client_PL_debugPrintf(const char *format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    formatLine(line, format, args);
    va_end(args);
    QXA_Client_PL_Linux_LogDebug_output(levelFromText(line), line);
}

void QXA_Client_PL_diagPrintf(const char *format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    formatLine(line, format, args);
    va_end(args);
    QXA_Client_PL_Linux_LogDebug_output(kLevelHidden, line);
}

void QXA_Client_PL_assertFail(const char *sourcePath, long line) {
    char text[kLineSize];
    snprintf(text, sizeof text, "ASSERTION FAILED\tline: %d\t file:%s\n", static_cast<int>(line),
             sourcePath != nullptr ? QXA_UTL_Logger_shortPath(sourcePath) : "");
    // The process ends right after this line: it is written as an error, so that the reason for
    // the end reaches the log.
    QXA_Client_PL_Linux_LogDebug_output(QXA_LOG_LEVEL_ERROR, text);
}

}  // extern "C"
