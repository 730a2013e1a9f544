// Fuzz target of the LLCP link below the transport. Input: [role (bit 0: the phone is the
// NFCIP-1 target)][general-bytes length][remote general bytes, magic included][PDUs...], each PDU
// [length][bytes]. The general bytes go through the MAC check and the link activation; each PDU
// then arrives as the process manager delivers it (initiator answer or target data) and runs on
// this thread from the mailbox. The lower layer is real over a recording process-manager send;
// the timers are inert; a transport double hands UI PDUs to the connectionless half, whose
// socket ring is guarded. Nothing may be read past a PDU or the general bytes, nor written past
// the link's 2178-byte buffers, the parameter record or a ring slot.
#include <android/log.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "nfc/controller/ahconv.h"
#include "nfc/library/llcp_link.h"
#include "nfc/library/procmgr.h"

namespace {

void quiet(int, const char *, const char *, void *) {}

size_t g_sent = 0;
int32_t g_mode = 1;
P2pTgtActivatedParam g_tgt{};
P2pItrDiscoverParam g_itr{};

constexpr uint16_t kBufferSize = 2178;
constexpr uint8_t kUiSap = 0x20;
constexpr uint32_t kSlots = 2;
constexpr uint32_t kSlotSize = 128 + 1;

struct World {
    phFriNfc_OvrHal_t ovr{};
    phFriNfc_Llcp_t link{};
    LlcpParamRecord handle{};
    phFriNfc_LlcpTransport_t transport{};
    uint8_t ring[kSlots * kSlotSize];
};
World *g_world = nullptr;

void linkStatus(void *, uint32_t) {}
void checked(void *, NFCSTATUS) {}
void received(void *, uint8_t, NFCSTATUS) {}

// The transport's one-shot receive: UI PDUs to the connectionless half, then re-armed.
void transportReceive(void *, phNfc_sData_t *pdu, NFCSTATUS) {
    World &w = *g_world;
    if (pdu->length >= 2) {
        phFriNfc_Llcp_sPacketHeader_t h;
        phFriNfc_Llcp_Buffer2Header(pdu->buffer, 0, &h);
        if (llcpPtype(h) == kPtypeUi) {
            // The information is handed over in a block of its own size.
            const uint32_t n = pdu->length - 2;
            std::unique_ptr<uint8_t[]> copy(new uint8_t[n == 0 ? 1 : n]);
            if (n != 0) std::memcpy(copy.get(), pdu->buffer + 2, n);
            phNfc_sData_t info{copy.get(), n};
            Handle_Connectionless_IncommingFrame(&w.transport, &info, llcpDsap(h), llcpSsap(h));
            phFriNfc_LlcpTransport_Socket_t &s = w.transport.pSocketTable[0];
            if (s.indexRwWrite - s.indexRwRead == kSlots) {
                uint8_t out[kSlotSize];
                phNfc_sData_t buffer{out, sizeof out};
                phLibNfc_LlcpTransport_Connectionless_RecvFrom(&s, &buffer, received, nullptr);
            }
        }
    }
    phFriNfc_Llcp_Recv(&w.link, transportReceive, nullptr);
}

}  // namespace

// The process manager's P2P entries: sends are counted, nothing answers.
extern "C" int PROCMGR_sendP2pItrData(int, const uint8_t *) {
    ++g_sent;
    return 0;
}
extern "C" int PROCMGR_sendP2pTgtData(int, const uint8_t *) {
    ++g_sent;
    return 0;
}
extern "C" int PROCMGR_getLlcpMode(int32_t *out) {
    *out = g_mode;
    return 0;
}
extern "C" int PROCMGR_deactivateP2pItr(void) { return 0; }
extern "C" int PROCMGR_deactivateP2pTgt(void) { return 0; }
P2pTgtActivatedParam *AHCONV_getActivatedParam_p2pTgt(void) { return &g_tgt; }
P2pItrDiscoverParam *AHCONV_getDiscoverParam_p2pItr(void) { return &g_itr; }

// Inert timers and plain memory.
extern "C" void *phOsalNfc_GetMemory(uint32_t size) { return std::malloc(size); }
extern "C" void phOsalNfc_FreeMemory(void *block) { std::free(block); }
extern "C" uint32_t phOsalNfc_Timer_Create(void) { return 0; }
ppCallBck_t g_timerCb = nullptr;
void *g_timerContext = nullptr;
extern "C" int32_t phOsalNfc_Timer_Start(uint32_t, uint32_t, ppCallBck_t cb, void *context) {
    g_timerCb = cb;
    g_timerContext = context;
    return 0;
}
extern "C" int32_t phOsalNfc_Timer_Stop(uint32_t) { return 0; }
extern "C" int32_t phOsalNfc_Timer_Delete(uint32_t) { return 0; }

// The link timer's expiry, as its timer thread would deliver it.
void expire() {
    if (g_timerCb != nullptr) g_timerCb(0, g_timerContext);
    LLCP_runPendingCallbacks();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool init = [] {
        tavi_log_set_sink(quiet, nullptr);
        return true;
    }();
    (void)init;
    if (size < 2) return 0;
    const bool phoneIsTarget = data[0] & 1;
    const bool expireAfterEach = data[0] & 2;  // the link timer runs out after every PDU
    size_t gbLength = data[1];
    data += 2;
    size -= 2;
    if (gbLength > size) gbLength = size;
    if (gbLength > kLlcpParamGeneralBytes) gbLength = kLlcpParamGeneralBytes;

    g_timerCb = nullptr;
    auto world = std::make_unique<World>();
    g_world = world.get();
    World &w = *world;
    LLCP_init_waitCallback();
    LLCP_releaseLowerContext(&w.ovr);
    g_mode = phoneIsTarget ? 0 : 1;
    w.handle.remoteDevType = phoneIsTarget ? kRemoteDevNfcipInitiator : kRemoteDevNfcipTarget;
    std::memcpy(w.handle.generalBytes, data, gbLength);
    w.handle.generalBytesLength = static_cast<uint8_t>(gbLength);
    data += gbLength;
    size -= gbLength;

    for (phFriNfc_LlcpTransport_Socket_t &s : w.transport.pSocketTable) {
        s.socket_sSap = s.socket_dSap = 0xFF;
        s.psTransport = &w.transport;
    }
    phFriNfc_LlcpTransport_Socket_t &ui = w.transport.pSocketTable[0];
    ui.eSocket_Type = kSocketConnectionless;
    ui.eSocket_State = 2;
    ui.socket_sSap = kUiSap;
    ui.localRW = kSlots;
    for (uint32_t j = 0; j < kSlots; ++j)
        ui.sSocketRwBufferTable[j] = {w.ring + j * kSlotSize, kSlotSize};

    std::unique_ptr<uint8_t[]> rx(new uint8_t[kBufferSize]);
    std::unique_ptr<uint8_t[]> tx(new uint8_t[kBufferSize]);
    const phFriNfc_Llcp_sLinkParameters_t local{128, 0x0013, 100, 0};
    if (phFriNfc_Llcp_Reset(&w.link, &w.ovr, &local, rx.get(), kBufferSize, tx.get(), kBufferSize,
                            linkStatus, nullptr) != 0)
        abort();
    if (phFriNfc_Llcp_ChkLlcp(&w.link, &w.handle, checked, nullptr) == 0) {
        phFriNfc_Llcp_Recv(&w.link, transportReceive, nullptr);
        phFriNfc_Llcp_Activate(&w.link);
        LLCP_runPendingCallbacks();
        // As initiator the phone speaks first: the half-LTO expiry's SYMM opens the exchange.
        if (!phoneIsTarget) expire();
        while (size > 0) {
            size_t n = data[0];
            ++data;
            --size;
            if (n > size) n = size;
            // Each PDU in a block of its own size.
            std::unique_ptr<uint8_t[]> p(new uint8_t[n == 0 ? 1 : n]);
            if (n != 0) std::memcpy(p.get(), data, n);
            if (phoneIsTarget)
                LLCP_notifyRcvP2pTgtData(0, static_cast<int>(n), p.get());
            else
                LLCP_notifyRcvP2pItrData(0, static_cast<int>(n), p.get());
            LLCP_runPendingCallbacks();
            if (expireAfterEach) expire();
            data += n;
            size -= n;
        }
    }
    phFriNfc_LlcpMac_Deactivate(&w.link.MAC);
    LLCP_runPendingCallbacks();
    phFriNfc_LlcpTransport_Connectionless_Close(&ui);
    LLCP_releaseLowerContext(&w.ovr);
    g_world = nullptr;
    g_timerCb = nullptr;
    return 0;
}
