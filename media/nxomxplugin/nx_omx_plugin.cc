// Media-framework plug-in over the codec vendor's OpenMAX IL core: the load-time banner, the
// opening of the core with its two log lines, and the role query.
#include "media/nxomxplugin/nx_omx_plugin.h"

#include <android/log.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace android {

namespace {

constexpr char kSystemPath[] = "/system/lib/libnxOMXOne.so";
constexpr char kSystemPathVariable[] = "TAVI_NXOMX_SYSTEM_PATH";
constexpr char kLibraryName[] = "libnxOMXOne.so";
constexpr char kClassName[] = "NXOMXPlugin";
// The line numbers the vendor's log lines have always carried.
constexpr int kOpenedLine = 59;
constexpr int kNotOpenedLine = 76;

const char *systemPath() {
    const char *value = getenv(kSystemPathVariable);
    return value != nullptr && value[0] != '\0' ? value : kSystemPath;
}

unsigned threadId() { return static_cast<unsigned>(gettid()); }

void *openVendorCore() {
    void *library = dlopen(systemPath(), kOmxCoreOpenFlags);
    if (library == nullptr) library = dlopen(kLibraryName, kOmxCoreOpenFlags);
    if (library == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, nullptr,
                            "@@@NXLOG Error THD %08X:   %s  %s  %d    open libnxOMXOne.so failed\n",
                            threadId(), __FILE_NAME__, kClassName, kNotOpenedLine);
        return nullptr;
    }
    // The handle is printed whole: on this machine it is wider than 32 bits.
    __android_log_print(
        ANDROID_LOG_INFO, nullptr,
        "@@@NXLOG Info THD %08X:    %s  %s  %d    open libnxOMXOne.so successfully. 0X%" PRIXPTR
        "\n",
        threadId(), __FILE_NAME__, kClassName, kOpenedLine, reinterpret_cast<uintptr_t>(library));
    return library;
}

__attribute__((constructor(101))) void printBanner() {
    fputs(
        "nxAbout> libnxomxplugin - ARMv6 - jb - master - r8888 - Ver 3.0.0.4 - 16:06:00 Oct 30 "
        "2012\n",
        stdout);
    fflush(stdout);
}

}  // namespace

NXOMXPlugin::NXOMXPlugin() : OmxCorePlugin(openVendorCore()) {}

OMX_ERRORTYPE NXOMXPlugin::getRolesOfComponent(const char *name, Vector<String8> *roles) {
    OMX_U32 count = 0;
    OMX_ERRORTYPE result = OMX_ErrorNone;
    if (!countRoles(name, roles, &count, &result)) return result;
    OmxRoleBuffers buffers;
    if (!buffers.allocate(count)) return OMX_ErrorUndefined;
    // The second query is told how many entries the array has; whatever count it reports, only
    // the entries it filled and the array holds are read.
    OMX_U32 filled = count;
    result = core_.getRolesOfComponent(const_cast<char *>(name), &filled, buffers.entries());
    if (result != OMX_ErrorNone) return result;
    if (!buffers.appendTo(roles, filled)) {
        roles->clear();
        return OMX_ErrorUndefined;
    }
    return OMX_ErrorNone;
}

}  // namespace android

extern "C" __attribute__((visibility("default"))) android::OMXPluginBase *createOMXPlugin() {
    return new (std::nothrow) android::NXOMXPlugin;
}

extern "C" __attribute__((visibility("default"))) void destroyOMXPlugin(
    android::OMXPluginBase *plugin) {
    delete plugin;
}
