// Logging of the connection layer: every line goes to the Android log under "MESHON_CONAB".
#pragma once

#include <android/log.h>

#define CONAB_LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, "MESHON_CONAB", __VA_ARGS__)
#define CONAB_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, "MESHON_CONAB", __VA_ARGS__)
#define CONAB_LOGI(...) __android_log_print(ANDROID_LOG_INFO, "MESHON_CONAB", __VA_ARGS__)
#define CONAB_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "MESHON_CONAB", __VA_ARGS__)
