// The tree file: the written layout byte for byte, a tree with every element through the real
// file and back to the same bytes, values holding NUL, the cipher hooks (a padding block cipher
// and identity callbacks), a failing save, the owner-only file mode, and the refusals of
// malformed, cut and too deeply nested files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dm/sdk/source/engine/core/qxa_tree_crypt.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "tests/dm/sdk/source/engine/tdm/tree/tree_fixture.h"
#include "tests/support/file_util.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::tree;

// Checks the tree file by writing and reading it in two ways: through memory with readText and
// writeText, and through a real scratch file with TREE_read and TREE_write. The file's path is a
// global that the fixture points at its own directory and clears again. Optional encrypt and
// decrypt callbacks stand between the tree and the file; they stay registered until
// QXA_Crypt_term, so a test that installs them also removes them. Reading text into a context that
// already has a root is an error of its own, which is why the refusal tests empty the tree before
// each case.
const char kExample[] =
    "<tdmtree><version>1.02</version>\n"
    "<node>\n"
    "  <name>.</name>\n"
    "  <permanent/><add/><get/>\n"
    "  <acl>Add=*&amp;Get=*</acl>\n"
    "  <node>\n"
    "    <name>DevInfo</name>\n"
    "    <permanent/><get/>\n"
    "    <leaf>\n"
    "      <name>Lang</name>\n"
    "      <get/><replace/>\n"
    "      <format>chr</format>\n"
    "      <value>en-US</value>\n"
    "    </leaf>\n"
    "  </node>\n"
    "</node>\n"
    "</tdmtree>\n";

// Every element: an empty ACL, Type, Format, a "bin" value with 00 and FF, the three entities,
// every flag, title/tstamp/verno (read and dropped), and a child marked non-persistent later.
const char kEveryElementIn[] =
    "<tdmtree><version>1.02</version>\n"
    "<node>\n"
    "  <name>.</name>\n"
    "  <permanent/><add/><copy/><delete/><exec/><get/><replace/>\n"
    "  <acl>Add=*&amp;Get=*&amp;Replace=*</acl>\n"
    "  <node>\n"
    "    <name>A</name>\n"
    "    <title>dropped</title><tstamp>20260101</tstamp><verno>7</verno>\n"
    "    <get />\n"
    "    <acl></acl>\n"
    "    <type>urn:x-test:a</type>\n"
    "    <leaf>\n"
    "      <name>bin</name>\n"
    "      <get/>\n"
    "      <format>bin</format>\n"
    "      <value>AP8=</value>\n"
    "    </leaf>\n"
    "    <leaf>\n"
    "      <name>text</name>\n"
    "      <replace/>\n"
    "      <type>text/plain</type>\n"
    "      <format>chr</format>\n"
    "      <value>a&lt;b&amp;c&gt;d&#0;e&#x41;&#65;</value>\n"
    "    </leaf>\n"
    "    <leaf>\n"
    "      <name>empty</name>\n"
    "    </leaf>\n"
    "    <leaf>\n"
    "      <name>ext</name>\n"
    "      <format>chr</format>\n"
    "      <value>shadowed</value>\n"
    "    </leaf>\n"
    "  </node>\n"
    "  <node>\n"
    "    <name>Volatile</name>\n"
    "    <leaf>\n"
    "      <name>x</name>\n"
    "      <value>1</value>\n"
    "    </leaf>\n"
    "  </node>\n"
    "</node>\n"
    "</tdmtree>\n";

// Reports 3 bytes and success but writes nothing to the buffer. It only makes the leaf external,
// so that a save has to leave out the value which came from the file.
uint16_t readExternal(void *, uint32_t, uint8_t *, uint32_t, uint32_t *length) {
    *length = 3;
    return 0;
}

// Gives each test a scratch directory and points the global path at path_, which is not changed
// afterwards and so keeps the pointer valid. TearDown clears the global first. rmdir works only on
// an empty directory, so the tree file and its ".new" neighbour are both removed before it.
class TreeFile : public TreeEnv {
  protected:
    void SetUp() override {
        TreeEnv::SetUp();
        dir_ = tavi::test::scratchDir("treefile");
        path_ = dir_ + "/tree.xml";
        g_QXATreeFile = path_.c_str();
    }
    void TearDown() override {
        g_QXATreeFile = nullptr;
        ::unlink(path_.c_str());
        ::unlink((path_ + ".new").c_str());
        ::rmdir(dir_.c_str());
        TreeEnv::TearDown();
    }
    std::string dir_, path_;
};

TEST_F(TreeFile, ExampleReadsAndWritesBackByteForByte) {
    load(kExample);
    // The example is already in the writer's own layout, with two spaces per level and all flags
    // on one line, so nothing may change on the way through.
    EXPECT_EQ(kExample, writeText());
    // The pieces: indentation, tags, escaped runs and entities each went as one write; the
    // closing tag with its line feed is the last piece and the only one of its kind.
    MemorySink sink;
    ASSERT_EQ(0, TREE_writeXml(MemorySink::write, &sink));
    EXPECT_EQ("</tdmtree>\n", sink.pieces.back());
    EXPECT_EQ(1, std::count(sink.pieces.begin(), sink.pieces.end(), "</tdmtree>\n"));
    for (const std::string &p : sink.pieces) EXPECT_LE(p.size(), 64u) << p;
}

TEST_F(TreeFile, EveryElementThroughTheFileAndBackToTheSameBytes) {
    load(kEveryElementIn);
    // The mark covers what is below the node too: neither Volatile nor its leaf x is to reach the
    // file.
    ASSERT_EQ(0,
              TDM_TREE_setNodeDynamicMode("./Volatile", TDM_TREE_NODE_DYNAMIC_MODE_NON_PERSISTENT));
    ASSERT_EQ(0, TREE_TDM_registerExternal("./A/ext", nullptr, readExternal, nullptr));
    uint8_t bin[4];
    uint32_t length = sizeof bin;
    ASSERT_EQ(0, QXA_Tree_getBinValue("./A/bin", bin, &length));
    ASSERT_EQ(2u, length);
    // "AP8=" is base64 for the two bytes 00 and FF.
    EXPECT_EQ(0x00, bin[0]);
    EXPECT_EQ(0xFF, bin[1]);
    char text[32];
    length = sizeof text;
    ASSERT_EQ(0, QXA_Tree_getStringValue("./A/text", text, &length));
    // The length is given because the text holds a NUL: a<b&c>d is 7 bytes, then the NUL, then e
    // and two A, 11 in all. The A is written once as a hexadecimal and once as a decimal entity.
    EXPECT_EQ(std::string("a<b&c>d\0eAA", 11), std::string(text, length));

    ASSERT_EQ(0, QXA_Tree_writeToPersistentStorage());
    const std::string first = tavi::test::slurp(path_.c_str());
    EXPECT_EQ(std::string::npos, first.find("Volatile"));
    EXPECT_EQ(std::string::npos, first.find("shadowed"));  // external values are the app's
    EXPECT_EQ(std::string::npos, first.find("title"));
    // Only what needs escaping is written as an entity: the NUL stays &#0;, while both spellings
    // of A come back as the plain letter.
    EXPECT_NE(std::string::npos, first.find("      <value>a&lt;b&amp;c&gt;d&#0;eAA</value>\n"));
    EXPECT_NE(std::string::npos, first.find("      <value>AP8=</value>\n"));
    // An empty ACL is kept as an empty element, since a node with no ACL element would be a
    // different case.
    EXPECT_NE(std::string::npos, first.find("    <acl></acl>\n"));
    EXPECT_NE(std::string::npos, first.find("  <permanent/><add/><copy/><delete/><exec/><get/>"
                                            "<replace/>\n"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path_.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    ASSERT_EQ(0, TREE_read());
    length = sizeof text;
    ASSERT_EQ(0, QXA_Tree_getStringValue("./A/text", text, &length));
    EXPECT_EQ(11u, length);  // the NUL byte did not cut the value
    ASSERT_EQ(0, TREE_write());
    // The first save differs from the input, because titles, external values and the volatile node
    // were dropped. From then on reading and writing must change nothing.
    EXPECT_EQ(first, tavi::test::slurp(path_.c_str()));
}

TEST_F(TreeFile, WiderRightsOnAnOldFileAreNarrowedAtTheNextSave) {
    load(kExample);
    tavi::test::put(path_.c_str(), "old");
    ASSERT_EQ(0, ::chmod(path_.c_str(), 0644));
    // With the mask at 0 the process takes no bits away, so the 0600 below has to come from the
    // save itself. The write is checked with EXPECT so that the old mask is put back even if it
    // fails.
    const mode_t old = ::umask(0);
    EXPECT_EQ(0, TREE_write());
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(0, ::stat(path_.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(TreeFile, ThroughTheBlockCipherAndWithIdentityCallbacks) {
    load(kEveryElementIn);
    ASSERT_EQ(0, TREE_write());
    // Kept for the identity callbacks at the end, before the next step changes ./A/text.
    const std::string plain = tavi::test::slurp(path_.c_str());

    // A value that holds the closing tag's text must not end the cipher stream early.
    ASSERT_EQ(0, QXA_Tree_replaceStringValue("./A/text", "x</tdmtree>\n/tdmtree y"));
    ASSERT_EQ(0, TREE_write());
    const std::string plainWithTag = tavi::test::slurp(path_.c_str());

    CbcCipher cipher;
    QXA_CryptCallbacks callbacks{CbcCipher::encrypt, CbcCipher::decrypt};
    ASSERT_EQ(0, QXA_registerCryptCallbacks(&callbacks, &cipher));
    // The cipher chains its blocks, so it needs a fresh start for each stream and direction: true
    // before the save, false before the read.
    cipher.reset(true);
    ASSERT_EQ(0, TREE_write());
    // The callback's last flag must be set exactly once, for the final piece, or the padding would
    // be added in the middle of the stream.
    EXPECT_EQ(1, cipher.lastCalls);
    const std::string enciphered = tavi::test::slurp(path_.c_str());
    // Padding fills the last 16-byte block, so the file is a whole number of blocks.
    EXPECT_EQ(0u, enciphered.size() % 16);
    EXPECT_EQ(std::string::npos, enciphered.find("tdmtree"));
    cipher.reset(false);
    ASSERT_EQ(0, TREE_read());
    EXPECT_EQ("x</tdmtree>\n/tdmtree y", value("./A/text"));
    QXA_Crypt_term();
    // The tree that went through the cipher must write the same text as the one saved without it.
    EXPECT_EQ(plainWithTag, writeText());

    // Identity callbacks leave the file as the plain one.
    QXA_CryptCallbacks identity{
        [](void *, const uint8_t *in, uint32_t n, uint8_t *out, uint32_t *outLength, int32_t) {
            std::memcpy(out, in, n);
            *outLength = n;
            return uint16_t{0};
        },
        [](void *, const uint8_t *in, uint32_t n, uint8_t *out, uint32_t *outLength, int32_t) {
            std::memcpy(out, in, n);
            *outLength = n;
            return uint16_t{0};
        }};
    // Loading again puts the original ./A/text back, so that the result can be compared with the
    // first plain file.
    load(kEveryElementIn);
    ASSERT_EQ(0, QXA_registerCryptCallbacks(&identity, nullptr));
    ASSERT_EQ(0, TREE_write());
    EXPECT_EQ(plain, tavi::test::slurp(path_.c_str()));
    ASSERT_EQ(0, TREE_read());
    ASSERT_EQ(0, TREE_write());
    EXPECT_EQ(plain, tavi::test::slurp(path_.c_str()));
    QXA_Crypt_term();
}

TEST_F(TreeFile, CryptHookEdges) {
    load(kExample);
    // An encrypt callback that holds everything back until the last piece writes once.
    struct Holding {
        // Collects every piece; the pending result tells the writer that there is nothing to store
        // yet. The last call succeeds with an output length of 0, which must count as a valid
        // save.
        std::string held;
        int calls = 0;
    } holding;
    QXA_CryptCallbacks hold{
        [](void *c, const uint8_t *in, uint32_t n, uint8_t *out, uint32_t *outLength,
           int32_t last) {
            auto *h = static_cast<Holding *>(c);
            h->held.append(reinterpret_cast<const char *>(in), n);
            if (!last) return uint16_t{QXA_TREE_CRYPT_PENDING};
            (void)out;
            *outLength = 0;
            ++h->calls;
            return uint16_t{0};
        },
        [](void *, const uint8_t *, uint32_t, uint8_t *, uint32_t *outLength, int32_t) {
            *outLength = 257;
            return uint16_t{0};
        }};
    ASSERT_EQ(0, QXA_registerCryptCallbacks(&hold, &holding));
    ASSERT_EQ(0, TREE_write());
    EXPECT_EQ(1, holding.calls);
    // Although nothing was written out, the callback was given the whole text, in order and with
    // no gaps.
    EXPECT_EQ(kExample, holding.held);
    // A decrypt callback that claims 257 bytes from a block: 16.
    tavi::test::put(path_.c_str(), kExample);
    // The claimed length has to be refused before it is used, since it is larger than the block
    // that was handed over.
    EXPECT_EQ(QXA_TREE_CRYPT_TOO_LARGE, TREE_read());
    QXA_Crypt_term();
}

TEST_F(TreeFile, AFailingSaveKeepsTheOldFileAndSetsTheLastWriteResult) {
    load(kExample);
    ASSERT_EQ(0, TREE_write());
    const std::string before = tavi::test::slurp(path_.c_str());
    // Changes the tree, so that even a partly stored new version would differ from the bytes kept
    // in before.
    ASSERT_EQ(0, QXA_Tree_replaceStringValue("./DevInfo/Lang", "de-DE"));
    // A write hook that fails part-way.
    QXA_CryptCallbacks failing{
        [](void *c, const uint8_t *in, uint32_t n, uint8_t *out, uint32_t *outLength, int32_t) {
            // The context counts the pieces: five pass unchanged and the sixth fails, when part of
            // the output has already gone through. No decrypt callback is needed, as nothing is
            // read while this pair is registered.
            int *count = static_cast<int *>(c);
            if (++*count > 5) return uint16_t{kQxaStorageWrite};
            std::memcpy(out, in, n);
            *outLength = n;
            return uint16_t{0};
        },
        nullptr};
    int count = 0;
    ASSERT_EQ(0, QXA_registerCryptCallbacks(&failing, &count));
    // The callback's own code comes back to the caller and is also kept in the context.
    EXPECT_EQ(kQxaStorageWrite, QXA_Tree_writeToPersistentStorage());
    EXPECT_EQ(kQxaStorageWrite, TREE_Context_get()->lastWriteResult);
    EXPECT_EQ(before, tavi::test::slurp(path_.c_str()));
    QXA_Crypt_term();
    ASSERT_EQ(0, TREE_write());
    // A later successful save clears the stored result.
    EXPECT_EQ(0, TREE_Context_get()->lastWriteResult);
    // A file that cannot be opened for writing.
    g_QXATreeFile = "/nonexistent-dir/tree.xml";
    // The directory does not exist, so neither the save nor the read can open the file. The
    // fixture still cleans up its own path, which it holds separately.
    EXPECT_NE(0, TREE_write());
    EXPECT_NE(0, TREE_Context_get()->lastWriteResult);
    EXPECT_NE(0, TREE_read());
}

TEST_F(TreeFile, MalformedFilesAreRefused) {
    // Most cases put one mistake between a correct head and tail. Those about the root tag or the
    // version spell out their own beginning.
    const std::string head = "<tdmtree><version>1.02</version>\n";
    const std::string tail = "</tdmtree>\n";
    // A mistake, its text and the expected code. The version must be exactly 1.02, without a
    // space. &quot; is refused because the reader takes only lt, gt, amp and numeric entities, and
    // a flag must be an empty tag, so <get></get> fails although <get /> is read elsewhere. A
    // second root within one file is malformed, which gives another code than reading a second
    // file into a filled tree.
    struct Case {
        const char *what;
        std::string text;
        uint16_t result;
    } cases[] = {
        {"no tdmtree", "<tree><version>1.02</version><node><name>.</name></node></tree>",
         kQxaBadArgument},
        {"no version", "<tdmtree><node><name>.</name></node>" + tail, kQxaBadArgument},
        {"version 1.0", "<tdmtree><version>1.0</version><node><name>.</name></node>" + tail,
         kQxaBadArgument},
        {"version with space",
         "<tdmtree><version> 1.02</version><node><name>.</name></node>" + tail, kQxaBadArgument},
        {"unclosed version", "<tdmtree><version>1.02<node>", kQxaBadArgument},
        {"unknown entity",
         head +
             "<node><name>.</name><leaf><name>a</name><value>&quot;</value>"
             "</leaf></node>" +
             tail,
         kQxaBadArgument},
        {"entity without end", head + "<node><name>a&amp</name></node>" + tail, kQxaBadArgument},
        {"empty numeric entity", head + "<node><name>a&#;</name></node>" + tail, kQxaBadArgument},
        {"end after node", head + "<node><name>.</name></node>", kQxaBadArgument},
        {"text before tag", head + "x<node><name>.</name></node>" + tail, kQxaBadArgument},
        {"unexpected tag", head + "<root><name>.</name></root>" + tail, kQxaBadArgument},
        {"interior with value", head + "<node><name>.</name><value>1</value></node>" + tail,
         kQxaBadArgument},
        {"interior without name", head + "<node><get/></node>" + tail, kQxaBadArgument},
        {"empty name", head + "<node><name></name></node>" + tail, kQxaBadArgument},
        {"name with NUL", head + "<node><name>a&#0;b</name></node>" + tail, kQxaBadArgument},
        {"leaf without end", head + "<node><name>.</name><leaf><name>a</name></node>" + tail,
         kQxaBadArgument},
        {"missing end tag", head + "<node><name>.</name><acl>x</type></node>" + tail,
         kQxaBadArgument},
        {"tstamp not a number", head + "<node><name>.</name><tstamp>1a</tstamp></node>" + tail,
         kQxaBadArgument},
        {"bad base64",
         head +
             "<node><name>.</name><leaf><name>b</name><format>bin</format>"
             "<value>!!!!</value></leaf></node>" +
             tail,
         kQxaBadArgument},
        {"flag that is not empty", head + "<node><name>.</name><get></get></node>" + tail,
         kQxaBadArgument},
        {"parent missing", head + "<parent>./Nope</parent><node><name>x</name></node>" + tail,
         0x6004},
        {"two documents", head + "<node><name>.</name></node><node><name>.</name></node>" + tail,
         kQxaBadArgument},
    };
    for (const Case &c : cases) {
        // Without emptying the tree, what the case before had left could cause the refusal instead
        // of the mistake under test.
        TREE_term();
        EXPECT_EQ(c.result, readText(c.text)) << c.what;
        // A refusal may come after some nodes have been added, so the tree must still be
        // consistent at that point.
        EXPECT_EQ(1, TREE_checkInvariants()) << c.what;
    }
    // A second root without parent element: 0x6002.
    load(kExample);
    EXPECT_EQ(0x6002, readText(kExample));
    // With a parent element the file's node is grafted under it.
    EXPECT_EQ(0, readText(head + "<parent>./DevInfo</parent><leaf><name>Mod</name></leaf>" + tail));
    EXPECT_EQ(1, TDM_TREE_findNode("./DevInfo/Mod"));
    // A leaf cannot take children, so an existing parent of the wrong kind is told apart from a
    // missing one.
    EXPECT_EQ(kQxaWrongNodeKind,
              readText(head + "<parent>./DevInfo/Lang</parent><leaf><name>M</name></leaf>" + tail));
}

TEST_F(TreeFile, AFileCutAtEveryByteIsRefused) {
    const std::string whole(kEveryElementIn);
    // The last cut leaves size - 2 bytes and so drops the final ">" as well. A text that lacks
    // only its closing line feed is already complete and is not tried here.
    for (size_t n = 0; n < whole.size() - 1; ++n) {
        TREE_term();
        EXPECT_EQ(kQxaBadArgument, readText(whole.substr(0, n), 7)) << "cut at " << n;
    }
    TREE_term();
    // The uncut text is accepted, so the refusals above came from the cuts.
    EXPECT_EQ(0, readText(whole, 1));
}

TEST_F(TreeFile, NestingIsBounded) {
    // Builds a chain of depth + 1 nodes, one inside the other. All may be called n because no two
    // of them share a parent.
    auto nested = [](int depth) {
        std::string s = "<tdmtree><version>1.02</version>\n";
        for (int i = 0; i <= depth; ++i) s += "<node><name>n</name>";
        for (int i = 0; i <= depth; ++i) s += "</node>";
        return s + "</tdmtree>\n";
    };
    TREE_term();
    // The deepest chain allowed has TREE_FILE_MAX_DEPTH levels below the top node; one more is
    // refused.
    EXPECT_EQ(0, readText(nested(TREE_FILE_MAX_DEPTH)));
    TREE_term();
    EXPECT_EQ(kQxaBadArgument, readText(nested(TREE_FILE_MAX_DEPTH + 1)));
    TREE_term();
    // Far deeper input has to end at the same limit with the same code, so the depth of the text
    // cannot use up the stack.
    EXPECT_EQ(kQxaBadArgument, readText(nested(100000)));
}

}  // namespace
