// Neighbour reports (message 113): this engine's line and one line per neighbour of the
// application's apptag, sent at once when the list of an application changes and, from the
// reporting thread, to every registered application every 1.5 s. The thread also ages the list
// and starts the beacons once applications exist. A report is built under the application-list
// lock and then the neighbour lock, so its entry count and its buffer come from one look at the
// list.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

constexpr int kMaxEntries = 255;  // the count is one byte
constexpr int kPeriodicEntriesStep = 10;
// The line's fixed part: 32 + 1 + 17 + 1 + 1 + 1 + 2 + 1 characters and the closing newline.
constexpr size_t kFixedLine = 57;
constexpr size_t kMaxName = MN_NBR_LINE - kFixedLine - 1;

bool endsInOne(uint32_t ip) { return (ntohl(ip) & 0xFF) == 1; }

// A name cut so that the line and its NUL fit in its field, never inside a UTF-8 sequence.
void cutName(const char *name, char *out) {
    size_t n = strnlen(name, 127);
    if (n > kMaxName) {
        n = kMaxName;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(out, name, n);
    out[n] = '\0';
}

void writeLine(char *line, const uint8_t *uid, const uint8_t *mac, char state, bool go,
               const char *name) {
    char hex[33];
    mn_util_convert_md5_to_hex_string(uid, hex);
    char cut[kMaxName + 1];
    cutName(name, cut);
    snprintf(line, MN_NBR_LINE, "%s\t%02x:%02x:%02x:%02x:%02x:%02x\t%c\t%s\t%s\n", hex, mac[0],
             mac[1], mac[2], mac[3], mac[4], mac[5], state, go ? "GO" : "GC",
             cut[0] != '\0' ? cut : "NULL");
}

void putEntry(std::vector<uint8_t> &body, int index, uint16_t tag, const char *line) {
    uint8_t *e = body.data() + 1 + MN_NBR_ENTRY * index;
    e[0] = static_cast<uint8_t>(tag >> 8);
    e[1] = static_cast<uint8_t>(tag);
    memcpy(e + 2, line, MN_NBR_LINE);
}

// Fills body (sized for `capacity` entries) with the own entry and the application's neighbours;
// the number of entries. The caller holds the application-list lock and the neighbour lock.
int buildReport(const mn_app_node *app, int kind, int capacity, std::vector<uint8_t> &body) {
    if (capacity > kMaxEntries) capacity = kMaxEntries;
    body.assign(1 + static_cast<size_t>(MN_NBR_ENTRY) * capacity, 0);
    char line[MN_NBR_LINE];
    int count = 0;
    memset(line, 0, sizeof line);
    uint16_t tag = mn_client_make_ea_host_str_info(line, app, kind);
    putEntry(body, count++, tag, line);
    for (const mn_neighbor_node *n = mn_api_neighbor_manager_find_first_by_apptag(app->apptag);
         n != nullptr && count < capacity;
         n = mn_api_neighbor_manager_find_next_by_apptag(n, app->apptag)) {
        memset(line, 0, sizeof line);
        tag = mn_client_make_ea_nbr_str_info(line, n, kind);
        putEntry(body, count++, tag, line);
    }
    body[0] = static_cast<uint8_t>(count);
    body.resize(1 + static_cast<size_t>(MN_NBR_ENTRY) * count);
    return count;
}

void sleepUnlessExiting(long microseconds) {
    while (microseconds > 0 && !mn_client_is_exiting()) {
        long slice = microseconds < 100000 ? microseconds : 100000;
        usleep(static_cast<useconds_t>(slice));
        microseconds -= slice;
    }
}

}  // namespace

extern "C" {

uint16_t mn_client_make_ea_host_str_info(char *line, const mn_app_node *app, int kind) {
    if (line == nullptr || app == nullptr) {
        MN_WARN("not found the host info\n");
        return 0;
    }
    int neighbours = __atomic_load_n(&mc.nbr_count, __ATOMIC_RELAXED);
    char state = kind == 1 ? 'D' : (neighbours > 0 ? 'C' : 'D');
    writeLine(line, app->app_uid, mc.my_mac, state, endsInOne(mc.my_ip), app->app_msg);
    return app->apptag;
}

uint16_t mn_client_make_ea_nbr_str_info(char *line, const mn_neighbor_node *node, int kind) {
    if (line == nullptr || node == nullptr) {
        MN_WARN("not found the neighbor info\n");
        return 0;
    }
    writeLine(line, node->uid, node->mac, kind == 1 ? 'D' : 'C', endsInOne(node->ip), node->name);
    return node->apptag;
}

int mn_client_make_ea_nbr_str_info_at(uint16_t apptag, int index, uint32_t ip, char *line,
                                      uint16_t *tag) {
    if (line == nullptr || index < 0) return -1;
    int rc = -1;
    pthread_mutex_lock(&mc.nbr_lock);
    int at = 0;
    for (const mn_neighbor_node *n = mn_api_neighbor_manager_find_first_by_apptag(apptag);
         n != nullptr; n = mn_api_neighbor_manager_find_next_by_apptag(n, apptag)) {
        if (ip != 0 && n->ip != ip) continue;
        if (at++ != index) continue;
        uint16_t t = mn_client_make_ea_nbr_str_info(line, n, 0);
        if (tag != nullptr) *tag = t;
        rc = 0;
        break;
    }
    pthread_mutex_unlock(&mc.nbr_lock);
    return rc;
}

int mn_client_send_immediate_neighbor_to_app(uint16_t apptag, int kind) {
    MnAppListGuard hold;
    const mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(apptag);
    std::vector<uint8_t> body;
    pthread_mutex_lock(&mc.nbr_lock);
    int total = mc.nbr_count;
    if (app == nullptr || total <= 0) {
        pthread_mutex_unlock(&mc.nbr_lock);
        MN_WARN("[#WARN] not exist pDestAM[0x%x] total neighbor[%d]\n", apptag, total);
        return MN_FAIL;
    }
    buildReport(app, kind, total + 1, body);
    pthread_mutex_unlock(&mc.nbr_lock);
    if (mc.app_count == 0) return MN_FAIL;
    if (mn_api_send_local_udp_pkt_with_com_head_port(MN_SIG_NEIGHBOR_REPORT, 255, app->apptag,
                                                     static_cast<uint16_t>(body.size()),
                                                     body.data(), app->port, 0) != MN_OK)
        MN_WARN("[#NG#] MANUAL NEIGHBOR SEND NG\n");
    return MN_FAIL;
}

int mn_client_report_buffer_size(int count) {
    if (count < 0) count = 0;
    return (count / kPeriodicEntriesStep) * (MN_NBR_ENTRY * kPeriodicEntriesStep) +
           MN_NBR_ENTRY * kPeriodicEntriesStep + 1;
}

int mn_client_send_periodic_neighbor_to_app(uint16_t apptag) {
    MnAppListGuard hold;
    const mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(apptag);
    if (app == nullptr) return MN_FAIL;
    std::vector<uint8_t> body;
    pthread_mutex_lock(&mc.nbr_lock);
    // The buffer is sized from the count seen under the same lock as the walk that fills it.
    int capacity = (mn_client_report_buffer_size(mc.nbr_count) - 1) / MN_NBR_ENTRY;
    buildReport(app, meshon_rx_bye_from_go, capacity, body);
    pthread_mutex_unlock(&mc.nbr_lock);
    if (mn_api_send_local_udp_pkt_with_com_head_port(MN_SIG_NEIGHBOR_REPORT, 255, app->apptag,
                                                     static_cast<uint16_t>(body.size()),
                                                     body.data(), app->port, 0) != MN_OK) {
        MN_WARN("[#NG#] NEIGHBOR SEND NG\n");
        return MN_FAIL;
    }
    return MN_OK;
}

void *mn_client_send_auto_neighbor_to_app_thr(void *) {
    while (!mn_client_is_exiting()) {
        for (const mn_app_node &registered : mn_api_app_reg_manager_copy_all()) {
            if (mn_client_is_exiting()) break;
            uint16_t tag = registered.apptag;
            {
                MnAppListGuard hold;
                mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(tag);
                if (app == nullptr) continue;
                pthread_mutex_lock(&mc.cur_app_lock);
                mc.cur_app = app;
                pthread_mutex_unlock(&mc.cur_app_lock);
            }
            pthread_mutex_lock(&mc.bcn_status_lock);
            bool start = mc.bcn_status == MN_BCN_READY;
            if (start) mc.bcn_status = MN_BCN_START;
            pthread_mutex_unlock(&mc.bcn_status_lock);
            if (start) MN_INFO("[## MN_BEACON_STAT ##] ==[%d]==\n", MN_BCN_START);
            mn_client_get_number_neighbor();
            mn_client_send_periodic_neighbor_to_app(tag);
        }
        sleepUnlessExiting(1500000);
    }
    return nullptr;
}

void mn_client_show_neighbor_all(void) {
    pthread_mutex_lock(&mc.nbr_lock);
    for (const mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next) {
        char hex[33];
        mn_util_convert_md5_to_hex_string(n->uid, hex);
        MN_INFO("[NBR] tag[0x%x] duid[%s] name[%s]\n", n->apptag, hex, n->name);
    }
    pthread_mutex_unlock(&mc.nbr_lock);
}

}  // extern "C"
