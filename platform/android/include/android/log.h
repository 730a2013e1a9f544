/*
 * Android log interface of this machine's platform layer: the three log calls the phone's
 * components use, writing one line per call to standard error, and a sink through which tests
 * collect the lines instead.
 */
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
} android_LogPriority;

int __android_log_write(int prio, const char *tag, const char *text);
int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

/* Receives every line while installed; null restores output to standard error. */
typedef void (*tavi_log_sink_fn)(int prio, const char *tag, const char *text, void *context);
void tavi_log_set_sink(tavi_log_sink_fn sink, void *context);

#ifdef __cplusplus
}
#endif
