/*
 * DM control (tdm_control.h).
 */
#include "dm/sdk/source/engine/tdm/tdm_control.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/logger.h"

namespace {

constexpr int32_t kSlot = E_QXA_COMPONENT_CORE_ENG;
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_ENG;

TDM_Context *context() { return static_cast<TDM_Context *>(QXA_UTL_Context_get(kSlot)); }

const char *const kStateNames[] = {"SessionUninitialized",
                                   "SessionInitialized",
                                   "SetupOpen",
                                   "SetupSend",
                                   "MgmtStart",
                                   "MgmtUI",
                                   "MgmtOpen",
                                   "MgmtSend",
                                   "MgmtCont",
                                   "SessionEnd",
                                   "SetupRetry",
                                   "MgmtRetry",
                                   "CancelStart",
                                   "CancelOpen",
                                   "CancelSend",
                                   "SessionTerminating"};

// The state after `state` on a trigger, as the session's regular and cancel paths go.
int32_t nextState(int32_t state, int32_t trigger) {
    if (trigger == TDM_TRG_CMD_CANCEL) {
        switch (state) {
            case TDM_DM_SESSION_UNINITIALIZED:
            case TDM_DM_SESSION_END:
            case TDM_DM_SETUP_RETRY:
            case TDM_DM_MGMT_RETRY:
                return TDM_DM_SESSION_END;
            case TDM_DM_SETUP_OPEN:
            case TDM_DM_MGMT_OPEN:
                return TDM_DM_CANCEL_OPEN;
            case TDM_DM_SETUP_SEND:
            case TDM_DM_MGMT_START:
            case TDM_DM_MGMT_UI:
            case TDM_DM_MGMT_SEND:
            case TDM_DM_MGMT_CONT:
                return TDM_DM_CANCEL_START;
            default:
                return state;  // 2 and 13 to 16 stay
        }
    }
    switch (state) {
        case TDM_DM_SETUP_RETRY:
            return trigger == TDM_TRG_COMM_OPENED ? TDM_DM_SETUP_SEND : state;
        case TDM_DM_MGMT_RETRY:
            return trigger == TDM_TRG_COMM_OPENED ? TDM_DM_MGMT_SEND : state;
        case TDM_DM_CANCEL_SEND:
            return TDM_DM_SESSION_END;
        default:
            return state + 1;
    }
}

// Points the session's PCDATA at the constant text unless it already holds that text.
void pointAt(SmlPcdata *pcdata, const char *text) {
    if (pcdata == nullptr) return;
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    if (pcdata->content != nullptr && pcdata->length == length &&
        memcmp(pcdata->content, text, length) == 0) {
        return;
    }
    pcdata->content = const_cast<char *>(text);
    pcdata->length = length;
}

const TDM_VTable kBuiltIn = {GetAccRootFromConfig, DmUpdateVersion};

}  // namespace

extern "C" {

uint16_t TDM_Context_create(void) {
    const uint16_t result = QXA_UTL_Context_create(kSlot, sizeof(TDM_Context));
    if (result != 0) return result;
    TDM_Context *c = context();
    c->builtIn = kBuiltIn;
    c->vtable = &c->builtIn;
    return 0;
}

void TDM_Context_destroy(void) { QXA_UTL_Context_destroy(kSlot); }

int32_t TDM_Context_isEngineStarted(void) {
    TDM_Context *c = context();
    return c != nullptr ? c->started : 0;
}

TDM_Context *TDM_Context_getEngineState(void) { return context(); }

TDM_DmState *TDM_Context_getDmState(void) {
    TDM_Context *c = context();
    return c != nullptr ? c->dmState : nullptr;
}

TDM_DlState *TDM_Context_getDlState(void) {
    TDM_Context *c = context();
    return c != nullptr ? c->dlState : nullptr;
}

TDM_BsState *TDM_Context_getBsState(void) {
    TDM_Context *c = context();
    return c != nullptr ? c->bsState : nullptr;
}

void TDM_Context_setDmState(TDM_DmState *state) {
    if (TDM_Context *c = context()) c->dmState = state;
}

void TDM_Context_setDlState(TDM_DlState *state) {
    if (TDM_Context *c = context()) c->dlState = state;
}

void TDM_Context_setBsState(TDM_BsState *state) {
    if (TDM_Context *c = context()) c->bsState = state;
}

const char *GetAccRootFromConfig(void) { return QXA_Config_getStr("12accountroot"); }

const char *TDM_Context_getAccRoot(void) {
    TDM_Context *c = context();
    // The management tree also asks before the protocol engine exists: the configured root.
    if (c == nullptr || c->vtable->getAccRoot == nullptr) return GetAccRootFromConfig();
    return c->vtable->getAccRoot();
}

uint16_t TDM_Context_updateVersion(TDM_TrgInfo *info) {
    TDM_Context *c = context();
    if (c == nullptr || c->vtable->updateVersion == nullptr) return 0x12;
    return c->vtable->updateVersion(info);
}

void TDM_Context_setVTable(const TDM_VTable *table) {
    if (TDM_Context *c = context()) c->vtable = table != nullptr ? table : &c->builtIn;
}

const char *GetStringTDM_DM_state(int32_t state) {
    if (state < 1 || state > 16) return "Unknown value";
    return kStateNames[state - 1];
}

void MoveToNextState(const TDM_TrgInfo *info, int32_t forceNewState) {
    TDM_DmState *dm = TDM_Context_getDmState();
    if (dm == nullptr) return;
    const int16_t forced = static_cast<int16_t>(forceNewState);
    QXA_LOG_INFO(kLog, "MoveToNextState from: %s(%d) pTrgInf:%p forceNewState:%d\n",
                 GetStringTDM_DM_state(dm->state), dm->state, static_cast<const void *>(info),
                 forced);
    if (forced > 0) {
        dm->state = forced;
    } else if (info != nullptr) {
        dm->state = nextState(dm->state, info->triggerType);
    }
    QXA_LOG_INFO(kLog, "MoveToNextState to:   %s(%d) \n", GetStringTDM_DM_state(dm->state),
                 dm->state);
}

void MoveToNextBsState(int32_t step) {
    TDM_BsState *bs = TDM_Context_getBsState();
    if (bs == nullptr) return;
    if (step > 0) {
        bs->step = step;
    } else {
        bs->step++;
    }
}

uint16_t DmUpdateVersion(TDM_TrgInfo *info) {
    const int32_t version = QXA_Config_getEnum("dmversion");
    uint16_t number;
    const char *protocol;
    const char *dtd;
    if (version == 1) {
        number = 11;
        protocol = "DM/1.1";
        dtd = "1.1";
    } else if (version == 2) {
        number = 12;
        protocol = "DM/1.2";
        dtd = "1.2";
    } else {
        QXA_LOG_ERROR(kLog, "DmUpdateVersion: Unsupported DM version!!!!\n");
        return 0x12;
    }
    if (info == nullptr) return 0x12;
    info->protocolVersion = number;
    pointAt(SESS_Context_getProtoPcdata(), protocol);
    pointAt(SESS_Context_getVersionPcdata(), dtd);
    const int32_t legacy = strncmp(info->account, "./SyncML/DMAcc", 14) == 0;
    QXA_Config_setEnum("dmversion", legacy ? 1 : 2);
    return 0;
}

}  // extern "C"
