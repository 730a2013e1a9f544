// Fuzz target of the LLCP transport: the first bytes set up sockets (kind, MIU, RW, working
// buffer, SAP, then bound, listening, connecting or with a receive waiting), the rest are PDUs
// (a length byte, then the PDU) into the transport's receive callback. The link below is a
// recording double that completes every send after the PDU that caused it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nfc/library/llcp.h"
#include "nfc/library/llcp_link.h"

namespace {

// A send accepted by the link double waits here until runCompletions answers it, so the transport
// sees it finish only after the call that issued it has returned, never from inside that call.
struct Pending {
    pphFriNfc_Llcp_Send_CB_t callback;
    void *context;
};
std::vector<Pending> g_pending;
pphFriNfc_Llcp_Recv_CB_t g_recv = nullptr;
void *g_recvContext = nullptr;
// Only the address is used: the doubles below ignore their link argument, so the transport gets a
// non-null link with no real state behind it.
uint8_t g_fakeLink[8];

void onError(void *, uint8_t) {}
void onSent(void *, NFCSTATUS) {}
void onRecv(void *, NFCSTATUS) {}
void onRecvFrom(void *, uint8_t, NFCSTATUS) {}
void onConnect(void *, uint8_t, NFCSTATUS) {}
void onAccept(void *, NFCSTATUS) {}

// The longest length the setup can choose is 15 * 128 = 1920 bytes, so a row of 2048 holds it.
uint8_t g_workings[kLlcpSockets][2048];
uint8_t g_out[kLlcpSockets][512];
phNfc_sData_t g_outBuffers[kLlcpSockets];
phNfc_sData_t g_sendData[kLlcpSockets];

// Accepts each incoming connection at once, from inside the listen callback. The working buffer is
// static so that it is still valid after this function returns.
void onListen(void *context, phFriNfc_LlcpTransport_Socket_t *incoming) {
    static uint8_t working[4 * 128 + 128 + 256];
    phFriNfc_LlcpTransport_sSocketOptions_t options{128, 2};
    phNfc_sData_t w{working, sizeof working};
    phFriNfc_LlcpTransport_Accept(incoming, &options, &w, onError, onAccept, context);
}

void runCompletions() {
    for (int rounds = 0; rounds < 64 && !g_pending.empty(); rounds++) {
        std::vector<Pending> now;
        // The queue is swapped out first because a callback may send again, and the push_back
        // would invalidate the iterators of a loop over g_pending. New sends wait for the next
        // round; after 64 rounds the rest stay queued for the next call.
        now.swap(g_pending);
        for (const Pending &p : now) p.callback(p.context, kLlcpOk);
    }
}

}  // namespace

extern "C" NFCSTATUS phFriNfc_Llcp_Send(phFriNfc_Llcp_t *, phFriNfc_Llcp_sPacketHeader_t *,
                                        phFriNfc_Llcp_sPacketSequence_t *, phNfc_sData_t *info,
                                        pphFriNfc_Llcp_Send_CB_t callback, void *context) {
    if (info != nullptr && info->length != 0 && info->buffer == nullptr) __builtin_trap();
    if (info != nullptr && info->length != 0) {
        // Reading the last byte (index 4 for length 5) lets a sanitizer report a length that runs
        // past its buffer; volatile keeps the compiler from dropping the read.
        volatile uint8_t sink = info->buffer[info->length - 1];  // the bytes must be readable
        (void)sink;
    }
    g_pending.push_back({callback, context});
    return kLlcpPending;
}

extern "C" NFCSTATUS phFriNfc_Llcp_Recv(phFriNfc_Llcp_t *, pphFriNfc_Llcp_Recv_CB_t callback,
                                        void *context) {
    g_recv = callback;
    g_recvContext = context;
    return kLlcpPending;
}

extern "C" NFCSTATUS phFriNfc_Llcp_GetLocalInfo(phFriNfc_Llcp_t *,
                                                phFriNfc_Llcp_sLinkParameters_t *out) {
    *out = {128, 0x13, 10, 0};
    return kLlcpOk;
}

extern "C" NFCSTATUS phFriNfc_Llcp_GetRemoteInfo(phFriNfc_Llcp_t *,
                                                 phFriNfc_Llcp_sLinkParameters_t *out) {
    *out = {248, 0x13, 10, 0};
    return kLlcpOk;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static phFriNfc_LlcpTransport_t transport;
    g_pending.clear();
    std::memset(static_cast<void *>(&transport), 0, sizeof transport);
    auto *link = reinterpret_cast<phFriNfc_Llcp_t *>(g_fakeLink);
    phFriNfc_LlcpTransport_Reset(&transport, link);

    size_t at = 0;
    // Once the input is used up this yields zeros, so a short input still gives complete socket
    // settings.
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    const uint8_t sockets = next() % 5;
    static const uint8_t kNames[][16] = {"urn:nfc:sn:echo", "urn:nfc:sn:snep"};
    for (uint8_t k = 0; k < sockets; k++) {
        const uint8_t kind = next();
        // Ranges from 64 to 288 in steps of 32: a byte of 10 gives 64 + 2 * 32 = 128.
        const uint16_t miu = static_cast<uint16_t>(64 + (next() % 8) * 32);
        // Reaches 16, one more than the four-bit RW field of LLCP can carry.
        const uint8_t rw = next() % 17;
        const uint32_t length = (next() % 16) * 128u;
        // Values 64 to 69 lie beyond LLCP's six-bit SAP range, so out-of-range binds are tried
        // too.
        const uint8_t sap = next() % 70;
        const uint8_t action = next();
        phFriNfc_LlcpTransport_sSocketOptions_t options{miu, rw};
        phNfc_sData_t w{g_workings[k], length};
        phFriNfc_LlcpTransport_Socket_t *s = nullptr;
        const bool co = kind & 1;
        // A refused socket has used six input bytes; an accepted one also takes the send length
        // below, so the outcome here shifts how later bytes are read.
        if (phFriNfc_LlcpTransport_Socket(
                &transport, co ? kSocketConnectionOriented : kSocketConnectionless,
                co ? &options : nullptr, &w, &s, onError, nullptr) != kLlcpOk)
            continue;
        // 15 is the length of either name without its terminating zero.
        phNfc_sData_t name{const_cast<uint8_t *>(kNames[action & 1]), 15};
        if (action & 2) {
            phFriNfc_LlcpTransport_Bind(s, sap, (action & 4) ? &name : nullptr);
        }
        g_outBuffers[k] = {g_out[k], sizeof g_out[k]};
        g_sendData[k] = {g_out[k], static_cast<uint32_t>(next() % 200)};
        if (co) {
            // The action bits are independent, so one socket may be asked to listen, connect and
            // receive in turn; results are ignored because refusals are valid outcomes.
            if (action & 8) phFriNfc_LlcpTransport_Listen(s, onListen, nullptr);
            // Gives 2 to 61, skipping SAPs 0 and 1, which LLCP reserves for link management and
            // service discovery; sap 69 becomes 11.
            if (action & 16) phFriNfc_LlcpTransport_Connect(s, 2 + sap % 60, onConnect, nullptr);
            if (action & 32) phFriNfc_LlcpTransport_Recv(s, &g_outBuffers[k], onRecv, nullptr);
        } else {
            if (action & 32)
                phFriNfc_LlcpTransport_RecvFrom(s, &g_outBuffers[k], onRecvFrom, nullptr);
            if (action & 64)
                phFriNfc_LlcpTransport_SendTo(s, 2 + sap % 60, &g_sendData[k], onSent, nullptr);
        }
        runCompletions();
    }

    // The PDUs: each a length byte and that many bytes; after each, the completions run and
    // connected sockets are given a send and a receive.
    std::vector<uint8_t> pdu;
    // g_recv is read again for each PDU, so a callback registered while handling the last one
    // takes effect. The length byte is always consumed, so even empty PDUs make progress.
    while (at < size && g_recv != nullptr) {
        const size_t n = next();
        // A length past the end is cut to what remains: 200 with 10 bytes left gives a 10-byte
        // PDU.
        pdu.assign(data + at, data + (at + n <= size ? at + n : size));
        at += pdu.size();
        phNfc_sData_t d{pdu.data(), static_cast<uint32_t>(pdu.size())};
        g_recv(g_recvContext, &d, kLlcpOk);
        runCompletions();
        // Walks the transport's whole table rather than the sockets set up above, so connections
        // made through onListen are served as well.
        for (uint32_t k = 0; k < kLlcpSockets; k++) {
            phFriNfc_LlcpTransport_Socket_t *s = &transport.pSocketTable[k];
            if (s->eSocket_Type != kSocketConnectionOriented || s->eSocket_State != 4) continue;
            const uint32_t slot = k % kLlcpSockets;
            g_sendData[slot] = {g_out[slot], static_cast<uint32_t>(pdu.size() % 100u)};
            phFriNfc_LlcpTransport_Send(s, &g_sendData[slot], onSent, nullptr);
            g_outBuffers[slot] = {g_out[slot], sizeof g_out[slot]};
            phFriNfc_LlcpTransport_Recv(s, &g_outBuffers[slot], onRecv, nullptr);
        }
        runCompletions();
    }
    phFriNfc_LlcpTransport_CloseAll(&transport);
    for (phFriNfc_LlcpTransport_Socket_t &s : transport.pSocketTable)
        if (s.eSocket_State != 0 && s.eSocket_State != 4) phFriNfc_LlcpTransport_Close(&s);
    // Connected sockets wait for a DM to finish closing: end them the way a deactivated link
    // leaves them, so that no name stays allocated between runs.
    for (phFriNfc_LlcpTransport_Socket_t &s : transport.pSocketTable) {
        if (s.eSocket_State == 0) continue;
        s.eSocket_State = 1;
        phFriNfc_LlcpTransport_Close(&s);
    }
    // Sends queued while closing are dropped without their callbacks, so none is delivered to a
    // closed socket or carried into the next run.
    g_pending.clear();
    return 0;
}
