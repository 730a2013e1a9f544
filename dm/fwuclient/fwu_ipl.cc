// Update-agent bridge of the firmware-update client: the Ipl registration and the getters and
// checks that call its Java methods by name.
#include "dm/fwuclient/fwu_ipl.h"

#include "dm/fwuclient/fwu_java.h"

namespace {

// Each getter and check below goes through this one registration. Before initN has run, and when
// the Java method is missing or throws, flags and numbers come back as 0 and texts as null.
fwu::JavaBridge g_ipl{"Ipl"};

// Each text getter fills its own buffer and returns a pointer into it, so the next successful call
// of the same getter overwrites the text. A failed call returns null and leaves the old text in
// the buffer.
char g_treePath[FWU_IPL_PATH_SIZE];
char g_packagePath[FWU_IPL_PATH_SIZE];
char g_fwVersion[FWU_IPL_VERSION_SIZE];
char g_swVersion[FWU_IPL_VERSION_SIZE];
char g_pkgVersion[FWU_IPL_VERSION_SIZE];

int32_t callFlag(const char *method) {
    return fwu::bridgeCall(g_ipl, method, "()Z").z != JNI_FALSE ? 1 : 0;
}

// A 0 can be Java's own answer or the sign of a failed call; the caller cannot tell them apart.
int32_t callInt(const char *method) { return fwu::bridgeCall(g_ipl, method, "()I").i; }

// N comes from the array type, so the size passed on matches the buffer; a plain pointer does not
// compile here.
template <size_t N>
char *callText(const char *method, char (&buffer)[N]) {
    return fwu::bridgeCallString(g_ipl, method, "()Ljava/lang/String;", buffer, N);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_coastline_android_fwu_Ipl_initN(JNIEnv *env, jobject object) {
    fwu::bridgeRegister(g_ipl, env, object);
}

int32_t harbor_fwu_ipl_on_dmc_init(void) { return callFlag("iplOnDMCInit"); }

char *harbor_fwu_ipl_get_tree_path(void) { return callText("iplCfgGetTreePath", g_treePath); }

char *harbor_fwu_ipl_get_update_package_path(int32_t kind) {
    // The kind goes to Java unchanged, and all kinds share one buffer: fetching the path of a
    // second kind overwrites the first.
    return fwu::bridgeCallString(g_ipl, "iplCfgGetUpdatePackagePath", "(I)Ljava/lang/String;",
                                 g_packagePath, sizeof g_packagePath, static_cast<jint>(kind));
}

char *harbor_fwu_ipl_get_fw_version(void) { return callText("iplCfgGetFwVersion", g_fwVersion); }

char *harbor_fwu_ipl_get_sw_version(void) { return callText("iplCfgGetSwVersion", g_swVersion); }

char *harbor_fwu_ipl_get_pkg_version(void) { return callText("iplCfgGetPkgVersion", g_pkgVersion); }

int32_t harbor_fwu_ipl_is_external_storage(void) { return callFlag("iplIsExternalStorage"); }

int32_t harbor_fwu_ipl_is_tethering(void) { return callFlag("iplIsTethering"); }

int32_t harbor_fwu_ipl_can_store_update_package(int32_t size) {
    // The variadic argument must have the type the signature names, here a jint for (I).
    return fwu::bridgeCall(g_ipl, "iplCanStoreUpdatePkg", "(I)Z", static_cast<jint>(size)).z !=
                   JNI_FALSE
               ? 1
               : 0;
}

int32_t harbor_fwu_ipl_is_battery_sufficient_for_dl(void) {
    return callFlag("iplIsBatterySufficientForDL");
}

int32_t harbor_fwu_ipl_is_update_package_valid(void) { return callFlag("iplIsUpdatePackageValid"); }

int32_t harbor_fwu_ipl_is_battery_sufficient_for_update(void) {
    return callFlag("iplIsBatterySufficientForUpdate");
}

int32_t harbor_fwu_ipl_get_update_time(void) { return callInt("iplGetUpdateTime"); }

int32_t harbor_fwu_ipl_update_agent_handoff(void) { return callInt("iplUpdateAgentHandoff"); }

int32_t harbor_fwu_ipl_get_update_result(void) { return callInt("iplGetUpdateResult"); }

int32_t harbor_fwu_ipl_clear_update_result(void) { return callInt("iplClearUpdateResult"); }

}  // extern "C"
