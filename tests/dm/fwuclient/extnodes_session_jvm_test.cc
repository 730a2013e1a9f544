// External tree nodes through whole DM sessions: the client's engine runs on its engine thread in
// the JVM and talks to the scripted DM server (tests/dm/support/dm_server.py), while the Java
// ExtNodesHandler fixture owns one leaf (read id 5, write id 7, registered from a Java thread of
// its own while the engine runs) and an Exec node (id 9). The server's Get, Replace and Exec
// commands reach the Java methods with those ids, and the server checks every Status and Results
// the client answers with. Three sessions on one engine: both sides registered, the read side
// unregistered (the leaf stays external for writes), both unregistered (a plain leaf again, and
// the node no longer executable). A failing Java side gives Statuses, and the session goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/fwuclient/fwu_java_fixture.h"
#include "tests/dm/support/engine_harness.h"
#include "tests/dm/support/mmi_script.h"
#include "tests/dm/support/engine_codes.h"

namespace {

using namespace tavi::test::dm::codes;

using namespace std::chrono_literals;
using namespace tavi::test::dm;
using namespace tavi::test::fwu;
using tavi::test::env;

constexpr char kLeaf[] = "./Ext/External";  // a plain "chr" leaf of the session tree
constexpr char kNode[] = "./Ext/Exec2";     // no handler of the harness on it

// ---- Scenario text ----------------------------------------------------------------------------

// One Status the client's message must hold, by command and CmdID (of the previous reply).
std::string status(const char *cmd, int cmdRef, int code) {
    return "{\"cmd\": \"" + std::string(cmd) + "\", \"cmdRef\": \"" + std::to_string(cmdRef) +
           "\", \"data\": \"" + std::to_string(code) + "\"}";
}

// The package 1 of every session: the client's session alert; Basic credentials as the tree has.
std::string packageOne() { return R"({"commands": [{"cmd": "Alert", "data": "1201"}]})"; }

std::string scenario(const std::vector<std::string> &steps) {
    tavi::test::dm::ScenarioHead head;
    head.auth = "basic";
    head.encoding = "xml";
    head.version = "1.2";
    return tavi::test::dm::scenario(head, steps);
}

// A value longer than any first buffer the engine offers, so that it comes through the retry.
std::string pattern(size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

const std::string kValue = pattern(300);
constexpr char kChunks[3][11] = {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"};

// How long the server holds its answer to session 1's package 1: Java registers meanwhile.
constexpr int kRegistrationWindowMs = 1500;

// Session 1, both sides registered while the client waits for the answer to its package 1: a Get
// of the leaf and two Execs of the node (with and without a correlator), then a large object
// Replace of the leaf in three messages.
std::vector<std::string> bothSidesSession() {
    const std::string chr = "<Format xmlns='syncml:metinf'>chr</Format>";
    const std::string size = "<Size xmlns='syncml:metinf'>30</Size>";
    std::vector<std::string> steps;
    steps.push_back(
        step("both sides: package 1", packageOne(),
             reply("212",
                   command("Get", item(kLeaf)) +
                       command("Exec", "<Correlator>corr-42</Correlator>" + item(kNode, "go")) +
                       command("Exec", item(kNode, "again")),
                   true, ", \"delayMs\": " + std::to_string(kRegistrationWindowMs))));
    steps.push_back(
        step("both sides: Get and Exec results",
             "{\"statuses\": [" + status("Get", 2, 200) + ", " + status("Exec", 3, 200) + ", " +
                 status("Exec", 4, 200) + "], \"results\": [{\"source\": " + quoted(kLeaf) +
                 ", \"data\": " + quoted(kValue) + "}], \"final\": true}",
             reply("200", command("Replace", item(kLeaf, kChunks[0], chr + size, true)), false)));
    steps.push_back(
        step("both sides: first chunk",
             "{\"statuses\": [" + status("Replace", 2, 213) +
                 "], \"commands\": [{\"cmd\": \"Alert\", \"data\": \"1222\"}]}",
             reply("200", command("Replace", item(kLeaf, kChunks[1], "", true)), false)));
    steps.push_back(step("both sides: second chunk",
                         "{\"statuses\": [" + status("Replace", 2, 213) +
                             "], \"commands\": [{\"cmd\": \"Alert\", \"data\": \"1222\"}]}",
                         reply("200", command("Replace", item(kLeaf, kChunks[2])))));
    steps.push_back(step("both sides: last chunk",
                         "{\"statuses\": [" + status("Replace", 2, 200) + "], \"final\": true}",
                         reply("200", "")));
    return steps;
}

// Session 2, read side unregistered: the Get fails without Java, the Replace still reaches write.
std::vector<std::string> writeOnlySession(int refusedGet) {
    return {
        step("write only: package 1", packageOne(),
             reply("212", command("Get", item(kLeaf)) + command("Replace", item(kLeaf, "w-one")))),
        step("write only: results",
             "{\"statuses\": [" + status("Get", 2, refusedGet) + ", " + status("Replace", 3, 200) +
                 "], \"absent\": [{\"cmd\": \"Results\"}]}",
             reply("200", ""))};
}

// Session 3, both unregistered: a plain leaf, empty at first, stores what the Replace gives; the
// node without its Exec handler refuses the Exec (0x6015, "not executable": 403).
std::vector<std::string> plainSession() {
    return {step("plain: package 1", packageOne(),
                 reply("212",
                       command("Get", item(kLeaf)) + command("Replace", item(kLeaf, "local")) +
                           command("Get", item(kLeaf)) + command("Exec", item(kNode, "nobody")))),
            step("plain: results",
                 "{\"statuses\": [" + status("Get", 2, 200) + ", " + status("Replace", 3, 200) +
                     ", " + status("Get", 4, 200) + ", " + status("Exec", 5, 403) +
                     "], \"results\": [{\"source\": " + quoted(kLeaf) + ", \"data\": \"local\"}]}",
                 reply("200", ""))};
}

// One session in which Java fails: read throws (the Get is answered 500), write answers "not
// allowed" (0x6009: 405) and exec answers 0, still running (202). The connection calls Java on
// the same engine thread right after, so an exception left pending would break its next message.
std::vector<std::string> failingJavaSession() {
    return {
        step("failing Java: package 1", packageOne(),
             reply("212", command("Get", item(kLeaf)) + command("Replace", item(kLeaf, "refused")) +
                              command("Exec", item(kNode, "later")))),
        step("failing Java: results",
             "{\"statuses\": [" + status("Get", 2, 500) + ", " + status("Replace", 3, 405) + ", " +
                 status("Exec", 4, 202) + "], \"absent\": [{\"cmd\": \"Results\"}]}",
             reply("200", ""))};
}

// ---- Fixture ----------------------------------------------------------------------------------

class ExtNodesSession : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ProxyFixture::setUp(FOTACLIENT_TESTLIB_PATH)); }

    void SetUp() override {
        SessionRecorder::reset();
        MmiScript::instance().reset();
        ProxyFixture::setReadTimeout(5000);
        handler_ = newObject("com/tallgrass/app/ExtNodesHandler");
        ASSERT_NE(handler_, nullptr);
        callVoid(handler_, "initExt");
    }

    void TearDown() override {
        if (handler_ != nullptr) {
            // Whatever a failed test left registered is undone while the tree is still there.
            if (engine_.running()) {
                registerSide("registerRead", kLeaf, 0);
                registerSide("registerWrite", kLeaf, 0);
                registerSide("registerExec", kNode, 0);
            }
            callVoid(handler_, "termExt");
            env()->DeleteGlobalRef(handler_);
        }
        engine_.stop();
        server_.stop();
    }

    // Starts the server on the steps, writes the tree file (Basic credentials) pointing at it and
    // starts the engine, which speaks XML.
    void begin(const std::vector<std::string> &steps) {
        ASSERT_TRUE(server_.start(scenario(steps))) << server_.error();
        TreeFileOptions tree;
        tree.serverUrl = server_.url("/dm");
        tree.authType = "BASIC";
        ASSERT_TRUE(writeTreeFile(treeFileText(tree)));
        ASSERT_EQ(engine_.start({{"encode", "xml"}}), 0);
    }

    // Calls one registration native of the fixture on the calling (Java-attached) thread.
    bool registerSide(const char *method, const char *uri, int id) {
        JNIEnv *e = env();
        jclass cls = e->GetObjectClass(handler_);
        jmethodID m = e->GetMethodID(cls, method, "(Ljava/lang/String;I)Z");
        e->DeleteLocalRef(cls);
        jstring text = e->NewStringUTF(uri);
        const jboolean ok = e->CallBooleanMethod(handler_, m, text, id);
        EXPECT_FALSE(e->ExceptionCheck());
        e->DeleteLocalRef(text);
        return ok == JNI_TRUE;
    }

    // The fixture registers read 5 and write 7 on the leaf and Exec 9 on the node from a thread
    // of its own; the three results.
    std::string registerFromJavaThread() {
        JNIEnv *e = env();
        jclass cls = e->GetObjectClass(handler_);
        jmethodID m = e->GetMethodID(cls, "registerFromThread",
                                     "(Ljava/lang/String;IILjava/lang/String;I)Ljava/lang/String;");
        e->DeleteLocalRef(cls);
        jstring leaf = e->NewStringUTF(kLeaf);
        jstring node = e->NewStringUTF(kNode);
        auto result = static_cast<jstring>(e->CallObjectMethod(handler_, m, leaf, 5, 7, node, 9));
        e->DeleteLocalRef(leaf);
        e->DeleteLocalRef(node);
        if (e->ExceptionCheck() || result == nullptr) {
            e->ExceptionClear();
            return "<failed>";
        }
        const char *chars = e->GetStringUTFChars(result, nullptr);
        std::string text = chars;
        e->ReleaseStringUTFChars(result, chars);
        e->DeleteLocalRef(result);
        return text;
    }

    void setValue(const std::string &value) {
        JNIEnv *e = env();
        jbyteArray bytes = e->NewByteArray(static_cast<jsize>(value.size()));
        e->SetByteArrayRegion(bytes, 0, static_cast<jsize>(value.size()),
                              reinterpret_cast<const jbyte *>(value.data()));
        e->SetObjectField(handler_, fieldOf(handler_, "value", "[B"), bytes);
        e->DeleteLocalRef(bytes);
    }

    // The Exec's data as Java received it ("<null>" when none came).
    std::string execData() {
        JNIEnv *e = env();
        auto bytes = static_cast<jbyteArray>(
            e->GetObjectField(handler_, fieldOf(handler_, "execData", "[B")));
        if (bytes == nullptr) return "<null>";
        std::string s(static_cast<size_t>(e->GetArrayLength(bytes)), '\0');
        e->GetByteArrayRegion(bytes, 0, static_cast<jsize>(s.size()),
                              reinterpret_cast<jbyte *>(s.data()));
        e->DeleteLocalRef(bytes);
        return s;
    }

    // A client-initiated session on the account, run to its end report; the end must be a
    // completion, reported once.
    void runSession() {
        ASSERT_NO_FATAL_FAILURE(triggerSession());
        ASSERT_NO_FATAL_FAILURE(awaitSessionEnd());
    }
    void triggerSession() {
        SessionRecorder::reset();
        ASSERT_EQ(QXA_triggerDMSession(kAccountRoot, nullptr, nullptr, 0,
                                       QXA_createSessionContext("extnodes", nullptr)),
                  0);
    }
    void awaitSessionEnd() {
        ASSERT_TRUE(SessionRecorder::waitForEnd(QXA_SESSION_TYPE_DM, 60s))
            << testing::PrintToString(server_.log());
        std::this_thread::sleep_for(200ms);  // a second end report would come right behind
        const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_DM);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].state, QXA_SESSION_STATE_COMPLETE);
        EXPECT_EQ(ends[0].error, 0) << std::hex << ends[0].error;
    }

    void expectStepsPassed(int steps) {
        EXPECT_EQ(server_.failures(), std::vector<std::string>{})
            << testing::PrintToString(server_.log());
        EXPECT_EQ(server_.requests(), steps) << testing::PrintToString(server_.log());
        EXPECT_EQ(server_.stepsPassed(), steps);
    }

    jobject handler_ = nullptr;
    Engine engine_;
    DmServer server_;
};

// The Status a Get of the leaf gets while its read side is not registered: the tree's "external
// leaf without a read callback" (0x6013) is a refusal.
constexpr int kRefusedGet = 403;

TEST_F(ExtNodesSession, ServerCommandsReachJavaUntilTheLeafIsPlainAgain) {
    std::vector<std::string> steps = bothSidesSession();
    const std::vector<std::string> second = writeOnlySession(kRefusedGet);
    const std::vector<std::string> third = plainSession();
    steps.insert(steps.end(), second.begin(), second.end());
    steps.insert(steps.end(), third.begin(), third.end());
    ASSERT_NO_FATAL_FAILURE(begin(steps));

    setValue(kValue);
    setInt(handler_, "execResult", 0x30C8);  // the Exec is done: Status 200

    {
        SCOPED_TRACE("both sides registered");
        ASSERT_EQ(nullptr, QXA_Tree_getExternalStorageContext(kLeaf));
        ASSERT_NO_FATAL_FAILURE(triggerSession());
        // The session is under way (package 1 is at the server, which holds its answer) while
        // Java registers from a thread of its own.
        for (int i = 0; i < 1000 && server_.requests() < 1; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(server_.requests(), 1) << testing::PrintToString(server_.log());
        EXPECT_EQ("true true true", registerFromJavaThread());
        EXPECT_NE(nullptr, QXA_Tree_getExternalStorageContext(kLeaf));
        EXPECT_EQ(server_.requests(), 1);  // the client still waits for the held answer
        ASSERT_NO_FATAL_FAILURE(awaitSessionEnd());
        expectStepsPassed(5);
        // The Get asks for the size first (0x6000 with 300), then reads the whole value; each
        // Exec reaches exec with its data and correlator, or null; the large object arrives as an
        // announcement of its total size and then piece by piece at its offsets.
        EXPECT_EQ(
            "read(5,0) read(5,0) exec(9,2,corr-42) exec(9,5,null) "
            "write(7,0,0,30) write(7,0,10,30) write(7,10,10,30) write(7,20,10,30)",
            takeCalls(handler_));
        EXPECT_EQ("again", execData());
        EXPECT_EQ("aaaaaaaaaabbbbbbbbbbcccccccccc", callString(handler_, "writtenText"));
    }

    {
        SCOPED_TRACE("read side unregistered");
        EXPECT_TRUE(registerSide("registerRead", kLeaf, 0));
        EXPECT_NE(nullptr, QXA_Tree_getExternalStorageContext(kLeaf));
        runSession();
        expectStepsPassed(7);
        EXPECT_EQ("write(7,0,5,5)", takeCalls(handler_));
        EXPECT_EQ("w-one", callString(handler_, "writtenText"));
    }

    {
        SCOPED_TRACE("both sides unregistered");
        EXPECT_TRUE(registerSide("registerWrite", kLeaf, 0));
        EXPECT_EQ(nullptr, QXA_Tree_getExternalStorageContext(kLeaf));
        EXPECT_TRUE(registerSide("registerExec", kNode, 0));
        runSession();
        expectStepsPassed(9);
        EXPECT_EQ("", takeCalls(handler_));
    }

    engine_.stop();
    EXPECT_EQ(TreeFileReader(readTreeFile()).value(kLeaf), "local");
}

TEST_F(ExtNodesSession, FailingJavaGivesStatusesAndTheSessionGoesOn) {
    ASSERT_NO_FATAL_FAILURE(begin(failingJavaSession()));
    EXPECT_EQ("true true true", registerFromJavaThread());
    setValue("v");
    setString(handler_, "throwIn", "read");
    setInt(handler_, "writeResult", kQxaOperationRefused);
    setInt(handler_, "execResult", 0);
    runSession();
    expectStepsPassed(2);
    EXPECT_EQ("read(5,0) write(7,0,7,7) exec(9,5,null)", takeCalls(handler_));
    EXPECT_FALSE(env()->ExceptionCheck());
    setString(handler_, "throwIn", nullptr);
}

}  // namespace
