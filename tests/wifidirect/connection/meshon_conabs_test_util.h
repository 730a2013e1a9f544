// Helpers shared by the connection layer's tests: addresses from text, event lines dispatched
// as the event loop does, and a found peer added to the list.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wifidirect/connection/mn_conabs.h"

namespace tavi::test::conabs {

inline std::vector<uint8_t> mac(const char *text) {
    std::vector<uint8_t> m(6);
    EXPECT_EQ(mn_conabs_tool_hwaddr_aton(text, m.data()), 0) << text;
    return m;
}

// Recognises, splits and handles one line; a line the loop would not dispatch fails the test.
inline void feedLine(const std::string &line) {
    int index = mn_conabs_match_event(line.c_str());
    ASSERT_TRUE(index > 0 && index <= 23) << line;
    mn_conabs_dispatch_line(index, line.c_str());
}

// A peer found with device capability 0x25 and the given group capability.
inline mn_p2p_neighbor *addFoundPeer(const char *addr, const char *groupcap) {
    feedLine(std::string("<3>P2P-DEVICE-FOUND ") + addr + " p2p_dev_addr=" + addr +
             " pri_dev_type=10-0050F204-5 name='p' config_methods=0x188 dev_capab=0x25 "
             "group_capab=" +
             groupcap);
    mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(mac(addr).data());
    EXPECT_NE(p, nullptr) << addr;
    return p;
}

}  // namespace tavi::test::conabs
