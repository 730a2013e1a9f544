// Transfers through the real JVM: the fixture's content natives and their replies byte for byte,
// and a scripted UDP engine at 127.0.0.2 (control port 11000, data port 11001, bound beside the
// engine's wildcard sockets) that answers the engine's requests and requests from it in turn. A
// third host, 127.0.0.3, tries what only the session's peer may do. Each suite starts the engine
// once and is its own test entry. The JVM loads the engine library that this program links, and the
// scripted peer is put into the engine's neighbour list under its device id.
#include <android/log.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_util.h"
#include "tests/wifidirect/engine/meshon_jvm.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_progress.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_qos_http.h"

namespace {

using namespace tavi::test::meshon;

constexpr uint32_t kCtid = 0x0A0B0C0D;
constexpr const char *kPeer = "127.0.0.2", *kThird = "127.0.0.3";
const Geometry kGeometry;  // 580660 bytes: SID 0 to 2, PID last 10, EPSIZE 100

std::mutex g_linesLock;
std::vector<std::string> g_lines;
std::vector<double> g_lineTimes;  // seconds on the steady clock, per line
double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
void sink(int, const char *, const char *text, void *) {
    std::lock_guard<std::mutex> hold(g_linesLock);
    g_lines.emplace_back(text);
    g_lineTimes.push_back(steadyNow());
}
size_t countLogged(const std::string &text) {
    std::lock_guard<std::mutex> hold(g_linesLock);
    size_t n = 0;
    for (const std::string &l : g_lines)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}
// Until the text has been logged more than `seen` times.
bool waitLoggedMore(const std::string &text, size_t seen, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (countLogged(text) <= seen) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
bool logged(const std::string &text) {
    std::lock_guard<std::mutex> hold(g_linesLock);
    for (const std::string &l : g_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}
// On a failure, the engine's log lines so far: they show what the engine was doing.
void dumpLogIfFailed() {
    if (!::testing::Test::HasFailure()) return;
    std::lock_guard<std::mutex> hold(g_linesLock);
    for (size_t i = 0; i < g_lines.size(); ++i)
        fprintf(stderr, "log %.3f| %s", g_lineTimes[i], g_lines[i].c_str());
}
struct DumpLogOnFailure {
    ~DumpLogOnFailure() { dumpLogIfFailed(); }
};
bool waitLogged(const std::string &text, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!logged(text)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string source() {
    std::string s(kGeometry.total(), '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + i / 1416) & 0xFF);
    return s;
}

Bytes reply(uint8_t type, uint8_t ueatid, uint8_t code) {
    return {type, ueatid, static_cast<uint8_t>(kTag >> 8), static_cast<uint8_t>(kTag), 0, 3, code,
            0,    0};
}

uint32_t addr(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The scripted peer engine.
struct Peer {
    int ctrl = udpBind(kPeer, 11000);
    int data = udpBind(kPeer, 11001);
    int third = udpBind(kThird, 0);
    ~Peer() {
        close(ctrl);
        close(data);
        close(third);
    }
    // The next control message of the type, skipping the others (repeated requests); the wait is
    // generous, since a loaded machine may run the engine late.
    std::optional<Bytes> next(uint8_t type, int timeout_ms = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            auto m = udpRecv(ctrl, 50);
            if (m && !m->empty() && (*m)[0] == type) return m;
        }
        return std::nullopt;
    }
    void drain() {
        while (udpRecv(ctrl, 30)) {
        }
    }
    Bytes response(uint8_t type, uint8_t sid, uint8_t seq, const char *holder = kPeer) {
        Bytes r(50, 0);
        r[0] = type;
        r[1] = kTag >> 8;
        r[2] = kTag & 0xFF;
        r[3] = sid;
        uint32_t a = addr(holder);
        memcpy(r.data() + 8, &a, 4);
        for (int i = 0; i < 6; ++i) r[12 + i] = static_cast<uint8_t>(0x20 + i);
        r[18] = seq;
        for (int i = 0; i < 5; ++i) r[19 + i] = static_cast<uint8_t>(0x30 + i);
        r[24] = 13;
        return r;
    }
    // The packets of one segment, PIDs 0 to count - 1 but those skipped, the last flagged fin.
    void sendSegment(const std::string &file, uint8_t sid, int count, std::set<int> skip = {},
                     int fd = -1) {
        std::vector<int> pids;
        for (int p = 0; p < count; ++p)
            if (!skip.count(p)) pids.push_back(p);
        for (size_t i = 0; i < pids.size(); ++i) {
            int pid = pids[i];
            Bytes p = dataPacket(11, kTag, 0, sid, static_cast<uint8_t>(pid),
                                 i + 1 == pids.size() ? 1 : 0, 0);
            size_t at = (size_t{sid} * 200 + static_cast<size_t>(pid)) * 1416;
            size_t n = std::min<size_t>(1416, file.size() - at);
            memcpy(p.data() + 10, file.data() + at, n);
            udpSend(fd < 0 ? data : fd, "127.0.0.1", 11001, p);
            if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// The engine with one application (its options and their count as registered) and the scripted
// peer as a neighbour of it.
void startWithApplication(const std::string &options = "", int option_count = 0) {
    tavi_log_set_sink(sink, nullptr);
    startEngine("meshon");
    auto reg = callNative("AppReg", registration(1, kTag, kPid, options, option_count));
    ASSERT_TRUE(reg.has_value());
    ASSERT_EQ((*reg)[6], 0);
    mn_neighbor_node peer{};
    peer.apptag = kTag;
    inet_pton(AF_INET, kPeer, &peer.ip);
    for (int i = 0; i < 16; ++i) peer.uid[i] = static_cast<uint8_t>(0xA0 + i);
    peer.mac[0] = 0x02;
    peer.mac[5] = 0x02;
    pthread_mutex_lock(&mc.nbr_lock);
    peer.last_rx = mn_client_now();
    mn_api_neighbor_manager_add(&peer);
    pthread_mutex_unlock(&mc.nbr_lock);
}

void immediateRequest() {
    auto r = callNative("ConnectedAP", head(158, 3, kTag, {}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (Bytes{159, 3, 0x12, 0x34, 0, 1, 0}));
}

// ---- receiving ----

TEST(Receive, ContentRepliesAndAFullDownload) {
    DumpLogOnFailure dump;
    startWithApplication();
    Peer peer;
    const std::string file = source();
    const std::string target = tmpPath("received.bin");
    // Content replies: one per request, the last reply being the native's result.
    EXPECT_EQ(callNative("AddMeta", addMeta(kTag, 2, kCtid, target, kGeometry, 0, 0x10)),
              reply(121, 1, 181));
    EXPECT_EQ(callNative("AddMeta", addMeta(kTag, 2, kCtid, target, kGeometry)), reply(121, 1, 0));
    EXPECT_EQ(callNative("AddMeta", addMeta(kTag, 2, kCtid, target, kGeometry)),
              reply(121, 1, 108));
    EXPECT_EQ(callNative("DelMeta", control(122, kTag, 0, 99)), reply(123, 2, 107));
    EXPECT_EQ(callNative("CancelMeta", head(128, 2, kTag, Bytes(3, 0))), reply(129, 2, 105));

    ASSERT_FALSE(logged("-> MESHON_INIT"));
    immediateRequest();
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitLogged("MESHON_NOT_ASSOC -> MESHON_INIT", 1000));
    auto req = peer.next(2, 1000);
    ASSERT_TRUE(req.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(400));
    ASSERT_EQ(req->size(), 40u);
    EXPECT_EQ((*req)[3], 0);  // kind 0
    EXPECT_EQ((*req)[4], 0);  // SID 0
    EXPECT_EQ(Bytes(req->begin() + 15, req->end()), Bytes(25, 0));

    // A response from a host that was not asked, and data from it, count for nothing.
    udpSend(peer.third, "127.0.0.1", 11000, peer.response(6, 0, 5, kThird));
    EXPECT_FALSE(peer.next(8, 300).has_value());

    udpSend(peer.ctrl, "127.0.0.1", 11000, peer.response(6, 0, 7));
    auto ack = peer.next(8);
    ASSERT_TRUE(ack.has_value());
    ASSERT_EQ(ack->size(), 15u);
    EXPECT_EQ(Bytes(ack->begin() + 1, ack->begin() + 8),
              (Bytes{0x04, 0xD2, 0x7B, 0x00, 0x00, 0x04, 0xD2}));
    EXPECT_EQ(Bytes(ack->begin() + 8, ack->begin() + 14), (Bytes{7, 0x30, 0x31, 0x32, 0x33, 0x34}));
    peer.sendSegment(file, 0, 200, {}, peer.third);  // from the third host: not written
    peer.sendSegment(file, 0, 200, {17});
    auto fin = peer.next(15);
    ASSERT_TRUE(fin.has_value());
    EXPECT_EQ((*fin)[3], 1);  // one packet missing
    auto again = peer.next(2);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)[3], 1);  // kind 1: the packet bitmap
    Bytes expected(25, 0xFF);
    expected[17 / 8] = static_cast<uint8_t>(~(0x80 >> (17 % 8)));
    EXPECT_EQ(Bytes(again->begin() + 15, again->end()), expected);

    udpSend(peer.ctrl, "127.0.0.1", 11000, peer.response(6, 0, 8));
    ASSERT_TRUE(peer.next(8).has_value());
    peer.sendSegment(file, 0, 18,
                     std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    fin = peer.next(15);
    ASSERT_TRUE(fin.has_value());
    EXPECT_EQ((*fin)[3], 0);

    // SID 1, its fin packet twice: the second changes nothing.
    req = peer.next(2);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ((*req)[4], 1);
    udpSend(peer.ctrl, "127.0.0.1", 11000, peer.response(6, 1, 9));
    ASSERT_TRUE(peer.next(8).has_value());
    peer.sendSegment(file, 1, 200);
    ASSERT_TRUE(peer.next(15).has_value());
    Bytes last = dataPacket(11, kTag, 0, 1, 199, 1, 0);
    memcpy(last.data() + 10, file.data() + (200 + 199) * 1416, 1416);
    udpSend(peer.data, "127.0.0.1", 11001, last);
    EXPECT_FALSE(peer.next(15, 300).has_value());

    // Paused midway: no request for a second; resumed: the first missing segment.
    EXPECT_EQ(callNative("PauseMeta", control(126, kTag, 0, kCtid)), reply(127, 2, 0));
    peer.drain();
    EXPECT_FALSE(peer.next(2, 1000).has_value());
    EXPECT_EQ(callNative("ResumeMeta", control(124, kTag, 0, kCtid)), reply(125, 2, 0));
    req = peer.next(2);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ((*req)[4], 2);
    udpSend(peer.ctrl, "127.0.0.1", 11000, peer.response(6, 2, 10));
    ASSERT_TRUE(peer.next(8).has_value());
    peer.sendSegment(file, 2, 11);
    ASSERT_TRUE(peer.next(15).has_value());

    EXPECT_TRUE(waitLogged("WRITE DONE", 2000));
    EXPECT_EQ(tavi::test::slurp(target.c_str()), file);
    auto progress = callNative("ManualProgress", head(114, 4, kTag, {0, 0x0A, 0x0B, 0x0C, 0x0D}));
    ASSERT_TRUE(progress.has_value());
    ASSERT_EQ(progress->size(), 6u + 66u);
    Bytes entry = {0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 0, 0, 0x08, 0xDC, 0x34, 2};
    EXPECT_EQ(Bytes(progress->begin() + 6, progress->begin() + 20), entry);
    peer.drain();
    EXPECT_FALSE(peer.next(2, 500).has_value());  // complete: no request follows
}

TEST(Receive, StopsCleanly) { stopEngine(11000); }

// ---- sending ----

TEST(Send, ClearPacketsGoOutAndTheAckDataFinEndsTheSession) {
    DumpLogOnFailure dump;
    startWithApplication();
    Peer peer;
    const std::string file = source();
    const std::string path = tmpPath("shared.bin");
    tavi::test::put(path.c_str(), file);
    EXPECT_EQ(callNative("AddMeta", addMeta(kTag, 1, kCtid, path, kGeometry)), reply(121, 1, 0));
    immediateRequest();
    ASSERT_TRUE(waitLogged("-> MESHON_INIT", 1000));

    Bytes req(40, 0);
    req[0] = 1;
    req[1] = kTag >> 8;
    req[2] = kTag & 0xFF;
    req[3] = 1;
    req[4] = 1;  // SID 1
    for (int i = 0; i < 6; ++i) req[9 + i] = static_cast<uint8_t>(0x40 + i);
    memset(req.data() + 15, 0xFF, 25);
    const std::set<int> clear = {0, 5, 100, 190, 199};
    for (int pid : clear) req[15 + pid / 8] &= static_cast<uint8_t>(~(0x80 >> (pid % 8)));
    udpSend(peer.ctrl, "127.0.0.1", 11000, req);
    auto resp = peer.next(5);
    ASSERT_TRUE(resp.has_value());
    ASSERT_EQ(resp->size(), 50u);
    EXPECT_EQ((*resp)[18], 1);  // the first response
    EXPECT_EQ(Bytes(resp->begin() + 25, resp->end()), Bytes(req.begin() + 15, req.end()));

    auto ackOf = [](const Bytes &r) {
        Bytes a = {7, 4, 0xD2, 0x7B, 0, 0, 4, 0xD2};
        a.insert(a.end(), r.begin() + 18, r.begin() + 24);
        a.push_back(13);
        return a;
    };
    // The third host cannot open the session (an accepted ack sends at once).
    udpSend(peer.third, "127.0.0.1", 11000, ackOf(*resp));
    EXPECT_FALSE(udpRecv(peer.data, 300).has_value());
    ASSERT_TRUE(waitLogged("MESHON_WAIT_IDLS_ACK -> MESHON_INIT", 1000));  // the ack wait ran out

    // The holder waits 45 ms for the ack: on a loaded machine the exchange may need another try.
    // The engine takes a request only once it is back at "MESHON_INIT": a try whose ack came
    // late waits for the expiry of that ack wait before the next request.
    const std::string ackWaitOver = "MESHON_WAIT_IDLS_ACK -> MESHON_INIT";
    std::optional<Bytes> first;
    for (uint8_t seq = 2; seq < 5 && !first; ++seq) {
        peer.drain();
        size_t over = countLogged(ackWaitOver);
        udpSend(peer.ctrl, "127.0.0.1", 11000, req);
        resp = peer.next(5);
        ASSERT_TRUE(resp.has_value());
        EXPECT_EQ((*resp)[18], seq);
        udpSend(peer.ctrl, "127.0.0.1", 11000, ackOf(*resp));
        first = udpRecv(peer.data, 500);
        if (!first) {
            ASSERT_TRUE(waitLoggedMore(ackWaitOver, over, 1000));
        }
    }
    ASSERT_TRUE(first.has_value());
    std::multiset<int> got;
    while (got.size() < 6) {
        auto p = got.empty() ? first : udpRecv(peer.data, 1000);
        ASSERT_TRUE(p.has_value()) << got.size() << " packets";
        ASSERT_EQ(p->size(), 1426u);
        EXPECT_EQ((*p)[0], 11);
        EXPECT_EQ((*p)[3], 1);
        int pid = (*p)[4];
        got.insert(pid);
        EXPECT_EQ((*p)[5], pid == 199 ? 1 : 0);
        EXPECT_EQ(std::string(p->begin() + 10, p->end()), file.substr((200 + pid) * 1416, 1416));
    }
    EXPECT_EQ(got, (std::multiset<int>{0, 5, 100, 190, 199, 199}));
    ASSERT_TRUE(waitLogged("MESHON_P2P_SEND -> MESHON_P2P_SEND_FIN", 1000));
    Bytes done(15, 0);
    done[0] = 15;
    udpSend(peer.third, "127.0.0.1", 11000, done);  // not the session's peer
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(logged("MESHON_P2P_SEND_FIN -> MESHON_INIT"));
    udpSend(peer.ctrl, "127.0.0.1", 11000, done);
    EXPECT_TRUE(waitLogged("MESHON_P2P_SEND_FIN -> MESHON_INIT", 1000));

    // A segment the engine lacks: no response.
    req[4] = 5;
    peer.drain();
    udpSend(peer.ctrl, "127.0.0.1", 11000, req);
    EXPECT_FALSE(peer.next(5, 300).has_value());
    tavi_log_set_sink(nullptr, nullptr);
}

TEST(Send, StopsCleanly) { stopEngine(11000); }

// ---- streaming: a content played while it arrives ----

// Six segments: SID 0 to 5, the last of 11 packets.
const Geometry kStream = {0, 0, 0, 5, 10, 100};

// What curl got for one request: its exit code, the answer's head and its body.
struct CurlAnswer {
    int rc = -1;
    std::string head, body;
};

CurlAnswer curl(const std::string &url, const std::string &options = "") {
    static int n = 0;
    const std::string base = tmpPath(("curl" + std::to_string(n++)).c_str());
    const std::string command = "curl -s --max-time 120 -D '" + base + ".head' -o '" + base +
                                ".body' " + options + " '" + url + "'";
    CurlAnswer a;
    const int status = system(command.c_str());
    a.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    a.head = tavi::test::slurp((base + ".head").c_str());
    a.body = tavi::test::slurp((base + ".body").c_str());
    return a;
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A streaming content fed by the scripted peer, segment by segment, with the server on a thread
// of the test: past three segments the application's port is told the URL once; curl then plays
// the content as a player would, and waits where a segment has not arrived yet.
TEST(Stream, StartOfPlayoutAndTheServerAsAPlayerSeesIt) {
    DumpLogOnFailure dump;
    const int appPort = udpBind("127.0.0.1", 0);
    sockaddr_in at{};
    socklen_t len = sizeof at;
    getsockname(appPort, reinterpret_cast<sockaddr *>(&at), &len);
    startWithApplication("-port\t" + std::to_string(ntohs(at.sin_port)), 2);
    mn_client_qos_http_interface_init();
    std::thread server([] { mn_qos_http_streaming_server(); });
    for (int i = 0; i < 3000 && mn_qos_get_port() == 0; ++i) usleep(10000);
    const int port = mn_qos_get_port();
    ASSERT_NE(port, 0);

    Peer peer;
    std::string file(kStream.total(), '\0');
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 7 + i / 999) & 0xFF);
    const std::string target = tmpPath("my clip.mp4");
    EXPECT_EQ(callNative("AddMeta", addMeta(kTag, 2, kCtid + 1, target, kStream, 1)),
              reply(121, 1, 0));
    immediateRequest();
    // Segments 0 to 4 arrive; the last one waits.
    uint8_t seq = 20;
    const auto feed = [&](uint8_t sid) {
        auto req = peer.next(2);
        ASSERT_TRUE(req.has_value()) << "no request for segment " << int(sid);
        ASSERT_EQ((*req)[4], sid);
        udpSend(peer.ctrl, "127.0.0.1", 11000, peer.response(6, sid, seq++));
        ASSERT_TRUE(peer.next(8).has_value());
        peer.sendSegment(file, sid, sid == kStream.sid_last ? kStream.pid_last + 1 : 200);
        ASSERT_TRUE(peer.next(15).has_value());
    };
    for (uint8_t sid = 0; sid < kStream.sid_last; ++sid) {
        feed(sid);
        if (HasFatalFailure()) return;
    }
    auto start = udpRecv(appPort, 30000);
    ASSERT_TRUE(start.has_value()) << "no start of playout";
    ASSERT_EQ((*start)[0], MN_SIG_START_PLAYOUT);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/my+clip.mp4";
    const size_t n = static_cast<size_t>((*start)[6] << 8 | (*start)[7]);
    ASSERT_EQ(std::string(start->begin() + 8, start->begin() + 8 + n), url);

    // A whole GET waits for the missing segment, then gets every byte.
    const std::string android = "-A 'player/1.0 (Linux;Android 4.0.4)'";
    CurlAnswer waited;
    std::atomic<bool> done{false};
    std::thread player([&] {
        waited = curl(url, android);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(done) << "answered before the last segment arrived";
    feed(kStream.sid_last);
    player.join();
    if (HasFatalFailure()) return;
    EXPECT_EQ(waited.rc, 0);
    EXPECT_EQ(waited.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << waited.head;
    EXPECT_TRUE(has(waited.head, "Content-Length: " + std::to_string(file.size()) + "\r\n"))
        << waited.head;
    EXPECT_TRUE(waited.body == file) << "the streamed bytes differ";
    // Only once, whatever the measurement does next.
    EXPECT_FALSE(udpRecv(appPort, 1500).has_value());

    // Without a version in the user agent the answer is one chunk (curl takes the chunk off).
    CurlAnswer chunked = curl(url, "-A 'some player'");
    EXPECT_EQ(chunked.rc, 0);
    EXPECT_TRUE(has(chunked.head, "Transfer-Encoding: chunked\r\n")) << chunked.head;
    EXPECT_FALSE(has(chunked.head, "Content-Length:")) << chunked.head;
    EXPECT_TRUE(chunked.body == file);

    // A range from an offset.
    const uint64_t from = 300001;
    CurlAnswer ranged = curl(url, android + " -H 'Range: bytes=" + std::to_string(from) + "-'");
    EXPECT_EQ(ranged.head.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << ranged.head;
    EXPECT_TRUE(has(ranged.head, "Content-Length: " + std::to_string(file.size() - from)))
        << ranged.head;
    EXPECT_TRUE(has(ranged.head, "Content-Range: " + std::to_string(from) + "-" +
                                     std::to_string(file.size() - 1) + "/" +
                                     std::to_string(file.size())))
        << ranged.head;
    EXPECT_TRUE(ranged.body == file.substr(from));

    // Other methods are refused; an unknown name is closed without an answer.
    for (const char *options : {"-I", "-d x"}) {
        SCOPED_TRACE(options);
        CurlAnswer refused = curl(url, options);
        EXPECT_EQ(refused.head.rfind("HTTP/1.1 501", 0), 0u) << refused.head;
    }
    CurlAnswer unknown = curl("http://127.0.0.1:" + std::to_string(port) + "/other.mp4");
    // curl: an empty reply, or a reset where the request's rest was left unread.
    EXPECT_TRUE(unknown.rc == 52 || unknown.rc == 56) << unknown.rc;
    EXPECT_EQ(unknown.head, "");

    mn_client_qos_http_interface_destroy();
    server.join();
    close(appPort);
}

TEST(Stream, StopsCleanly) { stopEngine(11000); }

}  // namespace
