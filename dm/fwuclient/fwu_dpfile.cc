// The firmware-update client's update-package path, read from the registry value "package_path"
// for the engine's update-package layer.
#include "dm/fwuclient/fwu_dpfile.h"

#include <stdint.h>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {
char g_dpFileName[FWU_DPFILE_NAME_SIZE];
}  // namespace

const char *getDPFileName(void) {
    char value[FWU_DPFILE_NAME_SIZE] = "";
    uint32_t length = sizeof value;
    uint16_t result = QXA_Client_PL_Registry_getStringValue("", "package_path", value, &length);
    // A value that did not fit was not copied: an empty path rather than a cut one.
    if (result != QXA_ERR_OK || length > sizeof value) value[0] = '\0';
    QXA_PL_strlcpy(g_dpFileName, value, sizeof g_dpFileName);
    if (g_debug_qxa) {
        QXA_LOG_INFO(E_QXA_COMPONENT_DMC, "getDPFileName: dpfilename is %s\n", g_dpFileName);
    }
    return g_dpFileName;
}
