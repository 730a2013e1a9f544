/*
 * System properties of this machine's platform layer. The phone keeps its properties in a
 * shared area filled from its build property files; here they come from one such file,
 * "/system/build.prop" (or the file named by TAVI_BUILD_PROP), read into memory at the first
 * call. A later call costs one stat of the file and reads it again only when the variable names
 * another file or the file was replaced or rewritten, so a test can still change properties
 * between calls (a rewrite in place that keeps the size within one tick of the file-system clock
 * may go unseen: replace the file, or change its size). Safe to call from several threads.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

/*
 * Copies the value of `key` (at most PROPERTY_VALUE_MAX - 1 bytes and a NUL) into `value`, which
 * must hold PROPERTY_VALUE_MAX bytes, and returns its length. When the property is not set, the
 * default value (or an empty string when it is null) is copied instead and its length returned.
 */
int property_get(const char *key, char *value, const char *default_value);

#ifdef __cplusplus
}
#endif
