// The HTTP streaming server on the core, run on a thread of the test against a streaming content
// whose partial file the test writes and whose segments it marks as arrived: whole answers with a
// chunk or a length (by the player's version), ranges, refused methods, unknown names, a segment
// that is waited for, and the loopback-only listening address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/file_util.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_qos_http.h"

namespace {

// A segment is 283200 bytes, which is 200 packets of 1416 bytes, so the size is 571400 bytes and
// the third segment holds only 5000. The short tail makes a server that sends whole segments show
// up as a wrong length.
constexpr uint64_t kSize = 2 * 283200 + 5000;  // two whole segments and part of a third

// The low byte of i * 31 repeats every 256 bytes, and the shifted term changes it every 512.
// Segment starts therefore differ from each other, and a segment served from the wrong offset
// fails the body comparison.
std::string content() {
    std::string s(kSize, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 31) ^ (i >> 9));
    return s;
}

// Sets or clears the arrival bit of segment sid in block 0. Bits run from the high end of each
// byte, so segment 0 is 0x80 and segment 2 is 0x20 of byte 0. The lock is needed because a test
// calls this while the server thread is running.
void mark(mn_sa_meta *r, int sid, bool arrived) {
    pthread_mutex_lock(&mc.meta_list_lock);
    uint8_t bit = static_cast<uint8_t>(0x80 >> (sid % 8));
    if (arrived)
        r->local_cbm[0][sid / 8] |= bit;
    else
        r->local_cbm[0][sid / 8] &= static_cast<uint8_t>(~bit);
    pthread_mutex_unlock(&mc.meta_list_lock);
}

class Http : public ::testing::Test {
  protected:
    void SetUp() override {
        mn_client_reset_ctx();
        dir_ = tavi::test::scratchDir("meshon_http");
        const std::string part = dir_ + "/part0";
        tavi::test::put(part.c_str(), content());
        r_ = static_cast<mn_sa_meta *>(calloc(1, sizeof(mn_sa_meta)));
        // The record is zeroed by calloc, and 0 is a valid descriptor, so every slot must be set
        // to -1 before the real one is opened.
        for (int &fd : r_->partial_fd) fd = -1;
        r_->partial_fd[0] = open(part.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(r_->partial_fd[0], 0);
        r_->fd = -1;
        r_->mode = MN_MODE_RECV;
        r_->svckind = MN_SVC_STREAMING;
        r_->total_size = kSize;
        snprintf(r_->name, sizeof r_->name, "my clip.mp4");
        snprintf(r_->dir, sizeof r_->dir, "%s", dir_.c_str());
        // The file is complete from the start. What counts as received is decided by these bits
        // alone, which lets a test withhold a segment without touching the file.
        for (int s = 0; s < 3; ++s) mark(r_, s, true);
        // The record is complete before it is linked, and it is linked before the server thread
        // starts, so the server cannot see it half filled.
        mc.meta_head = r_;
        mc.meta_count = 1;
        mn_client_qos_http_interface_init();
        server_ = std::thread([] { mn_qos_http_streaming_server(); });
        // The port stays 0 until the server listens, so this waits up to 600 times 10 ms, about
        // six seconds, before the test gives up.
        for (int i = 0; i < 600 && mn_qos_get_port() == 0; ++i) usleep(10000);
        ASSERT_NE(mn_qos_get_port(), 0);
    }
    void TearDown() override {
        __atomic_store_n(&mc.exit_flag, 1, __ATOMIC_RELEASE);
        mn_client_qos_http_interface_destroy();
        // googletest runs TearDown even after a fatal failure in SetUp, when the thread may not
        // have been started; joining it then would throw. The record is unlinked and freed only
        // after the join, when the server can no longer read it.
        if (server_.joinable()) server_.join();
        EXPECT_EQ(mn_qos_get_port(), 0);
        mc.meta_head = nullptr;
        mc.meta_count = 0;
        close(r_->partial_fd[0]);
        free(r_);
    }
    // One request; everything the server sent until it closed the connection.
    std::string ask(const std::string &request) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(mn_qos_get_port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        // MSG_NOSIGNAL turns a connection the server has already closed into an error return
        // instead of a SIGPIPE that would end the test process.
        send(c, request.data(), request.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[65536];
        for (;;) {
            pollfd p{c, POLLIN, 0};
            // The 30 seconds apply to each wait, not to the whole answer. On a timeout the bytes
            // so far are returned, and the caller's comparison fails.
            if (poll(&p, 1, 30000) != 1) break;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        close(c);
        return got;
    }
    // Each line in extra must bring its own CRLF, because the last CRLF added here is the blank
    // line that ends the request head.
    static std::string get(const std::string &extra = "", const char *name = "/my%20clip.mp4") {
        return std::string("GET ") + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    }
    // Keeps the blank line, so the last header still ends in CRLF and can be searched for like the
    // others. The answer must contain that blank line.
    static std::string headOf(const std::string &answer) {
        return answer.substr(0, answer.find("\r\n\r\n") + 4);
    }
    static std::string bodyOf(const std::string &answer) {
        return answer.substr(answer.find("\r\n\r\n") + 4);
    }

    std::string dir_;
    mn_sa_meta *r_ = nullptr;
    std::thread server_;
};

const char kVersionedPlayer[] = "User-Agent: test-player/1.0 (Linux;Android 4.0.4)\r\n";

TEST_F(Http, WholeContentAsOneChunkOrWithItsLength) {
    const std::string all = content();
    // No version: one chunk of the whole size, ended by the empty chunk.
    std::string a = ask(get("User-Agent: some player\r\n"));
    EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(headOf(a).find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_NE(headOf(a).find("Content-Type: video/*\r\n"), std::string::npos);
    char size[32];
    // 571400 is 8b808 in hexadecimal: the chunk size is expected in lower case and without leading
    // zeros.
    snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(kSize));
    // Compared inside EXPECT_TRUE so that a failure does not print over half a megabyte of binary
    // data.
    EXPECT_TRUE(bodyOf(a) == size + all + "\r\n0\r\n\r\n") << "the chunked body differs";
    // A player above the chunked support version gets the length.
    std::string b = ask(get(kVersionedPlayer));
    EXPECT_NE(headOf(b).find("Content-Length: " + std::to_string(kSize) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(bodyOf(b) == all) << "the body differs";
}

TEST_F(Http, RangeFromAnOffset) {
    const std::string all = content();
    // This offset is 16801 bytes into segment 1, which is byte 1225 of its packet 11, so the
    // answer has to start in the middle of a packet. 271399 bytes remain.
    const uint64_t from = 300001;
    std::string a =
        ask(get(std::string(kVersionedPlayer) + "Range: bytes=" + std::to_string(from) + "-\r\n"));
    EXPECT_EQ(a.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u);
    EXPECT_NE(headOf(a).find("Content-Length: " + std::to_string(kSize - from) + "\r\n"),
              std::string::npos);
    // The last position is inclusive, so the expected value is 300001-571399/571400.
    EXPECT_NE(headOf(a).find("Content-Range: " + std::to_string(from) + "-" +
                             std::to_string(kSize - 1) + "/" + std::to_string(kSize) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(bodyOf(a) == all.substr(from)) << "the ranged body differs";
    // A start beyond the content streams it from the start.
    std::string b = ask(get(std::string(kVersionedPlayer) + "Range: bytes=99999999-\r\n"));
    EXPECT_EQ(b.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(bodyOf(b) == all);
}

TEST_F(Http, OtherMethodsAndUnknownNames) {
    for (const char *method : {"HEAD", "POST", "put"}) {
        SCOPED_TRACE(method);
        std::string a = ask(std::string(method) + " /my%20clip.mp4 HTTP/1.1\r\n\r\n");
        EXPECT_EQ(a.rfind("HTTP/1.1 501 Method Not Implemented\r\n", 0), 0u);
    }
    // For an unknown name the server closes the connection without sending a status line, so the
    // answer is empty. A query after a known name is ignored when the name is looked up.
    EXPECT_EQ(ask(get("", "/other.mp4")), "");
    EXPECT_EQ(ask(get("", "/my%20clip.mp4?x=1")).rfind("HTTP/1.1 200 OK", 0), 0u);
    // A request line that fills the whole line buffer is still answered, not overrun.
    EXPECT_EQ(ask("GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n"), "");
}

TEST_F(Http, ASegmentNotYetReceivedIsWaitedFor) {
    mark(r_, 2, false);
    std::string answer;
    std::thread player([&] { answer = ask(get(kVersionedPlayer)); });
    usleep(300000);
    // The answer is assigned only when the connection closes, so this shows that the transfer has
    // not ended. The first two segments may already have been sent.
    EXPECT_TRUE(answer.empty());
    mark(r_, 2, true);
    player.join();
    EXPECT_TRUE(bodyOf(answer) == content());
}

TEST(HttpConf, ListensOnTheLoopbackAddressOnly) {
    // Port 0 lets the system choose a free port, and httpd_conf writes the chosen one back in host
    // byte order.
    uint16_t port = 0;
    int fd = httpd_conf(&port, 1);
    ASSERT_GE(fd, 0);
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len), 0);
    EXPECT_EQ(at.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(at.sin_port), port);
    close(fd);
}

TEST(HttpPositions, PacketSegmentAndBlockOfAnOffset) {
    // Packet numbers count within a segment and segment numbers within a block of 200 segments, or
    // 56640000 bytes. Byte 283200 is thus packet 0 again, and segment 201 of the content is
    // segment 1 of its block.
    EXPECT_EQ(byte_to_pid(1416 * 199 + 5), 199);
    EXPECT_EQ(byte_to_pid(283200), 0);
    EXPECT_EQ(byte_to_sid(283200 * 201ull), 1);
    EXPECT_EQ(byte_to_cid(56640000ull * 3 + 1), 3u);
    uint32_t cid = 0;
    int sid = 199;
    // Stepping past segment 199 carries into the next block, and stepping back from segment 0
    // borrows from it.
    inc_cid_sid(&cid, &sid);
    EXPECT_EQ(cid, 1u);
    EXPECT_EQ(sid, 0);
    dec_cid_sid(&cid, &sid);
    EXPECT_EQ(cid, 0u);
    EXPECT_EQ(sid, 199);
}

}  // namespace
