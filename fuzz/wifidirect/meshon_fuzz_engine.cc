// The fuzz targets' engine context (see meshon_fuzz_engine.h).
#include "fuzz/wifidirect/meshon_fuzz_engine.h"

#include <android/log.h>
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace meshon_fuzz {
namespace {

// Must agree with the last-segment, last-packet and end-size bytes that addRequest writes: 410
// whole packets of 1416 bytes and a final one of 100 make 580660 bytes.
constexpr uint64_t kSendSize = (2 * 200 + 10) * 1416 + 100;  // SID last 2, PID last 10, EPSIZE 100
std::string g_scratch;
// Backs the pointer scratchFile returns, so each call there invalidates the previous result.
std::string g_file;

void makeSendFile() {
    int fd = open(scratchFile(0), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        // Extending the freshly truncated file gives it its full length as zeros, with no data
        // written.
        if (ftruncate(fd, static_cast<off_t>(kSendSize)) != 0) abort();
        close(fd);
    }
}

void makeScratch() {
    const char *base = getenv("TAVI_TEST_TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/meshon-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy of the
    // template.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    if (mkdtemp(name.data()) != nullptr) g_scratch = name.data();
    makeSendFile();
}

// Builds a six-byte header, with the body length big-endian in bytes 4 and 5, then a zeroed body;
// offsets on b count from the body's start.
std::vector<uint8_t> addRequest(uint8_t mode, uint32_t ctid, unsigned file, uint8_t svckind) {
    std::vector<uint8_t> m(6 + MN_ADD_META_BODY, 0);
    m[0] = MN_REQ_ADD_META;
    m[1] = 7;
    m[2] = 0x01;
    m[3] = 0x01;
    m[4] = MN_ADD_META_BODY >> 8;
    m[5] = MN_ADD_META_BODY & 0xFF;
    uint8_t *b = m.data() + 6;
    b[0] = mode;
    mn_client_put_be32(b + 1, ctid);
    memset(b + 5, 0xA0, 16);
    const char *path = scratchFile(file);
    // The path field is 1024 bytes, up to the service kind at 1049; copying at most 1023 leaves a
    // terminating zero.
    memcpy(b + 25, path, strnlen(path, 1023));
    b[1049] = svckind;
    b[1060] = 2;    // SID last
    b[1061] = 10;   // PID last
    b[1063] = 100;  // EPSIZE
    return m;
}

void dropLine(int, const char *, const char *, void *) {}
void dropMessage(const uint8_t *, int, void *) {}

// Registers through the engine's own request handler rather than by filling the registry directly.
// The option text holds four tab-separated tokens, hence the count of 4, and the zeroed message
// terminates it.
void registerApp(uint16_t tag, uint16_t port) {
    std::vector<uint8_t> m(666, 0);
    m[0] = MN_REQ_REGISTER;
    m[2] = static_cast<uint8_t>(tag >> 8);
    m[3] = static_cast<uint8_t>(tag);
    uint32_t pid = htonl(1000u + tag);
    memcpy(m.data() + MN_REG_PID, &pid, 4);
    char options[32];
    int n = snprintf(options, sizeof options, "-port\t%u\t-pass\tp", port);
    memcpy(m.data() + MN_REG_OPT, options, static_cast<size_t>(n));
    m[MN_REG_OPTCNT] = 4;
    mn_client_process_ae_signaling(m.data(), static_cast<int>(m.size()));
}

}  // namespace

void setUpEngine() {
    tavi_log_set_sink(dropLine, nullptr);
    snprintf(g_broadcast_ip, sizeof g_broadcast_ip, "127.255.255.255");
    makeScratch();
    mn_api_jni_set_tap(dropMessage, nullptr);
    setenv("TAVI_MESHON_CONABS_LIB", "/", 1);  // present: no warning after each registration
    mn_client_reset_ctx();
    mn_client_read_config();
    // Set after the context reset and the configuration read, so that neither can replace it.
    mc.freq_swt_cool_t = 0;  // channel changes do nothing here: no settling time to wait
    mn_api_app_reg_manager_create();
    resetApplications();
    // The scripted peer on loopback: the neighbour of both applications under the device id
    // that the add requests carry.
    for (uint16_t tag : {0x0101, 0x0202}) {
        mn_neighbor_node peer{};
        peer.apptag = tag;
        peer.ip = htonl(0x7f000002);
        peer.mac[0] = 0x02;
        peer.mac[5] = 0x02;
        memset(peer.uid, 0xA0, sizeof peer.uid);
        peer.last_rx = mn_client_now();
        mn_api_neighbor_manager_add(&peer);
    }
}

// Clears the registry and mc.adq before registering again, so what one input left there does not
// reach the next.
void resetApplications() {
    mn_api_app_reg_manager_del_all();
    mn_util_adq_destory(&mc.adq);
    registerApp(0x0101, 0);
    registerApp(0x0202, 11100);
}

bool isEngineEndingType(uint8_t type) { return type == MN_REQ_UNREGISTER; }

// The modulo keeps any index within f0 to f7: 13 gives f5.
const char *scratchFile(unsigned index) {
    g_file = g_scratch + "/f" + std::to_string(index % 8);
    return g_file.c_str();
}

void resetContents(bool streaming) {
    mn_api_sa_meta_manager_del_all();
    // Recreates f0 if an earlier input removed it, before the send record that names it is added.
    if (access(scratchFile(0), F_OK) != 0) makeSendFile();
    std::vector<uint8_t> send = addRequest(MN_MODE_SEND, 1, 0, 0);
    mn_api_sa_meta_manager_recv_add_meta_action(send.data(), static_cast<int>(send.size()));
    // The receive record covers another chunk of the same application.
    std::vector<uint8_t> recv = addRequest(MN_MODE_RECV, 2, 1, streaming ? 1 : 0);
    // The 6 skips the header, since these offsets count from the body; the send record keeps zeros
    // in both words.
    mn_client_put_be32(recv.data() + 6 + 1051, 1);
    mn_client_put_be32(recv.data() + 6 + 1055, 1);
    mn_api_sa_meta_manager_recv_add_meta_action(recv.data(), static_cast<int>(recv.size()));
    mc.req_info.peer_ip = htonl(0x7f000002);
    mc.meta_cur_index = 0;
}

// Messages under 1055 bytes lack a whole path field and stay unchanged. The field's last byte
// picks the file, so it is read before the field is cleared.
void confinePath(uint8_t *message, size_t size) {
    if (size < 6 + 25 + 1024) return;
    const char *path = scratchFile(message[6 + 25 + 1023]);
    memset(message + 6 + 25, 0, 1024);
    memcpy(message + 6 + 25, path, strlen(path));
}

// Adds in host order before converting. Any selector bit can affect the remainder: 0x80 is 128,
// which leaves 2 and gives 127.0.0.3.
uint32_t loopbackSender(uint8_t selector) { return htonl(0x7f000001u + selector % 3); }

}  // namespace meshon_fuzz
