/*
 * OpenMAX IL 1.1.2 component record of this machine's platform layer: the structure a core
 * allocates and a component library fills with its entry points. The slots keep the standard's
 * order, since core and component are built apart and meet only through this layout: 22 words,
 * 88 bytes on a 32-bit target, 168 bytes on a 64-bit one.
 */
#pragma once

#include <OMX_Core.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OMX_COMPONENTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_PTR pComponentPrivate;
    OMX_PTR pApplicationPrivate;
    OMX_ERRORTYPE(*GetComponentVersion)
    (OMX_HANDLETYPE hComponent, OMX_STRING pComponentName, OMX_VERSIONTYPE *pComponentVersion,
     OMX_VERSIONTYPE *pSpecVersion, OMX_UUIDTYPE *pComponentUUID);
    OMX_ERRORTYPE(*SendCommand)
    (OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1, OMX_PTR pCmdData);
    OMX_ERRORTYPE(*GetParameter)
    (OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pComponentParameterStructure);
    OMX_ERRORTYPE(*SetParameter)
    (OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentParameterStructure);
    OMX_ERRORTYPE(*GetConfig)
    (OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentConfigStructure);
    OMX_ERRORTYPE(*SetConfig)
    (OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentConfigStructure);
    OMX_ERRORTYPE(*GetExtensionIndex)
    (OMX_HANDLETYPE hComponent, OMX_STRING cParameterName, OMX_INDEXTYPE *pIndexType);
    OMX_ERRORTYPE (*GetState)(OMX_HANDLETYPE hComponent, OMX_STATETYPE *pState);
    OMX_ERRORTYPE(*ComponentTunnelRequest)
    (OMX_HANDLETYPE hComp, OMX_U32 nPort, OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
     OMX_TUNNELSETUPTYPE *pTunnelSetup);
    OMX_ERRORTYPE(*UseBuffer)
    (OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE **ppBufferHdr, OMX_U32 nPortIndex,
     OMX_PTR pAppPrivate, OMX_U32 nSizeBytes, OMX_U8 *pBuffer);
    OMX_ERRORTYPE(*AllocateBuffer)
    (OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE **ppBuffer, OMX_U32 nPortIndex,
     OMX_PTR pAppPrivate, OMX_U32 nSizeBytes);
    OMX_ERRORTYPE(*FreeBuffer)
    (OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_BUFFERHEADERTYPE *pBuffer);
    OMX_ERRORTYPE (*EmptyThisBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE *pBuffer);
    OMX_ERRORTYPE (*FillThisBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE *pBuffer);
    OMX_ERRORTYPE(*SetCallbacks)
    (OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE *pCallbacks, OMX_PTR pAppData);
    OMX_ERRORTYPE (*ComponentDeInit)(OMX_HANDLETYPE hComponent);
    OMX_ERRORTYPE(*UseEGLImage)
    (OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE **ppBufferHdr, OMX_U32 nPortIndex,
     OMX_PTR pAppPrivate, void *eglImage);
    OMX_ERRORTYPE (*ComponentRoleEnum)(OMX_HANDLETYPE hComponent, OMX_U8 *cRole, OMX_U32 nIndex);
} OMX_COMPONENTTYPE;

/* Longest component name or role, with its terminating NUL. */
enum { OMX_MAX_STRINGNAME_SIZE = 128 };

#ifdef __cplusplus
}
#endif
