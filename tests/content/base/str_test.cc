// Tests of the reference-counted strings: payload sharing and counts (through a counting
// allocation hook), substrings, concatenation, comparisons with null texts, capacities including
// sizes that overflow 32 bits, conversions between the kinds, and copies across threads.
#include "content/base/pz_str.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fault_injection.h"

namespace {

// Both counters are atomic because strings are copied and dropped on several threads at once in
// the threaded test.
std::atomic<long> g_allocs{0};
std::atomic<long> g_frees{0};

// Goes through faultyMalloc so that an armed fault can refuse the block. A refused request is not
// counted, since no matching free will follow it.
void *countingMalloc(size_t size) {
    void *p = tavi::test::faultyMalloc(size);
    if (p != nullptr) g_allocs.fetch_add(1);
    return p;
}

// Counts each call before freeing. A second free of one payload would push the balance below its
// baseline, just as a leak leaves it above.
void countingFree(void *p) {
    g_frees.fetch_add(1);
    free(p);
}

// Payloads made before the hooks were installed, such as those of the static holder, are not in
// this figure, so it is compared with an earlier reading and not with zero.
long livePayloads() { return g_allocs.load() - g_frees.load(); }

class StrTest : public ::testing::Test {
  protected:
    // The hooks go in before the baseline is taken. They are not taken out again, so later tests
    // in the process keep allocating through them.
    void SetUp() override {
        g_pzStrMalloc = countingMalloc;
        g_pzStrFree = countingFree;
        live0_ = livePayloads();
    }
    // Disarming comes first, so that a test which left early through a failed ASSERT does not pass
    // its faults on to the next one. Strings local to the test body are already destroyed here,
    // which is why the balance must be back at live0_.
    void TearDown() override {
        tavi::test::allocFaults().disarm();
        EXPECT_EQ(livePayloads(), live0_) << "a payload leaked or was freed twice";
    }
    long live0_ = 0;
};

// ASCII text in either kind, and back.
template <class S>
S make(const char *ascii);
template <>
CPZStr make<CPZStr>(const char *ascii) {
    return CPZStr(ascii);
}
// Widens character by character, because CPZWStr(const char *) would give one question mark per
// character. This holds for ASCII only: a negative char would not widen to its own code.
template <>
CPZWStr make<CPZWStr>(const char *ascii) {
    std::wstring w(ascii, ascii + strlen(ascii));
    return CPZWStr(w.c_str());
}
// Relies on const_ptr() being non-null and zero-terminated even for an empty string. It stops at
// the first zero, so it shows the text and not the capacity.
template <class S>
std::string text(const S &s) {
    std::string out;
    for (auto *p = s.const_ptr(); *p != 0; ++p) out += static_cast<char>(*p);
    return out;
}

// Deriving from StrTest gives each typed test the counting hooks and the leak check, once for the
// 8-bit and once for the wide string.
template <class S>
class BothKinds : public StrTest {};
using Kinds = ::testing::Types<CPZStr, CPZWStr>;
TYPED_TEST_SUITE(BothKinds, Kinds);

TYPED_TEST(BothKinds, EmptyFormsHoldNoPayload) {
    using S = TypeParam;
    // A capacity includes the terminator, so 1 has no room for text and gives no payload, as do 0
    // and a negative value. INT_MAX ends the same way because no such block can be had.
    const S forms[] = {S(), make<S>(""), S(1, 0), S(0, 0), S(-7, 0), S(INT_MAX, 0)};
    for (const S &s : forms) {
        EXPECT_EQ(s.payload(), nullptr);
        EXPECT_EQ(s.get_capacity(), 0);
        EXPECT_EQ(s.length(), 0);
        EXPECT_EQ(s.const_ptr()[0], 0);
        EXPECT_EQ(s.const_ptr(), S::null_buf);
    }
    // Two is the smallest capacity that gets a payload: one character and the terminator. The
    // string still has length 0, so an empty text does not imply a null payload.
    S two(2, 0);
    EXPECT_NE(two.payload(), nullptr);
    EXPECT_EQ(two.get_capacity(), 2);
    EXPECT_EQ(two.length(), 0);
}

// The count is followed through a raw pointer to the payload, which stays valid only while a holds
// it: 1 for a, 3 with b and c, 4 with r, 5 with other, and 1 again when the inner block ends.
TYPED_TEST(BothKinds, CopiesAndAssignmentsKeepTheCount) {
    using S = TypeParam;
    long before = livePayloads();
    {
        S a = make<S>("shared");
        auto *p = a.payload();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->refCount, 1);
        {
            S b(a);
            S c;
            c = b;
            EXPECT_EQ(p->refCount, 3);
            const S &self = c;
            c = self;  // self-assignment
            c = a;     // already shares the payload
            EXPECT_EQ(p->refCount, 3);
            S r = a.right(100);  // n >= length shares
            EXPECT_EQ(r.payload(), p);
            EXPECT_EQ(p->refCount, 4);
            S other = make<S>("other");
            other = a;  // drops its own payload, which is freed
            EXPECT_EQ(p->refCount, 5);
            // Creating other added a second payload and the assignment freed it, so only the
            // shared one is left above the baseline.
            EXPECT_EQ(livePayloads(), before + 1);
        }
        EXPECT_EQ(p->refCount, 1);
    }
    EXPECT_EQ(livePayloads(), before);
}

TYPED_TEST(BothKinds, Substrings) {
    using S = TypeParam;
    const S s = make<S>("abcdef");
    struct Case {
        // A negative start is moved to 0 without shortening the count, so (-3, 2) gives "ab" and
        // not "". With (5, INT_MAX) start plus count would overflow an int; the count has to be
        // cut to the one character that remains.
        int start, count;
        const char *want;
    } cases[] = {
        {-3, 2, "ab"},
        {4, 10, "ef"},
        {6, 1, ""},
        {0, 0, ""},
        {2, -1, ""},
        {1, 3, "bcd"},
        {0, 6, "abcdef"},
        {INT_MAX, INT_MAX, ""},
        {INT_MIN, INT_MAX, "abcdef"},
        {5, INT_MAX, "f"},
    };
    for (const Case &c : cases) {
        S got = s.sub(c.start, c.count);
        EXPECT_EQ(text(got), c.want) << c.start << "," << c.count;
        // Even (0, 6), which covers the whole text, yields a payload of its own. This differs from
        // right(), which shares the payload when asked for the full length or more.
        EXPECT_NE(got.payload(), s.payload());
        if (got.payload() != nullptr) {
            EXPECT_TRUE(pzPayloadValid(got.payload()));
            EXPECT_EQ(got.get_capacity(), got.length() + 1);
        }
    }
    EXPECT_EQ(text(s.left(3)), "abc");
    EXPECT_EQ(text(s.left(0)), "");
    EXPECT_EQ(text(s.right(0)), "");
    EXPECT_EQ(text(s.right(-2)), "");
    EXPECT_EQ(text(s.right(2)), "ef");
    EXPECT_EQ(text(S().sub(0, 3)), "");
    S d = s.duplicate();
    EXPECT_EQ(text(d), "abcdef");
    EXPECT_NE(d.payload(), s.payload());
}

TYPED_TEST(BothKinds, Concatenation) {
    using S = TypeParam;
    const S ab = make<S>("ab"), cd = make<S>("cd"), empty;
    EXPECT_EQ(text(ab + cd), "abcd");
    // Two characters from each side and one terminator make 5.
    EXPECT_EQ((ab + cd).get_capacity(), 5);
    EXPECT_EQ(text(ab + cd.const_ptr()), "abcd");
    EXPECT_EQ(text(ab.const_ptr() + cd), "abcd");
    EXPECT_EQ(text(S(ab, cd)), "abcd");
    S copy = empty + ab;  // a copy of the other side, in a payload of its own
    EXPECT_EQ(text(copy), "ab");
    EXPECT_NE(copy.payload(), ab.payload());
    EXPECT_EQ(text(ab + empty), "ab");
    EXPECT_EQ((empty + empty).payload(), nullptr);
}

TYPED_TEST(BothKinds, SetCapacity) {
    using S = TypeParam;
    S s = make<S>("abcdef");
    // Capacity 4 leaves three characters and the terminator, so "def" is cut off. Growing to 20
    // afterwards does not bring it back.
    s.set_capacity(4);
    EXPECT_EQ(text(s), "abc");
    EXPECT_EQ(s.get_capacity(), 4);
    EXPECT_TRUE(pzPayloadValid(s.payload()));
    s.set_capacity(20);
    EXPECT_EQ(text(s), "abc");
    EXPECT_EQ(s.get_capacity(), 20);

    S shared(s);
    s.set_capacity(20);  // the same capacity: still shared
    EXPECT_EQ(s.payload(), shared.payload());
    s.set_capacity(3);  // a payload of its own; the other string keeps the old one
    EXPECT_NE(s.payload(), shared.payload());
    EXPECT_EQ(text(s), "ab");
    EXPECT_EQ(text(shared), "abc");

    S blank;
    blank.set_capacity(8);
    EXPECT_EQ(blank.get_capacity(), 8);
    EXPECT_EQ(text(blank), "");
    blank.set_capacity(-1);  // below 2 on a held payload: the empty string
    EXPECT_EQ(blank.payload(), nullptr);

    S big = make<S>("xyz");
    big.set_capacity(INT_MAX);  // no such block: empty, the old payload released
    EXPECT_EQ(big.payload(), nullptr);
    EXPECT_EQ(big.get_capacity(), 0);
}

TYPED_TEST(BothKinds, RefusedAllocationGivesTheEmptyString) {
    using S = TypeParam;
    // Built before the faults are armed, since no payload can be made after that.
    const S ab = make<S>("ab");
    tavi::test::allocFaults().failFrom(0);
    EXPECT_EQ(make<S>("x").payload(), nullptr);
    EXPECT_EQ((ab + ab).payload(), nullptr);
    EXPECT_EQ(ab.sub(0, 1).payload(), nullptr);
    // grown shares the payload of ab. When the new block is refused it gives up its reference and
    // becomes empty, while ab keeps its text, as the copy below shows.
    S grown(ab);
    grown.set_capacity(10);
    EXPECT_EQ(grown.payload(), nullptr);
    S copy(ab);  // copies allocate nothing
    EXPECT_EQ(copy.payload(), ab.payload());
    tavi::test::allocFaults().disarm();
}

TEST_F(StrTest, ComparisonsWithTextsAndNull) {
    // A typed variable makes the operand a const char *, which a bare nullptr is not.
    const char *null = nullptr;
    const CPZStr empty, a("a");
    // Each row: the string, and the six results of string OP null then null OP string.
    struct Row {
        const CPZStr *s;
        bool eq, ne, lt, gt, le, ge;
        bool rEq, rNe, rLt, rGt, rLe, rGe;
    } rows[] = {
        {&empty, true, false, false, false, true, true, true, false, false, false, true, true},
        {&a, false, true, false, true, false, true, false, true, true, false, true, false},
    };
    for (const Row &r : rows) {
        const CPZStr &s = *r.s;
        EXPECT_EQ(s == null, r.eq);
        EXPECT_EQ(s != null, r.ne);
        EXPECT_EQ(s < null, r.lt);
        EXPECT_EQ(s > null, r.gt);
        EXPECT_EQ(s <= null, r.le);
        EXPECT_EQ(s >= null, r.ge);
        EXPECT_EQ(null == s, r.rEq);
        EXPECT_EQ(null != s, r.rNe);
        EXPECT_EQ(null < s, r.rLt);
        EXPECT_EQ(null > s, r.rGt);
        EXPECT_EQ(null <= s, r.rLe);
        EXPECT_EQ(null >= s, r.rGe);
    }
    // Ordered pairs through all three forms: string-string, string-text, text-string.
    const char *pairs[][2] = {{"a", "b"}, {"ab", "abc"}, {"B", "a"}, {"", "x"}};
    // In each pair the first text sorts strictly before the second. A prefix comes before the
    // longer text, and "B" (0x42) before "a" (0x61), so case is not folded.
    for (auto &p : pairs) {
        CPZStr lo(p[0]), hi(p[1]);
        EXPECT_TRUE(lo < hi && lo <= hi && lo != hi && !(lo == hi) && !(lo > hi) && !(lo >= hi));
        EXPECT_TRUE(lo < p[1] && hi > p[0] && lo != p[1] && hi >= p[0] && lo <= p[1]);
        EXPECT_TRUE(p[0] < hi && p[1] > lo && p[0] <= hi && p[1] >= lo && p[0] != hi);
        EXPECT_TRUE(lo == p[0] && p[0] == lo && lo == CPZStr(p[0]));
    }
    const wchar_t *wnull = nullptr;
    EXPECT_TRUE(CPZWStr() == wnull && wnull <= CPZWStr(L"x") && CPZWStr(L"x") > wnull);
    EXPECT_TRUE(CPZWStr(L"a") < CPZWStr(L"b") && L"b" > CPZWStr(L"a"));
}

TEST_F(StrTest, ConversionsGiveOneQuestionMarkPerCharacter) {
    EXPECT_EQ(CPZStr(L"ab"), "??");
    EXPECT_EQ(CPZStr(CPZWStr(L"xyz")), "???");
    EXPECT_TRUE(CPZWStr("abc") == L"???");
    EXPECT_TRUE(CPZWStr(CPZStr("a")) == L"?");
    EXPECT_EQ(CPZStr(L"").payload(), nullptr);
    EXPECT_EQ(CPZWStr(static_cast<const char *>(nullptr)).payload(), nullptr);
    EXPECT_EQ(CPZStr(static_cast<const char *>(nullptr)).payload(), nullptr);
}

TEST_F(StrTest, PayloadFunctions) {
    // A raw payload starts with count 1 and no string object owns it, so the test has to release
    // each reference itself or TearDown reports a leak.
    PZREFSTR *p = PZRS_Create(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->capacity, 5);
    EXPECT_EQ(PZRS_AddRef(p), 2);
    PZRS_Release(p);
    EXPECT_EQ(p->refCount, 1);
    PZRS_Release(p);  // freed here
    EXPECT_EQ(PZRS_Create(1), nullptr);
    EXPECT_EQ(PZRS_Create(static_cast<const char *>(nullptr), 0, 3), nullptr);
    PZWREFSTR *w = PZWRS_Create(L"ab", L"c");
    ASSERT_NE(w, nullptr);
    // Two characters, one character and the terminator.
    EXPECT_EQ(w->capacity, 4);
    PZWRS_Release(w);
    // The largest blocks: an 8-bit capacity near INT_MAX and a wide one whose 4-byte characters
    // overflow 32 bits are refused before any allocation.
    long allocs = g_allocs.load();
    EXPECT_EQ(PZRS_Create(INT_MAX), nullptr);
    EXPECT_EQ(PZRS_Create(INT_MAX - 10), nullptr);
    // INT_MAX / 4 + 1 is 536870912; times 4 bytes that is 2147483648, one more than INT_MAX.
    EXPECT_EQ(PZWRS_Create(INT_MAX / 4 + 1), nullptr);
    EXPECT_EQ(PZWRS_Create(INT_MAX / 2), nullptr);
    EXPECT_EQ(g_allocs.load(), allocs);
}

TEST_F(StrTest, EightThreadsShareAndDropPayloads) {
    long before = g_allocs.load();
    long freesBefore = g_frees.load();
    std::vector<CPZStr> pool;
    // When the vector grows it copies its strings, which changes counts but makes no payload. That
    // keeps the total at 16 allocations.
    for (int i = 0; i < 16; ++i) pool.emplace_back(("text " + std::to_string(i)).c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The pool itself is only read while the threads run; what they change together is the
        // counts in its payloads. Starting at i + t spreads the threads over different entries
        // that still overlap.
        threads.emplace_back([&pool, t] {
            std::vector<CPZStr> mine;
            for (int i = 0; i < 20000; ++i) {
                mine.push_back(pool[static_cast<size_t>((i + t) % 16)]);
                // At eight strings the four oldest are dropped, so references are released all the
                // time and not just when the thread ends.
                if (mine.size() > 7) mine.erase(mine.begin(), mine.begin() + 4);
                CPZStr moved = mine.back();
                mine.back() = pool[static_cast<size_t>(i % 16)];
            }
        });
    }
    for (auto &th : threads) th.join();
    // Each thread's own vector is gone once it is joined, so the pool must hold the last
    // reference. Reading the counts before the joins would race with the threads.
    for (const CPZStr &s : pool) EXPECT_EQ(s.payload()->refCount, 1);
    pool.clear();
    EXPECT_EQ(g_allocs.load() - before, 16);
    EXPECT_EQ(g_frees.load() - freesBefore, 16);
}

TEST_F(StrTest, ManagersExistOnceUsed) {
    // Strings of both kinds are made and copied before the manager pointers are read, since the
    // test promises the managers only after use.
    CPZStr a("x");
    CPZStr b(a);
    CPZWStr w(L"y");
    CPZWStr v(w);
    ASSERT_NE(g_strmgr, nullptr);
    ASSERT_NE(g_wsmgr, nullptr);
    EXPECT_EQ(g_strmgr, &CStrManager::instance());
    EXPECT_NE(g_strmgr->mutex(), nullptr);
    EXPECT_NE(g_wsmgr->mutex(), g_strmgr->mutex());
}

}  // namespace

// Declared outside the unnamed namespace so that it names the function defined in the other
// translation unit. Inside, it would be a different function with internal linkage.
const char *staticHolderText();

// Checks just the part visible while main runs. The holder's counts at exit are checked in its
// destructor, which reports through the exit status and not through a failed expectation.
TEST(StrStatic, HolderInAnotherUnitWasBuiltBeforeMain) {
    EXPECT_STREQ(staticHolderText(), "held from static initialisation");
}
