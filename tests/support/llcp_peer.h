// An LLCP peer in the target role for tests above the NFC library's LLCP link: it takes each PDU
// the phone sends as initiator and gives back its one answer PDU (HciModel::setTargetPeer()
// plugs it behind the front-end's initiator). Its PDUs are built here from the protocol's byte
// layout, not with the library's own encoders.
//
// Contract:
//   - services: an echo service under a name and a SAP (setEchoService()); CONNECT to that SAP,
//     or to SAP 1 with the service's name as SN, is answered CC from the service's SAP with the
//     peer's RW (setWindow()) and MIUX (setMiu()); CONNECT to anything else DM 0x02; SNL
//     requests are answered with the SAP of a known name, else 0, in one SNL;
//   - a connection echoes the data of every I PDU in I PDUs of at most the phone's MIU, as far as
//     the phone's RW allows (V(S) − V(SA) below it), and acknowledges with RR when it has nothing
//     to send; I for an unknown connection gets DM 0x01; an I out of sequence is counted
//     (sequenceErrors()) and dropped; RR and RNR move V(SA), RNR holds the echo until an RR;
//     DISC of a connection is answered DM 0x00, DISC of the link (SAPs 0) gets no answer but
//     SYMM; DM, FRMR and CC from the phone are only recorded;
//   - busy (setBusy()): an I is taken but answered RNR and its echo held; leaving busy sends RR;
//   - UI to the echo service's SAP comes back as UI from it to the sender;
//   - script(): PDUs given out before anything else, one per phone PDU;
//   - every PDU both ways is recorded in order (log()); AGF from the phone is unpacked first.
// Thread-safe: answer() runs on the simulator's thread while the test reads and scripts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavi::test {

class LlcpPeer {
  public:
    using Bytes = std::vector<uint8_t>;

    // PDU types.
    static constexpr uint8_t kSymm = 0x0, kAgf = 0x2, kUi = 0x3, kConnect = 0x4, kDisc = 0x5,
                             kCc = 0x6, kDm = 0x7, kFrmr = 0x8, kSnl = 0x9, kI = 0xC, kRr = 0xD,
                             kRnr = 0xE;
    // Parameter types.
    static constexpr uint8_t kTlvMiux = 0x02, kTlvRw = 0x05, kTlvSn = 0x06, kTlvSdreq = 0x08,
                             kTlvSdres = 0x09;

    struct Recorded {
        bool fromPhone;
        Bytes pdu;
    };

    // A PDU of the protocol's layout: DSAP, PTYPE, SSAP and the information field.
    static Bytes pdu(uint8_t dsap, uint8_t ptype, uint8_t ssap, const Bytes &info = {});
    static uint8_t ptypeOf(const Bytes &p);
    static uint8_t dsapOf(const Bytes &p) { return p.size() < 2 ? 0 : p[0] >> 2; }
    static uint8_t ssapOf(const Bytes &p) { return p.size() < 2 ? 0 : p[1] & 0x3F; }

    void setEchoService(std::string name, uint8_t sap);
    void setWindow(uint8_t rw);
    void setMiu(uint16_t miu);
    void setBusy(bool busy);
    void script(Bytes pdu);
    // Forgets connections, owed answers, scripts and the log, and leaves the busy state and the
    // window and MIU settings; the service stays.
    void reset();

    // The peer's answer to one PDU from the phone.
    Bytes answer(const Bytes &fromPhone);

    std::vector<Recorded> log();
    // The PDUs of type `ptype` sent by the phone (fromPhone) or by the peer.
    std::vector<Bytes> pdus(bool fromPhone, uint8_t ptype);
    size_t sequenceErrors();
    // The data the echo service took in, all connections together.
    size_t echoedBytes();
    // Waits until `done` holds (checked without the peer's lock, after each PDU and every 5 ms)
    // or `ms` pass.
    bool waitFor(const std::function<bool()> &done, int ms);

  private:
    struct Connection {
        uint8_t vs = 0, vsa = 0, vr = 0;
        uint8_t phoneRw = 1;
        uint16_t phoneMiu = 128;
        bool phoneBusy = false;
        bool ackOwed = false;
        bool readyOwed = false;  // an RR is owed after leaving busy
        std::deque<Bytes> echo;  // data waiting to go back
    };
    using Key = std::pair<uint8_t, uint8_t>;  // phone SAP, peer SAP

    void take(const Bytes &p);
    void takeConnect(const Bytes &p);
    void takeI(const Bytes &p);
    void takeSnl(const Bytes &p);
    Bytes next();
    void record(bool fromPhone, const Bytes &p);

    std::mutex lock_;
    std::condition_variable changed_;
    std::string echoName_ = "urn:nfc:sn:echo";
    uint8_t echoSap_ = 0x20;
    uint8_t window_ = 1;
    uint16_t miu_ = 128;
    bool busy_ = false;
    std::deque<Bytes> scripted_;
    std::deque<Bytes> control_;  // CC, DM, SNL and UI answers, in the order owed
    std::map<Key, Connection> connections_;
    std::vector<Recorded> log_;
    size_t sequenceErrors_ = 0;
    size_t echoedBytes_ = 0;
};

}  // namespace tavi::test
