// Tests of libframeprep through a real JVM: the natives are bound by their exported names to the
// fixture class FramePrep and called the way the reader application calls them, with Java byte
// arrays of known frames. The host fails any test during which -Xcheck:jni printed a warning.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/jvm_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tavi::test::env;

constexpr const char *kClass = "com/kelvar/glyphscope/engine/utils/FramePrep";
constexpr const char *kPackedSig = "([BI[BI)V";
constexpr const char *kCropSig = "([BI[BIIIIII)V";
constexpr const char *kEdgeSig = "([BIIIIIIIIII)I";
constexpr const char *kStretchSig = "([BII)I";
constexpr const char *kBlurSig = "([BIIIII)I";

constexpr const char *kNpe = "java.lang.NullPointerException";
constexpr const char *kOob = "java.lang.ArrayIndexOutOfBoundsException";
constexpr const char *kIae = "java.lang.IllegalArgumentException";

constexpr uint8_t kUntouched = 0xAB;  // fill of output arrays, to see what a call wrote

// A Java byte array owned by a test (its local reference is dropped with it, so long tests stay
// inside the JVM's local-reference capacity).
class JBytes {
  public:
    explicit JBytes(const Bytes &content) {
        JNIEnv *e = env();
        ref_ = e->NewByteArray(static_cast<jsize>(content.size()));
        e->SetByteArrayRegion(ref_, 0, static_cast<jsize>(content.size()),
                              reinterpret_cast<const jbyte *>(content.data()));
    }
    explicit JBytes(size_t size, uint8_t fill = kUntouched) : JBytes(Bytes(size, fill)) {}
    ~JBytes() { env()->DeleteLocalRef(ref_); }
    JBytes(const JBytes &) = delete;
    JBytes &operator=(const JBytes &) = delete;

    jbyteArray get() const { return ref_; }
    Bytes read() const {
        JNIEnv *e = env();
        Bytes out(static_cast<size_t>(e->GetArrayLength(ref_)));
        e->GetByteArrayRegion(ref_, 0, static_cast<jsize>(out.size()),
                              reinterpret_cast<jbyte *>(out.data()));
        return out;
    }

  private:
    jbyteArray ref_;
};

// What a call did: the class of the exception it threw (empty when none) and its int result.
struct Outcome {
    std::string exception;
    std::string message;
    jint value = 0;
};

class FramePrepJni : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tavi::test::loadNative(LIB_PATH);
        cls_ = tavi::test::findClass(kClass);
    }

    static Outcome takeException(Outcome out) {
        JNIEnv *e = env();
        jthrowable thrown = e->ExceptionOccurred();
        if (thrown == nullptr) return out;
        e->ExceptionClear();
        jclass thrown_class = e->GetObjectClass(thrown);
        jclass class_class = e->FindClass("java/lang/Class");
        jmethodID get_name = e->GetMethodID(class_class, "getName", "()Ljava/lang/String;");
        jclass throwable = e->FindClass("java/lang/Throwable");
        jmethodID get_message = e->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;");
        out.exception = utf(static_cast<jstring>(e->CallObjectMethod(thrown_class, get_name)));
        out.message = utf(static_cast<jstring>(e->CallObjectMethod(thrown, get_message)));
        e->DeleteLocalRef(throwable);
        e->DeleteLocalRef(class_class);
        e->DeleteLocalRef(thrown_class);
        e->DeleteLocalRef(thrown);
        return out;
    }

    // The text of a string a Java call just returned (checking that the call itself went well).
    static std::string utf(jstring s) {
        JNIEnv *e = env();
        if (e->ExceptionCheck()) {
            e->ExceptionDescribe();
            e->ExceptionClear();
            ADD_FAILURE() << "a Java call of the test harness threw";
            return "?";
        }
        if (s == nullptr) return "";
        const char *chars = e->GetStringUTFChars(s, nullptr);
        std::string out(chars);
        e->ReleaseStringUTFChars(s, chars);
        e->DeleteLocalRef(s);
        return out;
    }

    static jmethodID method(const char *name, const char *sig) {
        jmethodID m = env()->GetStaticMethodID(cls_, name, sig);
        EXPECT_NE(m, nullptr) << name << sig;
        return m;
    }

    template <typename... Args>
    static Outcome callVoid(const char *name, const char *sig, Args... args) {
        env()->CallStaticVoidMethod(cls_, method(name, sig), args...);
        return takeException({});
    }

    template <typename... Args>
    static Outcome callInt(const char *name, const char *sig, Args... args) {
        Outcome out;
        out.value = env()->CallStaticIntMethod(cls_, method(name, sig), args...);
        return takeException(out);
    }

    static jclass cls_;
};

jclass FramePrepJni::cls_ = nullptr;

// ---------------------------------------------------------------------------------------------
// Frame conversions

// BT.601 100 % colour bars in studio range, and what each must become.
struct Bar {
    const char *name;
    uint8_t y, cb, cr;     // the bar as a camera frame
    uint16_t rgb565;       // its RGB565 value: the pure primaries and their mixes
    uint8_t r, g, b;       // the same colour as 8-bit RGB
    uint8_t gray_of_565;   // gray of the RGB565 value (channels widened by shifting)
    uint8_t gray_of_8888;  // gray of the 8-bit RGB value
};

constexpr Bar kBars[] = {
    {"white", 235, 128, 128, 0xFFFF, 255, 255, 255, 250, 255},
    {"yellow", 210, 16, 146, 0xFFE0, 255, 255, 0, 222, 225},
    {"cyan", 170, 166, 16, 0x07FF, 0, 255, 255, 176, 178},
    {"green", 145, 54, 34, 0x07E0, 0, 255, 0, 147, 149},
    {"magenta", 106, 202, 222, 0xF81F, 255, 0, 255, 102, 105},
    {"red", 81, 90, 240, 0xF800, 255, 0, 0, 74, 76},
    {"blue", 41, 240, 110, 0x001F, 0, 0, 255, 28, 29},
    {"black", 16, 128, 128, 0x0000, 0, 0, 0, 0, 0},
};
constexpr int kBarCount = 8;

TEST_F(FramePrepJni, PackedPixelsToGray) {
    Bytes rgb565, rgb8888, gray565, gray8888;
    for (const Bar &bar : kBars) {
        rgb565.push_back(bar.rgb565 & 0xFF);
        rgb565.push_back(bar.rgb565 >> 8);
        rgb8888.insert(rgb8888.end(), {bar.r, bar.g, bar.b, 0x80});
        gray565.push_back(bar.gray_of_565);
        gray8888.push_back(bar.gray_of_8888);
    }
    // Channels of 1 each: widened by shifting to 8, 4, 8 (no replication of the top bits).
    rgb565.insert(rgb565.end(), {0x21, 0x08});
    gray565.push_back(5);

    Bytes yuyv = {16, 1, 100, 2, 200, 3, 255, 4};
    Bytes uyvy = {1, 16, 2, 100, 3, 200, 4, 255};

    struct Case {
        const char *native;
        Bytes src;
        Bytes want;
    } cases[] = {
        {"glyphRGB565toGRAY", rgb565, gray565},
        {"glyphRGB8888toGRAY", rgb8888, gray8888},
        {"glyphYUYVtoGRAY", yuyv, {16, 100, 200, 255}},
        {"glyphUYVYtoGRAY", uyvy, {16, 100, 200, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.native);
        const int count = static_cast<int>(c.want.size());
        JBytes src(c.src);
        JBytes dst(c.want.size() + 3);  // room past count stays as it was
        Outcome out = callVoid(c.native, kPackedSig, src.get(), 12345, dst.get(), count);
        ASSERT_EQ(out.exception, "") << out.message;
        Bytes want = c.want;
        want.insert(want.end(), 3, kUntouched);
        EXPECT_EQ(dst.read(), want);
        EXPECT_EQ(src.read(), c.src) << "the source must not change";
    }
}

// An NV21 frame of w x h pixels with rows stride bytes apart; padding bytes hold 0x55.
struct Nv21 {
    int w, h, stride;
    Bytes data;
    Nv21(int w_, int h_, int stride_)
        : w(w_), h(h_), stride(stride_), data(static_cast<size_t>(stride_) * h_ * 3 / 2, 0x55) {}
    int frameSize() const { return static_cast<int>(data.size()); }
    void setY(int x, int y, uint8_t v) { data[static_cast<size_t>(y) * stride + x] = v; }
    // chroma of the 2 x 2 block whose top-left pixel is (x, y): V first, then U
    void setUv(int x, int y, uint8_t cb, uint8_t cr) {
        size_t at =
            static_cast<size_t>(stride) * h + static_cast<size_t>(stride) * (y / 2) + (x & ~1);
        data[at] = cr;
        data[at + 1] = cb;
    }
};

// 16 x 4 frame of the eight bars, two columns each; the lower two rows hold them in reverse order,
// so each pair of rows must take its own chroma row.
Nv21 barsFrame(int stride) {
    Nv21 f(2 * kBarCount, 4, stride);
    for (int y = 0; y < f.h; y++) {
        for (int x = 0; x < f.w; x++) {
            const Bar &bar = kBars[y < 2 ? x / 2 : kBarCount - 1 - x / 2];
            f.setY(x, y, bar.y);
            if ((x & 1) == 0 && (y & 1) == 0) f.setUv(x, y, bar.cb, bar.cr);
        }
    }
    return f;
}

const Bar &barAt(int x, int y) { return kBars[y < 2 ? x / 2 : kBarCount - 1 - x / 2]; }

TEST_F(FramePrepJni, ColourBarsCropToGrayAndRgb565) {
    struct Crop {
        int stride, left, top, right, bottom;
    } crops[] = {
        {16, 0, 0, 16, 4},  // the whole frame
        {20, 0, 0, 16, 4},  // rows padded to 20 bytes: the padding is never read
        {16, 4, 1, 12, 3},  // inner crop starting on an odd row (chroma row 0, then 1)
        {16, 0, 1, 16, 3},  // whole rows from an odd row on
        {20, 6, 3, 10, 4},  // last row only
        {16, 2, 0, 7, 2},   // odd width: the last column takes a pair of its own
    };
    for (const Crop &c : crops) {
        SCOPED_TRACE(testing::Message() << "stride " << c.stride << " crop " << c.left << ","
                                        << c.top << "," << c.right << "," << c.bottom);
        Nv21 f = barsFrame(c.stride);
        const size_t pixels = static_cast<size_t>(c.right - c.left) * (c.bottom - c.top);
        Bytes want_gray, want_rgb;
        for (int y = c.top; y < c.bottom; y++) {
            for (int x = c.left; x < c.right; x++) {
                const Bar &bar = barAt(x, y);
                want_gray.push_back(bar.y);
                want_rgb.push_back(bar.rgb565 & 0xFF);
                want_rgb.push_back(bar.rgb565 >> 8);
            }
        }
        want_gray.push_back(kUntouched);
        want_rgb.push_back(kUntouched);

        JBytes src(f.data);
        JBytes gray(pixels + 1);
        Outcome out = callVoid("glyphYUV422SPtoGRAY", kCropSig, src.get(), 0, gray.get(), c.stride,
                               f.h, c.left, c.top, c.right, c.bottom);
        ASSERT_EQ(out.exception, "") << out.message;
        EXPECT_EQ(gray.read(), want_gray);

        JBytes rgb(2 * pixels + 1);
        out = callVoid("glyphYUV422SPtoRGB565", kCropSig, src.get(), f.frameSize(), rgb.get(),
                       c.stride, f.h, c.left, c.top, c.right, c.bottom);
        ASSERT_EQ(out.exception, "") << out.message;
        EXPECT_EQ(rgb.read(), want_rgb);
    }
}

TEST_F(FramePrepJni, Rgb565ClampsAndLumaFloor) {
    // One 2 x 2 block per case: Y for all four pixels, one chroma pair.
    struct Case {
        uint8_t y, cb, cr;
        uint16_t want;
    } cases[] = {
        {235, 128, 128, 0xFFFF},  // white
        {16, 128, 128, 0x0000},   // black
        {0, 128, 128, 0x0000},    // luma below 16 counts as 16
        {255, 255, 255, 0xFBFF},  // every channel clamped at the top: R 31, G 31, B 31
        {16, 0, 0, 0x04C0},       // R and B clamped at 0, G = 38
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "Y " << int(c.y) << " Cb " << int(c.cb) << " Cr " << int(c.cr));
        Nv21 f(2, 2, 2);
        for (int i = 0; i < 4; i++) f.setY(i % 2, i / 2, c.y);
        f.setUv(0, 0, c.cb, c.cr);
        JBytes src(f.data);
        JBytes dst(8);
        Outcome out = callVoid("glyphYUV422SPtoRGB565", kCropSig, src.get(), f.frameSize(),
                               dst.get(), 2, 2, 0, 0, 2, 2);
        ASSERT_EQ(out.exception, "") << out.message;
        Bytes want;
        for (int i = 0; i < 4; i++) {
            want.push_back(c.want & 0xFF);
            want.push_back(c.want >> 8);
        }
        EXPECT_EQ(dst.read(), want);
    }
}

TEST_F(FramePrepJni, GrayCropAcceptsOddLeftColumn) {
    // Luma needs no chroma pair, so any column may start the crop.
    Nv21 f = barsFrame(16);
    JBytes src(f.data);
    JBytes dst(3);
    Outcome out =
        callVoid("glyphYUV422SPtoGRAY", kCropSig, src.get(), 0, dst.get(), 16, 4, 3, 0, 6, 1);
    ASSERT_EQ(out.exception, "") << out.message;
    EXPECT_EQ(dst.read(), (Bytes{kBars[1].y, kBars[2].y, kBars[2].y}));
}

TEST_F(FramePrepJni, ZeroSizesDoNothing) {
    JBytes empty(0);
    JBytes dst(4);
    for (const char *native :
         {"glyphRGB565toGRAY", "glyphRGB8888toGRAY", "glyphYUYVtoGRAY", "glyphUYVYtoGRAY"}) {
        SCOPED_TRACE(native);
        Outcome out = callVoid(native, kPackedSig, empty.get(), 0, dst.get(), 0);
        EXPECT_EQ(out.exception, "") << out.message;
    }
    Nv21 f = barsFrame(16);
    JBytes src(f.data);
    for (const char *native : {"glyphYUV422SPtoGRAY", "glyphYUV422SPtoRGB565"}) {
        SCOPED_TRACE(native);
        // right = left, and bottom = top: no pixels, nothing written
        Outcome out =
            callVoid(native, kCropSig, src.get(), f.frameSize(), dst.get(), 16, 4, 4, 0, 4, 4);
        EXPECT_EQ(out.exception, "") << out.message;
        out = callVoid(native, kCropSig, src.get(), f.frameSize(), dst.get(), 16, 4, 0, 2, 16, 2);
        EXPECT_EQ(out.exception, "") << out.message;
    }
    EXPECT_EQ(dst.read(), Bytes(4, kUntouched));

    Outcome out = callInt("glyphContrastStrech", kStretchSig, empty.get(), 0, 7);
    EXPECT_EQ(out.exception, "");
    EXPECT_EQ(out.value, 1);
    out = callInt("checkBlurredFields", kBlurSig, empty.get(), 7, 0, 10, 1, 1);
    EXPECT_EQ(out.exception, "");
    EXPECT_EQ(out.value, 1);
    out = callInt("glyphEdgeDetection", kEdgeSig, empty.get(), 0, 0, 0, 0, 0, 0, 0, 0, 50, 100);
    EXPECT_EQ(out.exception, "");
    EXPECT_EQ(out.value, 0);
}

// Every call here names more pixels than its arrays hold, or sizes that cannot be right: the
// native must throw and write nothing.
TEST_F(FramePrepJni, RefusesSizesTheArraysDoNotHold) {
    Nv21 f = barsFrame(16);  // 16 x 4, frame size 96
    const int fs = f.frameSize();
    JBytes frame(f.data);
    JBytes short_frame(Bytes(f.data.begin(), f.data.end() - 1));
    JBytes luma_only(Bytes(f.data.begin(), f.data.begin() + 64));
    JBytes src8(8, 0x10);
    JBytes src15(15, 0x10);
    JBytes src7(7, 0x10);
    JBytes dst(200);
    JBytes dst3(3);
    JBytes dst127(127);

    struct Case {
        const char *what;
        const char *exception;
        std::function<Outcome()> call;
    } cases[] = {
        {"RGB565 src of 7 bytes for 4 pixels", kOob,
         [&] { return callVoid("glyphRGB565toGRAY", kPackedSig, src7.get(), 0, dst.get(), 4); }},
        {"RGB565 dst of 3 for 4 pixels", kOob,
         [&] { return callVoid("glyphRGB565toGRAY", kPackedSig, src8.get(), 0, dst3.get(), 4); }},
        {"RGB8888 src of 15 bytes for 4 pixels", kOob,
         [&] { return callVoid("glyphRGB8888toGRAY", kPackedSig, src15.get(), 0, dst.get(), 4); }},
        {"RGB8888 dst of 3 for 4 pixels", kOob,
         [&] {
             return callVoid("glyphRGB8888toGRAY", kPackedSig, src15.get(), 0, dst3.get(), 3 + 1);
         }},
        {"YUYV src of 7 bytes for 4 pixels", kOob,
         [&] { return callVoid("glyphYUYVtoGRAY", kPackedSig, src7.get(), 0, dst.get(), 4); }},
        {"UYVY src of 7 bytes for 4 pixels", kOob,
         [&] { return callVoid("glyphUYVYtoGRAY", kPackedSig, src7.get(), 0, dst.get(), 4); }},
        {"UYVY dst of 3 for 4 pixels", kOob,
         [&] { return callVoid("glyphUYVYtoGRAY", kPackedSig, src8.get(), 0, dst3.get(), 4); }},
        {"negative count", kIae,
         [&] { return callVoid("glyphYUYVtoGRAY", kPackedSig, src8.get(), 0, dst.get(), -1); }},
        {"null src", kNpe,
         [&] { return callVoid("glyphRGB565toGRAY", kPackedSig, nullptr, 0, dst.get(), 1); }},
        {"null dst", kNpe,
         [&] { return callVoid("glyphRGB8888toGRAY", kPackedSig, src8.get(), 0, nullptr, 1); }},

        {"gray crop past the luma plane", kOob,
         [&] {
             return callVoid("glyphYUV422SPtoGRAY", kCropSig, luma_only.get(), 0, dst.get(), 16, 4,
                             0, 0, 16, 5);
         }},
        {"gray crop with a too long stride", kOob,
         [&] {
             return callVoid("glyphYUV422SPtoGRAY", kCropSig, luma_only.get(), 0, dst.get(), 17, 4,
                             0, 0, 16, 4);
         }},
        {"gray crop into a short dst", kOob,
         [&] {
             return callVoid("glyphYUV422SPtoGRAY", kCropSig, frame.get(), 0, dst3.get(), 16, 4, 0,
                             0, 2, 2);
         }},
        {"gray crop from a negative column", kIae,
         [&] {
             return callVoid("glyphYUV422SPtoGRAY", kCropSig, frame.get(), 0, dst.get(), 16, 4, -1,
                             0, 2, 2);
         }},
        {"gray crop with right before left", kIae,
         [&] {
             return callVoid("glyphYUV422SPtoGRAY", kCropSig, frame.get(), 0, dst.get(), 16, 4, 4,
                             0, 2, 2);
         }},
        {"gray crop with a negative stride", kIae,
         [&] {
             return callVoid("glyphYUV422SPtoGRAY", kCropSig, frame.get(), 0, dst.get(), -16, 4, 0,
                             0, 2, 2);
         }},
        {"null frame", kNpe,
         [&] {
             return callVoid("glyphYUV422SPtoGRAY", kCropSig, nullptr, 0, dst.get(), 16, 4, 0, 0, 2,
                             2);
         }},

        {"RGB565 crop from an odd column", kIae,
         [&] {
             return callVoid("glyphYUV422SPtoRGB565", kCropSig, frame.get(), fs, dst.get(), 16, 4,
                             1, 0, 5, 2);
         }},
        {"RGB565 crop with the last chroma byte missing", kOob,
         [&] {
             return callVoid("glyphYUV422SPtoRGB565", kCropSig, short_frame.get(), fs, dst.get(),
                             16, 4, 0, 0, 16, 4);
         }},
        {"RGB565 crop with a frame size past the array", kOob,
         [&] {
             return callVoid("glyphYUV422SPtoRGB565", kCropSig, frame.get(), fs + 3, dst.get(), 16,
                             4, 0, 0, 16, 4);
         }},
        {"RGB565 crop with a negative frame size", kOob,
         [&] {
             return callVoid("glyphYUV422SPtoRGB565", kCropSig, frame.get(), -300, dst.get(), 16, 4,
                             0, 0, 16, 4);
         }},
        {"RGB565 crop into a dst one byte short", kOob,
         [&] {
             return callVoid("glyphYUV422SPtoRGB565", kCropSig, frame.get(), fs, dst127.get(), 16,
                             4, 0, 0, 16, 4);
         }},
        {"RGB565 null dst", kNpe,
         [&] {
             return callVoid("glyphYUV422SPtoRGB565", kCropSig, frame.get(), fs, nullptr, 16, 4, 0,
                             0, 16, 4);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out = c.call();
        EXPECT_EQ(out.exception, c.exception) << out.message;
        EXPECT_EQ(dst.read(), Bytes(200, kUntouched));
        EXPECT_EQ(dst3.read(), Bytes(3, kUntouched));
        EXPECT_EQ(dst127.read(), Bytes(127, kUntouched));
    }
    // The frames themselves are never written.
    EXPECT_EQ(frame.read(), f.data);
}

TEST_F(FramePrepJni, MeasurementsRefuseFramesLargerThanTheirArray) {
    // A dark 10 x 10 frame that the stretch would change; told it has 11 rows, it must stay.
    const Bytes dark(100, 40);
    JBytes gray(dark);
    struct Case {
        const char *what;
        const char *exception;
        std::function<Outcome()> call;
    } cases[] = {
        {"stretch of 10 x 11", kOob,
         [&] { return callInt("glyphContrastStrech", kStretchSig, gray.get(), 10, 11); }},
        {"stretch with a negative width", kIae,
         [&] { return callInt("glyphContrastStrech", kStretchSig, gray.get(), -10, -10); }},
        {"stretch of null", kNpe,
         [&] { return callInt("glyphContrastStrech", kStretchSig, nullptr, 10, 10); }},
        {"blur test of 11 x 10", kOob,
         [&] { return callInt("checkBlurredFields", kBlurSig, gray.get(), 11, 10, 5, 1, 1); }},
        {"blur test with a negative height", kIae,
         [&] { return callInt("checkBlurredFields", kBlurSig, gray.get(), 10, -1, 5, 1, 1); }},
        {"border test of 10 x 11", kOob,
         [&] {
             return callInt("glyphEdgeDetection", kEdgeSig, gray.get(), 10, 11, 0, 0, 10, 10, 3, 3,
                            50, 100);
         }},
        {"border test with the right strip outside the frame", kOob,
         [&] {
             return callInt("glyphEdgeDetection", kEdgeSig, gray.get(), 10, 10, 0, 0, 11, 10, 3, 3,
                            50, 100);
         }},
        {"border test with the top strip above the frame", kOob,
         [&] {
             return callInt("glyphEdgeDetection", kEdgeSig, gray.get(), 10, 10, 0, -1, 10, 10, 3, 3,
                            50, 100);
         }},
        {"border test with the left strip wider than the frame", kOob,
         [&] {
             return callInt("glyphEdgeDetection", kEdgeSig, gray.get(), 10, 10, 0, 0, 10, 10, 3, 11,
                            50, 100);
         }},
        {"border test with strips past the int range", kIae,
         [&] {
             return callInt("glyphEdgeDetection", kEdgeSig, gray.get(), 10, 10, 5, 5, 10, 10, 3,
                            0x7FFFFFFF, 50, 100);
         }},
        {"border test of null", kNpe,
         [&] {
             return callInt("glyphEdgeDetection", kEdgeSig, nullptr, 10, 10, 0, 0, 10, 10, 3, 3, 50,
                            100);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out = c.call();
        EXPECT_EQ(out.exception, c.exception) << out.message;
        EXPECT_EQ(gray.read(), dark);
    }
}

// ---------------------------------------------------------------------------------------------
// Contrast stretch

struct Levels {
    int level;
    int count;
};

Bytes frameOf(std::initializer_list<Levels> runs) {
    Bytes out;
    for (const Levels &r : runs) out.insert(out.end(), static_cast<size_t>(r.count), r.level);
    return out;
}

TEST_F(FramePrepJni, ContrastStretch) {
    struct Case {
        const char *what;
        int width;
        Bytes frame;
        int mode;
        std::vector<std::pair<int, int>> mapping;  // level before -> level after
    } cases[] = {
        {"uniform dark: low = high, all to 0", 10, frameOf({{50, 100}}), 2, {{50, 0}}},
        {"bright 90 % at 230, 10 % at 240",
         10,
         frameOf({{230, 90}, {240, 10}}),
         3,
         {{230, 0}, {240, 255}}},
        {"mid gray stays", 10, frameOf({{150, 100}}), 1, {{150, 150}}},
        {"levels 0 to 99 against 200 to 249, not dark enough",
         10,
         frameOf({{10, 80}, {150, 20}}),
         1,
         {{10, 10}, {150, 150}}},
        {"dark ramp 20 .. 71 over 51 levels, factor exactly 5",
         52,
         [] {
             Bytes f;
             for (int l = 20; l <= 71; l++) f.push_back(static_cast<uint8_t>(l));
             return f;
         }(),
         2,
         {{20, 0}, {21, 5}, {30, 50}, {70, 250}, {71, 255}}},
        {"single-precision factor: 7 levels, the top one lands on 254",
         8,
         frameOf({{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}}),
         2,
         {{10, 0}, {11, 36}, {17, 254}}},
        {"bright levels 250 .. 255 do not count as bright",
         10,
         frameOf({{252, 100}}),
         1,
         {{252, 252}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int height = static_cast<int>(c.frame.size()) / c.width;
        JBytes gray(c.frame);
        Outcome out = callInt("glyphContrastStrech", kStretchSig, gray.get(), c.width, height);
        ASSERT_EQ(out.exception, "") << out.message;
        EXPECT_EQ(out.value, c.mode);
        const Bytes after = gray.read();
        for (auto [before, want] : c.mapping) {
            for (size_t i = 0; i < c.frame.size(); i++) {
                if (c.frame[i] == before) {
                    ASSERT_EQ(after[i], want) << "level " << before << " at " << i;
                }
            }
        }
    }
}

TEST_F(FramePrepJni, ContrastStretchCutsTheFewOutlyingPixels) {
    // 400 x 250 = 100000 pixels, so t = 2: in a dark frame the bright end is where the second
    // pixel from the top is found; in a bright frame the dark end likewise.
    const int w = 400, h = 250, n = w * h;
    {
        Bytes f(n, 30);
        for (int i = 0; i < n; i += 2) f[i] = 60;
        f[7] = 250;  // one speck: above the cut
        f[9] = 200;  // the second pixel from the top: here the range ends
        JBytes gray(f);
        Outcome out = callInt("glyphContrastStrech", kStretchSig, gray.get(), w, h);
        ASSERT_EQ(out.exception, "") << out.message;
        EXPECT_EQ(out.value, 2);
        Bytes after = gray.read();
        EXPECT_EQ(after[0], 45);   // level 60: 30 above the darkest, times 255 / 170 = 1.5
        EXPECT_EQ(after[1], 0);    // level 30, the darkest
        EXPECT_EQ(after[7], 255);  // above the cut
        EXPECT_EQ(after[9], 255);  // the cut itself
    }
    {
        Bytes f(n, 230);
        f[3] = 0;    // a speck below the cut
        f[5] = 100;  // the second pixel from the bottom: here the range starts
        f[6] = 200;
        JBytes gray(f);
        Outcome out = callInt("glyphContrastStrech", kStretchSig, gray.get(), w, h);
        ASSERT_EQ(out.exception, "") << out.message;
        EXPECT_EQ(out.value, 3);
        Bytes after = gray.read();
        EXPECT_EQ(after[3], 0);
        EXPECT_EQ(after[5], 0);
        EXPECT_EQ(after[6], 196);  // (unsigned)(100 * (float)(255.0 / 130))
        EXPECT_EQ(after[0], 255);  // the brightest present
    }
}

// ---------------------------------------------------------------------------------------------
// Blur test

constexpr int kW = 320;
constexpr int kH = 240;

// A card full of text: light paper (230) with lines of dark strokes (30), two pixels wide and
// three apart, in lines 8 rows high separated by 6 rows of paper.
Bytes textCard() {
    Bytes f(static_cast<size_t>(kW) * kH, 230);
    for (int y = 0; y < kH; y++) {
        if (y % 14 >= 8) continue;
        for (int x = 8; x < kW - 8; x++) {
            if (x % 5 < 2) f[static_cast<size_t>(y) * kW + x] = 30;
        }
    }
    return f;
}

// Mean over a (2r + 1) square, clipped at the frame's edges.
Bytes boxFilter(const Bytes &src, int w, int h, int r) {
    Bytes out(src.size());
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int sum = 0, n = 0;
            for (int dy = -r; dy <= r; dy++) {
                for (int dx = -r; dx <= r; dx++) {
                    const int yy = y + dy, xx = x + dx;
                    if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
                    sum += src[static_cast<size_t>(yy) * w + xx];
                    n++;
                }
            }
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / n);
        }
    }
    return out;
}

Bytes stripes(bool vertical, int period) {
    Bytes f(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            const int along = vertical ? x : y;
            f[static_cast<size_t>(y) * kW + x] = (along / period) % 2 ? 255 : 0;
        }
    }
    return f;
}

TEST_F(FramePrepJni, BlurTest) {
    // Central half: columns 81 .. 239 (158 steps a row), rows 61 .. 179 (118 steps a column).
    struct Case {
        const char *what;
        Bytes frame;
        int threshold, countLimit, lineLimit;
        int want;  // 0 sharp, 1 blurred
    } cases[] = {
        {"uniform gray", Bytes(kW * kH, 128), 0, 0, 0, 1},
        {"sharp text card", textCard(), 40, 10, 5, 0},
        {"text card, 3 x 3 box filter: steps of 66 still pass 40", boxFilter(textCard(), kW, kH, 1),
         40, 10, 5, 0},
        {"text card, 7 x 7 box filter: steps of at most 28", boxFilter(textCard(), kW, kH, 3), 40,
         10, 5, 1},
        // Vertical stripes of 4: 39 steps a row. Rows decide: sharp rows need > countLimit steps,
        // and more than lineLimit of the 119 rows.
        {"vertical stripes, 119 sharp rows > 100", stripes(true, 4), 100, 30, 100, 0},
        {"vertical stripes, 119 sharp rows <= 150", stripes(true, 4), 100, 30, 150, 1},
        {"vertical stripes, 39 steps not above 39", stripes(true, 4), 100, 39, 5, 1},
        // Horizontal stripes of 4: 29 steps a column, none along rows. Columns decide, with the
        // limits in swapped roles: a sharp column needs > lineLimit steps, and more than
        // countLimit of the 159 columns must be sharp.
        {"horizontal stripes, 159 sharp columns > 100", stripes(false, 4), 100, 100, 20, 0},
        {"horizontal stripes, 159 sharp columns <= 200", stripes(false, 4), 100, 200, 20, 1},
        {"horizontal stripes, 29 steps not above 40", stripes(false, 4), 100, 100, 40, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        JBytes gray(c.frame);
        Outcome out = callInt("checkBlurredFields", kBlurSig, gray.get(), kW, kH, c.threshold,
                              c.countLimit, c.lineLimit);
        ASSERT_EQ(out.exception, "") << out.message;
        EXPECT_EQ(out.value, c.want);
        EXPECT_EQ(gray.read(), c.frame);
    }
}

TEST_F(FramePrepJni, BlurTestOfTinyFrames) {
    // With limits of -1 every line the test looks at counts as sharp, so the answer tells whether
    // the frame has a central row (height 3 or more) or column (width 3 or more) at all; frames
    // without one are read nowhere.
    for (auto [w, h] : {std::pair{1, 1}, {2, 2}, {2, 1}, {3, 1}, {1, 3}, {4, 4}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        Bytes f(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < f.size(); i++) f[i] = i % 2 ? 255 : 0;
        JBytes gray(f);
        Outcome out = callInt("checkBlurredFields", kBlurSig, gray.get(), w, h, 10, -1, -1);
        ASSERT_EQ(out.exception, "") << out.message;
        EXPECT_EQ(out.value, (w >= 3 || h >= 3) ? 0 : 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Card-border test

struct CardPhoto {
    int card_left, card_top, card_right, card_bottom;  // half-open
    int noise;                                         // +- noise on every pixel
};

// A light card (200) on a darker background (60), with optional uniform noise from a fixed LCG.
Bytes cardPhoto(const CardPhoto &p) {
    Bytes f(static_cast<size_t>(kW) * kH);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            int v = (x >= p.card_left && x < p.card_right && y >= p.card_top && y < p.card_bottom)
                        ? 200
                        : 60;
            if (p.noise > 0) {
                seed = seed * 1103515245u + 12345u;
                v += static_cast<int>((seed >> 16) % (2 * p.noise + 1)) - p.noise;
            }
            f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(v);
        }
    }
    return f;
}

TEST_F(FramePrepJni, CardBorders) {
    // The guide rectangle (40, 30, 280, 210) with strips 40 wide and high: the left strip is
    // columns 40 .. 79, the top strip rows 30 .. 69, and so on.
    const CardPhoto centred = {60, 50, 260, 190, 0};
    const CardPhoto noisy = {60, 50, 260, 190, 12};
    const CardPhoto up_left = {60, 50, 320, 240, 0};  // right and bottom edges beyond the strips
    const CardPhoto low_right = {0, 0, 260, 190, 8};  // left and top edges beyond the strips
    struct Case {
        const char *what;
        Bytes frame;
        int stripHeight, stripWidth, percent, edgeThreshold;
        int want;
    } cases[] = {
        {"all four sides", cardPhoto(centred), 40, 40, 50, 100, 0xF},
        {"all four sides with noise", cardPhoto(noisy), 40, 40, 50, 100, 0xF},
        {"left and top only", cardPhoto(up_left), 40, 40, 50, 100, 0x3},
        {"right and bottom only, with noise", cardPhoto(low_right), 40, 40, 50, 100, 0xC},
        {"uniform frame", Bytes(kW * kH, 128), 40, 40, 50, 100, 0},
        {"edge responses below the threshold", cardPhoto(centred), 40, 40, 50, 1000, 0},
        {"border too short for the percentage", cardPhoto(centred), 40, 40, 90, 100, 0},
        {"left and right strips 2 wide hold no marks", cardPhoto(centred), 40, 2, 50, 100, 0xA},
        {"top and bottom strips 2 high hold no marks", cardPhoto(centred), 2, 40, 50, 100, 0x5},
        {"no strips at all", cardPhoto(centred), 0, 0, 50, 100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        JBytes gray(c.frame);
        Outcome out = callInt("glyphEdgeDetection", kEdgeSig, gray.get(), kW, kH, 40, 30, 280, 210,
                              c.stripHeight, c.stripWidth, c.percent, c.edgeThreshold);
        ASSERT_EQ(out.exception, "") << out.message;
        EXPECT_EQ(out.value, c.want);
        EXPECT_EQ(gray.read(), c.frame);
    }
}

TEST_F(FramePrepJni, CardBordersRepeatWithTheSameAnswer) {
    // The strips live in module state between the steps of one call; consecutive calls on
    // different frames must not see each other's strips.
    const Bytes card = cardPhoto({60, 50, 260, 190, 0});
    const Bytes plain(kW * kH, 60);
    for (int round = 0; round < 3; round++) {
        JBytes a(card), b(plain);
        EXPECT_EQ(callInt("glyphEdgeDetection", kEdgeSig, a.get(), kW, kH, 40, 30, 280, 210, 40, 40,
                          50, 100)
                      .value,
                  0xF);
        EXPECT_EQ(callInt("glyphEdgeDetection", kEdgeSig, b.get(), kW, kH, 40, 30, 280, 210, 40, 40,
                          50, 100)
                      .value,
                  0);
    }
}

}  // namespace
