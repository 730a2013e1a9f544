// The lock-and-wipe application's operations and wipe-service calls against the Java fixture
// com.coastline.android.wipe.ClientService in a real VM: a Wipe Exec on the Lock And Wipe object
// calls "tryWipe" exactly once with the tree's wipe password (null when the leaf is missing, any
// UTF-8 text intact) and reports its code, waits the wipe-wait setting after 1200 only, and takes
// 1405 when Java throws or the service has no "tryWipe"; the identity getters and the notification
// calls reach the service. The library is loaded through Java and the service set through its own
// native, as the wipe application does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_wipe.h"
#include "dm/jni/app/lawmo/qxa_lawmo.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/lawmo_tree.h"
#include "tests/dm/support/session_tree.h"
#include "tests/dm/support/tree_text.h"
#include "tests/support/case_directory.h"
#include "tests/support/jvm_host.h"

namespace {

using namespace std::chrono_literals;
using tavi::test::env;

// While set, the application sees this object as its wipe service instead of the one given by
// setClientService (a service class without "tryWipe").
jobject g_serviceOverride = nullptr;

}  // namespace

// Takes the place of the bridge's getter of the same name: default visibility exports the symbol,
// so the application's own lookups can land here too. With no override set it hands the call on to
// the next definition, so the tests see the service that setClientService registered.
extern "C" __attribute__((visibility("default"))) jobject jni_get_clientServiceObj(void) {
    if (g_serviceOverride != nullptr) return g_serviceOverride;
    using Getter = jobject (*)(void);
    // RTLD_NEXT searches the objects after this one, so the lookup cannot find this function again
    // and recurse. The result of the first call is kept for the whole process, a null one
    // included, so the library has to be loaded before anything calls this getter.
    static const auto bridge =
        reinterpret_cast<Getter>(dlsym(RTLD_NEXT, "jni_get_clientServiceObj"));
    return bridge != nullptr ? bridge() : nullptr;
}

namespace {

using tavi::test::dm::LawmoShape;
using tavi::test::dm::lawmoSubtree;
using tavi::test::dm::leaf;
using tavi::test::dm::loadTreeText;
using tavi::test::dm::node;
using tavi::test::dm::treeFileText;

// The Lock And Wipe object (without LAWMOConfig) and ./DevDetail/Ext/HBR_WIPE, holding the
// wipe password leaf only when withPassword.
std::string treeText(bool withPassword, const std::string &password) {
    LawmoShape lawmo;
    lawmo.withConfig = false;
    // Without the password the HBR_WIPE node is still written, only empty, so the tree lacks the
    // leaf but not its parent.
    const std::string hbrWipe = withPassword ? leaf("Password", password) : std::string();
    return treeFileText(lawmoSubtree(lawmo) +
                        node("DevDetail", node("Ext", node("HBR_WIPE", hbrWipe))));
}

const QXA_LAWMO_Callbacks kAppCallbacks = {lawmo_fully_lock, lawmo_partial_lock, lawmo_unlock,
                                           lawmo_factory_reset, lawmo_wipe};

// Each test gets a fresh Java service and a running engine. Tests of tree operations must call
// start() themselves to load the tree and create the Lock And Wipe object; the Java fields can be
// set before or after that, as long as it is before the call that reads them.
class WipeService : public testing::Test {
  protected:
    static void SetUpTestSuite() { tavi::test::loadNative(ERASEAGENT_TESTLIB_PATH); }

    void SetUp() override {
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        ASSERT_EQ(0, engine.start());
        JNIEnv *e = env();
        serviceClass = tavi::test::findClass("com/coastline/android/wipe/ClientService");
        jmethodID make = e->GetMethodID(serviceClass, "<init>", "()V");
        jobject local = e->NewObject(serviceClass, make);
        ASSERT_NE(nullptr, local);
        // A global reference keeps the object usable for the whole test, whatever happens to local
        // references; TearDown deletes it.
        service = e->NewGlobalRef(local);
        e->DeleteLocalRef(local);
        jmethodID set = e->GetMethodID(serviceClass, "setClientService", "()V");
        e->CallVoidMethod(service, set);
        ASSERT_FALSE(e->ExceptionCheck());
        // Goes through the getter above and on into the library, so it proves both the forwarding
        // and the registration before a test relies on them.
        ASSERT_TRUE(e->IsSameObject(service, jni_get_clientServiceObj()));
        // No wait by default, so a test that lets a wipe succeed does not pause unless it asks to.
        setenv(APP_WIPE_WAIT_SETTING, "0", 1);
        // Comes last so that the WARNING check in TearDown sees only what the test itself caused.
        tavi::test::clearJvmOutput();
    }
    void TearDown() override {
        // The object goes before the engine whose tree it was created on. In a test that never
        // called start() the handle is still null here.
        QXA_LAWMO_destroy(&lawmo);
        engine.stop();
        unsetenv(APP_WIPE_WAIT_SETTING);
        const std::string output = tavi::test::jvmOutput();
        EXPECT_EQ(std::string::npos, output.find("WARNING")) << output;
        if (g_serviceOverride != nullptr) env()->DeleteGlobalRef(g_serviceOverride);
        // The override is a global variable and outlives the fixture; left set, it would hold a
        // deleted reference and the next SetUp would compare against it.
        g_serviceOverride = nullptr;
        env()->DeleteGlobalRef(service);
        dir.reset();
    }

    // The ASSERT macros return from this helper only, so a test goes on after a failed start with
    // the failure recorded.
    void start(bool withPassword = true, const std::string &password = "wipe-pw-1") {
        ASSERT_EQ(0, loadTreeText(treeText(withPassword, password)));
        lawmo = QXA_LAWMO_create("./LAWMO", &kAppCallbacks, nullptr);
        ASSERT_NE(nullptr, lawmo);
    }
    // Calls the Exec handler registered on the tree node directly, with no DM session in between.
    // A missing node or handler is recorded as a failure and gives 0xFFFF, which none of the
    // expected statuses equals.
    uint16_t exec(const std::string &op) {
        TREE_Node *n = TREE_findNode(("./LAWMO/Operations/" + op).c_str());
        if (n == nullptr || n->callbacks == nullptr || n->callbacks->execFunc == nullptr) {
            ADD_FAILURE() << "no Exec handler on " << op;
            return 0xFFFF;
        }
        return n->callbacks->execFunc(n->callbacks->execContext, nullptr, 0, "corr-w");
    }

    void setInt(const char *field, int value) {
        env()->SetIntField(service, env()->GetFieldID(serviceClass, field, "I"), value);
    }
    void setBool(const char *field, bool value) {
        env()->SetBooleanField(service, env()->GetFieldID(serviceClass, field, "Z"), value);
    }
    void setText(const char *field, const char *value) {
        JNIEnv *e = env();
        // A null value stores a Java null, which the tests keep apart from an empty string.
        jstring text = value != nullptr ? e->NewStringUTF(value) : nullptr;
        e->SetObjectField(service, e->GetFieldID(serviceClass, field, "Ljava/lang/String;"), text);
        if (text != nullptr) e->DeleteLocalRef(text);
    }
    int counter(const char *field) {
        JNIEnv *e = env();
        jobject counterObject = e->GetObjectField(
            service,
            e->GetFieldID(serviceClass, field, "Ljava/util/concurrent/atomic/AtomicInteger;"));
        jclass atomic = e->GetObjectClass(counterObject);
        const int value = e->CallIntMethod(counterObject, e->GetMethodID(atomic, "get", "()I"));
        EXPECT_FALSE(e->ExceptionCheck());
        e->DeleteLocalRef(atomic);
        e->DeleteLocalRef(counterObject);
        return value;
    }
    // The count belongs to the service object and runs on through a test, so later expectations
    // include the earlier wipes.
    int wipeCalls() {
        JNIEnv *e = env();
        const int calls =
            e->CallIntMethod(service, e->GetMethodID(serviceClass, "tryWipeCalls", "()I"));
        EXPECT_FALSE(e->ExceptionCheck());
        return calls;
    }
    // The password of a tryWipe call; "<null>" for a null one.
    std::string wipePassword(int call) {
        JNIEnv *e = env();
        auto text = static_cast<jstring>(e->CallObjectMethod(
            service, e->GetMethodID(serviceClass, "wipePassword", "(I)Ljava/lang/String;"), call));
        EXPECT_FALSE(e->ExceptionCheck());
        if (text == nullptr) return "<null>";
        // The characters come as modified UTF-8, not standard UTF-8, which matters to a caller
        // comparing text beyond the basic plane. They are copied before the release makes the
        // pointer invalid.
        const char *chars = e->GetStringUTFChars(text, nullptr);
        std::string s = chars;
        e->ReleaseStringUTFChars(text, chars);
        e->DeleteLocalRef(text);
        return s;
    }

    std::unique_ptr<tavi::test::CaseDirectory> dir;
    tavi::test::dm::SessionEngine engine;
    QXA_LAWMO *lawmo = nullptr;
    jclass serviceClass = nullptr;
    jobject service = nullptr;
};

TEST_F(WipeService, AWipeCallsTryWipeOnceWithThePasswordAndReportsItsCode) {
    start();
    setInt("wipeResult", 1405);
    // The handler's status is the Java code added to 0x3000: 12288 + 1405 = 13693.
    EXPECT_EQ(0x3000 + 1405, exec("Wipe"));
    EXPECT_EQ(1, wipeCalls());
    EXPECT_EQ("wipe-pw-1", wipePassword(0));
    // A later code of Java is passed on as it is.
    setInt("wipeResult", 1450);
    EXPECT_EQ(0x3000 + 1450, exec("Wipe"));
    EXPECT_EQ(2, wipeCalls());
    // Lock and reset never reach Java.
    EXPECT_EQ(0x3000 + 1402, exec("FullyLock"));
    EXPECT_EQ(0x3000 + 1400, exec("FactoryReset"));
    // Still two after the lock and the reset, so neither went through tryWipe.
    EXPECT_EQ(2, wipeCalls());
}

TEST_F(WipeService, ASuccessfulWipeWaitsTheSettingBeforeItsStatusGoesBack) {
    start();
    setInt("wipeResult", 1200);
    // Replaces the "0" from SetUp after the library is loaded, so the test needs the setting to be
    // read no earlier than the wipe.
    setenv(APP_WIPE_WAIT_SETTING, "1", 1);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(0x3000 + 1200, exec("Wipe"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    // A failed wipe answers at once.
    setInt("wipeResult", 1405);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(0x3000 + 1405, exec("Wipe"));
    // The setting is still one second, so a wait after the failure would overrun this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
    EXPECT_EQ(2, wipeCalls());
}

TEST_F(WipeService, TheWipePasswordReachesJavaAsItStands) {
    struct Case {
        bool withPassword;
        std::string password;
        std::string seen;
    };
    const Case cases[] = {
        {false, "", "<null>"},                                         // no leaf: a null string
        {true, "p\xc3\xa4ss w\xc3\xb6rd", "p\xc3\xa4ss w\xc3\xb6rd"},  // UTF-8 kept
        {true, "emoji\xf0\x9f\x94\x92", "emoji\xf0\x9f\x94\x92"},      // beyond modified UTF-8
    };
    // All cases share one service, so its recorded calls are numbered across the loop: the third
    // case reads call 2.
    int call = 0;
    for (const Case &c : cases) {
        // Drops the previous case's object before start() loads a new tree and overwrites the
        // handle; on the first pass the handle is null.
        QXA_LAWMO_destroy(&lawmo);
        start(c.withPassword, c.password);
        setInt("wipeResult", 1405);
        EXPECT_EQ(0x3000 + 1405, exec("Wipe"));
        std::string seen = wipePassword(call++);
        if (c.seen != "<null>" && seen != "<null>") {
            // GetStringUTFChars gives modified UTF-8: compare through a Java string of the bytes.
            JNIEnv *e = env();
            // Building the string from bytes with a named charset lets Java decode real UTF-8. The
            // lock emoji is four bytes there, f0 9f 94 92, but GetStringUTFChars gives its
            // surrogate pair as six, ed a0 bd ed b4 92, so both sides must take the same way back.
            jbyteArray bytes = e->NewByteArray(static_cast<jsize>(c.seen.size()));
            e->SetByteArrayRegion(bytes, 0, static_cast<jsize>(c.seen.size()),
                                  reinterpret_cast<const jbyte *>(c.seen.data()));
            jclass stringClass = e->FindClass("java/lang/String");
            jstring charset = e->NewStringUTF("UTF-8");
            auto expected = static_cast<jstring>(e->NewObject(
                stringClass, e->GetMethodID(stringClass, "<init>", "([BLjava/lang/String;)V"),
                bytes, charset));
            const char *chars = e->GetStringUTFChars(expected, nullptr);
            EXPECT_EQ(std::string(chars), seen) << c.password;
            e->ReleaseStringUTFChars(expected, chars);
            e->DeleteLocalRef(expected);
            e->DeleteLocalRef(charset);
            e->DeleteLocalRef(stringClass);
            e->DeleteLocalRef(bytes);
        } else {
            // Also reached when only one side is null, so a lost password or an unexpected one
            // fails here.
            EXPECT_EQ(c.seen, seen);
        }
    }
}

TEST_F(WipeService, AWipeThatCannotBeAskedForReports1405) {
    start();
    setBool("wipeThrows", true);
    EXPECT_EQ(0x3000 + 1405, exec("Wipe"));
    // The throwing call is counted too, so the 1405 comes from a call that was really made.
    EXPECT_EQ(1, wipeCalls());
    // A Java exception left pending would make most further JNI calls on this thread invalid, so
    // the application has to have cleared it.
    EXPECT_FALSE(env()->ExceptionCheck());
    // A service without "tryWipe": nothing is called.
    JNIEnv *e = env();
    jclass objectClass = e->FindClass("java/lang/Object");
    jobject plain = e->NewObject(objectClass, e->GetMethodID(objectClass, "<init>", "()V"));
    // TearDown deletes this reference and resets the override.
    g_serviceOverride = e->NewGlobalRef(plain);
    e->DeleteLocalRef(plain);
    e->DeleteLocalRef(objectClass);
    // Asked directly first, then through the tree operation, so both the function and the status
    // built from it are covered.
    EXPECT_EQ(APP_WIPE_RESULT_WIPE_FAILED, try_wipe("pw"));
    EXPECT_EQ(0x3000 + 1405, exec("Wipe"));
    EXPECT_FALSE(e->ExceptionCheck());
    // Read from the fixture's own service, not the override: the count stays at the one throwing
    // call.
    EXPECT_EQ(1, wipeCalls());
}

TEST_F(WipeService, IdentityAndNotificationCallsReachTheService) {
    setText("modelName", nullptr);
    EXPECT_STREQ("", get_mod());
    setText("modelName", "");
    EXPECT_STREQ("", get_mod());
    setText("modelName", "HB-900");
    EXPECT_STREQ("HB-900", get_mod());
    setText("modelName", "other");
    EXPECT_STREQ("HB-900", get_mod());
    // The null, the empty and the "HB-900" reads make three. A non-empty model name is kept, so
    // the fourth get_mod() answers without asking Java, while an empty answer is asked for again.
    EXPECT_EQ(3, counter("modelNameReads"));

    setText("msisdn", "+15551234567");
    EXPECT_STREQ("+15551234567", get_msisdn());
    setText("dmAuthUser", "dm-user");
    EXPECT_STREQ("dm-user", get_dmauth_user());
    setText("dmAuthPass", "dm-secret");
    EXPECT_STREQ("dm-secret", get_dmauth_pass());
    const std::string longId(200, '7');
    setText("deviceId", longId.c_str());
    // The 200 characters are cut to the identity size less one, which leaves room for the
    // terminator.
    EXPECT_EQ(std::string(APP_IDENTITY_SIZE - 1, '7'), get_devid());

    can_not_handle_current_nia();
    execute_stored_nia();
    execute_stored_nia();
    release_wake_lock();
    EXPECT_EQ(1, counter("canNotHandleCurrentNIACalls"));
    // Two calls arrive as two, so repeats are not merged, and the differing counts would show
    // calls going to the wrong method.
    EXPECT_EQ(2, counter("executeStoredNIACalls"));
    EXPECT_EQ(1, counter("releaseWakeLockCalls"));
}

}  // namespace
