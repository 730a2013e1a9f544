// The protocol side's component contexts for tests that build their own engine pieces.
//
// An engine made with QXA_create also makes the protocol side's contexts (protocol, toolkit,
// session, tree, trigger and WBXML; TRG_TDM_init_memory), and TRG_TDM_term, the run table's stop
// entry, frees them at QXA_destroy. A test that makes these contexts itself drops the engine's
// first (dropProtocolContexts() after QXA_create); a test that installs a run table of its own
// (whose stop entry is not TRG_TDM_term) drops them before QXA_destroy, so nothing leaks.
#pragma once

#include "dm/sdk/source/engine/tdm/tdm_control.h"

namespace tavi::test::dm {

// Frees every protocol-side context that exists (the engine's own clean-up).
inline void dropProtocolContexts() { TRG_TDM_destroyContexts(); }

}  // namespace tavi::test::dm
