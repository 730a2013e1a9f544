/*
 * OpenMAX IL 1.1.2 core interface of this machine's platform layer: the error codes, states,
 * commands, events, buffer suppliers and the application's callback table, and the core
 * functions a core library exports. Buffers are never exchanged by the code built here, so the
 * buffer header stays an opaque record.
 */
#pragma once

#include <OMX_Types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OMX_ERRORTYPE {
    OMX_ErrorNone = 0,
    OMX_ErrorInsufficientResources = (OMX_S32)0x80001000,
    OMX_ErrorUndefined = (OMX_S32)0x80001001,
    OMX_ErrorInvalidComponentName = (OMX_S32)0x80001002,
    OMX_ErrorComponentNotFound = (OMX_S32)0x80001003,
    OMX_ErrorInvalidComponent = (OMX_S32)0x80001004,
    OMX_ErrorBadParameter = (OMX_S32)0x80001005,
    OMX_ErrorNotImplemented = (OMX_S32)0x80001006,
    OMX_ErrorInvalidState = (OMX_S32)0x8000100A,
    OMX_ErrorPortsNotCompatible = (OMX_S32)0x8000100C,
    OMX_ErrorNoMore = (OMX_S32)0x8000100E,
    OMX_ErrorSameState = (OMX_S32)0x80001012,
    OMX_ErrorIncorrectStateTransition = (OMX_S32)0x80001017,
    OMX_ErrorBadPortIndex = (OMX_S32)0x8000101B,
    OMX_ErrorMax = 0x7FFFFFFF,
} OMX_ERRORTYPE;

typedef enum OMX_STATETYPE {
    OMX_StateInvalid = 0,
    OMX_StateLoaded,
    OMX_StateIdle,
    OMX_StateExecuting,
    OMX_StatePause,
    OMX_StateWaitForResources,
    OMX_StateMax = 0x7FFFFFFF,
} OMX_STATETYPE;

typedef enum OMX_COMMANDTYPE {
    OMX_CommandStateSet = 0,
    OMX_CommandFlush,
    OMX_CommandPortDisable,
    OMX_CommandPortEnable,
    OMX_CommandMarkBuffer,
    OMX_CommandMax = 0x7FFFFFFF,
} OMX_COMMANDTYPE;

typedef enum OMX_EVENTTYPE {
    OMX_EventCmdComplete = 0,
    OMX_EventError,
    OMX_EventMark,
    OMX_EventPortSettingsChanged,
    OMX_EventBufferFlag,
    OMX_EventResourcesAcquired,
    OMX_EventComponentResumed,
    OMX_EventDynamicResourcesAvailable,
    OMX_EventPortFormatDetected,
    OMX_EventMax = 0x7FFFFFFF,
} OMX_EVENTTYPE;

typedef enum OMX_BUFFERSUPPLIERTYPE {
    OMX_BufferSupplyUnspecified = 0,
    OMX_BufferSupplyInput,
    OMX_BufferSupplyOutput,
    OMX_BufferSupplyMax = 0x7FFFFFFF,
} OMX_BUFFERSUPPLIERTYPE;

/* What two components agree on when a tunnel between their ports is set up. */
typedef struct OMX_TUNNELSETUPTYPE {
    OMX_U32 nTunnelFlags;
    OMX_BUFFERSUPPLIERTYPE eSupplier;
} OMX_TUNNELSETUPTYPE;

/* Parameter and configuration indexes; only the range matters to the code built here. */
typedef enum OMX_INDEXTYPE {
    OMX_IndexComponentStartUnused = 0x01000000,
    OMX_IndexVendorStartUnused = 0x7F000000,
    OMX_IndexMax = 0x7FFFFFFF,
} OMX_INDEXTYPE;

typedef struct OMX_BUFFERHEADERTYPE OMX_BUFFERHEADERTYPE;

/* The application's entry points that a component calls back. */
typedef struct OMX_CALLBACKTYPE {
    OMX_ERRORTYPE(*EventHandler)
    (OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
     OMX_U32 nData2, OMX_PTR pEventData);
    OMX_ERRORTYPE(*EmptyBufferDone)
    (OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE *pBuffer);
    OMX_ERRORTYPE(*FillBufferDone)
    (OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE *pBuffer);
} OMX_CALLBACKTYPE;

/* The core functions; names and signatures are fixed, since cores are bound by name. */
OMX_ERRORTYPE OMX_Init(void);
OMX_ERRORTYPE OMX_Deinit(void);
OMX_ERRORTYPE OMX_ComponentNameEnum(OMX_STRING cComponentName, OMX_U32 nNameLength, OMX_U32 nIndex);
OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE *pHandle, OMX_STRING cComponentName, OMX_PTR pAppData,
                            OMX_CALLBACKTYPE *pCallBacks);
OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_SetupTunnel(OMX_HANDLETYPE hOutput, OMX_U32 nPortOutput, OMX_HANDLETYPE hInput,
                              OMX_U32 nPortInput);
OMX_ERRORTYPE OMX_GetContentPipe(OMX_HANDLETYPE *hPipe, OMX_STRING szURI);
OMX_ERRORTYPE OMX_GetComponentsOfRole(OMX_STRING role, OMX_U32 *pNumComps, OMX_U8 **compNames);
OMX_ERRORTYPE OMX_GetRolesOfComponent(OMX_STRING compName, OMX_U32 *pNumRoles, OMX_U8 **roles);

/* The same functions as pointer types, for plug-ins that bind a core at run time. */
typedef OMX_ERRORTYPE (*OMX_InitFunc)(void);
typedef OMX_ERRORTYPE (*OMX_DeinitFunc)(void);
typedef OMX_ERRORTYPE (*OMX_ComponentNameEnumFunc)(OMX_STRING, OMX_U32, OMX_U32);
typedef OMX_ERRORTYPE (*OMX_GetHandleFunc)(OMX_HANDLETYPE *, OMX_STRING, OMX_PTR,
                                           OMX_CALLBACKTYPE *);
typedef OMX_ERRORTYPE (*OMX_FreeHandleFunc)(OMX_HANDLETYPE);
typedef OMX_ERRORTYPE (*OMX_GetRolesOfComponentFunc)(OMX_STRING, OMX_U32 *, OMX_U8 **);

#ifdef __cplusplus
}
#endif
