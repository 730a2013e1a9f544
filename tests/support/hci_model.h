// An HCI model of the contactless front-end for SimController: answers the host's HCI packets
// per gate as a controller would, for tests of the HCI layer and everything above it.
//
// Contract:
//   - administration gate: open pipe and create pipe answer ANY_OK ([0x81][0x80]), or 0x84 for the
//     gates named by preCreated(); set and get parameter answer ANY_OK (a get carries the value
//     set by setParam(), the SIM session identity 01..08 by default); clear all pipes ANY_OK;
//   - tag reader gate: a sense command is answered by the event [0x85][0x61][setSense() bytes]
//     (no target found by default); data commands by [0x85][0x80][setTagData() bytes][RF error
//     indicator], or, with a tag model (setTagModel()), by the model: its data as
//     [0x85][0x80][0x00][bytes][0x00], a 4-bit answer as [0x85][0x80][0x01][value][0x00], silence
//     as [0x85][0x89] and an error as [0x85][0x81]; the end of an operation only by the
//     acknowledgement;
//   - NFCIP-1 initiator: sense as the tag reader with setItrSense(); data by [0x86][0x62][data],
//     the data echoed, or, with a target peer (setTargetPeer()), the peer's answer to it;
//   - option pipe: version, target options, status (setStatus()), register read and write over a
//     register map, test poll, proprietary mode (enter with setPni(), raw and bit frames answered
//     [0x82][0x33 or 0x34][0x00] then the data event [0x82][0x35][0x00][00 00][setPropData()], or
//     with a tag model the model's answer to the frame, and only the acknowledgement when it
//     stays silent; exit), and the all-reset, whose guard value must be kHcidcResetGuard: it is
//     answered [0x82][0x0A][0x00] followed by the abnormal event [0x82][0x08][0x01], or [0x01] on a
//     wrong guard (counted in badGuards());
//   - a response of the host on an HCI pipe (instruction 10xxxxxx: the host answering a pipe
//     notice or the SIM's open) is not answered; any other packet on a gate pipe is answered
//     [pipe][0x80].
// The field (setField()) decides the test polls and the senses: a test poll (instruction 0x42,
// technology in its first two data bytes) is answered [0x82][0x42][0x00][00 00] when what is in
// the field answers that technology, else [0x82][0x42][0x00][00 01] (nothing found); a tag in the
// field answers the tag reader's sense with its TLVs, an NFCIP-1 target the initiator's. A field
// may answer only its first `pollAnswers` test polls (-1: every one). The version answer carries
// setVersion()'s firmware and hardware numbers (0x010203 and 0x0A0B0C by default).
// Rules (when()) take precedence: a host packet starting with a rule's prefix is withheld,
// answered after a delay, answered twice, or answered with the rule's packets instead; a rule
// fires `times` times (0 = always). Controller events on demand: event(), and the SIM's
// pipeCreated(), connectivityOpen() and transaction() builders. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "tests/support/sim_controller.h"
#include "tests/support/tag_models.h"

namespace tavi::test {

class HciModel {
  public:
    enum class Act { Withhold, Delay, Double, Replace };
    struct Field {
        enum class Kind { Empty, Tag, Target };
        Kind kind = Kind::Empty;
        uint16_t technology = 0;  // the test-poll technology it answers (0x0040 type A, ...)
        Bytes senseTlvs;          // its answer to the sense of its kind
        int pollAnswers = -1;
    };
    struct Rule {
        Bytes prefix;
        Act act;
        std::vector<Bytes> packets;  // Replace
        int delayMs = 0;
        int times = 1;
    };

    explicit HciModel(SimController &sim);
    // Installs the model as the simulator's responder.
    void attach();

    void when(const Rule &rule);
    void preCreated(std::set<uint8_t> gates);
    void setSense(Bytes tlvs);
    void setItrSense(Bytes tlvs);
    void setTagData(Bytes answer, uint8_t rfIndicator = 0);
    // The tag the reader's data commands reach (null: setTagData()'s answer); the model must
    // outlive its use.
    void setTagModel(TagModel *model);
    // The NFCIP-1 target behind the initiator: each frame the initiator sends is answered with
    // what `peer` returns for it (null: the frame echoed). Called on the simulator's thread.
    using TargetPeer = std::function<Bytes(const Bytes &frame)>;
    void setTargetPeer(TargetPeer peer);
    void setStatus(Bytes status);
    void setRegister(uint32_t address, uint32_t value);
    uint32_t reg(uint32_t address);
    void setPni(uint8_t pni);
    void setPropData(Bytes data);
    void setParam(uint8_t pipe, uint8_t index, Bytes value);
    void setField(const Field &field);
    void setVersion(uint32_t firmware, uint32_t hardware);

    // Writes one controller packet as a frame now.
    void event(const Bytes &packet);
    static Bytes pipeCreated(uint8_t sourceHost, uint8_t pipeId);
    static Bytes connectivityOpen(uint8_t pipe);
    static Bytes transaction(uint8_t pipe, const Bytes &aid, const Bytes &params, bool longForm);

    std::vector<Bytes> hostPackets();
    size_t badGuards() const { return badGuards_.load(); }

  private:
    std::vector<Bytes> answer(const Bytes &p);

    SimController &sim_;
    std::mutex lock_;
    std::vector<Rule> rules_;
    std::set<uint8_t> preCreated_;
    Bytes sense_ = {0x82, 0x01, 0xFF, 0x81, 0x01, 0x01};
    Bytes itrSense_ = {0x82, 0x01, 0xFF, 0x81, 0x01, 0x01};
    Bytes tagData_;
    TagModel *tagModel_ = nullptr;
    TargetPeer targetPeer_;
    uint8_t rfIndicator_ = 0;
    Bytes status_ = {0x01, 0x10, 0x00, 0x03};
    std::map<uint32_t, uint32_t> regs_;
    uint8_t pni_ = 0;
    Bytes propData_ = {0x90, 0x00};
    std::map<std::pair<uint8_t, uint8_t>, Bytes> params_;
    Field field_;
    uint32_t firmware_ = 0x010203;
    uint32_t hardware_ = 0x0A0B0C;
    std::vector<Bytes> host_;
    std::atomic<size_t> badGuards_{0};
};

}  // namespace tavi::test
