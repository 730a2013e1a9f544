// Vendor service discovery of the connection layer: the request and response records derived
// from the pairing suffix, the group passphrase and SSID, the discovery requests and fixed
// control queries sent to peers, their cancels, the farewell, and the policies and targets with
// their public calls. Product devices recognise each other by these records; the supplicant
// answers other devices' requests with the response text by itself.
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

// Built-in pairing constants; every device that should pair must share them.
constexpr MnPairingConstants kDefaultPairing = {0x6D65A5C3u, 0x3C5Au, 0x9E3779B9u, 0x7F4A7C15u};
// Control queries begin with these 14 digits, where a regular request carries its record.
constexpr const char *kControlPrefix = "12EC2FD2FFFFFF";
// Bit 15 of meshon_cap. MNHLSetSdTargetMulti sets it through 0x88401 and refuses to start while it
// is set; policy 2 clears it through 0x1401.
constexpr uint32_t kCapWaitGo = 0x8000;

// The ten suffix or hash bytes seen as three little-endian numbers of 4, 4 and 2 bytes. Each wraps
// on its own, with no carry into the next.
struct Words {
    uint32_t w0, w1;
    uint16_t w2;
};

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 78 56 34 12
// gives 0x12345678.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
Words readWords(const uint8_t *s) {
    return {le32(s), le32(s + 4), static_cast<uint16_t>(s[8] | s[9] << 8)};
}
void writeWords(uint8_t *s, const Words &w) {
    putLe32(s, w.w0);
    putLe32(s + 4, w.w1);
    s[8] = static_cast<uint8_t>(w.w2);
    s[9] = static_cast<uint8_t>(w.w2 >> 8);
}
// The last word takes just the low 16 bits of the sum: adding 0x00010002 moves w0 and w1 by 65538
// but w2 by 2.
Words advanced(Words w, uint32_t by) {
    return {w.w0 + by, w.w1 + by, static_cast<uint16_t>(w.w2 + by)};
}

// out needs room for 2 * n + 1 characters; the byte 0x3F becomes "3F".
void toHex(const uint8_t *bytes, size_t n, char *out) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

void logHash(const uint8_t *hash) {
    char text[21];
    toHex(hash, 10, text);
    CONAB_LOGD("%s\n", text);
}

// Capability, header and tags into one record.
void fillRecord(mn_sd_pkt *pkt) {
    // The count includes the layer's own tag in slot 0, so it can reach four.
    int count = meshonEscnData.meshon_apptag_cnt;
    // The header's tag count has two bits: at most three tags are announced.
    int announced = count > 3 ? 3 : count;
    // Version in the low four bits, tag count in the top two: version 2 with three tags gives
    // 0xC2.
    pkt->header = static_cast<uint8_t>((meshonEscnData.sd_proto_ver & 0x0F) | (announced << 6));
    uint32_t cap = meshonEscnData.meshon_cap;
    // Highest byte first, unlike the tags and the hash words: 0x1401 is stored as 00 00 14 01.
    for (int i = 0; i < 4; ++i) pkt->meshon_cap[i] = static_cast<uint8_t>(cap >> (24 - 8 * i));
    memset(pkt->tag, 0, sizeof(pkt->tag));
    // All four slots may be filled even though the header announces three at most. Tags go in low
    // byte first.
    for (int i = 0; i < count && i < 4; ++i) {
        pkt->tag[2 * i] = static_cast<uint8_t>(meshonEscnData.tag[i]);
        pkt->tag[2 * i + 1] = static_cast<uint8_t>(meshonEscnData.tag[i] >> 8);
    }
}

// Completes both records around their hashes, which it leaves alone. That is why capability,
// version and tags can change without breaking the pairing. The hex texts that are actually sent
// are renewed for devtype 3 only.
int finishRecords() {
    fillRecord(&meshonEscnData.sd_req);
    fillRecord(&meshonEscnData.sd_resp);
    CONAB_LOGD("meshon_cap: %x\n", meshonEscnData.meshon_cap);
    CONAB_LOGD("APPC:%x ece:%x ver: %x\n", meshonEscnData.meshon_apptag_cnt, 0,
               meshonEscnData.sd_proto_ver);
    CONAB_LOGD("REQ-DUMP\n");
    logHash(meshonEscnData.sd_req.hash);
    CONAB_LOGD("RESP-DUMP\n");
    logHash(meshonEscnData.sd_resp.hash);
    if (meshonEscnData.devtype == 3) {
        toHex(reinterpret_cast<const uint8_t *>(&meshonEscnData.sd_req), sizeof(mn_sd_pkt),
              meshonEscnData.sd_req_str);
        toHex(reinterpret_cast<const uint8_t *>(&meshonEscnData.sd_resp), sizeof(mn_sd_pkt),
              meshonEscnData.sd_resp_str);
        CONAB_LOGD("REQ %s\n", meshonEscnData.sd_req_str);
        CONAB_LOGD("RESP %s\n", meshonEscnData.sd_resp_str);
    }
    return 1;
}

// Works on a copy, so the suffix stays as it is. Zero bytes become 0xFE: 00 1A turns into "FE1A".
// The result is 20 hex digits, so out needs 21 characters.
void passphraseFrom(const uint8_t *suffix, uint32_t d, char *out) {
    uint8_t bytes[10];
    writeWords(bytes, advanced(readWords(suffix), d));
    for (uint8_t &b : bytes)
        if (b == 0) b = 0xFE;
    toHex(bytes, 10, out);
}

// The remainder by 23 keeps both letters between 'a' and 'w'; a w0 of 47 gives 1 and so 'b'. The
// caller also gets w0 for the number in the name.
void ssidLetters(char *l1, char *l2, uint32_t *w0) {
    Words w = readWords(meshonEscnData.meshon_surfix);
    *l1 = static_cast<char>('a' + w.w0 % 23);
    *l2 = static_cast<char>('a' + w.w1 % 23);
    *w0 = w.w0;
}

// Compares the first two characters, so a line end after "OK" does no harm.
bool isOk(const char *reply) { return strncmp(reply, "OK", 2) == 0; }
bool stopping() { return meshonEscnData.trigger_stop == 1 || meshonEscnData.trigger_term == 1; }

// Sends `command` until the supplicant accepts it, `pause_ms` apart; gives up only when the
// layer stops (a supplicant that is gone would otherwise keep the caller forever).
bool sendUntilOk(const char *command, int patience, int pause_ms, const char *logFormat) {
    char reply[kWpasReplySize];
    for (;;) {
        mn_conabs_send_text(command, reply, patience);
        if (logFormat != nullptr) CONAB_LOGD(logFormat, reply);
        if (isOk(reply)) return true;
        // Tested after the answer, so the command is sent at least once even during a stop, and an
        // acceptance still counts.
        if (stopping()) return false;
        usleep(static_cast<useconds_t>(pause_ms) * 1000);
    }
}

// Sends one discovery request carrying `query` to `addr`; on acceptance stores the handle and
// the transaction id in the peer's record (looked up again under the layer lock, since the
// supplicant wait runs without it). Returns 1 when accepted.
int sendDiscovery(const uint8_t *addr, const char *query, int patience, const char *okLog,
                  bool regular) {
    char cmd[kWpasReplySize], reply[kWpasReplySize];
    mn_conabs_lock();
    // Eight bits wide, so the ids start over after 256 requests. The increment needs the lock
    // because several threads may send.
    uint8_t tid = ++meshonEscnData.trans_id;
    mn_conabs_unlock();
    // Counts bytes, not digits: two for the 0xff and the transaction id, then one for every two
    // hex digits of the query.
    unsigned length = 2 + static_cast<unsigned>(strlen(query) / 2);
    // The length goes out low byte first. A query of 46 digits makes 23 + 2 = 25 bytes, 0x19, and
    // is printed as "1900".
    unsigned swapped = (length & 0xFF) << 8 | (length >> 8 & 0xFF);
    snprintf(cmd, sizeof(cmd), "P2P_SERV_DISC_REQ %02x:%02x:%02x:%02x:%02x:%02x %04x%02x%02x%s",
             addr[0], addr[1], addr[2], addr[3], addr[4], addr[5], swapped, 0xff, tid, query);
    if (regular) CONAB_LOGD("[#SD-REQ] req[%s]\n", cmd);
    int r = mn_conabs_send_text(cmd, reply, patience);
    if (regular) CONAB_LOGD("[#SD-REQ] resp[%s] result[%d]\n", reply, r);
    // A good answer is the request's handle. A bare "OK" therefore counts as a refusal, since it
    // leaves nothing to cancel the request by.
    bool accepted = r == MN_WPAS_ANSWERED && reply[0] != '\0' && strncmp(reply, "FAIL", 4) != 0 &&
                    strncmp(reply, "NOTREADY", 8) != 0 && !isOk(reply);
    if (!accepted) {
        CONAB_LOGE(regular ? "[FAIL] FAIL to issue SERV_REQ\n" : "FAIL to issue SERV_REQ\n");
        return MN_SD_REQ_NOT_SENT;
    }
    if (regular) CONAB_LOGD("[OK] SUCCESS to issue SERV_REQ\n");
    char handle[20];
    // Cuts the answer at the first blank or line end: "1f2\n" gives the handle "1f2" and the value
    // 0x1f2, or 498.
    snprintf(handle, sizeof(handle), "%.*s", static_cast<int>(strcspn(reply, " \n\r")), reply);
    int value = static_cast<int>(strtol(handle, nullptr, 16));
    mn_conabs_lock();
    meshonEscnData.status = 3;
    meshonEscnData.last_wpa_sd_handle = value;
    // The peer may have left the list during the wait. The request then still counts as sent, but
    // no handle is kept for it.
    if (mn_p2p_neighbor *peer = mn_conabs_get_wpas_peer(addr)) {
        peer->sd_handle = value;
        // Control queries leave tid_req alone, so it keeps the id of the last regular request.
        if (regular) peer->sd_info.tid_req = tid;
        // The text is kept beside the number because mn_wpas_sd_cancel sends it back as it came.
        snprintf(peer->sd_handle_str, sizeof(peer->sd_handle_str), "%s", handle);
    }
    mn_conabs_unlock();
    if (regular) {
        CONAB_LOGD("HANDLE: %s %x TRANSID: %d\n", handle, value, tid);
        CONAB_LOGD("P2P-SD-REQ: %s Handle: %s\n", cmd, handle);
    } else {
        CONAB_LOGD(okLog, handle, value);
    }
    return MN_SD_REQ_SENT;
}

// The longest code, from a display request with a QR text, has 40 characters; with the prefix's 14
// it fits the buffer of 64.
int controlQuery(const uint8_t *addr, const char *code, const char *okLog) {
    char query[64];
    snprintf(query, sizeof(query), "%s%s", kControlPrefix, code);
    return sendDiscovery(addr, query, 5, okLog, false);
}

// The display request's number: the display SSID follows from it, the supplicant is set up as
// source, and the query carries it.
int displayRequest(const uint8_t *addr, const char *qr) {
    // Falls between 1000 and 9999, so it has four digits in both the SSID and the query.
    int n = 1000 + rand() % 9000;
    CONAB_LOGD("##########################################\n");
    CONAB_LOGD("mn_wpas_sd_req_ping %d\n", n);
    CONAB_LOGD("##########################################\n");
    mn_conabs_gen_wifi_wfd_ssid(n);
    // Repeated until accepted. If the layer stops first, no query is sent, so the peer isn't asked
    // to join a display source that was never set up.
    if (!sendUntilOk("MESHON_CONFIG src_config \n", 5, 300, "SRC config RESP::%s"))
        return MN_SD_REQ_NOT_SENT;
    CONAB_LOGD("CONFIG DONE-1\n");
    char code[80];
    if (qr == nullptr) {
        snprintf(code, sizeof(code), "FFE4%04d", n);
        return controlQuery(addr, code, "HANDLE: %s %x\n");
    }
    CONAB_LOGD("QR: %s\n", qr);
    // 4711 with the text "ABCD" gives "FA4A4711ABCD"; of a longer text the first 32 characters are
    // used.
    snprintf(code, sizeof(code), "FA4A%04d%.32s", n, qr);
    return controlQuery(addr, code, "AUTH HANDLE: %s %x\n");
}

// Reads one number and leaves p behind it, ready for the next call. On failure out is not written.
bool parseHex32(const char *&p, uint32_t *out) {
    while (*p == ' ' || *p == ',' || *p == '\t') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (!isxdigit(static_cast<unsigned char>(*p))) return false;
    uint64_t v = 0;
    int digits = 0;
    while (isxdigit(static_cast<unsigned char>(*p))) {
        int c = tolower(static_cast<unsigned char>(*p++));
        v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        // Counts digits rather than the value, so nine digits are refused even if the first is a
        // zero.
        if (++digits > 8) return false;
    }
    // The number must end at a separator or at the end of the text; "12G4" is refused instead of
    // being read as 0x12.
    if (*p != '\0' && *p != ' ' && *p != ',' && *p != '\t') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Gives up after five refusals, unlike sendUntilOk, so a public call can report the failure. There
// is no pause after the last attempt.
int configureSupplicant(const char *command) {
    char reply[kWpasReplySize];
    for (int i = 0; i < 5; ++i) {
        mn_conabs_send_text(command, reply, 5);
        if (isOk(reply)) return 1;
        if (i < 4) usleep(10 * 1000);
    }
    return 0;
}

}  // namespace

// An unset or empty variable selects the built-in constants. Otherwise it must hold exactly four
// hex numbers, split by blanks, tabs or commas, with the second no larger than 0xFFFF. Malformed
// text gives false and leaves out untouched; there is no fallback to the defaults, which would
// pair with the wrong devices.
bool mn_conabs_pairing_constants(MnPairingConstants *out) {
    const char *v = getenv("MESHON_PAIRING_CONSTANTS");
    if (v == nullptr || *v == '\0') {
        *out = kDefaultPairing;
        return true;
    }
    const char *p = v;
    MnPairingConstants c{};
    uint32_t *slots[4] = {&c.a, &c.b, &c.c, &c.d};
    for (uint32_t *slot : slots)
        if (!parseHex32(p, slot)) return false;
    while (*p == ' ' || *p == ',' || *p == '\t') ++p;
    if (*p != '\0' || c.b > 0xFFFF) return false;
    *out = c;
    return true;
}

int mn_conabs_init_surfix(const uint8_t *suffix, int len) {
    // Checked before anything is written, so a refused suffix leaves the old one in place.
    if (len < 0 || len > 10 || (len > 0 && suffix == nullptr)) {
        CONAB_LOGE("CANNOT INIT SURFIX\n");
        return 0;
    }
    // A suffix shorter than ten bytes is filled up with zeros.
    memset(meshonEscnData.meshon_surfix, 0, sizeof(meshonEscnData.meshon_surfix));
    if (len > 0) memcpy(meshonEscnData.meshon_surfix, suffix, static_cast<size_t>(len));
    // The suffix is the pairing secret: never logged.
    CONAB_LOGD("DUMP RX MD5 CONNECTION SURFIX\n");
    CONAB_LOGD("****\n");
    return 1;
}

// Takes up to three application tags and puts the layer's own tag before them: two tags give a
// count of 3. With a count of 0, tags may be null.
int mn_conabs_init_svctags(const uint16_t *tags, int count) {
    if (count < 0 || count > 3 || (count > 0 && tags == nullptr)) {
        CONAB_LOGE("TOO MANY CONCURRENT APPS\n");
        return 0;
    }
    memset(meshonEscnData.tag, 0, sizeof(meshonEscnData.tag));
    meshonEscnData.meshon_apptag_cnt = count + 1;
    meshonEscnData.tag[0] = 0x1010;
    for (int i = 0; i < count; ++i) meshonEscnData.tag[i + 1] = tags[i];
    return 1;
}

// Moves the stored suffix on, so a second call without mn_conabs_init_surfix gives different
// records. With constants 1, 2, 3, 4 and suffix words 10, 20, 30, the request hash is 11, 21, 32
// and the response hash and new suffix are 13, 23, 33. The passphrase step then goes on to 17, 27,
// 37.
int mn_conabs_build_sd_pkts() {
    MnPairingConstants k;
    // Read first, so malformed constants leave suffix and records unchanged.
    if (!mn_conabs_pairing_constants(&k)) {
        CONAB_LOGE("malformed MESHON_PAIRING_CONSTANTS\n");
        return 0;
    }
    CONAB_LOGD("****\nsurfix-done ");
    Words w = readWords(meshonEscnData.meshon_surfix);
    Words req = {w.w0 + k.a, w.w1 + k.a, static_cast<uint16_t>(w.w2 + k.b)};
    Words resp = advanced(w, k.c);
    writeWords(meshonEscnData.meshon_surfix, resp);
    memset(&meshonEscnData.sd_req, 0, sizeof(mn_sd_pkt));
    memset(&meshonEscnData.sd_resp, 0, sizeof(mn_sd_pkt));
    writeWords(meshonEscnData.sd_req.hash, req);
    writeWords(meshonEscnData.sd_resp.hash, resp);
    return finishRecords();
}

// Renews the records after a change of capability, version or tags. Hashes and suffix stay, so
// peers with the same pairing still recognise them.
int mn_conabs_build_sd_pkts_new() { return finishRecords(); }

// The order is fixed: the records and the passphrase each move the suffix on, and the SSID is read
// from where they leave it. Two devices have to take the same steps to arrive at the same names. A
// negative count keeps the present tags. Returns null on success, else the message to print.
const char *mn_conabs_derive_pairing(const uint8_t *suffix, int len, const uint16_t *tags,
                                     int count) {
    if (!mn_conabs_init_surfix(suffix, len)) return "can't init meshon surfix\n";
    if (count >= 0 && !mn_conabs_init_svctags(tags, count)) return "can't init svctags\n";
    if (!mn_conabs_build_sd_pkts()) return "can't init SD\n";
    if (!mn_conabs_gen_passphrase()) return "can't init passphrase\n";
    if (!mn_conabs_gen_wifi_ssid()) return "can't init ssid\n";
    return nullptr;
}

int mn_conabs_gen_passphrase() {
    MnPairingConstants k;
    if (!mn_conabs_pairing_constants(&k)) return 0;
    CONAB_LOGD("strlen surfix_len: %d\n", 10);
    passphraseFrom(meshonEscnData.meshon_surfix, k.d, meshonEscnData.wifi_passphrase);
    // The suffix takes the plain sum, without the 0xFE put in for zero bytes in the passphrase.
    writeWords(meshonEscnData.meshon_surfix,
               advanced(readWords(meshonEscnData.meshon_surfix), k.d));
    // The passphrase is a secret: never logged.
    CONAB_LOGD("PP: ****\n");
    return 1;
}

// Leaves the suffix where it is, so repeated calls give the same text. After
// mn_conabs_gen_passphrase it yields the following passphrase, not the current one.
int mn_conabs_gen_passphrase_new(char *out) {
    MnPairingConstants k;
    if (out == nullptr || !mn_conabs_pairing_constants(&k)) return 0;
    passphraseFrom(meshonEscnData.meshon_surfix, k.d, out);
    return 1;
}

// With w0 = 1234 and w1 = 50 the remainders by 23 are 15 and 4, so the name is
// "DIRECT-peMESHON34".
int mn_conabs_gen_wifi_ssid() {
    char l1, l2;
    uint32_t w0;
    ssidLetters(&l1, &l2, &w0);
    snprintf(meshonEscnData.wifi_ssid, sizeof(meshonEscnData.wifi_ssid), "DIRECT-%c%cMESHON%u", l1,
             l2, w0 % 100);
    CONAB_LOGD("---> construct ssid as %s\n", meshonEscnData.wifi_ssid);
    // Chosen anew with each SSID; it goes into the device name that mn_conabs_wpas_set_name sends.
    meshonEscnData.myname_rnd = 1000 + rand() % 9000;
    return 1;
}

int mn_conabs_gen_wifi_wfd_ssid(int number) {
    char l1, l2;
    uint32_t w0;
    ssidLetters(&l1, &l2, &w0);
    // The number keeps its last four digits, padded with zeros: 12345 gives 2345 and 7 gives 0007.
    snprintf(meshonEscnData.wifi_ssid, sizeof(meshonEscnData.wifi_ssid), "DIRECT-%c%cWFD%04d", l1,
             l2, number % 10000);
    CONAB_LOGD("---> construct ssid as %s\n", meshonEscnData.wifi_ssid);
    return 1;
}

// Replaces the pairing suffix by the number's digits, so a side that knows the number can derive
// the same SSID and passphrase. The earlier pairing suffix is lost; it has to be set again through
// mn_conabs_init_surfix.
int mn_conabs_reconfig_wfd_ssid(int number) {
    char digits[11];
    snprintf(digits, sizeof(digits), "%010d", number);
    // The suffix becomes ten ASCII digits without the terminator: 1000 is stored as "0000001000".
    memcpy(meshonEscnData.meshon_surfix, digits, 10);
    // Must come before the passphrase, which moves the suffix on and would change the two letters.
    // In mn_conabs_derive_pairing the SSID comes after it.
    mn_conabs_gen_wifi_wfd_ssid(number);
    if (!mn_conabs_gen_passphrase()) return 0;
    CONAB_LOGD("reconfig ssid\n");
    char cmd[160];
    snprintf(cmd, sizeof(cmd), "MESHON_CONFIG ssid %s %s", meshonEscnData.wifi_ssid,
             meshonEscnData.wifi_passphrase);
    CONAB_LOGD("reconfig ssid: %s\n", meshonEscnData.wifi_ssid);
    // Returns when the supplicant accepts or the layer stops, so the caller may wait here for
    // long.
    return sendUntilOk(cmd, 5, 1, nullptr) ? 1 : 0;
}

// Gives 1 even if the supplicant never accepted the new SSID.
int MNHLResetSSID() {
    mn_conabs_reconfig_wfd_ssid(1000);
    return 1;
}

// The peer argument is unused and may be null, as in the farewell; the record is found by address
// once the request is accepted.
int mn_wpas_sd_req(mn_p2p_neighbor *, const uint8_t *addr) {
    if (addr == nullptr || meshonEscnData.sd_req_str[0] == '\0') return MN_SD_REQ_NOT_SENT;
    char query[sizeof(meshonEscnData.sd_req_str)];
    mn_conabs_lock();
    // Copied under the lock, because another thread may rebuild the records while this one waits
    // for the supplicant.
    memcpy(query, meshonEscnData.sd_req_str, sizeof(query));
    mn_conabs_unlock();
    return sendDiscovery(addr, query, 3, nullptr, true);
}

// This and the next two queries differ in their four-digit code alone. They carry no record and so
// work without a built sd_req_str.
int mn_wpas_sd_req_accept(mn_p2p_neighbor *, const uint8_t *addr) {
    return addr == nullptr ? MN_SD_REQ_NOT_SENT : controlQuery(addr, "FAAC", "HANDLE: %s %x\n");
}
int mn_wpas_sd_reject_ping(mn_p2p_neighbor *, const uint8_t *addr) {
    return addr == nullptr ? MN_SD_REQ_NOT_SENT : controlQuery(addr, "FFCC", "HANDLE: %s %x\n");
}
int mn_wpas_sd_src_cancel_ping(mn_p2p_neighbor *, const uint8_t *addr) {
    return addr == nullptr ? MN_SD_REQ_NOT_SENT
                           : controlQuery(addr, "F6CC", "sent src_cancel HANDLE: %s %x\n");
}
int mn_wpas_sd_req_ping(mn_p2p_neighbor *, const uint8_t *addr) {
    return addr == nullptr ? MN_SD_REQ_NOT_SENT : displayRequest(addr, nullptr);
}
int mn_wpas_sd_req_ping_qr(mn_p2p_neighbor *, const uint8_t *addr, const char *qr) {
    // A null text is refused here because displayRequest would take it for a request without a QR
    // code.
    return addr == nullptr || qr == nullptr ? MN_SD_REQ_NOT_SENT : displayRequest(addr, qr);
}

int mn_wpas_sd_cancel(mn_p2p_neighbor *peer) {
    if (peer == nullptr) return 0;
    uint8_t addr[6];
    char handle[20];
    mn_conabs_lock();
    // Address and handle are copied so that the wait below needs neither the lock nor the peer
    // pointer.
    memcpy(addr, peer->p2p_neighbor, 6);
    memcpy(handle, peer->sd_handle_str, sizeof(handle));
    if (handle[0] != '\0') ++meshonEscnData.trans_id;
    mn_conabs_unlock();
    // Without a handle there is no open request to withdraw, and nothing is sent.
    if (handle[0] == '\0') {
        CONAB_LOGD("SKIP Cancel %s", peer->dev_name);
        return 0;
    }
    char cmd[64], reply[kWpasReplySize];
    snprintf(cmd, sizeof(cmd), "P2P_SERV_DISC_CANCEL_REQ %s", handle);
    mn_conabs_send_text(cmd, reply, 1);
    if (strncmp(reply, "FAIL", 4) == 0) CONAB_LOGE("FAIL to issue SERV_REQ_CANCEL\n");
    mn_conabs_lock();
    // The handle is cleared even after a "FAIL", so the same request isn't cancelled again. The
    // peer is looked up anew because it may have left the list meanwhile.
    if (mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(addr)) p->sd_handle_str[0] = '\0';
    mn_conabs_unlock();
    return 1;
}

// Cancels the open requests of peers that are not targets; those of the targets go on. The peers
// are gathered first so that the lock isn't held while the supplicant answers.
void mn_wpas_sd_cancel_all() {
    std::vector<mn_p2p_neighbor *> peers;
    mn_conabs_lock();
    for (mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next)
        if (!mn_is_sd_target_addr(p->p2p_neighbor) && p->sd_handle_str[0] != '\0')
            peers.push_back(p);
    mn_conabs_unlock();
    // Entries are freed only by the event loop's ageing, which does not run during this walk
    // when it is the loop's own; engine threads reach here through calls that age nothing.
    for (mn_p2p_neighbor *p : peers) mn_wpas_sd_cancel(p);
}

void bye_to_meshon_nodes() {
    mn_conabs_lock();
    meshonEscnData.meshon_cap = 0x100400;
    meshonEscnData.sd_proto_ver = 2;
    // Has to come before the sending: mn_wpas_sd_req takes the text built here, and that is how
    // the farewell capability reaches the peers.
    int built = mn_conabs_build_sd_pkts_new();
    std::vector<std::array<uint8_t, 6>> peers;
    for (mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next) {
        // Peers without the common service are not told.
        if (!p->sd_info.common_svc) continue;
        std::array<uint8_t, 6> a;
        // Addresses rather than pointers, so the list may change while the requests go out without
        // the lock.
        memcpy(a.data(), p->p2p_neighbor, 6);
        peers.push_back(a);
    }
    mn_conabs_unlock();
    if (!built) {
        fprintf(stderr, "can't init SD\n");
        CONAB_LOGE("can't init SD\n");
        return;
    }
    CONAB_LOGI("[#BYE MSG] ===S[SERV-DISC-REQ BYE TO ALL]===\n");
    for (const auto &a : peers) mn_wpas_sd_req(nullptr, a.data());
    CONAB_LOGI("[#BYE MSG] ===E[SERV-DISC-REQ BYE TO ALL]===\n");
}

void mn_init_sd_target_addrs() {
    CONAB_LOGD("init_sd_target multi\n");
    memset(meshonEscnData.sd_target, 0, sizeof(meshonEscnData.sd_target));
    memset(meshonEscnData.sd_target_multi, 0, sizeof(meshonEscnData.sd_target_multi));
    meshonEscnData.sd_target_len = 0;
}

// Looks at the single target first, which sd_target_len doesn't count, then at the list. The bound
// of 5 keeps the walk inside the array whatever the length says.
int mn_is_sd_target_addr(const uint8_t *addr) {
    if (memcmp(addr, meshonEscnData.sd_target, 6) == 0) return 1;
    int n = meshonEscnData.sd_target_len;
    for (int i = 0; i < n && i < 5; ++i) {
        if (memcmp(addr, meshonEscnData.sd_target_multi[i], 6) == 0) {
            CONAB_LOGD("Found2 %x:%x:%x:%x:%x:%x in SD Targets\n", addr[0], addr[1], addr[2],
                       addr[3], addr[4], addr[5]);
            return 1;
        }
    }
    return 0;
}

int MNHLSetSdPolicy(int policy) {
    CONAB_LOGI("##########################################\n");
    CONAB_LOGI("[SET HSL POLICY] policy[%d] info[%s:%d]\n", policy, __FILE__, __LINE__);
    CONAB_LOGI("##########################################\n");
    mn_conabs_lock();
    // Stored for any value; policies other than 2, 3 and 4 change nothing else.
    meshonEscnData.sd_policy = policy;
    int result = 1;
    switch (policy) {
        case 3:
            // Policy 3 also withdraws wfd_accept, which policy 4 leaves as it was.
            meshonEscnData.notified = meshonEscnData.wfd_accept = meshonEscnData.invoked = 0;
            mn_init_sd_target_addrs();
            break;
        case 4:
            meshonEscnData.notified = meshonEscnData.invoked = 0;
            mn_init_sd_target_addrs();
            break;
        case 2:
            meshonEscnData.notified = meshonEscnData.invoked = meshonEscnData.ispeer = 0;
            meshonEscnData.sd_proceed = 1;
            mn_init_sd_target_addrs();
            // Without the kCapWaitGo bit, so this policy also ends a targeted round and lets
            // MNHLSetSdTargetMulti start a new one.
            meshonEscnData.meshon_cap = 0x1401;
            meshonEscnData.sd_proto_ver = 2;
            if (!mn_conabs_build_sd_pkts_new()) {
                fprintf(stderr, "can't init SD\n");
                CONAB_LOGE("can't init SD\n");
                result = 0;
            }
            break;
        default:
            break;
    }
    mn_conabs_unlock();
    return result;
}

// Starts a discovery round aimed at up to four known peers. addrs holds six bytes per target, so
// the third begins at byte 12. The checks, the targets and the new records are handled under one
// lock; the search starts after its release.
int MNHLSetSdTargetMulti(const uint8_t *addrs, int count, int timeout_ms, int policy) {
    if (count > 4) {
        CONAB_LOGE("Maximum number of target for CW is %d\n", 4);
        return MN_SD_BAD_TARGETS;
    }
    if (timeout_ms == 0 || count < 0 || (count > 0 && addrs == nullptr)) return MN_SD_BAD_TARGETS;
    mn_conabs_lock();
    // A round is already under way; its targets and timer stay untouched.
    if (meshonEscnData.meshon_cap & kCapWaitGo) {
        CONAB_LOGE(meshonEscnData.ispeer ? "Already connecting to devices\n"
                                         : "Already in connecting state\n");
        mn_conabs_unlock();
        return MN_SD_BUSY;
    }
    meshonEscnData.ispeer = 0;
    mn_init_sd_target_addrs();
    for (int i = 0; i < count; ++i) {
        const uint8_t *a = addrs + 6 * i;
        mn_p2p_neighbor *peer = mn_conabs_get_wpas_peer(a);
        // A target must already be in the peer list, since its record is needed to follow the
        // answers.
        if (peer == nullptr) {
            CONAB_LOGE("Couldn't find dev %x:%x:%x:%x:%x:%x Discard\n", a[0], a[1], a[2], a[3],
                       a[4], a[5]);
            mn_conabs_unlock();
            return MN_SD_BAD_TARGETS;
        }
        memcpy(meshonEscnData.sd_target_multi[i], a, 6);
        meshonEscnData.sd_target_len = i + 1;
        CONAB_LOGD("CW %dth Target Address is %x:%x:%x:%x:%x:%x\n", i, a[0], a[1], a[2], a[3], a[4],
                   a[5]);
        // Forgets the id from an earlier round, so an old request isn't taken for this one's.
        peer->sd_info.tid_req_ondemand = 0;
    }
    // Armed after every target has been found, so a refused call leaves the timer alone.
    mn_conabs_timer_set(&meshonEscnData.sdOndemandTimer, static_cast<uint32_t>(timeout_ms));
    meshonEscnData.sd_target_len = count;
    meshonEscnData.sd_policy = policy;
    meshonEscnData.meshon_cap = 0x88401;
    meshonEscnData.sd_proto_ver = 2;
    if (!mn_conabs_build_sd_pkts_new()) {
        mn_conabs_unlock();
        return MN_SD_BAD_TARGETS;
    }
    // What the peers answered to the old records no longer counts; they have to be discovered
    // again under the new capability.
    mn_conabs_disable_all_peers_without_lost();
    meshonEscnData.sd_proceed = 0;
    mn_conabs_unlock();
    mn_conabs_wpas_find_social_force();
    return MN_OK;
}

// Picks the first four enabled peers in list order, which are those with the largest addresses.
// They are copied, so the list may change before the call below takes the lock again.
int debug_MNHLSetSdTargetMulti_all(int timeout_ms, int policy) {
    std::vector<uint8_t> addrs;
    mn_conabs_lock();
    for (mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next)
        if (p->meshon_enabled == 1 && addrs.size() < 6 * 4)
            addrs.insert(addrs.end(), p->p2p_neighbor, p->p2p_neighbor + 6);
    mn_conabs_unlock();
    if (addrs.empty()) {
        fprintf(stderr, "Can't find valid peers\n");
        return MN_SD_NO_PEERS;
    }
    int n = static_cast<int>(addrs.size() / 6);
    fprintf(stderr, "connecting to %d peers\n", n);
    return MNHLSetSdTargetMulti(addrs.data(), n, timeout_ms, policy);
}

int MNHLSetSdAuthPin(const uint8_t *suffix, int len) {
    int status = meshonEscnData.status;
    // Accepted before the loop has launched (0), after the launch (1) and once a discovery request
    // was sent (3).
    if (status != 0 && status != 1 && status != 3) {
        CONAB_LOGE("Current SD state is %d\n", status);
        return MN_SD_BAD_STATE;
    }
    mn_conabs_lock();
    // The count of -1 keeps the application tags that are already set.
    const char *failure = mn_conabs_derive_pairing(suffix, len, nullptr, -1);
    // Both commands are composed before the unlock, so records, SSID and passphrase come from the
    // same derivation. They are sent without the lock.
    char meshonCmd[128], ssidCmd[160];
    snprintf(meshonCmd, sizeof(meshonCmd), "MESHON_CONFIG meshon %s %s", meshonEscnData.sd_req_str,
             meshonEscnData.sd_resp_str);
    snprintf(ssidCmd, sizeof(ssidCmd), "MESHON_CONFIG ssid %s %s", meshonEscnData.wifi_ssid,
             meshonEscnData.wifi_passphrase);
    mn_conabs_unlock();
    if (failure != nullptr) {
        fprintf(stderr, "%s", failure);
        return MN_SD_PAIRING_FAILED;
    }
    // The SSID is not sent if the records were refused.
    int done = configureSupplicant(meshonCmd) && configureSupplicant(ssidCmd);
    CONAB_LOGD("connection config done: %d\n", done);
    if (!done) return MN_SD_CONFIG_REFUSED;
    mn_conabs_lock();
    // The known peers were found under the old suffix, so they count as lost until they answer
    // under the new one.
    mn_conabs_disable_all_peers();
    mn_conabs_unlock();
    mn_conabs_wpas_find_social_force();
    return MN_OK;
}

// A malformed address gives 0 and changes nothing. Otherwise the address is stored before the flag
// that announces it.
int MNHLConnectTo(const char *hexmac) {
    uint8_t mac[6];
    if (hexmac == nullptr || mn_conabs_tool_hwaddr_aton(hexmac, mac) != MN_OK) return 0;
    memcpy(meshonEscnData.connection_type.hexmac, mac, 6);
    meshonEscnData.connection_type.interactive_triggered = 1;
    return 1;
}

int MNHLSetConnectionType(const MnConnectionType *type) {
    if (type == nullptr) return 0;
    meshonEscnData.connection_type.method = type->method;
    meshonEscnData.connection_type.val = type->val;
    // Clears a pending trigger, so this call belongs before MNHLConnectTo; the other way round the
    // request would be dropped.
    meshonEscnData.connection_type.interactive_triggered = 0;
    return 1;
}
