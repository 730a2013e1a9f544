// The report that one of an application's TCP messages failed (application message 244): the
// 22-byte body built from the failed message's body of any length, and the send that skips the
// wildcard tag, a missing message and an unregistered application; and the send-queue monitor's
// retries against a loopback listener.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/wifidirect/engine/meshon_messages.h"
#include "tests/wifidirect/engine/meshon_registered_app.h"
#include "tests/wifidirect/engine/meshon_udp.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_util.h"

namespace {

using namespace tavi::test::meshon;

// Filled by tap and cleared by the tests before each step whose deliveries they count.
std::vector<Bytes> g_delivered;
// Copies the bytes out, so a record stays valid whatever becomes of the buffer the callback was
// given.
void tap(const uint8_t *m, int n, void *) { g_delivered.emplace_back(m, m + n); }

// Body byte i holds 0x40 + i, so a copy taken from the wrong offset shows up as a wrong value. The
// body starts at byte 6, behind the head.
Bytes failedMessage(size_t body_length) {
    Bytes body(body_length);
    for (size_t i = 0; i < body_length; ++i) body[i] = static_cast<uint8_t>(0x40 + i);
    return head(240, 3, 0x71, body);
}

TEST(TcpMsgReport, BodyFromFailedMessagesOfEveryLength) {
    struct Row {
        const char *what;
        size_t body_length;  // of the failed message; SIZE_MAX: none
        size_t copied;       // bytes of it in the report from byte 2
    } rows[] = {
        {"no body", SIZE_MAX, 0}, {"empty body", 0, 0}, {"short body", 5, 5},
        {"18 bytes", 18, 18},     {"19 bytes", 19, 19}, {"long body", 300, 19},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        uint8_t out[MN_TCPMSG_ERROR_BODY];
        // Filled with a value no row expects, so a byte the builder leaves unwritten fails the
        // zero check below.
        memset(out, 0xEE, sizeof out);
        // The SIZE_MAX row still needs a message to take the size from: an empty body gives length
        // 0, passed along with a null pointer.
        Bytes m = failedMessage(r.body_length == SIZE_MAX ? 0 : r.body_length);
        const uint8_t *body = r.body_length == SIZE_MAX ? nullptr : m.data() + 6;
        mn_client_form_meshon_tcpmsg_error_struct(out, body, static_cast<int>(m.size()) - 6, 240,
                                                  33);
        EXPECT_EQ(out[0], 240);
        EXPECT_EQ(out[1], 33);
        for (size_t i = 0; i < MN_TCPMSG_ERROR_BODY - 2; ++i) {
            // A 5-byte body gives 0x40 to 0x44 in bytes 2 to 6 and zeros after them. At most 19
            // bytes are copied, so the last byte is zero even for the 300-byte body.
            uint8_t want = i < r.copied ? static_cast<uint8_t>(0x40 + i) : 0;
            EXPECT_EQ(out[2 + i], want) << "byte " << 2 + i;
        }
    }
}

// Registers tag 0x71 alone, which is what makes 0x72 an unregistered application in the tests
// below.
class TcpMsgSend : public ::testing::Test {
  protected:
    void SetUp() override {
        mn_client_reset_ctx();
        mn_client_read_config();
        ASSERT_NO_FATAL_FAILURE(meshon_test::registerApp(tap, 0x71));
        // Comes after the registration, so nothing delivered while registering is counted.
        g_delivered.clear();
    }
    void TearDown() override { meshon_test::unregisterAll(); }
};

TEST_F(TcpMsgSend, ReportsOnlyToARegisteredApplication) {
    Bytes m = failedMessage(40);
    struct Row {
        const char *what;
        uint16_t tag;
        const uint8_t *message;
        int rc;
    } rows[] = {
        {"wildcard tag", 0xFFFF, m.data(), 0},
        {"no message", 0x71, nullptr, 0},
        {"unregistered application", 0x72, m.data(), 0},
        {"registered application", 0x71, m.data(), 1},
    };
    // A return of 1 goes with exactly one delivery, 0 with none.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        g_delivered.clear();
        EXPECT_EQ(mn_client_send_tcpmsg_error_to_app(r.tag, r.message, static_cast<int>(m.size()),
                                                     240, 170),
                  r.rc);
        if (r.rc == 0) {
            EXPECT_TRUE(g_delivered.empty());
            continue;
        }
        ASSERT_EQ(g_delivered.size(), 1u);
        const Bytes &got = g_delivered[0];
        ASSERT_EQ(got.size(), 6u + MN_TCPMSG_ERROR_BODY);
        EXPECT_EQ(got[0], 244);
        EXPECT_EQ(got[2] << 8 | got[3], 0x71);
        EXPECT_EQ(got[4] << 8 | got[5], MN_TCPMSG_ERROR_BODY);
        EXPECT_EQ(got[6], 240);
        EXPECT_EQ(got[7], 170);
        // The copy starts at byte 8, after the 6-byte head, the failed message's type and the
        // error number. Its 19 bytes end at byte 26, which leaves byte 27 as the zero checked
        // next.
        EXPECT_EQ(memcmp(got.data() + 8, m.data() + 6, 19), 0);
        EXPECT_EQ(got[27], 0);
    }
}

// One allocation holds the entry and the message bytes behind it. The address is in network order,
// the port in host order.
mn_sendq_entry *queued(const Bytes &m, uint16_t port, uint8_t tries) {
    auto *e = static_cast<mn_sendq_entry *>(malloc(sizeof(mn_sendq_entry) + m.size()));
    e->address = htonl(INADDR_LOOPBACK);
    e->port = port;
    e->tries_left = tries;
    // The wait before the first resend counts from this time.
    e->last_sent = mn_client_now();
    memcpy(e->message, m.data(), m.size());
    return e;
}

TEST_F(TcpMsgSend, QueueMonitorResendsWhileTriesLastAndDropsTheRest) {
    int listener = udpBind("127.0.0.1", 0);
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len), 0);
    const uint16_t port = ntohs(at.sin_port);
    Bytes ours = head(138, 4, 0x71, Bytes(13, 0x5C));
    // Queued for the same listener as the other entry, so a resend of it would appear among the
    // received messages and break the comparison.
    Bytes orphan = head(138, 4, 0x72, Bytes(13, 0x6D));  // its application is not registered
    // Both entries are in place before the monitor starts, so its first pass already finds them.
    pthread_mutex_lock(&mc.sendq_lock);
    mc.sendq.entry[0] = queued(ours, port, 3);
    mc.sendq.entry[1] = queued(orphan, port, 3);
    mc.sendq.count = 2;
    pthread_mutex_unlock(&mc.sendq_lock);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, mn_client_monitor_sendmsg_queue, nullptr), 0);
    // Three tries left: two resends (after 1.3 s, then 1.5 s more), then the entry goes.
    std::vector<Bytes> got;
    // The first two receives allow 30 s for a slow machine. The third is expected to time out
    // after 3 s, showing that no further resend follows.
    for (int i = 0; i < 3; ++i) {
        auto m = udpRecv(listener, i < 2 ? 30000 : 3000);
        if (m) got.push_back(*m);
    }
    EXPECT_EQ(got, (std::vector<Bytes>{ours, ours}));
    bool empty = false;
    // Polls for up to 30 s (600 times 50 ms), and sleeps with the lock released so that the
    // monitor can take it to remove entries.
    for (int i = 0; i < 600 && !empty; ++i) {
        pthread_mutex_lock(&mc.sendq_lock);
        empty = mc.sendq.count == 0;
        pthread_mutex_unlock(&mc.sendq_lock);
        if (!empty) usleep(50000);
    }
    EXPECT_TRUE(empty);
    // Must precede the join, which waits for the monitor to see the flag and return.
    __atomic_store_n(&mc.exit_flag, 1, __ATOMIC_RELEASE);
    pthread_join(t, nullptr);
    EXPECT_FALSE(mn_client_exit_requested());  // the orphan ended nothing
    // Runs after the join, when the monitor can no longer be using the queue.
    mn_util_clear_send_msg_queue();
    close(listener);
}

}  // namespace
