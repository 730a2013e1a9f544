// Direct Java access from scripts through a real JVM (-Xcheck:jni, which must stay silent): calls
// with queued arguments and arrays filled by Java, texts in both encodings, every field getter and
// setter, objects, classes and references, binding and unbinding, the handle checks that keep
// forged, stale or wrong-kind handles away from JNI, the conversion of queued values against the
// method's parameters, Java exceptions, and the array copies at each configured element width.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "android/log.h"
#include "content/base/pze_instance.h"
#include "content/bridge/pze_java_access.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/support/empty_content.h"
#include "tests/support/jvm_host.h"

namespace {

using tavi::test::content::emptyContent;
using tavi::test::content::kSvBoolean;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// In the function form, sx::kCall is followed by this byte, then kJda and the sub-operation. The
// procedure form written by Jda::p has no such byte: ss::kExtended is followed directly by kJda.
// Both forms share one set of sub-operation numbers, but a number is accepted only in its own
// form.
constexpr uint8_t kExtendedFunc = 241;
constexpr uint8_t kJda = 182;
// The slash-separated name that FindClass takes. Inside method and field signatures the same class
// has to be written as Ltavi/prismtest/JdaProbe; instead, and that descriptor form is refused as a
// class name.
constexpr const char *kProbe = "tavi/prismtest/JdaProbe";

// Sub-operations.
enum : uint8_t {
    // Binding is a function, with 0 as its success result, while unbinding is a procedure. Scripts
    // must bind before anything else: until then every lookup gives 0.
    kBind = 16,
    kUnbind = 17,
    kFindClass = 24,
    kObjectClass = 25,
    // The field accessors keep one kind order: bool, int, float, string, object. Adding 8 to a
    // getter gives its setter, and adding 16 to a static accessor gives the one for objects:
    // kStaticGetInt is 49, kStaticSetInt 57, kGetInt 65 and kSetInt 73.
    // EveryFieldKindIsSetAndReadBack depends on the static setters lying below kSetBool.
    kNewObject = 26,
    kStaticFieldId = 32,
    kFieldId = 33,
    kStaticMethodId = 34,
    kMethodId = 35,
    kStaticGetBool = 48,
    kStaticGetInt = 49,
    kStaticGetFloat = 50,
    kStaticGetString = 51,
    kStaticGetObject = 52,
    kStaticSetBool = 56,
    kStaticSetInt = 57,
    kStaticSetFloat = 58,
    kStaticSetString = 59,
    kStaticSetObject = 60,
    kGetBool = 64,
    kGetInt = 65,
    kGetFloat = 66,
    kGetString = 67,
    kGetObject = 68,
    kSetBool = 72,
    kSetInt = 73,
    kSetFloat = 74,
    kSetString = 75,
    kSetObject = 76,
    // Calls put void first, then the same kind order as the fields, and adding 8 turns a static
    // call into one on an object: kStaticInt is 82 and kInt is 90. The two void calls are
    // procedures and go through Jda::p; the calls with a result are functions and go through f, ft
    // or acall.
    kStaticVoid = 80,
    kStaticBool = 81,
    kStaticInt = 82,
    kStaticFloat = 83,
    kStaticString = 84,
    kStaticObject = 85,
    kVoid = 88,
    kBool = 89,
    kInt = 90,
    kFloat = 91,
    kString = 92,
    kObject = 93,
    kDeleteRef = 96,
    kUserObject = 97,
};

// Writes Java-access statements and their operands.
struct Jda {
    // Every helper appends bytes to this assembler at once, so the order of chained calls is the
    // order in which the script reads its operands. A statement must therefore be written while
    // the right body is open, and the assembler must outlive this struct.
    ScriptAssembler &a;
    // r = function sub-operation `sub` with the operands `ops` writes.
    void f(
        int r, uint8_t sub, const std::function<void()> &ops = [] {}) {
        // The callback runs between the sub-operation byte and the closing end, which is the one
        // place where operands may stand. The default writes none, which suits kUserObject.
        a.stmt(ss::kSymbol).global(r).u8(sx::kCall).u8(kExtendedFunc).u8(kJda).u8(sub);
        ops();
        a.end();
    }
    // The same into a text variable, whose store reads a mode byte first.
    void ft(int r, uint8_t sub, const std::function<void()> &ops) {
        // The zero is the mode byte. With f, the store would read the call byte in its place, so
        // tests that choose their variable type from a table pick ft whenever the type is
        // kSvString.
        a.stmt(ss::kSymbol).global(r).u8(0).u8(sx::kCall).u8(kExtendedFunc).u8(kJda).u8(sub);
        ops();
        a.end();
    }
    void p(
        uint8_t sub, const std::function<void()> &ops = [] {}) {
        // A procedure stores nothing, so no closing end follows the operands as it does in f.
        a.stmt(ss::kExtended).u8(kJda).u8(sub);
        ops();
    }
    // Operands.
    Jda &g(int global) {
        // The global is read when the statement runs, not while it is being assembled. That lets a
        // later statement use a handle which an earlier statement of the same body stored.
        a.readGlobal(global).end();
        return *this;
    }
    Jda &i(int v) {
        a.intExpr(v);
        return *this;
    }
    Jda &s(const std::string &v) {
        a.pushString(v).end();
        return *this;
    }
    Jda &fl(double v) {
        a.pushFloat(v).end();
        return *this;
    }
    Jda &yes() {
        a.u8(sx::kTrue).end();
        return *this;
    }
    // Variadic arguments: the count, then each with its kind byte.
    Jda &args(int count) {
        // The count is a plain 32-bit number, not an expression, and nothing ties it to the
        // arguments written after it. Tests use that freedom to announce too few, too many or an
        // absurd number of arguments.
        a.i32(count);
        return *this;
    }
    Jda &ai(int v) {
        // Kind byte 1 announces a value expression and kind byte 0 an array variable. The
        // expression's own type decides how the value is queued, so ai and af are not
        // interchangeable: ai(5) for a float parameter gets the call refused, while af(5) is
        // accepted.
        a.u8(1).intExpr(v);
        return *this;
    }
    Jda &af(double v) {
        a.u8(1).pushFloat(v).end();
        return *this;
    }
    Jda &as(const std::string &v) {
        a.u8(1).pushString(v).end();
        return *this;
    }
    Jda &ag(int global) {  // the value of a global
        a.u8(1).readGlobal(global).end();
        return *this;
    }
    Jda &aDate() {  // a date value, made by the date-packing function
        // Dates are a value type that cannot be queued for Java. The reader stops at one with
        // kScErrInvalidType, which makes this the way to break off an argument list halfway.
        a.u8(1).u8(sx::kCall).u8(131).intExpr(2020).intExpr(1).intExpr(2).end();
        return *this;
    }
    Jda &arr(int global) {  // an array variable
        // The variable is named rather than read, so the call works on the array itself and can
        // copy Java's changes back into it. An expression would deliver just a value.
        a.u8(0).global(global);
        return *this;
    }
    Jda &acall(uint8_t sub, const std::function<void()> &ops) {  // a Java call's result
        // The nested call is an ordinary value argument: kind byte 1, then the same bytes f writes
        // after its destination. It counts as one argument of the outer call, however many it
        // takes itself.
        a.u8(1).u8(sx::kCall).u8(kExtendedFunc).u8(kJda).u8(sub);
        ops();
        a.end();
        return *this;
    }
    // Binds and finds the probe class into `cls`.
    void probe(int bindResult, int cls) {
        // Binding has to come first, since a class lookup on an unbound service gives 0 and every
        // later identifier lookup would then fail too.
        f(bindResult, kBind, [&] { s(""); });
        f(cls, kFindClass, [&] { s(kProbe); });
    }
};

std::string strOf(const Variant &v) {
    // A null text pointer and an empty text compare as equal here, so a Java null returned as a
    // string is checked as an empty text.
    return v.text.const_ptr() != nullptr ? v.text.const_ptr() : "";
}

// Shared ground for tests that run assembled scripts against a live JVM. A test declares globals,
// passes its statements to run, then compares the globals with the expected results and calls()
// with what Java saw. An empty log matters as much as a filled one, since it shows that a refused
// call stopped before Java. TearDown adds two checks to every test: no exception is left pending
// and the JVM has printed nothing.
class JavaAccess : public testing::Test {
  protected:
    void SetUp() override {
        JNIEnv *e = tavi::test::env();
        probe_ = tavi::test::findClass(kProbe);
        // The Java class stays loaded from one test to the next, so its static fields would carry
        // values over without this reset.
        e->CallStaticVoidMethod(probe_, e->GetStaticMethodID(probe_, "resetStatics", "()V"));
        ASSERT_FALSE(e->ExceptionCheck());
        // Taking the log also empties it. Entries left by an earlier test would otherwise show up
        // in this test's comparison.
        calls();
        instance_ = std::make_unique<PZE_INSTANCE>();
        instance_->env = e;
        // Makes the instance current for this thread. It is set before any script runs and cleared
        // in TearDown, before the instance is destroyed, so the thread is not left with a dangling
        // pointer.
        SetThreadGlobals(instance_.get());
        // Done last, so that TearDown's comparison covers what the test itself causes and not what
        // the preparation printed.
        tavi::test::clearJvmOutput();
    }
    void TearDown() override {
        SetThreadGlobals(nullptr);
        JNIEnv *e = tavi::test::env();
        // The global reference belongs to the test side: deleting the user object's handle from a
        // script leaves it alive. It is dropped before the two checks below, so a complaint about
        // the deletion would still be caught.
        if (instance_->userObject != nullptr) e->DeleteGlobalRef(instance_->userObject);
        EXPECT_FALSE(e->ExceptionCheck());
        // The checking JVM reports misuse as printed text and not as a failed call, so this
        // comparison is what turns a JNI warning into a test failure.
        EXPECT_EQ(tavi::test::jvmOutput(), "");
    }
    std::string calls() {
        // Returns the calls since the last take, one per line, and clears them. Texts appear as
        // the hex of their UTF-8 bytes, so "abc" reads 616263 whatever encoding the script used.
        // The probe's seven() leaves no entry, so tests recognise that call by its result of 7.
        JNIEnv *e = tavi::test::env();
        return tavi::test::takeJavaText(static_cast<jstring>(e->CallStaticObjectMethod(
            probe_, e->GetStaticMethodID(probe_, "takeCalls", "()Ljava/lang/String;"))));
    }
    // Runs the statements `emit` writes; the machine after it.
    std::unique_ptr<LoadedMachine> run(ScriptAssembler &a, const std::function<void()> &emit,
                                       const std::function<void(LoadedMachine &)> &before = {}) {
        // The mark is set at the end of the script. An unset mark means the script stopped early,
        // which tells a fatal code error from a statement that merely gave an empty result.
        mark_ = a.global("mark", kSvInteger);
        const int entry = a.newLabel();
        a.body(entry);
        // The statements are written here, inside the open body, so the callback may use any
        // global the test declared before calling run.
        emit();
        // The callback prepares the machine before the script starts. The instance has to be in
        // place by then because the Java service works through its environment, and the code page
        // decides how texts are converted.
        auto m = LoadedMachine::runMarked(a, entry, mark_, emptyContent(), [&](LoadedMachine &lm) {
            lm.player.instance = instance_.get();
            lm.player.codePage = codePage_;
            if (before) before(lm);
        });
        EXPECT_TRUE(m->ready());
        return m;
    }
    // Runs the statements at `at` as the next call from Java, made on another Java thread.
    void runOnAnotherThread(LoadedMachine &m, int32_t at) {
        // A JNIEnv belongs to one thread, so the new thread gets its own, stores it in the
        // instance and makes the instance current for itself before running any script code.
        std::thread other([&] {
            JNIEnv *e = tavi::test::env();
            instance_->env = e;
            // Counts a new call from Java. Handles that live for a single call, such as the class
            // of an object, expire when this number changes.
            instance_->nativeCalls++;
            SetThreadGlobals(instance_.get());
            m.run(at);
            SetThreadGlobals(nullptr);
            // An attached native thread must detach before it ends. Its environment is dead
            // afterwards, so the instance is no longer current for it by this point.
            tavi::test::jvm()->DetachCurrentThread();
        });
        // Waiting here keeps the threads strictly one after the other, which is why the machine
        // and the instance can be shared without locks.
        other.join();
        // The instance still points at the finished thread's environment. Without this line,
        // releasing the machine's Java references later would go through a dead JNIEnv.
        instance_->env = tavi::test::env();
    }
    int mark_ = -1;
    // Copied to the player by run. The value 65001 means the content's texts are UTF-8; with 0
    // they are taken as SJIS.
    int32_t codePage_ = 0;
    jclass probe_ = nullptr;
    std::unique_ptr<PZE_INSTANCE> instance_;
};

TEST_F(JavaAccess, StaticCallTakesFourArgumentsAndFillsTheArray) {
    ScriptAssembler a;
    Jda j{a};
    // Starting at -9 makes a result of 0 meaningful. Binding reports success as 0, and without the
    // odd start value that could not be told from a statement that stored nothing.
    const int bound = a.global("bound", kSvInteger, ScriptConst::of(-9));
    const int cls = a.global("cls", kSvInteger);
    const int mix = a.global("mix", kSvInteger);
    const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
    // The third argument is the highest index, not the length: 2 goes with three elements, and the
    // array later reports a count of 3.
    const int ints = a.globalArray("ints", kSvInteger, 2,
                                   {ScriptConst::of(1), ScriptConst::of(2), ScriptConst::of(3)});
    auto m = run(a, [&] {
        j.probe(bound, cls);
        j.f(mix, kStaticMethodId, [&] { j.g(cls).s("mix").s("(IFLjava/lang/String;[I)I"); });
        // One argument of each queued kind, in the order of the signature
        // (IFLjava/lang/String;[I)I. The array is the last one and the only one Java can change
        // for the script.
        j.f(r, kStaticInt, [&] { j.g(cls).g(mix).args(4).ai(1).af(2.5).as("abc").arr(ints); });
    });
    EXPECT_TRUE(m->marked(mark_));
    EXPECT_EQ(m->script->errorFlags, 0u);
    EXPECT_EQ(m->global(bound).i, 0);
    EXPECT_NE(m->global(cls).i, 0);
    EXPECT_NE(m->global(mix).i, 0);
    EXPECT_EQ(m->global(r).i, 4);
    const ARRAY *back = m->global(ints).array;
    ASSERT_EQ(back->count, 3);
    // Java wrote ten times each element plus one, so 1, 2, 3 come back as 11, 21, 31. The log
    // still shows [1 2 3], which proves that the values were copied in before the call and copied
    // back after it.
    EXPECT_EQ(back->words[0], 11);
    EXPECT_EQ(back->words[1], 21);
    EXPECT_EQ(back->words[2], 31);
    EXPECT_EQ(calls(), "mix(1, 2.5, 616263, [1 2 3])");
}

TEST_F(JavaAccess, TextsCrossInTheContentsEncoding) {
    struct Case {
        int32_t codePage;
        std::string script;  // the text as the content holds it
    };
    // "日本" in UTF-8 and in SJIS.
    const Case cases[] = {{65001, "\xe6\x97\xa5\xe6\x9c\xac"}, {0, "\x93\xfa\x96\x7b"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codePage);
        // Set before run, which hands it to the player. The assembled texts are raw bytes and
        // carry no encoding of their own.
        codePage_ = c.codePage;
        ScriptAssembler a;
        Jda j{a};
        const int bound = a.global("bound", kSvInteger);
        const int cls = a.global("cls", kSvInteger);
        const int echo = a.global("echo", kSvInteger);
        const int field = a.global("field", kSvInteger);
        const int back = a.global("back", kSvString);
        const int stored = a.global("stored", kSvString);
        auto m = run(a, [&] {
            j.probe(bound, cls);
            j.f(echo, kStaticMethodId,
                [&] { j.g(cls).s("echo").s("(Ljava/lang/String;)Ljava/lang/String;"); });
            j.ft(back, kStaticString, [&] { j.g(cls).g(echo).args(1).as(c.script); });
            j.f(field, kStaticFieldId, [&] { j.g(cls).s("sText").s("Ljava/lang/String;"); });
            j.p(kStaticSetString, [&] { j.g(cls).g(field).s(c.script); });
            j.ft(stored, kStaticGetString, [&] { j.g(cls).g(field); });
        });
        EXPECT_TRUE(m->marked(mark_));
        // The round trip must return the content's own bytes: six in the UTF-8 case and four in
        // the SJIS case.
        EXPECT_EQ(strOf(m->global(back)), c.script);
        EXPECT_EQ(strOf(m->global(stored)), c.script);
        // Both encodings give the same log entry, so the text was decoded to the same characters
        // before Java saw it and not passed through as bytes.
        EXPECT_EQ(calls(), "echo(e697a5e69cac)");
        JNIEnv *e = tavi::test::env();
        // The field is also read directly through JNI. Setter and getter could share the same
        // wrong conversion and still agree with each other; the length of two UTF-16 units rules
        // that out.
        auto text = static_cast<jstring>(e->GetStaticObjectField(
            probe_, e->GetStaticFieldID(probe_, "sText", "Ljava/lang/String;")));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(e->GetStringLength(text), 2);
        // This thread does not return to Java between the cases, so the local reference would stay
        // until the thread detaches.
        e->DeleteLocalRef(text);
    }
}

TEST_F(JavaAccess, EveryFieldKindIsSetAndReadBack) {
    struct Field {
        const char *name;
        const char *sig;
        uint8_t set, get;
        uint16_t type;  // of the variable read into
        // Kept as functions because each case builds a new assembler: the operand can be written
        // only once the statement is being assembled.
        std::function<void(Jda &)> value;
        std::function<void(const Variant &)> check;
    };
    const Field fields[] = {
        {"sFlag", "Z", kStaticSetBool, kStaticGetBool, kSvBoolean, [](Jda &j) { j.yes(); },
         [](const Variant &v) { EXPECT_TRUE(static_cast<bool>(v)); }},
        {"sNumber", "I", kStaticSetInt, kStaticGetInt, kSvInteger, [](Jda &j) { j.i(-77); },
         [](const Variant &v) { EXPECT_EQ(v.i, -77); }},
        {"sReal", "F", kStaticSetFloat, kStaticGetFloat, kSvNumber, [](Jda &j) { j.fl(1.25); },
         [](const Variant &v) { EXPECT_FLOAT_EQ(v.GetFloat(), 1.25f); }},
        {"sText", "Ljava/lang/String;", kStaticSetString, kStaticGetString, kSvString,
         [](Jda &j) { j.s("txt"); }, [](const Variant &v) { EXPECT_EQ(strOf(v), "txt"); }},
        {"flag", "Z", kSetBool, kGetBool, kSvBoolean, [](Jda &j) { j.yes(); },
         [](const Variant &v) { EXPECT_TRUE(static_cast<bool>(v)); }},
        {"number", "I", kSetInt, kGetInt, kSvInteger, [](Jda &j) { j.i(12); },
         [](const Variant &v) { EXPECT_EQ(v.i, 12); }},
        {"real", "F", kSetFloat, kGetFloat, kSvNumber, [](Jda &j) { j.fl(-3.5); },
         [](const Variant &v) { EXPECT_FLOAT_EQ(v.GetFloat(), -3.5f); }},
        {"text", "Ljava/lang/String;", kSetString, kGetString, kSvString,
         [](Jda &j) { j.s("inst"); }, [](const Variant &v) { EXPECT_EQ(strOf(v), "inst"); }},
    };
    for (const Field &c : fields) {
        SCOPED_TRACE(c.name);
        ScriptAssembler a;
        Jda j{a};
        const int bound = a.global("bound", kSvInteger);
        const int cls = a.global("cls", kSvInteger);
        const int ctor = a.global("ctor", kSvInteger);
        const int obj = a.global("obj", kSvInteger);
        const int id = a.global("id", kSvInteger);
        const int got = a.global("got", c.type);
        // Decided by number: the static setters are 56 to 60 and the setters on objects begin at
        // 72. The flag then selects the kind of field lookup and whether the class or the object
        // is the target.
        const bool isStatic = c.set < kSetBool;
        auto m = run(a, [&] {
            j.probe(bound, cls);
            j.f(ctor, kMethodId, [&] { j.g(cls).s("<init>").s("()V"); });
            j.f(obj, kNewObject, [&] { j.g(cls).g(ctor).args(0); });
            j.f(id, isStatic ? kStaticFieldId : kFieldId, [&] { j.g(cls).s(c.name).s(c.sig); });
            j.p(c.set, [&] {
                j.g(isStatic ? cls : obj).g(id);
                c.value(j);
            });
            // A text destination needs its mode byte, so the form of the store follows the type of
            // the variable.
            if (c.type == kSvString)
                j.ft(got, c.get, [&] { j.g(isStatic ? cls : obj).g(id); });
            else
                j.f(got, c.get, [&] { j.g(isStatic ? cls : obj).g(id); });
        });
        EXPECT_TRUE(m->marked(mark_));
        EXPECT_NE(m->global(obj).i, 0);
        c.check(m->global(got));
        // An object is made in the static cases as well, which keeps the log identical for every
        // row. Field access leaves no entry of its own.
        EXPECT_EQ(calls(), "new()");
    }
}

TEST_F(JavaAccess, ObjectsClassesAndReferences) {
    ScriptAssembler a;
    Jda j{a};
    const int bound = a.global("bound", kSvInteger);
    const int cls = a.global("cls", kSvInteger);
    const int ctor = a.global("ctor", kSvInteger);
    const int obj = a.global("obj", kSvInteger);
    const int text = a.global("text", kSvString);
    const int flag = a.global("flag", kSvInteger, ScriptConst::of(-9));
    const int real = a.global("real", kSvNumber);
    const int objClass = a.global("objClass", kSvInteger);
    const int twice = a.global("twice", kSvInteger);
    const int r1 = a.global("r1", kSvInteger);
    const int sObject = a.global("sObject", kSvInteger);
    const int copy = a.global("copy", kSvInteger);
    const int numberOf = a.global("numberOf", kSvInteger);
    const int r2 = a.global("r2", kSvInteger);
    const int peer = a.global("peer", kSvInteger);
    const int peerObj = a.global("peerObj", kSvInteger);
    const int r3 = a.global("r3", kSvInteger, ScriptConst::of(-9));
    const int r4 = a.global("r4", kSvInteger, ScriptConst::of(-9));
    const int describe = a.global("describe", kSvInteger);
    const int isFlag = a.global("isFlag", kSvInteger);
    const int scaled = a.global("scaled", kSvInteger);
    auto m = run(a, [&] {
        j.probe(bound, cls);
        j.f(ctor, kMethodId, [&] { j.g(cls).s("<init>").s("(IFZLjava/lang/String;)V"); });
        // The boolean parameter is given 0x101 on purpose. Its low byte is 1, so Java receives
        // true.
        j.f(obj, kNewObject, [&] { j.g(cls).g(ctor).args(4).ai(3).af(1.5).ai(0x101).as("ab"); });
        // The class of the object, then a method through it.
        j.f(objClass, kObjectClass, [&] { j.g(obj); });
        // The identifier is looked up through the class obtained from the object and used on the
        // object afterwards. It keeps working once that class handle has been passed to
        // kDeleteRef, as the last statement shows.
        j.f(twice, kMethodId, [&] { j.g(objClass).s("twice").s("(I)I"); });
        j.f(r1, kInt, [&] { j.g(obj).g(twice).args(1).ai(4); });
        j.f(describe, kMethodId, [&] { j.g(cls).s("describe").s("()Ljava/lang/String;"); });
        j.ft(text, kString, [&] { j.g(obj).g(describe).args(0); });
        j.f(isFlag, kMethodId, [&] { j.g(cls).s("isFlag").s("()Z"); });
        j.f(flag, kBool, [&] { j.g(obj).g(isFlag).args(0); });
        j.f(scaled, kMethodId, [&] { j.g(cls).s("scaled").s("(F)F"); });
        j.f(real, kFloat, [&] { j.g(obj).g(scaled).args(1).af(2.0); });
        // An object field holds the object; reading it gives a listed reference of its own.
        j.f(sObject, kStaticFieldId, [&] { j.g(cls).s("sObject").s("Ljava/lang/Object;"); });
        j.p(kStaticSetObject, [&] { j.g(cls).g(sObject).g(obj); });
        j.f(copy, kStaticGetObject, [&] { j.g(cls).g(sObject); });
        j.f(numberOf, kStaticMethodId,
            [&] { j.g(cls).s("numberOf").s("(Ltavi/prismtest/JdaProbe;)I"); });
        j.f(r2, kStaticInt, [&] { j.g(cls).g(numberOf).args(1).ag(copy); });
        j.f(peer, kMethodId, [&] { j.g(cls).s("peer").s("()Ljava/lang/Object;"); });
        j.f(peerObj, kObject, [&] { j.g(obj).g(peer).args(0); });
        // A deleted reference is dead; deleting the GetObjectClass class changes nothing.
        j.p(kDeleteRef, [&] { j.g(objClass); });
        j.p(kDeleteRef, [&] { j.g(copy); });
        // The handle in copy was deleted just before, so the call is refused and numberOf appears
        // only once in the log. The Java object itself lives on through the handle in obj.
        j.f(r3, kStaticInt, [&] { j.g(cls).g(numberOf).args(1).ag(copy); });
        j.f(r4, kInt, [&] { j.g(obj).g(twice).args(1).ai(0); });
    });
    EXPECT_TRUE(m->marked(mark_));
    EXPECT_EQ(m->script->errorFlags, 0u);
    EXPECT_EQ(m->takeErrors(), std::vector<std::string>{});
    // The probe returns twice its number plus the argument: with number 3, 2 * 3 + 4 gives 10 here
    // and 2 * 3 + 0 gives the 6 checked for r4.
    EXPECT_EQ(m->global(r1).i, 10);
    EXPECT_EQ(strOf(m->global(text)), "ab:3");
    EXPECT_TRUE(static_cast<bool>(m->global(flag)));
    // The object's 1.5 times the argument 2.0.
    EXPECT_FLOAT_EQ(m->global(real).GetFloat(), 3.0f);
    EXPECT_NE(m->global(copy).i, 0);
    // Two handles for one Java object. Were they the same, deleting copy would also have killed
    // obj and the final call on it.
    EXPECT_NE(m->global(copy).i, m->global(obj).i);
    EXPECT_EQ(m->global(r2).i, 3);
    EXPECT_NE(m->global(peerObj).i, 0);
    EXPECT_EQ(m->global(r3).i, 0);
    EXPECT_EQ(m->global(r4).i, 6);
    // The constructor's boolean came from an int whose low byte is 1.
    EXPECT_EQ(calls(),
              "new(3, 1.5, true, 6162)\ntwice(4)\ndescribe()\nisFlag()\nscaled(2.0)\n"
              "numberOf(3)\npeer()\ntwice(0)");
}

TEST_F(JavaAccess, BindingUserObjectAndTheQueueBeforeIt) {
    JNIEnv *e = tavi::test::env();
    jobject user = e->NewObject(probe_, e->GetMethodID(probe_, "<init>", "()V"));
    e->SetIntField(user, e->GetFieldID(probe_, "number", "I"), 21);
    // A local reference would not do for an object the instance keeps across calls. TearDown
    // deletes this global one.
    instance_->userObject = e->NewGlobalRef(user);
    e->DeleteLocalRef(user);
    // Drops the new() entry of the object made above, so the log compared at the end holds script
    // calls alone.
    calls();
    ScriptAssembler a;
    Jda j{a};
    const int early = a.global("early", kSvInteger, ScriptConst::of(-9));
    const int earlyUser = a.global("earlyUser", kSvInteger, ScriptConst::of(-9));
    const int earlyCall = a.global("earlyCall", kSvInteger, ScriptConst::of(-9));
    const int bound = a.global("bound", kSvInteger, ScriptConst::of(-9));
    const int again = a.global("again", kSvInteger, ScriptConst::of(-9));
    const int cls = a.global("cls", kSvInteger);
    const int seven = a.global("seven", kSvInteger);
    const int r1 = a.global("r1", kSvInteger);
    const int userObj = a.global("userObj", kSvInteger);
    const int twice = a.global("twice", kSvInteger);
    const int r2 = a.global("r2", kSvInteger);
    const int r3 = a.global("r3", kSvInteger);
    const int rebound = a.global("rebound", kSvInteger);
    const int stale = a.global("stale", kSvInteger, ScriptConst::of(-9));
    const int staleUser = a.global("staleUser", kSvInteger, ScriptConst::of(-9));
    const int cls2 = a.global("cls2", kSvInteger);
    auto m = run(a, [&] {
        // Unbound: empty results, no Java; the queued arguments are still consumed.
        j.f(early, kFindClass, [&] { j.s(kProbe); });
        j.f(earlyUser, kUserObject);
        // The numbers 5 and 6 stand where the class and method handles belong. Although nothing is
        // called, both arguments must be read and thrown away: left in the queue, they would join
        // the first call after binding, and seven() with two arguments would be refused.
        j.f(earlyCall, kStaticInt, [&] { j.i(5).i(6).args(2).ai(1).as("x"); });
        j.f(bound, kBind, [&] { j.s("opts"); });
        j.f(cls, kFindClass, [&] { j.s(kProbe); });
        // A second binding changes nothing: the class handle stays good.
        j.f(again, kBind, [&] { j.s(""); });
        j.f(seven, kStaticMethodId, [&] { j.g(cls).s("seven").s("()I"); });
        j.f(r1, kStaticInt, [&] { j.g(cls).g(seven).args(0); });
        j.f(userObj, kUserObject);
        j.f(twice, kMethodId, [&] { j.g(cls).s("twice").s("(I)I"); });
        // Deleting the user object's handle does nothing.
        j.p(kDeleteRef, [&] { j.g(userObj); });
        // The handle still works after kDeleteRef, because the user object belongs to the host.
        // The result is 2 * 21 + 1 = 43.
        j.f(r2, kInt, [&] { j.g(userObj).g(twice).args(1).ai(1); });
        // Unbinding and binding again: the old handles are dead.
        j.p(kUnbind);
        j.f(r3, kStaticInt, [&] { j.g(cls).g(seven).args(0); });
        j.f(rebound, kBind, [&] { j.s(""); });
        // A new binding does not revive old handles. The class and the method come from the first
        // binding, so the result is 0 even though the service is bound again.
        j.f(stale, kStaticInt, [&] { j.g(cls).g(seven).args(0); });
        j.f(staleUser, kInt, [&] { j.g(userObj).g(twice).args(1).ai(1); });
        j.f(cls2, kFindClass, [&] { j.s(kProbe); });
    });
    EXPECT_TRUE(m->marked(mark_));
    EXPECT_EQ(m->script->errorFlags, 0u);
    EXPECT_EQ(m->global(early).i, 0);
    EXPECT_EQ(m->global(earlyUser).i, 0);
    EXPECT_EQ(m->global(earlyCall).i, 0);
    EXPECT_EQ(m->global(bound).i, 0);
    EXPECT_EQ(m->global(again).i, 0);
    EXPECT_EQ(m->global(r1).i, 7);
    EXPECT_NE(m->global(userObj).i, 0);
    EXPECT_EQ(m->global(r2).i, 43);
    EXPECT_EQ(m->global(r3).i, 0);
    EXPECT_EQ(m->global(stale).i, 0);
    EXPECT_EQ(m->global(staleUser).i, 0);
    EXPECT_NE(m->global(cls2).i, 0);
    // The class found after binding again has a different number. If numbers were reused, a stale
    // handle kept by a script could silently mean something new.
    EXPECT_NE(m->global(cls2).i, m->global(cls).i);
    // The refused calls left no trace: twice appears once, for the call before unbinding.
    EXPECT_EQ(calls(), "twice(1)");
}

TEST_F(JavaAccess, ADateArgumentRefusesTheCallAndKeepsTheEarlierOnesQueued) {
    ScriptAssembler a;
    Jda j{a};
    const int bound = a.global("bound", kSvInteger);
    const int cls = a.global("cls", kSvInteger);
    const int isPositive = a.global("isPositive", kSvInteger);
    const int r1 = a.global("r1", kSvInteger, ScriptConst::of(-9));
    const int r2 = a.global("r2", kSvInteger, ScriptConst::of(-9));
    auto m = run(a, [&] {
        j.probe(bound, cls);
        j.f(isPositive, kStaticMethodId, [&] { j.g(cls).s("isPositive").s("(I)Z"); });
        // The 9 is queued, then the date stops the statement and the trailing 2 does not join the
        // queue. The call is refused with result 0.
        j.f(r1, kStaticBool, [&] { j.g(cls).g(isPositive).args(3).ai(9).aDate().ai(2); });
        // This call adds no arguments of its own, yet the method needs one. It succeeds because
        // the 9 left over from the statement before is still queued. Had the 2 been queued as
        // well, two arguments for one parameter would have been refused.
        j.f(r2, kStaticBool, [&] { j.g(cls).g(isPositive).args(0); });
    });
    EXPECT_TRUE(m->marked(mark_));
    EXPECT_EQ(m->takeErrors(), LoadedMachine::texts({kScErrInvalidType}));
    EXPECT_EQ(m->global(r1).i, 0);
    EXPECT_TRUE(static_cast<bool>(m->global(r2)));
    EXPECT_EQ(calls(), "isPositive(9)");
}

TEST_F(JavaAccess, UnknownSubOperationsAreCodeErrorsOfTheModule) {
    for (const bool function : {true, false}) {
        SCOPED_TRACE(function);
        std::vector<std::string> lines;
        // The log sink is a plain function pointer, so the lambda captures nothing and gets the
        // vector through the context argument. It keeps only lines that begin with the script
        // error prefix.
        auto collect = [](int, const char *, const char *text, void *context) {
            const std::string line(text);
            if (line.rfind("SCRERR: ", 0) == 0)
                static_cast<std::vector<std::string> *>(context)->push_back(line);
        };
        ScriptAssembler a;
        Jda j{a};
        const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
        auto m = run(
            a,
            [&] {
                if (function)
                    j.f(r, kVoid);  // a procedure's sub-operation
                else
                    j.p(kInt);  // a function's
            },
            [&](LoadedMachine &) { tavi_log_set_sink(collect, &lines); });
        // The sink points at a vector local to this loop pass and must be removed before that
        // vector is destroyed.
        tavi_log_set_sink(nullptr, nullptr);
        // A code error ends the script, unlike a refused call, which gives an empty result and
        // lets the next statement run.
        EXPECT_FALSE(m->marked(mark_));
        EXPECT_NE(m->script->errorFlags & kScErrCode, 0u);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Script code is not defined."), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("(ScriptJDA:"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(calls(), "");
}

// Each row is one statement that must give its empty result without reaching Java.
TEST_F(JavaAccess, WrongKindsAndForgedHandlesCallNothing) {
    struct Row {
        const char *name;
        std::function<void(Jda &, int r)> emit;
    };
    // These live outside the table because its lambdas capture them by reference. The table is
    // built once, while each row's new assembler assigns the global numbers again before the row's
    // statement is written.
    int cls = 0, obj = 0, sNumber = 0, number = 0, real = 0, isPositive = 0, twice = 0,
        stringCls = 0, textObj = 0, sText = 0;
    const Row rows[] = {
        {"static field on an object",
         [&](Jda &j, int r) { j.f(r, kGetInt, [&] { j.g(obj).g(sNumber); }); }},
        {"instance field as static",
         [&](Jda &j, int r) { j.f(r, kStaticGetInt, [&] { j.g(cls).g(number); }); }},
        {"field as a method",
         [&](Jda &j, int r) { j.f(r, kStaticInt, [&] { j.g(cls).g(sNumber).args(0); }); }},
        {"int getter on a float field",
         [&](Jda &j, int r) { j.f(r, kGetInt, [&] { j.g(obj).g(real); }); }},
        {"int call of a boolean method",
         [&](Jda &j, int r) { j.f(r, kStaticInt, [&] { j.g(cls).g(isPositive).args(1).ai(1); }); }},
        {"static method on an object",
         [&](Jda &j, int r) { j.f(r, kBool, [&] { j.g(obj).g(isPositive).args(1).ai(1); }); }},
        {"instance method as static",
         [&](Jda &j, int r) { j.f(r, kStaticInt, [&] { j.g(cls).g(twice).args(1).ai(1); }); }},
        {"class of another kind",
         [&](Jda &j, int r) { j.f(r, kStaticGetInt, [&] { j.g(stringCls).g(sNumber); }); }},
        {"object of another class",
         [&](Jda &j, int r) { j.f(r, kInt, [&] { j.g(textObj).g(twice).args(1).ai(1); }); }},
        {"an object where a class is due",
         [&](Jda &j, int r) { j.f(r, kStaticGetInt, [&] { j.g(obj).g(sNumber); }); }},
        {"forged field",
         [&](Jda &j, int r) { j.f(r, kStaticGetInt, [&] { j.g(cls).i(0x7FFF0000); }); }},
        {"forged class",
         [&](Jda &j, int r) {
             // The method handle is genuine here and only the class is made up, so the refusal has
             // to come from checking the class.
             j.f(r, kStaticBool, [&] { j.i(12345).g(isPositive).args(1).ai(1); });
         }},
        {"forged object", [&](Jda &j, int r) { j.f(r, kObjectClass, [&] { j.i(-1); }); }},
        {"identifier from a forged class",
         [&](Jda &j, int r) { j.f(r, kStaticMethodId, [&] { j.i(99).s("seven").s("()I"); }); }},
        {"missing method",
         [&](Jda &j, int r) { j.f(r, kStaticMethodId, [&] { j.g(cls).s("absent").s("()I"); }); }},
        {"missing class", [&](Jda &j, int r) { j.f(r, kFindClass, [&] { j.s("no/Such"); }); }},
        {"a class name that is not UTF-8",
         [&](Jda &j, int r) { j.f(r, kFindClass, [&] { j.s("tavi/\x93\xfa"); }); }},
        // SJIS texts whose bytes read as over-long UTF-8 forms, which a checking JVM refuses.
        {"a class name in a two-byte over-long form",
         [&](Jda &j, int r) { j.f(r, kFindClass, [&] { j.s("tavi/\xc1\x81\x41"); }); }},
        {"a class name in a three-byte over-long form",
         [&](Jda &j, int r) { j.f(r, kFindClass, [&] { j.s("tavi/\xe0\x80\x80"); }); }},
        {"a class name in descriptor form",
         [&](Jda &j, int r) { j.f(r, kFindClass, [&] { j.s("Ltavi/prismtest/JdaProbe;"); }); }},
        {"a method name that is not UTF-8",
         [&](Jda &j, int r) {
             // The byte 0xFF cannot occur in UTF-8, and JNI requires names in its modified UTF-8.
             // The name has to be turned away before it reaches the JVM.
             j.f(r, kStaticMethodId, [&] { j.g(cls).s("seven\xff").s("()I"); });
         }},
        {"malformed signature",
         [&](Jda &j, int r) { j.f(r, kStaticMethodId, [&] { j.g(cls).s("seven").s("(I"); }); }},
        {"string into an int field",
         [&](Jda &j, int r) {
             // The setter gives no result of its own, so the row reads the field back: the 5
             // stored during preparation must still be there.
             j.p(kStaticSetString, [&] { j.g(cls).g(sNumber).s("5"); });
             j.f(r, kStaticGetInt, [&] { j.g(cls).g(sNumber); });
         }},
        {"object of another class into a field",
         [&](Jda &j, int r) {
             // The field is declared as String and the object is a probe. Storing it would break
             // Java's typing, so the field must keep the text it already holds.
             j.p(kStaticSetObject, [&] { j.g(cls).g(sText).g(obj); });
             j.f(r, kStaticGetObject, [&] { j.g(cls).g(sText); });
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptAssembler a;
        Jda j{a};
        const int bound = a.global("bound", kSvInteger);
        cls = a.global("cls", kSvInteger);
        const int ctor = a.global("ctor", kSvInteger);
        obj = a.global("obj", kSvInteger);
        sNumber = a.global("sNumber", kSvInteger);
        number = a.global("number", kSvInteger);
        real = a.global("real", kSvInteger);
        isPositive = a.global("isPositive", kSvInteger);
        twice = a.global("twice", kSvInteger);
        stringCls = a.global("stringCls", kSvInteger);
        textObj = a.global("textObj", kSvInteger);
        sText = a.global("sText", kSvInteger);
        const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
        auto m = run(a, [&] {
            j.probe(bound, cls);
            j.f(ctor, kMethodId, [&] { j.g(cls).s("<init>").s("(IFZLjava/lang/String;)V"); });
            j.f(obj, kNewObject, [&] { j.g(cls).g(ctor).args(4).ai(8).af(0.5).ai(1).as("t"); });
            j.f(sNumber, kStaticFieldId, [&] { j.g(cls).s("sNumber").s("I"); });
            j.p(kStaticSetInt, [&] { j.g(cls).g(sNumber).i(5); });
            j.f(number, kFieldId, [&] { j.g(cls).s("number").s("I"); });
            j.f(real, kFieldId, [&] { j.g(cls).s("real").s("F"); });
            j.f(isPositive, kStaticMethodId, [&] { j.g(cls).s("isPositive").s("(I)Z"); });
            j.f(twice, kMethodId, [&] { j.g(cls).s("twice").s("(I)I"); });
            // A real class that has nothing to do with the probe's members. It tests that a handle
            // must fit the member and not merely be valid.
            j.f(stringCls, kFindClass, [&] { j.s("java/lang/String"); });
            j.f(sText, kStaticFieldId, [&] { j.g(cls).s("sText").s("Ljava/lang/String;"); });
            j.p(kStaticSetString, [&] { j.g(cls).g(sText).s("held"); });
            // A String field may be read through the object getter. The result is a valid object
            // handle of a class that does not have the probe's methods.
            j.f(textObj, kStaticGetObject, [&] { j.g(cls).g(sText); });
            row.emit(j, r);
        });
        EXPECT_TRUE(m->marked(mark_));
        EXPECT_EQ(m->script->errorFlags, 0u);
        // All the ingredients must be valid. Otherwise a 0 in r could come from a failed
        // preparation and would say nothing about the row's own statement.
        for (int h : {cls, obj, sNumber, number, real, isPositive, twice, stringCls, textObj})
            EXPECT_NE(m->global(h).i, 0) << h;
        if (std::string(row.name) == "string into an int field") {
            EXPECT_EQ(m->global(r).i, 5);  // the field kept its value
        } else if (std::string(row.name) == "object of another class into a field") {
            EXPECT_NE(m->global(r).i, 0);  // the String is still there
        } else {
            // The 0 replaced the -9, so the statement ran and stored its empty result.
            EXPECT_EQ(m->global(r).i, 0);
        }
        // The single entry is the constructor from the preparation, with 74 as the hex of "t".
        // Anything more would mean that a bad handle had reached Java.
        EXPECT_EQ(calls(), "new(8, 0.5, true, 74)");
    }
}

TEST_F(JavaAccess, QueuedValuesAreConvertedForTheParameters) {
    struct Row {
        const char *name;
        std::function<void(Jda &)> args;
        const char *javaSaw;  // empty: refused
    };
    // Ints are cut to the width of the parameter. In the first row 0x1FF keeps 0xFF, which is -1
    // as a byte; 0x10041 keeps 0x41, the char 65; 0x18000 keeps 0x8000, which is -32768 as a
    // short; 0x100 has a zero low byte and becomes false; -5 keeps its sign as a long. There is no
    // crossing between ints, floats and texts: a mismatch in one position refuses the whole call.
    const Row rows[] = {
        {"narrow and wide kinds",
         [](Jda &j) { j.args(6).ai(0x1FF).ai(0x10041).ai(0x18000).ai(0x100).ai(-5).af(2.5); },
         "kinds(-1, 65, -32768, false, -5, 2.5)"},
        {"a boolean from its low byte",
         [](Jda &j) { j.args(6).ai(0).ai(0).ai(0).ai(0x201).ai(0x7FFFFFFF).af(-1); },
         "kinds(0, 0, 0, true, 2147483647, -1.0)"},
        {"a float for a byte", [](Jda &j) { j.args(6).af(1).ai(0).ai(0).ai(0).ai(0).af(0); }, ""},
        {"an int for a double", [](Jda &j) { j.args(6).ai(1).ai(0).ai(0).ai(0).ai(0).ai(0); }, ""},
        {"a text for a long", [](Jda &j) { j.args(6).ai(1).ai(0).ai(0).ai(0).as("1").af(0); }, ""},
        {"too few", [](Jda &j) { j.args(5).ai(1).ai(0).ai(0).ai(0).ai(0); }, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptAssembler a;
        Jda j{a};
        const int bound = a.global("bound", kSvInteger);
        const int cls = a.global("cls", kSvInteger);
        const int method = a.global("method", kSvInteger);
        auto m = run(a, [&] {
            j.probe(bound, cls);
            // Byte, char, short, boolean, long and double: the parameter types that have no queued
            // kind of their own and are filled from a queued int or float.
            j.f(method, kStaticMethodId, [&] { j.g(cls).s("kinds").s("(BCSZJD)V"); });
            j.p(kStaticVoid, [&] {
                j.g(cls).g(method);
                row.args(j);
            });
        });
        EXPECT_TRUE(m->marked(mark_));
        // A refusal over argument types is silent for the script: no error flag is raised and the
        // next statement runs.
        EXPECT_EQ(m->script->errorFlags, 0u);
        EXPECT_NE(m->global(method).i, 0);
        EXPECT_EQ(calls(), row.javaSaw);
    }
}

TEST_F(JavaAccess, CallsOfEveryResultKindConvertTheirArguments) {
    struct Row {
        const char *method;
        const char *sig;
        uint8_t sub;
        uint16_t type;  // of the variable read into
        // Each row checks the result and the log together, since a refused call and a Java method
        // that returned null or threw can look alike in the result. For example, fail() gives 0
        // with a log entry, while numberOf with the invented handle 424242 gives 0 without one.
        // Handle 0 is not invented but stands for null and does reach Java.
        std::function<void(Jda &)> args;
        std::function<void(const Variant &)> check;
        const char *javaSaw;
    };
    const Row rows[] = {
        {"isPositive", "(I)Z", kStaticBool, kSvBoolean, [](Jda &j) { j.args(1).ai(3); },
         [](const Variant &v) { EXPECT_TRUE(static_cast<bool>(v)); }, "isPositive(3)"},
        {"half", "(F)F", kStaticFloat, kSvNumber, [](Jda &j) { j.args(1).af(5); },
         [](const Variant &v) { EXPECT_FLOAT_EQ(v.GetFloat(), 2.5f); }, "half(5.0)"},
        {"half", "(F)F", kStaticFloat, kSvNumber, [](Jda &j) { j.args(1).ai(5); },
         [](const Variant &v) { EXPECT_FLOAT_EQ(v.GetFloat(), 0.0f); }, ""},
        {"numberOf", "(Ltavi/prismtest/JdaProbe;)I", kStaticInt, kSvInteger,
         [](Jda &j) { j.args(1).ai(0); }, [](const Variant &v) { EXPECT_EQ(v.i, -1); },
         "numberOf(null)"},
        {"numberOf", "(Ltavi/prismtest/JdaProbe;)I", kStaticInt, kSvInteger,
         [](Jda &j) { j.args(1).ai(424242); }, [](const Variant &v) { EXPECT_EQ(v.i, 0); }, ""},
        {"numberOf", "(Ltavi/prismtest/JdaProbe;)I", kStaticInt, kSvInteger,
         [](Jda &j) { j.args(1).as("x"); }, [](const Variant &v) { EXPECT_EQ(v.i, 0); }, ""},
        {"isPositive", "(I)Z", kStaticBool, kSvBoolean, [](Jda &j) { j.args(0); },
         [](const Variant &v) { EXPECT_FALSE(static_cast<bool>(v)); }, ""},
        {"isPositive", "(I)Z", kStaticBool, kSvBoolean, [](Jda &j) { j.args(1).af(1); },
         [](const Variant &v) { EXPECT_FALSE(static_cast<bool>(v)); }, ""},
        {"isPositive", "(I)Z", kStaticBool, kSvBoolean, [](Jda &j) { j.args(2).ai(1).ai(1); },
         [](const Variant &v) { EXPECT_FALSE(static_cast<bool>(v)); }, ""},
        {"nothing", "()Ljava/lang/String;", kStaticString, kSvString, [](Jda &j) { j.args(0); },
         [](const Variant &v) { EXPECT_EQ(strOf(v), ""); }, "nothing()"},
        {"made", "()Ljava/lang/Object;", kStaticObject, kSvInteger, [](Jda &j) { j.args(0); },
         [](const Variant &v) { EXPECT_NE(v.i, 0); }, "made()\nnew(5, 0.5, true, 6d616465)"},
        // A thrown exception is cleared: empty result, and the next statement runs.
        {"fail", "()I", kStaticInt, kSvInteger, [](Jda &j) { j.args(0); },
         [](const Variant &v) { EXPECT_EQ(v.i, 0); }, "fail()"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.method) + row.sig);
        ScriptAssembler a;
        Jda j{a};
        const int bound = a.global("bound", kSvInteger);
        const int cls = a.global("cls", kSvInteger);
        const int method = a.global("method", kSvInteger);
        const int r = a.global("r", row.type);
        const int seven = a.global("seven", kSvInteger);
        const int after = a.global("after", kSvInteger);
        auto m = run(a, [&] {
            j.probe(bound, cls);
            j.f(method, kStaticMethodId, [&] { j.g(cls).s(row.method).s(row.sig); });
            const auto operands = [&] {
                j.g(cls).g(method);
                row.args(j);
            };
            if (row.type == kSvString)
                j.ft(r, row.sub, operands);
            else
                j.f(r, row.sub, operands);
            j.f(seven, kStaticMethodId, [&] { j.g(cls).s("seven").s("()I"); });
            // A probe for leftovers after every row. Arguments still queued from a refused call
            // would be too many for seven(), and an exception still pending would spoil the call,
            // so a result of 7 shows that both were cleared.
            j.f(after, kStaticInt, [&] { j.g(cls).g(seven).args(0); });
        });
        EXPECT_TRUE(m->marked(mark_));
        EXPECT_EQ(m->script->errorFlags, 0u);
        row.check(m->global(r));
        EXPECT_EQ(m->global(after).i, 7);
        EXPECT_EQ(calls(), row.javaSaw);
    }
}

TEST_F(JavaAccess, AnObjectsClassDiesWithTheCallFromJava) {
    ScriptAssembler a;
    Jda j{a};
    const int bound = a.global("bound", kSvInteger);
    const int cls = a.global("cls", kSvInteger);
    const int ctor = a.global("ctor", kSvInteger);
    const int obj = a.global("obj", kSvInteger);
    const int objClass = a.global("objClass", kSvInteger);
    const int first = a.global("first", kSvInteger);
    const int later = a.global("later", kSvInteger, ScriptConst::of(-9));
    const int touch = a.global("touch", kSvInteger);
    const int mark = a.global("mark", kSvInteger);
    // Two bodies on one machine, because the test has to change the call counter between them
    // while globals and handles stay as they are. For that reason it does without run and sets its
    // own mark.
    const int one = a.newLabel();
    const int two = a.newLabel();
    a.body(one);
    j.probe(bound, cls);
    j.f(ctor, kMethodId, [&] { j.g(cls).s("<init>").s("()V"); });
    j.f(obj, kNewObject, [&] { j.g(cls).g(ctor).args(0); });
    j.f(objClass, kObjectClass, [&] { j.g(obj); });
    // Within the same call from Java the object's class works like any other class handle.
    j.f(first, kMethodId, [&] { j.g(objClass).s("touch").s("()V"); });
    a.endBody();
    a.body(two);
    // The class handle from the first body is out of date by now, so the lookup gives 0 even
    // though the probe does have this method.
    j.f(later, kMethodId, [&] { j.g(objClass).s("twice").s("(I)I"); });
    j.f(touch, kMethodId, [&] { j.g(cls).s("touch").s("()V"); });
    // The found class, the created object and the identifiers are not tied to one call: they still
    // work after the counter has moved.
    j.p(kVoid, [&] { j.g(obj).g(touch).args(0); });
    a.assignInt(mark, 1);
    a.endBody();
    auto m = std::make_unique<LoadedMachine>(emptyContent(), a);
    ASSERT_TRUE(m->ready());
    m->player.instance = instance_.get();
    m->run(a.at(one));
    EXPECT_NE(m->global(first).i, 0);
    // The next call from Java.
    instance_->nativeCalls++;
    m->run(a.at(two));
    EXPECT_EQ(m->global(mark).i, 1);
    EXPECT_EQ(m->global(later).i, 0);
    EXPECT_EQ(m->script->errorFlags, 0u);
    EXPECT_EQ(calls(), "new()\ntouch()");
}

// The host drives the instance from another thread: that call's environment is the instance's.
// Texts left queued by a refused statement are consumed by that call even when the service has
// been unbound meanwhile, and released through that thread's environment.
TEST_F(JavaAccess, ALaterCallFromAnotherJavaThreadUsesItsOwnEnvironment) {
    for (const bool leftQueued : {false, true}) {
        SCOPED_TRACE(leftQueued);
        ScriptAssembler a;
        Jda j{a};
        const int bound = a.global("bound", kSvInteger);
        const int cls = a.global("cls", kSvInteger);
        const int seven = a.global("seven", kSvInteger);
        const int refused = a.global("refused", kSvInteger, ScriptConst::of(-9));
        const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
        const int mark = a.global("mark", kSvInteger);
        const int one = a.newLabel();
        const int two = a.newLabel();
        a.body(one);
        j.probe(bound, cls);
        j.f(seven, kStaticMethodId, [&] { j.g(cls).s("seven").s("()I"); });
        if (leftQueued) {
            // The text is queued before the date refuses the statement, so it stays behind with
            // its Java reference. Unbinding follows at once, which leaves the text for the next
            // call statement to clear away.
            j.f(refused, kStaticInt, [&] { j.g(cls).g(seven).args(2).as("left").aDate(); });
            j.p(kUnbind);
        }
        a.endBody();
        a.body(two);
        j.f(r, kStaticInt, [&] { j.g(cls).g(seven).args(0); });
        a.assignInt(mark, 1);
        a.endBody();
        auto m = std::make_unique<LoadedMachine>(emptyContent(), a);
        ASSERT_TRUE(m->ready());
        m->player.instance = instance_.get();
        m->run(a.at(one));
        // Reading the errors here settles the first body on its own: the date is the only thing it
        // may complain about.
        EXPECT_EQ(m->takeErrors(),
                  LoadedMachine::texts(leftQueued ? std::vector<uint32_t>{kScErrInvalidType}
                                                  : std::vector<uint32_t>{}));
        runOnAnotherThread(*m, a.at(two));
        EXPECT_EQ(m->global(mark).i, 1);
        // While bound, the other thread can use handles made on this one, and seven() answers 7.
        // After unbinding the result is empty.
        EXPECT_EQ(m->global(r).i, leftQueued ? 0 : 7);
        // Ends the machine while the instance is alive and its environment is this thread's again.
        m.reset();
    }
    EXPECT_EQ(calls(), "");
}

TEST_F(JavaAccess, AnArgumentCountPastTheCodeStopsAtItsEnd) {
    ScriptAssembler a;
    Jda j{a};
    const int bound = a.global("bound", kSvInteger);
    const int cls = a.global("cls", kSvInteger);
    const int seven = a.global("seven", kSvInteger);
    const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
    auto m = run(a, [&] {
        j.probe(bound, cls);
        j.f(seven, kStaticMethodId, [&] { j.g(cls).s("seven").s("()I"); });
        // The count promises more than two billion arguments and the code holds one. The reader
        // must notice the end of the code and stop with a code error, since looping on the count
        // would read past the script.
        j.f(r, kStaticInt, [&] { j.g(cls).g(seven).args(0x7FFFFFFF).ai(1); });
    });
    EXPECT_FALSE(m->marked(mark_));
    EXPECT_NE(m->script->errorFlags & kScErrCode, 0u);
    // The result variable was still given its empty value although the script stopped there.
    EXPECT_EQ(m->global(r).i, 0);
    EXPECT_EQ(calls(), "");
}

// A frame script may call Java thousands of times within one call from Java: every local
// reference made on the way must be gone again, or the call's local frame fills up (-Xcheck:jni
// reports any reference beyond the frame's capacity).
TEST_F(JavaAccess, ManyCallsInOneCallFromJavaLeaveNoLocalReferences) {
    ScriptAssembler a;
    Jda j{a};
    const int bound = a.global("bound", kSvInteger);
    const int cls = a.global("cls", kSvInteger);
    const int ctor = a.global("ctor", kSvInteger);
    const int obj = a.global("obj", kSvInteger);
    const int echo = a.global("echo", kSvInteger);
    const int made = a.global("made", kSvInteger);
    const int fail = a.global("fail", kSvInteger);
    const int nothing = a.global("nothing", kSvInteger);
    const int seven = a.global("seven", kSvInteger);
    const int fill = a.global("fill", kSvInteger);
    const int textField = a.global("textField", kSvInteger);
    const int objectField = a.global("objectField", kSvInteger);
    const int sText = a.global("sText", kSvInteger);
    const int describe = a.global("describe", kSvInteger);
    const int again = a.global("again", kSvInteger);
    const int found = a.global("found", kSvInteger);
    const int made1 = a.global("made1", kSvInteger);
    const int obj2 = a.global("obj2", kSvInteger);
    const int peer = a.global("peer", kSvInteger);
    const int r = a.global("r", kSvInteger);
    const int t1 = a.global("t1", kSvString);
    const int t2 = a.global("t2", kSvString);
    const int t3 = a.global("t3", kSvString);
    const int t4 = a.global("t4", kSvString);
    const int t5 = a.global("t5", kSvString);
    const int ints = a.globalArray("ints", kSvInteger, 1, {ScriptConst::of(5), ScriptConst::of(5)});
    // Preparation runs once and the loop body many times, so that any growth comes from the
    // repeated statements and not from the setup.
    const int setup = a.newLabel();
    const int loop = a.newLabel();
    a.body(setup);
    j.probe(bound, cls);
    j.f(ctor, kMethodId, [&] { j.g(cls).s("<init>").s("(IFZLjava/lang/String;)V"); });
    j.f(obj, kNewObject, [&] { j.g(cls).g(ctor).args(4).ai(1).af(0.5).ai(1).as("o"); });
    j.f(echo, kStaticMethodId,
        [&] { j.g(cls).s("echo").s("(Ljava/lang/String;)Ljava/lang/String;"); });
    j.f(made, kStaticMethodId, [&] { j.g(cls).s("made").s("()Ljava/lang/Object;"); });
    j.f(fail, kStaticMethodId, [&] { j.g(cls).s("fail").s("()I"); });
    j.f(nothing, kStaticMethodId, [&] { j.g(cls).s("nothing").s("()Ljava/lang/String;"); });
    j.f(seven, kStaticMethodId, [&] { j.g(cls).s("seven").s("()I"); });
    j.f(fill, kStaticMethodId, [&] { j.g(cls).s("fillInts").s("([I)V"); });
    j.f(textField, kFieldId, [&] { j.g(cls).s("text").s("Ljava/lang/String;"); });
    j.f(objectField, kFieldId, [&] { j.g(cls).s("object").s("Ljava/lang/Object;"); });
    j.f(sText, kStaticFieldId, [&] { j.g(cls).s("sText").s("Ljava/lang/String;"); });
    j.f(describe, kMethodId, [&] { j.g(cls).s("describe").s("()Ljava/lang/String;"); });
    j.f(peer, kMethodId, [&] { j.g(cls).s("peer").s("()Ljava/lang/Object;"); });
    // The object refers to itself, so the object getter in the loop has a real reference to return
    // each time.
    j.p(kSetObject, [&] { j.g(obj).g(objectField).g(obj); });
    a.endBody();
    a.body(loop);
    j.f(found, kFindClass, [&] { j.s(kProbe); });
    // Handles from lookups, constructors and object results stay listed until they are deleted.
    // The script deletes each one it gets, so any leak that remains would be in local references.
    j.p(kDeleteRef, [&] { j.g(found); });
    j.f(again, kStaticMethodId, [&] { j.g(cls).s("seven").s("()I"); });
    j.ft(t1, kStaticString, [&] { j.g(cls).g(echo).args(1).as("abc"); });
    j.ft(t2, kStaticString, [&] { j.g(cls).g(nothing).args(0); });
    j.f(made1, kStaticObject, [&] { j.g(cls).g(made).args(0); });
    j.p(kDeleteRef, [&] { j.g(made1); });
    j.f(obj2, kNewObject, [&] { j.g(cls).g(ctor).args(4).ai(2).af(1.5).ai(0).as("n"); });
    j.p(kDeleteRef, [&] { j.g(obj2); });
    j.f(obj2, kObject, [&] { j.g(obj).g(peer).args(0); });
    j.p(kDeleteRef, [&] { j.g(obj2); });
    j.f(obj2, kGetObject, [&] { j.g(obj).g(objectField); });
    j.p(kDeleteRef, [&] { j.g(obj2); });
    j.p(kSetString, [&] { j.g(obj).g(textField).s("y"); });
    j.ft(t3, kGetString, [&] { j.g(obj).g(textField); });
    j.p(kStaticSetString, [&] { j.g(cls).g(sText).s("s"); });
    j.ft(t4, kStaticGetString, [&] { j.g(cls).g(sText); });
    j.ft(t5, kString, [&] { j.g(obj).g(describe).args(0); });
    // The method throws, so every run also goes through clearing an exception, which creates
    // references of its own.
    j.f(r, kStaticInt, [&] { j.g(cls).g(fail).args(0); });
    // Refused: one argument too many, a text where an int is due, a forged handle.
    j.f(r, kStaticInt, [&] { j.g(cls).g(seven).args(1).as("z"); });
    j.f(r, kStaticInt, [&] { j.g(cls).g(made).args(0); });
    j.f(r, kStaticInt, [&] { j.i(0x7000).g(seven).args(0); });
    // Comes after the refused calls so that it shows the queue is empty again. It also leaves 7 in
    // r, which is checked after the last run.
    j.f(r, kStaticInt, [&] { j.g(cls).g(seven).args(0); });
    j.p(kStaticVoid, [&] { j.g(cls).g(fill).args(1).arr(ints); });
    a.endBody();
    auto m = std::make_unique<LoadedMachine>(emptyContent(), a);
    ASSERT_TRUE(m->ready());
    m->player.instance = instance_.get();
    m->run(a.at(setup));
    ASSERT_NE(m->global(obj).i, 0);
    // The call counter is left alone, so all 10000 runs count as one call from Java. The thread
    // does not return to Java in between either, so the JVM frees no local reference on its
    // behalf.
    for (int k = 0; k < 10000; ++k) {
        // Puts back the start value so that each run's copy from Java is a real change. After the
        // last run the element must be -1.
        m->global(ints).array->words[0] = 5;
        m->run(a.at(loop));
        // Checked after each run, so the failure message names the run at which the references ran
        // out, and the remaining runs do not repeat it.
        if (m->script->errorFlags != 0 || tavi::test::jvmOutput() != "") {
            ADD_FAILURE() << "after " << k + 1 << " runs";
            break;
        }
    }
    EXPECT_EQ(m->global(r).i, 7);
    EXPECT_EQ(strOf(m->global(t1)), "abc");
    EXPECT_EQ(strOf(m->global(t2)), "");
    EXPECT_EQ(strOf(m->global(t3)), "y");
    EXPECT_EQ(strOf(m->global(t4)), "s");
    // The text field was set to "y" in the loop and the object was created with number 1, which
    // describe() joins as text, colon and number.
    EXPECT_EQ(strOf(m->global(t5)), "y:1");
    EXPECT_EQ(m->global(ints).array->words[0], -1);
    m.reset();
    calls();
}

// A call's argument may itself be a Java call: the inner call takes only its own arguments and the
// outer call gets all of its own, the inner call's result among them.
TEST_F(JavaAccess, ACallInsideAnArgumentListTakesOnlyItsOwnArguments) {
    ScriptAssembler a;
    Jda j{a};
    const int bound = a.global("bound", kSvInteger);
    const int cls = a.global("cls", kSvInteger);
    const int mix = a.global("mix", kSvInteger);
    const int half = a.global("half", kSvInteger);
    const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
    const int ints = a.globalArray("ints", kSvInteger, 1, {ScriptConst::of(1), ScriptConst::of(2)});
    auto m = run(a, [&] {
        j.probe(bound, cls);
        j.f(mix, kStaticMethodId, [&] { j.g(cls).s("mix").s("(IFLjava/lang/String;[I)I"); });
        j.f(half, kStaticMethodId, [&] { j.g(cls).s("half").s("(F)F"); });
        j.f(r, kStaticInt, [&] {
            j.g(cls).g(mix).args(4).ai(1);
            // The second of the outer call's four arguments. When the inner call starts, the 1 for
            // mix is already queued and has to stay out of reach: half(F) takes one argument and
            // would be refused if it saw two.
            j.acall(kStaticFloat, [&] { j.g(cls).g(half).args(1).af(5.0); });
            j.as("abc").arr(ints);
        });
    });
    EXPECT_TRUE(m->marked(mark_));
    EXPECT_EQ(m->script->errorFlags, 0u);
    EXPECT_EQ(m->global(r).i, 3);
    EXPECT_EQ(m->global(ints).array->words[1], 21);
    // The inner call finishes first. Its 2.5 then arrives as the float argument of mix, between
    // the int queued before it and the text queued after it.
    EXPECT_EQ(calls(), "half(5.0)\nmix(1, 2.5, 616263, [1 2])");
}

// The service on its own: array arguments at each element width, and queued arrays cut loose from
// their buffers.
class JavaAccessService : public JavaAccess {
  protected:
    void SetUp() override {
        // The base preparation comes first, because it readies the probe class and clears the JVM
        // output that the service's own work is judged by.
        JavaAccess::SetUp();
        ASSERT_EQ(CreateIJavaDirectAccess(&service_, nullptr), 0);
        // The service gets its environment before it is bound. Until it is bound, FindClass gives
        // 0 and none of these tests could start.
        service_->SetJNIEnv(tavi::test::env());
        service_->CreateJavaVM(nullptr);
        cls_ = service_->FindClass(kProbe);
        ASSERT_NE(cls_, 0);
    }
    void TearDown() override {
        // A result of 0 shows that the tests left no extra reference to the service. It is
        // released before the base check, so complaints about the Java references it frees are
        // still noticed.
        EXPECT_EQ(service_->Release(), 0);
        JavaAccess::TearDown();
    }
    IJavaDirectAccess *service_ = nullptr;
    JdaHandle cls_ = 0;
};

TEST_F(JavaAccessService, BooleanArraysAtEachWidth) {
    const JdaHandle fill = service_->GetStaticMethodID(cls_, "fillBools", "([Z)V");
    ASSERT_NE(fill, 0);
    int16_t narrow[3] = {0, 5, 0};
    // The width applies to the arrays that follow until it is set again, and it must match the
    // buffer's element type: a wrong size would make the copy read and write at wrong places.
    service_->SetScriptArrayBooleanSize(2);
    // Any non-zero element counts as true on the way in: the 5 here and the 7 below both show as 1
    // in the log.
    service_->AddArrayParam(kJdaArgBool, 3, narrow);
    service_->CallStaticVoidMethod(cls_, fill);
    // Java fills the array with true, false, true, whatever it held before. At a width of two
    // bytes true is written as -1, while at four bytes and at one byte it is written as 1.
    EXPECT_EQ(narrow[0], -1);
    EXPECT_EQ(narrow[1], 0);
    EXPECT_EQ(narrow[2], -1);
    int32_t wide[3] = {7, 0, 0};
    service_->SetScriptArrayBooleanSize(4);
    service_->AddArrayParam(kJdaArgBool, 3, wide);
    service_->CallStaticVoidMethod(cls_, fill);
    EXPECT_EQ(wide[0], 1);
    EXPECT_EQ(wide[1], 0);
    EXPECT_EQ(wide[2], 1);
    uint8_t bytes[2] = {1, 1};
    service_->SetScriptArrayBooleanSize(1);
    service_->AddArrayParam(kJdaArgBool, 2, bytes);
    service_->CallStaticVoidMethod(cls_, fill);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
    // An empty array is made and nothing is copied.
    service_->AddArrayParam(kJdaArgBool, 0, nullptr);
    service_->CallStaticVoidMethod(cls_, fill);
    EXPECT_EQ(calls(), "fillBools(010)\nfillBools(100)\nfillBools(11)\nfillBools()");
}

TEST_F(JavaAccessService, FloatArraysAtEachWidthAndDetachedArrays) {
    const JdaHandle fill = service_->GetStaticMethodID(cls_, "fillFloats", "([F)V");
    const JdaHandle ints = service_->GetStaticMethodID(cls_, "fillInts", "([I)V");
    ASSERT_NE(fill, 0);
    ASSERT_NE(ints, 0);
    float single[2] = {9, 9};
    // No width has been set yet, so float arrays start out with four-byte elements.
    service_->AddArrayParam(kJdaArgFloat, 2, single);
    service_->CallStaticVoidMethod(cls_, fill);
    EXPECT_FLOAT_EQ(single[1], 1.25f);
    double twice[2] = {9, 9};
    // With eight-byte elements the values pass through Java's float type on the way. The numbers
    // 0.25 and 1.25 are exact in both types, so they can be compared without a tolerance.
    service_->SetScriptArrayFloatSize(8);
    service_->AddArrayParam(kJdaArgFloat, 2, twice);
    service_->CallStaticVoidMethod(cls_, fill);
    EXPECT_DOUBLE_EQ(twice[0], 0.25);
    EXPECT_DOUBLE_EQ(twice[1], 1.25);
    // An int array where a float array is due refuses the call.
    int32_t words[2] = {3, 3};
    service_->AddArrayParam(kJdaArgInt, 2, words);
    service_->CallStaticVoidMethod(cls_, fill);
    EXPECT_EQ(words[0], 3);
    // A queued array cut loose from its buffer is passed but never written back.
    service_->AddArrayParam(kJdaArgInt, 2, words);
    // Detaching is not part of the interface, hence the cast to the class behind it. It severs the
    // link to the buffer for arrays already queued, so the buffer may go away before the call is
    // made.
    static_cast<CJavaDirectAccess *>(service_)->DetachQueuedArrays();
    service_->CallStaticVoidMethod(cls_, ints);
    EXPECT_EQ(words[0], 3);
    service_->AddArrayParam(kJdaArgInt, 2, words);
    service_->CallStaticVoidMethod(cls_, ints);
    // The same array queued again without detaching does receive Java's values, which shows that
    // the unchanged 3 above was due to the detaching and that later arrays are not affected by it.
    EXPECT_EQ(words[0], -1);
    EXPECT_EQ(words[1], -2);
}

TEST_F(JavaAccessService, ReferenceListAndStringResults) {
    const JdaHandle echo =
        service_->GetStaticMethodID(cls_, "echo", "(Ljava/lang/String;)Ljava/lang/String;");
    service_->AddStringParam("one");
    const char *first = service_->CallStaticStringMethod(cls_, echo);
    EXPECT_STREQ(first, "one");
    service_->AddStringParam("two");
    EXPECT_STREQ(service_->CallStaticStringMethod(cls_, echo), "two");
    // The same identifier asked again keeps its handle.
    EXPECT_EQ(service_->GetStaticMethodID(cls_, "echo", "(Ljava/lang/String;)Ljava/lang/String;"),
              echo);
    // Class lookups are not shared as identifiers are: each one gives its own handle and needs its
    // own deletion.
    const JdaHandle second = service_->FindClass(kProbe);
    EXPECT_NE(second, cls_);
    // Deletes everything listed, the fixture's own class handle included. A new lookup is needed
    // before the probe can be used again.
    service_->DeleteAllGlobalRef();
    EXPECT_EQ(service_->GetStaticMethodID(cls_, "seven", "()I"), 0);
    EXPECT_EQ(service_->GetStaticMethodID(second, "seven", "()I"), 0);
    // Identifiers outlive the listed references; their class handle is needed to use them.
    const JdaHandle cls = service_->FindClass(kProbe);
    // The identifier from the start of the test is combined with a newly found class. It still
    // fits, because it is the same Java class under another handle.
    service_->AddStringParam("three");
    EXPECT_STREQ(service_->CallStaticStringMethod(cls, echo), "three");
    EXPECT_EQ(calls(), "echo(6f6e65)\necho(74776f)\necho(7468726565)");
}

TEST_F(JavaAccessService, ShippedLibraryExportsTheFactory) {
    // RTLD_NOW makes a missing symbol fail here and not in the middle of a call. RTLD_LOCAL keeps
    // the library's symbols apart from the same code linked into this test.
    void *library = dlopen(PRISMENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Factory = int32_t (*)(IJavaDirectAccess **, CPlayer *);
    // Looked up by its plain name, so the export must have C linkage. The cast is not checked by
    // anything: the type written above has to match the real factory.
    auto make = reinterpret_cast<Factory>(dlsym(library, "CreateIJavaDirectAccess"));
    ASSERT_NE(make, nullptr);
    IJavaDirectAccess *made = nullptr;
    ASSERT_EQ(make(&made, nullptr), 0);
    ASSERT_NE(made, nullptr);
    // Unbound: empty results and no Java.
    EXPECT_EQ(made->FindClass(kProbe), 0);
    // The handles 1 and 2 are arbitrary. An unbound service gives a null pointer for a string
    // result and not an empty text.
    EXPECT_EQ(made->CallStaticStringMethod(1, 2), nullptr);
    // The factory returns the object with one reference, so the counts run 2, 1 and finally 0.
    EXPECT_EQ(made->AddRef(), 2);
    EXPECT_EQ(made->Release(), 1);
    // Starts out as a non-null pointer, so the null checked afterwards proves that the refused
    // query cleared it.
    void *out = &made;
    PZGUID id{};
    EXPECT_EQ(made->QueryInterface(id, &out), static_cast<int32_t>(0x80004005u));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(made->Release(), 0);
    // Left loaded: the library's string managers live to the end of the process.
}

}  // namespace
