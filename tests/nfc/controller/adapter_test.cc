// The HCI layer and the adapter over the simulated front-end, with the test playing the process
// manager: the link opening byte for byte, the library's start, reader, timers, SIM, P2P,
// registers, raw frames, thru mode and recovery.
#include <atomic>
#include <climits>
#include <thread>

#include "tests/nfc/controller/adapter_env.h"
#include "tests/support/log_capture.h"

namespace {

using namespace tavi::test;
using namespace tavi::test::nfc;
using Act = HciModel::Act;

// Registering at namespace scope happens before main runs the tests, so the link exists when the
// first fixture asks for it. The framework owns the object and deletes it, so it must not be
// deleted here.
testing::Environment *const g_env = testing::AddGlobalTestEnvironment(new LinkEnv);

// Seven creates on the administration pipe, eight opens and two parameter writes make the
// seventeen. The order is part of the expectation, as the whole list is compared: the
// administration pipe is opened first, each create is followed by the open of the next pipe, and
// the two writes to 0x88 come after that pipe is open.
const std::vector<Bytes> kOpenLinkPackets = {
    {0x81, 0x03},
    {0x81, 0x10, 0x05, 0x00, 0x05},
    {0x83, 0x03},
    {0x81, 0x10, 0x17, 0x00, 0x15},
    {0x85, 0x03},
    {0x81, 0x10, 0x18, 0x00, 0x16},
    {0x86, 0x03},
    {0x81, 0x10, 0x19, 0x00, 0x22},
    {0x87, 0x03},
    {0x81, 0x10, 0x31, 0x00, 0x31},
    {0x88, 0x03},
    {0x88, 0x01, 0x01, 0x07},
    {0x88, 0x01, 0x02, 0x01},
    {0x81, 0x10, 0x32, 0x00, 0x32},
    {0x89, 0x03},
    {0x81, 0x10, 0x20, 0x00, 0x02},
    {0x8A, 0x03},
};

TEST_F(AdapterTest, LinkOpeningSendsSeventeenPacketsAndReportsReadyOnTheAssembler) {
    // Clearing the ready mark first makes the -1 checked further down the work of this opening and
    // not a leftover of an earlier test.
    HCIDC_clearReadyDriver();
    model().preCreated({0x15});
    ASSERT_EQ(AHCONV_startAhconv(), 0);
    ASSERT_TRUE(pm().waitCount(1, kGenerousWaitMs));
    EXPECT_EQ(sent(), kOpenLinkPackets);
    const auto msgs = pm().all();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].bytes, Bytes({0x71, 0x00}));
    EXPECT_FALSE(msgs[0].notify);
    // The message must come from another thread than the one that started the opening, so code
    // reacting to it does not run on the caller's thread.
    EXPECT_NE(msgs[0].thread, std::this_thread::get_id());
    EXPECT_EQ(AHCONV_checkReadyDriver(), -1);
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
    std::vector<uint32_t> requests;
    for (const auto &e : driver().events())
        if (e.kind == FakeVnfcDriver::EventKind::Request) requests.push_back(e.arg);
    // Exactly two requests reach the driver, in this order. An opening that took and gave back the
    // line for each packet would show a longer list.
    EXPECT_EQ(requests, std::vector<uint32_t>({0xFE00, 0xFE0C}));
}

// Both ways of failing must end alike: one message with 0x80 in place of 0x00, the ready mark
// still 0 and the line given back.
TEST_F(AdapterTest, FailedStepOrSilentAdministrationGivesExactlyOneFailure) {
    struct Case {
        const char *name;
        HciModel::Rule rule;
    } cases[] = {
        {"0x86 at a create", {{0x81, 0x10, 0x18}, Act::Replace, {{0x81, 0x86}}}},
        {"no answer to the administration open", {{0x81, 0x03}, Act::Withhold, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fixture round, with a new model and empty recordings, inside the
        // round the framework runs anyway. Without it the rule and the message of the first case
        // would still be there in the second.
        SetUp();
        HCIDC_clearReadyDriver();
        model().when(c.rule);
        ASSERT_EQ(AHCONV_startAhconv(), 0);
        ASSERT_TRUE(pm().waitCount(1, kGenerousWaitMs));
        // The pause gives a second failure message time to appear. Checking the count straight
        // after the first would miss a late duplicate, for example one from a timer that was not
        // stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto msgs = pm().all();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].bytes, Bytes({0x71, 0x80}));
        EXPECT_EQ(AHCONV_checkReadyDriver(), 0);
        EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
        TearDown();
    }
}

TEST_F(AdapterTest, EighteenFailedSendsAreSurvivedAndOversizeIsRefusedUncounted) {
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    // With the descriptor at -1 each send fails with 2. The real descriptor is kept so the line
    // can be used again afterwards.
    const int fd = g_VNFC_UART_fileDiscriptor.exchange(-1);
    // Eighteen is the most the counter survives; the next test shows that the nineteenth failure
    // ends the process.
    for (int i = 0; i < 18; ++i) EXPECT_EQ(HCIDC_Set_Event(0x81, 0x03, 0, nullptr), 2);
    g_VNFC_UART_fileDiscriptor.store(fd);
    // The command adds two header bytes, so this payload makes a packet of kHciSendMax + 1 bytes,
    // one too many. It is refused with 1, and the counter must stay at 18, since a nineteenth
    // count would end the process.
    const Bytes big(kHciSendMax - 1, 0x11);
    EXPECT_EQ(HCIDC_Set_Event(0x82, 0x33, static_cast<uint16_t>(big.size()), big.data()), 1);
    EXPECT_EQ(HCIDC_stateForTest().sendErrCount, 18);
    // One successful send takes the counter from 18 back to 0, so only failures in a row add up.
    EXPECT_EQ(HCIDC_Set_Event(0x81, 0x03, 0, nullptr), 0);
    EXPECT_EQ(HCIDC_stateForTest().sendErrCount, 0);
    // Its acknowledgement is read before the line is given back (which ends the wait for it).
    EXPECT_TRUE(waitUntil([] { return g_URT_readDataMng.ackState.load() == 0; }, kGenerousWaitMs));
    VNFC_local_endProc(kOccSetting);
    // Without an occupation the send is refused with 5 before it reaches the line.
    EXPECT_EQ(HCIDC_Set_Event(0x81, 0x03, 0, nullptr), 5);
    // The largest raw and bit frames the line carries, and one byte more.
    EXPECT_EQ(HCIDC_sendPropRawData(0x00, kHciRawFrameMax + 1, big.data()), 1);
    EXPECT_EQ(HCIDC_sendPropBitData(0x00, 0, 0, kHciBitFrameMax + 1, big.data()), 1);
    EXPECT_EQ(HCIDC_sendPropRawData(0x48, 255, big.data()), 1);
    // The refusal has to rest on the length alone: kHciSendMax + 1 is two bytes more than the
    // vector holds, so the data must not be read first.
    EXPECT_EQ(HCIDC_sendThruData(kHciSendMax + 1, big.data()), 1);
}

TEST_F(AdapterTest, NineteenFailedSendsInARowEndTheProcess) {
    // The statement runs in a child process, which leaves the link of the other tests intact. Exit
    // code 7 is reached only if the process survives, and it then fails the expectation of code 1.
    // The text is matched against the child's error output.
    EXPECT_EXIT(
        {
            if (VNFC_local_startProc(kOccSetting, 0) == kOccOk) {
                // The descriptor is not kept for later, as nothing in the child sends successfully
                // after this.
                g_VNFC_UART_fileDiscriptor.store(-1);
                for (int i = 0; i < 19; ++i) HCIDC_Set_Event(0x81, 0x03, 0, nullptr);
            }
            _exit(7);
        },
        testing::ExitedWithCode(1), "over VNFC_UART_SEND_ERR_LIMIT");
}

// The stop needs a single packet, and its answer both produces the message and frees the line.
TEST_F(AdapterTest, StopClearsAllPipesAndEndsWithCloseLink) {
    ASSERT_EQ(AHCONV_stopAhconv(), 0);
    ASSERT_TRUE(pm().waitCount(1));
    EXPECT_EQ(sent(), std::vector<Bytes>({{0x81, 0x14, 0xFF, 0xFF}}));
    EXPECT_EQ(lastMessage(), Bytes({0x78, 0x00}));
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
}

TEST_F(AdapterTest, LibraryStartRunsEachRequestAfterThePreviousAnswer) {
    const Bytes block(18, 0x5C);
    // The start value is none that the request is expected to give, so the later check for 0 also
    // proves that the follow-up ran.
    std::atomic<int> followUpRc{-9};
    std::thread::id followUpThread;
    // The hook runs while the version message is being delivered and issues the next request from
    // there. That works only if the adapter has finished with the previous request, its occupation
    // included, before it reports the answer.
    pm().followUp = [&](const PmMessage &m) {
        followUpThread = std::this_thread::get_id();
        if (m.bytes[0] == 0xC9) followUpRc = AHCONV_setRfSetting(18, block.data());
    };
    ASSERT_EQ(AHCONV_getClfVersion(), 0);
    ASSERT_TRUE(pm().waitCount(2));
    EXPECT_EQ(followUpRc.load(), 0);
    EXPECT_NE(followUpThread, std::this_thread::get_id());
    const auto msgs = pm().all();
    EXPECT_EQ(msgs[0].bytes, Bytes({0xC9, 0x00, 0x01, 0x02, 0x03, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(msgs[1].bytes, Bytes({0x75, 0x00}));
    Bytes adjust = {0x8A, 0x21};
    // The block travels unchanged behind two header bytes, which makes a packet of 20 bytes.
    adjust.insert(adjust.end(), block.begin(), block.end());
    EXPECT_EQ(sent(), std::vector<Bytes>({{0x82, 0x01}, adjust}));
    // The block must be exactly 18 bytes long; 17 is refused with 2.
    EXPECT_EQ(AHCONV_setRfSetting(17, block.data()), 2);
}

// The last byte of each packet is the third field of the parameter. In mode 1 the type bits choose
// the sense byte, and 0x0C and 0x04 differ only in the value behind 0x24, which is 0x04 or 0x02.
// In mode 0 the types 0x05 give no 0x23 and 0x24 fields at all.
TEST_F(AdapterTest, ReaderSenseBytesByTargetTypes) {
    struct Case {
        int32_t mode;
        uint8_t types;
        Bytes packet;
    } cases[] = {
        {1, 0x01, {0x85, 0x61, 0x81, 0x01, 0x0B, 0x82, 0x01, 0x03}},
        {1, 0x02, {0x85, 0x61, 0x81, 0x01, 0x10, 0x82, 0x01, 0x03}},
        {1,
         0x0C,
         {0x85, 0x61, 0x81, 0x01, 0x04, 0x23, 0x01, 0x01, 0x24, 0x01, 0x04, 0x82, 0x01, 0x03}},
        {1,
         0x04,
         {0x85, 0x61, 0x81, 0x01, 0x04, 0x23, 0x01, 0x01, 0x24, 0x01, 0x02, 0x82, 0x01, 0x03}},
        {0, 0x05, {0x85, 0x61, 0x81, 0x01, 0x04, 0x82, 0x01, 0x03}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.types));
        // The model's packet list grows over the cases, so each case looks only at what was added
        // since this point.
        const size_t from = model().hostPackets().size();
        const TagReaderSenseParam p{c.mode, c.types, 0x03};
        ASSERT_EQ(AHCONV_startTagReader(&p), 0);
        ASSERT_TRUE(pm().waitCount(pm().count() + 1));
        EXPECT_EQ(sent(from).at(0), c.packet);
        EXPECT_EQ(lastMessage(), Bytes({0x91, 0xFF, 0x01}));
        EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
    }
    // Modes 0 and 1 are accepted above; 2 is refused with 1 before anything is sent.
    const TagReaderSenseParam bad{2, 0x01, 0x03};
    EXPECT_EQ(AHCONV_startTagReader(&bad), 1);
    // A busy line: the process manager still gets its one answer, and nothing is sent.
    driver().setDefaultAnswer(0xFE02, -1);
    const size_t before = model().hostPackets().size();
    const TagReaderSenseParam a{1, 0x01, 0x03};
    EXPECT_EQ(AHCONV_startTagReader(&a), 0);
    EXPECT_EQ(lastMessage(), Bytes({0x91, 0xFF, 0x01}));
    EXPECT_EQ(model().hostPackets().size(), before);
}

// Sends a sense whose answer the model withholds, then hands `result` in as the controller's.
int senseWith(const Bytes &tlvs) {
    // The header is the same pair of bytes that opens a sense request. The packet is processed on
    // the calling thread, so the record and any forwarded message can be checked as soon as the
    // call returns.
    Bytes packet = {0x85, 0x61};
    packet.insert(packet.end(), tlvs.begin(), tlvs.end());
    return HCIDC_recvData_FromHCI(static_cast<uint16_t>(packet.size()), packet.data());
}

TEST_F(AdapterTest, SenseResultsFillTheRecordOrAreRejected) {
    // An empty forwarded list stands for a rejected result. A check may accompany a rejection as
    // well: the UID of five bytes must leave uidLength at 0, not at 5.
    struct Case {
        const char *name;
        Bytes tlvs;
        Bytes forwarded;  // empty: nothing forwarded
        std::function<void(const TagReaderDiscoverParam &)> check;
    } cases[] = {
        {"type 2 tag",
         {0x82, 0x01, 0x01, 0x32, 0x04, 1, 2, 3, 4, 0x33, 0x01, 0x08, 0x34, 0x02, 0x44, 0x00, 0x89,
          0x01, 0x07},
         {0x91, 0x01, 0x00},
         [](const TagReaderDiscoverParam &d) {
             // Traced through the bytes, 0x82 gives the type 1, 0x32 the four UID bytes, 0x33 the
             // SAK 0x08 and 0x89 the detection value 0x07. The two bytes behind 0x34 are read low
             // byte first, so 0x44 0x00 becomes 0x0044.
             EXPECT_EQ(d.targetType, 1u);
             EXPECT_EQ(d.v.a.uidLength, 4);
             EXPECT_EQ(Bytes(d.v.a.uid, d.v.a.uid + 4), Bytes({1, 2, 3, 4}));
             EXPECT_EQ(d.v.a.sak, 0x08);
             EXPECT_EQ(d.v.a.atqa, 0x0044);
             EXPECT_EQ(d.detection, 0x07);
             EXPECT_EQ(d.status, 0);
         }},
        {"nothing found", {0x82, 0x01, 0xFF, 0x81, 0x01, 0x01}, {0x91, 0xFF, 0x01}, nullptr},
        {"type 2 with a UID of five bytes",
         {0x82, 0x01, 0x01, 0x32, 0x05, 1,    2,    3,    4,    5,
          0x33, 0x01, 0x08, 0x34, 0x02, 0x44, 0x00, 0x89, 0x01, 0x07},
         {},
         [](const TagReaderDiscoverParam &d) { EXPECT_EQ(d.v.a.uidLength, 0); }},
        {"type 4A with ATS and bit rate",
         {0x82, 0x01, 0x04, 0x32, 0x07, 1,    2,    3,    4,    5,    6,    7,    0x33, 0x01, 0x20,
          0x34, 0x02, 0x04, 0x00, 0x35, 0x03, 0x05, 0x78, 0x80, 0x51, 0x01, 0x0A, 0x89, 0x01, 0x00},
         {0x91, 0x04, 0x00},
         [](const TagReaderDiscoverParam &d) {
             // The lengths come from the TLVs themselves: seven bytes behind 0x32 and three behind
             // 0x35. No 0x36 field is present, and tag36 must then read 0xFF, which keeps an
             // absent field apart from a zero one.
             EXPECT_EQ(d.v.a.uidLength, 7);
             EXPECT_EQ(d.v.a.atsLength, 3);
             EXPECT_EQ(d.v.a.tag36, 0xFF);
             EXPECT_EQ(d.v.a.bitRate, 0x0A);
         }},
        {"type F at 424",
         {0x82, 0x01, 0x03, 0x21, 0x02, 0x12, 0xFC, 0x22, 0x08, 1, 2, 3, 4,    5,    6,
          7,    8,    0x23, 0x08, 9,    9,    9,    9,    9,    9, 9, 9, 0x89, 0x01, 0x00},
         {0x91, 0x03, 0x00},
         [](const TagReaderDiscoverParam &d) { EXPECT_EQ(d.v.f.systemCode, 0x12FC); }},
        {"type 1 tag with its header bytes",
         {0x82, 0x01, 0x00, 0x32, 0x04, 9,    8,    7,    6,    0x34,
          0x02, 0x00, 0x0C, 0x37, 0x02, 0x11, 0x48, 0x89, 0x01, 0x00},
         {0x91, 0x00, 0x00},
         [](const TagReaderDiscoverParam &d) {
             // Byte order depends on the field. The ATQA bytes 0x00 0x0C give 0x0C00, low byte
             // first, while the header bytes 0x11 0x48 give 0x1148, high byte first, as the type F
             // system code above does.
             EXPECT_EQ(d.v.a.atqa, 0x0C00);
             EXPECT_EQ(d.v.a.headerBytes, 0x1148);
         }},
        {"type 4B",
         {0x82, 0x01, 0x05, 0x43, 0x04, 1,    2,    3,    4,    0x44, 0x04,
          5,    6,    7,    8,    0x41, 0x01, 0x00, 0x46, 0x01, 0x01, 0x48,
          0x03, 0x81, 0x81, 0x00, 0x51, 0x01, 0x05, 0x89, 0x01, 0x00},
         {0x91, 0x05, 0x00},
         [](const TagReaderDiscoverParam &d) {
             // Tag 0x43 fills the PUPI, 0x48 the protocol bytes and 0x51 the bit rate. The next
             // case drops only the 0x51 field of this one and must be rejected for it.
             EXPECT_EQ(Bytes(d.v.b.pupi, d.v.b.pupi + 4), Bytes({1, 2, 3, 4}));
             EXPECT_EQ(d.v.b.attribLength, 1);
             EXPECT_EQ(d.v.b.protocolInfo[0], 0x81);
             EXPECT_EQ(d.v.b.bitRate, 5);
         }},
        {"type 4B without its bit rate fails the detection check",
         {0x82, 0x01, 0x05, 0x43, 0x04, 1,    2,    3,    4,    0x44, 0x04, 5,    6,    7,   8,
          0x41, 0x01, 0x00, 0x46, 0x01, 0x01, 0x48, 0x03, 0x81, 0x81, 0x00, 0x89, 0x01, 0x00},
         {},
         nullptr},
        {"type 6", {0x82, 0x01, 0x06, 0x89, 0x01, 0x00}, {}, nullptr},
        {"first TLV not the type", {0x81, 0x01, 0x01, 0x89, 0x01, 0x00}, {}, nullptr},
        {"trailing byte",
         {0x82, 0x01, 0x03, 0x21, 0x02, 0x12, 0xFC, 0x22, 0x08, 1, 2, 3,    4,    5,    6,   7,
          8,    0x23, 0x08, 9,    9,    9,    9,    9,    9,    9, 9, 0x89, 0x01, 0x00, 0x00},
         {},
         nullptr},
        {"value running past the end", {0x82, 0x01, 0x01, 0x32, 0x0A, 1, 2}, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The model keeps silent so that the result handed in below is the only one; its own
        // answer would end the sense first.
        model().when({{0x85, 0x61}, Act::Withhold, {}});
        const TagReaderSenseParam p{1, 0x01, 0x03};
        ASSERT_EQ(AHCONV_startTagReader(&p), 0);
        // The sense's acknowledgement is read before its result is handed in: the result ends
        // the occupation, and with it the wait for that acknowledgement.
        ASSERT_TRUE(waitUntil(
            [] { return VNFC_isUartAckWaiting() == 0 && g_URT_readDataMng.ackState.load() == 0; },
            kGenerousWaitMs));
        // The count is taken after the wait and right before the result goes in, so the difference
        // of one, or none, belongs to this result.
        const size_t before = pm().count();
        senseWith(c.tlvs);
        if (c.forwarded.empty()) {
            EXPECT_EQ(pm().count(), before);
        } else {
            ASSERT_EQ(pm().count(), before + 1);
            EXPECT_EQ(lastMessage(), c.forwarded);
        }
        // The record is checked after rejected results as well, wherever the case brings a check.
        if (c.check) c.check(*AHCONV_getDiscoverParam_tagReader());
        // A rejected result may leave the sense running. Stopping its timer here keeps a late
        // pseudo-result out of the next case's count.
        settle();
    }
}

TEST_F(AdapterTest, ReaderDataByRfIndicatorAndTypeOneTags) {
    // No sense runs in this test, so the record it would have filled is set by hand. The target
    // type decides which of the two send functions is accepted.
    AHCONV_getDiscoverParam_tagReader()->targetType = 1;
    struct Case {
        uint8_t indicator;
        Bytes forwarded;  // empty: rejected, nothing forwarded
    } cases[] = {{0, {0x92, 0x00, 0xD1, 0xD2}}, {1, {0x92, 0xFF}}, {2, {}}};
    // Indicator 0 forwards the tag's data behind 0x92 0x00, indicator 1 becomes 0x92 0xFF without
    // the data, and indicator 2 is dropped.
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.indicator));
        model().setTagData({0xD1, 0xD2}, c.indicator);
        const size_t before = pm().count();
        const Bytes data = {0x30, 0x04};
        // The exchange needs the reader occupation to be held already, which the test takes itself
        // in place of a sense.
        ASSERT_EQ(VNFC_local_startProc(kOccReaderWriter, 0), kOccOk);
        ASSERT_EQ(AHCONV_sendData_tagRw(2, data.data(), 0x0A), 0);
        if (c.forwarded.empty()) {
            // The pause lets the rejected answer arrive. Without it the unchanged count would
            // prove nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(pm().count(), before);
        } else {
            ASSERT_TRUE(pm().waitCount(before + 1));
            EXPECT_EQ(lastMessage(), c.forwarded);
        }
        // The third argument, 0x0A, goes in front of the tag command, so two data bytes make a
        // packet of five.
        EXPECT_EQ(sent().back(), Bytes({0x85, 0x21, 0x0A, 0x30, 0x04}));
        settle();
    }
    // With target type 1 the function for type 1 tags gives 3, and so does the general one once
    // targetType is 0. The number of the type and the name of the tag differ: the type 1 tag is
    // the one with targetType 0.
    EXPECT_EQ(AHCONV_sendData_tagRw_tag1(2, Bytes({1, 2}).data(), 1), 3);
    AHCONV_getDiscoverParam_tagReader()->targetType = 0;
    EXPECT_EQ(AHCONV_sendData_tagRw(1, Bytes({1}).data(), 1), 3);
    model().setTagData({0x11}, 0);
    ASSERT_EQ(VNFC_local_startProc(kOccReaderWriter, 0), kOccOk);
    const size_t before = pm().count();
    ASSERT_EQ(AHCONV_sendData_tagRw_tag1(3, Bytes({0x01, 0x00, 0x00}).data(), 0x05), 0);
    ASSERT_TRUE(pm().waitCount(before + 1));
    EXPECT_EQ(sent().back(), Bytes({0x85, 0x22, 0x02, 0x05, 0x01, 0x00, 0x00}));
    EXPECT_EQ(lastMessage(), Bytes({0x93, 0x00, 0x11}));
    // An empty command is refused with 1 although the target type would fit.
    EXPECT_EQ(AHCONV_sendData_tagRw_tag1(0, nullptr, 1), 1);
}

// The occupation is taken first because stopping ends a reader session that holds the line. The
// answer to the stop must both be forwarded and free the line.
TEST_F(AdapterTest, StopTagReaderIsAcknowledgedAndGivesTheLineBack) {
    ASSERT_EQ(VNFC_local_startProc(kOccReaderWriter, 0), kOccOk);
    ASSERT_EQ(AHCONV_stopTagReader(), 0);
    ASSERT_TRUE(pm().waitCount(1));
    EXPECT_EQ(lastMessage(), Bytes({0x94, 0x00}));
    EXPECT_EQ(sent(), std::vector<Bytes>({{0x85, 0x62}}));
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
}

TEST_F(AdapterTest, UnansweredSenseGivesThePseudoResultAfterSixHundredMilliseconds) {
    model().when({{0x85, 0x61}, Act::Withhold, {}});
    // The clock is started before the request, so the measured time includes the whole wait.
    const auto t0 = std::chrono::steady_clock::now();
    const TagReaderSenseParam p{1, 0x01, 0x03};
    ASSERT_EQ(AHCONV_startTagReader(&p), 0);
    ASSERT_TRUE(pm().waitCount(1, kGenerousWaitMs));
    // The lower bound is 20 ms below the nominal time, to allow for timer and clock rounding. The
    // upper bound is only the generous wait, as a loaded machine may be late.
    EXPECT_GE(msSince(t0), 580);
    EXPECT_EQ(lastMessage(), Bytes({0x91, 0xFF, 0x01}));
    // The occupation is waited for and not compared at once, because the message can be seen
    // before the line has been given back.
    EXPECT_TRUE(
        waitUntil([] { return VNFC_getStartProcStatus() == kOccHolderNone; }, kGenerousWaitMs));
}

TEST_F(AdapterTest, TenExpiriesAreSurvivedAndAnAnswerResetsTheCount) {
    model().when({{0x82, 0x07}, Act::Withhold, {}, 0, 0});
    for (int i = 0; i < 10; ++i) {
        // Each request takes an autopolling occupation, and a grant is good for one only, so it is
        // repeated in every round.
        grantAutoPolling();
        ASSERT_EQ(AHCONV_setSPDTime(1, 1), 0);
        // Each unanswered request must still produce its message, so the count is 1 after the
        // first round and 10 after the last. Waiting for it also keeps the expiries in sequence.
        ASSERT_TRUE(pm().waitCount(static_cast<size_t>(i) + 1, kGenerousWaitMs));
    }
    EXPECT_EQ(lastMessage(), Bytes({0xC6, 0x00}));
    // An answer in between: the count starts again.
    settle();
    model().when({{0x82, 0x07}, Act::Withhold, {}, 0, 0});
    for (int i = 0; i < 3; ++i) {
        grantAutoPolling();
        ASSERT_EQ(AHCONV_setSPDTime(1, 1), 0);
        // The recordings were not cleared, so the ten messages of the first loop still count and
        // these rounds wait for 11, 12 and 13.
        ASSERT_TRUE(pm().waitCount(static_cast<size_t>(i) + 11, kGenerousWaitMs));
    }
}

TEST_F(AdapterTest, EleventhExpiryInARowEndsTheProcess) {
    // This is the loop of the previous test with one round more. The sleep after it leaves time
    // for the last expiry, which arrives on another thread, to end the process before the exit
    // with 7.
    EXPECT_EXIT(
        {
            model().when({{0x82, 0x07}, Act::Withhold, {}, 0, 0});
            for (int i = 0; i < 11; ++i) {
                grantAutoPolling();
                AHCONV_setSPDTime(1, 1);
                pm().waitCount(static_cast<size_t>(i) + 1, kGenerousWaitMs);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            _exit(7);
        },
        testing::ExitedWithCode(1), "over 10 times error so exit");
}

TEST_F(AdapterTest, AllResetWithoutTheAbnormalEventEndsTheProcess) {
    // The model answers the reset but sends no abnormal event, so the adapter's second,
    // asynchronous wait runs out. Two seconds are allowed for that before the exit with 7 would
    // count as survival. The backslashes escape the parentheses in the expected pattern.
    EXPECT_EXIT(
        {
            model().when({{0x82, 0x0A}, Act::Replace, {{0x82, 0x0A, 0x00}}});
            AHCONV_resetAhconv();
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            _exit(7);
        },
        testing::ExitedWithCode(1), "checkNoResponse_async\\(\\) exit");
}

TEST_F(AdapterTest, AllResetCompletesOnTheAbnormalEventDuringAReset) {
    // This marks a reset as under way at the process manager. An abnormal event then completes the
    // reset and is passed on; without the mark it ends the process, as the next test shows.
    pm().resetAction = -1;
    ASSERT_EQ(AHCONV_resetAhconv(), 0);
    ASSERT_TRUE(pm().waitCount(2));
    const auto msgs = pm().all();
    // The order matters: first the answer to the reset request, then the abnormal event, which is
    // sent as a notification.
    EXPECT_EQ(msgs[0].bytes, Bytes({0x76, 0x00}));
    EXPECT_EQ(msgs[1].bytes, Bytes({0xD1, 0x01}));
    EXPECT_TRUE(msgs[1].notify);
    Bytes expected = {0x82, 0x0A};
    // Four guard bytes follow the two command bytes, so a complete reset packet is six bytes long.
    expected.insert(expected.end(), kHcidcResetGuard, kHcidcResetGuard + 4);
    EXPECT_EQ(sent(), std::vector<Bytes>({expected}));
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
}

TEST_F(AdapterTest, AbnormalAfterATestPollTimeOutIsIgnoredOnce) {
    // The unanswered poll is what arms the exception tested here: after its time-out the
    // controller may report one abnormal event without harm.
    model().when({{0x82, 0x42}, Act::Withhold, {}});
    grantAutoPolling();
    ASSERT_EQ(AHCONV_sendPolling(64, 10), 0);
    ASSERT_TRUE(pm().waitCount(1, kGenerousWaitMs));
    EXPECT_EQ(lastMessage(), Bytes({0xC3, 0xC2, 0x00, 0x01}));
    EXPECT_EQ(pm().cenCtrlCalls.load(), 1);
    const Bytes abnormal = {0x82, 0x08, 0x02};
    // The receive call takes a writable buffer, so each event is handed over as a copy and the
    // constant stays as it is.
    Bytes first = abnormal;
    // The first event is swallowed: the call gives 0 and the message count stays at 1.
    EXPECT_EQ(HCIDC_recvData_FromHCI(3, first.data()), 0);
    EXPECT_EQ(pm().count(), 1u);
    // The first event was consumed before this statement, so the child starts with the exception
    // already used up and the same bytes now end the process.
    EXPECT_EXIT(
        {
            Bytes again = abnormal;
            HCIDC_recvData_FromHCI(3, again.data());
            _exit(7);
        },
        testing::ExitedWithCode(1), "AHCONV_notifyAction_abnormal\\(\\) exit");
}

TEST_F(AdapterTest, TestPollWithTheFieldOnGivesThePseudoResult) {
    // A poll with the argument 3 is refused with 1 before any occupation is asked for.
    ASSERT_EQ(AHCONV_sendPolling(3, 10), 1);
    // The field comes up after the occupation was granted: nothing is sent.
    model().when({{0x82, 0x42}, Act::Withhold, {}});
    const TestPollingParam tp{64, 1, 0, 10, 1, 0, 0, nullptr, 0, 0, nullptr};
    grantAutoPolling();
    ASSERT_EQ(VNFC_local_startProc(kOccAutoPolling, 0), kOccOk);
    driver().setLevel(kVnfcNodeRfs, 1);
    // The low-level call only reports the field with 3. The process manager hears of it through
    // the pseudo-result in the next call, which yields the same message as a time-out.
    EXPECT_EQ(HCIDC_testPolling(&tp), 3);
    EXPECT_EQ(AHCONV_pseudoTestPollingRes(kOccAutoPolling), 0);
    EXPECT_EQ(lastMessage(), Bytes({0xC3, 0xC2, 0x00, 0x01}));
    // The field must stop the packet itself, not just its answer.
    EXPECT_TRUE(sent().empty());
}

TEST_F(AdapterTest, SimPipeNoticesAreAcceptedAndTheLineGivenBack) {
    const uint8_t aidBytes[] = {0xA0, 0x00, 0x00, 0x00, 0x03};
    // Pipe-created notice with the line free: occupation 0 is taken for the accept.
    controllerEvent(HciModel::pipeCreated(0x02, 0x45));
    // The notice is answered under an occupation taken for it alone, so the line has to be free
    // again after the accept.
    ASSERT_TRUE(waitSent(1));
    EXPECT_EQ(sent()[0], Bytes({0x81, 0x80}));
    EXPECT_TRUE(
        waitUntil([] { return VNFC_getStartProcStatus() == kOccHolderNone; }, kGenerousWaitMs));
    // The pipe number is remembered from the notice. The notice from host 0x03 further down must
    // leave it at 0x45 and not move it to 0x46.
    EXPECT_EQ(HCIDC_stateForTest().connPipeId, 0x45);
    // A notice from another host is only logged.
    LogCapture log;
    // The capture is created before the event, since the line is logged on another thread and
    // could otherwise be missed.
    controllerEvent(HciModel::pipeCreated(0x03, 0x46));
    EXPECT_TRUE(waitUntil([&] { return log.contains("NotifyData check error"); }, kGenerousWaitMs));
    EXPECT_EQ(HCIDC_stateForTest().connPipeId, 0x45);
    // The SIM opens pipe 0x45.
    controllerEvent({0xC5, 0x03});
    ASSERT_TRUE(waitSent(2));
    // The first byte is the pipe number with the top bit set: 0x45 becomes 0xC5. The answer goes
    // back on the pipe that was opened.
    EXPECT_EQ(sent()[1], Bytes({0xC5, 0x80, 0x00}));
    EXPECT_TRUE(
        waitUntil([] { return VNFC_getStartProcStatus() == kOccHolderNone; }, kGenerousWaitMs));
    // Pipe notices and opens are settled inside the adapter; only the transaction below reaches
    // the process manager.
    EXPECT_EQ(pm().count(), 0u);
    // A transaction with a long-form parameter length.
    const Bytes aid(aidBytes, aidBytes + 5);
    // A length of 144 does not fit the one-byte form, which ends at 127, so it takes the long form
    // with an extra byte.
    const Bytes params(144, 0x3C);
    controllerEvent(HciModel::transaction(0x45, aid, params, true));
    ASSERT_TRUE(pm().waitCount(1));
    EXPECT_EQ(lastMessage()[0], 0xE4);
    EXPECT_TRUE(pm().all()[0].notify);
    EXPECT_EQ(pm().transaction.aidLength, 5);
    EXPECT_EQ(Bytes(pm().aid, pm().aid + 5), aid);
    EXPECT_EQ(pm().transaction.parameterLength, 144);
    EXPECT_EQ(Bytes(pm().parameter, pm().parameter + 144), params);
    // The recording's buffers hold 0xEE until something is copied in. Finding it at index 144
    // shows that the copy stopped after the 144 bytes of the message.
    EXPECT_EQ(pm().parameter[144], 0xEE);
}

TEST_F(AdapterTest, PipeNoticeDuringAUimLinkBorrowsItsOccupation) {
    // The line is held for the UIM link: the accept goes out under it and leaves it held.
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    // The event is sent directly and not through controllerEvent, which first waits for a free
    // line and would wait in vain here.
    model().event(HciModel::pipeCreated(0x02, 0x44));
    ASSERT_TRUE(waitSent(1));
    EXPECT_EQ(sent()[0], Bytes({0x81, 0x80}));
    EXPECT_TRUE(waitUntil([] { return VNFC_isUartAckWaiting() == 0; }, kGenerousWaitMs));
    // The pause gives a wrong release time to happen; the occupation read afterwards must still be
    // the one taken by the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccSetting);
    EXPECT_EQ(HCIDC_stateForTest().connPipeId, 0x44);
    EXPECT_EQ(pm().count(), 0u);
    // Malformed notices are refused before anything is sent.
    Bytes wrongSize = {0xE2, 0x00};
    // Two bytes are too few for this notice, and the three-byte one below has the right size but a
    // result that is not accepted. Both give 2.
    EXPECT_EQ(AHCONV_notifyData(2, wrongSize.data()), 2);
    Bytes wrongResult = {0xE2, 0x01, 0xE5};
    EXPECT_EQ(AHCONV_notifyData(3, wrongResult.data()), 2);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(AdapterTest, MalformedTransactionsFillNothingPastTheMessage) {
    // The first two cases claim more than is there: an AID of 0xF0, or 240, bytes in a message of
    // ten, and 0xFF, or 255, parameter bytes with two left. The next two have 0x83 where 0x82 is
    // due and 0x80 where 0x81 is due.
    struct Case {
        const char *name;
        Bytes message;
    } cases[] = {
        {"AID length past the end", {0xE4, 0x81, 0xF0, 1, 2, 3, 4, 5, 6, 0x82}},
        {"parameter length past the end", {0xE4, 0x81, 0x02, 1, 2, 0x82, 0x81, 0xFF, 1, 2}},
        {"second tag wrong", {0xE4, 0x81, 0x02, 1, 2, 0x83, 0x02, 1, 2, 3}},
        {"first tag wrong", {0xE4, 0x80, 0x02, 1, 2, 0x82, 0x02, 1, 2, 3}},
        {"one byte short", {0xE4, 0x81, 0x02, 1, 2, 0x82, 0x02, 1, 2, 3, 4, 5}},
        {"too short", {0xE4, 0x81, 0x00, 0x82, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m = c.message;
        EXPECT_EQ(AHCONV_notifyData(static_cast<uint16_t>(m.size()), m.data()), 2);
        // The first byte of both buffers must still be the 0xEE they start with, so a refusal may
        // not come after a partial copy.
        EXPECT_EQ(pm().aid[0], 0xEE);
        EXPECT_EQ(pm().parameter[0], 0xEE);
    }
    // Without buffers from the process manager even a well-formed message is refused with 2, and
    // no message goes out.
    pm().haveTransaction = false;
    Bytes ok = {0xE4, 0x81, 0x02, 1, 2, 0x82, 0x03, 7, 8, 9};
    EXPECT_EQ(AHCONV_notifyData(static_cast<uint16_t>(ok.size()), ok.data()), 2);
    EXPECT_EQ(pm().count(), 0u);
}

TEST_F(AdapterTest, SessionIdentityIsAskedAgainWhileAllFf) {
    // Eight bytes of 0xFF stand for an identity that is not there yet, so the adapter asks again
    // instead of reporting.
    model().setParam(0x89, 0x01, Bytes(8, 0xFF));
    model().when({{0x89, 0x02, 0x01}, Act::Delay, {}, 0, 3});
    std::atomic<int> changed{0};
    ASSERT_EQ(AHCONV_checkSimSessionId(0), 0);
    // Four requests are awaited before the value changes, which proves the repetition and not just
    // the first question.
    ASSERT_TRUE(waitSent(4, kGenerousWaitMs));
    model().setParam(0x89, 0x01, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(pm().waitCount(1, kGenerousWaitMs));
    (void)changed;
    EXPECT_EQ(lastMessage(), Bytes({0x77, 0x00}));
    for (const Bytes &p : sent()) EXPECT_EQ(p, Bytes({0x89, 0x02, 0x01}));
    // The number is a minimum, because further requests may go out before the new value is read.
    EXPECT_GE(sent().size(), 4u);
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
    EXPECT_EQ(AHCONV_checkSimSessionId(2), 1);
}

TEST_F(AdapterTest, UimLinkRunsItsThreeSteps) {
    // Each step is sent once, also when its answer is read before the sender has moved on (a
    // loaded machine interleaves it so now and then): the link is run again and again.
    const std::vector<Bytes> steps = {
        {0x81, 0x01, 0x03, 0x02}, {0x89, 0x01, 0x03, 0xFF, 0xFF}, {0x89, 0x61, 0x01, 0x01, 0x01}};
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        // The packets of earlier runs stay in the model's list, so each run compares only its own.
        const size_t from = sent().size();
        ASSERT_EQ(AHCONV_startUimConnectivity(), 0);
        ASSERT_TRUE(waitSent(from + steps.size()));
        // A pending command of 0 means that the last step's answer has been processed; the pause
        // after it gives a wrongly repeated step time to show up.
        ASSERT_TRUE(waitUntil([] { return HCIDC_stateForTest().hostCmd == 0; }, kGenerousWaitMs));
        // The last step's answer lands; nothing more may follow it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Comparing the full list catches a step sent twice as well as a missing one.
        ASSERT_EQ(sent(from), steps);
        EXPECT_EQ(HCIDC_stateForTest().loopFlag, 0);
        // The line stays occupied after the third step until the link is cancelled, so the next
        // run could not start without this.
        EXPECT_EQ(AHCONV_cancelUimConnectivity(), 0);
        ASSERT_TRUE(
            waitUntil([] { return VNFC_getStartProcStatus() == kOccHolderNone; }, kGenerousWaitMs));
    }
}

TEST_F(AdapterTest, P2pInitiatorSenseAndTargetActivation) {
    // Initiator sense at 424 kbit/s with general bytes.
    const uint8_t gb[] = {0x46, 0x66, 0x6D};
    // The three general bytes reappear in the packet behind 0x35 0x03, the first field behind 0x24
    // and the last field behind 0x82.
    P2pItrSenseParam ip{0x04, 1, 3, gb, 0x03};
    model().setItrSense({0x82, 0x01, 0x02, 0x35, 0x03, 0x46, 0x66, 0x6D, 0x36, 0x01,
                         0x00, 0x37, 0x01, 0x0E, 0x22, 0x08, 1,    2,    3,    4,
                         5,    6,    7,    8,    0x23, 0x08, 0,    0,    0,    0,
                         0,    0,    0,    0,    0x89, 0x01, 0x00, 0x81, 0x01, 0x00});
    ASSERT_EQ(AHCONV_startP2PItr(&ip), 0);
    ASSERT_TRUE(pm().waitCount(1));
    EXPECT_EQ(sent()[0], Bytes({0x86, 0x61, 0x81, 0x01, 0x02, 0x24, 0x01, 0x04, 0x35, 0x03, 0x46,
                                0x66, 0x6D, 0x82, 0x01, 0x03}));
    EXPECT_EQ(lastMessage(), Bytes({0xA1, 0x02, 0x00}));
    // The length 3 comes from the 0x35 field of the model's answer, and the eighth byte of the
    // 0x22 field must land in the last element of nfcid2.
    EXPECT_EQ(AHCONV_getDiscoverParam_p2pItr()->v.k12.generalBytesLength, 3);
    EXPECT_EQ(AHCONV_getDiscoverParam_p2pItr()->v.k12.nfcid2[7], 8);
    settle();

    const Bytes nfcid3 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Two header bytes and fifteen of data. The adapter sees one code byte in place of the header,
    // which is how the cases come to sixteen bytes, or seventeen when a lone 0x35 is added.
    Bytes act = {0x87, 0x61, 0x82, 0x01, 0x05, 0x32, 0x0A};
    act.insert(act.end(), nfcid3.begin(), nfcid3.end());
    struct Case {
        const char *name;
        Bytes extra;
        bool ok;
    } cases[] = {
        {"sixteen bytes", {}, true},
        {"with general bytes", {0x35, 0x03, 0xAA, 0xBB, 0xCC}, true},
        {"seventeen bytes", {0x35}, false},
        {"general bytes longer than the message", {0x35, 0x04, 0xAA}, false},
    };
    driver().setLevel(kVnfcNodeRfs, 1);  // an initiator's field activates the target
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settle();
        const size_t before = pm().count();
        Bytes p = act;
        p.insert(p.end(), c.extra.begin(), c.extra.end());
        HCIDC_recvData_FromHCI(static_cast<uint16_t>(p.size()), p.data());
        // The occupation is taken even when the activation is malformed and not reported, so
        // settle() has to give it back before the next case.
        EXPECT_EQ(VNFC_getStartProcStatus(), kOccTarget);
        if (!c.ok) {
            EXPECT_EQ(pm().count(), before);
            continue;
        }
        ASSERT_EQ(pm().count(), before + 1);
        EXPECT_EQ(lastMessage(), Bytes({0x84, 0x00}));
        const P2pTgtActivatedParam &t = *AHCONV_getActivatedParam_p2pTgt();
        EXPECT_EQ(t.first, 5u);
        EXPECT_EQ(Bytes(t.nfcid3, t.nfcid3 + 10), nfcid3);
        // The length must fall back to 0 when no general bytes are present, so a record left by an
        // earlier activation does not shine through.
        EXPECT_EQ(t.generalBytesLength, c.extra.empty() ? 0 : 3);
    }
    // The same seventeen bytes are handed straight to the adapter here, which shows the refusal
    // value that the receive path does not reveal.
    Bytes seventeen = {0x84, 0x82, 0x01, 0x05, 0x32, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x35};
    EXPECT_EQ(AHCONV_notifyData(17, seventeen.data()), 2);

    // Target data is passed on only in state 4; deactivation ends occupation 3.
    const size_t before = pm().count();
    Bytes data = {0x87, 0x63, 0xD4, 0x40, 0x01};
    HCIDC_recvData_FromHCI(5, data.data());
    // Before the process manager is in the target state the data is dropped silently. The
    // identical packet below is forwarded once the state is set.
    EXPECT_EQ(pm().count(), before);
    pm().state = kProcMgrStateTarget;
    Bytes data2 = {0x87, 0x63, 0xD4, 0x40, 0x01};
    HCIDC_recvData_FromHCI(5, data2.data());
    // The two header bytes are replaced by the single code 0x81 and the data follows unchanged, so
    // five bytes become four.
    EXPECT_EQ(lastMessage(), Bytes({0x81, 0xD4, 0x40, 0x01}));
    Bytes deact = {0x87, 0x62};
    HCIDC_recvData_FromHCI(2, deact.data());
    EXPECT_EQ(lastMessage(), Bytes({0x85, 0x00}));
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
}

TEST_F(AdapterTest, RegistersAndStatus) {
    model().setRegister(kRegCidTypeA, 0x00000001);
    ASSERT_EQ(AHCONV_checkCIDSupport(0), 0);
    ASSERT_TRUE(pm().waitCount(1));
    EXPECT_EQ(lastMessage(), Bytes({0xC4, 0x00, 0x01}));
    ASSERT_EQ(AHCONV_setCidSupport(0, 1), 0);
    ASSERT_TRUE(pm().waitCount(2));
    EXPECT_EQ(lastMessage(), Bytes({0xC5, 0x00, 0x01}));
    // Bit 16 is added and the low half is kept: 0x00000001 becomes 0x00010001.
    EXPECT_EQ(model().reg(kRegCidTypeA), 0x00010001u);
    // The write is the second packet of the test, right after the read by the check, so no further
    // read comes in between. The value takes the last four bytes, high byte first.
    EXPECT_EQ(sent()[1], Bytes({0x82, 0x4B, 0x02, 0x0E, 0x04, 0x7C, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(AHCONV_checkCIDSupport(2), 1);

    struct Case {
        Bytes status;
        uint8_t result;
    } cases[] = {{{0x01, 0x10, 0x00, 0x03}, 0}, {{0x01, 0x10, 0x00, 0x02}, 1}};
    // Only the last status byte differs: 0x03 gives the result 0 and 0x02 gives 1.
    for (const Case &c : cases) {
        model().setStatus(c.status);
        const size_t before = pm().count();
        ASSERT_EQ(AHCONV_checkSwpStatus(0xC7), 0);
        ASSERT_TRUE(pm().waitCount(before + 1));
        EXPECT_EQ(lastMessage(), Bytes({0xC7, c.result}));
        EXPECT_EQ(sent().back(), Bytes({0x82, 0x09, 0x03}));
    }
    // A read answer with a failure result.
    model().when({{0x82, 0x4A}, Act::Replace, {{0x82, 0x4A, 0x05, 0, 0, 0, 0}}});
    // The replaced answer carries 0x05 where a successful one has 0. The caller still gets an
    // answer, with 0 as the value, and is not left waiting.
    const size_t before = pm().count();
    ASSERT_EQ(AHCONV_checkNfcLock(), 0);
    ASSERT_TRUE(pm().waitCount(before + 1));
    EXPECT_EQ(lastMessage(), Bytes({0xC4, 0x02, 0x00}));
}

TEST_F(AdapterTest, RawFrameExchange) {
    // The reference goes to the adapter's own record, so changing the type and bit rate below
    // changes how the following frames are sent.
    TagReaderDiscoverParam &tag = *AHCONV_getDiscoverParam_tagReader();
    tag.targetType = 4;
    tag.v.a.bitRate = 10;
    model().setPni(0);
    model().setPropData({0xAA, 0xBB, 0xC1, 0xC2, 0xC3});
    const Bytes frame = {0x02, 0x00, 0xA4};
    ASSERT_EQ(VNFC_local_startProc(kOccReaderWriter, 0), kOccOk);  // held by the activation
    ASSERT_EQ(AHCONV_sendItrPropData(3, frame.data(), 1), 0);
    ASSERT_TRUE(pm().waitCount(1, kGenerousWaitMs));
    // The controller's two bytes after the result are not reported.
    EXPECT_EQ(lastMessage(), Bytes({0xB4, 0x00, 0xAA, 0xBB, 0xC1, 0xC2, 0xC3}));
    EXPECT_TRUE(pm().all()[0].notify);
    const auto s = sent();
    // One exchange takes four packets: entering the mode, the frame, the acknowledgement of the
    // data event and leaving the mode. The adapter issues them itself after the single call.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], Bytes({0x82, 0x31, 0x00, 0x00, 0x10, 0x00}));
    // The first frame byte, 0x02, does not appear in the packet: the command puts 0x80 in its
    // place and sends the two remaining bytes behind it.
    EXPECT_EQ(s[1], Bytes({0x82, 0x33, 0x80, 0x02, 0x00, 0xA4}));
    EXPECT_EQ(s[2], Bytes({0x82, 0x35, 0x00}));  // the data event is acknowledged
    EXPECT_EQ(s[3], Bytes({0x82, 0x36, 0x01}));  // PNI 0 toggled to 1
    EXPECT_EQ(pm().pnis, std::vector<unsigned>({0}));
    EXPECT_EQ(AHCONV_cancelSendItrPropData(), 3);  // idle again

    // A frame the command refuses: 255 bytes to a type F tag at 424 kbit/s.
    tag.targetType = 3;
    model().setPni(1);
    const Bytes big(255, 0x00);
    const size_t before = pm().count();
    // The call succeeds because the refusal comes later, when the frame is due after the mode has
    // been entered. That is why a fifth packet appears but no sixth.
    ASSERT_EQ(AHCONV_sendItrPropData(255, big.data(), 1), 0);
    ASSERT_TRUE(waitSent(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(pm().count(), before);
    EXPECT_EQ(sent().size(), 5u);
    // Still in the mode: the caller cancels, and the exit answer is forwarded.
    model().when({{0x82, 0x36}, Act::Delay, {}, 100});
    // The exit answer is delayed by 100 ms so that the second call falls into the wait for it and
    // gets 2. The first gives 0, and a cancel when idle gives 3, as seen above.
    ASSERT_EQ(AHCONV_cancelSendItrPropData(), 0);
    EXPECT_EQ(AHCONV_cancelSendItrPropData(), 2);
    ASSERT_TRUE(pm().waitCount(before + 1));
    EXPECT_EQ(lastMessage(), Bytes({0xB5, 0x00}));
    // No frame was exchanged, so the PNI of 1 set above goes out as it is. After the successful
    // exchange it was toggled from 0 to 1.
    EXPECT_EQ(sent().back(), Bytes({0x82, 0x36, 0x01}));

    tag.targetType = 4;
    tag.v.a.bitRate = 7;
    // A type 4 tag with bit rate 7 is refused with 2, where 10 was accepted; a null frame gives 1.
    EXPECT_EQ(AHCONV_sendItrPropData(3, frame.data(), 1), 2);
    EXPECT_EQ(AHCONV_sendItrPropData(3, nullptr, 1), 1);
}

TEST_F(AdapterTest, ThruModePassesPacketsUnchanged) {
    // The process manager answers the question for thru mode with this flag. The packet would
    // otherwise be read as a sense result with nothing found.
    pm().thruMode = -1;
    Bytes p = {0x85, 0x61, 0x82, 0x01, 0xFF};
    // The receive call gets a writable buffer, so the comparison uses a copy made beforehand.
    const Bytes copy = p;
    EXPECT_EQ(HCIDC_recvData_FromHCI(5, p.data()), 0);
    ASSERT_EQ(pm().count(), 1u);
    EXPECT_EQ(lastMessage(), copy);
    EXPECT_TRUE(pm().all()[0].notify);
    ASSERT_EQ(AHCONV_enterThruMode(), 0);
    ASSERT_EQ(AHCONV_sendThruCmd(4, Bytes({0x82, 0x50, 1, 2}).data()), 0);
    ASSERT_TRUE(waitSent(1));
    EXPECT_EQ(sent()[0], Bytes({0x82, 0x50, 1, 2}));
    EXPECT_EQ(AHCONV_exitThruMode(), 0);
}

TEST_F(AdapterTest, RecoveryRefusedByTheLineLeavesTheMarkerIdle) {
    // The driver turns down the request for the line. Recovery sets its marker around that
    // attempt, and the marker must be idle again after the refusal, or a later recovery would find
    // one running.
    driver().setDefaultAnswer(0xFE00, -1);
    EXPECT_EQ(AHCONV_startRecovery(), 4);
    EXPECT_EQ(recovery_running.load(), kRecoveryIdle);
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
    EXPECT_TRUE(model().hostPackets().empty());
}

TEST_F(AdapterTest, RoutingOfControllerPackets) {
    // The fields pending and loop go into the link state before the packet is handed in, as the
    // same bytes are routed by what the host is waiting for. The answer 0x88 0x86 becomes 0x72
    // 0x80 only because 0x72 is pending inside a procedure.
    struct Case {
        const char *name;
        Bytes packet;
        uint8_t pending;
        int loop;
        Bytes message;  // what reaches the process manager; empty: nothing
        bool notify;
    } cases[] = {
        {"answer while P = 0x77",
         {0x89, 0x80, 1, 2, 3, 4, 5, 6, 7, 8},
         0x77,
         0,
         {0x77, 0x00},
         false},
        {"option answer 0x50", {0x82, 0x50, 0x01, 0x02}, 0, 0, {0xC2, 0x50, 0x01, 0x02}, false},
        {"version",
         {0x82, 0x01, 0x00, 1, 2, 3, 4, 5, 6},
         0,
         0,
         {0xC9, 0x00, 1, 2, 3, 4, 5, 6},
         false},
        {"abnormal on the proprietary pipe during a reset",
         {0x8A, 0x61, 0x03},
         0,
         0,
         {0xD1, 0x03},
         true},
        {"unsolicited answer", {0x85, 0x80}, 0, 0, {}, false},
        {"one byte", {0x85}, 0, 0, {}, false},
        {"other connectivity event", {0xC4, 0x10, 0x01}, 0, 0, {}, false},
        {"failed step during a procedure", {0x88, 0x86}, 0x72, 1, {0x72, 0x80}, false},
    };
    // Without this mark the abnormal event in the list would end the process instead of being
    // passed on.
    pm().resetAction = -1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The state is set anew for each case, so a pending code or loop flag left by one packet
        // cannot route the next.
        HCIDC_setStateForTest({c.pending, 0, c.loop, -1, 0, 0, 0});
        const size_t before = pm().count();
        Bytes p = c.packet;
        HCIDC_recvData_FromHCI(static_cast<uint16_t>(p.size()), p.data());
        if (c.message.empty()) {
            EXPECT_EQ(pm().count(), before);
        } else {
            ASSERT_EQ(pm().count(), before + 1);
            EXPECT_EQ(lastMessage(), c.message);
            EXPECT_EQ(pm().all().back().notify, c.notify);
        }
    }
    Bytes tooLong(321, 0x85);
    // Lengths outside the accepted range give 2: 321 bytes are too many and a single byte is too
    // few to hold a header.
    EXPECT_EQ(HCIDC_recvData_FromHCI(321, tooLong.data()), 2);
    EXPECT_EQ(HCIDC_recvData_FromHCI(1, tooLong.data()), 2);
}

TEST_F(AdapterTest, ProprietaryDataEventsStopBeingAnsweredAfterEleven) {
    // Each event is fed once the answer before it was acknowledged: a send gives up when the
    // frame before it stays unacknowledged, and a loaded machine can delay the acknowledgement.
    const auto event = [](Bytes p) {
        ASSERT_TRUE(
            waitUntil([] { return g_URT_readDataMng.ackState.load() == 0; }, kGenerousWaitMs));
        HCIDC_recvData_FromHCI(static_cast<uint16_t>(p.size()), p.data());
    };
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    // Events with 0xDF are answered eleven times. The twelfth gets no answer, so after the pause
    // the count is still 11.
    for (size_t i = 0; i < 11; ++i) {
        event({0x82, 0x35, 0xDF});
        ASSERT_TRUE(waitSent(i + 1));
    }
    event({0x82, 0x35, 0xDF});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sent().size(), 11u);
    // An event with the result 0x00 is answered and starts the count again: the packets go to 12
    // here and to 13 with the next 0xDF event.
    event({0x82, 0x35, 0x00, 0x01});
    ASSERT_TRUE(waitSent(12));
    event({0x82, 0x35, 0xDF});
    ASSERT_TRUE(waitSent(13));
}

TEST_F(AdapterTest, TwoStepSettings) {
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    // Called directly, the first setting stands alone: no loop flag is set and only one packet is
    // awaited.
    ASSERT_EQ(HCIDC_setWait(0x07), 0);
    EXPECT_EQ(HCIDC_stateForTest().loopFlag, 0);
    ASSERT_TRUE(waitSent(1));
    // Its answer lands before the next request, which would otherwise take it for its own.
    ASSERT_TRUE(waitUntil([] { return HCIDC_stateForTest().hostCmd == 0; }, kGenerousWaitMs));
    settle();
    // This clears the process manager's recordings but not the model's packets, so the message
    // count starts at 0 while the packets are found by counting from the end.
    pm().reset();
    grantAutoPolling();
    ASSERT_EQ(AHCONV_setWaitSet(0x18, 1), 0);
    ASSERT_TRUE(pm().waitCount(1));
    EXPECT_EQ(lastMessage(), Bytes({0x72, 0x00}));
    const auto s = sent();
    ASSERT_GE(s.size(), 3u);
    // The value 0x18 goes out first and the second packet follows on the answer to it. One message
    // covers both steps.
    EXPECT_EQ(s[s.size() - 2], Bytes({0x88, 0x01, 0x01, 0x18}));
    EXPECT_EQ(s.back(), Bytes({0x87, 0x01, 0x01, 0x02}));
    // The value 32 is refused with 2, where 0x18, or 24, was accepted.
    EXPECT_EQ(HCIDC_setWait(32), 2);
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    const uint8_t id[4] = {1, 2, 3, 4};
    // Two packets result: the four ID bytes under parameter 0x02, then the 5 under parameter 0x25.
    ASSERT_EQ(HCIDC_setP2PTgtParam(4, id, 5), 0);
    // Its answer (0x73) is accepted by the adapter without reaching the process manager.
    ASSERT_TRUE(waitSent(s.size() + 2));
    EXPECT_TRUE(waitUntil([] { return HCIDC_stateForTest().hostCmd == 0; }, kGenerousWaitMs));
    // The count of 1 is the message of the earlier setting; the answer to this one added none.
    EXPECT_EQ(pm().count(), 1u);
    EXPECT_EQ(sent()[s.size()], Bytes({0x87, 0x01, 0x02, 1, 2, 3, 4}));
    EXPECT_EQ(sent().back(), Bytes({0x87, 0x01, 0x25, 0x05}));
    // An ID of five bytes is refused with 2. The array has four, so the length must be checked
    // before any byte is read.
    EXPECT_EQ(HCIDC_setP2PTgtParam(5, id, 5), 2);
}

TEST_F(AdapterTest, SimBootRequestsTakeTheirOccupationAndForwardTheAnswer) {
    // The requests are stored as functions so that each runs only when its turn comes, after the
    // previous case has given the line back.
    struct Case {
        const char *name;
        std::function<int()> request;
        Bytes packet;
        Bytes forwarded;  // empty: consumed without reaching the process manager
    } cases[] = {
        {"clear ID reference data",
         [] { return AHCONV_clearIdRefData(); },
         {0x89, 0x01, 0x03, 0xFF, 0xFF},
         {0x79, 0x00}},
        {"white list on",
         [] { return AHCONV_setWhiteList(5); },
         {0x81, 0x01, 0x03, 0x02},
         {0x7A, 0x00}},
        {"white list off",
         [] { return AHCONV_setWhiteList(0); },
         {0x81, 0x01, 0x03, 0x00},
         {0x7A, 0x00}},
        {"front-end status, consumed",
         [] { return AHCONV_sendGetClfStatus(2, 0x11, 0x22); },
         {0x82, 0x09, 0x02, 0x11, 0x22},
         {}},
        {"reactivate SWIO, completed by the acknowledgement",
         [] { return AHCONV_reactivateSwio(1); },
         {0x89, 0x61, 0x01, 0x01, 0x01},
         {0x7B, 0x00}},
        {"hardware state reset",
         [this] {
             // This request runs under an autopolling occupation, so the line has to be reported
             // available first, within the same step.
             grantAutoPolling();
             return AHCONV_resetHwState();
         },
         {0x82, 0x4B, 0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02},
         {0xC5, 0x00, 0x00}},
        {"session identity from the SIM-boot source",
         [] { return AHCONV_checkSimSessionId(1); },
         {0x89, 0x02, 0x01},
         {0x77, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both counts are taken before the request, because its packet and its message may arrive
        // before the call returns.
        const size_t sentBefore = model().hostPackets().size();
        const size_t before = pm().count();
        ASSERT_EQ(c.request(), 0);
        ASSERT_TRUE(waitSent(sentBefore + 1));
        EXPECT_EQ(sent(sentBefore).at(0), c.packet);
        EXPECT_TRUE(
            waitUntil([] { return VNFC_getStartProcStatus() == kOccHolderNone; }, kGenerousWaitMs));
        if (c.forwarded.empty()) {
            // For an answer that is consumed, the pause gives a wrongly forwarded message time to
            // arrive before the count is compared.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(pm().count(), before);
        } else {
            ASSERT_TRUE(pm().waitCount(before + 1));
            EXPECT_EQ(lastMessage(), c.forwarded);
        }
        settle();
    }
}

}  // namespace
