// WSP push header parser: the accepted content-type forms, each push header and its malformed
// forms, a headers length written as a multi-byte uintvar, and inputs cut at every length.
#include "dm/sdk/source/engine/core/qxa_wsp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using Bytes = std::vector<uint8_t>;

// An arbitrary body put after the headers in most rows. The parser does not look into it, so only
// its position and length matter.
const Bytes kPackage = {0x12, 0x34, 0x56, 0x78, 0x9A};

Bytes join(Bytes head, const Bytes &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// One input and what the parser must make of it. Rows with a non-zero result fill the remaining
// fields with zeros that are never compared; a security of -1 means that the push named no known
// method.
struct Case {
    const char *name;
    Bytes push;
    uint16_t result;
    uint32_t contentType;
    int32_t security;
    uint32_t applicationId;
    uint32_t bodyOffset;  // where the body starts when parsed
};

// Builds a whole MAC header: the byte 0x92, 40 digits and a closing zero, 42 bytes in all. The
// content type adds one, hence the 1 + 42 in the headers length.
Bytes macHeader() {
    Bytes b = {0x92};
    for (int i = 0; i < 40; ++i) b.push_back(static_cast<uint8_t>('0' + i % 10));
    b.push_back(0);
    return b;
}

// A push is an id, 0x06, the headers length, the content type, the headers and the body. In "short
// app id" the length 3 covers C4 AF 87, so the body starts at 6, and 0x87 without its top bit is
// 7. In "long type" 02 announces two bytes, 0x0318 or 792. In "two-byte uintvar" 80 03 means 0 *
// 128 + 3. The value near 2^32 would wrap if added to an offset unchecked.
std::vector<Case> cases() {
    Bytes withMac = join({0x05, 0x06, 1 + 42, 0xC4}, macHeader());
    Bytes badMac = withMac;
    badMac[3 + 1 + 1 + 40] = 'x';  // the zero byte after the 40 characters
    return {
        {"short app id", join({0x01, 0x06, 0x03, 0xC4, 0xAF, 0x87}, kPackage), 0, 196, -1, 7, 6},
        {"not a push", join({0x01, 0x07, 0x03, 0xC4, 0xAF, 0x87}, kPackage), kQxaBadArgument, 0, 0,
         0, 0},
        {"quoted type", join({0x01, 0x06, 0x03, 0x1F, 0x02, 0xC4}, kPackage), 0, 196, -1, 0, 6},
        {"long type", join({0x01, 0x06, 0x03, 0x02, 0x03, 0x18}, kPackage), 0, 792, -1, 0, 6},
        {"refused type", join({0x01, 0x06, 0x01, 0xC5}, kPackage), kQxaBadArgument, 0, 0, 0, 0},
        {"bootstrap type", join({0x01, 0x06, 0x01, 0xD8}, kPackage), 0, 216, -1, 0, 4},
        {"sec userpin", join({0x01, 0x06, 0x03, 0xC4, 0x91, 0x81}, kPackage), 0, 196, 1, 0, 6},
        {"sec unknown", join({0x01, 0x06, 0x03, 0xC4, 0x91, 0x85}, kPackage), 0, 196, -1, 0, 6},
        {"no body", {0x01, 0x06, 0x03, 0xC4, 0xAF, 0x87}, kQxaBadArgument, 0, 0, 0, 0},
        {"other header ends", join({0x01, 0x06, 0x05, 0xC4, 0xB4, 0x81, 0xAF, 0x81}, kPackage), 0,
         196, -1, 0, 8},
        {"long app id", join({0x01, 0x06, 0x05, 0xC4, 0xAF, 0x02, 0x12, 0x34}, kPackage), 0, 196,
         -1, 0x1234, 8},
        {"text app id", join({0x01, 0x06, 0x04, 0xC4, 0xAF, 0x78, 0x00}, kPackage), kQxaBadArgument,
         0, 0, 0, 0},
        {"app id past the block", join({0x01, 0x06, 0x03, 0xC4, 0xAF, 0x02, 0x12, 0x34}, kPackage),
         kQxaBadArgument, 0, 0, 0, 0},
        {"length below the type", join({0x01, 0x06, 0x02, 0x02, 0x03, 0x18}, kPackage),
         kQxaBadArgument, 0, 0, 0, 0},
        {"length past the input", join({0x01, 0x06, 0x7F, 0xC4}, kPackage), kQxaBadArgument, 0, 0,
         0, 0},
        {"uintvar near 2^32", join({0x01, 0x06, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0xC4}, kPackage),
         kQxaBadArgument, 0, 0, 0, 0},
        {"uintvar too long", join({0x01, 0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0xC4}, kPackage),
         kQxaBadArgument, 0, 0, 0, 0},
        {"two-byte uintvar", join({0x01, 0x06, 0x80, 0x03, 0xC4, 0xAF, 0x87}, kPackage), 0, 196, -1,
         7, 7},
        {"mac", join(withMac, kPackage), 0, 196, -1, 0, 3 + 43},
        {"mac without zero", join(badMac, kPackage), 0x10, 0, 0, 0, 0},
        {"empty mac after userpinmac",
         join({0x01, 0x06, 0x05, 0xC4, 0x91, 0x83, 0x92, 0x00}, kPackage), 0, 196, 3, 0, 8},
        {"too short", {0x01, 0x06, 0x01}, kQxaBadArgument, 0, 0, 0, 0},
    };
}

TEST(WspParse, Table) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        QXA_WSP_Header h;
        // Fills the result with junk so that a field the parser forgets to set, such as the
        // default -1 or 0, fails the comparison.
        QXA_PL_memset(&h, 0x5A, sizeof h);
        uint16_t r = QXA_WSP_parse(c.push.data(), static_cast<uint32_t>(c.push.size()), &h);
        ASSERT_EQ(r, c.result);
        if (r != 0) continue;
        EXPECT_EQ(h.transactionId, c.push[0]);
        EXPECT_EQ(h.contentType, c.contentType);
        EXPECT_EQ(h.securityType, c.security);
        EXPECT_EQ(h.applicationId, c.applicationId);
        // The body is a pointer into the caller's bytes, not a copy, so the input must outlive the
        // header.
        EXPECT_EQ(h.body, c.push.data() + c.bodyOffset);
        EXPECT_EQ(h.bodyLength, c.push.size() - c.bodyOffset);
    }
}

TEST(WspParse, MacPointsIntoInputAndEndsAtItsZero) {
    Bytes push = join(join({0x05, 0x06, 1 + 42, 0xC4}, macHeader()), kPackage);
    QXA_WSP_Header h;
    ASSERT_EQ(QXA_WSP_parse(push.data(), static_cast<uint32_t>(push.size()), &h), 0);
    // Offset 5 skips the three leading bytes, the content type and 0x92. The MAC has no length of
    // its own; its zero inside the input ends it, which is why the parser insists on that byte.
    ASSERT_EQ(h.mac, reinterpret_cast<const char *>(push.data() + 5));
    EXPECT_EQ(std::string(h.mac), "0123456789012345678901234567890123456789");
    EXPECT_EQ(h.bodyLength, kPackage.size());
}

// Null pointers give kQxaNoContext, while malformed bytes usually give kQxaBadArgument.
TEST(WspParse, NullArguments) {
    QXA_WSP_Header h;
    const uint8_t b[8] = {};
    EXPECT_EQ(QXA_WSP_parse(nullptr, 8, &h), kQxaNoContext);
    EXPECT_EQ(QXA_WSP_parse(b, 8, nullptr), kQxaNoContext);
}

// Every prefix of a valid push is refused or parsed within its own bytes (ASan checks the reads).
TEST(WspParse, EveryCutIsBounded) {
    // Carries both a security header and a MAC, so cuts fall inside each of them. Headers take 3 +
    // 45 = 48 bytes, and the body adds five.
    Bytes push = join(join({0x05, 0x06, 1 + 42 + 2, 0xC4, 0x91, 0x83}, macHeader()), kPackage);
    for (size_t n = 0; n < push.size(); ++n) {
        SCOPED_TRACE(n);
        // A copy of exactly n bytes, so that a read past the cut leaves the allocation and is
        // caught. Passing a shorter length with the full push would hide it.
        Bytes cut(push.begin(), push.begin() + static_cast<long>(n));
        QXA_WSP_Header h;
        uint16_t r = QXA_WSP_parse(cut.data(), static_cast<uint32_t>(n), &h);
        // At 48 bytes the headers are complete but no body follows, which is still refused. From
        // 49 on the parse succeeds with whatever part of the body is there, starting with one
        // byte.
        if (n <= 3 + 1 + 2 + 42) {
            EXPECT_NE(r, 0);
        } else {
            ASSERT_EQ(r, 0);
            EXPECT_EQ(h.bodyLength, n - (3 + 45));
        }
    }
}

}  // namespace
