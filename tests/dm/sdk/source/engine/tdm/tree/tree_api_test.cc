// The management tree through its public interface and the tree's own calls: lookup and value
// windows, the typed accessors as one table, callbacks (pre-exec refusal, delete order, the
// current node, add callbacks, external leaves), large objects in chunks with the server's
// bounds, TNDS export for a principal who may Get part of a subtree (encoded and decoded inside a
// message), subtree comparison, and the interface from four threads while the engine thread runs
// triggers that work on the tree.
#include <atomic>
#include <thread>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_scheduler.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_enc.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"
#include "tests/dm/sdk/source/engine/syncml/sml/dec_record_dump.h"
#include "tests/dm/sdk/source/engine/tdm/tree/tree_fixture.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "tests/support/file_util.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/dm/support/tree_run_table.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::tree;

// Exercises the tree by loading short XML text into the shared tree context and then calling three
// layers on it: TREE_ functions on node pointers, TMAN_ functions that mostly take a principal or
// a start path, and QXA_Tree_ functions on URIs. Results come back as codes with 0 for success,
// and lengths through a pointer. The context and the mutex must exist before the first tree call,
// so each fixture creates them or relies on its base class for it. The last test builds the whole
// engine instead and reaches the tree from several threads. Callback tests report through a global
// log that is set only while they run.
const char kBase[] =
    "<tdmtree><version>1.02</version>\n"
    "<node><name>.</name><add/><get/><replace/><acl>Add=*&amp;Get=*</acl>"
    "<node><name>A</name><add/><delete/><exec/><get/><replace/>"
    "<leaf><name>a</name><get/><replace/><format>chr</format><value>0123456789</value></leaf>"
    "<node><name>bb</name><add/><delete/><get/></node>"
    "</node>"
    "<node><name>P</name><permanent/><add/><delete/><get/><replace/>"
    "<leaf><name>int</name><permanent/><get/><replace/><format>int</format><value>3</value></leaf>"
    "</node>"
    "</node>\n</tdmtree>\n";

// Each test starts from kBase: ./A holds the leaf a and the empty interior node bb, and ./P is
// permanent with the permanent int leaf. Tests may change or delete these nodes, since SetUp loads
// the text again for the next test.
class TreeApi : public TreeEnv {
  protected:
    void SetUp() override {
        TreeEnv::SetUp();
        load(kBase);
    }
};

TEST_F(TreeApi, LookupAndValueWindows) {
    EXPECT_EQ(TREE_findNode("."), TREE_Context_get()->root);
    // A path may leave out the leading "./".
    EXPECT_EQ(TREE_findNode("A/a"), TREE_findNode("./A/a"));
    // A path must match exactly: a trailing or doubled slash finds nothing, "./a" is not searched
    // for deeper down, and a leaf such as ./A/a has nothing below it.
    for (const char *bad : {"./", "", "./A/", "./A//a", "./a", "./A/a/x"}) {
        EXPECT_EQ(nullptr, TREE_findNode(bad)) << bad;
    }
    // One read of size bytes from offset. The length is the whole value's, whatever the window: an
    // interior node's value is its child names, so ./A gives a, one separator byte and bb, 4
    // bytes, and offset 2 starts at "bb". A window that stops before the end still fills the
    // buffer but returns kQxaBufferTooSmall: offset 4 with size 5 covers bytes 4 to 8 of 10. An
    // offset equal to the length is a valid empty read.
    struct Case {
        const char *uri;
        uint32_t offset, size;
        const char *bytes;
        uint32_t length;
        uint16_t result;
    } cases[] = {
        {"./A", 2, 2, "bb", 4, 0},
        {"./A", 2, 1, "b", 4, kQxaBufferTooSmall},
        {"./A/a", 10, 4, "", 10, 0},
        {"./A/a", 4, 6, "456789", 10, 0},
        {"./A/a", 4, 5, "45678", 10, kQxaBufferTooSmall},
        {"./A/bb", 0, 4, "", 0, 0},
    };
    for (const Case &c : cases) {
        // The zero fill ends the copied bytes, at most 6 of 16 here, so that the buffer can be
        // compared as a C string.
        uint8_t buffer[16] = {0};
        // The preset 99 matches no expected length, so a read that forgot to report one would
        // show, even for the empty ./A/bb.
        uint32_t length = 99;
        EXPECT_EQ(c.result, TREE_getValue(TREE_findNode(c.uri), c.offset, buffer, c.size, &length))
            << c.uri << " " << c.offset;
        EXPECT_EQ(c.length, length);
        EXPECT_EQ(std::string(c.bytes), std::string(reinterpret_cast<char *>(buffer)));
    }
    char text[8];
    uint32_t n = sizeof text;
    // n goes in by value as the buffer size and comes back as the property's length. It is 4 after
    // this call, which is why later calls use sizeof text or set n again first.
    EXPECT_EQ(0, TREE_getProperty(TREE_findNode("./A"), "Format", text, n, &n));
    EXPECT_EQ("node", std::string(text, n));
    // An interior node has no Size, so asking for it is refused rather than answered with 0.
    EXPECT_EQ(kQxaNotAllowed,
              TREE_getProperty(TREE_findNode("./A"), "Size", text, sizeof text, &n));
    n = sizeof text;
    EXPECT_EQ(0, TREE_getProperty(TREE_findNode("./A/a"), "Size", text, n, &n));
    EXPECT_EQ("10", std::string(text, n));
    char path[64];
    // The search starts at the root and returns the full path of the leaf named "a" whose value
    // matches.
    EXPECT_EQ(0, TMAN_findValue(".", "a", "0123456789", 10, path, sizeof path, &n));
    EXPECT_EQ("./A/a", std::string(path, n));
    // The whole value must be equal. "01234" is only the first half of the stored ten bytes, so it
    // does not match.
    EXPECT_EQ(kQxaNodeMissing, TMAN_findValue(".", "a", "01234", 5, path, sizeof path, &n));
    // The path "./A/a" is 5 characters long and cannot fit in 3.
    EXPECT_EQ(kQxaBufferTooSmall, TMAN_findValue(".", "a", "0123456789", 10, path, 3, &n));
}

TEST_F(TreeApi, TypedAccessors) {
    // ./T does not exist yet; adding the leaf creates it.
    ASSERT_EQ(0, QXA_Tree_addLeafNode("./T/v", "chr", nullptr, nullptr, 0));
    // A failed ASSERT inside a lambda leaves only the lambda, so the failure is recorded and the
    // loop below goes on to its next case.
    auto put = [](const char *text) { ASSERT_EQ(0, QXA_Tree_replaceStringValue("./T/v", text)); };
    // One stored text and what a typed getter makes of it. The value is 64 bits wide so that both
    // 4294967295 and INT32_MIN fit the same column. Text too long for the type is told apart from
    // text that is wrong: 12 digits give kQxaBufferTooSmall, while the 10 digits of 4294967296 are
    // read and then found out of range. In the same way "falsey" is too long and "yes" is merely
    // wrong. Boolean words match in either case.
    struct Case {
        const char *stored;
        char kind;  // u unsigned, i signed, b bool
        uint16_t result;
        int64_t value;
    } cases[] = {
        {"4294967295", 'u', 0, 4294967295LL},
        {"4294967296", 'u', kQxaWrongNodeKind, 0},
        {"123456789012", 'u', kQxaBufferTooSmall, 0},
        {"", 'u', kQxaWrongNodeKind, 0},
        {"12a", 'u', kQxaWrongNodeKind, 0},
        {"-17", 'i', 0, -17},
        {"2147483647", 'i', 0, 2147483647},
        {"2147483648", 'i', kQxaWrongNodeKind, 0},
        {"-2147483648", 'i', 0, INT32_MIN},
        {"-2147483649", 'i', kQxaWrongNodeKind, 0},
        {"x1", 'i', kQxaWrongNodeKind, 0},
        {"", 'i', kQxaWrongNodeKind, 0},
        {"TRUE", 'b', 0, 1},
        {"False", 'b', 0, 0},
        {"yes", 'b', kQxaWrongNodeKind, 0},
        {"falsey", 'b', kQxaBufferTooSmall, 0},
    };
    for (const Case &c : cases) {
        put(c.stored);
        uint16_t r = 0;
        int64_t got = 0;
        if (c.kind == 'u') {
            // No case expects 7, so a getter that returns 0 without writing its result is caught.
            // The same preset serves all three kinds.
            uint32_t v = 7;
            r = QXA_Tree_getUintValue("./T/v", &v);
            got = v;
        } else if (c.kind == 'i') {
            int32_t v = 7;
            r = QXA_Tree_getIntValue("./T/v", &v);
            got = v;
        } else {
            int32_t v = 7;
            r = QXA_Tree_getBoolValue("./T/v", &v);
            got = v;
        }
        EXPECT_EQ(c.result, r) << c.stored;
        // The value counts only when the call succeeded; after an error the out parameter is not
        // looked at.
        if (c.result == 0) {
            EXPECT_EQ(c.value, got) << c.stored;
        }
    }
    char format[8];
    uint32_t n = sizeof format;
    // The typed setters store text and also set the leaf's Format, so one leaf goes from chr to
    // int and back to chr below.
    ASSERT_EQ(0, QXA_Tree_replaceIntValue("./T/v", -17));
    EXPECT_EQ("-17", value("./T/v"));
    ASSERT_EQ(0, QXA_Tree_getProperty("./T/v", "Format", format, &n));
    EXPECT_EQ("int", std::string(format, n));
    ASSERT_EQ(0, QXA_Tree_replaceUintValue("./T/v", 4294967295u));
    EXPECT_EQ("4294967295", value("./T/v"));
    ASSERT_EQ(0, QXA_Tree_replaceBoolValue("./T/v", 1));
    EXPECT_EQ("true", value("./T/v"));
    ASSERT_EQ(0, QXA_Tree_replaceStringValue("./T/v", "abc"));
    // The previous call left n at 3, the length of "int"; it has to hold the buffer's capacity
    // again before the next read.
    n = sizeof format;
    ASSERT_EQ(0, QXA_Tree_getProperty("./T/v", "Format", format, &n));
    EXPECT_EQ("chr", std::string(format, n));
    // The leaf is permanent and its Format is int. A string write would turn the Format into chr
    // and is refused, with the old value kept, while the int write two lines down leaves the
    // Format as it is and succeeds.
    EXPECT_EQ(0x6008, QXA_Tree_replaceStringValue("./P/int", "4"));
    EXPECT_EQ("3", value("./P/int"));
    EXPECT_EQ(0, QXA_Tree_replaceIntValue("./P/int", 4));
    // Dup: a copy, null for an empty value, null with the read's error.
    uint16_t r = 1;
    // The caller owns the copy and releases it with QXA_PL_free. r starts at 1 so that the 0
    // checked below must have been written by the call.
    char *dup = QXA_Tree_getStringValueDup("./T/v", &r);
    EXPECT_STREQ("abc", dup);
    EXPECT_EQ(0, r);
    QXA_PL_free(dup);
    ASSERT_EQ(0, QXA_Tree_replaceStringValue("./T/v", nullptr));
    // Null comes back both for an empty value and for a failed read, so only r tells the two
    // apart: 0 here, kQxaNodeMissing for ./T/none.
    EXPECT_EQ(nullptr, QXA_Tree_getStringValueDup("./T/v", &r));
    EXPECT_EQ(0, r);
    EXPECT_EQ(nullptr, QXA_Tree_getStringValueDup("./T/none", &r));
    EXPECT_EQ(kQxaNodeMissing, r);
    EXPECT_EQ(nullptr, QXA_Tree_getStringValueDup(nullptr, &r));
    EXPECT_EQ(kQxaBadArgument, r);
    // Argument checks.
    uint32_t zero = 0;
    EXPECT_EQ(kQxaBadArgument, QXA_Tree_getStringValue(nullptr, nullptr, &zero));
    EXPECT_EQ(kQxaBadArgument, QXA_Tree_getUintValue("./T/v", nullptr));
    // Null data is a bad argument together with a length of 3; with no length it is how a leaf is
    // emptied or added without a value.
    EXPECT_EQ(kQxaBadArgument, QXA_Tree_replaceBinValue("./T/v", nullptr, 3));
    EXPECT_EQ(kQxaBadArgument,
              QXA_Tree_addChildLeafNode("./T", nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(kQxaBadArgument, QXA_Tree_replaceACL("./T", nullptr));
    // This call answers yes or no and not with a result code, so a null URI simply reads as 0, not
    // there.
    EXPECT_EQ(0, QXA_Tree_nodeExists(nullptr));
    // Child leaf under a missing parent: the parent is created with the leaf's Type.
    ASSERT_EQ(0, QXA_Tree_addChildLeafNode("./New", "b", "chr", "text/plain", "x", 1));
    EXPECT_STREQ("text/plain", TREE_findNode("./New")->type);
    // Deleting a permanent node is refused with the same code as the string write to ./P/int
    // above.
    EXPECT_EQ(0x6008, QXA_Tree_deleteNode("./P"));
    // Effective ACL from the nearest ancestor; none anywhere gives 0 with length 0.
    char acl[32];
    n = sizeof acl;
    // ./A/bb has no ACL of its own, so the value set on its parent is the one reported, not the
    // root's.
    ASSERT_EQ(0, QXA_Tree_replaceACL("./A", "Get=s"));
    ASSERT_EQ(0, QXA_Tree_getACL("./A/bb", acl, &n));
    EXPECT_EQ("Get=s", std::string(acl, n));
    // Taking the root's ACL away leaves ./New/b with none on the whole way up.
    ASSERT_EQ(0, TREE_setProperty(TREE_findNode("."), "ACL", nullptr, 0));
    n = sizeof acl;
    ASSERT_EQ(0, QXA_Tree_getACL("./New/b", acl, &n));
    EXPECT_EQ(0u, n);
}

// What the callbacks below saw, in call order. Their context pointer is already used for a label,
// so they reach this record through g_calls, which must be set before any of them can run.
struct Calls {
    std::vector<std::string> log;
    std::string currentDuringExec;
};
Calls *g_calls = nullptr;

// Records its label, the data size and the current node's URI. The URI is available only while the
// handler runs, and it is a copy that the handler must free. The nonzero return value lets the
// test see that a handler's result reaches the caller of the exec unchanged.
uint16_t execHandler(void *context, const uint8_t *, uint32_t size, const char *) {
    char *uri = QXA_Tree_getExternalNodeURIDup();
    g_calls->currentDuringExec = uri != nullptr ? uri : "";
    QXA_PL_free(uri);
    g_calls->log.push_back(std::string("exec ") + static_cast<const char *>(context) + " " +
                           std::to_string(size));
    return 0x30C8;
}

// Logs the label and the URI passed in, so that the test can check both the order of the calls and
// that a node is reported under its own path.
void onDelete(void *context, const char *uri) {
    g_calls->log.push_back(std::string("delete ") + static_cast<const char *>(context) + " " + uri);
}

TEST_F(TreeApi, CallbacksExecAndLargeObjects) {
    Calls calls;
    g_calls = &calls;
    ASSERT_EQ(0, QXA_Tree_registerExecute("./A", execHandler, const_cast<char *>("first")));
    // A second registration on the same node replaces the first; the log below shows only
    // "second".
    ASSERT_EQ(0, QXA_Tree_registerExecute("./A", execHandler, const_cast<char *>("second")));
    EXPECT_EQ(0x30C8,
              TMAN_TDM_execNode(nullptr, "./A", reinterpret_cast<const uint8_t *>("xy"), 2));
    EXPECT_EQ("exec second 2", calls.log.back());
    EXPECT_EQ("./A", calls.currentDuringExec);
    // Once the exec has returned there is no current node any more.
    EXPECT_EQ(nullptr, QXA_Tree_getExternalNodeURIDup());
    // A nonzero return from the pre-exec callback stops the exec before its handler, so the log
    // stays empty. The returned 405 is 0x195, and the caller receives it added to 0x3000, as
    // 0x3195.
    ASSERT_EQ(0, QXA_Tree_registerPreExecNotify([](const char *, void *) { return uint16_t{405}; },
                                                nullptr));
    calls.log.clear();
    EXPECT_EQ(0x3195, TMAN_TDM_execNode(nullptr, "./A", nullptr, 0));
    EXPECT_TRUE(calls.log.empty());
    // Registering again replaces the refusing callback, and a return of 0 lets the exec through to
    // the handler.
    ASSERT_EQ(0, QXA_Tree_registerPreExecNotify([](const char *, void *) { return uint16_t{0}; },
                                                nullptr));
    EXPECT_EQ(0x30C8, TMAN_TDM_execNode(nullptr, "./A", nullptr, 0));

    // Delete callbacks: parent first, each with its own URI.
    ASSERT_EQ(0, QXA_Tree_addInteriorNode("./A/bb/c", nullptr));
    // ./A/bb gets no callback of its own, yet its child c must still be reported when ./A is
    // deleted.
    ASSERT_EQ(0, QXA_Tree_registerDelete("./A", onDelete, const_cast<char *>("top")));
    ASSERT_EQ(0, QXA_Tree_registerDelete("./A/bb/c", onDelete, const_cast<char *>("child")));
    ASSERT_EQ(0, QXA_Tree_registerDelete("./A/a", onDelete, const_cast<char *>("leaf")));
    calls.log.clear();
    // Add callbacks once per interior node of the subtree; a refusing one undoes the Add.
    int adds = 0;
    // The callback counts its calls and narrows the access to Get. It refuses exactly one URI, so
    // one registration serves both the undone Add and the successful one.
    ASSERT_EQ(0, QXA_Tree_registerAddSubtree(
                     "./A",
                     [](void *c, const uint8_t *, uint32_t, uint32_t, uint32_t, const char *,
                        const char *uri, uint32_t *access, uint32_t) {
                         ++*static_cast<int *>(c);
                         *access = TREE_ACCESS_GET;
                         return std::string(uri) == "./A/refused" ? uint16_t{kQxaOperationRefused}
                                                                  : uint16_t{0};
                     },
                     &adds));
    EXPECT_EQ(kQxaOperationRefused, QXA_Tree_addInteriorNode("./A/refused", nullptr));
    EXPECT_EQ(0, QXA_Tree_nodeExists("./A/refused"));
    ASSERT_EQ(0, QXA_Tree_addLeafNode("./A/bb/new", "chr", nullptr, "v", 1));
    // The flags are compared as a whole: what the callback put in *access replaces the default
    // rights, and only the leaf flag is added to it.
    EXPECT_EQ(TREE_ACCESS_GET | TREE_FLAG_LEAF, TREE_findNode("./A/bb/new")->flags);
    // One call for the refused node and one for the leaf two levels below ./A.
    EXPECT_EQ(2, adds);
    ASSERT_EQ(0, QXA_Tree_deleteNode("./A"));
    // Three nodes have a delete callback, so there are three entries; ./A/bb and ./A/bb/new go
    // without a record. The leaf ./A/a is reported before the deeper ./A/bb/c.
    ASSERT_EQ(3u, calls.log.size());
    EXPECT_EQ("delete top ./A", calls.log[0]);
    EXPECT_EQ("delete child ./A/bb/c", calls.log[2]);
    EXPECT_EQ("delete leaf ./A/a", calls.log[1]);

    // A 10-byte large object in chunks of 4, 4 and 2; chunks past the total write nothing.
    ASSERT_EQ(0, TMAN_loAddStart("", "./L/obj", "text/plain", "chr", 10));
    const uint8_t bytes[] = "abcdefghij";
    // 8 + 4 is 12, past the announced total of 10.
    EXPECT_EQ(kQxaLargeObjectBuffered,
              TMAN_loStoreData("./L/obj", 8, bytes, 4, 10, "chr", "text/plain", 1));
    // In 32 bits this offset and size add up to only 0x10, so the offset has to be judged without
    // trusting a wrapped sum.
    EXPECT_EQ(kQxaLargeObjectBuffered,
              TMAN_loStoreData("./L/obj", 0xFFFFFFF0u, bytes, 0x20, 10, "chr", nullptr, 1));
    // The total given with a chunk must be the one the object was prepared with; 11 is not 10.
    EXPECT_EQ(kQxaLargeObjectBuffered,
              TMAN_loStoreData("./L/obj", 0, bytes, 4, 11, "chr", "text/plain", 1));
    // The three refusals above have not spoiled the prepared object: the proper sequence still
    // starts at offset 0.
    ASSERT_EQ(0, TMAN_loStoreData("./L/obj", 0, bytes, 4, 10, "chr", "text/plain", 1));
    ASSERT_EQ(0, TMAN_loStoreData("./L/obj", 4, bytes + 4, 4, 10, "chr", "text/plain", 1));
    // With 8 of 10 bytes stored the leaf still reads as empty; the value appears only with the
    // chunk that ends at the total.
    EXPECT_EQ("", value("./L/obj"));
    ASSERT_EQ(0, TMAN_loStoreData("./L/obj", 8, bytes + 8, 2, 10, "chr", "text/plain", 1));
    EXPECT_EQ("abcdefghij", value("./L/obj"));
    // Store outside a prepared object is refused; so is a leaf that holds a value.
    EXPECT_EQ(kQxaLargeObjectBuffered,
              TMAN_loStoreData("./L/obj", 0, bytes, 2, 10, "chr", "text/plain", 1));
    EXPECT_EQ(kQxaLargeObjectBuffered, TMAN_loReplaceStart("", "./L/obj", "text/plain", "chr", 4));
    EXPECT_EQ(kQxaLargeObjectBuffered, TREE_loPrepare(TREE_findNode("./L/obj"), nullptr, "chr", 4));
    ASSERT_EQ(0, TMAN_loAddStart("", "./L/cut", nullptr, "bin", 4));
    ASSERT_EQ(0, TMAN_loStoreData("./L/cut", 0, bytes, 2, 4, "bin", nullptr, 1));
    // Aborting after 2 of 4 bytes also removes the node that the start call had added.
    EXPECT_EQ(0, TMAN_loAddAbort("./L/cut"));
    EXPECT_EQ(0, QXA_Tree_nodeExists("./L/cut"));
    // External leaves: both callbacks null reads as an empty plain leaf.
    ASSERT_EQ(0, QXA_Tree_registerExternalStorage("./L/obj", nullptr, nullptr, nullptr));
    EXPECT_EQ("", value("./L/obj"));
    // The log is a local of this test, so the global must not keep pointing at it.
    g_calls = nullptr;
}

// The tree beside the toolkit's decoder, which makes the engine itself.
class TndsRoundTrip : public tavi::test::sml::DecoderEnv {
  protected:
    void SetUp() override {
        DecoderEnv::SetUp();
        // The tree's context and mutex come on top of the engine that DecoderEnv made, so they are
        // created after it and TearDown takes them away before it. Reading the text needs the
        // context.
        ASSERT_EQ(0, TREE_Context_create());
        ASSERT_EQ(0, TREE_Mutex_create());
        ASSERT_EQ(0, readText(kBase));
    }
    void TearDown() override {
        TREE_Mutex_destroy();
        TREE_Context_destroy();
        DecoderEnv::TearDown();
    }
};

TEST_F(TndsRoundTrip, ExportForAPartlyAllowedPrincipal) {
    // ./S with ACL Get=srv1; ./S/hidden refuses srv1; its child ./S/hidden/x lets srv1 Get.
    ASSERT_EQ(0, QXA_Tree_addLeafNode("./S/hidden/x", "chr", "text/plain", "42", 2));
    ASSERT_EQ(0, QXA_Tree_addLeafNode("./S/open", "int", nullptr, "7", 1));
    ASSERT_EQ(0, QXA_Tree_replaceACL("./S", "Get=srv1"));
    ASSERT_EQ(0, QXA_Tree_replaceACL("./S/hidden", "Get=srv2"));
    ASSERT_EQ(0, QXA_Tree_replaceACL("./S/hidden/x", "Get=srv1"));
    TndsMgmtTree tree{};
    uint32_t size = 0;
    // The flags choose which properties each record carries. The caller owns the result and has to
    // free both the node list and verDTD, as is done after the encoding.
    ASSERT_EQ(0, TMAN_TNDS_getValue(
                     "srv1", "./S", &size,
                     TREE_TNDS_VALUE | TREE_TNDS_ACL | TREE_TNDS_FORMAT | TREE_TNDS_TYPE, &tree));
    TndsMgmtNode *s = tree.firstNode;
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1, s->visible);
    TndsMgmtNode *open = s->firstChild;  // the last added is the first child
    ASSERT_NE(nullptr, open);
    EXPECT_STREQ("open", static_cast<char *>(open->nodeName->content));
    // A record's path is that of its parent, not its own.
    EXPECT_STREQ("./S", static_cast<char *>(open->path->content));
    TndsMgmtNode *hidden = open->next;
    ASSERT_NE(nullptr, hidden);
    // The refused node stays in the structure, marked not visible, because its child can be
    // reached only through it.
    EXPECT_EQ(0, hidden->visible);
    ASSERT_NE(nullptr, hidden->firstChild);
    EXPECT_EQ(1, hidden->firstChild->visible);
    // The visible child names its parent's full path, so it can be placed although no record for
    // ./S/hidden is sent.
    EXPECT_STREQ("./S/hidden", static_cast<char *>(hidden->firstChild->path->content));

    // Encoded and decoded inside a message: names, paths, values and properties come back, the
    // hidden node's child remains.
    std::vector<uint8_t> memory(4096);
    // The encoder gets the end of the buffer as its limit and the write position by address;
    // length tells how many bytes of the buffer to use below.
    uint8_t *position = memory.data();
    uint32_t length = 0;
    ASSERT_EQ(0, TG_xltEncTNDS(memory.data() + memory.size(), &tree, &position, &length));
    // The encoded bytes are in memory by now, so the tree they came from can go.
    TG_TNDS_freeMgmtNode(tree.firstNode);
    TG_smlFreePcdata(tree.verDTD);
    // The document after its WBXML header and public identifier, as the item's inline data.
    const size_t body = 5 + std::strlen("-//OMA//DTD-DM-DDF 1.2//EN");
    tavi::test::sml::Bytes data(memory.begin() + body, memory.begin() + length);
    tavi::test::sml::Bytes message = {0x02, 0xA4, 0x01, 0x6A, 0x00, 0x6D, 0x2C, 0x6B, 0x45,
                                      0x4B, 0x03, '1',  0x00, 0x01, 0x54, 0x4F, 0x00, 0x02};
    message.insert(message.end(), data.begin(), data.end());
    message.insert(message.end(), {0x01, 0x01, 0x01, 0x00, 0x00, 0x12, 0x01, 0x01});
    rec_.loose = true;
    ASSERT_EQ(0, decodeWbxml(message)) << rec_.all();
    const std::string dump = rec_.all();
    for (const char *part :
         {"name='S'", "name='open'", "path='./S'", "value='7'", "name='x'", "path='./S/hidden'",
          "value='42'", "acl='Get=srv1'", "format='int'", "type='text/plain'"}) {
        EXPECT_NE(std::string::npos, dump.find(part)) << part << "\n" << dump;
    }
    // The hidden node's name may appear only inside its child's path, not as a name of its own.
    EXPECT_EQ(std::string::npos, dump.find("name='hidden'")) << dump;

    // "." exports too: the root's record has no Path.
    TndsMgmtTree whole{};
    ASSERT_EQ(0, TMAN_TNDS_getValue("", ".", &size, 0, &whole));
    EXPECT_EQ(nullptr, whole.firstNode->path);
    EXPECT_EQ(1, whole.firstNode->visible);
    TG_TNDS_freeMgmtNode(whole.firstNode);
    TG_smlFreePcdata(whole.verDTD);
    // A top leaf with no properties asked: VerDTD 5 + Path "." 3 + Name 3.
    ASSERT_EQ(0, QXA_Tree_addLeafNode("./L", nullptr, nullptr, nullptr, 0));
    TndsMgmtTree leaf{};
    ASSERT_EQ(0, TREE_TNDS_getTndsTree(nullptr, TREE_findNode("./L"), &size, 0, &leaf));
    // 5 + 3 + 3 = 11. The size is counted even though the leaf is not visible to this principal.
    EXPECT_EQ(11u, size);
    EXPECT_EQ(0, leaf.firstNode->visible);  // a null principal includes nothing
    TG_TNDS_freeMgmtNode(leaf.firstNode);
    TG_smlFreePcdata(leaf.verDTD);
}

// Builds one list item, with its path copied by the toolkit's allocator because TREE_FreeList
// releases the items. The next item is an argument, so nested calls build a list from its tail.
TREE_List *item(const char *path, uint32_t kind, TREE_List *next = nullptr) {
    auto *i = static_cast<TREE_List *>(QXA_UTL_calloc(sizeof(TREE_List)));
    i->path = QXA_UTL_strdup(path);
    i->kind = kind;
    i->next = next;
    return i;
}

TEST_F(TreeApi, CompareListToTree) {
    ASSERT_EQ(0, QXA_Tree_addLeafNode("./C/c", nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(0, QXA_Tree_addLeafNode("./C/b", nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(0, QXA_Tree_addLeafNode("./C/d", nullptr, nullptr, nullptr, 0));
    // The list deliberately disagrees with the tree: ./C/d is listed as interior but is a leaf,
    // and ./C/c is not listed.
    TREE_List *list = item("./C", TREE_LIST_INTERIOR,
                           item("./C/b", TREE_LIST_LEAF, item("./C/d", TREE_LIST_INTERIOR)));
    ASSERT_EQ(0, TREE_CompareListToTree(list, "./C"));
    std::vector<std::pair<std::string, uint32_t>> got;
    for (TREE_List *i = list; i != nullptr; i = i->next) got.emplace_back(i->path, i->kind);
    // The comparison rewrites the kinds in place and appends what the list lacked. ./C and ./C/b
    // agree with the tree. The wrongly listed ./C/d becomes 1 and is added again as 4 for the node
    // really there, and the unlisted ./C/c is added as 4. New items go to the end, so list is
    // still the head and one TREE_FreeList releases everything.
    const std::vector<std::pair<std::string, uint32_t>> want = {
        {"./C", 3}, {"./C/b", 2}, {"./C/d", 1}, {"./C/d", 4}, {"./C/c", 4}};
    EXPECT_EQ(want, got);
    TREE_FreeList(list);
    list = item("./Z", TREE_LIST_LEAF);
    EXPECT_EQ(0, TREE_CompareListToTree(list, "./Z"));
    // A listed path that the tree does not have is no error; its item is marked 0.
    EXPECT_EQ(0u, list->kind);
    list->kind = 7;
    EXPECT_EQ(kQxaNoContext, TREE_CompareListToTree(list, "./C"));
    TREE_FreeList(list);
}

// The engine thread runs triggers whose run table does tree-manager work for "srv1", while four
// threads use the public interface; every expected node is present afterwards and the saved file
// reloads to the same tree.
std::atomic<int> g_runs{0};
// Runs on the engine thread, once per trigger, and passes over records of other types. Each run
// adds its own node, replaces the value and reads it back, going on only while the step before
// succeeded. The result is 0 only if all 6 bytes of "engine" came back.
uint16_t runTreeWork(TRG_Data *record) {
    if (record->type != TDM_TRG_INIT_DM_CLIENT) return 0;
    // The count gives each run its own node name. It goes up before the work is done, so the last
    // run may still be busy when the count reaches its target; the test therefore stops the engine
    // before it looks at the nodes.
    const int n = g_runs.fetch_add(1);
    const std::string uri = "./Eng/n" + std::to_string(n);
    uint16_t r = TMAN_addNode("srv1", uri.c_str(), nullptr, "chr", "e", 1, 1);
    if (r == 0) r = TMAN_replaceValue("srv1", uri.c_str(), nullptr, "chr", "engine", 6);
    char buffer[16];
    uint32_t length = 0;
    if (r == 0) r = TMAN_getValue("srv1", uri.c_str(), buffer, sizeof buffer, &length);
    return r == 0 && length == 6 ? 0 : 0x10;
}

TEST(TreeEngine, FourThreadsAndTheEngineThread) {
    const std::string dir = tavi::test::scratchDir("treeeng");
    const std::string path = dir + "/tree.xml";
    // The global keeps only a pointer into path, so path must stay unchanged until the global is
    // cleared at the end.
    g_QXATreeFile = path.c_str();
    TG_PL_Thread *thread = TG_PL_Thread_create();
    TG_PL_Thread_setEventFunc(thread, tavi::test::dm::runsTheEngine, nullptr);
    ASSERT_EQ(0, QXA_create(thread));
    tavi::test::dm::dropProtocolContexts();  // this test makes its own
    ASSERT_EQ(0, TREE_Context_create());
    ASSERT_EQ(0, TREE_Mutex_create());
    const QXA_CORE_TDMVtable table{tavi::test::dm::initReadsTree, runTreeWork,
                                   tavi::test::dm::termSavesTree};
    QXA_CORE_TDMAdapater_setExtension(&table);
    // The file has to be there before QXA_start, since the ACL call right after the start already
    // needs a root.
    tavi::test::put(path.c_str(), kBase);
    ASSERT_EQ(0, QXA_start());
    // kBase grants everybody Add and Get but not Replace, which the "srv1" calls in runTreeWork
    // need for their second step.
    ASSERT_EQ(0, QXA_Tree_replaceACL(".", "Add=*&Get=*&Replace=*"));
    constexpr int kTriggers = 40;
    constexpr int kPerThread = 60;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it; failures is shared, which is why it is atomic.
        // Each thread works under its own ./W node, so no call should fail because of another
        // thread's nodes.
        workers.emplace_back([t, &failures] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string base = "./W" + std::to_string(t) + "/n" + std::to_string(i);
                const std::string leaf = base + "/v";
                auto check = [&](uint16_t r) {
                    if (r != 0) failures.fetch_add(1);
                };
                check(QXA_Tree_addLeafNode(leaf.c_str(), "chr", nullptr, "1", 1));
                check(QXA_Tree_replaceStringValue(leaf.c_str(), "two"));
                char buffer[8];
                uint32_t length = sizeof buffer;
                check(QXA_Tree_getStringValue(leaf.c_str(), buffer, &length));
                check(QXA_Tree_replaceACL(base.c_str(), "Get=*"));
                // The registrations pass null callbacks: what counts is that they change nodes
                // while other threads do the same. Pre-exec, ACL and replace notifications take no
                // URI, so there all four threads write the same settings.
                check(QXA_Tree_registerReplace(leaf.c_str(), nullptr, nullptr));
                check(QXA_Tree_registerDeleteSubtree(base.c_str(), nullptr, nullptr));
                check(QXA_Tree_registerAddSubtree(base.c_str(), nullptr, nullptr));
                check(QXA_Tree_registerExternalStorageSubtree(base.c_str(), nullptr, nullptr,
                                                              nullptr));
                check(QXA_Tree_registerPreExecNotify(nullptr, nullptr));
                check(QXA_Tree_registerAclNotify(nullptr));
                check(QXA_Tree_registerReplaceNotify(nullptr, nullptr));
                check(QXA_Tree_registerExecute(base.c_str(), nullptr, nullptr));
                check(QXA_Tree_registerDelete(base.c_str(), nullptr, nullptr));
                check(QXA_Tree_registerAdd(base.c_str(), nullptr, nullptr));
                check(QXA_Tree_registerExternalStorage(leaf.c_str(), nullptr, nullptr, nullptr));
                // Registering null external storage leaves a leaf empty, as the callback test
                // shows, so the value has to be written again for the final check to find "two".
                check(QXA_Tree_replaceStringValue(leaf.c_str(), "two"));
                const std::string gone = base + "/gone";
                check(QXA_Tree_addInteriorNode(gone.c_str(), nullptr));
                check(QXA_Tree_deleteNode(gone.c_str()));
                // i is 0, 20 and 40, so each thread saves three times, twelve saves in all, while
                // the others go on changing the tree.
                if (i % 20 == 0) check(QXA_Tree_writeToPersistentStorage());
            }
        });
    }
    // The triggers are sent while the workers are running, so that both sides compete for the
    // tree.
    for (int i = 0; i < kTriggers; ++i) {
        ASSERT_EQ(0, QXA_triggerDMSession("./DMAcc/a", nullptr, nullptr, 0, nullptr));
    }
    for (auto &w : workers) w.join();
    // Waits up to 500 times 10 ms, 5 seconds, for the engine thread to take up every trigger.
    for (int i = 0; i < 500 && g_runs.load() < kTriggers; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // From here on nothing else works on the tree, so the checks below can read it directly.
    ASSERT_EQ(0, QXA_stop());
    EXPECT_EQ(0, failures.load());
    // Equality shows that no trigger was lost and none ran twice.
    EXPECT_EQ(kTriggers, g_runs.load());
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            const std::string leaf = "./W" + std::to_string(t) + "/n" + std::to_string(i) + "/v";
            EXPECT_EQ("two", stringValue(leaf.c_str())) << leaf;
        }
    }
    for (int i = 0; i < kTriggers; ++i) {
        EXPECT_EQ(1, QXA_Tree_nodeExists(("./Eng/n" + std::to_string(i)).c_str())) << i;
    }
    EXPECT_EQ(nullptr, TREE_Mutex_get());  // closed by the stop, after its run let go
    const std::string saved = tavi::test::slurp(path.c_str());
    EXPECT_NE(std::string::npos, saved.find("<name>Eng</name>"));
    ASSERT_EQ(0, TREE_read());
    // Writing the reloaded tree must give the saved bytes again, so the file was complete and not
    // a mixture of two saves.
    EXPECT_EQ(saved, writeText());
    // The stop closed the mutex but left the context, which is still this test's to destroy,
    // before the engine and then its thread object.
    TREE_Context_destroy();
    QXA_destroy();
    TG_PL_Thread_destroy(thread);
    g_QXATreeFile = nullptr;
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
