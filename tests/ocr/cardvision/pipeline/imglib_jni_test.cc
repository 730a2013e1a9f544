// The shipped libcardvision through a real JVM, called the way the reader application calls it:
// the session with its OCR data directory, the preview road on NV21 frames of a drawn card up to
// the line fetched with TransC2StrBuffers, the still-page road to its end status on an English and
// on Korean cards (with the Korean option; the lines are checked in KS code with the library's own
// conversion and tolerant search), the text natives, and one table of short or hostile arrays for
// every native. The host fails any test during which -Xcheck:jni printed a warning.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ocr/cardvision/pipeline/ocr_engine.h"
#include "tests/ocr/cardvision/pipeline/card_frames.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/support/jvm_host.h"

namespace {

namespace cv = tavi::test::cv;
using tavi::test::env;

// The slash-separated form is what JNI's class lookup takes. Natives are static methods of this
// class, so the call helpers need a method name and signature but no object.
constexpr const char *kClass = "com/pelican/jni/imgLibJNI";
constexpr int kParams = cv::kParamsLen;
constexpr int kFrameW = cv::kFrameW, kFrameH = cv::kFrameH;
constexpr const char *kLine = cv::kFrameLine;
// The language option whose engine code (66) the stand-in reads with its Korean model.
constexpr int kKoreanOption = 5;

// Local references of one test, dropped with it.
class Refs {
  public:
    // JNI frees local references by itself only when control returns to Java, so arrays made by a
    // test would otherwise pile up in the thread's reference table across tests.
    ~Refs() {
        for (jobject o : refs_) env()->DeleteLocalRef(o);
    }
    // Lets a JNI creation call be wrapped directly: a null result is passed on without being
    // recorded, so the destructor has only real references to delete.
    template <typename T>
    T keep(T o) {
        if (o != nullptr) refs_.push_back(o);
        return o;
    }
    // The Java array is a copy of the vector. What a native writes to it shows up only through
    // readInts, and later changes to the vector do not reach it.
    jintArray ints(const std::vector<int> &v) {
        jintArray a = keep(env()->NewIntArray(static_cast<jsize>(v.size())));
        env()->SetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
        return a;
    }
    jbyteArray bytes(const std::vector<uint8_t> &v) {
        jbyteArray a = keep(env()->NewByteArray(static_cast<jsize>(v.size())));
        env()->SetByteArrayRegion(a, 0, static_cast<jsize>(v.size()),
                                  reinterpret_cast<const jbyte *>(v.data()));
        return a;
    }
    // The length is passed explicitly and counts UTF-16 units, so no terminator is needed and an
    // empty string is valid.
    jstring string(const std::u16string &s) {
        return keep(env()->NewString(reinterpret_cast<const jchar *>(s.data()),
                                     static_cast<jsize>(s.size())));
    }

  private:
    std::vector<jobject> refs_;
};

// A snapshot of the array at this moment; tests call it again after each native call whose output
// they check.
std::vector<int> readInts(jintArray a) {
    std::vector<int> v(static_cast<size_t>(env()->GetArrayLength(a)));
    env()->GetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
    return v;
}
std::vector<uint8_t> readBytes(jbyteArray a) {
    std::vector<uint8_t> v(static_cast<size_t>(env()->GetArrayLength(a)));
    env()->GetByteArrayRegion(a, 0, static_cast<jsize>(v.size()),
                              reinterpret_cast<jbyte *>(v.data()));
    return v;
}
// For comparing in expectations: a null string becomes readable text instead of a crash, and a
// unit from 0x80 up becomes '?', so it cannot pass for an ASCII letter.
std::string narrow(jstring s) {
    if (s == nullptr) return "<null>";
    std::string out;
    const jsize n = env()->GetStringLength(s);
    std::vector<jchar> u(static_cast<size_t>(n));
    env()->GetStringRegion(s, 0, n, u.data());
    for (jchar c : u) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}
// The UTF-16LE text at the start of a byte buffer, as ASCII.
std::string narrowBytes(const std::vector<uint8_t> &b, size_t at, int bytes) {
    std::string out;
    // The length is in bytes, two per character, and the low byte is kept. An odd last byte is
    // dropped: a length of 5 reads offsets 0 and 2 only. A length of zero or less gives an empty
    // string.
    for (int i = 0; i + 1 < bytes; i += 2) out.push_back(static_cast<char>(b[at + i]));
    return out;
}

// An operation of the shipped library itself, looked up in the file the JVM loaded.
template <typename F>
F shipped(const char *name) {
    // RTLD_NOLOAD yields a handle only when the library is already in the process. The function
    // found therefore shares its state with the copy the natives run in, such as the session and
    // its loaded model.
    void *lib = dlopen(LIB_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr) << "the library is loaded";
    void *sym = lib ? dlsym(lib, name) : nullptr;
    EXPECT_NE(sym, nullptr) << name;
    // Drops just the reference this dlopen added. The JVM still holds the library, so the returned
    // pointer stays usable.
    if (lib) dlclose(lib);
    return reinterpret_cast<F>(sym);
}

// A UTF-16 text in KS code, 0-terminated: ASCII as it is, every other unit converted by the
// library's esUniToKsCode (A1 DD for one it cannot convert).
std::string toKs(const std::u16string &text) {
    // Looked up once, at the first call, which must come after SetUpTestSuite has loaded the
    // library.
    static const auto conv = shipped<int (*)(const uint16_t *, unsigned char *)>("esUniToKsCode");
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Copied because the conversion takes a pointer to uint16_t, which is a different type
        // from char16_t. It writes two bytes and no terminator: U+AC00 becomes B0 A1.
        const uint16_t unit = c;
        unsigned char ks[2] = {0, 0};
        conv(&unit, ks);
        out.push_back(static_cast<char>(ks[0]));
        out.push_back(static_cast<char>(ks[1]));
    }
    return out;
}

// UTF-8 to UTF-16 for the drawn texts (all in the basic plane).
std::u16string utf16(const std::string &s) {
    // The cast keeps 16 bits, so a code point above U+FFFF would be cut to a different character;
    // no surrogate pairs are formed.
    std::u16string out;
    for (char32_t c : cv::codePoints(s)) out.push_back(static_cast<char16_t>(c));
    return out;
}

std::vector<uint8_t> cardFrame() { return cv::toNv21(cv::frameCard().toColour(32)); }

class ImgLibJni : public ::testing::Test {
  protected:
    // Runs once, before the first test. Loading comes first because both the natives and the
    // lookups in shipped() depend on the library being in the process.
    static void SetUpTestSuite() {
        tavi::test::loadNative(LIB_PATH);
        cls_ = tavi::test::findClass(kClass);
    }
    void SetUp() override {
        // The OCR data directory below the test's own directory, with the English and Korean
        // models.
        dir_ = std::filesystem::current_path().string();
        const std::filesystem::path data = std::filesystem::path(dir_) / "OrVanta" / "OcrData";
        std::filesystem::create_directories(data);
        // The tests share one working directory, so the link may be there from an earlier test or
        // run, and create_symlink throws when its target name already exists.
        if (!std::filesystem::exists(data / "eng.traineddata"))
            std::filesystem::create_symlink(KELOCR_ENG_MODEL, data / "eng.traineddata");
        if (!std::filesystem::exists(data / "kor.traineddata"))
            std::filesystem::create_symlink(KELOCR_KOR_MODEL, data / "kor.traineddata");
    }
    // The session lives in the library and not in the fixture, so it is closed after each test,
    // failed ones included. The result is not checked because a test may have closed the session
    // itself.
    void TearDown() override { callInt("SetClose", "(I)I", 10); }
    template <typename... A>
    static jint callInt(const char *name, const char *sig, A... args) {
        jmethodID m = env()->GetStaticMethodID(cls_, name, sig);
        EXPECT_NE(m, nullptr) << name;
        const jint r = env()->CallStaticIntMethod(cls_, m, args...);
        EXPECT_FALSE(env()->ExceptionCheck()) << name;
        // Most JNI functions must not be called while an exception is pending, so it is cleared
        // after being reported; otherwise the next call would fail for the wrong reason and draw a
        // JNI warning.
        env()->ExceptionClear();
        return r;
    }
    // Same steps as callInt. A null result is not treated as a failure here, since a native may
    // refuse its input that way; the caller decides.
    template <typename... A>
    static jstring callString(const char *name, const char *sig, A... args) {
        jmethodID m = env()->GetStaticMethodID(cls_, name, sig);
        EXPECT_NE(m, nullptr) << name;
        auto r = static_cast<jstring>(env()->CallStaticObjectMethod(cls_, m, args...));
        EXPECT_FALSE(env()->ExceptionCheck()) << name;
        env()->ExceptionClear();
        return r;
    }
    // SetInit must come first, because it names the directory below which SetCJKOCR looks for the
    // model. The two report success differently: 0 from SetInit, 1 from SetCJKOCR. The path is
    // widened byte by byte, which is right for ASCII only. A failed ASSERT leaves this helper, not
    // the calling test.
    void startSession(Refs &r) {
        ASSERT_EQ(callInt("SetInit", "(ILjava/lang/String;)I", 1,
                          r.string(std::u16string(dir_.begin(), dir_.end()))),
                  0)
            << "no font image";
        ASSERT_EQ(callInt("SetCJKOCR", "(I)I", 7), 1);
    }
    // The same session with the Korean option, whose engine code the stand-in reads with the
    // Korean model.
    void startKoreanSession(Refs &r) {
        ASSERT_EQ(callInt("SetInit", "(ILjava/lang/String;)I", 1,
                          r.string(std::u16string(dir_.begin(), dir_.end()))),
                  0);
        ASSERT_EQ(callInt("SetCJKOCR", "(I)I", kKoreanOption), 1);
    }
    std::vector<std::u16string> readStillPage(Refs &r, const cv::Picture &page);
    static inline jclass cls_ = nullptr;
    std::string dir_;
};

// Parameters in order: ARGB output (may be null), NV21 frame, parameters, status.
constexpr const char *kYuvSig = "([I[B[I[I)I";
// Parameters in order: line buffer, its lengths, document buffer, its lengths. Both kinds of
// length are in bytes of UTF-16LE text.
constexpr const char *kTransSig = "([B[I[B[I)I";

TEST_F(ImgLibJni, SessionFindsTheModelBelowItsDirectory) {
    Refs r;
    startSession(r);
    EXPECT_EQ(callInt("SetClose", "(I)I", 10), 1);
    const std::u16string empty = u"/nonexistent-dir";
    // A directory that does not exist is still accepted here; its lack of a model shows only in
    // the next call, which returns 0 instead of 1.
    EXPECT_EQ(callInt("SetInit", "(ILjava/lang/String;)I", 1, r.string(empty)), 0);
    EXPECT_EQ(callInt("SetCJKOCR", "(I)I", 7), 0) << "no model there";
}

TEST_F(ImgLibJni, PreviewRoadReadsTheCentreLine) {
    Refs r;
    startSession(r);
    const jbyteArray frame = r.bytes(cardFrame());
    const jintArray params = r.ints(cv::frameParams());
    const jintArray status = r.ints(std::vector<int>(40, 0));
    const jintArray argb = r.ints(std::vector<int>(kFrameW * kFrameH, 0));
    // The frame is processed twice with the same params array, which carries the state from call
    // to call: entry 17 reads 2 after the first call and 3 after the second.
    EXPECT_EQ(callInt("cdYuvImageProcess", kYuvSig, argb, frame, params, status), 0);
    EXPECT_EQ(readInts(params)[17], 2);
    // The pixel at row 10, column 10. The array was created with zeros, so any other value means
    // the picture was written out.
    EXPECT_NE(readInts(argb)[kFrameW * 10 + 10], 0);
    // The ARGB output is optional: with null the frame is still processed and the state still
    // advances.
    EXPECT_EQ(callInt("cdYuvImageProcess", kYuvSig, nullptr, frame, params, status), 0);
    EXPECT_EQ(readInts(params)[17], 3);
    EXPECT_GT(readInts(status)[10], 0) << "the focus value";
    // 2048 bytes is the smallest line buffer accepted; 2047 is refused in
    // ShortAndHostileArraysAreRefused. The AB filling keeps untouched bytes from looking like text
    // or a terminator.
    const jbyteArray line = r.bytes(std::vector<uint8_t>(2048, 0xAB));
    const jintArray lineLens = r.ints(std::vector<int>(4, -1));
    // One row of 512 bytes will do because this road produces no document lines. The lengths array
    // still needs its 300 entries, as 299 are refused.
    const jbyteArray doc = r.bytes(std::vector<uint8_t>(512, 0xAB));
    const jintArray docLens = r.ints(std::vector<int>(300, -1));
    EXPECT_EQ(callInt("TransC2StrBuffers", kTransSig, line, lineLens, doc, docLens), 0);
    const std::vector<int> lens = readInts(lineLens);
    EXPECT_EQ(narrowBytes(readBytes(line), 0, lens[0]), kLine);
    EXPECT_EQ(readInts(docLens)[0], -1) << "without document lines docLens is left alone";
    // Fetching takes the line out of the library, so a caller has to keep the text from its first
    // call.
    EXPECT_EQ(callInt("TransC2StrBuffers", kTransSig, line, lineLens, doc, docLens), 0);
    EXPECT_EQ(readInts(lineLens)[0], 0) << "a second call returns an empty line";
}

TEST_F(ImgLibJni, CaptureCountsOnlyTheEntriesThatFit) {
    Refs r;
    startSession(r);
    const jbyteArray frame = r.bytes(cardFrame());
    // The same capture with the full parameter array and with one of 51 entries. The number of
    // boxes reported in entry 30 must follow the room in the array, so that a reader of the boxes
    // never runs past its end.
    for (const size_t len : {size_t{kParams}, size_t{51}}) {
        SCOPED_TRACE(len);
        std::vector<int> p = cv::frameParams();
        p.resize(len);
        p[10] = 0;
        p[20] = 1;
        // New arrays for each length, because the natives write their state into params: a reused
        // array would start the second round at the 3 the first one ended with, not at 1.
        const jintArray params = r.ints(p);
        const jintArray status = r.ints(std::vector<int>(40, 0));
        callInt("cdYuvImageProcess", kYuvSig, nullptr, frame, params, status);
        // One frame does not finish the capture. Entry 20 starts at 1 and is expected to be 3 only
        // after this second call on the same array.
        callInt("cdYuvImageProcess", kYuvSig, nullptr, frame, params, status);
        const std::vector<int> out = readInts(params);
        ASSERT_EQ(out[20], 3);
        if (len == kParams) {
            EXPECT_GT(out[30], 2) << "the card has more boxes than a short array holds";
        } else {
            EXPECT_EQ(out[30], 2);
        }
        // Ends the round with 5, where TearDown passes 10. The next length runs without another
        // startSession, so this close must leave the library able to capture again.
        callInt("SetClose", "(I)I", 5);
    }
}

// Reads a drawn page on the still-page road to its end status; the document lines in UTF-16.
std::vector<std::u16string> ImgLibJni::readStillPage(Refs &r, const cv::Picture &page) {
    const int w = page.width, h = page.height;
    const cv::Image colour = page.toColour(32);
    // Copied row by row because rows of the drawn image start bpl bytes apart, which may be more
    // than width times 4, while the native expects the pixels without gaps.
    std::vector<int> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::memcpy(&px[static_cast<size_t>(y) * w],
                    &colour.data[static_cast<size_t>(y) * colour.bpl], static_cast<size_t>(w) * 4);
    // The rectangle's right and bottom are inclusive: a 1000 x 600 page gives 999 and 599.
    std::vector<int> p = cv::callParams(w, h, w, h, {0, 0, w - 1, h - 1});
    p[10] = 0;
    const jintArray pixels = r.ints(px), params = r.ints(p);
    // The order is fixed: the pixels are handed over, the page is prepared from them, and then the
    // recognition is stepped, with the same params array going through the three natives.
    EXPECT_EQ(callInt("SetrRw2BitMap", "([I[I)I", pixels, params), 1);
    EXPECT_EQ(callInt("CdImage2DocuArea", "([I)I", params), 1);
    // Each call does one step and leaves its progress in entry 20, which is why params is read
    // back every round. The bound of 30 turns a recognition that never reaches 190 into a failure
    // instead of a hang.
    for (int step = 0; step < 30 && readInts(params)[20] != 190; ++step)
        EXPECT_EQ(callInt("cdDocuRcgnProcess", "([I)I", params), 1);
    EXPECT_EQ(readInts(params)[20], 190);
    const jbyteArray line = r.bytes(std::vector<uint8_t>(2048, 0));
    const jintArray lineLens = r.ints(std::vector<int>(4, 0));
    // One row of 512 bytes for each of the 300 possible lines, 153600 bytes in all, matching the
    // 300 lengths below.
    const jbyteArray doc = r.bytes(std::vector<uint8_t>(512 * 300, 0));
    const jintArray docLens = r.ints(std::vector<int>(300, 0));
    const int n = callInt("TransC2StrBuffers", kTransSig, line, lineLens, doc, docLens);
    const std::vector<uint8_t> d = readBytes(doc);
    const std::vector<int> dl = readInts(docLens);
    std::vector<std::u16string> lines;
    // A negative result, which is how the native refuses its arrays, skips the loop and gives no
    // lines.
    for (int i = 0; i < n && i < 300; ++i) {
        std::u16string s;
        const size_t at = static_cast<size_t>(512) * i;
        for (int k = 0; k + 1 < dl[i] && k + 1 < 512; k += 2)
            s.push_back(static_cast<char16_t>(d[at + k] | d[at + k + 1] << 8));
        lines.push_back(s);
    }
    return lines;
}

TEST_F(ImgLibJni, StillPageRoadReadsTheCard) {
    Refs r;
    startSession(r);
    const std::vector<std::u16string> lines = readStillPage(r, cv::drawCard(1000, 600));
    ASSERT_GT(lines.size(), 3u);
    // The three texts must match exactly, character for character, but two of them are enough, so
    // a single misread line does not fail the test.
    int found = 0;
    for (const std::u16string &l : lines)
        found += l == u"Senior Field Engineer" || l == u"Tel +44 20 7946 0321" ||
                 l == u"www.northgate-instr.example";
    EXPECT_GE(found, 2);
    const std::vector<int> px(16, 0);
    std::vector<int> p = cv::callParams(4, 4, 4, 4, {0, 0, 3, 3});
    const jintArray pixels = r.ints(px), params = r.ints(p);
    // Only the start and end markers of a JPEG, with no picture between them. Sizes and pixel
    // array agree at 4 x 4, which leaves the JPEG itself as the reason for the 0.
    const jbyteArray jpeg = r.bytes({0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_EQ(callInt("SetJpg2CdImage", "([B[I[I)I", jpeg, pixels, params), 0);
    // After the failed load there is no page to prepare, although one was read earlier in the same
    // session.
    EXPECT_EQ(callInt("CdImage2DocuArea", "([I)I", params), -1);
}

// The Korean card on the still-page road with the Korean option: the drawn name is found, with
// the library's tolerant search, in the KS form of a recognised line, on the clean card and on a
// blurred one.
TEST_F(ImgLibJni, KoreanCardOnTheStillPageRoad) {
    Refs r;
    startKoreanSession(r);
    // Returns a pointer into its first argument, or null when nothing matches.
    const auto search = shipped<const char *(*)(const char *, const char *)>("EXP_strstr");
    const std::string name = "김서연";
    const std::string ksName = toKs(utf16(name));
    // Three syllables of two KS bytes each. A shorter pattern would make the tolerant search below
    // easier to satisfy.
    ASSERT_EQ(ksName.size(), 6u);
    const cv::Picture card = cv::drawKoreanCard(1000, 600, name);
    for (const cv::Picture &page : {card, cv::gaussianBlur(card, 1.2)}) {
        const std::vector<std::u16string> lines = readStillPage(r, page);
        ASSERT_FALSE(lines.empty());
        bool named = false, english = false;
        for (const std::u16string &l : lines) {
            // The converted line is a temporary that lives to the end of this statement, so the
            // returned pointer may be compared with null but not kept.
            named = named || search(toKs(l).c_str(), ksName.c_str()) != nullptr;
            english = english || l.find(u"0142") != std::u16string::npos;
        }
        EXPECT_TRUE(named) << "the name in KS code";
        EXPECT_TRUE(english) << "the phone number of the same card";
    }
}

// The records of a recognised Hangul line carry script class 2, and the English ones class 1.
TEST_F(ImgLibJni, KoreanRecordsCarryTheirScriptClass) {
    Refs r;
    startKoreanSession(r);
    const auto recognise = shipped<int (*)(const CdImage *, RcgnChar *)>("AndroidKelvarOCR");
    cv::Picture line = cv::drawKoreanCard(1000, 600, "김서연");
    const cv::Box b = line.lines[2];  // the company, in Hangul
    // The box edges are inclusive, so the line is right - left + 1 wide, and 10 pixels of margin
    // on both sides make that + 21. An edge pair of 100 and 299 gives 220 columns.
    cv::Image crop(b.right - b.left + 21, b.bottom - b.top + 21, 255);
    for (int y = 0; y < crop.height; ++y)
        for (int x = 0; x < crop.width; ++x) {
            const int sx = b.left - 10 + x, sy = b.top - 10 + y;
            crop.at(x, y) = sx < line.width && sy < line.height ? line.at(sx, sy) : 236;
        }
    CdImage view = crop.view();
    // The call is given no capacity, so the array has to hold the largest number of records the
    // library defines.
    std::vector<RcgnChar> out(kRcgnCharMax);
    const int n = recognise(&view, out.data());
    ASSERT_GT(n, 4);
    int hangul = 0;
    for (int i = 0; i < n; ++i) {
        const RcgnChar &c = out[static_cast<size_t>(i)];
        // The Unicode block of precomposed Hangul syllables. Records that are neither Hangul nor
        // ASCII are not checked.
        if (c.code >= 0xAC00 && c.code <= 0xD7A3) {
            ++hangul;
            EXPECT_EQ(c.scriptClass, 2) << i;
            EXPECT_EQ(c.confidence, 20);
        } else if (c.code < 0x7F) {
            EXPECT_EQ(c.scriptClass, 1) << i;
        }
    }
    // Two of the eight may be misread; the test is about the class of the records, not the
    // accuracy of the reading.
    EXPECT_GE(hangul, 6) << "of the eight syllables drawn";
}

// The share of Korean lines found over a fixed set of cards (names and distortions by seed): each
// Hangul line drawn counts as found when its KS form is found, with the tolerant search, in a
// recognised line of its card. The share is printed and kept as a property of the test.
TEST_F(ImgLibJni, ShareOfKoreanLinesFound) {
    {
        // The references end with this block, but the session stays open in the library for the
        // cards below.
        Refs r;
        startKoreanSession(r);
    }
    const auto search = shipped<const char *(*)(const char *, const char *)>("EXP_strstr");
    static const char *kNames[] = {"김서연", "이준호", "박지민", "최유진", "정하늘", "강민수"};
    int drawn = 0, found = 0;
    for (unsigned seed = 0; seed < 6; ++seed) {
        cv::Picture card = cv::drawKoreanCard(1000, 600, kNames[seed]);
        // Seeds 0 and 3 stay clean, 1 and 4 are blurred, 2 and 5 get noise, so each kind of card
        // occurs twice. The noise takes the seed as well, which keeps the set the same from run to
        // run.
        if (seed % 3 == 1) card = cv::gaussianBlur(card, 1.0);
        if (seed % 3 == 2) card = cv::addNoise(card, 24, seed);
        std::vector<std::string> ks;
        Refs r;  // the arrays of one card at a time
        for (const std::u16string &l : readStillPage(r, card)) ks.push_back(toKs(l));
        for (const std::string &text : cv::koreanCardLines(kNames[seed])) {
            // Only the first byte is looked at: in UTF-8 a Hangul character starts at 0x80 or
            // above. An empty text reads as 0 here and is passed over too.
            if (static_cast<unsigned char>(text[0]) < 0x80) continue;
            ++drawn;
            // Blanks are taken out of the pattern only. EXP_strstr does not find a pattern with
            // blanks between its syllables, as korean_test.cc shows.
            std::string want;
            for (char16_t c : utf16(text)) {
                if (c != u' ') want += toKs(std::u16string(1, c));  // blanks are passed over
            }
            bool hit = false;
            // A drawn line counts once, however many recognised lines contain it, so found cannot
            // exceed drawn.
            for (const std::string &l : ks) hit = hit || search(l.c_str(), want.c_str()) != nullptr;
            found += hit;
        }
    }
    std::printf("Korean lines found: %d of %d\n", found, drawn);
    RecordProperty("korean_lines_found", std::to_string(found) + "/" + std::to_string(drawn));
    // Three quarters, without rounding: of 24 lines drawn at least 18 must be found.
    EXPECT_GE(found * 4, drawn * 3) << found << " of " << drawn;
}

TEST_F(ImgLibJni, TextNatives) {
    Refs r;
    // No session is started in this test: the text natives work without one. The 4 is the length
    // of the first word, apostrophe included, without the blank and the number after it.
    EXPECT_EQ(callInt("getWordsValue", "(Ljava/lang/String;I)I", r.string(u"it's 42"), 0), 4);
    EXPECT_EQ(callInt("getWordsValue", "(Ljava/lang/String;I)I", r.string(u"abc"), 0), 3);
    EXPECT_EQ(callInt("getWordsValue", "(Ljava/lang/String;I)I", r.string(u""), 0), 0);
    // Three UTF-16LE units in six bytes. The backslash is left out of the result, and a length of
    // 1 holds no whole unit and gives an empty string.
    const jbyteArray ab = r.bytes({'a', 0, '\\', 0, 'b', 0});
    EXPECT_EQ(narrow(callString("ByteCopyToString", "([BII)Ljava/lang/String;", ab, 0, 6)), "ab");
    EXPECT_EQ(narrow(callString("ByteCopyToString", "([BII)Ljava/lang/String;", ab, 0, 1)), "");
    EXPECT_EQ(narrow(callString("GetDictString", "(Ljava/lang/String;II)Ljava/lang/String;",
                                r.string(u"Walk,"), 0, 0)),
              "walk");
    // Starts at -1 so that a span left unwritten fails the checks below. The second entry must
    // equal the length of the returned reading in UTF-16 units.
    const jintArray span = r.ints({-1, -1});
    const jstring reading = callString("JpnHanja2Hira", "(Ljava/lang/String;[I)Ljava/lang/String;",
                                       r.string(u"10\u65e5"), span);
    ASSERT_NE(reading, nullptr);
    const std::vector<int> sp = readInts(span);
    EXPECT_GT(sp[0], 0);
    EXPECT_GT(sp[1], sp[0]);
    EXPECT_EQ(env()->GetStringLength(reading), sp[1]);
    const jbyteArray src = r.bytes({'h', 0, 'i', 0, 0, 0});
    const jbyteArray dst = r.bytes(std::vector<uint8_t>(8, 0xAB));
    // The third argument comes back as the result, whatever was copied: here 77 for two
    // characters. The copy ends at the terminator in src, so of the 8 bytes in dst the first 6 are
    // written.
    EXPECT_EQ(callInt("ByteCopyToBuffer", "([BII[BI)I", src, 0, 77, dst, 10), 77);
    const std::vector<uint8_t> out = readBytes(dst);
    EXPECT_EQ(narrowBytes(out, 0, 4), "hi");
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[6], 0xAB) << "nothing past the terminator";
    // The phrase list is empty: nothing is written.
    const std::vector<int> sentinel(4, -3);
    // Filled with -3, and the byte arrays with AB, so that even a written zero would show.
    const jintArray ints[6] = {r.ints(sentinel), r.ints(sentinel), r.ints(sentinel),
                               r.ints(sentinel), r.ints(sentinel), r.ints(sentinel)};
    const jbyteArray texts = r.bytes(std::vector<uint8_t>(512, 0xAB));
    const jbyteArray words = r.bytes(std::vector<uint8_t>(512, 0xAB));
    EXPECT_EQ(callInt("GetPhraseInfo", "([B[I[B[I[I[I[I[I)I", texts, ints[0], words, ints[1],
                      ints[2], ints[3], ints[4], ints[5]),
              0);
    for (jintArray a : ints) EXPECT_EQ(readInts(a), sentinel);
    EXPECT_EQ(readBytes(texts), std::vector<uint8_t>(512, 0xAB));
    const jbyteArray image = r.bytes({1, 2, 3});
    EXPECT_EQ(callInt("cdFocusImageProcess", "([BII)I", image, 3, 1), 0);
    EXPECT_EQ(readBytes(image), (std::vector<uint8_t>{1, 2, 3}));
    // A size that can be allocated gives 1, a negative one 0.
    EXPECT_EQ(callInt("MallocCheck", "(I)I", 1024), 1);
    EXPECT_EQ(callInt("MallocCheck", "(I)I", -1), 0);
    EXPECT_EQ(callInt("SetMsgData", "(IIIILjava/lang/String;)I", 1, 2, 3, 4, r.string(u"x")), 1);
}

TEST_F(ImgLibJni, ShortAndHostileArraysAreRefused) {
    // JNI promises room for only 16 local references unless more are asked for, and -Xcheck:jni
    // warns when they are exceeded, which the host turns into a failure.
    ASSERT_EQ(env()->EnsureLocalCapacity(128), 0);  // every case keeps its arrays
    Refs r;
    // NV21 needs a byte per pixel and half as many again for colour: 3072 + 1536 = 4608 bytes for
    // 64 x 48.
    const jbyteArray frame = r.bytes(std::vector<uint8_t>(64 * 48 * 3 / 2, 128));
    // Consistent parameters for a w x h frame, cut to len entries. The sizes and the inclusive
    // corner are filled in wherever they fit, so a short array is wrong in its length alone.
    auto params = [&](int w, int h, size_t len = kParams) {
        std::vector<int> p(len, 0);
        if (len > 3) {
            p[0] = w;
            p[1] = h;
            p[2] = w;
            p[3] = h;
        }
        if (len > 7) {
            p[6] = w - 1;
            p[7] = h - 1;
        }
        return r.ints(p);
    };
    const jintArray status = r.ints(std::vector<int>(40, 0));
    // Only the 3072 brightness bytes, with no colour part.
    const jbyteArray shortFrame = r.bytes(std::vector<uint8_t>(64 * 48, 128));
    // 3008 pixels, one row of 64 fewer than the frame has.
    const jintArray shortArgb = r.ints(std::vector<int>(64 * 47, 0));
    const jintArray shortStatus = r.ints(std::vector<int>(10, 0));
    // The calls are stored and run later in the loop, so each case creates its arrays under its
    // own trace. The expected value is kept per case because the natives do not share one failure
    // code: some answer -1, others 0.
    struct Case {
        const char *name;
        std::function<jint()> call;
        jint failure;
    } cases[] = {
        {"short params",
         [&] {
             return callInt("cdYuvImageProcess", kYuvSig, nullptr, frame, params(64, 48, 20),
                            status);
         },
         -1},
        {"short status",
         [&] {
             return callInt("cdYuvImageProcess", kYuvSig, nullptr, frame, params(64, 48),
                            shortStatus);
         },
         -1},
        {"nv21 too short",
         [&] {
             return callInt("cdYuvImageProcess", kYuvSig, nullptr, shortFrame, params(64, 48),
                            status);
         },
         -1},
        {"odd sizes: W x H x 3 / 2 is a row short",
         [&] {
             // 63 * 47 * 3 / 2 is cut to 4441 bytes. After 2961 for brightness 1480 remain, but 47
             // rows need 24 colour rows once halves are rounded up, at least 24 * 63 = 1512 bytes.
             return callInt("cdYuvImageProcess", kYuvSig, nullptr,
                            r.bytes(std::vector<uint8_t>(63 * 47 * 3 / 2, 128)), params(63, 47),
                            status);
         },
         -1},
        {"argbOut too short",
         [&] {
             return callInt("cdYuvImageProcess", kYuvSig, shortArgb, frame, params(64, 48), status);
         },
         -1},
        {"width 0",
         [&] {
             return callInt("cdYuvImageProcess", kYuvSig, nullptr, frame, params(0, 48), status);
         },
         -1},
        {"W x 4 x H overflows",
         [&] {
             // 50000 * 4 * 50000 is 10,000,000,000, far above the 2,147,483,647 a 32-bit int
             // holds. A size check done in int would wrap and could accept the small frame.
             return callInt("cdYuvImageProcess", kYuvSig, nullptr, frame, params(50000, 50000),
                            status);
         },
         -1},
        {"pixels too short",
         [&] { return callInt("SetrRw2BitMap", "([I[I)I", shortArgb, params(64, 48)); }, -1},
        {"still page, short params",
         [&] { return callInt("CdImage2DocuArea", "([I)I", params(64, 48, 10)); }, -1},
        {"document step, short params",
         [&] { return callInt("cdDocuRcgnProcess", "([I)I", params(64, 48, 10)); }, 0},
        {"refocus, short status",
         [&] { return callInt("GetNeedFocus", "(III[I)I", 1, 0, 0, shortStatus); }, 0},
        {"lineBuf under 2048",
         [&] {
             // One byte below the minimum; the lengths arrays are large enough, so the line buffer
             // is what gets refused.
             return callInt("TransC2StrBuffers", kTransSig, r.bytes(std::vector<uint8_t>(2047)),
                            r.ints({0, 0, 0, 0}), r.bytes({}), r.ints(std::vector<int>(300)));
         },
         -1},
        {"docLens under 300",
         [&] {
             return callInt("TransC2StrBuffers", kTransSig, r.bytes(std::vector<uint8_t>(2048)),
                            r.ints({0, 0, 0, 0}), r.bytes({}), r.ints(std::vector<int>(299)));
         },
         -1},
        {"offset outside buf",
         [&] {
             // Two bytes from offset 1 would end at 3 in a buffer of 2. This native refuses with a
             // null string, turned into -1 here to fit the table.
             return callString("ByteCopyToString", "([BII)Ljava/lang/String;", r.bytes({'a', 0}), 1,
                               2) == nullptr
                        ? -1
                        : 0;
         },
         -1},
        {"copy offset outside src",
         [&] {
             return callInt("ByteCopyToBuffer", "([BII[BI)I", r.bytes({'a', 0}), 4, 5,
                            r.bytes({0, 0}), 1);
         },
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.failure);
    }
    // maxUnits beyond dst: the copy stops at dst's end and keeps a terminator.
    const jbyteArray dst = r.bytes({0xAB, 0xAB, 0xAB, 0xAB});
    // Four bytes of dst hold two units, so 'a' is followed by the terminator and 'b' is dropped,
    // although 100 units were allowed.
    EXPECT_EQ(callInt("ByteCopyToBuffer", "([BII[BI)I", r.bytes({'a', 0, 'b', 0, 'c', 0, 0, 0}), 0,
                      9, dst, 100),
              9);
    EXPECT_EQ(readBytes(dst), (std::vector<uint8_t>{'a', 0, 0, 0}));
}

}  // namespace
