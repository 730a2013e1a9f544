/*
 * DM control (tdm_control.h).
 */
#include "dm/sdk/source/engine/tdm/tdm_control.h"

#include "dm/sdk/source/engine/core/config.h"

extern "C" const char *TDM_Context_getAccRoot(void) { return QXA_Config_getStr("12accountroot"); }
