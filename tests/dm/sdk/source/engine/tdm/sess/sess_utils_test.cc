// Session utilities: result classification, protocol texts, target-URI queries and %-decoding,
// and the account fields of DM 1.2 accounts (AppAuth entries chosen by level, AppAddr entries)
// read and written through the tree manager.
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/engine/tdm/tree/tree_fixture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::tree;

// Success is a window of one hundred codes at 200 and again at 1200. 0x30C8 is 0x3000 + 200 and
// passes, while 0x3194 is 0x3000 + 404 and does not. The code is compared at its full 32-bit
// width: 0x130C8 is refused although its low 16 bits are the accepted 0x30C8.
TEST(SessUtils, SuccessRangeAndSynchronousExec) {
    const struct {
        uint32_t code;
        int32_t success;
    } cases[] = {{200, 1},  {299, 1},  {1200, 1},   {0x30C8, 1},  {1299, 1}, {199, 0},    {300, 0},
                 {1199, 0}, {1300, 0}, {0x3194, 0}, {0x10000, 0}, {0, 0},    {0x130C8, 0}};
    for (const auto &c : cases) EXPECT_EQ(c.success, SESS_UTIL_isSuccessRange(c.code)) << c.code;
    // The accepted codes are 0x3000 to 0x3FFF with both ends included, so the top hex digit of the
    // 16-bit code decides. 0x13000 loses its upper bits and counts as 0x3000, unlike in the
    // success check above.
    EXPECT_TRUE(isSynchronousExec(0x3000));
    EXPECT_TRUE(isSynchronousExec(0x3FFF));
    EXPECT_TRUE(isSynchronousExec(0x13000));  // taken as 16 bits
    EXPECT_FALSE(isSynchronousExec(0x2FFF));
    EXPECT_FALSE(isSynchronousExec(0x4000));
}

// Builds a stack value that only borrows the text, hence the const_cast. It must not go to
// freePcdata, which is for the heap objects that the conversions return. A null text gives null
// content with length 0, and the length leaves out the terminator.
SmlPcdata pcdata(uint32_t type, const char *text) {
    SmlPcdata p{};
    p.contentType = type;
    p.content = const_cast<char *>(text);
    p.length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
    return p;
}

// The number must be plain decimal digits that fit 32 bits, in string, opaque or CDATA content.
// Empty text, a sign, a trailing letter or another content type makes the whole conversion fail;
// no partial number such as 12 from "12a" is delivered.
TEST(SessUtils, NumbersFromPcdata) {
    const struct {
        uint32_t type;
        const char *text;
        uint16_t result;
        uint32_t number;
    } cases[] = {
        {SML_PCDATA_STRING, "0", 0, 0},
        {SML_PCDATA_OPAQUE, "4294967295", 0, 4294967295u},
        {SML_PCDATA_CDATA, "123", 0, 123},
        {SML_PCDATA_STRING, "4294967296", kQxaFailure, 7},   // overflows 32 bits
        {SML_PCDATA_STRING, "12345678901", kQxaFailure, 7},  // 11 bytes
        {SML_PCDATA_STRING, "", kQxaFailure, 7},
        {SML_PCDATA_STRING, "12a", kQxaFailure, 7},
        {SML_PCDATA_STRING, "-1", kQxaFailure, 7},
        {SML_PCDATA_EXTENSION, "1", kQxaFailure, 7},
        {SML_PCDATA_UNDEFINED, "1", kQxaFailure, 7},
    };
    for (const auto &c : cases) {
        // An exactly sized, unterminated copy: the parser must not read past the length.
        std::unique_ptr<char[]> bytes(new char[std::strlen(c.text) + 1]);
        std::memcpy(bytes.get(), c.text, std::strlen(c.text));
        SmlPcdata p = pcdata(c.type, c.text);
        // Only the content pointer changes; the length was already taken from c.text, so it alone
        // tells the parser where the digits end.
        p.content = bytes.get();
        // 7 is a marker that no successful row yields. Rows that fail expect it back, which pins
        // the rule that a failed conversion leaves the output untouched.
        uint32_t number = 7;
        EXPECT_EQ(c.result, pcdataToIU32(&number, &p)) << c.text;
        EXPECT_EQ(c.number, number) << c.text;
    }
    uint32_t number = 7;
    EXPECT_EQ(kQxaFailure, pcdataToIU32(&number, nullptr));
    SmlPcdata *n = iu32ToPcdata(4294967295u);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(static_cast<uint32_t>(SML_PCDATA_STRING), n->contentType);
    // The string is built from pointer and length, so the check does not rely on a terminator
    // after the digits. 4294967295 is the largest 32-bit value and needs all ten digits.
    EXPECT_EQ("4294967295", std::string(static_cast<char *>(n->content), n->length));
    freePcdata(n);
}

TEST(SessUtils, TextAndDataCopies) {
    // An address that cannot be read or freed: the conversion must overwrite the output without
    // touching what it held before.
    char *text = reinterpret_cast<char *>(1);
    SmlPcdata p = pcdata(SML_PCDATA_OPAQUE, "abc");
    ASSERT_EQ(0, pcdataToStr(&text, &p));
    EXPECT_STREQ("abc", text);
    QXA_PL_free(text);
    // No input is a success with no text, whereas an unsupported content type is a failure with no
    // text. Callers can tell the two apart only by the result code.
    EXPECT_EQ(0, pcdataToStr(&text, nullptr));
    EXPECT_EQ(nullptr, text);
    SmlPcdata ext = pcdata(SML_PCDATA_EXTENSION, "abc");
    EXPECT_EQ(kQxaFailure, pcdataToStr(&text, &ext));
    EXPECT_EQ(nullptr, text);

    SmlPcdata *out = nullptr;
    // Null and "" are treated alike: an object is still delivered, with length 0 and no content
    // pointer. Readers of the result therefore have to check the length before using the content.
    for (const char *empty : {static_cast<const char *>(nullptr), ""}) {
        ASSERT_EQ(0, strToPcdata(&out, empty));
        EXPECT_EQ(static_cast<uint32_t>(SML_PCDATA_OPAQUE), out->contentType);
        EXPECT_EQ(0u, out->length);
        EXPECT_EQ(nullptr, out->content);
        freePcdata(out);
    }
    ASSERT_EQ(0, strToPcdata(&out, "xyz"));
    EXPECT_EQ("xyz", std::string(static_cast<char *>(out->content), out->length));
    freePcdata(out);

    // The same three bytes go from pcdata to SESS_Data and from there to a C string and back to
    // pcdata. Each result is a separate allocation with its own release: QXA_PL_free for the
    // string, freePcdata and freeData for the objects.
    SESS_Data *data = nullptr;
    ASSERT_EQ(0, pcdataToData(&data, &p));
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(3u, data->length);
    ASSERT_EQ(0, dataToStr(&text, data));
    EXPECT_STREQ("abc", text);
    QXA_PL_free(text);
    ASSERT_EQ(0, dataToPcdata(&out, data));
    EXPECT_EQ("abc", std::string(static_cast<char *>(out->content), out->length));
    freePcdata(out);
    // The pointer is kept aside because the next step blanks it in the object, which still claims
    // a length of 3.
    uint8_t *bytes = data->data;
    data->data = nullptr;  // a length without bytes
    EXPECT_EQ(0x6108, dataToStr(&text, data));
    EXPECT_EQ(nullptr, text);
    // Put back before the release, since freeData can reach the bytes only through this field;
    // they would leak otherwise.
    data->data = bytes;
    freeData(data);
    // Empty content gives success and a null SESS_Data, not an object of length 0 as strToPcdata
    // does. A caller must allow for null even after result 0.
    SmlPcdata empty = pcdata(SML_PCDATA_STRING, "");
    EXPECT_EQ(0, pcdataToData(&data, &empty));
    EXPECT_EQ(nullptr, data);
}

// Builds a heap item that the caller releases with freeItemList, so its parts come from the
// engine's own allocation functions and not from new. The format is a heap copy because
// decodeItemData replaces it. With a null text the item has meta but no data.
SESS_Item *b64Item(const char *format, const char *text) {
    auto *item = static_cast<SESS_Item *>(QXA_PL_malloc(sizeof(SESS_Item)));
    // The memory comes back uninitialised; zeroing makes the pointers that are not set below null,
    // so that decoding and freeing do not follow garbage.
    std::memset(item, 0, sizeof *item);
    item->meta = static_cast<SESS_Meta *>(QXA_PL_malloc(sizeof(SESS_Meta)));
    std::memset(item->meta, 0, sizeof(SESS_Meta));
    item->meta->format = QXA_UTL_strdup(format);
    if (text != nullptr) {
        SmlPcdata p = pcdata(SML_PCDATA_OPAQUE, text);
        EXPECT_EQ(0, pcdataToData(&item->data, &p));
    }
    return item;
}

// Decoding happens in place and only for the format "b64", which becomes "bin" afterwards: "YWJj"
// turns into the three bytes "abc", and "YQ==" into the single byte "a". An item without data
// still has its format changed. On malformed input, here padding in the middle, both format and
// data stay as they were, so an item is never left half converted.
TEST(SessUtils, DecodeItemData) {
    const struct {
        const char *format, *text;
        uint16_t result;
        const char *formatAfter, *dataAfter;
    } cases[] = {
        {"b64", "YWJj", 0, "bin", "abc"},
        {"b64", nullptr, 0, "bin", nullptr},
        {"b64", "YW=j", kQxaBadArgument, "b64", "YW=j"},
        {"chr", "YWJj", 0, "chr", "YWJj"},
        {"b64", "YQ==", 0, "bin", "a"},
    };
    for (const auto &c : cases) {
        SESS_Item *item = b64Item(c.format, c.text);
        EXPECT_EQ(c.result, decodeItemData(item)) << c.text;
        EXPECT_STREQ(c.formatAfter, item->meta->format) << c.text;
        if (c.dataAfter == nullptr) {
            EXPECT_EQ(nullptr, item->data);
        } else {
            ASSERT_NE(nullptr, item->data);
            // Compared by length, as decoded data is binary and need not end in a terminator.
            EXPECT_EQ(c.dataAfter,
                      std::string(reinterpret_cast<char *>(item->data->data), item->data->length))
                << c.text;
        }
        freeItemList(item);
    }
    EXPECT_EQ(0, decodeItemData(nullptr));
}

// The fields follow different rules. maxObjSize comes from the overriding meta (9 wins over 5),
// size and format come from whichever side has them here, and mark is taken from the base alone,
// even when the other side has one.
TEST(SessUtils, CombineMeta) {
    char baseMark[] = "base-mark";
    char overMark[] = "over-mark";
    char fmt[] = "chr";
    SESS_Meta base{};
    base.size = 10;
    base.mark = baseMark;
    base.maxObjSize = 5;
    SESS_Meta over{};
    over.mark = overMark;
    over.format = fmt;
    over.maxObjSize = 9;
    SESS_Meta out{};
    SESS_combineMeta(&out, &base, &over);
    EXPECT_EQ(10u, out.size);
    EXPECT_EQ(9u, out.maxObjSize);
    // This and the next check compare addresses, not text: the result borrows the strings of its
    // inputs. It must not outlive them, and its strings must not be freed separately.
    EXPECT_EQ(fmt, out.format);
    EXPECT_EQ(baseMark, out.mark);
    // The output still holds values from the first call. With no base, size and mark have to be
    // cleared, not left at 10 and the old pointer.
    SESS_combineMeta(&out, nullptr, &over);
    EXPECT_EQ(0u, out.size);
    EXPECT_EQ(nullptr, out.mark);
    EXPECT_EQ(fmt, out.format);
}

// The text must match exactly: a trailing space, lower case or an unlisted version is a failure.
// The flag is written only on success, 1 for "DM/1.1" and 0 for "DM/1.2", so a caller must check
// the result before reading it.
TEST(SessUtils, ProtocolTexts) {
    int32_t flag = 7;
    EXPECT_EQ(0, SESS_isProtocolDm112(&flag, "DM/1.1"));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(0, SESS_isProtocolDm112(&flag, "DM/1.2"));
    EXPECT_EQ(0, flag);
    for (const char *bad : {"DM/1.3", "", "DM/1.1 ", "dm/1.1"}) {
        // Set again for each text, so that a write during any one failing call shows up.
        flag = 7;
        EXPECT_EQ(kQxaFailure, SESS_isProtocolDm112(&flag, bad)) << bad;
        EXPECT_EQ(7, flag);
    }
    EXPECT_EQ(kQxaFailure, SESS_isProtocolDm112(&flag, nullptr));
}

// A query counts only if it begins with "?list=" or "?prop=" and stands after the last slash. In
// "./a/b?x=1?list=" the "?x=1" is passed over and the match is at 5 + 4 = 9. In
// "./a?list=1/b?prop=Type" the first query belongs to an earlier segment, so the answer is 12. A
// text with no slash, such as "?list=", has none.
TEST(SessUtils, ParseUriFindsTheQueryOfTheLastSegment) {
    const struct {
        const char *uri;
        int32_t position;  // -1: none
    } cases[] = {
        {"./a/b?list=Struct", 5},
        {"./a/b?prop=ACL", 5},
        {"./a?x=1/b", -1},
        {"./a/b", -1},
        {"./a/b?x=1?list=", 9},
        {"./a/b?lis", -1},
        {"?list=", -1},
        {"./a?list=1/b?prop=Type", 12},
        {"", -1},
    };
    for (const auto &c : cases) {
        const std::string copy = c.uri;  // exact-size heap text for ASan
        // A non-null start value, so the rows without a query prove that parseURI itself writes
        // null.
        const char *query = reinterpret_cast<const char *>(1);
        parseURI(copy.c_str(), static_cast<uint32_t>(copy.size()), &query);
        if (c.position < 0) {
            EXPECT_EQ(nullptr, query) << c.uri;
        } else {
            // The result points at the question mark inside the caller's text and is not a copy,
            // so it is valid only as long as that text.
            EXPECT_EQ(copy.c_str() + c.position, query) << c.uri;
        }
    }
}

// A plus sign becomes a space and a percent sign with two hex digits of either case becomes one
// byte. Anything else stays literal, including a sequence cut off by the end of the text. In
// "%%41" the first percent sign is followed by "%4", which is not hex, so it is kept and decoding
// resumes at "%41", giving "%A".
TEST(SessUtils, DecodeRfc2396) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"a+b%41%7e%G1%", "a bA~%G1%"},
        {"", ""},
        {"%", "%"},
        {"%4", "%4"},
        {"%2f%2F", "//"},
        {"%%41", "%A"},
        {"plain", "plain"},
    };
    for (const auto &c : cases) {
        // Input length plus terminator is enough room, because decoding never lengthens the text.
        // The X filling exposes a missing terminator: "plain" would read back as "plainX".
        std::string dest(std::strlen(c.in) + 1, 'X');
        decodeRFC2396format(dest.data(), c.in);
        EXPECT_STREQ(c.out, dest.c_str()) << c.in;
    }
}

// ./DMAcc/srv with two AppAuth entries and one AppAddr entry, ./DMAcc/odd whose first AppAuth
// entry has no level, ./DMAcc/third whose SRVCRED entry is the third.
const char kTree[] =
    "<tdmtree><version>1.02</version>\n"
    "<node><name>.</name><add/><get/><replace/><acl>Add=*&amp;Get=*&amp;Replace=*</acl>"
    "<node><name>DMAcc</name><add/><get/><replace/>"
    "<node><name>srv</name><add/><get/><replace/>"
    "<leaf><name>Name</name><get/><replace/><value>Server</value></leaf>"
    "<leaf><name>ServerID</name><get/><replace/><value>srvid</value></leaf>"
    "<node><name>AppAuth</name><add/><get/><replace/>"
    "<node><name>s</name><add/><get/><replace/>"
    "<leaf><name>AAuthLevel</name><get/><replace/><value>SRVCRED</value></leaf>"
    "<leaf><name>AAuthName</name><get/><replace/><value>sname</value></leaf>"
    "<leaf><name>AAuthSecret</name><get/><replace/><value>ssecret</value></leaf>"
    "<leaf><name>AAuthData</name><get/><replace/><value>snonce</value></leaf>"
    "</node>"
    "<node><name>c</name><add/><get/><replace/>"
    "<leaf><name>AAuthLevel</name><get/><replace/><value>CLCRED</value></leaf>"
    "<leaf><name>AAuthName</name><get/><replace/><value>cname</value></leaf>"
    "<leaf><name>AAuthSecret</name><get/><replace/><value>csecret</value></leaf>"
    "<leaf><name>AAuthType</name><get/><replace/><value>DIGEST</value></leaf>"
    "<leaf><name>AAuthData</name><get/><replace/><value></value></leaf>"
    "</node></node>"
    "<node><name>AppAddr</name><add/><get/><replace/>"
    "<node><name>x</name><add/><get/><replace/>"
    "<leaf><name>Addr</name><get/><replace/><value>https://dm.example/</value></leaf>"
    "<leaf><name>AddrType</name><get/><replace/><value>URI</value></leaf>"
    "<node><name>Port</name><add/><get/><replace/>"
    "<node><name>p</name><add/><get/><replace/>"
    "<leaf><name>PortNbr</name><get/><replace/><value>443</value></leaf>"
    "</node></node></node></node>"
    "</node>"
    "<node><name>odd</name><add/><get/><replace/>"
    "<node><name>AppAuth</name><add/><get/><replace/>"
    "<node><name>e</name><add/><get/><replace/>"
    "<leaf><name>AAuthName</name><get/><replace/><value>ename</value></leaf>"
    "</node></node></node>"
    "<node><name>third</name><add/><get/><replace/>"
    "<node><name>AppAuth</name><add/><get/><replace/>"
    "<node><name>a</name><add/><get/><replace/>"
    "<leaf><name>AAuthLevel</name><get/><replace/><value>OBEX</value></leaf></node>"
    "<node><name>b</name><add/><get/><replace/>"
    "<leaf><name>AAuthLevel</name><get/><replace/><value>HTTP</value></leaf></node>"
    "<node><name>c</name><add/><get/><replace/>"
    "<leaf><name>AAuthLevel</name><get/><replace/><value>SRVCRED</value></leaf>"
    "<leaf><name>AAuthSecret</name><get/><replace/><value>hidden</value></leaf>"
    "</node></node></node>"
    "<node><name>empty</name><add/><get/><replace/>"
    "<node><name>AppAuth</name><add/><get/><replace/></node>"
    "<node><name>AppAddr</name><add/><get/><replace/></node>"
    "</node>"
    "</node></node>\n</tdmtree>\n";

// Loads kTree before each test, so the tests may rewrite values or delete entries and still begin
// from the same accounts.
class Account : public TreeEnv {
  protected:
    void SetUp() override {
        TreeEnv::SetUp();
        load(kTree);
    }
    using Getter = uint16_t (*)(const char *, const char *, char **, uint32_t *);
    // The result and the value read ("" on failure, when the output must stay none).
    static std::pair<uint16_t, std::string> get(Getter f, const char *level, const char *account) {
        // Both outputs start with values that no getter should leave behind. On failure they must
        // come back as null and 0, so callers can release or test them without looking at the
        // result first.
        char *v = reinterpret_cast<char *>(1);
        uint32_t length = 77;
        const uint16_t r = f(level, account, &v, &length);
        std::string s;
        if (r == 0) {
            s.assign(v, length);
            // The reported length leaves out the terminator, yet the value must have one. The
            // equality also rules out a zero byte inside the text.
            EXPECT_EQ(std::strlen(v), length);
        } else {
            EXPECT_EQ(nullptr, v);
            EXPECT_EQ(0u, length);
        }
        // A value that was read belongs to the caller and is released with QXA_PL_free once it has
        // been copied.
        QXA_PL_free(v);
        return {r, s};
    }
};

// The entry is found by the text of its AAuthLevel leaf, not by position: in srv the SRVCRED entry
// comes first, yet CLCRED yields "cname". The level is compared as a whole, so "CLCREDX" finds
// nothing. An empty leaf is a success with "", which differs from a missing leaf, reported as
// kQxaNodeMissing.
TEST_F(Account, AppAuthFieldsByLevel) {
    const struct {
        Getter f;
        const char *level, *account;
        uint16_t result;
        const char *value;
    } cases[] = {
        {SESS_getNameFromDMAcc, "CLCRED", "./DMAcc/srv", 0, "cname"},
        {SESS_getPswFromDMAcc, "CLCRED", "./DMAcc/srv", 0, "csecret"},
        {SESS_getAAuthTypeFromDMAcc, "CLCRED", "./DMAcc/srv", 0, "DIGEST"},
        {SESS_getNonceFromDMAcc, "CLCRED", "./DMAcc/srv", 0, ""},
        {SESS_getNameFromDMAcc, "SRVCRED", "./DMAcc/srv", 0, "sname"},
        {SESS_getPswFromDMAcc, "SRVCRED", "./DMAcc/srv", 0, "ssecret"},
        {SESS_getNonceFromDMAcc, "SRVCRED", "./DMAcc/srv", 0, "snonce"},
        {SESS_getAAuthTypeFromDMAcc, "SRVCRED", "./DMAcc/srv", kQxaNodeMissing,
         ""},  // leaf missing
        // An entry without a level serves both levels.
        {SESS_getNameFromDMAcc, "CLCRED", "./DMAcc/odd", 0, "ename"},
        {SESS_getNameFromDMAcc, "SRVCRED", "./DMAcc/odd", 0, "ename"},
        // Only the first two entries are candidates.
        {SESS_getPswFromDMAcc, "SRVCRED", "./DMAcc/third", kQxaNodeMissing, ""},
        {SESS_getNameFromDMAcc, "CLCRED", "./DMAcc/empty", kQxaNodeMissing, ""},
        {SESS_getNameFromDMAcc, "CLCRED", "./DMAcc/none", kQxaNodeMissing, ""},
        {SESS_getNameFromDMAcc, "CLCREDX", "./DMAcc/srv", kQxaNodeMissing, ""},
    };
    for (const auto &c : cases) {
        // The helper also checks the outputs on every failing row, so the table needs only the
        // code and the text.
        const auto [r, v] = get(c.f, c.level, c.account);
        EXPECT_EQ(c.result, r) << c.level << " " << c.account;
        EXPECT_EQ(c.value, v) << c.level << " " << c.account;
    }
}

// The setters choose the entry in the same way as the getters. After a write the other entry is
// read back as well, because changing the credentials of the wrong level would still return 0.
TEST_F(Account, AppAuthWritesGoToTheEntryOfTheLevel) {
    // The last argument is the length of the value without its terminator, here 2 for "n1".
    EXPECT_EQ(0, SESS_UTIL_setAccountNonce("CLCRED", "./DMAcc/srv", "n1", 2));
    EXPECT_EQ("n1", value("./DMAcc/srv/AppAuth/c/AAuthData"));
    EXPECT_EQ("snonce", value("./DMAcc/srv/AppAuth/s/AAuthData"));
    EXPECT_EQ(0, setAccountAAuthNameInactiveAcc("SRVCRED", "./DMAcc/srv", "new", 3));
    EXPECT_EQ(0, setAccountAuthSecretInactiveAcc("SRVCRED", "./DMAcc/srv", "pw", 2));
    EXPECT_EQ("new", value("./DMAcc/srv/AppAuth/s/AAuthName"));
    EXPECT_EQ("pw", value("./DMAcc/srv/AppAuth/s/AAuthSecret"));
    EXPECT_EQ("cname", value("./DMAcc/srv/AppAuth/c/AAuthName"));
    // A leaf the entry lacks is not created; no entry of the level: 0x6003.
    EXPECT_EQ(kQxaNodeMissing,
              setAccountAAuthTypeInactiveAcc("SRVCRED", "./DMAcc/srv", "BASIC", 5));
    // The SRVCRED entry of this account is the third one, so the limit of two candidates holds for
    // writes too.
    EXPECT_EQ(kQxaNodeMissing, SESS_UTIL_setAccountNonce("SRVCRED", "./DMAcc/third", "x", 1));
    EXPECT_EQ("hidden", value("./DMAcc/third/AppAuth/c/AAuthSecret"));
    // Writing a value onto an interior node is refused.
    EXPECT_NE(0, setAccountValue("./DMAcc/srv", "AppAuth", "v", 1));
}

// Addresses have no level to choose by. The caller names only the account, and the functions find
// the entry names themselves: "x" under AppAddr and, for the port, "p" under Port as well. An
// AppAddr node without entries and an account without AppAddr give the same kQxaNodeMissing.
TEST_F(Account, AppAddrFields) {
    const struct {
        // Unlike Getter this signature has no level, so these functions cannot go through the get
        // helper.
        uint16_t (*f)(const char *, char **, uint32_t *);
        const char *account;
        uint16_t result;
        const char *value;
    } cases[] = {
        {getAccountAddr, "./DMAcc/srv", 0, "https://dm.example/"},
        {getAccountAddrType, "./DMAcc/srv", 0, "URI"},
        {getAccountPortNbr, "./DMAcc/srv", 0, "443"},
        {getAccountAddr, "./DMAcc/empty", kQxaNodeMissing, ""},
        {getAccountPortNbr, "./DMAcc/odd", kQxaNodeMissing, ""},
    };
    for (const auto &c : cases) {
        char *v = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(c.result, c.f(c.account, &v, &length)) << c.account;
        // A failed read leaves no value, and std::string must not be built from a null pointer.
        EXPECT_EQ(c.value, std::string(v != nullptr ? v : "")) << c.account;
        QXA_PL_free(v);
    }
    EXPECT_EQ(0, setAccountAddrInactiveAcc("./DMAcc/srv", "https://b/", 10));
    EXPECT_EQ(0, setAccountAddrTypeInactiveAcc("./DMAcc/srv", "IPv4", 4));
    EXPECT_EQ(0, setAccountPortNbrInactiveAcc("./DMAcc/srv", "8443", 4));
    // Read back by full path, which proves that each value reached its own leaf. The port is
    // stored as text, like the other values.
    EXPECT_EQ("https://b/", value("./DMAcc/srv/AppAddr/x/Addr"));
    EXPECT_EQ("IPv4", value("./DMAcc/srv/AppAddr/x/AddrType"));
    EXPECT_EQ("8443", value("./DMAcc/srv/AppAddr/x/Port/p/PortNbr"));
    EXPECT_EQ(kQxaNodeMissing, setAccountPortNbrInactiveAcc("./DMAcc/empty", "1", 1));
}

TEST_F(Account, EntryPathsBeyond254CharactersAreRefused) {
    // An account whose AppAuth entry name makes the leaf path longer than 254 characters.
    const std::string entry(240, 'e');
    // The prefix has 20 characters, so the entry path is already 260 long before "/AAuthName" is
    // added. The tree manager accepts such a node; the limit applies to the account functions.
    const std::string base = "./DMAcc/srv/AppAuth/" + entry;
    ASSERT_EQ(0, TMAN_addNode("", base.c_str(), nullptr, "node", nullptr, 0, 0));
    // The long-named entry has to be the only one left, as "c" could otherwise answer for CLCRED.
    // Having no level leaf, the new entry would serve either level if its path were shorter, so
    // the expected error is about length and not about a missing node.
    ASSERT_EQ(0, TMAN_deleteNode("", "./DMAcc/srv/AppAuth/s"));
    ASSERT_EQ(0, TMAN_deleteNode("", "./DMAcc/srv/AppAuth/c"));
    char *v = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(kQxaBufferTooSmall, SESS_getNameFromDMAcc("CLCRED", "./DMAcc/srv", &v, &length));
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ(kQxaBufferTooSmall, SESS_UTIL_setAccountNonce("CLCRED", "./DMAcc/srv", "x", 1));
}

// These variants take the account path from the session and then reach the same tree leaves as the
// functions above. Without a session they fail with kQxaNoContext.
TEST_F(Account, SessionAccountFields) {
    char *v = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(kQxaNoContext, SESS_getNameFromTree("CLCRED", nullptr, &v, &length));
    SESS_SessionData session{};
    // A writable array, because accountName is a non-const pointer. The session only refers to it
    // here, so it must live through all the calls below.
    char account[] = "./DMAcc/srv";
    session.accountName = account;
    ASSERT_EQ(0, SESS_getNameFromTree("CLCRED", &session, &v, &length));
    EXPECT_STREQ("cname", v);
    QXA_PL_free(v);
    ASSERT_EQ(0, SESS_getAAuthTypeFromTree("CLCRED", &session, &v, &length));
    EXPECT_STREQ("DIGEST", v);
    QXA_PL_free(v);
    // Written and read back through the session: the nonce was "snonce" in the loaded tree, so
    // "fresh" can only come from this write.
    ASSERT_EQ(0, SESS_setAccountNonce("SRVCRED", &session, "fresh", 5));
    ASSERT_EQ(0, SESS_getNonceFromTree("SRVCRED", &session, &v, &length));
    EXPECT_STREQ("fresh", v);
    QXA_PL_free(v);
    ASSERT_EQ(0, SESS_getPswFromTree("SRVCRED", &session, &v, &length));
    EXPECT_STREQ("ssecret", v);
    QXA_PL_free(v);
}

// fetchAccountValue joins an account path and a leaf name, while fetchTreeValue takes the complete
// path. The length output is optional, as the call with nullptr shows.
TEST_F(Account, FetchTreeValue) {
    char *v = reinterpret_cast<char *>(1);
    uint32_t length = 9;
    EXPECT_EQ(0, fetchAccountValue("./DMAcc/srv", "Name", &v, &length));
    EXPECT_STREQ("Server", v);
    EXPECT_EQ(6u, length);
    QXA_PL_free(v);
    EXPECT_EQ(0, fetchTreeValue("./DMAcc/srv/ServerID", &v, nullptr));
    EXPECT_STREQ("srvid", v);
    QXA_PL_free(v);
    // At this point v still holds the address freed just above and length is still 6. The failing
    // call must clear both, or a caller that frees the output on every path would release the old
    // block twice.
    EXPECT_EQ(kQxaNodeMissing, fetchTreeValue("./DMAcc/srv/Nope", &v, &length));
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ(0u, length);
    EXPECT_EQ(0, setAccountValue("./DMAcc/srv", "Name", "Renamed", 7));
    EXPECT_EQ("Renamed", value("./DMAcc/srv/Name"));
}

}  // namespace
