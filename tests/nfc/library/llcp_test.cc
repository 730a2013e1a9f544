// The LLCP stack below the transport: general bytes and the parameter record, the lower layer
// and its mailbox, the PDU utilities and the connectionless half, the MAC, and the link layer
// against the scripted peer of llcp_world.h over the process manager's P2P entries.
#include <cstring>

#include "tests/nfc/library/llcp_world.h"
#include "tests/support/fault_injection.h"

namespace tavi::test::llcp {
namespace {

using namespace std::chrono_literals;

// --- general bytes and the parameter record ---

TEST(GeneralBytes, CarryVersionWksAndLto) {
    // The WKS value 0x0013 is stored high byte first, and the total is 3 magic bytes, 3 for
    // VERSION, 4 for WKS and 3 for LTO, hence the length of 13.
    const LlcpLinkParam p{0x64, 0, 0x0013, 0};
    uint8_t out[20];
    // The fill lets the fourteenth byte, still 0xEE at the end, prove that nothing is written past
    // the reported length.
    std::memset(out, 0xEE, sizeof out);
    uint8_t length = 0;
    ASSERT_EQ(LLCP_createGeneralBytes(out, &length, &p), 0);
    EXPECT_EQ(length, 13);
    EXPECT_EQ(Bytes(out, out + 14), (Bytes{0x46, 0x66, 0x6D, 0x01, 0x01, 0x11, 0x03, 0x02, 0x00,
                                           0x13, 0x04, 0x01, 0x64, 0xEE}));
}

// LLCP_getLLCPParam hands back a record even when it reports an error, so a caller has to look at
// the error value and not at the pointer. The first argument is the phone's role: 1 reads the
// target's activation record, 0 the initiator's discovery record, and 255 is neither.
TEST(ParamRecord, TakesTheRemoteOfEachRoleAndRefusesTooManyGeneralBytes) {
    peer().reset();
    // Starting from -1 shows that the 3 expected below was really written by the call.
    int32_t err = -1;
    auto *r = static_cast<LlcpParamRecord *>(LLCP_getLLCPParam(255, &err));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(err, 3);

    // Target: the initiator's NFCID3 and general bytes.
    for (int i = 0; i < 10; ++i) peer().tgt.nfcid3[i] = static_cast<uint8_t>(i + 1);
    peer().tgt.generalBytesLength = 20;
    std::memset(peer().tgt.generalBytes, 0x5A, sizeof peer().tgt.generalBytes);
    r = static_cast<LlcpParamRecord *>(LLCP_getLLCPParam(1, &err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(r->remoteDevType, 0);
    EXPECT_EQ(r->nfcidLength, 10);
    // The last of the ten id bytes was filled with 9 + 1, so a copy that stops short would show
    // here.
    EXPECT_EQ(r->nfcid[9], 10);
    EXPECT_EQ(r->generalBytesLength, 20);

    // 49 general bytes do not fit the record's 48: error 3 and the record's end untouched.
    std::memset(r, 0, sizeof *r);
    // A marker value: the refused call has to give back the same storage with this 7 still in
    // place, which shows that the length was not updated before the size check.
    r->generalBytesLength = 7;
    peer().tgt.generalBytesLength = 255;
    r = static_cast<LlcpParamRecord *>(LLCP_getLLCPParam(1, &err));
    EXPECT_EQ(err, 3);
    EXPECT_EQ(r->generalBytesLength, 7);

    // Initiator: kind 0 gives the NFCID1, kinds 1 and 2 the NFCID2, others error 3.
    peer().itr.kind = 0;
    peer().itr.v.k0.nfcid1Length = 4;
    peer().itr.v.k0.generalBytesLength = 3;
    r = static_cast<LlcpParamRecord *>(LLCP_getLLCPParam(0, &err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(r->nfcidLength, 4);
    peer().itr.kind = 2;
    // No id length is set for this kind, so the 8 expected below follows from the kind itself and
    // cannot be the 4 left by the step before.
    peer().itr.v.k12.generalBytesLength = 5;
    r = static_cast<LlcpParamRecord *>(LLCP_getLLCPParam(0, &err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(r->nfcidLength, 8);
    EXPECT_EQ(r->generalBytesLength, 5);
    peer().itr.kind = 3;
    // The error value is 0 from the step before, so the 3 must come from this call; the returned
    // record is not looked at.
    LLCP_getLLCPParam(0, &err);
    EXPECT_EQ(err, 3);
}

// --- the lower layer and the mailbox ---

std::vector<std::string> g_ran;
// Mailbox routines take no argument, so the two slots leave their trace in the shared g_ran, which
// the test clears before it posts.
void slotA() { g_ran.push_back("A"); }
void slotB() { g_ran.push_back("B"); }

// Slot 1 is filled first and slot 0 second, yet A runs before B, so the slot number decides the
// order and not the time of posting. There are two slots; posting to number 2 gives -1.
TEST(Mailbox, SlotZeroRunsFirst) {
    LLCP_init_waitCallback();
    g_ran.clear();
    ASSERT_EQ(LLCP_doCallback(1, slotB), 0);
    ASSERT_EQ(LLCP_doCallback(0, slotA), 0);
    EXPECT_EQ(LLCP_doCallback(2, slotA), -1);
    // The first pair of brackets takes a routine from the mailbox and the second runs it, so the
    // test itself plays the LLCP thread here.
    LLCP_waitCallback()();
    LLCP_waitCallback()();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"A", "B"}));
}

// Holds the receive buffer next to the results, because each upcall reuses the same buffer and the
// bytes must be saved before the next one runs.
struct LowerRecord {
    std::vector<std::pair<NFCSTATUS, Bytes>> completions;
    uint8_t buffer[64];
    // Works in both directions: the capacity when the receive is posted, the number of bytes
    // received when the completion runs.
    uint16_t length = 0;
};
// Copies the bytes at completion time. When a completion carries an error the copied bytes mean
// nothing, so the test compares only the status of those entries.
void lowerDone(void *c, NFCSTATUS status) {
    auto *r = static_cast<LowerRecord *>(c);
    r->completions.push_back({status, Bytes(r->buffer, r->buffer + r->length)});
}

TEST(Mailbox, EveryUpcallRunsOnceWithItsOwnDataInOrder) {
    LLCP_init_waitCallback();
    static phFriNfc_OvrHal_t ovr;
    LLCP_releaseLowerContext(&ovr);
    std::memset(&ovr, 0, sizeof ovr);
    // Before any receive is registered the target's end gives 3 and posts nothing.
    EXPECT_EQ(LLCP_notifyRcvP2pTgtDeactivated(), 3);
    // The refusal comes although the frame itself is well formed: without a registered receive
    // there is no buffer and no completion to deliver to.
    EXPECT_EQ(LLCP_notifyRcvP2pTgtData(0, 2, symm().data()), 3);
    EXPECT_EQ(LLCP_runPendingCallbacks(), 0);

    LowerRecord rec;
    LlcpParamRecord handle{};
    // The remote is the initiator, so the phone is the target and its frames arrive through the
    // P2pTgt notifications.
    handle.remoteDevType = kRemoteDevNfcipInitiator;
    phFriNfc_CplRt_t c{lowerDone, &rec};
    rec.length = sizeof rec.buffer;
    ASSERT_EQ(phFriNfc_OvrHal_Receive(&ovr, &c, &handle, rec.buffer, &rec.length), kLlcpPending);
    // Three frames and the end arrive before the LLCP thread runs once.
    const Bytes f1 = {1, 2, 3}, f2 = {4, 5}, f3(64, 0x77), tooLong(65, 0x88);
    // Lengths are picked around the 64-byte buffer: f3 fills it exactly and must be delivered,
    // while tooLong is one byte more and must complete with an error.
    EXPECT_EQ(LLCP_notifyRcvP2pTgtData(0, 3, f1.data()), 0);
    EXPECT_EQ(LLCP_notifyRcvP2pTgtData(0, 2, f2.data()), 0);
    // The notification still returns 0, so its caller cannot tell that the frame was dropped. Six
    // notifications therefore lead to five completions, which is why the loop below runs five
    // times.
    EXPECT_EQ(LLCP_notifyRcvP2pTgtData(1, 2, f2.data()), 0);  // RF error: dropped
    EXPECT_EQ(LLCP_notifyRcvP2pTgtData(0, 64, f3.data()), 0);
    EXPECT_EQ(LLCP_notifyRcvP2pTgtData(0, 65, tooLong.data()), 0);
    EXPECT_EQ(LLCP_notifyRcvP2pTgtDeactivated(), 0);
    // Each routine sees the capacity the receive recorded, as the link re-posts it.
    for (int i = 0; i < 5; ++i) {
        LLCP_waitCallback()();
        // The completion reads this field as the received count, so it holds 3 after f1. It and
        // the context's own capacity go back to 64 here; otherwise the 64-byte f3 could be
        // measured against a shorter limit.
        rec.length = sizeof rec.buffer;
        ovr.receiveCapacity = sizeof rec.buffer;
    }
    ASSERT_EQ(rec.completions.size(), 5u);
    EXPECT_EQ(rec.completions[0], (std::pair<NFCSTATUS, Bytes>{0, f1}));
    EXPECT_EQ(rec.completions[1], (std::pair<NFCSTATUS, Bytes>{0, f2}));
    EXPECT_EQ(rec.completions[2], (std::pair<NFCSTATUS, Bytes>{0, f3}));
    EXPECT_EQ(rec.completions[3].first, kOvrHalInvalid);  // longer than the buffer: not copied
    EXPECT_EQ(rec.completions[4].first, 2u);              // the target's end
    // Nothing is left queued, so each upcall was used up by its single run.
    EXPECT_EQ(LLCP_runPendingCallbacks(), 0);
    LLCP_releaseLowerContext(&ovr);
}

// Refused calls return their error directly and post nothing, while an accepted send returns
// pending and delivers its status later through the mailbox. A caller must therefore not expect a
// completion after an error return.
TEST(LowerLayer, RefusesBadCallsAndPostsTheSendCompletion) {
    peer().reset();
    LLCP_init_waitCallback();
    static phFriNfc_OvrHal_t ovr;
    std::memset(&ovr, 0, sizeof ovr);
    LowerRecord rec;
    LlcpParamRecord handle{};
    handle.remoteDevType = kRemoteDevNfcipTarget;
    phFriNfc_CplRt_t c{lowerDone, &rec};
    uint8_t frame[2] = {0, 0};
    uint16_t length = sizeof rec.buffer;
    EXPECT_EQ(
        phFriNfc_OvrHal_Transceive(nullptr, &c, &handle, 0, nullptr, frame, 2, rec.buffer, &length),
        kOvrHalInvalid);
    EXPECT_EQ(
        phFriNfc_OvrHal_Transceive(&ovr, &c, &handle, 0, nullptr, frame, 0, rec.buffer, &length),
        kOvrHalInvalid);
    // The process manager double now returns 2 and records no frame. The lower layer turns this
    // into its own error code, and the empty mailbox shows that no completion was posted.
    peer().sendResult = 2;
    EXPECT_EQ(phFriNfc_OvrHal_Send(&ovr, &c, &handle, frame, 2), kOvrHalInvalid);
    EXPECT_EQ(LLCP_runPendingCallbacks(), 0);
    peer().sendResult = 0;
    EXPECT_EQ(phFriNfc_OvrHal_Send(&ovr, &c, &handle, frame, 2), kLlcpPending);
    EXPECT_EQ(ovr.lastType, kOvrHalSend);
    // The completion is run from the mailbox and not from inside the send, so a caller is not
    // re-entered while it is still sending. The return value is the number of routines run.
    EXPECT_EQ(LLCP_runPendingCallbacks(), 1);
    ASSERT_EQ(rec.completions.size(), 1u);
    EXPECT_EQ(rec.completions[0].first, 0u);
    // One frame although two sends were made, because the double records a frame only when its
    // result is 0.
    EXPECT_EQ(peer().fromPhone(), (std::vector<Bytes>{{0, 0}}));
    LLCP_releaseLowerContext(&ovr);
}

// --- utilities ---

TEST(Utilities, HeaderAndSequence) {
    // The destination SAP sits above bit 10, the packet type above bit 6 and the source SAP in the
    // low six bits: 1 << 10 | 3 << 6 | 0x20 = 0x04E0, written high byte first. Writing at offset 1
    // shows that the offset is honoured and that the result is the bytes written, 2, not the end
    // position 3.
    uint8_t b[4] = {};
    const phFriNfc_Llcp_sPacketHeader_t h = llcpHeader(0x01, 3, 0x20);
    EXPECT_EQ(phFriNfc_Llcp_Header2Buffer(&h, b, 1), 2u);
    EXPECT_EQ(b[1], 0x04);
    EXPECT_EQ(b[2], 0xE0);
    phFriNfc_Llcp_sPacketHeader_t back{};
    EXPECT_EQ(phFriNfc_Llcp_Buffer2Header(b, 1, &back), 2u);
    EXPECT_EQ(back.value, h.value);
    EXPECT_EQ(llcpDsap(back), 1);
    EXPECT_EQ(llcpPtype(back), 3);
    EXPECT_EQ(llcpSsap(back), 0x20);
    // In memory the value is 0x95, with 5 in the low half and 9 in the high half; on the wire the
    // halves change places, giving 0x59. Reading it back must undo the swap.
    const phFriNfc_Llcp_sPacketSequence_t s{static_cast<uint8_t>(5 | 9 << 4)};
    EXPECT_EQ(phFriNfc_Llcp_Sequence2Buffer(&s, b, 0), 1u);
    EXPECT_EQ(b[0], 0x59);
    phFriNfc_Llcp_sPacketSequence_t s2{};
    phFriNfc_Llcp_Buffer2Sequence(b, 0, &s2);
    EXPECT_EQ(s2.value, s.value);
    uint8_t miux[2];
    // Only the low 11 bits of a MIUX are carried, so 0xFFFF becomes 0x07FF. The receive window
    // further down is cut to its low 4 bits in place, 0x3F to 0x0F.
    phFriNfc_Llcp_EncodeMIUX(0xFFFF, miux);
    EXPECT_EQ(miux[0], 0x07);
    EXPECT_EQ(miux[1], 0xFF);
    uint8_t rw = 0x3F;
    phFriNfc_Llcp_EncodeRW(&rw);
    EXPECT_EQ(rw, 0x0F);
}

TEST(Utilities, TlvsKeepToTheirBuffer) {
    // Two TLVs: the first takes bytes 0 to 2, the second starts at 3 and claims five value bytes
    // where only one is left.
    uint8_t bytes[6] = {0x01, 0x01, 0x11, 0x02, 0x05, 0x00};
    phNfc_sData_t in{bytes, sizeof bytes};
    uint32_t offset = 0;
    uint8_t type = 0;
    phNfc_sData_t value{};
    ASSERT_EQ(phFriNfc_Llcp_DecodeTLV(&in, &offset, &type, &value), kLlcpOk);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(value.length, 1u);
    // The decoded value points into the input and is not a copy, so it is valid only as long as
    // the input buffer is.
    EXPECT_EQ(value.buffer, bytes + 2);
    EXPECT_EQ(offset, 3u);
    // The second TLV's length runs past the end: refused, offset unchanged.
    EXPECT_EQ(phFriNfc_Llcp_DecodeTLV(&in, &offset, &type, &value), kLlcpInvalid);
    EXPECT_EQ(offset, 3u);
    // An offset already beyond the 6 bytes must be refused; a remaining length computed as 6 - 7
    // in unsigned arithmetic would look huge.
    offset = 7;
    EXPECT_EQ(phFriNfc_Llcp_DecodeTLV(&in, &offset, &type, &value), kLlcpInvalid);
    // One byte is left, which can hold a type but no length.
    offset = 5;
    EXPECT_EQ(phFriNfc_Llcp_DecodeTLV(&in, &offset, &type, &value), kLlcpInvalid);
    EXPECT_EQ(phFriNfc_Llcp_DecodeTLV(nullptr, &offset, &type, &value), kLlcpInvalid);

    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    // The descriptor admits 6 of the 8 bytes, so the last two serve as guards that show any write
    // beyond the stated capacity.
    phNfc_sData_t cap{out, 6};
    offset = 0;
    const uint8_t v[3] = {0xA, 0xB, 0xC};
    ASSERT_EQ(phFriNfc_Llcp_EncodeTLV(&cap, &offset, 8, 2, v), kLlcpOk);
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(phFriNfc_Llcp_EncodeTLV(&cap, &offset, 8, 1, v), kLlcpInvalid);  // 3 past 6
    // Extends the TLV that begins at offset 0: its length byte goes from 2 to 4 and the two new
    // bytes follow at offset 4. The refused encode just before must have left the offset at 4 for
    // this to end at 6.
    ASSERT_EQ(phFriNfc_Llcp_AppendTLV(&cap, 0, &offset, 2, v), kLlcpOk);
    EXPECT_EQ(offset, 6u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{8, 4, 0xA, 0xB, 0xA, 0xB, 0xEE, 0xEE}));
    // The buffer is now full, so even one more byte is refused and the guard behind it stays 0xEE.
    EXPECT_EQ(phFriNfc_Llcp_AppendTLV(&cap, 0, &offset, 1, v), kLlcpInvalid);
    EXPECT_EQ(out[6], 0xEE);
}

// The ring can use its whole capacity: 4 bytes in a 4-byte buffer read as usage 4 and available 0,
// distinct from empty. Writes and reads that ask for too much are shortened and return what was
// really moved, so callers must check the result.
TEST(Utilities, CyclicFifo) {
    uint8_t ring[4];
    phFriNfc_Llcp_CyclicFifoBuffer f;
    phFriNfc_Llcp_CyclicFifoInit(&f, ring, sizeof ring);
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoUsage(&f), 0u);
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoAvailable(&f), 4u);
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoWrite(&f, data, 6), 4u);
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoUsage(&f), 4u);
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoAvailable(&f), 0u);
    uint8_t out[6] = {};
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoFifoRead(&f, out, 3), 3u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoUsage(&f), 1u);
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoAvailable(&f), 3u);
    // One byte, 4, is still unread when 5 and 6 are added, so the next read returns 4, 5, 6 across
    // the wrap.
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoWrite(&f, data + 4, 2), 2u);  // wraps
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoFifoRead(&f, out, 6), 3u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{4, 5, 6}));
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoFifoRead(&f, out, 6), 0u);
    phFriNfc_Llcp_CyclicFifoClear(&f);
    EXPECT_EQ(phFriNfc_Llcp_CyclicFifoAvailable(&f), 4u);
}

// --- the connectionless half over a recording transport ---

struct SentUi {
    uint16_t header;
    Bytes info;
};
// Frames accepted by the link-send double, along with the one completion it holds back. A single
// completion is enough, because the double refuses another send until the current one is finished.
std::vector<SentUi> g_linkSends;
pphFriNfc_LlcpTransportLinkSendCb_t g_linkSendDone = nullptr;
void *g_linkSendContext = nullptr;

}  // namespace
}  // namespace tavi::test::llcp

// The transport's link send, as a recording double: marks the transport busy until the test
// completes the send.
extern "C" NFCSTATUS phFriNfc_LlcpTransport_LinkSend(phFriNfc_LlcpTransport_t *transport,
                                                     phFriNfc_Llcp_sPacketHeader_t *header,
                                                     phFriNfc_Llcp_sPacketSequence_t *,
                                                     phNfc_sData_t *info,
                                                     pphFriNfc_LlcpTransportLinkSendCb_t done,
                                                     void *context) {
    using namespace tavi::test::llcp;
    // Refuses without recording anything, so a frame in g_linkSends is one that went out while the
    // link was free.
    if (transport->bSendPending) return 111;
    transport->bSendPending = 1;
    // The payload is copied because the double does not own the buffer. The info pointer is used
    // unchecked, so the code under test must pass one.
    g_linkSends.push_back({header->value, Bytes(info->buffer, info->buffer + info->length)});
    g_linkSendDone = done;
    g_linkSendContext = context;
    // The completion is not run here but from Connectionless::completeLinkSend(), which lets a
    // test look at the state between the two.
    return kLlcpPending;
}

namespace tavi::test::llcp {
namespace {

struct Received {
    std::vector<std::tuple<uint8_t, NFCSTATUS>> calls;
};
void recvFromDone(void *c, uint8_t ssap, NFCSTATUS status) {
    static_cast<Received *>(c)->calls.push_back({ssap, status});
}
// The tests pass no context with their sends, so the statuses go to a shared list that SetUp
// clears.
std::vector<NFCSTATUS> g_sendDone;
void sendToDone(void *, NFCSTATUS status) { g_sendDone.push_back(status); }

// Runs the connectionless functions on a bare transport with one socket. No LLCP thread and no
// link are involved: received UI frames are passed straight to the handler, and sends end in the
// recording double above.
class Connectionless : public testing::Test {
  protected:
    void SetUp() override {
        std::memset(static_cast<void *>(&transport), 0, sizeof transport);
        for (auto &s : transport.pSocketTable) {
            // 0xFF marks an unbound SAP, the value a closed socket goes back to. Leaving the
            // zeroes would make each unused entry look bound to SAP 0.
            s.socket_sSap = s.socket_dSap = 0xFF;
            s.psTransport = &transport;
        }
        g_linkSends.clear();
        g_sendDone.clear();
    }
    // A connectionless socket on `sap` with `slots` ring slots of 8 bytes (source SAP + 7).
    phFriNfc_LlcpTransport_Socket_t &socket(uint8_t sap, uint8_t slots) {
        // The first table entry is used every time, so a test can have one socket.
        phFriNfc_LlcpTransport_Socket_t &s = transport.pSocketTable[0];
        s.eSocket_Type = kSocketConnectionless;
        s.eSocket_State = 2;
        s.socket_sSap = sap;
        s.localRW = slots;
        // Each slot is an 8-byte piece of work, which has room for three; a larger count would run
        // past it.
        for (uint8_t j = 0; j < slots; ++j) s.sSocketRwBufferTable[j] = {work + j * 8, 8};
        return s;
    }
    // The bytes are taken by value because the descriptor needs a writable buffer. That buffer is
    // gone after the call, so the handler has to copy what it keeps.
    void ui(uint8_t dsap, uint8_t ssap, Bytes info) {
        phNfc_sData_t d{info.data(), static_cast<uint32_t>(info.size())};
        Handle_Connectionless_IncommingFrame(&transport, &d, dsap, ssap);
    }
    void completeLinkSend() {
        // The link is marked free before the completion runs, so a completion that sends again is
        // not turned away as busy. A link send must have been made before this is called.
        transport.bSendPending = 0;
        g_linkSendDone(g_linkSendContext, kLlcpOk);
    }
    phFriNfc_LlcpTransport_t transport;
    uint8_t work[3 * 8];
};

// A send made while the link is busy is kept on the socket and reported as pending. It leaves only
// when HandlePendingOperations is called with the link free, and that call returns failed both
// when the link is busy and when there is nothing to send.
TEST_F(Connectionless, SendToWhileBusyGoesOutLater) {
    phFriNfc_LlcpTransport_Socket_t &s = socket(0x20, 0);
    Bytes a = {1, 2, 3};
    phNfc_sData_t da{a.data(), 3};
    transport.bSendPending = 1;
    EXPECT_EQ(phFriNfc_LlcpTransport_Connectionless_SendTo(&s, 0x11, &da, sendToDone, nullptr),
              kLlcpPending);
    EXPECT_TRUE(g_linkSends.empty());
    EXPECT_EQ(phFriNfc_LlcpTransport_Connectionless_HandlePendingOperations(&s), kLlcpFailed);
    transport.bSendPending = 0;
    EXPECT_EQ(phFriNfc_LlcpTransport_Connectionless_HandlePendingOperations(&s), kLlcpPending);
    ASSERT_EQ(g_linkSends.size(), 1u);
    EXPECT_EQ(g_linkSends[0].header, llcpHeader(0x11, 3, 0x20).value);
    EXPECT_EQ(g_linkSends[0].info, a);
    // Nothing more to send; the completion runs once.
    completeLinkSend();
    EXPECT_EQ(g_sendDone, (std::vector<NFCSTATUS>{0}));
    EXPECT_EQ(phFriNfc_LlcpTransport_Connectionless_HandlePendingOperations(&s), kLlcpFailed);
}

TEST_F(Connectionless, ReceivesIntoTheRingOrAWaitingReceive) {
    // Two slots, so the third frame below finds the ring full.
    phFriNfc_LlcpTransport_Socket_t &s = socket(0x21, 2);
    ui(0x30, 0x05, {9});  // no socket on SAP 0x30: ignored
    EXPECT_EQ(s.indexRwWrite, 0u);
    ui(0x21, 0x05, {1, 2});
    // Seven bytes plus the source SAP fill an 8-byte slot exactly.
    ui(0x21, 0x06, {3, 4, 5, 6, 7, 8, 9});
    ui(0x21, 0x07, {0xAA});  // ring full: dropped
    // The write index counts stored frames and does not wrap at the slot count: it is 2 after two
    // stores, and the dropped third frame leaves it there.
    EXPECT_EQ(s.indexRwWrite, 2u);
    uint8_t out[16];
    phNfc_sData_t buffer{out, sizeof out};
    Received r;
    EXPECT_EQ(phLibNfc_LlcpTransport_Connectionless_RecvFrom(&s, &buffer, recvFromDone, &r),
              kLlcpOk);
    EXPECT_EQ(Bytes(out, out + buffer.length), (Bytes{1, 2}));
    ui(0x21, 0x08, {1, 2, 3, 4, 5, 6, 7, 8});  // one byte longer than a slot: dropped
    // The length is the capacity on the way in and the received size on the way out, so it has to
    // be restored before each receive. The read before freed a slot, so the 8-byte frame above was
    // dropped for its size, not for want of room.
    buffer.length = sizeof out;
    EXPECT_EQ(phLibNfc_LlcpTransport_Connectionless_RecvFrom(&s, &buffer, recvFromDone, &r),
              kLlcpOk);
    EXPECT_EQ(buffer.length, 7u);
    // Empty ring: the receive waits; a second is refused; the next UI completes it.
    buffer.length = 2;
    EXPECT_EQ(phLibNfc_LlcpTransport_Connectionless_RecvFrom(&s, &buffer, recvFromDone, &r),
              kLlcpPending);
    EXPECT_EQ(phLibNfc_LlcpTransport_Connectionless_RecvFrom(&s, &buffer, recvFromDone, &r),
              kTransportRejected);
    // The ring is empty at this point, yet the frame is not stored there either: while a receive
    // waits, a frame goes to its buffer or is lost.
    ui(0x21, 0x09, {1, 2, 3});  // longer than the waiting buffer: dropped, still waiting
    ui(0x21, 0x0A, {4, 5});
    EXPECT_EQ(Bytes(out, out + buffer.length), (Bytes{4, 5}));
    // A receive served at once from the ring returns OK and also runs its callback, so there are
    // three entries for three successful receives. The refused receive and the dropped frames add
    // none.
    EXPECT_EQ(r.calls,
              (std::vector<std::tuple<uint8_t, NFCSTATUS>>{{0x05, 0}, {0x06, 0}, {0x0A, 0}}));
}

TEST_F(Connectionless, NoSlotsReachOnlyAWaitingReceiveAndCloseAbortsBoth) {
    phFriNfc_LlcpTransport_Socket_t &s = socket(0x22, 0);
    ui(0x22, 0x05, {1});  // no slot, no receive: dropped, nothing divides by 0
    uint8_t out[4];
    phNfc_sData_t buffer{out, sizeof out};
    Received r;
    EXPECT_EQ(phLibNfc_LlcpTransport_Connectionless_RecvFrom(&s, &buffer, recvFromDone, &r),
              kLlcpPending);
    Bytes a = {1};
    phNfc_sData_t da{a.data(), 1};
    transport.bSendPending = 1;
    EXPECT_EQ(phFriNfc_LlcpTransport_Connectionless_SendTo(&s, 0x11, &da, sendToDone, nullptr),
              kLlcpPending);
    // Closing finishes both waiting operations with the aborted status, so their owners are not
    // left waiting. The receive reports source SAP 0 because no frame came, and the socket's SAP
    // becomes unbound again.
    EXPECT_EQ(phFriNfc_LlcpTransport_Connectionless_Close(&s), kLlcpOk);
    EXPECT_EQ(s.eSocket_State, 0u);
    EXPECT_EQ(s.socket_sSap, 0xFF);
    EXPECT_EQ(g_sendDone, (std::vector<NFCSTATUS>{kLlcpAborted}));
    EXPECT_EQ(r.calls, (std::vector<std::tuple<uint8_t, NFCSTATUS>>{{0, kLlcpAborted}}));
}

// --- the MAC ---

struct MacRecord {
    std::vector<std::string> events;
};
void macSent(void *c, NFCSTATUS s) {
    static_cast<MacRecord *>(c)->events.push_back("send " + std::to_string(s));
}
void macReceived(void *c, NFCSTATUS s, phNfc_sData_t *) {
    static_cast<MacRecord *>(c)->events.push_back("recv " + std::to_string(s));
}
void macStatus(void *c, uint32_t status, phNfc_sData_t *, uint32_t) {
    static_cast<MacRecord *>(c)->events.push_back("status " + std::to_string(status));
}
void macChecked(void *c, NFCSTATUS s) {
    static_cast<MacRecord *>(c)->events.push_back("check " + std::to_string(s));
}

// The check compares the first three general bytes with the LLCP magic. Its result comes back both
// as the return value and through the callback, which runs before the call returns.
TEST(Mac, CheckTable) {
    struct Case {
        int32_t type;
        Bytes generalBytes;
        NFCSTATUS result;
    } cases[] = {
        {kRemoteDevNfcipTarget, {0x46, 0x66, 0x6D, 1, 1, 0x11}, kLlcpOk},
        {kRemoteDevNfcipInitiator, {0x46, 0x66, 0x6D}, kLlcpOk},
        {kRemoteDevNfcipTarget, {0x46, 0x66, 0x6E, 1, 1, 0x11}, kMacFailed},
        {kRemoteDevNfcipTarget, {0x46, 0x66}, kMacFailed},  // shorter than the magic
        {kRemoteDevNfcipTarget, {}, kMacFailed},
        {17, {0x46, 0x66, 0x6D}, kMacBadDevice},
    };
    for (const Case &c : cases) {
        // Left uninitialised on purpose of the call below: the reset has to set up whatever the
        // check relies on.
        phFriNfc_LlcpMac_t mac;
        phFriNfc_OvrHal_t ovr{};
        MacRecord rec;
        phFriNfc_LlcpMac_Reset(&mac, &ovr, macStatus, &rec);
        LlcpParamRecord handle{};
        handle.remoteDevType = c.type;
        // An empty vector may give a null data pointer, which must not be passed to memcpy even
        // for zero bytes.
        if (!c.generalBytes.empty())
            std::memcpy(handle.generalBytes, c.generalBytes.data(), c.generalBytes.size());
        handle.generalBytesLength = static_cast<uint8_t>(c.generalBytes.size());
        EXPECT_EQ(phFriNfc_LlcpMac_ChkLlcp(&mac, &handle, macChecked, &rec), c.result);
        // For a device type that is neither of the two, only the return value is compared.
        if (c.result != kMacBadDevice) {
            EXPECT_EQ(rec.events, (std::vector<std::string>{"check " + std::to_string(c.result)}));
        }
        if (c.result == kLlcpOk) {
            // What the MAC keeps for the link layer is the part after the magic: 3 of 6 bytes in
            // the first row, none in the second. The peer type is 1 when the remote is the
            // initiator and 0 when it is the target.
            EXPECT_EQ(mac.sConfigParam.length, c.generalBytes.size() - 3);
            EXPECT_EQ(mac.PeerRemoteDevType, c.type == kRemoteDevNfcipInitiator ? 1u : 0u);
        }
    }
    // A zeroed MAC that was never checked: it refuses a null device, and it refuses activation
    // until a check has passed.
    phFriNfc_LlcpMac_t mac{};
    EXPECT_EQ(phFriNfc_LlcpMac_ChkLlcp(&mac, nullptr, macChecked, nullptr), kMacInvalid);
    EXPECT_EQ(phFriNfc_LlcpMac_Activate(&mac), kMacInvalid);
    EXPECT_EQ(phFriNfc_LlcpMac_Nfcip_Register(nullptr), kMacFailed);
}

// A MAC checked against a remote NFCIP-1 target (the phone initiates), the peer silent.
class MacInitiator : public testing::Test {
  protected:
    void SetUp() override {
        peer().reset();
        peer().silent = true;
        LLCP_init_waitCallback();
        std::memset(&ovr, 0, sizeof ovr);
        phFriNfc_LlcpMac_Reset(&mac, &ovr, macStatus, &rec);
        handle.remoteDevType = kRemoteDevNfcipTarget;
        std::memcpy(handle.generalBytes, "\x46\x66\x6D", 3);
        handle.generalBytesLength = 3;
        // The check runs its callback at once, so the event list of each test based on this
        // fixture begins with "check 0".
        ASSERT_EQ(phFriNfc_LlcpMac_ChkLlcp(&mac, &handle, macChecked, &rec), kLlcpOk);
    }
    void TearDown() override { LLCP_releaseLowerContext(&ovr); }
    phFriNfc_OvrHal_t ovr{};
    phFriNfc_LlcpMac_t mac{};
    MacRecord rec;
    LlcpParamRecord handle{};
};

// An initiator's send needs somewhere to put the answer, so the MAC holds it until a receive is
// posted and only then passes the frame down. One send and one receive can be held; a second of
// either kind is rejected.
TEST_F(MacInitiator, PairsSendAndReceiveIntoOneTransceive) {
    ASSERT_EQ(phFriNfc_LlcpMac_Activate(&mac), kLlcpOk);
    uint8_t frame[3] = {0x11, 0x22, 0x33};
    phNfc_sData_t send{frame, 3};
    EXPECT_EQ(phFriNfc_LlcpMac_Send(&mac, &send, macSent, &rec), kLlcpPending);
    // The send is pending but nothing has gone out yet, because its receive is still missing.
    EXPECT_TRUE(peer().fromPhone().empty());
    EXPECT_EQ(phFriNfc_LlcpMac_Send(&mac, &send, macSent, &rec), kMacRejected);
    uint8_t rx[32];
    phNfc_sData_t receive{rx, sizeof rx};
    EXPECT_EQ(phFriNfc_LlcpMac_Receive(&mac, &receive, macReceived, &rec), kLlcpPending);
    EXPECT_EQ(peer().fromPhone(), (std::vector<Bytes>{{0x11, 0x22, 0x33}}));
    EXPECT_EQ(phFriNfc_LlcpMac_Receive(&mac, &receive, macReceived, &rec), kMacRejected);
    // Deactivation completes both with 255 before reporting the end.
    EXPECT_EQ(phFriNfc_LlcpMac_Deactivate(&mac), kLlcpOk);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"check 0", "status 1", "send 255", "recv 255",
                                                    "status 2"}));
}

// The reverse order works too: the receive waits and the send starts the exchange. One answer
// finishes both, the send first.
TEST_F(MacInitiator, TransceiveCompletesSendThenReceive) {
    uint8_t rx[32];
    phNfc_sData_t receive{rx, sizeof rx};
    EXPECT_EQ(phFriNfc_LlcpMac_Receive(&mac, &receive, macReceived, &rec), kLlcpPending);
    uint8_t frame[2] = {0, 0};
    phNfc_sData_t send{frame, 2};
    EXPECT_EQ(phFriNfc_LlcpMac_Send(&mac, &send, macSent, &rec), kLlcpPending);
    const Bytes answer = {0x01, 0x40};
    ASSERT_EQ(LLCP_notifyRcvP2pItrData(0, 2, answer.data()), 0);
    // One mailbox routine completes both halves, so the count is 1 although two callbacks run.
    EXPECT_EQ(LLCP_runPendingCallbacks(), 1);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"check 0", "send 0", "recv 0"}));
    // The caller's own descriptor is updated: its length drops from 32 to the 2 bytes received.
    EXPECT_EQ(Bytes(rx, rx + receive.length), answer);
}

// --- the link layer ---

struct LinkRecord {
    std::mutex lock;
    std::vector<uint32_t> statuses;
    std::vector<NFCSTATUS> checks;
    std::vector<NFCSTATUS> sends;
    std::vector<Bytes> transport;
};
LinkRecord &linkRecord() {
    static LinkRecord r;
    return r;
}
void linkStatus(void *, uint32_t status) {
    std::lock_guard<std::mutex> g(linkRecord().lock);
    linkRecord().statuses.push_back(status);
}
void linkChecked(void *, NFCSTATUS status) {
    std::lock_guard<std::mutex> g(linkRecord().lock);
    linkRecord().checks.push_back(status);
}
void linkSent(void *, NFCSTATUS status) {
    std::lock_guard<std::mutex> g(linkRecord().lock);
    linkRecord().sends.push_back(status);
}
// The receive callback below gets no context, so it finds its link here; SetUp sets it before the
// LLCP thread starts.
phFriNfc_Llcp_t *g_link = nullptr;
// The transport's one-shot receive, re-armed as the transport does.
void transportReceived(void *, phNfc_sData_t *p, NFCSTATUS) {
    {
        std::lock_guard<std::mutex> g(linkRecord().lock);
        linkRecord().transport.push_back(Bytes(p->buffer, p->buffer + p->length));
    }
    // A registration serves one PDU, so without this call the second PDU of an aggregate would not
    // be recorded. The lock is released first, since calling into the link with a non-recursive
    // mutex held could deadlock in another callback.
    phFriNfc_Llcp_Recv(g_link, transportReceived, nullptr);
}

// Room for the largest MIU, 128 + 0x07FF = 2175, and the 3 extra bytes the reset asks for.
constexpr uint16_t kBufferSize = 2178;

// Runs a real link over the lower layer against the scripted peer. Calls into the link go through
// thread_.work(), which waits for the work to finish, so they do not overlap with the link's
// timers and receptions, and the results may be read once it returns.
class Link : public testing::Test {
  protected:
    void SetUp() override {
        peer().reset();
        {
            std::lock_guard<std::mutex> g(linkRecord().lock);
            linkRecord().statuses.clear();
            linkRecord().checks.clear();
            linkRecord().sends.clear();
            linkRecord().transport.clear();
        }
        LLCP_releaseLowerContext(&ovr_);
        std::memset(&ovr_, 0, sizeof ovr_);
        g_link = &link_;
        thread_.start();
        peer().startPump();
    }
    void TearDown() override {
        // End whatever is left through the MAC, as a lost field would.
        thread_.work([this] { phFriNfc_LlcpMac_Deactivate(&link_.MAC); });
        // The pump stops before the thread its deliveries rely on, and the lower context is
        // released only when neither can use it.
        peer().stopPump();
        thread_.stop();
        LLCP_releaseLowerContext(&ovr_);
    }
    // Resets, checks and activates the link with the remote's general bytes (after the magic).
    NFCSTATUS activate(bool phoneIsTarget, const Bytes &tlvs, uint8_t localLto = 100,
                       Bytes magic = {0x46, 0x66, 0x6D}) {
        peer().phoneIsTarget = phoneIsTarget;
        const Bytes gb = generalBytes(tlvs, magic);
        handle_ = {};
        // The device type names the remote's role, which is the opposite of the phone's.
        handle_.remoteDevType = phoneIsTarget ? kRemoteDevNfcipInitiator : kRemoteDevNfcipTarget;
        std::memcpy(handle_.generalBytes, gb.data(), gb.size());
        handle_.generalBytesLength = static_cast<uint8_t>(gb.size());
        NFCSTATUS rc = 0;
        thread_.work([&] {
            // The timeout counts in units of 10 ms, so the default of 100 is one second. An
            // initiator sends its first SYMM after half of it, which lets a test set how soon the
            // phone speaks.
            const phFriNfc_Llcp_sLinkParameters_t local{128, 0x0013, localLto, 0};
            rc = phFriNfc_Llcp_Reset(&link_, &ovr_, &local, rx_, kBufferSize, tx_, kBufferSize,
                                     linkStatus, nullptr);
            if (rc != 0) return;
            rc = phFriNfc_Llcp_ChkLlcp(&link_, &handle_, linkChecked, nullptr);
            if (rc != 0) return;
            // Registered before the activation, so a PDU that comes right after it already has a
            // receiver.
            phFriNfc_Llcp_Recv(&link_, transportReceived, nullptr);
            rc = phFriNfc_Llcp_Activate(&link_);
        });
        return rc;
    }
    // The state is read on the LLCP thread, so the value is not taken halfway through a
    // transition.
    uint8_t state() {
        uint8_t s = 0;
        thread_.work([&] { s = link_.state; });
        return s;
    }
    std::vector<uint32_t> statuses() {
        std::lock_guard<std::mutex> g(linkRecord().lock);
        return linkRecord().statuses;
    }
    bool waitState(uint8_t want, int ms = 3000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (state() == want) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    size_t phoneFrames() { return peer().fromPhone().size(); }

    phFriNfc_OvrHal_t ovr_{};
    phFriNfc_Llcp_t link_{};
    LlcpParamRecord handle_{};
    uint8_t rx_[kBufferSize];
    uint8_t tx_[kBufferSize];
    LlcpThread thread_;
};

TEST_F(Link, ParametersTable) {
    struct Case {
        Bytes tlvs;
        bool activates;
        // The remote's 0x10 is lower and is taken over. 0x15 has the same major version with a
        // higher minor one, and 0x23 a higher major one; both settle on 0x11.
        uint8_t version;
        // The MIU is 128 plus the low 11 bits of the MIUX. 0xF840 leaves 0x040 after masking, so
        // 128 + 64 = 192; without the TLV it is 128.
        uint16_t miu;
        // In units of 10 ms; 10, that is 100 ms, applies when the TLV is missing.
        uint8_t lto;
    } cases[] = {
        {{0x01, 0x01, 0x10}, true, 0x10, 128, 10},
        {{0x01, 0x01, 0x15}, true, 0x11, 128, 10},
        {{0x01, 0x01, 0x23, 0x04, 0x01, 0x20}, true, 0x11, 128, 0x20},
        // MIUX 0x07FF is an MIU of 2175, which the P2P data commands cannot carry.
        {{0x01, 0x01, 0x11, 0x02, 0x02, 0x07, 0xFF}, true, 0x11, kLlcpRemoteMiuMax, 10},
        {{0x01, 0x01, 0x11, 0x02, 0x02, 0xF8, 0x40}, true, 0x11, 192, 10},
        {{0x01, 0x01, 0x0F}, false, 0, 0, 0},
        {{0x03, 0x02, 0x00, 0x13}, false, 0, 0, 0},              // no VERSION
        {{0x01, 0x01, 0x11, 0x04, 0x05, 0x01}, false, 0, 0, 0},  // a TLV past the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.tlvs));
        {
            std::lock_guard<std::mutex> g(linkRecord().lock);
            linkRecord().statuses.clear();
        }
        peer().reset();
        peer().silent = true;
        peer().startPump();
        // The local timeout of 2.5 s keeps the first SYMM 1.25 s away, so the state can be
        // examined before the phone speaks. The activation returns 0 even for parameters it
        // rejects; the failure shows only as status 2.
        ASSERT_EQ(activate(false, c.tlvs, 250), 0u);
        if (c.activates) {
            EXPECT_EQ(state(), kLinkStateSend);
            phFriNfc_Llcp_sLinkParameters_t remote{};
            thread_.work([&] { phFriNfc_Llcp_GetRemoteInfo(&link_, &remote); });
            EXPECT_EQ(link_.version, c.version);
            EXPECT_EQ(remote.miu, c.miu);
            EXPECT_EQ(remote.lto, c.lto);
            EXPECT_EQ(statuses(), (std::vector<uint32_t>{1}));
        } else {
            // Ended before the first receive: no frame, the end reported, the marker posted.
            EXPECT_EQ(state(), kLinkStateReset);
            EXPECT_EQ(statuses(), (std::vector<uint32_t>{2}));
            EXPECT_FALSE(link_.MAC.RecvPending);
            EXPECT_EQ(phoneFrames(), 0u);
        }
        // The link has to end before the next row resets the same objects and buffers; for a row
        // that already ended it is repeated.
        thread_.work([this] { phFriNfc_LlcpMac_Deactivate(&link_.MAC); });
    }
    // Empty work as a barrier: when it returns, markers posted earlier have been handled. The
    // three rejected rows account for at least three of them.
    thread_.work([] {});
    EXPECT_GE(thread_.markers(), 3);
}

// Values equal to the defaults are left out: an MIU of 128, a timeout of 10 and an option of 0
// give no TLV. Bit 0 of the WKS is set regardless, so 0x0000 goes out as 0x0001 and 0x0012 as
// 0x0013.
TEST_F(Link, EncodedParameters) {
    uint8_t out[32];
    phNfc_sData_t b{out, sizeof out};
    const phFriNfc_Llcp_sLinkParameters_t plain{128, 0x0000, 10, 0};
    ASSERT_EQ(phFriNfc_Llcp_EncodeLinkParams(&b, &plain, 0x11), kLlcpOk);
    EXPECT_EQ(Bytes(out, out + b.length), (Bytes{0x01, 0x01, 0x11, 0x03, 0x02, 0x00, 0x01}));
    // An MIU of 2175 is sent as its excess over 128: 2047, or 0x07FF.
    const phFriNfc_Llcp_sLinkParameters_t full{2175, 0x0012, 0x64, 3};
    b.length = sizeof out;
    ASSERT_EQ(phFriNfc_Llcp_EncodeLinkParams(&b, &full, 0x11), kLlcpOk);
    EXPECT_EQ(Bytes(out, out + b.length),
              (Bytes{0x01, 0x01, 0x11, 0x02, 0x02, 0x07, 0xFF, 0x03, 0x02, 0x00, 0x13, 0x04, 0x01,
                     0x64, 0x07, 0x01, 0x03}));
    // VERSION and MIUX take 7 of the 8 bytes, so the 4-byte WKS no longer fits.
    b.length = 8;
    EXPECT_EQ(phFriNfc_Llcp_EncodeLinkParams(&b, &full, 0x11), kLlcpFailed);
    EXPECT_EQ(phFriNfc_Llcp_EncodeLinkParams(nullptr, &full, 0x11), 1u);
}

TEST_F(Link, ResetChecksItsArguments) {
    const phFriNfc_Llcp_sLinkParameters_t local{128, 0, 10, 0};
    const phFriNfc_Llcp_sLinkParameters_t small{127, 0, 10, 0};
    const phFriNfc_Llcp_sLinkParameters_t big{200, 0, 10, 0};
    // Each buffer must hold the MIU plus 3 bytes: 131 is just enough for 128, while 130 is not,
    // and 202 falls one short for 200. An MIU under 128 is refused with a different code, 1. A
    // link that was reset but not checked can be neither activated nor deactivated.
    thread_.work([&] {
        EXPECT_EQ(
            phFriNfc_Llcp_Reset(&link_, &ovr_, &small, rx_, 200, tx_, 200, linkStatus, nullptr),
            1u);
        EXPECT_EQ(
            phFriNfc_Llcp_Reset(&link_, &ovr_, &local, rx_, 130, tx_, 200, linkStatus, nullptr),
            3u);
        EXPECT_EQ(phFriNfc_Llcp_Reset(&link_, &ovr_, &big, rx_, 202, tx_, 202, linkStatus, nullptr),
                  3u);
        EXPECT_EQ(
            phFriNfc_Llcp_Reset(&link_, &ovr_, &local, rx_, 131, tx_, 131, linkStatus, nullptr),
            0u);
        EXPECT_EQ(phFriNfc_Llcp_Activate(&link_), kLlcpBadState);
        EXPECT_EQ(phFriNfc_Llcp_Deactivate(&link_), kLlcpBadState);
    });
}

TEST_F(Link, InitiatorSpeaksFirstAndEveryTurnCarriesOnePdu) {
    peer().delayMs = 5;
    ASSERT_EQ(activate(false, {0x01, 0x01, 0x11, 0x04, 0x01, 0x64}, 4), 0u);
    // Local LTO 40 ms: the half-LTO timer opens the exchange with SYMM after 20 ms.
    ASSERT_TRUE(peer().waitFor([] { return peer().log.size() >= 12; }));
    // A copy of the log, because the exchange goes on while the entries are compared. Even entries
    // must be the phone's and odd ones the peer's, so no side speaks twice in a row.
    const std::vector<Recorded> log = peer().all();
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(log[i].fromPhone, i % 2 == 0) << i;
        EXPECT_EQ(log[i].bytes, symm()) << i;
    }
}

TEST_F(Link, InitiatorSendsTheUpperPduInItsTurnAndAgfReachesTheTransport) {
    peer().delayMs = 5;
    const Bytes i1 = iPdu(0x20, 0x10, 0x00, {1, 2});
    const Bytes i2 = iPdu(0x21, 0x11, 0x10, {3});
    // The first aggregate carries a spare byte and is dropped whole, so the transport sees i1 and
    // i2 once and not twice. The log then reads SYMM, aggregate, answer, aggregate, answer, which
    // is why five entries are awaited.
    peer().script = {agf({i1, i2}, true), agf({i1, i2})};
    ASSERT_EQ(activate(false, {0x01, 0x01, 0x11}, 4), 0u);
    // Both AGFs handled: the phone has answered the second one.
    ASSERT_TRUE(peer().waitFor([] { return peer().log.size() >= 5; }));
    {
        std::lock_guard<std::mutex> g(linkRecord().lock);
        EXPECT_EQ(linkRecord().transport, (std::vector<Bytes>{i1, i2}));  // the spare byte: dropped
    }
    // An upper PDU while the phone waits is kept as a copy and goes out in the next turn.
    phFriNfc_Llcp_sPacketHeader_t header = llcpHeader(0x10, 3, 0x20);
    Bytes data = {0xCA, 0xFE};
    NFCSTATUS first = 0, second = 0;
    // A slower peer makes it likely that the phone is waiting for an answer when the send is made;
    // the state check below accepts either turn.
    peer().delayMs = 30;
    thread_.work([&] {
        phNfc_sData_t info{data.data(), 2};
        ASSERT_TRUE(link_.state == kLinkStateRecv || link_.state == kLinkStateSend);
        first = phFriNfc_Llcp_Send(&link_, &header, nullptr, &info, linkSent, nullptr);
        second = phFriNfc_Llcp_Send(&link_, &header, nullptr, &info, linkSent, nullptr);
        // Changing the first byte right after the call shows that the link kept a copy: the frame
        // must still start its data with 0xCA.
        data[0] = 0;  // the caller may reuse its buffer at once
    });
    EXPECT_EQ(first, kLlcpPending);
    EXPECT_EQ(second, kLlcpRejected);
    const Bytes expected = pdu(0x10, 3, 0x20, {0xCA, 0xFE});
    ASSERT_TRUE(peer().waitFor([&] {
        for (const Recorded &r : peer().log)
            if (r.fromPhone && r.bytes == expected) return true;
        return false;
    }));
    // The condition runs with the peer's lock held and then takes the record's, so no callback may
    // take the peer's lock while it holds the record's.
    ASSERT_TRUE(peer().waitFor([] {
        std::lock_guard<std::mutex> g(linkRecord().lock);
        return !linkRecord().sends.empty();
    }));
    std::lock_guard<std::mutex> g(linkRecord().lock);
    // One completion for two calls: a rejected send does not run its callback.
    EXPECT_EQ(linkRecord().sends, (std::vector<NFCSTATUS>{0}));
}

TEST_F(Link, SilentPeerPastItsLtoEndsTheLink) {
    peer().silent = true;
    // Remote LTO 50 ms; the phone sends SYMM after its half LTO, then waits 50 ms in vain.
    ASSERT_EQ(activate(false, {0x01, 0x01, 0x11, 0x04, 0x01, 0x05}, 2), 0u);
    ASSERT_TRUE(waitState(kLinkStateReset));
    EXPECT_EQ(peer().fromPhone(), (std::vector<Bytes>{symm()}));
    EXPECT_EQ(statuses(), (std::vector<uint32_t>{1, 2}));
    // Losing the peer also ends the connection below, through the initiator's entry since the
    // phone opened the exchange.
    EXPECT_EQ(peer().itrDeactivations, 1);
    // The marker is posted while the link ends, after any work queued before.
    thread_.work([] {});
    EXPECT_EQ(thread_.markers(), 1);
}

TEST_F(Link, TargetWithoutLtoWaitsTheDefault100ms) {
    peer().llcpMode = 0;
    // Taken before the activation, so the measured time cannot come out shorter than the wait
    // itself. There is no upper limit, as a loaded machine may be late.
    const auto start = Clock::now();
    ASSERT_EQ(activate(true, {0x01, 0x01, 0x11}), 0u);
    EXPECT_EQ(state(), kLinkStateRecv);
    ASSERT_TRUE(waitState(kLinkStateReset));
    EXPECT_GE(Clock::now() - start, 100ms);
    // A target does not open the exchange, so a silent initiator leaves it with no frame sent at
    // all.
    EXPECT_EQ(phoneFrames(), 0u);
    EXPECT_EQ(peer().tgtDeactivations, 1);
    EXPECT_EQ(statuses(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(Link, TargetAnswersEachPduAndDiscEndsTheLink) {
    peer().llcpMode = 0;
    peer().delayMs = 3;
    peer().script = {symm(), symm(), disc()};
    ASSERT_EQ(activate(true, {0x01, 0x01, 0x11, 0x04, 0x01, 0x64}), 0u);
    peer().deliver(symm());  // the initiator speaks first
    ASSERT_TRUE(waitState(kLinkStateReset));
    // Phone answers: three SYMMs (for the peer's SYMM, SYMM, SYMM), then DISC ends it.
    EXPECT_EQ(peer().fromPhone(), (std::vector<Bytes>{symm(), symm(), symm()}));
    EXPECT_EQ(statuses(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(peer().tgtDeactivations, 1);
}

// What a deactivation does depends on the turn. While the phone is receiving, DISC goes out at
// once; while it is about to send, the request is only noted in bDiscPendingFlag and the state
// stays as it was. Both cases return pending.
TEST_F(Link, DeactivateSendsDiscInStateFourAndWaitsInStateFive) {
    peer().llcpMode = 0;
    peer().silent = true;
    ASSERT_EQ(activate(true, {0x01, 0x01, 0x11, 0x04, 0x01, 0x64}), 0u);
    ASSERT_EQ(state(), kLinkStateRecv);
    NFCSTATUS rc = 0;
    thread_.work([&] { rc = phFriNfc_Llcp_Deactivate(&link_); });
    EXPECT_EQ(rc, kLlcpPending);
    EXPECT_EQ(peer().fromPhone(), (std::vector<Bytes>{disc()}));

    // The first link ends (its link timer with it) before the context is reset again.
    thread_.work([this] { phFriNfc_LlcpMac_Deactivate(&link_.MAC); });

    // State 5: pending; the next received PDU ends the link without a further frame.
    peer().reset();
    peer().llcpMode = 1;
    peer().silent = true;
    peer().startPump();
    // The local timeout of 2 s puts the phone's first SYMM a second away, so the link is still in
    // its sending state when it is deactivated.
    ASSERT_EQ(activate(false, {0x01, 0x01, 0x11}, 200), 0u);
    ASSERT_EQ(state(), kLinkStateSend);
    thread_.work([&] { rc = phFriNfc_Llcp_Deactivate(&link_); });
    EXPECT_EQ(rc, kLlcpPending);
    EXPECT_EQ(state(), kLinkStateSend);
    EXPECT_TRUE(link_.bDiscPendingFlag);
}

TEST_F(Link, AStoredPduWhoseCopyCannotBeAllocatedIsRefusedAndNeverSent) {
    peer().llcpMode = 0;
    peer().silent = true;
    ASSERT_EQ(activate(true, {0x01, 0x01, 0x11, 0x04, 0x01, 0x64}), 0u);
    ASSERT_EQ(state(), kLinkStateRecv);
    phFriNfc_Llcp_sPacketHeader_t header = llcpHeader(0x10, 3, 0x20);
    Bytes data = {0xCA, 0xFE, 0x01};
    const Bytes stored = pdu(0x10, 3, 0x20, data);
    // The phone's answer to one PDU of the peer.
    auto answerTo = [](const Bytes &fromPeer) {
        // The count taken beforehand tells the new answer from older frames. If no answer comes in
        // time, the result is empty and the comparison at the caller fails.
        const size_t before = peer().fromPhone().size();
        peer().deliver(fromPeer);
        EXPECT_TRUE(peer().waitFor([&] {  // runs with the peer's lock held
            size_t n = 0;
            for (const Recorded &r : peer().log) n += r.fromPhone ? 1 : 0;
            return n > before;
        }));
        const std::vector<Bytes> sent = peer().fromPhone();
        return sent.size() > before ? sent.back() : Bytes{};
    };
    NFCSTATUS rc = 0;
    // The first function is the send under test and the second checks each run. The OS layer's
    // allocation is the one being refused, and the final count of 1 says that storing a PDU
    // allocates once, for the copy of its information.
    const long allocations = forEachAllocationFailure(
        [&] {
            thread_.work([&] {
                phNfc_sData_t info{data.data(), static_cast<uint32_t>(data.size())};
                rc = phFriNfc_Llcp_Send(&link_, &header, nullptr, &info, linkSent, nullptr);
            });
        },
        [&](long, bool refused) {
            if (refused) {
                // After a refused copy the send slot must be empty again: no callback, header or
                // buffer may remain, or the next turn would send a PDU without its data and later
                // sends would be rejected.
                EXPECT_EQ(rc, kLlcpFailed);
                thread_.work([&] {
                    EXPECT_EQ(link_.pfSendCB, nullptr);
                    EXPECT_EQ(link_.psSendHeader, nullptr);
                    EXPECT_EQ(link_.sSendInfo.buffer, nullptr);
                });
                // The phone's next turn carries SYMM, not the PDU without its information.
                EXPECT_EQ(answerTo(symm()), symm());
            } else {
                EXPECT_EQ(rc, kLlcpPending);
                EXPECT_EQ(answerTo(symm()), stored);
            }
        });
    EXPECT_EQ(allocations, 1);
    EXPECT_TRUE(peer().waitFor([] {
        std::lock_guard<std::mutex> g(linkRecord().lock);
        return !linkRecord().sends.empty();
    }));
    std::lock_guard<std::mutex> g(linkRecord().lock);
    EXPECT_EQ(linkRecord().sends, (std::vector<NFCSTATUS>{0}));  // only the stored send completes
}

TEST_F(Link, SendRefusalsAndStateChecks) {
    peer().llcpMode = 0;
    peer().silent = true;
    phFriNfc_Llcp_sPacketHeader_t header = llcpHeader(0x10, 3, 0x20);
    // The link has not been activated yet, so a send is a matter of state; a null link is reported
    // as an invalid argument instead.
    thread_.work([&] {
        EXPECT_EQ(phFriNfc_Llcp_Send(&link_, &header, nullptr, nullptr, linkSent, nullptr),
                  kLlcpBadState);
        EXPECT_EQ(phFriNfc_Llcp_Send(nullptr, &header, nullptr, nullptr, linkSent, nullptr),
                  kLlcpInvalid);
    });
    ASSERT_EQ(activate(true, {0x01, 0x01, 0x11, 0x04, 0x01, 0x64}), 0u);
    // The information alone is as long as the whole send buffer, which leaves no room for the two
    // header bytes.
    Bytes big(kBufferSize, 0);
    thread_.work([&] {
        phNfc_sData_t info{big.data(), static_cast<uint32_t>(big.size())};
        EXPECT_EQ(phFriNfc_Llcp_Send(&link_, &header, nullptr, &info, linkSent, nullptr),
                  kLlcpInvalid);
        // A PDU without information is allowed and takes the single send slot, so the same call is
        // rejected the next time. That it is accepted also shows that the oversized send before
        // left the slot free.
        EXPECT_EQ(phFriNfc_Llcp_Send(&link_, &header, nullptr, nullptr, linkSent, nullptr),
                  kLlcpPending);
        EXPECT_EQ(phFriNfc_Llcp_Send(&link_, &header, nullptr, nullptr, linkSent, nullptr),
                  kLlcpRejected);
        // activate() has already registered a receive, and a second one is not accepted while it
        // waits.
        EXPECT_EQ(phFriNfc_Llcp_Recv(&link_, transportReceived, nullptr), kLlcpRejected);
    });
    // The stored PDU stays where it is: a target sends only in answer to the initiator, which is
    // silent here.
    EXPECT_EQ(phoneFrames(), 0u);
}

}  // namespace
}  // namespace tavi::test::llcp
