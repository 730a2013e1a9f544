// The recording neighbours of neighbour_double.h.
#include "tests/nfc/controller/neighbour_double.h"

#include "nfc/controller/neighbours.h"
#include "nfc/controller/vnfc_occupation.h"

namespace tavi::test::nfc {

// The extern "C" functions below and the tests share this one object, built on the first call, so
// recordings carry over from test to test until reset() runs.
NeighbourDouble &neighbours() {
    static NeighbourDouble d;
    return d;
}

// Restores the defaults of the header, where checkBox starts at -1 rather than 0. A hook that a
// receiving thread has already copied can still run after this returns.
void NeighbourDouble::reset() {
    std::lock_guard<std::mutex> g(lock);
    hciPackets.clear();
    order.clear();
    restartFlags.clear();
    holderAtPacket.clear();
    hciResult = 0;
    pseudoCalls = 0;
    pseudoResult = 0;
    waitSimBoot = 0;
    checkBox = -1;
    restartResult = 0;
    cancelCalls = 0;
    cancelResult = 0;
    onHciPacket = nullptr;
}

size_t NeighbourDouble::packetCount() {
    std::lock_guard<std::mutex> g(lock);
    return hciPackets.size();
}

// Hands out a copy, so the caller can walk it without the lock while packets keep arriving.
std::vector<std::vector<uint8_t>> NeighbourDouble::packets() {
    std::lock_guard<std::mutex> g(lock);
    return hciPackets;
}

std::string NeighbourDouble::callOrder() {
    std::lock_guard<std::mutex> g(lock);
    return order;
}

}  // namespace tavi::test::nfc

using tavi::test::nfc::neighbours;

extern "C" int HCIDC_recvData_FromHCI(uint16_t size, uint8_t *packet) {
    auto &d = neighbours();
    std::function<void(const std::vector<uint8_t> &)> hook;
    {
        // One lock spans the three recordings, so hciPackets[i] and holderAtPacket[i] describe the
        // same packet.
        std::lock_guard<std::mutex> g(d.lock);
        d.hciPackets.emplace_back(packet, packet + size);
        d.holderAtPacket.push_back(VNFC_getStartProcStatus());
        d.order += 'P';
        hook = d.onHciPacket;
    }
    // The mutex is not recursive: a hook that calls packetCount() or packets() would deadlock if
    // it ran under the lock.
    if (hook) hook(std::vector<uint8_t>(packet, packet + size));
    return d.hciResult.load();
}

// Shares the order string with the HCI receive call, so packet, response, packet reads "PAP".
extern "C" int HCIDC_pseudoSendCmdRes(void) {
    auto &d = neighbours();
    std::lock_guard<std::mutex> g(d.lock);
    ++d.pseudoCalls;
    d.order += 'A';
    return d.pseudoResult.load();
}

extern "C" int AHCONV_isWaitSimBootAction(void) { return neighbours().waitSimBoot.load(); }
extern "C" int LIBTOP_isNfcCheckBoxOn(void) { return neighbours().checkBox.load(); }

extern "C" int LIBTOP_restartAutoPolling(int32_t flag) {
    auto &d = neighbours();
    std::lock_guard<std::mutex> g(d.lock);
    d.restartFlags.push_back(flag);
    return d.restartResult.load();
}

extern "C" int LIBTOP_cancelNfc(void) {
    ++neighbours().cancelCalls;
    return neighbours().cancelResult.load();
}
