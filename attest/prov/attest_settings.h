// Where the provisioning library and tool keep their files, and whom created files belong to:
// the phone's fixed folder and owner by default, each overridable by one environment variable so
// that tests work in their own scratch folder.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace attest {

// "/persist-kv/mirrorlink", or TAVI_ATTEST_DIR.
inline std::string indexFolder() {
    const char *value = getenv("TAVI_ATTEST_DIR");
    return (value != nullptr && value[0] != '\0') ? value : "/persist-kv/mirrorlink";
}

inline std::string markerPath() { return indexFolder() + "/PR_OK"; }
inline std::string indexPath() { return indexFolder() + "/index.txt"; }

// Owner and group of created files: 1000, or the number in TAVI_ATTEST_OWNER.
inline id_t fileOwner() {
    constexpr id_t kDefault = 1000;
    const char *value = getenv("TAVI_ATTEST_OWNER");
    if (value == nullptr || value[0] == '\0') return kDefault;
    char *end = nullptr;
    errno = 0;
    unsigned long id = strtoul(value, &end, 10);
    return (errno == 0 && *end == '\0' && id < 0xFFFFFFFFul) ? static_cast<id_t>(id) : kDefault;
}

}  // namespace attest
