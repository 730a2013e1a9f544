// Broadcast OpenMAX IL core: the component table, the core's reference count and the standard
// core functions over them (see kv_omx_core.h for the contract with component libraries). Every
// line is logged under "KVOMXCore".
#include "media/frameworks/broadcast/oneseg/kvdmbomxcore/kv_omx_core.h"

#include <android/log.h>
#include <dlfcn.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Creates, connects and destroys OpenMAX components whose code sits in separately loaded
// libraries. OMX_GetHandle finds the table row by name, opens the row's library if needed and lets
// instantiate build a record that points back to the row. OMX_FreeHandle follows that pointer to
// count the instance out and close the library after the last one. The name and role queries read
// only the fixed strings of the table and load nothing. Library handles, instance counts and the
// reference count are plain globals without locking.
#define KVOMX_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kTag[] = "KVOMXCore";
constexpr char kBuildTag[] = "tavi";
constexpr OMX_U32 kLastIndex = kKVOMXComponentCount - 1;
// Names handed out through caller arrays are copied into entries of this size.
constexpr size_t kNameEntrySize = OMX_MAX_STRINGNAME_SIZE;
// OMX_GetComponentsOfRole fills at most this many entries when the caller passes a count of 0.
constexpr OMX_U32 kDefaultRoleLimit = 16;
// Component libraries are bound at once and their symbols made visible to the libraries they
// load in turn.
constexpr int kComponentOpenFlags = RTLD_NOW | RTLD_GLOBAL;

using CreateComponentFunc = OMX_ERRORTYPE (*)(OMX_HANDLETYPE);
using FactoryFunc = OMX_ERRORTYPE (*)(OMX_HANDLETYPE, OMX_U32);

// Raised by OMX_Init and lowered by OMX_Deinit. It decides only when OMX_Deinit sweeps idle
// libraries; OMX_GetHandle and OMX_FreeHandle do not look at it.
unsigned g_referenceCount = 0;

}  // namespace

// A replacement must return memory that free() accepts, because records are released with free()
// directly.
void *(*g_kvomxMalloc)(size_t size) = malloc;

// Names are unique and each library belongs to one row, so a per-row instance count is enough to
// decide when a library can be closed. Roles may repeat, as "video_render" does in five rows. The
// order matters to callers: it sets the indexes of OMX_ComponentNameEnum and which names a short
// array receives in OMX_GetComponentsOfRole.
KVOMXComponent KVOMXComponentTable[kKVOMXComponentCount] = {
    {"OMX.KV.demuxer.mhes", "demuxer_mhes", "libkvomx_demuxer_mhes.so", nullptr, 0},
    {"OMX.KV.demuxer.midi", "demuxer_midi", "libkvomx_demuxer_midi.so", nullptr, 0},
    {"OMX.KV.demuxer.mmf", "demuxer_mmf", "libkvomx_demuxer_mmf.so", nullptr, 0},
    {"OMX.KV.demuxer.musicam", "demuxer_musicam", "libkvomx_demuxer_musicam.so", nullptr, 0},
    {"OMX.KV.demuxer.gstplugin", "demuxer", "libkvomx_demuxer_gstplugin.so", nullptr, 0},
    {"OMX.KV.source.file", "demuxer", "libkvomx_source_file.so", nullptr, 0},
    {"OMX.KV.source.http", "demuxer_http", "libkvomx_source_http.so", nullptr, 0},
    {"OMX.KV.source.rtsp", "demuxer_rtsp", "libkvomx_source_rtsp.so", nullptr, 0},
    {"OMX.KV.source.smooth", "demuxer", "libkvomx_source_smooth.so", nullptr, 0},
    {"OMX.KV.decoder.musicam", "audio_decoder_musicam", "libkvomx_decoder_musicam.so", nullptr, 0},
    {"OMX.KV.decoder.bsac", "audio_decoder_bsac", "libkvomx_decoder_bsac.so", nullptr, 0},
    {"OMX.KV.decoder.aac", "audio_decoder_aac", "libkvomx_decoder_aac.so", nullptr, 0},
    {"OMX.KV.decoder.qcelp", "audio_decoder_qcelp13", "libkvomx_decoder_qcelp.so", nullptr, 0},
    {"OMX.KV.encoder.qcelp", "audio_encoder_qcelp13", "libkvomx_encoder_qcelp.so", nullptr, 0},
    {"OMX.KV.decoder.evrc", "audio_decoder_evrc", "libkvomx_decoder_evrc.so", nullptr, 0},
    {"OMX.KV.encoder.evrc", "audio_encoder_evrc", "libkvomx_encoder_evrc.so", nullptr, 0},
    {"OMX.KV.decoder.dts", "audio_decoder_dts", "libkvomx_decoder_dts.so", nullptr, 0},
    {"OMX.KV.decoder.mp3", "audio_decoder_mp3", "libkvomx_decoder_mp3.so", nullptr, 0},
    {"OMX.KV.decoder.wma", "audio_decoder_wma", "libkvomx_decoder_wma.so", nullptr, 0},
    {"OMX.KV.decoder.vorbis", "audio_decoder_vorbis", "libkvomx_decoder_vorbis.so", nullptr, 0},
    {"OMX.KV.decoder.video", "video_decoder", "libkvomx_decoder_video.so", nullptr, 0},
    {"OMX.KV.decoder.audio", "audio_decoder", "libkvomx_decoder_audio.so", nullptr, 0},
    {"OMX.KV.clock", "clock", "libkvomx_clock.so", nullptr, 0},
    {"OMX.KV.render.audio.tessel", "audio_render", "libkvomx_render_audio_tessel.so", nullptr, 0},
    {"OMX.KV.render.audio.android", "audio_render", "libkvomx_render_audio_android.so", nullptr, 0},
    {"OMX.KV.render.audio.android.qcomlpa", "audio_render",
     "libkvomx_render_audio_android_qcomlpa.so", nullptr, 0},
    {"OMX.KV.render.video.tessel", "video_render", "libkvomx_render_video_tessel.so", nullptr, 0},
    {"OMX.KV.render.video.thumbnail", "video_render", "libkvomx_render_video_thumbnail.so", nullptr,
     0},
    {"OMX.KV.render.video.android.hc", "video_render", "libkvomx_render_video_android_hc.so",
     nullptr, 0},
    {"OMX.KV.render.video.android.ics", "video_render", "libkvomx_render_video_android_ics.so",
     nullptr, 0},
    {"OMX.KV.render.video.android.ti", "video_render", "libkvomx_render_video_android_ti.so",
     nullptr, 0},
};

namespace {

// The loader's latest error text; empty when it reported none.
const char *loaderText() {
    // dlerror() clears the error it returns, so a second call for the same failure would find
    // nothing.
    const char *text = dlerror();
    return text != nullptr ? text : "";
}

// Matches the whole name, case included. The returned pointer stays valid for the life of the
// process because the table never moves.
KVOMXComponent *findRow(const char *name) {
    for (KVOMXComponent &row : KVOMXComponentTable) {
        if (strcmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

// The table row a record names in pApplicationPrivate, or null when it names none: a handle the
// core did not hand out.
KVOMXComponent *rowOfRecord(const OMX_COMPONENTTYPE *record) {
    // The stored pointer is compared with the row addresses and never followed, so an unrelated
    // value there simply matches no row. The record itself must still be readable memory.
    for (KVOMXComponent &row : KVOMXComponentTable) {
        if (record->pApplicationPrivate == &row) return &row;
    }
    return nullptr;
}

// A zero-filled component record of this build's size, version 1.1.2.0; null without memory.
OMX_COMPONENTTYPE *newRecord() {
    auto *record = static_cast<OMX_COMPONENTTYPE *>(g_kvomxMalloc(sizeof(OMX_COMPONENTTYPE)));
    if (record == nullptr) return nullptr;
    // Slots that a component leaves unset stay null, and the core tests SetCallbacks,
    // ComponentDeInit and ComponentTunnelRequest for null before calling them.
    memset(record, 0, sizeof *record);
    record->nSize = sizeof(OMX_COMPONENTTYPE);
    record->nVersion.s.nVersionMajor = OMX_VERSION_MAJOR;
    record->nVersion.s.nVersionMinor = OMX_VERSION_MINOR;
    record->nVersion.s.nRevision = OMX_VERSION_REVISION;
    record->nVersion.s.nStep = OMX_VERSION_STEP;
    return record;
}

// Call only with a loaded library and no live instance of the row. Clearing the handle makes the
// next OMX_GetHandle open the library again.
void closeLibrary(KVOMXComponent &row) {
    dlclose(row.libraryHandle);
    row.libraryHandle = nullptr;
}

// Creates one instance of `row`'s component, its library already loaded.
OMX_ERRORTYPE instantiate(KVOMXComponent &row, OMX_HANDLETYPE *out, OMX_PTR appData,
                          OMX_CALLBACKTYPE *callbacks) {
    auto create =
        reinterpret_cast<CreateComponentFunc>(dlsym(row.libraryHandle, "createComponent"));
    // A failure from here on leaves the library loaded with its count unchanged. It is then closed
    // by the last OMX_Deinit or, if an instance exists later, by the release of the last one.
    if (create == nullptr) return OMX_ErrorInvalidComponent;
    OMX_COMPONENTTYPE *record = newRecord();
    if (record == nullptr) return OMX_ErrorInsufficientResources;
    OMX_ERRORTYPE result = create(record);
    if (result != OMX_ErrorNone) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "%s component initialization fail in shared library %s (error : %s)",
                            row.name, row.libraryName, loaderText());
        // ComponentDeInit is not called on this path, so a createComponent that fails has to undo
        // its own work.
        free(record);
        return result;
    }
    // Counted only after creation succeeded, so each count is matched by one OMX_FreeHandle.
    row.instanceCount++;
    if (record->SetCallbacks != nullptr) record->SetCallbacks(record, callbacks, appData);
    // Set after createComponent and SetCallbacks have run, so it replaces anything they stored
    // there. A component must leave the field alone afterwards, or OMX_FreeHandle will not
    // recognise the handle.
    record->pApplicationPrivate = &row;
    *out = record;
    return OMX_ErrorNone;
}

// Asks one side of a tunnel to connect `port` to the peer's `peerPort`.
OMX_ERRORTYPE tunnelRequest(OMX_HANDLETYPE component, OMX_U32 port, OMX_HANDLETYPE peer,
                            OMX_U32 peerPort, OMX_TUNNELSETUPTYPE *setup) {
    // Handles are component records, so the cast needs no lookup; a null handle must be ruled out
    // by the caller. The peer may be null, which OMX_SetupTunnel uses to disconnect a port.
    auto *record = static_cast<OMX_COMPONENTTYPE *>(component);
    if (record->ComponentTunnelRequest == nullptr) return OMX_ErrorInvalidComponent;
    return record->ComponentTunnelRequest(record, port, peer, peerPort, setup);
}

}  // namespace

const KVOMXComponent *kvomxTableRow(size_t index) {
    return index < kKVOMXComponentCount ? &KVOMXComponentTable[index] : nullptr;
}

unsigned kvomxReferenceCount() { return g_referenceCount; }

// Checks one direction only: a loaded library with no instances is allowed, since a failed
// creation can leave one behind.
bool kvomxTableIsSound() {
    for (const KVOMXComponent &row : KVOMXComponentTable) {
        if (row.instanceCount > 0 && row.libraryHandle == nullptr) return false;
    }
    return true;
}

KVOMX_API OMX_ERRORTYPE OMX_Init(void) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "KV OMX Core OMX_Init IN");
    // Nothing is loaded here; libraries are opened on demand by OMX_GetHandle. Each call should be
    // paired with one OMX_Deinit.
    g_referenceCount++;
    __android_log_print(ANDROID_LOG_INFO, kTag,
                        "VXP.KVOMX.Version : KVOMX.%04d%02d%02d.ver%d.%d.%d.%s", 2013, 12, 4, 0, 9,
                        0, kBuildTag);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "KV OMX Core OMX_Init OUT (referenceCount : %u)",
                        g_referenceCount);
    return OMX_ErrorNone;
}

// The last deinitialisation closes the libraries that no live instance runs in; a library with
// live instances stays loaded until the OMX_FreeHandle of its last instance, so that no call
// into a component ever lands in unmapped code.
KVOMX_API OMX_ERRORTYPE OMX_Deinit(void) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "KV OMX Core OMX_Deinit IN");
    // Only the step from 1 to 0 sweeps the table. With two OMX_Init calls the first OMX_Deinit
    // merely lowers the count to 1 and the second closes idle libraries.
    if (g_referenceCount == 1) {
        for (KVOMXComponent &row : KVOMXComponentTable) {
            if (row.libraryHandle != nullptr && row.instanceCount == 0) closeLibrary(row);
        }
    }
    // An extra OMX_Deinit leaves the count at 0; the unsigned value would otherwise wrap to a huge
    // number.
    if (g_referenceCount > 0) g_referenceCount--;
    assert(kvomxTableIsSound());
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "KV OMX Core OMX_Deinit OUT (referenceCount : %u)",
                        g_referenceCount);
    return OMX_ErrorNone;
}

KVOMX_API OMX_ERRORTYPE OMX_ComponentNameEnum(OMX_STRING cComponentName, OMX_U32 nNameLength,
                                              OMX_U32 nIndex) {
    if (cComponentName == nullptr || nNameLength == 0) return OMX_ErrorBadParameter;
    // Valid indexes are 0 to 30. OMX_ErrorNoMore at 31 is what ends a caller's enumeration loop.
    if (nIndex > kLastIndex) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "Not found component #%lu",
                            static_cast<unsigned long>(nIndex));
        return OMX_ErrorNoMore;
    }
    // The name is written with a limit of one byte less than the buffer; a one-byte buffer
    // still receives its terminating NUL.
    if (nNameLength == 1) {
        cComponentName[0] = '\0';
    } else {
        // For "OMX.KV.clock" and a 10-byte buffer the limit is 9, so "OMX.KV.c" and its NUL are
        // written. A cut name still returns success.
        snprintf(cComponentName, nNameLength - 1, "%s", KVOMXComponentTable[nIndex].name);
    }
    return OMX_ErrorNone;
}

// On any failure after the pHandle check the caller's handle is null, because it is cleared before
// the name is examined and written again only once an instance is complete.
KVOMX_API OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE *pHandle, OMX_STRING cComponentName,
                                      OMX_PTR pAppData, OMX_CALLBACKTYPE *pCallBacks) {
    if (pHandle == nullptr) return OMX_ErrorBadParameter;
    *pHandle = nullptr;
    if (cComponentName == nullptr) return OMX_ErrorBadParameter;
    KVOMXComponent *row = findRow(cComponentName);
    if (row == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Not found component %s", cComponentName);
        return OMX_ErrorComponentNotFound;
    }
    // Later instances of the same row reuse the handle, so dlopen runs once per loaded period and
    // one dlclose balances it.
    if (row->libraryHandle == nullptr) {
        row->libraryHandle = dlopen(row->libraryName, kComponentOpenFlags);
        if (row->libraryHandle == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "Not found component shared library %s (error : %s)",
                                row->libraryName, loaderText());
            return OMX_ErrorComponentNotFound;
        }
    }
    OMX_ERRORTYPE result = instantiate(*row, pHandle, pAppData, pCallBacks);
    assert(kvomxTableIsSound());
    return result;
}

// Releases the record whatever ComponentDeInit reports, so the handle is invalid after any call
// that got past the argument checks, even when an error comes back.
KVOMX_API OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return OMX_ErrorBadParameter;
    auto *record = static_cast<OMX_COMPONENTTYPE *>(hComponent);
    KVOMXComponent *row = rowOfRecord(record);
    // Records from createOMXComponent are not tied to a row by the core and are meant for free(),
    // not for this function.
    if (row == nullptr || row->instanceCount == 0) return OMX_ErrorBadParameter;
    // The component's own cleanup is code inside the library, so it must run before the library
    // can be closed below.
    OMX_ERRORTYPE result =
        record->ComponentDeInit != nullptr ? record->ComponentDeInit(record) : OMX_ErrorNone;
    row->instanceCount--;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "component sharedLib : refCount(%d), %s",
                        static_cast<int>(row->instanceCount), row->libraryName);
    // The count has already been lowered, so zero means this was the row's last instance.
    // Libraries close here even while the core's reference count is above zero.
    if (row->instanceCount == 0 && row->libraryHandle != nullptr) {
        closeLibrary(*row);
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "component sharedLib closed : %s",
                            row->libraryName);
    }
    // The record was allocated by the core and not by the library, so it outlives the dlclose
    // above.
    free(record);
    assert(kvomxTableIsSound());
    return result;
}

KVOMX_API OMX_ERRORTYPE OMX_SetupTunnel(OMX_HANDLETYPE hOutput, OMX_U32 nPortOutput,
                                        OMX_HANDLETYPE hInput, OMX_U32 nPortInput) {
    // Both sides receive this same structure, output first, so whatever the output port writes
    // into it is seen by the input port.
    OMX_TUNNELSETUPTYPE setup = {0, OMX_BufferSupplyUnspecified};
    // Either handle may be null; the other side is then asked alone, with a null peer. With both
    // null nothing is called and the result is success.
    if (hOutput != nullptr) {
        OMX_ERRORTYPE result = tunnelRequest(hOutput, nPortOutput, hInput, nPortInput, &setup);
        if (result != OMX_ErrorNone) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "SetupTunnel Error : 0x%X",
                                static_cast<unsigned>(result));
            return result;
        }
    }
    if (hInput != nullptr) {
        OMX_ERRORTYPE result = tunnelRequest(hInput, nPortInput, hOutput, nPortOutput, &setup);
        if (result != OMX_ErrorNone) {
            // The output side has already accepted the tunnel, so it is asked again with a null
            // peer to drop its half. The result of that call is ignored, and the caller gets the
            // input side's error.
            if (hOutput != nullptr) tunnelRequest(hOutput, nPortOutput, nullptr, 0, &setup);
            __android_log_print(ANDROID_LOG_ERROR, kTag, "SetupTunnel Error : 0x%X",
                                static_cast<unsigned>(result));
            return result;
        }
    }
    return OMX_ErrorNone;
}

KVOMX_API OMX_ERRORTYPE OMX_GetContentPipe(OMX_HANDLETYPE *, OMX_STRING) {
    return OMX_ErrorNotImplemented;
}

KVOMX_API OMX_ERRORTYPE OMX_GetComponentsOfRole(OMX_STRING role, OMX_U32 *pNumComps,
                                                OMX_U8 **compNames) {
    if (role == nullptr || pNumComps == nullptr) return OMX_ErrorBadParameter;
    // Without an array the call only counts, so a caller can size its array first: "audio_render"
    // gives 3.
    if (compNames == nullptr) {
        OMX_U32 matching = 0;
        for (const KVOMXComponent &row : KVOMXComponentTable) {
            if (strcmp(row.role, role) == 0) matching++;
        }
        *pNumComps = matching;
        return OMX_ErrorNone;
    }
    // The count is capacity on entry and the number of names on return. With "video_render" and 2,
    // the first two matching rows are copied and 2 is returned, although five rows match.
    const OMX_U32 limit = *pNumComps != 0 ? *pNumComps : kDefaultRoleLimit;
    OMX_U32 copied = 0;
    for (const KVOMXComponent &row : KVOMXComponentTable) {
        if (copied >= limit) break;
        if (strcmp(row.role, role) != 0) continue;
        // Names copied before the null entry stay in the array, while the caller's count keeps its
        // entry value.
        if (compNames[copied] == nullptr) return OMX_ErrorBadParameter;
        // strncpy fills the rest of the entry with zeros, so each entry must have the full
        // kNameEntrySize bytes even for a short name.
        strncpy(reinterpret_cast<char *>(compNames[copied]), row.name, kNameEntrySize);
        copied++;
    }
    *pNumComps = copied;
    return OMX_ErrorNone;
}

KVOMX_API OMX_ERRORTYPE OMX_GetRolesOfComponent(OMX_STRING compName, OMX_U32 *pNumRoles,
                                                OMX_U8 **roles) {
    if (compName == nullptr || pNumRoles == nullptr) return OMX_ErrorBadParameter;
    *pNumRoles = 0;
    const KVOMXComponent *row = findRow(compName);
    // An unknown component is reported as success with zero roles, so callers must check the count
    // and not just the result.
    if (row == nullptr) return OMX_ErrorNone;
    if (roles != nullptr) {
        // Each row has one role, so only the first entry is used. The caller's count is not read
        // as a capacity, and it stays 0 when this entry is null.
        if (roles[0] == nullptr) return OMX_ErrorBadParameter;
        strncpy(reinterpret_cast<char *>(roles[0]), row->role, kNameEntrySize);
    }
    *pNumRoles = 1;
    return OMX_ErrorNone;
}

__attribute__((visibility("default"))) OMX_COMPONENTTYPE *createOMXComponent(
    void *library, const char *factoryName) {
    if (library == nullptr || factoryName == nullptr) return nullptr;
    // Uses a library the caller opened and must keep open while the component is in use. The
    // table, its instance counts and the reference count are not touched.
    auto factory = reinterpret_cast<FactoryFunc>(dlsym(library, factoryName));
    if (factory == nullptr) return nullptr;
    OMX_COMPONENTTYPE *record = newRecord();
    if (record == nullptr) return nullptr;
    // The record is freed when the factory fails, so the caller never receives a partly built
    // component.
    if (factory(record, 1) != OMX_ErrorNone) {
        free(record);
        return nullptr;
    }
    return record;
}
