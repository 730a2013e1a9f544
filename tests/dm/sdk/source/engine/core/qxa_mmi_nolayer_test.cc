// The MMI bridge in a program without an MMI platform layer: no one takes the observer table, and
// every screen fails, so a user-interaction alert is answered 500 at once instead of waiting for
// a user who will never see it.
#include <gtest/gtest.h>

#include <cstring>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/engine/tdm/sess/sess_uialert.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

TEST(MmiWithoutLayer, NoTableIsTakenAndEveryScreenFails) {
    ASSERT_EQ(0, QXA_create(nullptr));
    tavi::test::dm::dropProtocolContexts();  // this test makes its own
    EXPECT_EQ(0, TDM_MMI_init());
    TDM_MMI_term();
    for (int type = TDM_MMI_SCREEN_INFO; type <= TDM_MMI_SCREEN_MULTI_CHOICE; ++type) {
        ASSERT_EQ(0, TDM_MMI_setDisplayText("unseen"));
        EXPECT_EQ(TDM_MMI_ERR_NO_CONTEXT, TDM_MMI_setScreen(type, nullptr)) << type;
    }
    TDM_MMI_setMaxProgress(100);  // reported to no one
    TDM_MMI_setCurrentProgress(50);
    QXA_destroy();
}

TEST(MmiWithoutLayer, AUserInteractionAlertIsAnswered500) {
    ASSERT_EQ(0, QXA_create(nullptr));
    tavi::test::dm::dropProtocolContexts();  // this test makes its own
    ASSERT_EQ(0, TDM_Context_create());
    ASSERT_EQ(0, SESS_Context_create());
    TDM_DmState dm{};
    dm.state = TDM_DM_MGMT_UI;
    TDM_Context_setDmState(&dm);

    auto *cmd = static_cast<SESS_Cmd *>(QXA_PL_malloc(sizeof(SESS_Cmd)));
    std::memset(cmd, 0, sizeof(*cmd));
    cmd->type = SESS_CMD_ALERT;
    cmd->u.word = SESS_ALERT_CONFIRM;
    SESS_Item **tail = &cmd->items;
    for (int i = 0; i < 2; ++i) {
        *tail = static_cast<SESS_Item *>(QXA_PL_malloc(sizeof(SESS_Item)));
        std::memset(*tail, 0, sizeof(SESS_Item));
        tail = &(*tail)->next;
    }
    SESS_resetMmiError();
    EXPECT_EQ(kQxaFailure, handleUIAlert(cmd, SESS_ALERT_CONFIRM));
    EXPECT_EQ(500u, cmd->statusCode);
    // Run as the command processing does next: answered without another screen.
    EXPECT_EQ(0, SESS_doAlertCmd(cmd));
    EXPECT_EQ(500u, cmd->statusCode);

    SESS_UIAlert_reset();
    SESS_destroyQueues();
    SESS_Context_destroy();
    TDM_Context_setDmState(nullptr);
    TDM_Context_destroy();
    QXA_destroy();
}

}  // namespace
