// The binding's engine-facing side without an engine or Java: the session-state observer's table
// of posted events (seen through a probe machine, in order), the management object's callbacks,
// and the refusals of the external-leaf reader when a value cannot be had. The parts that need the
// engine and the Java objects run in tests/dm/fwuclient/fwu_service_jvm_test.cc.
#include "dm/dma/bl/fumo_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm/dma/bl/dma_mmi.h"
#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/fwuclient/fwu_dpfile.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "tests/dm/dma/bl/bl_probe_machine.h"
#include "tests/dm/dma/core/dma_test_support.h"
#include "tests/support/case_directory.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using dma_test::Recorded;
using dma_test::Sink;
using dma_test::waitFor;

namespace {

using namespace tavi::test::dm::codes;

// Posted after each case: everything the case posted arrives before it.
constexpr int kMarker = DMA_MSG_NET_GET;

// Each case calls the binding's callbacks directly on the test thread. What they post is handled
// on the thread of queue_ by the probe machine and recorded in the shared Sink, and posted() turns
// that record back into text for comparison.
class Binding : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        QXA_Client_PL_Registry_term();
        // The COMPLETE row of the first test depends on this. With a management object left over
        // in the process, a recorded action could take the place of the expected
        // DMA_MSG_DNLD_NO_PACKAGE.
        ASSERT_EQ(fumoMO, nullptr);
        Sink::get().clear();
        ASSERT_EQ(DMA_init(&Sink::receive, DmaVarNameTable, DmaEventNameTable), 0);
        // The first list names the events the probe reacts to, the second the variables it shows
        // with them. A new case that expects another event or reads another variable has to extend
        // these lists, or the Sink will hold no trace of it.
        bl_test::addProbe(
            {DMA_MSG_DM_STARTED, DMA_MSG_DM_COMPLETED, DMA_MSG_DNLD_NO_PACKAGE, DMA_MSG_DM_CANCELED,
             FWU_MSG_CHECK_FOTA_ERROR, DMA_MSG_DM_ERROR, FWU_MSG_DOWNLOAD_CANCELED,
             DMA_MSG_DL_ERROR, DMA_MSG_DNLD_DETAILS, DMA_MSG_UPD_CONFIRM_UPDATE, kMarker},
            {DMA_VAR_ERROR, DMA_VAR_DP_SIZE, FWU_VAR_ACCEPTABLE_BEARER});
        // Started last, so that the probe machine is in place before the first event is handled.
        queue_.start();
    }
    void TearDown() override {
        // The thread is stopped first, so that it handles no event while DMA_term takes the
        // framework down.
        queue_.stop();
        DMA_term();
        QXA_Client_PL_Registry_term();
    }
    // What was posted since the last marker, as "<event name>" or "<event name>(<error>)".
    std::vector<std::string> posted() {
        // Counting the markers already seen separates one case from the next without clearing the
        // Sink. On the third call markers is 2, so the loop below keeps the events that follow the
        // second marker and come before the third, which is the one posted here.
        const size_t markers = Sink::get().withId(kMarker).size();
        EXPECT_EQ(dma_test::post(kMarker), 0);
        // The marker is handled on another thread, so its arrival has to be awaited. Once it is
        // recorded, the events queued ahead of it are recorded too.
        EXPECT_TRUE(waitFor([&] { return Sink::get().withId(kMarker).size() > markers; }));
        std::vector<std::string> out;
        size_t seen = 0;
        for (const Recorded &r : Sink::get().events()) {
            if (r.id == kMarker) {
                ++seen;
                continue;
            }
            if (seen != markers) continue;
            std::string text = dma_eventName(r.id, DmaEventNameTable);
            const dma_test::Val *error = r.find(DMA_VAR_ERROR);
            // kAbsent stands for a variable the event did not carry, and such an event is shown by
            // its bare name. An error that is present is printed in decimal, so 0x6404 gives
            // "(25604)".
            if (error != nullptr && error->integer != bl_test::kAbsent) {
                text += "(" + std::to_string(error->integer) + ")";
            }
            out.push_back(text);
        }
        return out;
    }

    tavi::test::CaseDirectory dir_;
    tavi::test::LogCapture log_;
    dma_test::QueueThread queue_;
};

TEST_F(Binding, SessionStatesBecomeTheMachinesEvents) {
    using V = std::vector<std::string>;
    struct Case {
        int32_t type, state;
        int16_t error;
        const char *initiator;  // "-": no session context at all
        V events;
    } const cases[] = {
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, nullptr, V{"DMA_MSG_DM_STARTED"}},
        // No management object, so no recorded action: "no package" comes first.
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, nullptr,
         V{"DMA_MSG_DNLD_NO_PACKAGE", "DMA_MSG_DM_COMPLETED"}},
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED, kQxaCancelled, nullptr,
         V{"DMA_MSG_DM_CANCELED(25604)"}},
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED, kQxaCommandFailed, nullptr,
         V{"FWU_MSG_CHECK_FOTA_ERROR(24846)"}},
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED, kQxaTransportFatal, nullptr,
         V{"DMA_MSG_DM_ERROR(25346)"}},
        // The engine's error is a signed 16-bit value and stays so.
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED, static_cast<int16_t>(0x8002), nullptr,
         V{"DMA_MSG_DM_ERROR(-32766)"}},
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, "-", V{"DMA_MSG_DM_STARTED"}},
        // Sessions another part of the client started by name are not the machine's.
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED, kQxaCancelled, "ExtNodes", V{}},
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, "ExtNodes", V{}},
        {QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_ABORTED, kQxaCancelled, nullptr,
         V{"FWU_MSG_DOWNLOAD_CANCELED(25604)"}},
        {QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_ABORTED, kQxaHttpNotFound, "ExtNodes",
         V{"DMA_MSG_DL_ERROR(25350)"}},
        {QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_STARTED, 0, nullptr, V{}},
        {QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_COMPLETE, 0, nullptr, V{}},
        {QXA_SESSION_TYPE_BOOTSTRAP, QXA_SESSION_STATE_COMPLETE, 0, nullptr, V{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.state) + "/" +
                     std::to_string(c.error) + "/" + (c.initiator ? c.initiator : "null"));
        // Two kinds of missing initiator are told apart: nullptr makes a context whose initiator
        // is null, while "-" leaves out the context itself.
        const bool noContext = c.initiator != nullptr && std::string(c.initiator) == "-";
        QXA_SessionContext *session =
            noContext ? nullptr : QXA_createSessionContext(c.initiator, nullptr);
        QXA_SessionStateWrapper wrapper = {session, nullptr};
        EXPECT_EQ(sessionStateCB(c.type, c.state, c.error, 0, &wrapper), 0);
        // The context belongs to the test. It is destroyed before posted() waits for the events,
        // so the expected result must not depend on the context outliving the callback.
        QXA_destroySessionContext(&session);
        EXPECT_EQ(posted(), c.events);
    }
    // log_ gathers the lines of all rows, so these checks follow the loop. The first line is from
    // the cancelled "ExtNodes" row, which shows that an ignored session is still logged.
    EXPECT_TRUE(
        log_.contains("sessionStateCB: type: 1, state: 2, err: 0x6404, dataStr: <null>, "
                      "initiater: ExtNodes"));
    EXPECT_TRUE(
        log_.contains("sessionStateCB: type: 1, state: 0, err: 0x0, dataStr: <null>, "
                      "initiater: <null-context>"));
    EXPECT_TRUE(log_.contains("no FUMO actions were performed in this session, no update package"));
    EXPECT_TRUE(
        log_.contains("DM session error with status code 500 and other errors(except 401 or 407)"));

    // A missing wrapper is a session without context.
    EXPECT_EQ(sessionStateCB(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, 0, nullptr), 0);
    EXPECT_EQ(posted(), std::vector<std::string>{"DMA_MSG_DM_STARTED"});
}

TEST_F(Binding, ObjectCallbacksPostAndLeaveTheEngineWaiting) {
    // Without the Java side there is no description, no package path and no bearer leaf.
    QXA_DownloadDescriptor descriptor = {};
    descriptor.size = 3000000;
    EXPECT_EQ(onConfirmDownload(&descriptor, nullptr, nullptr), 0);
    EXPECT_EQ(onConfirmUpdate(nullptr, nullptr), 0);
    int32_t resultCode = 1234;
    EXPECT_EQ(onExecuteUpdate("/cache/update.zip", nullptr, nullptr, &resultCode), 0);
    // The 1234 set beforehand is still there, which shows that onExecuteUpdate left the result
    // code alone although it returned 0.
    EXPECT_EQ(resultCode, 1234);
    // Three callbacks ran but two events are expected: onExecuteUpdate posts none of the events
    // the probe listens for.
    EXPECT_EQ(posted(),
              (std::vector<std::string>{"DMA_MSG_DNLD_DETAILS", "DMA_MSG_UPD_CONFIRM_UPDATE"}));
    const std::vector<Recorded> details = Sink::get().withId(DMA_MSG_DNLD_DETAILS);
    ASSERT_EQ(details.size(), 1u);
    ASSERT_NE(details[0].find(DMA_VAR_DP_SIZE), nullptr);
    EXPECT_EQ(details[0].find(DMA_VAR_DP_SIZE)->integer, 3000000);
    ASSERT_NE(details[0].find(FWU_VAR_ACCEPTABLE_BEARER), nullptr);
    EXPECT_EQ(details[0].find(FWU_VAR_ACCEPTABLE_BEARER)->integer, 0);
    EXPECT_TRUE(log_.contains("FUMO download requested user confirmation"));
    EXPECT_TRUE(log_.contains("onConfirmDownload: acceptable bearer 0x0"));
    EXPECT_TRUE(log_.contains("onExecuteUpdate"));
    EXPECT_STREQ(getDPFileName(), "");
}

TEST_F(Binding, ExternalLeavesRefuseWhatTheyCannotServe) {
    uint8_t buffer[64];
    struct Case {
        const char *mode;
        const char *log;
    } const cases[] = {
        {"imei", "read_external: Illegal mode 'imei'"},
        {nullptr, "read_external: Illegal mode '<null>'"},
        // No Java object registered, no account: nothing to serve.
        {"devid", "read_external: no value for mode 'devid'"},
        {"aauthsecret", "read_external: no value for mode 'aauthsecret'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        // A value no successful read of these modes would be expected to leave by chance. Finding
        // 99 afterwards shows that a refused read does not touch the caller's length.
        uint32_t length = 99;
        EXPECT_EQ(read_external(const_cast<char *>(c.mode), 0, buffer, sizeof buffer, &length),
                  0x10);
        EXPECT_EQ(length, 99u);
        EXPECT_TRUE(log_.contains(c.log));
    }
    EXPECT_EQ(getComputedAuthSecret(), nullptr);
    EXPECT_TRUE(log_.contains("read_external called with mode devid"));
}

}  // namespace
