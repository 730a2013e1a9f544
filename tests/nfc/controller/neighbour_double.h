// Recording, scripted stand-ins for the upper layers the controller link calls (HCI receive
// routing, pseudo responses, the adapter's SIM-boot wait, the library's NFC switch, autopolling
// restart and cancel). Linking this file replaces the weak declarations of neighbours.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tavi::test::nfc {

struct NeighbourDouble {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> hciPackets;
    std::string order;  // 'P' HCI packet, 'A' pseudo response, in call order
    std::vector<int> restartFlags;
    std::vector<int> holderAtPacket;  // the occupation holder when each packet came up
    std::atomic<int> hciResult{0};
    std::atomic<int> pseudoCalls{0};
    std::atomic<int> pseudoResult{0};
    std::atomic<int> waitSimBoot{0};
    std::atomic<int> checkBox{-1};
    std::atomic<int> restartResult{0};
    std::atomic<int> cancelCalls{0};
    std::atomic<int> cancelResult{0};
    // Run on the receiving thread after each HCI packet is recorded (outside the lock).
    std::function<void(const std::vector<uint8_t> &)> onHciPacket;

    void reset();
    size_t packetCount();
    std::vector<std::vector<uint8_t>> packets();
    std::string callOrder();
};

NeighbourDouble &neighbours();

}  // namespace tavi::test::nfc
