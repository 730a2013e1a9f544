/*
 * DM control (tdm_control.h): the protocol-side context and DM session states, and the adapter
 * table through which the engine core's scheduler runs DM sessions, bootstraps and downloads.
 */
#include "dm/sdk/source/engine/tdm/tdm_control.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/engine/core/qxa_nia.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/dl/omadl.h"
#include "dm/sdk/source/engine/tdm/sess/sess_comms.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_largeobj.h"
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"
#include "dm/sdk/source/engine/tdm/sess/session.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/engine/tdm/trg/trg_bootauth.h"
#include "dm/sdk/source/engine/tdm/trg/trg_notification.h"
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_omacp.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Runs protocol triggers for three kinds of work: DM sessions, bootstraps and downloads.
// TRG_TDM_run turns a trigger into a record and offers it to DmHandler, BsHandler and DlHandler in
// that order, and QXA_ERR_NOT_HANDLED passes it on to the next. The state pointers in the TDM
// context are shared by the handlers, and a non-null pointer means that kind of work is running. A
// session usually ends over several triggers, from the closed connection to the terminated HTTP
// client, and its state is freed at the last one. Contexts are made by TRG_TDM_init_memory before
// TRG_TDM_init starts the engine, and TRG_TDM_term ends running work before it destroys them.
constexpr int32_t kSlot = E_QXA_COMPONENT_CORE_ENG;
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_ENG;

TDM_Context *context() { return static_cast<TDM_Context *>(QXA_UTL_Context_get(kSlot)); }

// The order must follow the state numbers, which start at 1: GetStringTDM_DM_state reads entry
// state - 1, so state 3 gives "SetupOpen" and state 16 the last entry.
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
    // A cancel leaves the regular order. The two opening states, 3 and 7, go to CancelOpen (14),
    // the sending and management states 4, 5, 6, 8 and 9 go to CancelStart (13), and states with
    // no exchange in progress go straight to SessionEnd (10).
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
    // The retry states come after the regular ones in number, so adding one would not lead back
    // into the exchange. A reopened connection takes 11 back to 4 and 12 back to 8, where the
    // message is sent again, and other triggers leave them waiting.
    switch (state) {
        case TDM_DM_SETUP_RETRY:
            return trigger == TDM_TRG_COMM_OPENED ? TDM_DM_SETUP_SEND : state;
        case TDM_DM_MGMT_RETRY:
            return trigger == TDM_TRG_COMM_OPENED ? TDM_DM_MGMT_SEND : state;
        case TDM_DM_CANCEL_SEND:
            return TDM_DM_SESSION_END;
        default:
            // Relies on the numeric order of the states. For example SetupOpen (3) becomes
            // SetupSend (4) when the connection opens and MgmtStart (5) when the answer arrives,
            // so a state inserted in the middle changes the path.
            return state + 1;
    }
}

// Points the session's PCDATA at the constant text unless it already holds that text.
void pointAt(SmlPcdata *pcdata, const char *text) {
    // The PCDATA borrows the constant and does not own it, so its content must not be written to
    // or freed. The length leaves out the terminator: "DM/1.2" is stored with length 6.
    if (pcdata == nullptr) return;
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    if (pcdata->content != nullptr && pcdata->length == length &&
        memcmp(pcdata->content, text, length) == 0) {
        return;
    }
    pcdata->content = const_cast<char *>(text);
    pcdata->length = length;
}

// The default hooks. TDM_Context_create copies them into the context, so that
// TDM_Context_setVTable can return to them later.
const TDM_VTable kBuiltIn = {GetAccRootFromConfig, DmUpdateVersion};

}  // namespace

extern "C" {

uint16_t TDM_Context_create(void) {
    // The context must exist before the hooks are set, so a failed creation returns here with
    // nothing to undo.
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

// Null when no DM session runs or when the context does not exist, so callers use the result both
// as the state and as the test for a running session.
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

// Replaces the pointer without freeing the previous state. The owner frees it first, as DmTerm
// does before it stores null.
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

// Unlike TDM_Context_getAccRoot there is no fallback here: without a context or a hook the call
// fails with QXA_ERR_NO_CONTEXT, and TranslateTrigger then refuses the trigger.
uint16_t TDM_Context_updateVersion(TDM_TrgInfo *info) {
    TDM_Context *c = context();
    if (c == nullptr || c->vtable->updateVersion == nullptr) return QXA_ERR_NO_CONTEXT;
    return c->vtable->updateVersion(info);
}

void TDM_Context_setVTable(const TDM_VTable *table) {
    // A null table restores the built-in hooks. Another table is kept by pointer, so it must live
    // as long as the context uses it.
    if (TDM_Context *c = context()) c->vtable = table != nullptr ? table : &c->builtIn;
}

const char *GetStringTDM_DM_state(int32_t state) {
    // Values outside 1 to 16 must not index the table. Zero is refused as well, as it would read
    // entry -1.
    if (state < 1 || state > 16) return "Unknown value";
    return kStateNames[state - 1];
}

// A positive forceNewState wins over the trigger. Otherwise nextState picks the state from the
// trigger type, and with neither a forced state nor a record the state stays as it is. Nothing is
// executed here: callers follow up with runSession or DmClose.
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

// A positive step is set directly, and 0 or less moves on by one. The handlers in this engine pass
// explicit steps, which they later compare to decide whether a PIN is awaited or processing is
// over.
void MoveToNextBsState(int32_t step) {
    TDM_BsState *bs = TDM_Context_getBsState();
    if (bs == nullptr) return;
    if (step > 0) {
        bs->step = step;
    } else {
        bs->step++;
    }
}

// Fills in the record's protocol version and the two PCDATA texts from the configured "dmversion":
// 1 gives 11, "DM/1.1" and "1.1", while 2 gives 12, "DM/1.2" and "1.2". Another value, or a null
// record, fails before the record, the texts or the configuration are touched.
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
        return QXA_ERR_NO_CONTEXT;
    }
    if (info == nullptr) return QXA_ERR_NO_CONTEXT;
    info->protocolVersion = number;
    pointAt(SESS_Context_getProtoPcdata(), protocol);
    pointAt(SESS_Context_getVersionPcdata(), dtd);
    // Compares the first 14 characters, the whole length of "./SyncML/DMAcc", so accounts below
    // that root count as version 1 too. Other accounts, the empty one included, store version 2.
    const int32_t legacy = strncmp(info->account, "./SyncML/DMAcc", 14) == 0;
    QXA_Config_setEnum("dmversion", legacy ? 1 : 2);
    return 0;
}

}  // extern "C"

/* ---- The adapter table: triggers, DM sessions, bootstraps, downloads ------------------------- */

namespace {

constexpr uint32_t kDebugSteps = 0x2;
constexpr uint32_t kDebugTriggers = 0x4;

constexpr int32_t kAccountsSingle = 0;
constexpr int32_t kAccountsMulti = 1;
constexpr int32_t kDmServerFlat = 2;
constexpr uint32_t kLeafFlag = 0x100;
constexpr uint32_t kDlStepFinished = 5;
constexpr uint32_t kSessionEnableHighPriorityOnly = 2;

bool downloadRuns() { return TDM_Context_getDlState() != nullptr; }

void report(int32_t type, int32_t state, uint16_t error) {
    TDM_TRG_sessionStateChange(type, state, static_cast<int16_t>(error), 0);
}

// The session's last error decides how its end is reported: 0 is complete, and anything else is
// aborted with that error.
void reportDmEnd(uint16_t error) {
    report(QXA_SESSION_TYPE_DM, error == 0 ? QXA_SESSION_STATE_COMPLETE : QXA_SESSION_STATE_ABORTED,
           error);
}

// The tree context remembers the result of its last write, so a failure that happened deep inside
// a session step can still be seen here. Without a tree context there is nothing to report and the
// answer is 0.
uint16_t treeLastWrite() {
    TREE_Context *tree = TREE_Context_get();
    return tree != nullptr ? tree->lastWriteResult : QXA_ERR_OK;
}

// A remembered failure must be cleared once it has been passed on, or it would also end the next
// session or download.
void clearTreeLastWrite() {
    if (TREE_Context *tree = TREE_Context_get()) tree->lastWriteResult = 0;
}

/* ---- Trigger records ---- */

// Appends "/" and the name of the account root's first child, bounded by the account buffer.
uint16_t appendFirstChild(TDM_TrgInfo *info, const TREE_Node *child) {
    const size_t have = strlen(info->account);
    const size_t name = child->name != nullptr ? strlen(child->name) : 0;
    // The slash, the name and the terminator must all fit. With "./SyncML/DMAcc" (14) and a child
    // "abc" (3) the text has 14 + 1 + 3 = 18 characters and its terminator goes to index 18.
    if (have + 1 + name > TDM_ACCOUNT_SIZE - 1) return QXA_ERR_BUFFER_TOO_SMALL;
    info->account[have] = '/';
    memcpy(info->account + have + 1, child->name, name);
    info->account[have + 1 + name] = '\0';
    return QXA_ERR_OK;
}

// Builds the record for one trigger run. The data and text pointers are borrowed from the trigger,
// so a session or bootstrap that outlives the run must copy them with copyRecord. The account is
// the trigger's own or is derived from the account root, and the protocol version is filled in
// last, once the account is known.
uint16_t TranslateTrigger(const TRG_Data *trg, TDM_TrgInfo *info) {
    memset(info, 0, sizeof *info);
    info->triggerType = static_cast<int32_t>(trg->type);
    info->bootProfile = trg->isWap != 0 ? 1 : 0;
    info->data = trg->data;
    info->dataLength = trg->dataLength;
    info->sourceUri = trg->url;
    info->errorCode = trg->errorCode;
    info->alertType = trg->alertType;
    info->abortReportData = trg->abortReport;
    info->correlator = trg->correlator;
    info->genericAlertsCreator = trg->creator;
    info->protocolVersion = 0;
    info->uiMode = 2;
    info->sessionId = 0;
    // An empty account names none (a client that has not run a session yet has no current
    // account): the account root's own account is taken, as for an absent one.
    if (trg->account != nullptr && trg->account[0] != '\0') {
        const size_t length = strlen(trg->account);
        if (length > TDM_ACCOUNT_SIZE - 1) return QXA_ERR_BUFFER_TOO_SMALL;
        memcpy(info->account, trg->account, length + 1);
        return TDM_Context_updateVersion(info);
    }
    const char *root = TDM_Context_getAccRoot();
    // A missing root is treated as an empty text, so the length and copy steps below need no
    // further null check.
    if (root == nullptr) root = "";
    const size_t rootLength = strlen(root);
    if (rootLength > TDM_ACCOUNT_SIZE - 1) return QXA_ERR_BUFFER_TOO_SMALL;
    const int32_t accounts = QXA_Config_getEnum("accountsallowed");
    // With a single account the account root itself is the account. With several, the first child
    // below the root is taken, unless the flat server setting makes the root the account again.
    if (accounts == kAccountsSingle) {
        memcpy(info->account, root, rootLength + 1);
    } else if (accounts == kAccountsMulti) {
        const TREE_Node *node = TREE_findNode(root);
        // The child pointer is read only from an interior node. A missing root, a leaf or a root
        // without children all count as "no account".
        const TREE_Node *child =
            node != nullptr && (node->flags & kLeafFlag) == 0 ? node->u1.firstChild : nullptr;
        if (child == nullptr) {
            // Only a new session needs an account: the events of a running session (its
            // connection, screen and cancel triggers) go to it whatever the account root holds,
            // or the session would never move again and never be reported.
            const int32_t type = info->triggerType;
            const bool sessionRuns = TDM_Context_getDmState() != nullptr ||
                                     TDM_Context_getBsState() != nullptr ||
                                     TDM_Context_getDlState() != nullptr;
            // A bootstrap and its PIN answer pass without an account as well, since a bootstrap
            // can run before one exists. The record's account then stays empty.
            if (type != TDM_TRG_BOOTSTRAP && type != TDM_TRG_MMI_PIN_ACCEPTED && !sessionRuns) {
                return QXA_ERR_NODE_MISSING;
            }
        } else {
            memcpy(info->account, root, rootLength + 1);
            if (QXA_Config_getEnum("dmserver") != kDmServerFlat) {
                const uint16_t r = appendFirstChild(info, child);
                if (r != QXA_ERR_OK) return r;
            }
        }
    }
    return TDM_Context_updateVersion(info);
}

// The owned texts of a record copy.
void freeRecordCopy(TDM_TrgInfo *copy, bool ownsData) {
    QXA_PL_free(const_cast<char *>(copy->sourceUri));
    QXA_PL_free(const_cast<char *>(copy->alertType));
    QXA_PL_free(const_cast<char *>(copy->abortReportData));
    QXA_PL_free(const_cast<char *>(copy->correlator));
    if (ownsData) QXA_PL_free(const_cast<uint8_t *>(copy->data));
    // Clears the freed pointers, so a record that stays inside a state no longer refers to them.
    memset(copy, 0, sizeof *copy);
}

bool dupText(const char *text, const char **out) {
    *out = nullptr;
    // A null text is a successful copy of nothing. False therefore means just one thing, that
    // memory ran out.
    if (text == nullptr) return true;
    char *copy = QXA_UTL_strdup(text);
    *out = copy;
    return copy != nullptr;
}

// Copies the record and its four texts into *copy; the data is copied when copyData is set (and
// the record has data), else the pointer is kept. The copied data gets a NUL after its length, as
// a Generic Alert's data is read as a text. false when memory runs out (nothing left).
bool copyRecord(const TDM_TrgInfo *info, TDM_TrgInfo *copy, bool copyData) {
    *copy = *info;
    // The structure copy above also took the trigger's pointers. They are cleared before anything
    // can fail, so that the cleanup frees texts made here and not those of the trigger.
    copy->sourceUri = copy->alertType = copy->abortReportData = copy->correlator = nullptr;
    if (copyData) copy->data = nullptr;
    // The chain stops at the first text that cannot be copied. The later fields are still null
    // then, and freeRecordCopy can release the partial copy.
    bool ok = dupText(info->sourceUri, &copy->sourceUri) &&
              dupText(info->alertType, &copy->alertType) &&
              dupText(info->abortReportData, &copy->abortReportData) &&
              dupText(info->correlator, &copy->correlator);
    // Empty data is not allocated: the copy then has a null data pointer, with the length taken
    // over from the record.
    if (ok && copyData && info->data != nullptr && info->dataLength > 0) {
        auto *data =
            static_cast<uint8_t *>(QXA_PL_malloc(static_cast<size_t>(info->dataLength) + 1));
        if (data == nullptr) {
            ok = false;
        } else {
            memcpy(data, info->data, info->dataLength);
            data[info->dataLength] = 0;
            copy->data = data;
        }
    }
    if (!ok) freeRecordCopy(copy, copyData);
    return ok;
}

/* ---- DM sessions ---- */

uint16_t DmCreateState(const TDM_TrgInfo *info) {
    auto *dm = static_cast<TDM_DmState *>(QXA_PL_malloc(sizeof(TDM_DmState)));
    if (dm == nullptr) return QXA_ERR_NO_MEMORY;
    memset(dm, 0, sizeof *dm);
    // The data of a client session is copied because the session still needs it after this trigger
    // is gone. A server session keeps the borrowed pointer, as serverNotification parses the data
    // within the same run. DmTerm uses the same test to decide what to free.
    const bool copyData = info->triggerType == TDM_TRG_INIT_DM_CLIENT;
    if (!copyRecord(info, &dm->trgInfo, copyData)) {
        QXA_PL_free(dm);
        return QXA_ERR_NO_MEMORY;
    }
    // -1 means no connection. DmClose checks for it to decide whether a close event has to be
    // awaited.
    dm->connectionId = -1;
    dm->state = TDM_DM_SESSION_UNINITIALIZED;
    dm->lastError = 0;
    dm->setupAttempts = 0;
    TDM_Context_setDmState(dm);
    return QXA_ERR_OK;
}

// The last stage of a session, reached when the HTTP client has terminated or when there is none.
// The end is reported first, while lastError still exists. The session layer is then released with
// the state still registered, and the memory goes last. Callers must not use their own dm pointer
// afterwards.
void DmTerm() {
    TDM_DmState *dm = TDM_Context_getDmState();
    if (dm == nullptr) return;
    reportDmEnd(dm->lastError);
    (void)SESS_postTerminate();
    QXA_restoreSessionEnableMode();
    freeRecordCopy(&dm->trgInfo, dm->trgInfo.triggerType == TDM_TRG_INIT_DM_CLIENT);
    QXA_PL_free(dm->accountName);
    QXA_PL_free(dm->hmacAlgorithm);
    QXA_PL_free(dm->hmacUserName);
    QXA_PL_free(dm->hmacMac);
    QXA_PL_free(dm->retryCopy);
    QXA_PL_free(dm);
    TDM_Context_setDmState(nullptr);
}

// The second stage of the end, run once the connection is closed or when there was none. It marks
// the session as terminating, so that DmCheckTrigger accepts the later termination event, and asks
// the session layer to end its HTTP client.
uint16_t DmCloseDone() {
    TDM_DmState *dm = TDM_Context_getDmState();
    if (dm == nullptr) return QXA_ERR_OK;
    MoveToNextState(nullptr, TDM_DM_SESSION_TERMINATING);
    (void)QXA_setSessionEnableMode(kSessionEnableHighPriorityOnly);
    (void)SESS_terminate();
    // Read before DmTerm can free the state, because the value is still returned below.
    const uint16_t lastError = dm->lastError;
    dm->closeHandler = nullptr;
    // Without an HTTP context no termination event will come: the session ends now.
    if (dm->httpContext == nullptr) DmTerm();
    return lastError;
}

// The first stage of the end. With an open connection it only asks for the close, and the rest
// follows through events: COMM_CLOSED runs DmCloseDone, then COMM_TERMINATED runs DmTerm. Without
// a connection DmCloseDone runs at once and may free the state, so callers must fetch the state
// again.
void DmClose() {
    TDM_DmState *dm = TDM_Context_getDmState();
    // A session already terminating is left alone, so repeated calls do not start the end a second
    // time.
    if (dm == nullptr || dm->state == TDM_DM_SESSION_TERMINATING) return;
    if (dm->connectionId == -1) {
        (void)DmCloseDone();
        return;
    }
    TDM_DEBUG_LINE(kDebugSteps, "Calling QXA_HTTP_close: inContext=0x%x, inConnId=%ld\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(dm->httpContext)),
                   static_cast<long>(dm->connectionId));
    const int32_t connId = dm->connectionId;
    // Set before the close is requested, so that the closed event finds it. Without a handler
    // DmHandler would take the event for the end of a normal exchange and go on with the session.
    dm->closeHandler = DmCloseDone;
    (void)SESS_close(static_cast<QXA_HTTP_Context *>(dm->httpContext), connId);
    TDM_DEBUG_LINE(kDebugSteps, "QXA_HTTP_close returned. inConnId=%ld\n",
                   static_cast<long>(connId));
}

// Decides whether a trigger belongs to the DM session, by its type, the session's state and the
// connection id. A refusal is no failure: QXA_ERR_NOT_HANDLED lets RunTrigger offer the trigger to
// bootstraps and downloads.
uint16_t DmCheckTrigger(const TDM_TrgInfo *info, int32_t connId) {
    const TDM_DmState *dm = TDM_Context_getDmState();
    const int32_t state = dm != nullptr ? dm->state : 0;
    // Downloads use the same connection events, so the id tells which of the two an event is meant
    // for.
    const bool sameConnection = dm != nullptr && dm->connectionId == connId;
    bool taken = false;
    switch (info->triggerType) {
        case TDM_TRG_INIT_DM_SERVER:
        case TDM_TRG_INIT_DM_CLIENT:
            // A new session is refused while another DM session or a bootstrap runs. A running
            // download does not block it.
            taken = dm == nullptr && TDM_Context_getBsState() == nullptr;
            break;
        case TDM_TRG_COMM_OPENED:
            taken = sameConnection && (state == TDM_DM_SETUP_OPEN || state == TDM_DM_MGMT_OPEN);
            break;
        case TDM_TRG_COMM_RECVD:
        case TDM_TRG_COMM_RECVD_PARTIAL:
            taken = sameConnection && (state == TDM_DM_SETUP_SEND || state == TDM_DM_MGMT_SEND);
            break;
        case TDM_TRG_COMM_BROKEN:
            taken = sameConnection && (state == TDM_DM_SETUP_OPEN || state == TDM_DM_SETUP_SEND ||
                                       state == TDM_DM_MGMT_OPEN || state == TDM_DM_MGMT_SEND);
            break;
        case TDM_TRG_COMM_INITIALIZED:
            // The session's HTTP client is initialised once, while the session is in its first
            // state; an initialisation in any other state is a download's.
            taken = dm != nullptr && state == TDM_DM_SESSION_UNINITIALIZED;
            break;
        case TDM_TRG_COMM_CLOSED:
            // A close of another connection (a download's) is not this session's.
            taken = sameConnection;
            break;
        case TDM_TRG_MMI_NOTI_DATA_HANDLED:
        case TDM_TRG_MMI_USER_SELECT:
            taken = dm != nullptr;
            break;
        case TDM_TRG_COMM_TERMINATED:
            taken = dm != nullptr && state == TDM_DM_SESSION_TERMINATING;
            break;
        case TDM_TRG_CMD_CANCEL:
            // Taken even without a session, since DmHandler answers a cancel with
            // QXA_ERR_NOT_HANDLED in any case and so passes it on.
            taken = true;
            break;
        default:
            break;
    }
    return taken ? QXA_ERR_OK : QXA_ERR_NOT_HANDLED;
}

uint16_t runSession(const TDM_TrgInfo *info) { return SESS_runSession(info); }

// Three conditions must hold: the error is not fatal, the retry limit is not reached, and the
// application's callback, if one is set, answers with a non-zero value.
bool retryAllowed(const TDM_DmState *dm, uint16_t error) {
    if (!QXA_UTL_ERR_isCommsErrorNonFatal(error)) return false;
    const uint32_t limit = QXA_Config_getIU32("maxnetretries");
    // The count is taken before it is raised, so a limit of 3 allows the counts 0, 1 and 2, and a
    // limit of 0 allows no retry. The negative check comes first because the cast would turn -1
    // into a huge number.
    if (dm->retryCount < 0 || static_cast<uint32_t>(dm->retryCount) >= limit) return false;
    QXA_ConnectionRetryNotifyCB callback = QXA_Comm_getConnectionRetryNotifyCB();
    if (callback == nullptr) return true;
    return callback(QXA_Comm_getConnectionRetryNotifyContext(), QXA_SESSION_TYPE_DM,
                    static_cast<int16_t>(error), dm->retryCount) != 0;
}

// A broken connection: the same message again on a new connection, or the end of the session.
void connectionBroken(const TDM_TrgInfo *info) {
    TDM_DmState *dm = TDM_Context_getDmState();
    uint16_t error = static_cast<uint16_t>(info->errorCode);
    // A break without an error is still a break: taken as the peer closing early.
    if (error == 0) error = QXA_ERR_COMM_NOT_FATAL;
    if (retryAllowed(dm, error)) {
        QXA_LOG_INFO(kLog, "Connection broken, %#x, retrying\n", static_cast<unsigned>(error));
        dm->retryCount++;
        // Remembers which half of the session was interrupted, so that the reopened connection
        // leads back to sending in set-up or in management.
        const bool setup = dm->state == TDM_DM_SETUP_OPEN || dm->state == TDM_DM_SETUP_SEND;
        MoveToNextState(info, setup ? TDM_DM_SETUP_RETRY : TDM_DM_MGMT_RETRY);
        (void)runSession(info);
        return;
    }
    // Giving up only marks the end and stores the error. DmHandler does not overwrite it, and
    // closes the session further down in the same run.
    MoveToNextState(info, TDM_DM_SESSION_END);
    QXA_LOG_INFO(kLog, "Connection broken, %#x, giving up\n", static_cast<unsigned>(error));
    dm->lastError = error;
}

// A verified notification goes to the application, which answers with trigger 301.
uint16_t serverNotification(const TDM_TrgInfo *info) {
    TDM_DmState *dm = TDM_Context_getDmState();
    uint16_t result = TRG_parseNotification(info->data, info->dataLength, &dm->trgInfo);
    if (result != QXA_ERR_OK) return result;
    dm = TDM_Context_getDmState();
    // The parser may already have set the account name. If not, the record's account is copied, as
    // the state owns this text and DmTerm frees it.
    if (dm->accountName == nullptr) {
        dm->accountName = QXA_UTL_strdup(dm->trgInfo.account);
        if (dm->accountName == nullptr) return QXA_ERR_NO_MEMORY;
    }
    TDM_TRG_setCurrentAccount(dm->accountName);
    TDM_TRG_NotificationData notification;
    notification.uiMode = dm->trgInfo.uiMode;
    notification.version = dm->trgInfo.protocolVersion;
    notification.bodyLength = static_cast<uint16_t>(dm->trgInfo.vendorDataLength);
    notification.body = dm->trgInfo.vendorData;
    result = TDM_TRG_setNotificationData(&notification);
    // The vendor data lies in the trigger, which is freed after this run.
    dm->trgInfo.vendorData = nullptr;
    dm->trgInfo.vendorDataLength = 0;
    return result;
}

// Starts a client session in the same run as its trigger. A tree write failure remembered from
// before, or caused by SESS_init, takes precedence over the other result and moves the session to
// its end.
uint16_t clientSession(const TDM_TrgInfo *info) {
    uint16_t result = QXA_ERR_OK;
    if (treeLastWrite() == 0) result = SESS_init();
    if (treeLastWrite() != 0) {
        result = treeLastWrite();
        MoveToNextState(info, TDM_DM_SESSION_END);
    }
    if (result == QXA_ERR_OK) result = runSession(info);
    return result;
}

enum class ErrorClass { Cleared, Returned, Ends };

// The bootstrap authentication failures, a block from the MAC mismatch to the unknown profile.
constexpr uint16_t kBootAuthFirst = TRG_ERR_BOOT_MISMATCH;
constexpr uint16_t kBootAuthLast = SESS_ERR_UNKNOWN_PROFILE;

// Sorts the error left by a step. Cleared errors count as success and the session goes on.
// Returned ones go back to the scheduler, and the session is closed only if it had already reached
// its end. Ends covers the rest: the session is finished, and the error stays in lastError for the
// report.
ErrorClass classify(uint16_t error) {
    switch (error) {
        case 0:
        case QXA_ERR_ENDED_BY_ENGINE:
        case SESS_ERR_QUEUE_EMPTY:
        case SESS_ERR_ITEM_STATUS_SET:
            return ErrorClass::Cleared;
        case QXA_ERR_FAILURE:
        case QXA_ERR_NO_MEMORY:
        case QXA_ERR_NO_CONTEXT:
        case QXA_ERR_WORKSPACE_FULL:
        case QXA_ERR_BUFFER_TOO_SMALL:
        case QXA_ERR_STORAGE_READ:
        case QXA_ERR_STORAGE_WRITE:
        case QXA_ERR_HTTP_AUTH:
        case QXA_ERR_STORAGE_OPEN:
        case QXA_ERR_STORAGE_COMMIT:
        case TDM_ERR_TRIGGER_TYPE:
        case QXA_ERR_UNEXPECTED_EVENT:
        case QXA_ERR_NOT_HANDLED:
            return ErrorClass::Returned;
        default:
            // A range check, so it depends on the numbering: a new error code placed between the
            // two limits is returned to the scheduler too instead of ending the session.
            if (error >= kBootAuthFirst && error <= kBootAuthLast) return ErrorClass::Returned;
            return ErrorClass::Ends;
    }
}

// Runs one trigger for the DM session in three parts: the switch does the step, the result is
// stored and classified, and a session that has reached its end is written to the tree and closed.
// Cases that may free the state return directly from the switch.
uint16_t DmHandler(const TDM_TrgInfo *info, int32_t connId) {
    if (TREE_Context_get() == nullptr) return QXA_ERR_NOT_HANDLED;
    uint16_t result = DmCheckTrigger(info, connId);
    if (result != QXA_ERR_OK) return result;
    TDM_DEBUG_LINE(kDebugTriggers, "DmHandler: trigger %d\n", static_cast<int>(info->triggerType));
    // Cleared for cases that must not overwrite lastError, such as a broken connection, which
    // stores its own error, or a partial answer, whose result says nothing about the session.
    bool store = true;
    switch (info->triggerType) {
        case TDM_TRG_INIT_DM_SERVER:
            result = DmCreateState(info);
            // Reported even when the state could not be made, so that the aborted report below
            // still follows a started one.
            report(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0);
            if (result != QXA_ERR_OK) {
                report(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED, result);
            } else {
                result = serverNotification(info);
            }
            break;
        case TDM_TRG_INIT_DM_CLIENT:
            result = DmCreateState(info);
            report(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0);
            if (result != QXA_ERR_OK) {
                report(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED, result);
            } else {
                result = clientSession(info);
            }
            break;
        case TDM_TRG_COMM_OPENED:
        case TDM_TRG_COMM_RECVD:
        case TDM_TRG_MMI_USER_SELECT:
            // The state moves before the step runs, because SESS_runSession acts on the state it
            // finds.
            MoveToNextState(info, 0);
            result = runSession(info);
            break;
        case TDM_TRG_COMM_BROKEN:
            connectionBroken(info);
            store = false;
            break;
        case TDM_TRG_COMM_RECVD_PARTIAL:
            (void)SESS_receiveMsgPart();
            store = false;
            break;
        case TDM_TRG_COMM_INITIALIZED:
            // Two steps in one run: the first works in SessionInitialized, and only if it succeeds
            // does the second run in SetupOpen.
            MoveToNextState(info, TDM_DM_SESSION_INITIALIZED);
            result = runSession(info);
            if (result == QXA_ERR_OK) {
                MoveToNextState(info, TDM_DM_SETUP_OPEN);
                result = runSession(info);
            }
            break;
        case TDM_TRG_COMM_CLOSED: {
            TDM_DmState *dm = TDM_Context_getDmState();
            // A handler means the close was part of ending the session. It may free the state, so
            // the run returns here without storing or classifying anything. Without a handler the
            // close belongs to a normal exchange, whose answer is now processed.
            if (dm->closeHandler != nullptr) {
                (void)dm->closeHandler();
                return QXA_ERR_OK;
            }
            result = SESS_completeRunSession();
            break;
        }
        case TDM_TRG_COMM_TERMINATED:
            DmTerm();
            // The state is gone after DmTerm, so a remembered tree failure is returned directly
            // instead of being stored in it.
            return treeLastWrite() != 0 ? treeLastWrite() : QXA_ERR_OK;
        case TDM_TRG_CMD_CANCEL: {
            TDM_DmState *dm = TDM_Context_getDmState();
            if (dm != nullptr && dm->state != TDM_DM_SESSION_TERMINATING) {
                dm->lastError = QXA_ERR_CANCELLED;
                DmClose();
            }
            // Deliberately the answer in both cases: RunTrigger goes on to the bootstrap and the
            // download handler, so one cancel reaches whatever is running.
            return QXA_ERR_NOT_HANDLED;
        }
        case TDM_TRG_MMI_NOTI_DATA_HANDLED: {
            TDM_DmState *dm = TDM_Context_getDmState();
            result = SESS_init();
            if (result != QXA_ERR_OK) {
                MoveToNextState(info, TDM_DM_SESSION_END);
            } else {
                // Uses the session's own record, filled in by the notification, since this trigger
                // carries only the application's answer.
                result = runSession(&dm->trgInfo);
            }
            break;
        }
        default:
            result = TDM_ERR_TRIGGER_TYPE;
            store = false;
            break;
    }
    // Fetched again because the step may have failed to create the state or may have ended it.
    TDM_DmState *dm = TDM_Context_getDmState();
    if (store && dm != nullptr) dm->lastError = result;
    if (dm == nullptr)
        return result == QXA_ERR_NO_MEMORY ? QXA_ERR_NO_MEMORY : QXA_ERR_UNEXPECTED_EVENT;
    // A failed tree write outranks the result of the step, even a successful one.
    if (treeLastWrite() != 0) dm->lastError = treeLastWrite();
    const uint16_t lastError = dm->lastError;
    switch (classify(lastError)) {
        case ErrorClass::Cleared:
            dm->lastError = 0;
            result = QXA_ERR_OK;
            break;
        case ErrorClass::Returned:
            // This path closes the session without the tree write below.
            if (dm->state == TDM_DM_SESSION_END) DmClose();
            return lastError;
        case ErrorClass::Ends:
            result = QXA_ERR_OK;
            MoveToNextState(info, TDM_DM_SESSION_END);
            break;
    }
    // The session has not finished: it now waits for its next event with the state kept.
    if (dm->state != TDM_DM_SESSION_END) return result;
    result = TREE_write();
    if (result == QXA_ERR_OK) {
        // A write can report success while an earlier failure is still remembered, so both are
        // checked. The remembered one is cleared to keep it out of the next session.
        result = treeLastWrite();
        clearTreeLastWrite();
    }
    // Stored before the close, because DmTerm reports this value. A session that went well is
    // still reported as aborted when its tree could not be written.
    if (result != QXA_ERR_OK) dm->lastError = result;
    DmClose();
    return result;
}

/* ---- Bootstraps ---- */

bool bootstrapDisabled() {
    // Only a single-account setup can forbid bootstraps, as there a bootstrap would replace the
    // one account. With several accounts the overwrite setting is not consulted.
    return QXA_Config_getEnum("accountsallowed") == kAccountsSingle &&
           QXA_Config_getIBool("allow_bootstrap_overwrite_account") == 0;
}

bool protocolIs(const SmlPcdata *pcdata, const char *text) {
    const size_t length = strlen(text);
    // Compares by length and bytes, as PCDATA carries its own length and need not end with a NUL.
    return pcdata != nullptr && pcdata->content != nullptr && pcdata->length == length &&
           memcmp(pcdata->content, text, length) == 0;
}

void freeBsState(TDM_BsState *bs) {
    QXA_PL_free(bs->accountName);
    QXA_PL_free(bs->mac);
    freeRecordCopy(&bs->trgInfo, true);
    // The PIN is wiped before the memory is given back, so it does not remain in the heap.
    QXA_PL_wipe(bs->pin, sizeof bs->pin);
    QXA_PL_free(bs);
}

// Ends a bootstrap in one go, without waiting for events. The session layer is released first,
// then the outcome is reported from lastError, and the state is freed last. The result is that of
// the tree write on success, and 0 after an aborted bootstrap or when none runs.
uint16_t BsTerm() {
    TDM_BsState *bs = TDM_Context_getBsState();
    if (bs == nullptr) return QXA_ERR_OK;
    (void)SESS_terminate();
    (void)SESS_postTerminate();
    uint16_t result = QXA_ERR_OK;
    if (bs->lastError != 0) {
        report(QXA_SESSION_TYPE_BOOTSTRAP, QXA_SESSION_STATE_ABORTED, bs->lastError);
    } else {
        const SmlPcdata *proto = SESS_Context_getProtoPcdata();
        if ((protocolIs(proto, "DM/1.2") || protocolIs(proto, "DM/1.1")) &&
            bs->accountName != nullptr) {
            // The new account becomes the current one before completion is reported, so the
            // application already finds it in place.
            TDM_TRG_setCurrentAccount(bs->accountName);
        }
        report(QXA_SESSION_TYPE_BOOTSTRAP, QXA_SESSION_STATE_COMPLETE, 0);
        result = TREE_write();
    }
    freeBsState(bs);
    TDM_Context_setBsState(nullptr);
    return result;
}

// Ends a bootstrap that could not be set up: reported aborted with the error and freed.
uint16_t bootstrapFailed(uint16_t error) {
    // The error must be in the state first, as BsTerm reads it to choose between the aborted and
    // the complete report.
    if (TDM_BsState *bs = TDM_Context_getBsState()) bs->lastError = error;
    (void)BsTerm();
    return error;
}

uint16_t authBootstrap(TDM_BsState *bs) {
    return TRG_authBootstrap(bs->securityType, bs->mac, bs->trgInfo.data, bs->trgInfo.dataLength);
}

// Makes, registers and reports the bootstrap state, then asks for the PIN or authenticates.
uint16_t startBootstrap(const TRG_Data *trg, const TDM_TrgInfo *info) {
    auto *bs = static_cast<TDM_BsState *>(QXA_PL_malloc(sizeof(TDM_BsState)));
    if (bs == nullptr) return QXA_ERR_NO_MEMORY;
    memset(bs, 0, sizeof *bs);
    // Registered before the steps that can fail, so that bootstrapFailed can find, report and free
    // the state.
    TDM_Context_setBsState(bs);
    MoveToNextBsState(TDM_BS_STARTED);
    report(QXA_SESSION_TYPE_BOOTSTRAP, QXA_SESSION_STATE_STARTED, 0);
    // The data is copied as well, because the bootstrap may wait for a PIN and continue in a later
    // trigger run.
    if (!copyRecord(info, &bs->trgInfo, true)) return bootstrapFailed(QXA_ERR_NO_MEMORY);
    bs->securityType = trg->securityType;
    if (trg->mac != nullptr) {
        bs->mac = QXA_UTL_strdup(trg->mac);
        if (bs->mac == nullptr) return bootstrapFailed(QXA_ERR_NO_MEMORY);
    }
    return authBootstrap(bs);
}

uint16_t pinAccepted(const TDM_TrgInfo *info) {
    TDM_BsState *bs = TDM_Context_getBsState();
    if (bs == nullptr) return QXA_ERR_NOT_HANDLED;
    if (bootstrapDisabled()) return QXA_ERR_SINGLE_ACCOUNT;
    // A PIN is accepted only while the bootstrap waits for it. The step moves on before
    // authentication, so a second PIN trigger is not handled.
    if (bs->step != TDM_BS_STARTED) return QXA_ERR_NOT_HANDLED;
    MoveToNextBsState(TDM_BS_AUTHENTICATING);
    // Too long a PIN would overrun the buffer. The error is not one that BsHandler returns early,
    // so the bootstrap goes on to BsTerm and is reported as aborted.
    if (info->dataLength > TDM_BS_PIN_SIZE) return QXA_ERR_BOOT_KEY_LENGTH;
    bs->pinLength = info->dataLength;
    if (info->dataLength > 0) memcpy(bs->pin, info->data, info->dataLength);
    return authBootstrap(bs);
}

// A bootstrap runs in one trigger when no PIN is needed, and in two when it is: the first stops at
// the PIN request, and the second resumes with the stored copy of the record. Both meet after the
// switch, where the session layer is set up, the profile processed and the bootstrap ended.
uint16_t BsHandler(const TRG_Data *trg, const TDM_TrgInfo *info) {
    uint16_t result;
    switch (info->triggerType) {
        case TDM_TRG_CMD_CANCEL:
            if (TDM_BsState *bs = TDM_Context_getBsState()) {
                // BsTerm reports the cancelled bootstrap as aborted with this error. The trigger
                // then still goes on to the downloads.
                bs->lastError = QXA_ERR_ENDED_BY_ENGINE;
                (void)BsTerm();
            }
            return QXA_ERR_NOT_HANDLED;
        case TDM_TRG_BOOTSTRAP: {
            if (bootstrapDisabled()) {
                QXA_LOG_INFO(kLog, "Bootstrap is disabled - giving up\n");
                return QXA_ERR_SINGLE_ACCOUNT;
            }
            if (TDM_Context_getBsState() != nullptr || TDM_Context_getDmState() != nullptr ||
                downloadRuns()) {
                return QXA_ERR_NOT_HANDLED;
            }
            result = startBootstrap(trg, info);
            TDM_BsState *bs = TDM_Context_getBsState();
            // No state means that it could not be allocated, or that bootstrapFailed has already
            // reported and freed it.
            if (bs == nullptr) return result;
            // The step is still the first one, so either authentication failed, which ends the
            // bootstrap here, or it succeeded in asking for a PIN and the state must stay.
            if (bs->step == TDM_BS_STARTED) {
                if (result != QXA_ERR_OK) {
                    bs->lastError = result;
                    (void)BsTerm();
                }
                return result;  // 0: the PIN is asked for; trigger 303 goes on
            }
            break;
        }
        case TDM_TRG_MMI_PIN_ACCEPTED:
            result = pinAccepted(info);
            if (result == QXA_ERR_NOT_HANDLED || result == QXA_ERR_SINGLE_ACCOUNT) return result;
            break;
        default:
            return QXA_ERR_NOT_HANDLED;
    }
    TDM_BsState *bs = TDM_Context_getBsState();
    // Set-up and processing run only while there is no error. A failed authentication skips both
    // and goes on to the common end below.
    if (result == QXA_ERR_OK) result = SESS_init();
    if (result == QXA_ERR_OK) {
        result = SESS_bootstrap(&bs->trgInfo);
    }
    MoveToNextBsState(TDM_BS_PROCESSED);
    bs = TDM_Context_getBsState();
    if (bs == nullptr || bs->step != TDM_BS_PROCESSED) return result;
    bs->lastError = result;
    const uint16_t written = TREE_write();
    // The first error is kept: a failed tree write counts only when the bootstrap itself
    // succeeded. It is stored before BsTerm, so that the report shows it.
    if (result == QXA_ERR_OK) {
        result = written;
        bs->lastError = written;
    }
    const uint16_t ended = BsTerm();
    return result != QXA_ERR_OK ? result : ended;
}

/* ---- Downloads ---- */

uint16_t startDownload(const TDM_TrgInfo *info) {
    if (downloadRuns() || TDM_Context_getBsState() != nullptr) return QXA_ERR_NOT_HANDLED;
    if (info->sourceUri == nullptr) return QXA_ERR_NODE_MISSING;
    uint32_t size = 0;
    uint16_t result = TMAN_getValue("", info->sourceUri, nullptr, 0, &size);
    // With a null buffer, a non-empty value is expected to answer "too small". Another result,
    // even 0, means that the size cannot be used.
    if (size != 0 && result != QXA_ERR_BUFFER_TOO_SMALL) return result;
    if (size == 0 && result != QXA_ERR_OK) return result;
    char *url = static_cast<char *>(QXA_PL_malloc(size + 1));
    if (url == nullptr) return QXA_ERR_NO_MEMORY;
    uint32_t length = 0;
    result = TMAN_getValue("", info->sourceUri, url, size, &length);
    if (result == QXA_ERR_OK) {
        // The terminator goes behind what was really read, but never beyond the buffer: with size
        // 20 and length 18 it goes to index 18, and with length 25 to index 20, the extra byte
        // allocated above.
        url[length < size ? length : size] = '\0';
        result = TDL_download(url);
    }
    QXA_PL_free(url);
    // A tree write failure during the start outranks the download's own result. It is stored in
    // the download state, if there is one, before the failure clean-up runs.
    if (treeLastWrite() != 0) {
        result = treeLastWrite();
        if (TDM_DlState *dl = TDM_Context_getDlState()) dl->error = static_cast<int16_t>(result);
        clearTreeLastWrite();
        (void)TDL_postInitializeFailure();
    }
    return result;
}

// The last handler in the chain, so its QXA_ERR_NOT_HANDLED goes back to the scheduler. Opened,
// received and broken events must match the download's connection, while closed and terminated
// events are passed on without that check.
uint16_t DlHandler(const TDM_TrgInfo *info, int32_t connId) {
    TDM_DlState *dl = TDM_Context_getDlState();
    const bool sameConnection = dl != nullptr && dl->connId == connId;
    switch (info->triggerType) {
        case TDM_TRG_INIT_DL:
            return startDownload(info);
        case TDM_TRG_COMM_OPENED:
            return sameConnection ? TDL_onOpened() : QXA_ERR_NOT_HANDLED;
        case TDM_TRG_COMM_RECVD:
            return sameConnection ? TDL_onReceived() : QXA_ERR_NOT_HANDLED;
        case TDM_TRG_COMM_BROKEN:
            if (!sameConnection) return QXA_ERR_NOT_HANDLED;
            return TDL_onBroken(static_cast<int16_t>(info->errorCode));
        case TDM_TRG_COMM_INITIALIZED:
            return dl != nullptr ? TDL_onInitialized() : QXA_ERR_NOT_HANDLED;
        case TDM_TRG_COMM_CLOSED: {
            uint16_t result = TDL_onClosed();
            if (treeLastWrite() != 0) {
                result = treeLastWrite();
                clearTreeLastWrite();
            }
            return result;
        }
        case TDM_TRG_COMM_TERMINATED:
            (void)TDL_onTerminate();
            return QXA_ERR_OK;
        case TDM_TRG_CMD_CANCEL:
            // A download in its finished step is not aborted any more, and the cancel is answered
            // as done.
            if (dl != nullptr && dl->step == kDlStepFinished) return QXA_ERR_OK;
            // Set before the abort, so that the error is already in the state when TDL_onAbort
            // works on it.
            if (dl != nullptr) dl->error = static_cast<int16_t>(QXA_ERR_CANCELLED);
            (void)TDL_onAbort(1);
            return QXA_ERR_OK;
        case TDM_TRG_MMI_DL_CONFIRM:
            return TDL_onContinue();
        case TDM_TRG_BOOTSTRAP:
        case TDM_TRG_INIT_DM_SERVER:
        case TDM_TRG_INIT_DM_CLIENT:
        case TDM_TRG_MMI_NOTI_DATA_HANDLED:
        case TDM_TRG_MMI_USER_SELECT:
        case TDM_TRG_MMI_PIN_ACCEPTED:
            return QXA_ERR_NOT_HANDLED;
        default:
            return TDM_ERR_TRIGGER_TYPE;
    }
}

// Translates the trigger once and then tries the three handlers. Suspend and resume are answered
// here and reach none of them, and repeating one that is already in effect gives
// QXA_ERR_NOT_HANDLED.
uint16_t RunTrigger(const TRG_Data *trg) {
    if (TREE_Context_get() == nullptr) return QXA_ERR_NOT_HANDLED;
    if (trg == nullptr) return QXA_ERR_NO_CONTEXT;
    TDM_TrgInfo info;
    uint16_t result = TranslateTrigger(trg, &info);
    if (result != QXA_ERR_OK) return result;
    TDM_Context *c = context();
    if (info.triggerType == TDM_TRG_CMD_SUSPEND) {
        if (c->suspended) return QXA_ERR_NOT_HANDLED;
        c->suspended = 1;
        return QXA_ERR_OK;
    }
    if (info.triggerType == TDM_TRG_CMD_RESUME) {
        if (!c->suspended) return QXA_ERR_NOT_HANDLED;
        c->suspended = 0;
        return QXA_ERR_OK;
    }
    // While suspended, the other triggers are refused before a handler sees them, cancel included.
    // The scheduler gets QXA_ERR_BUSY.
    if (c->suspended) return QXA_ERR_BUSY;
    result = DmHandler(&info, trg->connId);
    if (result != QXA_ERR_NOT_HANDLED) return result;
    result = BsHandler(trg, &info);
    if (result != QXA_ERR_NOT_HANDLED) return result;
    return DlHandler(&info, trg->connId);
}

// Ends a running DM session now, for an engine that stops: no close or termination event will
// be dispatched any more, and the session's end must still be reported once.
void endDmSessionNow() {
    TDM_DmState *dm = TDM_Context_getDmState();
    if (dm == nullptr) return;
    dm->lastError = QXA_ERR_ENDED_BY_ENGINE;
    (void)TREE_write();
    // Three outcomes are possible: the session is gone, it waits for its connection to close, or
    // it waits for its HTTP client to terminate. The steps below do by hand what the missing
    // events would have done.
    DmClose();
    dm = TDM_Context_getDmState();
    if (dm == nullptr) return;
    // The connection's close is still pending, so the stage that its event would have started is
    // run directly.
    if (dm->state != TDM_DM_SESSION_TERMINATING) (void)DmCloseDone();
    // DmCloseDone frees the state only when there is no HTTP context. If the state is still there,
    // DmTerm finishes it and reports the end.
    if (TDM_Context_getDmState() != nullptr) DmTerm();
}

}  // namespace

extern "C" {

uint16_t TRG_TDM_init_memory(void) {
    // The order of creation. The lambdas only drop the return values of two destroy functions so
    // that they fit the common type.
    const struct {
        uint16_t (*create)(void);
        void (*destroy)(void);
    } steps[] = {
        {TDM_Context_create, TDM_Context_destroy},
        {SML_Context_create, [] { (void)SML_Context_destroy(); }},
        {SESS_Context_create, SESS_Context_destroy},
        {TREE_Context_create, TREE_Context_destroy},
        {TRG_Context_create, TRG_Context_destroy},
        {WBXML_Context_create, [] { (void)WBXML_Context_destroy(); }},
    };
    const size_t count = sizeof steps / sizeof steps[0];
    // On a failure "made" is the number of contexts that already exist. If the third creation
    // fails it is 2, and the loop below destroys the second and then the first.
    for (size_t made = 0; made < count; ++made) {
        const uint16_t result = steps[made].create();
        if (result == QXA_ERR_OK) continue;
        // Nothing half made stays behind: the contexts made by this call go again.
        while (made > 0) steps[--made].destroy();
        return result;
    }
    return QXA_ERR_OK;
}

// Needs the contexts of TRG_TDM_init_memory and refuses a second start. The tree is read only
// after the user interface and the management layer are up.
uint16_t TRG_TDM_init(void) {
    TDM_Context *c = context();
    if (c == nullptr || c->started) return QXA_ERR_NO_CONTEXT;
    c->started = 1;
    uint16_t result = TDM_MMI_init() != 0 ? TMAN_init() : QXA_ERR_FAILURE;
    if (result == QXA_ERR_OK) result = TREE_read();
    // A failed start tears everything down, the contexts included, so TRG_TDM_init_memory must run
    // again before another attempt.
    if (result != QXA_ERR_OK) TRG_TDM_term();
    return result;
}

uint16_t TRG_TDM_run(TRG_Data *trg) {
    TDM_Context *c = context();
    if (c == nullptr) return QXA_ERR_NOT_HANDLED;
    // Refuses a nested call made from within a trigger run, for example from a callback. The flag
    // is a plain field and does not protect against other threads.
    if (c->running) return QXA_ERR_NO_CONTEXT;
    c->running = 1;
    const uint16_t result = RunTrigger(trg);
    // A run may end the engine's contexts only through TRG_TDM_term, which a running flag stops.
    c->running = 0;
    return result;
}

// Ends running work first, while the tree and session contexts still exist, and destroys the
// contexts last. During a trigger run it does nothing, so the engine stays up. Without a TDM
// context the remaining clean-up still runs.
void TRG_TDM_term(void) {
    TDM_Context *c = context();
    if (c != nullptr) {
        if (c->running) return;
        if (c->started) {
            endDmSessionNow();
            if (TDM_BsState *bs = TDM_Context_getBsState()) {
                bs->lastError = QXA_ERR_ENDED_BY_ENGINE;
                (void)BsTerm();
            }
        }
    }
    (void)TDL_term();
    if (c != nullptr) {
        c->started = 0;
        c->suspended = 0;
    }
    TMAN_term();
    TDM_MMI_term();
    TRG_TDM_destroyContexts();
}

// Destroys the contexts in the reverse order of TRG_TDM_init_memory, with the management-object
// list released before the session context. The TDM context goes last, because the state getters
// depend on it.
void TRG_TDM_destroyContexts(void) {
    TREE_Mutex_destroy();
    (void)WBXML_Context_destroy();
    TRG_Context_destroy();
    TREE_Context_destroy();
    SESS_Context_destroyMOList();
    SESS_Context_destroy();
    (void)SML_Context_destroy();
    TDM_Context_destroy();
}

uint16_t TRG_TDM_checkNIA(const uint8_t *data, uint32_t length) {
    // The parser needs a record to fill in. This one is dropped, so the caller learns only whether
    // the notification was accepted, and no session is created.
    TDM_TrgInfo scratch;
    memset(&scratch, 0, sizeof scratch);
    return TRG_parseNotification(data, length, &scratch);
}

void SetDmCloseHandler(TDM_CloseHandler handler) {
    // Does nothing without a DM session. The handler runs on the next close of the session's
    // connection in place of SESS_completeRunSession, and DmClose replaces it with its own.
    if (TDM_DmState *dm = TDM_Context_getDmState()) dm->closeHandler = handler;
}

}  // extern "C"
