/*
 * The firmware-update state machine "FUMO": declaration from an action table.
 *
 * The machine is declared state by state, each state's transitions in the order in which the
 * framework tries them, the global ones last; the framework numbers the states in the order in
 * which their first transition is declared. A transition without an action has the result 0; an
 * outcome for DMA_ANY_RETURN_CODE is the one for any other result. The helpers below only shorten
 * the framework's element calls; every list they build ends with the framework's end element.
 */
#include "dm/dma/bl/fumo_sm.h"

#include <string.h>

#include "dm/dma/bl/fumo_actions.h"
#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"

namespace {

using El = DMA_DeclareElement;
using Val = DMA_ValueElement;

constexpr int kAny = DMA_ANY_RETURN_CODE;

// State names tie the declaration together: in() and to() match by this text, and
// FUMO_INITIAL_STATE is also what DMA_harbor_fumo_add passes to the framework as the start state.
// Using the constant on both sides keeps a transition's target and the state it names from
// drifting apart.
const char *const kIdle = FUMO_INITIAL_STATE;
const char *const kNetSessionInit = "FUMO_netSessionInit";
const char *const kConfirmDownload = "FUMO_confirmDownload";
const char *const kConfirmDownloadProceed = "FUMO_confirmDownloadProceed";
const char *const kStartDownload = "FUMO_startDownload";
const char *const kDownloadProgress = "FUMO_downloadProgress";
const char *const kDownloadDeferred = "FUMO_downloadDeferred";
const char *const kDownloadDeferredProceed = "FUMO_downloadDeferredProceed";
const char *const kSetResumeDl = "FUMO_setResumeDl";
const char *const kResumeDl = "FUMO_resumeDL";
const char *const kReadyForUpdate = "FUMO_readyForUpdate";
const char *const kConfirmUpdate = "FUMO_confirmUpdate";
const char *const kUpdateCheckError = "FUMO_updateCheckError";
const char *const kSetUpdateDefered = "FUMO_setUpdateDefered";
const char *const kUpdateDeferred = "FUMO_updateDeferred";
const char *const kStartUpdate = "FUMO_startUpdate";
const char *const kUpdateHandoffed = "FUMO_updateHandoffed";
const char *const kSendReport = "FUMO_sendReport";
const char *const kReport = "FUMO_report";
const char *const kReportPending = "FUMO_reportPending";

/* Transition elements. */
El in(const char *state) { return DMA_Declare_transState(state); }
// A transition may carry several of these, as the automatic resumption in FUMO_resumeDL does with
// four; the same action and outcomes then serve whichever of the events arrives.
El on(int eventId) { return DMA_Declare_transEvent(eventId); }
// Guards a transition with the value of a machine variable. A guarded transition is declared
// before the unguarded one for the same event, so the second acts as the "otherwise" case;
// swapping them would keep the guarded one from being reached.
El onlyWhile(int varId, int32_t value) { return DMA_Declare_transIfVar(varId, value); }
template <typename... P>
El act(DMA_ActionFunc function, const char *name, P... params) {
    // The end element is appended here, so callers list just the action's values; an action
    // without values gets a list holding nothing but the end element.
    return DMA_Declare_transAction(function, name, params..., DMA_Declare_gotoSetVarNone());
}
template <typename... G>
El go(int code, G... gotos) {
    // One outcome list for one result code. A list without to() leaves the machine in its current
    // state, which many prompts below rely on.
    return DMA_Declare_transGo(code, gotos..., DMA_Declare_goto_listEnd());
}

/* Outcome elements. */
El to(const char *state) { return DMA_Declare_gotoState(state); }
// Writes a machine variable as part of an outcome. Where an outcome also sends that variable with
// ui(), the set() is listed first; keep that order in new outcomes.
El set(int varId, Val value) { return DMA_Declare_gotoVar(varId, value); }
El add(int varId, Val value) { return DMA_Declare_gotoAddVar(varId, value); }
// Merges bits into a variable instead of replacing it: 0x2000 with 0x10000000 becomes 0x10002000.
El orInto(int varId, Val value) { return DMA_Declare_gotoOrVar(varId, value); }
template <typename... V>
El ui(int eventId, V... varIds) {
    // Sends an event with the listed machine variables attached. Without ids it still passes a
    // list, DMA_intList(0, 0), and the last argument 1; post() differs in both, passing null and
    // 0.
    return DMA_Declare_gotoEvent(eventId, DMA_intList(0, varIds..., 0), 1);
}
// Used for events the machine handles itself: each event posted below has a transition in this
// machine, usually in the state the same outcome enters. It carries no variables, so the receiving
// transition has to find what it needs in the machine's own.
El post(int eventId) { return DMA_Declare_gotoEvent(eventId, nullptr, 0); }

/* Values: the action's result, a constant, the machine's variable, the event's value. */
Val result() { return DMA_Declare_gotoSetVarRet(); }
Val lit(int32_t value) { return DMA_Declare_gotoSetVarInt(value); }
Val var(int varId) { return DMA_Declare_gotoSetVarSm(varId); }
// Reads from the event that triggered the transition, so set(X, evt(X)) is what keeps an event's
// value for later states, where that event is gone.
Val evt(int varId) { return DMA_Declare_gotoSetVarEvt(varId); }

/* Counts the transitions that could not be recorded, for one log line at the end. */
struct Declarer {
    // Borrowed, not owned: the declaration is still returned to the caller after the Declarer goes
    // out of scope.
    DMA_SmDeclaration *sm;
    int failures = 0;

    template <typename... E>
    void operator()(E... elements) {
        // A failed transition is counted and the declaration continues, so one log line gives the
        // total. The object is passed by reference to the three declaring functions; a copy would
        // lose their counts.
        if (DMA_Declare_addTransition(sm, elements..., DMA_Declare_listEnd()) != 0) {
            ++failures;
        }
    }
};

// Yields two arguments, the function from the table and its field name as text: ACT(t, fwu_onNia)
// becomes (t)->fwu_onNia, "fwu_onNia". The recorded name therefore stays the same when a different
// table supplies another function.
#define ACT(table, name) (table)->name, #name

// Declares each variable the transitions read with var() or change with set(), add() or orInto().
// FWU_VAR_NIA_MESSAGE and DMA_VAR_ERROR have no row because they are read just from events,
// through evt(). A transition that stores a new variable needs a row here first.
void declareVariables(DMA_SmDeclaration *sm) {
    struct VarDecl {
        int id;
        bool text;
        int flags;
    };
    // Numbers start at 0 and the text at null. Several zeros carry meaning: FWU_VAR_UPDATE_AT_TIME
    // 0 stands for "no deferred installation" in the guards of FUMO_updateCheckError, and
    // FWU_VAR_REBOOT_ON_UPDATED has to be 1 before a failed report is kept for a retry.
    static const VarDecl kVars[] = {
        {DMA_VAR_DP_SIZE, false, 0},
        {DMA_VAR_DL_PROGRESS, false, 0},
        {FWU_VAR_ERROR, false, 0},
        {DMA_VAR_FUMO_UPDATE_RESULT, false, 0},
        {FWU_VAR_UPDATE_DESCRIPTION, true, 0},
        {FWU_VAR_IS_NIA_SESSION, false, 0},
        {FWU_VAR_RESUME_EXPIRE_AT_TIME, false, 0},
        {FWU_VAR_SCHEDULED_DNLD_TIME, false, 0},
        {FWU_VAR_UPDATE_AT_TIME, false, 0},
        {FWU_VAR_UPDATE_DURATION_TIME, false, 0},
        {FWU_VAR_DOWNLOAD_BEARER, false, 0},
        {FWU_VAR_DOWNLOAD_RESUME_COUNT, false, 0},
        {FWU_VAR_DOWNLOAD_RESUME_REASON, false, 0},
        {FWU_VAR_INSTAL_DELAY_REASON, false, 0},
        {FWU_VAR_ACCEPTABLE_BEARER, false, 0},
        {FWU_VAR_DOWNLOAD_ON_CONFIRM, false, TempVar},
        {FWU_VAR_DOWNLOADING_TERMINATED, false, TempVar},
        {FWU_VAR_IS_ALLOW_TO_NOTIFY, false, TempVar},
        {FWU_VAR_UI_MODE_OVERRIDE, false, TempVar},
        {FWU_VAR_REBOOT_ON_UPDATED, false, TempVar},
    };
    for (const VarDecl &v : kVars) {
        Val initial = v.text ? DMA_Declare_gotoSetVarStr(nullptr) : lit(0);
        // A variable that cannot be declared is logged and the loop goes on; it is not part of the
        // Declarer's count of failures.
        if (DMA_Declare_stateVar(sm, v.id, initial, v.flags) != 0) {
            DMA_LOGE("SM %s: cannot declare variable %d", sm->name, v.id);
        }
    }
}

/* The five values every report action takes. */
#define FUMO_REPORT_VALUES                                                       \
    var(DMA_VAR_FUMO_UPDATE_RESULT), var(FWU_VAR_DOWNLOAD_BEARER),               \
        var(FWU_VAR_DOWNLOAD_RESUME_COUNT), var(FWU_VAR_DOWNLOAD_RESUME_REASON), \
        var(FWU_VAR_INSTAL_DELAY_REASON)

/* The five values of the automatic resumptions. */
#define FUMO_RESUME_VALUES                                                      \
    var(DMA_VAR_DP_SIZE), var(FWU_VAR_ERROR), var(FWU_VAR_SCHEDULED_DNLD_TIME), \
        var(FWU_VAR_DOWNLOADING_TERMINATED), var(FWU_VAR_RESUME_EXPIRE_AT_TIME)

// The straight path runs from idle through netSessionInit, confirmDownload, confirmDownloadProceed
// and startDownload to downloadProgress, and leaves for FUMO_readyForUpdate. Interrupted downloads
// go to setResumeDl, which picks the next time and enters resumeDL; a successful resumption
// rejoins at startDownload. States whose transition has no on(), such as startDownload and
// setResumeDl, wait for no event and are passed through on their action's result.
void declareDownloadStates(Declarer &d, const FumoActionTable *t) {
    /* FUMO_idle */
    d(in(kIdle), on(FWU_MSG_NIA), act(ACT(t, fwu_onNia), evt(FWU_VAR_NIA_MESSAGE)),
      go(-1, to(kIdle)), go(0, to(kNetSessionInit), set(FWU_VAR_IS_NIA_SESSION, lit(1))),
      go(kAny, set(FWU_VAR_ERROR, result()), ui(FWU_MSG_SHOW_CHECK_FWU, FWU_VAR_ERROR)));
    // A check asked for by the user. Clearing FWU_VAR_IS_NIA_SESSION matters later: the failure
    // transitions of FUMO_netSessionInit use it to decide whether an error is shown. If the action
    // returns non-zero the machine stays idle, and the result is stored and sent as the error.
    d(in(kIdle), on(DMA_MSG_USER_RESPONSE_CHECK_NEW), act(ACT(t, DMA_tallgrass_FUMO_userCheck)),
      go(0, to(kNetSessionInit), set(FWU_VAR_IS_NIA_SESSION, lit(0)),
         ui(DMA_MSG_USER_RESPONSE_CHECK_NEW)),
      go(kAny, set(FWU_VAR_ERROR, result()), ui(FWU_MSG_CI_CHECK_ERROR, FWU_VAR_ERROR)));

    /* FUMO_netSessionInit */
    d(in(kNetSessionInit), on(DMA_MSG_DNLD_DETAILS),
      act(ACT(t, fwu_onConfirmDownload), evt(DMA_VAR_DP_SIZE)),
      go(0, to(kConfirmDownload), set(DMA_VAR_DP_SIZE, evt(DMA_VAR_DP_SIZE)),
         set(FWU_VAR_ACCEPTABLE_BEARER, evt(FWU_VAR_ACCEPTABLE_BEARER)),
         set(FWU_VAR_DOWNLOAD_ON_CONFIRM, lit(1)),
         ui(DMA_MSG_DNLD_CONFIRM, DMA_VAR_DP_SIZE, FWU_VAR_ACCEPTABLE_BEARER)),
      go(1, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(410)), ui(FWU_MSG_NOT_NEEDED)),
      go(2, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(410)),
         ui(FWU_MSG_PACKAGE_TOO_LARGE)));
    d(in(kNetSessionInit), on(DMA_MSG_DNLD_NO_PACKAGE), act(ACT(t, fwu_reset_fwu_status)),
      go(0, to(kIdle), ui(FWU_MSG_NOT_NEEDED)));
    // A session begun by a server message ends quietly: back to idle without a ui() event. This
    // has to stand before the three unguarded transitions for the same events, or a background
    // session would send check errors to the user interface.
    d(in(kNetSessionInit), on(DMA_MSG_DM_ERROR), on(DMA_MSG_DM_CANCELED),
      on(FWU_MSG_CHECK_FOTA_ERROR), onlyWhile(FWU_VAR_IS_NIA_SESSION, 1),
      act(ACT(t, fwu_reset_fwu_status_on_nia)), go(0, to(kIdle)));
    // Reached when the guard above fails, so for a user's check: FWU_VAR_IS_NIA_SESSION is 0, the
    // quiet transition is passed over, and 0x80000 is stored and sent. The next two transitions do
    // the same for the other events, with 0x2000 and 0x1000 to tell the causes apart.
    d(in(kNetSessionInit), on(DMA_MSG_DM_CANCELED), act(ACT(t, fwu_reset_fwu_status)),
      go(0, to(kIdle), set(FWU_VAR_ERROR, lit(0x80000)),
         ui(FWU_MSG_CI_CHECK_ERROR, FWU_VAR_ERROR)));
    d(in(kNetSessionInit), on(DMA_MSG_DM_ERROR), act(ACT(t, fwu_reset_fwu_status)),
      go(0, to(kIdle), set(FWU_VAR_ERROR, lit(0x2000)), ui(FWU_MSG_CI_CHECK_ERROR, FWU_VAR_ERROR)));
    d(in(kNetSessionInit), on(FWU_MSG_CHECK_FOTA_ERROR), act(ACT(t, fwu_reset_fwu_status)),
      go(0, to(kIdle), set(FWU_VAR_ERROR, lit(0x1000)), ui(FWU_MSG_CI_CHECK_ERROR, FWU_VAR_ERROR)));
    // Unlike the DM errors above, download failures in this state end in a report (410) instead of
    // going straight to idle. The guard is also the other way round: the user's session is handled
    // first, with an error event, and the unguarded transition further down takes the rest.
    d(in(kNetSessionInit), on(FWU_MSG_DOWNLOAD_CANCELED), onlyWhile(FWU_VAR_IS_NIA_SESSION, 0),
      go(0, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(410)),
         set(FWU_VAR_ERROR, lit(0x80000)), ui(FWU_MSG_CI_CHECK_ERROR, FWU_VAR_ERROR)));
    d(in(kNetSessionInit), on(DMA_MSG_DL_ERROR), onlyWhile(FWU_VAR_IS_NIA_SESSION, 0),
      go(0, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(410)),
         set(FWU_VAR_ERROR, lit(0x2000)), ui(FWU_MSG_CI_CHECK_ERROR, FWU_VAR_ERROR)));
    // The remaining case, a session that is not the user's: the same report value 410, but no
    // error event.
    d(in(kNetSessionInit), on(DMA_MSG_DL_ERROR), on(FWU_MSG_DOWNLOAD_CANCELED),
      act(ACT(t, fwu_reset_fwu_status_on_nia)),
      go(0, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(410))));
    // The user opens the client while a session is already running. The state is kept and no
    // second check is started; the event goes out with mode 2 in FWU_VAR_UI_MODE_OVERRIDE.
    d(in(kNetSessionInit), on(DMA_MSG_USER_RESPONSE_CHECK_NEW),
      on(DMA_MSG_SESS_INITIATOR_USER_FUMO),
      go(0, set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(DMA_MSG_USER_RESPONSE_CHECK_NEW, FWU_VAR_UI_MODE_OVERRIDE)));
    // A session in progress is not continued after this event: the status is reset and the machine
    // returns to idle without a report or a ui() event.
    d(in(kNetSessionInit), on(DMA_MSG_INT_SMM_STARTED), act(ACT(t, fwu_reset_fwu_status)),
      go(0, to(kIdle)));

    /* FUMO_confirmDownload */
    d(in(kConfirmDownload), on(FWU_MSG_SCHEDULED_DNLD_SET),
      act(ACT(t, fwu_deferDownload), evt(FWU_VAR_SCHEDULED_DNLD_TIME)),
      go(0, to(kDownloadDeferred),
         set(FWU_VAR_SCHEDULED_DNLD_TIME, evt(FWU_VAR_SCHEDULED_DNLD_TIME))));
    // Coming back from the scheduling screen repeats the prompt. Size and bearer come from the
    // machine variables, which were filled from the DMA_MSG_DNLD_DETAILS event when this state was
    // entered.
    d(in(kConfirmDownload), on(FWU_MSG_SCHEDULED_DNLD_BACK),
      go(0, ui(DMA_MSG_DNLD_CONFIRM, DMA_VAR_DP_SIZE, FWU_VAR_ACCEPTABLE_BEARER)));
    // Whatever the action returns is the expiry time, hence a single outcome for any result and no
    // failure branch. The download itself starts in the next state, where its own result can
    // select between starting and resuming later.
    d(in(kConfirmDownload), on(DMA_MSG_DNLD_ACCEPT), act(ACT(t, fwu_initResumeExpireTimer)),
      go(kAny, to(kConfirmDownloadProceed), set(FWU_VAR_RESUME_EXPIRE_AT_TIME, result())));
    // Report value 450 marks an ending by a cancel or reject event, here and in the deferred,
    // resume and update states; 451 is used where resuming is given up or its time has run out.
    d(in(kConfirmDownload), on(DMA_MSG_DNLD_CANCEL), act(ACT(t, fwu_cancelDownloadConfirmSession)),
      go(0, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(450))));
    // Proposes a time and stays in this state. The download is deferred when
    // FWU_MSG_SCHEDULED_DNLD_SET arrives, and the time in that event then replaces the proposal
    // stored here.
    d(in(kConfirmDownload), on(DMA_MSG_USER_DEFER_CHOICE),
      act(ACT(t, fwu_getDownloadAlarmTime), lit(0)),
      go(kAny, set(FWU_VAR_SCHEDULED_DNLD_TIME, result()),
         ui(DMA_MSG_USER_DEFER_CHOICE, FWU_VAR_SCHEDULED_DNLD_TIME)));
    d(in(kConfirmDownload), on(DMA_MSG_USER_RESPONSE_CHECK_NEW),
      on(DMA_MSG_SESS_INITIATOR_USER_FUMO),
      go(0, set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(DMA_MSG_DNLD_CONFIRM, DMA_VAR_DP_SIZE, FWU_VAR_ACCEPTABLE_BEARER,
            FWU_VAR_UI_MODE_OVERRIDE)));
    // Repeats the prompt after power-up, without the mode override that the user's own request
    // adds.
    d(in(kConfirmDownload), on(DMA_MSG_STS_POWERED),
      go(0, ui(DMA_MSG_DNLD_CONFIRM, DMA_VAR_DP_SIZE, FWU_VAR_ACCEPTABLE_BEARER)));

    /* FUMO_confirmDownloadProceed */
    d(in(kConfirmDownloadProceed),
      act(ACT(t, fwu_startDownload), var(DMA_VAR_DP_SIZE), var(FWU_VAR_DOWNLOAD_ON_CONFIRM)),
      go(0, to(kStartDownload), set(FWU_VAR_ERROR, lit(0)), ui(DMA_MSG_DNLD_INIT_PROGRESS)),
      go(kAny, to(kSetResumeDl), set(FWU_VAR_ERROR, result())));

    /* FUMO_startDownload */
    d(in(kStartDownload), act(ACT(t, fwu_onStartDonwload)), go(0, to(kDownloadProgress)));

    /* FUMO_downloadProgress */
    d(in(kDownloadProgress), on(DMA_MSG_DNLD_PROGRESS),
      act(ACT(t, DMA_tallgrass_FUMO_downloadProgress), var(DMA_VAR_DL_PROGRESS),
          evt(DMA_VAR_DL_PROGRESS)),
      go(1, set(DMA_VAR_DL_PROGRESS, evt(DMA_VAR_DL_PROGRESS)),
         ui(DMA_MSG_DNLD_PROGRESS, DMA_VAR_DL_PROGRESS)));
    // The action turns the event's error and the package size into a result. A missing file or a
    // bad descriptor cannot be cured by resuming, so both end in a report with 500; any other
    // result, 0 included, is stored as the error and leads to the resume path.
    d(in(kDownloadProgress), on(DMA_MSG_DL_ERROR),
      act(ACT(t, fwu_downloadAborted), var(DMA_VAR_DP_SIZE), evt(DMA_VAR_ERROR)),
      go(QXA_ERR_HTTP_NOT_FOUND, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(500)),
         ui(FWU_MSG_RETRY_FUMO)),
      go(QXA_ERR_BAD_DESCRIPTOR, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(500)),
         ui(FWU_MSG_RETRY_FUMO)),
      go(kAny, to(kSetResumeDl), set(FWU_VAR_ERROR, result())));
    // ORed in so that error bits already recorded survive: from 0 the variable becomes 0x10000000,
    // from 0x2000 it becomes 0x10002000. FUMO_setResumeDl passes the value to its action.
    d(in(kDownloadProgress), on(FWU_MSG_DOWNLOAD_CANCELED),
      go(0, to(kSetResumeDl), orInto(FWU_VAR_ERROR, lit(0x10000000))));
    // No outcome is declared, so the request alone changes neither state nor variables. The
    // machine leaves with a later event, such as FWU_MSG_DOWNLOAD_CANCELED above.
    d(in(kDownloadProgress), on(DMA_MSG_DNLD_CANCEL),
      act(ACT(t, DMA_tallgrass_FUMO_cancelSession)));
    d(in(kDownloadProgress), on(DMA_MSG_UPD_CONFIRM_UPDATE), act(ACT(t, fwu_downloadCompleted)),
      go(0, to(kReadyForUpdate)));
    d(in(kDownloadProgress), on(DMA_MSG_USER_RESPONSE_CHECK_NEW),
      on(DMA_MSG_SESS_INITIATOR_USER_FUMO),
      go(0, set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(DMA_MSG_DNLD_PROGRESS, DMA_VAR_DL_PROGRESS, FWU_VAR_UI_MODE_OVERRIDE)));
    // Records that the download was cut off and moves to the resume path. The flag is one of the
    // FUMO_RESUME_VALUES, so the automatic resumption actions see it; FWU_VAR_ERROR is left as it
    // was.
    d(in(kDownloadProgress), on(DMA_MSG_INT_SMM_STARTED),
      go(0, to(kSetResumeDl), set(FWU_VAR_DOWNLOADING_TERMINATED, lit(1))));

    /* FUMO_downloadDeferred */
    d(in(kDownloadDeferred), on(DMA_MSG_USER_RESPONSE_CHECK_NEW),
      on(DMA_MSG_SESS_INITIATOR_USER_FUMO),
      go(0, set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(FWU_MSG_SCHEDULED_DNLD_CONFIRM, FWU_VAR_SCHEDULED_DNLD_TIME,
            FWU_VAR_UI_MODE_OVERRIDE)));
    // The action receives the scheduled time and its result replaces it, whatever it is, before
    // the confirmation is sent. The machine stays deferred and waits for
    // FWU_MSG_DOWNLOAD_AT_TIME_COME or a cancel.
    d(in(kDownloadDeferred), on(DMA_MSG_STS_POWERED),
      act(ACT(t, fwu_poweredOnDownloadDefered), var(FWU_VAR_SCHEDULED_DNLD_TIME)),
      go(kAny, set(FWU_VAR_SCHEDULED_DNLD_TIME, result()),
         ui(FWU_MSG_SCHEDULED_DNLD_CONFIRM, FWU_VAR_SCHEDULED_DNLD_TIME)));
    d(in(kDownloadDeferred), on(FWU_MSG_SCHEDULED_DNLD_CONFIRM_CANCEL),
      act(ACT(t, fwu_cancelDeferedSession)),
      go(0, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(450))));
    // The resume expiry is set when the deferred download is due, just as accepting at once does,
    // so the waiting time before it does not count. FWU_VAR_SCHEDULED_DNLD_TIME is kept here and
    // cleared by the next state on both of its outcomes.
    d(in(kDownloadDeferred), on(FWU_MSG_DOWNLOAD_AT_TIME_COME),
      act(ACT(t, fwu_initResumeExpireTimer)),
      go(kAny, to(kDownloadDeferredProceed), set(FWU_VAR_RESUME_EXPIRE_AT_TIME, result())));

    /* FUMO_downloadDeferredProceed */
    d(in(kDownloadDeferredProceed), act(ACT(t, fwu_resumeDeferedDownload), var(DMA_VAR_DP_SIZE)),
      go(0, to(kStartDownload), set(FWU_VAR_SCHEDULED_DNLD_TIME, lit(0)),
         ui(DMA_MSG_DNLD_INIT_PROGRESS)),
      go(kAny, to(kSetResumeDl), set(FWU_VAR_SCHEDULED_DNLD_TIME, lit(0)),
         set(FWU_VAR_ERROR, result())));

    /* FUMO_setResumeDl */
    d(in(kSetResumeDl),
      act(ACT(t, fwu_setResumeDl), var(FWU_VAR_ERROR), var(FWU_VAR_SCHEDULED_DNLD_TIME),
          var(FWU_VAR_RESUME_EXPIRE_AT_TIME)),
      go(-1, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(451)), ui(FWU_MSG_CLOSE_UI)),
      go(kAny, to(kResumeDl), set(FWU_VAR_SCHEDULED_DNLD_TIME, result()),
         ui(FWU_MSG_RESUME_DNLD_CONFIRM, FWU_VAR_ERROR, FWU_VAR_SCHEDULED_DNLD_TIME,
            FWU_VAR_ACCEPTABLE_BEARER)));

    /* FUMO_resumeDL */
    d(in(kResumeDl), on(DMA_MSG_USER_RESPONSE_CHECK_NEW), on(DMA_MSG_SESS_INITIATOR_USER_FUMO),
      go(0, set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(FWU_MSG_RESUME_DNLD_CONFIRM, FWU_VAR_ERROR, FWU_VAR_SCHEDULED_DNLD_TIME,
            FWU_VAR_ACCEPTABLE_BEARER, FWU_VAR_UI_MODE_OVERRIDE)));
    // Success clears both the error and the scheduled time. On failure just the error is replaced,
    // so FUMO_setResumeDl still hands the earlier scheduled time to its action.
    d(in(kResumeDl), on(FWU_MSG_RESUME_DNLD_ACCEPT),
      act(ACT(t, fwu_resumeDownload), var(DMA_VAR_DP_SIZE)),
      go(0, to(kStartDownload), set(FWU_VAR_ERROR, lit(0)),
         set(FWU_VAR_SCHEDULED_DNLD_TIME, lit(0)), ui(DMA_MSG_DNLD_INIT_PROGRESS)),
      go(kAny, to(kSetResumeDl), set(FWU_VAR_ERROR, result())));
    // Closes the screen but stays in this state, so the automatic triggers below, the user and the
    // expiry can still act on the download.
    d(in(kResumeDl), on(FWU_MSG_RESUME_DNLD_DEFER), act(ACT(t, fwu_resumeDefer)),
      go(0, ui(FWU_MSG_CLOSE_UI)));
    // Four triggers share one attempt. -1 gives up with 451 and 0 restarts the download.
    // 0x20000000 is listed separately so that it does not overwrite FWU_VAR_ERROR: if that holds
    // 0x2000, it is still 0x2000 in FUMO_setResumeDl, whereas a result of 0x1000 would replace it.
    d(in(kResumeDl), on(FWU_MSG_DOWNLOAD_AT_TIME_COME),
      on(FWU_MSG_DOWNLOAD_EXTERNAL_STORAGE_MOUNTED), on(FWU_MSG_NETWORK_CONNECTED),
      on(DMA_MSG_STS_POWERED), act(ACT(t, fwu_autoResumeDownload), FUMO_RESUME_VALUES),
      go(-1, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(451)), ui(FWU_MSG_CLOSE_UI)),
      go(0, to(kStartDownload), set(FWU_VAR_ERROR, lit(0)),
         set(FWU_VAR_SCHEDULED_DNLD_TIME, lit(0)), ui(DMA_MSG_DNLD_INIT_PROGRESS)),
      go(0x20000000, to(kSetResumeDl)), go(kAny, to(kSetResumeDl), set(FWU_VAR_ERROR, result())));
    // A server message during the wait also tries to resume; the action gets the message as a
    // sixth value. The extra result -2 returns to FUMO_setResumeDl with the error untouched;
    // without its own outcome it would fall to kAny and be stored as the error.
    d(in(kResumeDl), on(FWU_MSG_NIA),
      act(ACT(t, fwu_autoResumeDownloadOnNia), FUMO_RESUME_VALUES, evt(FWU_VAR_NIA_MESSAGE)),
      go(-2, to(kSetResumeDl)),
      go(-1, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(451)), ui(FWU_MSG_CLOSE_UI)),
      go(0, to(kStartDownload), set(FWU_VAR_ERROR, lit(0)),
         set(FWU_VAR_SCHEDULED_DNLD_TIME, lit(0)), ui(DMA_MSG_DNLD_INIT_PROGRESS)),
      go(0x20000000, to(kSetResumeDl)), go(kAny, to(kSetResumeDl), set(FWU_VAR_ERROR, result())));
    d(in(kResumeDl), on(FWU_MSG_RESUME_DNLD_CANCEL), act(ACT(t, fwu_cancelResumeDlSession)),
      go(0, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(450))));
    // The same clean-up action as for the user's cancel, but reported as 451, and the screen is
    // closed because nobody asked for this ending.
    d(in(kResumeDl), on(FWU_MSG_RESUME_EXPIRE_AT_TIME_COME), act(ACT(t, fwu_cancelResumeDlSession)),
      go(0, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(451)), ui(FWU_MSG_CLOSE_UI)));
}

// The straight path is readyForUpdate, confirmUpdate, startUpdate, updateHandoffed, sendReport,
// report and idle. Deferring goes through setUpdateDefered to updateDeferred and returns to
// confirmUpdate when the time comes. FWU_VAR_UPDATE_AT_TIME links these states: non-zero means an
// installation time is recorded, and it decides where a failed check returns to. sendReport is
// shared with the download states, which set DMA_VAR_FUMO_UPDATE_RESULT before entering it.
void declareUpdateStates(Declarer &d, const FumoActionTable *t) {
    /* FUMO_readyForUpdate */
    d(in(kReadyForUpdate), act(ACT(t, fwu_getUpdateDruationTime)),
      go(kAny, to(kConfirmUpdate), set(FWU_VAR_UPDATE_DURATION_TIME, result()),
         ui(DMA_MSG_UPD_CONFIRM_UPDATE, DMA_VAR_DP_SIZE, FWU_VAR_UPDATE_DURATION_TIME)));

    /* FUMO_confirmUpdate */
    d(in(kConfirmUpdate), on(DMA_MSG_UPD_ACCEPT), act(ACT(t, fwu_checkUpdateCondition)),
      go(0, to(kStartUpdate), ui(FWU_MSG_UPDATING)),
      go(kAny, to(kUpdateCheckError), set(FWU_VAR_ERROR, result()),
         ui(FWU_MSG_UPDATE_CHECK_ERROR, FWU_VAR_ERROR, FWU_VAR_UPDATE_AT_TIME)));
    // The proposed time is already written to FWU_VAR_UPDATE_AT_TIME although nothing is scheduled
    // yet; going back has to undo this.
    d(in(kConfirmUpdate), on(DMA_MSG_USER_DEFER_CHOICE),
      act(ACT(t, fwu_getUpdateAlarmTime), lit(0)),
      go(kAny, set(FWU_VAR_UPDATE_AT_TIME, result()),
         ui(DMA_MSG_UPD_POSTPONE, FWU_VAR_UPDATE_AT_TIME)));
    // Resets the proposed time. If it stayed non-zero, dismissing a later check error would take
    // the deferred branch of FUMO_updateCheckError and schedule an installation the user had
    // backed out of.
    d(in(kConfirmUpdate), on(FWU_MSG_UPDATE_BACK_TO_CONFIRM),
      go(0, set(FWU_VAR_UPDATE_AT_TIME, lit(0)),
         ui(DMA_MSG_UPD_CONFIRM_UPDATE, DMA_VAR_DP_SIZE, FWU_VAR_UPDATE_DURATION_TIME)));
    // The time is taken from the event, then the next state is told by a posted event which of its
    // two transitions to run. This one also shows the schedule; FWU_MSG_SCHEDULED_INSTALL_SET does
    // the same work silently.
    d(in(kConfirmUpdate), on(FWU_MSG_SET_UPDATE_AT_TIME),
      go(0, to(kSetUpdateDefered), set(FWU_VAR_UPDATE_AT_TIME, evt(FWU_VAR_UPDATE_AT_TIME)),
         post(FWU_MSG_SCHEDULED_INSTALL_SET_WITH_UI)));
    d(in(kConfirmUpdate), on(DMA_MSG_USER_RESPONSE_CHECK_NEW), on(DMA_MSG_SESS_INITIATOR_USER_FUMO),
      go(0, set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(DMA_MSG_UPD_CONFIRM_UPDATE, DMA_VAR_DP_SIZE, FWU_VAR_UPDATE_DURATION_TIME,
            FWU_VAR_UI_MODE_OVERRIDE)));
    // Power-up with the question still open. -1 means there is no update result to report, so the
    // question is asked again; any other value is taken as the result. FWU_VAR_REBOOT_ON_UPDATED
    // then lets FUMO_report keep the report for a retry.
    d(in(kConfirmUpdate), on(DMA_MSG_STS_POWERED), act(ACT(t, fwu_getUpdateResult)),
      go(-1, ui(DMA_MSG_UPD_CONFIRM_UPDATE, DMA_VAR_DP_SIZE, FWU_VAR_UPDATE_DURATION_TIME)),
      go(kAny, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, result()),
         set(FWU_VAR_REBOOT_ON_UPDATED, lit(1)),
         ui(DMA_MSG_UPD_COMPLETED, DMA_VAR_FUMO_UPDATE_RESULT)));
    // Goes back to the deferral with the time already in FWU_VAR_UPDATE_AT_TIME, without a screen.
    // With a non-zero result nothing happens.
    d(in(kConfirmUpdate), on(FWU_MSG_RESCHEDULE_UPDATE_AT_TIME),
      act(ACT(t, fwu_rescheduleUpdateAtTime)),
      go(0, to(kSetUpdateDefered), post(FWU_MSG_SCHEDULED_INSTALL_SET)));
    // Enters the same error state, with the same event, as a failed check after accepting; here
    // the error is the constant 0x8000000.
    d(in(kConfirmUpdate), on(FWU_MSG_UPDATE_ERROR_IN_CALL),
      go(0, to(kUpdateCheckError), set(FWU_VAR_ERROR, lit(0x8000000)),
         ui(FWU_MSG_UPDATE_CHECK_ERROR, FWU_VAR_ERROR, FWU_VAR_UPDATE_AT_TIME)));

    /* FUMO_updateCheckError */
    d(in(kUpdateCheckError), on(FWU_MSG_UPDATE_ERROR_DISMISS), onlyWhile(FWU_VAR_UPDATE_AT_TIME, 0),
      go(0, to(kConfirmUpdate), post(FWU_MSG_UPDATE_BACK_TO_CONFIRM)));
    // Reached with a non-zero time, since the guarded transition above takes 0: the installation
    // is deferred again instead of being asked about. FUMO_startUpdate posts this same event for
    // its result 0x8000000, so that case passes through the error state without waiting for the
    // user.
    d(in(kUpdateCheckError), on(FWU_MSG_UPDATE_ERROR_DISMISS),
      go(0, to(kSetUpdateDefered), post(FWU_MSG_SCHEDULED_INSTALL_SET)));
    // Same split on the recorded time as for the dismissal, but nothing is posted or shown: the
    // state entered waits for its next event, and both targets have a transition for
    // DMA_MSG_STS_POWERED.
    d(in(kUpdateCheckError), on(DMA_MSG_INT_SMM_STARTED), onlyWhile(FWU_VAR_UPDATE_AT_TIME, 0),
      go(0, to(kConfirmUpdate)));
    d(in(kUpdateCheckError), on(DMA_MSG_INT_SMM_STARTED), go(0, to(kUpdateDeferred)));
    d(in(kUpdateCheckError), on(DMA_MSG_SESS_INITIATOR_USER_FUMO),
      go(0, set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(FWU_MSG_UPDATE_CHECK_ERROR, FWU_VAR_ERROR, FWU_VAR_UPDATE_AT_TIME,
            FWU_VAR_UI_MODE_OVERRIDE)));

    /* FUMO_setUpdateDefered */
    d(in(kSetUpdateDefered), on(FWU_MSG_SCHEDULED_INSTALL_SET_WITH_UI),
      act(ACT(t, fwu_setUpdateDefered), var(FWU_VAR_UPDATE_AT_TIME)),
      go(kAny, to(kUpdateDeferred), set(FWU_VAR_UPDATE_AT_TIME, result()),
         set(FWU_VAR_UI_MODE_OVERRIDE, lit(1)),
         ui(FWU_MSG_SCHEDULED_INSTALL_CONFIRM, FWU_VAR_UPDATE_AT_TIME, FWU_VAR_UI_MODE_OVERRIDE)));
    // The silent variant. In both, the action's result replaces the requested time, so the
    // variable afterwards holds what the action returned and not necessarily what was asked for.
    d(in(kSetUpdateDefered), on(FWU_MSG_SCHEDULED_INSTALL_SET),
      act(ACT(t, fwu_setUpdateDefered), var(FWU_VAR_UPDATE_AT_TIME)),
      go(kAny, to(kUpdateDeferred), set(FWU_VAR_UPDATE_AT_TIME, result())));

    /* FUMO_updateDeferred */
    d(in(kUpdateDeferred), on(FWU_MSG_SET_UPDATE_AT_TIME),
      go(0, to(kSetUpdateDefered), set(FWU_VAR_UPDATE_AT_TIME, evt(FWU_VAR_UPDATE_AT_TIME)),
         post(FWU_MSG_SCHEDULED_INSTALL_SET)));
    d(in(kUpdateDeferred), on(DMA_MSG_USER_RESPONSE_CHECK_NEW),
      on(DMA_MSG_SESS_INITIATOR_USER_FUMO),
      go(0, set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(FWU_MSG_SCHEDULED_INSTALL_CONFIRM, FWU_VAR_UPDATE_AT_TIME, FWU_VAR_UI_MODE_OVERRIDE)));
    // The result is ignored and the stored time is unchanged; passing through
    // FUMO_setUpdateDefered runs fwu_setUpdateDefered on that time again and shows the schedule.
    d(in(kUpdateDeferred), on(DMA_MSG_STS_POWERED),
      act(ACT(t, fwu_poweredOnDeferedUpdate), var(FWU_VAR_UPDATE_AT_TIME)),
      go(kAny, to(kSetUpdateDefered), post(FWU_MSG_SCHEDULED_INSTALL_SET_WITH_UI)));
    d(in(kUpdateDeferred), on(FWU_MSG_UPDATE_REJECT), act(ACT(t, fwu_cancelUpdate)),
      go(0, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(450))));
    // Even when the time has come, the machine returns to FUMO_confirmUpdate, and the installation
    // starts on DMA_MSG_UPD_ACCEPT. FWU_VAR_UPDATE_AT_TIME keeps its value, so if the check then
    // fails, dismissing the error leads back to a deferral.
    d(in(kUpdateDeferred), on(FWU_MSG_UPDATE_AT_TIME_COME), act(ACT(t, fwu_updateAtTimeCome)),
      go(0, to(kConfirmUpdate), set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(FWU_MSG_UPDATE_AT_TIME_COME, FWU_VAR_UPDATE_DURATION_TIME, FWU_VAR_UI_MODE_OVERRIDE)),
      go(kAny, to(kUpdateCheckError), set(FWU_VAR_ERROR, result()),
         ui(FWU_MSG_UPDATE_CHECK_ERROR, FWU_VAR_ERROR, FWU_VAR_UPDATE_AT_TIME)));

    /* FUMO_startUpdate */
    d(in(kStartUpdate), act(ACT(t, fwu_startUpdate)), go(0, to(kUpdateHandoffed)),
      go(1, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(410)),
         ui(DMA_MSG_UPD_COMPLETED, DMA_VAR_FUMO_UPDATE_RESULT)),
      go(2, to(kUpdateCheckError), set(FWU_VAR_ERROR, lit(2)),
         ui(FWU_MSG_UPDATE_CHECK_ERROR, FWU_VAR_ERROR, FWU_VAR_UPDATE_AT_TIME)),
      go(3, to(kUpdateCheckError), set(FWU_VAR_ERROR, lit(0x2000000)),
         ui(FWU_MSG_UPDATE_CHECK_ERROR, FWU_VAR_ERROR, FWU_VAR_UPDATE_AT_TIME)),
      go(402, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(410)),
         ui(FWU_MSG_PACKAGE_VERIFY_FAILED)),
      go(0x8000000, to(kUpdateCheckError), ui(FWU_MSG_CLOSE_UI),
         post(FWU_MSG_UPDATE_ERROR_DISMISS)),
      go(kAny, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, lit(410)),
         ui(DMA_MSG_UPD_COMPLETED, DMA_VAR_FUMO_UPDATE_RESULT)));

    /* FUMO_updateHandoffed */
    d(in(kUpdateHandoffed), on(DMA_MSG_STS_POWERED), act(ACT(t, fwu_getUpdateResult)),
      go(-1, to(kIdle)),
      go(kAny, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, result()),
         set(FWU_VAR_REBOOT_ON_UPDATED, lit(1)),
         ui(DMA_MSG_UPD_COMPLETED, DMA_VAR_FUMO_UPDATE_RESULT)));
    // Without an update result the machine becomes idle and posts the event again, so that the
    // global transition answers it with the check screen; otherwise the user's request would be
    // lost. With a result, the completion is shown in mode 2 and reported.
    d(in(kUpdateHandoffed), on(DMA_MSG_SESS_INITIATOR_USER_FUMO), act(ACT(t, fwu_getUpdateResult)),
      go(-1, to(kIdle), post(DMA_MSG_SESS_INITIATOR_USER_FUMO)),
      go(kAny, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, result()),
         set(FWU_VAR_REBOOT_ON_UPDATED, lit(1)), set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(DMA_MSG_UPD_COMPLETED, DMA_VAR_FUMO_UPDATE_RESULT, FWU_VAR_UI_MODE_OVERRIDE)));
    // Resets the status but declares no outcome, so the state is kept and the update result can
    // still be fetched by the two transitions above.
    d(in(kUpdateHandoffed), on(DMA_MSG_INT_SMM_STARTED), act(ACT(t, fwu_reset_fwu_status)));

    /* FUMO_sendReport */
    d(in(kSendReport), go(0, to(kReport), post(FWU_MSG_SEND_REPORT)));

    /* FUMO_report */
    d(in(kReport), on(FWU_MSG_SEND_REPORT), onlyWhile(FWU_VAR_REBOOT_ON_UPDATED, 1),
      act(ACT(t, DMA_tallgrass_FUMO_triggerReport), FUMO_REPORT_VALUES),
      go(-1, to(kIdle), set(FWU_VAR_REBOOT_ON_UPDATED, lit(0))),
      go(0, to(kIdle), set(FWU_VAR_REBOOT_ON_UPDATED, lit(0))),
      go(kAny, to(kReportPending), set(FWU_VAR_REBOOT_ON_UPDATED, lit(0))));
    // Reports that do not follow a fetched update result: each result code leads to idle. With
    // FWU_VAR_REBOOT_ON_UPDATED at 1 the transition above applies instead, and a result such as 3
    // goes to FUMO_reportPending.
    d(in(kReport), on(FWU_MSG_SEND_REPORT),
      act(ACT(t, DMA_tallgrass_FUMO_triggerReport), FUMO_REPORT_VALUES), go(-1, to(kIdle)),
      go(0, to(kIdle)), go(kAny, to(kIdle)));
    // Receives the event that the next transition posts when there is no update result, and so
    // ends the report state.
    d(in(kReport), on(FWU_MSG_CLEAR_STATE), act(ACT(t, fwu_reset_fwu_status)), go(0, to(kIdle)));
    // A fetched result replaces the one being reported, and going through FUMO_sendReport again
    // posts a fresh FWU_MSG_SEND_REPORT, now with the retry flag set.
    d(in(kReport), on(DMA_MSG_INT_SMM_STARTED), act(ACT(t, fwu_getUpdateResult)),
      go(-1, post(FWU_MSG_CLEAR_STATE)),
      go(kAny, to(kSendReport), set(DMA_VAR_FUMO_UPDATE_RESULT, result()),
         set(FWU_VAR_REBOOT_ON_UPDATED, lit(1)),
         ui(DMA_MSG_UPD_COMPLETED, DMA_VAR_FUMO_UPDATE_RESULT)));

    /* FUMO_reportPending */
    d(in(kReportPending), on(FWU_MSG_NETWORK_CONNECTED),
      act(ACT(t, fwu_retry_report), FUMO_REPORT_VALUES), go(0, to(kIdle)));
    // A new check takes precedence over the unsent report: the report is aborted, and the event is
    // posted again so that idle starts the check.
    d(in(kReportPending), on(DMA_MSG_USER_RESPONSE_CHECK_NEW), act(ACT(t, fwu_abort_report)),
      go(0, to(kIdle), post(DMA_MSG_USER_RESPONSE_CHECK_NEW)));
}

// These transitions have no in(), so they apply in whichever state the machine is, and none has a
// to(), so they never move it. Being declared last, they give a state's own transition for the
// same event precedence, as with DMA_MSG_SESS_INITIATOR_USER_FUMO.
void declareGlobalTransitions(Declarer &d, const FumoActionTable *t) {
    // The action gets the recorded value and the event's and returns the one to keep. This and the
    // next three transitions collect the values that FUMO_REPORT_VALUES later hands to the report.
    d(on(FWU_MSG_SET_DOWNLOAD_BEARER),
      act(ACT(t, fwu_result_setDownloadBearer), var(FWU_VAR_DOWNLOAD_BEARER),
          evt(FWU_VAR_DOWNLOAD_BEARER)),
      go(kAny, set(FWU_VAR_DOWNLOAD_BEARER, result())));
    // Same as above, and it also counts the resumption: after two such events a count of 0 has
    // become 2.
    d(on(FWU_MSG_SET_DOWNLOAD_BEARER_ON_RESUME),
      act(ACT(t, fwu_result_setDownloadBearer), var(FWU_VAR_DOWNLOAD_BEARER),
          evt(FWU_VAR_DOWNLOAD_BEARER)),
      go(kAny, add(FWU_VAR_DOWNLOAD_RESUME_COUNT, lit(1)), set(FWU_VAR_DOWNLOAD_BEARER, result())));
    // The event's FWU_VAR_ERROR is an input for the reason; the machine's own FWU_VAR_ERROR is not
    // changed.
    d(on(FWU_MSG_SET_DOWNLOAD_RESUME),
      act(ACT(t, fwu_result_setDownloadResume), var(FWU_VAR_DOWNLOAD_RESUME_REASON),
          evt(FWU_VAR_ERROR)),
      go(kAny, set(FWU_VAR_DOWNLOAD_RESUME_REASON, result())));
    d(on(FWU_MSG_SET_INSTAL_DELAY),
      act(ACT(t, fwu_result_setInstallDelay), var(FWU_VAR_INSTAL_DELAY_REASON), evt(FWU_VAR_ERROR)),
      go(kAny, set(FWU_VAR_INSTAL_DELAY_REASON, result())));
    d(on(DMA_MSG_SESS_INITIATOR_USER_FUMO),
      go(0, set(FWU_VAR_UI_MODE_OVERRIDE, lit(2)),
         ui(DMA_MSG_USER_REQUEST_CHECK_NEW, FWU_VAR_UI_MODE_OVERRIDE)));
    // Results 0 and 1 are copied into the flag as constants; another result has no outcome, so no
    // settings event is sent.
    d(on(DMA_MSG_USER_CONFIG), act(ACT(t, fwu_notification_setting)),
      go(0, set(FWU_VAR_IS_ALLOW_TO_NOTIFY, lit(0)),
         ui(DMA_MSG_USER_REQUEST_CONFIG, FWU_VAR_IS_ALLOW_TO_NOTIFY)),
      go(1, set(FWU_VAR_IS_ALLOW_TO_NOTIFY, lit(1)),
         ui(DMA_MSG_USER_REQUEST_CONFIG, FWU_VAR_IS_ALLOW_TO_NOTIFY)));
    d(on(DMA_MSG_USER_RESPONSE_AUTOMATIC), act(ACT(t, fwu_configChangedToAutomatic)),
      go(0, ui(DMA_MSG_USER_REQUEST_CHECK_NEW)));
    d(on(DMA_MSG_USER_RESPONSE_MANUAL), act(ACT(t, fwu_configChangedToManual)),
      go(0, ui(DMA_MSG_USER_REQUEST_CHECK_NEW)));
    d(on(FWU_MSG_CONFIG_BACK_TO_MAIN), go(0, ui(DMA_MSG_USER_REQUEST_CHECK_NEW)));
}

#undef ACT

// Shortens a path for log lines: "dm/dma/bl/fumo_sm.cc" gives "fumo_sm.cc", and a name without a
// slash is returned whole. The result points into the argument, which must not be null.
const char *baseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Built from the same FUMO_ACTION_LIST names that ACT uses as fields, so a name added to the list
// gets its entry here without a further edit.
const FumoActionTable kRealActions = {
#define FUMO_REAL_ACTION(name) DMA_ACTION(name),
    FUMO_ACTION_LIST(FUMO_REAL_ACTION)
#undef FUMO_REAL_ACTION
};

}  // namespace

extern "C" {

// The table is constant and lives as long as the program; the caller does not free it.
const FumoActionTable *DMA_harbor_fumo_defaultActions(void) { return &kRealActions; }

// Returns null for a null table or when the declaration cannot be started. Transitions that fail
// are logged, and the declaration is still returned. The caller owns it and normally gives it to
// DMA_harbor_fumo_add. The table's functions are read during this call, so the table need not
// outlive it.
DMA_SmDeclaration *DMA_harbor_fumo_declare(const FumoActionTable *actions) {
    if (actions == nullptr) {
        return nullptr;
    }
    DMA_SmDeclaration *sm = DMA_initSM(FUMO_SM_NAME, 0);
    if (sm == nullptr) {
        DMA_LOGE("SM %s: cannot start the declaration", FUMO_SM_NAME);
        return nullptr;
    }
    declareVariables(sm);
    Declarer d{sm};
    // The order of these three calls is part of the behaviour: it fixes the numbering of the
    // states and puts the global transitions behind those of the states.
    declareDownloadStates(d, actions);
    declareUpdateStates(d, actions);
    declareGlobalTransitions(d, actions);
    if (d.failures != 0) {
        DMA_LOGE("SM %s: %d transitions could not be declared", FUMO_SM_NAME, d.failures);
    }
    return sm;
}

// Takes over the declaration and frees it whether adding succeeds or not, so the caller must not
// use it afterwards. Null gives -1; otherwise the result is that of DMA_addSM.
int DMA_harbor_fumo_add(DMA_SmDeclaration *declaration) {
    if (declaration == nullptr) {
        return -1;
    }
    int result = DMA_addSM(declaration, FUMO_INITIAL_STATE);
    if (result == 0) {
        DMA_LOGI("added SM %s", declaration->name);
    } else {
        DMA_LOGE("%s:%d error adding SM %s", baseName(__FILE__), __LINE__, declaration->name);
    }
    // Logging the name and dumping have to come before the declaration is freed.
    DMA_dumpSM(declaration);
    DMA_freeSmDeclaration(declaration);
    return result;
}

// Returns 0 on failure too, so a machine that could not be declared or added shows up in the log
// and not in the result.
int DMA_harbor_fumo_init(void) {
    DMA_SmDeclaration *declaration = DMA_harbor_fumo_declare(DMA_harbor_fumo_defaultActions());
    if (declaration == nullptr) {
        DMA_LOGE("%s:%d error adding SM %s", baseName(__FILE__), __LINE__, FUMO_SM_NAME);
        return 0;
    }
    (void)DMA_harbor_fumo_add(declaration);
    return 0;
}

}  // extern "C"
