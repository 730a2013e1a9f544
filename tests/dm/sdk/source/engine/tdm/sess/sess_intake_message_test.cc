// The intake of one whole server message of about fifty commands, written four ways (the
// toolkit's WBXML and XML, hand-written XML converted to WBXML with and without string table):
// every form must give the same COMMAND queue, framed by START_MESSAGE and END_MESSAGE, and the
// same session data from its header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_intake.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::test::dm;

std::string orNone(const char *text) { return text != nullptr ? text : "-"; }

void describeMeta(std::ostringstream &out, const SESS_Meta *meta) {
    if (meta == nullptr) return;
    out << " meta{" << orNone(meta->type) << "," << orNone(meta->format) << ","
        << orNone(meta->nextNonce) << "," << meta->size << "," << meta->maxMsgSize << ","
        << meta->maxObjSize << "}";
}

// One line per queued command with everything the intake copied into it.
std::vector<std::string> describeQueue() {
    std::vector<std::string> lines;
    SESS_Cmd *cmd = nullptr;
    SESS_queuePeekHead(&SESS_Context_getQueues()->command, &cmd);
    for (; cmd != nullptr; cmd = cmd->link) {
        std::ostringstream out;
        out << SESS_cmdTypeName(cmd->type) << " id=" << orNone(cmd->cmdId) << " msg=" << cmd->msgId
            << " status=" << cmd->statusCode;
        if (cmd->type == SESS_CMD_EXEC) {
            out << " corr=" << orNone(cmd->u.correlator);
        } else {
            out << " word=" << cmd->u.word;
        }
        describeMeta(out, cmd->meta);
        for (const SESS_Item *item = cmd->items; item != nullptr; item = item->next) {
            out << " | item src=" << orNone(item->sourceUri) << " tgt=" << orNone(item->targetUri)
                << " flags=" << item->flags;
            describeMeta(out, item->meta);
            if (item->data != nullptr) {
                out << " data="
                    << std::string(reinterpret_cast<const char *>(item->data->data),
                                   item->data->length);
            }
        }
        lines.push_back(out.str());
    }
    return lines;
}

class IntakeMessage : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, engine.start());
        ASSERT_EQ(0, tree.load());
    }
    void TearDown() override {
        SESS_dropPendingRespURI(SESS_Context_getSessionData());
        engine.stop();
    }

    // Decodes the message into the running session's queue; the decoder's result.
    uint16_t decode(const Bytes &bytes) {
        SESS_SessionData *s = SESS_Context_getSessionData();
        const bool xml = !bytes.empty() && bytes[0] == '<';
        SmlInstanceOptions options{static_cast<uint32_t>(xml ? SML_XML : SML_WBXML), 64000,
                                   const_cast<char *>("TDM")};
        SmlInstanceId id = 0;
        EXPECT_EQ(0, TG_smlInitInstance(SESS_getIntakeCallbacks(), &options, s, &id));
        uint8_t *position = nullptr;
        uint32_t free = 0;
        EXPECT_EQ(0, TG_smlLockWriteBuffer(id, &position, &free));
        EXPECT_LT(bytes.size(), free);
        std::memcpy(position, bytes.data(), bytes.size());
        EXPECT_EQ(0, TG_smlUnlockWriteBuffer(id, static_cast<uint32_t>(bytes.size())));
        const uint16_t result = TG_smlProcessData(id, 4);
        EXPECT_EQ(0, TG_smlTerminateInstance(id));
        return result;
    }

    SessionEngine engine;
    SessionTree tree;
};

// Checks the header's effect on the session and the framing of the queue; returns the queue.
std::vector<std::string> checkedQueue() {
    const std::vector<std::string> queue = describeQueue();
    EXPECT_GE(queue.size(), 50u);
    if (queue.empty()) return queue;
    EXPECT_EQ(0u, queue.front().rfind("START_MESSAGE id=0 ", 0)) << queue.front();
    EXPECT_EQ(0u, queue.back().rfind("END_MESSAGE ", 0)) << queue.back();
    EXPECT_NE(std::string::npos, queue.back().find(" word=1")) << queue.back();  // Final
    // The header's parts reached the session, the RespURI only as pending.
    SESS_SessionData *s = SESS_Context_getSessionData();
    EXPECT_STREQ(kRespUri, s->pendingRespUri);
    EXPECT_STREQ(kServerUri, s->serverUrl);
    EXPECT_EQ(10000u, s->serverMaxMsgSize);
    EXPECT_EQ(65536u, s->serverMaxObjSize);
    EXPECT_NE(nullptr, s->serverCredMeta);
    if (s->serverCredMeta != nullptr) {
        EXPECT_STREQ("syncml:auth-md5", s->serverCredMeta->type);
    }
    EXPECT_NE(nullptr, s->serverCredData);
    if (s->serverCredData != nullptr) {
        EXPECT_EQ("dGVzdC1kaWdlc3QtMTIzNDU2Nzg=",
                  std::string(reinterpret_cast<char *>(s->serverCredData->data),
                              s->serverCredData->length));
    }
    SESS_dropPendingRespURI(s);
    return queue;
}

// The hand-written XML carries every element, so its queue is the reference. Two differences of
// the writers are known and checked on their own: the toolkit's Exec writer has no Correlator (a
// client never sends Exec), and the converter turns the TNDS tree into text under a WBXML Type.
TEST_F(IntakeMessage, FourEncodingsGiveOneQueue) {
    const ServerMessage message = fiftyCommandMessage();
    const std::string xml = writeXmlByHand(message);
    ASSERT_EQ(0, decode(Bytes(xml.begin(), xml.end())));
    const std::vector<std::string> reference = checkedQueue();
    const std::string withCorrelator = " corr=corr-42 ";
    ASSERT_EQ(1, std::count_if(reference.begin(), reference.end(), [&](const std::string &l) {
                  return l.find(withCorrelator) != std::string::npos;
              }));
    auto isTnds = [](const std::string &l) { return l.find("dmtnds") != std::string::npos; };
    ASSERT_EQ(1, std::count_if(reference.begin(), reference.end(), isTnds));

    for (Form form : kAllForms) {
        SCOPED_TRACE(formName(form));
        const bool converted =
            form == Form::ConvertedWithStringTable || form == Form::ConvertedWithoutStringTable;
        const Bytes bytes = messageBytes(message, form);
        if (bytes.empty() && converted) continue;  // no converter on this machine
        ASSERT_FALSE(bytes.empty());
        engine.resetSession();
        ASSERT_EQ(0, decode(bytes));
        std::vector<std::string> queue = checkedQueue();
        std::vector<std::string> expected = reference;
        if (converted) {
            auto tnds = std::find_if(queue.begin(), queue.end(), isTnds);
            ASSERT_NE(queue.end(), tnds);
            EXPECT_NE(std::string::npos, tnds->find(kConvertedTndsType)) << *tnds;
            EXPECT_NE(std::string::npos, tnds->find("data=<MgmtTree>")) << *tnds;
            queue.erase(tnds);
            expected.erase(std::find_if(expected.begin(), expected.end(), isTnds));
        } else {
            for (std::string &line : expected) {
                const size_t at = line.find(withCorrelator);
                if (at != std::string::npos) line.replace(at, withCorrelator.size(), " corr=- ");
            }
        }
        ASSERT_EQ(expected.size(), queue.size());
        for (size_t i = 0; i < queue.size(); ++i) EXPECT_EQ(expected[i], queue[i]) << i;
    }
}

}  // namespace
