// The shipped libnfc_tavi.so as the phone's NFC service drives it, through its exported calls
// only: the program links the shipped file and nothing of the library's testable build, and the
// harness supplies the serial line's pty, the fake driver, the HCI model of the front-end with a
// type 2 tag, and an LLCP peer as the NFCIP-1 target. One scenario: start, a tag read and
// written, the peer found as target, an LLCP link brought up and down by the legacy LLCP calls on
// the client's LLCP thread, and a connection by URI to the peer's echo service.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nfc/library/libtop.h"
#include "nfc/library/phlibnfc.h"
#include "nfc/library/tagope.h"
#include "tests/nfc/library/shipped_world.h"
#include "tests/support/tag_models.h"

namespace tavi::test::nfc {
namespace {

const Bytes kHello = {0x03, 0x0C, 0xD1, 0x01, 0x08, 0x54, 0x02, 0x65,
                      0x6E, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0xFE};
const std::string kEchoName = "urn:nfc:sn:echo";
constexpr uint8_t kEchoSap = 0x21;

bool waitUntil(const std::function<bool()> &pred, int ms = kGenerousWaitMs) {
    return FakeVnfcDriver::waitFor(pred, ms);
}

class ShippedEnv : public testing::Environment {
  public:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(makeShippedWorld("shipped", kEchoName, kEchoSap, why)) << why;
    }
};
testing::Environment *const g_env = testing::AddGlobalTestEnvironment(new ShippedEnv);

using World = ShippedWorld;
World &world() { return shippedWorld(); }

// What the service's callbacks saw.
std::atomic<int> g_tags{0};
std::atomic<int> g_p2ps{0};
void onAbnormal() {}
void onTag() { g_tags++; }
void onP2p() { g_p2ps++; }

// Completions of the legacy calls, in the order they ran, with the thread they ran on.
struct Completions {
    std::mutex lock;
    std::vector<std::pair<std::string, uint32_t>> seen;
    std::vector<std::thread::id> threads;

    void add(const char *what, uint32_t status) {
        std::lock_guard<std::mutex> g(lock);
        seen.emplace_back(what, status);
        threads.push_back(std::this_thread::get_id());
    }
    bool has(const std::string &what, uint32_t status) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto &s : seen)
            if (s.first == what && s.second == status) return true;
        return false;
    }
    std::vector<uint32_t> of(const std::string &what) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<uint32_t> out;
        for (const auto &s : seen)
            if (s.first == what) out.push_back(s.second);
        return out;
    }
};
Completions g_done;

void onInit(void *, NFCSTATUS status) { g_done.add("init", status); }
void onConfig(void *, NFCSTATUS status) { g_done.add("config", status); }
void onCheck(void *, NFCSTATUS status) { g_done.add("check", status); }
void onLink(void *, uint32_t status) { g_done.add("link", status); }
void onSocketError(void *, uint8_t error) { g_done.add("socket error", error); }
void onConnected(void *, uint8_t reason, NFCSTATUS status) {
    g_done.add("connect", status);
    g_done.add("connect reason", reason);
}
void onDisconnected(void *, NFCSTATUS status) { g_done.add("disconnect", status); }
void onDiscovered(void *, NFCSTATUS status) { g_done.add("discover", status); }

class ShippedLibrary : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(world().peer, nullptr);
        world().peer->reset();
        {
            std::lock_guard<std::mutex> g(g_done.lock);
            g_done.seen.clear();
            g_done.threads.clear();
        }
        g_tags = g_p2ps = 0;
    }

    // The service's start: the library from closed links, then the legacy context with the LLCP
    // parameters (local MIU 128, WKS 0x0013, LTO 1 s).
    static void startLibrary() {
        ASSERT_EQ(LIBTOP_initNfcLib(onAbnormal, onAbnormal, onAbnormal), 0);
        const LlcpLinkParam llcp{0x64, 0, 0x0013, 0};
        ASSERT_EQ(LIBTOP_startNfcLib(&llcp, onAbnormal, onAbnormal, onAbnormal), 0);
        ASSERT_EQ(LIBTOP_setSPDTimeSetting(0), 0);
        ASSERT_EQ(phLibNfc_Mgt_Initialize(&hw_, onInit, nullptr), kLegacyOk);
        const phFriNfc_Llcp_sLinkParameters_t linkParams{128, 0x0013, 100, 0};
        ASSERT_EQ(phLibNfc_Mgt_SetLlcp_ConfigParams(&linkParams, onConfig, nullptr),
                  kLegacyPending);
    }
    // The peer enters the field as an NFCIP-1 target and is found; its LLCP handle.
    phLibNfc_Handle findPeer() {
        // VERSION 1.1 and the longest link timeout, 2.55 s, which a loaded machine stays well
        // inside.
        world().model->setField(nfcipTargetField({0x01, 0x01, 0x11, 0x04, 0x01, 0xFF}));
        const int before = g_p2ps.load();
        EXPECT_EQ(LIBTOP_startDiscover(0, &info_, &role_, onTag, onP2p), 0);
        EXPECT_TRUE(waitUntil([before] { return g_p2ps.load() == before + 1; }));
        EXPECT_EQ(role_, 1);  // the service is told the remote's role: a target
        int32_t error = -1;
        void *handle = LIBTOP_getLlcpHandle(&error);
        EXPECT_EQ(error, 0);
        return reinterpret_cast<phLibNfc_Handle>(handle);
    }
    // On the client's LLCP thread: the check (completion 0) and the activation (link status 1).
    static void linkUp(ClientLlcpThread &thread, phLibNfc_Handle device) {
        std::atomic<NFCSTATUS> checkResult{0xFFFF}, activateResult{0xFFFF};
        thread.start([&] {
            checkResult = phLibNfc_Llcp_CheckLlcp(device, onCheck, onLink, nullptr);
            activateResult = phLibNfc_Llcp_Activate(device);
        });
        ASSERT_TRUE(waitUntil([] { return g_done.has("link", kLinkActivated); }));
        ASSERT_TRUE(thread.work([] {}));  // the link can report before Activate returns
        EXPECT_TRUE(checkResult == kLegacyOk || checkResult == kLegacyPending) << checkResult;
        EXPECT_TRUE(activateResult == kLegacyOk || activateResult == kLegacyPending)
            << activateResult;
        EXPECT_EQ(g_done.of("check"), std::vector<uint32_t>{kLegacyOk});
    }
    // The link's end: link status 2, then the marker ends the LLCP thread.
    static void linkDown(ClientLlcpThread &thread, phLibNfc_Handle device) {
        NFCSTATUS rc = 0xFFFF;
        ASSERT_TRUE(thread.work([&] { rc = phLibNfc_Llcp_Deactivate(device); }));
        // On the phone's turn the DISC waits for the next PDU (13); while the initiator's
        // exchange is in flight the link below refuses a second frame (147) and the link ends at
        // once. Either way the link reports its end and the LLCP thread gets the marker.
        EXPECT_TRUE(rc == kLegacyPending || rc == kLegacyRejected) << rc;
        EXPECT_TRUE(waitUntil([] { return g_done.has("link", kLinkDeactivated); }));
        EXPECT_TRUE(waitUntil([&] { return thread.marker(); }));
        thread.join();
        // Every legacy completion ran on the client's LLCP thread.
        std::lock_guard<std::mutex> g(g_done.lock);
        for (size_t i = 0; i < g_done.seen.size(); ++i)
            EXPECT_EQ(g_done.threads[i], thread.id()) << g_done.seen[i].first;
    }
    static void stopLibrary() {
        EXPECT_EQ(LIBTOP_stopReaderAction(), 0);
        EXPECT_EQ(LIBTOP_stopNfcLib(), 0);
        EXPECT_EQ(phLibNfc_Mgt_DeInitialize(&hw_, nullptr, nullptr), kLegacyOk);
        EXPECT_EQ(world().sim->badHostFrames(), 0u);
    }
    // A connection-oriented socket with a working buffer for the send buffer and `rw` receive
    // slots of 128 bytes.
    static phFriNfc_LlcpTransport_Socket_t *coSocket(ClientLlcpThread &thread, uint8_t rw,
                                                     std::vector<uint8_t> &working) {
        working.assign(128u * (1u + rw), 0);
        phFriNfc_LlcpTransport_Socket_t *s = nullptr;
        NFCSTATUS rc = 0xFFFF;
        EXPECT_TRUE(thread.work([&] {
            phNfc_sData_t buffer{working.data(), static_cast<uint32_t>(working.size())};
            phFriNfc_LlcpTransport_sSocketOptions_t options{128, rw};
            rc = phLibNfc_Llcp_Socket(kSocketConnectionOriented, &options, &buffer, &s,
                                      onSocketError, nullptr);
        }));
        EXPECT_EQ(rc, kLegacyOk);
        return s;
    }

    // Runs a connect call on the LLCP thread, which must answer 13; the status of the connect
    // completion that follows.
    static NFCSTATUS connectAndWait(ClientLlcpThread &thread,
                                    const std::function<NFCSTATUS()> &call) {
        const size_t before = g_done.of("connect").size();
        NFCSTATUS rc = 0xFFFF;
        EXPECT_TRUE(thread.work([&] { rc = call(); }));
        EXPECT_EQ(rc, kLegacyPending);
        EXPECT_TRUE(waitUntil([before] { return g_done.of("connect").size() > before; }));
        const auto all = g_done.of("connect");
        return all.size() > before ? all[before] : 0xFFFF;
    }
    static phNfc_sData_t sdata(const std::string &text) {
        return {reinterpret_cast<uint8_t *>(const_cast<char *>(text.data())),
                static_cast<uint32_t>(text.size())};
    }

    static inline int hw_ = 0;
    DiscoveredTagInfo info_{};
    int32_t role_ = 0x5A5A;
};

TEST_F(ShippedLibrary, TagThenLlcpEchoThroughTheExportedCalls) {
    World &w = world();

    // 1. The library and the legacy context come up.
    ASSERT_NO_FATAL_FAILURE(startLibrary());

    // 2. A type 2 tag enters the field and the tag callback runs.
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, kHello);
    w.model->setTagModel(&tag);
    w.model->setField(tagField(0x0040, type2Tlvs()));
    ASSERT_EQ(LIBTOP_startDiscover(0, &info_, &role_, onTag, onP2p), 0);
    ASSERT_TRUE(waitUntil([] { return g_tags.load() == 1; }));

    // 3. Its message is read.
    EXPECT_EQ(LIBTOP_isFormatable(), 0);
    NdefCheckInfo check{};
    EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&check)), -1);
    EXPECT_EQ(check.writable, -1);
    Bytes readBack(64, 0xA5);
    NdefDataBuffer rd{static_cast<uint16_t>(readBack.size()), readBack.data()};
    ASSERT_EQ(LIBTOP_readNdefData(&rd), 0);
    ASSERT_EQ(rd.size, 12);
    EXPECT_EQ(Bytes(readBack.begin(), readBack.begin() + 12),
              (Bytes{0xD1, 0x01, 0x08, 0x54, 0x02, 0x65, 0x6E, 0x48, 0x65, 0x6C, 0x6C, 0x6F}));

    // 4. A new message lands in the tag's pages; the tag leaves and presence fails.
    Bytes msg = {0xD1, 0x01, 0x0B, 0x55, 0x04};
    for (char c : std::string("example.org")) msg.push_back(static_cast<uint8_t>(c));
    NdefDataBuffer wr{static_cast<uint16_t>(msg.size()), msg.data()};
    ASSERT_EQ(LIBTOP_writeNdefData(&wr), 0);
    const Bytes &mem = tag.memory();
    EXPECT_EQ(Bytes(mem.begin() + 16, mem.begin() + 18),
              (Bytes{0x03, static_cast<uint8_t>(msg.size())}));
    EXPECT_EQ(Bytes(mem.begin() + 18, mem.begin() + 18 + static_cast<long>(msg.size())), msg);
    EXPECT_EQ(mem[18 + msg.size()], 0xFE);
    tag.setPresent(false);
    EXPECT_EQ(LIBTOP_presenceCheck(), 0);

    // 5. The peer, as an NFCIP-1 target, is found by the next discovery.
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    w.model->setTagModel(nullptr);
    const phLibNfc_Handle device = findPeer();
    ASSERT_NE(device, 0u);

    // 6. The link comes up on the client's LLCP thread.
    ClientLlcpThread thread;
    ASSERT_NO_FATAL_FAILURE(linkUp(thread, device));

    // 7. A socket connects by URI to the echo service; 1,000 bytes come back equal.
    std::vector<uint8_t> working;
    auto echo = std::make_unique<LlcpEcho>();
    echo->onEachSend = [](NFCSTATUS status) { g_done.add("send", status); };
    echo->device = device;
    echo->socket = coSocket(thread, 4, working);
    ASSERT_NE(echo->socket, nullptr);
    for (size_t i = 0; i < 1000; ++i) echo->out.push_back(static_cast<uint8_t>(i * 7 + 3));
    phNfc_sData_t uri = sdata(kEchoName);
    ASSERT_EQ(connectAndWait(thread,
                             [&] {
                                 return phLibNfc_Llcp_ConnectByUri(device, echo->socket, &uri,
                                                                   onConnected, nullptr);
                             }),
              kLegacyOk);
    NFCSTATUS rc = 0xFFFF;
    ASSERT_TRUE(thread.work([&] { echo->begin(); }));
    EXPECT_TRUE(waitUntil([&] { return echo->received.load() >= 1000 || echo->failures > 0; }));
    EXPECT_EQ(echo->failures.load(), 0);
    ASSERT_TRUE(thread.work([] {}));  // the session's buffers are the LLCP thread's
    EXPECT_EQ(echo->in, echo->out);

    ASSERT_TRUE(thread.work(
        [&] { rc = phLibNfc_Llcp_Disconnect(device, echo->socket, onDisconnected, nullptr); }));
    EXPECT_EQ(rc, kLegacyPending);
    EXPECT_TRUE(waitUntil([] { return !g_done.of("disconnect").empty(); }));
    EXPECT_EQ(g_done.of("disconnect"), std::vector<uint32_t>{kLegacyOk});
    ASSERT_NO_FATAL_FAILURE(linkDown(thread, device));

    // What the peer saw: the connection by name to the discovery SAP, the data in I PDUs of at
    // most the link MIU, the DISC answered DM 0, and no sequence number out of order.
    const auto connects = w.peer->pdus(true, LlcpPeer::kConnect);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(LlcpPeer::dsapOf(connects[0]), 1);
    const std::string sent(connects[0].begin(), connects[0].end());
    EXPECT_NE(sent.find(kEchoName), std::string::npos);
    const uint8_t phoneSap = LlcpPeer::ssapOf(connects[0]);
    size_t inI = 0;
    for (const Bytes &p : w.peer->pdus(true, LlcpPeer::kI)) {
        EXPECT_LE(p.size(), 3u + 128u);
        inI += p.size() - 3;
    }
    EXPECT_EQ(inI, 1000u);
    // The connection's DISC; the link's own goes out only when the deactivation finds the
    // phone's turn to send.
    const auto discs = w.peer->pdus(true, LlcpPeer::kDisc);
    ASSERT_FALSE(discs.empty());
    EXPECT_EQ(discs[0], LlcpPeer::pdu(kEchoSap, LlcpPeer::kDisc, phoneSap));
    EXPECT_EQ(w.peer->pdus(false, LlcpPeer::kDm),
              std::vector<Bytes>{LlcpPeer::pdu(phoneSap, LlcpPeer::kDm, kEchoSap, {0x00})});
    EXPECT_EQ(w.peer->sequenceErrors(), 0u);

    // 8. The service ends.
    stopLibrary();
}

// Datagrams for the connectionless socket, delivered on the LLCP thread.
struct Datagrams {
    uint8_t buffer[128];
    phNfc_sData_t data{buffer, sizeof buffer};
    std::atomic<int> received{0};
    std::atomic<uint8_t> from{0};
    std::atomic<NFCSTATUS> status{0xFFFF};
    static void onReceived(void *c, uint8_t ssap, NFCSTATUS st) {
        auto *d = static_cast<Datagrams *>(c);
        d->from = ssap;
        d->status = st;
        d->received++;
    }
    static void onSent(void *, NFCSTATUS st) { g_done.add("sendto", st); }
};

// Service discovery, datagrams both ways, a connection refused, and a busy peer with a window of
// 1, over the real link and controller path.
TEST_F(ShippedLibrary, DiscoveryDatagramsAndABusyPeerOverTheLink) {
    World &w = world();
    ASSERT_NO_FATAL_FAILURE(startLibrary());
    const phLibNfc_Handle device = findPeer();
    ASSERT_NE(device, 0u);
    ClientLlcpThread thread;
    ASSERT_NO_FATAL_FAILURE(linkUp(thread, device));

    // Two names in one SNL: the echo service's SAP, and 0 for a name the peer lacks.
    const std::string absent = "urn:nfc:sn:absent";
    phNfc_sData_t names[2] = {sdata(kEchoName), sdata(absent)};
    uint8_t saps[2] = {0xEE, 0xEE};
    NFCSTATUS rc = 0xFFFF;
    ASSERT_TRUE(thread.work([&] {
        rc = phLibNfc_Llcp_DiscoverServices(device, names, saps, 2, onDiscovered, nullptr);
    }));
    EXPECT_EQ(rc, kLegacyPending);
    ASSERT_TRUE(waitUntil([] { return !g_done.of("discover").empty(); }));
    EXPECT_EQ(g_done.of("discover"), std::vector<uint32_t>{kLegacyOk});
    ASSERT_TRUE(thread.work([] {}));
    EXPECT_EQ(saps[0], kEchoSap);
    EXPECT_EQ(saps[1], 0);
    EXPECT_EQ(w.peer->pdus(true, LlcpPeer::kSnl).size(), 1u);

    // A datagram to the echo service comes back from it to the socket's SAP.
    constexpr uint8_t kLocalSap = 0x30;
    static uint8_t ring[2 * 129];
    Datagrams in;
    phFriNfc_LlcpTransport_Socket_t *ui = nullptr;
    const Bytes datagram = {'p', 'i', 'n', 'g', 0x00, 0xFF};
    Bytes out = datagram;
    phNfc_sData_t outData{out.data(), static_cast<uint32_t>(out.size())};
    ASSERT_TRUE(thread.work([&] {
        phNfc_sData_t buffer{ring, sizeof ring};
        rc = phLibNfc_Llcp_Socket(kSocketConnectionless, nullptr, &buffer, &ui, onSocketError,
                                  nullptr);
        if (rc == kLegacyOk) rc = phLibNfc_Llcp_Bind(ui, kLocalSap, nullptr);
        if (rc == kLegacyOk)
            rc = phLibNfc_Llcp_RecvFrom(device, ui, &in.data, Datagrams::onReceived, &in);
    }));
    EXPECT_EQ(rc, kLegacyPending);
    ASSERT_TRUE(thread.work([&] {
        rc = phLibNfc_Llcp_SendTo(device, ui, kEchoSap, &outData, Datagrams::onSent, nullptr);
    }));
    EXPECT_TRUE(rc == kLegacyOk || rc == kLegacyPending) << rc;
    ASSERT_TRUE(waitUntil([&] { return in.received.load() == 1; }));
    ASSERT_TRUE(thread.work([] {}));
    EXPECT_EQ(in.status.load(), kLegacyOk);
    EXPECT_EQ(in.from.load(), kEchoSap);
    EXPECT_EQ(Bytes(in.buffer, in.buffer + in.data.length), datagram);
    Bytes uiFromPhone = LlcpPeer::pdu(kEchoSap, LlcpPeer::kUi, kLocalSap, datagram);
    EXPECT_EQ(w.peer->pdus(true, LlcpPeer::kUi), std::vector<Bytes>{uiFromPhone});

    // A connection with the peer's window of 1 while the peer is busy: the first I PDU is taken
    // and answered RNR, and the phone holds the next one until the peer's RR.
    w.peer->setWindow(1);
    w.peer->setBusy(true);
    std::vector<uint8_t> working;
    auto echo = std::make_unique<LlcpEcho>();
    echo->onEachSend = [](NFCSTATUS status) { g_done.add("send", status); };
    echo->device = device;
    echo->piece = 100;
    echo->socket = coSocket(thread, 1, working);
    ASSERT_NE(echo->socket, nullptr);
    for (size_t i = 0; i < 300; ++i) echo->out.push_back(static_cast<uint8_t>(i ^ 0x5A));
    // By a name the peer lacks: DM 0x02 from the discovery SAP refuses it, and the socket can
    // connect again.
    EXPECT_NE(connectAndWait(thread,
                             [&] {
                                 return phLibNfc_Llcp_ConnectByUri(device, echo->socket, &names[1],
                                                                   onConnected, nullptr);
                             }),
              kLegacyOk);
    EXPECT_EQ(g_done.of("connect reason"), std::vector<uint32_t>{0x02});
    const auto refused = w.peer->pdus(false, LlcpPeer::kDm);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(LlcpPeer::ssapOf(refused[0]), 1);
    ASSERT_EQ(connectAndWait(thread,
                             [&] {
                                 return phLibNfc_Llcp_Connect(device, echo->socket, kEchoSap,
                                                              onConnected, nullptr);
                             }),
              kLegacyOk);
    ASSERT_TRUE(thread.work([&] { echo->begin(); }));
    ASSERT_TRUE(w.peer->waitFor([&] { return !w.peer->pdus(false, LlcpPeer::kRnr).empty(); },
                                kGenerousWaitMs));
    // Several turns later the second I PDU is still held.
    const size_t turns = w.peer->log().size();
    ASSERT_TRUE(
        w.peer->waitFor([&] { return w.peer->log().size() >= turns + 10; }, kGenerousWaitMs));
    EXPECT_EQ(w.peer->pdus(true, LlcpPeer::kI).size(), 1u);
    w.peer->setBusy(false);
    EXPECT_TRUE(waitUntil([&] { return echo->received.load() >= 300 || echo->failures > 0; }));
    EXPECT_EQ(echo->failures.load(), 0);
    ASSERT_TRUE(thread.work([] {}));
    EXPECT_EQ(echo->in, echo->out);
    EXPECT_EQ(w.peer->pdus(true, LlcpPeer::kI).size(), 3u);
    EXPECT_FALSE(w.peer->pdus(false, LlcpPeer::kRr).empty());
    EXPECT_EQ(w.peer->sequenceErrors(), 0u);

    // Close of the connected socket sends DISC first (pending until it is done).
    ASSERT_TRUE(thread.work([&] {
        EXPECT_EQ(phLibNfc_Llcp_Close(ui), kLegacyOk);
        EXPECT_EQ(phLibNfc_Llcp_Close(echo->socket), kLegacyPending);
    }));
    EXPECT_TRUE(w.peer->waitFor(
        [&] {
            for (const Bytes &p : w.peer->pdus(true, LlcpPeer::kDisc))
                if (LlcpPeer::dsapOf(p) == kEchoSap) return true;
            return false;
        },
        kGenerousWaitMs));
    ASSERT_NO_FATAL_FAILURE(linkDown(thread, device));
    stopLibrary();
}

}  // namespace
}  // namespace tavi::test::nfc
