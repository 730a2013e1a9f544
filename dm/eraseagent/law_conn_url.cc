// Registration of the connection-URL observer in the HTTP parameter blocks (see law_conn_url.h).
#include "dm/eraseagent/law_conn_url.h"

#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/mutex.h"

extern "C" {

// Stores the application's callback and its context in a parameter block within one hold of the
// core mutex, so code that takes the same mutex sees both change together. The calls further down
// apply this to the DM block and then the download block, and unregistering is a registration of
// nulls.
uint16_t QXA_Comm_registerConnUrlObserver(QXA_ConnUrlObserverCB function, void *context,
                                          void *params) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_COMM, "+QXA_Comm_registerConnUrlObserver\n");
    auto *block = static_cast<QXA_CommParams *>(params);
    uint16_t result = QXA_ERR_NOT_HANDLED;
    if (block != nullptr) {
        QXA_UTL_Mutex *mutex = QXA_CORE_Mutex_getLocked_Impl();
        block->connUrlObserver = function;
        block->connUrlObserverContext = context;
        if (mutex != nullptr) QXA_UTL_Mutex_unlock(mutex);
        result = 0;
    }
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_COMM, "-QXA_Comm_registerConnUrlObserver\n");
    return result;
}

uint16_t QXA_registerConnUrlObserver(QXA_ConnUrlObserverCB function, void *context) {
    const uint16_t result =
        QXA_Comm_registerConnUrlObserver(function, context, QXA_Comm_getDmParams());
    // A failure on the DM block leaves the download block untouched, while a failure on the
    // download block leaves the DM block registered.
    if (result != 0) return result;
    return QXA_Comm_registerConnUrlObserver(function, context, QXA_Comm_getDlParams());
}

uint16_t QXA_unregisterConnUrlObserver(void) {
    return QXA_registerConnUrlObserver(nullptr, nullptr);
}

}  // extern "C"
