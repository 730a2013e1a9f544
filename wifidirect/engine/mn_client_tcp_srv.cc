// The TCP message error report: tells an application that one of its TCP messages failed.
#include <string.h>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"

extern "C" {

void mn_client_form_meshon_tcpmsg_error_struct(uint8_t *out, const uint8_t *body, int body_length,
                                               uint8_t event_type, uint8_t error) {
    memset(out, 0, MN_TCPMSG_ERROR_BODY);
    out[0] = event_type;
    out[1] = error;
    if (body == nullptr || body_length <= 0) return;
    // Bytes 0 to 18 of the failed body (its sub-head and identifier) go to bytes 2 to 20; a
    // shorter body fills only what it has.
    int n = body_length < MN_TCPMSG_ERROR_BODY - 3 ? body_length : MN_TCPMSG_ERROR_BODY - 3;
    memcpy(out + 2, body, static_cast<size_t>(n));
}

int mn_client_send_tcpmsg_error_to_app(uint16_t apptag, const uint8_t *message, int length,
                                       uint8_t event_type, uint8_t error) {
    if (apptag == 0xFFFF || message == nullptr) {
        MN_WARN("[#NG] TCPMSG - apptag[%d]\n", apptag);
        return 0;
    }
    mn_api_app_reg_lock();
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(apptag);
    if (app == nullptr) {
        mn_api_app_reg_unlock();
        MN_WARN("[#NG] TCPMSG - not found node\n");
        return 0;
    }
    uint8_t ueatid = mn_api_app_reg_manager_get_current_ea_ueatid(app);
    uint16_t port = app->port;
    mn_api_app_reg_unlock();  // the send may call into Java
    uint8_t body[MN_TCPMSG_ERROR_BODY];
    mn_client_form_meshon_tcpmsg_error_struct(body, message + MN_HEAD_SIZE, length - MN_HEAD_SIZE,
                                              event_type, error);
    MN_INFO("[#EA_INTF_TCPMSG_ERROR#] APP_TAG[0x%x] ERR_EVT_TYP[%d] ERR_NUM[%d]\n", apptag,
            event_type, error);
    if (mn_api_send_local_udp_pkt_with_com_head_port_push_queue(
            MN_SIG_TCP_MSG_ERROR, ueatid, apptag, sizeof body, body, port, 0, 1) != 0)
        MN_WARN("[#NG:EA_INTF_TCPMSG_ERROR] ueatid[%d]\n", ueatid);
    return 1;
}

}  // extern "C"
