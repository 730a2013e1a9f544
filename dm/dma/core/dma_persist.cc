/*
 * State-machine persistence: saving, restoring and clearing a machine's state and variables in
 * the registry file, so that the machines survive a restart of the client. The run time calls in
 * at its fixed points: after each variable update, after an event changed the state, when a
 * machine is added, and when a machine returns to its initial state.
 */
#include "dm/dma/core/dma_persist.h"

#include <stdio.h>
#include <string.h>

#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

/* Value names: decimal id and a kind letter; 16 bytes hold any int. */
constexpr size_t kValueNameSize = 16;
/* The stored state name is read into a buffer that holds the longest state name. */
constexpr uint32_t kStateBufferSize = DMA_MAX_STATE_NAME + 1;

// Taking the buffer by array reference keeps its size in the type, so sizeof gives 16 here and not
// the size of a pointer. Id 7 with letter 'i' becomes "7i"; the longest id, -2147483648, needs 13
// bytes with its letter and terminator.
void valueName(char (&name)[kValueNameSize], int id, char letter) {
    snprintf(name, sizeof name, "%d%c", id, letter);
}

}  // namespace

extern "C" {

// The caller owns the handle it gets and has to close it. A non-zero result of the init call
// becomes null, so callers have just one condition to test.
QXA_PersistentData *dma_persist_open(const char *smName) {
    QXA_PersistentData *handle = nullptr;
    if (QXA_PersistentData_init(&handle, DMA_PERSIST_KEY, smName) != 0) {
        return nullptr;
    }
    return handle;
}

// A null handle is accepted so that dma_persist_clearOnInitial can run through its loop even when
// the key could not be opened.
void dma_persist_saveVar(QXA_PersistentData *handle, const DMA_Value *var) {
    if (handle == nullptr || var == nullptr) {
        return;
    }
    char name[kValueNameSize];
    switch (var->kind) {
        case DMA_KIND_INT:
            // The sign survives the unsigned store: -1 is written as 4294967295, and
            // dma_persist_restore casts it back to -1.
            valueName(name, var->id, 'i');
            (void)QXA_PersistentData_writeInt(handle, name,
                                              static_cast<uint32_t>(var->value.integer));
            break;
        case DMA_KIND_STR:
            valueName(name, var->id, 's');
            (void)QXA_PersistentData_writeString(handle, name,
                                                 var->value.text != nullptr ? var->value.text : "");
            break;
        case DMA_KIND_BIN:
            valueName(name, var->id, 'b');
            if (var->data != nullptr && var->value.size > 0) {
                (void)QXA_PersistentData_writeBin(handle, name, var->data,
                                                  static_cast<uint32_t>(var->value.size));
            } else {
                /* No bytes: the hex text of nothing. */
                (void)QXA_PersistentData_writeString(handle, name, "");
            }
            break;
        default:
            break;
    }
}

int dma_persist_saveState(const DMA_StateMachine *sm, const char *stateName) {
    if ((sm->flags & DMA_SM_NON_PERSISTENT) != 0) {
        return 0;
    }
    QXA_PersistentData *handle = dma_persist_open(sm->name);
    if (handle == nullptr) {
        return -1;
    }
    uint16_t result = QXA_PersistentData_writeString(handle, "state", stateName);
    // The handle is closed whether or not the write succeeded; only then is the write's result
    // turned into 0 or -1.
    QXA_PersistentData_term(&handle);
    return result == 0 ? 0 : -1;
}

void dma_persist_restore(DMA_StateMachine *sm) {
    QXA_PersistentData *handle = dma_persist_open(sm->name);
    if (handle == nullptr) {
        return;
    }
    // Only the state depends on this flag. A non-persistent machine skips the block but still gets
    // its variables back below.
    if ((sm->flags & DMA_SM_NON_PERSISTENT) == 0) {
        char state[kStateBufferSize];
        uint32_t size = sizeof state;
        // size goes in as the buffer's capacity and comes back as the stored length, so it is
        // checked against the buffer before the text is used.
        if (QXA_PersistentData_readString(handle, "state", state, &size) == 0 && size > 0 &&
            size <= sizeof state) {
            state[sizeof state - 1] = '\0';
            for (int i = 0; i < sm->stateCount; ++i) {
                // The position in sm->states is what gets restored. A stored name that matches no
                // state leaves currentState as it was.
                if (sm->states[i].name != nullptr && strcmp(sm->states[i].name, state) == 0) {
                    sm->currentState = i;
                    break;
                }
            }
        }
    }
    char name[kValueNameSize];
    for (int i = 0; i < sm->varCount; ++i) {
        DMA_Value *var = &sm->vars[i];
        if (var->kind == DMA_KIND_INT) {
            valueName(name, var->id, 'i');
            uint32_t stored = 0;
            if (QXA_PersistentData_readInt(handle, name, &stored) == 0) {
                var->value.integer = static_cast<int32_t>(stored);
            }
        } else if (var->kind == DMA_KIND_STR) {
            valueName(name, var->id, 's');
            uint32_t size = 0;
            // The call without a buffer only asks for the size; the text is then read into a block
            // of exactly that size.
            if (QXA_PersistentData_readString(handle, name, nullptr, &size) != 0 || size == 0) {
                continue;
            }
            char *text = static_cast<char *>(QXA_PL_malloc(size));
            if (text == nullptr) {
                continue;
            }
            uint32_t got = size;
            // A length that differs from the one announced means the text is not the one the block
            // was sized for, so it is dropped.
            if (QXA_PersistentData_readString(handle, name, text, &got) != 0 || got != size) {
                QXA_PL_free(text);
                continue;
            }
            text[size - 1] = '\0';
            // The old text is released only once the new one is complete, so each failure above
            // leaves the variable with its earlier value.
            QXA_PL_free(var->value.text);
            var->value.text = text;
        }
    }
    QXA_PersistentData_term(&handle);
}

void dma_persist_clearOnInitial(DMA_StateMachine *sm) {
    DMA_LOGI("The SM returned to the initial state, clearing all vars (SM: %s, state: %s)",
             sm->name, dma_currentStateName(sm));
    QXA_PersistentData *handle = dma_persist_open(sm->name);
    if (handle != nullptr) {
        (void)QXA_PersistentData_deleteKey(handle);
    }
    for (int i = 0; i < sm->varCount; ++i) {
        // vars and initVars are read with the same index, so both arrays must keep the same order
        // and length.
        DMA_Value *var = &sm->vars[i];
        if ((var->flags & TempVar) != 0) {
            continue;
        }
        if ((var->flags & PersistentVar) != 0) {
            // The key has just been deleted, so the current value must be written again to outlast
            // a restart.
            dma_persist_saveVar(handle, var);
            continue;
        }
        (void)dma_replaceVar(sm, var, &sm->initVars[i]);
    }
    QXA_PersistentData_term(&handle);
}

void dma_persist_deleteKey(const char *smName) {
    QXA_PersistentData *handle = dma_persist_open(smName);
    if (handle == nullptr) {
        return;
    }
    (void)QXA_PersistentData_deleteKey(handle);
    QXA_PersistentData_term(&handle);
}

}  // extern "C"
