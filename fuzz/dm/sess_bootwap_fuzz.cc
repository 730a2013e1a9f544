// Fuzz target for the OMA Client Provisioning bootstrap: the bytes are one provisioning document,
// processed in a fresh bootstrap session against the small session tree reloaded for every input,
// with a recording application answering the address-type question and observing every
// parameter. A refused document must leave the tree exactly as it was; every input must leave no
// leak and a sound tree.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_bootwap.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_omacp.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/boot_app.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::test::dm;

SessionEngine &engine() {
    static SessionEngine e;
    if (!e.running()) {
        if (e.start() != 0) __builtin_trap();
        // Refusals are logged as errors; thousands of inputs a second would drown the output.
        (void)QXA_UTL_Logger_setDefaultLevel(0);
        if (WBXML_Context_get() == nullptr && WBXML_Context_create() != 0) __builtin_trap();
        // Let an owned server identifier be replaced, so that path runs too.
        (void)QXA_Config_setIBool("allow_bootstrap_overwrite_account", 1);
    }
    return e;
}

SessionTree &tree() {
    static SessionTree t;
    return t;
}

BootApp &app() {
    static BootApp a;
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SessionEngine &e = engine();
    e.resetSession();
    if (tree().load(smallSessionTreeText()) != 0) __builtin_trap();
    SESS_SessionData *s = SESS_Context_getSessionData();
    QXA_PL_free(s->serverId);
    s->serverId = QXA_UTL_strdup("");
    app().cpParams.clear();
    app().addresses.clear();
    if (app().install() != 0) __builtin_trap();
    TDM_BsState bs;
    memset(&bs, 0, sizeof bs);
    bs.step = TDM_BS_AUTHENTICATING;
    TDM_Context_setBsState(&bs);
    const std::string before = tree().save();
    TDM_TrgInfo info;
    memset(&info, 0, sizeof info);
    info.triggerType = 1;
    info.bootProfile = 1;
    info.data = data;
    info.dataLength = static_cast<uint32_t>(size);
    const uint16_t r = SESS_processWAPBoot(s, &info);
    if (r != 0 && tree().save() != before) __builtin_trap();
    if (r != 0 && bs.accountName != nullptr) __builtin_trap();
    QXA_PL_free(bs.accountName);
    TDM_Context_setBsState(nullptr);
    app().observe(false);
    if (TREE_checkInvariants() != 1) __builtin_trap();
    return 0;
}
