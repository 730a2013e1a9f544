// The start and stop entries of a run table for tests that run their own work on the engine
// thread over a real tree: what DM control does, reading the tree at start, and at stop saving it
// and closing the tree mutex inside the run that holds it. The test pairs them with its own run
// entry, e.g. `const QXA_CORE_TDMVtable table{initReadsTree, runMyWork, termSavesTree};`.
#pragma once

#include <cstdint>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"

namespace tavi::test::dm {

inline uint16_t initReadsTree() { return TREE_read(); }

inline void termSavesTree() {
    (void)TREE_write();
    TREE_Mutex_destroy();
}

// The event function of the engine thread: one engine run per event.
inline int32_t runsTheEngine(void *) {
    (void)QXA_run();
    return 1;
}

}  // namespace tavi::test::dm
