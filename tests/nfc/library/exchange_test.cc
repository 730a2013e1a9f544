// The raw exchange and the presence check, played by the NFC service over the simulated
// front-end with a tag model in the field: the size table, the RF timeout code or library timer
// of each exchange, a timeout and a cancel, and the presence frames of type 2 and type 4 tags.
#include <gtest/gtest.h>

#include "nfc/library/procmgr_state.h"
#include "tests/nfc/library/library_env.h"
#include "tests/support/tag_models.h"

namespace tavi::test::nfc {
namespace {

// These tests run the library's raw exchange, cancel and presence calls against a simulated
// front-end. Apart from the size table, which writes the discover parameters directly, a test
// activates a tag model, calls a LIBTOP function, then checks its result and the frames that
// sent() recorded. Calling forget() between steps keeps earlier frames out of later checks. A
// second thread is used where the library has to be watched or cancelled while an exchange blocks.
testing::Environment *const g_link = testing::AddGlobalTestEnvironment(new LinkEnv);
// GoogleTest sets environments up in the order they were added and tears them down in reverse, so
// the link is there before the library starts and outlives it. It also owns and deletes both
// objects.
testing::Environment *const g_library = testing::AddGlobalTestEnvironment(new LibraryEnv);

class ExchangeTest : public LibraryTest {
  protected:
    void TearDown() override {
        // Tag models live on a test's stack, so the simulator must not keep a pointer to one into
        // the next test.
        model().setTagModel(nullptr);
        // Presence checks depend on this level; back at 0, a test that raised it cannot affect the
        // next one.
        driver().setLevel(kVnfcNodeRfs, 0);
        LibraryTest::TearDown();
    }
    // Reduces the recorded option-pipe messages to the bytes meant for the tag: 3 header bytes go
    // from a raw-data message, 8 from a bit-data one. A 9-byte bit-data message thus becomes a
    // single byte such as {0x52}. Messages of other kinds are skipped.
    std::vector<Bytes> propFrames() {
        std::vector<Bytes> out;
        for (const Bytes &p : sent())
            if (p.size() >= 2 && p[0] == kPipeOption &&
                (p[1] == kOptRawData || p[1] == kOptBitData))
                out.push_back(Bytes(p.begin() + (p[1] == kOptRawData ? 3 : 8), p.end()));
        return out;
    }
};

TEST_F(ExchangeTest, SizeTable) {
    struct Case {
        const char *name;
        uint32_t target;
        int32_t kind;
        uint8_t attrib0, protocolInfo1;
        int rc;
        uint16_t size;
    };
    // In the type 4B rows the high nibbles carry the values named: attrib 0x20 with protocol info
    // 0x20 is MBLI 2, FSCI 2, and must give 125. The size of a refused row is not compared.
    const Case cases[] = {
        {"type 1 NFC-A", 0, 1, 0, 0, kPmOk, 255},
        {"type 1 ISO-DEP", 0, 3, 0, 0, kPmBadArgument, 0},
        {"type 2 NFC-A", 1, 1, 0, 0, kPmOk, 261},
        {"type 3 NFC-F", 2, 4, 0, 0, kPmOk, 254},
        {"type 3 at 424 NFC-F", 3, 4, 0, 0, kPmOk, 254},
        {"type 4A NFC-A", 4, 1, 0, 0, kPmOk, 285},
        {"type 4A ISO-DEP", 4, 3, 0, 0, kPmOk, 261},
        {"type 4B NFC-B", 5, 2, 0, 0, kPmOk, 285},
        {"type 4B MBLI 0", 5, 3, 0x00, 0x80, kPmOk, 261},
        {"type 4B MBLI 1 FSCI 8", 5, 3, 0x10, 0x80, kPmOk, 253},
        {"type 4B MBLI 1 FSCI 9", 5, 3, 0x10, 0x90, kPmFail, 0},
        {"type 4B MBLI 2 FSCI 2", 5, 3, 0x20, 0x20, kPmOk, 125},
        {"type 4B MBLI 3 FSCI 5", 5, 3, 0x30, 0x50, kPmOk, 261},
        {"no tag", 255, 1, 0, 0, kPmNotNow, 0},
    };
    TagReaderDiscoverParam *d = AHCONV_getDiscoverParam_tagReader();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        d->targetType = c.target;
        d->v.b.attribLength = 1;
        d->v.b.attrib[0] = c.attrib0;
        d->v.b.protocolInfo[1] = c.protocolInfo1;
        uint16_t size = 0;
        EXPECT_EQ(PROCMGR_getDataSizeToRf(c.kind, &size), c.rc);
        if (c.rc == kPmOk) {
            EXPECT_EQ(size, c.size);
        }
    }
    // The last row left the target at 255, which gives kPmNotNow for this same kind, so
    // kPmBadArgument here shows that the null pointer is checked before the target.
    EXPECT_EQ(PROCMGR_getDataSizeToRf(1, nullptr), kPmBadArgument);
    AHCONV_clearDiscoverParam();
}

TEST_F(ExchangeTest, TimeoutCodeOrLibraryTimer) {
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, {0x03, 0x00, 0xFE});
    activateTag(tag, type2Tlvs());
    uint8_t cmd[2] = {0x30, 0x03};
    // Guard bytes follow the receive area; the one right after the 16 answer bytes must survive,
    // or the library wrote more than it reported.
    uint8_t answer[kTransceiveReceiveSize + kGuardBytes];
    std::memset(answer, kGuard, sizeof answer);
    TransceiveBuffer send{cmd, 2};
    TransceiveBuffer receive{answer, 0};
    EXPECT_EQ(LIBTOP_transceiveData(1, &send, &receive, 100), kLibOk);
    auto all = sent();
    ASSERT_FALSE(all.empty());
    // The byte after 0x21 is the RF timeout code, ahead of the tag command: 0x19 for 100 ms, and
    // 0x00 below, where the library's timer takes over.
    EXPECT_EQ(all[0], Bytes({kPipeTagReader, 0x21, 0x19, 0x30, 0x03}));
    EXPECT_EQ(receive.length, 16);
    // READ of block 3 starts at 3 * 4 = 12 and returns four blocks, so bytes 12 to 27 of the tag
    // memory are expected.
    EXPECT_EQ(Bytes(answer, answer + 16),
              Bytes(tag.memory().begin() + 12, tag.memory().begin() + 28));
    EXPECT_EQ(answer[16], kGuard);

    // 5000 ms: no code, the library's timer of 5.010 s guards the exchange.
    forget();
    // The reply is delayed so that the timer can be seen while the exchange is still open.
    model().when({{kPipeTagReader, 0x21}, HciModel::Act::Delay, {}, 100, 1});
    std::atomic<bool> seenTimer{false};
    // The exchange blocks this thread, so another one waits for the flag to become -1 and samples
    // the timer id then; the join comes before the result is read.
    std::thread watch([&] {
        waitUntil([] { return pmv().transceiveTimerFlag.load() == -1; }, 2000);
        seenTimer = pmv().timerTransceive.load() != kTimerIdNone;
    });
    EXPECT_EQ(LIBTOP_transceiveData(1, &send, &receive, 5000), kLibOk);
    watch.join();
    EXPECT_TRUE(seenTimer.load());
    EXPECT_EQ(pmv().transceiveTimerFlag.load(), 0);
    all = sent();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], Bytes({kPipeTagReader, 0x21, 0x00, 0x30, 0x03}));

    // The controller's no-answer result is the call's timeout.
    tag.setPresent(false);
    EXPECT_EQ(LIBTOP_transceiveData(1, &send, &receive, 20), kLibNoResult);
    // A tag that does not answer leaves the activation in place, unlike the library's own timeout
    // in the next test.
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateActivated);
}

TEST_F(ExchangeTest, LibraryTimeoutStopsTheReader) {
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, {0x03, 0x00, 0xFE});
    activateTag(tag, type2Tlvs());
    // With the reply withheld, only the library's timer can end the exchange. The caller gets the
    // same kLibNoResult as for a silent tag, but the reader is stopped with 0x62 and the state
    // falls to idle.
    model().when({{kPipeTagReader, 0x21}, HciModel::Act::Withhold, {}, 0, 1});
    uint8_t cmd[2] = {0x30, 0x03};
    uint8_t answer[kTransceiveReceiveSize];
    TransceiveBuffer send{cmd, 2};
    TransceiveBuffer receive{answer, 0};
    EXPECT_EQ(LIBTOP_transceiveData(1, &send, &receive, 4950), kLibNoResult);
    bool stopped = false;
    for (const Bytes &p : sent()) stopped = stopped || p == Bytes({kPipeTagReader, 0x62});
    EXPECT_TRUE(stopped);
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateIdle);
}

TEST_F(ExchangeTest, Type2PresenceWalksTheCascade) {
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, {0x03, 0x00, 0xFE});
    activateTag(tag, type2Tlvs());
    driver().setLevel(kVnfcNodeRfs, 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(LIBTOP_presenceCheck(), -1);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    // Only a lower bound is checked, as a slow host can stretch the time but not shorten it.
    EXPECT_GE(ms, 551);
    // HLTA, WUPA, then one SELECT per cascade level. The first carries the cascade tag 0x88 and
    // three UID bytes, the second the other four. Each ends in the XOR of the four bytes before
    // it: 88^04^A2^24 = 0A and C2^2D^1E^80 = 71.
    EXPECT_EQ(propFrames(), std::vector<Bytes>({{0x50, 0x00},
                                                {0x52},
                                                {0x93, 0x70, 0x88, 0x04, 0xA2, 0x24, 0x0A},
                                                {0x95, 0x70, 0xC2, 0x2D, 0x1E, 0x80, 0x71}}));
    // The WUPA goes out as a 7-bit short frame.
    bool shortFrame = false;
    // propFrames() cuts off the header with the bit count, so the whole message is examined here:
    // byte 7 is 6 for the 7-bit frame and byte 8 is the command.
    for (const Bytes &p : sent())
        shortFrame =
            shortFrame || (p.size() == 9 && p[1] == kOptBitData && p[7] == 6 && p[8] == 0x52);
    EXPECT_TRUE(shortFrame);

    tag.setPresent(false);
    forget();
    EXPECT_EQ(LIBTOP_presenceCheck(), 0);
    // Only two frames go out: with no answer to the wake-up there is nothing to select.
    EXPECT_EQ(propFrames().size(), 2u);
}

TEST_F(ExchangeTest, Type4PresenceAnswersWithTheOtherBlockNumber) {
    Type4Tag tag(Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x100), TagBytes(0x100, 0), {});
    activateTag(tag, type4aTlvs());
    driver().setLevel(kVnfcNodeRfs, 1);
    // The block number is the low bit of the R(NAK): 1 sends 0xB3 and 0 sends 0xB2. A card still
    // in step answers with an R(ACK) of the other number, so 0xB3 expects 0xA2.
    model().setPni(1);
    EXPECT_EQ(LIBTOP_presenceCheck(), -1);
    EXPECT_EQ(propFrames(), std::vector<Bytes>({{0xB3}}));
    // A card answering with the same block number is not the card we had.
    forget();
    // The number must be 0 here, because the fixed answer 0xA2 would be the right one to 0xB3.
    model().setPni(0);
    struct Wrong : TagModel {
        TagReply answer(const TagBytes &) override { return data({0xA2}); }
    } wrong;
    model().setTagModel(&wrong);
    EXPECT_EQ(LIBTOP_presenceCheck(), 0);
    EXPECT_EQ(propFrames(), std::vector<Bytes>({{0xB2}}));
}

TEST_F(ExchangeTest, PresenceWithTheFieldOffSendsNothing) {
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, {0x03, 0x00, 0xFE});
    activateTag(tag, type2Tlvs());
    // The tag model is still in place; the low level alone must make the check report absence.
    driver().setLevel(kVnfcNodeRfs, 0);
    EXPECT_EQ(LIBTOP_presenceCheck(), 0);
    EXPECT_TRUE(propFrames().empty());
}

TEST_F(ExchangeTest, CancelDuringAType4AExchange) {
    Type4Tag tag(Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x100), TagBytes(0x100, 0), {});
    activateTag(tag, type4aTlvs());
    // The controller acknowledges the frame but passes on no tag answer, so the exchange stays
    // open until it is cancelled.
    model().when({{kPipeOption, kOptRawData},
                  HciModel::Act::Replace,
                  {{kPipeOption, kOptRawData, 0x00}},
                  0,
                  1});
    uint8_t cmd[2] = {0xB2, 0x00};
    uint8_t answer[kTransceiveReceiveSize];
    TransceiveBuffer send{cmd, 1};
    TransceiveBuffer receive{answer, 0};
    std::thread call([&] { LIBTOP_transceiveData(1, &send, &receive, 3000); });
    ASSERT_TRUE(waitUntil([] { return pmv().waitResCode.load() == kCmdPropData; }, 2000));
    // The frame must be recorded before forget() runs; after that, an exit message in the
    // recording can only come from the cancel or the end of the call.
    ASSERT_TRUE(waitUntil([&] { return !propFrames().empty(); }, 2000));
    forget();
    EXPECT_EQ(LIBTOP_cancelTransceiveData(), kLibOk);
    // The thread uses the buffers of this function by reference, so it has to finish before they
    // go away.
    call.join();
    bool exitSent = false;
    for (const Bytes &p : sent())
        exitSent = exitSent || (p.size() >= 2 && p[0] == kPipeOption && p[1] == kOptExitProp);
    EXPECT_TRUE(exitSent);
    EXPECT_EQ(pmv().transceiveTimerFlag.load(), 0);
}

}  // namespace
}  // namespace tavi::test::nfc
