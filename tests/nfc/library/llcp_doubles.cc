// The process manager's P2P entries and the adapter's activation records as the LLCP stack's
// tests see them: every frame the phone sends is recorded and answered by the scripted peer
// (llcp_world.h); deactivations are counted.
#include "tests/nfc/library/llcp_world.h"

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
