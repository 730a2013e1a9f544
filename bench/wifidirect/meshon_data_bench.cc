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

#include "bench/wifidirect/meshon_bench_engine.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"

namespace {

using namespace tavi::bench::meshon;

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

// The holder of the content to download: a neighbour of kTag at 127.0.0.2 with the content's
// holder id, as its beacons would have listed it.
void setUp() {
    g_dir = startEngine();
    mn_neighbor_node holder{};
    holder.mac[0] = 0x02;
    holder.ip = htonl(0x7f000002);
    holder.apptag = kTag;
    memset(holder.uid, 0xA0, sizeof holder.uid);
    holder.last_rx = mn_client_now();
    pthread_mutex_lock(&mc.nbr_lock);
    mn_api_neighbor_manager_add(&holder);
    pthread_mutex_unlock(&mc.nbr_lock);
}

void addRecord() {
    addContent(MN_MODE_RECV, g_dir + "/ours.bin");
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
    removeScratch(g_dir);
    state.counters["ours_s"] = ours / state.iterations();
    state.counters["plain_s"] = plain / state.iterations();
    state.counters["rate_ratio"] = plain / ours;  // our rate over the plain rate
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
}

}  // namespace

BENCHMARK(BM_DataPacketsVsPlainPwrite)->Unit(benchmark::kMillisecond)->Iterations(3);
