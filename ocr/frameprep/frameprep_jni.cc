// JNI surface of the preview helpers: the nine natives of the application's FramePrep class.
//
// Each native checks the sizes and crops it is given against the lengths of the Java arrays before
// it touches them, and refuses a call that would read or write outside an array by throwing the
// exception Java's own array code would throw (NullPointerException for a missing array,
// ArrayIndexOutOfBoundsException for a range past an array's end, IllegalArgumentException for a
// negative size or an unusable crop); a refused call writes nothing. Arrays are pinned with the
// element getters; those only read are released without copy-back, those written with mode 0 so
// that the new pixels reach Java.
#include <jni.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "ocr/frameprep/frame_convert.h"
#include "ocr/frameprep/frame_measure.h"

namespace {

constexpr const char *kNullPointer = "java/lang/NullPointerException";
constexpr const char *kOutOfBounds = "java/lang/ArrayIndexOutOfBoundsException";
constexpr const char *kIllegalArgument = "java/lang/IllegalArgumentException";
constexpr const char *kOutOfMemory = "java/lang/OutOfMemoryError";

void throwJava(JNIEnv *env, const char *class_name, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

void throwJava(JNIEnv *env, const char *class_name, const char *fmt, ...) {
    char message[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    jclass cls = env->FindClass(class_name);
    if (cls == nullptr) return;  // FindClass left its own error pending
    env->ThrowNew(cls, message);
    env->DeleteLocalRef(cls);
}

// A Java byte array pinned for the duration of a call, released in the given mode.
class PinnedBytes {
  public:
    PinnedBytes(JNIEnv *env, jbyteArray array, jint release_mode)
        : env_(env), array_(array), mode_(release_mode) {
        elems_ = env->GetByteArrayElements(array, nullptr);
    }
    ~PinnedBytes() {
        if (elems_ != nullptr) env_->ReleaseByteArrayElements(array_, elems_, mode_);
    }
    PinnedBytes(const PinnedBytes &) = delete;
    PinnedBytes &operator=(const PinnedBytes &) = delete;

    bool ok() const { return elems_ != nullptr; }
    uint8_t *data() const { return reinterpret_cast<uint8_t *>(elems_); }

  private:
    JNIEnv *env_;
    jbyteArray array_;
    jint mode_;
    jbyte *elems_;
};

bool requireArrays(JNIEnv *env, const char *native, jbyteArray a, const char *a_name,
                   jbyteArray b = nullptr, const char *b_name = nullptr) {
    const char *missing =
        a == nullptr ? a_name : (b_name != nullptr && b == nullptr ? b_name : nullptr);
    if (missing == nullptr) return true;
    throwJava(env, kNullPointer, "%s: %s is null", native, missing);
    return false;
}

bool requireNonNegative(JNIEnv *env, const char *native, const char *what, int64_t value) {
    if (value >= 0) return true;
    throwJava(env, kIllegalArgument, "%s: %s is negative (%" PRId64 ")", native, what, value);
    return false;
}

// The array must hold bytes [0, needed).
bool requireLength(JNIEnv *env, const char *native, jbyteArray array, const char *name,
                   int64_t needed) {
    const jsize length = env->GetArrayLength(array);
    if (needed <= length) return true;
    throwJava(env, kOutOfBounds, "%s: %s holds %d bytes, %" PRId64 " needed", native, name,
              static_cast<int>(length), needed);
    return false;
}

// Shared body of the four packed-pixel conversions.
void convertPacked(JNIEnv *env, const char *native, jbyteArray src, jbyteArray dst, jint count,
                   int bytes_per_pixel, void (*convert)(const uint8_t *, uint8_t *, int)) {
    if (!requireArrays(env, native, src, "src", dst, "dst")) return;
    if (!requireNonNegative(env, native, "count", count)) return;
    if (!requireLength(env, native, src, "src", static_cast<int64_t>(count) * bytes_per_pixel))
        return;
    if (!requireLength(env, native, dst, "dst", count)) return;
    if (count == 0) return;
    PinnedBytes in(env, src, JNI_ABORT);
    if (!in.ok()) return;
    PinnedBytes out(env, dst, 0);
    if (!out.ok()) return;
    convert(in.data(), out.data(), count);
}

// Checks of a crop of a semi-planar frame shared by both crop conversions; true when the luma
// plane covers the crop and dst can take bytes_per_pixel for each cropped pixel. *empty tells a
// crop without pixels, which is done once checked.
bool checkCrop(JNIEnv *env, const char *native, jbyteArray src, jbyteArray dst, jint stride,
               jint left, jint top, jint right, jint bottom, int bytes_per_pixel, bool *empty) {
    if (!requireArrays(env, native, src, "src", dst, "dst")) return false;
    if (!requireNonNegative(env, native, "stride", stride) ||
        !requireNonNegative(env, native, "left", left) ||
        !requireNonNegative(env, native, "top", top)) {
        return false;
    }
    if (right < left || bottom < top) {
        throwJava(env, kIllegalArgument, "%s: crop (%d, %d, %d, %d) is inverted", native, left, top,
                  right, bottom);
        return false;
    }
    *empty = right == left || bottom == top;
    if (*empty) return true;
    const int64_t luma_end = (static_cast<int64_t>(bottom) - 1) * stride + right;
    if (!requireLength(env, native, src, "src", luma_end)) return false;
    const int64_t pixels =
        (static_cast<int64_t>(right) - left) * (static_cast<int64_t>(bottom) - top);
    return requireLength(env, native, dst, "dst", pixels * bytes_per_pixel);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_kelvar_glyphscope_engine_utils_FramePrep_glyphRGB565toGRAY(
    JNIEnv *env, jclass, jbyteArray src, jint, jbyteArray dst, jint count) {
    convertPacked(env, "glyphRGB565toGRAY", src, dst, count, 2, glyphRGB565toGRAY);
}

JNIEXPORT void JNICALL Java_com_kelvar_glyphscope_engine_utils_FramePrep_glyphRGB8888toGRAY(
    JNIEnv *env, jclass, jbyteArray src, jint, jbyteArray dst, jint count) {
    convertPacked(env, "glyphRGB8888toGRAY", src, dst, count, 4, glyphRGB8888toGRAY);
}

JNIEXPORT void JNICALL Java_com_kelvar_glyphscope_engine_utils_FramePrep_glyphYUYVtoGRAY(
    JNIEnv *env, jclass, jbyteArray src, jint, jbyteArray dst, jint count) {
    convertPacked(env, "glyphYUYVtoGRAY", src, dst, count, 2, glyphYUYVtoGRAY);
}

JNIEXPORT void JNICALL Java_com_kelvar_glyphscope_engine_utils_FramePrep_glyphUYVYtoGRAY(
    JNIEnv *env, jclass, jbyteArray src, jint, jbyteArray dst, jint count) {
    convertPacked(env, "glyphUYVYtoGRAY", src, dst, count, 2, glyphUYVYtoGRAY);
}

JNIEXPORT void JNICALL Java_com_kelvar_glyphscope_engine_utils_FramePrep_glyphYUV422SPtoGRAY(
    JNIEnv *env, jclass, jbyteArray src, jint, jbyteArray dst, jint stride, jint, jint left,
    jint top, jint right, jint bottom) {
    const char *native = "glyphYUV422SPtoGRAY";
    bool empty = false;
    if (!checkCrop(env, native, src, dst, stride, left, top, right, bottom, 1, &empty) || empty)
        return;
    PinnedBytes in(env, src, JNI_ABORT);
    if (!in.ok()) return;
    PinnedBytes out(env, dst, 0);
    if (!out.ok()) return;
    glyphYUV422SPtoGRAY(in.data(), out.data(), stride, left, top, right, bottom);
}

JNIEXPORT void JNICALL Java_com_kelvar_glyphscope_engine_utils_FramePrep_glyphYUV422SPtoRGB565(
    JNIEnv *env, jclass, jbyteArray src, jint frameSize, jbyteArray dst, jint stride, jint,
    jint left, jint top, jint right, jint bottom) {
    const char *native = "glyphYUV422SPtoRGB565";
    // Two neighbouring columns share one chroma pair, read at the even one: a crop starting at
    // an odd column would pair its pixels with the wrong chroma bytes.
    if (left % 2 != 0) {
        throwJava(env, kIllegalArgument, "%s: left (%d) must be even", native, left);
        return;
    }
    bool empty = false;
    if (!checkCrop(env, native, src, dst, stride, left, top, right, bottom, 2, &empty) || empty)
        return;
    const int64_t chroma_plane = static_cast<int64_t>(frameSize / 3) * 2;
    const int64_t pairs = (static_cast<int64_t>(right) - left + 1) / 2;
    const int64_t chroma_first = chroma_plane + static_cast<int64_t>(stride) * (top / 2) + left;
    const int64_t chroma_end =
        chroma_plane + static_cast<int64_t>(stride) * ((bottom - 1) / 2) + left + 2 * pairs;
    if (chroma_first < 0) {
        throwJava(env, kOutOfBounds, "%s: chroma plane starts before src (frameSize %d)", native,
                  frameSize);
        return;
    }
    if (!requireLength(env, native, src, "src", chroma_end)) return;
    PinnedBytes in(env, src, JNI_ABORT);
    if (!in.ok()) return;
    PinnedBytes out(env, dst, 0);
    if (!out.ok()) return;
    glyphYUV422SPtoRGB565(in.data(), frameSize, out.data(), stride, left, top, right, bottom);
}

JNIEXPORT jint JNICALL Java_com_kelvar_glyphscope_engine_utils_FramePrep_glyphEdgeDetection(
    JNIEnv *env, jclass, jbyteArray gray, jint width, jint height, jint left, jint top, jint right,
    jint bottom, jint stripHeight, jint stripWidth, jint percent, jint edgeThreshold) {
    const char *native = "glyphEdgeDetection";
    if (!requireArrays(env, native, gray, "gray")) return 0;
    if (!requireNonNegative(env, native, "width", width) ||
        !requireNonNegative(env, native, "height", height)) {
        return 0;
    }
    if (!requireLength(env, native, gray, "gray", static_cast<int64_t>(width) * height)) return 0;

    // The four strips as the border test lays them out; every strip with pixels must lie inside
    // the frame, and no corner may leave the int range the test computes in.
    const int64_t l = left, t = top, r = right, b = bottom, sw = stripWidth, sh = stripHeight;
    const int64_t strips[4][4] = {
        {l, t, l + sw, b}, {l, t, r, t + sh}, {r - sw, t, r, b}, {l, b - sh, r, b}};
    for (const auto &s : strips) {
        for (int64_t v : s) {
            if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
                throwJava(env, kIllegalArgument, "%s: strip sizes (%d, %d) out of range", native,
                          stripWidth, stripHeight);
                return 0;
            }
        }
        if (s[2] <= s[0] || s[3] <= s[1]) continue;
        if (s[0] < 0 || s[1] < 0 || s[2] > width || s[3] > height) {
            throwJava(env, kOutOfBounds,
                      "%s: strip (%" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64
                      ") lies outside the %d x %d frame",
                      native, s[0], s[1], s[2], s[3], width, height);
            return 0;
        }
    }

    PinnedBytes in(env, gray, JNI_ABORT);
    if (!in.ok()) return 0;
    const int mask = EdgeDetection(in.data(), width, height, left, top, right, bottom, stripHeight,
                                   stripWidth, percent, edgeThreshold);
    if (mask == OCR_NO_BUFFER) {
        throwJava(env, kOutOfMemory, "%s: no memory for the border strips", native);
        return 0;
    }
    return mask;
}

JNIEXPORT jint JNICALL Java_com_kelvar_glyphscope_engine_utils_FramePrep_glyphContrastStrech(
    JNIEnv *env, jclass, jbyteArray gray, jint width, jint height) {
    const char *native = "glyphContrastStrech";
    if (!requireArrays(env, native, gray, "gray")) return 0;
    if (!requireNonNegative(env, native, "width", width) ||
        !requireNonNegative(env, native, "height", height)) {
        return 0;
    }
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (!requireLength(env, native, gray, "gray", pixels)) return 0;
    if (pixels == 0) return GLYPH_FRAME_KEPT;  // nothing to stretch
    PinnedBytes frame(env, gray, 0);
    if (!frame.ok()) return 0;
    return glyphContrastStrech(frame.data(), width, height);
}

JNIEXPORT jint JNICALL Java_com_kelvar_glyphscope_engine_utils_FramePrep_checkBlurredFields(
    JNIEnv *env, jclass, jbyteArray gray, jint width, jint height, jint threshold, jint countLimit,
    jint lineLimit) {
    const char *native = "checkBlurredFields";
    if (!requireArrays(env, native, gray, "gray")) return 0;
    if (!requireNonNegative(env, native, "width", width) ||
        !requireNonNegative(env, native, "height", height)) {
        return 0;
    }
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (!requireLength(env, native, gray, "gray", pixels)) return 0;
    if (pixels == 0) return 1;  // no centre to look at: nothing sharp in it
    PinnedBytes frame(env, gray, JNI_ABORT);
    if (!frame.ok()) return 0;
    return checkBlurredFields(frame.data(), width, height, threshold, countLimit, lineLimit);
}

}  // extern "C"
