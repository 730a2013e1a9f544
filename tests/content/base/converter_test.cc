// Tests of the string converter: copies between a code and itself, refused conversions, sizes of
// both text kinds, and the reference count that destroys the converter at 0.
#include "content/base/rj_str_converter.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(Converter, CopiesOnlyBetweenACodeAndItself) {
    IRJStrConverter *c = nullptr;
    ASSERT_EQ(CreateIRJStrConverter(&c), 0);
    ASSERT_NE(c, nullptr);
    const uint16_t sixteen[] = {'a', 'b', 0};
    struct Case {
        const void *source;
        int from, to;
        int result;
        size_t bytes;  // of the copy, terminator included
    } cases[] = {
        {"hello", 0, 0, 1, 6}, {"hello", 3, 0, 1, 6}, {"hello", 0, 3, 1, 6}, {"hello", 7, 7, 1, 6},
        {"", 0, 0, 1, 1},      {sixteen, 1, 1, 1, 6}, {"hello", 0, 1, 0, 0}, {sixteen, 1, 0, 0, 0},
        {"hello", 3, 7, 0, 0}, {"hello", 7, 0, 0, 0}, {sixteen, 1, 3, 0, 0},
    };
    for (const Case &k : cases) {
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(c->ConvertStr(k.source, k.from, &out, k.to), k.result) << k.from << "->" << k.to;
        if (k.result == 1) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(memcmp(out, k.source, k.bytes), 0);
            c->ReleaseStr(out);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    void *iface = reinterpret_cast<void *>(1);
    PZGUID id{};
    EXPECT_EQ(c->QueryInterface(id, &iface), kRjNoInterface);
    EXPECT_EQ(iface, nullptr);
    EXPECT_EQ(c->Release(), 0);
}

TEST(Converter, LengthsAndSizes) {
    CRJStrConverter *c = new CRJStrConverter;
    const uint16_t ab[] = {'a', 'b', 0};
    const uint16_t none[] = {0};
    EXPECT_EQ(c->GetNativeCode(), 3);
    EXPECT_EQ(c->GetStrLen(ab, 1), 2);
    EXPECT_EQ(c->GetStrSize(ab, 1), 6);
    EXPECT_EQ(c->GetStrLen(none, 1), 0);
    EXPECT_EQ(c->GetStrSize(none, 1), 2);
    EXPECT_EQ(c->GetStrLen("abc", 0), 3);
    EXPECT_EQ(c->GetStrSize("abc", 0), 4);
    EXPECT_EQ(c->GetStrSize("abc", 9), 4);
    EXPECT_EQ(c->GetStrLen("", 3), 0);
    EXPECT_EQ(c->Init(), 1);
    // Counting: the object dies when the count falls to 0 (LeakSanitizer checks the delete).
    EXPECT_EQ(c->AddRef(), 2);
    EXPECT_EQ(c->AddRef(), 3);
    EXPECT_EQ(c->Release(), 2);
    EXPECT_EQ(c->Release(), 1);
    EXPECT_EQ(c->Release(), 0);
}

}  // namespace
