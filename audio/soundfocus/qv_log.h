// Log helper of the audio-zoom library: every line goes to the Android log under the tag "libqv".
#pragma once

#include <android/log.h>

#define QV_LOG_TAG "libqv"
#define QV_LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, QV_LOG_TAG, __VA_ARGS__)
#define QV_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, QV_LOG_TAG, __VA_ARGS__)

// Marks the symbols that make up the library's exported interface.
#define QV_EXPORT __attribute__((visibility("default")))
