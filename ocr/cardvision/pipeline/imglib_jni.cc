// The Java surface of the card reader: the 19 natives of com.pelican.jni.imgLibJNI, bound by their
// exported names (there is no JNI_OnLoad). Every array from Java is outside input: its length is
// checked against what a call reads or writes before anything is pinned, the processing calls
// work on copies of ProcParams and ProcStatus of the sizes the call layer addresses and copy
// back only what fits (element 30 then counts only the entries that fit), and text is copied only
// as far as it fits. Pinned arrays are released with mode 0 on every path.
#include <jni.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ocr/cardvision/pipeline/call_layer.h"
#include "ocr/cardvision/pipeline/ocr_engine.h"
#include "ocr/cardvision/pipeline/focus.h"
#include "ocr/cardvision/pipeline/frame_convert.h"
#include "ocr/cardvision/pipeline/preview.h"
#include "ocr/cardvision/pipeline/recog_flow.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "ocr/cardvision/pipeline/text_natives.h"
#include "ocr/cardvision/pipeline/word_dict.h"

namespace {

using tavi::cardvision::kProcParamsLen;
using tavi::cardvision::kProcStatusLen;

constexpr jsize kMinParams = 46;        // up to the one-line mode's result points
constexpr jsize kMinStatus = 27;        // up to element 26
constexpr jsize kNeedFocusStatus = 17;  // elements 10, 11 and 16
// Four slots of kDocSlot bytes: the line goes into the first and the three words into the other
// three, so 4 * 512 = 2048 bytes must be there.
constexpr jsize kLineBufBytes = 2048;
constexpr jsize kLineLens = 4;
constexpr jsize kDocLens = 300;
// The stride of one text in the line and document buffers. byteLength stops at 245 units, or 490
// bytes, so a text cannot reach into the next slot and zero bytes are left behind it.
constexpr int kDocSlot = 512;
constexpr int kWordsUnits = 1000;
constexpr int kKeyUnits = 200;
// Bytes per phrase text, room for 64 units. Lengths are cut to 126 bytes so that the last unit of
// a slot stays 0.
constexpr int kPhraseSlot = 128;
constexpr int kPhraseMax = 300;

// A pinned int or byte array, released with mode 0 when it goes.
template <typename Array, typename Elem>
class Pinned {
  public:
    // A null array is not pinned, so a false Pinned means either a null array or a failed pin.
    // Callers that accept a null array must test the array itself to tell the two apart.
    Pinned(JNIEnv *env, Array a) : env_(env), a_(a) {
        if (a_ != nullptr) p_ = pin();
    }
    // Mode 0 copies changes back to Java and frees the elements. It runs at scope end, so early
    // returns after a pin need no release of their own.
    ~Pinned() {
        if (p_ != nullptr) unpin();
    }
    // A copy would hold the same pointer and release the elements a second time.
    Pinned(const Pinned &) = delete;
    Pinned &operator=(const Pinned &) = delete;
    Elem *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    Elem *pin();
    void unpin();
    JNIEnv *env_;
    Array a_;
    Elem *p_ = nullptr;
};

// JNI has a separate function pair for each element type, so pin and unpin exist only as
// specialisations. Another array type needs its own pair here, declared before its first use.
template <>
jint *Pinned<jintArray, jint>::pin() {
    return env_->GetIntArrayElements(a_, nullptr);
}
template <>
void Pinned<jintArray, jint>::unpin() {
    env_->ReleaseIntArrayElements(a_, p_, 0);
}
template <>
jbyte *Pinned<jbyteArray, jbyte>::pin() {
    return env_->GetByteArrayElements(a_, nullptr);
}
template <>
void Pinned<jbyteArray, jbyte>::unpin() {
    env_->ReleaseByteArrayElements(a_, p_, 0);
}

using PinnedInts = Pinned<jintArray, jint>;
using PinnedBytes = Pinned<jbyteArray, jbyte>;

// Null gives -1, so a single "less than needed" test refuses null and short arrays alike, even
// where the needed length is 0.
jsize lengthOf(JNIEnv *env, jarray a) { return a == nullptr ? -1 : env->GetArrayLength(a); }

// ProcParams of a call: a copy of the caller's array padded to the call layer's size, copied
// back as far as the caller's array reaches.
class ParamsCopy {
  public:
    // The call layer works on this copy, so the sizes that were checked are the ones used even if
    // Java changes its array meanwhile. An array below kMinParams is not read at all, and the copy
    // then stays zero.
    ParamsCopy(JNIEnv *env, jintArray a) : env_(env), a_(a), len_(lengthOf(env, a)) {
        if (len_ >= kMinParams)
            env_->GetIntArrayRegion(a_, 0, std::min<jsize>(len_, kProcParamsLen), copy_.data());
    }
    // To be tested before data() is used: after a refused array data() still points to valid
    // memory, but it holds only zeros.
    bool ok() const { return len_ >= kMinParams; }
    int *data() { return copy_.data(); }
    // Result entries that do not fit the caller's array are dropped from the count.
    void writeBack(bool entries) {
        if (!ok()) return;
        if (entries) {
            // Entries start at element 40 and take five values each. An array of 46 has room for
            // (46 - 40) / 5 = 1 entry, one of 100 for 12, so a count of 20 in element 30 goes back
            // as 12, and a negative count as 0.
            const int fit = std::max(0, (std::min<int>(len_, kProcParamsLen) - 40) / 5);
            copy_[30] = std::clamp(copy_[30], 0, fit);
        }
        env_->SetIntArrayRegion(a_, 0, std::min<jsize>(len_, kProcParamsLen), copy_.data());
    }

  private:
    JNIEnv *env_;
    jintArray a_;
    jsize len_;
    std::vector<int> copy_ = std::vector<int>(kProcParamsLen, 0);
};

class StatusCopy {
  public:
    // The needed length differs by call, 27 for a preview frame and 17 for the focus query.
    // Elements that the caller's array does not have read as 0 in the copy.
    StatusCopy(JNIEnv *env, jintArray a, jsize need) : env_(env), a_(a), len_(lengthOf(env, a)) {
        ok_ = len_ >= need;
        if (ok_) env_->GetIntArrayRegion(a_, 0, std::min<jsize>(len_, kProcStatusLen), copy_);
    }
    bool ok() const { return ok_; }
    int *data() { return copy_; }
    void writeBack() {
        // Only as many elements as Java's array has are stored, so values the call puts beyond
        // that length are lost without an error.
        if (ok_) env_->SetIntArrayRegion(a_, 0, std::min<jsize>(len_, kProcStatusLen), copy_);
    }

  private:
    JNIEnv *env_;
    jintArray a_;
    jsize len_;
    bool ok_ = false;
    int copy_[kProcStatusLen] = {};
};

// The units of a Java string, at most cap, then a line feed and a 0; false for null or empty.
bool keyUnits(JNIEnv *env, jstring s, int cap, std::vector<uint16_t> &out) {
    if (s == nullptr) return false;
    const jsize n = env->GetStringLength(s);
    if (n <= 0) return false;
    const jsize take = std::min<jsize>(n, cap);
    // Two extra units hold the line feed and the 0, so callers get the text length as size() - 2.
    // The text "ab" gives four units: a, b, line feed, 0.
    out.assign(static_cast<size_t>(take) + 2, 0);
    env->GetStringRegion(s, 0, take, reinterpret_cast<jchar *>(out.data()));
    out[static_cast<size_t>(take)] = Delimiter;
    return true;
}

// The count alone sets the length, so the units need no terminating 0. Java gets its own copy, and
// the source buffer may change afterwards.
jstring newString(JNIEnv *env, const uint16_t *units, int count) {
    return env->NewString(reinterpret_cast<const jchar *>(units), count);
}

bool frameSizes(const int *p, long long *pixels) {
    // The product is written only for usable sizes, and one factor is widened first so that the
    // multiplication is done in 64 bits.
    if (!tavi::cardvision::sizesUsable(p[0], p[1])) return false;
    *pixels = static_cast<long long>(p[0]) * p[1];
    return true;
}

// The byte length of a UTF-16 string as handed to Java, measured within cap units.
int byteLength(const uint16_t *s, int capUnits) {
    // Stops at the first 0, at capUnits or at 245 units, whichever comes first. The result is in
    // bytes: three units give 6, and the largest result is 490.
    int n = 0;
    while (n < capUnits && n < 245 && s[n] != 0) ++n;
    return 2 * n;
}

// Shared by the JPEG and the raw-pixel entry points; a null jpeg means that pixels already holds
// the page. Elements 0 and 1 of params are the page size, 2 and 3 the screen size, and both pairs
// must be usable before anything is pinned.
jint stillPageSetUp(JNIEnv *env, jbyteArray jpeg, jintArray pixels, jintArray params) {
    ParamsCopy p(env, params);
    long long page = 0, screenPixels = 0;
    const jsize have = lengthOf(env, pixels);
    if (!p.ok() || pixels == nullptr || !frameSizes(p.data(), &page)) return OCR_NO_BUFFER;
    const int sw = p.data()[2], sh = p.data()[3];
    if (!tavi::cardvision::sizesUsable(sw, sh)) return OCR_NO_BUFFER;
    screenPixels = static_cast<long long>(sw) * sh;
    // Without a JPEG the array must cover the larger of the two areas. A 1000 x 800 page with a
    // 1280 x 720 screen needs 921600 elements, not 800000.
    if (jpeg == nullptr && (have < page || have < screenPixels)) return OCR_NO_BUFFER;
    PinnedBytes j(env, jpeg);
    PinnedInts px(env, pixels);
    // An unpinned j is a failure only if a JPEG was given. For raw pixels the call below gets a
    // null pointer and the length -1.
    if (!px || (jpeg != nullptr && !j)) return OCR_NO_BUFFER;
    const jint r = Ostrel_imgLibJNI_JpgImg32CdImage(reinterpret_cast<unsigned char *>(j.get()),
                                                    px.get(), lengthOf(env, jpeg), p.data());
    // No result entries are expected from this step, so element 30 goes back as the call left it.
    p.writeBack(false);
    return r;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_SetInit(JNIEnv *env, jclass, jint storage,
                                                              jstring directory) {
    // A null directory keeps the paths from an earlier call. Otherwise both paths are set before
    // Ostrel_SetInit runs.
    if (directory != nullptr) {
        // At most 510 characters are taken because two zero bytes follow them. The last index
        // written is then 511, so External_OCRPath must hold at least 512 bytes.
        const jsize n = std::min<jsize>(env->GetStringLength(directory), 510);
        std::vector<jchar> units(static_cast<size_t>(n) + 1, 0);
        env->GetStringRegion(directory, 0, n, units.data());
        // Only the low byte of each unit is kept, which leaves ASCII paths unchanged.
        for (jsize i = 0; i < n; ++i) External_OCRPath[i] = static_cast<char>(units[i] & 0xFF);
        External_OCRPath[n] = 0;
        External_OCRPath[n + 1] = 0;
        std::snprintf(OcrDataPath1, sizeof OcrDataPath1, "%s/OrVanta/OcrData/", External_OCRPath);
    }
    return Ostrel_SetInit(storage);
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_SetClose(JNIEnv *, jclass, jint level) {
    return Ostrel_SetClose(level);
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_SetCJKOCR(JNIEnv *, jclass, jint option) {
    return Ostrel_SetCJKOCR(option);
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_SetMsgData(JNIEnv *env, jclass, jint a,
                                                                 jint b, jint c, jint d,
                                                                 jstring text) {
    JNI_parms[0] = a;
    JNI_parms[1] = b;
    JNI_parms[2] = c;
    JNI_parms[3] = d;
    // Cleared first, so a null text or a failed fetch of its characters leaves an empty message
    // and not the previous one.
    SetMsgbuf[0] = 0;
    if (text != nullptr) {
        const char *s = env->GetStringUTFChars(text, nullptr);
        if (s != nullptr) {
            // The text is cut to leave one byte for the 0. The limit counts bytes of modified
            // UTF-8, so non-ASCII text reaches it with fewer characters.
            const size_t n = strnlen(s, sizeof SetMsgbuf - 1);
            std::memcpy(SetMsgbuf, s, n);
            SetMsgbuf[n] = 0;
            env->ReleaseStringUTFChars(text, s);
        }
    }
    return OCR_OK;
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_MallocCheck(JNIEnv *, jclass, jint size) {
    // A negative size would turn into a huge size_t in the cast below.
    if (size < 0) return OCR_FAILED;
    void *p = tavi::cardvision::heapAlloc(static_cast<size_t>(size));
    if (p == nullptr) return OCR_FAILED;
    // The block is only a probe and is given back at once, so OCR_OK reserves nothing for later
    // calls. Freeing it this way requires heapAlloc to return memory that std::free accepts.
    std::free(p);
    return OCR_OK;
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_cdYuvImageProcess(
    JNIEnv *env, jclass, jintArray argbOut, jbyteArray nv21, jintArray params, jintArray status) {
    ParamsCopy p(env, params);
    StatusCopy s(env, status, kMinStatus);
    long long pixels = 0;
    if (!p.ok() || !s.ok() || !frameSizes(p.data(), &pixels)) return OCR_NO_BUFFER;
    // The required length follows from the sizes in the copied params, so frameSizes must have
    // accepted them first. A null nv21 counts as -1 and is refused here too.
    if (lengthOf(env, nv21) < tavi::cardvision::nv21Bytes(p.data()[0], p.data()[1]))
        return OCR_NO_BUFFER;
    // The ARGB output is optional: null is passed on as a null pointer, while an array that is
    // given must hold one int per pixel.
    if (argbOut != nullptr && lengthOf(env, argbOut) < pixels) return OCR_NO_BUFFER;
    PinnedBytes frame(env, nv21);
    PinnedInts argb(env, argbOut);
    if (!frame || (argbOut != nullptr && !argb)) return OCR_NO_BUFFER;
    const jint r = Ostrel_imgLibJNI_cdYuvImageProcess(
        argb.get(), reinterpret_cast<const unsigned char *>(frame.get()), p.data(), s.data());
    // Both copies go back whatever the call returned, so Java also sees the state left by a call
    // that did not succeed.
    p.writeBack(true);
    s.writeBack();
    return r;
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_SetJpg2CdImage(JNIEnv *env, jclass,
                                                                     jbyteArray jpeg,
                                                                     jintArray pixels,
                                                                     jintArray params) {
    return stillPageSetUp(env, jpeg, pixels, params);
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_SetrRw2BitMap(JNIEnv *env, jclass,
                                                                    jintArray pixels,
                                                                    jintArray params) {
    // The null jpeg selects the raw-pixel branch, where pixels is the input page.
    return stillPageSetUp(env, nullptr, pixels, params);
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_CdImage2DocuArea(JNIEnv *env, jclass,
                                                                       jintArray params) {
    ParamsCopy p(env, params);
    if (!p.ok()) return OCR_NO_BUFFER;
    const jint r = Ostrel_imgLibJNI_CdImage2DocuArea(p.data());
    p.writeBack(true);
    return r;
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_cdDocuRcgnProcess(JNIEnv *env, jclass,
                                                                        jintArray params) {
    ParamsCopy p(env, params);
    // Missing or short params give OCR_FAILED here, whereas CdImage2DocuArea answers the same case
    // with OCR_NO_BUFFER.
    if (!p.ok()) return OCR_FAILED;
    const jint r = Ostrel_imgLibJNI_cdDocuRcgnProcess(p.data());
    p.writeBack(true);
    return r;
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_cdFocusImageProcess(JNIEnv *env, jclass,
                                                                          jbyteArray image, jint a,
                                                                          jint b) {
    PinnedBytes im(env, image);
    Ostrel_FocusImageProcessing(reinterpret_cast<unsigned char *>(im.get()), a, b);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_GetNeedFocus(JNIEnv *env, jclass, jint count,
                                                                   jint mode, jint n,
                                                                   jintArray status) {
    StatusCopy s(env, status, kNeedFocusStatus);
    // A null or short status array gives 0, which the caller cannot tell from a 0 returned by the
    // query itself.
    if (!s.ok()) return 0;
    const jint r = Ostrel_GetNeedFocus(count, mode, n, s.data());
    s.writeBack();
    return r;
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_TransC2StrBuffers(JNIEnv *env, jclass,
                                                                        jbyteArray lineBuf,
                                                                        jintArray lineLens,
                                                                        jbyteArray docBuf,
                                                                        jintArray docLens) {
    // Hands the current line, three words and the document lines to Java as UTF-16 bytes in fixed
    // slots, with byte lengths in the two int arrays. All four arrays are required, but docBuf may
    // be of any length: lines without room are dropped.
    const jsize lineBytes = lengthOf(env, lineBuf), docBytes = lengthOf(env, docBuf);
    if (lineBytes < kLineBufBytes || lengthOf(env, lineLens) < kLineLens || docBytes < 0 ||
        lengthOf(env, docLens) < kDocLens)
        return OCR_NO_BUFFER;
    PinnedBytes line(env, lineBuf), doc(env, docBuf);
    PinnedInts lineLen(env, lineLens), docLen(env, docLens);
    if (!line || !lineLen || !doc || !docLen) return OCR_NO_BUFFER;
    unsigned char *lb = reinterpret_cast<unsigned char *>(line.get());
    // The whole array is cleared, not just the used slots, so no text of an earlier call remains
    // behind a shorter one.
    std::memset(lb, 0, static_cast<size_t>(lineBytes));
    lineLen.get()[0] = byteLength(TransLineStr, kLineStrUnits);
    std::memcpy(lb, TransLineStr, static_cast<size_t>(lineLen.get()[0]));
    // Word i goes to slot i + 1 because slot 0 holds the line. For i = 2 the text starts at byte
    // 1536 and its length is in lineLens[3].
    for (int i = 0; i < 3; ++i) {
        const uint16_t *w = TransWord + i * kLineStrUnits;
        lineLen.get()[i + 1] = byteLength(w, kLineStrUnits);
        std::memcpy(lb + kDocSlot * (i + 1), w, static_cast<size_t>(lineLen.get()[i + 1]));
    }
    unsigned char *db = reinterpret_cast<unsigned char *>(doc.get());
    std::memset(db, 0, static_cast<size_t>(docBytes));
    const int lines = std::clamp(DocuLnNum, 0, kDocuLines);
    // With no document lines, docLens keeps what the caller had in it; only docBuf has been
    // cleared.
    if (lines > 0) {
        for (int i = 0; i < kDocLens; ++i) {
            const bool fits = i < lines && (i + 1) * kDocSlot <= docBytes;
            docLen.get()[i] = fits ? byteLength(DocuLnStr[i], kDocuLineUnits) : 0;
            if (fits)
                std::memcpy(db + kDocSlot * i, DocuLnStr[i], static_cast<size_t>(docLen.get()[i]));
        }
    }
    // Marks the line as handed over: until a new one is stored, the next call reports length 0 for
    // it. The words and document lines are not reset.
    TransLineStr[0] = 0;
    // This is the stored count, not the number copied, so it can be larger than the number of
    // lines that found room in docBuf.
    return DocuLnNum;
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_GetPhraseInfo(
    JNIEnv *env, jclass, jbyteArray texts, jintArray textLens, jbyteArray words, jintArray wordLens,
    jintArray lefts, jintArray tops, jintArray widths, jintArray heights) {
    const int n = std::clamp(PhraseNum, 0, kPhraseMax);
    if (n == 0) return 0;
    // Only the phrases that every array can hold are copied.
    int fit = n;
    // A null array has length -1, which is raised to 0, so one missing array makes the whole call
    // return 0 with nothing written.
    for (jarray a :
         {static_cast<jarray>(textLens), static_cast<jarray>(wordLens), static_cast<jarray>(lefts),
          static_cast<jarray>(tops), static_cast<jarray>(widths), static_cast<jarray>(heights)})
        fit = std::min<int>(fit, std::max<jsize>(lengthOf(env, a), 0));
    // Whole slots only: 1000 bytes hold 1000 / 128 = 7 phrases.
    fit = std::min<int>(fit, std::max<jsize>(lengthOf(env, texts), 0) / kPhraseSlot);
    fit = std::min<int>(fit, std::max<jsize>(lengthOf(env, words), 0) / kPhraseSlot);
    if (fit <= 0) return 0;
    std::vector<jint> tl(fit), wl(fit), l(fit), t(fit), w(fit), h(fit);
    // Zero-filled, so the bytes behind each text are 0 when the slots are copied out.
    std::vector<jbyte> tb(static_cast<size_t>(fit) * kPhraseSlot), wb(tb.size());
    for (int i = 0; i < fit; ++i) {
        const CdRect &r = PhraseArea[i];
        l[i] = r.left;
        t[i] = r.top;
        // Right and bottom are inclusive, hence the + 1: left 10 and right 19 give a width of 10.
        w[i] = r.right - r.left + 1;
        h[i] = r.bottom - r.top + 1;
        // A text that fills all 64 units measures 128 bytes and is cut to 126, which keeps a
        // terminating 0 in the slot.
        tl[i] = std::min(byteLength(PhraseIstr[i], 64), kPhraseSlot - 2);
        wl[i] = std::min(byteLength(PhraseWstr[i], 64), kPhraseSlot - 2);
        std::memcpy(&tb[static_cast<size_t>(i) * kPhraseSlot], PhraseIstr[i],
                    static_cast<size_t>(tl[i]));
        std::memcpy(&wb[static_cast<size_t>(i) * kPhraseSlot], PhraseWstr[i],
                    static_cast<size_t>(wl[i]));
    }
    // fit was derived from the lengths of all eight arrays, so none of these stores runs past the
    // end of its array.
    env->SetByteArrayRegion(texts, 0, static_cast<jsize>(tb.size()), tb.data());
    env->SetByteArrayRegion(words, 0, static_cast<jsize>(wb.size()), wb.data());
    env->SetIntArrayRegion(textLens, 0, fit, tl.data());
    env->SetIntArrayRegion(wordLens, 0, fit, wl.data());
    env->SetIntArrayRegion(lefts, 0, fit, l.data());
    env->SetIntArrayRegion(tops, 0, fit, t.data());
    env->SetIntArrayRegion(widths, 0, fit, w.data());
    env->SetIntArrayRegion(heights, 0, fit, h.data());
    return fit;
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_getWordsValue(JNIEnv *env, jclass,
                                                                    jstring text, jint) {
    std::vector<uint16_t> units;
    if (!keyUnits(env, text, kWordsUnits, units)) return 0;
    // The two units that keyUnits appends are not part of the text and are taken off the count.
    return Ostrel_getWordsValue(units.data(), static_cast<int>(units.size()) - 2);
}

JNIEXPORT jstring JNICALL Java_com_pelican_jni_imgLibJNI_GetDictString(JNIEnv *env, jclass,
                                                                       jstring word, jint dictIndex,
                                                                       jint) {
    std::vector<uint16_t> key;
    if (!keyUnits(env, word, kKeyUnits, key)) return nullptr;
    int length = 0;
    const uint16_t *entry = findidx_cDict(key.data(), &length, dictIndex);
    if (entry == nullptr || length <= 0) return nullptr;
    return newString(env, entry, std::min(length, 250));
}

JNIEXPORT jstring JNICALL Java_com_pelican_jni_imgLibJNI_JpnHanja2Hira(JNIEnv *env, jclass,
                                                                       jstring phrase,
                                                                       jintArray span) {
    std::vector<uint16_t> key;
    if (lengthOf(env, span) < 2 || !keyUnits(env, phrase, kKeyUnits, key)) return nullptr;
    int length = 0;
    const uint16_t *entry = findHira_jpnDict(key.data(), &length, 1);
    // The second lookup, with 0 as last argument, runs only if the first found no entry or an
    // empty one.
    if (entry == nullptr || length == 0) entry = findHira_jpnDict(key.data(), &length, 0);
    if (entry == nullptr || length <= 0) return nullptr;
    // The entry has a first part of length units, one unit that is skipped untested, and a second
    // part up to a line feed, a 0 or unit 200. With a first part of 2 and a second of 4 units the
    // scan starts at 3 and stops at 7; span gets {2, 7} and the string has all 7 units.
    int end = length + 1;
    if (end <= 199) {
        while (end < 200 && entry[end] != Delimiter && entry[end] != 0) ++end;
    }
    const jint out[2] = {length, end};
    env->SetIntArrayRegion(span, 0, 2, out);
    return newString(env, entry, end);
}

JNIEXPORT jstring JNICALL Java_com_pelican_jni_imgLibJNI_ByteCopyToString(JNIEnv *env, jclass,
                                                                          jbyteArray buf,
                                                                          jint offset,
                                                                          jint byteLength) {
    // An odd last byte is ignored: 7 bytes give 3 units. Lengths below 2, negative ones included,
    // ask for an empty string before buf is looked at.
    const int count = byteLength / 2;
    if (count < 1) return env->NewString(nullptr, 0);
    const jsize have = lengthOf(env, buf);
    // The sum is done in 64 bits so that a large offset cannot wrap around. A null buf has length
    // -1 and fails here as well.
    if (offset < 0 || static_cast<long long>(offset) + 2LL * count > have) return nullptr;
    std::vector<jbyte> bytes(static_cast<size_t>(count) * 2);
    env->GetByteArrayRegion(buf, offset, static_cast<jsize>(bytes.size()), bytes.data());
    std::vector<uint16_t> units;
    units.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Low byte first: 0x41, 0x30 gives 0x3041. The casts to uint8_t keep a negative jbyte from
        // spreading its sign into the upper bits.
        const uint16_t u = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                                 static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
        // Backslashes are left out, so the string can be shorter than count.
        if (u != 0x005C) units.push_back(u);
    }
    return newString(env, units.data(), static_cast<int>(units.size()));
}

JNIEXPORT jint JNICALL Java_com_pelican_jni_imgLibJNI_ByteCopyToBuffer(JNIEnv *env, jclass,
                                                                       jbyteArray src, jint offset,
                                                                       jint value, jbyteArray dst,
                                                                       jint maxUnits) {
    const jsize srcLen = lengthOf(env, src), dstLen = lengthOf(env, dst);
    if (srcLen < 0 || dstLen < 0 || offset < 0 || offset >= srcLen || maxUnits < 0)
        return OCR_NO_BUFFER;
    // The string at src + offset, terminated within src; maxUnits counts units and stops at dst.
    const int size = static_cast<int>(std::min<long long>(2LL * maxUnits, dstLen));
    // The extra zero unit ends the text even if src has no terminator. An odd last byte is not
    // read: with 7 bytes left, 6 are copied into a buffer of 4 units.
    std::vector<uint16_t> text(static_cast<size_t>(srcLen - offset) / 2 + 1, 0);
    env->GetByteArrayRegion(src, offset, static_cast<jsize>((srcLen - offset) / 2 * 2),
                            reinterpret_cast<jbyte *>(text.data()));
    std::vector<uint16_t> out(static_cast<size_t>(size) / 2 + 1, 0);
    UniStrCopy(out.data(), text.data(), size);
    PinnedBytes s(env, src), d(env, dst);
    if (!s || !d) return OCR_NO_BUFFER;
    // Below 2 bytes not even a terminator fits, so dst is left alone, yet the call still returns
    // value.
    if (size >= 2) {
        // The 2 bytes added are for the terminating 0, which is dropped if the text already fills
        // size. Bytes of dst behind the copied part keep their old content.
        const int len = std::min(GetUnitStrlen(out.data()) + 2, size);
        std::memcpy(d.get(), out.data(), static_cast<size_t>(len));
    }
    // Success is reported by giving the caller's own value back; it plays no part in the copy.
    return value;
}

}  // extern "C"
