// The process manager's P2P entries and the adapter's activation records as the LLCP stack's
// tests see them: every frame the phone sends is recorded and answered by the scripted peer
// (llcp_world.h); deactivations are counted.
#include "tests/nfc/library/llcp_world.h"
#include "tests/support/fault_injection.h"

using tavi::test::llcp::Bytes;
using tavi::test::llcp::Clock;
using tavi::test::llcp::peer;

extern "C" int PROCMGR_sendP2pItrData(int size, const uint8_t *bytes) {
    std::lock_guard<std::mutex> g(peer().lock);
    if (peer().sendResult == 0) peer().phoneSent(Bytes(bytes, bytes + size));
    return peer().sendResult;
}

extern "C" int PROCMGR_sendP2pTgtData(int size, const uint8_t *bytes) {
    std::lock_guard<std::mutex> g(peer().lock);
    if (peer().sendResult == 0) peer().phoneSent(Bytes(bytes, bytes + size));
    return peer().sendResult;
}

extern "C" int PROCMGR_getLlcpMode(int32_t *out) {
    std::lock_guard<std::mutex> g(peer().lock);
    *out = peer().llcpMode;
    return 0;
}

extern "C" int PROCMGR_deactivateP2pItr(void) {
    std::lock_guard<std::mutex> g(peer().lock);
    peer().itrDeactivations++;
    peer().changed.notify_all();
    return 0;
}

extern "C" int PROCMGR_deactivateP2pTgt(void) {
    std::lock_guard<std::mutex> g(peer().lock);
    peer().tgtDeactivations++;
    peer().changed.notify_all();
    return 0;
}

P2pTgtActivatedParam *AHCONV_getActivatedParam_p2pTgt(void) { return &peer().tgt; }
P2pItrDiscoverParam *AHCONV_getDiscoverParam_p2pItr(void) { return &peer().itr; }

// The OS layer's allocation, which the allocation-failure injector may refuse.
extern "C" void *__real_phOsalNfc_GetMemory(uint32_t size);
extern "C" void *__wrap_phOsalNfc_GetMemory(uint32_t size) {
    return tavi::test::allocFaults().shouldFail() ? nullptr : __real_phOsalNfc_GetMemory(size);
}
