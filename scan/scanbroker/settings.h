// Fixed locations and settings of the scan daemon. Each phone path can be moved by one
// environment variable (used on development machines and by the tests); the configuration
// scrambling seed is a setting whose default is the text the shipped files are scrambled with.
#pragma once

#include <string>

namespace scanbroker {

std::string configFilePath();  // "/system/etc/veltra/scanbrokerd.conf", TAVI_SCANBROKERD_CONF
std::string engineHomePath();  // "/data/misc/veltra/zrs/zrs.fs", TAVI_ZRS_HOME
std::string tempDirPath();     // "/data/misc/veltra/scanbrokerd/temp", TAVI_SCANBROKERD_TEMP
std::string configSeed();      // SCANBROKERD_CONFIG_SEED, else the built-in default

extern const char kDefaultConfigSeed[];

}  // namespace scanbroker
