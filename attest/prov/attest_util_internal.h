// Shared inside the provisioning library: its log lines and the counted read that both the
// exported read and the index read use.
#pragma once

#include <android/log.h>

#define PROV_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, "attestprov", __VA_ARGS__)
#define PROV_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "attestprov", __VA_ARGS__)

namespace attest {

// MLUtilReadFile's checks, messages (under the name `fn`) and results, with the count of bytes
// read in *got.
int readFileCounted(const char *fn, const char *path, void *buffer, int size, int *got);

}  // namespace attest
