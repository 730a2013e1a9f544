// The engine's network-interface helpers and small shared helpers: the interface's name once the
// group is up, its hardware and broadcast addresses, time differences, the fixed order of the
// three content-record locks, the hand-over of a changed password to the connection layer and
// the channel-change hook. Every interface request goes through the interface-query socket of
// `mc` (sock_ifq).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "wifidirect/engine/mn_api_app_reg_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

// A datagram socket of the first family that works among IPv4, IPX and AppleTalk; -1 when none.
int mn_conabs_sockets_open(void);
// 1 and the interface's hardware address in out; 0 when the query socket is closed or the
// request fails.
int mn_conabs_get_my_mac_addr(const char *name, uint8_t *out);
// The broadcast address of `ifname`: its dotted text into g_broadcast_ip and the address
// (network order) into out; 0 on success, -1 with nothing changed on failure.
int mn_conabs_get_broadcast_addr(uint8_t *out);
// 1 and the name of the IPv4 interface the connection layer reported (not the loopback address,
// address set, hardware address readable); 0 when none fits. out holds at least 16 bytes.
int mn_client_find_up_interface_name(char *out);
void mn_client_reset_mc_host_net_info(void);
// The channel hook: inert while FREQ_SWT_ENABLE is off.
int mn_conabs_freq_ch_to(int channel);
int mn_conabs_init_channel(void);
// The size of an open file, its position left at the start; -1 when the seek fails.
int64_t mn_conabs_get_filesize(FILE *file);
double mn_client_get_timediff(long later_sec, long later_usec, long earlier_sec, long earlier_usec);
// The three content-record locks (meta list, data receive, send), always taken in this order
// and released in the reverse one.
void mn_client_mutex_lock_related_meta(void);
void mn_client_mutex_unlock_related_meta(void);
// A changed password: the group is removed and the layer gets the new pairing suffix (up to five
// tries, 500 ms apart; after five failures the engine ends with its error exit). Every
// application's leaving flag is cleared afterwards.
void mn_client_refresh_password_apptags_hsl_looip(const mn_app_node *app);
// Not called by the engine itself.
int mn_conabs_get_mac_addr(uint32_t ip, const char *name, uint8_t *out);
// Addresses an interface and raises its up flag (up 1) or lowers the flag: MN_OK or MN_FAIL.
int mn_conabs_ifconfig(const char *name, const char *address, int up);
// Raises (flags 1) or lowers an interface's up flag: MN_OK; MN_IF_NO_INFO without a name, a socket
// or the interface's flags, MN_IF_NOT_SET when the flag cannot be set.
inline constexpr int MN_IF_NO_INFO = -2;
inline constexpr int MN_IF_NOT_SET = -3;
int set_if_flags(const char *name, int flags);
void mn_conabs_feature_control(void);
int mn_conabs_update_idls_table(void);

#ifdef __cplusplus
}
#endif
