// The platform global: the one process-wide pointer to the component-context array. It is changed
// only while the engine is created or destroyed and read without a lock.
#include "dm/sdk/source/platform/qxa_pl_global.h"

#include <atomic>

namespace {
std::atomic<QXA_UTL_DynArray *> g_contextArray{nullptr};
}  // namespace

extern "C" {

bool QXA_Client_PL_Global_set(QXA_UTL_DynArray *array) {
    QXA_UTL_DynArray *expected = nullptr;
    return g_contextArray.compare_exchange_strong(expected, array);
}

QXA_UTL_DynArray *QXA_Client_PL_Global_get(void) { return g_contextArray.load(); }

void QXA_Client_PL_Global_reset(void) { g_contextArray.store(nullptr); }

}  // extern "C"
