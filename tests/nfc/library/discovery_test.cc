// The discovery cycle, sense, activation and stop, played by the NFC service over the simulated
// front-end with a field model: what each step sends, in order, and what the client hears.
#include <gtest/gtest.h>

#include <random>

#include "nfc/controller/ahconv.h"
#include "nfc/library/procmgr_state.h"
#include "tests/nfc/library/library_env.h"

namespace tavi::test::nfc {
namespace {

// Plays whole discovery runs against a simulated controller and compares the packets sent, their
// timing and the callbacks the client receives. A test usually sets its poll file before start(),
// scripts the model's field or answers, calls discover(), waits for polls or a callback, and ends
// with LIBTOP_stopReaderAction(). forget() empties the list of sent packets, so what follows can
// be compared as a whole. At the end, a separate test races the process manager's timer words
// without any controller traffic.
testing::Environment *const g_link = testing::AddGlobalTestEnvironment(new LinkEnv);
// GoogleTest sets environments up in the order they were added and tears them down in reverse, so
// the link is there before the library and outlives it.
testing::Environment *const g_library = testing::AddGlobalTestEnvironment(new LibraryEnv);

using Field = HciModel::Field;
using Kind = HciModel::Field::Kind;

// This and the next two packets are the stop sequence, in the order they are sent. The tests
// compare them as one list, so a packet more or less fails as well.
const Bytes kSelRes40 = {kPipeTgt, kHciSetParam, 0x03, 0x40};
const Bytes kWaitSet07 = {kPipeTgtModeSet, kHciSetParam, 0x01, 0x07};
const Bytes kSpd5 = {kPipeOption, kOptTgtOptions, 0x05};
// Differs from kRfTypeA in one bit, 0x5F against 0x1F. The first is written before the sense
// steps, the second when an activated tag is stopped.
const Bytes kRfTypeASense = {kPipeProp, 0x21, 0x00, 0x20, 0x5F, 0x7F, 0xFF, 0xFF};
const Bytes kRfTypeA = {kPipeProp, 0x21, 0x00, 0x20, 0x1F, 0x7F, 0xFF, 0xFF};
const Bytes kTagEnd = {kPipeTagReader, 0x62};
// Adds waits and searches over the recorded traffic to the library fixture. Traffic can be read in
// two ways: find() looks at packets since the last forget(), framesOf() at the simulator's frames,
// which carry time stamps.
class DiscoveryTest : public LibraryTest {
  protected:
    bool waitPolls(size_t n, int timeoutMs = kGenerousWaitMs) {
        return waitUntil([&] { return testPolls().size() >= n; }, timeoutMs);
    }
    bool waitTag(int timeoutMs = kGenerousWaitMs) {
        // Asks for exactly one callback, so a second one arriving early makes the wait fail.
        return waitUntil([] { return client().count("tag") == 1; }, timeoutMs);
    }
    // Index of the first packet sent since forget() that starts with `prefix`, or -1.
    long find(const Bytes &prefix, size_t from = 0) {
        // One copy for the whole search, so packets sent meanwhile don't shift the indexes.
        const auto all = sent();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), all[i].begin()))
                return static_cast<long>(i);
        }
        return -1;
    }
    // The host frames that carried packets starting with `prefix`.
    std::vector<SimController::HostFrame> framesOf(const Bytes &prefix) {
        std::vector<SimController::HostFrame> out;
        for (const auto &f : sim().frames()) {
            if (f.packet.size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), f.packet.begin()))
                out.push_back(f);
        }
        return out;
    }
    // The next `times` test polls (0: every one) are answered with the error `result`.
    void failTestPolls(uint8_t result, int times) {
        // Rules set one after another are used up in turn: a rule for two polls followed by one
        // for a single poll covers three polls.
        model().when({Bytes{kPipeOption, kOptTestPoll},
                      HciModel::Act::Replace,
                      {Bytes{kPipeOption, kOptTestPoll, result, 0x00, 0x01}},
                      0,
                      times});
    }
    // Rounds down to whole milliseconds, so a gap of 4.9 ms counts as 4 and fails a limit of 5.
    static long msBetween(const SimController::HostFrame &a, const SimController::HostFrame &b) {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count());
    }
};

TEST_F(DiscoveryTest, EmptyFieldPollsEveryTechnologyAfterTheListenParameters) {
    start();
    // Counted before discover(), so that earlier test polls can be removed from the timing check
    // below.
    const size_t framesBefore = framesOf({kPipeOption, kOptTestPoll}).size();
    discover();
    // The state has already changed when discover() returns; the first poll need not have been
    // sent yet.
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateDiscovering);
    ASSERT_TRUE(waitPolls(8));
    const auto all = sent();
    // The first step sends SEL_RES (type A mode 1), the cycle's wait-set, then the client's SPD
    // time, before its test poll.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0], kSelRes40);
    EXPECT_EQ(all[1], Bytes({kPipeTgtModeSet, kHciSetParam, 0x01, 0x0E}));
    EXPECT_EQ(all[3], Bytes({kPipeOption, kOptTgtOptions, 0x06}));
    EXPECT_TRUE(isTestPoll(all[4]));
    EXPECT_EQ(all[4], Bytes({kPipeOption, kOptTestPoll, 0x00, 0x40, 0x01, 0x00, 0x00, 0x10, 0x01}));
    const std::vector<uint16_t> polls = testPolls();
    // The technology bits in the order of polling: type A, type B, F 424, F 212. Eight polls show
    // that the cycle repeats unchanged.
    const std::vector<uint16_t> order = {0x0040, 0x0400, 0x0002, 0x0004,
                                         0x0040, 0x0400, 0x0002, 0x0004};
    EXPECT_EQ(std::vector<uint16_t>(polls.begin(), polls.begin() + 8), order);
    // 5 ms between the polls of a cycle, 100 ms after its last one.
    auto frames = framesOf({kPipeOption, kOptTestPoll});
    frames.erase(frames.begin(), frames.begin() + static_cast<long>(framesBefore));
    // Four polls make one cycle, and the fifth is needed to measure the long listen after the
    // fourth.
    ASSERT_GE(frames.size(), 5u);
    for (size_t i = 0; i < 3; ++i) EXPECT_GE(msBetween(frames[i], frames[i + 1]), 5) << i;
    EXPECT_GE(msBetween(frames[3], frames[4]), 100);
    EXPECT_EQ(client().count("tag"), 0u);
}

TEST_F(DiscoveryTest, TypeAAloneChecksTheSimBeforeEverySecondListen) {
    // With type A alone each step ends in the long listen, the one the SIM check belongs to.
    pollFile("01");
    start();
    // Two failed SIM checks in a row send one SWP reactivation.
    model().when({Bytes{kPipeOption, kOptStatus},
                  HciModel::Act::Replace,
                  {Bytes{kPipeOption, kOptStatus, 0x01}},
                  0,
                  2});
    discover();
    ASSERT_TRUE(waitPolls(7, kGenerousWaitMs));
    // One letter for each poll and each check keeps the order readable, and a failure prints the
    // whole run.
    std::string shape;
    for (const Bytes &p : sent()) {
        if (isTestPoll(p)) shape += 'P';
        if (p.size() >= 2 && p[0] == kPipeOption && p[1] == kOptStatus) shape += 'S';
    }
    // Every second long listen starts with a SIM check (the count runs on from earlier cycles).
    EXPECT_NE(shape.find("SPPSPPS"), std::string::npos) << shape;
    size_t swio = 0;
    const auto all = sent();
    // Stops one short of the end, since each round looks at the packet that follows.
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        // After the second failed check, one request that is neither a poll nor a check.
        if (all[i].size() >= 2 && all[i][0] == kPipeOption && all[i][1] == kOptStatus &&
            !isTestPoll(all[i + 1]) &&
            !(all[i + 1].size() >= 2 && all[i + 1][0] == kPipeOption &&
              all[i + 1][1] == kOptStatus))
            ++swio;
    }
    // Two failures lead to one reactivation, so the first failed check alone must not send it.
    EXPECT_EQ(swio, 1u);
}

TEST_F(DiscoveryTest, Type2TagIsSensedActivatedAndReported) {
    start();
    model().setField(tagField(0x0040, type2Tlvs()));
    discover();
    ASSERT_TRUE(waitTag());
    const long poll = find({kPipeOption, kOptTestPoll});
    ASSERT_GE(poll, 0);
    const auto all = sent();
    // The three packets after the poll are compared next, so they must exist.
    ASSERT_GE(all.size(), static_cast<size_t>(poll) + 4);
    // The RF entry has to go out before the sense steps that rely on it. The initiator sense then
    // offers 0x0D, or 13, general bytes: the three of the LLCP magic 46 66 6D, then the fields for
    // version, WKS and LTO, with 3, 4 and 3 bytes.
    EXPECT_EQ(all[static_cast<size_t>(poll) + 1], kRfTypeASense);
    // The initiator sense at 106 kbit/s carries the LLCP general bytes of the start's
    // parameters (LTO 0x64, WKS 0x0013).
    EXPECT_EQ(all[static_cast<size_t>(poll) + 2],
              Bytes({kPipeItr, 0x61, 0x81, 0x01, 0x01, 0x35, 0x0D, 0x46, 0x66, 0x6D, 0x01, 0x01,
                     0x11,     0x03, 0x02, 0x00, 0x13, 0x04, 0x01, 0x64, 0x82, 0x01, 0x03}));
    EXPECT_EQ(all[static_cast<size_t>(poll) + 3],
              Bytes({kPipeTagReader, 0x61, 0x81, 0x01, 0x0B, 0x82, 0x01, 0x03}));
    const auto itr = framesOf({kPipeItr, 0x61});
    const auto tag = framesOf({kPipeTagReader, 0x61});
    ASSERT_FALSE(itr.empty());
    ASSERT_FALSE(tag.empty());
    // The tag sense may follow no sooner than 40 ms after the initiator sense. The last frame of
    // each kind is the one from this run.
    EXPECT_GE(msBetween(itr.back(), tag.back()), 40);

    const auto calls = client().all();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "tag");
    // The callback runs on another thread than the test's, so a client can't count on being called
    // back inside its own call.
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    // The state is the one recorded during the callback: it must already be activated when the
    // client hears of the tag.
    EXPECT_EQ(calls[0].state, kProcMgrStateActivated);
    RecordingClient &c = client();
    // The record is read as raw bytes at fixed offsets, the way the client is given it.
    EXPECT_EQ(c.int32At(kDtiResult), 0);
    EXPECT_EQ(c.int32At(kDtiClass), kTagClassType2);
    EXPECT_EQ(c.int32At(kDtiSubKind), kSubKindType12);
    EXPECT_EQ(c.tag.info.bytes[kDtiIdLength], 7);
    EXPECT_EQ(Bytes(c.tag.info.bytes + kDtiId, c.tag.info.bytes + kDtiId + 7), kType2Uid);
    EXPECT_EQ(c.tag.info.bytes[kDtiSak], 0x00);
    EXPECT_EQ(c.tag.info.bytes[kDtiAtqa], 0x00);
    EXPECT_EQ(c.tag.info.bytes[kDtiAtqa + 1], 0x44);
    // The bytes around the record must be unchanged, which shows that nothing was written outside
    // it.
    EXPECT_TRUE(c.guardIntact());
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateActivated);

    // Stopping an activated tag: the configured type A entry, the end of the reader, then the
    // stop sequence, and the state is idle.
    forget();
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    EXPECT_EQ(sent(), std::vector<Bytes>({kRfTypeA, kTagEnd, kSelRes40, kWaitSet07, kSpd5}));
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateIdle);
    EXPECT_EQ(LIBTOP_isNfcCheckBoxOn(), 0);
}

TEST_F(DiscoveryTest, TagTypesFillTheirRecords) {
    const Bytes hist(20, 0x3C);
    // The answers are runs of tag, length and value. Here 0x82 holds the target type 4, 0x32 the
    // four UID bytes, 0x33 the SAK and 0x35 the 20 historical bytes, which are appended next.
    Bytes type4a = {0x82, 0x01, 0x04, 0x32, 0x04, 1,    2,    3,    4,
                    0x33, 0x01, 0x20, 0x34, 0x02, 0x04, 0x00, 0x35, 20};
    type4a.insert(type4a.end(), hist.begin(), hist.end());
    type4a.insert(type4a.end(), {0x36, 0x01, 0x00, 0x51, 0x01, 0x00, 0x89, 0x01, 0x00});
    // Type B uses other tags for the same purposes: 0x43 for the identifier and 0x41 for the 20
    // bytes of the further answer.
    Bytes type4b = {0x82, 0x01, 0x05, 0x43, 0x04, 9, 8, 7, 6, 0x44, 0x04, 5, 4, 3, 2, 0x41, 20};
    type4b.insert(type4b.end(), hist.begin(), hist.end());
    type4b.insert(type4b.end(), {0x46, 0x01, 0x00, 0x48, 0x03, 0x81, 0x82, 0x83, 0x51, 0x01, 0x00,
                                 0x89, 0x01, 0x00});
    const Bytes idm = {0x01, 0x2E, 3, 4, 5, 6, 7, 8};
    const Bytes pmm = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    // The two type 3 answers differ in the target type alone: 2 for 212, 3 for 424.
    const auto type3 = [&](uint8_t t) {
        Bytes b = {0x82, 0x01, t, 0x21, 0x02, 0x12, 0xFC, 0x22, 0x08};
        b.insert(b.end(), idm.begin(), idm.end());
        b.insert(b.end(), {0x23, 0x08});
        b.insert(b.end(), pmm.begin(), pmm.end());
        b.insert(b.end(), {0x89, 0x01, 0x00});
        return b;
    };
    // The head starts with the length of the identifier, followed by its bytes. varLength 0 means
    // the record has no variable part to compare.
    struct Case {
        const char *name;
        uint16_t technology;
        Bytes tlvs;
        int32_t cls, sub;
        Bytes head;  // bytes from offset 12
        size_t varOffset;
        size_t varLength;
    } cases[] = {
        {"type 1",
         0x0040,
         {0x82, 0x01, 0x00, 0x32, 0x04, 1,    2,    3,    4,    0x34,
          0x02, 0x0C, 0x00, 0x37, 0x02, 0x11, 0x48, 0x89, 0x01, 0x00},
         kTagClassType1,
         kSubKindType12,
         {4, 1, 2, 3, 4},
         0,
         0},
        {"type 3 at 212",
         0x0004,
         type3(2),
         kTagClassType3,
         kSubKindType3,
         {8, 1, 0x2E, 3, 4, 5, 6, 7, 8},
         0,
         0},
        {"type 3 at 424",
         0x0002,
         type3(3),
         kTagClassType3,
         kSubKindType3,
         {8, 1, 0x2E, 3, 4, 5, 6, 7, 8},
         0,
         0},
        {"type 4A with historical bytes",
         0x0040,
         type4a,
         kTagClassType4,
         kSubKindType4A,
         {4, 1, 2, 3, 4},
         kDtiHist,
         20},
        {"type 4B with a further answer",
         0x0400,
         type4b,
         kTagClassType4,
         kSubKindType4B,
         {4, 9, 8, 7, 6},
         kDtiAttrib,
         20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round runs the library from initialisation to stop, with a freshly filled record,
        // so bytes of the previous tag can't pass for this one's.
        client().reset();
        ASSERT_EQ(LIBTOP_initNfcLib(clientAbnormalReset, clientCenCtrl, clientAfterRecovery), 0);
        model().setField(tagField(c.technology, c.tlvs));
        start();
        discover();
        ASSERT_TRUE(waitTag(4000));
        RecordingClient &r = client();
        const uint8_t *d = r.tag.info.bytes;
        EXPECT_EQ(r.int32At(kDtiResult), 0);
        EXPECT_EQ(r.int32At(kDtiClass), c.cls);
        EXPECT_EQ(r.int32At(kDtiSubKind), c.sub);
        EXPECT_EQ(Bytes(d + kDtiIdLength, d + kDtiIdLength + c.head.size()), c.head);
        // One area of the record is used differently by kind: from kDtiSak on, type 3 has the
        // eight PMM bytes, type 4A the SAK and type 4B four bytes of its answer.
        if (c.cls == kTagClassType3) {
            EXPECT_EQ(Bytes(d + kDtiSak, d + kDtiSak + 8), pmm);
            EXPECT_EQ(d[kDtiSystemCode], 0x12);
            EXPECT_EQ(d[kDtiSystemCode + 1], 0xFC);
        }
        if (c.sub == kSubKindType4A) {
            EXPECT_EQ(d[kDtiSak], 0x20);
            EXPECT_EQ(d[kDtiHistLength], 20);
        }
        if (c.sub == kSubKindType4B) {
            EXPECT_EQ(Bytes(d + kDtiSak, d + kDtiSak + 4), Bytes({5, 4, 3, 2}));
            EXPECT_EQ(Bytes(d + kDtiProtocolInfo, d + kDtiProtocolInfo + 3),
                      Bytes({0x81, 0x82, 0x83}));
            EXPECT_EQ(d[kDtiAttribLength], 20);
        }
        if (c.varLength != 0) {
            EXPECT_EQ(Bytes(d + c.varOffset, d + c.varOffset + c.varLength), hist);
            // The byte after the variable part still has the fill value 0xEE, so exactly 20 bytes
            // were copied and no terminator was added.
            EXPECT_EQ(d[c.varOffset + c.varLength], 0xEE);
        }
        EXPECT_TRUE(r.guardIntact());
        ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    }
}

// The completion is called directly with the largest lengths a byte can hold, which the simulated
// tags above don't reach.
TEST_F(DiscoveryTest, LongestFieldsFillTheRecordToItsEndAndNoFurther) {
    start();
    discover();
    ASSERT_TRUE(waitPolls(1));
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    struct Case {
        uint32_t type;
        size_t lengthAt, from;
    } cases[] = {{4, kDtiHistLength, kDtiHist}, {5, kDtiAttribLength, kDtiAttrib}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        client().reset();
        TagReaderDiscoverParam p{};
        p.targetType = c.type;
        // A length the sender claims must not be used for the copy as it stands: 200 is cut to 10
        // before it reaches the record.
        p.v.a.uidLength = 200;  // more than a UID holds: 10 are taken
        p.v.a.atsLength = 255;
        std::memset(p.v.a.ats, 0x3C, sizeof p.v.a.ats);
        if (c.type == 5) {
            p.v.b.attribLength = 255;
            std::memset(p.v.b.attrib, 0x3C, sizeof p.v.b.attrib);
        }
        LIBTOP_notifyFinish_startDiscover_tagRw(0, &p);
        const uint8_t *d = client().tag.info.bytes;
        EXPECT_EQ(d[c.lengthAt], 255);
        EXPECT_EQ(Bytes(d + c.from, d + c.from + 255), Bytes(255, 0x3C));
        if (c.type == 4) {
            EXPECT_EQ(d[kDtiIdLength], 10);
        }
        // With 255 bytes in the variable part, this check is the one that notices a copy running
        // past the record.
        EXPECT_TRUE(client().guardIntact());
    }
}

// Three results are kept apart: a failure writes its code and makes no callback, while a success
// without usable data still makes the callback but leaves the class at its fill value.
TEST_F(DiscoveryTest, CompletionsWithoutARecordOrWithAnUnknownType) {
    start();
    discover();
    ASSERT_TRUE(waitPolls(1));
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    client().reset();
    // A failed discovery writes its result and calls nothing.
    LIBTOP_notifyFinish_startDiscover_tagRw(3, nullptr);
    EXPECT_EQ(client().int32At(kDtiResult), 3);
    EXPECT_EQ(client().count("tag"), 0u);
    // No record, or a type the client has no layout for: only the result.
    TagReaderDiscoverParam unknown{};
    unknown.targetType = 9;
    for (const TagReaderDiscoverParam *p :
         {static_cast<const TagReaderDiscoverParam *>(nullptr),
          static_cast<const TagReaderDiscoverParam *>(&unknown)}) {
        client().reset();
        LIBTOP_notifyFinish_startDiscover_tagRw(0, p);
        EXPECT_EQ(client().int32At(kDtiResult), 0);
        // 0xEE is the fill of the record, so the class was never written and the client can't
        // mistake it for a known tag.
        EXPECT_EQ(client().tag.info.bytes[kDtiClass], 0xEE);
        EXPECT_EQ(client().count("tag"), 1u);
    }
}

TEST_F(DiscoveryTest, InitiatorFindsATargetAndATargetIsActivated) {
    pollFile("01");  // long listens: the activation below comes while the phone listens
    start();
    model().setField(nfcipTargetField());
    discover();
    ASSERT_TRUE(waitUntil([] { return client().count("p2p") == 1; }, kGenerousWaitMs));
    EXPECT_EQ(client().all()[0].state, kProcMgrStateActivated);
    // Role and mode 1 stand for the phone as initiator; the second half expects 0, the phone as
    // target.
    EXPECT_EQ(client().role, 1);
    int32_t mode = 0;
    LIBTOP_getLlcpMode(&mode);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(LIBTOP_getLlcpRemoteMode(), 1);
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);

    // The phone as target: an initiator's field activates it (no general bytes).
    model().setField({});
    client().reset();
    forget();
    discover();
    ASSERT_TRUE(waitPolls(1));
    // Puts the event inside the 100 ms listen that follows the first poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    driver().setLevel(kVnfcNodeRfs, 1);
    Bytes act = {kPipeTgt, 0x61, 0x82, 0x01, 0x05, 0x32, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    controllerEvent(act);
    ASSERT_TRUE(waitUntil([] { return client().count("p2p") == 1; }, kGenerousWaitMs));
    // Being activated as a target has a state of its own, unlike the activated state of the first
    // half.
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateTarget);
    EXPECT_EQ(client().role, 0);
    LIBTOP_getLlcpMode(&mode);
    EXPECT_EQ(mode, 0);
    // Clearing sets the current mode to 255, no mode, while the mode before it can still be read
    // as 0.
    LIBTOP_clearLlcpMode();
    LIBTOP_getLlcpMode(&mode);
    EXPECT_EQ(mode, 255);
    LIBTOP_getPreLlcpMode(&mode);
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    EXPECT_EQ(LIBTOP_isNfcCheckBoxOn(), 0);
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateIdle);

    // With the NFC switch off, an activation changes nothing.
    client().reset();
    const int before = PROCMGR_getProcMgrState();
    controllerEvent(act);
    // There is no signal for an event that is ignored, so the test allows 50 ms for a wrong
    // callback to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(client().count("p2p"), 0u);
    EXPECT_EQ(PROCMGR_getProcMgrState(), before);
    driver().setLevel(kVnfcNodeRfs, 0);
}

TEST_F(DiscoveryTest, StopWhileTheListenTimerRunsRunsTheStopSequence) {
    pollFile("01");
    start();
    discover();
    ASSERT_TRUE(waitPolls(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // inside the 100 ms listen
    forget();
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    // No tag was activated, so neither the RF entry nor the end of the reader comes before the
    // three packets.
    EXPECT_EQ(sent(), std::vector<Bytes>({kSelRes40, kWaitSet07, kSpd5}));
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateIdle);
    // Longer than the 100 ms listen: a timer that had survived the stop would have sent another
    // poll by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(sent().size(), 3u);  // the listen timer was stopped
}

// The stop succeeds with nothing to do, and the state stays initial instead of becoming idle.
TEST_F(DiscoveryTest, StopInTheInitialStateSendsNothing) {
    start();
    forget();
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateInitial);
}

TEST_F(DiscoveryTest, StopWithATestPollInFlightReturnsAtOnceAndHoldsTheNextStart) {
    pollFile("01");
    start();
    // Holds back the answer to one poll for 200 ms, so that the stop falls between the poll and
    // its answer.
    model().when({Bytes{kPipeOption, kOptTestPoll}, HciModel::Act::Delay, {}, 200, 1});
    discover();
    ASSERT_TRUE(waitPolls(1));
    const auto polls = framesOf({kPipeOption, kOptTestPoll});
    ASSERT_FALSE(polls.empty());
    // The answer leaves the model 200 ms after it took the poll; this thread may have woken late.
    const auto pollAt = polls.back().at;
    forget();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);
    // Below the 200 ms delay, so the stop can't have waited for the answer.
    EXPECT_LT(msSince(t0), 150);
    EXPECT_TRUE(sent().empty());
    // The answer sees the stop and runs the stop sequence; a new start waits for its end.
    discover();
    const auto all = sent();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(std::vector<Bytes>(all.begin(), all.begin() + 3),
              std::vector<Bytes>({kSelRes40, kWaitSet07, kSpd5}));
    EXPECT_GE(msSince(pollAt), 200);
}

TEST_F(DiscoveryTest, RecoveryWritesOnTheThirdAndNinthErrorAndC2IsNotCounted) {
    pollFile("03");  // type A and B: short listens between the polls
    start();
    // Polls 1 and 2 fail with errors 1 and 2, poll 3 gives C2, poll 4 is error 3 and brings the
    // first write. Polls 5 to 10 are errors 4 to 9 and bring the second. C2 neither adds to the
    // count nor resets it, or the writes would move.
    failTestPolls(0x03, 2);
    failTestPolls(0xC2, 1);  // a withheld poll's result: not an error of the controller
    failTestPolls(0x03, 7);
    discover();
    ASSERT_TRUE(waitPolls(12, kGenerousWaitMs));
    std::string shape;
    for (const Bytes &p : sent()) {
        if (isTestPoll(p)) shape += 'P';
        if (p.size() >= 6 && p[0] == kPipeOption && p[1] == kOptWriteAdr &&
            Bytes(p.begin() + 2, p.begin() + 6) == Bytes({0x02, 0x0E, 0x01, 0x00}))
            shape += 'W';
    }
    // Twelve polls and two writes make the 14 characters. Later polls succeed and are cut off,
    // since their number depends on timing.
    EXPECT_EQ(shape.substr(0, 14), "PPPPWPPPPPPWPP") << shape;
}

TEST_F(DiscoveryTest, ThirteenErrorsInARowEndTheProcess) {
    // The block runs in a child process, so the exit doesn't end the test program. The child must
    // leave with code 1 and print the message; the long sleep gives discovery time to get there,
    // and reaching its end would fail the test.
    EXPECT_EXIT(
        {
            start();
            failTestPolls(0x09, 0);
            discover();
            std::this_thread::sleep_for(std::chrono::seconds(10));
        },
        testing::ExitedWithCode(1), "resCode invalid continue 12 times");
}

TEST_F(DiscoveryTest, TypeFCardIsSensedOnlyWhenItAnswersAgainAfterTheLongListen) {
    const Bytes f = {0x82, 0x01, 0x02, 0x21, 0x02, 0x12, 0xFC, 0x22, 0x08, 1,
                     2,    3,    4,    5,    6,    7,    8,    0x23, 0x08, 0,
                     0,    0,    0,    0,    0,    0,    0,    0x89, 0x01, 0x00};
    start();
    // The last argument limits how often the card answers: once here, without limit as -1 below.
    model().setField(tagField(0x0002, f, 1));
    discover();
    ASSERT_TRUE(waitPolls(12, kGenerousWaitMs));
    EXPECT_EQ(client().count("tag"), 0u);
    // One answer must not lead even to a sense request, let alone to a callback. Twelve polls are
    // three cycles, enough for the card to be asked again.
    EXPECT_EQ(find({kPipeTagReader, 0x61}), -1);
    ASSERT_EQ(LIBTOP_stopReaderAction(), 0);

    model().setField(tagField(0x0002, f, -1));
    discover();
    ASSERT_TRUE(waitTag(4000));
    EXPECT_EQ(client().int32At(kDtiClass), kTagClassType3);
}

TEST_F(DiscoveryTest, AWithheldTestPollCallsTheCenCallbackOnceAndDiscoveryGoesOn) {
    pollFile("01");
    start();
    model().when({Bytes{kPipeOption, kOptTestPoll}, HciModel::Act::Withhold, {}, 0, 1});
    discover();
    ASSERT_TRUE(waitUntil([] { return client().count("cenCtrl") == 1; }, kGenerousWaitMs));
    // Counted after the callback, so the two further polls asked for next prove that discovery
    // went on after it.
    const size_t polls = testPolls().size();
    ASSERT_TRUE(waitPolls(polls + 2, kGenerousWaitMs));
    // Checked again after those polls, since a repeated callback could come late.
    EXPECT_EQ(client().count("cenCtrl"), 1u);
}

}  // namespace
}  // namespace tavi::test::nfc

namespace tavi::test::nfc {
namespace {

// The process manager's timer words, raced: an answer takes the timer (exchange with none) at a
// random point around the moment its expiry claims it, and of the two exactly one acts.
std::atomic<TimerId> g_raceTimer{kTimerIdNone};
// Counts the expiries that won, which with the answers must make one completion a round.
std::atomic<int> g_raceExpiries{0};

// pmExpired() is true only for the side that still finds its id in the timer word. An expiry whose
// timer was already taken gets false and leaves the count alone.
void raceExpired(TimerId id) {
    if (pmExpired(g_raceTimer, id, "raceExpired")) ++g_raceExpiries;
}

TEST(TimerRaceTest, AnAnswerRacingItsTimersExpiryGivesOneCompletion) {
    // A fixed seed gives the same sequence of delays in each run; the outcome of a round still
    // depends on the scheduler.
    std::mt19937 random(43);
    std::uniform_int_distribution<int> around(1000, 5000);  // µs after a 2 ms timer's start
    int answers = 0;
    int expiries = 0;
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        g_raceExpiries = 0;
        // 2000000 ns is 2 ms, so answers drawn from 1 to 5 ms fall on both sides of the expiry.
        pmStartTimer(g_raceTimer, 0, 2000000, raceExpired, "raceTimer");
        const auto at =
            std::chrono::steady_clock::now() + std::chrono::microseconds(around(random));
        // Spins instead of sleeping, because a sleep can overrun by more than the narrow window in
        // which the two sides meet.
        while (std::chrono::steady_clock::now() < at) {
        }
        // True if the answer took the id out of the word before the expiry claimed it.
        const bool answered = pmTakeTimer(g_raceTimer);
        // An expiry that lost stays silent; one that won has run or is running.
        if (!answered) {
            ASSERT_TRUE(waitUntil([] { return g_raceExpiries.load() == 1; }, kGenerousWaitMs));
        }
        // Leaves time for an expiry that lost to act by mistake, which would make the sum below 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(static_cast<int>(answered) + g_raceExpiries.load(), 1);
        // Whichever side won has put the word back to none, so the next round starts from the same
        // state.
        EXPECT_EQ(g_raceTimer.load(), kTimerIdNone);
        answers += answered;
        expiries += g_raceExpiries.load();
    }
    // Both sides won some rounds, so the race was run both ways.
    EXPECT_GT(answers, 0);
    // If one side had won all the rounds, the sum of 1 would say nothing about the race, so both
    // totals must be above zero.
    EXPECT_GT(expiries, 0);
}

}  // namespace
}  // namespace tavi::test::nfc
