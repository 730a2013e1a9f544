// A probe machine for tests of the client's engine-facing code (screen layer, binding): it shows
// every event it is told to watch as a user-interface event of the same id, carrying the watched
// values of that event, so that the test's sink sees what the code under test posted, in order.
// A watched value that the event does not carry comes out as kAbsent.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/dma/core/dma_sm.h"

namespace bl_test {

constexpr int32_t kAbsent = -77777;

// Declares and adds "PROBE" (not persistent) with one global transition per event: each of up to
// four value ids is first reset to kAbsent, then copied from the event (updates of one result run
// last declared first), and the UI event lists them all. Fewer ids are padded with unused ones.
inline void addProbe(std::initializer_list<int> events, std::initializer_list<int> valueIds) {
    int ids[4] = {DMA_VAR_RING_VOLUME, DMA_VAR_ALARM_VOLUME, DMA_VAR_VOICE_VOLUME,
                  DMA_VAR_DTMF_VOLUME};
    int n = 0;
    for (int id : valueIds) {
        ASSERT_LT(n, 4);
        ids[n++] = id;
    }
    DMA_SmDeclaration *sm = DMA_initSM("PROBE", DMA_SM_NON_PERSISTENT);
    ASSERT_NE(sm, nullptr);
    for (int id : ids) {
        ASSERT_EQ(DMA_Declare_stateVar(sm, id, DMA_Declare_gotoSetVarInt(kAbsent), TempVar), 0);
    }
    auto copy = [&](int i) {
        return DMA_Declare_gotoVar(ids[i], DMA_Declare_gotoSetVarEvt(ids[i]));
    };
    auto reset = [&](int i) {
        return DMA_Declare_gotoVar(ids[i], DMA_Declare_gotoSetVarInt(kAbsent));
    };
    for (int event : events) {
        int *shown = DMA_intList(0, ids[0], ids[1], ids[2], ids[3], 0);
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(DMA_Declare_addTransition(
                      sm, DMA_Declare_transEvent(event),
                      DMA_Declare_transGo(DMA_ANY_RETURN_CODE, copy(0), copy(1), copy(2), copy(3),
                                          reset(0), reset(1), reset(2), reset(3),
                                          DMA_Declare_gotoEvent(event, shown, 1),
                                          DMA_Declare_goto_listEnd()),
                      DMA_Declare_listEnd()),
                  0);
    }
    ASSERT_EQ(DMA_addSM(sm, "PROBE_all"), 0);
    DMA_freeSmDeclaration(sm);
}

}  // namespace bl_test
