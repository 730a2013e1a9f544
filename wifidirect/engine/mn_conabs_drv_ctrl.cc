// The engine's network-interface helpers and small shared helpers (see the header).
#include "wifidirect/engine/mn_conabs_drv_ctrl.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_util.h"

namespace {

// One first try and up to four more, so the pauses between tries add up to 4 x 500,000
// microseconds, two seconds, at most.
constexpr int kAuthPinTries = 5;
constexpr useconds_t kAuthPinPause = 500000;
constexpr int kAuthPinLength = 10;

// A zero or negative cooling time means no pause; the test also keeps a negative value from
// turning into a huge unsigned one in the cast.
void sleepCool() {
    if (mc.freq_swt_cool_t > 0) usleep(static_cast<useconds_t>(mc.freq_swt_cool_t));
}

// Sets (flags 1) or clears (any other value) the up flag of an interface on the given socket.
int changeUpFlag(int sock, const char *name, int flags) {
    ifreq ifr{};
    // The format call cuts an overlong name to the field's size and still terminates it.
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    // The set request further down writes the whole flag word, so the current flags are read first
    // and one bit is changed in them. Without this read the interface would lose its other flags.
    if (ioctl(sock, SIOCGIFFLAGS, &ifr) < 0) {
        MN_WARN("[#IF INFO] fail to get if-info\n");
        return MN_IF_NO_INFO;
    }
    if (flags == 1)
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    else
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
    if (ioctl(sock, SIOCSIFFLAGS, &ifr) < 0) {
        MN_WARN("[#IF SET] fail to set if-flag\n");
        return MN_IF_NOT_SET;
    }
    return MN_OK;
}

}  // namespace

extern "C" {

int mn_conabs_sockets_open(void) {
    for (int family : {AF_INET, AF_IPX, AF_APPLETALK}) {
        // The socket carries no traffic. It serves as a handle for interface requests, which is
        // why another address family will do when IPv4 is not available.
        int sock = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock >= 0) return sock;
    }
    return -1;
}

int mn_conabs_get_my_mac_addr(const char *name, uint8_t *out) {
    if (name == nullptr || out == nullptr) return 0;
    // Descriptor 0 is refused together with the negative values, so a zero in sock_ifq counts as
    // no socket.
    if (mc.sock_ifq <= 0) {
        MN_WARN("control socket is [%d]\n", mc.sock_ifq);
        return 0;
    }
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    if (ioctl(mc.sock_ifq, SIOCGIFHWADDR, &ifr) < 0) {
        MN_WARN("##### [#MY_MAC][FAIL]get interface info[%s]\n", ifr.ifr_name);
        return 0;
    }
    // The first six bytes of sa_data are the hardware address, so out needs room for six.
    memcpy(out, ifr.ifr_hwaddr.sa_data, 6);
    return 1;
}

int mn_conabs_get_broadcast_addr(uint8_t *out) {
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    // The order of the tests matters: the request is sent only when there is a place for the
    // answer and an open socket.
    if (out == nullptr || mc.sock_ifq <= 0 || ioctl(mc.sock_ifq, SIOCGIFBRDADDR, &ifr) < 0) {
        MN_WARN("broadcast address of [%s]: %s\n", ifr.ifr_name, strerror(errno));
        return MN_FAIL;
    }
    in_addr addr = reinterpret_cast<const sockaddr_in *>(&ifr.ifr_broadaddr)->sin_addr;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    // The whole field is replaced, so nothing of an earlier, longer text remains after the NUL.
    memset(g_broadcast_ip, 0, sizeof g_broadcast_ip);
    // Copying at most one byte less than the field keeps the last zero of the memset as
    // terminator.
    memcpy(g_broadcast_ip, text, strnlen(text, sizeof g_broadcast_ip - 1));
    // These are the four raw bytes in network order, while g_broadcast_ip holds the same address
    // as text.
    memcpy(out, &addr.s_addr, 4);
    return MN_OK;
}

int mn_client_find_up_interface_name(char *out) {
    if (out == nullptr) return 0;
    if (mc.sock_ifq <= 0) {
        MN_WARN("control socket is [%d]\n", mc.sock_ifq);
        return 0;
    }
    char buffer[2048];
    ifconf conf{};
    // The length goes in as the room available and comes back as the bytes filled. With a 40-byte
    // ifreq, as on 64-bit Linux, 2048 bytes hold 51 entries, and a returned length of 80 means
    // two.
    conf.ifc_len = sizeof buffer;
    conf.ifc_buf = buffer;
    if (ioctl(mc.sock_ifq, SIOCGIFCONF, &conf) < 0) {
        MN_WARN("[#SIOCGIFCONF fail]control socket is [%d]\n", mc.sock_ifq);
        return 0;
    }
    // The layer's name is read once: the connection-layer thread may write it meanwhile.
    char reported[sizeof mc.hsl_ifname];
    memcpy(reported, mc.hsl_ifname, sizeof reported);
    reported[sizeof reported - 1] = '\0';
    int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    const ifreq *entries = conf.ifc_req;
    for (int i = 0; i < count; ++i) {
        const ifreq &entry = entries[i];
        if (entry.ifr_addr.sa_family != AF_INET) continue;
        // The hardware address is asked for in a separate structure, because the answer would
        // otherwise overwrite the IP address in the shared union. The value itself is not used; an
        // interface that cannot give one is skipped.
        ifreq hw{};
        memcpy(hw.ifr_name, entry.ifr_name, sizeof hw.ifr_name);
        if (ioctl(mc.sock_ifq, SIOCGIFHWADDR, &hw) < 0) continue;
        uint32_t ip = reinterpret_cast<const sockaddr_in *>(&entry.ifr_addr)->sin_addr.s_addr;
        // Both sides of the loopback comparison are in network order. With an empty reported name
        // no entry can match, so the result is 0 until the connection layer has named its
        // interface.
        if (ip == htonl(INADDR_LOOPBACK) || ip == 0 || reported[0] == '\0') continue;
        if (strncmp(entry.ifr_name, reported, IFNAMSIZ) != 0) continue;
        size_t n = strnlen(entry.ifr_name, IFNAMSIZ);
        // The name is cut to what mc.hsl_ifname can hold with its terminator.
        if (n >= sizeof mc.hsl_ifname) n = sizeof mc.hsl_ifname - 1;
        memcpy(out, entry.ifr_name, n);
        out[n] = '\0';
        return 1;
    }
    return 0;
}

// Once the name is cleared, mn_client_find_up_interface_name finds nothing until a new name has
// been stored.
void mn_client_reset_mc_host_net_info(void) {
    memset(mc.hsl_ifname, 0, sizeof mc.hsl_ifname);
    memset(mc.my_mac, 0, sizeof mc.my_mac);
    mc.my_ip = 0;
    mc.my_bcast = 0;
}

int mn_conabs_freq_ch_to(int channel) {
    (void)channel;
    // With switching disabled neither the home channel nor the timing is touched.
    if (mc.freq_swt_enable == 0) return 0;
    mc.home_channel = MN_NO_CHANNEL;
    sleepCool();
    return 0;
}

// Unlike mn_conabs_freq_ch_to this does not look at freq_swt_enable: the home channel is forgotten
// and the cooling pause kept in either case.
int mn_conabs_init_channel(void) {
    mc.home_channel = MN_NO_CHANNEL;
    sleepCool();
    return 0;
}

int64_t mn_conabs_get_filesize(FILE *file) {
    if (file == nullptr || mn_util_fseek64(file, 0, SEEK_END) != 0) return -1;
    // The position at the end is the size. It has to be read before the rewind, and a failure of
    // ftello passes through as -1.
    int64_t size = ftello(file);
    rewind(file);
    return size;
}

double mn_client_get_timediff(long later_sec, long later_usec, long earlier_sec,
                              long earlier_usec) {
    // The microsecond part may be negative and then borrows from the seconds: 10 s 200,000 us
    // minus 9 s 700,000 us gives 1 - 0.5 = 0.5.
    return static_cast<double>(later_sec - earlier_sec) +
           static_cast<double>(later_usec - earlier_usec) / 1000000.0;
}

// Two threads taking these locks in different orders could block each other for good, so code that
// needs all three should come through here. The matching unlock call must come from the same
// thread.
void mn_client_mutex_lock_related_meta(void) {
    pthread_mutex_lock(&mc.meta_list_lock);
    pthread_mutex_lock(&mc.meta_data_recv_lock);
    pthread_mutex_lock(&mc.meta_p2p_send_lock);
}

void mn_client_mutex_unlock_related_meta(void) {
    pthread_mutex_unlock(&mc.meta_p2p_send_lock);
    pthread_mutex_unlock(&mc.meta_data_recv_lock);
    pthread_mutex_unlock(&mc.meta_list_lock);
}

void mn_client_refresh_password_apptags_hsl_looip(const mn_app_node *app) {
    if (app == nullptr) {
        MN_WARN("param error\n");
        return;
    }
    // The digest is copied before the list lock could be given up, and never logged.
    uint8_t suffix[kAuthPinLength];
    memcpy(suffix, app->pass_md5, sizeof suffix);
    MN_INFO("[#PWD CHG]SET FSM\n");
    // The order is state first, then removal of the group, then the new suffix.
    mn_client_set_fsm_status(__func__, MN_FSM_NOT_ASSOC);
    MN_INFO("[#PWD CHG]call MNHLRemoveGroup\n");
    MNHLRemoveGroup();
    bool done = false;
    for (int i = 0; i < kAuthPinTries && !done; ++i) {
        // The pause comes before a retry, so the first try is made at once and no time is lost
        // after the last one.
        if (i > 0) usleep(kAuthPinPause);
        int result = MNHLSetSdAuthPin(suffix, kAuthPinLength);
        if (result == MN_OK) {
            MN_INFO("MNHLSetSdAuthPin is success[%d]\n", result);
            done = true;
        }
    }
    memset(suffix, 0, sizeof suffix);
    if (!done) MN_FATAL("MNHLSetSdAuthPin is not good");
    mn_app_exit_info_reset();
}

// Looks the address up in the kernel's ARP table and sends nothing on the network itself, so a
// peer without an entry gives 0. The ip argument is in network order.
int mn_conabs_get_mac_addr(uint32_t ip, const char *name, uint8_t *out) {
    if (name == nullptr || out == nullptr) return 0;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        perror("SIOCGARP");
        return 0;
    }
    arpreq req{};
    auto *pa = reinterpret_cast<sockaddr_in *>(&req.arp_pa);
    pa->sin_family = AF_INET;
    pa->sin_addr.s_addr = ip;
    snprintf(req.arp_dev, sizeof req.arp_dev, "%s", name);
    int rc = ioctl(sock, SIOCGARP, &req);
    close(sock);
    if (rc < 0) {
        perror("SIOCGARP");
        return 0;
    }
    memcpy(out, req.arp_ha.sa_data, 6);
    // An entry may exist without a resolved address; six zero bytes therefore count as not found,
    // although out has been written by then.
    for (int i = 0; i < 6; ++i)
        if (out[i] != 0) return 1;
    return 0;
}

int mn_conabs_ifconfig(const char *name, const char *address, int up) {
    if (name == nullptr) return MN_FAIL;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return MN_FAIL;
    int result = MN_OK;
    if (up == 1) {
        ifreq ifr{};
        snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
        auto *sin = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr);
        sin->sin_family = AF_INET;
        // The chain stops at the first failure: the text must parse, the address must be set, and
        // only then is the interface raised. A null address fails here, whereas lowering an
        // interface ignores the address.
        if (address == nullptr || inet_pton(AF_INET, address, &sin->sin_addr) != 1 ||
            ioctl(sock, SIOCSIFADDR, &ifr) < 0 || changeUpFlag(sock, name, 1) != MN_OK)
            result = MN_FAIL;
    } else if (changeUpFlag(sock, name, 0) != MN_OK) {
        result = MN_FAIL;
    }
    close(sock);
    return result;
}

int set_if_flags(const char *name, int flags) {
    if (name == nullptr) return MN_IF_NO_INFO;
    // A short-lived socket of its own makes this independent of mc.sock_ifq, so it also works
    // while the query socket is closed.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return MN_IF_NO_INFO;
    int result = changeUpFlag(sock, name, flags);
    close(sock);
    return result;
}

void mn_conabs_feature_control(void) {
    fprintf(stderr, "WARNING CONABS_CONTROL is not defined check pre-processor\n");
}

int mn_conabs_update_idls_table(void) { return 1; }

}  // extern "C"
