// The engine's connection-layer thread and the layer's event callback: the thread initialises
// the layer with the current application's password suffix and tag, sets the discovery policy by
// its connection type and lends the layer its stack until the layer stops; the callback keeps the
// connectivity records, reports found and lost devices and the connection state to applications
// and removes the group after a failed targeted connection. Also the applications' connect and
// disconnect requests, which set the layer's targets.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_connectivity_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

// The layer is finished (or was never run): what the unregistration's stop waits for.
void *layerDone() {
    // Each exit from mn_client_hsl_main returns through here, because a path that left the flag
    // unset would keep the waiter waiting. The release store makes what this thread wrote earlier
    // visible to a reader that loads the flag with acquire.
    __atomic_store_n(&mc.hsl_fin_flag, 1, __ATOMIC_RELEASE);
    return nullptr;
}

constexpr uint8_t kConTypeCw = 2;
constexpr uint8_t kConTypeNfc = 3;
// The six-byte MAC fills bytes 64 to 69 of an entry. A connect request also reads byte 70 of its
// first entry as the timeout, so that entry must be at least 71 bytes long.
constexpr int kMacOffset = 64;  // in a connect or disconnect entry, after 64 unread bytes

// What the callback needs of the current application, copied under the list lock.
struct CurrentApp {
    uint16_t apptag;
    uint16_t port;
    uint8_t uid[16];
    uint8_t con_type;
    uint8_t mode;
    // Filled only when currentApp is called with `advance` true; otherwise it keeps the zero the
    // caller initialised it with.
    uint8_t ueatid;
};

// Returns false and leaves `out` untouched when there is no current application. The lock order is
// the list guard first, then cur_app_lock. The guard is held until return because `app` is still
// used for the ueatid after cur_app_lock has been released.
bool currentApp(CurrentApp *out, bool advance) {
    MnAppListGuard hold;
    pthread_mutex_lock(&mc.cur_app_lock);
    mn_app_node *app = mc.cur_app;
    if (app != nullptr) {
        out->apptag = app->apptag;
        out->port = app->port;
        memcpy(out->uid, app->app_uid, sizeof out->uid);
        out->con_type = app->con_type;
        out->mode = app->mode;
    }
    pthread_mutex_unlock(&mc.cur_app_lock);
    if (app != nullptr && advance) out->ueatid = mn_api_app_reg_manager_get_current_ea_ueatid(app);
    return app != nullptr;
}

// `size` should be at least 18: six pairs of hex digits, five colons and the terminating zero.
// snprintf cuts the text short in a smaller buffer rather than overrunning it.
void macText(const uint8_t *m, char *out, size_t size) {
    snprintf(out, size, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

void warnCurrent(const CurrentApp &app, uint8_t number, const uint8_t *mac) {
    char text[18];
    macText(mac, text, sizeof text);
    mn_api_send_engine_warning_msgset_alarm(app.apptag, number, MN_WARN_KIND, app.uid, text);
}

// Packs one found or lost event into a fixed body: byte 0 is the lost mark, 1 the role, 3 and 4
// the two flags, 5 to 68 the name, 69 to 74 the MAC, and 75 the opposite of byte 0. Byte 2 stays
// zero. The flags can be set only for FOUND_DEV, so FOUND_DEV_NON and LOST_DEV send them as zero.
void sendDeviceInfo(const CurrentApp &app, const MNHLEvent *ev) {
    bool lost = ev->code == CB_MESHON_HSL_EVENT_LOST_DEV;
    bool product = ev->code == CB_MESHON_HSL_EVENT_FOUND_DEV;
    uint8_t body[MN_DEVICE_INFO_SIZE] = {};
    body[0] = lost ? 1 : 0;
    body[1] = static_cast<uint8_t>(ev->role);
    body[3] = product && ev->auth_passwd == 1 ? 1 : 0;
    body[4] = product && ev->common_svc == 1 ? 1 : 0;
    // strnlen stops at the end of the field, so a name that fills it without a terminator is still
    // read within bounds. The zeroed body pads whatever follows the name.
    memcpy(body + 5, ev->peer_name, strnlen(ev->peer_name, sizeof ev->peer_name));
    memcpy(body + 69, ev->peer_addr, 6);
    body[75] = lost ? 0 : 1;
    if (mn_api_send_local_udp_pkt_with_com_head_port_push_queue(MN_SIG_DEVICE_INFO, app.ueatid,
                                                                app.apptag, sizeof body, body,
                                                                app.port, 0, 1) != MN_OK) {
        // One byte longer than a full 32-byte peer name, so the text is terminated even when the
        // name has no zero of its own. It must grow if peer_name does.
        char name[33] = {};
        memcpy(name, ev->peer_name, sizeof ev->peer_name);
        MN_WARN("one device info send fail[%s]", name);
    }
}

// Changes the record of `addr` under the connectivity lock; false when there is none.
template <typename F>
bool withRecord(const uint8_t *addr, F change) {
    // `change` runs with the lock held, so it should only touch the record and leave sending or
    // calls into the layer until withRecord has returned. The record is shown before unlocking so
    // that the log matches what was just written.
    pthread_mutex_lock(&mc.connectivity_lock);
    mn_connectivity_node *n = mn_api_connectivity_manager_find_by_cmp_mac(addr);
    if (n != nullptr) {
        change(n);
        mn_api_connectivity_manager_show_one(n);
    }
    pthread_mutex_unlock(&mc.connectivity_lock);
    return n != nullptr;
}

// Handles the four targeted-connection failures. The failure is recorded, reported and followed by
// group removal only when the peer has a record that is not established; a late failure for a
// joined peer changes nothing.
void failure(const CurrentApp &app, const MNHLEvent *ev, uint8_t warning) {
    bool established = false;
    bool found = withRecord(ev->peer_addr, [&](mn_connectivity_node *n) {
        // This return leaves only the lambda. `established` carries the result out, so the warning
        // and the group removal are decided after the connectivity lock is released.
        if (n->est_flg) {
            established = true;
            return;
        }
        n->fail_num = ev->code;
        mn_conn_stamp(&n->fail_occur_time);
    });
    if (!found) {
        MN_INFO("[#CONNECTIVITY] FAIL EVENT[0x%x] : NOT FOUND. SKIP\n", ev->code);
        return;
    }
    if (established) {
        MN_INFO("EST. IGNORE WROING HSL_EVT");
        return;
    }
    warnCurrent(app, warning, ev->peer_addr);
    // The group is removed only when the engine holds an IP address; with my_ip at zero the
    // failure is just recorded and reported.
    if (mc.my_ip != 0) {
        MN_INFO("[IF UP] CALL REMOVE_GRP[%s:%d]", __func__, __LINE__);
        MNHLRemoveGroup();
    }
}

void connected(const MNHLEvent *ev) {
    // The engine's interface name holds 15 characters; a longer group name is cut.
    size_t len = strnlen(ev->group_ifname, sizeof ev->group_ifname);
    // Leaves room for the terminator: with a 16-byte ifname, a 16-character group name is cut to
    // 15 and the zero goes to index 15.
    if (len >= sizeof ifname) len = sizeof ifname - 1;
    memcpy(ifname, ev->group_ifname, len);
    ifname[len] = '\0';
    // Copies len + 1 bytes to take the terminator along, so mc.hsl_ifname must be at least as
    // large as ifname.
    memcpy(mc.hsl_ifname, ifname, len + 1);
    // A connected event does not yet count as established: est_flg becomes 1 only on NEW_STA_JOIN,
    // so a failure arriving between the two is still handled by failure().
    if (!withRecord(ev->peer_addr, [](mn_connectivity_node *n) {
            n->est_flg = 0;
            mn_conn_stamp(&n->connected_time);
        }))
        MN_INFO("[#CONNECTIVITY] CONNECTED : NOT FOUND. SKIP");
    bool notAssoc = mn_client_is_fsm_status(MN_FSM_NOT_ASSOC);
    // The bye mark is cleared only while the state machine is not associated; in another state it
    // stays set for a later event.
    if (meshon_rx_bye_from_go == 1 && notAssoc) {
        meshon_rx_bye_from_go = 0;
        MN_INFO("WAIT FOR IP CONFIGURATION");
    }
}

void disconnected(const CurrentApp &app, const MNHLEvent *ev) {
    withRecord(ev->peer_addr, [](mn_connectivity_node *n) {
        n->est_flg = 0;
        mn_conn_stamp(&n->disconnected_time);
    });
    // Iterates over a copy of the application list, so the list need not stay locked while each
    // application is sent its neighbours. This happens before the network state is reset below.
    for (const mn_app_node &a : mn_api_app_reg_manager_copy_all())
        mn_client_send_immediate_neighbor_to_app(a.apptag, 1);
    pthread_mutex_lock(&mc.nbr_update_lock);
    mn_client_reset_network_stat();
    pthread_mutex_unlock(&mc.nbr_update_lock);
    // The warning carries the group owner's address, while the record above was looked up by the
    // peer's address.
    warnCurrent(app, MN_WARN_GROUP_DISCONNECTED, ev->go_addr);
}

void launched(const CurrentApp &app) {
    // From here the layer counts as running; the flag is raised again by CONAB_FIN or when the
    // thread ends.
    __atomic_store_n(&mc.hsl_fin_flag, 0, __ATOMIC_RELEASE);
    if (app.con_type == kConTypeNfc) {
        // Mode 1 starts the search and the NFC source at once. Mode 2 waits, because its sink is
        // invoked later by mn_client_connect_request once a target address is known.
        if (app.mode == 1) {
            MN_INFO("NFC...SENDER - find2 and call MNHLNfcSrcInvoke");
            MNHLStartP2pFind();
            MNHLNfcSrcInvoke();
        } else if (app.mode == 2) {
            MN_INFO("NFC...RECEIVER - do nothing");
        } else {
            MN_INFO("not found position[%d]", app.mode);
        }
    } else if (app.con_type == kConTypeCw) {
        MN_INFO("CASTWAVE... - do nothing");
    } else {
        MN_INFO("NOT FOUND CONNECTION TYPE[%d]", app.con_type);
    }
    // Sent whatever the connection type or mode, including those only logged as not found above.
    const uint8_t ready = 0;
    mn_api_send_local_udp_pkt_with_com_head_port_push_queue(MN_SIG_CONNECT_READY, app.ueatid,
                                                            app.apptag, 1, &ready, app.port, 0, 1);
}

// Resets the record of `mac` for a new request, or adds one.
void requestRecord(const uint8_t *mac) {
    // Starting from a zeroed record means a repeated request also drops the old est_flg, failure
    // code and time stamps, so the new attempt is not judged by an earlier one.
    mn_connectivity_node fresh{};
    fresh.req_flg = 1;
    mn_conn_stamp(&fresh.app_con_req_time);
    memcpy(fresh.req_con_mac, mac, 6);
    pthread_mutex_lock(&mc.connectivity_lock);
    mn_connectivity_node *n = mn_api_connectivity_manager_find_by_cmp_mac(mac);
    if (n != nullptr) {
        MN_INFO("[#CONNECTIVITY] REQ EXIST\n");
        // The whole-struct assignment below overwrites the list link and the lookup key, so both
        // are saved first and put back. Losing `next` would cut off the rest of the list, and
        // losing the key would stop later events from finding this record.
        mn_connectivity_node *next = n->next;
        uint8_t key[6];
        memcpy(key, n->cmp_con_mac, 6);
        *n = fresh;
        memcpy(n->cmp_con_mac, key, 6);
        n->next = next;
    } else {
        MN_INFO("[#CONNECTIVITY] REQ ADD\n");
        n = mn_api_connectivity_manager_add(&fresh);
    }
    // `n` can be null here only if the add returned no record, in which case nothing is shown.
    if (n != nullptr) mn_api_connectivity_manager_show_one(n);
    pthread_mutex_unlock(&mc.connectivity_lock);
}

}  // namespace

void *mn_client_hsl_main(void *) {
    MN_INFO("[#HSL CTRL] IN");
    // Polls every 100 ms until a registration supplies a non-zero tag, checking the exit flag on
    // each round so that shutdown is not held up by an engine with no application.
    while (__atomic_load_n(&mc.hsl_param.apptag, __ATOMIC_ACQUIRE) == 0) {
        if (mn_client_is_exiting()) return layerDone();
        usleep(100 * 1000);
    }
    // An unregistration may have arrived while the loop above slept; leaving here avoids
    // initialising the layer for it.
    if (mc.unreg_flag) {
        MN_INFO("[#HSL CTRL] ## DETECT FAST UNREG. BREAK ##");
        return layerDone();
    }
    CurrentApp app{};
    if (currentApp(&app, false)) {
        // Held across the whole initialisation because the layer is given a pointer straight into
        // hsl_param, which must not change while it is being read.
        pthread_mutex_lock(&mc.hsl_param_lock);
        uint16_t tag = mc.hsl_param.apptag;
        // The password suffix is the pairing secret: never logged.
        int rc =
            MNHLInitMeshonHslModule(mc.hsl_param.pass_hash, 10, &tag, 1, 5, "wlan0", 1, 0, 1, 3, 0);
        pthread_mutex_unlock(&mc.hsl_param_lock);
        if (rc != MN_OK) {
            MN_WARN("[#HSL CTRL] FAIL INIT_HSL![%d] - WARN-NUM[%d]", rc, MN_WARN_HSL_INIT);
            mn_api_send_engine_warning_alarm2all(MN_WARN_HSL_INIT, MN_WARN_KIND, __func__,
                                                 __LINE__);
            return layerDone();
        }
        if (app.con_type == kConTypeNfc) {
            MNHLSetSdPolicy(4);
            MN_INFO("[#HSL CTRL] MNHLSetSdPolicy:NFC\n");
        } else if (app.con_type == kConTypeCw) {
            MNHLSetSdPolicy(2);
            MN_INFO("[#HSL CTRL] MNHLSetSdPolicy:CW\n");
        } else {
            MN_INFO("NOT FOUND CONNECTION TYPE[%d]", app.con_type);
        }
    } else {
        MN_INFO("NOT FOUND CONNECTION TYPE[%d]", -1);
    }
    // Initialisation starts a fresh stop window: a stop asked for while it ran is asked again,
    // so that the run below sees it (the exit path raises the exit flag before it stops).
    if (mn_client_is_exiting() || mc.unreg_flag) MNHLStopHSL_SAFE();
    // Registered before the start so that the first events, LAUNCHED among them, reach the
    // callback.
    MNHLRegCallback(1, mn_client_cb_rx_event_from_hsl_lib);
    MN_INFO("[#HSL CTRL] START HSL");
    // Blocks for as long as the layer runs; the code after it is reached only once the layer has
    // stopped.
    MNHLStartHSL();
    MN_INFO("[#HSL CTRL] START HSL OUT");
    return layerDone();
}

void mn_client_cb_rx_event_from_hsl_lib(MNHLEvent *ev) {
    // Handled before the exit and application checks, so a stop is still acknowledged during
    // shutdown or when no application is left.
    if (ev->code == CB_MESHON_HSL_EVENT_CONAB_FIN) {
        __atomic_store_n(&mc.hsl_fin_flag, 1, __ATOMIC_RELEASE);
        return;
    }
    if (mn_client_is_exiting()) {
        MN_INFO("[#HSL EVENT]exit handler is true. skip conabs event");
        return;
    }
    CurrentApp app{};
    // Passing true fetches a ueatid for each event that gets this far, including those that end up
    // sending nothing.
    if (!currentApp(&app, true)) {
        MN_INFO("[#HSL EVENT]current app is not found[%s:%d]", __func__, __LINE__);
        return;
    }
    {
        // The inner block limits the guard to the count. It is released before the handlers run,
        // as some of them go back to the application list themselves.
        MnAppListGuard hold;
        mc.app_count = mn_api_app_reg_manager_total_app_count();
    }
    if (mc.app_count == 0) {
        MN_INFO("[#HSL EVENT]app info is not found[%s:%d]", __func__, __LINE__);
        return;
    }
    char peer[18];
    macText(ev->peer_addr, peer, sizeof peer);
    switch (ev->code) {
        case CB_MESHON_HSL_EVENT_FOUND_DEV_NON:
        case CB_MESHON_HSL_EVENT_FOUND_DEV:
        case CB_MESHON_HSL_EVENT_LOST_DEV:
            sendDeviceInfo(app, ev);
            break;
        case CB_MESHON_HSL_EVENT_CONNECTED:
            connected(ev);
            break;
        case CB_MESHON_HSL_EVENT_DISCONNECTED:
            disconnected(app, ev);
            break;
        case CB_MESHON_HSL_EVENT_FAIL_TO_CONNECT_LIMIT:
            // Goes to all applications, unlike the per-peer failures below, which warn only the
            // current one.
            mn_api_send_engine_warning_alarm2all(MN_WARN_CONNECT_LIMIT, MN_WARN_KIND, __func__,
                                                 __LINE__);
            break;
        case CB_MESHON_HSL_EVENT_NEW_STA_JOIN:
            withRecord(ev->peer_addr, [](mn_connectivity_node *n) {
                // Once this is set, failure() ignores failure events for the peer until a
                // disconnect, a departure or a new request clears it.
                n->est_flg = 1;
                mn_conn_stamp(&n->join_time);
            });
            break;
        case CB_MESHON_HSL_EVENT_STA_LEFT:
            withRecord(ev->peer_addr, [](mn_connectivity_node *n) {
                n->est_flg = 0;
                mn_conn_stamp(&n->left_time);
            });
            break;
        case CB_MESHON_HSL_EVENT_NEIGHBOR_NOT_RESPOND:
            failure(app, ev, MN_WARN_NEIGHBOR_NOT_RESPOND);
            break;
        case CB_MESHON_HSL_EVENT_NEIGHBOR_DISAPPEAR:
            failure(app, ev, MN_WARN_NEIGHBOR_DISAPPEAR);
            break;
        case CB_MESHON_HSL_EVENT_MULTIFORM_FAILURE:
            failure(app, ev, MN_WARN_MULTIFORM_FAILURE);
            break;
        case CB_MESHON_HSL_EVENT_NEIGHBOR_AUTH_FAIL:
            failure(app, ev, MN_WARN_NEIGHBOR_AUTH_FAIL);
            break;
        case CB_MESHON_HSL_EVENT_DISCONNECTED_FREQ_CONFLICT:
            mn_api_send_engine_warning_alarm2all(MN_WARN_FREQ_CONFLICT, MN_WARN_KIND, __func__,
                                                 __LINE__);
            break;
        case CB_MESHON_HSL_EVENT_NODEVICE:
            MN_INFO("[#HSL EVENT] NODEVICE");
            break;
        case CB_MESHON_HSL_EVENT_NO_L2:
            MN_INFO("Wi-Fi Direct is not turned on or L2 does not support Mesh-On\n");
            break;
        case CB_MESHON_HSL_EVENT_WPAS_PID_CHG:
            warnCurrent(app, MN_WARN_WPAS_PID_CHG, ev->go_addr);
            break;
        case CB_MESHON_HSL_EVENT_LAUNCHED:
            launched(app);
            break;
        case CB_MESHON_HSL_EVENT_MN_RX_ONDEMAND_REQ:
        case CB_MESHON_HSL_EVENT_MN_TX_ONDEMAND_REQ:
            MN_INFO("[#HSL EVENT] ONDEMAND REQ[0x%x] %s", ev->code, peer);
            break;
        case CB_MESHON_HSL_EVENT_EXISTING_P2P_GROUP_FOUND:
            MN_INFO("call MNHLRemoveGroup");
            // Unlike in failure(), the group is removed here without checking my_ip.
            MNHLRemoveGroup();
            break;
        // Listed so that these two codes are dropped silently instead of being logged as unknown
        // by the default case.
        case 0x2003:
        case 0x9002:
            break;
        default:
            MN_INFO("not found the hsl callback event type[%d]", ev->code);
            break;
    }
}

// The type comes from the requesting application, but the NFC mode comes from the current one. NFC
// targets are invoked one by one inside the loop, while the other type's targets are gathered and
// handed over in a single call at the end.
void mn_client_connect_request(const mn_app_node *app, const uint8_t *entries, int count,
                               int entry_size) {
    CurrentApp cur{};
    bool haveCur = currentApp(&cur, false);
    std::vector<uint8_t> targets;
    // Read once, from the first entry, and applied to all targets. It is read before `count` is
    // looked at, so `entries` must be readable even for a count of zero.
    int timeout = entries[kMacOffset + 6];
    for (int i = 0; i < count; ++i) {
        uint8_t mac[6];
        memcpy(mac, entries + i * entry_size + kMacOffset, 6);
        if (app->con_type == kConTypeNfc) {
            // NFC entries are skipped without a log line unless a current application exists and
            // is in mode 2, the receiver.
            if (!haveCur || cur.mode != 2) continue;
            // For example, a first byte of 0xa4 becomes 0xa6; the cast keeps the sum within one
            // byte. Both the record and the sink call use the changed address.
            mac[0] = static_cast<uint8_t>(mac[0] + 2);  // the device address to the interface's
            requestRecord(mac);
            MNHLNfcSinkInvoke(mac);
            MN_INFO("##########################################\n");
            MN_INFO("[#NFC:REQ CONNECT]MNHLNfcSinkInvoke %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0],
                    mac[1], mac[2], mac[3], mac[4], mac[5]);
            MN_INFO("##########################################\n");
        } else if (app->con_type == kConTypeCw) {
            MN_INFO("[#SETTING MAC] %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2],
                    mac[3], mac[4], mac[5]);
            // Addresses are packed back to back without separators, so two targets make 12 bytes
            // and the count below comes out as 12 / 6 = 2.
            targets.insert(targets.end(), mac, mac + 6);
            requestRecord(mac);
        } else {
            MN_INFO("NOT FOUND WISH CONNECTION TYPE[%d]\n", app->con_type);
        }
    }
    if (targets.empty()) return;
    int n = static_cast<int>(targets.size() / 6);
    const uint8_t *t = targets.data();
    MN_INFO(
        "[#BEFORE]CNT[%d] p[0x%x] timeout[%d] MNHLSetSdTargetMulti %02x:%02x:%02x:%02x:%02x:%02x",
        n, 0, timeout, t[0], t[1], t[2], t[3], t[4], t[5]);
    // A timeout byte of 30 is passed on as 30000. This call must stay ahead of the logging loop,
    // which moves `t` away from the first address.
    MNHLSetSdTargetMulti(t, n, timeout * 1000, 2);
    for (int i = 0; i < n; ++i, t += 6)
        MN_INFO("[#CW:REQ CONNECT NO.%d]MNHLSetSdTargetMulti %02x:%02x:%02x:%02x:%02x:%02x\n", i,
                t[0], t[1], t[2], t[3], t[4], t[5]);
}

void mn_client_disconnect_request(const mn_app_node *app, const uint8_t *entries, int count,
                                  int entry_size) {
    for (int i = 0; i < count; ++i) {
        const uint8_t *mac = entries + i * entry_size + kMacOffset;
        // Checked before anything is changed, so an unsupported type leaves both the network state
        // and the records as they were.
        if (app->con_type != kConTypeNfc && app->con_type != kConTypeCw) {
            MN_INFO("NOT FOUND WISH DISCONNECTION TYPE[%d]\n", app->con_type);
            continue;
        }
        // Released before the connectivity lock is taken further down, so the two locks are never
        // held together here.
        pthread_mutex_lock(&mc.nbr_update_lock);
        mn_client_reset_network_stat();
        pthread_mutex_unlock(&mc.nbr_update_lock);
        MN_INFO("##########################################\n");
        MN_INFO(app->con_type == kConTypeNfc
                    ? "[#NFC:REQ DISCONNECT] %02x:%02x:%02x:%02x:%02x:%02x"
                    : "[#CW:REQ DISCONNECT] %02x:%02x:%02x:%02x:%02x:%02x\n",
                mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        MN_INFO("##########################################\n");
        pthread_mutex_lock(&mc.connectivity_lock);
        mn_connectivity_node *n = mn_api_connectivity_manager_find_by_cmp_mac(mac);
        if (n != nullptr) {
            MN_INFO("[#CONNECTIVITY] DISCONNECT REQ : UPDATE NODE\n");
            // Only the request time is stamped. est_flg keeps its value here and is cleared by the
            // DISCONNECTED or STA_LEFT event.
            mn_conn_stamp(&n->app_dis_req_time);
        } else {
            MN_INFO("[#CONNECTIVITY] DISCONNECT REQ : NOT FOUND. SKIP\n");
        }
        pthread_mutex_unlock(&mc.connectivity_lock);
    }
}
