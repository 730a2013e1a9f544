// 64 MiB of 1426-byte data packets through the engine's packet handler into a content file
// (checks, bitmaps, the write at the packet's offset, the ack data fin at each segment's end),
// against plain pwrite of the same payloads at the same offsets into another file of the same
// directory. Each iteration times both; the counters give both times, the rates and the ratio of
// the rates (ours / plain; the goal is at least 0.5).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <android/log.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"

extern "C" uint32_t mn_api_neighbor_manager_matching_addr_find_one_by_apptag_uid(uint16_t,
                                                                                 const uint8_t *) {
    return htonl(0x7f000002);
}

namespace {

constexpr uint16_t kTag = 0x0101;
constexpr uint64_t kTotal = 64u << 20;
// 64 MiB: chunk 0 whole, chunk 1 up to SID 36, PID 193, the last packet 376 bytes.
constexpr uint8_t kSidLast = 36, kPidLast = 193;
constexpr uint16_t kEpsize = 376;

void dropLine(int, const char *, const char *, void *) {}
void dropMessage(const uint8_t *, int, void *) {}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Packets {
    std::vector<uint8_t> bytes;  // every packet, 1426 bytes each, in order
    std::vector<uint64_t> offset;
    std::vector<uint32_t> size;
    Packets() {
        for (uint32_t cid = 0; cid <= 1; ++cid)
            for (int sid = 0; sid < (cid == 1 ? kSidLast + 1 : 200); ++sid)
                for (int pid = 0; pid < (cid == 1 && sid == kSidLast ? kPidLast + 1 : 200); ++pid) {
                    size_t at = bytes.size();
                    bytes.resize(at + MN_DATA_PKT_SIZE);
                    uint8_t *p = bytes.data() + at;
                    p[0] = MN_DATA_UDP;
                    p[1] = kTag >> 8;
                    p[2] = kTag & 0xFF;
                    p[3] = static_cast<uint8_t>(sid);
                    p[4] = static_cast<uint8_t>(pid);
                    mn_client_put_be32(p + 6, cid);
                    memset(p + MN_DATA_HEAD, pid, MN_PKT_SIZE);
                    uint64_t o = ((uint64_t{cid} * 200 + sid) * 200 + pid) * MN_PKT_SIZE;
                    offset.push_back(o);
                    size.push_back(o + MN_PKT_SIZE > kTotal ? kEpsize : MN_PKT_SIZE);
                }
    }
};

std::string g_dir;

void setUp() {
    tavi_log_set_sink(dropLine, nullptr);
    mn_api_jni_set_tap(dropMessage, nullptr);
    mn_client_reset_ctx();
    mn_client_read_config();
    mn_client_init_mc();
    IDLS_PORT = 9;  // ack data fins go to a port nothing listens on
    mn_api_app_reg_manager_create();
    std::vector<uint8_t> reg(666, 0);
    reg[0] = MN_REQ_REGISTER;
    reg[2] = kTag >> 8;
    reg[3] = kTag & 0xFF;
    mn_client_process_ae_signaling(reg.data(), static_cast<int>(reg.size()));
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/meshon-bench-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    g_dir = mkdtemp(name.data()) != nullptr ? name.data() : ".";
}

void addRecord() {
    mn_api_sa_meta_manager_del_all();
    std::vector<uint8_t> m(6 + MN_ADD_META_BODY, 0);
    m[0] = MN_REQ_ADD_META;
    m[2] = kTag >> 8;
    m[3] = kTag & 0xFF;
    m[4] = MN_ADD_META_BODY >> 8;
    m[5] = MN_ADD_META_BODY & 0xFF;
    uint8_t *b = m.data() + 6;
    b[0] = MN_MODE_RECV;
    mn_client_put_be32(b + 1, 7);
    memset(b + 5, 0xA0, 16);
    std::string path = g_dir + "/ours.bin";
    memcpy(b + 25, path.data(), path.size());
    mn_client_put_be32(b + 1055, 1);
    b[1060] = kSidLast;
    b[1061] = kPidLast;
    b[1062] = kEpsize >> 8;
    b[1063] = kEpsize & 0xFF;
    mn_client_process_ae_signaling(m.data(), static_cast<int>(m.size()));
    mc.req_info.peer_ip = htonl(0x7f000002);
    mc.fsm_status = MN_FSM_P2P_RECV;
}

double runOurs(const Packets &p) {
    addRecord();
    auto began = std::chrono::steady_clock::now();
    for (size_t i = 0; i < p.offset.size(); ++i)
        mn_client_data_recv_process(-1, MN_DATA_UDP, p.bytes.data() + i * MN_DATA_PKT_SIZE,
                                    MN_DATA_PKT_SIZE, mc.req_info.peer_ip);
    return seconds(began);
}

double runPlain(const Packets &p) {
    std::string path = g_dir + "/plain.bin";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    auto began = std::chrono::steady_clock::now();
    for (size_t i = 0; i < p.offset.size(); ++i)
        if (pwrite(fd, p.bytes.data() + i * MN_DATA_PKT_SIZE + MN_DATA_HEAD, p.size[i],
                   static_cast<off_t>(p.offset[i])) != static_cast<ssize_t>(p.size[i]))
            abort();
    double took = seconds(began);
    close(fd);
    return took;
}

void BM_DataPacketsVsPlainPwrite(benchmark::State &state) {
    static bool ready = (setUp(), true);
    (void)ready;
    Packets p;
    double ours = 0, plain = 0;
    for (auto _ : state) {
        ours += runOurs(p);
        plain += runPlain(p);
    }
    mn_api_sa_meta_manager_del_all();
    state.counters["ours_s"] = ours / state.iterations();
    state.counters["plain_s"] = plain / state.iterations();
    state.counters["rate_ratio"] = plain / ours;  // our rate over the plain rate
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
}

}  // namespace

BENCHMARK(BM_DataPacketsVsPlainPwrite)->Unit(benchmark::kMillisecond)->Iterations(3);
