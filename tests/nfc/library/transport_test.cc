// The LLCP transport over a recording double of the link layer: socket creation and binding,
// the name cache and discovery at SAP 1, the dispatch of received PDUs, FRMR and DM, and the
// send completion's order (the waiting transport PDU, discovery, then the sockets in turn).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nfc/library/llcp.h"
#include "nfc/library/llcp_link.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One PDU handed to the link: header and sequence as they go on the air, then the information.
struct Sent {
    Bytes pdu;
    // Kept with the PDU so that complete() can later play the link's part and report a result to
    // the transport. The double does not call them by itself.
    pphFriNfc_Llcp_Send_CB_t callback;
    void *context;
};

// Two roles in one object: a record of what the transport handed down (sent PDUs, the armed
// receive, how often it was armed) and the answers the link is to give next. A test changes the
// answers between calls to force a failure.
struct LinkDouble {
    std::vector<Sent> sent;
    pphFriNfc_Llcp_Recv_CB_t recvCb = nullptr;
    void *recvContext = nullptr;
    int recvArmed = 0;
    NFCSTATUS localResult = kLlcpOk;
    NFCSTATUS remoteResult = kLlcpOk;
    // The first value is the MIU. With 128 a connectionless ring slot takes 129 bytes and an SNL
    // carries at most 128 bytes of TLVs, the figures the tests count with.
    phFriNfc_Llcp_sLinkParameters_t local{128, 0x13, 10, 0};
    phFriNfc_Llcp_sLinkParameters_t remote{128, 0x13, 10, 0};
    // Pending means that the PDU is taken and its callback is still owed, which leaves the
    // transport's link busy until complete() runs.
    NFCSTATUS sendResult = kLlcpPending;

    // Assigning a fresh object restores the defaults above, so a field added with an initialiser
    // is reset without further code here.
    void reset() { *this = LinkDouble{}; }
};

// The link functions below have no argument through which a test could pass its double, so they
// reach it as one object per process. State would leak from test to test without the reset in
// SetUp.
LinkDouble &link() {
    static LinkDouble d;
    return d;
}

}  // namespace

// Takes the place of the real link's function of the same name, hence the C linkage. It rebuilds
// the PDU as bytes, so that tests compare what would go on the air and not the transport's own
// structures.
extern "C" NFCSTATUS phFriNfc_Llcp_Send(phFriNfc_Llcp_t *, phFriNfc_Llcp_sPacketHeader_t *header,
                                        phFriNfc_Llcp_sPacketSequence_t *sequence,
                                        phNfc_sData_t *info, pphFriNfc_Llcp_Send_CB_t callback,
                                        void *context) {
    // A refused send returns before anything is recorded: link().sent holds accepted PDUs alone,
    // and complete() cannot call back for one that failed.
    if (link().sendResult != kLlcpPending && link().sendResult != kLlcpOk) return link().sendResult;
    Bytes pdu(2);
    phFriNfc_Llcp_Header2Buffer(header, pdu.data(), 0);
    if (sequence != nullptr) {
        // The third byte must exist before the sequence is written at offset 2, as the conversion
        // writes through a bare pointer.
        pdu.push_back(0);
        phFriNfc_Llcp_Sequence2Buffer(sequence, pdu.data(), 2);
    }
    if (info != nullptr && info->length != 0)
        pdu.insert(pdu.end(), info->buffer, info->buffer + info->length);
    // The bytes are copied, so a later change to the transport's send buffer does not alter what a
    // test compares.
    link().sent.push_back({pdu, callback, context});
    return link().sendResult;
}

// Stores the callback and delivers nothing; receive() invokes it later. The count lets a test see
// that the transport asks for the next PDU after handling one.
extern "C" NFCSTATUS phFriNfc_Llcp_Recv(phFriNfc_Llcp_t *, pphFriNfc_Llcp_Recv_CB_t callback,
                                        void *context) {
    link().recvCb = callback;
    link().recvContext = context;
    link().recvArmed++;
    return kLlcpPending;
}

extern "C" NFCSTATUS phFriNfc_Llcp_GetLocalInfo(phFriNfc_Llcp_t *,
                                                phFriNfc_Llcp_sLinkParameters_t *out) {
    *out = link().local;
    // The parameters are filled in even when the result is a failure, so a caller has to go by the
    // result.
    return link().localResult;
}

extern "C" NFCSTATUS phFriNfc_Llcp_GetRemoteInfo(phFriNfc_Llcp_t *,
                                                 phFriNfc_Llcp_sLinkParameters_t *out) {
    *out = link().remote;
    return link().remoteResult;
}

namespace {

// Packs a 6-bit DSAP, a 4-bit type and a 6-bit SSAP into two bytes; the type straddles them.
// header(32, 12, 20) gives 32 << 2 | 3 = 0x83, then 0 << 6 | 20 = 0x14.
Bytes header(uint8_t dsap, uint8_t ptype, uint8_t ssap) {
    return {static_cast<uint8_t>(dsap << 2 | ptype >> 2),
            static_cast<uint8_t>((ptype & 3) << 6 | ssap)};
}

// The left side is taken by value, so a chain of + extends a temporary and leaves named operands
// such as a payload unchanged.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// An SDREQ TLV: type 8, length, transaction id, name. The length counts the id as well as the
// name, so the 14 characters of "urn:nfc:sn:sdp" give 15.
Bytes sdreq(uint8_t tid, const std::string &name) {
    return Bytes{8, static_cast<uint8_t>(name.size() + 1), tid} + text(name);
}

// A view without ownership. The vector has to outlive the call, and a pending operation that still
// uses the view, and must not be resized meanwhile.
phNfc_sData_t data(Bytes &b) { return {b.data(), static_cast<uint32_t>(b.size())}; }

struct Errors {
    std::vector<uint8_t> seen;
};
void onError(void *context, uint8_t error) {
    static_cast<Errors *>(context)->seen.push_back(error);
}

// Each test starts with a transport just reset over a clean double, and drives it from below:
// receive() plays an incoming PDU, complete() plays the end of a send. Nothing happens in between,
// so the tests fix the order of events exactly.
class Transport : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before the transport's Reset, which arms the receive: a later reset of the
        // double would wipe the stored callback, and receive() would have nothing to call.
        link().reset();
        // The member has no initialiser of its own. Zeroing it puts the socket records in state 0,
        // which the tests and TearDown take as free, with null buffers.
        std::memset(static_cast<void *>(&transport), 0, sizeof transport);
        // Pending is the double's answer to the first armed receive. recvArmed is therefore 1
        // before a test gets its first PDU.
        ASSERT_EQ(phFriNfc_LlcpTransport_Reset(&transport, fakeLink()), kLlcpPending);
    }
    void TearDown() override {
        phFriNfc_LlcpTransport_CloseAll(&transport);
        // Created, bound and listening sockets outlive CloseAll; the names they hold go here.
        for (phFriNfc_LlcpTransport_Socket_t &s : transport.pSocketTable)
            if (s.eSocket_State != 0) phFriNfc_LlcpTransport_Close(&s);
    }

    // The double's functions ignore their link argument, so some non-null address is enough to
    // stand for the link. It is static so that the pointer stays valid for the whole run.
    static phFriNfc_Llcp_t *fakeLink() {
        static uint8_t storage[8];
        return reinterpret_cast<phFriNfc_Llcp_t *>(storage);
    }

    // Without a ring the working buffer is passed as null and the socket can hold no datagrams,
    // which is enough for binding and sending. Options stay null because a connectionless socket
    // is refused with them.
    phFriNfc_LlcpTransport_Socket_t *connectionless(uint8_t *ring = nullptr, uint32_t size = 0) {
        phNfc_sData_t working{ring, size};
        phFriNfc_LlcpTransport_Socket_t *s = nullptr;
        EXPECT_EQ(phFriNfc_LlcpTransport_Socket(&transport, kSocketConnectionless, nullptr,
                                                ring ? &working : nullptr, &s, onError, &errors),
                  kLlcpOk);
        return s;
    }
    // With SAP 0 Bind chooses the address. The name's bytes live in a local vector that is gone on
    // return, so tests that look the name up later rely on Bind having made its own copy.
    phFriNfc_LlcpTransport_Socket_t *bound(const std::string &name, uint8_t sap = 0) {
        phFriNfc_LlcpTransport_Socket_t *s = connectionless();
        Bytes n = text(name);
        phNfc_sData_t d = data(n);
        EXPECT_EQ(phFriNfc_LlcpTransport_Bind(s, sap, &d), kLlcpOk) << name;
        return s;
    }
    // The PDU is a by-value copy that ends with this call, so data read back from a socket
    // afterwards shows that the transport stored it elsewhere.
    void receive(Bytes pdu) {
        ASSERT_NE(link().recvCb, nullptr);
        phNfc_sData_t d = data(pdu);
        link().recvCb(link().recvContext, &d, kLlcpOk);
    }
    // Completes the oldest PDU handed to the link that is not yet completed.
    void complete(NFCSTATUS status = kLlcpOk) {
        ASSERT_LT(completed, link().sent.size());
        // The entry is copied and the index moved on before the callback, because the callback may
        // send the next PDU. That push can reallocate the vector, and a reference into it would
        // dangle.
        const Sent s = link().sent[completed++];
        s.callback(s.context, status);
    }

    phFriNfc_LlcpTransport_t transport;
    Errors errors;
    // Index into link().sent of the next PDU to complete. Whoever resets the double in mid-test
    // must set it back to 0 as well, or complete() would look past the new entries.
    size_t completed = 0;
};

// --- creation ---

TEST_F(Transport, SocketCreationChecksAndCutsTheWorkingBuffer) {
    struct Case {
        uint16_t miu;
        uint8_t rw;
        uint32_t length;
        NFCSTATUS result;
        uint32_t linear;
    };
    // The buffer is cut into RW x MIU bytes of receive window, one MIU for sending, and the rest
    // as linear buffer. The last row has room enough, as 16 x 128 + 128 = 2176 is below 4096, so
    // its refusal comes from RW alone.
    const Case cases[] = {
        {128, 1, 384, kLlcpOk, 128},                 // two MIU buffers, then 128 linear bytes
        {128, 1, 300, kTransportBufferTooSmall, 0},  // 44 linear bytes: too few
        {128, 1, 256, kLlcpOk, 0},                   // no linear buffer
        {128, 1, 255, kTransportBufferTooSmall, 0},  // not even window and send buffer
        {128, 16, 4096, kTransportInvalid, 0},       // RW above 15
    };
    static uint8_t working[4096];
    for (const Case &c : cases) {
        phFriNfc_LlcpTransport_sSocketOptions_t options{c.miu, c.rw};
        phNfc_sData_t w{working, c.length};
        phFriNfc_LlcpTransport_Socket_t *s = nullptr;
        EXPECT_EQ(phFriNfc_LlcpTransport_Socket(&transport, kSocketConnectionOriented, &options, &w,
                                                &s, onError, &errors),
                  c.result)
            << c.length;
        if (c.result != kLlcpOk) continue;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->eSocket_State, 1u);
        // The MIUX is the MIU less 128 in 11 bits. Adding 1920 is subtracting 128 modulo 2048: 128
        // + 1920 = 2048, and masking leaves 0.
        EXPECT_EQ(s->localMIUX, 0);  // (128 + 1920) & 0x7FF
        // These pointers show that the socket works inside the caller's memory and allocates none
        // for the window, so the working buffer must stay valid while the socket exists.
        EXPECT_EQ(s->sSocketRwBufferTable[0].buffer, working);
        EXPECT_EQ(s->sSocketSendBufferCo.buffer, working + 128);
        EXPECT_EQ(s->sSocketLinearBuffer.length, c.linear);
        if (c.linear != 0) {
            EXPECT_EQ(s->sSocketLinearBuffer.buffer, working + 256);
        }
        // A socket that was not bound or connected closes at once and its record returns to state
        // 0; compare the connected socket in DisconnectWhileBusyAndCloseSendDiscFirst, where Close
        // is pending.
        EXPECT_EQ(phFriNfc_LlcpTransport_Close(s), kLlcpOk);
        EXPECT_EQ(s->eSocket_State, 0u);
    }
}

TEST_F(Transport, SocketArgumentsAreRefused) {
    phFriNfc_LlcpTransport_sSocketOptions_t options{128, 1};
    phFriNfc_LlcpTransport_Socket_t *s = nullptr;
    EXPECT_EQ(phFriNfc_LlcpTransport_Socket(&transport, 3, nullptr, nullptr, &s, onError, &errors),
              kTransportInvalid);
    EXPECT_EQ(phFriNfc_LlcpTransport_Socket(&transport, kSocketConnectionless, &options, nullptr,
                                            &s, onError, &errors),
              kTransportInvalid);
    EXPECT_EQ(phFriNfc_LlcpTransport_Socket(&transport, kSocketConnectionless, nullptr, nullptr, &s,
                                            nullptr, &errors),
              kTransportInvalid);
    // Creation needs the local link parameters, so their failure has a result of its own. It is
    // set back to OK below because the loop creates sockets again.
    link().localResult = kLlcpBadState;
    EXPECT_EQ(phFriNfc_LlcpTransport_Socket(&transport, kSocketConnectionless, nullptr, nullptr, &s,
                                            onError, &errors),
              kTransportNoLinkInfo);
    link().localResult = kLlcpOk;
    // Filling the whole table also shows that the refused calls above took no record: one leaked
    // slot would make this loop fail before its end.
    for (uint32_t k = 0; k < kLlcpSockets; k++) ASSERT_NE(connectionless(), nullptr);
    EXPECT_EQ(phFriNfc_LlcpTransport_Socket(&transport, kSocketConnectionless, nullptr, nullptr, &s,
                                            onError, &errors),
              kTransportNoSocket);
}

TEST_F(Transport, ConnectionlessRingHasOneSlotPerLocalMiuPlusOne) {
    // 392 bytes hold three slots of 129, and the 5 left over are not used. The ring is static
    // because the socket still points into it when TearDown runs, after the test body's locals are
    // gone.
    static uint8_t ring[3 * 129 + 5];
    phFriNfc_LlcpTransport_Socket_t *s = connectionless(ring, sizeof ring);
    EXPECT_EQ(s->localRW, 3);
    EXPECT_EQ(s->sSocketRwBufferTable[2].buffer, ring + 2 * 129);
    static uint8_t big[20 * 129];
    // Twenty slots would fit, but the window is capped at 15.
    EXPECT_EQ(connectionless(big, sizeof big)->localRW, 15);
    EXPECT_EQ(connectionless()->localRW, 0);
}

// --- binding ---

TEST_F(Transport, BindChoosesAndChecksSaps) {
    // With a name and SAP 0 the search starts at 16, the first address of the named range; the
    // next named socket gets 17.
    phFriNfc_LlcpTransport_Socket_t *first = bound("urn:nfc:sn:one");
    EXPECT_EQ(first->socket_sSap, 16);
    EXPECT_EQ(first->eSocket_State, 2u);
    EXPECT_EQ(bound("urn:nfc:sn:two")->socket_sSap, 17);
    EXPECT_EQ(phFriNfc_LlcpTransport_Bind(first, 20, nullptr), kTransportBadState);  // bound

    struct Case {
        uint8_t sap;
        const char *name;
        NFCSTATUS result;
    };
    // SAPs 16 to 31 need a name and 32 to 63 refuse one, while 1 and 64 are refused outright. With
    // SAP 0 the name decides the range, and an empty name counts as none.
    const Case cases[] = {
        {1, nullptr, kTransportInvalid},
        {64, nullptr, kTransportInvalid},
        {5, nullptr, kLlcpOk},
        {16, nullptr, kTransportInvalid},         // named range
        {40, "urn:nfc:sn:x", kTransportInvalid},  // unnamed range
        {0, nullptr, kLlcpOk},
        {0, "", kLlcpOk},  // empty name: unnamed range
    };
    for (const Case &c : cases) {
        phFriNfc_LlcpTransport_Socket_t *s = connectionless();
        Bytes n = c.name ? text(c.name) : Bytes{};
        // Keeps two inputs apart: a null name passes no descriptor at all, while the empty string
        // passes a descriptor of length 0.
        phNfc_sData_t d{c.name ? n.data() : nullptr, static_cast<uint32_t>(n.size())};
        EXPECT_EQ(phFriNfc_LlcpTransport_Bind(s, c.sap, c.name ? &d : nullptr), c.result)
            << int(c.sap);
        if (c.result == kLlcpOk && c.sap == 0) {
            EXPECT_GE(s->socket_sSap, 32);
        }
        // Gives back the record and the SAP, so that the cases do not depend on each other or run
        // the socket table full.
        phFriNfc_LlcpTransport_Close(s);
    }
}

TEST_F(Transport, BindToAHeldSapClosesTheHolderAndFails) {
    phFriNfc_LlcpTransport_Socket_t *holder = connectionless();
    ASSERT_EQ(phFriNfc_LlcpTransport_Bind(holder, 33, nullptr), kLlcpOk);
    phFriNfc_LlcpTransport_Socket_t *second = connectionless();
    EXPECT_EQ(phFriNfc_LlcpTransport_Bind(second, 33, nullptr), kTransportSapInUse);
    EXPECT_EQ(holder->eSocket_State, 0u);
    EXPECT_EQ(second->eSocket_State, 1u);
    // The failed call has already freed SAP 33 and left this socket in state 1, so the same call
    // now succeeds.
    EXPECT_EQ(phFriNfc_LlcpTransport_Bind(second, 33, nullptr), kLlcpOk);
}

TEST_F(Transport, NameConflictsGiveOne) {
    bound("urn:nfc:sn:echo", 16);
    phFriNfc_LlcpTransport_Socket_t *s = connectionless();
    Bytes n = text("urn:nfc:sn:echo");
    phNfc_sData_t d = data(n);
    // SAP 18 is free, so the refusal is due to the name alone. The checks below show that the
    // failed bind leaves the socket unbound and holding no name.
    EXPECT_EQ(phFriNfc_LlcpTransport_Bind(s, 18, &d), kTransportNameConflict);
    EXPECT_EQ(s->eSocket_State, 1u);
    EXPECT_EQ(s->sServiceName.buffer, nullptr);
}

// --- discovery ---

TEST_F(Transport, SdreqIsAnsweredFromTheBoundSocketsAndCached) {
    bound("urn:nfc:sn:echo", 17);
    // Three kinds of answer in one PDU: the discovery service's own name gives SAP 1 without a
    // socket, a bound name gives its SAP, and an unknown name gives 0. The unknown TLV is skipped
    // by its length and gets no answer.
    receive(header(1, kPtypeSnl, 1) + sdreq(4, "urn:nfc:sn:sdp") + sdreq(5, "urn:nfc:sn:echo") +
            sdreq(6, "urn:nfc:sn:none") + Bytes{0x55, 1, 0} /* unknown TLV */);
    ASSERT_EQ(link().sent.size(), 1u);
    EXPECT_EQ(link().sent[0].pdu,
              header(1, kPtypeSnl, 1) + (Bytes{9, 2, 4, 1, 9, 2, 5, 17, 9, 2, 6, 0}));
    EXPECT_EQ(link().recvArmed, 2);  // re-armed after the PDU
    // The SDP answer does not touch the cache; the echo answer is cached once.
    int used = 0;
    for (const auto &e : transport.pCachedServiceNames) used += e.sServiceName.buffer != nullptr;
    EXPECT_EQ(used, 1);
    EXPECT_EQ(transport.pCachedServiceNames[0].nSap, 17);

    // A second request while the answer is on the link waits for its completion.
    receive(header(1, kPtypeSnl, 1) + sdreq(7, "urn:nfc:sn:echo"));
    // Just one PDU may be with the link at a time. The answer is kept and goes out from inside the
    // completion of the first one.
    EXPECT_EQ(link().sent.size(), 1u);
    complete();
    ASSERT_EQ(link().sent.size(), 2u);
    EXPECT_EQ(link().sent[1].pdu, header(1, kPtypeSnl, 1) + (Bytes{9, 2, 7, 17}));
    // The same name was asked twice, and a repeated lookup must not take a second cache entry. The
    // count also shows that the name nobody has was not stored.
    used = 0;
    for (const auto &e : transport.pCachedServiceNames) used += e.sServiceName.buffer != nullptr;
    EXPECT_EQ(used, 1);
}

TEST_F(Transport, MalformedAndMisaddressedSnlIsHarmless) {
    bound("urn:nfc:sn:echo", 17);
    receive(header(2, kPtypeSnl, 1) + sdreq(1, "urn:nfc:sn:echo"));  // not to SAP 1
    receive(header(1, kPtypeSnl, 1) + Bytes{8, 1, 3});               // SDREQ without a name
    // The TLV claims 40 bytes where two are left, so its length has to be checked against the end
    // of the PDU before the name is read.
    receive(header(1, kPtypeSnl, 1) + Bytes{8, 40, 3, 'u'});         // past the end
    receive(Bytes{0x04});                                            // shorter than a header
    receive(header(1, 0x0B, 1));  // connection-oriented type: dropped without that half
    EXPECT_TRUE(link().sent.empty());
    // One from Reset and one for each of the five PDUs. A bad PDU must re-arm the receive too, or
    // the transport would hear nothing more.
    EXPECT_EQ(link().recvArmed, 6);
}

// The call count is kept beside the last result because the completion must come exactly once,
// however many SNL PDUs carry the answers.
struct Discovered {
    int calls = 0;
    NFCSTATUS status = 0;
    uint8_t count = 0;
};
void onDiscovered(void *context, NFCSTATUS status, uint8_t count) {
    auto *d = static_cast<Discovered *>(context);
    d->calls++;
    d->status = status;
    d->count = count;
}

TEST_F(Transport, DiscoverySplitsSdreqsOverSnlPdusAndCompletesOnce) {
    // Three 50-byte names: 54 bytes of TLV each, two fit in the 128-byte information field.
    std::string names[3] = {std::string(50, 'a'), std::string(50, 'b'), std::string(50, 'c')};
    // The descriptors in the list point into these vectors, and names are still being sent after
    // DiscoverServices has returned, so they stay in scope until the end.
    Bytes stored[3] = {text(names[0]), text(names[1]), text(names[2])};
    phNfc_sData_t list[3] = {data(stored[0]), data(stored[1]), data(stored[2])};
    // 0xEE is a value no answer here gives. It tells an entry that was not written from one set to
    // 0, which means not found.
    uint8_t saps[3] = {0xEE, 0xEE, 0xEE};
    Discovered d;
    EXPECT_EQ(phFriNfc_LlcpTransport_DiscoverServices(&transport, list, saps, 3, onDiscovered, &d),
              kLlcpPending);
    EXPECT_EQ(phFriNfc_LlcpTransport_DiscoverServices(&transport, list, saps, 3, onDiscovered, &d),
              kTransportRejected);
    ASSERT_EQ(link().sent.size(), 1u);
    // The transaction ids are the names' positions in the list, which is how an answer finds its
    // place in saps.
    EXPECT_EQ(link().sent[0].pdu,
              header(1, kPtypeSnl, 1) + sdreq(0, names[0]) + sdreq(1, names[1]));
    complete();
    ASSERT_EQ(link().sent.size(), 2u);
    // The third name did not fit in the first PDU and waits for its completion. After this one
    // nothing is left to ask, so the next completion sends nothing.
    EXPECT_EQ(link().sent[1].pdu, header(1, kPtypeSnl, 1) + sdreq(2, names[2]));
    complete();
    EXPECT_EQ(link().sent.size(), 2u);

    receive(header(1, kPtypeSnl, 1) + Bytes{9, 2, 0, 20, 9, 2, 1, 0});
    // Two of three names are answered. One of them is 0, which counts as an answer, but the
    // callback waits for the last.
    EXPECT_EQ(d.calls, 0);
    // Id 9 lies outside the list of three and must be dropped, since using it as an index would
    // write past saps.
    receive(header(1, kPtypeSnl, 1) + Bytes{9, 2, 9, 30 /* unknown id */, 9, 2, 2, 21});
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.status, kLlcpOk);
    EXPECT_EQ(d.count, 3);
    EXPECT_EQ(saps[0], 20);
    EXPECT_EQ(saps[1], 0);
    EXPECT_EQ(saps[2], 21);
    receive(header(1, kPtypeSnl, 1) + Bytes{9, 2, 0, 20});  // late: nothing more
    EXPECT_EQ(d.calls, 1);
}

TEST_F(Transport, ANameTooLongForAnyPduIsNotFoundInsteadOfLooping) {
    Bytes longName = text(std::string(200, 'x'));
    Bytes shortName = text("urn:nfc:sn:a");
    phNfc_sData_t list[2] = {data(longName), data(shortName)};
    uint8_t saps[2] = {0xEE, 0xEE};
    Discovered d;
    phFriNfc_LlcpTransport_DiscoverServices(&transport, list, saps, 2, onDiscovered, &d);
    // The long name is answered 0 at once; the short one goes out.
    EXPECT_EQ(saps[0], 0);
    // The turn limit bounds the test: a transport that kept sending empty or repeated PDUs would
    // fail the count below and not keep the loop running.
    for (int turn = 0; turn < 3 && completed < link().sent.size(); turn++) complete();
    ASSERT_EQ(link().sent.size(), 1u);
    // The id is still 1, the name's position in the list, although the name before it was not
    // sent.
    EXPECT_EQ(link().sent[0].pdu, header(1, kPtypeSnl, 1) + sdreq(1, "urn:nfc:sn:a"));
    receive(header(1, kPtypeSnl, 1) + Bytes{9, 2, 1, 22});
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(saps[1], 22);
}

// --- FRMR, DM and the send completion ---

TEST_F(Transport, FrameRejectAndDisconnectedMode) {
    EXPECT_EQ(phFriNfc_LlcpTransport_SendFrameReject(&transport, 32, 0x0C, 16, nullptr, 1, 0, 0, 1,
                                                     1, 2, 3, 4),
              kLlcpOk);
    EXPECT_TRUE(link().sent.empty());  // no socket on that SAP pair

    phFriNfc_LlcpTransport_Socket_t *s = connectionless();
    ASSERT_EQ(phFriNfc_LlcpTransport_Bind(s, 32, nullptr), kLlcpOk);
    // Set by hand because a connectionless socket has no peer of its own, and the frame reject
    // looks for a socket by both SAPs.
    s->socket_dSap = 16;
    // A DM goes first; the FRMR built meanwhile waits for its completion.
    EXPECT_EQ(phFriNfc_LlcpTransport_SendDisconnectMode(&transport, 20, 33, 2), kLlcpPending);
    ASSERT_EQ(link().sent.size(), 1u);
    EXPECT_EQ(link().sent[0].pdu, header(20, kPtypeDm, 33) + Bytes{2});
    const phFriNfc_Llcp_sPacketSequence_t seq{0x53};  // N(S) 3, N(R) 5
    // The socket is closed and the error reported at once, although the FRMR itself is still
    // waiting for the link. The PDU must therefore be kept by the transport and not in the socket.
    EXPECT_EQ(phFriNfc_LlcpTransport_SendFrameReject(&transport, 32, 0x0C, 16, &seq, 1, 0, 0, 1, 1,
                                                     2, 3, 4),
              kLlcpPending);
    EXPECT_EQ(errors.seen, Bytes{1});
    EXPECT_EQ(s->eSocket_State, 0u);
    EXPECT_EQ(phFriNfc_LlcpTransport_SendDisconnectMode(&transport, 21, 34, 3), kLlcpPending);
    complete();
    ASSERT_EQ(link().sent.size(), 2u);
    // The SAPs are swapped against the rejected PDU. 0x9C is the flags 1001 (W and S) over type
    // 0x0C, 0x35 is N(S) 3 and N(R) 5, and 0x12 and 0x34 carry the four state values passed in.
    // The FRMR goes before the DM that was asked for later.
    EXPECT_EQ(link().sent[1].pdu, header(16, kPtypeFrmr, 32) + (Bytes{0x9C, 0x35, 0x12, 0x34}));
    complete();
    ASSERT_EQ(link().sent.size(), 3u);
    EXPECT_EQ(link().sent[2].pdu, header(21, kPtypeDm, 34) + Bytes{3});
}

TEST_F(Transport, LinkSendIsOneAtATimeAndAFailedSendFreesIt) {
    phFriNfc_Llcp_sPacketHeader_t h = llcpHeader(2, kPtypeUi, 32);
    Bytes payload{1, 2};
    phNfc_sData_t info = data(payload);
    int done = 0;
    // A lambda without captures converts to the plain function pointer the link expects; the
    // counter travels as the context.
    auto cb = [](void *c, NFCSTATUS) { ++*static_cast<int *>(c); };
    EXPECT_EQ(phFriNfc_LlcpTransport_LinkSend(&transport, &h, nullptr, &info, cb, &done),
              kLlcpPending);
    EXPECT_EQ(phFriNfc_LlcpTransport_LinkSend(&transport, &h, nullptr, &info, cb, &done),
              kTransportBusy);
    complete();
    EXPECT_EQ(done, 1);
    link().sendResult = kLlcpInvalid;
    EXPECT_EQ(phFriNfc_LlcpTransport_LinkSend(&transport, &h, nullptr, &info, cb, &done),
              kLlcpInvalid);
    // The send after the refused one succeeds, which shows that a failure clears the busy mark. No
    // callback will come for a refused PDU, so nothing else could clear it.
    link().sendResult = kLlcpPending;
    EXPECT_EQ(phFriNfc_LlcpTransport_LinkSend(&transport, &h, nullptr, &info, cb, &done),
              kLlcpPending);
}

// --- connectionless sockets through the transport ---

struct Delivered {
    std::vector<NFCSTATUS> sends;
    std::vector<uint8_t> from;
};
void onSent(void *c, NFCSTATUS status) { static_cast<Delivered *>(c)->sends.push_back(status); }
void onReceived(void *c, uint8_t ssap, NFCSTATUS status) {
    // Failed receives are not recorded, so the list holds the sender SAPs of datagrams that really
    // arrived.
    if (status == kLlcpOk) static_cast<Delivered *>(c)->from.push_back(ssap);
}

TEST_F(Transport, UiDatagramsBothWaysAndTheTurnRotates) {
    static uint8_t ringA[2 * 129], ringB[2 * 129];
    phFriNfc_LlcpTransport_Socket_t *a = connectionless(ringA, sizeof ringA);
    phFriNfc_LlcpTransport_Socket_t *b = connectionless(ringB, sizeof ringB);
    ASSERT_EQ(phFriNfc_LlcpTransport_Bind(a, 32, nullptr), kLlcpOk);
    ASSERT_EQ(phFriNfc_LlcpTransport_Bind(b, 33, nullptr), kLlcpOk);
    Delivered da, db;
    Bytes pa{0xA1, 0xA2}, pb{0xB1};
    phNfc_sData_t sa = data(pa), sb = data(pb);
    EXPECT_EQ(phFriNfc_LlcpTransport_SendTo(a, 40, &sa, onSent, &da), kLlcpPending);
    // A socket takes one send at a time. The send on b is accepted although the link is busy,
    // since that socket has none of its own waiting.
    EXPECT_EQ(phFriNfc_LlcpTransport_SendTo(a, 40, &sa, onSent, &da), kTransportRejected);
    EXPECT_EQ(phFriNfc_LlcpTransport_SendTo(b, 41, &sb, onSent, &db), kLlcpPending);  // waits
    ASSERT_EQ(link().sent.size(), 1u);
    EXPECT_EQ(link().sent[0].pdu, header(40, kPtypeUi, 32) + pa);
    complete();
    EXPECT_EQ(da.sends, std::vector<NFCSTATUS>{kLlcpOk});
    ASSERT_EQ(link().sent.size(), 2u);  // b's turn came with a's completion
    EXPECT_EQ(link().sent[1].pdu, header(41, kPtypeUi, 33) + pb);
    complete();
    EXPECT_EQ(db.sends, std::vector<NFCSTATUS>{kLlcpOk});

    // Incoming: held in the ring, then a waiting receive.
    receive(header(32, kPtypeUi, 50) + Bytes{7, 8, 9});
    uint8_t out[128];
    phNfc_sData_t buffer{out, sizeof out};
    // The datagram was already in the ring, so the call returns OK and not pending. The callback
    // still runs, as SAP 50 in the list below shows.
    EXPECT_EQ(phFriNfc_LlcpTransport_RecvFrom(a, &buffer, onReceived, &da), kLlcpOk);
    EXPECT_EQ(Bytes(out, out + buffer.length), (Bytes{7, 8, 9}));
    // The receive has overwritten the length with 3, the bytes delivered, so the full capacity
    // must be set again before the descriptor is reused.
    buffer = {out, sizeof out};
    EXPECT_EQ(phFriNfc_LlcpTransport_RecvFrom(a, &buffer, onReceived, &da), kLlcpPending);
    EXPECT_EQ(phFriNfc_LlcpTransport_RecvFrom(a, &buffer, onReceived, &da), kTransportRejected);
    receive(header(32, kPtypeUi, 51) + Bytes{4});
    EXPECT_EQ(da.from, (Bytes{50, 51}));
    EXPECT_EQ(Bytes(out, out + buffer.length), Bytes{4});
}

TEST_F(Transport, SendToAndRecvFromChecks) {
    phFriNfc_LlcpTransport_Socket_t *s = connectionless();
    Bytes p(129, 0);
    phNfc_sData_t d = data(p);
    Delivered dd;
    EXPECT_EQ(phFriNfc_LlcpTransport_SendTo(s, 40, &d, onSent, &dd), kTransportBadState);
    ASSERT_EQ(phFriNfc_LlcpTransport_Bind(s, 32, nullptr), kLlcpOk);
    EXPECT_EQ(phFriNfc_LlcpTransport_SendTo(s, 1, &d, onSent, &dd), kTransportInvalid);
    EXPECT_EQ(phFriNfc_LlcpTransport_SendTo(s, 40, &d, onSent, &dd), kTransportInvalid);  // > MIU
    link().remoteResult = kLlcpBadState;
    // Shortened below the MIU so that the size check passes and the missing remote parameters
    // decide the result.
    d.length = 10;
    EXPECT_EQ(phFriNfc_LlcpTransport_SendTo(s, 40, &d, onSent, &dd), kTransportNoLinkInfo);
    EXPECT_TRUE(link().sent.empty());
    // Connection-oriented calls on a connectionless socket.
    EXPECT_EQ(phFriNfc_LlcpTransport_Send(s, &d, onSent, &dd), kTransportInvalid);
    phFriNfc_LlcpTransport_sSocketOptions_t o{};
    EXPECT_EQ(phFriNfc_LlcpTransport_SocketGetLocalOptions(s, &o), kTransportInvalid);
    EXPECT_EQ(phFriNfc_LlcpTransport_Listen(
                  s, [](void *, phFriNfc_LlcpTransport_Socket_t *) {}, nullptr),
              kTransportInvalid);
}

TEST_F(Transport, CloseAllClosesConnectionlessSocketsAndTheCache) {
    phFriNfc_LlcpTransport_Socket_t *s = bound("urn:nfc:sn:echo", 17);
    receive(header(1, kPtypeSnl, 1) + sdreq(1, "urn:nfc:sn:echo"));
    // Makes sure the cache was filled; without this the check after CloseAll would pass on an
    // entry that had been empty throughout.
    EXPECT_NE(transport.pCachedServiceNames[0].sServiceName.buffer, nullptr);
    EXPECT_EQ(phFriNfc_LlcpTransport_CloseAll(&transport), kLlcpOk);
    EXPECT_EQ(s->eSocket_State, 0u);
    EXPECT_EQ(transport.pCachedServiceNames[0].sServiceName.buffer, nullptr);
    // The SNL answer was still with the link, and CloseAll drops the busy mark without waiting for
    // it. TearDown calls CloseAll once more, so it has to bear being called twice.
    EXPECT_EQ(transport.bSendPending, 0);
    EXPECT_EQ(phFriNfc_LlcpTransport_CloseAll(nullptr), kTransportInvalid);
    EXPECT_EQ(phFriNfc_LlcpTransport_Reset(nullptr, fakeLink()), kTransportInvalid);
}

// --- connection-oriented sockets ---

struct CoEvents {
    // One list for each kind of callback shows how often it ran and with what result; the order
    // between different kinds is not recorded.
    std::vector<NFCSTATUS> sends, recvs, disconnects, accepts;
    std::vector<std::pair<uint8_t, NFCSTATUS>> connects;
    // The codes seen in these tests are 0 for a disconnection, 1 for a frame reject, 2 when the
    // remote reports busy with RNR and 3 when it is ready again with RR.
    std::vector<uint8_t> errors;
    phFriNfc_LlcpTransport_Socket_t *incoming = nullptr;
};
void coSent(void *c, NFCSTATUS st) { static_cast<CoEvents *>(c)->sends.push_back(st); }
void coRecv(void *c, NFCSTATUS st) { static_cast<CoEvents *>(c)->recvs.push_back(st); }
void coDisc(void *c, NFCSTATUS st) { static_cast<CoEvents *>(c)->disconnects.push_back(st); }
void coAccept(void *c, NFCSTATUS st) { static_cast<CoEvents *>(c)->accepts.push_back(st); }
void coConnect(void *c, uint8_t reason, NFCSTATUS st) {
    static_cast<CoEvents *>(c)->connects.push_back({reason, st});
}
void coError(void *c, uint8_t e) { static_cast<CoEvents *>(c)->errors.push_back(e); }
void coListen(void *c, phFriNfc_LlcpTransport_Socket_t *s) {
    static_cast<CoEvents *>(c)->incoming = s;
}

// On the air N(S) is the high half of the byte and N(R) the low half, so seqByte(1, 0) is 0x10.
// Both count modulo 16.
Bytes seqByte(uint8_t ns, uint8_t nr) { return {static_cast<uint8_t>(ns << 4 | nr)}; }

// Adds a full connection set-up to the base fixture. The working buffer is a member and not a
// local, so it is still there when TearDown closes the sockets.
class Connection : public Transport {
  protected:
    // A socket with MIU 128, the given RW and working length, connected from SAP 32 to SAP 20
    // whose CC carries `ccTlvs`.
    phFriNfc_LlcpTransport_Socket_t *connected(uint8_t rw = 1, uint32_t length = 384,
                                               Bytes ccTlvs = {}) {
        phFriNfc_LlcpTransport_sSocketOptions_t options{128, rw};
        phNfc_sData_t w{working, length};
        phFriNfc_LlcpTransport_Socket_t *s = nullptr;
        EXPECT_EQ(phFriNfc_LlcpTransport_Socket(&transport, kSocketConnectionOriented, &options, &w,
                                                &s, coError, &ev),
                  kLlcpOk);
        EXPECT_EQ(phFriNfc_LlcpTransport_Connect(s, 20, coConnect, &ev), kLlcpPending);
        // The first free unnamed SAP, so SAP 32 must not be held by another socket when
        // connected() is called.
        EXPECT_EQ(s->socket_sSap, 32);
        Bytes expect = header(20, 4, 32);
        // Parameters at their defaults are left out of the CONNECT: an MIU of 128 sends no TLV,
        // and an RW TLV appears just for values other than 1.
        if (rw != 1) expect = expect + Bytes{5, 1, rw};
        EXPECT_EQ(link().sent.back().pdu, expect);
        // Finishes the oldest open PDU, which is the CONNECT if the caller left none open before.
        // The link is then free for what the test sends next.
        complete();
        receive(header(32, 6, 20) + ccTlvs);
        EXPECT_EQ(s->eSocket_State, 4u);
        // Exactly one, so a test that connects a second time has to clear ev first.
        EXPECT_EQ(ev.connects.size(), 1u);
        return s;
    }
    size_t sentCount() const { return link().sent.size(); }
    const Bytes &last() const { return link().sent.back().pdu; }

    // connected() cuts its sockets from the start of this buffer, so two of them transferring data
    // at the same time would overwrite each other.
    uint8_t working[4096];
    CoEvents ev;
};

TEST_F(Connection, WithRemoteRwOneTheSecondSendWaitsForRr) {
    phFriNfc_LlcpTransport_Socket_t *s = connected();
    EXPECT_EQ(s->remoteMIU, 128);
    EXPECT_EQ(s->remoteRW, 1);
    Bytes one{1, 2, 3}, two{4, 5};
    phNfc_sData_t d1 = data(one), d2 = data(two);
    EXPECT_EQ(phFriNfc_LlcpTransport_Send(s, &d1, coSent, &ev), kLlcpPending);
    EXPECT_EQ(last(), header(20, 12, 32) + seqByte(0, 0) + one);
    EXPECT_EQ(phFriNfc_LlcpTransport_Send(s, &d1, coSent, &ev), kTransportRejected);
    complete();
    // The caller is told when the link has sent the PDU and not when the remote has acknowledged
    // it; no RR has arrived yet.
    EXPECT_EQ(ev.sends, std::vector<NFCSTATUS>{kLlcpOk});
    const size_t before = sentCount();
    EXPECT_EQ(phFriNfc_LlcpTransport_Send(s, &d2, coSent, &ev), kLlcpPending);
    EXPECT_EQ(sentCount(), before);  // window closed: queued
    // N(R) 1 acknowledges PDU 0 and reopens the window of one. The queued data goes out from
    // inside this receive, numbered 1.
    receive(header(32, 13, 20) + seqByte(0, 1));
    ASSERT_EQ(sentCount(), before + 1);
    EXPECT_EQ(last(), header(20, 12, 32) + seqByte(1, 0) + two);
}

TEST_F(Connection, WindowIsClosedAtVs1Vsa14WithRw2) {
    phFriNfc_LlcpTransport_Socket_t *s = connected();
    s->remoteRW = 2;
    s->socket_VS = 1;
    // V(S) 1 less V(SA) 14 is 3 modulo 16, at least the window of 2, so the send must wait. A
    // plain difference of -13 would wrongly look like an open window. The state is set by hand to
    // reach the wrap without sending 16 PDUs.
    s->socket_VSA = 14;
    Bytes one{1};
    phNfc_sData_t d = data(one);
    const size_t before = sentCount();
    EXPECT_EQ(phFriNfc_LlcpTransport_Send(s, &d, coSent, &ev), kLlcpPending);
    EXPECT_EQ(sentCount(), before);
    EXPECT_EQ(s->bSocketSendPending, 1);
}

TEST_F(Connection, BadSequencesAndExtraBytesAreFrameRejected) {
    struct Case {
        const char *what;
        Bytes pdu;
        Bytes frmr;
    };
    const Case cases[] = {
        // N(S) = V(RA) + RW (local RW 1): flag S.
        {"I with N(S) outside the window", header(32, 12, 20) + seqByte(1, 0) + Bytes{9},
         header(20, 8, 32) + Bytes{0x1C, 0x10, 0x00, 0x00}},
        // RR with one byte after the sequence: flags W and I.
        {"RR with an extra byte", header(32, 13, 20) + seqByte(0, 0) + Bytes{0},
         header(20, 8, 32) + Bytes{0xCD, 0x00, 0x00, 0x00}},
        // N(R) 2 with nothing sent: flag R.
        {"RNR acknowledging unsent PDUs", header(32, 14, 20) + seqByte(0, 2),
         header(20, 8, 32) + Bytes{0x2E, 0x02, 0x00, 0x00}},
        {"I longer than the MIU", header(32, 12, 20) + seqByte(0, 0) + Bytes(129, 7),
         header(20, 8, 32) + Bytes{0x4C, 0x00, 0x00, 0x00}},
        {"reserved type", header(32, 10, 20), header(20, 8, 32) + Bytes{0x8A, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // A frame reject closes the socket and leaves its FRMR open on the link, so each case
        // repeats the whole set-up. The double goes first, because the transport's Reset stores
        // its receive callback there.
        link().reset();
        completed = 0;
        ev = CoEvents{};
        std::memset(static_cast<void *>(&transport), 0, sizeof transport);
        phFriNfc_LlcpTransport_Reset(&transport, fakeLink());
        phFriNfc_LlcpTransport_Socket_t *s = connected(1, 256);
        receive(c.pdu);
        EXPECT_EQ(last(), c.frmr) << c.what;
        EXPECT_EQ(s->eSocket_State, 0u) << c.what;
        EXPECT_EQ(ev.errors, Bytes{1}) << c.what;
    }
}

TEST_F(Connection, ConnectAndDmEdgeCases) {
    // A CONNECT by name that no listener has: DM 2.
    receive(header(1, 4, 40) + Bytes{6, 5} + text("nosvc"));
    EXPECT_EQ(last(), header(40, 7, 1) + Bytes{2});
    // Frees the link; otherwise the CONNECT below would wait behind this DM, and the next
    // complete() would finish the wrong PDU.
    complete();
    // A DM with reason 0x22 to a connecting socket changes nothing; 0x21 refuses the connect.
    phFriNfc_LlcpTransport_sSocketOptions_t options{128, 1};
    phNfc_sData_t w{working, 256};
    phFriNfc_LlcpTransport_Socket_t *s = nullptr;
    ASSERT_EQ(phFriNfc_LlcpTransport_Socket(&transport, kSocketConnectionOriented, &options, &w, &s,
                                            coError, &ev),
              kLlcpOk);
    ASSERT_EQ(phFriNfc_LlcpTransport_Connect(s, 20, coConnect, &ev), kLlcpPending);
    complete();
    receive(header(32, 7, 20) + Bytes{0x22});
    EXPECT_EQ(s->eSocket_State, 5u);
    EXPECT_TRUE(ev.connects.empty());
    receive(header(32, 7, 20) + Bytes{0x21});
    // Back in state 1, as just created, so the refused socket still exists. The callback gets the
    // remote's reason along with the failure.
    EXPECT_EQ(s->eSocket_State, 1u);
    ASSERT_EQ(ev.connects.size(), 1u);
    EXPECT_EQ(ev.connects[0], std::make_pair(uint8_t{0x21}, kLlcpFailed));
}

TEST_F(Connection, ListenAcceptAndEchoThroughTheLinearBuffer) {
    phFriNfc_LlcpTransport_sSocketOptions_t options{128, 1};
    phNfc_sData_t w{working, 256};
    phFriNfc_LlcpTransport_Socket_t *server = nullptr;
    ASSERT_EQ(phFriNfc_LlcpTransport_Socket(&transport, kSocketConnectionOriented, &options, &w,
                                            &server, coError, &ev),
              kLlcpOk);
    Bytes name = text("urn:nfc:sn:echo");
    phNfc_sData_t n = data(name);
    ASSERT_EQ(phFriNfc_LlcpTransport_Bind(server, 0, &n), kLlcpOk);
    ASSERT_EQ(phFriNfc_LlcpTransport_Listen(server, coListen, &ev), kLlcpOk);
    EXPECT_EQ(phFriNfc_LlcpTransport_Listen(server, coListen, &ev), kTransportBadState);
    // The remote connects by name with RW 2 and MIUX 0x80.
    receive(header(1, 4, 40) + Bytes{2, 2, 0, 0x80, 5, 1, 2, 6, 15} + name);
    ASSERT_NE(ev.incoming, nullptr);
    phFriNfc_LlcpTransport_Socket_t *in = ev.incoming;
    // The socket handed to the listener is already bound to the service's SAP and knows its peer
    // and the peer's limits, but data can flow after Accept has sent the CC.
    EXPECT_EQ(in->eSocket_State, 2u);
    EXPECT_EQ(in->socket_sSap, 16);
    EXPECT_EQ(in->socket_dSap, 40);
    EXPECT_EQ(in->remoteMIU, 256);
    EXPECT_EQ(in->remoteRW, 2);
    // Two window slots of 128, a send buffer of 128 and 256 bytes of linear buffer. The linear
    // part lets incoming data be taken and acknowledged before Recv is called.
    static uint8_t inWorking[2 * 128 + 128 + 256];
    phFriNfc_LlcpTransport_sSocketOptions_t inOptions{128, 2};
    phNfc_sData_t iw{inWorking, sizeof inWorking};
    EXPECT_EQ(phFriNfc_LlcpTransport_Accept(in, &inOptions, &iw, coError, coAccept, &ev),
              kLlcpPending);
    EXPECT_EQ(last(), header(40, 6, 16) + (Bytes{5, 1, 2}));
    complete();
    // Accept reports success when the CC has left the link, not when it is called.
    EXPECT_EQ(ev.accepts, std::vector<NFCSTATUS>{kLlcpOk});
    EXPECT_EQ(in->eSocket_State, 4u);
    // Two I PDUs go into the FIFO, each acknowledged by RR.
    receive(header(16, 12, 40) + seqByte(0, 0) + Bytes{1, 2, 3});
    EXPECT_EQ(last(), header(40, 13, 16) + seqByte(0, 1));
    complete();
    receive(header(16, 12, 40) + seqByte(1, 0) + Bytes{4});
    EXPECT_EQ(last(), header(40, 13, 16) + seqByte(0, 2));
    complete();
    uint8_t out[16];
    phNfc_sData_t b{out, sizeof out};
    EXPECT_EQ(phFriNfc_LlcpTransport_Recv(in, &b, coRecv, &ev), kLlcpOk);
    // The FIFO is a byte stream: the 3 bytes and the 1 byte of two PDUs come back in one read, and
    // the border between them is lost.
    EXPECT_EQ(Bytes(out, out + b.length), (Bytes{1, 2, 3, 4}));
    b = {out, sizeof out};
    EXPECT_EQ(phFriNfc_LlcpTransport_Recv(in, &b, coRecv, &ev), kLlcpPending);
    // Recv is already waiting on an empty FIFO, so this data completes it. The callback list below
    // shows that it runs for the immediate read and for the one that waited.
    receive(header(16, 12, 40) + seqByte(2, 0) + Bytes{5});
    EXPECT_EQ(Bytes(out, out + b.length), Bytes{5});
    EXPECT_EQ(ev.recvs, (std::vector<NFCSTATUS>{kLlcpOk, kLlcpOk}));
}

TEST_F(Connection, RnrWhenTheRingFillsAndRrWhenItFrees) {
    phFriNfc_LlcpTransport_Socket_t *s = connected(2, 384);  // two slots, no linear buffer
    // RNR and RR without news in N(R) still reach the application as codes 2 and 3, so it learns
    // when the remote stops and resumes.
    receive(header(32, 14, 20) + seqByte(0, 0));
    receive(header(32, 13, 20) + seqByte(0, 0));
    EXPECT_EQ(ev.errors, (Bytes{2, 3}));
    receive(header(32, 12, 20) + seqByte(0, 0) + Bytes{0xA});
    // Without a linear buffer the PDU stays in its window slot. N(R) is still 0 because held data
    // is not acknowledged until the application has read it.
    EXPECT_EQ(last(), header(20, 14, 32) + seqByte(0, 0));  // held: RNR
    complete();
    const size_t before = sentCount();
    // N(S) 1 is still inside the window of 2 although the socket has reported busy, so the PDU
    // must be kept in the second slot.
    receive(header(32, 12, 20) + seqByte(1, 0) + Bytes{0xB});
    EXPECT_EQ(sentCount(), before);  // already busy: one RNR only
    uint8_t out[128];
    phNfc_sData_t b{out, sizeof out};
    EXPECT_EQ(phFriNfc_LlcpTransport_Recv(s, &b, coRecv, &ev), kLlcpOk);
    EXPECT_EQ(Bytes(out, out + b.length), Bytes{0xA});
    // N(R) 1 covers just the PDU that was read; the second is still held. Here one Recv returns
    // one PDU, unlike the byte stream of the linear buffer.
    EXPECT_EQ(last(), header(20, 13, 32) + seqByte(0, 1));  // freed: RR
    complete();
    b = {out, sizeof out};
    EXPECT_EQ(phFriNfc_LlcpTransport_Recv(s, &b, coRecv, &ev), kLlcpOk);
    EXPECT_EQ(Bytes(out, out + b.length), Bytes{0xB});
}

TEST_F(Connection, DisconnectWhileBusyAndCloseSendDiscFirst) {
    phFriNfc_LlcpTransport_Socket_t *s = connected();
    // Busy link: a DM of the transport is on its way.
    phFriNfc_LlcpTransport_SendDisconnectMode(&transport, 50, 51, 2);
    EXPECT_EQ(phFriNfc_LlcpTransport_Disconnect(s, coDisc, &ev), kLlcpPending);
    const size_t before = sentCount();
    // This completes the DM, and the DISC that was waiting follows from inside that completion.
    complete();
    ASSERT_EQ(sentCount(), before + 1);
    EXPECT_EQ(last(), header(20, 5, 32));
    EXPECT_EQ(ev.errors, Bytes{0});
    complete();
    receive(header(32, 7, 20) + Bytes{0});
    // Disconnect completes with the remote's DM and not when the DISC has been sent. The socket
    // falls back to state 1 and gives up SAP 32, which the next connection expects to get.
    EXPECT_EQ(ev.disconnects, std::vector<NFCSTATUS>{kLlcpOk});
    EXPECT_EQ(s->eSocket_State, 1u);

    // Close on a connected socket: DISC, and the record is freed only after the DM.
    ev = CoEvents{};
    phFriNfc_LlcpTransport_Socket_t *c = connected();
    // Pending, because the remote has to answer the DISC first. The record must not be used for a
    // new socket until the DM has arrived.
    EXPECT_EQ(phFriNfc_LlcpTransport_Close(c), kLlcpPending);
    EXPECT_EQ(last(), header(20, 5, c->socket_sSap));
    EXPECT_EQ(c->eSocket_State, 8u);
    complete();
    receive(header(c->socket_sSap, 7, 20) + Bytes{0});
    EXPECT_EQ(c->eSocket_State, 0u);
}

TEST_F(Connection, RemoteDiscCancelsTransfersAndAnswersDm) {
    phFriNfc_LlcpTransport_Socket_t *s = connected();
    uint8_t out[128];
    phNfc_sData_t b{out, sizeof out};
    ASSERT_EQ(phFriNfc_LlcpTransport_Recv(s, &b, coRecv, &ev), kLlcpPending);
    receive(header(32, 5, 20));
    // The waiting receive is ended with a failure, so the application gets its buffer back and is
    // not left waiting for data that cannot come.
    EXPECT_EQ(ev.recvs, std::vector<NFCSTATUS>{kLlcpFailed});
    EXPECT_EQ(last(), header(20, 7, 32) + Bytes{0});
    EXPECT_EQ(ev.errors, Bytes{0});
    // The same state as a socket whose own DISC is out. The DM has been handed to the link and is
    // not completed in this test, so the record is not yet free.
    EXPECT_EQ(s->eSocket_State, 8u);
}

}  // namespace
