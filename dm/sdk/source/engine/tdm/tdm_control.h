/*
 * DM control: the protocol engine's context (component-context slot 5) with the records of the
 * running DM session, download and bootstrap, the version table through which the account root
 * and the DM protocol version are chosen, the trigger information record, and the DM session
 * state machine.
 *
 * Everything here runs on the engine thread under the core mutex that the scheduler takes; nothing
 * here locks, and nothing here starts or ends a session.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The DM session states. */
typedef enum TDM_DM_state {
    TDM_DM_SESSION_UNINITIALIZED = 1,
    TDM_DM_SESSION_INITIALIZED = 2,
    TDM_DM_SETUP_OPEN = 3,
    TDM_DM_SETUP_SEND = 4,
    TDM_DM_MGMT_START = 5,
    TDM_DM_MGMT_UI = 6,
    TDM_DM_MGMT_OPEN = 7,
    TDM_DM_MGMT_SEND = 8,
    TDM_DM_MGMT_CONT = 9,
    TDM_DM_SESSION_END = 10,
    TDM_DM_SETUP_RETRY = 11,
    TDM_DM_MGMT_RETRY = 12,
    TDM_DM_CANCEL_START = 13,
    TDM_DM_CANCEL_OPEN = 14,
    TDM_DM_CANCEL_SEND = 15,
    TDM_DM_SESSION_TERMINATING = 16
} TDM_DM_state;

/* Trigger numbers this module reads. */
#define TDM_TRG_BOOTSTRAP 1
#define TDM_TRG_INIT_DM_SERVER 2
#define TDM_TRG_INIT_DM_CLIENT 3
#define TDM_TRG_INIT_DL 5
#define TDM_TRG_COMM_OPENED 101
#define TDM_TRG_COMM_CLOSED 106
#define TDM_TRG_CMD_CANCEL 203

/* Bootstrap steps. */
#define TDM_BS_STARTED 101
#define TDM_BS_AUTHENTICATING 102
#define TDM_BS_PROCESSED 103

/* Room for the account path of a trigger: 255 characters and a NUL. */
#define TDM_ACCOUNT_SIZE 256
/* Room for a bootstrap PIN: PINs of up to 40 digits are accepted. */
#define TDM_BS_PIN_SIZE 40

/* A trigger type that DM control does not handle. */
#define TDM_ERR_TRIGGER_TYPE 0x6210

typedef struct TDM_DmState TDM_DmState;
/* Builds package 1's Generic Alerts (the scheduler's QXA_GenAlertsCreatorFunc): called once with
 * the address of the result code; returns the alert list (null with a non-zero result on
 * failure). */
typedef void *(*TDM_GenericAlertsCreator)(uint16_t *result);

/* The trigger information record. Pointers of a translated record point into the trigger. */
typedef struct TDM_TrgInfo {
    int32_t triggerType;
    uint16_t protocolVersion; /* 0 after translation, 11 or 12 after DmUpdateVersion */
    int32_t uiMode;
    uint16_t sessionId;
    int32_t bootProfile; /* 0 plain, 1 WAP */
    const uint8_t *data;
    uint32_t dataLength;
    char account[TDM_ACCOUNT_SIZE];
    const char *sourceUri;
    int32_t errorCode;
    const char *alertType;
    const char *abortReportData;
    uint32_t vendorDataLength;
    const uint8_t *vendorData;
    const char *correlator;
    TDM_GenericAlertsCreator genericAlertsCreator;
} TDM_TrgInfo;

typedef uint16_t (*TDM_CloseHandler)(void);

/* One running DM session. */
struct TDM_DmState {
    void *httpContext;
    uint32_t partsReceived;
    uint32_t bytesReceived;
    int32_t connectionId; /* -1 while no connection is open */
    int32_t state;        /* TDM_DM_state */
    uint16_t lastError;
    int32_t retryCount;
    int32_t setupAttempts;
    TDM_TrgInfo trgInfo; /* owned copy of the trigger that started the session */
    char *accountName;
    uint32_t messageLength;
    uint8_t *message;
    int32_t isWbxml;
    char *hmacAlgorithm;
    char *hmacUserName;
    char *hmacMac;
    TDM_CloseHandler closeHandler;
    uint8_t *retryCopy; /* owned copy of the message while its reply arrives (for a retry) */
};

/* One running bootstrap. */
typedef struct TDM_BsState {
    int32_t step;
    uint16_t lastError;
    TDM_TrgInfo trgInfo; /* owned copy; its data is a private copy of the message bytes */
    int32_t securityType;
    char *mac;
    uint8_t pin[TDM_BS_PIN_SIZE];
    uint32_t pinLength;
    char *accountName;
} TDM_BsState;

typedef struct TDM_DlState TDM_DlState;

/* The version table: the account-root getter and the protocol-version update. */
typedef struct TDM_VTable {
    const char *(*getAccRoot)(void);
    uint16_t (*updateVersion)(TDM_TrgInfo *info);
} TDM_VTable;

typedef struct TDM_Context {
    int32_t started;
    int32_t running;
    int32_t suspended;
    TDM_DmState *dmState;
    TDM_DlState *dlState;
    TDM_BsState *bsState;
    const TDM_VTable *vtable;
    TDM_VTable builtIn;
} TDM_Context;

/* Creates the context in slot 5 with the built-in version table; 0x12 when the slot is taken. */
uint16_t TDM_Context_create(void);
void TDM_Context_destroy(void);
/* The started flag; 0 without a context. */
int32_t TDM_Context_isEngineStarted(void);
TDM_Context *TDM_Context_getEngineState(void);
TDM_DmState *TDM_Context_getDmState(void);
TDM_DlState *TDM_Context_getDlState(void);
TDM_BsState *TDM_Context_getBsState(void);
void TDM_Context_setDmState(TDM_DmState *state);
void TDM_Context_setDlState(TDM_DlState *state);
void TDM_Context_setBsState(TDM_BsState *state);
/* The account root through the version table; without a context the configured one. */
const char *TDM_Context_getAccRoot(void);
/* The version table's update; 0x12 without a context. */
uint16_t TDM_Context_updateVersion(TDM_TrgInfo *info);
/* Replaces the version table; null restores the built-in one; nothing without a context. */
void TDM_Context_setVTable(const TDM_VTable *table);

/*
 * The protocol side's entry points, the engine core's adapter table {TRG_TDM_init, TRG_TDM_run,
 * TRG_TDM_term}. All run on the engine thread under the core mutex.
 */
typedef struct TRG_Data TRG_Data;

/* Creates the protocol side's component contexts (protocol, toolkit, session, tree, trigger,
 * WBXML), stopping at the first failure, whose result is returned. */
uint16_t TRG_TDM_init_memory(void);
/* Frees every protocol-side component context that exists (the tree mutex among them); each part
 * without a context is left alone. TRG_TDM_term ends with it. */
void TRG_TDM_destroyContexts(void);
/* Starts the protocol side: MMI bridge (0x10 when it fails), tree manager, tree file. 0x12 when
 * already started; on a failure everything is stopped again and the failure returned. */
uint16_t TRG_TDM_init(void);
/* Runs one trigger: the DM session handler, then the bootstrap handler, then the download client.
 * 0x12 for a nested run or a null trigger; 0x13 while suspended; 0x6500 when no part took it;
 * else the taking part's result. */
uint16_t TRG_TDM_run(TRG_Data *trg);
/* Ends a running DM session or bootstrap with 0x600A (each reported once), ends the download
 * client, stops the tree manager and the MMI bridge and destroys the contexts. Nothing while a
 * trigger is being run. */
void TRG_TDM_term(void);
/* Verifies a server notification without starting a session: TRG_parseNotification's result.
 * When a DM session runs, its account name copy is replaced by the notification's account. */
uint16_t TRG_TDM_checkNIA(const uint8_t *data, uint32_t length);
/* Stores the running DM state's close handler (run on the next TDM_TRG_COMM_CLOSED instead of
 * the session's own completion); nothing without a DM state. */
void SetDmCloseHandler(TDM_CloseHandler handler);

const char *GetStringTDM_DM_state(int32_t state);
/* Moves the running session to its next state (see tdm_control.cc); no session, no change. */
void MoveToNextState(const TDM_TrgInfo *info, int32_t forceNewState);
/* A step above 0 is stored; 0 or less advances the stored step. */
void MoveToNextBsState(int32_t step);
/* Chooses the protocol version by "dmversion" and the account; 0 or 0x12. */
uint16_t DmUpdateVersion(TDM_TrgInfo *info);
/* The built-in account-root getter: configuration key "12accountroot". */
const char *GetAccRootFromConfig(void);

#ifdef __cplusplus
}
#endif
