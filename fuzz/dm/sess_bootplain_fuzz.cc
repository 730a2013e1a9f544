// Fuzz target for the plain-profile bootstrap: the bytes are one bootstrap message, processed in
// a fresh bootstrap session against the small session tree reloaded for every input. A refused
// message must leave the tree exactly as it was; every input must leave no leak and a sound tree.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_bootplain.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::test::dm;

SessionEngine &engine() {
    static SessionEngine e;
    if (!e.running()) {
        if (e.start() != 0) __builtin_trap();
        // Refusals are logged as errors; thousands of inputs a second would drown the output.
        (void)QXA_UTL_Logger_setDefaultLevel(0);
        // Let a server's own account be replaced, so that path runs too.
        (void)QXA_Config_setIBool("allow_bootstrap_overwrite_account", 1);
    }
    return e;
}

SessionTree &tree() {
    static SessionTree t;
    return t;
}

// The session as the bootstrap handler sets it up: no account, no device id, session id 0, the
// unrestricted principal.
void bootstrapSession() {
    SESS_SessionData *s = SESS_Context_getSessionData();
    clearSessionData(s);
    s->sessionKind = 1;
    s->nextMsgId = 1;
    s->nextCmdId = 1;
    s->serverPort = -1;
    s->sessionIdText[0] = '0';
    s->serverId = QXA_UTL_strdup("");
    SmlPcdata *p = SESS_Context_getProtoPcdata();
    p->content = const_cast<char *>("DM/1.2");
    p->length = 6;
    SmlPcdata *v = SESS_Context_getVersionPcdata();
    v->content = const_cast<char *>("1.2");
    v->length = 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SessionEngine &e = engine();
    e.resetSession();
    if (tree().load(smallSessionTreeText()) != 0) __builtin_trap();
    bootstrapSession();
    TDM_BsState bs;
    memset(&bs, 0, sizeof bs);
    bs.step = TDM_BS_AUTHENTICATING;
    TDM_Context_setBsState(&bs);
    if (openSessionInstance(true) != 0) __builtin_trap();
    const std::string before = tree().save();
    TDM_TrgInfo info;
    memset(&info, 0, sizeof info);
    info.triggerType = 1;
    info.data = data;
    info.dataLength = static_cast<uint32_t>(size);
    const uint16_t r = SESS_processPlainBoot(SESS_Context_getSessionData(), &info);
    if (r != 0 && tree().save() != before) __builtin_trap();
    if (r != 0 && bs.accountName != nullptr) __builtin_trap();
    QXA_PL_free(bs.accountName);
    TDM_Context_setBsState(nullptr);
    closeSessionInstance();
    SESS_destroyQueues();
    if (TREE_checkInvariants() != 1) __builtin_trap();
    return 0;
}
