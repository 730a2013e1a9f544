// A small OpenMAX IL 1.1.2 component for the broadcast core's tests, built once per component
// library name of the core's table. It reports its version, changes state on SendCommand and
// answers each change with an EventHandler completion carrying the application data (illegal
// changes as error events), tells its state and its one role, records tunnel requests and frees
// itself on ComponentDeInit. Its ports are disabled, so it needs no buffers. Variants (by
// TEST_COMPONENT_VARIANT): 1 exports no createComponent, 2 fails createComponent, 3 fails every
// tunnel request.
#include <OMX_Component.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/media/testlibs/test_libraries.h"

#ifndef TEST_COMPONENT_NAME
#error TEST_COMPONENT_NAME must name the component
#endif
#ifndef TEST_COMPONENT_ROLE
#error TEST_COMPONENT_ROLE must name its role
#endif
#ifndef TEST_COMPONENT_VARIANT
// With the default of 0 the component fails nothing on purpose: 0 matches neither the preprocessor
// test around createComponent nor the two constants below.
#define TEST_COMPONENT_VARIANT 0
#endif

// C linkage keeps the function's plain name, which a lookup by symbol name needs, and default
// visibility keeps it exported even when the library is built with hidden symbols.
#define TEST_API extern "C" __attribute__((visibility("default")))

using tavi::test::media::ComponentState;
using tavi::test::media::TunnelCall;

namespace {

// Variants 2 and 3 are tested in ordinary conditions, so their branches compile in every build.
// Variant 1 has to use the preprocessor because it removes a symbol.
constexpr int kVariantFailCreate = 2;
constexpr int kVariantFailTunnel = 3;

// Gives null both for a null handle and for a record whose state componentDeInit has already
// freed, so one null test in each caller covers both. Otherwise pComponentPrivate must be what
// fill() stored, as the cast checks nothing.
ComponentState *stateOf(OMX_HANDLETYPE handle) {
    if (handle == nullptr) return nullptr;
    return static_cast<ComponentState *>(
        static_cast<OMX_COMPONENTTYPE *>(handle)->pComponentPrivate);
}

void setVersion(OMX_VERSIONTYPE *version) {
    version->s.nVersionMajor = OMX_VERSION_MAJOR;
    version->s.nVersionMinor = OMX_VERSION_MINOR;
    version->s.nRevision = OMX_VERSION_REVISION;
    version->s.nStep = OMX_VERSION_STEP;
}

OMX_ERRORTYPE getComponentVersion(OMX_HANDLETYPE handle, OMX_STRING name,
                                  OMX_VERSIONTYPE *componentVersion, OMX_VERSIONTYPE *specVersion,
                                  OMX_UUIDTYPE *uuid) {
    // The name and both versions are required, while the UUID is optional and merely zeroed when
    // asked for.
    if (stateOf(handle) == nullptr || name == nullptr || componentVersion == nullptr ||
        specVersion == nullptr)
        return OMX_ErrorBadParameter;
    // The bound is the constant, not the caller's real size: the name buffer must hold
    // OMX_MAX_STRINGNAME_SIZE bytes.
    snprintf(name, OMX_MAX_STRINGNAME_SIZE, "%s", TEST_COMPONENT_NAME);
    setVersion(componentVersion);
    setVersion(specVersion);
    // OMX_UUIDTYPE is an array type, so the size taken here is that of the whole array and not of
    // a pointer.
    if (uuid != nullptr) memset(*uuid, 0, sizeof *uuid);
    return OMX_ErrorNone;
}

// The transitions the standard allows between the states this component knows.
bool transitionAllowed(OMX_STATETYPE from, OMX_STATETYPE to) {
    // Invalid can be entered from any state. It cannot be left: it has no case of its own below
    // and ends in the default, and sendCommand turns commands away in that state before asking.
    if (to == OMX_StateInvalid) return true;
    switch (from) {
        case OMX_StateLoaded:
            return to == OMX_StateIdle || to == OMX_StateWaitForResources;
        case OMX_StateWaitForResources:
            return to == OMX_StateLoaded || to == OMX_StateIdle;
        case OMX_StateIdle:
            return to == OMX_StateLoaded || to == OMX_StateExecuting || to == OMX_StatePause;
        case OMX_StateExecuting:
            return to == OMX_StateIdle || to == OMX_StatePause;
        case OMX_StatePause:
            return to == OMX_StateIdle || to == OMX_StateExecuting;
        default:
            return false;
    }
}

// The handler runs on the caller's thread, before SendCommand returns. expectStateWalk relies on
// this, as it reads the recorded event straight after the call. Until setCallbacks has run, events
// are dropped.
void notify(OMX_HANDLETYPE handle, ComponentState *state, OMX_EVENTTYPE event, OMX_U32 data1,
            OMX_U32 data2) {
    if (state->haveCallbacks && state->callbacks.EventHandler != nullptr)
        state->callbacks.EventHandler(handle, state->appData, event, data1, data2, nullptr);
}

// Failures take two routes. A bad handle, command or parameter is the return value and raises no
// event. A state change that is well formed but not allowed returns OMX_ErrorNone and is reported
// as an error event.
OMX_ERRORTYPE sendCommand(OMX_HANDLETYPE handle, OMX_COMMANDTYPE command, OMX_U32 param, OMX_PTR) {
    ComponentState *state = stateOf(handle);
    if (state == nullptr) return OMX_ErrorBadParameter;
    if (state->state == OMX_StateInvalid) return OMX_ErrorInvalidState;
    if (command != OMX_CommandStateSet) return OMX_ErrorBadPortIndex;  // it has no ports
    // The states are numbered from OMX_StateInvalid, 0, up to this one, so the check leaves only
    // real states for the cast below.
    if (param > OMX_StateWaitForResources) return OMX_ErrorBadParameter;
    const auto target = static_cast<OMX_STATETYPE>(param);
    // From Loaded, a request for Loaded reports OMX_ErrorSameState and one for Executing reports
    // OMX_ErrorIncorrectStateTransition. This test comes first because transitionAllowed would
    // refuse the same state too, and the wrong error would be reported.
    if (target == state->state) {
        notify(handle, state, OMX_EventError, static_cast<OMX_U32>(OMX_ErrorSameState), 0);
    } else if (!transitionAllowed(state->state, target)) {
        notify(handle, state, OMX_EventError,
               static_cast<OMX_U32>(OMX_ErrorIncorrectStateTransition), 0);
    } else {
        // The new state is stored before the event goes out, so a handler that calls GetState
        // already sees it.
        state->state = target;
        notify(handle, state, OMX_EventCmdComplete, OMX_CommandStateSet, target);
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE getState(OMX_HANDLETYPE handle, OMX_STATETYPE *out) {
    ComponentState *state = stateOf(handle);
    if (state == nullptr || out == nullptr) return OMX_ErrorBadParameter;
    *out = state->state;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE tunnelRequest(OMX_HANDLETYPE handle, OMX_U32 port, OMX_HANDLETYPE peer,
                            OMX_U32 peerPort, OMX_TUNNELSETUPTYPE *setup) {
    ComponentState *state = stateOf(handle);
    if (state == nullptr) return OMX_ErrorBadParameter;
    // Once the array's eight entries are used, further requests are answered as usual but no
    // longer recorded, and the count stays at eight.
    if (state->tunnelCallCount < tavi::test::media::kMaxTunnelCalls) {
        TunnelCall &call = state->tunnelCalls[state->tunnelCallCount++];
        call.port = port;
        call.peer = peer;
        call.peerPort = peerPort;
        // A null setup is recorded as all-ones flags and OMX_BufferSupplyMax, which tells it apart
        // from a setup whose fields are zero.
        call.setupFlags = setup != nullptr ? setup->nTunnelFlags : ~0u;
        call.setupSupplier = setup != nullptr ? setup->eSupplier : OMX_BufferSupplyMax;
    }
    // The failure comes after the recording, so a test can inspect a refused request as well.
    if (TEST_COMPONENT_VARIANT == kVariantFailTunnel) return tavi::test::media::kTunnelFailure;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE setCallbacks(OMX_HANDLETYPE handle, OMX_CALLBACKTYPE *callbacks, OMX_PTR appData) {
    ComponentState *state = stateOf(handle);
    if (state == nullptr || callbacks == nullptr) return OMX_ErrorBadParameter;
    // The table is copied, so the caller's structure need not outlive this call. The application
    // data is kept as a bare pointer and handed back with each event.
    state->callbacks = *callbacks;
    state->haveCallbacks = true;
    state->appData = appData;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE componentDeInit(OMX_HANDLETYPE handle) {
    ComponentState *state = stateOf(handle);
    if (state == nullptr) return OMX_ErrorBadParameter;
    // Only the private state is freed; the record stays with whoever supplied it. Clearing the
    // pointer afterwards makes a second call return OMX_ErrorBadParameter instead of freeing
    // twice.
    free(state);
    static_cast<OMX_COMPONENTTYPE *>(handle)->pComponentPrivate = nullptr;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE roleEnum(OMX_HANDLETYPE handle, OMX_U8 *role, OMX_U32 index) {
    if (stateOf(handle) == nullptr || role == nullptr) return OMX_ErrorBadParameter;
    // Index 0 gives the single role and index 1 already gives OMX_ErrorNoMore, which ends a
    // caller's enumeration loop.
    if (index > 0) return OMX_ErrorNoMore;
    snprintf(reinterpret_cast<char *>(role), OMX_MAX_STRINGNAME_SIZE, "%s", TEST_COMPONENT_ROLE);
    return OMX_ErrorNone;
}

// One stub serves the four parameter and configuration entries, whose signatures are the same.
OMX_ERRORTYPE indexed(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE extensionIndex(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE *) {
    return OMX_ErrorNotImplemented;
}
OMX_ERRORTYPE useBuffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, OMX_U32,
                        OMX_U8 *) {
    return OMX_ErrorBadPortIndex;
}
OMX_ERRORTYPE allocateBuffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, OMX_U32) {
    return OMX_ErrorBadPortIndex;
}
OMX_ERRORTYPE freeBuffer(OMX_HANDLETYPE, OMX_U32, OMX_BUFFERHEADERTYPE *) {
    return OMX_ErrorBadPortIndex;
}
OMX_ERRORTYPE passBuffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE *) { return OMX_ErrorBadPortIndex; }
OMX_ERRORTYPE useEglImage(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, void *) {
    return OMX_ErrorNotImplemented;
}

// Both exported factories end here. The caller supplies the record, and this function attaches a
// fresh state and sets the function pointers.
OMX_ERRORTYPE fill(OMX_HANDLETYPE handle, OMX_U32 factoryFlags) {
    auto *record = static_cast<OMX_COMPONENTTYPE *>(handle);
    if (record == nullptr) return OMX_ErrorBadParameter;
    // Failing before the allocation leaves the record untouched and nothing to free.
    if (TEST_COMPONENT_VARIANT == kVariantFailCreate) return tavi::test::media::kCreateFailure;
    // Zeroed memory means no callbacks, no application data and no recorded tunnel requests.
    auto *state = static_cast<ComponentState *>(calloc(1, sizeof(ComponentState)));
    if (state == nullptr) return OMX_ErrorInsufficientResources;
    // This has to be set explicitly: the zero from calloc is OMX_StateInvalid, in which
    // sendCommand refuses everything.
    state->state = OMX_StateLoaded;
    state->factoryFlags = factoryFlags;
    record->pComponentPrivate = state;
    record->GetComponentVersion = getComponentVersion;
    record->SendCommand = sendCommand;
    record->GetParameter = indexed;
    record->SetParameter = indexed;
    record->GetConfig = indexed;
    record->SetConfig = indexed;
    record->GetExtensionIndex = extensionIndex;
    record->GetState = getState;
    record->ComponentTunnelRequest = tunnelRequest;
    record->UseBuffer = useBuffer;
    record->AllocateBuffer = allocateBuffer;
    record->FreeBuffer = freeBuffer;
    record->EmptyThisBuffer = passBuffer;
    record->FillThisBuffer = passBuffer;
    record->SetCallbacks = setCallbacks;
    record->ComponentDeInit = componentDeInit;
    record->UseEGLImage = useEglImage;
    record->ComponentRoleEnum = roleEnum;
    return OMX_ErrorNone;
}

}  // namespace

// Variant 1 is a library that lacks the entry point the core looks for.
#if TEST_COMPONENT_VARIANT != 1
TEST_API OMX_ERRORTYPE createComponent(OMX_HANDLETYPE handle) { return fill(handle, 0); }
#endif

// It is exported in every variant, including the one without createComponent. The flags end up in
// factoryFlags, where a test can see that the second argument arrived.
TEST_API OMX_ERRORTYPE testComponentFactory(OMX_HANDLETYPE handle, OMX_U32 flags) {
    return fill(handle, flags);
}
