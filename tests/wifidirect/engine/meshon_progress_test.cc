// Progress and completion on the core: the local progress (116) with its 64-bit position, the
// remote progress (137) to the sender's engine every other round, the completion (138 locally,
// 140 over TCP to the sender), the application status of a set of records, the start-playout
// message (117) and the URLs it refuses, and the option-tail matcher.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/wifidirect/engine/meshon_messages.h"
#include "tests/wifidirect/engine/meshon_registered_app.h"
#include "tests/wifidirect/engine/meshon_udp.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_progress.h"
#include "wifidirect/engine/mn_util.h"

namespace {

using namespace tavi::test::meshon;

// Both functions below share g_delivered. tap() runs on whichever thread the engine delivers from,
// so it appends under this lock, and it copies the bytes so that later checks don't depend on the
// engine's buffer.
std::mutex g_tapLock;  // the engine's threads deliver too
std::vector<Bytes> g_delivered;
void tap(const uint8_t *m, int n, void *) {
    std::lock_guard<std::mutex> hold(g_tapLock);
    g_delivered.emplace_back(m, m + n);
}
// Byte 0 of a message is its type. The matches come back as copies in delivery order, so a test
// can check both their number and their content.
std::vector<Bytes> ofType(uint8_t type) {
    std::vector<Bytes> out;
    for (const Bytes &m : g_delivered)
        if (m[0] == type) out.push_back(m);
    return out;
}

constexpr uint16_t kTag = 0x71;
const uint8_t kSenderUid[16] = {0x51, 0x52, 0x53};

// Reads eight bytes, most significant first: 00 00 00 01 23 45 67 89 gives 0x123456789.
uint64_t be64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}
// Each byte is widened to uint32_t before its shift; as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// record() allocates with calloc, so the owner has to release with free() rather than delete.
struct Freer {
    void operator()(mn_sa_meta *r) const { free(r); }
};
using Record = std::unique_ptr<mn_sa_meta, Freer>;

// Builds a zeroed record, so paused, remove_files, completion_report and next start out clear and
// a test sets just what it needs. ctid and txid differ on purpose: the local messages are expected
// to carry ctid and the remote ones txid, so a mix-up shows.
Record record(int mode, uint16_t tag = kTag) {
    Record r(static_cast<mn_sa_meta *>(calloc(1, sizeof(mn_sa_meta))));
    r->mode = mode;
    r->apptag = tag;
    r->ctid = 0x01020304;
    r->txid = 0x0A0B0C0D;
    // Zero is a valid descriptor, so the calloc default would make the record look as if it had a
    // file open.
    r->fd = -1;
    memcpy(r->peer_duid, kSenderUid, 16);
    r->progress.kind = mode == MN_MODE_RECV ? MN_PROGRESS_RECV : MN_PROGRESS_SEND;
    return r;
}

// The tests hang their own records on the global mc.meta_head as raw pointers while a Record keeps
// the ownership. Each test starts from a reset context with one application registered under kTag,
// whose messages arrive through tap().
class Progress : public ::testing::Test {
  protected:
    void SetUp() override {
        mn_client_reset_ctx();
        mn_client_read_config();
        ASSERT_NO_FATAL_FAILURE(meshon_test::registerApp(tap, kTag));
        // Cleared after the registration, so that anything delivered during it doesn't count
        // towards a test's messages.
        g_delivered.clear();
        saved_ = {IDLS_PORT, IDLS_TCP_PORT};
    }
    // A test's local Records are already freed when this runs, which leaves mc.meta_head dangling.
    // It must therefore be cleared before anything walks the list.
    void TearDown() override {
        // The records are the test's own: detach them, and let the empty list's removal forget
        // any record the engine remembered.
        mc.meta_head = nullptr;
        mn_api_sa_meta_manager_del_all();
        IDLS_PORT = saved_[0];
        IDLS_TCP_PORT = saved_[1];
        meshon_test::unregisterAll();
    }
    // The sender's engine as a neighbour on the loopback address.
    void senderIsNeighbour() {
        mn_neighbor_node n{};
        n.ip = htonl(INADDR_LOOPBACK);
        n.apptag = kTag;
        // The same uid that record() stores as peer_duid, so the record's sender can be matched to
        // this neighbour.
        memcpy(n.uid, kSenderUid, 16);
        ASSERT_NE(mn_api_neighbor_manager_add(&n), nullptr);
    }
    // Returns the port in host byte order. The tests bind to port 0 and let the kernel choose, so
    // this is how they learn the number to give to the engine.
    uint16_t portOf(int fd) {
        sockaddr_in at{};
        socklen_t len = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len);
        return ntohs(at.sin_port);
    }
    std::vector<uint16_t> saved_;
};

TEST_F(Progress, LocalProgressCarriesA64BitPosition) {
    Record r = record(MN_MODE_RECV);
    r->cid_first = 1;
    r->cur_cid = 120;  // ((120 - 1) * 200 + 199) segments: past 4 GiB
    r->cur_sid = 199;
    // Also above 32 bits, so a truncated byte count would fail as the position does.
    r->progress.moved = 0x123456789ull;
    mc.meta_head = r.get();
    mn_client_send_progress_to_app(r.get());
    auto got = ofType(MN_SIG_LOCAL_PROGRESS);
    ASSERT_EQ(got.size(), 1u);
    // A 6-byte header comes before the body. Within the whole message ctid is at 6, the bytes
    // moved at 10, the position at 18 and the kind at 26.
    ASSERT_EQ(got[0].size(), 6u + MN_LOCAL_PROGRESS_BODY);
    EXPECT_EQ(got[0][1], 255);
    EXPECT_EQ(be32(got[0].data() + 6), 0x01020304u);
    EXPECT_EQ(be64(got[0].data() + 10), 0x123456789ull);
    // 119 full chunks of 200 segments plus 199 make 23999 segments; times 283200 bytes that is
    // 6796516800. The ull suffix keeps the product in 64 bits here too.
    EXPECT_EQ(be64(got[0].data() + 18), (119ull * 200 + 199) * 283200);
    EXPECT_EQ(got[0][26], MN_PROGRESS_RECV);
}

TEST_F(Progress, RemoteProgressGoesToTheSenderEveryOtherRound) {
    int peer = udpBind("127.0.0.1", 0);
    IDLS_PORT = portOf(peer);
    senderIsNeighbour();
    Record r = record(MN_MODE_RECV);
    r->progress.moved = 283200;
    mc.meta_head = r.get();
    std::vector<Bytes> heard;
    for (int round = 0; round < 4; ++round) {
        mn_client_send_progress_to_app(r.get());
        // Even rounds wait up to 5 seconds because a report must come; odd rounds expect silence,
        // so they give up after 300 ms.
        if (auto m = udpRecv(peer, round % 2 == 0 ? 5000 : 300)) heard.push_back(*m);
    }
    // Rounds 0 and 2 report; 1 and 3 are skipped. Each round reports locally.
    ASSERT_EQ(heard.size(), 2u);
    const Bytes &m = heard[0];
    ASSERT_EQ(m.size(), 6u + MN_REMOTE_PROGRESS_BODY);
    EXPECT_EQ(m[0], MN_REQ_ECHO);
    EXPECT_EQ(m[1], 255);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[6 + i], 0xA0 + i);  // the application's identifier
    EXPECT_EQ(be32(m.data() + 22), 0x0A0B0C0Du);
    EXPECT_EQ(be64(m.data() + 26), 283200u);
    EXPECT_EQ(m[34], 1);
    EXPECT_EQ(ofType(MN_SIG_LOCAL_PROGRESS).size(), 4u);
    close(peer);
}

TEST_F(Progress, CompletionReportsLocallyAndToTheSender) {
    int srv = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    // Listening before the engine reports lets the kernel complete and queue the connection,
    // although accept() is called only afterwards on this same thread.
    ASSERT_EQ(listen(srv, 2), 0);
    IDLS_TCP_PORT = portOf(srv);
    senderIsNeighbour();
    mc.my_ip = htonl(0x0a000002);
    Record r = record(MN_MODE_RECV);
    r->progress.moved = 580660;
    mc.meta_head = r.get();
    // Without the completion flag nothing is reported.
    mn_client_send_progress_complete_to_app(r.get());
    EXPECT_TRUE(ofType(MN_SIG_LOCAL_COMPLETED).empty());
    r->completion_report = 1;
    mn_client_send_progress_complete_to_app(r.get());
    auto local = ofType(MN_SIG_LOCAL_COMPLETED);
    ASSERT_EQ(local.size(), 1u);
    ASSERT_EQ(local[0].size(), 6u + MN_LOCAL_COMPLETED_BODY);
    EXPECT_EQ(be32(local[0].data() + 6), 0x01020304u);
    EXPECT_EQ(be64(local[0].data() + 10), 580660u);
    EXPECT_EQ(local[0][18], MN_PROGRESS_RECV);
    // The poll bounds the wait: if the engine never connects, the test fails after 5 seconds
    // instead of hanging in accept().
    pollfd p{srv, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    int c = accept(srv, nullptr, nullptr);
    // One byte more than the message needs. MSG_WAITALL returns short only once the sender closes,
    // so getting exactly the message length shows that nothing follows it. A sender that kept the
    // connection open would leave recv() waiting.
    Bytes m(6 + MN_REMOTE_COMPLETED_BODY + 1);
    ssize_t n = recv(c, m.data(), m.size(), MSG_WAITALL);
    ASSERT_EQ(n, 6 + MN_REMOTE_COMPLETED_BODY);
    EXPECT_EQ(m[0], MN_SIG_REMOTE_COMPLETED);
    EXPECT_EQ(be32(m.data() + 22), 0x0A0B0C0Du);
    EXPECT_EQ(be64(m.data() + 26), 580660u);
    EXPECT_EQ(m[34], 1);
    EXPECT_EQ(memcmp(m.data() + 35, &mc.my_ip, 4), 0);
    EXPECT_EQ(m[39], m[1]);  // the application's current ueatid, twice
    close(c);
    close(srv);
}

// The expected values are not a plain OR over the records: a download (0x03) and an upload (0x05)
// would give 0x07, yet together they must give 0x0F. Pausing is uneven as well: a paused upload
// keeps 0x05 and adds 0x20, while a paused download reports 0x10 alone.
TEST_F(Progress, ApplicationStatusOverTheRecords) {
    struct Row {
        const char *what;
        std::vector<std::pair<int, int>> records;  // mode, 0 running / 1 paused / 2 removing
        uint8_t status;
    } rows[] = {
        {"nothing", {}, 0},
        {"one paused download", {{MN_MODE_RECV, 1}}, 0x10},
        {"one download", {{MN_MODE_RECV, 0}}, 0x03},
        {"one upload", {{MN_MODE_SEND, 0}}, 0x05},
        {"both", {{MN_MODE_RECV, 0}, {MN_MODE_SEND, 0}}, 0x0F},
        {"download marked for removal", {{MN_MODE_RECV, 2}}, 0x40},
        {"paused upload", {{MN_MODE_SEND, 1}}, 0x25},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Owns the row's records. Growing the vector moves the pointers but not the records, so
        // head and the next links stay valid.
        std::vector<Record> keep;
        mn_sa_meta *head = nullptr;
        for (auto [mode, how] : row.records) {
            keep.push_back(record(mode));
            keep.back()->paused = how == 1;
            keep.back()->remove_files = how == 2;
            // Records are put in front, so the list runs in the reverse of the row's order.
            keep.back()->next = head;
            head = keep.back().get();
        }
        mc.meta_head = head;
        EXPECT_EQ(mn_client_confirm_app_status(kTag), row.status);
    }
    // A download of another application does not count for this one.
    Record other = record(MN_MODE_RECV, 0x72);
    mc.meta_head = other.get();
    EXPECT_EQ(mn_client_confirm_app_status(kTag), 0);
}

// The measurement step and an application's progress request both take the application list
// and the record list; run side by side they must both finish.
TEST_F(Progress, MeasurementBesideProgressRequestsNeverDeadlocks) {
    Record r = record(MN_MODE_RECV);
    r->sid_last = 9;
    mc.meta_head = r.get();
    mc.meta_count = 1;
    mc.meta_cur_index = 0;
    // The last four bytes spell 0x01020304, the ctid that record() sets, so the request names the
    // record in the list.
    const Bytes request = head(114, 4, kTag, {0, 0x01, 0x02, 0x03, 0x04});
    std::atomic<int> finished{0};
    std::thread measuring([&] {
        for (int i = 0; i < 3000; ++i) mn_client_do_measurement();
        ++finished;
    });
    std::thread asking([&] {
        for (int i = 0; i < 3000; ++i)
            mn_client_process_ae_signaling(request.data(), static_cast<int>(request.size()));
        ++finished;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // std::thread has no timed join, so the test polls the counter and gives both threads up to
    // 120 seconds.
    while (finished < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (finished < 2) {
        // Deadlocked threads cannot be joined: report and end here.
        ADD_FAILURE() << "the measurement step and a progress request deadlocked";
        // _exit() doesn't flush stdio, so without this the failure message could be lost.
        fflush(nullptr);
        _exit(1);
    }
    measuring.join();
    asking.join();
    // Read only after both joins, since ofType() takes no lock and tap() may run on either thread
    // until then.
    EXPECT_FALSE(ofType(115).empty());
    // TearDown itself resets only the list head, so the count is put back here to match the empty
    // list.
    mc.meta_count = 0;
}

TEST_F(Progress, StartPlayoutOnlyWithAFittingUrlAndARegisteredApplication) {
    int app = udpBind("127.0.0.1", 0);
    // The -port option names the test's own socket, so messages for application 0x73 can be read
    // from there.
    Bytes reg = registration(1, 0x73, 9, "-port\t" + std::to_string(portOf(app)), 2);
    ASSERT_EQ(mn_client_process_ae_signaling(reg.data(), 666), 0);
    const std::string url = "http://127.0.0.1:0/clip%20one.mp4";
    ASSERT_EQ(mn_client_send_start_player(url.c_str(), 0x73), 0);
    auto m = udpRecv(app, 5000);
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(m->size(), 6u + MN_START_PLAYOUT_BODY);
    EXPECT_EQ((*m)[0], MN_SIG_START_PLAYOUT);
    // A two-byte big-endian length, then the text from byte 8, then a zero. This URL has 33
    // characters, so the text fills bytes 8 to 40 and the zero is at 41.
    EXPECT_EQ(((*m)[6] << 8 | (*m)[7]), static_cast<int>(url.size()));
    EXPECT_EQ(std::string(m->begin() + 8, m->begin() + 8 + url.size()), url);
    EXPECT_EQ((*m)[8 + url.size()], 0);
    // Too long for the message, or nobody to play it: not sent, and the engine goes on.
    EXPECT_EQ(mn_client_send_start_player(std::string(1025, 'u').c_str(), 0x73), -1);
    EXPECT_EQ(mn_client_send_start_player(url.c_str(), 0x74), -1);
    // One silent wait covers both refused calls above.
    EXPECT_FALSE(udpRecv(app, 300).has_value());
    EXPECT_FALSE(mn_client_exit_requested());
    close(app);
}

TEST_F(Progress, MeasurementStartsTheStreamingPlayerOnceAndKeepsTheStatus) {
    int app = udpBind("127.0.0.1", 0);
    Bytes reg = registration(1, 0x73, 9, "-port\t" + std::to_string(portOf(app)), 2);
    ASSERT_EQ(mn_client_process_ae_signaling(reg.data(), 666), 0);
    Record r = record(MN_MODE_RECV, 0x73);
    r->svckind = MN_SVC_STREAMING;
    r->stream_start_threshold = 3.0;
    // Position 4 is already past the threshold of 3.0, so the very first measurement is expected
    // to start the player.
    r->stream_pos = 4;
    r->sid_last = 9;
    r->cur_sid = 3;
    snprintf(r->name, sizeof r->name, "my clip.mp4");
    snprintf(r->dir, sizeof r->dir, "/media/down/");
    mc.meta_head = r.get();
    mc.meta_count = 1;
    mc.meta_cur_index = 0;
    mc.fsm_status = MN_FSM_INIT;
    mn_client_do_measurement();
    auto m = udpRecv(app, 5000);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ((*m)[0], MN_SIG_START_PLAYOUT);
    // The space in the name becomes a plus in the URL, while gStreamingFilename keeps it;
    // gHttpPath loses the directory's trailing slash.
    const std::string url = "http://127.0.0.1:0/my+clip.mp4";
    EXPECT_EQ(std::string(m->begin() + 8, m->begin() + 8 + url.size()), url);
    EXPECT_STREQ(gUrl, url.c_str());
    EXPECT_STREQ(gStreamingFilename, "my clip.mp4");
    EXPECT_STREQ(gHttpPath, "/media/down");
    // The same value as a single running download in the status table above, now stored in the
    // application's registration.
    EXPECT_EQ(mn_api_app_reg_manager_find_by_apptag(0x73)->app_stat, 0x03);
    EXPECT_EQ(mc.stat_percent, 33);  // 3 of 9 segments
    // Once started, the player is not started again.
    mn_client_do_measurement();
    EXPECT_FALSE(udpRecv(app, 300).has_value());
    mc.meta_count = 0;
    close(app);
}

TEST(OptTail, FindsTheFirstStringEndingInTheText) {
    char a[] = "movie.mp4", b[] = "song.mp3", c[] = "mp4";
    char *list[] = {a, b, c};
    EXPECT_EQ(mn_client_get_opt_tail(3, list, "mp3", 3), 1);
    // Both "movie.mp4" and "mp4" end this way; the lower index wins.
    EXPECT_EQ(mn_client_get_opt_tail(3, list, "mp4", 3), 0);
    EXPECT_EQ(mn_client_get_opt_tail(3, list, "avi", 3), -1);
    EXPECT_EQ(mn_client_get_opt_tail(3, list, ".mp4", 4), 0);
    // The text is longer than the entry "mp4", which must count as no match rather than be
    // compared from before its start. "movie.mp4" is long enough but ends in "e.mp4".
    EXPECT_EQ(mn_client_get_opt_tail(3, list, "x.mp4", 5), -1);
}

}  // namespace
