// The process manager's NFCIP-1 data paths over the controller link and the HCI model: the
// initiator's frames and its end for LLCP, the general bytes in the answer to an initiator's
// activation, and frames for a link that has already ended.
#include "nfc/controller/procmgr.h"
#include "tests/nfc/library/library_env.h"
#include "tests/nfc/library/llcp_world.h"  // the client's LLCP thread

namespace tavi::test::nfc {
namespace {

testing::Environment *const g_link = testing::AddGlobalTestEnvironment(new LinkEnv);
testing::Environment *const g_library = testing::AddGlobalTestEnvironment(new LibraryEnv);

const Bytes kLocalGeneralBytes = {0x46, 0x66, 0x6D, 0x01, 0x01, 0x11, 0x03,
                                  0x02, 0x00, 0x13, 0x04, 0x01, 0x64};

class P2pTest : public LibraryTest {
  protected:
    // The phone finds an NFCIP-1 target at 106 kbit/s and reports it (state 2, LLCP mode 1).
    void activateInitiator() {
        start();
        model().setField(nfcipTargetField());
        discover();
        ASSERT_TRUE(waitUntil([] { return client().count("p2p") == 1; }, 3000));
        ASSERT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateActivated);
        forget();
    }
    // An initiator's field activates the phone as target with `generalBytes` in its attribute
    // request; the packets before are forgotten.
    void activateTarget(const Bytes &generalBytes) {
        pollFile("01");
        start();
        discover();
        ASSERT_TRUE(waitUntil([this] { return !testPolls().empty(); }, 3000));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        driver().setLevel(kVnfcNodeRfs, 1);
        forget();
        Bytes act = {kPipeTgt,
                     0x61,
                     0x82,
                     0x01,
                     0x05,
                     0x32,
                     0x0A,
                     1,
                     2,
                     3,
                     4,
                     5,
                     6,
                     7,
                     8,
                     9,
                     10,
                     0x35,
                     static_cast<uint8_t>(generalBytes.size())};
        act.insert(act.end(), generalBytes.begin(), generalBytes.end());
        controllerEvent(act);
    }
    size_t count(const Bytes &prefix) {
        size_t n = 0;
        for (const Bytes &p : sent())
            n += p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
        return n;
    }
};

TEST_F(P2pTest, InitiatorFramesGoOutOnlyWhileTheLinkLasts) {
    activateInitiator();
    ASSERT_NE(VNFC_getStartProcStatus(), kOccHolderNone);
    const uint8_t symm[2] = {0x00, 0x00};

    // Another state, or the LLCP mode cleared: 0 and nothing sent.
    PROCMGR_setProcMgrState(kProcMgrStateTarget);
    EXPECT_EQ(PROCMGR_sendP2pItrData(2, symm), 0);
    EXPECT_EQ(PROCMGR_deactivateP2pItr(), 0);
    PROCMGR_setProcMgrState(kProcMgrStateActivated);
    int32_t mode = 0;
    LIBTOP_getLlcpMode(&mode);
    EXPECT_EQ(mode, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(sent().empty());

    // The LLCP end with the switch on stops the initiator and waits for the stop's answer.
    forget();
    EXPECT_EQ(PROCMGR_deactivateP2pItr(), 0);
    EXPECT_EQ(count({kPipeItr, 0x63}), 1u);
    LIBTOP_getLlcpMode(&mode);
    EXPECT_EQ(mode, 255);
    EXPECT_EQ(PROCMGR_sendP2pItrData(2, symm), 0);
    EXPECT_EQ(count({kPipeItr, 0x62}), 0u);
    // The stop's answer leaves the state as it was (2) with the line given back. The service's
    // stop then completes without a second stop of the initiator (which, sent without the line,
    // would end the process) and leaves the idle state.
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateActivated);
    EXPECT_EQ(LIBTOP_stopReaderAction(), 0);
    EXPECT_EQ(count({kPipeItr, 0x63}), 1u);
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateIdle);
}

TEST_F(P2pTest, InitiatorFrameGoesToTheTarget) {
    activateInitiator();
    const uint8_t symm[2] = {0x00, 0x00};
    EXPECT_EQ(PROCMGR_sendP2pItrData(2, symm), 0);
    ASSERT_TRUE(waitUntil([&] { return count({kPipeItr, 0x62}) == 1; }, 2000));
    EXPECT_EQ(sent().front(), (Bytes{kPipeItr, 0x62, 0x00, 0x00}));
}

TEST_F(P2pTest, LlcpEndWithTheSwitchOffOnlyClearsTheMode) {
    activateInitiator();
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    ASSERT_EQ(LIBTOP_isNfcCheckBoxOn(), 0);
    settle();
    forget();
    // An initiator link the stop left behind (state 2, mode 1) ends without controller traffic.
    PROCMGR_setProcMgrState(kProcMgrStateActivated);
    EXPECT_EQ(PROCMGR_deactivateP2pItr(), 0);
    int32_t mode = 0;
    LIBTOP_getLlcpMode(&mode);
    EXPECT_EQ(mode, 255);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(sent().empty());
    PROCMGR_setProcMgrState(kProcMgrStateIdle);
}

TEST_F(P2pTest, TargetAnswersTheInitiatorsGeneralBytesWithItsOwn) {
    activateTarget({0x46, 0x66, 0x6D, 0x01, 0x01, 0x11});
    ASSERT_TRUE(waitUntil([] { return client().count("p2p") == 1; }, 2000));
    EXPECT_EQ(client().all()[0].state, kProcMgrStateTarget);
    Bytes gt = {kPipeTgt, 0x62, 0x01, 13};
    gt.insert(gt.end(), kLocalGeneralBytes.begin(), kLocalGeneralBytes.end());
    EXPECT_TRUE(waitUntil([&] { return count(gt) == 1; }, 2000));

    // The phone's frames as target, and none once the link has ended.
    const uint8_t symm[2] = {0x00, 0x00};
    EXPECT_EQ(PROCMGR_sendP2pTgtData(2, symm), 0);
    ASSERT_TRUE(waitUntil([&] { return count({kPipeTgt, 0x61, 0x00, 0x00}) == 1; }, 2000));
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    forget();
    EXPECT_EQ(PROCMGR_sendP2pTgtData(2, symm), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(sent().empty());
    driver().setLevel(kVnfcNodeRfs, 0);
}

std::atomic<int> g_linkUp{0};
std::atomic<int> g_linkDown{0};
void linkStatus(void *, uint32_t status) { (status == kLinkActivated ? g_linkUp : g_linkDown)++; }
void checked(void *, NFCSTATUS) {}

// The service's LLCP link over the library, one at a time.
llcp::ServiceLink g_serviceLink;
void startLink(llcp::LlcpThread &thread, bool phoneIsTarget) {
    g_serviceLink = {};
    g_linkUp = g_linkDown = 0;
    thread.start();
    ASSERT_EQ(g_serviceLink.activate(thread, phoneIsTarget, linkStatus, checked), 0u);
    EXPECT_EQ(g_linkUp.load(), 1);
}
// Ends whatever is left of the link through the MAC, as a lost field would, and stops the thread.
void endLink(llcp::LlcpThread &thread) {
    thread.work([] { phFriNfc_LlcpMac_Deactivate(&g_serviceLink.link.MAC); });
    thread.stop();
    LLCP_releaseLowerContext(&g_serviceLink.ovr);
}

// The whole path as target: the controller's data events reach the LLCP link on the client's
// LLCP thread, the phone answers each PDU through the controller, and DISC ends the activation.
TEST_F(P2pTest, LlcpLinkAsTargetRunsOverTheController) {
    activateTarget({0x46, 0x66, 0x6D, 0x01, 0x01, 0x11, 0x04, 0x01, 0x64});
    ASSERT_TRUE(waitUntil([] { return client().count("p2p") == 1; }, 2000));

    llcp::LlcpThread thread;
    ASSERT_NO_FATAL_FAILURE(startLink(thread, true));
    forget();
    model().event({kPipeTgt, 0x63, 0x00, 0x00});  // the initiator's SYMM (the line is held)
    EXPECT_TRUE(waitUntil([&] { return count({kPipeTgt, 0x61, 0x00, 0x00}) == 1; }, 2000));
    model().event({kPipeTgt, 0x63, 0x01, 0x40});  // DISC
    EXPECT_TRUE(waitUntil([] { return g_linkDown.load() == 1; }, 2000));
    EXPECT_TRUE(
        waitUntil([] { return PROCMGR_getProcMgrState() == kProcMgrStateDiscovering; }, 2000));
    EXPECT_TRUE(waitUntil([&] { return thread.markers() == 1; }, 2000));
    EXPECT_EQ(count({kPipeTgt, 0x61}), 1u);  // nothing answers the DISC
    endLink(thread);
    driver().setLevel(kVnfcNodeRfs, 0);
}

// The whole path as initiator: the target's general bytes from its sense, the phone speaking
// first through the controller (SYMM after half its LTO), each answer of the target read back as
// its next PDU, and the target's DISC ending the link with the initiator stopped.
TEST_F(P2pTest, LlcpLinkAsInitiatorRunsOverTheController) {
    // The target's sense carries the magic, VERSION 1.1 and LTO 1 s as general bytes.
    const HciModel::Field field = nfcipTargetField({0x01, 0x01, 0x11, 0x04, 0x01, 0x64});
    start();
    model().setField(field);
    discover();
    ASSERT_TRUE(waitUntil([] { return client().count("p2p") == 1; }, 3000));
    ASSERT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateActivated);
    forget();
    // The target echoes the phone's data (SYMM for SYMM); its third answer is DISC.
    model().when({{kPipeItr, 0x62}, HciModel::Act::Delay, {}, 0, 2});
    model().when({{kPipeItr, 0x62}, HciModel::Act::Replace, {{kPipeItr, 0x62, 0x01, 0x40}}, 0, 1});

    llcp::LlcpThread thread;
    ASSERT_NO_FATAL_FAILURE(startLink(thread, false));
    EXPECT_TRUE(waitUntil([] { return g_linkDown.load() == 1; }, 3000));
    EXPECT_TRUE(waitUntil([&] { return thread.markers() == 1; }, 2000));
    // Three SYMMs, one per turn, the last answered with DISC; then the initiator is stopped.
    EXPECT_EQ(count({kPipeItr, 0x62, 0x00, 0x00}), 3u);
    EXPECT_EQ(count({kPipeItr, 0x62}), 3u);
    EXPECT_TRUE(waitUntil([&] { return count({kPipeItr, 0x63}) == 1; }, 2000));
    endLink(thread);
    // The stop's answer leaves state 2 with the line given back; leave the idle state behind.
    PROCMGR_setProcMgrState(kProcMgrStateIdle);
}

}  // namespace
}  // namespace tavi::test::nfc
