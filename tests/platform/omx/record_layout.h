// The component record's layout, checked at compile time for whatever target includes it: two
// 32-bit words (size, version) and then twenty pointers in the standard's order, so that a core
// and a component built apart agree on every slot.
#pragma once

#include <OMX_Component.h>

#include <cstddef>

namespace tavi::test::omx {

inline constexpr size_t kWord = sizeof(void *);
// Offset of pointer slot `n` (0 for pComponentPrivate).
constexpr size_t slot(size_t n) { return 8 + n * kWord; }

static_assert(sizeof(OMX_VERSIONTYPE) == 4);
static_assert(sizeof(OMX_TUNNELSETUPTYPE) == 8);
static_assert(sizeof(OMX_CALLBACKTYPE) == 3 * kWord);
static_assert(offsetof(OMX_COMPONENTTYPE, nSize) == 0);
static_assert(offsetof(OMX_COMPONENTTYPE, nVersion) == 4);
static_assert(offsetof(OMX_COMPONENTTYPE, pComponentPrivate) == slot(0));
static_assert(offsetof(OMX_COMPONENTTYPE, pApplicationPrivate) == slot(1));
static_assert(offsetof(OMX_COMPONENTTYPE, GetComponentVersion) == slot(2));
static_assert(offsetof(OMX_COMPONENTTYPE, SendCommand) == slot(3));
static_assert(offsetof(OMX_COMPONENTTYPE, GetParameter) == slot(4));
static_assert(offsetof(OMX_COMPONENTTYPE, SetParameter) == slot(5));
static_assert(offsetof(OMX_COMPONENTTYPE, GetConfig) == slot(6));
static_assert(offsetof(OMX_COMPONENTTYPE, SetConfig) == slot(7));
static_assert(offsetof(OMX_COMPONENTTYPE, GetExtensionIndex) == slot(8));
static_assert(offsetof(OMX_COMPONENTTYPE, GetState) == slot(9));
static_assert(offsetof(OMX_COMPONENTTYPE, ComponentTunnelRequest) == slot(10));
static_assert(offsetof(OMX_COMPONENTTYPE, UseBuffer) == slot(11));
static_assert(offsetof(OMX_COMPONENTTYPE, AllocateBuffer) == slot(12));
static_assert(offsetof(OMX_COMPONENTTYPE, FreeBuffer) == slot(13));
static_assert(offsetof(OMX_COMPONENTTYPE, EmptyThisBuffer) == slot(14));
static_assert(offsetof(OMX_COMPONENTTYPE, FillThisBuffer) == slot(15));
static_assert(offsetof(OMX_COMPONENTTYPE, SetCallbacks) == slot(16));
static_assert(offsetof(OMX_COMPONENTTYPE, ComponentDeInit) == slot(17));
static_assert(offsetof(OMX_COMPONENTTYPE, UseEGLImage) == slot(18));
static_assert(offsetof(OMX_COMPONENTTYPE, ComponentRoleEnum) == slot(19));
static_assert(sizeof(OMX_COMPONENTTYPE) == slot(20));

}  // namespace tavi::test::omx
