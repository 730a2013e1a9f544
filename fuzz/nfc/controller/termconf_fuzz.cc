// Fuzz target of the configuration readers: the input is written as both configuration files and
// read by the poll-and-listen reader and by the RF reader for both chip variants.
#include <android/log.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "nfc/controller/termconf.h"

namespace {
void quiet(int, const char *, const char *, void *) {}

const std::string &confDir() {
    static const std::string dir = [] {
        char templ[] = "/tmp/tavi-termconf-fuzz.XXXXXX";
        const char *d = mkdtemp(templ);
        std::string s = d != nullptr ? d : "/tmp";
        setenv("TAVI_VNFC_ETC_DIR", s.c_str(), 1);
        return s;
    }();
    return dir;
}

void put(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(data, 1, size, f);
    fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tavi_log_set_sink(quiet, nullptr);
    const std::string &dir = confDir();
    put(dir + "/auto_polling.cfg", data, size);
    put(dir + "/rf.cfg", data, size);
    uint8_t pollType = 0;
    uint16_t times[4] = {};
    PollListenRecord listen{};
    if (TERMCONF_readPollListenConf(&pollType, 4, times, &listen) != 0) __builtin_trap();
    uint8_t block[kRfBlockLater];
    if (TERMCONF_readRfConf(static_cast<int>(kRfBlockPlain), block) != 0) __builtin_trap();
    if (TERMCONF_readRfConf(static_cast<int>(kRfBlockLater), block) != 0) __builtin_trap();
    return 0;
}
