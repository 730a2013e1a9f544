// Command intake: the header checks (session id in either base, Source, Target, credentials,
// sizes, the protocol texts followed), the RespURI held until the session run applies it, the
// commands queued in message order with what each keeps, challenges, and conversions that fail
// part-way (LeakSanitizer sees a partial command that is not freed).
#include "dm/sdk/source/engine/tdm/sess/sess_intake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// The session id is 31, and the tests write it as "1F" in hexadecimal and "31" in decimal. SetUp
// stores the text "1F" beside this number, so a change here has to reach that text, the default in
// HeaderFields and the forms listed in SessionIdForms.
constexpr uint32_t kSessionId = 0x1F;
constexpr char kServerId[] = "srvid";
constexpr char kDeviceId[] = "IMEI:493005100592800";
constexpr char kServerUrl[] = "https://dm.example.com/dm";

SmlPcdata *str(const char *text) { return TG_smlString2Pcdata(text); }

SmlSourceTarget *loc(const char *uri, const char *name = nullptr) {
    auto *st = static_cast<SmlSourceTarget *>(TG_smlLibMalloc(sizeof(SmlSourceTarget)));
    // Clears the block so that a URI or name that was not asked for is a null pointer. The refusal
    // tests depend on this: loc(nullptr, "srvid") must give a Source that has a LocName and no
    // LocURI.
    std::memset(st, 0, sizeof *st);
    if (uri != nullptr) st->locURI = str(uri);
    if (name != nullptr) st->locName = str(name);
    return st;
}

SmlPcdata *metInf(SmlMetInf *m) {
    SmlPcdata *p = TG_smlAllocPcdata();
    // The content type and extension mark the content as a MetInf structure instead of text, and
    // the toolkit needs both to interpret or free it correctly. The Pcdata takes over m, so the
    // caller must not free m itself.
    p->contentType = SML_PCDATA_EXTENSION;
    p->extension = SML_EXT_METINF;
    p->content = m;
    return p;
}

SmlPcdata *metaTypeFormat(const char *type, const char *format) {
    SmlMetInf *m = TG_smlAllocMetInfMetInf();
    if (type != nullptr) m->type = str(type);
    if (format != nullptr) m->format = str(format);
    return metInf(m);
}

// The header the session expects from its server.
struct HeaderFields {
    // The defaults agree with what SetUp stores in the session, so a test changes only the field
    // it is about. A null sessionId, target or respUri leaves that element out. The msgId,
    // verProto and verDtd texts are converted without a null check in header(), so they have to
    // stay set, and so does credData whenever credType is given.
    const char *sessionId = "1F";
    const char *msgId = "3";
    const char *source = "https://dm.example.com/dm";
    const char *sourceName = kServerId;
    const char *target = kDeviceId;
    const char *respUri = nullptr;
    const char *verProto = "DM/1.2";
    const char *verDtd = "1.2";
    uint32_t maxMsgSize = 0;
    uint32_t maxObjSize = 0;
    const char *credType = nullptr;
    const char *credData = nullptr;
};

SmlSyncHdr *header(const HeaderFields &h) {
    auto *hdr = static_cast<SmlSyncHdr *>(TG_smlLibMalloc(sizeof(SmlSyncHdr)));
    std::memset(hdr, 0, sizeof *hdr);
    hdr->elementType = SML_PE_HEADER;
    hdr->verDTD = str(h.verDtd);
    hdr->verProto = str(h.verProto);
    if (h.sessionId != nullptr) hdr->sessionID = str(h.sessionId);
    hdr->msgID = str(h.msgId);
    // Source is created when either part is present. Leaving the whole element out therefore takes
    // both fields null, while a null source alone gives a Source with only its LocName.
    if (h.source != nullptr || h.sourceName != nullptr) hdr->source = loc(h.source, h.sourceName);
    if (h.target != nullptr) hdr->target = loc(h.target);
    if (h.respUri != nullptr) hdr->respURI = str(h.respUri);
    // One nonzero size is enough to create the Meta, and then both sizes are written: 5000 and 0
    // would give the texts "5000" and "0". With both at 0 the header has no Meta at all.
    if (h.maxMsgSize != 0 || h.maxObjSize != 0) {
        SmlMetInf *m = TG_smlAllocMetInfMetInf();
        m->maxmsgsize = str(std::to_string(h.maxMsgSize).c_str());
        m->maxobjsize = str(std::to_string(h.maxObjSize).c_str());
        hdr->meta = metInf(m);
    }
    if (h.credType != nullptr) {
        // This block is not cleared as the header is, so a field that is not assigned here holds
        // whatever the allocator returned.
        hdr->cred = static_cast<SmlCred *>(TG_smlLibMalloc(sizeof(SmlCred)));
        hdr->cred->meta = metaTypeFormat(h.credType, "b64");
        hdr->cred->data = str(h.credData);
    }
    return hdr;
}

SmlItemList *itemList(const char *target, const char *data = nullptr) {
    SmlItemList *node = TG_smlAllocItemList();
    // The list allocator supplies the node together with its item, so only the item's contents are
    // filled in. The node stands alone; tests build longer lists by assigning next.
    auto *item = static_cast<SmlItem *>(node->element);
    item->target = loc(target);
    if (data != nullptr) item->data = str(data);
    return node;
}

SmlStatus *status(const char *code, const char *chalType = nullptr, bool chal = false) {
    auto *s = static_cast<SmlStatus *>(TG_smlLibMalloc(sizeof(SmlStatus)));
    std::memset(s, 0, sizeof *s);
    s->elementType = SML_PE_STATUS;
    s->cmdID = str("4");
    s->msgRef = str("1");
    s->cmdRef = str("0");
    s->cmd = str("SyncHdr");
    s->data = str(code);
    // The flag is separate from chalType so that a challenge with no type can be built:
    // status("401", nullptr, true) has a Chal whose Meta lacks the Type, while status("401") has
    // no Chal.
    if (chal) {
        s->chal = static_cast<SmlChal *>(TG_smlLibMalloc(sizeof(SmlChal)));
        s->chal->meta = metaTypeFormat(chalType, "b64");
    }
    return s;
}

std::vector<uint32_t> queuedTypes() {
    std::vector<uint32_t> types;
    SESS_Cmd *cmd = nullptr;
    // Peeking leaves the commands in the queue, so a test can check the types first and then walk
    // the same commands with firstQueued(). An empty queue gives an empty vector.
    SESS_queuePeekHead(&SESS_Context_getQueues()->command, &cmd);
    while (cmd != nullptr) {
        types.push_back(cmd->type);
        SESS_Cmd *next = nullptr;
        SESS_queuePeekNext(cmd, &next);
        cmd = next;
    }
    return types;
}

SESS_Cmd *firstQueued() {
    SESS_Cmd *cmd = nullptr;
    SESS_queuePeekHead(&SESS_Context_getQueues()->command, &cmd);
    return cmd;
}

class Intake : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, QXA_create(nullptr));
        tavi::test::dm::dropProtocolContexts();  // this test makes its own
        // The order matters: the toolkit is initialised after its context exists, and the session
        // data can be fetched only once the session context has been created. TearDown takes these
        // down in the opposite order.
        ASSERT_EQ(0, SML_Context_create());
        SmlOptions options{0, 0};
        ASSERT_EQ(0, TG_smlInit(&options));
        ASSERT_EQ(0, SESS_Context_create());
        s = SESS_Context_getSessionData();
        s->sessionKind = 2;
        s->sessionId = kSessionId;
        QXA_PL_strlcpy(s->sessionIdText, "1F", sizeof s->sessionIdText);
        // The session strings are heap copies because TearDown releases them with QXA_PL_free. A
        // test that replaces one has to free the old copy and store either another allocated copy
        // or null, never a literal.
        s->serverId = QXA_UTL_strdup(kServerId);
        s->deviceId = QXA_UTL_strdup(kDeviceId);
        s->serverUrl = QXA_UTL_strdup(kServerUrl);
        s->serverPort = 443;
        // Every debug line of the session steps, so that the refusals' messages can be read.
        *static_cast<uint32_t *>(QXA_CORE_TDMContext_getDebugData()) = 0x2;
    }
    void TearDown() override {
        // Everything that hangs off s is released before SESS_Context_destroy, because s came from
        // that context and must not be used once it is gone. The queued commands go first, while
        // the session is still complete.
        SESS_destroyQueues();
        QXA_PL_free(s->serverId);
        QXA_PL_free(s->deviceId);
        QXA_PL_free(s->serverUrl);
        QXA_PL_free(s->serverSourceUri);
        SESS_dropPendingRespURI(s);
        freeMeta(s->chalMeta);
        freeMeta(s->serverCredMeta);
        freeData(s->serverCredData);
        SESS_Context_destroy();
        TG_smlTerminate();
        SML_Context_destroy();
        QXA_destroy();
    }
    // The callback takes ownership of the header whether it accepts or refuses it. No test frees a
    // header afterwards, and freeing one here would release it twice.
    uint16_t start(const HeaderFields &fields) { return tdmStartMessageCmd(1, s, header(fields)); }

    // Decodes an XML message through the intake callbacks; the decoder's result.
    uint16_t decodeXml(const std::string &xml) {
        // The session is handed to the toolkit as user data, which it passes back as the second
        // argument of the callbacks. Decoded commands thus reach the same s that the direct calls
        // in the other tests use.
        SmlInstanceOptions options{SML_XML, 8000, const_cast<char *>("TDM")};
        SmlInstanceId id = 0;
        EXPECT_EQ(0, TG_smlInitInstance(SESS_getIntakeCallbacks(), &options, s, &id));
        uint8_t *position = nullptr;
        uint32_t free = 0;
        // The toolkit lends its own buffer: lock it, copy the message in, then unlock it with the
        // number of bytes written. The message has to be smaller than the free space reported
        // here, which limits how long a test document can grow within the 8000 bytes requested
        // above.
        EXPECT_EQ(0, TG_smlLockWriteBuffer(id, &position, &free));
        EXPECT_LT(xml.size(), free);
        std::memcpy(position, xml.data(), xml.size());
        EXPECT_EQ(0, TG_smlUnlockWriteBuffer(id, static_cast<uint32_t>(xml.size())));
        // The result is kept before the instance is closed, so the instance is terminated after a
        // refused message too and the caller still sees the decoder's code.
        const uint16_t result = TG_smlProcessData(id, 4);
        EXPECT_EQ(0, TG_smlTerminateInstance(id));
        return result;
    }

    SESS_SessionData *s = nullptr;
};

TEST_F(Intake, HeaderAcceptedIsQueuedAsStartMessage) {
    HeaderFields fields;
    fields.maxMsgSize = 5000;
    fields.maxObjSize = 70000;
    ASSERT_EQ(0, start(fields));
    SESS_Cmd *cmd = firstQueued();
    ASSERT_NE(nullptr, cmd);
    EXPECT_EQ(static_cast<uint32_t>(SESS_CMD_START_MESSAGE), cmd->type);
    // The header is queued like a command and gets the id "0", the same reference that the
    // status() helper uses for SyncHdr in its CmdRef.
    EXPECT_STREQ("0", cmd->cmdId);
    EXPECT_EQ(3u, cmd->msgId);
    // The header's MsgID "3" ends up both in the queued command and in the session. The session's
    // copy is what later commands of the message are stamped with, as
    // CommandsKeepWhatProcessingNeeds shows by setting it directly.
    EXPECT_EQ(3u, s->serverMsgId);
    EXPECT_EQ(5000u, s->serverMaxMsgSize);
    EXPECT_EQ(70000u, s->serverMaxObjSize);
    EXPECT_STREQ("https://dm.example.com/dm", s->serverSourceUri);

    // A later header whose meta states 0 leaves the sizes alone.
    HeaderFields zero;
    zero.maxMsgSize = 0;
    zero.maxObjSize = 0;
    ASSERT_EQ(0, start(zero));
    EXPECT_EQ(5000u, s->serverMaxMsgSize);
    EXPECT_EQ(70000u, s->serverMaxObjSize);
}

// Every refusal gives 0x10 with its message, queues nothing and redirects nothing.
TEST_F(Intake, HeaderRefusals) {
    struct Case {
        const char *name;
        HeaderFields fields;
        bool decimal;
        const char *message;
    };
    auto with = [](auto change) {
        HeaderFields h;
        // Each refused header also asks for a redirect. Without this RespURI, the check below that
        // pendingRespUri is still null would pass even if the intake stored the URI before it
        // finished its checks.
        h.respUri = "https://elsewhere.example.com/dm";
        change(h);
        return h;
    };
    // The session id cases are measured against 31. Read as hexadecimal, "31" is 49 and "20" is
    // 32, so both name another session. "00000001F" still has the value 31, so it is its nine
    // digits that get it refused, not its number.
    const Case cases[] = {
        {"not a number", with([](HeaderFields &h) { h.sessionId = "1G"; }), false,
         "Error: Mismatch in session id\n"},
        {"empty", with([](HeaderFields &h) { h.sessionId = ""; }), false,
         "Error: Mismatch in session id\n"},
        {"missing", with([](HeaderFields &h) { h.sessionId = nullptr; }), false,
         "Error: Mismatch in session id\n"},
        {"hex in decimal mode", with([](HeaderFields &h) { h.sessionId = "1F"; }), true,
         "Error: Mismatch in session id\n"},
        {"decimal read as hex", with([](HeaderFields &h) { h.sessionId = "31"; }), false,
         "Error: Mismatch in session id\n"},
        {"another session", with([](HeaderFields &h) { h.sessionId = "20"; }), false,
         "Error: Mismatch in session id\n"},
        {"nine hex digits", with([](HeaderFields &h) { h.sessionId = "00000001F"; }), false,
         "Error: Mismatch in session id\n"},
        {"sign", with([](HeaderFields &h) { h.sessionId = "-1F"; }), false,
         "Error: Mismatch in session id\n"},
        {"no source", with([](HeaderFields &h) {
             // Both parts have to be null for header() to omit Source. The next case clears only
             // the URI, and both must end in the same message.
             h.source = nullptr;
             h.sourceName = nullptr;
         }),
         false, "Error: Missing Source or Source LocURI\n"},
        {"source without LocURI", with([](HeaderFields &h) { h.source = nullptr; }), false,
         "Error: Missing Source or Source LocURI\n"},
        {"other LocName", with([](HeaderFields &h) { h.sourceName = "intruder"; }), false,
         "Error: Wrong Source LocName: was 'intruder' expected 'srvid'\n"},
        {"no target", with([](HeaderFields &h) { h.target = nullptr; }), false,
         "Error: Missing Target or Target LocURI\n"},
        {"other device", with([](HeaderFields &h) { h.target = "IMEI:1"; }), false,
         "Error: Wrong Target LocURI: was 'IMEI:1' expected 'IMEI:493005100592800'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The setting is written for every case, not only for the decimal one, because it would
        // otherwise stay on for the cases that follow.
        ASSERT_EQ(0, QXA_Config_setIBool("session_id_as_dec", c.decimal ? 1 : 0));
        // A new capture for each case means the expected message must come from this refusal.
        // Several cases share the same text, so a capture kept across the loop could pass on an
        // earlier case's line.
        tavi::test::LogCapture log;
        EXPECT_EQ(kQxaFailure, start(c.fields));
        EXPECT_TRUE(queuedTypes().empty());
        EXPECT_EQ(nullptr, s->pendingRespUri);
        EXPECT_STREQ(kServerUrl, s->serverUrl);
        EXPECT_TRUE(log.contains(c.message)) << log.dump();
    }
}

TEST_F(Intake, SessionIdForms) {
    // Every form has the value 31. In hexadecimal mode an optional 0x or 0X prefix, leading zeros
    // and either letter case are accepted. In decimal mode "031" is 31 as well; reading the
    // leading zero as octal would give 25 and a refusal.
    const struct {
        const char *text;
        bool decimal;
    } accepted[] = {{"1F", false},     {"1f", false}, {"0x1F", false},
                    {"0X001f", false}, {"31", true},  {"031", true}};
    for (const auto &c : accepted) {
        ASSERT_EQ(0, QXA_Config_setIBool("session_id_as_dec", c.decimal ? 1 : 0));
        HeaderFields fields;
        fields.sessionId = c.text;
        EXPECT_EQ(0, start(fields)) << c.text;
    }
    // The queue is not emptied between the forms, so its length must equal the number of headers
    // accepted.
    EXPECT_EQ(std::size(accepted), queuedTypes().size());
}

TEST_F(Intake, SourceWithoutLocNameAndBootstrapWithoutDevice) {
    HeaderFields fields;
    // LocName is optional: a Source with only its LocURI passes, whereas a LocName that is present
    // must match the server id, as HeaderRefusals checks.
    fields.sourceName = nullptr;
    EXPECT_EQ(0, start(fields));

    // A bootstrap session that has no device id yet takes a header without Target.
    s->sessionKind = 1;
    QXA_PL_free(s->deviceId);
    // Cleared after the free because TearDown frees this pointer again.
    s->deviceId = nullptr;
    fields.target = nullptr;
    EXPECT_EQ(0, start(fields));
    // Not once it has one.
    s->deviceId = QXA_UTL_strdup(kDeviceId);
    EXPECT_EQ(kQxaFailure, start(fields));
    // Two headers were accepted; the third was refused and must not have added a command.
    EXPECT_EQ(2u, queuedTypes().size());
}

TEST_F(Intake, RespUriWaitsForTheSessionRun) {
    HeaderFields fields;
    fields.respUri = "https://dm.example.com/dm/session-1f";
    ASSERT_EQ(0, start(fields));
    // Accepted, but not applied: the header's credentials are not checked yet.
    EXPECT_STREQ(kServerUrl, s->serverUrl);
    EXPECT_EQ(443, s->serverPort);
    EXPECT_STREQ("https://dm.example.com/dm/session-1f", s->pendingRespUri);

    EXPECT_EQ(0, SESS_applyPendingRespURI(s));
    EXPECT_STREQ("https://dm.example.com/dm/session-1f", s->serverUrl);
    // The port 443 belonged to the old URL, so applying the new one resets it to -1 instead of
    // carrying it over.
    EXPECT_EQ(-1, s->serverPort);
    EXPECT_EQ(nullptr, s->pendingRespUri);
    EXPECT_EQ(0, SESS_applyPendingRespURI(s));  // nothing pending

    // Never from https to another scheme.
    fields.respUri = "http://dm.example.com/plain";
    // The header itself is accepted although its RespURI downgrades the scheme. The refusal comes
    // only when the URI is applied; the current URL then stays, and the pending one is dropped so
    // that a second attempt cannot pick it up.
    ASSERT_EQ(0, start(fields));
    EXPECT_EQ(kQxaBadRedirect, SESS_applyPendingRespURI(s));
    EXPECT_STREQ("https://dm.example.com/dm/session-1f", s->serverUrl);
    EXPECT_EQ(nullptr, s->pendingRespUri);

    // From http to https (or http) is followed.
    QXA_PL_free(s->serverUrl);
    s->serverUrl = QXA_UTL_strdup("http://dm.example.com/dm");
    fields.respUri = "HTTPS://dm.example.com/secure";
    ASSERT_EQ(0, start(fields));
    EXPECT_EQ(0, SESS_applyPendingRespURI(s));
    EXPECT_STREQ("HTTPS://dm.example.com/secure", s->serverUrl);
}

TEST_F(Intake, ServerCredentialsPerMessage) {
    HeaderFields fields;
    fields.credType = "syncml:auth-md5";
    fields.credData = "c2VydmVyLWRpZ2VzdA==";
    ASSERT_EQ(0, start(fields));
    ASSERT_NE(nullptr, s->serverCredMeta);
    EXPECT_STREQ("syncml:auth-md5", s->serverCredMeta->type);
    EXPECT_STREQ("b64", s->serverCredMeta->format);
    ASSERT_NE(nullptr, s->serverCredData);
    // The credential is kept as the base64 text that arrived, not decoded. The string is built
    // from the stored length, so the check does not rely on a terminating zero.
    EXPECT_EQ("c2VydmVyLWRpZ2VzdA==", std::string(reinterpret_cast<char *>(s->serverCredData->data),
                                                  s->serverCredData->length));

    // Without Cred, while the server must authenticate (the key is hidden: always so here), the
    // earlier credentials are dropped.
    HeaderFields none;
    // The last step depends on this setting, so it is asserted first. If it ever read 0, the test
    // would stop here and not report the missing drop as an intake error.
    ASSERT_EQ(1u, QXA_Config_getIBool("isServerAuthRequired"));
    ASSERT_EQ(0, start(none));
    EXPECT_EQ(nullptr, s->serverCredData);
    EXPECT_EQ(nullptr, s->serverCredMeta);
}

TEST_F(Intake, ProtocolTextsFollowOnlyDm12) {
    // These point at the session context's own Pcdata, so the checks after each header read the
    // current texts through the same two pointers.
    SmlPcdata *proto = SESS_Context_getProtoPcdata();
    SmlPcdata *version = SESS_Context_getVersionPcdata();
    {
        tavi::test::LogCapture log;
        HeaderFields fields;
        // A server on 1.1 is only logged: the header is still accepted and the session keeps its
        // 1.2 texts.
        fields.verProto = "DM/1.1";
        fields.verDtd = "1.1";
        EXPECT_EQ(0, start(fields));
        EXPECT_EQ("DM/1.2", std::string(static_cast<char *>(proto->content), proto->length));
        EXPECT_EQ("1.2", std::string(static_cast<char *>(version->content), version->length));
        EXPECT_TRUE(log.contains("Proto was 'DM/1.1' expected 'DM/1.2' !!!!")) << log.dump();
        EXPECT_TRUE(log.contains("Version was '1.1' expected '1.2' !!!!")) << log.dump();
    }
    // A session that started at DM 1.1 follows a server answering in DM 1.2.
    proto->content = const_cast<char *>("DM/1.1");
    version->content = const_cast<char *>("1.1");
    tavi::test::LogCapture log;
    EXPECT_EQ(0, start(HeaderFields{}));
    EXPECT_EQ("DM/1.2", std::string(static_cast<char *>(proto->content), proto->length));
    EXPECT_EQ("1.2", std::string(static_cast<char *>(version->content), version->length));
    EXPECT_TRUE(log.contains("Changing proto to 'DM/1.2'")) << log.dump();
    EXPECT_TRUE(log.contains("Changing version to '1.2'")) << log.dump();
}

TEST_F(Intake, CommandsKeepWhatProcessingNeeds) {
    // No header is decoded in this test, so the message number is set by hand. The commands below
    // must pick it up.
    s->serverMsgId = 7;
    SmlGenericCmd *add = TG_smlAllocAdd();
    // The toolkit's allocators fill in a command id and an item list, so those are freed before
    // they are replaced; otherwise each test command would leak them.
    TG_smlFreePcdata(add->cmdID);
    add->cmdID = str("2");
    TG_smlFreeItemList(add->itemList);
    add->itemList = itemList("./Ext/A", "value");
    add->itemList->next = itemList("./Ext/B");
    add->meta = metaTypeFormat("text/plain", "chr");
    ASSERT_EQ(0, tdmAddCmd(1, s, add));

    SmlAlert *alert = TG_smlAllocAlert();
    TG_smlFreePcdata(alert->cmdID);
    alert->cmdID = str("3");
    alert->data = str("1222");
    TG_smlFreeItemList(alert->itemList);
    alert->itemList = nullptr;
    ASSERT_EQ(0, tdmAlertCmd(1, s, alert));

    SmlExec *withCorrelator = TG_smlAllocExec();
    TG_smlFreePcdata(withCorrelator->cmdID);
    withCorrelator->cmdID = str("4");
    TG_smlFreeItemPtr(withCorrelator->item);
    // An Exec holds a single item instead of a list. The item is taken out of its list node and
    // only the node is freed, since freeing the list in the usual way would release the item that
    // the command now owns.
    SmlItemList *one = itemList("./Ext/Exec", "args");
    withCorrelator->item = static_cast<SmlItem *>(one->element);
    TG_smlLibFree(one);
    withCorrelator->correlator = str("corr-9");
    ASSERT_EQ(0, tdmExecCmd(1, s, withCorrelator));

    SmlExec *without = TG_smlAllocExec();
    TG_smlFreePcdata(without->cmdID);
    without->cmdID = str("5");
    TG_smlFreeItemPtr(without->item);
    // An Exec with neither item nor correlator is accepted and queued with both left null, which
    // is checked on the fourth command below.
    without->item = nullptr;
    ASSERT_EQ(0, tdmExecCmd(1, s, without));

    ASSERT_EQ(0, tdmEndMessageCmd(1, s, 1));

    std::vector<uint32_t> types = queuedTypes();
    ASSERT_EQ((std::vector<uint32_t>{SESS_CMD_ADD, SESS_CMD_ALERT, SESS_CMD_EXEC, SESS_CMD_EXEC,
                                     SESS_CMD_END_MESSAGE}),
              types);
    SESS_Cmd *cmd = firstQueued();
    EXPECT_STREQ("2", cmd->cmdId);
    EXPECT_EQ(7u, cmd->msgId);
    ASSERT_NE(nullptr, cmd->meta);
    EXPECT_STREQ("chr", cmd->meta->format);
    ASSERT_NE(nullptr, cmd->items);
    EXPECT_STREQ("./Ext/A", cmd->items->targetUri);
    ASSERT_NE(nullptr, cmd->items->data);
    EXPECT_EQ("value", std::string(reinterpret_cast<char *>(cmd->items->data->data),
                                   cmd->items->data->length));
    ASSERT_NE(nullptr, cmd->items->next);
    EXPECT_STREQ("./Ext/B", cmd->items->next->targetUri);

    SESS_queuePeekNext(cmd, &cmd);
    // The member of u to read depends on the command type. An Alert has its data text converted to
    // a number there, "1222" becoming 1222, an Exec keeps its correlator, and the end of the
    // message keeps the Final flag.
    EXPECT_EQ(1222u, cmd->u.word);
    EXPECT_EQ(nullptr, cmd->items);
    SESS_queuePeekNext(cmd, &cmd);
    EXPECT_STREQ("corr-9", cmd->u.correlator);
    ASSERT_NE(nullptr, cmd->items);
    EXPECT_STREQ("./Ext/Exec", cmd->items->targetUri);
    EXPECT_EQ(nullptr, cmd->items->next);
    SESS_queuePeekNext(cmd, &cmd);
    EXPECT_EQ(nullptr, cmd->u.correlator);
    EXPECT_EQ(nullptr, cmd->items);
    SESS_queuePeekNext(cmd, &cmd);
    EXPECT_EQ(1u, cmd->u.word);  // Final
}

TEST_F(Intake, ChallengesSetTheClientAuthCode) {
    ASSERT_EQ(0, tdmStatusCmd(1, s, status("401", "syncml:auth-md5", true)));
    SESS_Cmd *cmd = firstQueued();
    ASSERT_NE(nullptr, cmd);
    EXPECT_EQ(401u, cmd->statusCode);
    // The queued command and the session record the same code for the challenge, 2 for
    // syncml:auth-md5.
    EXPECT_EQ(2u, cmd->u.word);
    EXPECT_EQ(2, s->clientAuthCode);
    ASSERT_NE(nullptr, s->chalMeta);
    EXPECT_STREQ("syncml:auth-md5", s->chalMeta->type);

    // Past the challenge steps the code stays; an unknown type gives -1.
    s->clientAuthState = 4;
    // The command is still accepted and queued, with -1 as its own code, but the session keeps the
    // 2 from the first challenge because clientAuthState has moved on.
    ASSERT_EQ(0, tdmStatusCmd(1, s, status("407", "syncml:auth-other", true)));
    EXPECT_EQ(2, s->clientAuthCode);
    SESS_queuePeekNext(cmd, &cmd);
    EXPECT_EQ(static_cast<uint32_t>(-1), cmd->u.word);
}

TEST_F(Intake, BadStatusesAreNotQueued) {
    // All the statuses are allocated when the array is built, and each is released by the call
    // that receives it. The loop therefore uses EXPECT and not ASSERT: leaving early would leak
    // the entries not yet passed on.
    const struct {
        const char *name;
        SmlStatus *status;
        uint16_t result;
    } cases[] = {
        {"challenge without type", status("401", nullptr, true), 0x6107},
        {"empty code", status(""), 0x10},
        {"eleven-byte code", status("12345678901"), 0x10},
        {"code with letters", status("2x0"), 0x10},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, tdmStatusCmd(1, s, c.status)) << c.name;
        EXPECT_TRUE(queuedTypes().empty()) << c.name;
    }
}

// Allocations an out-of-memory run lets through before the refused one.
long g_allowed = 0;

// The slot is a plain function pointer and cannot carry state, so the result to return and the
// call count are kept in globals. The test resets both before use.
uint16_t g_extraResult = 0;
int g_extraCalls = 0;
uint16_t recordExtra(SESS_Cmd *cmd, const SmlStatus *st) {
    ++g_extraCalls;
    EXPECT_NE(nullptr, cmd);
    EXPECT_NE(nullptr, st);
    EXPECT_NE(nullptr, st->msgRef);  // the record still exists
    return g_extraResult;
}

TEST_F(Intake, StatusExtraSlotSeesTheRecord) {
    // Starts from a copy of the current table so that only statusExtra differs and the other slots
    // keep their functions.
    SESS_VTable table = *SESS_Context_getVTable();
    table.statusExtra = recordExtra;
    SESS_Context_setVTable(&table);
    g_extraCalls = 0;
    g_extraResult = 0;
    EXPECT_EQ(0, tdmStatusCmd(1, s, status("200")));
    g_extraResult = kQxaNotSupported;
    // A nonzero result from the slot becomes the callback's own result and keeps the status out of
    // the queue. That is why two calls leave only one command.
    EXPECT_EQ(kQxaNotSupported, tdmStatusCmd(1, s, status("200")));
    EXPECT_EQ(2, g_extraCalls);
    EXPECT_EQ(1u, queuedTypes().size());
    SESS_Context_setVTable(nullptr);
}

TEST_F(Intake, CallbackTable) {
    const SmlCallbacks *cb = SESS_getIntakeCallbacks();
    ASSERT_NE(nullptr, cb);
    // The addresses are compared one by one because the compiler would not notice a mix-up: Add
    // and Replace, for instance, take the same command type, so swapping their functions would
    // still build.
    EXPECT_EQ(&tdmStartMessageCmd, cb->startMessageFunc);
    EXPECT_EQ(&tdmEndMessageCmd, cb->endMessageFunc);
    EXPECT_EQ(&tdmStartAtomic, cb->startAtomicFunc);
    EXPECT_EQ(&tdmEndAtomic, cb->endAtomicFunc);
    EXPECT_EQ(&tdmStartSequence, cb->startSequenceFunc);
    EXPECT_EQ(&tdmEndSequence, cb->endSequenceFunc);
    EXPECT_EQ(&tdmAddCmd, cb->addCmdFunc);
    EXPECT_EQ(&tdmAlertCmd, cb->alertCmdFunc);
    EXPECT_EQ(&tdmDeleteCmd, cb->deleteCmdFunc);
    EXPECT_EQ(&tdmGetCmd, cb->getCmdFunc);
    EXPECT_EQ(&tdmStatusCmd, cb->statusCmdFunc);
    EXPECT_EQ(&tdmReplaceCmd, cb->replaceCmdFunc);
    EXPECT_EQ(&tdmCopyCmd, cb->copyCmdFunc);
    EXPECT_EQ(&tdmExecCmd, cb->execCmdFunc);
    EXPECT_EQ(nullptr, cb->startSyncFunc);
    EXPECT_EQ(nullptr, cb->endSyncFunc);
    EXPECT_EQ(nullptr, cb->putCmdFunc);
    EXPECT_EQ(nullptr, cb->mapCmdFunc);
    EXPECT_EQ(nullptr, cb->resultsCmdFunc);
    EXPECT_EQ(nullptr, cb->searchCmdFunc);
    EXPECT_EQ(nullptr, cb->unusedFunc);
    EXPECT_EQ(nullptr, cb->transmitChunkFunc);
}

// A whole message through the decoder: the commands in message order, framed.
TEST_F(Intake, DecodedMessageQueuesInOrder) {
    const std::string xml =
        "<SyncML xmlns='SYNCML:SYNCML1.2'><SyncHdr><VerDTD>1.2</VerDTD>"
        "<VerProto>DM/1.2</VerProto><SessionID>1F</SessionID><MsgID>2</MsgID>"
        "<Target><LocURI>IMEI:493005100592800</LocURI></Target>"
        "<Source><LocURI>https://dm.example.com/dm</LocURI><LocName>srvid</LocName></Source>"
        "</SyncHdr><SyncBody>"
        "<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>"
        "<Data>212</Data></Status>"
        "<Add><CmdID>2</CmdID><Item><Target><LocURI>./Ext/A</LocURI></Target>"
        "<Data>a</Data></Item></Add>"
        "<Atomic><CmdID>3</CmdID><Replace><CmdID>4</CmdID><Item><Target><LocURI>./Ext/B"
        "</LocURI></Target><Data>b</Data></Item></Replace></Atomic>"
        "<Sequence><CmdID>5</CmdID><Delete><CmdID>6</CmdID><Item><Target><LocURI>./Ext/C"
        "</LocURI></Target></Item></Delete></Sequence>"
        "<Copy><CmdID>7</CmdID><Item><Target><LocURI>./Ext/D</LocURI></Target><Source><LocURI>"
        "./Ext/A</LocURI></Source></Item></Copy>"
        "<Exec><CmdID>8</CmdID><Item><Target><LocURI>./Ext/Exec</LocURI></Target></Item></Exec>"
        "<Get><CmdID>9</CmdID><Item><Target><LocURI>./DevInfo</LocURI></Target></Item></Get>"
        "<Alert><CmdID>10</CmdID><Data>1222</Data></Alert>"
        "<Final/></SyncBody></SyncML>";
    ASSERT_EQ(0, decodeXml(xml));
    // A container becomes two entries that frame its children: Atomic with one Replace gives
    // start, replace, end, and Sequence does the same around its Delete. SyncHdr opens the list
    // and Final closes it.
    EXPECT_EQ((std::vector<uint32_t>{SESS_CMD_START_MESSAGE, SESS_CMD_STATUS, SESS_CMD_ADD,
                                     SESS_CMD_ATOMIC_START, SESS_CMD_REPLACE, SESS_CMD_ATOMIC_END,
                                     SESS_CMD_SEQUENCE_START, SESS_CMD_DELETE,
                                     SESS_CMD_SEQUENCE_END, SESS_CMD_COPY, SESS_CMD_EXEC,
                                     SESS_CMD_GET, SESS_CMD_ALERT, SESS_CMD_END_MESSAGE}),
              queuedTypes());
    // Every entry, including those inside the containers, must bear the MsgID 2 of the header that
    // was decoded first.
    for (SESS_Cmd *cmd = firstQueued(); cmd != nullptr; cmd = cmd->link) {
        EXPECT_EQ(2u, cmd->msgId) << SESS_cmdTypeName(cmd->type);
    }
}

// A header refused inside the decoder stops the decode with 0x10; nothing is queued.
TEST_F(Intake, DecodedForeignHeaderStopsTheDecode) {
    // Session id 2A is 42, not 31. The document goes on with a RespURI and a complete Add, so the
    // checks show that neither the redirect nor the later command gets through after the refusal.
    const std::string xml =
        "<SyncML xmlns='SYNCML:SYNCML1.2'><SyncHdr><VerDTD>1.2</VerDTD>"
        "<VerProto>DM/1.2</VerProto><SessionID>2A</SessionID><MsgID>1</MsgID>"
        "<Target><LocURI>IMEI:493005100592800</LocURI></Target>"
        "<Source><LocURI>https://dm.example.com/dm</LocURI></Source>"
        "<RespURI>http://evil.example.com/</RespURI></SyncHdr><SyncBody>"
        "<Add><CmdID>2</CmdID><Item><Target><LocURI>./Ext/A</LocURI></Target>"
        "<Data>a</Data></Item></Add><Final/></SyncBody></SyncML>";
    EXPECT_EQ(kQxaFailure, decodeXml(xml));
    EXPECT_TRUE(queuedTypes().empty());
    EXPECT_EQ(nullptr, s->pendingRespUri);
    EXPECT_STREQ(kServerUrl, s->serverUrl);
}

// Every allocation of the intake refused in turn: the result is 0x11 and nothing is queued, and the
// record and the partial command are freed (checked by LeakSanitizer at exit).
TEST_F(Intake, OutOfMemoryLeavesNothingBehind) {
    struct Step {
        const char *name;
        // The steps are stored as function pointers, so their lambdas cannot capture anything and
        // read the allowance from g_allowed.
        uint16_t (*run)(SESS_SessionData *);
    };
    const Step steps[] = {
        {"header",
         [](SESS_SessionData *session) {
             HeaderFields fields;
             fields.respUri = "https://dm.example.com/next";
             fields.credType = "syncml:auth-basic";
             fields.credData = "Y3JlZA==";
             fields.maxMsgSize = 4000;
             fields.maxObjSize = 9000;
             SmlSyncHdr *hdr = header(fields);
             // Armed only after the header is built, so the allocations counted are those of the
             // intake and not of the helpers. The other steps keep the same order.
             tavi::test::allocFaults().failOnce(g_allowed);
             return tdmStartMessageCmd(1, session, hdr);
         }},
        {"replace",
         [](SESS_SessionData *session) {
             SmlGenericCmd *cmd = TG_smlAllocReplace();
             TG_smlFreePcdata(cmd->cmdID);
             cmd->cmdID = str("9");
             TG_smlFreeItemList(cmd->itemList);
             cmd->itemList = itemList("./Ext/A", "a");
             cmd->itemList->next = itemList("./Ext/B", "b");
             cmd->meta = metaTypeFormat("text/plain", "chr");
             tavi::test::allocFaults().failOnce(g_allowed);
             return tdmReplaceCmd(1, session, cmd);
         }},
        {"status with challenge",
         [](SESS_SessionData *session) {
             SmlStatus *st = status("401", "syncml:auth-md5", true);
             tavi::test::allocFaults().failOnce(g_allowed);
             return tdmStatusCmd(1, session, st);
         }},
        {"end of message",
         [](SESS_SessionData *session) {
             tavi::test::allocFaults().failOnce(g_allowed);
             return tdmEndMessageCmd(1, session, 1);
         }},
    };
    for (const Step &step : steps) {
        // Each pass lets one more allocation through: 0 refuses the first, 1 the second, and so
        // on. The sweep ends with the first pass in which nothing was refused, which means that
        // every allocation the step makes has had its turn.
        for (g_allowed = 0;; ++g_allowed) {
            const uint16_t result = step.run(s);
            const bool refused = tavi::test::allocFaults().failed();
            // Disarmed at once, so that a refusal still waiting cannot hit the vector, the test
            // messages or the cleanup below.
            tavi::test::allocFaults().disarm();
            // A refusal the intake does not depend on (a log line's) may still queue the command.
            EXPECT_EQ(result == 0 ? 1u : 0u, queuedTypes().size())
                << step.name << " at " << g_allowed;
            // Empties the queue and the held RespURI after every pass, so the next count starts
            // from zero and nothing queued by a successful pass is left over.
            SESS_destroyQueues();
            SESS_dropPendingRespURI(s);
            if (!refused) {
                EXPECT_EQ(0, result) << step.name;
                // If the hook were not in effect, the very first pass would finish without a
                // refusal and the test would prove nothing; an allowance of 0 here exposes that.
                EXPECT_GT(g_allowed, 0) << step.name;  // the hook did refuse
                break;
            }
            if (result != 0) {
                EXPECT_EQ(kQxaNoMemory, result) << step.name << " at " << g_allowed;
            }
            // Stops the sweep if a step keeps being refused however many allocations it is
            // allowed, which would otherwise loop for ever.
            ASSERT_LT(g_allowed, 200) << step.name;
        }
    }
}

}  // namespace
