// Broadcast OpenMAX IL core, libkvdmbomxcore.so: the standard core functions (declared in
// <OMX_Core.h>) over a fixed table of 31 components whose code lives in separate component
// libraries, each loaded by the first OMX_GetHandle of one of its components and closed by the
// OMX_FreeHandle of its last instance. The media plug-in libstagefright_KVdmb.so binds six of the
// core functions by name. The core takes no locks: callers use it from one thread at a time.
//
// Contract of a component library: it exports `createComponent` (record), which fills the
// prepared, zero-filled record's function slots and returns an OpenMAX IL error code. The core
// calls the record's SetCallbacks, ComponentDeInit and ComponentTunnelRequest slots.
#pragma once

#include <OMX_Component.h>

#include <cstddef>

// One row of the component table.
struct KVOMXComponent {
    const char *name;
    const char *role;
    const char *libraryName;
    void *libraryHandle;    // null while the library is not loaded
    OMX_U32 instanceCount;  // live instances of this row's component
};

inline constexpr size_t kKVOMXComponentCount = 31;

// Looks `factoryName` up in an open library, prepares a component record as OMX_GetHandle does
// and calls factory (record, 1). Returns the record (the caller frees it with free()), or null
// when the handle or name is null, the factory is missing, memory runs out or the factory fails.
OMX_COMPONENTTYPE *createOMXComponent(void *library, const char *factoryName);

// Every component record is allocated through this (malloc by default); tests replace it to
// make allocations fail.
extern void *(*g_kvomxMalloc)(size_t size);

// For tests and the invariant check: row `index` of the table (null past the end), and the
// core's reference count.
const KVOMXComponent *kvomxTableRow(size_t index);
unsigned kvomxReferenceCount();
// The table's invariant: a row with live instances has its library loaded.
bool kvomxTableIsSound();
