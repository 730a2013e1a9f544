// Embedded values and the message box from scripts, through the real callback object over the
// Java fixture (-Xcheck:jni): every OP_Embedded sub-opcode, the operands OP_EmbeddedExt consumes,
// the byte string written into a text of the variable's own, and the exported forwarders found
// in the shipped library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "content/base/pze_instance.h"
#include "content/bridge/pz_andr_func_impl.h"
#include "content/bridge/pze_embedded.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/support/empty_content.h"
#include "tests/support/jvm_host.h"

namespace {

using tavi::test::content::emptyContent;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// Each test assembles a small script whose calls name an extended function, a sub-opcode, an id
// and operands, and runs it in a LoadedMachine whose player points at the fixture's instance. That
// instance leads to the callback object, which calls the Java host. The test then compares two
// results: what the script's globals hold, and the text of the calls Java recorded. The globals
// must be declared on the assembler before the script runs, as their indexes are used both in the
// emitted code and to read the values back.
constexpr uint8_t kExtendedFunc = 241;
constexpr uint8_t kEmbedded = 196;
constexpr uint8_t kEmbeddedExt = 197;

// Holds one Java host, one instance and one callback object per test. The instance and the
// callback object refer to each other, but ownership stays with the two unique_ptr members; the
// pointer inside the instance is only borrowed.
class EmbeddedValues : public testing::Test {
  protected:
    void SetUp() override {
        JNIEnv *e = tavi::test::env();
        cls_ = tavi::test::findClass("com/pix_lattice/android_jni/pz/PrismEngineJniLib");
        host_ = e->NewObject(cls_, e->GetMethodID(cls_, "<init>", "()V"));
        ASSERT_NE(host_, nullptr);
        instance_ = std::make_unique<PZE_INSTANCE>();
        instance_->env = e;
        // A value unlike the -1 the script variable starts with, so reading 3 back shows that it
        // came from this field.
        instance_->screenOrientation = 3;
        // The environment is already in the instance here, and the callback object gets both the
        // host and the instance. The link back from the instance can only be set afterwards.
        callbacks_.reset(CreateCPZAndrFunc(host_, instance_.get()));
        ASSERT_NE(callbacks_, nullptr);
        instance_->callbacks = callbacks_.get();
        SetThreadGlobals(instance_.get());
        // Drops what the setup itself printed, so that the check in TearDown speaks for the test
        // alone.
        tavi::test::clearJvmOutput();
    }
    void TearDown() override {
        // The thread's current instance is shared state that outlives the fixture. It is cleared
        // first, so nothing later finds a pointer to an instance about to be freed.
        SetThreadGlobals(nullptr);
        callbacks_.reset();
        tavi::test::env()->DeleteLocalRef(host_);
        // With JNI checking on, the JVM prints its complaints instead of failing a call, so any
        // output here fails the test.
        EXPECT_EQ(tavi::test::jvmOutput(), "");
    }
    // Gives the recorded calls as one text, a line per call: integers in hexadecimal, byte arrays
    // as hexadecimal bytes in brackets. An empty text means that Java was not reached.
    std::string takeCalls() {
        JNIEnv *e = tavi::test::env();
        return tavi::test::takeJavaText(static_cast<jstring>(
            e->CallObjectMethod(host_, e->GetMethodID(cls_, "takeCalls", "()Ljava/lang/String;"))));
    }
    // Runs the statements `emit` writes over the program's globals; the machine after it.
    std::unique_ptr<LoadedMachine> run(ScriptAssembler &a, const std::function<void()> &emit,
                                       const std::function<void(LoadedMachine &)> &before = {}) {
        // Declared after the test's own globals, so their indexes do not shift. Tests pass the
        // index to marked() after the run.
        mark_ = a.global("mark", kSvInteger);
        const int entry = a.newLabel();
        a.body(entry);
        emit();
        auto m = LoadedMachine::runMarked(a, entry, mark_, emptyContent(), [&](LoadedMachine &lm) {
            // The script reaches Java only through the player's instance, so this is set before
            // the test's own hook is called.
            lm.player.instance = instance_.get();
            if (before) before(lm);
        });
        EXPECT_TRUE(m->ready());
        return m;
    }
    int mark_ = -1;
    jclass cls_ = nullptr;
    jobject host_ = nullptr;
    std::unique_ptr<PZE_INSTANCE> instance_;
    std::unique_ptr<CPZAndrFunc> callbacks_;
};

// r = OP_Embedded sub(id, ...) with the operands `ops` emits.
void embedded(ScriptAssembler &a, int r, uint8_t sub, int id, const std::function<void()> &ops) {
    // Emits the assignment target, then the call's three code bytes, then the id. A sub-opcode
    // that takes no id cannot go through this helper and has to be written out.
    a.stmt(ss::kSymbol).global(r).u8(sx::kCall).u8(kExtendedFunc).u8(kEmbedded).u8(sub);
    a.intExpr(id);
    ops();
    a.end();
}

// Copies up to the first zero byte, so the result stays valid after the machine is gone.
std::string strOf(const Variant &v) { return v.text.const_ptr(); }

// Values go out under an id and come back under the same id into another variable. The results
// start at -9, which no call returns, so a result that was never stored would show.
TEST_F(EmbeddedValues, ScalarsRoundTripThroughJava) {
    ScriptAssembler a;
    const int r1 = a.global("r1", kSvInteger, ScriptConst::of(-9));
    const int r2 = a.global("r2", kSvInteger, ScriptConst::of(-9));
    const int r3 = a.global("r3", kSvInteger, ScriptConst::of(-9));
    const int state = a.global("state", kSvInteger, ScriptConst::of(-1));
    const int missing = a.global("missing", kSvInteger, ScriptConst::of(77));
    const int orient = a.global("orient", kSvInteger, ScriptConst::of(-1));
    const int text = a.global("text", kSvString, ScriptConst::str("old"));
    const int number = a.global("number", kSvNumber, ScriptConst::num(0));
    auto m = run(a, [&] {
        embedded(a, r1, 17, 5, [&] { a.intExpr(42); });
        embedded(a, r2, 16, 5, [&] { a.global(state); });
        // Nothing was stored under 99 (0x63 in the call log), so the call gives 0 and leaves the
        // variable at 77.
        embedded(a, r3, 16, 99, [&] { a.global(missing); });
        embedded(a, r1, 16, kEmbeddedScreenOrientation, [&] { a.global(orient); });
        embedded(a, r1, 19, 6, [&] { a.pushString("h\xc3\xa9llo").end(); });
        embedded(a, r1, 18, 6, [&] { a.global(text); });
        embedded(a, r1, 21, 7, [&] { a.pushFloat(2.5).end(); });
        embedded(a, r1, 20, 7, [&] { a.global(number); });
    });
    EXPECT_TRUE(m->marked(mark_));
    // r1 is the target of several calls, so this sees only the last one, the float read. The
    // earlier ones are covered by the values and the call log.
    EXPECT_EQ(m->global(r1).i, 1);
    EXPECT_EQ(m->global(r2).i, 1);
    EXPECT_EQ(m->global(r3).i, 0);
    EXPECT_EQ(m->global(state).i, 42);
    EXPECT_EQ(m->global(missing).i, 77);  // nothing received: the old value stays
    EXPECT_EQ(m->global(orient).i, 3);
    EXPECT_EQ(strOf(m->global(text)), "h\xc3\xa9llo");
    EXPECT_FLOAT_EQ(m->global(number).GetFloat(), 2.5f);
    // The screen orientation is answered without Java.
    EXPECT_EQ(takeCalls(),
              "embeddedSetState(0x5, 0x2a)\nembeddedGetState(0x5, 0x1)\n"
              "embeddedGetState(0x63, 0x1)\nembeddedSetString(0x6, [68 c3 a9 6c 6c 6f])\n"
              "embeddedGetString(0x6, 0x1)\nembeddedSetFloat(0x7, 2.5)\n"
              "embeddedGetFloat(0x7, 0x1)");
}

TEST_F(EmbeddedValues, ArraysAreClippedToTheirElements) {
    ScriptAssembler a;
    const int r1 = a.global("r1", kSvInteger, ScriptConst::of(-9));
    const int r2 = a.global("r2", kSvInteger, ScriptConst::of(-9));
    const int r3 = a.global("r3", kSvInteger, ScriptConst::of(-9));
    // The number after the kind is the highest index, not the size: 3 makes the four elements
    // listed, and 1 in the arrays below makes two.
    const int ints = a.globalArray(
        "ints", kSvInteger, 3,
        {ScriptConst::of(1), ScriptConst::of(2), ScriptConst::of(3), ScriptConst::of(4)});
    const int back = a.globalArray("back", kSvInteger, 3);
    const int floats =
        a.globalArray("floats", kSvNumber, 1, {ScriptConst::num(0.5), ScriptConst::num(-1.5)});
    const int floatsBack = a.globalArray("floatsBack", kSvNumber, 1);
    const int texts =
        a.globalArray("texts", kSvString, 1, {ScriptConst::str("ab"), ScriptConst::str("c")});
    const int textsBack = a.globalArray("textsBack", kSvString, 1);
    const int scalar = a.global("scalar", kSvInteger, ScriptConst::of(5));
    auto m = run(a, [&] {
        // Ten elements are asked for but the array has four, so Java is handed four. The read that
        // follows asks Java for 0x4 for the same reason.
        embedded(a, r1, 23, 8, [&] { a.intExpr(10).global(ints); });
        embedded(a, r1, 22, 8, [&] { a.intExpr(10).global(back); });
        embedded(a, r1, 26, 9, [&] { a.intExpr(2).global(floats); });
        embedded(a, r1, 25, 9, [&] { a.intExpr(2).global(floatsBack); });
        embedded(a, r1, 28, 10, [&] { a.intExpr(5).global(texts); });
        embedded(a, r2, 27, 10, [&] { a.intExpr(5).global(textsBack); });
        // No array, or one of another element kind: nothing is exchanged.
        embedded(a, r3, 22, 8, [&] { a.intExpr(1).global(scalar); });
        // An integer array given to the float read. r3 is shared with the scalar case above, so
        // its 0 proves only this one; the call log shows that neither reached Java.
        embedded(a, r3, 25, 8, [&] { a.intExpr(1).global(ints); });
    });
    EXPECT_TRUE(m->marked(mark_));
    // The string read gives the number of elements received: five asked for, two held, so 2.
    EXPECT_EQ(m->global(r2).i, 2);
    EXPECT_EQ(m->global(r3).i, 0);
    const ARRAY *got = m->global(back).array;
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->count, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got->words[i], i + 1);
    const ARRAY *gotFloats = m->global(floatsBack).array;
    float f[2];
    // Float elements lie in the array's words as raw bits, so they are copied out bytewise;
    // converting a word as an integer would give a wrong number.
    memcpy(f, gotFloats->words, sizeof f);
    EXPECT_FLOAT_EQ(f[0], 0.5f);
    EXPECT_FLOAT_EQ(f[1], -1.5f);
    const ARRAY *gotTexts = m->global(textsBack).array;
    ASSERT_NE(gotTexts->strings[0], nullptr);
    EXPECT_STREQ(gotTexts->strings[0]->const_ptr(), "ab");
    EXPECT_STREQ(gotTexts->strings[1]->const_ptr(), "c");
    EXPECT_EQ(takeCalls(),
              "embeddedSetIntArray(0x8, [1, 2, 3, 4])\nembeddedGetIntArray(0x8, 0x4)\n"
              "embeddedSetFloatArray(0x9, [0.5, -1.5])\nembeddedGetFloatArray(0x9, 0x2)\n"
              "embeddedSetStringArray(0xa, {[61 62], [63]})\nembeddedGetStringArray(0xa, 0x2)");
}

// The variable's current length sets how many bytes are asked for. Eight bytes are stored, the
// five dots of the buffer ask for five, and the result is "abcde" with a count of 5. An empty
// variable asks for 0 and stays empty.
TEST_F(EmbeddedValues, ByteStringFillsATextOfTheVariablesOwn) {
    ScriptAssembler a;
    const int r1 = a.global("r1", kSvInteger, ScriptConst::of(-9));
    const int r2 = a.global("r2", kSvInteger, ScriptConst::of(-9));
    const int buffer = a.global("buffer", kSvString, ScriptConst::str("....."));
    const int shared = a.global("shared", kSvString, ScriptConst::str(""));
    const int empty = a.global("empty", kSvString, ScriptConst::str(""));
    auto m = run(
        a,
        [&] {
            embedded(a, r1, 19, 6, [&] { a.pushString("abcdefgh").end(); });
            embedded(a, r1, 24, 6, [&] { a.global(buffer); });
            embedded(a, r2, 24, 6, [&] { a.global(empty); });
        },
        [&](LoadedMachine &lm) {
            // Another string holds the buffer's payload, as copied strings do.
            lm.global(shared).text = lm.global(buffer).text;
            // Makes sure the assignment shared the payload instead of copying it. Otherwise the
            // later check that the other string still reads "....." would prove nothing about
            // writing into a text of its own.
            ASSERT_EQ(lm.global(shared).text.payload(), lm.global(buffer).text.payload());
        });
    EXPECT_TRUE(m->marked(mark_));
    EXPECT_EQ(m->global(r1).i, 5);
    EXPECT_EQ(m->global(r2).i, 0);
    EXPECT_EQ(strOf(m->global(buffer)), "abcde");
    EXPECT_EQ(strOf(m->global(shared)), ".....");
    EXPECT_EQ(strOf(m->global(empty)), "");
    EXPECT_EQ(takeCalls(),
              "embeddedSetString(0x6, [61 62 63 64 65 66 67 68])\n"
              "embeddedGetByteString(0x6, 0x5)\nembeddedGetByteString(0x6, 0x0)");
}

// Checks that each call consumes exactly the operands emitted for it: too few or too many would
// put the machine out of step with the code that follows. None of the three calls reaches Java.
TEST_F(EmbeddedValues, OperandsOfTheOtherSubOpcodes) {
    ScriptAssembler a;
    const int r1 = a.global("r1", kSvInteger, ScriptConst::of(-9));
    const int r2 = a.global("r2", kSvInteger, ScriptConst::of(-9));
    const int r3 = a.global("r3", kSvInteger, ScriptConst::of(-9));
    auto m = run(a, [&] {
        // 33 reads nothing; 35 reads five values.
        a.stmt(ss::kSymbol).global(r1).u8(sx::kCall).u8(kExtendedFunc).u8(kEmbedded).u8(33).end();
        // The helper puts the id 1 ahead of these five values.
        embedded(a, r2, 35, 1, [&] {
            for (int i = 0; i < 5; ++i) a.intExpr(i);
        });
        // 38 reads five ints and seven floats.
        a.stmt(ss::kSymbol).global(r3).u8(sx::kCall).u8(kExtendedFunc).u8(kEmbeddedExt).u8(38);
        for (int i = 0; i < 5; ++i) a.intExpr(i);
        for (int i = 0; i < 7; ++i) a.pushFloat(i).end();
        a.end();
    });
    EXPECT_TRUE(m->marked(mark_));
    EXPECT_TRUE(m->takeErrors().empty());
    EXPECT_EQ(m->global(r1).i, 0);
    EXPECT_EQ(m->global(r2).i, 0);
    // The extended set answers 1 here, while the two calls of the plain set answer 0.
    EXPECT_EQ(m->global(r3).i, 1);
    EXPECT_EQ(takeCalls(), "");
}

TEST_F(EmbeddedValues, UnknownSubOpcodesAreCodeErrors) {
    for (uint8_t op : {kEmbedded, kEmbeddedExt}) {
        SCOPED_TRACE(op);
        ScriptAssembler a;
        const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
        auto m = run(a, [&] {
            // 20 is unknown to the extended set; 40 to both.
            a.stmt(ss::kSymbol).global(r).u8(sx::kCall).u8(kExtendedFunc).u8(op);
            a.u8(op == kEmbedded ? 40 : 20);
            // Only the plain set is given an id after the sub-opcode; the extended call ends right
            // after it.
            if (op == kEmbedded) a.intExpr(5);
            a.end();
        });
        EXPECT_EQ(m->takeErrors(), std::vector<std::string>{"Script code is not defined."});
        if (op == kEmbeddedExt) {
            // An unknown extended sub-opcode still gives 1, so a script cannot tell it from a
            // known one by the result.
            EXPECT_EQ(m->global(r).i, 1);
        }
    }
    EXPECT_EQ(takeCalls(), "");
}

TEST_F(EmbeddedValues, MessageBoxReachesJava) {
    ScriptAssembler a;
    // The message box is a statement with its own code, 66, not a function call, so it has no
    // result variable.
    auto m = run(a, [&] { a.stmt(66).pushString("Hi").end(); });
    EXPECT_TRUE(m->marked(mark_));
    EXPECT_EQ(takeCalls(), "messageBox([48 69])");
}

TEST_F(EmbeddedValues, ExportedForwardersInTheShippedLibrary) {
    void *library = dlopen(PRISMENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using SetState = bool (*)(CPlayer *, int, int);
    using GetState = bool (*)(CPlayer *, int, int *);
    // dlsym gives an untyped address, so the compiler cannot check these signatures; a change to
    // the exported functions has to be repeated in the aliases above.
    auto set = reinterpret_cast<SetState>(dlsym(library, "Script_Embedded_SetState"));
    auto get = reinterpret_cast<GetState>(dlsym(library, "Script_Embedded_GetState"));
    ASSERT_NE(set, nullptr);
    ASSERT_NE(get, nullptr);
    // A loaded player whose instance is the fixture's.
    ScriptAssembler a;
    // The script is empty: it is run only to get a loaded player linked to the fixture's instance.
    auto m = run(a, [] {});
    CPlayer *player = &m->player;
    EXPECT_TRUE(set(player, 11, 7));
    int value = 0;
    EXPECT_TRUE(get(player, 11, &value));
    EXPECT_EQ(value, 7);
    // A null player gives false without a call to Java, which is why the log below holds just the
    // two calls before it.
    EXPECT_FALSE(get(nullptr, 11, &value));
    EXPECT_EQ(takeCalls(), "embeddedSetState(0xb, 0x7)\nembeddedGetState(0xb, 0x1)");
    dlclose(library);
}

}  // namespace
