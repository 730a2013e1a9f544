/*
 * Debug lines of the management tree and the tree manager: written only while the engine core's
 * debug-flag word has the tree bit (0x80) or the tree-manager bit (0x01), after the usual
 * source-position prefix (tdm_debug.h).
 */
#pragma once

#include "dm/sdk/source/engine/tdm/tdm_debug.h"

#define TDM_DEBUG_AREA_TREE 0x80
#define TDM_DEBUG_AREA_TMAN 0x01

#define TREE_DEBUG_LINE(...) TDM_DEBUG_LINE(TDM_DEBUG_AREA_TREE, __VA_ARGS__)
#define TMAN_DEBUG_LINE(...) TDM_DEBUG_LINE(TDM_DEBUG_AREA_TMAN, __VA_ARGS__)
