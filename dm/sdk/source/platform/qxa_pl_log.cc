// Platform log output: assembles log lines in a shared pending-line buffer and hands each finished
// line to the Java logger bound by the hosting service, or else to the Android log.
//
// Locking: the pending line, its level and the formatting buffer are shared by every thread and
// guarded by g_lineLock. A finished line is copied out and the lock released before the line is
// handed on, so that a Java logger that itself logs (or is slow) can neither deadlock nor stall
// other threads' formatting. The Java binding has a lock of its own; a line being emitted holds a
// local reference to the class, so `terminate` on another thread cannot pull it away mid-call.
#include "dm/sdk/source/platform/qxa_pl_log.h"

#include <android/log.h>
#include <jni.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>

#include <atomic>
#include <mutex>

#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr size_t kLineSize = QXA_CLIENT_PL_LOG_LINE_SIZE;

std::mutex g_lineLock;
char g_pendingLine[kLineSize];
int32_t g_pendingLevel = 0;  // not reset when a line is emitted
char g_formatBuffer[kLineSize];

std::atomic<QXA_UTL_Logger *> g_logger{nullptr};

std::mutex g_javaLock;
jclass g_javaClass = nullptr;  // global reference, or null when no Java logger is bound
jmethodID g_javaLogMsg = nullptr;

// A finished line, copied out of the shared buffer so it can be handed on without the lock.
struct Line {
    char text[kLineSize];
    int32_t level;
};

int androidPriority(int32_t level) {
    switch (level) {
        case 1:
            return ANDROID_LOG_ERROR;
        case 2:
            return ANDROID_LOG_INFO;
        case 3:
            return ANDROID_LOG_WARN;
        case 4:
            return ANDROID_LOG_INFO;
        case 5:
            return ANDROID_LOG_DEBUG;
        case 6:
            return ANDROID_LOG_VERBOSE;
        default:
            return ANDROID_LOG_INFO;
    }
}

void writeToAndroidLog(const Line &line) {
    char name[17] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    char tag[30];
    snprintf(tag, sizeof tag, "qXA (%.*s)", 16, name);
    __android_log_print(androidPriority(line.level), tag, "%s", line.text);
}

// Hands the line to the Java logger; false when it must go to the Android log instead (no logger
// bound, the thread has no Java environment, a Java exception is already pending that must stay
// the caller's, or the text is not modified UTF-8 that the VM would take).
bool writeToJava(const Line &line) {
    JNIEnv *env = JNU_GetEnv();
    if (env == nullptr || env->ExceptionCheck()) return false;
    if (!JNU_checkUtfString(env, line.text)) return false;
    if (env->PushLocalFrame(4) != 0) {
        env->ExceptionClear();
        return false;
    }
    jclass cls = nullptr;
    jmethodID logMsg = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_javaLock);
        if (g_javaClass != nullptr) {
            cls = static_cast<jclass>(env->NewLocalRef(g_javaClass));
            logMsg = g_javaLogMsg;
        }
    }
    if (cls == nullptr) {
        env->PopLocalFrame(nullptr);
        return false;
    }
    jstring text = env->NewStringUTF(line.text);
    if (text != nullptr) {
        env->CallStaticVoidMethod(cls, logMsg, static_cast<jint>(line.level), text);
        env->DeleteLocalRef(text);
    }
    JNU_handleException(env);
    env->PopLocalFrame(nullptr);
    return true;
}

void emit(const Line &line) {
    if (!writeToJava(line)) writeToAndroidLog(line);
}

// With g_lineLock held: appends text to the pending line, cut at the buffer's end.
void appendPending(const char *text) {
    size_t used = strlen(g_pendingLine);
    QXA_PL_strlcpy(g_pendingLine + used, text, kLineSize - used);
}

// With g_lineLock held: when the pending line is non-empty, moves it into `out` and empties it.
bool takePending(Line *out) {
    if (g_pendingLine[0] == '\0') return false;
    memcpy(out->text, g_pendingLine, kLineSize);
    out->level = g_pendingLevel;
    g_pendingLine[0] = '\0';
    return true;
}

int32_t levelFromText(const char *text) {
    // A lower-cased copy is searched; without memory for it the level stays information.
    const size_t size = strlen(text) + 1;
    char *lower = static_cast<char *>(QXA_PL_malloc(size));
    if (lower == nullptr) return QXA_LOG_LEVEL_INFO;
    memcpy(lower, text, size);
    QXA_PL_strlwr(lower);
    int32_t level = QXA_LOG_LEVEL_INFO;
    if (strstr(lower, "warning") != nullptr) {
        level = QXA_LOG_LEVEL_WARNING;
    } else if (strstr(lower, "fail") != nullptr || strstr(lower, "error") != nullptr) {
        level = QXA_LOG_LEVEL_ERROR;
    }
    QXA_PL_free(lower);
    return level;
}

}  // namespace

extern "C" {

bool QXA_Client_PL_logInit(QXA_UTL_Logger *logger) {
    g_logger.store(logger);
    return true;
}

void QXA_Client_PL_logTerm(void) { g_logger.store(nullptr); }

QXA_UTL_Logger *QXA_Client_PL_logGetContext(void) { return g_logger.load(); }

void QXA_Client_PL_logPrefix(int32_t level, const char *format, ...) {
    if (format == nullptr) format = "";
    std::lock_guard<std::mutex> guard(g_lineLock);
    g_pendingLevel = level;
    va_list args;
    va_start(args, format);
    if (vsnprintf(g_pendingLine, kLineSize, format, args) < 0) g_pendingLine[0] = '\0';
    va_end(args);
}

void QXA_Client_PL_logMsg(const char *format, ...) {
    if (format == nullptr) format = "";
    Line line;
    {
        std::lock_guard<std::mutex> guard(g_lineLock);
        size_t used = strlen(g_pendingLine);
        va_list args;
        va_start(args, format);
        if (vsnprintf(g_pendingLine + used, kLineSize - used, format, args) < 0) {
            g_pendingLine[used] = '\0';
        }
        va_end(args);
        if (!takePending(&line)) return;
    }
    emit(line);
}

void QXA_Client_PL_debugPrintf(const char *format, ...) {
    if (format == nullptr) format = "";
    Line line;
    {
        std::lock_guard<std::mutex> guard(g_lineLock);
        va_list args;
        va_start(args, format);
        if (vsnprintf(g_formatBuffer, kLineSize, format, args) < 0) g_formatBuffer[0] = '\0';
        va_end(args);
        g_pendingLevel = levelFromText(g_formatBuffer);
        // The formatted text is taken as it is, never used as a format again.
        appendPending(g_formatBuffer);
        if (!takePending(&line)) return;
    }
    emit(line);
}

void QXA_Client_PL_diagPrintf(const char *format, ...) {
    if (format == nullptr) format = "";
    Line line;
    {
        std::lock_guard<std::mutex> guard(g_lineLock);
        va_list args;
        va_start(args, format);
        if (vsnprintf(g_formatBuffer, kLineSize, format, args) < 0) g_formatBuffer[0] = '\0';
        va_end(args);
        if (strcmp(format, "%s.%u: ") == 0) {
            // A position prefix: it starts the line that the caller's next message completes.
            g_pendingLevel = QXA_LOG_LEVEL_WARNING;
            QXA_PL_strlcpy(g_pendingLine, g_formatBuffer, kLineSize);
            return;
        }
        appendPending(g_formatBuffer);
        if (!takePending(&line)) return;
    }
    emit(line);
}

void QXA_Client_PL_assertFail(const char *sourcePath, long line) {
    char text[100];
    snprintf(text, sizeof text, "ASSERTION FAILED\tline: %ld\t file:%s", line,
             sourcePath != nullptr ? QXA_UTL_Logger_shortPath(sourcePath) : "");
    {
        std::lock_guard<std::mutex> guard(g_lineLock);
        g_pendingLevel = QXA_LOG_LEVEL_WARNING;
        QXA_PL_strlcpy(g_pendingLine, text, kLineSize);
    }
    QXA_Client_PL_logMsg("\n");
}

// ---- Natives of the Java logger class com.tallgrass.qxa.log.QxaAgnosticLog --------------------

JNIEXPORT void JNICALL Java_com_tallgrass_qxa_log_QxaAgnosticLog_initIDs(JNIEnv *env, jclass cls) {
    jmethodID logMsg = env->GetStaticMethodID(cls, "logMsg", "(ILjava/lang/String;)V");
    if (logMsg == nullptr) {
        // No such method: stay with the Android log.
        env->ExceptionClear();
        return;
    }
    jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
    if (global == nullptr) {
        env->ExceptionClear();
        return;
    }
    jclass previous;
    {
        std::lock_guard<std::mutex> guard(g_javaLock);
        previous = g_javaClass;
        g_javaClass = global;
        g_javaLogMsg = logMsg;
    }
    if (previous != nullptr) env->DeleteGlobalRef(previous);
}

JNIEXPORT void JNICALL Java_com_tallgrass_qxa_log_QxaAgnosticLog_terminate(JNIEnv *env, jclass) {
    jclass previous;
    {
        std::lock_guard<std::mutex> guard(g_javaLock);
        previous = g_javaClass;
        g_javaClass = nullptr;
        g_javaLogMsg = nullptr;
    }
    if (previous != nullptr) env->DeleteGlobalRef(previous);
    // The engine produces no further lines; the logger record stays for QXA_UTL_Logger_term.
    QXA_Client_PL_logTerm();
}

JNIEXPORT jboolean JNICALL Java_com_tallgrass_qxa_log_QxaAgnosticLog_isRls(JNIEnv *, jclass) {
    return JNI_FALSE;
}

}  // extern "C"
