// Debug dumps of the connection layer: the state record, the peer list with each peer's
// discovery information, and this device's two discovery records, at error level between
// start and end markers. Nothing in the system calls them; they are there for a developer.
// Secrets (the pairing suffix, the passphrase) are shown as "****".
#include <cstdio>
#include <cstring>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

// Reads six bytes without a null check, so the caller must pass a complete address.
void logAddr(const char *name, const uint8_t *a) {
    CONAB_LOGE("meshonEscnData.%s[%02x:%02x:%02x:%02x:%02x:%02x]\n", name, a[0], a[1], a[2], a[3],
               a[4], a[5]);
}

// The times are cast to long to match the %ld in the format, whatever integer type the timer uses.
void logTimer(const char *name, const mn_conabs_timer &t) {
    CONAB_LOGE("meshonEscnData.%s set[%d] inittime[%ld] timeout[%ld]\n", name, t.set,
               static_cast<long>(t.inittime), static_cast<long>(t.timeout));
}

// Unpacks one of this device's own records by the same header split that mn_parse_meshon_sd_header
// applies to a peer's text, so the two logs can be compared field by field.
void logRecord(const char *what, const mn_sd_pkt &p) {
    char hash[21];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // Ten bytes give 20 digits, with the last terminator at index 20, hence the 21-byte buffer.
    for (int i = 0; i < 10; ++i) snprintf(hash + 2 * i, 3, "%02X", p.hash[i]);
    // The capability bytes are stored highest first: 00 10 80 00 reads as 0x00108000. The first
    // byte is cast before its shift because a promoted int would overflow into the sign bit for
    // values from 0x80 up.
    uint32_t cap = static_cast<uint32_t>(p.meshon_cap[0]) << 24 | p.meshon_cap[1] << 16 |
                   p.meshon_cap[2] << 8 | p.meshon_cap[3];
    // The header byte holds the version in its low four bits, ece in bits 4 and 5 and the tag
    // count from bit 6 up. 0x52 gives version 2, ece 1 and one tag.
    CONAB_LOGE("%s hash[%s] ver[%d] ece_count[%d] apptag_count[%d] meshon_cap[%x]\n", what, hash,
               p.header & 0x0F, (p.header >> 4) & 3, p.header >> 6, cap);
    // Tags are stored low byte first, so the bytes 34 12 print as 1234. All four slots are printed
    // whatever the count in the header says.
    for (int i = 0; i < 4; ++i)
        CONAB_LOGE("%s tag%d[%04x]\n", what, i, p.tag[2 * i] | p.tag[2 * i + 1] << 8);
}

}  // namespace

// Takes no lock itself, because MNHLDebugP2pNbr calls it with the lock held; another caller that
// passes a live peer entry has to hold the lock too. Three tags are enough here, since the two-bit
// count lets the parser store at most three.
void MNHLDebugSD(const mn_sd_info *sd) {
    if (sd == nullptr) return;
    CONAB_LOGE("lock[%d] apptag_cnt[%d] tag[%04x %04x %04x] ece[%d] meshon_cap[%x] ver[%d]\n",
               sd->lock, sd->apptag_cnt, sd->tag[0], sd->tag[1], sd->tag[2], sd->ece,
               sd->meshon_cap, sd->ver);
    CONAB_LOGE("auth_passwd[%d] common_svc[%d] tid_req[%d] tid_req_ondemand[%d] tid_resp[%d]\n",
               sd->auth_passwd, sd->common_svc, sd->tid_req, sd->tid_req_ondemand, sd->tid_resp);
}

void MNHLDebugP2pNbr() {
    // Held for the whole walk, so that neither the links nor the fields change between lines.
    // Other users of the lock wait until the last peer is logged.
    mn_conabs_lock();
    int i = 0;
    for (const mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next) {
        const uint8_t *a = p->p2p_neighbor;
        // The increment inside the argument list makes the numbering start at 1. It counts the
        // order in the list at this moment and does not identify a peer from one dump to the next.
        CONAB_LOGE("[#NBR %d] %02x:%02x:%02x:%02x:%02x:%02x name[%s] devcap[%x] groupcap[%x]\n",
                   ++i, a[0], a[1], a[2], a[3], a[4], a[5], p->dev_name, p->devcap, p->groupcap);
        // vs_capab is widened to unsigned long long to match %llx. It shows here as unsigned,
        // although the peer choice tests it as a signed number.
        CONAB_LOGE(
            "wfd_port[%u] wfd_max_thpt[%u] wfd_info[%x] isgo[%d] meshon_enabled[%d] "
            "ondemand_acked[%d] status[%d] connected[%d] vs_capab[%llx]\n",
            p->wfd_port, p->wfd_max_thpt, p->wfd_info, p->isgo, p->meshon_enabled,
            p->ondemand_acked, p->status, p->connected,
            static_cast<unsigned long long>(p->vs_capab));
        CONAB_LOGE(
            "last_sd_transaction_time[%u] last_shown_time[%u] first_shown_time[%u] "
            "stat_sd_failure[%d] stat_sd_success[%d] sd_handle[%x] sd_handle_str[%s]\n",
            p->last_sd_transaction_time, p->last_shown_time, p->first_shown_time,
            p->stat_sd_failure, p->stat_sd_success, p->sd_handle, p->sd_handle_str);
        MNHLDebugSD(&p->sd_info);
    }
    mn_conabs_unlock();
}

void MNHLDebugSD_Req() { logRecord("SD_REQ", meshonEscnData.sd_req); }
void MNHLDebugSD_Resp() { logRecord("SD_RESP", meshonEscnData.sd_resp); }

// Reads the state record directly and without the layer lock; only the peer dump near the end
// takes it. A dump made while the event loop runs can therefore mix values from different moments.
// The caller should not hold the lock unless it is known to be recursive.
void MNHLDebugEscnData() {
    const MeshonEscnData &d = meshonEscnData;
    CONAB_LOGE("[#ESCN INFO]S\n");
    CONAB_LOGE("meshonEscnData.status[%d]\n", d.status);
    CONAB_LOGE("meshonEscnData.last_status[%d]\n", d.last_status);
    CONAB_LOGE("meshonEscnData.sd_config.policy[%d]\n", d.sd_policy);
    logAddr("sd_target", d.sd_target);
    // All five slots are printed, used or not; sd_target_len follows right after for comparison.
    for (int i = 0; i < 5; ++i) {
        char name[32];
        // The longest name has 16 characters, so it fits the buffer with room to spare.
        snprintf(name, sizeof name, "sd_target_multi%d", i);
        logAddr(name, d.sd_target_multi[i]);
    }
    CONAB_LOGE("meshonEscnData.sd_config.sd_target_len[%d]\n", d.sd_target_len);
    CONAB_LOGE("meshonEscnData.sd_config.notified[%d]\n", d.notified);
    CONAB_LOGE("meshonEscnData.sd_config.invoked[%d]\n", d.invoked);
    CONAB_LOGE("meshonEscnData.sd_config.ispeer[%d]\n", d.ispeer);
    CONAB_LOGE("meshonEscnData.sd_config.sd_proceed[%d]\n", d.sd_proceed);
    CONAB_LOGE("meshonEscnData.sd_config.sd_proto_ver[%d]\n", d.sd_proto_ver);
    CONAB_LOGE("meshonEscnData.sd_config.meshon_cap[%x]\n", d.meshon_cap);
    logAddr("goAddr", d.goAddr);
    logAddr("myMac", d.myMac);
    CONAB_LOGE("meshonEscnData.p2p_neighbor_cnt[%d]\n", d.p2p_neighbor_cnt);
    CONAB_LOGE("meshonEscnData.connection_trial_cnt[%d]\n", d.connection_trial_cnt);
    logTimer("sdOndemandTimer", d.sdOndemandTimer);
    logTimer("sdTimer", d.sdTimer);
    logTimer("invTimer", d.invTimer);
    logTimer("listenTimer", d.listenTimer);
    logTimer("joinTimer", d.joinTimer);
    logTimer("waitAssocTimer", d.waitAssocTimer);
    logTimer("scanTimer", d.scanTimer);
    CONAB_LOGE("meshonEscnData.be_go[%d]\n", d.be_go);
    // The atomic fields need an explicit load(), because an atomic object cannot be copied into a
    // variable argument list.
    CONAB_LOGE("meshonEscnData.initialized[%d]\n", d.initialized.load());
    CONAB_LOGE("meshonEscnData.trigger_stop[%d]\n", d.trigger_stop.load());
    CONAB_LOGE("meshonEscnData.trigger_term[%d]\n", d.trigger_term.load());
    CONAB_LOGE("meshonEscnData.conab_down[%d]\n", d.conab_down.load());
    CONAB_LOGE("meshonEscnData.ipc_fin[%d]\n", d.ipc_fin.load());
    CONAB_LOGE("meshonEscnData.hsl_stopped[%d]\n", d.hsl_stopped.load());
    CONAB_LOGE("meshonEscnData.started[%d]\n", d.started.load());
    CONAB_LOGE("meshonEscnData.trans_id[%d]\n", d.trans_id);
    CONAB_LOGE("meshonEscnData.connection_type.method[%u] val[%u] interactive_triggered[%d]\n",
               d.connection_type.method, d.connection_type.val,
               d.connection_type.interactive_triggered);
    logAddr("connection_type.hexmac", d.connection_type.hexmac);
    CONAB_LOGE("meshonEscnData.max_sta[%d]\n", d.max_sta);
    // This line and the next print fixed text and do not read the fields. Keep it so when the
    // format changes, since these lines end up in the log.
    CONAB_LOGE("meshonEscnData.meshon_surfix[****]\n");
    CONAB_LOGE("meshonEscnData.wifi_passphrase[****]\n");
    CONAB_LOGE("meshonEscnData.wifi_ssid[%s]\n", d.wifi_ssid);
    CONAB_LOGE("meshonEscnData.meshon_apptag_cnt[%d]\n", d.meshon_apptag_cnt);
    // These are the tags as numbers in memory. On the wire the bytes are swapped, so 1234 here
    // matches a peer's tag logged by the parser as 3412.
    CONAB_LOGE("meshonEscnData.tag[%04x %04x %04x %04x]\n", d.tag[0], d.tag[1], d.tag[2], d.tag[3]);
    // These are the texts the parser holds against a peer's record; the first 20 characters decide
    // whether the peer counts as authenticated.
    CONAB_LOGE("meshonEscnData.sd_req_str[%s]\n", d.sd_req_str);
    CONAB_LOGE("meshonEscnData.sd_resp_str[%s]\n", d.sd_resp_str);
    CONAB_LOGE("meshonEscnData.myname_rnd[%d]\n", d.myname_rnd);
    CONAB_LOGE("meshonEscnData.opmode[%d]\n", d.opmode);
    CONAB_LOGE("meshonEscnData.devtype[%d]\n", d.devtype);
    CONAB_LOGE("meshonEscnData.wpas_sock[%d]\n", d.wpas_sock.load());
    CONAB_LOGE("meshonEscnData.wpas_cb_sock[%d]\n", d.wpas_cb_sock.load());
    CONAB_LOGE("meshonEscnData.last_wpa_sd_handle[%x]\n", d.last_wpa_sd_handle);
    CONAB_LOGE("meshonEscnData.current_wpas_status[%d]\n", d.current_wpas_status);
    CONAB_LOGE("meshonEscnData.last_wpas_status[%d]\n", d.last_wpas_status);
    CONAB_LOGE("meshonEscnData.wfd_config.enabled[%d] dev_info[%x] ctrl_port[%u] max_tput[%d]\n",
               d.wfd_config.enabled, d.wfd_config.dev_info, d.wfd_config.ctrl_port,
               d.wfd_config.max_tput);
    CONAB_LOGE("meshonEscnData.wfd_accept[%d]\n", d.wfd_accept);
    CONAB_LOGE("meshonEscnData.netifname[%s]\n", d.netifname);
    CONAB_LOGE("meshonEscnData.wpas_intf_type[%d]\n", d.wpas_intf_type);
    CONAB_LOGE("meshonEscnData.wpas_pid[%d]\n", d.wpas_pid);
    CONAB_LOGE("meshonEscnData.safe_stop_trigger[%d]\n", d.safe_stop_trigger.load());
    // Called before the end marker, so that the peers and both records fall inside the same dump.
    MNHLDebugP2pNbr();
    MNHLDebugSD_Req();
    MNHLDebugSD_Resp();
    CONAB_LOGE("[#ESCN INFO]E\n");
}
