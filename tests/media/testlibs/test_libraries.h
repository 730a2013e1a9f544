// What the media tests share with the libraries they have the broadcast core and the vendor
// plug-in load: the private state of the test component (its state, callbacks and the tunnel
// requests it received) and the script of the test vendor core (the calls it saw, the answers it
// gives to role queries).
#pragma once

#include <OMX_Component.h>

#include <cstddef>

namespace tavi::test::media {

// One ComponentTunnelRequest as the component received it.
struct TunnelCall {
    OMX_U32 port;
    OMX_HANDLETYPE peer;
    OMX_U32 peerPort;
    OMX_U32 setupFlags;
    OMX_BUFFERSUPPLIERTYPE setupSupplier;
};

inline constexpr size_t kMaxTunnelCalls = 8;

// pComponentPrivate of a test component instance.
struct ComponentState {
    OMX_STATETYPE state;
    OMX_CALLBACKTYPE callbacks;
    bool haveCallbacks;
    OMX_PTR appData;
    TunnelCall tunnelCalls[kMaxTunnelCalls];
    size_t tunnelCallCount;
    OMX_U32 factoryFlags;  // the second argument of the two-argument factory, else 0
};

// The test vendor core's record of calls and its role answers. When `scriptRoles` is set, role
// queries of any name are answered from the script: the first (no array) with `firstResult` and
// `firstCount`; the second fills min(count passed in, `secondCount`) entries, reports
// `secondCount` and returns `secondResult`.
struct VendorScript {
    int initCalls;
    int deinitCalls;
    int *deinitObserver;  // also counts OMX_Deinit calls, outliving the library
    int getHandleCalls;
    char lastName[OMX_MAX_STRINGNAME_SIZE];
    OMX_PTR lastAppData;
    OMX_CALLBACKTYPE *lastCallbacks;
    int freeHandleCalls;
    OMX_HANDLETYPE lastFreed;
    int enumCalls;
    OMX_U32 lastEnumLength;
    OMX_U32 lastEnumIndex;
    int roleCalls;
    bool scriptRoles;
    OMX_ERRORTYPE firstResult;
    OMX_U32 firstCount;
    OMX_ERRORTYPE secondResult;
    OMX_U32 secondCount;
    OMX_U32 secondCountIn;
};

// Exported by the test vendor core.
using VendorScriptFunc = VendorScript *(*)();
inline constexpr char kVendorScriptSymbol[] = "nxTestScript";

// The test vendor core's components and their roles.
inline constexpr char kVendorVideoDecoder[] = "OMX.test.video.decoder";
inline constexpr char kVendorAudioDecoder[] = "OMX.test.audio.decoder";

// Results the failing test components give.
inline constexpr OMX_ERRORTYPE kCreateFailure = OMX_ErrorInsufficientResources;
inline constexpr OMX_ERRORTYPE kTunnelFailure = OMX_ErrorPortsNotCompatible;

// The two-argument factory every test component library exports beside createComponent.
inline constexpr char kFactorySymbol[] = "testComponentFactory";

}  // namespace tavi::test::media
