/*
 * State-machine framework: values, events and the declaration interface.
 *
 * The firmware-update client runs its logic as declared state machines. Client code describes a
 * machine with the DMA_Declare_ functions (variables, states, transitions, actions and action
 * results); the framework's run time (dma_engine.h) adds a run-time copy of the declaration, after
 * which the caller frees the declaration. Events carry lists of typed values; the same values are
 * the machine's variables and the parameters of its actions.
 *
 * Words. Declaration elements, value words and action parameters that can hold a pointer are
 * pointer-sized here (DMA_Word); integers stay 32-bit. The event bytes exchanged with Java and
 * over TCP (dma_ipc.h) keep their 32-bit fields whatever the word size.
 *
 * Ownership. A value list owns its values, a value owns its string or bytes; an event owns its
 * value list but not its sender name. The declaration records own everything they point to except
 * the caller's machine and state names, which must live as long as the framework.
 *
 * Results follow the framework's convention: 0 for success, -1 for failure.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One word of a declaration element or of an action's parameters. */
typedef intptr_t DMA_Word;

/* Kinds of a value. */
enum {
    DMA_KIND_UNSET = 0,
    DMA_KIND_INT = 1,
    DMA_KIND_STR = 2,
    DMA_KIND_BIN = 3,
};

/* Flags of a value: a declared variable carries PersistentVar, TempVar or none; an update combines
 * one source flag (VarCopyFromEvent, VarCopyFromSm, ActionReturnValue) with one operation flag
 * (VarAddValue, VarOrValue, VarAndNotValue). */
enum {
    Var = 0,
    PersistentVar = 1,
    VarCopyFromEvent = 2,
    VarCopyFromSm = 4,
    VarAddValue = 8,
    VarOrValue = 16,
    VarAndNotValue = 32,
    TempVar = 64,
    ActionReturnValue = 128,
};

/* Flags of a declared machine and of a declared state. */
enum {
    DMA_SM_NON_PERSISTENT = 1, /* dumped as NonPersistentStateMachine */
};
enum {
    ExtTimer = 1, /* leaving the state cancels an external timer */
};

/* One typed value, chained into lists. */
typedef struct DMA_Value {
    int id;   /* variable id; 0 for an action parameter */
    int kind; /* DMA_KIND_ */
    union {
        int32_t integer; /* kind 1 */
        char *text;      /* kind 2: owned NUL-terminated string, or null for no string */
        int32_t size;    /* kind 3: byte count */
    } value;
    unsigned char *data; /* kind 3: owned bytes, or null */
    int flags;
    struct DMA_Value *next;
} DMA_Value;

/* An event: id (never 0), owned values, sender name (not owned; set when posted). */
typedef struct DMA_Event {
    int id;
    DMA_Value *values;
    const char *sender;
} DMA_Event;

/* Declaration elements, filled by the DMA_Declare_ element functions and passed by value. */
typedef struct DMA_DeclareElement {
    DMA_Word type, a, b, c, d;
} DMA_DeclareElement;

typedef struct DMA_ValueElement {
    DMA_Word type, a, b;
} DMA_ValueElement;

/* Element types. */
enum {
    DMA_EL_INVALID = 0,
    DMA_EL_STATE = 1,
    DMA_EL_IF_VAR = 2,
    DMA_EL_EVENT = 3,
    DMA_EL_ACTION = 4,
    DMA_EL_GO = 5,
    DMA_EL_LIST_END = 6,
    DMA_EL_GOTO_STATE = 16,
    DMA_EL_GOTO_VAR = 17,
    DMA_EL_GOTO_ADD_VAR = 18,
    DMA_EL_GOTO_OR_VAR = 19,
    DMA_EL_GOTO_AND_NOT_VAR = 20,
    DMA_EL_GOTO_UI_EVENT = 21,
    DMA_EL_GOTO_SEND_EVENT = 22,
    DMA_EL_GOTO_LIST_END = 23,
    DMA_EL_VAL_NONE = 32,
    DMA_EL_VAL_EVT = 33,
    DMA_EL_VAL_SM = 34,
    DMA_EL_VAL_RET = 35,
    DMA_EL_VAL_INT = 36,
    DMA_EL_VAL_STR = 37,
    DMA_EL_VAL_BIN = 38,
};

/* The largest int: an action result for this code matches any code and sorts last. */
#define DMA_ANY_RETURN_CODE 0x7fffffff

/* Longest state name; a longer one is cut. */
#define DMA_MAX_STATE_NAME 128

/* An action: called with the id of the event being handled followed by its parameter words, at
 * most 12 (a byte string takes two: its count and its data pointer). Define an action with n words
 * as int f(int eventId, DMA_Word w1, ..., DMA_Word wn) and store it through DMA_ACTION(f). A
 * timeout action has the same form; its result is a delay in seconds. */
typedef int (*DMA_ActionFunc)(int eventId, ...);
#define DMA_ACTION(f) ((DMA_ActionFunc)(void (*)(void))(f))
#define DMA_MAX_ACTION_WORDS 12

typedef struct DMA_Action {
    char *name; /* owned copy */
    DMA_ActionFunc function;
    DMA_Value *params; /* id 0, in declaration order */
} DMA_Action;

/* An event of an action result: its id and its references (VarCopyFromSm values, list order). */
typedef struct DMA_EventRef {
    int id; /* 0: none */
    DMA_Value *refs;
} DMA_EventRef;

typedef struct DMA_ActionResult {
    int code;
    int targetIndex;        /* resolved when the machine is added; -1 for none */
    const char *targetName; /* caller's string, or null: no state change */
    DMA_Value *updates;     /* last declared first */
    DMA_EventRef uiEvent;
    DMA_EventRef sendEvent;
    struct DMA_ActionResult *next;
} DMA_ActionResult;

typedef struct DMA_Transition {
    int number;                /* 1, 2, ... within its state */
    DMA_Value *filter;         /* integer values: variable id and required value */
    int *eventIds;             /* owned 0-terminated array, or null: an immediate transition */
    DMA_Action *action;        /* or null */
    DMA_ActionResult *results; /* ascending code */
    struct DMA_Transition *next;
} DMA_Transition;

typedef struct DMA_StateDeclaration {
    const char *name; /* caller's string; null for the global state */
    DMA_Action *timeout;
    int flags; /* ExtTimer */
    DMA_Transition *transitions;
    struct DMA_StateDeclaration *next;
    char nameBuf[DMA_MAX_STATE_NAME + 1]; /* holds a cut name when the caller's is too long */
} DMA_StateDeclaration;

typedef struct DMA_SmDeclaration {
    const char *name;             /* caller's string, kept by the added machine */
    int flags;                    /* DMA_SM_NON_PERSISTENT */
    DMA_StateDeclaration *states; /* in the order first named */
    DMA_Value *vars;              /* last declared first */
} DMA_SmDeclaration;

/* Values and events. */
DMA_Value *DMA_allocVarInt(int id, int32_t integer);
DMA_Value *DMA_allocVarStr(int id, const char *text);
DMA_Value *DMA_allocVarBin(int id, const void *data, int32_t length);
int DMA_setVarInt(DMA_Value *value, int id, int32_t integer);
int DMA_setVarStr(DMA_Value *value, int id, const char *text);
int DMA_setVarBin(DMA_Value *value, int id, const void *data, int32_t length);
int DMA_setVarRet(DMA_Value *value, int id);
int DMA_copyValue(DMA_Value *destination, const DMA_Value *source, int keepIdentity);
DMA_Value *DMA_dupVals(const DMA_Value *list);
void DMA_freeValue(DMA_Value *value);
void DMA_freeValues(DMA_Value *list);
void DMA_freeEvent(DMA_Event *event);
void DMA_logEventVars(const DMA_Event *event);

/* Declaration. */
DMA_SmDeclaration *DMA_initSM(const char *name, int flags);
int DMA_Declare_stateVar(DMA_SmDeclaration *sm, int varId, DMA_ValueElement valueElement,
                         int flags);
/* Elements up to and including DMA_Declare_listEnd(). */
int DMA_Declare_addTransition(DMA_SmDeclaration *sm, DMA_DeclareElement element, ...);
/* Parameter value elements up to and including DMA_Declare_gotoSetVarNone(). */
int DMA_Declare_setStateTimeout(DMA_SmDeclaration *sm, const char *stateName,
                                const char *actionName, DMA_ActionFunc function, ...);
int DMA_Declare_setStateFlag(DMA_SmDeclaration *sm, const char *stateName, int flags);
int DMA_Declare_defaultTimeoutFunc(int eventId, DMA_Word seconds);
/* The first argument is a placeholder; the ids follow up to the first 0. */
int *DMA_intList(int ignored, ...);

DMA_DeclareElement DMA_Declare_transState(const char *name);
DMA_DeclareElement DMA_Declare_transIfVar(int varId, int32_t value);
DMA_DeclareElement DMA_Declare_transEvent(int eventId);
/* Parameter value elements up to and including DMA_Declare_gotoSetVarNone(). */
DMA_DeclareElement DMA_Declare_transAction(DMA_ActionFunc function, const char *name, ...);
/* Goto elements up to and including DMA_Declare_goto_listEnd(). */
DMA_DeclareElement DMA_Declare_transGo(int returnCode, ...);
DMA_DeclareElement DMA_Declare_listEnd(void);
DMA_DeclareElement DMA_Declare_gotoState(const char *name);
DMA_DeclareElement DMA_Declare_gotoVar(int varId, DMA_ValueElement valueElement);
DMA_DeclareElement DMA_Declare_gotoAddVar(int varId, DMA_ValueElement valueElement);
DMA_DeclareElement DMA_Declare_gotoOrVar(int varId, DMA_ValueElement valueElement);
DMA_DeclareElement DMA_Declare_gotoAndNotVar(int varId, DMA_ValueElement valueElement);
/* idList from DMA_intList (taken over); isUi non-zero: a user-interface event, else a send event.
 */
DMA_DeclareElement DMA_Declare_gotoEvent(int eventId, int *idList, int isUi);
DMA_DeclareElement DMA_Declare_goto_listEnd(void);
DMA_ValueElement DMA_Declare_gotoSetVarNone(void);
DMA_ValueElement DMA_Declare_gotoSetVarEvt(int varId);
DMA_ValueElement DMA_Declare_gotoSetVarSm(int varId);
DMA_ValueElement DMA_Declare_gotoSetVarRet(void);
DMA_ValueElement DMA_Declare_gotoSetVarInt(int32_t integer);
DMA_ValueElement DMA_Declare_gotoSetVarStr(const char *text);
DMA_ValueElement DMA_Declare_gotoSetVarBin(int32_t length, const void *data);

DMA_Action *DMA_dupAction(const DMA_Action *action);
DMA_Transition *DMA_dupTransitions(const DMA_Transition *list);
void DMA_freeAction(DMA_Action *action);
void DMA_freeTransitions(DMA_Transition *list);
int DMA_freeSmDeclaration(DMA_SmDeclaration *sm);
int DMA_dumpSM(const DMA_SmDeclaration *sm);

/* Writes one framework log line (Android log, tag "DMA") at an Android priority; DMA_LOG_ERROR
 * and friends give the usual ones. */
void dma_log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
#define DMA_LOG_PRIO_DEBUG 3
#define DMA_LOG_PRIO_INFO 4
#define DMA_LOG_PRIO_WARN 5
#define DMA_LOG_PRIO_ERROR 6
#define DMA_LOGD(...) dma_log(DMA_LOG_PRIO_DEBUG, __VA_ARGS__)
#define DMA_LOGI(...) dma_log(DMA_LOG_PRIO_INFO, __VA_ARGS__)
#define DMA_LOGW(...) dma_log(DMA_LOG_PRIO_WARN, __VA_ARGS__)
#define DMA_LOGE(...) dma_log(DMA_LOG_PRIO_ERROR, __VA_ARGS__)

/* Converts a value element into a new value with the given id; null (logged) on failure. */
DMA_Value *dma_valueFromElement(DMA_ValueElement element, int id);

#ifdef __cplusplus
}
#endif
