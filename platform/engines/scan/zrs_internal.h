// Handle records of the scan engine and the helpers its two halves share: the scanning half
// (zrs_engine.cc) and the update half (zrs_update.cc).
#pragma once

#include <dirent.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <zrs/zrs.h>

struct ZRSLibrary {
    std::string home;  // XM_HOME at open
    std::string swap;  // ZRS_PGM_SWAPDIR at open, may be empty
    std::atomic<uint32_t> lastError{0};

    // The compiled signature engine; scans hold the lock shared, a reload swaps it exclusively.
    std::shared_mutex engineLock;
    void *engine = nullptr;
    std::string stamp;    // installed state the engine was compiled from
    std::string version;  // data version of that state
    unsigned int signatureCount = 0;

    std::mutex configLock;
    std::map<std::string, std::string> config;
    void (*debugProc)(void *, const char *) = nullptr;
    void *debugUser = nullptr;
};

struct ZRSConfig {
    ZRSLibrary *library = nullptr;
};

struct ZRSScan {
    static constexpr uint32_t kRegisters = 16;
    ZRSLibrary *library = nullptr;
    uint32_t registers[kRegisters] = {};
    uint64_t xregisters[kRegisters] = {};
};

namespace zrs {

void setError(ZRSLibrary *library, uint32_t module, uint32_t code);
const ZRSParamSlot *findParam(const ZRSParams *params, int32_t id);
bool paramsValid(const ZRSParams *params);
std::string readSmallFile(const std::string &path);
std::string dataStamp(const std::string &home);
std::string installedVersion(const std::string &home);
std::vector<std::string> listFiles(const std::string &dir);
bool reloadSignatures(ZRSLibrary *library);

}  // namespace zrs
