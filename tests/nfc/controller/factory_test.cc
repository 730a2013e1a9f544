// The factory tests over a scripted thru mode: every packet the test sends is recorded and
// answered at once with the next scripted answer, through the test's own receive callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "nfc/controller/vnfc_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// State shared by the three LIBTOP_ doubles below and the tests: a test presets answers and
// results, and the doubles record what was called. Assigning a fresh Thru{} clears it all. Nothing
// here is locked, so a test with a second thread watches g_sentCount and reads the rest only after
// the join.
struct Thru {
    void (*callback)(int32_t, uint8_t *) = nullptr;
    std::vector<Bytes> sent;
    std::deque<Bytes> answers;
    // Zero is success; any other value is returned as it stands by the matching call.
    int enterResult = 0, sendResult = 0, exitResult = 0;
    int entered = 0, exited = 0;
};
Thru g_thru;
// Kept outside Thru because an atomic member would delete the assignment that the Thru{} resets
// rely on.
std::atomic<int> g_sentCount{0};

}  // namespace

extern "C" int LIBTOP_enterThruMode(void (*callback)(int32_t, uint8_t *)) {
    g_thru.entered++;
    // The attempt is counted even when it fails, but a refused entry leaves no callback behind.
    if (g_thru.enterResult == 0) g_thru.callback = callback;
    return g_thru.enterResult;
}

extern "C" int LIBTOP_sendThruData(int32_t size, const uint8_t *bytes) {
    // A scripted failure returns before the packet is recorded, so sent, g_sentCount and the
    // answers stay untouched.
    if (g_thru.sendResult != 0) return g_thru.sendResult;
    g_thru.sent.emplace_back(bytes, bytes + size);
    g_sentCount++;
    if (!g_thru.answers.empty()) {
        // The answer is taken off the queue before it is delivered, so a send made from inside the
        // callback would get the next one. Delivery happens within the sender's own call; with an
        // empty queue nothing is delivered and the sender is left waiting.
        Bytes answer = g_thru.answers.front();
        g_thru.answers.pop_front();
        g_thru.callback(static_cast<int32_t>(answer.size()), answer.data());
    }
    return 0;
}

extern "C" int LIBTOP_exitThruMode(void) {
    g_thru.exited++;
    g_thru.callback = nullptr;
    return g_thru.exitResult;
}

namespace {

class Factory : public ::testing::Test {
  protected:
    void SetUp() override {
        g_thru = Thru{};
        g_sentCount = 0;
    }
    // Replaces whatever is still queued rather than adding to it.
    void script(std::initializer_list<Bytes> answers) { g_thru.answers = answers; }
};

TEST_F(Factory, RegisterReadSendsTheAddressAndTakesTheValue) {
    // After the pipe, the instruction and a zero status byte come four value bytes, highest first:
    // 12 34 56 78 reads as 0x12345678. The address travels in the same order, so 0x020E020C goes
    // out as 02 0E 02 0C.
    script({{0x82, 0x4A, 0x00, 0x12, 0x34, 0x56, 0x78}});
    uint32_t value = 0;
    EXPECT_EQ(VNFCTEST_getRegValue(0x020E020C, &value), 0);
    EXPECT_EQ(value, 0x12345678u);
    ASSERT_EQ(g_thru.sent.size(), 1u);
    EXPECT_EQ(g_thru.sent[0], (Bytes{0x82, 0x4A, 0x02, 0x0E, 0x02, 0x0C}));
    EXPECT_EQ(g_thru.entered, 1);
    EXPECT_EQ(g_thru.exited, 1);
}

TEST_F(Factory, BadAnswersAndFailuresGiveMinusOne) {
    struct Case {
        const char *what;
        Bytes answer;
    };
    const Case cases[] = {
        {"non-zero status byte", {0x82, 0x4A, 0x01}},
        {"other pipe", {0x81, 0x4A, 0x00, 1, 2, 3, 4}},
        {"other instruction", {0x82, 0x4B, 0x00, 1, 2, 3, 4}},
        {"too short for a value", {0x82, 0x4A, 0x00, 1}},
        {"too short for a response", {0x82}},
    };
    for (const Case &c : cases) {
        g_thru = Thru{};
        script({c.answer});
        // A recognisable preset, to show that a failed read leaves the caller's variable alone.
        uint32_t value = 0xEEEEEEEE;
        EXPECT_EQ(VNFCTEST_getRegValue(1, &value), -1) << c.what;
        EXPECT_EQ(value, 0xEEEEEEEEu) << c.what;
        EXPECT_EQ(g_thru.exited, 1) << c.what;
    }
    EXPECT_EQ(VNFCTEST_getRegValue(1, nullptr), -1);
    g_thru = Thru{};
    g_thru.enterResult = 5;
    EXPECT_EQ(VNFCTEST_setRegValue(1, 2), -1);
    // An entry that failed leaves nothing to exit, whereas a failed send below happens inside thru
    // mode and must still be followed by one exit.
    EXPECT_EQ(g_thru.exited, 0);
    g_thru = Thru{};
    g_thru.sendResult = 5;
    EXPECT_EQ(VNFCTEST_setRegValue(1, 2), -1);
    EXPECT_EQ(g_thru.exited, 1);
    g_thru = Thru{};
    g_thru.exitResult = 5;
    // The answer is a good one, so the exit result is the only thing that can fail this write.
    script({{0x82, 0x4B, 0x00}});
    EXPECT_EQ(VNFCTEST_setRegValue(1, 2), -1);  // a failed exit fails the test
}

TEST_F(Factory, RegisterWriteSendsAddressAndValue) {
    script({{0x82, 0x4B, 0x00}});
    EXPECT_EQ(VNFCTEST_setRegValue(0x01020304, 0xA0B0C0D0), 0);
    EXPECT_EQ(g_thru.sent[0], (Bytes{0x82, 0x4B, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}));
}

// In a status answer, counting from 0, byte 4 is the main state and byte 6 the sub state; in a
// register answer byte 3 is the size and byte 4 the value. Main 2 with sub 0 asks again, and main
// 0x10 with sub 3 goes on to the registers. There only size 1 with value 2 counts as ready: type A
// answering size 2, value 2 is passed over for type B, and B answering value 3 then gives 3.
TEST_F(Factory, SwpSelfTestStages) {
    const Bytes status{0x82, 0x09, 0x03};
    const Bytes regA{0x82, 0x09, 0x02, 0x25, 0x01};
    const Bytes regB{0x82, 0x09, 0x02, 0x26, 0x01};
    struct Case {
        const char *what;
        std::vector<Bytes> answers;
        int result;
        std::vector<Bytes> sent;
    };
    const Case cases[] = {
        {"main 2 sub 0 repeats the status request, then main 1",
         {{0x82, 0x09, 0, 0, 2, 0, 0}, {0x82, 0x09, 0, 0, 2, 0, 0}, {0x82, 0x09, 0, 0, 1, 0, 0}},
         1,
         {status, status, status}},
        {"main 0x10 sub 3, then type A size 1 value 2",
         {{0x82, 0x09, 0, 0, 0x10, 0, 3}, {0x82, 0x09, 0, 1, 2}},
         0,
         {status, regA}},
        {"type A not ready, type B ready",
         {{0x82, 0x09, 0, 0, 0x10, 0, 3}, {0x82, 0x09, 0, 1, 1}, {0x82, 0x09, 0, 1, 2}},
         0,
         {status, regA, regB}},
        {"type B not ready",
         {{0x82, 0x09, 0, 0, 0x10, 0, 3}, {0x82, 0x09, 0, 2, 2}, {0x82, 0x09, 0, 1, 3}},
         3,
         {status, regA, regB}},
        {"main 2 with a sub state", {{0x82, 0x09, 0, 0, 2, 0, 1}}, 2, {status}},
        {"main 4", {{0x82, 0x09, 0, 0, 4, 0, 0}}, 2, {status}},
        {"unknown main state", {{0x82, 0x09, 0, 0, 7, 0, 0}}, -1, {status}},
        {"refused status request", {{0x82, 0x09, 1}}, -1, {status}},
    };
    for (const Case &c : cases) {
        g_thru = Thru{};
        // Each case scripts exactly as many answers as it expects packets, so one request too many
        // would find the queue empty and wait for the time limit.
        g_thru.answers.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(VNFCTEST_swpSelfTest(), c.result) << c.what;
        EXPECT_EQ(g_thru.sent, c.sent) << c.what;
    }
}

// A second test while one runs is refused; a packet with no test running is ignored.
TEST_F(Factory, OneTestAtATimeAndStrayPacketsAreIgnored) {
    // Well formed as a register read answer, so it can only be ignored because no test is waiting
    // for it.
    uint8_t stray[] = {0x82, 0x4A, 0x00, 1, 2, 3, 4};
    VNFCTEST_recvThruData(sizeof stray, stray);  // nothing runs: ignored

    // The first test's answer is held back until the second one was refused.
    int first = 99;
    // Nothing is scripted, so the runner stays waiting after its send and keeps the test slot
    // taken. The starting 99 is neither success nor failure.
    std::thread runner([&] { first = VNFCTEST_setRegValue(1, 1); });
    while (g_sentCount.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint32_t value = 0;
    EXPECT_EQ(VNFCTEST_getRegValue(2, &value), -1);
    EXPECT_EQ(VNFCTEST_swpSelfTest(), -1);
    // Fed in directly from this thread, which is what lets the runner finish. The single recorded
    // packet below shows that the refused calls sent nothing.
    uint8_t answer[] = {0x82, 0x4B, 0x00};
    VNFCTEST_recvThruData(sizeof answer, answer);
    runner.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(g_thru.sent.size(), 1u);
    VNFCTEST_recvThruData(sizeof stray, stray);  // after the end: ignored again
    VNFCTEST_startCWE();
    VNFCTEST_stopCWE();
}

// A test whose answer never comes gives up after its time limit: -1, thru mode left, and the
// status cleared, so that a late answer is ignored and the next test runs.
TEST_F(Factory, AnAnswerThatNeverComesGivesUpAndClearsTheTest) {
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t value = 0x5A5A5A5A;
    EXPECT_EQ(VNFCTEST_getRegValue(0x020E020C, &value), -1);
    // Not before the limit (10 s): the controller may be slow, never absent that soon.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9));
    EXPECT_EQ(value, 0x5A5A5A5Au);
    // One packet only: the request is not repeated while waiting.
    EXPECT_EQ(g_thru.sent.size(), 1u);
    EXPECT_EQ(g_thru.entered, 1);
    EXPECT_EQ(g_thru.exited, 1);

    uint8_t late[] = {0x82, 0x4A, 0x00, 0x12, 0x34, 0x56, 0x78};
    // The exit has already cleared the double's callback, so the late packet goes straight to the
    // receive function.
    VNFCTEST_recvThruData(sizeof late, late);  // after the give-up: ignored
    EXPECT_EQ(value, 0x5A5A5A5Au);

    script({{0x82, 0x4A, 0x00, 0x01, 0x02, 0x03, 0x04}});
    EXPECT_EQ(VNFCTEST_getRegValue(1, &value), 0);
    EXPECT_EQ(value, 0x01020304u);
    // The counters were not reset in between, so 2 means one entry and one exit for each of the
    // two reads.
    EXPECT_EQ(g_thru.entered, 2);
    EXPECT_EQ(g_thru.exited, 2);
}

}  // namespace
