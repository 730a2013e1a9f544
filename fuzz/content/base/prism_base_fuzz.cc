// Fuzz target of the content foundation. The first byte picks one of two jobs:
// - string building: a pool of 8-bit and wide strings edited by sub, left, right, set_capacity,
//   concatenation and assignment with texts and integers from the input, each result checked
//   against a std::basic_string model, and every payload's count against the strings that hold it;
// - curve preparation: an element array built from the input (keys present or absent, any flags,
//   spline records present or absent, any quaternions) walked between any two slots inside it, and
//   the easing and slerp functions over input values.
// Capacities are either small or among the sizes that must be refused without an allocation, so
// that a run never asks for gigabytes.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "content/base/pz_curve.h"
#include "content/base/pz_str.h"

namespace {

// Reading past the end is not an error: byte() then yields 0 and the position stays put, so every
// decoder below can be called at any time, and loops stop by asking empty(). The data is borrowed,
// not copied.
class Input {
  public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Big-endian; bytes missing at the end of the input read as zero, so a lone 0x01 gives
    // 0x01000000.
    int32_t int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return static_cast<int32_t>(v);
    }
    // The signed byte in steps of 1/32, so from -4.0 to 3.96875; byte 0x20 is exactly 1.0 and 0xE0
    // exactly -1.0.
    float real() { return static_cast<float>(static_cast<int8_t>(byte())) / 32.0f; }
    // A count or position: small, or anything an int holds.
    int integer() {
        // Kinds 0 to 199 give -20 to 179, which straddles both ends of a short text; the rest read
        // four more bytes.
        uint8_t kind = byte();
        if (kind < 200) return static_cast<int>(kind) - 20;
        return int32();
    }
    // A capacity: small, or one that no payload can have.
    int capacity(bool wide) {
        static const int kRefused8[] = {INT_MAX, INT_MAX - 10, INT_MIN, -1};
        // INT_MAX / 4 + 1 is 536870912, which at four bytes a character comes to 2147483648 bytes,
        // one more than an int holds.
        static const int kRefusedWide[] = {INT_MAX, INT_MAX / 4 + 1, INT_MAX / 2, INT_MIN};
        uint8_t kind = byte();
        if (kind < 240) return static_cast<int>(kind) - 8;
        return (wide ? kRefusedWide : kRefused8)[kind % 4];
    }
    std::string text() {
        size_t n = byte() % 48;
        std::string t;
        for (size_t i = 0; i < n && !empty(); ++i) {
            uint8_t c = byte();
            // A zero byte ends the text early: the strings are built from a C string, so a model
            // holding an embedded zero would differ from them.
            if (c == 0) break;
            t += static_cast<char>(c);
        }
        return t;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "prism_base_fuzz: %s\n", what);
    abort();
}

constexpr size_t kPool = 4;
constexpr size_t kMaxModelLength = 1 << 14;

// Strings and models start out empty and change in step, slot by slot. Each operation reads slot j
// and writes slot i, which may be the same slot.
template <class S, class Ch>
struct StringPool {
    S strings[kPool];
    std::basic_string<Ch> model[kPool];

    static std::basic_string<Ch> widen(const std::string &t) {
        return std::basic_string<Ch>(t.begin(), t.end());
    }

    void step(Input &in) {
        const bool wide = sizeof(Ch) != 1;
        size_t i = in.byte() % kPool, j = in.byte() % kPool;
        S &s = strings[i];
        std::basic_string<Ch> &m = model[i];
        switch (in.byte() % 8) {
            case 0: {
                std::basic_string<Ch> t = widen(in.text());
                s = S(t.c_str());
                m = t;
                break;
            }
            case 1: {
                int start = in.integer(), count = in.integer();
                // The result goes into a temporary first, so that with i equal to j the source is
                // still whole when it is read.
                S r = strings[j].sub(start, count);
                const auto &from = model[j];
                // A negative start moves to 0 without shortening the count: start -5 with count 3
                // gives the first three characters. The test for b past the end also keeps substr
                // from throwing.
                size_t b = start < 0 ? 0 : static_cast<size_t>(start);
                m = (count <= 0 || b >= from.size()) ? std::basic_string<Ch>()
                                                     : from.substr(b, static_cast<size_t>(count));
                s = r;
                break;
            }
            case 2: {
                int n = in.integer();
                S r = strings[j].left(n);
                m = n <= 0 ? std::basic_string<Ch>() : model[j].substr(0, static_cast<size_t>(n));
                s = r;
                break;
            }
            case 3: {
                int n = in.integer();
                S r = strings[j].right(n);
                const auto &from = model[j];
                // Asking for the whole text or more must hand back the same payload, not a copy;
                // equal text alone would not show the difference.
                if (n > 0 && static_cast<size_t>(n) >= from.size() &&
                    r.payload() != strings[j].payload()) {
                    fail("right(n >= length) did not share");
                }
                m = n <= 0 ? std::basic_string<Ch>()
                           : (static_cast<size_t>(n) >= from.size() ? from
                                                                    : from.substr(from.size() - n));
                s = r;
                break;
            }
            case 4: {
                int c = in.capacity(wide);
                // Both must be read before the call, which may replace or drop the payload they
                // describe.
                int old = s.get_capacity();
                bool had = s.payload() != nullptr;
                s.set_capacity(c);
                // The 8-bit string is modelled as taking a negative capacity for 0, the wide one
                // as refusing it.
                int eff = (!wide && c < 0) ? 0 : c;
                // A capacity below 2 has room for the terminator at most, and a string without a
                // payload has no text to keep.
                if (!had || eff < 2) {
                    m.clear();
                } else if (eff != old && s.payload() != nullptr) {
                    // One place belongs to the terminator, so capacity 4 cuts "abcdef" to "abc".
                    m = m.substr(0, static_cast<size_t>(eff - 1));
                } else if (eff != old) {
                    // The payload is gone after the call, as with a refused size, so the text is
                    // expected to be empty.
                    m.clear();
                }
                if (s.payload() != nullptr && s.get_capacity() != eff && eff != old) {
                    fail("capacity not taken");
                }
                break;
            }
            case 5:
                // Adding a slot to itself doubles it, and 64 steps of that would exhaust memory; a
                // step that would pass 16384 characters is skipped.
                if (model[i].size() + model[j].size() > kMaxModelLength) break;
                s = s + strings[j];
                m = m + model[j];
                break;
            case 6:
                s = strings[j];
                m = model[j];
                break;
            default: {
                S d = strings[j].duplicate();
                s = d;
                m = model[j];
                break;
            }
        }
        // Runs after the switch, when the temporaries r and d are destroyed; while alive they
        // would add to the payload counts.
        check();
    }

    // Looks at all slots, not just the one written, so an edit that leaks into another string
    // sharing the payload shows up as a difference from that slot's model.
    void check() {
        std::map<const void *, int> holders;
        for (size_t k = 0; k < kPool; ++k) {
            const S &s = strings[k];
            if (std::basic_string<Ch>(s.const_ptr()) != model[k])
                fail("text differs from the model");
            if (s.payload() == nullptr) continue;
            if (!pzPayloadValid(s.payload())) fail("payload invariant");
            ++holders[s.payload()];
            if (s.get_capacity() < s.length() + 1) fail("capacity below length + 1");
        }
        // Needs a second pass, since a payload's holders are known only once every slot has been
        // counted.
        for (size_t k = 0; k < kPool; ++k) {
            const S &s = strings[k];
            if (s.payload() != nullptr && s.payload()->refCount != holders[s.payload()]) {
                fail("count differs from the strings holding the payload");
            }
        }
    }
};

void fuzzStrings(Input &in) {
    StringPool<CPZStr, char> narrow;
    StringPool<CPZWStr, wchar_t> wide;
    for (int steps = 0; steps < 64 && !in.empty(); ++steps) {
        if (in.byte() & 1) {
            wide.step(in);
        } else {
            narrow.step(in);
        }
    }
    // Only the length is compared: each wide character must become exactly one 8-bit character.
    CPZStr fromWide(wide.strings[0]);
    if (static_cast<size_t>(fromWide.length()) != wide.model[0].size()) fail("conversion length");
}

void fuzzCurves(Input &in) {
    size_t n = 1 + in.byte() % 48;
    std::vector<T3DELEMENT> elements(n);
    // Sized once and never grown, because the elements keep pointers into both arrays.
    std::vector<T3DKEY> keys(n);
    std::vector<T3DSPLINE> splines(n);
    for (size_t i = 0; i < n; ++i) {
        uint8_t shape = in.byte();
        elements[i] = {};
        elements[i].interpFlags = in.byte();
        keys[i] = {};
        splines[i] = {};
        // Bit 0 gives the element a key; bit 1 adds a spline record and counts only together with
        // bit 0.
        if (shape & 1) {
            elements[i].key = &keys[i];
            keys[i].keyInterp = in.byte();
            keys[i].rotation = {in.real(), in.real(), in.real()};
            keys[i].rotationW = in.real();
            if (shape & 2) keys[i].spline = &splines[i];
        }
    }
    // Drawn independently, so the range may be reversed or a single slot, but both ends lie inside
    // the array.
    int first = in.byte() % n, last = in.byte() % n;
    static const unsigned char kBits[] = {8, 16, 32};
    uint8_t pick = in.byte();
    // Three quarters of the picks are spread evenly over 8, 16 and 32; the others pass the raw
    // value, 192 to 255, with several bits set.
    unsigned char bit = pick < 192 ? kBits[pick % 3] : pick;
    CulcBezierControllPoint(elements.data(), first, last, bit);
    CulcSquadControllPoint(elements.data(), first, last);
    for (size_t i = 0; i < n; ++i) {
        if (splines[i].position.segmentLength > n || splines[i].rotation.segmentLength > n ||
            splines[i].scale.segmentLength > n) {
            fail("segment length beyond the array");
        }
    }
    // Results are discarded, so only a crash or a sanitizer report counts here. The quaternions
    // are not normalised, and the ratios may lie outside 0 to 1.
    for (int k = 0; k < 8 && !in.empty(); ++k) {
        EASING e{0, static_cast<uint8_t>(in.byte() % 8), static_cast<uint8_t>(in.byte() % 4),
                 in.real()};
        (void)EasingFunction(&e, in.real());
        PZQUATERNION a{in.real(), in.real(), in.real(), in.real()};
        PZQUATERNION b{in.real(), in.real(), in.real(), in.real()};
        (void)PZQuaternionSquad2(a, b, b, a, in.real());
        (void)slerp(a, b, in.real(), in.byte() & 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    // Empty input reads as 0 and takes the string job, which then runs no steps and only converts
    // an empty wide string.
    if (in.byte() & 1) {
        fuzzCurves(in);
    } else {
        fuzzStrings(in);
    }
    return 0;
}
