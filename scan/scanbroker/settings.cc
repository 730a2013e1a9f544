// Fixed locations and settings of the scan daemon (see settings.h).
#include "scan/scanbroker/settings.h"

#include <cstdlib>

namespace scanbroker {

// 18 characters; the descrambler uses the first 16.
const char kDefaultConfigSeed[] = "Kq3v!Tz8pL0m#Wc5xR";

namespace {

std::string fromEnv(const char *name, const char *fallback) {
    const char *value = getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : fallback;
}

}  // namespace

std::string configFilePath() {
    return fromEnv("TAVI_SCANBROKERD_CONF", "/system/etc/veltra/scanbrokerd.conf");
}

std::string engineHomePath() { return fromEnv("TAVI_ZRS_HOME", "/data/misc/veltra/zrs/zrs.fs"); }

std::string tempDirPath() {
    return fromEnv("TAVI_SCANBROKERD_TEMP", "/data/misc/veltra/scanbrokerd/temp");
}

std::string configSeed() { return fromEnv("SCANBROKERD_CONFIG_SEED", kDefaultConfigSeed); }

}  // namespace scanbroker
