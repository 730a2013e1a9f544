// The image assembler against images written out by hand from the instruction format.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/content/support/script_assembler.h"

namespace {

using tavi::test::content::kSvInteger;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;

// Builds small scripts with the assembler and compares the finished images byte for byte. The
// bytes go through a hex dump first, so an expected image can be written as one literal per field
// and a mismatch is readable. Words are little-endian, which is why 12 appears as 0C000000. The
// label test looks past the two leading words, 16 hex digits, straight at the code.
std::string hex(const std::vector<uint8_t> &bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

TEST(ScriptAssembler, ImagesMatchTheirHandWrittenBytes) {
    ScriptAssembler empty;
    EXPECT_EQ(hex(empty.build()),
              "0C000000"
              "08000000"
              "00000000"
              "00000000");

    ScriptAssembler one;
    one.global("a", kSvInteger, ScriptConst::of(7), true);
    int body = one.newLabel();
    one.body(body).halt().endBody();
    one.event(0, 0, body);
    // Sixteen words, of which only the first is filled: 8 is the position where the body begins
    // with a zero word, so its first statement follows at 12.
    std::string table = "08000000";
    for (int k = 1; k < 16; ++k) table += "FFFFFFFF";
    EXPECT_EQ(hex(one.build()),
              "52000000"
              "0E000000"
              "00000000"
              "16"
              "15"
              "00000000" +
                  table +
                  "01000000"
                  "00810300"
                  "07000000"
                  "01000000"
                  "61"
                  "01");
    EXPECT_EQ(one.statementAt(0), 12);
    EXPECT_EQ(one.statementAt(1), 13);

    ScriptAssembler wide(1, true);
    wide.pushFloat(1.0).pushString("ab").end();
    // The string's length word counts bytes, not characters: two wide characters give 4.
    EXPECT_EQ(hex(wide.build()),
              "1B000000"
              "17000000"
              "410000803F"
              "420400000061006200"
              "FF"
              "00000000"
              "00000000");
}

TEST(ScriptAssembler, LabelsResolveAtTheEndAndMayBeLeftOpen) {
    ScriptAssembler a;
    int later = a.newLabel();
    a.u8(20).ref(later).u8(26).relRef(later);
    a.bind(later).u8(21);
    std::vector<uint8_t> bytes = a.build();
    // The jump names position 18; the relative one counts from the word's end (18).
    EXPECT_EQ(hex(bytes).substr(16, 20),
              "1412000000"
              "1A00000000");
    ScriptAssembler open;
    int never = open.newLabel();
    open.u8(20).ref(never);
    EXPECT_THROW(open.build(), std::logic_error);
    // The same assembler builds again after the throw, now writing FFFFFFFF for the open label.
    EXPECT_EQ(hex(open.build(true)).substr(16, 10), "14FFFFFFFF");
}

}  // namespace
