// The Java callback object of an instance that Java opened, used from inside a frame of `update`
// as the player, the text layer and the sound layer will use it: one table over the 69 operations
// with the Java method called, its arguments as the fixture received them, and the result; the
// operations that answer without Java; many array-passing calls within one native call.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "content/base/pz_str.h"
#include "content/bridge/pz_andr_func_impl.h"
#include "tests/content/bridge/driver_fixture.h"
#include "tests/support/file_util.h"

namespace {

using namespace tavi::test::content;

// Writes bytes as two-digit lowercase hex with single spaces between them. The loop variable is
// unsigned because a negative char would widen to an int and print as ffffff82 instead of 82. The
// buffer holds a space, two digits and the terminator.
std::string hex(const std::string &bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", c);
        out += b;
    }
    return out;
}

// Opens and prepares one instance per test, so that the tests can enter a frame of it with
// inFrame. The fixture logs the Java methods called; reading the log with calls() also empties it,
// which is what lets a test compare the calls of one step at a time.
class CallbacksThroughNativesTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Relative sound paths are resolved against this directory: "a.wav" reaches Java as the
        // bytes of "/p/a.wav".
        driverScript().projectDirectory = "/p/";
        h_ = open("/p/a.pze");
        ASSERT_NE(h_, 0);
        ASSERT_EQ(prepare(h_), 0);
        // Drops what opening and preparing logged, so the first comparison in a test sees only its
        // own calls.
        calls();
    }
    void TearDown() override {
        close(h_);
        calls();
        DriverTest::TearDown();
    }

    // A handle as the engine holds it: a global reference, or null.
    std::string ref(jobject o) {
        // GetObjectRefType tells a global reference from a local one. A local reference would die
        // with the native frame that made it, so a handle kept from one operation to the next has
        // to be global.
        if (o == nullptr) return "null";
        return e_->GetObjectRefType(o) == JNIGlobalRefType ? "global" : "not global";
    }

    // Stays 0 if open fails. GoogleTest still runs TearDown after a failed assertion in SetUp, so
    // close can be given 0.
    int h_ = 0;
};

// Java objects passed from row to row: one row creates and stores a handle, later rows use it, and
// the row that releases it sets the field back to null. The numbers in the expected log (text#1,
// sound#2, pooled#3, http#4) follow the order of creation, so a new row that creates an object
// earlier shifts the ones after it.
struct Handles {
    jobject text = nullptr, sound = nullptr, pooled = nullptr, http = nullptr;
};

// Runs the table from top to bottom in a single frame. The rows are not independent: getters read
// what earlier setters stored, the asset rows share one read position, and handles live across
// rows. Moving or removing a row can therefore change what later rows should expect.
TEST_F(CallbacksThroughNativesTest, EveryOperationAsJavaReceivesIt) {
    const std::string assets = useScratchAssetFolder("callbacks_assets");
    // Seven bytes, which the asset rows count on: size 7, first byte 65 ('A'), then "B", then
    // "CDE", and the end at position 7.
    tavi::test::put((assets + "/a.bin").c_str(), "ABCDEFG");
    // The array read back by the EmbeddedGetStringArray row. It has five entries, more than the
    // three that row asks for, and an empty one at index 1.
    putEmbeddedStrings(11, {"one", "", "three", "four", "five"});

    // Wide text reaches Java as two bytes per character, low byte first, whatever the size of
    // wchar_t: 0x3042 becomes 42 30 and z becomes 7a 00. The escape ends at z only because z is
    // not a hex digit.
    const wchar_t wideText[] = L"\x3042z";
    const wchar_t wideAb[] = L"ab";
    // The last character is written as \x30 because a plain 0 after \x76 would be read as part of
    // that escape. Four two-byte characters and one ASCII byte make 9 bytes here and 4 * 3 + 1 =
    // 13 in UTF-8, the size the table expects.
    const std::string sjisGroup("\x83\x4f\x83\x8b\x81\x5b\x83\x76\x30");
    const std::string sjisFont("\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e");
    const std::string sjisOther("\x82\xa0\x82\xa2");  // two hiragana: Java converts them
    Handles hd;
    using F = CPZAndrFunc;
    auto n = [](long v) { return std::to_string(v); };
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    // One operation and its expected effects. The run function returns the operation's result and
    // any output buffer as text, java is the exact log it must leave, with several calls joined by
    // a newline and an empty string for no Java call, and result is the expected text.
    struct Row {
        const char *operation;
        std::function<std::string(F &, PZE_INSTANCE &)> run;
        const char *java;
        std::string result;
    };
    const Row rows[] = {
        // Content notices and the browser.
        {"PzeContentLoaded", [&](F &f, auto &) { return n(f.PzeContentLoaded(320, 240)); },
         "pzeContentLoaded(0x140, 0xf0)", "0"},
        {"PzeScalingChanged", [&](F &f, auto &) { return n(f.PzeScalingChanged(1.5f, 2.0f)); },
         "pzeScalingChanged(1.5, 2.0)", "0"},
        {"UrlExecute", [&](F &f, auto &) { return n(f.UrlExecute("http://a/")); },
         "urlExecute([68 74 74 70 3a 2f 2f 61 2f])", "0"},
        {"UrlExecute empty", [&](F &f, auto &) { return n(f.UrlExecute("")); }, "", "0"},
        {"UrlExecute null", [&](F &f, auto &) { return n(f.UrlExecute(nullptr)); }, "", "0"},
        {"MessageBox", [&](F &f, auto &) { return n(f.MessageBox("hi")); }, "messageBox([68 69])",
         "0"},
        {"MessageBox empty", [&](F &f, auto &) { return n(f.MessageBox("")); }, "messageBox([00])",
         "0"},
        {"MessageBox null", [&](F &f, auto &) { return n(f.MessageBox(nullptr)); },
         "messageBox([00])", "0"},
        // Text views.
        {"TextCreate", [&](F &f, auto &) { return ref(hd.text = f.TextCreate()); }, "textCreate()",
         "global"},
        {"TextSetPos", [&](F &f, auto &) { return n(f.TextSetPos(hd.text, 1, 2)); },
         "textSetPos(text#1, 0x1, 0x2)", "0"},
        {"TextSetPos null", [&](F &f, auto &) { return n(f.TextSetPos(nullptr, 1, 2)); }, "", "0"},
        {"TextSetVisible", [&](F &f, auto &) { return n(f.TextSetVisible(hd.text, true)); },
         "textSetVisible(text#1, true)", "0"},
        {"TextSetAlpha", [&](F &f, auto &) { return n(f.TextSetAlpha(hd.text, 0.5f)); },
         "textSetAlpha(text#1, 0.5)", "0"},
        {"TextSetClipRect", [&](F &f, auto &) { return n(f.TextSetClipRect(hd.text, 1, 2, 3, 4)); },
         "textSetClipRect(text#1, 0x1, 0x2, 0x3, 0x4)", "0"},
        {"TextResetClipRect", [&](F &f, auto &) { return n(f.TextResetClipRect(hd.text)); },
         "textResetClipRect(text#1)", "0"},
        {"TextSetProperty centre",
         [&](F &f, auto &) {
             // The colour changes form on the way: 0x00112233 arrives as 0xff332211, with the
             // lowest and third bytes swapped and the top byte set to ff. The last argument is
             // translated too; here 1 stays 1.
             return n(f.TextSetProperty(hd.text, "ab", false, 100, 16, 0x00112233, 12, 1));
         },
         "textSetProperty(text#1, [61 62], false, 0x64, 0x10, 0xff332211, 0xc, 0x1)", "0"},
        {"TextSetProperty right, empty text",
         [&](F &f, auto &) {
             // Empty text is passed as a null array, not as an empty one, and the last argument 2
             // arrives as 5.
             return n(f.TextSetProperty(hd.text, "", false, 100, 16, 0x00112233, 12, 2));
         },
         "textSetProperty(text#1, null, false, 0x64, 0x10, 0xff332211, 0xc, 0x5)", "0"},
        {"TextSetProperty wide, left",
         [&](F &f, auto &) {
             // With the wide flag set the text pointer is read as wchar_t. The last argument 7
             // arrives as 3, the value for left.
             return n(f.TextSetProperty(hd.text, wideText, true, 100, 16, 0x00112233, 12, 7));
         },
         "textSetProperty(text#1, [42 30 7a 00], true, 0x64, 0x10, 0xff332211, 0xc, 0x3)", "0"},
        {"TextCreateRenderToTextureBackup",
         [&](F &f, auto &) { return n(f.TextCreateRenderToTextureBackup(4)); },
         "textCreateRenderToTextureBackup(0x4)", "0"},
        {"TextRenderToTexture",
         [&](F &f, auto &) {
             // An empty line and a null line both become null elements, but they keep their
             // places, so Java still gets an array of three.
             const char *lines[] = {"x", "", nullptr};
             return n(f.TextRenderToTexture(1, 9, 64, 32,
                                            reinterpret_cast<const void *const *>(lines), 3, false,
                                            1, 2, 0x00112233, 12, 14));
         },
         "textRenderToTexture(0x1, 0x9, 0x40, 0x20, {[78], null, null}, false, 0x1, 0x2, "
         "0xff332211, 0xc, 0xe)",
         "1"},
        {"TextRenderToTexture wide",
         [&](F &f, auto &) {
             const wchar_t *lines[] = {wideAb};
             // A colour with only its low byte set shows the swap plainly: 0xFF arrives as
             // 0xffff0000.
             return n(f.TextRenderToTexture(2, 9, 64, 32,
                                            reinterpret_cast<const void *const *>(lines), 1, true,
                                            0, 0, 0xFF, 12, 14));
         },
         "textRenderToTexture(0x2, 0x9, 0x40, 0x20, {[61 00 62 00]}, true, 0x0, 0x0, 0xffff0000, "
         "0xc, 0xe)",
         "1"},
        {"TextRenderToTexture null line list",
         [&](F &f, auto &) {
             // Without a line list only the first argument survives. The size, flag, position,
             // colour and the rest are sent as zero, false or null even though real values are
             // given, and the call still answers 1.
             return n(f.TextRenderToTexture(3, 9, 64, 32, nullptr, 2, true, 1, 2, 0xFF, 12, 14));
         },
         "textRenderToTexture(0x3, 0x0, 0x0, 0x0, null, false, 0x0, 0x0, 0x0, 0x0, 0x0)", "1"},
        {"TextReRenderToTexture",
         [&](F &f, auto &) {
             // Sets the fixture's reply, so the 9 in the result can only have come back from Java.
             // It is left in place because no later row calls this method.
             answerInt("textReRenderToTexture", 9);
             return n(f.TextReRenderToTexture(7));
         },
         "textReRenderToTexture(0x7)", "9"},
        {"TextGetFontWidth", [&](F &f, auto &) { return n(f.TextGetFontWidth(10, false, "abc")); },
         "textGetFontWidth(0xa, false, [61 62 63])", "30"},
        {"TextGetFontWidth wide",
         [&](F &f, auto &) { return n(f.TextGetFontWidth(10, true, wideAb)); },
         "textGetFontWidth(0xa, true, [61 00 62 00])", "20"},
        {"TextGetFontWidth empty", [&](F &f, auto &) { return n(f.TextGetFontWidth(10, false, "")); },
         "", "0"},
        {"TextGetFontWidth null",
         [&](F &f, auto &) { return n(f.TextGetFontWidth(10, true, nullptr)); }, "", "0"},
        {"TextGetFontHeight", [&](F &f, auto &) { return n(f.TextGetFontHeight(12)); },
         "textGetFontHeight(0xc)", "12"},
        {"TextDelete",
         [&](F &f, auto &) {
             int r = f.TextDelete(hd.text);  // releases the handle
             // The reference is gone after the delete, so the shared field must not keep it for a
             // later row.
             hd.text = nullptr;
             return n(r);
         },
         "textDelete(text#1)", "0"},
        // Embedded values.
        {"EmbeddedSetState", [&](F &f, auto &) { return b(f.EmbeddedSetState(5, 42)); },
         "embeddedSetState(0x5, 0x2a)", "true"},
        {"EmbeddedGetState",
         [&](F &f, auto &) {
             // Reads back the 42 stored by the row before; starting from 0 shows that the call
             // wrote the output.
             int v = 0;
             bool ok = f.EmbeddedGetState(5, &v);
             return b(ok) + " " + n(v);
         },
         "embeddedGetState(0x5, 0x1)", "true 42"},
        {"EmbeddedGetState screen orientation",
         [&](F &f, auto &) {
             // This id is answered without Java. Starting from 5 shows that -1 was really written
             // and is not a value left alone.
             int v = 5;
             bool ok = f.EmbeddedGetState(kEmbeddedScreenOrientation, &v);
             return b(ok) + " " + n(v);
         },
         "", "true -1"},
        {"EmbeddedSetState sound pool",
         [&](F &f, auto &) { return b(f.EmbeddedSetState(kEmbeddedCreateSoundPool, 8)); },
         "soundCreateSoundPool(0x8)", "true"},
        {"EmbeddedSetState sound cast to the pool, no sound layer",
         [&](F &f, auto &) { return b(f.EmbeddedSetState(kEmbeddedSoundCastToPool, 2)); }, "",
         "false"},
        {"EmbeddedSetState sound track to the pool, no sound layer",
         [&](F &f, auto &) { return b(f.EmbeddedSetState(kEmbeddedSoundTrackToPool, 0x10002)); },
         "", "false"},
        {"EmbeddedSetString", [&](F &f, auto &) { return b(f.EmbeddedSetString(6, "hello")); },
         "embeddedSetString(0x6, [68 65 6c 6c 6f])", "true"},
        {"EmbeddedGetByteString",
         [&](F &f, auto &) {
             // The "hello" stored earlier is cut to the 3 bytes asked for, and the terminator
             // takes the fourth byte. The result counts the bytes without the terminator.
             char buf[4] = "---";  // size + 1 bytes
             int r = f.EmbeddedGetByteString(6, 3, buf);
             return n(r) + " " + buf;
         },
         "embeddedGetByteString(0x6, 0x3)", "3 hel"},
        {"EmbeddedGetString",
         [&](F &f, auto &) {
             CPZStr s("before");
             bool ok = f.EmbeddedGetString(6, &s);
             return b(ok) + " " + s.const_ptr();
         },
         "embeddedGetString(0x6, 0x1)", "true hello"},
        {"EmbeddedGetString of an unknown id",
         [&](F &f, auto &) {
             // Java is still asked, but a failed lookup answers false and must leave the caller's
             // string as it was.
             CPZStr s("before");
             bool ok = f.EmbeddedGetString(78, &s);
             return b(ok) + " " + s.const_ptr();
         },
         "embeddedGetString(0x4e, 0x1)", "false before"},
        {"EmbeddedSetFloat", [&](F &f, auto &) { return b(f.EmbeddedSetFloat(7, 2.5f)); },
         "embeddedSetFloat(0x7, 2.5)", "true"},
        {"EmbeddedGetFloat",
         [&](F &f, auto &) {
             // 2.5 is exact in binary, so ten times it turns into the whole number 25 with no
             // rounding to allow for.
             float v = 0;
             bool ok = f.EmbeddedGetFloat(7, &v);
             return b(ok) + " " + n(static_cast<long>(v * 10));
         },
         "embeddedGetFloat(0x7, 0x1)", "true 25"},
        {"EmbeddedSetIntArray",
         [&](F &f, auto &) {
             const int v[] = {1, 2, 3};
             return n(f.EmbeddedSetIntArray(8, 3, v));
         },
         "embeddedSetIntArray(0x8, [1, 2, 3])", "3"},
        {"EmbeddedGetIntArray",
         [&](F &f, auto &) {
             // Java holds three values but only two are asked for, so the -9 in the third slot
             // must survive.
             int v[3] = {0, 0, -9};
             int r = f.EmbeddedGetIntArray(8, 2, v);
             return n(r) + " " + n(v[0]) + "," + n(v[1]) + "," + n(v[2]);
         },
         "embeddedGetIntArray(0x8, 0x2)", "2 1,2,-9"},
        {"EmbeddedSetFloatArray",
         [&](F &f, auto &) {
             const float v[] = {0.5f, 1.5f};
             return n(f.EmbeddedSetFloatArray(9, 2, v));
         },
         "embeddedSetFloatArray(0x9, [0.5, 1.5])", "2"},
        {"EmbeddedGetFloatArray",
         [&](F &f, auto &) {
             // Both values have exact binary forms, so scaling by ten gives 5 and 15 exactly.
             float v[2] = {};
             int r = f.EmbeddedGetFloatArray(9, 2, v);
             return n(r) + " " + n(static_cast<long>(v[0] * 10)) + "," +
                    n(static_cast<long>(v[1] * 10));
         },
         "embeddedGetFloatArray(0x9, 0x2)", "2 5,15"},
        {"EmbeddedSetStringArray",
         [&](F &f, auto &) {
             CPZStr a("a"), empty("");
             // The null pointer and the empty string are both sent as null elements, while the
             // answer still counts all three slots.
             CPZStr *v[] = {&a, &empty, nullptr};
             return n(f.EmbeddedSetStringArray(10, 3, v));
         },
         "embeddedSetStringArray(0xa, {[61], null, null})", "3"},
        {"EmbeddedGetStringArray, 3 slots of Java's 5",
         [&](F &f, auto &) {
             // The slots need objects from new, since the call may replace or drop them and the
             // loop below deletes whatever is left. Traced: "old0" becomes "one"; "old1" becomes
             // null because Java's entry is empty; the null slot gets a new string "three"; the
             // fourth lies past the count of 3 and keeps "keep".
             CPZStr *slots[4] = {new CPZStr("old0"), new CPZStr("old1"), nullptr,
                                 new CPZStr("keep")};
             int r = f.EmbeddedGetStringArray(11, 3, slots);
             std::string out = n(r);
             for (CPZStr *s : slots) {
                 out += std::string(" ") + (s != nullptr ? s->const_ptr() : "null");
                 delete s;
             }
             return out;
         },
         "embeddedGetStringArray(0xb, 0x3)", "3 one null three keep"},
        // Paths.
        {"GetTemporaryPath",
         [&](F &f, auto &) {
             char buf[kPzAndrPathSize];
             int r = f.GetTemporaryPath(buf);
             return n(r) + " " + buf;
         },
         "getTemporaryPath()", "1 /data/data/app/cache"},
        {"GetTemporaryPath of 1021 bytes",
         [&](F &f, auto &) {
             // The longest path that is still accepted; the next row goes one byte further. This
             // reply stays set until that row replaces it.
             answerBytes("getTemporaryPath", std::string(1021, 'p'));
             char buf[kPzAndrPathSize];
             int r = f.GetTemporaryPath(buf);
             return n(r) + " " + n(static_cast<long>(strlen(buf)));
         },
         "getTemporaryPath()", "1 1021"},
        {"GetTemporaryPath of 1022 bytes, refused",
         [&](F &f, auto &) {
             answerBytes("getTemporaryPath", std::string(1022, 'p'));
             char buf[kPzAndrPathSize];
             // Filling the buffer first means that a length of 0 proves the refused call wrote a
             // terminator at the front. It also makes strnlen the right measure, since it stops at
             // the buffer's end if no terminator was written.
             memset(buf, 'x', sizeof buf);
             int r = f.GetTemporaryPath(buf);
             // Takes back the reply set above, so later calls get the fixture's normal path again.
             forget("getTemporaryPath");
             return n(r) + " " + n(static_cast<long>(strnlen(buf, sizeof buf)));
         },
         "getTemporaryPath()", "0 0"},
        {"DeleteTemporaryAll", [&](F &f, auto &) { return n(f.DeleteTemporaryAll()); },
         "deleteTemporaryAll()", "0"},
        {"GetSoLibraryPath",
         [&](F &f, auto &) {
             char buf[kPzAndrPathSize];
             int r = f.GetSoLibraryPath(buf);
             return n(r) + " " + buf;
         },
         "getSoLibraryPath()", "1 /data/data/app/lib"},
        {"GetSoLibraryPath, none",
         [&](F &f, auto &) {
             // A null path from Java is a failure: the answer is 0 and the buffer, "x" before the
             // call, must come back as an empty string.
             answer("getSoLibraryPath", nullptr);
             char buf[kPzAndrPathSize] = "x";
             int r = f.GetSoLibraryPath(buf);
             forget("getSoLibraryPath");
             return n(r) + " [" + buf + "]";
         },
         "getSoLibraryPath()", "0 []"},
        // Sounds: paths against the project directory.
        {"SoundOpen", [&](F &f, auto &) { return ref(hd.sound = f.SoundOpen("a.wav")); },
         "soundOpen([2f 70 2f 61 2e 77 61 76])", "global"},
        {"SoundOpen empty", [&](F &f, auto &) { return ref(f.SoundOpen("")); }, "", "null"},
        {"SoundGetDurationOfFile",
         [&](F &f, auto &) {
             answerInt("soundGetDurationOfFile", 1234);
             // The backslash is turned into a slash as well as the project directory being put in
             // front, so Java gets the bytes of "/p/sub/b.wav".
             return n(f.SoundGetDurationOfFile("sub\\b.wav"));
         },
         "soundGetDurationOfFile([2f 70 2f 73 75 62 2f 62 2e 77 61 76])", "1234"},
        {"SoundSeek", [&](F &f, auto &) { return n(f.SoundSeek(hd.sound, 500)); },
         "soundSeek(sound#2, 0x1f4)", "0"},
        {"SoundGetPosition", [&](F &f, auto &) { return n(f.SoundGetPosition(hd.sound)); },
         "soundGetPosition(sound#2)", "500"},
        {"SoundGetDuration",
         [&](F &f, auto &) {
             answerInt("soundGetDuration", 3000);
             return n(f.SoundGetDuration(hd.sound));
         },
         "soundGetDuration(sound#2)", "3000"},
        {"SoundPlay", [&](F &f, auto &) { return n(f.SoundPlay(hd.sound)); },
         "soundPlay(sound#2)", "0"},
        {"SoundGetPlaying", [&](F &f, auto &) { return b(f.SoundGetPlaying(hd.sound)); },
         "soundGetPlaying(sound#2)", "true"},
        {"SoundPause", [&](F &f, auto &) { return n(f.SoundPause(hd.sound)); },
         "soundPause(sound#2)", "0"},
        {"SoundPauseOnly", [&](F &f, auto &) { return n(f.SoundPauseOnly(hd.sound)); },
         "soundPauseOnly(sound#2)", "0"},
        {"SoundStop", [&](F &f, auto &) { return n(f.SoundStop(hd.sound)); },
         "soundStop(sound#2)", "0"},
        {"SoundGetPlayEnd", [&](F &f, auto &) { return b(f.SoundGetPlayEnd(hd.sound)); },
         "soundGetPlayEnd(sound#2)", "false"},
        {"SoundClearPlayEnd", [&](F &f, auto &) { return n(f.SoundClearPlayEnd(hd.sound)); },
         "soundClearPlayEnd(sound#2)", "0"},
        {"SoundSetLoop", [&](F &f, auto &) { return n(f.SoundSetLoop(hd.sound, true)); },
         "soundSetLoop(sound#2, true)", "0"},
        {"SoundSetVolume", [&](F &f, auto &) { return n(f.SoundSetVolume(hd.sound, 0.25f)); },
         "soundSetVolume(sound#2, 0.25)", "0"},
        {"SoundSetStartType", [&](F &f, auto &) { return n(f.SoundSetStartType(hd.sound, 2)); },
         "soundSetStartType(sound#2, 0x2)", "0"},
        {"SoundCreateSoundPool", [&](F &f, auto &) { return b(f.SoundCreateSoundPool(4)); },
         "soundCreateSoundPool(0x4)", "true"},
        {"SoundChangeToSoundPool, the sound's handle released",
         [&](F &f, auto &) {
             // The call hands back a new handle and releases the one passed in, so the sound field
             // is cleared and later rows use only the pooled handle.
             hd.pooled = f.SoundChangeToSoundPool(hd.sound);
             hd.sound = nullptr;
             return ref(hd.pooled);
         },
         "soundChangeToSoundPool(sound#2)", "global"},
        {"SoundPlay pooled", [&](F &f, auto &) { return n(f.SoundPlay(hd.pooled)); },
         "soundPlay(pooled#3)", "0"},
        {"SoundClose",
         [&](F &f, auto &) {
             // Closing releases the handle, as deleting a text does, so the field is cleared here
             // too.
             int r = f.SoundClose(hd.pooled);
             hd.pooled = nullptr;
             return n(r);
         },
         "soundClose(pooled#3)", "0"},
        {"SoundDeleteSoundPool", [&](F &f, auto &) { return n(f.SoundDeleteSoundPool()); },
         "soundDeleteSoundPool()", "0"},
        // HTTP.
        {"httpOpen",
         [&](F &f, auto &) {
             // The empty fifth argument arrives as null, while the other strings arrive as their
             // bytes. The two rows after this one show that an empty file name or a null URL stops
             // the call before Java.
             return ref(hd.http = f.httpOpen(1, "http://a/", "f", "u", "", "d", 2, true));
         },
         "httpOpen(0x1, [68 74 74 70 3a 2f 2f 61 2f], [66], [75], null, [64], 0x2, true)",
         "global"},
        {"httpOpen without a file",
         [&](F &f, auto &) { return ref(f.httpOpen(1, "http://a/", "", "u", "p", "d", 0, false)); },
         "", "null"},
        {"httpOpen without a URL",
         [&](F &f, auto &) { return ref(f.httpOpen(1, nullptr, "f", "u", "p", "d", 0, false)); },
         "", "null"},
        {"httpConnect", [&](F &f, auto &) { return b(f.httpConnect(hd.http)); },
         "httpConnect(http#4)", "true"},
        {"httpDisconnect", [&](F &f, auto &) { return n(f.httpDisconnect(hd.http)); },
         "httpDisconnect(http#4)", "0"},
        {"httpClose",
         [&](F &f, auto &) {
             int r = f.httpClose(hd.http);
             // Disconnecting left the handle usable; only this close ends it.
             hd.http = nullptr;
             return n(r);
         },
         "httpClose(http#4)", "0"},
        {"httpCombineUrl and httpDeleteUrlStr",
         [&](F &f, auto &) {
             // The returned string belongs to the caller until httpDeleteUrlStr takes it back, so
             // its text is copied out first.
             char *url = f.httpCombineUrl("http://a/", "b");
             std::string out = url != nullptr ? url : "null";
             f.httpDeleteUrlStr(url);
             return out;
         },
         "httpCombineUrl([68 74 74 70 3a 2f 2f 61 2f], [62])", "http://a/b"},
        {"httpCombineUrl empty base",
         [&](F &f, auto &) {
             // An empty base does not stop the call: it is sent as null and Java's answer is the
             // relative part alone.
             char *url = f.httpCombineUrl("", "b");
             std::string out = url != nullptr ? url : "null";
             f.httpDeleteUrlStr(url);
             return out;
         },
         "httpCombineUrl(null, [62])", "b"},
        {"httpCombineUrl empty relative part",
         [&](F &f, auto &) {
             // An empty relative part gives null without asking Java, so httpDeleteUrlStr is also
             // called with null here.
             char *url = f.httpCombineUrl("http://a/", "");
             std::string out = url != nullptr ? url : "null";
             f.httpDeleteUrlStr(url);
             return out;
         },
         "", "null"},
        // The current asset.
        {"assetOpen", [&](F &f, auto &) { return n(f.assetOpen("a.bin")); },
         "assetOpen([61 2e 62 69 6e])", "0"},
        {"assetOpen empty", [&](F &f, auto &) { return n(f.assetOpen("")); }, "", "-1"},
        {"assetGetSize", [&](F &f, auto &) { return n(f.assetGetSize()); }, "assetGetSize()", "7"},
        {"assetIsEof", [&](F &f, auto &) { return b(f.assetIsEof()); }, "assetIsEof()", "false"},
        {"assetReadByte", [&](F &f, auto &) { return n(f.assetReadByte()); }, "assetReadByte()",
         "65"},
        {"assetReadBuf(1)",
         [&](F &f, auto &) {
             // A read of one byte goes through assetReadByte instead of the array pair. It yields
             // 'B' because the row before consumed 'A'.
             char c = 0;
             int r = f.assetReadBuf(&c, 1);
             return n(r) + " " + c;
         },
         "assetReadByte()", "1 B"},
        {"assetReadBuf(3)",
         [&](F &f, auto &) {
             // Longer reads take two Java calls: one reads and gives the count, the other fetches
             // the bytes. The buffer is one larger than the read, so the terminator from its
             // initial text stays behind "CDE".
             char buf[4] = "---";
             int r = f.assetReadBuf(buf, 3);
             return n(r) + " " + buf;
         },
         "assetReadBytes(0x3)\nassetGetBytes()", "3 CDE"},
        {"assetReadBuf, Java claiming more than asked",
         [&](F &f, auto &) {
             // Java claims 100 bytes and supplies 50, but only the 4 asked for may be copied. The
             // dashes after them show that nothing was written past the request.
             answerInt("assetReadBytes", 100);
             answerBytes("assetGetBytes", std::string(50, 'z'));
             char buf[8] = "-------";
             int r = f.assetReadBuf(buf, 4);
             forget("assetReadBytes");
             // Both replies have to be withdrawn, or the later asset rows would read these bytes
             // instead of the file.
             forget("assetGetBytes");
             return n(r) + " " + buf;
         },
         "assetReadBytes(0x4)\nassetGetBytes()", "4 zzzz---"},
        {"assetReadBuf, Java's array shorter than its count",
         [&](F &f, auto &) {
             // The opposite case: the count says 4 but the array holds 2, so the copy and the
             // answer are limited to 2 and the rest of the buffer is untouched.
             answerInt("assetReadBytes", 4);
             answerBytes("assetGetBytes", "yy");
             char buf[8] = "-------";
             int r = f.assetReadBuf(buf, 4);
             forget("assetReadBytes");
             forget("assetGetBytes");
             return n(r) + " " + buf;
         },
         "assetReadBytes(0x4)\nassetGetBytes()", "2 yy-----"},
        {"assetReadBuf, Java failing the read",
         [&](F &f, auto &) {
             // A negative count is returned as it is. The log shows that the bytes are not fetched
             // afterwards, and the buffer stays unchanged.
             answerInt("assetReadBytes", -1);
             char buf[4] = "---";
             int r = f.assetReadBuf(buf, 3);
             forget("assetReadBytes");
             return n(r) + " " + buf;
         },
         "assetReadBytes(0x3)", "-1 ---"},
        {"assetSeek", [&](F &f, auto &) { return n(f.assetSeek(1)); }, "assetSeek(0x1)", "0"},
        {"assetSkip", [&](F &f, auto &) { return n(f.assetSkip(2)); }, "assetSkip(0x2)", "0"},
        {"assetGetPos", [&](F &f, auto &) { return n(f.assetGetPos()); }, "assetGetPos()", "3"},
        {"assetReadBuf(1) at the end",
         [&](F &f, auto &) {
             // Position 7 is the file's size, so this is the end. The seek is part of the row and
             // therefore shows up in its expected log. A one-byte read at the end answers 0 and
             // leaves the character alone.
             f.assetSeek(7);
             char c = '-';
             int r = f.assetReadBuf(&c, 1);
             return n(r) + " " + c;
         },
         "assetSeek(0x7)\nassetReadByte()", "0 -"},
        {"assetReadBuf at the end",
         [&](F &f, auto &) {
             // Still at the end from the row before. The longer read answers 0 as well, though it
             // does fetch Java's array, unlike a failed read.
             char buf[4] = "---";
             return n(f.assetReadBuf(buf, 3)) + " " + buf;
         },
         "assetReadBytes(0x3)\nassetGetBytes()", "0 ---"},
        {"assetClose", [&](F &f, auto &) {
             // There is no result to report, so an empty string is returned to match the row's
             // empty result.
             f.assetClose();
             return std::string();
         },
         "assetClose()", ""},
        // SJIS to UTF-8: ASCII and the two built-in texts without Java.
        {"getSizeSJIStoUTF8 ASCII", [&](F &f, auto &) { return n(f.getSizeSJIStoUTF8("plain")); },
         "", "5"},
        {"convertSJIStoUTF8 ASCII",
         [&](F &f, auto &) {
             // The conversion answers 1 for success, not a length; the size comes from
             // getSizeSJIStoUTF8, which gives 5 for the same text.
             char out[16];
             int r = f.convertSJIStoUTF8(out, sizeof out, "plain");
             return n(r) + " " + out;
         },
         "", "1 plain"},
        {"getSizeSJIStoUTF8 group",
         [&](F &f, auto &) { return n(f.getSizeSJIStoUTF8(sjisGroup.c_str())); }, "", "13"},
        {"convertSJIStoUTF8 group",
         [&](F &f, auto &) {
             char out[32];
             // The 13 bytes of output and their terminator fit the buffer, and no Java call is
             // logged for this built-in text.
             int r = f.convertSJIStoUTF8(out, sizeof out, sjisGroup.c_str());
             return n(r) + " " + hex(out);
         },
         "", "1 e3 82 b0 e3 83 ab e3 83 bc e3 83 97 30"},
        {"convertSJIStoUTF8 font name",
         [&](F &f, auto &) {
             // Seven two-byte characters and one space give 7 * 3 + 1 = 22 bytes, which fit with
             // the terminator.
             char out[32];
             int r = f.convertSJIStoUTF8(out, sizeof out, sjisFont.c_str());
             return n(r) + " " + hex(out);
         },
         "", "1 ef bc ad ef bc b3 20 ef bc b0 e3 82 b4 e3 82 b7 e3 83 83 e3 82 af"},
        {"getSizeSJIStoUTF8 through Java",
         [&](F &f, auto &) { return n(f.getSizeSJIStoUTF8(sjisOther.c_str())); },
         "getSizeSJIStoUTF8([82 a0 82 a2])", "6"},
        {"convertSJIStoUTF8 through Java",
         [&](F &f, auto &) {
             char out[16];
             int r = f.convertSJIStoUTF8(out, sizeof out, sjisOther.c_str());
             return n(r) + " " + hex(out);
         },
         "convertSJIStoUTF8([82 a0 82 a2])", "1 e3 81 82 e3 81 84"},
        {"convertSJIStoUTF8 into too small a buffer",
         [&](F &f, auto &) {
             // The converted text has 6 bytes and needs a seventh for the terminator, so a buffer
             // of 6 is one too small. The call answers 0 and leaves an empty string, not a cut
             // one. The array is not initialised, so printing it relies on that terminator.
             char out[6];
             int r = f.convertSJIStoUTF8(out, sizeof out, sjisOther.c_str());
             return n(r) + " [" + out + "]";
         },
         "convertSJIStoUTF8([82 a0 82 a2])", "0 []"},
        {"convertSJIStoUTF8, Java answering null",
         [&](F &f, auto &) {
             // If Java gives no bytes, the call answers 0 and must also clear the "x" already in
             // the buffer.
             answer("convertSJIStoUTF8", nullptr);
             char out[16] = "x";
             int r = f.convertSJIStoUTF8(out, sizeof out, sjisOther.c_str());
             forget("convertSJIStoUTF8");
             return n(r) + " [" + out + "]";
         },
         "convertSJIStoUTF8([82 a0 82 a2])", "0 []"},
    };
    // The callback object and instance are handed to the lambda inside the frame, so the rows run
    // within a native call that Java made.
    inFrame(h_, [&](CPZAndrFunc &f, PZE_INSTANCE &instance) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.operation);
            // The operation must run before the log is read, because calls() returns what was
            // logged since the last read. These checks do not stop the loop, so one wrong row can
            // make later rows that depend on it fail too; the trace names the row.
            EXPECT_EQ(row.run(f, instance), row.result);
            EXPECT_EQ(calls(), row.java);
        }
    });
}

// Makes thousands of calls that each build Java arrays inside one native call. Local references
// are normally freed only when the native returns to Java, so an operation that did not release
// its own would pile them up here.
TEST_F(CallbacksThroughNativesTest, ManyArrayCallsInOneFrameLeaveNoLocalReferences) {
    inFrame(h_, [&](CPZAndrFunc &f, PZE_INSTANCE &) {
        const int values[3] = {1, 2, 3};
        CPZStr a("a"), bb("bb");
        CPZStr *strings[] = {&a, &bb};
        // Two calls per pass, 20000 in total. The string version matters most, since it makes an
        // array for each string as well as the outer one.
        for (int i = 0; i < 10000; ++i) {
            f.EmbeddedSetIntArray(5, 3, values);
            f.EmbeddedSetStringArray(6, 2, strings);
        }
        // A read after the loop shows that the operations still work and that the stored values
        // are intact.
        int back[3] = {};
        EXPECT_EQ(f.EmbeddedGetIntArray(5, 3, back), 3);
        EXPECT_EQ(back[2], 3);
        // The native's local frame still has its room: nothing was left behind.
        EXPECT_EQ(e_->PushLocalFrame(16), 0);
        // Balances the push above. Null is passed because no object from the inner frame is needed
        // outside it.
        e_->PopLocalFrame(nullptr);
        // 10000 * 2 calls in the loop plus the one read make 20001, so none of them was skipped on
        // the way to Java.
        EXPECT_EQ(e_->CallIntMethod(host_, method("callCount", "()I")), 20001);
        noException();
        // Empties the long log that the loop left behind.
        calls();
    });
}

}  // namespace
