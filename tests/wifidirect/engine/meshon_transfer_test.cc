// The sharing engine's content list, negotiation, bitmaps, state machine and data packets on its
// core, without a JVM and without the engine's threads: content requests as one table of result
// codes, the file rules and the garbage pass, the bit operations and geometry, the request
// cycle's choices, the handlers in every status, the disk check through the free-space seam, and
// the data-packet handler's checks. A scripted peer listens at 127.0.0.2; a third host is
// 127.0.0.3. The peer is in the neighbour list under the device id 0xA0, 0xA1, ... of both tags.
#include <android/log.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_util.h"
#include "tests/wifidirect/engine/meshon_messages.h"
#include "tests/wifidirect/engine/meshon_tcp_peer.h"
#include "tests/wifidirect/engine/meshon_udp.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

using namespace tavi::test::meshon;

// Both tags are registered in SetUp. The table of content requests uses kOther + 1, 0x2223, as a
// tag that nobody registered.
constexpr uint16_t kApp = 0x1234, kOther = 0x2222;
constexpr const char *kPeer = "127.0.0.2";
constexpr const char *kThird = "127.0.0.3";
// One TiB by default, so that the disk checks pass unless a test lowers the value.
uint64_t g_freeBytes = 1ull << 40;

// Returns the address in network byte order, the form in which the tests store it in mc and copy
// it into packets. The result of inet_pton is not looked at, so text that is no IPv4 address gives
// 0.
uint32_t ip(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

}  // namespace

namespace {

// Messages to the application, oldest first, as copied by tap. run() empties the list before each
// request, so a test that reads it sees what came since its last request.
std::vector<Bytes> g_delivered;
std::vector<std::string> g_lines;
// Guards g_lines, since log lines can come from a thread that a test starts as well as from the
// test itself.
std::mutex g_linesLock;
void tap(const uint8_t *m, int n, void *) { g_delivered.emplace_back(m, m + n); }
void sink(int, const char *, const char *text, void *) {
    std::lock_guard<std::mutex> hold(g_linesLock);
    g_lines.emplace_back(text);
}
// Reads the global at each call, so a test can change the free space between two steps without
// installing the function again.
uint64_t freeSpace(const char *) { return g_freeBytes; }

// The engine keeps its state in the global mc, so every test starts by resetting it and ends by
// emptying its lists. The tests call the handlers directly, without the engine's own threads, and
// look at mc, the files and the peer's sockets.
class Transfer : public ::testing::Test {
  protected:
    // The context is reset before anything is stored in it, and the tap and sink are installed
    // before the registrations are sent. Two tests call TearDown and SetUp by hand between their
    // cases, so the pair has to work more than once in one test.
    void SetUp() override {
        mn_client_reset_ctx();
        mn_client_read_config();
        mn_client_init_mc();
        ASSERT_EQ(mn_api_app_reg_manager_create(), 0);
        g_delivered.clear();
        g_lines.clear();
        mn_api_jni_set_tap(tap, nullptr);
        tavi_log_set_sink(sink, nullptr);
        mn_api_sa_meta_manager_set_free_space_fn(freeSpace);
        g_freeBytes = 1ull << 40;
        for (uint16_t tag : {kApp, kOther}) {
            mn_neighbor_node peer{};
            peer.apptag = tag;
            peer.ip = ip(kPeer);
            // The id runs from 0xA0 to 0xAF. A receive request that names a holder with another
            // id, such as the one starting at 0x10 in the request table, finds no neighbour and is
            // answered 181.
            for (int i = 0; i < 16; ++i) peer.uid[i] = static_cast<uint8_t>(0xA0 + i);
            peer.last_rx = mn_client_now();
            mn_api_neighbor_manager_add(&peer);
        }
        dir_ = tavi::test::scratchDir("meshon-transfer");
        for (uint16_t tag : {kApp, kOther}) {
            Bytes reg = registration(1, tag, 100u + tag);
            ASSERT_EQ(mn_client_process_ae_signaling(reg.data(), static_cast<int>(reg.size())), 0);
        }
        mc.my_ip = ip("127.0.0.1");
        mc.fsm_status = MN_FSM_INIT;
    }
    // The consistency check comes first, while the test's records are still in the list; after the
    // deletion it would have nothing to look at. The tap, the sink and the free-space function are
    // taken out again so that none of them outlives the test.
    void TearDown() override {
        EXPECT_TRUE(mn_api_sa_meta_manager_check());
        mn_api_sa_meta_manager_del_all();
        mn_api_neighbor_manager_del_all();
        mn_api_jni_set_tap(nullptr, nullptr);
        tavi_log_set_sink(nullptr, nullptr);
        mn_api_sa_meta_manager_set_free_space_fn(nullptr);
        mn_api_app_reg_manager_del_all();
        mn_api_app_reg_manager_destroy();
        mn_util_adq_destory(&mc.adq);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    // Gives the file exactly the asked size. A failing ASSERT only leaves this helper, as it does
    // in any function that returns void; the calling test goes on and meets the bad file later.
    void makeFile(const char *name, uint64_t size) const {
        int fd = open(path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Small files get bytes that differ from packet to packet; large ones stay sparse.
        std::vector<uint8_t> bytes(static_cast<size_t>(size < (1u << 20) ? size : 0));
        // The second term sets apart packets at the same position: the first byte of packet 0 is
        // 0, and that of packet 1 is (1416 * 7 + 1) mod 256 = 185.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 1416);
        if (!bytes.empty()) {
            ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        }
        // Sets the size of a large file without writing data: the 11 GB file takes up hardly any
        // disk where the file system supports holes. For a small file the size is already right.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        close(fd);
    }
    // The request's action result and the code of the reply it sent (-1: no reply).
    std::pair<int, int> run(const Bytes &m) {
        // Replies to earlier requests must go, or the count of replies below would include them.
        g_delivered.clear();
        int rc = mn_client_process_ae_signaling(m.data(), static_cast<int>(m.size()));
        int code = -1, replies = 0;
        // A reply has the type of its request plus one: 121 answers 120, 123 answers 122. Other
        // messages that the request sets off, such as a warning of type 151, are passed over.
        for (const Bytes &d : g_delivered)
            if (d[0] == m[0] + 1) {
                code = d[6];
                ++replies;
            }
        EXPECT_LE(replies, 1) << "one reply per request";
        return {rc, code};
    }
    // Serves the control requests too, not only the adding of contents. It drops the action result
    // and keeps the reply code, which is -1 when no reply came.
    int addCode(const Bytes &m) { return run(m).second; }
    // Looks for tag and id together, because two applications can hold the same content id. A
    // record marked bNotUsed is passed over in favour of a later one with the same pair. The walk
    // takes no lock, so call it only while no other thread changes the list.
    mn_sa_meta *record(uint32_t ctid, uint16_t tag) {
        for (mn_sa_meta *r = mc.meta_head; r != nullptr; r = r->next)
            if (r->ctid == ctid && r->apptag == tag && r->bNotUsed != 1) return r;
        return nullptr;
    }
    // Matches part of a line and searches everything logged since SetUp, so a test should look for
    // text that its earlier steps cannot have logged.
    bool logged(const std::string &text) {
        std::lock_guard<std::mutex> hold(g_linesLock);
        for (const std::string &l : g_lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Makes a receive record the current session's: the holder is the peer.
    void session(uint32_t peer) {
        mc.req_info.peer_ip = peer;
        mc.fsm_status = MN_FSM_P2P_RECV;
    }
    // Passes one packet to the data handler as if it had come from the given host. The type is
    // read from the first byte, so the packet must not be empty. In these tests 1 comes back for a
    // type 13 head and for the packet that completes a content, and 0 for the rest.
    int feed(const Bytes &p, const char *from = kPeer) {
        return mn_client_data_recv_process(-1, p[0], p.data(), static_cast<int>(p.size()),
                                           ip(from));
    }
    std::string dir_;
};

// ---- content requests ----

TEST_F(Transfer, ContentRequestsAnswerEveryResultCode) {
    // The cases run in order on one engine and build on each other: "the same again" needs the
    // accepted "send" before it, and pause, resume and cancel act on content 6 from "receive".
    // Moving or removing a case can change the codes of those after it.
    Geometry g;  // 580660 bytes
    makeFile("send.bin", g.total());
    // One byte short of what the geometry says, which is enough for 111. In the case of
    // overlapping chunks the same file is answered 117, so the overlap is found before the size is
    // compared.
    makeFile("short.bin", g.total() - 1);
    // The largest content: 200 chunks of 200 segments of 200 packets, 8000000 * 1416 = 11328000000
    // bytes. It shares chunk 0 with content 1 and is still accepted, because that one belongs to
    // the other application.
    Geometry wide{0, 199, 0, 199, 199, 1416};
    makeFile("wide.bin", wide.total());  // sparse, 11 GB
    // Chunks 0 to 200 are 201 chunks, one too many. They overlap content 1 of the same application
    // as well, but the answer is 112 and not 117, so the count is checked first.
    Geometry too_wide{0, 200, 0, 2, 10, 100};
    // Chunk 300 keeps clear of content 1, which holds chunk 0 under the same tag. The size is
    // again (2 * 200 + 10) * 1416 + 100 = 580660 bytes, the same as g.
    Geometry far{300, 300, 0, 2, 10, 100};
    struct Case {
        const char *what;
        Bytes request;
        int code;
    } cases[] = {
        {"wrong body size", head(120, 1, kApp, Bytes(1069, 0)), 105},
        {"send, no file", addMeta(kApp, 1, 1, path("absent.bin"), g), 110},
        {"send, size differs", addMeta(kApp, 1, 1, path("short.bin"), g), 111},
        {"send", addMeta(kApp, 1, 1, path("send.bin"), g), 0},
        {"the same again", addMeta(kApp, 1, 1, path("send.bin"), g), 108},
        {"the same file as another content", addMeta(kOther, 1, 9, path("send.bin"), g), 113},
        {"overlapping chunks", addMeta(kApp, 1, 2, path("short.bin"), g), 117},
        {"unknown service", addMeta(kApp, 1, 3, path("send.bin"), far, 2), 116},
        {"200 chunks", addMeta(kOther, 1, 4, path("wide.bin"), wide), 0},
        {"201 chunks", addMeta(kApp, 1, 5, path("wide.bin"), too_wide), 112},
        {"SID last 200", addMeta(kApp, 2, 6, path("r6"), Geometry{300, 300, 0, 200, 10, 100}), 111},
        {"SID start 200", addMeta(kApp, 2, 6, path("r6"), Geometry{300, 300, 200, 2, 10, 100}),
         111},
        {"PID last 200", addMeta(kApp, 2, 6, path("r6"), Geometry{300, 300, 0, 2, 200, 100}), 111},
        {"EPSIZE 0", addMeta(kApp, 2, 6, path("r6"), Geometry{300, 300, 0, 2, 10, 0}), 111},
        {"EPSIZE 1417", addMeta(kApp, 2, 6, path("r6"), Geometry{300, 300, 0, 2, 10, 1417}), 111},
        {"receive, no neighbour", addMeta(kApp, 2, 6, path("r6"), far, 0, 0x10), 181},
        {"receive what another mode sends", addMeta(kOther, 2, 1, path("r1"), far), 106},
        {"receive", addMeta(kApp, 2, 6, path("r6"), far), 0},
        {"delete from an unregistered application", control(122, kOther + 1, 1, 0), -1},
        {"delete an unknown content", control(122, kApp, 0, 77), 107},
        {"pause with a short body", head(126, 2, kApp, Bytes(6, 0)), 105},
        {"pause", control(126, kApp, 0, 6), 0},
        {"resume", control(124, kApp, 0, 6), 0},
        {"cancel", control(128, kApp, 0, 6), 0},
        {"delete all", control(122, kOther, 1, 0), 0},
        {"delete all again, nothing left", control(122, kOther, 1, 0), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(addCode(c.request), c.code) << c.what;
    // The shortage answers 20 and warns the application with warning 20.
    g_freeBytes = g.total();
    g_delivered.clear();
    EXPECT_EQ(addCode(addMeta(kApp, 2, 7, path("r7"), far)), 20);
    g_freeBytes = 1ull << 40;
    EXPECT_TRUE(mn_api_sa_meta_manager_check());
}

// Two applications receive content 5 into one file. The second takes over what the first already
// has, so nothing is fetched twice, and the file is not emptied when it is opened again.
TEST_F(Transfer, ACompletedContentIsNotReceivedAgainAndASharedOneIsReused) {
    Geometry g;
    ASSERT_EQ(addCode(addMeta(kApp, 2, 5, path("shared.bin"), g)), 0);
    mn_sa_meta *first = record(5, kApp);
    ASSERT_NE(first, nullptr);
    // Segment 0 whole and one packet of segment 1 are in.
    mn_client_write_to_bitmap(first->local_cbm[0], 0);
    // Bit 3 counted from the highest bit is 0x80 >> 3 = 0x10, the value looked for in the second
    // record's packet bitmap below.
    mn_client_write_to_bitmap(mn_api_sa_meta_manager_get_pbm(first, 0, 1), 3);
    first->cur_sid = 1;
    // Matches the bits set above: a whole segment is 200 * 1416 = 283200 bytes, and one packet of
    // the next adds 1416.
    first->progress.moved = 283200 + 1416;
    ASSERT_EQ(pwrite(first->fd, "kept", 4, 0), 4);
    ASSERT_EQ(addCode(addMeta(kOther, 2, 5, path("shared.bin"), g)), 0);
    EXPECT_TRUE(logged("Add_Action : ReUsed"));
    mn_sa_meta *second = record(5, kOther);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(memcmp(second->local_cbm[0], first->local_cbm[0], 25), 0);
    EXPECT_EQ(mn_api_sa_meta_manager_get_pbm(second, 0, 1)[0], 0x10);
    EXPECT_EQ(second->cur_sid, 1);
    EXPECT_EQ(second->progress.moved, first->progress.moved);
    EXPECT_EQ(tavi::test::slurp(path("shared.bin").c_str()).substr(0, 4), "kept");

    // Complete: a third receiver of the same content is told so.
    ASSERT_EQ(addCode(control(122, kOther, 0, 5)), 0);
    first->completed = 1;
    mn_api_sa_meta_manager_update_changed_time(first);
    EXPECT_EQ(addCode(addMeta(kOther, 2, 5, path("shared.bin"), g)), 115);
}

// The source covers three chunks and the target one chunk with two segments. A copy sized by the
// source would run past the target's bitmaps.
TEST_F(Transfer, CopiesBetweenRecordsOfOneContentStopAtTheSmallerGeometry) {
    Geometry big{0, 2, 0, 5, 10, 100}, small{0, 0, 0, 1, 10, 100};
    ASSERT_EQ(addCode(addMeta(kApp, 2, 8, path("big"), big)), 0);
    ASSERT_EQ(addCode(addMeta(kOther, 1, 8, path("small"), small)), 110);  // no such file
    // Built by hand and never put in the record list, so the test owns it until free_node takes it
    // at the end. calloc leaves the fields that are not set here at zero.
    auto *target = static_cast<mn_sa_meta *>(calloc(1, sizeof(mn_sa_meta)));
    target->cid_first = 0;
    target->cid_last = 0;
    target->sid_last = 1;
    target->pid_last = 10;
    target->epsize = 100;
    // Zero from calloc would be a valid descriptor, standard input, so every descriptor is set to
    // -1 to mean that no file is open.
    target->fd = -1;
    for (int &fd : target->partial_fd) fd = -1;
    mn_sa_meta *source = record(8, kApp);
    // Marks every segment as received, also those past the content's last one, so that the copy
    // has as much to carry over as possible.
    memset(source->local_cbm, 0xFF, sizeof source->local_cbm);
    ASSERT_TRUE(mn_api_sa_meta_manager_memcpy_sbm(target, source));
    mn_api_sa_meta_manager_free_node(target, 0);  // ASan: nothing outside the small store
}

// meta_count and meta_cur_index leave paused records out. When a record before the current one is
// paused, the index has to drop by one to stay on the same content; when the current one is
// paused, it must not point past the end.
TEST_F(Transfer, PausingTheCurrentContentMovesTheCurrentIndex) {
    // Each content has a chunk of its own, because overlapping chunk ranges within one application
    // are refused with 117.
    Geometry a{0, 0, 0, 2, 10, 100}, b{1, 1, 0, 2, 10, 100}, c{2, 2, 0, 2, 10, 100};
    ASSERT_EQ(addCode(addMeta(kApp, 2, 11, path("a"), a)), 0);
    ASSERT_EQ(addCode(addMeta(kApp, 2, 12, path("b"), b)), 0);
    ASSERT_EQ(addCode(addMeta(kApp, 2, 13, path("c"), c)), 0);
    mc.meta_cur_index = 2;  // c
    ASSERT_EQ(addCode(control(126, kApp, 0, 11)), 0);
    EXPECT_EQ(mc.meta_count, 2);
    EXPECT_EQ(mc.meta_cur_index, 1);  // c is now second
    // Only b is left after this, so 0 is the only valid index.
    ASSERT_EQ(addCode(control(126, kApp, 0, 13)), 0);
    EXPECT_EQ(mc.meta_cur_index, 0);  // c is no longer visible
    ASSERT_EQ(addCode(control(124, kApp, 1, 0)), 0);
    EXPECT_EQ(mc.meta_count, 3);
}

// Delete and cancel are answered at once, but the records stay in the list until a garbage pass.
// That pass frees those without a reference and removes the unfinished file of a receive; a file
// being sent belongs to the user and must survive.
TEST_F(Transfer, GarbagePassRemovesUnfinishedReceiveFilesOnly) {
    Geometry g;
    makeFile("send.bin", g.total());
    ASSERT_EQ(addCode(addMeta(kApp, 1, 1, path("send.bin"), g)), 0);
    ASSERT_EQ(addCode(addMeta(kOther, 2, 2, path("recv.bin"), g)), 0);
    struct stat st {};
    ASSERT_EQ(stat(path("recv.bin").c_str(), &st), 0);
    ASSERT_EQ(addCode(control(122, kApp, 0, 1)), 0);
    ASSERT_EQ(addCode(control(128, kOther, 0, 2)), 0);
    // Records are in the order in which they were added, so the second is the receive of recv.bin.
    // It is taken straight from the list because its content has already been cancelled.
    mn_sa_meta *held = mc.meta_head->next;
    mn_api_sa_meta_manager_add_ref(held);  // a transfer thread still works on it
    mn_api_sa_meta_manager_garbage();
    EXPECT_EQ(stat(path("recv.bin").c_str(), &st), 0);
    // Dropping the reference removes nothing by itself; the next pass does that.
    mn_api_sa_meta_manager_release(held);
    mn_api_sa_meta_manager_garbage();
    EXPECT_EQ(mc.meta_head, nullptr);
    EXPECT_NE(stat(path("recv.bin").c_str(), &st), 0);
    EXPECT_EQ(stat(path("send.bin").c_str(), &st), 0);
}

TEST_F(Transfer, StreamingContentWritesItsPartialFiles) {
    // The last segment, counted over all chunks, is 2 * 200 + 120 = 520. With 50 segments to a
    // partial file, 520 / 50 + 1 gives 11 files, numbered 0 to 10.
    Geometry three{0, 2, 0, 120, 10, 100};
    ASSERT_EQ(addCode(addMeta(kApp, 2, 20, path("movie"), three, 1)), 0);
    mn_sa_meta *r = record(20, kApp);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(mn_api_sa_meta_manager_partial_count(r), (2 * 200 + 120) / 50 + 1);
    struct stat st {};
    EXPECT_EQ(stat(path("movie_p_10").c_str(), &st), 0);
    EXPECT_NE(stat(path("movie_p_11").c_str(), &st), 0);
    session(ip(kPeer));
    // Segment 50 is the first of partial file 1, so its packet 0 belongs at offset 0 of that file.
    // The size of 1416 checked below shows that the offset counts from the start of the partial
    // file and not of the content.
    EXPECT_EQ(feed(dataPacket(11, kApp, 0, 50, 0, 0, 0x5A)), 0);
    std::string part = tavi::test::slurp(path("movie_p_1").c_str());
    ASSERT_EQ(part.size(), 1416u);
    EXPECT_EQ(part, std::string(1416, '\x5A'));
    EXPECT_EQ(tavi::test::slurp(path("movie_p_0").c_str()).size(), 0u);
    // Deleting it removes every partial file with the content file.
    ASSERT_EQ(addCode(control(122, kApp, 0, 20)), 0);
    mn_api_sa_meta_manager_garbage();
    EXPECT_NE(stat(path("movie_p_1").c_str(), &st), 0);
    EXPECT_NE(stat(path("movie").c_str(), &st), 0);
}

// An entry has 13 bytes: the content id in 4 and the bytes moved in 8, both with the highest byte
// first, then the direction, 2 for receive.
TEST_F(Transfer, ProgressEntriesReportBytesMovedAndDirection) {
    Geometry g;
    ASSERT_EQ(addCode(addMeta(kApp, 2, 0x01020304, path("p"), g)), 0);
    // More than the content holds; the value is chosen so that each byte differs and a wrong byte
    // order or a cut to 32 bits shows.
    record(0x01020304, kApp)->progress.moved = 0x0102030405ull;
    uint8_t out[13 * 5] = {};
    ASSERT_EQ(mn_api_sa_meta_manager_progress_entries(kApp, 0, 0x01020304, out, 1), 1);
    const uint8_t expected[13] = {1, 2, 3, 4, 0, 0, 0, 1, 2, 3, 4, 5, 2};
    EXPECT_EQ(memcmp(out, expected, 13), 0);
    // An application without any content gets 0 entries, while one that has contents but not the
    // named one gets -1.
    EXPECT_EQ(mn_api_sa_meta_manager_progress_entries(kOther, 0, 0x01020304, out, 1), 0);
    EXPECT_EQ(mn_api_sa_meta_manager_progress_entries(kApp, 0, 99, out, 1), -1);
}

// ---- bitmaps and geometry ----

TEST(Bitmaps, BitOperationsTable) {
    // A map holds 200 bits in 25 bytes, counted from the highest bit of each byte: bit 9 is in
    // byte 1 under 0x80 >> 1 = 0x40. Write and clear return the bit's earlier value, so a caller
    // can tell a new packet from a repeated one.
    uint8_t map[25] = {};
    EXPECT_EQ(mn_client_write_to_bitmap(map, 9), 0);
    EXPECT_EQ(map[1], 0x40);
    EXPECT_EQ(mn_client_write_to_bitmap(map, 9), 1);
    EXPECT_EQ(mn_client_clear_to_bitmap(map, 9), 1);
    EXPECT_EQ(map[1], 0);
    EXPECT_EQ(mn_client_clear_to_bitmap(map, 9), 0);
    EXPECT_EQ(mn_client_is_empty_bitmap(map, 25), 1);
    EXPECT_EQ(mn_client_is_empty_bitmap(map, 0), 1);
    struct {
        int bit;
        int byte;
        uint8_t mask;
    } bits[] = {{0, 0, 0x80}, {7, 0, 0x01}, {8, 1, 0x80}, {199, 24, 0x01}};
    for (auto b : bits) {
        uint8_t m[25] = {};
        mn_client_write_to_bitmap(m, b.bit);
        EXPECT_EQ(m[b.byte], b.mask) << b.bit;
        EXPECT_EQ(mn_client_count_zeros(m), 199) << b.bit;
        EXPECT_EQ(mn_client_count_ones(m, 25), 1) << b.bit;
        EXPECT_EQ(mn_client_is_empty_bitmap(m, 25), -1);
    }
    uint8_t full[25];
    memset(full, 0xFF, sizeof full);
    // 255 means that no bit is missing. It cannot be mistaken for a position, since those end at
    // 199.
    EXPECT_EQ(mn_client_find_fin(full, 200), 255);
    EXPECT_EQ(mn_client_get_zerobit_loc_in_map(full, 25), -1);
    // 0xEF has only bit 3 clear, counted from the highest, so the missing position is 3 * 8 + 3 =
    // 27.
    full[3] = 0xEF;
    EXPECT_EQ(mn_client_find_fin(full, 200), 27);
    EXPECT_EQ(mn_client_find_fin(full, 27), 255);  // below the count only
    EXPECT_EQ(mn_client_get_zerobit_loc_in_map(full, 25), 3);
    EXPECT_EQ(mn_client_get_zerobit_loc(0xEF), 3);
    EXPECT_EQ(mn_client_get_zerobit_loc(0xFF), -1);
}

TEST(Bitmaps, OffsetsAbove4GiB) {
    // The conversion needs only the geometry, so a bare record without files or bitmaps will do.
    mn_sa_meta r{};
    r.cid_first = 10;
    r.cid_last = 209;
    r.sid_last = 199;
    r.pid_last = 199;
    // Chunks count from cid_first, so chunk 86 is the 76th after the first: 76 * 40000 * 1416 =
    // 4304640000, the first start of a chunk beyond 32 bits. Every offset is also turned back,
    // which must give the same three numbers.
    struct {
        uint32_t cid;
        int sid, pid;
        uint64_t offset;
    } cases[] = {
        {10, 0, 0, 0},
        {10, 1, 3, (200ull + 3) * 1416},
        {86, 0, 0, 76ull * 40000 * 1416},  // 4.3 GB
        {209, 199, 199, (199ull * 40000 + 199 * 200 + 199) * 1416},
    };
    for (auto c : cases) {
        EXPECT_EQ(mn_client_bitmap_info_to_offset(&r, c.cid, c.sid, c.pid), c.offset) << c.cid;
        uint32_t cid;
        int32_t sid, pid;
        mn_client_offset_to_bitmap_info(&r, c.offset, &cid, &sid, &pid);
        EXPECT_EQ(cid, c.cid);
        EXPECT_EQ(sid, c.sid);
        EXPECT_EQ(pid, c.pid);
    }
}

// The segment bit of the last segment is never set here. Its completion has to be found from its
// packet bits, and there the limit is the content's last PID, 10, instead of 199.
TEST_F(Transfer, NextMissingSegmentAcrossChunksAndCompletion) {
    Geometry two{0, 1, 0, 3, 10, 100};
    ASSERT_EQ(addCode(addMeta(kApp, 2, 30, path("two"), two)), 0);
    mn_sa_meta *r = record(30, kApp);
    mc.meta_cur_index = 0;
    memset(r->local_cbm[0], 0xFF, 25);  // chunk 0 whole
    // With all of chunk 0 present, the search goes on to chunk 1 and starts at its segment 0.
    mn_client_update_cid_sid();
    EXPECT_EQ(r->cur_cid, 1u);
    EXPECT_EQ(r->cur_sid, 0);
    for (int s = 0; s < 3; ++s) mn_client_write_to_bitmap(r->local_cbm[1], s);
    mn_client_update_cid_sid();
    EXPECT_EQ(r->cur_sid, 3);
    EXPECT_FALSE(r->completed);
    uint8_t *last = mn_api_sa_meta_manager_get_pbm(r, 1, 3);
    for (int p = 0; p < 10; ++p) mn_client_write_to_bitmap(last, p);
    mn_client_update_cid_sid();
    EXPECT_FALSE(r->completed);  // PID 10 is still missing
    mn_client_write_to_bitmap(last, 10);
    mn_client_update_cid_sid();
    EXPECT_TRUE(r->completed);
    EXPECT_EQ(r->fd, -1);  // the file was closed complete
    EXPECT_EQ(mn_client_do_i_complete("t", kApp, 1, 3), 1);
}

TEST_F(Transfer, SchedulingGoesRoundRobinOverIncompleteRecords) {
    Geometry a{0, 0, 0, 2, 10, 100}, b{1, 1, 0, 2, 10, 100}, c{2, 2, 0, 2, 10, 100};
    ASSERT_EQ(addCode(addMeta(kApp, 2, 41, path("a"), a)), 0);
    ASSERT_EQ(addCode(addMeta(kApp, 2, 42, path("b"), b)), 0);
    ASSERT_EQ(addCode(addMeta(kApp, 2, 43, path("c"), c)), 0);
    // The record at index 1 is complete, so the turn passes from 0 to 2 and then back round to 0.
    record(42, kApp)->completed = 1;
    int order[] = {2, 0, 2, 0};
    mc.meta_cur_index = 0;
    for (int expected : order) {
        mn_client_schedule_multiple_download();
        EXPECT_EQ(mc.meta_cur_index, expected);
    }
}

// ---- negotiation and the state machine ----

TEST_F(Transfer, ExpiryHandlerInEveryStatus) {
    // An expiry while waiting or transferring gives the session up and sets the idle timer of 100
    // ms; the two statuses at the end of the table stay as they are with the timer off.
    // MN_FSM_INIT has its own test next, since its expiry can send a request.
    struct Case {
        int status;
        int after;
        long timer_usec;  // -1: off
    } cases[] = {
        {MN_FSM_WAIT_IDLS_ACK, MN_FSM_INIT, 100000}, {MN_FSM_WAIT_P2P_DATA, MN_FSM_INIT, 100000},
        {MN_FSM_P2P_RECV, MN_FSM_INIT, 100000},      {MN_FSM_P2P_SEND, MN_FSM_INIT, 100000},
        {MN_FSM_P2P_SEND_FIN, MN_FSM_INIT, 100000},  {MN_FSM_IDLS_EXPIRE, MN_FSM_IDLS_EXPIRE, -1},
        {MN_FSM_NOT_ASSOC, MN_FSM_NOT_ASSOC, -1},
    };
    for (const Case &c : cases) {
        mc.fsm_status = c.status;
        // Armed with 5 microseconds, so a reading of 100000 or an idle timer afterwards must be
        // the handler's doing.
        mn_client_timer_on("t", 0, 5);
        mn_client_handle_fsm(0);
        EXPECT_EQ(mc.fsm_status, c.after) << status_name[c.status];
        EXPECT_EQ(mc.fsm_timer_on ? mc.fsm_timer_usec : -1, c.timer_usec) << status_name[c.status];
    }
}

TEST_F(Transfer, IdleExpiryAsksOnlyWhenDataIsStaleAndByeFreezesStatus6) {
    int peer = udpBind(kPeer, IDLS_PORT);
    ASSERT_EQ(addCode(addMeta(kApp, 2, 50, path("fresh"), Geometry{})), 0);
    mc.fsm_status = MN_FSM_INIT;
    // New data has just come in, so the expiry sends nothing and only sets the timer again. With
    // the time at 0 below, the data counts as stale and the request goes out.
    mc.t_last_new_data = mn_client_now();
    mn_client_handle_fsm(0);
    EXPECT_FALSE(udpRecv(peer, 100).has_value());
    EXPECT_EQ(mc.fsm_timer_usec, 100000);
    mc.t_last_new_data = 0;
    mn_client_handle_fsm(0);
    auto req = udpRecv(peer, 1000);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->size(), 40u);
    EXPECT_EQ((*req)[0], 2);
    EXPECT_EQ((*req)[3], 0);  // kind 0: the chunk's segment bitmap
    close(peer);

    mc.fsm_status = MN_FSM_NOT_ASSOC;
    // While this flag is set, MN_FSM_NOT_ASSOC cannot be left through mn_client_set_fsm_status. It
    // is a global outside mc, so the test clears it itself.
    meshon_rx_bye_from_go = 1;
    mn_client_set_fsm_status("t", MN_FSM_INIT);
    EXPECT_EQ(mc.fsm_status, MN_FSM_NOT_ASSOC);
    meshon_rx_bye_from_go = 0;
    mn_client_set_fsm_status("t", MN_FSM_INIT);
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
}

TEST_F(Transfer, StreamingReadPositionChoosesTheRequestedSegment) {
    Geometry g{0, 0, 0, 5, 10, 100};
    ASSERT_EQ(addCode(addMeta(kApp, 2, 60, path("live"), g, 1)), 0);
    mn_sa_meta *r = record(60, kApp);
    int peer = udpBind(kPeer, IDLS_PORT);
    struct Case {
        bool interface_on;
        int read_sid;
        int complete_up_to;  // segments 0 .. this - 1 are complete
        int wanted;
        bool stays_on;
    } cases[] = {
        {false, 3, 0, 0, false},  // the interface is off: the current segment
        {true, 3, 0, 3, true},    // the read position
        {true, 1, 3, 3, true},    // moved past complete segments
        {true, 5, 0, 5, true},    // the last segment with a packet missing
    };
    for (const Case &c : cases) {
        // The cases share one record, so the segment bits, the position and the times are set anew
        // for each. Otherwise a segment left complete by one case would move the choice in the
        // next.
        memset(r->local_cbm[0], 0, 25);
        for (int s = 0; s < c.complete_up_to; ++s) mn_client_write_to_bitmap(r->local_cbm[0], s);
        r->cur_sid = 0;
        r->player_started = 1;
        r->stream_read_flag = 1;
        r->stream_read_cid = 0;
        r->stream_read_sid = c.read_sid;
        mc.http_stream_on = c.interface_on ? 1 : 0;
        mc.meta_cur_index = 0;
        // Zero makes both the last request and the last data old, so the expiry asks again at once
        // instead of waiting.
        mc.t_last_req_sent = mc.t_last_new_data = 0;
        mc.fsm_status = MN_FSM_INIT;
        mn_client_handle_fsm(0);
        // The measurement step after the expiry tells the holder of the streaming position
        // (137) too; the request is the other datagram.
        auto req = udpRecv(peer, 1000);
        while (req.has_value() && (*req)[0] == MN_REQ_ECHO) req = udpRecv(peer, 1000);
        ASSERT_TRUE(req.has_value());
        EXPECT_EQ((*req)[4], c.wanted) << c.read_sid;
        EXPECT_EQ(mc.http_stream_on != 0, c.stays_on) << c.read_sid;
    }
    close(peer);
}

TEST_F(Transfer, ResponseHandlerTakesAResponseOnlyWhileIdle) {
    ASSERT_EQ(addCode(addMeta(kApp, 2, 6, path("r"), Geometry{})), 0);
    int holder = udpBind(kPeer, IDLS_PORT);
    // The fields the handler needs here are the type in byte 0, the tag in bytes 1 and 2 with the
    // high byte first, and the responder's own address from byte 8.
    Bytes resp(50, 0);
    resp[0] = 6;
    resp[1] = kApp >> 8;
    resp[2] = kApp & 0xFF;
    uint32_t from_peer = ip(kPeer);
    memcpy(resp.data() + 8, &from_peer, 4);
    for (int status = 0; status < 8; ++status) {
        mc.fsm_status = status;
        // Set again in each round so that only the status decides whether the response is taken.
        mc.last_req_dest = from_peer;
        mn_client_recv_pkt_idls_resp(resp.data(), 50, 0, from_peer);
        // Where an ack is due the wait is long, so that a slow machine does not fail the test;
        // where none may come, 50 ms keeps the loop short.
        bool acked = udpRecv(holder, status == 0 ? 1000 : 50).has_value();
        EXPECT_EQ(acked, status == 0) << status_name[status];
        EXPECT_EQ(mc.fsm_status, status == 0 ? MN_FSM_WAIT_P2P_DATA : status)
            << status_name[status];
    }
    close(holder);
}

TEST_F(Transfer, AckHandlerInEveryStatus) {
    const Bytes ack = {7, 4, 0xD2, 0x7B, 0, 0, 4, 0xD2, 1, 0, 0, 0, 0, 0, 13};
    mc.req_info.peer_ip = ip(kPeer);
    // Only a sender waiting for the ack starts to send. An ack that finds the engine idle or
    // waiting for data has come too late and is counted; one that arrives during sending changes
    // neither the status nor the count.
    struct Case {
        int status;
        int after;
        uint32_t late;
    } cases[] = {
        {MN_FSM_P2P_SEND, MN_FSM_P2P_SEND, 0},
        {MN_FSM_P2P_SEND_FIN, MN_FSM_P2P_SEND_FIN, 0},
        {MN_FSM_INIT, MN_FSM_INIT, 1},
        {MN_FSM_WAIT_P2P_DATA, MN_FSM_WAIT_P2P_DATA, 1},
        {MN_FSM_WAIT_IDLS_ACK, MN_FSM_P2P_SEND, 0},
    };
    for (const Case &c : cases) {
        mc.fsm_status = c.status;
        mc.late_ack_total = 0;
        mc.t_last_idls_req = mn_client_now();
        mn_client_recv_pkt_idls_ack(ack.data(), 15, ip(kPeer));
        EXPECT_EQ(mc.fsm_status, c.after) << status_name[c.status];
        EXPECT_EQ(mc.late_ack_total, c.late) << status_name[c.status];
    }
    // Too little time left: back to idle, no session.
    mc.fsm_status = MN_FSM_WAIT_IDLS_ACK;
    // The ack arrives 0.27 s after the request, when what is left of the time is too short to
    // start sending.
    mc.t_last_idls_req = mn_client_now() - 0.27;
    mn_client_recv_pkt_idls_ack(ack.data(), 15, ip(kPeer));
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
    // From a third host, or shorter than its layout: nothing.
    mc.fsm_status = MN_FSM_WAIT_IDLS_ACK;
    mc.t_last_idls_req = mn_client_now();
    mn_client_recv_pkt_idls_ack(ack.data(), 15, ip(kThird));
    mn_client_recv_pkt_idls_ack(ack.data(), 14, ip(kPeer));
    EXPECT_EQ(mc.fsm_status, MN_FSM_WAIT_IDLS_ACK);
}

// The content has segments 0 to 2 of chunk 0. Byte 4 of the request names the segment, and the
// steps differ in that byte, the length or the sender, so each refusal has one cause.
TEST_F(Transfer, DataRequestsAreAnsweredOnlyForWholeSegmentsAndTheirRequesters) {
    Geometry g;
    makeFile("send.bin", g.total());
    ASSERT_EQ(addCode(addMeta(kApp, 1, 1, path("send.bin"), g)), 0);
    int peer = udpBind(kPeer, IDLS_PORT);
    Bytes req(40, 0);
    req[0] = 1;
    req[1] = kApp >> 8;
    req[2] = kApp & 0xFF;
    req[3] = 1;
    req[4] = 5;  // a segment the content lacks
    mc.fsm_status = MN_FSM_INIT;
    mn_client_recv_pkt_req(req.data(), 40, ip(kPeer));
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
    EXPECT_EQ(mc.fsm_timer_usec, 1000);
    // The refusal above armed the timer. It is turned off so that the next check can show that the
    // request for segment 200 does not arm it.
    mn_client_timer_off("t");
    req[4] = 200;  // outside every bitmap: dropped without a trace
    mn_client_recv_pkt_req(req.data(), 40, ip(kPeer));
    EXPECT_EQ(mc.fsm_timer_on, 0);
    req[4] = 2;
    // Segment 2 exists, so only the missing last byte can be the reason for the silence. The full
    // 40 bytes right after it are answered.
    mn_client_recv_pkt_req(req.data(), 39, ip(kPeer));  // shorter than its layout
    EXPECT_FALSE(udpRecv(peer, 50).has_value());
    mn_client_recv_pkt_req(req.data(), 40, ip(kPeer));
    auto resp = udpRecv(peer, 1000);
    ASSERT_TRUE(resp.has_value());
    ASSERT_EQ(resp->size(), 50u);
    EXPECT_EQ((*resp)[0], 5);
    EXPECT_EQ((*resp)[18], 1);  // the first response carries sequence 1
    EXPECT_EQ(mc.fsm_status, MN_FSM_WAIT_IDLS_ACK);
    EXPECT_EQ(mc.req_info.peer_ip, ip(kPeer));
    // An iDLS request naming another requester than its sender is not taken.
    mc.fsm_status = MN_FSM_INIT;
    Bytes idls(44, 0);
    mn_client_construct_pkt_idls_req(3, idls.data(), kApp, 0, 2, ip(kPeer), req.data() + 9,
                                     nullptr);
    mn_client_recv_pkt_idls_req(idls.data(), 44, ip(kThird));
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
    mn_client_recv_pkt_idls_req(idls.data(), 44, ip(kPeer));
    EXPECT_EQ(mc.fsm_status, MN_FSM_WAIT_IDLS_ACK);
    close(peer);
}

// A response counts when its sender is the host that was asked and the address inside it is the
// sender's own. Each refused response breaks one of these rules or the length, and the status must
// stay idle.
TEST_F(Transfer, ResponsesCountOnlyFromTheAskedHostAndItsOwnAddress) {
    ASSERT_EQ(addCode(addMeta(kApp, 2, 6, path("r"), Geometry{})), 0);
    int holder = udpBind(kPeer, IDLS_PORT);
    Bytes resp(50, 0);
    resp[0] = 6;
    resp[1] = kApp >> 8;
    resp[2] = kApp & 0xFF;
    uint32_t from_peer = ip(kPeer), from_third = ip(kThird);
    mc.last_req_dest = from_peer;
    memcpy(resp.data() + 8, &from_third, 4);
    mn_client_recv_pkt_idls_resp(resp.data(), 50, 0, from_third);  // not asked
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
    mn_client_recv_pkt_idls_resp(resp.data(), 50, 0, from_peer);  // names another host
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
    memcpy(resp.data() + 8, &from_peer, 4);
    mn_client_recv_pkt_idls_resp(resp.data(), 49, 0, from_peer);  // short
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
    // The refused responses carried 0 here. The ack repeats this byte at its own byte 8, so the 9
    // expected there shows that no earlier response was acknowledged.
    resp[18] = 9;
    mn_client_recv_pkt_idls_resp(resp.data(), 50, 0, from_peer);
    EXPECT_EQ(mc.fsm_status, MN_FSM_WAIT_P2P_DATA);
    auto ack = udpRecv(holder, 1000);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(*ack, (Bytes{8, 4, 0xD2, 0x7B, 0, 0, 4, 0xD2, 9, 0, 0, 0, 0, 0, 0}));
    close(holder);
}

TEST_F(Transfer, DiskCheckAtTheSegmentSizeWarnsOnce) {
    ASSERT_EQ(addCode(addMeta(kApp, 2, 6, path("r"), Geometry{})), 0);
    mn_sa_meta *r = record(6, kApp);
    // One segment is 200 * 1416 = 283200 bytes, and the free space has to be larger than that:
    // equal counts as full. The fourth step shows that the full state ends once there is room
    // again.
    struct {
        uint64_t free;
        int full;
    } steps[] = {{283201, 0}, {283200, 1}, {100, 1}, {283201, 0}, {0, 1}};
    for (auto s : steps) {
        g_freeBytes = s.free;
        EXPECT_EQ(mn_client_check_disk_full_and_notify(r), s.full) << s.free;
    }
    // Through the response handler: warning 20 to the application, once while the disk is full.
    g_freeBytes = 1000;
    // The last step above ended with a full disk. The flag is cleared so that the handler meets
    // the shortage as a new one and warns.
    r->disk_full = 0;
    mc.last_req_dest = 0;
    Bytes resp(50, 0);
    resp[0] = 6;
    resp[1] = kApp >> 8;
    resp[2] = kApp & 0xFF;
    uint32_t from_peer = ip(kPeer);
    memcpy(resp.data() + 8, &from_peer, 4);
    for (int i = 0; i < 2; ++i) mn_client_recv_pkt_idls_resp(resp.data(), 50, 0, from_peer);
    int seen = 0;
    for (const Bytes &d : g_delivered)
        if (d[0] == 151 && d[6] == 20) ++seen;
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);  // not taken while full
    // An application that has gone while its content stays: full, a warning, no error exit.
    mn_api_app_reg_manager_del_by_apptag(kApp);
    r->disk_full = 0;
    EXPECT_EQ(mn_client_check_disk_full_and_notify(r), 1);
    EXPECT_FALSE(mn_client_is_exiting());
}

// ---- data packets ----

TEST_F(Transfer, DataPacketsAreCheckedBeforeAnythingIsWritten) {
    // Each case departs from a valid packet in one respect. The file must still be empty and no
    // bytes counted afterwards, which shows that the checks come before the write.
    Geometry g;
    ASSERT_EQ(addCode(addMeta(kApp, 2, 6, path("r"), g)), 0);
    session(ip(kPeer));
    // A data packet has 1426 bytes: a head of 10 and a payload of 1416. The short cases are cut
    // from this one.
    Bytes good = dataPacket(11, kApp, 0, 0, 0, 0, 0x11);
    struct Case {
        const char *what;
        Bytes packet;
        const char *from;
        int result;
    } cases[] = {
        {"5-byte type 11", Bytes(good.begin(), good.begin() + 5), kPeer, 0},
        {"1425-byte type 11", Bytes(good.begin(), good.end() - 1), kPeer, 0},
        {"type 13 head", Bytes{13, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kPeer, 1},
        {"type 13 with payload", Bytes(11, 13), kPeer, 0},
        {"a control type", Bytes(1426, 5), kPeer, 0},
        {"from a third host", good, kThird, 0},
        {"SID 200", dataPacket(11, kApp, 0, 200, 0, 0, 1), kPeer, 0},
        {"PID 200", dataPacket(11, kApp, 0, 0, 200, 0, 1), kPeer, 0},
        {"SID beyond SID last", dataPacket(11, kApp, 0, 3, 0, 0, 1), kPeer, 0},
        {"PID beyond PID last", dataPacket(11, kApp, 0, 2, 11, 0, 1), kPeer, 0},
        {"another chunk", dataPacket(11, kApp, 1, 0, 0, 0, 1), kPeer, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(feed(c.packet, c.from), c.result) << c.what;
    EXPECT_EQ(tavi::test::slurp(path("r").c_str()).size(), 0u);
    EXPECT_EQ(record(6, kApp)->progress.moved, 0u);

    // A fin packet twice: the second changes nothing.
    int holder = udpBind(kPeer, IDLS_PORT);
    // The fin mark asks for an answer although most of segment 0 is missing. The packet is new the
    // first time, so it is counted and answered; the repeat must neither raise the byte count nor
    // send a second answer.
    Bytes fin = dataPacket(11, kApp, 0, 0, 7, 1, 0x22);
    EXPECT_EQ(feed(fin), 0);
    auto ack = udpRecv(holder, 1000);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ((*ack)[0], 15);
    EXPECT_EQ((*ack)[3], 199);
    uint64_t moved = record(6, kApp)->progress.moved;
    EXPECT_EQ(moved, 1416u);
    EXPECT_EQ(feed(fin), 0);
    EXPECT_FALSE(udpRecv(holder, 100).has_value());
    EXPECT_EQ(record(6, kApp)->progress.moved, moved);
    close(holder);
}

TEST_F(Transfer, TheLastPacketWritesEpsizeBytesAndCompletesTheContent) {
    // The last packet holds only 100 bytes of content, so the file must end at 1516 bytes and not
    // at 2832, where a full payload would take it.
    Geometry tiny{0, 0, 0, 0, 1, 100};  // two packets: 1416 + 100
    ASSERT_EQ(addCode(addMeta(kApp, 2, 6, path("tiny"), tiny)), 0);
    session(ip(kPeer));
    int holder = udpBind(kPeer, IDLS_PORT);
    EXPECT_EQ(feed(dataPacket(11, kApp, 0, 0, 0, 0, 0x33)), 0);
    EXPECT_EQ(feed(dataPacket(11, kApp, 0, 0, 1, 1, 0x44)), 1);  // complete
    std::string file = tavi::test::slurp(path("tiny").c_str());
    EXPECT_EQ(file, std::string(1416, '\x33') + std::string(100, '\x44'));
    mn_sa_meta *r = record(6, kApp);
    EXPECT_EQ(r->progress.moved, tiny.total());
    // The only segment is complete with two packets, because the content's last PID is 1. Its bit
    // is set although the other 198 packet bits never will be.
    EXPECT_EQ(r->local_cbm[0][0], 0x80);
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
    mc.meta_cur_index = 0;
    mn_client_update_cid_sid();
    EXPECT_TRUE(r->completed);
    close(holder);
}

TEST_F(Transfer, TcpDataConnectionFillsTheContent) {
    Geometry tiny{0, 0, 0, 0, 1, 100};
    // Both packets go into one stream, so the receiver has to find the packet boundary itself,
    // 1426 bytes in.
    Bytes both = dataPacket(12, kApp, 0, 0, 0, 0, 0x33);
    Bytes second = dataPacket(12, kApp, 0, 0, 1, 1, 0x44);
    both.insert(both.end(), second.begin(), second.end());
    struct Case {
        const char *what;
        Bytes stream;
        const char *from;
        std::string file;
        bool complete;
    } cases[] = {
        {"both packets", both, kPeer, std::string(1416, '\x33') + std::string(100, '\x44'), true},
        {"cut after the first", Bytes(both.begin(), both.begin() + 1426 + 700), kPeer,
         std::string(1416, '\x33'), false},
        {"from a host outside the session", both, kThird, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(addCode(addMeta(kApp, 2, 6, path("tiny"), tiny)), 0);
        session(ip(kPeer));
        int holder = udpBind(kPeer, IDLS_PORT);
        meshon_test::runTcpConnection(c.stream, ip(c.from));
        std::string file = tavi::test::slurp(path("tiny").c_str());
        // Compares only the expected start of the file. The case cut after 700 bytes of the second
        // packet leaves open what follows the first packet, but the content must not count as
        // complete.
        EXPECT_EQ(file.substr(0, c.file.size()), c.file);
        if (c.file.empty()) {
            EXPECT_EQ(file.find_first_not_of('\0'), std::string::npos);
        }
        mn_sa_meta *r = record(6, kApp);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->local_cbm[0][0] == 0x80, c.complete);
        // The connection's node is gone and the receive status is left.
        EXPECT_EQ(r->tcp_socks, nullptr);
        EXPECT_NE(mc.fsm_status, MN_FSM_P2P_RECV);
        close(holder);
        TearDown();  // each case starts from a fresh engine
        SetUp();
    }
}

// A completion found on the packet path or by the idle request cycle is reported to the
// application from under the record list. An application request holds the application list and
// then takes the record list; with the application list held elsewhere, neither path may sit on
// the record list waiting for it (the two threads would wait on each other for ever).
TEST_F(Transfer, CompletionReportsTakeTheApplicationListBeforeTheRecordList) {
    // Both contents end in chunk and segment positions that the case can fill by hand. The lambdas
    // hold them by reference, which is fine because they run only inside this test.
    Geometry tiny{0, 0, 0, 0, 1, 100};  // two packets
    Geometry two{0, 1, 0, 3, 10, 100};
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::function<void()> complete;
    } cases[] = {
        {"the last data packet",
         [&] {
             ASSERT_EQ(addCode(addMeta(kApp, 2, 6, path("tiny"), tiny)), 0);
             session(ip(kPeer));
             EXPECT_EQ(feed(dataPacket(11, kApp, 0, 0, 0, 0, 0x33)), 0);
         },
         [&] { EXPECT_EQ(feed(dataPacket(11, kApp, 0, 0, 1, 1, 0x44)), 1); }},
        {"the idle request cycle",
         [&] {
             // Sets every bit the content needs without letting the engine look, so that the idle
             // cycle is the first to find it complete.
             ASSERT_EQ(addCode(addMeta(kApp, 2, 6, path("two"), two)), 0);
             mn_sa_meta *r = record(6, kApp);
             memset(r->local_cbm[0], 0xFF, 25);
             for (int s = 0; s < 3; ++s) mn_client_write_to_bitmap(r->local_cbm[1], s);
             uint8_t *last = mn_api_sa_meta_manager_get_pbm(r, 1, 3);
             for (int p = 0; p <= 10; ++p) mn_client_write_to_bitmap(last, p);
             mc.meta_cur_index = 0;
             mc.fsm_status = MN_FSM_INIT;
             mc.t_last_new_data = mc.t_last_req_sent = 0;
         },
         [&] { mn_client_handle_fsm(0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int holder = udpBind(kPeer, IDLS_PORT);
        c.prepare();
        // This thread now holds the application list and asks for the record list below, the same
        // order as an application request.
        mn_api_app_reg_lock();  // an application request under way
        std::thread completing([&] { c.complete(); });
        // Gives the other thread time to reach the point where it reports the completion and has
        // to wait for the application list.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // pthread_mutex_timedlock takes a point in time on the real-time clock, not a duration.
        // With a plain lock, a wrong lock order would hang the test for ever; here it fails after
        // 3 seconds.
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 3;
        int locked = pthread_mutex_timedlock(&mc.meta_list_lock, &until);
        EXPECT_EQ(locked, 0) << "the record list is held while the application list is awaited";
        // Only after a successful lock, since a thread may not unlock a mutex it does not hold.
        if (locked == 0) pthread_mutex_unlock(&mc.meta_list_lock);
        // Must come before the join: the other thread may be waiting for this lock and could not
        // finish otherwise.
        mn_api_app_reg_unlock();
        completing.join();
        mn_sa_meta *r = record(6, kApp);
        ASSERT_NE(r, nullptr);
        // Either flag will do, as both show that the completion was found; this test is about the
        // locks and not about how far the report has got.
        EXPECT_TRUE(r->completed || r->completion_report);
        close(holder);
        // Both cases use content 6, so the engine is built anew between them, and r must not be
        // used after this. The SetUp that follows leaves a live engine for the TearDown that
        // GoogleTest runs at the end.
        TearDown();
        SetUp();
    }
}

}  // namespace
