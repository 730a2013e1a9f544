// The protocol side's component contexts for tests that build their own engine pieces.
//
// An engine made with QXA_create also makes the protocol side's contexts (protocol, toolkit,
// session, tree, trigger and WBXML; TRG_TDM_init_memory), and TRG_TDM_term, the run table's stop
// entry, frees them at QXA_destroy. A test that makes these contexts itself drops the engine's
// first (dropProtocolContexts() after QXA_create); a test that installs a run table of its own
// (whose stop entry is not TRG_TDM_term) drops them before QXA_destroy, so nothing leaks.
#pragma once

#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_omacp.h"

namespace tavi::test::dm {

// Frees every protocol-side context that exists (each destroy does nothing without its own).
inline void dropProtocolContexts() {
    TREE_Mutex_destroy();
    (void)WBXML_Context_destroy();
    TRG_Context_destroy();
    TREE_Context_destroy();
    SESS_Context_destroyMOList();
    SESS_Context_destroy();
    (void)SML_Context_destroy();
    TDM_Context_destroy();
}

}  // namespace tavi::test::dm
