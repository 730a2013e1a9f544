// The phone's surroundings for programs that drive the shipped libnfc_tavi.so through its
// exports alone (the shipped-library test and the LLCP throughput benchmark): the serial line's
// pty, the fake driver, the HCI model of the front-end and an LLCP peer as the NFCIP-1 target,
// made once and never destroyed (the library's threads use the line and the driver until the
// process ends); the client's LLCP thread as the NFC service runs it; and an echo session over
// one connection-oriented socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nfc/library/llcp.h"
#include "nfc/library/phlibnfc.h"
#include "tests/nfc/library/library_fixtures.h"
#include "tests/support/fake_vnfc_driver.h"
#include "tests/support/file_util.h"
#include "tests/support/hci_model.h"
#include "tests/support/llcp_peer.h"
#include "tests/support/pty_pair.h"
#include "tests/support/sim_controller.h"

namespace tavi::test::nfc {

struct ShippedWorld {
    FakeVnfcDriver *driver = nullptr;
    PtyPair *pty = nullptr;
    SimController *sim = nullptr;
    HciModel *model = nullptr;
    LlcpPeer *peer = nullptr;
    std::thread *granter = nullptr;
};
inline ShippedWorld &shippedWorld() {
    static ShippedWorld w;
    return w;
}

// Makes the surroundings in a fresh scratch directory named after `prefix`, with the peer's echo
// service under `echoName` at `echoSap`, and points the library's device, configuration and
// line paths at them; false, with the reason in `why`, if one of them could not be made.
inline bool makeShippedWorld(const char *prefix, const std::string &echoName, uint8_t echoSap,
                             std::string &why) {
    const std::string dir = scratchDir(prefix);
    if (dir.empty()) return why = "no scratch directory", false;
    setenv("TAVI_VNFC_DEV_DIR", dir.c_str(), 1);
    setenv("TAVI_VNFC_ETC_DIR", dir.c_str(), 1);
    put((dir + "/auto_polling.cfg").c_str(), pollConfig());
    put((dir + "/rf.cfg").c_str(), rfConfig());
    ShippedWorld &w = shippedWorld();
    w.driver = new FakeVnfcDriver(dir);
    if (!w.driver->ok()) return why = "the fake driver did not start", false;
    w.driver->setLevel(kVnfcNodeCen, 1);
    w.driver->setLevel(kVnfcNodeRfs, 0);
    w.pty = new PtyPair();
    if (!w.pty->ok()) return why = "no pty pair", false;
    setenv("TAVI_VNFC_UART", w.pty->slavePath().c_str(), 1);
    w.sim = new SimController(*w.pty);
    w.model = new HciModel(*w.sim);
    w.model->attach();
    w.peer = new LlcpPeer();
    w.peer->setEchoService(echoName, echoSap);
    w.model->setTargetPeer([](const Bytes &frame) { return shippedWorld().peer->answer(frame); });
    // No RF field of another reader: the line is available whenever the link asks.
    w.granter = new std::thread([] {
        for (;;) {
            if (!shippedWorld().driver->unread(kVnfcNodeAvailablePoll))
                shippedWorld().driver->push(kVnfcNodeAvailablePoll, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    w.granter->detach();
    return true;
}

// The client's LLCP thread as the service runs it: it starts the link, then loops on
// LLCP_waitCallback, running what the library posts and, between two routines, the work the
// caller hands it; the null marker ends it (one link per thread). While the link is up the peer's
// answers keep routines coming, so handed work runs soon.
class ClientLlcpThread {
  public:
    void start(std::function<void()> first) {
        LLCP_init_waitCallback();
        thread_ = std::thread([this, first] {
            id_ = std::this_thread::get_id();
            first();
            for (;;) {
                runWork();
                LlcpRoutine r = LLCP_waitCallback();
                if (r == nullptr) break;
                r();
            }
            marker_ = true;
            runWork();
        });
    }
    // Runs `fn` on the thread and waits for it (false if it did not run in time).
    bool work(std::function<void()> fn) {
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        {
            std::lock_guard<std::mutex> g(lock_);
            queue_.push_back([fn, done] {
                fn();
                done->set_value();
            });
        }
        return ran.wait_for(std::chrono::milliseconds(kGenerousWaitMs)) ==
               std::future_status::ready;
    }
    ~ClientLlcpThread() {
        // A run that failed half-way leaves the thread waiting for a routine: let it be.
        if (thread_.joinable()) thread_.detach();
    }
    bool marker() const { return marker_.load(); }
    std::thread::id id() const { return id_; }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    void runWork() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    std::thread thread_;
    std::thread::id id_;
    std::mutex lock_;
    std::deque<std::function<void()>> queue_;
    std::atomic<bool> marker_{false};
};

// The echo session over one connected connection-oriented socket: `out` goes in pieces of at most
// `piece` bytes, each send started by the previous one's completion, while one receive of up to
// `recvSize` bytes stays posted and the data coming back gathers in `in`. begin() and every
// callback run on the LLCP thread; `in` is the LLCP thread's until the session is idle.
struct LlcpEcho {
    phLibNfc_Handle device = 0;
    phFriNfc_LlcpTransport_Socket_t *socket = nullptr;
    size_t piece = 125;
    size_t recvSize = 128;
    Bytes out;
    Bytes in;
    std::function<void(NFCSTATUS)> onEachSend;  // optional: every send completion's status
    std::atomic<int> failures{0};
    std::atomic<size_t> received{0};

    // Starts (or restarts) sending `out`, with `in` emptied.
    void begin() {
        sent_ = 0;
        in.clear();
        received = 0;
        recvBuffer_.assign(recvSize, 0);
        recvNext();
        sendNext();
    }

  private:
    void sendNext() {
        if (sent_ >= out.size()) return;
        const size_t n = std::min(piece, out.size() - sent_);
        sendData_ = {out.data() + sent_, static_cast<uint32_t>(n)};
        sent_ += n;
        const NFCSTATUS rc = phLibNfc_Llcp_Send(device, socket, &sendData_, onSent, this);
        if (rc != kLegacyPending && rc != kLegacyOk) failures++;
    }
    void recvNext() {
        while (in.size() < out.size()) {
            recvData_ = {recvBuffer_.data(), static_cast<uint32_t>(recvBuffer_.size())};
            const NFCSTATUS rc = phLibNfc_Llcp_Recv(device, socket, &recvData_, onReceived, this);
            if (rc == kLegacyPending) return;
            if (rc != kLegacyOk) {
                failures++;
                return;
            }
            take();  // a frame already held came at once
        }
    }
    void take() {
        in.insert(in.end(), recvBuffer_.begin(), recvBuffer_.begin() + recvData_.length);
        received = in.size();
    }
    static void onSent(void *c, NFCSTATUS status) {
        auto *e = static_cast<LlcpEcho *>(c);
        if (e->onEachSend) e->onEachSend(status);
        if (status != kLegacyOk) e->failures++;
        e->sendNext();
    }
    static void onReceived(void *c, NFCSTATUS status) {
        auto *e = static_cast<LlcpEcho *>(c);
        if (status != kLegacyOk) {
            e->failures++;
            return;
        }
        e->take();
        e->recvNext();
    }

    size_t sent_ = 0;
    std::vector<uint8_t> recvBuffer_;
    phNfc_sData_t recvData_{};
    phNfc_sData_t sendData_{};
};

}  // namespace tavi::test::nfc
