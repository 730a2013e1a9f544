// Fuzzes the download-resume record reader: any file content must read without an over-read or a
// large allocation, and a record it accepts must give texts that lie within the file.
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// The record lives in a private directory, named by absolute path (the fuzzer's own relative
// paths must keep working, so the working directory stays as it is).
const char *resumePath() {
    static const std::string path = [] {
        char pattern[] = "dl_resume_fuzz.XXXXXX";
        char resolved[PATH_MAX];
        if (mkdtemp(pattern) == nullptr || realpath(pattern, resolved) == nullptr) abort();
        return std::string(resolved) + "/dlresume.dat";
    }();
    return path.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_QXAResumeFile = resumePath();
    FILE *file = std::fopen(g_QXAResumeFile, "wb");
    if (file == nullptr) abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
    std::fclose(file);

    uint32_t offset = 0;
    uint32_t total = 0;
    int32_t kind = -1;
    char *validator = nullptr;
    char *url = nullptr;
    const uint16_t result = QXA_Downloader_getResumeInfo(&offset, &validator, &kind, &url, &total);
    if (result != 0 && result != 0x6001 && result != 0x11) abort();
    if (result != 0 && url != nullptr) abort();
    if (validator != nullptr && std::strlen(validator) >= size) abort();
    if (url != nullptr && std::strlen(url) >= size) abort();
    QXA_PL_free(validator);
    QXA_PL_free(url);
    return 0;
}
