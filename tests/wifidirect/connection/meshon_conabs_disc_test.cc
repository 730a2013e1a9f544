// The discovery exchange on the layer's core, against the simulated supplicant: the record parser
// over a table of peer texts (authentication, tags, capability, the farewell bit, a locked entry,
// texts cut short), received requests and responses over one table of lines with the events,
// commands and peer states they leave, the on-demand request and response steps, and the
// discovery step's peer choice with times set in the entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/sim_wpas.h"
#include "tests/wifidirect/connection/meshon_conabs_test_util.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::SimWpas;
using tavi::test::conabs::mac;

// Hands one supplicant line to the shared test helper, so the tests act on the layer through lines
// as well as through direct calls.
void feed(const std::string &line) { tavi::test::conabs::feedLine(line); }
// Returns the entry inside the shared peer list, so a test can set fields such as status or lock
// in place. A group capability of "0x9" makes the peer a group owner.
mn_p2p_neighbor *addPeer(const char *addr, const char *groupcap = "0x0") {
    return tavi::test::conabs::addFoundPeer(addr, groupcap);
}

// Filled in the order the events arrive. The tests clear it before each step they compare, because
// adding a peer can raise events of its own.
std::vector<MNHLEvent> g_events;
// Copies the record, so the checks do not depend on the pointer staying valid after the callback
// returns.
void recordEvent(MNHLEvent *e) { g_events.push_back(*e); }

// The discovery step compares peers with this address: one ending in 56 counts as larger, one
// ending in 54 as smaller.
const uint8_t kMe[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// The request and response texts get different hashes of 20 hex digits, so a match shows which of
// the two own texts a received record was compared with.
const std::string kReqHash = "00112233445566778899";
const std::string kRespHash = "A0B1C2D3E4F506172839";

// A record text: hash, header (version 2, two tags), capability, tags as they read on the wire.
std::string record(const std::string &hash, const char *cap, const char *tags = "10103412",
                   const char *header = "82") {
    // 20 characters of hash, 2 of header, 8 of capability and 8 of tags give 38, and the resize
    // appends eight '0' to reach 46. Each tag has its low byte first, so 0x1010 and 0x1234 read
    // 10103412, while the capability 0x1401 reads 00001401.
    std::string t = hash + header + cap + tags;
    t.resize(46, '0');
    return t;
}

std::string req(const char *addr, const std::string &query) {
    return std::string("<3>P2P-SERV-DISC-REQ 2437 ") + addr + " 1 0 1900ff41" + query;
}
// The caller supplies everything after the 0. In 1900ff4200 the 42 is the transaction id, and two
// more digits stand between it and the record, which a request does not have.
std::string resp(const char *addr, const std::string &tlv) {
    return std::string("<3>P2P-SERV-DISC-RESP ") + addr + " 0 " + tlv;
}

// Keeps order and duplicates, so comparing the result with a list also checks how many events came
// and in which sequence.
std::vector<uint32_t> codes() {
    std::vector<uint32_t> out;
    for (const auto &e : g_events) out.push_back(e.code);
    return out;
}

// The layer keeps its state in the global meshonEscnData, which outlives a single test. SetUp
// therefore writes the values the tests start from, and TearDown empties the peer list, the
// targets and the own texts again.
class Disc : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps the socket names of test processes running side by side apart. The
        // name is set here because the test bodies create their simulator after SetUp.
        setenv("TAVI_MESHON_WPAS_SOCKET", ("wd4disc" + std::to_string(getpid())).c_str(), 1);
        g_events.clear();
        g_conabsScanDrop = 0;
        meshonEscnData.trigger_stop = 0;
        meshonEscnData.trigger_term = 0;
        meshonEscnData.status = 1;
        meshonEscnData.sd_policy = 2;
        meshonEscnData.sd_proceed = 1;
        meshonEscnData.ispeer = 0;
        meshonEscnData.notified = 0;
        meshonEscnData.meshon_cap = 0x1401;
        meshonEscnData.meshon_apptag_cnt = 2;
        // The default text of record() carries these two tags and so shares an application with
        // this device; 77770000 in the parser table carries neither.
        meshonEscnData.tag[0] = 0x1010;
        meshonEscnData.tag[1] = 0x1234;
        // The own request and response texts are equal apart from their hash.
        snprintf(meshonEscnData.sd_req_str, sizeof(meshonEscnData.sd_req_str), "%s",
                 record(kReqHash, "00001401").c_str());
        snprintf(meshonEscnData.sd_resp_str, sizeof(meshonEscnData.sd_resp_str), "%s",
                 record(kRespHash, "00001401").c_str());
        memcpy(meshonEscnData.myMac, kMe, 6);
        MNHLRegCallback(1, recordEvent);
    }
    void TearDown() override {
        MNHLStopHSL();
        mn_conabs_remove_peer_list();
        mn_init_sd_target_addrs();
        meshonEscnData.notifyEvent = nullptr;
        meshonEscnData.sd_policy = 0;
        meshonEscnData.sd_req_str[0] = meshonEscnData.sd_resp_str[0] = '\0';
        mn_conabs_timer_unset(&meshonEscnData.sdOndemandTimer);
        memset(meshonEscnData.myMac, 0, 6);
    }
    // The unused parameter makes a caller have a simulator in place before the command socket is
    // opened.
    void connect(SimWpas &) { meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface(); }
};

// One peer entry goes through all rows, so their order matters: an event depends on what the row
// before left. The second row repeats the first and expects no event, and the 0x100400 stored by
// the farewell row is still expected in each row after it.
TEST_F(Disc, ParserTable) {
    constexpr uint32_t kFound = CB_MESHON_HSL_EVENT_FOUND_DEV,
                       kNon = CB_MESHON_HSL_EVENT_FOUND_DEV_NON;
    struct Case {
        const char *what;
        std::string text;
        int lock;
        // In each row enabled is 1 just where auth and common are both 1, so another hash or a
        // missing shared tag is enough to leave the peer off.
        int auth, common, enabled;
        // A text that is locked out, cut short or not hex leaves the earlier capability in place:
        // the locked row offers 00088401, yet 0x100400 stays.
        uint32_t cap;
        std::vector<uint32_t> events;
    } cases[] = {
        // clang-format off
        {"same hash and tags", record(kReqHash, "00001401"), 0, 1, 1, 1, 0x1401, {kFound}},
        {"nothing changed", record(kReqHash, "00001401"), 0, 1, 1, 1, 0x1401, {}},
        {"hash in other case", record("00112233445566778899", "00001401"), 0, 1, 1, 1, 0x1401, {}},
        // The found event follows the shared application, whatever the authentication.
        {"other hash", record("FF112233445566778899", "00001401"), 0, 0, 1, 0, 0x1401, {kFound}},
        {"no shared tag", record(kReqHash, "00001401", "77770000"), 0, 1, 0, 0, 0x1401, {kNon}},
        {"shared again", record(kReqHash, "00001401"), 0, 1, 1, 1, 0x1401, {kFound}},
        {"farewell bit", record(kReqHash, "00100400"), 0, 0, 0, 0, 0x100400, {kNon}},
        {"locked: nothing stored", record(kReqHash, "00088401"), 1, 0, 0, 0, 0x100400, {}},
        {"locked farewell clears", record(kReqHash, "00100400"), 1, 0, 0, 0, 0x100400, {kNon}},
        {"cut after the hash", kReqHash + "8", 0, 1, 0, 0, 0x100400, {kNon}},
        {"not hex", kReqHash + "82zz001401", 0, 1, 0, 0, 0x100400, {}},
        {"empty", "", 0, 0, 0, 0, 0x100400, {kNon}},
        // clang-format on
    };
    mn_p2p_neighbor *p = addPeer("02:00:00:00:00:05");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_events.clear();
        // With the lock set an ordinary record changes nothing, while a farewell is still handled
        // and raises its event. Writing it for each row keeps one row's lock out of the next.
        p->sd_info.lock = c.lock;
        // The result is 1 even for the empty and the non-hex text, so it does not tell whether the
        // record was good; the entry's fields do. A null peer, tried at the end, gives 0.
        EXPECT_EQ(mn_parse_meshon_sd_header(c.text.c_str(), p, 1), 1);
        EXPECT_EQ(p->sd_info.auth_passwd, c.auth);
        EXPECT_EQ(p->sd_info.common_svc, c.common);
        EXPECT_EQ(p->meshon_enabled, c.enabled);
        EXPECT_EQ(p->sd_info.meshon_cap, c.cap);
        EXPECT_EQ(codes(), c.events);
    }
    p->sd_info.lock = 0;
    // A version 1 peer whose text is this device's whole record is enabled as it stands.
    std::string v1 = record(kReqHash, "00001401", "00000000", "01");
    // Puts the same version 1 text in place of this device's own. Against the text from SetUp the
    // two would differ right after the hash, 01 against 82.
    snprintf(meshonEscnData.sd_req_str, sizeof(meshonEscnData.sd_req_str), "%s", v1.c_str());
    EXPECT_EQ(mn_parse_meshon_sd_header(v1.c_str(), p, 1), 1);
    EXPECT_EQ(p->sd_info.ver, 1);
    EXPECT_EQ(p->sd_info.auth_passwd, 1);
    EXPECT_EQ(mn_parse_meshon_sd_header("x", nullptr, 1), 0);
}

// Each row sends one short code text from either the target or another peer and checks the events,
// the commands, the log and the policy left behind. The second row writes its code partly in lower
// case and is still taken as an accept.
TEST_F(Disc, ReceivedRequests) {
    SimWpas sim({true, "", ""});
    connect(sim);
    const char *kTarget = "02:00:00:00:00:07", *kOther = "02:00:00:00:00:08";
    struct Case {
        const char *what;
        int policy;
        const char *source;
        std::string query;
        std::vector<uint32_t> events;
        // Prefixes are compared because the tail of a command can vary, as after "DIRECT-", but
        // the number of commands must match exactly.
        std::vector<std::string> commandPrefixes;  // in order
        const char *log;
        int policyAfter;
    } cases[] = {
        {"accept from a non-target only logs",
         2,
         kOther,
         "12EC2FD2FFFFFFFAAC",
         {},
         {},
         "### SRC Cancel from WRONG PEER",
         2},
        {"accept from the target",
         2,
         kTarget,
         "12ec2fd2ffffffFAAC",
         {CB_MESHON_HSL_EVENT_SD_ACCEPT},
         {"P2P_FIND"},
         nullptr,
         2},
        {"cancel from a non-target",
         2,
         kOther,
         "12EC2FD2FFFFFFFFCC",
         {},
         {},
         "### Cancel from WRONG PEER",
         2},
        {"display request from the target under policy 3",
         3,
         kTarget,
         "12EC2FD2FFFFFFFFE41234",
         {CB_MESHON_HSL_EVENT_SD_REQ_REJECT},
         {},
         "REJECT REQUEST: overlap",
         3},
        {"display request under policy 1",
         1,
         kTarget,
         "12EC2FD2FFFFFFFFE41234",
         {},
         {},
         "REJECT REQUEST: wrong state",
         1},
        {"display request from another peer under policy 3",
         3,
         kOther,
         "12EC2FD2FFFFFFFFE41234",
         {CB_MESHON_HSL_EVENT_SD_REQ_RX},
         {"MESHON_CONFIG ssid DIRECT-", "MESHON_CONFIG snk_config 02:00:00:00:00:08\n", "P2P_FIND"},
         nullptr,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mn_conabs_remove_peer_list();
        addPeer(kTarget);
        addPeer(kOther);
        mn_init_sd_target_addrs();
        memcpy(meshonEscnData.sd_target, mac(kTarget).data(), 6);
        // Written again for each row, since a handled line can change them: the last row starts
        // under policy 3 and ends under policy 1.
        meshonEscnData.sd_policy = c.policy;
        meshonEscnData.status = 1;
        meshonEscnData.notified = 1;
        // The peers added above may have caused commands and events themselves, so both records
        // are emptied just before the line under test.
        sim.clearCommands();
        g_events.clear();
        LogCapture log;
        feed(req(c.source, c.query));
        EXPECT_EQ(codes(), c.events) << log.dump();
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.dump();
        }
        EXPECT_EQ(meshonEscnData.sd_policy, c.policyAfter);
        sim.waitCommands(c.commandPrefixes.size(), 2000);
        std::vector<std::string> got = sim.commands();
        // Must stop the test on a mismatch, because the loop below uses the index of got to read
        // commandPrefixes.
        ASSERT_EQ(got.size(), c.commandPrefixes.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].rfind(c.commandPrefixes[i], 0), 0u) << got[i];
        // The peer list is shared state, so the lookup and the read of the entry happen under the
        // layer's lock.
        mn_conabs_lock();
        const mn_p2p_neighbor *src = mn_conabs_get_wpas_peer(mac(c.source).data());
        ASSERT_NE(src, nullptr);
        // The list is rebuilt for each row, so the count starts afresh. It reaches 1 in refused
        // rows as well, because receiving the request is what counts.
        EXPECT_EQ(src->stat_sd_success, 1);
        mn_conabs_unlock();
    }
    // A source token carrying a newline and a second command is refused: nothing is sent.
    sim.clearCommands();
    g_events.clear();
    meshonEscnData.sd_policy = 2;
    mn_init_sd_target_addrs();
    mn_conabs_remove_peer_list();
    feed(req("02:00:00:00:00:09\nP2P_FLUSH", "12EC2FD2FFFFFFFFE41234"));
    // There is no arrival to wait for when nothing should be sent, so a fixed pause gives a wrong
    // command time to show up.
    usleep(200 * 1000);
    EXPECT_TRUE(sim.commands().empty());
    // The list was emptied before the line, so this shows that the refused source was not added as
    // a peer either.
    EXPECT_EQ(meshonEscnData.p2p_neighbor_list, nullptr);
    // An unlisted source is added under a placeholder name; a short query leaves it unenabled.
    feed(req("02:00:00:00:00:0a", "1234"));
    mn_conabs_lock();
    const mn_p2p_neighbor *added = mn_conabs_get_wpas_peer(mac("02:00:00:00:00:0a").data());
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->dev_name, "resolving...");
    // The exchange counts as complete although "1234" is far shorter than a record.
    EXPECT_EQ(added->status, MN_PEER_SD_COMPLETE);
    EXPECT_EQ(added->meshon_enabled, 0);
    mn_conabs_unlock();
}

// Follows one peer through a request, a matching response, a response with a wrong hash and then
// short or unusual responses. The steps build on each other through the peer's lock and the global
// sd_proceed.
TEST_F(Disc, OnDemandRequestAndResponse) {
    SimWpas sim({true, "", ""});
    connect(sim);
    const char *kPeer = "02:aa:00:00:00:01";
    addPeer(kPeer);
    g_events.clear();
    // A request announcing "wait go" with this device's hash: the peer becomes the target and
    // the sink is configured with its address in upper case.
    feed(req(kPeer, record(kReqHash, "00088401")));
    // The record is parsed first, which reports the peer as found; the on-demand request is
    // reported after that.
    EXPECT_EQ(codes(), (std::vector<uint32_t>{CB_MESHON_HSL_EVENT_FOUND_DEV,
                                              CB_MESHON_HSL_EVENT_MN_RX_ONDEMAND_REQ}));
    EXPECT_EQ(memcmp(meshonEscnData.sd_target, mac(kPeer).data(), 6), 0);
    EXPECT_EQ(meshonEscnData.ispeer, 1);
    EXPECT_EQ(meshonEscnData.sd_proceed, 0);
    EXPECT_EQ(meshonEscnData.notified, 1);
    EXPECT_EQ(mn_conabs_is_timer_set(&meshonEscnData.sdOndemandTimer), 1);
    // Three commands are awaited, but just the first two are compared.
    ASSERT_TRUE(sim.waitCommands(3, 2000));
    // Old "DIRECT" networks are removed first.
    EXPECT_EQ(sim.commands()[0], "LIST_NETWORKS");
    EXPECT_EQ(sim.commands()[1], "MESHON_CONFIG snk_config 02:AA:00:00:00:01\n");
    mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(mac(kPeer).data());
    // The request leaves the entry locked, and a locked entry stores nothing from an ordinary
    // record. That is why the test clears the lock by hand before each response it feeds next.
    EXPECT_EQ(p->sd_info.lock, 1);
    // The peer's response under targeted discovery: authenticated, acknowledged.
    p->sd_info.lock = 0;
    g_events.clear();
    feed(resp(kPeer, "1900ff4200" + record(kRespHash, "00088401")));
    // Read from the digits 42 in 1900ff4200.
    EXPECT_EQ(p->sd_info.tid_resp, 0x42);
    EXPECT_EQ(p->ondemand_acked, 1);
    EXPECT_EQ(p->sd_info.lock, 1);
    EXPECT_EQ(p->status, MN_PEER_SD_COMPLETE);
    // Another hash: authentication failure.
    p->sd_info.lock = 0;
    g_events.clear();
    // A response is measured against the own response text, so a hash other than kRespHash fails.
    feed(resp(kPeer, "1900ff4300" + record("FFFFFFFFFFFFFFFFFFFF", "00088401")));
    ASSERT_FALSE(g_events.empty());
    // Just the last event is fixed here; others may come before it.
    EXPECT_EQ(g_events.back().code, CB_MESHON_HSL_EVENT_NEIGHBOR_AUTH_FAIL);
    // The authentication-failure code raises SD_RESP; a response of 9 characters or fewer is too
    // short, yet the peer is complete; an unlisted source is ignored.
    struct Case {
        std::string tlv;
        const char *source;
        std::vector<uint32_t> events;
        const char *log;
    } cases[] = {
        {"1900ff440012EC2FD2FFFFFFFF4A", kPeer, {CB_MESHON_HSL_EVENT_SD_RESP}, "AUTH FAIL"},
        {"1900ff440", kPeer, {}, "Too short SD RESP"},
        {"1900ff4400" + record(kRespHash, "00001401"), "02:00:00:00:00:33", {}, nullptr},
    };
    // The request at the start set this to 0, so it is put back before the remaining responses.
    meshonEscnData.sd_proceed = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tlv);
        g_events.clear();
        // Reset for each row, so that a COMPLETE found afterwards comes from this row's response.
        // For the unlisted source the entry has to stay PENDING.
        p->status = MN_PEER_SD_PENDING;
        LogCapture log;
        feed(resp(c.source, c.tlv));
        EXPECT_EQ(codes(), c.events);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.dump();
        }
        EXPECT_EQ(p->status, c.source == kPeer ? MN_PEER_SD_COMPLETE : MN_PEER_SD_PENDING);
    }
}

// Under policy 0 this device asks peers with a larger address than its own, and group owners
// whatever their address. A smaller peer that owns no group is skipped.
TEST_F(Disc, DiscoveryStepChoosesPeers) {
    SimWpas sim({true, "", ""});
    connect(sim);
    meshonEscnData.sd_policy = 0;
    // New peers get their first request as they are found; set them back to ACTIVE to let the
    // step choose them.
    mn_p2p_neighbor *larger = addPeer("02:11:22:33:44:56");
    mn_p2p_neighbor *smaller = addPeer("02:11:22:33:44:54");
    mn_p2p_neighbor *owner = addPeer("02:11:22:33:44:53", "0x9");
    // Two requests for three peers: the smaller one gets none.
    ASSERT_TRUE(sim.waitCommands(2, 2000));
    sim.clearCommands();
    larger->status = smaller->status = owner->status = MN_PEER_ACTIVE;
    // A single call serves every eligible peer, here two, in list order with the largest address
    // first.
    mn_do_sd_req();
    ASSERT_TRUE(sim.waitCommands(2, 2000));
    std::vector<std::string> got = sim.commands();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("P2P_SERV_DISC_REQ 02:11:22:33:44:56 ", 0), 0u);
    EXPECT_EQ(got[1].rfind("P2P_SERV_DISC_REQ 02:11:22:33:44:53 ", 0), 0u);
    EXPECT_EQ(smaller->status, MN_PEER_SD_SKIP);
    EXPECT_EQ(larger->status, MN_PEER_SD_PENDING);
    // Times set in the entries: pending below and beyond 7500 ms, complete beyond 10500 ms.
    struct Case {
        int status;
        // Milliseconds since the last transaction. The values keep some distance from the limits,
        // such as 7000 against 7500, so the running time of the test does not tip a row over.
        uint32_t age;
        bool chosen;
    } cases[] = {
        {MN_PEER_SD_PENDING, 7000, false},   {MN_PEER_SD_PENDING, 7600, true},
        {MN_PEER_SD_COMPLETE, 10000, false}, {MN_PEER_SD_COMPLETE, 10600, true},
        {MN_PEER_LOST, 60000, false},
    };
    // Takes the group owner out of the choice: freshly complete, it is not due for 10500 ms. With
    // the smaller peer skipped, larger is the one candidate left.
    owner->status = MN_PEER_SD_COMPLETE;
    owner->last_sd_transaction_time = mn_gettime();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.age);
        larger->status = c.status;
        larger->last_sd_transaction_time = mn_gettime() - c.age;
        // The counter keeps growing over the rows, so each row compares with its own starting
        // value.
        int failures = larger->stat_sd_failure;
        uint8_t out[6] = {};
        EXPECT_EQ(mn_conabs_get_sd_target_peer(out), c.chosen ? 1 : 0);
        if (c.chosen) {
            EXPECT_EQ(memcmp(out, larger->p2p_neighbor, 6), 0);
            // The choice itself marks the peer as pending, before any request is sent.
            EXPECT_EQ(larger->status, MN_PEER_SD_PENDING);
        }
        // Choosing a peer that is still pending means its last request went unanswered, which
        // counts as one failure. At 7600 ms pending adds 1; at 10600 ms complete adds 0.
        EXPECT_EQ(larger->stat_sd_failure,
                  failures + (c.chosen && c.status == MN_PEER_SD_PENDING ? 1 : 0));
    }
    // Nothing under policy 3 or 4, nor in status 6, 9 or 10.
    sim.clearCommands();
    // An ACTIVE peer would be chosen at once under policy 0, so silence below is due to the policy
    // or the status.
    larger->status = MN_PEER_ACTIVE;
    for (int policy : {3, 4}) {
        meshonEscnData.sd_policy = policy;
        mn_do_sd_req();
    }
    // Back to the policy that does send, so that in the next loop the status alone holds the
    // requests back.
    meshonEscnData.sd_policy = 0;
    for (int status : {6, 9, 10}) {
        meshonEscnData.status = status;
        mn_do_sd_req();
    }
    usleep(100 * 1000);
    EXPECT_TRUE(sim.commands().empty());
    // Still ACTIVE, so the peer was not even chosen, let alone asked.
    EXPECT_EQ(larger->status, MN_PEER_ACTIVE);
}

}  // namespace
