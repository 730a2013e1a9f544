// The layer's small offered operations: the connection-type check, the device name, and the
// scan-list filter that finds this product's groups among an application's scan results.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

// The folder of the scan-list files; read at each use so that a test may point it elsewhere.
std::string sdcardDir() {
    const char *v = getenv("TAVI_MESHON_SDCARD");
    return (v != nullptr && *v != '\0') ? std::string(v) : std::string("/mnt/sdcard");
}

// Opens a scan-list file for writing without following a symbolic link planted under its name.
FILE *openListFile(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) close(fd);
    return f;
}

uint32_t tenNetAddress(const uint8_t *mac) {
    return (10u << 24) | (uint32_t(mac[4]) << 8) | mac[5];
}

}  // namespace

int mn_conabs_check_connection_type() {
    const MnConnectionType &type = meshonEscnData.connection_type;
    switch (type.method) {
        case 0:
            return 1;
        case 1:
            if (type.interactive_triggered) CONAB_LOGD("Interactive mode triggered");
            return 0;
        case 2:
        case 3:
            return 0;
        default:
            CONAB_LOGE("invalid connection type %d\n", int(type.method));
            return 1;
    }
}

int mn_conabs_wpas_set_name() {
    const uint8_t *m = meshonEscnData.myMac;
    char cmd[96], reply[kWpasReplySize];
    snprintf(cmd, sizeof(cmd), "SET device_name ICS_Tidepool-%d-%x%x%x", meshonEscnData.myname_rnd,
             m[3], m[4], m[5]);
    return mn_conabs_send_text(cmd, reply, 5);
}

int MNHLFilterScanResults(const uint8_t *list, uint8_t *out, const uint8_t *own) {
    CONAB_LOGD("MNHLFilterScanResults>>>>>>>>>>>>>>>>>\n");
    CONAB_LOGD("This feature is not implemented yet\n");
    if (list == nullptr || out == nullptr || own == nullptr) return 0;
    const int count = list[0];
    const uint8_t *entries = list + 1;
    const std::string dir = sdcardDir();
    if (FILE *f = openListFile(dir + "/out.txt")) {
        fprintf(f, "Entry Count :%d of scan results received\n", count);
        for (int i = 0; i < count; ++i) {
            const uint8_t *e = entries + i * MN_SCAN_ENTRY_SIZE;
            uint32_t channel;
            memcpy(&channel, e + kScanEntryChannel, 4);
            fprintf(f, "id: %d ssid:%.32s on channel: %d\n", i, reinterpret_cast<const char *>(e),
                    int(channel));
        }
        fclose(f);
    }
    FILE *found = openListFile(dir + "/out_found.txt");
    if (found == nullptr) {
        CONAB_LOGE(" file open error[%s:%d] \n", __func__, __LINE__);
    } else if (!meshonEscnData.initialized) {
        fputs("yet initialized\n", found);
        fputs("Mesh-On HSL Library has not been initialized\n", stderr);
    } else {
        const size_t own_len = strlen(meshonEscnData.wifi_ssid);
        for (int i = 0; i < count; ++i) {
            const uint8_t *e = entries + i * MN_SCAN_ENTRY_SIZE;
            const char *ssid = reinterpret_cast<const char *>(e);
            if (own_len == 0 || strncmp(ssid, meshonEscnData.wifi_ssid, own_len) != 0) continue;
            memset(out, 0, kScanResultSize);
            memcpy(out + kScanResultSsid, ssid, strnlen(ssid, 32));
            memcpy(out + kScanResultPassphrase, meshonEscnData.wifi_passphrase,
                   strnlen(meshonEscnData.wifi_passphrase, 64));
            // Host order: the engine turns the four words to network order before sending.
            const uint32_t words[3] = {0xFF000000u, tenNetAddress(own),
                                       tenNetAddress(e + kScanEntryBssid)};
            memcpy(out + kScanResultChannel, e + kScanEntryChannel, 4);
            memcpy(out + kScanResultNetmask, words, sizeof words);
        }
    }
    if (found != nullptr) fclose(found);
    CONAB_LOGD("MNHLFilterScanResults<<<<<<<<<<<<<<<<<\n");
    return 1;
}

namespace {

// Sends the product's L2 discovery switch until the supplicant accepts it, giving up after more
// than five refusals; 0 when the last answer was "OK", else 4.
int switchL2Discovery(const char *command, const char *failure) {
    char reply[kWpasReplySize];
    for (int refusals = 0;;) {
        const int accepted = mn_conabs_send_text(command, reply, 3);
        usleep(10 * 1000);
        CONAB_LOGD("%s >> RESP::%s", command, reply);
        if (accepted == MN_WPAS_ANSWERED) break;
        if (++refusals > 5) {
            CONAB_LOGE("%s", failure);
            break;
        }
    }
    if (strncmp(reply, "OK", 2) != 0) {
        CONAB_LOGE("FAIL to %s\n", command);
        return MN_L2_DISC_REFUSED;
    }
    return MN_OK;
}

}  // namespace

int MNHLEnableL2MeshonDisc() {
    return switchL2Discovery("MESHON_PR_ON", "Fail to enalbe meshon pr disc\n");
}

int MNHLDisableL2MeshonDisc() {
    return switchL2Discovery("MESHON_PR_OFF", "Fail to disalbe meshon pr disc\n");
}
