// The register, heartbeat, settings and unregister actions and the request dispatcher. Requests
// are read from a private copy with room for the forced terminators of their layouts; a request
// shorter than its layout, or whose entry count runs past its end, is refused with a warning and
// no reply. Actions run under the application-list lock (the unregistration releases it before it
// waits for the connection layer, the registration before its warning to every application).
#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_connectivity_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_conabs_drv_ctrl.h"

namespace {

constexpr int kHslWaitSteps = 25;
constexpr useconds_t kHslWaitStep = 100000;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void setCurrentApp(mn_app_node *app) {
    pthread_mutex_lock(&mc.cur_app_lock);
    mc.cur_app = app;
    pthread_mutex_unlock(&mc.cur_app_lock);
}

void recount(void) { mc.app_count = mn_api_app_reg_manager_total_app_count(); }

void handHashToConnectionLayer(const mn_app_node *app) {
    pthread_mutex_lock(&mc.hsl_param_lock);
    memset(&mc.hsl_param, 0, sizeof mc.hsl_param);
    memcpy(mc.hsl_param.pass_hash, app->pass_md5, sizeof mc.hsl_param.pass_hash);
    __atomic_store_n(&mc.hsl_param.apptag, app->apptag, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&mc.hsl_param_lock);
}

// Copies text (at most size bytes, not necessarily terminated) into a record field, cut to fit
// and with trailing white space removed.
void copyText(char *field, size_t field_size, const uint8_t *text, size_t size) {
    size_t n = strnlen(reinterpret_cast<const char *>(text), size);
    if (n >= field_size) n = field_size - 1;
    memcpy(field, text, n);
    field[n] = '\0';
    mn_util_rtrim(field);
}

// A request's fixed part must be present before anything of it is read.
bool hasLayout(const uint8_t *message, int length, int need) {
    if (length >= need) return true;
    MN_WARN("[#NG] request type %d of %d bytes is shorter than its %d-byte layout\n", message[0],
            length, need);
    return false;
}

// Count-prefixed entries after the head: the count times the entry size must fit the message.
bool entriesFit(const uint8_t *message, int length, int entry_size) {
    if (!hasLayout(message, length, MN_HEAD_SIZE + 1)) return false;
    int64_t need = MN_HEAD_SIZE + 1 + static_cast<int64_t>(message[MN_HEAD_SIZE]) * entry_size;
    if (need <= length) return true;
    MN_WARN("[#NG] request type %d: %d entries of %d bytes pass its end (%d bytes)\n", message[0],
            message[MN_HEAD_SIZE], entry_size, length);
    return false;
}

void connectionLayerLibraryCheck(void) {
    if (access(mn_client_conabs_lib_path(), F_OK) != 0)
        mn_api_send_engine_warning_alarm2all(MN_WARN_NO_CONABS_LIB, MN_WARN_KIND, __func__,
                                             __LINE__);
}

int removeQueued(const uint8_t *message, const char *warning) {
    if (warning != nullptr && mn_api_app_reg_manager_find_by_apptag(be16(message + 2)) == nullptr) {
        MN_WARN("%s NOT FOUND THE APP[0x%x]\n", warning, be16(message + 2));
        return MN_OK;
    }
    pthread_mutex_lock(&mc.sendq_lock);
    mn_util_pop_send_msg_queue(be16(message + 2), message[1]);
    pthread_mutex_unlock(&mc.sendq_lock);
    return MN_OK;
}

// The request's entries are handed to the connection layer as they are.
static_assert(MN_SCAN_ENTRY == MN_SCAN_ENTRY_SIZE, "one scan-list entry layout");

int scanFilter(const uint8_t *message, int length) {
    if (!entriesFit(message, length, MN_SCAN_ENTRY)) return MN_AE_SKIPPED;
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(be16(message + 2));
    if (app == nullptr) {
        MN_WARN("not found the app-node\n");
        return MN_OK;
    }
    int count = message[MN_HEAD_SIZE];
    std::vector<uint8_t> body(message + MN_HEAD_SIZE,
                              message + MN_HEAD_SIZE + 1 + count * MN_SCAN_ENTRY);
    for (int i = 0; i < count; ++i) {
        uint8_t *e = body.data() + 1 + i * MN_SCAN_ENTRY;
        e[32] = 0;
        mn_util_rtrim(reinterpret_cast<char *>(e));
        uint32_t v = be32(e + kScanEntryChannel);
        memcpy(e + kScanEntryChannel, &v, 4);
    }
    mn_api_ea_manual_send_com_rslt_resp(message, MN_RSP_SCAN_FILTER, MN_RESULT_OK);
    uint8_t result[kScanResultSize] = {};
    uint8_t mac[6] = {};
    mn_conabs_get_my_mac_addr(ifname, mac);
    MNHLFilterScanResults(body.data(), result, mac);
    // The channel, the netmask and the two addresses: four words after one another.
    for (int off = kScanResultChannel; off < kScanResultChannel + 16; off += 4) {
        uint32_t v;
        memcpy(&v, result + off, 4);
        v = htonl(v);
        memcpy(result + off, &v, 4);
    }
    mn_api_send_local_udp_pkt_with_com_head_port_push_queue(
        MN_SIG_SCAN_FILTER, mn_api_app_reg_manager_get_current_ea_ueatid(app), app->apptag,
        sizeof result, result, app->port, 0, 1);
    return MN_OK;
}

int connectDevices(const uint8_t *message, int length, bool connect) {
    int entry = connect ? MN_CONNECT_ENTRY : MN_DISCONNECT_ENTRY;
    if (!entriesFit(message, length, entry)) return MN_AE_SKIPPED;
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(be16(message + 2));
    if (app == nullptr) {
        MN_WARN("not found the app-node\n");
        return MN_OK;
    }
    int count = message[MN_HEAD_SIZE];
    MN_INFO("REQUEST CNT[%d]\n", count);
    bool refused = count == 0 || (connect && count > MN_MAX_CONNECT_TARGETS);
    mn_api_ea_manual_send_com_rslt_resp(message, MN_RSP_CONNECT,
                                        refused ? MN_RESULT_FAIL : MN_RESULT_OK);
    if (refused) return MN_OK;
    const uint8_t *entries = message + MN_HEAD_SIZE + 1;
    if (connect)
        mn_client_connect_request(app, entries, count, entry);
    else
        mn_client_disconnect_request(app, entries, count, entry);
    return MN_OK;
}

// Holds the three record locks for a content request, in their order, for a scope.
class RelatedMetaGuard {
  public:
    RelatedMetaGuard() { mn_client_mutex_lock_related_meta(); }
    ~RelatedMetaGuard() { mn_client_mutex_unlock_related_meta(); }
    RelatedMetaGuard(const RelatedMetaGuard &) = delete;
    RelatedMetaGuard &operator=(const RelatedMetaGuard &) = delete;
};

int metaAction(int (*action)(const uint8_t *, int), const uint8_t *message, int length) {
    RelatedMetaGuard hold;
    return action(message, length);
}

// A settings request, taken without the application list held: a changed password waits for
// the layer to report the group's removal, and that report takes the list.
int settingsAndReply(const uint8_t *m, int length) {
    uint16_t tag = be16(m + 2);
    int rc = mn_client_app_setting_req_act(m, length);
    if (rc == MN_AE_SKIPPED) return MN_AE_SKIPPED;
    if (rc != MN_OK) MN_WARN("setting fail\n");
    uint8_t result = rc == MN_OK ? MN_RESULT_OK : MN_RESULT_SETTING_FAIL;
    // An unknown tag has no port of its own: the reply goes to the default port.
    MnAppListGuard hold;
    mn_api_send_local_udp_pkt_with_com_head_port(
        MN_RSP_SETTING, m[1], tag, 1, &result, mn_api_app_reg_manager_find_by_apptag_rtn_port(tag),
        0);
    return MN_OK;
}

// ---- the requests dispatched under the application-list lock, one handler each ----

int statusRequest(const uint8_t *m, int) {
    mn_api_ea_manual_send_status_resp(m);
    return MN_OK;
}

int neighbourQuery(const uint8_t *m, int length) {
    mn_api_ea_manual_send_nbr_resp(m, length);
    return MN_OK;
}

int progressQuery(const uint8_t *m, int length) {
    mn_api_ea_manual_send_progress_resp(m, length);
    return MN_OK;
}

int addContent(const uint8_t *m, int length) {
    int rc = metaAction(mn_api_sa_meta_manager_recv_add_meta_action, m, length);
    if (rc == MN_META_OK) g_amitxrx = 1;
    mc.content_deleted = 0;
    return rc;
}

int deleteContent(const uint8_t *m, int length) {
    int rc = metaAction(mn_api_sa_meta_manager_recv_del_meta_action, m, length);
    mc.content_deleted = 1;
    return rc;
}

int resumeContent(const uint8_t *m, int length) {
    return metaAction(mn_api_sa_meta_manager_recv_resume_meta_action, m, length);
}

int pauseContent(const uint8_t *m, int length) {
    return metaAction(mn_api_sa_meta_manager_recv_pause_meta_action, m, length);
}

int cancelContent(const uint8_t *m, int length) {
    return metaAction(mn_api_sa_meta_manager_recv_cancel_meta_action, m, length);
}

int echo(const uint8_t *m, int length) {
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(be16(m + 2));
    if (app == nullptr) {
        MN_WARN("[AUTO_TX_PROGRESS_SEND] NOT FOUND THE APP[0x%x]\n", be16(m + 2));
        return MN_OK;
    }
    mn_util_send_udp_pkt(m, length, 0, app->port);
    return MN_OK;
}

int localProgressAck(const uint8_t *m, int) {
    return removeQueued(m, "[AE_INTF_LOCAL_PROGRESS_COMPLETED_ACK]");
}

int remoteProgressAck(const uint8_t *m, int) {
    return removeQueued(m, "[AE_INTF_REMOTE_PROGRESS_COMPLETED_ACK]");
}

int engineMessageAck(const uint8_t *m, int) { return removeQueued(m, nullptr); }

int activation(const uint8_t *m, int) {
    uint16_t tag = be16(m + 2);
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(tag);
    if (app == nullptr) {
        if (m[0] == MN_REQ_ACTIVE)
            MN_WARN("[ACTIVE] NOT FOUND THE ACTIVE APP[0x%x]\n", tag);
        else
            MN_WARN("[INACTIVE] NOT FOUND THE INACTIVE APP[0x%x]\n", tag);
        // No application holds the tag, so the reply goes to the default port directly.
        uint8_t result = MN_RESULT_NO_APP;
        mn_api_send_local_udp_pkt_with_com_head_port(MN_RSP_ACTIVE, m[1], tag, 1, &result, 0, 0);
        return MN_OK;
    }
    pthread_mutex_lock(&mc.cur_app_lock);
    if (m[0] == MN_REQ_ACTIVE)
        mc.cur_app = app;
    else if (mc.cur_app == app)
        mc.cur_app = nullptr;
    pthread_mutex_unlock(&mc.cur_app_lock);
    mn_api_ea_manual_send_com_rslt_resp(m, MN_RSP_ACTIVE, MN_RESULT_OK);
    return MN_OK;
}

int versionQuery(const uint8_t *m, int) {
    uint16_t tag = be16(m + 2);
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(tag);
    mn_api_send_local_udp_pkt_with_com_head_port(
        MN_RSP_VERSION, m[1], tag, sizeof MN_ENGINE_VERSION - 1,
        reinterpret_cast<const uint8_t *>(MN_ENGINE_VERSION), app ? app->port : 0, 0);
    return MN_OK;
}

int immediateRequest(const uint8_t *m, int) {
    mn_conabs_get_my_mac_addr(ifname, mc.my_mac);
    mn_client_get_ip_addr(&mc.my_ip);
    mn_conabs_get_broadcast_addr(reinterpret_cast<uint8_t *>(&mc.my_bcast));
    mn_client_set_fsm_status("dispatchLocked", MN_FSM_INIT);  // the status log names the dispatcher
    mn_client_immediate_meshon_request();
    mn_api_ea_manual_send_com_rslt_resp(m, MN_RSP_IMMEDIATE, MN_RESULT_OK);
    return MN_OK;
}

int streamingPosition(const uint8_t *m, int) {
    pthread_mutex_lock(&mc.add_meta_lock);
    memcpy(mc.streaming_pos, m + MN_HEAD_SIZE + 4, 8);
    pthread_mutex_unlock(&mc.add_meta_lock);
    return MN_OK;
}

int peerAddressQuery(const uint8_t *m, int) {
    pthread_mutex_lock(&mc.nbr_lock);
    uint32_t ip =
        mn_api_neighbor_manager_matching_addr_find_one_by_apptag_uid(be16(m + 2), m + MN_HEAD_SIZE);
    pthread_mutex_unlock(&mc.nbr_lock);
    mn_api_ea_manual_send_match_ip_resp(m, MN_RSP_PEER_ADDR, ip);
    return MN_OK;
}

int connectRequest(const uint8_t *m, int length) { return connectDevices(m, length, true); }

int disconnectRequest(const uint8_t *m, int length) { return connectDevices(m, length, false); }

int noAction(const uint8_t *m, int) {
    if (mn_api_app_reg_manager_find_by_apptag(be16(m + 2)) == nullptr)
        MN_WARN("not found the app-node\n");
    return MN_OK;
}

int tcpMessage(const uint8_t *m, int length) {
    if (length > MN_TCP_MSG_BUF) {
        MN_WARN("[#NG] TCP message of %d bytes does not fit a message buffer\n", length);
        return MN_AE_SKIPPED;
    }
    pthread_mutex_lock(&mc.request_lock);
    int rc = mn_client_send_tcp_msg_request(m, length);
    pthread_mutex_unlock(&mc.request_lock);
    return rc;
}

// One request type: the length its layout needs (head included; shorter requests are refused
// with a warning and no reply, 0 where the handler reads only the head or checks its entries
// itself) and its handler.
struct RequestEntry {
    uint8_t type;
    int minLength;
    int (*handle)(const uint8_t *m, int length);
};

constexpr RequestEntry kRequests[] = {
    {MN_REQ_STATUS, 0, statusRequest},
    {MN_REQ_HEARTBEAT, 0, mn_client_app_heart_beat_req_act},
    {MN_REQ_NEIGHBOR, 0, neighbourQuery},
    {MN_REQ_PROGRESS, 0, progressQuery},
    {MN_REQ_ADD_META, 0, addContent},
    {MN_REQ_DEL_META, 0, deleteContent},
    {MN_REQ_RESUME_META, 0, resumeContent},
    {MN_REQ_PAUSE_META, 0, pauseContent},
    {MN_REQ_CANCEL_META, 0, cancelContent},
    {MN_REQ_ECHO, 0, echo},
    {MN_REQ_LOCAL_PROGRESS_ACK, 0, localProgressAck},
    {MN_REQ_REMOTE_PROGRESS_ACK, 0, remoteProgressAck},
    {MN_REQ_ACTIVE, 0, activation},
    {MN_REQ_INACTIVE, 0, activation},
    {MN_REQ_VERSION, 0, versionQuery},
    {MN_REQ_SCAN_FILTER, 0, scanFilter},
    {MN_REQ_SCAN_FILTER_ACK, 0, engineMessageAck},
    {MN_REQ_DEVICE_INFO_ACK, 0, engineMessageAck},
    {MN_REQ_CONNECT_READY_ACK, 0, engineMessageAck},
    {MN_REQ_TCP_MSG_ACK, 0, engineMessageAck},
    {MN_REQ_TCP_MSG_ERROR_ACK, 0, engineMessageAck},
    {MN_REQ_TRANSFER_ERROR_ACK, 0, engineMessageAck},
    {MN_REQ_ENGINE_MSG_ACK, 0, engineMessageAck},
    {MN_REQ_IMMEDIATE, 0, immediateRequest},
    {MN_REQ_STREAM_POS, MN_HEAD_SIZE + 12, streamingPosition},
    {MN_REQ_PEER_ADDR, MN_HEAD_SIZE + 16, peerAddressQuery},
    {MN_REQ_CONNECT, 0, connectRequest},
    {MN_REQ_DISCONNECT, 0, disconnectRequest},
    {MN_REQ_NOP, 0, noAction},
    {MN_REQ_TCP_MSG, MN_HEAD_SIZE + 18, tcpMessage},
};

int dispatchLocked(const uint8_t *m, int length) {
    for (const RequestEntry &e : kRequests) {
        if (e.type != m[0]) continue;
        if (e.minLength > 0 && !hasLayout(m, length, e.minLength)) return MN_AE_SKIPPED;
        return e.handle(m, length);
    }
    MN_WARN("[### @EVENT ###] Control Message Type not supported: %d\n", m[0]);
    return MN_AE_SKIPPED;
}

// Registration and its reply under the application-list lock; then the library check, whose
// warning goes to every application through Java with the lock released, so that a callback that
// re-enters the engine (on its own thread or another) never waits for this thread.
int registerAndCheck(const uint8_t *m, int length) {
    int rc;
    {
        MnAppListGuard hold;
        rc = mn_client_app_register_req_act(m, length);
        if (rc == MN_AE_SKIPPED) return MN_AE_SKIPPED;  // refused: shorter than its layout
        if (rc != MN_OK) MN_WARN("Register fail\n");
        mn_api_ea_manual_send_register_resp(m, rc == MN_OK ? MN_RESULT_OK : MN_RESULT_REG_FAIL);
    }
    connectionLayerLibraryCheck();
    return rc;
}

}  // namespace

extern "C" {

int mn_client_app_register_req_act(const uint8_t *message, int length) {
    if (!hasLayout(message, length, MN_REG_OPT)) return MN_AE_SKIPPED;
    MnAppListGuard hold;
    uint16_t tag = be16(message + 2);
    uint32_t pid = be32(message + MN_REG_PID);
    if (mn_app_node *known = mn_api_app_reg_manager_find_by_apptag(tag)) {
        if (known->app_pid != pid) return MN_FAIL;
        known->reg_ueatid = message[1];
        recount();
        setCurrentApp(known);
        return MN_OK;
    }
    mn_app_node record{};
    int optcnt = message[MN_REG_OPTCNT];
    if (optcnt != 0) {
        // The option text ends at the message's end or at its 511 bytes, whichever is first.
        char text[MN_OPT_TEXT_SIZE + 1] = {};
        size_t avail =
            static_cast<size_t>(length) > MN_REG_OPT ? static_cast<size_t>(length) - MN_REG_OPT : 0;
        memcpy(text, message + MN_REG_OPT,
               avail < size_t{MN_OPT_TEXT_SIZE} ? avail : size_t{MN_OPT_TEXT_SIZE});
        mn_util_rtrim(text);
        if (mn_client_setting_parameter_processing(optcnt, text, &record) != MN_OK) return MN_FAIL;
    }
    record.app_pid = pid;
    record.app_sock = -1;
    record.apptag = tag;
    record.app_stat = 0;
    record.reg_ueatid = message[1];
    copyText(record.app_msg, sizeof record.app_msg, message + MN_REG_MSG, 128);
    memcpy(record.app_uid, message + MN_REG_UID, 16);
    memcpy(mc.cur_app_uid, record.app_uid, 16);
    mn_app_node *added = mn_api_app_reg_manager_add(&record);
    if (added == nullptr) return MN_FAIL;
    setCurrentApp(added);
    recount();
    MN_INFO("[REG] COUNT[%d]:PID[%u]:TAG[0x%x]\n", mc.app_count, pid, tag);
    handHashToConnectionLayer(added);
    return MN_OK;
}

int mn_client_app_heart_beat_req_act(const uint8_t *message, int length) {
    if (!hasLayout(message, length, MN_HEAD_SIZE)) return MN_AE_SKIPPED;
    MnAppListGuard hold;
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(be16(message + 2));
    if (app == nullptr) return MN_FAIL;
    app->heartbeat_time = static_cast<uint32_t>(time(nullptr));
    return MN_OK;
}

int mn_client_app_setting_req_act(const uint8_t *message, int length) {
    if (!hasLayout(message, length, MN_SET_OPT)) return MN_AE_SKIPPED;
    uint16_t tag = be16(message + 2);
    mn_app_node changed{};
    {
        MnAppListGuard hold;
        mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(tag);
        if (app == nullptr) return MN_FAIL;
        uint8_t old_pass[16];
        memcpy(old_pass, app->pass_md5, 16);
        int optcnt = message[MN_SET_OPTCNT];
        if (optcnt != 0) {
            char text[MN_OPT_TEXT_SIZE + 1] = {};
            size_t avail = static_cast<size_t>(length) - MN_SET_OPT;
            memcpy(text, message + MN_SET_OPT,
                   avail < size_t{MN_OPT_TEXT_SIZE} ? avail : size_t{MN_OPT_TEXT_SIZE});
            mn_util_rtrim(text);
            // Parsed into a copy, so that a refused option text changes nothing.
            mn_app_node parsed = *app;
            if (mn_client_setting_parameter_processing(optcnt, text, &parsed) != MN_OK)
                return MN_FAIL;
            parsed.next = app->next;
            *app = parsed;
        }
        app->apptag = tag;
        char msg[128];
        copyText(msg, sizeof msg, message + MN_SET_MSG, 127);
        if (strcmp(msg, app->app_msg) != 0) {
            memcpy(app->app_msg, msg, sizeof msg);
            if (mn_client_get_bcn_status() > 3) mn_client_set_bcn_status(5);
        }
        memcpy(app->app_uid, message + MN_SET_UID, 16);
        if (memcmp(old_pass, app->pass_md5, 16) == 0) {
            MN_INFO("[SET] COUNT[%d]:PID[%u]:TAG[0x%x]\n", mc.app_count, app->app_pid, tag);
            return MN_OK;
        }
        int bcn = mn_client_get_bcn_status();
        if (bcn < 2) {
            MN_INFO("[#CHK] INIT STAT. SKIP BYE SET\n");
        } else {
            MN_INFO("[#BYE] NOT INIT STAT. BYE SET\n");
            mn_client_byemsg_to_all_by_reg_one_app_node(app);
        }
        changed = *app;
        changed.next = nullptr;
    }
    // The refresh removes the group and waits until the layer has seen it go. The layer reports
    // that removal through the engine's event handler, which takes the application list: so the
    // refresh runs on a copy of the record, without the list lock.
    mn_client_refresh_password_apptags_hsl_looip(&changed);
    memset(changed.pass_md5, 0, sizeof changed.pass_md5);
    // A refresh that failed ends the engine; where that exit ran on this thread the registry is
    // gone.
    if (mn_client_exit_requested()) return MN_FAIL;
    pthread_mutex_lock(&mc.nbr_lock);
    mn_api_neighbor_manager_del_all();
    pthread_mutex_unlock(&mc.nbr_lock);
    MnAppListGuard hold;
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(tag);
    if (app == nullptr) return MN_FAIL;  // unregistered meanwhile
    handHashToConnectionLayer(app);
    MN_INFO("[SET] COUNT[%d]:PID[%u]:TAG[0x%x]\n", mc.app_count, app->app_pid, tag);
    return MN_OK;
}

int mn_client_app_unregister_req_act(const uint8_t *message, int length) {
    if (!hasLayout(message, length, MN_HEAD_SIZE)) return MN_AE_SKIPPED;
    mc.unreg_flag = 1;
    uint16_t tag = be16(message + 2);
    {
        MnAppListGuard hold;
        mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(tag);
        if (app != nullptr) {
            mn_client_byemsg_to_all_by_reg_one_app_node(app);
            uint16_t port = app->port;
            uint32_t pid = app->app_pid;
            int rc = mn_api_app_reg_manager_del_by_apptag(tag);
            setCurrentApp(nullptr);
            recount();
            MN_INFO("[#UNREG] COUNT[%d]:PID[%u]:TAG[0x%x]\n", mc.app_count, pid, tag);
            uint8_t result = rc == MN_OK ? MN_RESULT_OK : MN_RESULT_UNREG_FAIL;
            if (mn_api_send_local_udp_pkt_with_com_head_port(MN_RSP_UNREGISTER, message[1], tag, 1,
                                                             &result, port, 0) != MN_OK)
                MN_WARN("[#NG] fail to send packet [%d]\n", MN_RSP_UNREGISTER);
            MN_INFO("=== [#STOP MNHL]UNREG DISCONNECT ===\n");
            MN_INFO("NOT DEL GO IN HALF\n");
            pthread_mutex_lock(&mc.nbr_update_lock);
            mn_client_reset_network_stat();
            pthread_mutex_unlock(&mc.nbr_update_lock);
        } else {
            MN_INFO("[#UNREG] not found app_node\n");
            recount();
        }
    }
    if (mc.app_count == 0) {
        MN_INFO("[#UNREG] OK UNREG\n");
        MN_INFO("[#UNREG] S FAST STOP HSL\n");
        MNHLStopHSL_SAFE();
        for (int i = 0; i < kHslWaitSteps; ++i) {
            MN_INFO("WAIT HSL FIN SIGNAL[%d]\n", i);
            if (__atomic_load_n(&mc.hsl_fin_flag, __ATOMIC_ACQUIRE)) {
                MN_INFO("### FOUND HSL FIN!!! ###\n");
                break;
            }
            usleep(kHslWaitStep);
        }
        MN_INFO("[#UNREG] E FAST STOP HSL\n");
        mn_client_request_exit(MN_EXIT_BY_CALL);
    }
    MN_INFO("[#UNREG] BYE UNREG\n");
    return MN_OK;
}

int mn_client_process_ae_signaling(const uint8_t *message, int length) {
    if (mn_client_is_exiting()) {
        MN_INFO("[jni signaling] app event recv. skip it\n");
        return MN_AE_SKIPPED;
    }
    if (message == nullptr || length < MN_HEAD_SIZE) {
        MN_WARN("[#NG] request of %d bytes has no head\n", length);
        return MN_AE_SKIPPED;
    }
    if (message[0] < 100) return MN_AE_SKIPPED;
    // A private copy with room for the terminators the layouts force (registration byte 666,
    // settings byte 662): the caller's bytes are never written.
    std::vector<uint8_t> copy(static_cast<size_t>(length) + 1, 0);
    memcpy(copy.data(), message, static_cast<size_t>(length));
    const uint8_t *m = copy.data();
    mn_util_adq_add(&mc.adq, m[1], be16(m + 2), 0, nullptr);
    if (m[0] == MN_REQ_UNREGISTER) return mn_client_app_unregister_req_act(m, length);
    if (m[0] == MN_REQ_REGISTER) return registerAndCheck(m, length);
    if (m[0] == MN_REQ_SETTING) return settingsAndReply(m, length);
    MnAppListGuard hold;
    return dispatchLocked(m, length);
}

}  // extern "C"
