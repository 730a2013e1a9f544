// The LLCP stack's test world: the stack over a recording double of the process manager's P2P
// entries, a scripted LLCP peer that answers every frame the phone sends with its next PDU
// (SYMM by default) and records every PDU both ways with its time, and a client LLCP thread
// looping on LLCP_waitCallback as the NFC service does. The peer's PDUs are built here from the
// protocol's byte layout, not with the stack's own encoders.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "nfc/controller/ahconv.h"
#include "nfc/library/llcp_link.h"
#include "nfc/library/procmgr.h"

namespace tavi::test::llcp {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// --- the peer's own PDU encoder ---
inline Bytes pdu(uint8_t dsap, uint8_t ptype, uint8_t ssap, Bytes info = {}) {
    Bytes b = {static_cast<uint8_t>(dsap << 2 | ptype >> 2),
               static_cast<uint8_t>((ptype & 3) << 6 | ssap)};
    b.insert(b.end(), info.begin(), info.end());
    return b;
}
inline Bytes symm() { return {0x00, 0x00}; }
inline Bytes disc() { return {0x01, 0x40}; }
inline Bytes iPdu(uint8_t dsap, uint8_t ssap, uint8_t seq, Bytes data) {
    Bytes info = {seq};
    info.insert(info.end(), data.begin(), data.end());
    return pdu(dsap, 0x0C, ssap, info);
}
inline Bytes agf(const std::vector<Bytes> &inner, bool spare = false) {
    Bytes info;
    for (const Bytes &p : inner) {
        info.push_back(static_cast<uint8_t>(p.size() >> 8));
        info.push_back(static_cast<uint8_t>(p.size() & 0xFF));
        info.insert(info.end(), p.begin(), p.end());
    }
    if (spare) info.push_back(0xEE);
    return pdu(0, 2, 0, info);
}
// General bytes: the magic, then TLVs.
inline Bytes generalBytes(const Bytes &tlvs, Bytes magic = {0x46, 0x66, 0x6D}) {
    magic.insert(magic.end(), tlvs.begin(), tlvs.end());
    return magic;
}
inline uint8_t ptypeOf(const Bytes &p) {
    return p.size() < 2 ? 0xFF : static_cast<uint8_t>((p[0] & 3) << 2 | p[1] >> 6);
}

struct Recorded {
    bool fromPhone;
    Bytes bytes;
    Clock::time_point at;
};

// The peer and the process-manager double. One instance, reset by each test.
struct Peer {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Recorded> log;
    std::deque<Bytes> script;    // the next answers; SYMM when empty
    bool silent = false;         // answer nothing
    int delayMs = 2;             // the peer answers each phone frame this much later
    bool phoneIsTarget = false;  // the peer's answers arrive as target data (else initiator)
    int32_t llcpMode = 1;        // PROCMGR_getLlcpMode's report
    int sendResult = 0;          // what PROCMGR_send*Data return
    int itrDeactivations = 0;
    int tgtDeactivations = 0;
    P2pTgtActivatedParam tgt{};
    P2pItrDiscoverParam itr{};

    void reset() {
        std::lock_guard<std::mutex> g(lock);
        log.clear();
        script.clear();
        silent = false;
        delayMs = 2;
        phoneIsTarget = false;
        due.clear();
        llcpMode = 1;
        sendResult = 0;
        itrDeactivations = tgtDeactivations = 0;
        tgt = {};
        itr = {};
    }
    void record(bool fromPhone, const Bytes &b) {
        log.push_back({fromPhone, b, Clock::now()});
        changed.notify_all();
    }
    std::vector<Recorded> all() {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }
    std::vector<Bytes> fromPhone() {
        std::vector<Bytes> out;
        for (const Recorded &r : all())
            if (r.fromPhone) out.push_back(r.bytes);
        return out;
    }
    bool waitFor(const std::function<bool()> &done, int ms = 3000) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(ms), done);
    }
    // Answers waiting for their time, delivered by the pump thread.
    std::deque<std::pair<Clock::time_point, Bytes>> due;
    std::thread pump;
    bool pumping = false;

    // Called with the lock held when the phone sent a frame.
    void phoneSent(const Bytes &b) {
        record(true, b);
        Bytes answer;
        if (next(&answer))
            due.push_back({Clock::now() + std::chrono::milliseconds(delayMs), answer});
        changed.notify_all();
    }
    // Delivers a PDU from the peer now (target data or an initiator answer by the role).
    void deliver(const Bytes &b) {
        {
            std::lock_guard<std::mutex> g(lock);
            record(false, b);
        }
        if (phoneIsTarget)
            LLCP_notifyRcvP2pTgtData(0, static_cast<int>(b.size()), b.data());
        else
            LLCP_notifyRcvP2pItrData(0, static_cast<int>(b.size()), b.data());
    }
    void startPump() {
        std::lock_guard<std::mutex> g(lock);
        if (pumping) return;
        pumping = true;
        pump = std::thread([this] {
            std::unique_lock<std::mutex> held(lock);
            while (pumping) {
                if (due.empty()) {
                    changed.wait_for(held, std::chrono::milliseconds(20));
                    continue;
                }
                if (Clock::now() < due.front().first) {
                    changed.wait_until(held, due.front().first);
                    continue;
                }
                Bytes b = due.front().second;
                due.pop_front();
                held.unlock();
                deliver(b);
                held.lock();
            }
        });
    }
    void stopPump() {
        {
            std::lock_guard<std::mutex> g(lock);
            if (!pumping) return;
            pumping = false;
            changed.notify_all();
        }
        pump.join();
    }
    // The peer's next PDU, or nothing when it stays silent.
    bool next(Bytes *out) {
        if (silent) return false;
        if (!script.empty()) {
            *out = script.front();
            script.pop_front();
        } else {
            *out = symm();
        }
        return true;
    }
};

inline Peer &peer() {
    static Peer p;
    return p;
}

// The client's LLCP thread; work() runs a function on it and waits for it.
class LlcpThread {
  public:
    void start() {
        LLCP_init_waitCallback();
        markers_ = 0;
        quit_ = false;
        thread_ = std::thread([this] {
            for (;;) {
                LlcpRoutine r = LLCP_waitCallback();
                if (r == nullptr) {
                    markers_++;
                    continue;
                }
                r();
                if (quit_.load()) return;
            }
        });
    }
    void stop() {
        if (!thread_.joinable()) return;
        work([this] { quit_ = true; });
        thread_.join();
    }
    void work(std::function<void()> fn) {
        std::promise<void> done;
        struct Item {
            std::function<void()> fn;
            std::promise<void> *done;
        } item{std::move(fn), &done};
        ASSERT_TRUE(LLCP_postWork(
            [](void *c) {
                auto *i = static_cast<Item *>(c);
                i->fn();
                i->done->set_value();
            },
            &item));
        done.get_future().wait();
    }
    int markers() const { return markers_.load(); }

  private:
    std::thread thread_;
    std::atomic<int> markers_{0};
    std::atomic<bool> quit_{false};
};

// The service's start of an LLCP link over the library, as target or initiator: the remote's
// general bytes the process manager recorded, local MIU 128, WKS 0x0013, LTO 100 ms; reset, check
// and activation run on the client's LLCP thread. Returns the first failure, 0 when the link is up.
struct ServiceLink {
    phFriNfc_OvrHal_t ovr{};
    phFriNfc_Llcp_t link{};
    uint8_t rx[2178];
    uint8_t tx[2178];

    NFCSTATUS activate(LlcpThread &thread, bool phoneIsTarget,
                       pphFriNfc_Llcp_LinkStatus_CB_t status, pphFriNfc_Llcp_Check_CB_t check) {
        NFCSTATUS rc = 1;
        thread.work([&] {
            int32_t err = -1;
            auto *remote =
                static_cast<LlcpParamRecord *>(LLCP_getLLCPParam(phoneIsTarget ? 1 : 0, &err));
            if (err != 0) return;
            remote->remoteDevType =
                phoneIsTarget ? kRemoteDevNfcipInitiator : kRemoteDevNfcipTarget;
            const phFriNfc_Llcp_sLinkParameters_t local{128, 0x0013, 0x64, 0};
            rc = phFriNfc_Llcp_Reset(&link, &ovr, &local, rx, sizeof rx, tx, sizeof tx, status,
                                     nullptr);
            if (rc == 0) rc = phFriNfc_Llcp_ChkLlcp(&link, remote, check, nullptr);
            if (rc == 0) rc = phFriNfc_Llcp_Activate(&link);
        });
        return rc;
    }
};

}  // namespace tavi::test::llcp
