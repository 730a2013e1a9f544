// WBXML reading primitives: multi-byte integers, inline and string-table strings with their
// character sets and measuring mode, attribute values with page switches and value tokens, and
// the document header. Inputs are copied into exactly sized heap buffers so that the sanitizer
// catches any read past their end.
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_common.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An input held in a heap block of exactly its size.
struct Input {
    // The cursor points into block, so the Input has to outlive every use of it. An empty input
    // still allocates one byte, but the cursor's length is 0.
    explicit Input(const Bytes &bytes) : block(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
        if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
        WBXML_initBuffer(&cursor, block.get(), static_cast<uint32_t>(bytes.size()));
    }
    // Reading shortens cursor.length, so the bytes used are the original size minus what is left.
    // The caller must pass that original size.
    uint32_t consumed(uint32_t total) const { return total - cursor.length; }
    std::unique_ptr<uint8_t[]> block;
    WbxmlBuffer cursor;
};

// An output of a given capacity; text() is what was written.
struct Output {
    // The extra byte keeps storage non-empty even at capacity 0; the cursor is told only about
    // capacity bytes.
    explicit Output(uint32_t capacity) : storage(capacity + 1, '\0') {
        WBXML_initBuffer(&cursor, storage.data(), capacity);
    }
    // Writing moves cursor.data forward, so its distance from the start of storage is the number
    // of bytes written. No terminator is expected.
    std::string text() const {
        return std::string(storage.data(),
                           reinterpret_cast<const char *>(cursor.data) - storage.data());
    }
    std::vector<char> storage;
    WbxmlBuffer cursor;
};

// With terminate false the string runs to the end of the input, which is how the
// missing-terminator case is made.
Bytes withString(Bytes prefix, const std::string &s, bool terminate = true) {
    prefix.insert(prefix.end(), s.begin(), s.end());
    if (terminate) prefix.push_back(0);
    return prefix;
}

// Each byte gives seven bits, high group first, and a set top bit means that another byte follows:
// 0x81 0x20 is 1 * 128 + 32 = 0xA0. 0x8F followed by three 0xFF and 0x7F gives 4 + 28 one bits,
// the largest 32-bit value.
TEST(WbxmlCursor, BytesAndMultiByteIntegers) {
    struct Case {
        Bytes bytes;
        int ok;
        uint32_t value;
        uint32_t consumed;
    } cases[] = {
        {{0x81, 0x20}, 1, 0xA0, 2},
        {{0x81}, 0, 0, 0},  // runs out before the last byte; the cursor stays
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 1, 0xFFFFFFFFu, 5},
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x00}, 1, 0, 6},  // bits beyond 32 are lost
        {{0x00, 0x55}, 1, 0, 1},
        {{}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Input in(c.bytes);
        uint32_t value = 12345;
        EXPECT_EQ(c.ok, WBXML_getMBIU32(&in.cursor, &value));
        // The output is compared only on success; consumption below is checked for failures too.
        if (c.ok) {
            EXPECT_EQ(c.value, value);
        }
        EXPECT_EQ(c.consumed, in.consumed(static_cast<uint32_t>(c.bytes.size())));
    }

    Input in({0x7A});
    uint8_t byte = 0;
    EXPECT_EQ(1, WBXML_getIU8(&in.cursor, &byte));
    EXPECT_EQ(0x7A, byte);
    EXPECT_EQ(0, WBXML_getIU8(&in.cursor, &byte));
}

// The copy shares the data pointer and the length; the bytes themselves are not duplicated. The
// destination is returned.
TEST(WbxmlCursor, DuplicateCopiesBothWords) {
    uint8_t data[3] = {1, 2, 3};
    WbxmlBuffer a, b;
    WBXML_initBuffer(&a, data, 3);
    EXPECT_EQ(&b, WBXML_duplicateBuffer(&b, &a));
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(3u, b.length);
}

// Capacity counts output bytes without a terminator, while consumption includes the input's zero:
// "abc" fits into 3 and uses up 4. With character set 4, ISO 8859-1, 0xE9 becomes the two bytes C3
// A9, so 'a' and 0xE9 need 3 bytes and overflow a capacity of 2. Every failure leaves the input
// cursor where it was, even when output has already been written.
TEST(WbxmlStrings, InlineStringCharacterSets) {
    struct Case {
        uint32_t charset;
        Bytes bytes;
        uint32_t capacity;
        uint16_t result;
        std::string written;
        uint32_t consumed;
    } cases[] = {
        {106, withString({}, "abc"), 10, 0, "abc", 4},
        {106, withString({}, "abc"), 3, 0, "abc", 4},  // exactly fits
        {106, withString({}, "abc"), 2, kQxaBufferTooSmall, "", 0},
        {4, {0xE9, 0x00}, 10, 0, "\xC3\xA9", 2},
        {4, {'a', 0xE9, 0x00}, 2, kQxaBufferTooSmall, "a", 0},            // keeps what was written
        {106, withString({}, "abc", false), 10, kQxaBadArgument, "", 0},  // no terminator
        {3, withString({}, "abc"), 10, kQxaBadArgument, "", 0},  // the header maps 3 to 106 first
        {106, {0x00}, 10, 0, "", 1},
    };
    for (const Case &c : cases) {
        Input in(c.bytes);
        Output out(c.capacity);
        EXPECT_EQ(c.result, WBXML_getInlineString(&in.cursor, c.charset, &out.cursor));
        EXPECT_EQ(c.written, out.text());
        EXPECT_EQ(c.consumed, in.consumed(static_cast<uint32_t>(c.bytes.size())));
    }
}

TEST(WbxmlStrings, MeasuringModeCountsConvertedBytes) {
    Input in({'x', 0xE9, 0x00});
    WbxmlBuffer measure;
    // A null data pointer selects measuring: nothing is written and length grows instead of
    // shrinking. Starting at 5 shows that sizes are added to what is there.
    WBXML_initBuffer(&measure, nullptr, 5);
    EXPECT_EQ(0, WBXML_getInlineString(&in.cursor, 4, &measure));
    EXPECT_EQ(8u, measure.length);  // 5 + 1 + 2
    EXPECT_EQ(0, WBXML_copyStringToBuffer(&measure, "four"));
    // 8 + 4: the terminator is not counted, so a caller that needs one has to add it.
    EXPECT_EQ(12u, measure.length);
}

TEST(WbxmlStrings, CopyStringNeedsRoom) {
    Output out(3);
    // The copy is all or nothing: after the refusal the buffer is unchanged and the next copy
    // still finds its full 3 bytes.
    EXPECT_EQ(kQxaBufferTooSmall, WBXML_copyStringToBuffer(&out.cursor, "four"));
    EXPECT_EQ("", out.text());
    EXPECT_EQ(0, WBXML_copyStringToBuffer(&out.cursor, "abc"));
    EXPECT_EQ("abc", out.text());
    EXPECT_EQ(0u, out.cursor.length);
}

// The offset is a multi-byte integer read from the input and counted in bytes from the table's
// start. It may point into the middle of a string: offset 4 gives "d", the tail of "cd".
TEST(WbxmlStrings, TableStrings) {
    // Table "ab\0cd\0" plus an unterminated tail "ef".
    const Bytes table = {'a', 'b', 0, 'c', 'd', 0, 'e', 'f'};
    // One table cursor serves all cases, so a lookup must not move it.
    Input tableIn(table);
    struct Case {
        Bytes offset;
        uint16_t result;
        std::string written;
    } cases[] = {
        {{0x00}, 0, "ab"},
        {{0x03}, 0, "cd"},
        {{0x04}, 0, "d"},
        {{0x06}, kQxaBadArgument, ""},  // not terminated inside the table
        {{0x08}, kQxaBadArgument, ""},  // offset equal to the table's length
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, kQxaBadArgument, ""},
        {{0x81}, kQxaBadArgument, ""},  // offset missing
    };
    for (const Case &c : cases) {
        Input in(c.offset);
        Output out(16);
        // The offset byte is printed as a number; as uint8_t it would come out as a character.
        EXPECT_EQ(c.result, WBXML_getTableString(&in.cursor, &tableIn.cursor, 106, &out.cursor))
            << int(c.offset[0]);
        EXPECT_EQ(c.written, out.text());
    }
}

// A value is joined from strings and value tokens until something that cannot belong to it
// appears, and that byte stays in the input for the caller. In the switch case 0x00 0x01 selects
// page 1, 0x81 0x82 give HTTP-BASIC and the attribute start 0x05 is left, so 4 of 5 bytes are
// used. A token past the page's table also just ends the value, whereas an undefined entry inside
// the table is an error.
TEST(WbxmlAttributeValue, StringsTokensAndPushBack) {
    const Bytes table = {'t', 'b', 'l', 0};
    Input tableIn(table);
    struct Case {
        const char *what;
        uint8_t page;
        Bytes bytes;
        uint16_t result;
        std::string value;
        uint32_t consumed;
        uint8_t pageAfter;
    } cases[] = {
        {"inline string", 0, withString({0x03}, "abc", true), 0, "abc", 5, 0},
        {"value token then END", 0, {0x85, 0x01}, 0, "IPV4", 1, 0},
        {"table reference", 0, {0x83, 0x00, 0x9C}, 0, "tblHTTP-BASIC", 3, 0},
        {"switch to page 1", 0, {0x00, 0x01, 0x81, 0x82, 0x05}, 0, "HTTP-BASIC", 4, 1},
        {"page 1 out of range pushes back", 1, {0x8D, 0x94}, 0, "APPSRV", 1, 1},
        {"page 0 last entry", 0, {0xE0, 0xE1, 0xE2}, 0, "AAAHA", 2, 0},
        {"undefined entry", 0, {0x80}, kQxaBadArgument, "", 1, 0},
        {"undefined entry page 1", 1, {0x89}, kQxaBadArgument, "", 1, 1},
        {"global token pushed back", 0, {0xC3, 0x01}, 0, "", 0, 0},
        {"literal pushed back", 0, {0xC4}, 0, "", 0, 0},
        {"switch page missing", 0, {0x00}, kQxaBadArgument, "", 1, 0},
        {"switch to bad page", 0, {0x00, 0x02}, kQxaBadArgument, "", 2, 0},
        {"end of input ends the value", 0, {0x86}, 0, "IPV6", 1, 0},
        {"empty input", 0, {}, 0, "", 0, 0},
    };
    for (const Case &c : cases) {
        Input in(c.bytes);
        Output out(64);
        // The function updates the page through the pointer, so each case works on its own copy.
        uint8_t page = c.page;
        EXPECT_EQ(c.result, WBXML_getString(&in.cursor, &tableIn.cursor, 106, &page, &out.cursor))
            << c.what;
        if (c.result == 0) {
            EXPECT_EQ(c.value, out.text()) << c.what;
            EXPECT_EQ(c.consumed, in.consumed(static_cast<uint32_t>(c.bytes.size()))) << c.what;
        }
        // The page is checked after failures too: a switch to a bad page or one cut short must
        // leave the old page in force.
        EXPECT_EQ(c.pageAfter, page) << c.what;
    }
}

// Ten characters against room for five: the error of the string read must come back as the result
// of the whole value.
TEST(WbxmlAttributeValue, OutputOverflowIsReported) {
    Input tableIn(Bytes{0});
    Input in(withString({0x03}, "0123456789"));
    Output out(5);
    uint8_t page = 0;
    EXPECT_EQ(kQxaBufferTooSmall,
              WBXML_getString(&in.cursor, &tableIn.cursor, 106, &page, &out.cursor));
}

// The same token means different things on the two pages, so the page has to be passed with it. A
// null result with inRange 0 marks a token past the end of the page's table, as 0xE2 is on page 0
// and 0x94 on page 1; the value cases above leave exactly these two in the input.
TEST(WbxmlAttributeValue, ValueTablesMatchTheVocabulary) {
    int inRange = 0;
    EXPECT_STREQ("IPV4", WBXML_attrValueText(0, 0x85, &inRange));
    EXPECT_STREQ("HTTP-BASIC", WBXML_attrValueText(0, 0x9C, &inRange));
    EXPECT_STREQ("GSM-GPRS", WBXML_attrValueText(0, 0xAB, &inRange));
    EXPECT_STREQ("AUTOBAUDING", WBXML_attrValueText(0, 0xC5, &inRange));
    EXPECT_STREQ("OTA-HTTP-TLS-PO", WBXML_attrValueText(0, 0xD3, &inRange));
    EXPECT_STREQ("HA", WBXML_attrValueText(0, 0xE1, &inRange));
    EXPECT_EQ(nullptr, WBXML_attrValueText(0, 0xE2, &inRange));
    EXPECT_EQ(0, inRange);
    EXPECT_STREQ("DIGEST", WBXML_attrValueText(1, 0x93, &inRange));
    EXPECT_STREQ(",", WBXML_attrValueText(1, 0x80, &inRange));
    EXPECT_STREQ("OBEX", WBXML_attrValueText(1, 0x8E, &inRange));
    EXPECT_EQ(nullptr, WBXML_attrValueText(1, 0x94, &inRange));
    EXPECT_EQ(0, inRange);
}

// Public id 0 means that an index into the string table follows: 03 00 02 6A 03 gives index 2,
// character set 106 and a table of 3 bytes, leaving one byte of body. 0x81 0x7F is 128 + 127 =
// 0xFF. Character set 3 is reported as 106, and 0 is passed on unchanged. A table may take up all
// that is left but not more, and a length near 2^32 must not wrap round in that check.
TEST(WbxmlHeader, Cases) {
    struct Case {
        Bytes bytes;
        uint16_t result;
        // The defaults let the failing cases give only bytes and result.
        uint8_t version = 0;
        uint32_t publicId = 0;
        uint32_t publicIdIndex = 0;
        uint32_t charset = 0;
        uint32_t tableLength = 0;
        uint32_t bodyLeft = 0;
    } cases[] = {
        {{0x03, 0x0B, 0x6A, 0x00}, 0, 3, 0x0B, 0, 106, 0, 0},
        {{0x03, 0x0B, 0x03, 0x00}, 0, 3, 0x0B, 0, 106, 0, 0},
        {{0x03, 0x0B, 0x6B, 0x00}, kQxaBadArgument},
        {{0x02, 0x0B, 0x04, 0x00, 0x45}, 0, 2, 0x0B, 0, 4, 0, 1},
        {{0x01, 0x0B, 0x00, 0x00}, 0, 1, 0x0B, 0, 0, 0, 0},
        {{0x03, 0x00, 0x02, 0x6A, 0x03, 'a', 0, 'b', 0x45}, 0, 3, 0, 2, 106, 3, 1},
        {{0x03, 0x81, 0x7F, 0x6A, 0x00}, 0, 3, 0xFF, 0, 106, 0, 0},
        {{0x03, 0x0B, 0x6A, 0x02, 'a', 0}, 0, 3, 0x0B, 0, 106, 2, 0},
        {{0x03, 0x0B, 0x6A, 0x03, 'a', 0}, kQxaBadArgument},  // table longer than the rest
        {{0x03, 0x0B, 0x6A}, kQxaBadArgument},                // no table length
        {{0x03, 0x0B}, kQxaBadArgument},                      // no character set
        {{0x03, 0x00}, kQxaBadArgument},                      // no public id index
        {{0x03, 0x8B}, kQxaBadArgument},                      // public id cut
        {{0x03}, kQxaBadArgument},
        {{}, kQxaBadArgument},
        {{0x03, 0x0B, 0x6A, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, kQxaBadArgument},  // length near 2^32
    };
    for (const Case &c : cases) {
        Input in(c.bytes);
        // 0xEE is not expected by any case, so an output that the function forgot to set fails its
        // comparison.
        uint8_t version = 0xEE;
        uint32_t publicId = 0xEE, index = 0xEE, charset = 0xEE;
        WbxmlBuffer table{};
        EXPECT_EQ(c.result,
                  WBXML_decodeHeader(&in.cursor, &version, &publicId, &index, &charset, &table))
            << c.bytes.size();
        if (c.result != 0) {
            // A header is taken whole or not at all, so after a failure the cursor still stands at
            // the start.
            EXPECT_EQ(c.bytes.size(), in.cursor.length);  // nothing consumed
            continue;
        }
        EXPECT_EQ(c.version, version);
        EXPECT_EQ(c.publicId, publicId);
        EXPECT_EQ(c.publicIdIndex, index);
        EXPECT_EQ(c.charset, charset);
        EXPECT_EQ(c.tableLength, table.length);
        EXPECT_EQ(c.bodyLeft, in.cursor.length);
        // Each non-empty table in the cases starts with 'a', which shows that the table begins
        // right after its length. With length 0 there is no byte to look at.
        if (c.tableLength > 0) {
            EXPECT_EQ('a', table.data[0]);
        }
    }
}

}  // namespace
