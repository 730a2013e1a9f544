// Fuzz target of the stage-size pre-reader: any bytes, written to a scratch file (a range-coded
// file decodes from the file layer), read through CheckStageSize. Log lines are dropped.
#include <android/log.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "content/bridge/stage_size.h"

namespace {

void dropLine(int, const char *, const char *, void *) {}

const std::string &scratchPath() {
    static const std::string path = [] {
        tavi_log_set_sink(dropLine, nullptr);
        const char *dir = getenv("TAVI_TEST_TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/stage_size_fuzz." +
               std::to_string(getpid());
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = scratchPath();
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    POINT stage{-1, -1};
    int32_t result = CheckStageSize(nullptr, path.c_str(), &stage, kPzeHeaderLength);
    if (result != ERR_OK && (stage.x != -1 || stage.y != -1)) abort();  // touched on failure
    return 0;
}
