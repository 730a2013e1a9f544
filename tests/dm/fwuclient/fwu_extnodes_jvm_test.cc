// The external tree nodes bridge inside a real Java VM over the engine's own tree: a Java thread
// registers read id 5 and write id 7 on one leaf and Exec id 9 on a node; reads, writes and Execs
// through the tree manager reach "read", "write" and "exec" with those ids (a 300-byte value comes
// whole through the engine's 0x6000 retry, a large object arrives piece by piece with offset and
// total, an Exec passes its correlator or null); unregistering one side keeps the leaf external
// for the other, both make it plain. Failing, throwing and missing methods give engine errors
// without leaving a Java exception behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "dm/fwuclient/fwu_extnodes.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"
#include "tests/dm/fwuclient/fwu_java_fixture.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/dm/support/tree_run_table.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::fwu;
using tavi::test::env;

constexpr char kLeaf[] = "./Ext/Value";
constexpr char kNode[] = "./Ext/Run";

const char kTree[] =
    "<tdmtree><version>1.02</version>\n"
    "<node><name>.</name><add/><get/><replace/><acl>Add=*&amp;Get=*&amp;Replace=*</acl>"
    "<node><name>Ext</name><add/><delete/><exec/><get/><replace/>"
    "<leaf><name>Value</name><get/><replace/><format>chr</format><value>plain</value></leaf>"
    "<leaf><name>Other</name><get/><replace/><format>chr</format><value>o</value></leaf>"
    "<node><name>Run</name><exec/><get/></node>"
    "</node>"
    "</node>\n</tdmtree>\n";

struct TextSource {
    std::string bytes;
    size_t position = 0;
    static uint16_t read(void *storage, void *buffer, uint32_t size, uint32_t *count) {
        auto *s = static_cast<TextSource *>(storage);
        const size_t n = std::min<size_t>(size, s->bytes.size() - s->position);
        std::memcpy(buffer, s->bytes.data() + s->position, n);
        s->position += n;
        *count = static_cast<uint32_t>(n);
        return 0;
    }
};

// The value of a leaf through the public interface, which sizes its buffer by a first read.
std::string treeValue(const char *uri, uint16_t *result = nullptr) {
    uint16_t r = 0;
    char *value = QXA_Tree_getStringValueDup(uri, &r);
    if (result != nullptr) *result = r;
    std::string s = value != nullptr ? value : "";
    QXA_PL_free(value);
    return s;
}

class ExtNodes : public ::testing::Test {
  protected:
    void SetUp() override {
        loadClient();
        ASSERT_EQ(0, QXA_create(nullptr));
        tavi::test::dm::dropProtocolContexts();
        ASSERT_EQ(0, TREE_Context_create());
        ASSERT_EQ(0, TREE_Mutex_create());
        TextSource source{kTree};
        ASSERT_EQ(0, TREE_readXml(TextSource::read, &source));
        handler_ = newObject("com/tallgrass/app/ExtNodesHandler");
        ASSERT_NE(handler_, nullptr);
        callVoid(handler_, "initExt");
    }
    void TearDown() override {
        callVoid(handler_, "termExt");
        // Registrations left by a test are undone, so that their contexts are freed.
        registerRead(kLeaf, 0);
        registerWrite(kLeaf, 0);
        EXPECT_EQ(1, TREE_checkInvariants());
        TREE_Mutex_destroy();
        TREE_Context_destroy();
        QXA_destroy();
        env()->DeleteGlobalRef(handler_);
    }

    bool callRegister(const char *method, const char *uri, int id) {
        JNIEnv *e = env();
        jclass cls = e->GetObjectClass(handler_);
        jmethodID m = e->GetMethodID(cls, method, "(Ljava/lang/String;I)Z");
        e->DeleteLocalRef(cls);
        jstring text = uri != nullptr ? e->NewStringUTF(uri) : nullptr;
        const jboolean ok = e->CallBooleanMethod(handler_, m, text, id);
        EXPECT_FALSE(e->ExceptionCheck());
        if (text != nullptr) e->DeleteLocalRef(text);
        return ok == JNI_TRUE;
    }
    bool registerRead(const char *uri, int id) { return callRegister("registerRead", uri, id); }
    bool registerWrite(const char *uri, int id) { return callRegister("registerWrite", uri, id); }
    bool registerExec(const char *uri, int id) { return callRegister("registerExec", uri, id); }

    // Registers read 5 and write 7 on the leaf and Exec 9 on the node from a Java thread.
    void registerFromJavaThread() {
        JNIEnv *e = env();
        jclass cls = e->GetObjectClass(handler_);
        jmethodID m = e->GetMethodID(cls, "registerFromThread",
                                     "(Ljava/lang/String;IILjava/lang/String;I)Ljava/lang/String;");
        e->DeleteLocalRef(cls);
        jstring leaf = e->NewStringUTF(kLeaf);
        jstring node = e->NewStringUTF(kNode);
        auto result = static_cast<jstring>(e->CallObjectMethod(handler_, m, leaf, 5, 7, node, 9));
        ASSERT_FALSE(e->ExceptionCheck());
        const char *chars = e->GetStringUTFChars(result, nullptr);
        EXPECT_STREQ("true true true", chars);
        e->ReleaseStringUTFChars(result, chars);
        e->DeleteLocalRef(result);
        e->DeleteLocalRef(leaf);
        e->DeleteLocalRef(node);
    }

    void setValue(const std::string &value) {
        JNIEnv *e = env();
        jclass cls = e->GetObjectClass(handler_);
        jmethodID m = e->GetMethodID(cls, "setValue", "(Ljava/lang/String;)V");
        e->DeleteLocalRef(cls);
        jstring text = e->NewStringUTF(value.c_str());
        e->CallVoidMethod(handler_, m, text);
        EXPECT_FALSE(e->ExceptionCheck());
        e->DeleteLocalRef(text);
    }
    void clearValue() {
        env()->SetObjectField(handler_, fieldOf(handler_, "value", "[B"), nullptr);
    }
    void setThrowIn(const char *method) { setString(handler_, "throwIn", method); }

    jobject handler_ = nullptr;
};

std::string pattern(size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST_F(ExtNodes, ReadsReachJavaWholeThroughTheRetry) {
    registerFromJavaThread();
    EXPECT_NE(nullptr, QXA_Tree_getExternalStorageContext(kLeaf));
    const std::string value = pattern(300);
    setValue(value);
    // The public interface asks for the size first (0x6000 with 300), then reads it all.
    EXPECT_EQ(value, treeValue(kLeaf));
    EXPECT_EQ("read(5,0) read(5,0)", takeCalls(handler_));
    // The tree manager with a buffer too small: 0x6000 and the needed length.
    char buffer[256];
    uint32_t length = 0;
    EXPECT_EQ(kQxaBufferTooSmall, TMAN_getValue("", kLeaf, buffer, sizeof buffer, &length));
    EXPECT_EQ(300u, length);
    // Exactly enough room.
    char whole[300];
    EXPECT_EQ(0, TMAN_getValue("", kLeaf, whole, sizeof whole, &length));
    EXPECT_EQ(300u, length);
    EXPECT_EQ(value, std::string(whole, sizeof whole));
    // The Size property is read from Java too.
    char size[16];
    uint32_t sizeLength = 0;
    ASSERT_EQ(0, TMAN_getProperty("", kLeaf, "Size", size, sizeof size, &sizeLength));
    EXPECT_EQ("300", std::string(size, sizeLength));
    takeCalls(handler_);
    // An empty value, and no value at all (0x10).
    setValue("");
    EXPECT_EQ("", treeValue(kLeaf));
    clearValue();
    uint16_t result = 0;
    EXPECT_EQ("", treeValue(kLeaf, &result));
    EXPECT_EQ(kQxaFailure, result);
    // Direct calls: a read whose array is longer than the buffer.
    void *context = QXA_Tree_getExternalStorageContext(kLeaf);
    setValue(value);
    uint8_t small[256];
    uint32_t dataLength = 0;
    EXPECT_EQ(kQxaBufferTooSmall, onReadExternal(context, 0, small, sizeof small, &dataLength));
    EXPECT_EQ(300u, dataLength);
    // From an offset on.
    EXPECT_EQ(0, onReadExternal(context, 100, small, sizeof small, &dataLength));
    EXPECT_EQ(200u, dataLength);
    EXPECT_EQ(value.substr(100), std::string(reinterpret_cast<char *>(small), dataLength));
    EXPECT_EQ("read(5,0) read(5,0) read(5,0) read(5,100)", takeCalls(handler_));
}

TEST_F(ExtNodes, WritesArriveWithOffsetAndTotal) {
    registerFromJavaThread();
    // A plain Replace is one piece.
    ASSERT_EQ(0, TMAN_replaceValue("", kLeaf, "text/plain", "chr", "hello", 5));
    EXPECT_EQ("write(7,0,5,5)", takeCalls(handler_));
    EXPECT_EQ("hello", callString(handler_, "writtenText"));
    // A large object, one call per piece with its offset and the announced total.
    const std::string value = pattern(300);
    ASSERT_EQ(0, TMAN_loReplaceStart("", kLeaf, "text/plain", "chr", 300));
    for (uint32_t at = 0; at < 300; at += 120) {
        const uint32_t n = std::min<uint32_t>(120, 300 - at);
        ASSERT_EQ(
            0, TMAN_loStoreData(kLeaf, at, reinterpret_cast<const uint8_t *>(value.data()) + at, n,
                                300, "chr", "text/plain", TMAN_CMD_REPLACE))
            << at;
    }
    // The tree announces the object with an empty piece of the total first.
    EXPECT_EQ("write(7,0,0,300) write(7,0,120,300) write(7,120,120,300) write(7,240,60,300)",
              takeCalls(handler_));
    EXPECT_EQ(value, callString(handler_, "writtenText"));
    // Java's result is the engine's.
    setInt(handler_, "writeResult", kQxaOperationRefused);
    EXPECT_EQ(kQxaOperationRefused, onWriteExternal(QXA_Tree_getExternalStorageContext(kLeaf), 0,
                                                    reinterpret_cast<const uint8_t *>("x"), 1, 1));
    EXPECT_EQ("write(7,0,1,1)", takeCalls(handler_));
}

TEST_F(ExtNodes, ExecPassesItsCorrelatorOrNull) {
    registerFromJavaThread();
    setInt(handler_, "execResult", 0x30C8);
    EXPECT_EQ(0x30C8,
              TMAN_execNode("", kNode, reinterpret_cast<const uint8_t *>("abc"), 3, "corr-42"));
    EXPECT_EQ("exec(9,3,corr-42)", takeCalls(handler_));
    setInt(handler_, "execResult", 0);
    EXPECT_EQ(0, TMAN_execNode("", kNode, nullptr, 0, nullptr));
    EXPECT_EQ("exec(9,0,null)", takeCalls(handler_));
    // A correlator that is not modified UTF-8 never reaches the VM.
    EXPECT_EQ(kQxaNoMemory, onExecuteNode(reinterpret_cast<void *>(9), nullptr, 0, "bad \xff"));
    EXPECT_EQ("", takeCalls(handler_));
    // Removing the handler: the node is no longer executed through Java.
    EXPECT_TRUE(registerExec(kNode, 0));
    EXPECT_NE(0, TMAN_execNode("", kNode, nullptr, 0, nullptr));
    EXPECT_EQ("", takeCalls(handler_));
}

TEST_F(ExtNodes, UnregisteringOneSideKeepsTheOther) {
    registerFromJavaThread();
    void *context = QXA_Tree_getExternalStorageContext(kLeaf);
    ASSERT_NE(nullptr, context);
    // Registering again keeps the one context.
    EXPECT_TRUE(registerRead(kLeaf, 6));
    EXPECT_EQ(context, QXA_Tree_getExternalStorageContext(kLeaf));
    setValue("v");
    EXPECT_EQ("v", treeValue(kLeaf));
    EXPECT_EQ("read(6,0) read(6,0)", takeCalls(handler_));

    // Without its read side the leaf is still external for writes; reads fail without Java.
    EXPECT_TRUE(registerRead(kLeaf, 0));
    EXPECT_EQ(context, QXA_Tree_getExternalStorageContext(kLeaf));
    uint16_t result = 0;
    treeValue(kLeaf, &result);
    EXPECT_EQ(0x6013, result);
    ASSERT_EQ(0, TMAN_replaceValue("", kLeaf, "text/plain", "chr", "w", 1));
    EXPECT_EQ("write(7,0,1,1)", takeCalls(handler_));

    // Without both sides it is a plain, empty leaf again.
    EXPECT_TRUE(registerWrite(kLeaf, 0));
    EXPECT_EQ(nullptr, QXA_Tree_getExternalStorageContext(kLeaf));
    EXPECT_EQ("", treeValue(kLeaf, &result));
    EXPECT_EQ(0, result);
    ASSERT_EQ(0, TMAN_replaceValue("", kLeaf, "text/plain", "chr", "local", 5));
    EXPECT_EQ("local", treeValue(kLeaf));
    EXPECT_EQ("", takeCalls(handler_));
    EXPECT_FALSE(registerRead(kLeaf, 0));
    EXPECT_FALSE(registerWrite(kLeaf, 0));
    // A write side alone makes it external again.
    EXPECT_TRUE(registerWrite(kLeaf, 8));
    EXPECT_NE(nullptr, QXA_Tree_getExternalStorageContext(kLeaf));
    treeValue(kLeaf, &result);
    EXPECT_EQ(0x6013, result);
    EXPECT_EQ("", takeCalls(handler_));
}

TEST_F(ExtNodes, CallbacksRunOnTheThreadThatReadsTheTree) {
    registerFromJavaThread();
    setValue("from the engine thread");
    std::string got;
    uint16_t result = 0xFFFF;
    // As the engine thread does: attached once, then reading during a command.
    std::thread attached([&] {
        ASSERT_EQ(JNI_OK, JNU_AttachCurrentThread());
        got = treeValue(kLeaf, &result);
        JNU_DetachCurrentThread();
    });
    attached.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ("from the engine thread", got);
    // A thread the VM does not know gets an engine error, and Java is not reached.
    std::thread unattached([&] { got = treeValue(kLeaf, &result); });
    unattached.join();
    EXPECT_EQ(kQxaFailure, result);
    EXPECT_EQ("", got);
    EXPECT_EQ("read(5,0) read(5,0)", takeCalls(handler_));
}

TEST_F(ExtNodes, RefusedRegistrations) {
    // Never registered, missing, interior, null.
    EXPECT_FALSE(registerRead("./Ext/Other", 0));
    EXPECT_FALSE(registerWrite("./Ext/Other", 0));
    EXPECT_FALSE(registerRead("./Ext/Missing", 5));
    EXPECT_FALSE(registerWrite("./Ext", 7));
    EXPECT_FALSE(registerRead(nullptr, 5));
    EXPECT_FALSE(registerExec(nullptr, 9));
    EXPECT_FALSE(registerExec("./Ext/Missing", 9));
    EXPECT_EQ(nullptr, QXA_Tree_getExternalStorageContext("./Ext/Other"));
    // A leaf that another part of the client serves keeps its own context.
    static int foreign = 0;
    auto read = [](void *, uint32_t, uint8_t *, uint32_t, uint32_t *length) -> uint16_t {
        *length = 0;
        return 0;
    };
    ASSERT_EQ(0, QXA_Tree_registerExternalStorage("./Ext/Other", read, nullptr, &foreign));
    EXPECT_FALSE(registerRead("./Ext/Other", 5));
    EXPECT_FALSE(registerWrite("./Ext/Other", 0));
    EXPECT_EQ(&foreign, QXA_Tree_getExternalStorageContext("./Ext/Other"));
    EXPECT_EQ(0, QXA_Tree_registerExternalStorage("./Ext/Other", nullptr, nullptr, nullptr));
    EXPECT_EQ("", takeCalls(handler_));
}

TEST_F(ExtNodes, FailingJavaGivesEngineErrors) {
    registerFromJavaThread();
    void *context = QXA_Tree_getExternalStorageContext(kLeaf);
    uint8_t buffer[16];
    uint32_t length = 0;
    tavi::test::LogCapture log;
    setValue("v");
    setThrowIn("read");
    EXPECT_EQ(kQxaFailure, onReadExternal(context, 0, buffer, sizeof buffer, &length));
    EXPECT_EQ(0u, length);
    setThrowIn("write");
    EXPECT_EQ(kQxaFailure, onWriteExternal(context, 0, buffer, 1, 1));
    setThrowIn("exec");
    EXPECT_EQ(kQxaFailure, onExecuteNode(reinterpret_cast<void *>(9), buffer, 1, "c"));
    EXPECT_FALSE(env()->ExceptionCheck());
    EXPECT_TRUE(log.contains("ExtNodesHandler.read: Java exception cleared")) << log.dump();
    EXPECT_EQ("read(5,0) write(7,0,1,1) exec(9,1,c)", takeCalls(handler_));
    setThrowIn(nullptr);

    // An object without the methods: every callback fails, nothing is called.
    jobject bare = newObject("com/coastline/android/fwu/Bare");
    Java_com_tallgrass_app_ExtNodesHandler_initExt(env(), bare);
    EXPECT_FALSE(env()->ExceptionCheck());
    EXPECT_TRUE(log.contains("ExtNodesHandler has no method read (II)[B")) << log.dump();
    EXPECT_EQ(kQxaFailure, onReadExternal(context, 0, buffer, sizeof buffer, &length));
    EXPECT_EQ(kQxaFailure, onWriteExternal(context, 0, buffer, 1, 1));
    EXPECT_EQ(kQxaFailure, onExecuteNode(reinterpret_cast<void *>(9), nullptr, 0, nullptr));
    env()->DeleteGlobalRef(bare);

    // After termExt nothing reaches Java either; a new initExt brings it back.
    callVoid(handler_, "initExt");
    callVoid(handler_, "termExt");
    EXPECT_EQ(kQxaFailure, onReadExternal(context, 0, buffer, sizeof buffer, &length));
    callVoid(handler_, "initExt");
    EXPECT_EQ(0, onReadExternal(context, 0, buffer, sizeof buffer, &length));
    EXPECT_EQ(1u, length);
    EXPECT_EQ("read(5,0)", takeCalls(handler_));
}

// What one trigger run on the engine thread saw of the external nodes: a read as a Get makes it
// (the size first, then the value), a Replace and an Exec.
struct EngineRun {
    std::atomic<int> runs{0};
    uint16_t sizeResult = 0xFFFF;
    uint32_t needed = 0;
    uint16_t readResult = 0xFFFF;
    std::string value;
    uint16_t writeResult = 0xFFFF;
    uint16_t execResult = 0xFFFF;
};
EngineRun *g_engineRun = nullptr;

uint16_t runExternalWork(TRG_Data *record) {
    if (record->type != TDM_TRG_INIT_DM_CLIENT || g_engineRun == nullptr) return 0;
    EngineRun &run = *g_engineRun;
    run.sizeResult = TMAN_getValue("", kLeaf, nullptr, 0, &run.needed);
    std::string buffer(run.needed, '\0');
    uint32_t got = 0;
    run.readResult = TMAN_getValue("", kLeaf, buffer.data(), run.needed, &got);
    run.value = buffer.substr(0, got);
    run.writeResult = TMAN_replaceValue("", kLeaf, "text/plain", "chr", "from the engine", 15);
    run.execResult = TMAN_execNode("", kNode, reinterpret_cast<const uint8_t *>("go"), 2, "c1");
    run.runs.fetch_add(1);
    return 0;
}

// The engine on its own thread (attached to the VM as the engine's worker is) while a Java thread
// registers: the callbacks run on the engine thread inside a trigger run.
TEST(ExtNodesEngine, JavaRegistersWhileTheEngineRuns) {
    loadClient();
    const std::string dir = tavi::test::scratchDir("extnodes");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/tree.xml";
    g_QXATreeFile = path.c_str();
    tavi::test::put(path.c_str(), kTree);
    TG_PL_Thread *thread = TG_PL_Thread_create();
    ASSERT_NE(nullptr, thread);
    TG_PL_Thread_setEventFunc(thread, tavi::test::dm::runsTheEngine, nullptr);
    ASSERT_EQ(0, QXA_create(thread));
    tavi::test::dm::dropProtocolContexts();
    ASSERT_EQ(0, TREE_Context_create());
    ASSERT_EQ(0, TREE_Mutex_create());
    const QXA_CORE_TDMVtable table{tavi::test::dm::initReadsTree, runExternalWork,
                                   tavi::test::dm::termSavesTree};
    QXA_CORE_TDMAdapater_setExtension(&table);
    ASSERT_EQ(0, QXA_start());

    jobject handler = newObject("com/tallgrass/app/ExtNodesHandler");
    ASSERT_NE(nullptr, handler);
    callVoid(handler, "initExt");
    {
        JNIEnv *e = env();
        jclass cls = e->GetObjectClass(handler);
        jmethodID m = e->GetMethodID(cls, "registerFromThread",
                                     "(Ljava/lang/String;IILjava/lang/String;I)Ljava/lang/String;");
        e->DeleteLocalRef(cls);
        jstring leaf = e->NewStringUTF(kLeaf);
        jstring node = e->NewStringUTF(kNode);
        auto result = static_cast<jstring>(e->CallObjectMethod(handler, m, leaf, 5, 7, node, 9));
        ASSERT_FALSE(e->ExceptionCheck());
        const char *chars = e->GetStringUTFChars(result, nullptr);
        EXPECT_STREQ("true true true", chars);
        e->ReleaseStringUTFChars(result, chars);
        e->DeleteLocalRef(result);
        e->DeleteLocalRef(leaf);
        e->DeleteLocalRef(node);
    }
    const std::string value = pattern(300);
    {
        JNIEnv *e = env();
        jbyteArray bytes = e->NewByteArray(static_cast<jsize>(value.size()));
        e->SetByteArrayRegion(bytes, 0, static_cast<jsize>(value.size()),
                              reinterpret_cast<const jbyte *>(value.data()));
        e->SetObjectField(handler, fieldOf(handler, "value", "[B"), bytes);
        e->DeleteLocalRef(bytes);
    }
    setInt(handler, "execResult", 0x30C8);

    EngineRun run;
    g_engineRun = &run;
    ASSERT_EQ(0, QXA_triggerDMSession("./DMAcc/a", nullptr, nullptr, 0, nullptr));
    for (int i = 0; i < 500 && run.runs.load() < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(1, run.runs.load());
    EXPECT_EQ(kQxaBufferTooSmall, run.sizeResult);
    EXPECT_EQ(300u, run.needed);
    EXPECT_EQ(0, run.readResult);
    EXPECT_EQ(value, run.value);
    EXPECT_EQ(0, run.writeResult);
    EXPECT_EQ(0x30C8, run.execResult);
    EXPECT_EQ("read(5,0) read(5,0) write(7,0,15,15) exec(9,2,c1)", takeCalls(handler));
    EXPECT_EQ("from the engine", callString(handler, "writtenText"));

    ASSERT_EQ(0, QXA_stop());
    g_engineRun = nullptr;
    callVoid(handler, "termExt");
    {
        JNIEnv *e = env();
        jclass cls = e->GetObjectClass(handler);
        jmethodID m = e->GetMethodID(cls, "registerRead", "(Ljava/lang/String;I)Z");
        jmethodID w = e->GetMethodID(cls, "registerWrite", "(Ljava/lang/String;I)Z");
        e->DeleteLocalRef(cls);
        jstring leaf = e->NewStringUTF(kLeaf);
        EXPECT_TRUE(e->CallBooleanMethod(handler, m, leaf, 0));
        EXPECT_FALSE(e->ExceptionCheck());
        EXPECT_TRUE(e->CallBooleanMethod(handler, w, leaf, 0));
        EXPECT_FALSE(e->ExceptionCheck());
        e->DeleteLocalRef(leaf);
    }
    EXPECT_EQ(nullptr, QXA_Tree_getExternalStorageContext(kLeaf));
    TREE_Context_destroy();
    QXA_destroy();
    TG_PL_Thread_destroy(thread);
    g_QXATreeFile = nullptr;
    env()->DeleteGlobalRef(handler);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
