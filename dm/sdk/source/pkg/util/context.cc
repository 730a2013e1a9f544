// Per-component context slots over the registered component-context array. A slot owns the block
// it holds until the component destroys it; taking a taken slot is refused and logged.
#include "dm/sdk/source/pkg/util/context.h"

#include "dm/sdk/source/pkg/util/dynarray.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_global.h"

namespace {

// Stores a block in a free slot. A refused block made by create is freed; one given to set stays
// the caller's. The two refusal lines differ by one blank, as their readers know them.
uint16_t storeInFreeSlot(QXA_UTL_DynArray *array, int32_t component, void *block, bool fromCreate) {
    const uint32_t index = static_cast<uint32_t>(component);
    if (QXA_UTL_DynArray_getItem(array, index) != nullptr) {
        if (fromCreate) {
            QXA_LOG_ERROR(E_QXA_COMPONENT_UTIL,
                          "ERROR: Trying to create context for component %d when context "
                          "already allocated\n",
                          component);
            QXA_PL_free(block);
        } else {
#if QXA_ENGINE_RELEASE_LAW
            // The lock-and-wipe client's engine refuses both with the same line.
            QXA_LOG_ERROR(E_QXA_COMPONENT_UTIL,
                          "ERROR: Trying to create context for component %d when context "
                          "already allocated\n",
                          component);
#else
            QXA_LOG_ERROR(E_QXA_COMPONENT_UTIL,
                          "ERROR: Trying to create context for component%d when context "
                          "already allocated\n",
                          component);
#endif
        }
        return QXA_ERR_NO_CONTEXT;
    }
    uint16_t result = QXA_UTL_DynArray_setItem(array, index, block);
    if (result != QXA_ERR_OK) {
        if (fromCreate) QXA_PL_free(block);
        return result;
    }
#if QXA_ENGINE_RELEASE_LAW
    if (!fromCreate) {
        QXA_LOG_DEBUG(E_QXA_COMPONENT_UTIL, "Context for component %d was set successfully",
                      component);
        return result;
    }
#endif
    QXA_LOG_DEBUG(E_QXA_COMPONENT_UTIL, "Context for component %d created successfully\n",
                  component);
    return result;
}

}  // namespace

extern "C" {

uint16_t QXA_UTL_Context_create(int32_t component, uint32_t size) {
    QXA_UTL_DynArray *array = QXA_Client_PL_Global_get();
    if (array == nullptr) return QXA_ERR_NO_CONTEXT;
    if (QXA_UTL_DynArray_getItem(array, static_cast<uint32_t>(component)) != nullptr) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_UTIL,
                      "ERROR: Trying to create context for component %d when context already "
                      "allocated\n",
                      component);
        return QXA_ERR_NO_CONTEXT;
    }
    if (size == 0) return QXA_ERR_NO_MEMORY;
    void *block = QXA_PL_malloc(size);
    if (block == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_memset(block, 0, size);
    return storeInFreeSlot(array, component, block, true);
}

uint16_t QXA_UTL_Context_set(int32_t component, void *block) {
    QXA_UTL_DynArray *array = QXA_Client_PL_Global_get();
    if (array == nullptr) return QXA_ERR_INVALID_ARG;
    return storeInFreeSlot(array, component, block, false);
}

void *QXA_UTL_Context_get(int32_t component) {
    QXA_UTL_DynArray *array = QXA_Client_PL_Global_get();
    if (array == nullptr) return nullptr;
    return QXA_UTL_DynArray_getItem(array, static_cast<uint32_t>(component));
}

uint16_t QXA_UTL_Context_destroy(int32_t component) {
    QXA_UTL_DynArray *array = QXA_Client_PL_Global_get();
    if (array == nullptr) return QXA_ERR_OK;
    void *block = QXA_UTL_DynArray_getItem(array, static_cast<uint32_t>(component));
    if (block == nullptr) return QXA_ERR_OK;
    QXA_PL_free(block);
    return QXA_UTL_DynArray_setItem(array, static_cast<uint32_t>(component), nullptr);
}

}  // extern "C"
