/*
 * Log calls of the NFC controller link: one tag per module, debug level for the "() start" and
 * "() end" lines, error level for failures. Modules that log without a tag pass an empty one.
 */
#pragma once

#include <android/log.h>

#define NFC_LOGD(tag, ...) __android_log_print(ANDROID_LOG_DEBUG, tag, __VA_ARGS__)
#define NFC_LOGI(tag, ...) __android_log_print(ANDROID_LOG_INFO, tag, __VA_ARGS__)
#define NFC_LOGW(tag, ...) __android_log_print(ANDROID_LOG_WARN, tag, __VA_ARGS__)
#define NFC_LOGE(tag, ...) __android_log_print(ANDROID_LOG_ERROR, tag, __VA_ARGS__)
