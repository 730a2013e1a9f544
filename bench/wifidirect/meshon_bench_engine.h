// The engine as the transfer benchmarks set it up in their own process: its context read and
// initialised with the log and the application messages dropped, one application of the tag
// registered, a scratch directory, and a 64 MiB content of that application added.
#pragma once

#include <arpa/inet.h>

#include <android/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace tavi::bench::meshon {

constexpr uint16_t kTag = 0x0101;
constexpr uint64_t kTotal = 64u << 20;
// 64 MiB: chunk 0 whole, chunk 1 up to SID 36, PID 193, the last packet 376 bytes.
constexpr uint8_t kSidLast = 36, kPidLast = 193;
constexpr uint16_t kEpsize = 376;

inline void dropLine(int, const char *, const char *, void *) {}
inline void dropMessage(const uint8_t *, int, void *) {}

// A new directory below TMPDIR (else /tmp) whose name starts with `prefix`; empty when none can
// be made.
inline std::string makeScratch(const char *prefix) {
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    return mkdtemp(name.data()) != nullptr ? name.data() : "";
}

// The engine's context with kTag's application registered; returns a new scratch directory.
inline std::string startEngine() {
    tavi_log_set_sink(dropLine, nullptr);
    mn_api_jni_set_tap(dropMessage, nullptr);
    mn_client_reset_ctx();
    mn_client_read_config();
    mn_client_init_mc();
    IDLS_PORT = 9;  // whatever the engine says to a peer goes to a port nothing listens on
    mn_api_app_reg_manager_create();
    std::vector<uint8_t> reg(666, 0);
    reg[0] = MN_REQ_REGISTER;
    reg[2] = kTag >> 8;
    reg[3] = kTag & 0xFF;
    mn_client_process_ae_signaling(reg.data(), static_cast<int>(reg.size()));
    const std::string dir = makeScratch("meshon-bench-");
    return dir.empty() ? "." : dir;
}

// Removes a scratch directory that startEngine or makeScratch made, with the files the benchmark
// left in it.
inline void removeScratch(const std::string &dir) {
    std::error_code ignored;
    if (dir != ".") std::filesystem::remove_all(dir, ignored);
}

// The only content: the 64 MiB file at `path`, added by kTag's application in `mode` (1 shared,
// 2 downloaded).
inline void addContent(int mode, const std::string &path) {
    mn_api_sa_meta_manager_del_all();
    std::vector<uint8_t> m(6 + MN_ADD_META_BODY, 0);
    m[0] = MN_REQ_ADD_META;
    m[2] = kTag >> 8;
    m[3] = kTag & 0xFF;
    m[4] = MN_ADD_META_BODY >> 8;
    m[5] = MN_ADD_META_BODY & 0xFF;
    uint8_t *b = m.data() + 6;
    b[0] = static_cast<uint8_t>(mode);
    mn_client_put_be32(b + 1, 7);
    memset(b + 5, 0xA0, 16);
    memcpy(b + 25, path.data(), path.size());
    mn_client_put_be32(b + 1055, 1);
    b[1060] = kSidLast;
    b[1061] = kPidLast;
    b[1062] = kEpsize >> 8;
    b[1063] = kEpsize & 0xFF;
    mn_client_process_ae_signaling(m.data(), static_cast<int>(m.size()));
}

}  // namespace tavi::bench::meshon
