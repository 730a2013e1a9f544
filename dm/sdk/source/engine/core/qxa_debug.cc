// Debug names of trigger types, scheduler states and bootstrap security types. See qxa_debug.h.
#include "dm/sdk/source/engine/core/qxa_debug.h"

#include "dm/sdk/source/pkg/util/logger.h"

namespace {

// Turns numeric codes into constant text for log lines. Trigger types are sparse, so they are
// looked up by scanning a table of pairs, while scheduler states and security types are dense and
// index their arrays directly after a range check. The returned pointers refer to static strings,
// so callers must not free them.
struct TypeName {
    uint32_t type;
    const char *name;
};

const TypeName kTriggerNames[] = {
    {1, "TDM_TRG_BOOTSTRAP"},
    {2, "TDM_TRG_INIT_DM_SERVER"},
    {3, "TDM_TRG_INIT_DM_USER/TDM_TRG_INIT_DM_CLIENT"},
    {5, "TDM_TRG_INIT_DL"},
    {101, "TDM_TRG_COMM_OPENED"},
    {102, "TDM_TRG_COMM_RECVD"},
    {103, "TDM_TRG_COMM_BROKEN"},
    {104, "TDM_TRG_COMM_RECVD_PARTIAL"},
    {105, "TDM_TRG_COMM_INITIALIZED"},
    {106, "TDM_TRG_COMM_CLOSED"},
    {107, "TDM_TRG_COMM_TERMINATED"},
    {201, "TDM_TRG_CMD_SUSPEND"},
    {202, "TDM_TRG_CMD_RESUME"},
    {203, "TDM_TRG_CMD_CANCEL"},
    {301, "TDM_TRG_MMI_NOTI_DATA_HANDLED"},
    {302, "TDM_TRG_MMI_USER_SELECT"},
    {303, "TDM_TRG_MMI_PIN_ACCEPTED"},
    {304, "TDM_TRG_MMI_DL_CONFIRM"},
    {5000, "QXA_MQ_TriggerType_QXAspecific"},
    {5001, "QXA_MQ_TriggerType_MultiGenericAlerts"},
    {5002, "QXA_MQ_TriggerType_ReqExit"},
};

// Indexed by the state value itself, so the order must follow the numbering 0 to 5; the bound in
// GetStringE_SchedState has to grow with it.
const char *const kStateNames[] = {"E_SchedState_Down",  "E_SchedState_Idle",
                                   "E_SchedState_Busy",  "E_SchedState_ShuttingDown",
                                   "E_SchedState_Fault", "E_SchedState_Stopped"};

const char *const kSecurityNames[] = {"No security", "NETWPIN", "USERPIN", "USERNETWPIN",
                                      "USERPINMAC"};

}  // namespace

extern "C" {

// An unlisted value runs off the end of the scan and gets the fallback text, never null.
const char *QXA_DbgTriggerTypeAsString(uint32_t type) {
    for (const TypeName &entry : kTriggerNames) {
        if (entry.type == type) return entry.name;
    }
    return "<add new trigger to QXA_DbgTriggerTypeAsString()>";
}

const char *GetStringE_SchedState(int32_t state) {
    if (state < 0 || state > 5) return "Unknown value";
    return kStateNames[state];
}

void QXA_Dbg_switchState(int32_t oldState, int32_t newState) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_CORE_MSGQ, "Switch state: %s => %s\n",
                    GetStringE_SchedState(oldState), GetStringE_SchedState(newState));
}

const char *GetStringTDM_TRG_Security(int32_t type) {
    if (type < -1 || type > 3) return "Unknown value";
    // Types start at -1, so the index is shifted by one: -1 gives entry 0, "No security", and 3
    // gives entry 4, "USERPINMAC".
    return kSecurityNames[type + 1];
}

}  // extern "C"
