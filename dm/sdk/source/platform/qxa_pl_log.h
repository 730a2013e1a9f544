/*
 * Platform log output of the device-management engine.
 *
 * The logger (pkg/util/logger.h) decides whether a message is produced; this layer assembles the
 * produced text one line at a time and hands each finished line to its destination: the Java
 * logger when the hosting service has bound one (natives of com.tallgrass.qxa.log.QxaAgnosticLog),
 * else the Android log with the tag "qXA (<thread name>)".
 *
 * A line is built from a prefix (QXA_Client_PL_logPrefix, which also sets the line's level) and a
 * message (QXA_Client_PL_logMsg, which emits the line). The level of the pending line is not reset
 * when a line is emitted, so a message written without a prefix carries the level of the line
 * before it. The shared buffers are guarded by a lock of this layer, so any thread may call in;
 * whole-line atomicity across a prefix and its message is the logger's lock's job.
 *
 * Fatal assertions also come through here: QXA_Client_PL_assertFail writes "ASSERTION FAILED" with
 * the line and the last 20 characters of the source path; the caller then ends the process.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct QXA_UTL_Logger;

/* The levels of a line, which the logger's thresholds compare against. */
#define QXA_LOG_LEVEL_ERROR 1
#define QXA_LOG_LEVEL_TRACE 2
#define QXA_LOG_LEVEL_WARNING 3
#define QXA_LOG_LEVEL_INFO 4 /* the default threshold */
#define QXA_LOG_LEVEL_DEBUG 5
#define QXA_LOG_LEVEL_VERBOSE 6

/* The last 20 characters of a source path (the whole path when shorter), as log prefixes show it.
 */
const char *QXA_UTL_Logger_shortPath(const char *path);

/* Size of the pending-line buffer and of the formatting buffer (terminator included). */
#define QXA_CLIENT_PL_LOG_LINE_SIZE 2048

/* Registers the process's logger; returns true. */
bool QXA_Client_PL_logInit(struct QXA_UTL_Logger *logger);
/* Clears the registration. */
void QXA_Client_PL_logTerm(void);
/* The registered logger, or null. */
struct QXA_UTL_Logger *QXA_Client_PL_logGetContext(void);

/* Sets the pending line's level and replaces the pending line with the formatted text. */
void QXA_Client_PL_logPrefix(int32_t level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* Appends the formatted text to the pending line and, when the line is then non-empty, emits it. */
void QXA_Client_PL_logMsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Formats, takes the level from the text ("warning" 3; else "fail" or "error" 1; else 4, any case),
 * appends the text unchanged to the pending line and emits it. */
void QXA_Client_PL_debugPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Formats; when the format is exactly "%s.%u: " the text becomes the pending line (level 3), to be
 * completed by the next message; any other format's text is appended and the line emitted. */
void QXA_Client_PL_diagPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Emits "ASSERTION FAILED\tline: <line>\t file:<last 20 characters of path>" at level 3. The caller
 * ends the process with QXA_PL_exit(-1) right after. */
void QXA_Client_PL_assertFail(const char *sourcePath, long line);

#ifdef __cplusplus
}
#endif
