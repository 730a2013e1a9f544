// The discovery timing activity alone: the order of the poll steps, their listens and listen
// parameters, the sense table and the cancel states, over tables of settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nfc/library/prop_activity.h"

namespace {

// Steps the discovery timing through its calls, with no controller and no clock, and compares the
// steps it returns. Settings go in through setPollSetting() and setListenSetting(), poll steps
// come out of requestNextPollListen(), and after a poll step requestNextActivation() gives the
// sense steps for its technology. The settings and the position in the cycle belong to the module,
// not to an object, so a test starts with init(). The flags of this record say which fields are
// offered: a field whose bit is clear is not taken over.
PollListenRecord listenRecord(uint8_t flags) {
    PollListenRecord r{};
    r.first = flags;
    r.pollGapListenTime[0] = 10;
    r.pollGapListenTime[1] = 10;
    r.pollGapListenTime[2] = 10;
    r.listenTime = 4;
    r.typeBWait = 1;
    r.autoPollOffListen = 7;
    return r;
}

// The part of a poll step that the tables compare; the remaining fields are checked directly where
// a test needs them.
struct Step {
    int32_t pollType;
    int32_t listenUnit;
    int listenTime;
    int32_t listenParam;
    int selRes;
};

// Asking for a step moves the module on, so calling this twice continues the cycle and doesn't
// repeat it.
std::vector<Step> steps(int n) {
    std::vector<Step> out;
    for (int i = 0; i < n; ++i) {
        NextPollListenParam p{};
        // A failed request is reported but the loop goes on, so the result still has n entries for
        // the callers to index.
        EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_requestNextPollListen(&p), kActivityOk);
        out.push_back({p.pollType, p.listenUnit, p.listenTime, p.listenParam, p.selRes});
    }
    return out;
}

class ActivityTest : public testing::Test {
  protected:
    // Brings back the default settings and the start of the cycle, whatever the previous test left
    // behind.
    void SetUp() override { ASSERT_EQ(NFCSPEC_PROP_ACTIVITY_init(), kActivityOk); }
};

TEST_F(ActivityTest, DefaultsPollEveryTechnologyWithAShortAndALongListen) {
    const auto s = steps(5);
    // The fifth step is type A again: the cycle has four steps and then wraps.
    const int32_t types[5] = {kPollTypeA, kPollTypeB, kPollTypeF424, kPollTypeF212, kPollTypeA};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i].pollType, types[i]) << i;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s[i].listenUnit, kListenUnitMs) << i;
        EXPECT_EQ(s[i].listenTime, 10) << i;
    }
    // The last step of the cycle carries the long listen: 4 units of 100 ms, against 10 ms after
    // the others.
    EXPECT_EQ(s[3].listenUnit, kListenUnit100Ms);
    EXPECT_EQ(s[3].listenTime, 4);
    EXPECT_EQ(s[0].listenParam, -1);  // the first step after init sends the listen parameters
    EXPECT_EQ(s[1].listenParam, 0);
    EXPECT_EQ(s[0].selRes, 0x20);
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_getAutoPollOffListenSelRes(), 0x40);
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_requestNextPollListen(nullptr), kActivityBadArgument);
}

TEST_F(ActivityTest, SelectionsAndTypeAModes) {
    // Valid times, given because the call offers them together with the selection; this test
    // doesn't check them.
    const int16_t times[4] = {1, 2, 3, 4};
    struct Case {
        const char *name;
        // Bit 0x01 selects type A, 0x02 type B, 0x04 F 424 and 0x08 F 212, so 0x0A is B and F 212.
        unsigned select;
        uint32_t typeAWait;
        std::vector<int32_t> types;
        // A single technology is also the last of its cycle, so type A alone has the long listen,
        // unit 1, in each step. With B and F 212 it falls to F 212 alone.
        std::vector<int32_t> units;
        std::vector<int> selRes;
        // -1 asks for the listen parameters to be sent, 0 does not. Mode 3 changes SEL_RES with
        // each step, 0x60, 0x20, 0x40 and round again, so it needs -1 each time. Modes 4 and 1
        // keep one value and need it in the first step only.
        std::vector<int32_t> listenParams;
    } cases[] = {
        {"type A alone, alternating modes",
         0x01,
         3,
         {0, 0, 0, 0},
         {1, 1, 1, 1},
         {0x60, 0x20, 0x40, 0x60},
         {-1, -1, -1, -1}},
        {"type A alone, mode 4", 0x01, 4, {0, 0}, {1, 1}, {0x20, 0x20}, {-1, 0}},
        {"B and F 212",
         0x0A,
         1,
         {1, 3, 1, 3},
         {0, 1, 0, 1},
         {0x40, 0x40, 0x40, 0x40},
         {-1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a case would go on in the cycle and with the settings of the one before,
        // and its first step would not show -1.
        NFCSPEC_PROP_ACTIVITY_init();
        NFCSPEC_PROP_ACTIVITY_setPollSetting(3, c.select, times);
        // Flag 0x04 offers the type A mode alone, so the record's other values don't reach the
        // module.
        PollListenRecord r = listenRecord(0x04);
        r.typeAWait = c.typeAWait;
        NFCSPEC_PROP_ACTIVITY_setListenSetting(r);
        const auto s = steps(static_cast<int>(c.types.size()));
        for (size_t i = 0; i < s.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s[i].pollType, c.types[i]);
            EXPECT_EQ(s[i].listenUnit, c.units[i]);
            EXPECT_EQ(s[i].selRes, c.selRes[i]);
            EXPECT_EQ(s[i].listenParam, c.listenParams[i]);
        }
    }
}

TEST_F(ActivityTest, InvalidSettingsAreDroppedAndTheRestKept) {
    const int16_t good[4] = {7, 8, 9, 10};
    const int16_t negative[4] = {7, -1, 9, 10};
    // The selection and the times are judged separately: 0x10 names no technology and is dropped,
    // while the times given with it are kept.
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_setPollSetting(3, 0x10, good), kActivityOk);
    NextPollListenParam p{};
    NFCSPEC_PROP_ACTIVITY_requestNextPollListen(&p);
    EXPECT_EQ(p.pollType, kPollTypeA);  // 0x10 dropped: all four still polled
    EXPECT_EQ(p.rfOnToPoll, 7);
    // The first argument 2 offers the times without the selection. The select value 0x01 must
    // therefore have no effect, and the next poll is type B, not type A again.
    NFCSPEC_PROP_ACTIVITY_setPollSetting(2, 0x01, negative);
    NFCSPEC_PROP_ACTIVITY_requestNextPollListen(&p);
    EXPECT_EQ(p.pollType, kPollTypeB);
    EXPECT_EQ(p.rfOnToPoll, 8);  // one negative time drops all four

    // Flags 0x06 offer the listen time and the type A mode. 20 is valid and 5 is not, so one
    // record is accepted in part.
    PollListenRecord r = listenRecord(0x06);
    r.typeAWait = 5;
    r.listenTime = 20;
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_setListenSetting(r), kActivityOk);
    // Each row breaks one field by the smallest step past its limit, such as 129 where 128 is
    // allowed, and sets the flag of that field alone. The call still returns kActivityOk, so a
    // caller isn't told that a value was dropped.
    struct Case {
        const char *name;
        uint8_t flags;
        void (*set)(PollListenRecord &);
    } invalid[] = {
        {"gap over 128", 0x01, [](PollListenRecord &x) { x.pollGapListenTime[1] = 129; }},
        {"listen over 128", 0x02, [](PollListenRecord &x) { x.listenTime = 129; }},
        {"type F mode 3", 0x08, [](PollListenRecord &x) { x.typeFWait = 3; }},
        {"type B mode 2", 0x10, [](PollListenRecord &x) { x.typeBWait = 2; }},
    };
    for (const Case &c : invalid) {
        SCOPED_TRACE(c.name);
        PollListenRecord bad = listenRecord(c.flags);
        c.set(bad);
        EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_setListenSetting(bad), kActivityOk);
    }
    PollListenRecord off = listenRecord(0x20);
    // The one byte 0xE9 feeds both getters: 0x09 as the parameter and 0x60 as SEL_RES.
    off.autoPollOffListen = 0xE9;
    NFCSPEC_PROP_ACTIVITY_setListenSetting(off);
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_getAutoPollOffListenParam(), 0x09);
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_getAutoPollOffListenSelRes(), 0x60);

    NFCSPEC_PROP_ACTIVITY_cancelDiscoverAction();
    NFCSPEC_PROP_ACTIVITY_restartDiscoverSetting();
    const int16_t all[4] = {0, 0, 0, 0};
    // With F 212 alone the next step is also the last of the cycle, so it shows the long listen
    // and with it the 20 set before the cancel and restart.
    NFCSPEC_PROP_ACTIVITY_setPollSetting(3, 0x08, all);
    NFCSPEC_PROP_ACTIVITY_requestNextPollListen(&p);
    EXPECT_EQ(p.listenUnit, kListenUnit100Ms);
    EXPECT_EQ(p.listenTime, 20);    // kept
    EXPECT_EQ(p.typeAWaitMode, 0);  // 5 dropped
    EXPECT_EQ(p.typeFWait, 0);
    EXPECT_EQ(p.typeBWait, 1);
}

TEST_F(ActivityTest, SenseStepsPerTechnologyAndCancelStates) {
    // One selection bit and the sense steps that must follow its poll. Type B has a tag sense
    // alone; type A and both F speeds first try the initiator sense.
    struct Case {
        unsigned select;
        std::vector<int32_t> senses;
    } cases[] = {
        {0x01, {kSenseItr106, kSenseTagA}},
        {0x02, {kSenseTagB}},
        {0x04, {kSenseItr424, kSenseTagF424}},
        {0x08, {kSenseItr212, kSenseTagF212}},
    };
    const int16_t times[4] = {0, 0, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.select);
        NFCSPEC_PROP_ACTIVITY_init();
        NFCSPEC_PROP_ACTIVITY_setPollSetting(3, c.select, times);
        NextPollListenParam p{};
        // The sense steps belong to the poll step given last, so one has to be requested first.
        ASSERT_EQ(NFCSPEC_PROP_ACTIVITY_requestNextPollListen(&p), kActivityOk);
        for (int32_t want : c.senses) {
            int32_t type = -1;
            ASSERT_EQ(NFCSPEC_PROP_ACTIVITY_requestNextActivation(&type), kActivityOk);
            EXPECT_EQ(type, want);
            // While the sense steps run, no poll step is given.
            EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_requestNextPollListen(&p), kActivityDisabled);
        }
        int32_t type = -1;
        // Once the list is used up, the answer is kActivityNoStep, not kActivityDisabled, which is
        // kept for a call made in the wrong state.
        EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_requestNextActivation(&type), kActivityNoStep);
    }
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_requestNextActivation(nullptr), kActivityBadArgument);
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_isCancelDiscoverAction(), 0);
    // An activation ends the steps without counting as a cancel: the cancel query stays 0 while
    // further sense requests are refused.
    NFCSPEC_PROP_ACTIVITY_notifyActivation();
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_isCancelDiscoverAction(), 0);
    int32_t type = 0;
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_requestNextActivation(&type), kActivityDisabled);
    NFCSPEC_PROP_ACTIVITY_cancelDiscoverAction();
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_isCancelDiscoverAction(), -1);
    // Takes the cancel back, which the query shows by going from -1 to 0.
    NFCSPEC_PROP_ACTIVITY_restartDiscoverSetting();
    EXPECT_EQ(NFCSPEC_PROP_ACTIVITY_isCancelDiscoverAction(), 0);
}

}  // namespace
