// Protocol-engine context: slot ownership, accessors with and without a context, the version
// table and its replacement, the DM session state machine over every state for a connection
// trigger, a cancel and another trigger, the bootstrap steps, and the protocol-version choice.
#include "dm/sdk/source/engine/tdm/tdm_control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// Every test here runs against a fresh engine context. Configuration has to exist first, because
// the tests read and write settings through it, so SetUp calls QXA_create before
// TDM_Context_create and TearDown goes in the opposite order.
class TdmControl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, QXA_create(nullptr));
        // There is a single context slot and a second create is refused, so a context left in it
        // would make the create below fail.
        tavi::test::dm::dropProtocolContexts();  // this test makes its own
        ASSERT_EQ(0, TDM_Context_create());
    }
    void TearDown() override {
        TDM_Context_destroy();
        QXA_destroy();
    }
};

TEST_F(TdmControl, SlotIsOwnedOnceAndAccessorsStoreThePointers) {
    // SetUp already filled the slot; a second create reports an error instead of replacing the
    // context.
    EXPECT_EQ(kQxaNoContext, TDM_Context_create());
    EXPECT_EQ(0, TDM_Context_isEngineStarted());
    TDM_Context_getEngineState()->started = 1;
    EXPECT_EQ(1, TDM_Context_isEngineStarted());
    // While started, settings without the after-start flag are refused.
    EXPECT_NE(0, QXA_Config_setStr("12accountroot", "./Other"));

    TDM_DmState dm{};
    TDM_BsState bs{};
    // This is only an address with the right type for the accessor. It really points to a
    // TDM_DmState, so it may be stored and compared here but not read through.
    auto *dl = reinterpret_cast<TDM_DlState *>(&dm);
    TDM_Context_setDmState(&dm);
    TDM_Context_setBsState(&bs);
    TDM_Context_setDlState(dl);
    EXPECT_EQ(&dm, TDM_Context_getDmState());
    EXPECT_EQ(&bs, TDM_Context_getBsState());
    EXPECT_EQ(dl, TDM_Context_getDlState());
    TDM_Context_getEngineState()->started = 0;

    // Destroying the context makes the getters return null, while dm and bs live on: they are
    // locals of the test, and the context merely held their addresses.
    TDM_Context_destroy();
    EXPECT_EQ(nullptr, TDM_Context_getDmState());
    EXPECT_EQ(nullptr, TDM_Context_getBsState());
    EXPECT_EQ(nullptr, TDM_Context_getDlState());
    EXPECT_EQ(0, TDM_Context_isEngineStarted());
    TDM_Context_setDmState(&dm);  // no context: nothing happens
    MoveToNextState(nullptr, 5);
    MoveToNextBsState(0);
    EXPECT_EQ(kQxaNoContext, TDM_Context_updateVersion(nullptr));
    // The tree reads the account root also before the protocol engine exists.
    EXPECT_STREQ("./DMAcc", TDM_Context_getAccRoot());
    // The slot can be filled again after a destroy, and TearDown again has a context to take down.
    ASSERT_EQ(0, TDM_Context_create());
}

const char *otherRoot() { return "./Other"; }
// Writes 99 and also returns an error, so the test can tell that both the record and the return
// code come through the replaced table.
uint16_t otherUpdate(TDM_TrgInfo *info) {
    info->protocolVersion = 99;
    return kQxaBadArgument;
}

TEST_F(TdmControl, VersionTableIsReplacedAndRestored) {
    EXPECT_STREQ("./DMAcc", TDM_Context_getAccRoot());
    ASSERT_EQ(0, QXA_Config_setStr("12accountroot", "./Acc"));
    EXPECT_STREQ("./Acc", TDM_Context_getAccRoot());

    const TDM_VTable other = {otherRoot, otherUpdate};
    TDM_Context_setVTable(&other);
    TDM_TrgInfo info{};
    EXPECT_STREQ("./Other", TDM_Context_getAccRoot());
    EXPECT_EQ(kQxaBadArgument, TDM_Context_updateVersion(&info));
    EXPECT_EQ(99, info.protocolVersion);

    // Null brings the built-in functions back. The root is again the configured ./Acc, which the
    // replacement never touched, and the 99 in the record is overwritten with 12.
    TDM_Context_setVTable(nullptr);
    EXPECT_STREQ("./Acc", TDM_Context_getAccRoot());
    EXPECT_EQ(0, TDM_Context_updateVersion(&info));
    EXPECT_EQ(12, info.protocolVersion);
}

TEST_F(TdmControl, StateNames) {
    // Covers both ends of the named range, 1 and 16, and the values just outside it, 0 and 17.
    const struct {
        int32_t state;
        const char *name;
    } cases[] = {{0, "Unknown value"},  {1, "SessionUninitialized"}, {6, "MgmtUI"},
                 {11, "SetupRetry"},    {15, "CancelSend"},          {16, "SessionTerminating"},
                 {17, "Unknown value"}, {-1, "Unknown value"}};
    for (const auto &c : cases) EXPECT_STREQ(c.name, GetStringTDM_DM_state(c.state)) << c.state;
}

// The next state from each of the 16 states, for a connection-opened trigger (101), a cancel
// (203) and another trigger (102).
TEST_F(TdmControl, MoveToNextStateOverEveryState) {
    // A cancel diverts 3 and 7 to 14, leaves 2, 10 and 13 to 16 where they are, and sends 1, 11
    // and 12 to 10. Triggers 101 and 102 differ only in 11 and 12: 101 moves 11 to 4 and 12 to 8,
    // while 102 stays put.
    const struct {
        int32_t from, on101, on203, on102;
    } cases[] = {
        {1, 2, 10, 2},    {2, 3, 2, 3},     {3, 4, 14, 4},    {4, 5, 13, 5},
        {5, 6, 13, 6},    {6, 7, 13, 7},    {7, 8, 14, 8},    {8, 9, 13, 9},
        {9, 10, 13, 10},  {10, 11, 10, 11}, {11, 4, 10, 11},  {12, 8, 10, 12},
        {13, 14, 13, 14}, {14, 15, 14, 15}, {15, 10, 15, 10}, {16, 17, 16, 17},
    };
    TDM_DmState dm{};
    TDM_Context_setDmState(&dm);
    for (const auto &c : cases) {
        for (const auto &[trigger, expected] :
             {std::pair{101, c.on101}, std::pair{203, c.on203}, std::pair{102, c.on102}}) {
            // MoveToNextState overwrites dm.state, so without this reset the second trigger would
            // start from the first one's result.
            dm.state = c.from;
            TDM_TrgInfo info{};
            info.triggerType = trigger;
            MoveToNextState(&info, 0);
            EXPECT_EQ(expected, dm.state) << "from " << c.from << " on " << trigger;
        }
    }
    // The context still holds the address of dm, which ends with this test; clear it first.
    TDM_Context_setDmState(nullptr);
}

TEST_F(TdmControl, MoveToNextStateForcedAndLogged) {
    TDM_DmState dm{};
    dm.state = TDM_DM_MGMT_UI;
    TDM_Context_setDmState(&dm);
    tavi::test::LogCapture log;
    // A forced state needs no trigger record, hence the null.
    MoveToNextState(nullptr, TDM_DM_SESSION_END);
    EXPECT_EQ(TDM_DM_SESSION_END, dm.state);
    EXPECT_TRUE(log.contains("MoveToNextState from: MgmtUI(6)")) << log.dump();
    EXPECT_TRUE(log.contains("forceNewState:10")) << log.dump();
    EXPECT_TRUE(log.contains("MoveToNextState to:   SessionEnd(10)")) << log.dump();
    // Forced state read as 16 bits: 0x10003 forces 3; no record and no force changes nothing.
    MoveToNextState(nullptr, 0x10003);
    EXPECT_EQ(3, dm.state);
    MoveToNextState(nullptr, 0);
    EXPECT_EQ(3, dm.state);
    TDM_Context_setDmState(nullptr);
}

TEST_F(TdmControl, BootstrapSteps) {
    TDM_BsState bs{};
    TDM_Context_setBsState(&bs);
    MoveToNextBsState(TDM_BS_STARTED);
    EXPECT_EQ(101, bs.step);
    // Zero and negative arguments are not stored as steps; each moves the step on by one, from 101
    // to 102 and then 103.
    MoveToNextBsState(0);
    EXPECT_EQ(102, bs.step);
    MoveToNextBsState(-4);
    EXPECT_EQ(103, bs.step);
    EXPECT_EQ(40u, sizeof bs.pin);  // PINs of up to 40 digits
    TDM_Context_setBsState(nullptr);
}

TEST_F(TdmControl, DmUpdateVersionByConfigurationAndAccount) {
    // The number follows the configured version, with or without dots, while the account decides
    // what the setting holds afterwards. In the third row 1.2 gives 12, yet the ./SyncML/DMAcc
    // account leaves the setting at 1. The last row's path is one letter short of that root, so it
    // ends at 2.
    const struct {
        const char *dmversion;
        const char *account;
        uint16_t number;
        int32_t after;
    } cases[] = {
        {"1.2", "./DMAcc/srv", 12, 2},        {"1.1.2", "./DMAcc/srv", 11, 2},
        {"1.2", "./SyncML/DMAcc/srv", 12, 1}, {"112", "./SyncML/DMAcc", 11, 1},
        {"12", "./SyncML/DMAc", 12, 2},
    };
    for (const auto &c : cases) {
        // Set again for each row, since the previous call may have changed the setting.
        ASSERT_EQ(0, QXA_Config_setStr("dmversion", c.dmversion));
        TDM_TrgInfo info{};
        std::snprintf(info.account, sizeof info.account, "%s", c.account);
        EXPECT_EQ(0, DmUpdateVersion(&info)) << c.dmversion << " " << c.account;
        EXPECT_EQ(c.number, info.protocolVersion) << c.dmversion << " " << c.account;
        EXPECT_EQ(c.after, QXA_Config_getEnum("dmversion")) << c.account;
    }
    EXPECT_EQ(kQxaNoContext, DmUpdateVersion(nullptr));
}

}  // namespace
