// The target-role LLCP peer of llcp_peer.h: one answer PDU per phone PDU, connections with their
// sequence numbers and windows, the echo service and service discovery.
#include "tests/support/llcp_peer.h"

#include <algorithm>

namespace tavi::test {

namespace {
constexpr uint8_t kSdpSap = 1;
constexpr uint8_t kDmDisconnected = 0x00;
constexpr uint8_t kDmNoConnection = 0x01;
constexpr uint8_t kDmNoService = 0x02;
constexpr uint16_t kBaseMiu = 128;

// Sequence numbers are four bits wide, so 15 + 1 gives 0 and a negative difference wraps too: 1 -
// 15 gives 2.
uint8_t mod16(int v) { return static_cast<uint8_t>(v & 0x0F); }
}  // namespace

// The header packs a 6-bit DSAP, a 4-bit type and a 6-bit SSAP into two bytes, the type straddling
// them: DSAP 4, type 12, SSAP 32 gives 0x13 0x20.
LlcpPeer::Bytes LlcpPeer::pdu(uint8_t dsap, uint8_t ptype, uint8_t ssap, const Bytes &info) {
    Bytes b = {static_cast<uint8_t>(dsap << 2 | ptype >> 2),
               static_cast<uint8_t>((ptype & 3) << 6 | (ssap & 0x3F))};
    b.insert(b.end(), info.begin(), info.end());
    return b;
}

uint8_t LlcpPeer::ptypeOf(const Bytes &p) {
    // Types have four bits, so 0xFF for a PDU without a full header matches none of them and
    // take() ignores it.
    return p.size() < 2 ? 0xFF : static_cast<uint8_t>((p[0] & 3) << 2 | p[1] >> 6);
}

void LlcpPeer::setEchoService(std::string name, uint8_t sap) {
    std::lock_guard<std::mutex> g(lock_);
    echoName_ = std::move(name);
    echoSap_ = sap;
}
void LlcpPeer::setWindow(uint8_t rw) {
    std::lock_guard<std::mutex> g(lock_);
    window_ = rw;
}
void LlcpPeer::setMiu(uint16_t miu) {
    std::lock_guard<std::mutex> g(lock_);
    miu_ = miu;
}
void LlcpPeer::setBusy(bool busy) {
    std::lock_guard<std::mutex> g(lock_);
    // Only the change from busy to ready owes an RR; a repeated setBusy(false) adds nothing.
    if (busy_ && !busy)
        for (auto &[key, c] : connections_) c.readyOwed = true;
    busy_ = busy;
}
// The echo service's name and SAP survive a reset, so a test need not register it again.
void LlcpPeer::reset() {
    std::lock_guard<std::mutex> g(lock_);
    window_ = 1;
    miu_ = kBaseMiu;
    busy_ = false;
    scripted_.clear();
    control_.clear();
    connections_.clear();
    log_.clear();
    sequenceErrors_ = echoedBytes_ = 0;
}
// Scripted PDUs go out verbatim, one per answer(), and leave the sequence state of the connections
// untouched.
void LlcpPeer::script(Bytes p) {
    std::lock_guard<std::mutex> g(lock_);
    scripted_.push_back(std::move(p));
}

// The caller holds lock_; the notification wakes waitFor().
void LlcpPeer::record(bool fromPhone, const Bytes &p) {
    log_.push_back({fromPhone, p});
    changed_.notify_all();
}

// Taking the PDU and choosing the answer happen under one lock. An aggregate also gets a single
// answer, so further replies stay queued for the following calls.
LlcpPeer::Bytes LlcpPeer::answer(const Bytes &fromPhone) {
    std::lock_guard<std::mutex> g(lock_);
    if (ptypeOf(fromPhone) == kAgf) {
        // Each inner PDU: a 2-byte length, then the PDU; a cut-short tail is dropped.
        size_t at = 2;
        while (at + 2 <= fromPhone.size()) {
            const size_t n = static_cast<size_t>(fromPhone[at] << 8 | fromPhone[at + 1]);
            at += 2;
            if (at + n > fromPhone.size()) break;
            const Bytes inner(fromPhone.begin() + static_cast<long>(at),
                              fromPhone.begin() + static_cast<long>(at + n));
            at += n;
            // The log holds the unpacked PDUs, not the aggregate around them.
            record(true, inner);
            take(inner);
        }
    } else {
        record(true, fromPhone);
        take(fromPhone);
    }
    Bytes out = next();
    record(false, out);
    return out;
}

// Only updates state and queues replies; next() decides what is sent. The caller holds lock_.
void LlcpPeer::take(const Bytes &p) {
    const uint8_t dsap = dsapOf(p), ssap = ssapOf(p);
    switch (ptypeOf(p)) {
        case kConnect:
            takeConnect(p);
            break;
        case kDisc:
            if (dsap == 0 && ssap == 0) break;  // the link's end: nothing to answer
            // Connections are keyed by phone SAP, then peer SAP, hence the swapped order for a
            // received PDU. Erasing one drops its unsent echo; the DM is queued even if there was
            // none.
            connections_.erase({ssap, dsap});
            control_.push_back(pdu(ssap, kDm, dsap, {kDmDisconnected}));
            break;
        case kI:
            takeI(p);
            break;
        case kRr:
        case kRnr: {
            auto it = connections_.find({ssap, dsap});
            if (it == connections_.end() || p.size() < 3) break;
            // The low four bits are N(R), the next number the phone expects, which reopens the
            // send window.
            it->second.vsa = mod16(p[2]);
            it->second.phoneBusy = ptypeOf(p) == kRnr;
            break;
        }
        case kUi:
            if (dsap == echoSap_)
                control_.push_back(pdu(ssap, kUi, dsap, Bytes(p.begin() + 2, p.end())));
            break;
        case kSnl:
            takeSnl(p);
            break;
        default:  // SYMM, and DM, FRMR and CC, which the log keeps
            break;
    }
}

void LlcpPeer::takeConnect(const Bytes &p) {
    const uint8_t dsap = dsapOf(p), ssap = ssapOf(p);
    Connection c;
    std::string sn;
    for (size_t at = 2; at + 2 <= p.size();) {
        const uint8_t type = p[at], len = p[at + 1];
        if (at + 2 + len > p.size()) break;
        const uint8_t *v = p.data() + at + 2;  // one past the end for an empty last value
        // The 11-bit MIUX counts from the base of 128: the bytes 00 78 are 120, so the phone's MIU
        // is 248.
        if (type == kTlvMiux && len == 2)
            c.phoneMiu = static_cast<uint16_t>(kBaseMiu + ((v[0] << 8 | v[1]) & 0x7FF));
        if (type == kTlvRw && len == 1) c.phoneRw = v[0] & 0x0F;
        if (type == kTlvSn) sn.assign(reinterpret_cast<const char *>(v), len);
        at += 2 + len;
    }
    // The service is reached by its own SAP or by its name through SAP 1.
    const bool found = dsap == echoSap_ || (dsap == kSdpSap && sn == echoName_);
    if (!found) {
        control_.push_back(pdu(ssap, kDm, dsap, {kDmNoService}));
        return;
    }
    // Stored under the echo SAP even for a connect by name, since the CC names that SAP as its
    // source and the phone's later PDUs go there. A repeated connect from the same phone SAP
    // replaces the old state.
    connections_[{ssap, echoSap_}] = c;
    Bytes tlvs = {kTlvRw, 1, window_};
    if (miu_ > kBaseMiu) {
        const uint16_t miux = static_cast<uint16_t>(miu_ - kBaseMiu);
        tlvs.insert(tlvs.end(), {kTlvMiux, 2, static_cast<uint8_t>(miux >> 8),
                                 static_cast<uint8_t>(miux & 0xFF)});
    }
    control_.push_back(pdu(ssap, kCc, echoSap_, tlvs));
}

void LlcpPeer::takeI(const Bytes &p) {
    const uint8_t dsap = dsapOf(p), ssap = ssapOf(p);
    auto it = connections_.find({ssap, dsap});
    if (it == connections_.end()) {
        control_.push_back(pdu(ssap, kDm, dsap, {kDmNoConnection}));
        return;
    }
    Connection &c = it->second;
    if (p.size() < 3) return;
    const uint8_t ns = p[2] >> 4, nr = p[2] & 0x0F;
    // The acknowledgement counts even when the PDU's own number is wrong.
    c.vsa = nr;
    // An unexpected N(S) is counted and its data dropped: no echo, no acknowledgement owed, and
    // the expected number stays.
    if (ns != c.vr) {
        ++sequenceErrors_;
        return;
    }
    c.vr = mod16(c.vr + 1);
    c.ackOwed = true;
    const Bytes data(p.begin() + 3, p.end());
    echoedBytes_ += data.size();
    // The echo is cut to the phone's MIU: 300 bytes at 128 become 128, 128 and 44. An empty
    // payload queues no echo but is still acknowledged.
    for (size_t at = 0; at < data.size(); at += c.phoneMiu) {
        const size_t n = std::min<size_t>(c.phoneMiu, data.size() - at);
        c.echo.emplace_back(data.begin() + static_cast<long>(at),
                            data.begin() + static_cast<long>(at + n));
    }
}

void LlcpPeer::takeSnl(const Bytes &p) {
    Bytes tlvs;
    for (size_t at = 2; at + 2 <= p.size();) {
        const uint8_t type = p[at], len = p[at + 1];
        if (at + 2 + len > p.size()) break;
        if (type == kTlvSdreq && len >= 1) {
            // The value's first byte is the transaction id, returned in the answer; the name is
            // the rest, hence len - 1.
            const std::string name(reinterpret_cast<const char *>(p.data() + at + 3), len - 1u);
            // SAP 0 tells the phone that the name is unknown.
            const uint8_t sap = name == echoName_ ? echoSap_ : 0;
            tlvs.insert(tlvs.end(), {kTlvSdres, 2, p[at + 2], sap});
        }
        at += 2 + len;
    }
    if (!tlvs.empty()) control_.push_back(pdu(kSdpSap, kSnl, kSdpSap, tlvs));
}

// Scripted PDUs come first, then queued control PDUs, then the first connection with something to
// send. The caller holds lock_.
LlcpPeer::Bytes LlcpPeer::next() {
    if (!scripted_.empty()) {
        Bytes b = std::move(scripted_.front());
        scripted_.pop_front();
        return b;
    }
    if (!control_.empty()) {
        Bytes b = std::move(control_.front());
        control_.pop_front();
        return b;
    }
    for (auto &[key, c] : connections_) {
        const auto [phoneSap, peerSap] = key;
        // While busy, received data is acknowledged by one RNR and the echo stays queued.
        if (busy_) {
            if (!c.ackOwed) continue;
            c.ackOwed = false;
            return pdu(phoneSap, kRnr, peerSap, {c.vr});
        }
        if (c.readyOwed) {  // the end of the busy state first: an I would not clear it
            c.ackOwed = c.readyOwed = false;
            return pdu(phoneSap, kRr, peerSap, {c.vr});
        }
        // Counts the unacknowledged I PDUs across the wrap: vs 1 and vsa 15 make 2, which a window
        // of 2 blocks.
        const bool windowOpen = mod16(c.vs - c.vsa) < c.phoneRw;
        if (!c.echo.empty() && !c.phoneBusy && windowOpen) {
            // N(S) is the high half and N(R) the low: vs 3 and vr 5 give 0x35. As this
            // acknowledges too, no separate RR is owed.
            Bytes info = {static_cast<uint8_t>(c.vs << 4 | c.vr)};
            info.insert(info.end(), c.echo.front().begin(), c.echo.front().end());
            c.echo.pop_front();
            c.vs = mod16(c.vs + 1);
            c.ackOwed = false;
            return pdu(phoneSap, kI, peerSap, info);
        }
        if (c.ackOwed) {
            c.ackOwed = false;
            return pdu(phoneSap, kRr, peerSap, {c.vr});
        }
    }
    return pdu(0, kSymm, 0);
}

std::vector<LlcpPeer::Recorded> LlcpPeer::log() {
    std::lock_guard<std::mutex> g(lock_);
    return log_;
}

std::vector<LlcpPeer::Bytes> LlcpPeer::pdus(bool fromPhone, uint8_t ptype) {
    std::vector<Bytes> out;
    // log() takes lock_ itself and returns a copy, so lock_ must not be held here.
    for (const Recorded &r : log())
        if (r.fromPhone == fromPhone && ptypeOf(r.pdu) == ptype) out.push_back(r.pdu);
    return out;
}

size_t LlcpPeer::sequenceErrors() {
    std::lock_guard<std::mutex> g(lock_);
    return sequenceErrors_;
}

size_t LlcpPeer::echoedBytes() {
    std::lock_guard<std::mutex> g(lock_);
    return echoedBytes_;
}

bool LlcpPeer::waitFor(const std::function<bool()> &done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Called without lock_, so the condition may use log() or the counters. It is checked at
        // least once, even with ms 0.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::unique_lock<std::mutex> g(lock_);
        // The short limit bounds the delay when a notification falls between the check and the
        // wait.
        changed_.wait_for(g, std::chrono::milliseconds(5));
    }
}

}  // namespace tavi::test
