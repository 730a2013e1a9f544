// The layer's initialisation and vendor discovery on its core: the records, passphrase and SSID
// against the test's own derivation from an MD5 suffix and the pairing constants (the built-in
// ones and a setting), the results of initialisation and of the policy, target and pairing
// calls as one table, the discovery request's TLV with its wrapping transaction id, the control
// queries, cancels and farewells against the simulated supplicant, and logs free of secrets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/sim_wpas.h"
#include "tests/wifidirect/engine/meshon_udp.h"
#include "tests/wifidirect/meshon_pairing.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::SimWpas;
using Commands = std::vector<std::string>;

using namespace tavi::test::meshon_pairing;

// The defaults give a start that should succeed: one engine tag, operating mode 1, and skip set to
// 1 so that a held event port does not stop it. A test overrides just the argument it is about.
int initLayer(const std::vector<uint8_t> &suffix, std::vector<uint16_t> tags = {0x1234},
              int skip = 1, int opmode = 1) {
    return MNHLInitMeshonHslModule(suffix.data(), int(suffix.size()), tags.data(), int(tags.size()),
                                   5, "wlan0", 1, 0, opmode, 3, skip);
}

// A peer record put straight into the list (largest address first, as the list keeps them).
mn_p2p_neighbor *addPeer(const uint8_t *addr, int commonSvc) {
    // The zeroed record matters: with an empty sd_handle_str the peer counts as having no request
    // to cancel, and the tests set handles themselves where they need one. The list holds the
    // record from here on, and TearDown empties the list.
    auto *p = static_cast<mn_p2p_neighbor *>(calloc(1, sizeof(mn_p2p_neighbor)));
    memcpy(p->p2p_neighbor, addr, 6);
    // The quotes are part of the stored name, which is why the debug dump is expected to show
    // name['peer'].
    snprintf(p->dev_name, sizeof(p->dev_name), "'peer'");
    p->sd_info.common_svc = commonSvc;
    p->status = MN_PEER_ACTIVE;
    // Walking the address of the link rather than the record lets one insertion serve the head,
    // the middle and the end. Adding addresses ending 1, 2 and 3 in turn gives the order 3, 2, 1.
    mn_p2p_neighbor **at = &meshonEscnData.p2p_neighbor_list;
    while (*at != nullptr && meshonEscnLargerMacLeft((*at)->p2p_neighbor, addr)) at = &(*at)->next;
    p->next = *at;
    *at = p;
    ++meshonEscnData.p2p_neighbor_cnt;
    return p;
}

// Builds the expected command by hand. The length is two bytes in hex, low byte first, and counts
// the ff byte, the transaction id and the query. A 46-digit request is 23 bytes, so 2 + 23 = 25 =
// 0x19 gives "1900"; a 9-byte query gives "0b00".
std::string requestTo(const char *addrText, unsigned tid, const std::string &query,
                      const char *length) {
    char t[3];
    // The id is one byte in lowercase hex, so 255 becomes "ff" and 0 becomes "00".
    snprintf(t, sizeof(t), "%02x", tid & 0xff);
    return std::string("P2P_SERV_DISC_REQ ") + addrText + " " + length + "ff" + t + query;
}

// The layer keeps its state in the global meshonEscnData, so the fixture resets it around each
// test. Tests that talk to the supplicant construct SimWpas first and then call open(); the others
// leave the sockets alone.
class Sd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the socket name keeps test processes running side by side from
        // reaching each other's simulator.
        setenv("TAVI_MESHON_WPAS_SOCKET", ("wd3sd" + std::to_string(getpid())).c_str(), 1);
        unsetenv("MESHON_PAIRING_CONSTANTS");
        g_conabsTermHandled = 0;
        meshonEscnData.trigger_stop = 0;
        meshonEscnData.trigger_term = 0;
        meshonEscnData.safe_stop_trigger = 0;
        meshonEscnData.ipc_fin = 0;
        // Status 1 is the state in which the table of layer calls expects arguments to be judged;
        // statuses 6, 9 and 10 make the pairing call return 2.
        meshonEscnData.status = 1;
        meshonEscnData.meshon_cap = 0;
        suffix_ = md5Suffix("secret");
    }
    void TearDown() override {
        // The stop closes the sockets before the peers are removed and the flags cleared, so the
        // next test starts with no connection, no list and no policy.
        MNHLStopHSL();
        mn_conabs_remove_peer_list();
        meshonEscnData.initialized = 0;
        meshonEscnData.sd_policy = 0;
        meshonEscnData.meshon_cap = 0;
        // Repeated here because a failed ASSERT leaves a test before its own unsetenv, and the
        // setting would then change the texts derived in later tests.
        unsetenv("MESHON_PAIRING_CONSTANTS");
    }
    // Connects the command and callback sockets directly, without running the module start, so the
    // simulator's command list holds just what the test itself causes.
    void open() {
        meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
        meshonEscnData.wpas_cb_sock = mn_conabs_init_wpa_interface_cb();
        ASSERT_GT(meshonEscnData.wpas_sock, 0);
    }
    std::vector<uint8_t> suffix_;
};

// Compares the layer's texts with an independent derivation for the built-in constants and two
// settings. The settings also show the accepted spelling: hex with or without 0x, separated by
// spaces or commas.
TEST_F(Sd, TextsFollowFromTheSuffixAndTheConstants) {
    struct Case {
        const char *setting;  // nullptr: the built-in constants
        Constants k;
    } cases[] = {
        {nullptr, kDefault},
        {"0x01020304 0xBEEF 0x11111111 0x22222222", {0x01020304, 0xBEEF, 0x11111111, 0x22222222}},
        {"deadbeef,1,ffffffff,80000000", {0xDEADBEEF, 1, 0xFFFFFFFF, 0x80000000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "built-in");
        // Set before initLayer, whose texts are expected to follow from these constants. The
        // nullptr case depends on the variable being absent, which SetUp and the unsetenv at the
        // end of each pass provide.
        if (c.setting) setenv("MESHON_PAIRING_CONSTANTS", c.setting, 1);
        LogCapture log;
        ASSERT_EQ(initLayer(suffix_), 0);
        EXPECT_EQ(meshonEscnData.initialized, 1);
        // After initialisation: version 1, no capability, tags 0x1010 and the engine's.
        Derived d = derive(suffix_, c.k, 1, 0, {0x1010, 0x1234});
        EXPECT_EQ(meshonEscnData.sd_req_str, d.req);
        EXPECT_EQ(meshonEscnData.sd_resp_str, d.resp);
        EXPECT_EQ(meshonEscnData.wifi_passphrase, d.passphrase);
        std::string ssid = meshonEscnData.wifi_ssid;
        EXPECT_EQ(ssid, d.ssidPrefix + d.ssidNumber);
        EXPECT_GE(meshonEscnData.myname_rnd, 1000);
        EXPECT_LE(meshonEscnData.myname_rnd, 9999);
        // Neither the suffix nor the passphrase reaches the log.
        EXPECT_EQ(log.count(hexOf(suffix_.data(), 10)), 0u) << log.dump();
        EXPECT_EQ(log.count(d.passphrase), 0u) << log.dump();

        // Policy 2: general discovery, version 2, capability 0x1401; the hashes stay.
        ASSERT_EQ(MNHLSetSdPolicy(2), 1);
        Derived g = derive(suffix_, c.k, 2, 0x1401, {0x1010, 0x1234});
        EXPECT_EQ(meshonEscnData.sd_req_str, g.req);
        EXPECT_EQ(meshonEscnData.sd_proceed, 1);
        // A second device given the same suffix derives the same texts.
        std::string req = meshonEscnData.sd_req_str, resp = meshonEscnData.sd_resp_str;
        // Initialising again takes the request back to version 1 without capability, as the first
        // check of each later pass shows, so the policy must be set again before the texts can
        // match.
        ASSERT_EQ(initLayer(suffix_), 0);
        ASSERT_EQ(MNHLSetSdPolicy(2), 1);
        EXPECT_EQ(meshonEscnData.sd_req_str, req);
        EXPECT_EQ(meshonEscnData.sd_resp_str, resp);
        unsetenv("MESHON_PAIRING_CONSTANTS");
    }
    // The request text's layout for the built-in constants under policy 2.
    std::string req = meshonEscnData.sd_req_str;
    // 46 digits are 20 of hash, 2 for the head byte, 8 of capability and 16 for four tag slots of
    // 4 digits each.
    ASSERT_EQ(req.size(), 46u);
    // The head byte 82 is binary 10 000010: two tags in the top two bits, version 2 below them.
    // The capability is written high byte first, the tags low byte first, so 0x1234 appears as
    // 3412; unused slots are zero.
    EXPECT_EQ(req.substr(20),
              "82"
              "00001401"
              "1010"
              "3412"
              "00000000");
}

TEST_F(Sd, DebugDumpShowsTheStateWithoutSecrets) {
    ASSERT_EQ(initLayer(suffix_), 0);
    ASSERT_EQ(MNHLSetSdPolicy(2), 1);
    const uint8_t peer[6] = {0x02, 0, 0, 0, 0, 5};
    addPeer(peer, 1);
    // Capture starts after initialisation and policy, so the checks below concern the dump alone.
    LogCapture log;
    MNHLDebugEscnData();
    EXPECT_TRUE(log.contains("[#ESCN INFO]S"));
    EXPECT_TRUE(log.contains("[#ESCN INFO]E"));
    EXPECT_TRUE(log.contains("meshonEscnData.sd_config.meshon_cap[1401]"));
    EXPECT_TRUE(log.contains("02:00:00:00:00:05 name['peer']"));
    // The dump may show the request's hash, its first 20 digits; the passphrase and the suffix it
    // is derived from must stay out.
    EXPECT_TRUE(log.contains("SD_REQ hash[" + std::string(meshonEscnData.sd_req_str, 20) + "]"));
    EXPECT_EQ(log.count(meshonEscnData.wifi_passphrase), 0u) << log.dump();
    EXPECT_EQ(log.count(hexOf(suffix_.data(), 10)), 0u);
}

// With constants of zero the suffix passes through unchanged, so the passphrase can be read
// straight off its bytes: ten bytes as 20 uppercase hex digits, 5A in fourth place and FE for each
// zero.
TEST_F(Sd, PassphraseWritesZeroBytesAsFe) {
    // Constants that bring the advanced suffix to zero in every byte but one.
    setenv("MESHON_PAIRING_CONSTANTS", "0 0 0 0", 1);
    std::vector<uint8_t> s(10, 0);
    s[3] = 0x5A;
    ASSERT_EQ(initLayer(s), 0);
    EXPECT_STREQ(meshonEscnData.wifi_passphrase, "FEFEFE5AFEFEFEFEFEFE");
    // The first four bytes 00 00 00 5A are read low byte first, giving 0x5A000000. Remainder 15
    // counted from 'a' gives the letter p, and remainder 40 gives the number at the end.
    EXPECT_STREQ(meshonEscnData.wifi_ssid,
                 "DIRECT-paMESHON40");  // 0x5A000000: % 23 = 15, % 100 = 40
    // A shorter suffix is zero-padded.
    ASSERT_EQ(initLayer({0x01}), 0);
    EXPECT_STREQ(meshonEscnData.wifi_passphrase, "01FEFEFEFEFEFEFEFEFE");
}

// Initialisation returns 0 for success, 2 for a held event port and 4 for bad arguments or a bad
// constants setting. The target and pairing calls return 1 for bad arguments and 2 for a state
// that does not allow them.
TEST_F(Sd, ResultsOfInitialisationAndTheLayerCalls) {
    const uint8_t listed[6] = {0x02, 0xaa, 0, 0, 0, 1};
    const uint8_t unknown[6] = {0x02, 0xbb, 0, 0, 0, 2};
    // Room for five addresses of six bytes, so the call with a count of five has that much memory
    // behind it.
    uint8_t five[30] = {};
    // The event port held by another process: initialisation refuses unless told to skip.
    int holder = tavi::test::meshon::udpBind("127.0.0.1", 20001);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(initLayer(suffix_, {0x1234}, 0), 2);
    EXPECT_EQ(initLayer(suffix_, {0x1234}, 1), 0);
    // Once the holder is closed the same call with skip 0 succeeds, which ties the earlier result
    // 2 to the port and not to the arguments.
    close(holder);
    EXPECT_EQ(initLayer(suffix_, {0x1234}, 0), 0);

    // The limits from both sides: at most 10 suffix bytes, at most 3 engine tags, and exactly four
    // hex constants. The second constant must fit 16 bits, and "10000" is 0x10000, one above
    // 0xFFFF; "123456789" has nine hex digits and so exceeds 32 bits.
    struct Case {
        const char *what;
        const char *setting;
        std::vector<uint8_t> suffix;
        std::vector<uint16_t> tags;
        int result;
    } inits[] = {
        {"ten bytes", nullptr, std::vector<uint8_t>(10, 7), {1}, 0},
        {"eleven bytes", nullptr, std::vector<uint8_t>(11, 7), {1}, 4},
        {"three tags", nullptr, std::vector<uint8_t>(10, 7), {1, 2, 3}, 0},
        {"four tags", nullptr, std::vector<uint8_t>(10, 7), {1, 2, 3, 4}, 4},
        {"three constants", "1 2 3", std::vector<uint8_t>(10, 7), {1}, 4},
        {"five constants", "1 2 3 4 5", std::vector<uint8_t>(10, 7), {1}, 4},
        {"B above 16 bits", "1 10000 3 4", std::vector<uint8_t>(10, 7), {1}, 4},
        {"not hex", "1 2 3 4g", std::vector<uint8_t>(10, 7), {1}, 4},
        {"above 32 bits", "123456789 1 1 1", std::vector<uint8_t>(10, 7), {1}, 4},
    };
    for (const auto &c : inits) {
        SCOPED_TRACE(c.what);
        if (c.setting) setenv("MESHON_PAIRING_CONSTANTS", c.setting, 1);
        // Cleared first, so that a 1 afterwards can only come from this call and a refused
        // initialisation is seen to leave it at 0.
        meshonEscnData.initialized = 0;
        EXPECT_EQ(initLayer(c.suffix, c.tags), c.result);
        EXPECT_EQ(meshonEscnData.initialized, c.result == 0 ? 1 : 0);
        unsetenv("MESHON_PAIRING_CONSTANTS");
    }
    // Three engine tags: four slots filled, the two-bit count field says three.
    ASSERT_EQ(initLayer(suffix_, {0x1111, 0x2222, 0x3333}), 0);
    // C1 is binary 11 000001: count 3, version 1. The layer's own 0x1010 takes the first slot, so
    // three engine tags fill all four, while two bits cannot hold a count above 3.
    EXPECT_EQ(std::string(meshonEscnData.sd_req_str).substr(20), "C1000000001010111122223333");
    meshonEscnData.initialized = 0;
    EXPECT_EQ(initLayer(suffix_, {1}, 1, 2), 0);  // other operating modes do not initialise
    EXPECT_EQ(meshonEscnData.initialized, 0);

    ASSERT_EQ(initLayer(suffix_), 0);
    addPeer(listed, 0);
    // The cases are plain function pointers, which only lambdas without captures convert to, so
    // the listed address, the unknown one and the buffer are passed in as parameters.
    struct Call {
        const char *what;
        int (*call)(const uint8_t *, const uint8_t *, uint8_t *);
        int status;
        uint32_t cap;
        int result;
    } calls[] = {
        {"five targets",
         [](const uint8_t *, const uint8_t *, uint8_t *f) {
             return MNHLSetSdTargetMulti(f, 5, 1000, 2);
         },
         1, 0x1401, 1},
        {"timeout 0",
         [](const uint8_t *l, const uint8_t *, uint8_t *) {
             return MNHLSetSdTargetMulti(l, 1, 0, 2);
         },
         1, 0x1401, 1},
        {"connecting",
         [](const uint8_t *l, const uint8_t *, uint8_t *) {
             return MNHLSetSdTargetMulti(l, 1, 1000, 2);
         },
         1, 0x88401, 2},
        {"pin while forming (6)",
         [](const uint8_t *, const uint8_t *, uint8_t *) {
             return MNHLSetSdAuthPin(md5Suffix("other").data(), 10);
         },
         6, 0x1401, 2},
        {"pin while forming (9)",
         [](const uint8_t *, const uint8_t *, uint8_t *) {
             return MNHLSetSdAuthPin(md5Suffix("other").data(), 10);
         },
         9, 0x1401, 2},
        {"pin while in a group",
         [](const uint8_t *, const uint8_t *, uint8_t *) {
             return MNHLSetSdAuthPin(md5Suffix("other").data(), 10);
         },
         10, 0x1401, 2},
        {"pin of eleven bytes",
         [](const uint8_t *, const uint8_t *, uint8_t *) {
             uint8_t s[11] = {};
             return MNHLSetSdAuthPin(s, 11);
         },
         1, 0x1401, 1},
        {"target not listed",
         [](const uint8_t *l, const uint8_t *u, uint8_t *) {
             // The listed address goes first, so the refusal comes at the second one. The checks
             // after the loop read the target list this leaves, so this case has to stay last.
             uint8_t two[12];
             memcpy(two, l, 6);
             memcpy(two + 6, u, 6);
             return MNHLSetSdTargetMulti(two, 2, 1000, 2);
         },
         1, 0x1401, 1},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.what);
        // The policy call comes before the forced status and capability, so that nothing it sets
        // can overwrite the values the case needs.
        MNHLSetSdPolicy(2);
        meshonEscnData.status = c.status;
        meshonEscnData.meshon_cap = c.cap;
        std::string req = meshonEscnData.sd_req_str;
        EXPECT_EQ(c.call(listed, unknown, five), c.result);
        if (c.status != 1) {
            EXPECT_EQ(meshonEscnData.sd_req_str, req);  // nothing changed
        }
    }
    meshonEscnData.status = 1;
    // The target not listed was refused; the listed one before it stays.
    EXPECT_EQ(meshonEscnData.sd_target_len, 1);
    EXPECT_EQ(memcmp(meshonEscnData.sd_target_multi[0], listed, 6), 0);
}

TEST_F(Sd, TargetedConnectionAndPairingPinReachTheSupplicant) {
    SimWpas sim({true, "", ""});
    open();
    ASSERT_EQ(initLayer(suffix_), 0);
    ASSERT_EQ(MNHLSetSdPolicy(2), 1);
    const uint8_t peer[6] = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9a};
    // Marked as enabled beforehand so that the reset done by the targeted call is visible.
    addPeer(peer, 1)->meshon_enabled = 1;
    EXPECT_EQ(MNHLSetSdTargetMulti(peer, 1, 3000, 2), 0);
    EXPECT_EQ(meshonEscnData.meshon_cap, 0x88401u);
    EXPECT_EQ(meshonEscnData.sd_proceed, 0);
    EXPECT_TRUE(mn_is_sd_target_addr(peer));
    EXPECT_EQ(meshonEscnData.p2p_neighbor_list->meshon_enabled, 0);  // reset, not lost
    EXPECT_EQ(meshonEscnData.p2p_neighbor_list->status, MN_PEER_ACTIVE);
    // The head byte stays 82 while the capability field changes from 00001401 to 00088401.
    EXPECT_EQ(std::string(meshonEscnData.sd_req_str).substr(20, 10), "8200088401");
    ASSERT_TRUE(sim.waitCommands(1, 2000));
    EXPECT_EQ(sim.commands(), Commands{"P2P_FIND 60 type=social"});  // the forced find
    // waitCommands and the comparison below work on the whole list, so the find already seen has
    // to go.
    sim.clearCommands();

    // A new pairing suffix: both configurations, peers marked lost, a forced find.
    meshonEscnData.meshon_cap = 0x1401;
    sim.rule("MESHON_CONFIG meshon", 4, {"FAIL\n"});  // accepted on the fifth try
    LogCapture log;
    std::vector<uint8_t> other = md5Suffix("other");
    EXPECT_EQ(MNHLSetSdAuthPin(other.data(), 10), 0);
    Derived d = derive(other, kDefault, 2, 0x1401, {0x1010, 0x1234});
    // Four refusals and the accepted fifth try make five identical commands. The SSID
    // configuration follows only then, and the find comes last.
    Commands want(5, "MESHON_CONFIG meshon " + d.req + " " + d.resp);
    want.push_back("MESHON_CONFIG ssid " + d.ssidPrefix + d.ssidNumber + " " + d.passphrase);
    want.push_back("P2P_FIND 60 type=social");
    ASSERT_TRUE(sim.waitCommands(want.size(), 3000));
    EXPECT_EQ(sim.commands(), want);
    EXPECT_EQ(meshonEscnData.p2p_neighbor_list->status, MN_PEER_LOST);
    EXPECT_EQ(log.count(d.passphrase), 0u) << log.dump();
    EXPECT_EQ(log.count(hexOf(other.data(), 10)), 0u) << log.dump();
    EXPECT_TRUE(log.contains("MESHON_CONFIG ssid " + d.ssidPrefix + d.ssidNumber + " ****"));

    // Every try refused: 3.
    sim.rule("MESHON_CONFIG ssid", 5, {"FAIL\n"});
    EXPECT_EQ(MNHLSetSdAuthPin(other.data(), 10), 3);
}

TEST_F(Sd, RequestsCarryTheTlvAndStoreTheHandle) {
    SimWpas sim({true, "", ""});
    open();
    ASSERT_EQ(initLayer(suffix_), 0);
    ASSERT_EQ(MNHLSetSdPolicy(2), 1);
    const uint8_t peer[6] = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9a};
    const char *text = "02:12:34:56:78:9a";
    addPeer(peer, 1);
    std::string req = meshonEscnData.sd_req_str;
    // The id is advanced before it is used: from 254 the first request carries 255 and the next
    // one 0.
    meshonEscnData.trans_id = 254;
    EXPECT_EQ(mn_wpas_sd_req(nullptr, peer), 1);
    EXPECT_EQ(mn_wpas_sd_req(nullptr, peer), 1);  // the transaction id wraps to 0
    sim.rule("P2P_SERV_DISC_REQ", 1, {"FAIL\n"});
    // Put back to 1 after the two accepted requests, so the check below shows that a refused one
    // leaves the status alone.
    meshonEscnData.status = 1;
    EXPECT_EQ(mn_wpas_sd_req(nullptr, peer), 0);
    EXPECT_EQ(meshonEscnData.status, 1);
    EXPECT_EQ(mn_wpas_sd_req_accept(nullptr, peer), 1);
    EXPECT_EQ(mn_wpas_sd_reject_ping(nullptr, peer), 1);
    EXPECT_EQ(mn_wpas_sd_src_cancel_ping(nullptr, peer), 1);
    EXPECT_EQ(mn_wpas_sd_req_ping(nullptr, peer), 1);
    ASSERT_TRUE(sim.waitCommands(8, 2000));
    Commands got = sim.commands();
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0], requestTo(text, 255, req, "1900"));
    EXPECT_EQ(got[1], requestTo(text, 0, req, "1900"));
    // The refused request still used up id 1, so the accept that follows carries 2.
    EXPECT_EQ(got[2], requestTo(text, 1, req, "1900"));
    EXPECT_EQ(got[3], requestTo(text, 2, "12EC2FD2FFFFFFFAAC", "0b00"));
    EXPECT_EQ(got[4], requestTo(text, 3, "12EC2FD2FFFFFFFFCC", "0b00"));
    EXPECT_EQ(got[5], requestTo(text, 4, "12EC2FD2FFFFFFF6CC", "0b00"));
    EXPECT_EQ(got[6], "MESHON_CONFIG src_config \n");
    // The display request carries its number, from which the display SSID was derived.
    ASSERT_EQ(got[7].size(), requestTo(text, 5, "12EC2FD2FFFFFFFFE4", "0d00").size() + 4);
    std::string number = got[7].substr(got[7].size() - 4);
    EXPECT_EQ(got[7], requestTo(text, 5, "12EC2FD2FFFFFFFFE4" + number, "0d00"));
    std::string ssid = meshonEscnData.wifi_ssid;
    EXPECT_EQ(ssid.substr(0, 7), "DIRECT-");
    // Nine characters come before this part: "DIRECT-" and two letters.
    EXPECT_EQ(ssid.substr(9), "WFD" + number);
    EXPECT_EQ(meshonEscnData.status, 3);
    // Handles are the supplicant's answers; the regular request stores its transaction id.
    const mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list;
    // Zero is the id of the second request, the last regular one accepted; neither the refused
    // request with id 1 nor the later control queries replaced it.
    EXPECT_EQ(p->sd_info.tid_req, 0);
    EXPECT_STRNE(p->sd_handle_str, "");
    EXPECT_EQ(p->sd_handle, int(strtol(p->sd_handle_str, nullptr, 16)));
    EXPECT_EQ(meshonEscnData.last_wpa_sd_handle, p->sd_handle);
}

TEST_F(Sd, CancelsAndFarewells) {
    SimWpas sim({true, "", ""});
    open();
    ASSERT_EQ(initLayer(suffix_), 0);
    ASSERT_EQ(MNHLSetSdPolicy(2), 1);
    const uint8_t a[6] = {0x02, 0, 0, 0, 0, 1}, b[6] = {0x02, 0, 0, 0, 0, 2},
                  c[6] = {0x02, 0, 0, 0, 0, 3};
    addPeer(a, 1);
    addPeer(b, 0);
    mn_p2p_neighbor *pc = addPeer(c, 1);
    ASSERT_EQ(memcmp(meshonEscnData.p2p_neighbor_list->p2p_neighbor, c, 6), 0);  // largest first
    snprintf(pc->sd_handle_str, sizeof(pc->sd_handle_str), "5a01");
    // The rest of the zeroed field ends the string, so b holds the handle "x". Were the target not
    // spared, a cancel with that handle would appear among the commands.
    mn_conabs_get_wpas_peer(b)->sd_handle_str[0] = 'x';
    memcpy(meshonEscnData.sd_target_multi[0], b, 6);
    meshonEscnData.sd_target_len = 1;
    meshonEscnData.trans_id = 0;
    EXPECT_EQ(mn_wpas_sd_cancel(mn_conabs_get_wpas_peer(a)), 0);  // no handle: skipped
    mn_wpas_sd_cancel_all();                                      // the target keeps its own
    EXPECT_STREQ(pc->sd_handle_str, "");
    // One cancel was sent, for c, and it advanced the id although its command carries none. The
    // farewells therefore start at 2.
    EXPECT_EQ(meshonEscnData.trans_id, 1);

    bye_to_meshon_nodes();
    // The farewell is the ordinary request with capability 0x100400 in place of 0x1401. It goes
    // out in list order, to c and then a; b, whose common service is 0, gets none.
    Derived bye = derive(suffix_, kDefault, 2, 0x100400, {0x1010, 0x1234});
    Commands want = {"P2P_SERV_DISC_CANCEL_REQ 5a01",
                     requestTo("02:00:00:00:00:03", 2, bye.req, "1900"),
                     requestTo("02:00:00:00:00:01", 3, bye.req, "1900")};
    ASSERT_TRUE(sim.waitCommands(want.size(), 2000));
    EXPECT_EQ(sim.commands(), want);
}

}  // namespace
