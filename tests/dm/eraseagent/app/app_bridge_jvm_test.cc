// Tests of the lock-and-wipe application's Java bridge and application thread inside a real Java
// VM: the library is loaded through Java (its load hook starts "APP_THREAD"), the DmcService and
// DmcActivity fixtures call its natives, and its up-calls reach the fixtures. The engine is not
// started here: engine start-up is replaced by a stand-in that only records the call and posts the
// engine thread's first event. The machine's step function and the queue's enqueue are wrapped by
// recorders that pass every call on, so a test sees which events were enqueued and in which order
// the machine received them. The tests share one process and one load, in the order written.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_sm.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/eraseagent/app/app_push.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

namespace {

using namespace tavi::test::dm::codes;

// One call of sm_app, copied while its data is still valid. `data` keeps the raw argument and must
// not be followed later as a pointer, since the record behind it belongs to the machine.
// `pushLength` stays -1 for events without a push record, which keeps them apart from a push of
// length 0.
struct Step {
    int32_t event;
    uintptr_t data;
    std::vector<uint8_t> push;  // the bytes of a push record
    int32_t pushLength;
};

// Guards g_steps, g_enqueued, g_freed and g_initRoot, which the test's thread, the posting threads
// and the application thread share. It is not recursive, so code that holds it must not call a
// recorder or a helper such as steps().
std::mutex g_lock;
std::vector<Step> g_steps;                              // what sm_app received, in order
std::vector<std::pair<void *, AppMessage>> g_enqueued;  // queue and message, in enqueue order
std::vector<std::pair<std::string, void *>> g_freed;    // the neighbours' free calls
std::atomic<int> g_initCalls{0};
std::string g_initRoot;

// Finds the definition that follows this object in the dynamic linker's search order, which is the
// function the recorder hides. A missing symbol aborts at once instead of leaving a null pointer
// to be called later.
template <typename F>
F nextDefinition(const char *name) {
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) abort();
    return reinterpret_cast<F>(symbol);
}

}  // namespace

// ---- Recorders and stand-ins, exported so that they take the place of the library's own --------

#pragma GCC visibility push(default)
extern "C" {

// Takes the place of the machine's step function: it copies the event, then passes it on
// unchanged. The step is stored before the real function runs, so a test that waits for a step
// knows that the event has arrived, not that it has been handled.
void sm_app(int32_t event, uintptr_t data) {
    static auto real = nextDefinition<void (*)(int32_t, uintptr_t)>("sm_app");
    Step step{event, data, {}, -1};
    if (event == EVENT_INCOMING_WAPPUSH && data != 0) {
        // The push bytes are copied now because the record may be gone once the real function has
        // run. A record with null bytes still reports its length and leaves `push` empty.
        auto *record = reinterpret_cast<AppPushRecord *>(data);
        step.pushLength = record->length;
        if (record->bytes != nullptr)
            step.push.assign(record->bytes, record->bytes + record->length);
    }
    {
        // The lock ends before the call to the real function. Handling an event can post another
        // one or start the engine, and both the enqueue recorder and qxa_init take g_lock, so
        // holding it across the call would deadlock.
        std::lock_guard<std::mutex> hold(g_lock);
        g_steps.push_back(step);
    }
    real(event, data);
}

uint16_t QXA_UTL_MsgQueue_enqueue(QXA_UTL_MsgQueue *queue, void *data, uint32_t priority) {
    static auto real = nextDefinition<uint16_t (*)(QXA_UTL_MsgQueue *, void *, uint32_t)>(
        "QXA_UTL_MsgQueue_enqueue");
    // Recorded and enqueued under one lock, so the record's order is the queue's order.
    std::lock_guard<std::mutex> hold(g_lock);
    if (queue != nullptr && data != nullptr) {
        // The message is copied by value, as the caller's storage need not outlive the call. The
        // cast holds only for a queue whose items are AppMessage, so another kind of queue in this
        // process would need a check here first.
        g_enqueued.emplace_back(queue, *static_cast<AppMessage *>(data));
    }
    return real(queue, data, priority);
}

// Stands in for engine start-up and ignores both callbacks. The root is stored before g_initCalls
// is raised, so a test that has seen the count reach 1 can read g_initRoot without the lock.
int32_t qxa_init(const char *root, uint16_t (*)(void), uint16_t (*)(void)) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_initRoot = root != nullptr ? root : "";
    }
    ++g_initCalls;
    set_qxa_thread_vm(nullptr);  // what the engine thread does on its first pass
    return 0;
}

// This and the two functions below note who was asked to free which address, then release the
// block itself. They follow no pointers inside it, which is enough because the test posts plain
// blocks from QXA_PL_malloc.
void qxa_status_free(void *record) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_freed.emplace_back("qxa_status_free", record);
    }
    QXA_PL_free(record);
}

void free_screen_context(void *screen) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_freed.emplace_back("free_screen_context", screen);
    }
    QXA_PL_free(screen);
}

void free_choice_data(void *choice) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_freed.emplace_back("free_choice_data", choice);
    }
    QXA_PL_free(choice);
}

}  // extern "C"
#pragma GCC visibility pop

namespace {

using namespace std::chrono_literals;

// Polls every 5 ms until the condition holds or the limit has passed. The condition is tested
// before the clock, so it runs at least once and once more after the last sleep. It runs on the
// caller's thread and often takes g_lock itself, so the caller must not hold that lock.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Returns a copy, so that callers can loop and assert without holding up the application thread,
// which needs g_lock to record its next step.
std::vector<Step> steps() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_steps;
}

size_t stepsOf(int32_t event) {
    size_t n = 0;
    for (const Step &s : steps()) n += s.event == event ? 1 : 0;
    return n;
}

// The fixtures' objects, made once; the library is loaded once per process.
struct Java {
    // State kept from test to test: `loaded` makes loadLibrary run once, and `started` says that
    // setService was called and STATE_INIT reached. Only the test's own thread changes it.
    jclass serviceClass = nullptr;
    jobject service = nullptr;
    bool loaded = false;
    bool started = false;
};
Java g_java;

JNIEnv *env() { return tavi::test::env(); }

void loadLibrary() {
    if (g_java.loaded) return;
    // The application's files directory lies in the test's own directory.
    const char *tmp = getenv("TAVI_TEST_TMPDIR");
    // The data root and the retry wait are set before the load, because the load hook starts the
    // application thread, which may use them straight away.
    setenv("TAVI_ERASEAGENT_DATA_ROOT", tmp != nullptr ? tmp : ".", 1);
    sm_app_set_retry_wait(30);
    tavi::test::loadNative(ERASEAGENT_TESTLIB_PATH);
    g_java.serviceClass = tavi::test::findClass("com/tallgrass/dmcFramework/DmcService");
    jmethodID make = env()->GetMethodID(g_java.serviceClass, "<init>", "()V");
    jobject local = env()->NewObject(g_java.serviceClass, make);
    // A local reference is valid only on the thread that made it. The global one can be kept
    // across tests and used by the posting threads.
    g_java.service = env()->NewGlobalRef(local);
    env()->DeleteLocalRef(local);
    g_java.loaded = true;
}

// Calls a void method of the service fixture. The variable arguments are not checked against
// `signature`, so their types must match it exactly. A failed ASSERT leaves only this helper, and
// the calling test goes on.
void callService(const char *method, const char *signature, ...) {
    jmethodID id = env()->GetMethodID(g_java.serviceClass, method, signature);
    ASSERT_NE(id, nullptr) << method;
    va_list args;
    va_start(args, signature);
    env()->CallVoidMethodV(g_java.service, id, args);
    va_end(args);
    // A pending exception would make most later JNI calls illegal, so it is looked for after every
    // call made here.
    ASSERT_FALSE(env()->ExceptionCheck()) << method;
}

void setService() {
    jclass objectClass = env()->FindClass("java/lang/Object");
    // AllocObject makes the object without running a constructor, which will do for an argument
    // that only has to exist. The local references are dropped by hand because the test's thread
    // does not return to Java, where they would be released for it.
    jobject argument = env()->AllocObject(objectClass);
    callService("setService", "(Ljava/lang/Object;)V", argument);
    env()->DeleteLocalRef(argument);
    env()->DeleteLocalRef(objectClass);
}

// Brings the machine to STATE_INIT once, so that a later test also works when run alone. If the
// wait fails, `started` stays false and the next test tries again.
void ensureStarted() {
    loadLibrary();
    if (g_java.started) return;
    setService();
    ASSERT_TRUE(waitFor([] { return get_state() == STATE_INIT; }));
    g_java.started = true;
}

// Fetches the calls the fixture has recorded, as text, and leaves its list empty. Tests therefore
// also call it just to discard entries before they compare a list exactly.
std::vector<std::string> takeCalls() {
    jmethodID take = env()->GetMethodID(g_java.serviceClass, "takeCalls", "()[Ljava/lang/String;");
    auto array = static_cast<jobjectArray>(env()->CallObjectMethod(g_java.service, take));
    EXPECT_FALSE(env()->ExceptionCheck());
    std::vector<std::string> out;
    for (jsize i = 0; i < env()->GetArrayLength(array); ++i) {
        auto item = static_cast<jstring>(env()->GetObjectArrayElement(array, i));
        const char *chars = env()->GetStringUTFChars(item, nullptr);
        out.emplace_back(chars);
        env()->ReleaseStringUTFChars(item, chars);
        // Each element adds a local reference, and releasing it inside the loop keeps a long list
        // from filling the reference table.
        env()->DeleteLocalRef(item);
    }
    env()->DeleteLocalRef(array);
    return out;
}

void setIntField(const char *name, jint value) {
    jfieldID id = env()->GetFieldID(g_java.serviceClass, name, "I");
    env()->SetIntField(g_java.service, id, value);
}

void setStringField(const char *name, const char *value) {
    jfieldID id = env()->GetFieldID(g_java.serviceClass, name, "Ljava/lang/String;");
    jstring text = env()->NewStringUTF(value);
    env()->SetObjectField(g_java.service, id, text);
    env()->DeleteLocalRef(text);
}

// Takes a pointer so that "no length set" differs from a length of 0: null stores a Java null,
// while a value is boxed as an Integer.
void setCryptLength(const jint *length) {
    jfieldID id = env()->GetFieldID(g_java.serviceClass, "cryptLength", "Ljava/lang/Integer;");
    jobject boxed = nullptr;
    if (length != nullptr) {
        jclass integer = env()->FindClass("java/lang/Integer");
        jmethodID valueOf = env()->GetStaticMethodID(integer, "valueOf", "(I)Ljava/lang/Integer;");
        boxed = env()->CallStaticObjectMethod(integer, valueOf, *length);
        EXPECT_FALSE(env()->ExceptionCheck());
        env()->DeleteLocalRef(integer);
    }
    env()->SetObjectField(g_java.service, id, boxed);
    if (boxed != nullptr) env()->DeleteLocalRef(boxed);
}

// ---- Start-up ---------------------------------------------------------------------------------

TEST(AppBridge, LoadedIsPostedAgainUntilTheServiceIsSetThenTheEngineStarts) {
    tavi::test::LogCapture log;
    loadLibrary();
    EXPECT_EQ(get_state(), STATE_UNLOADED);
    // Three waiting lines show that the retry repeats. With no service set, neither the engine nor
    // the state may have moved by then.
    ASSERT_TRUE(waitFor([&] { return log.count("Waiting for DmcService launch complete.") >= 3; }))
        << log.dump();
    EXPECT_EQ(g_initCalls.load(), 0);
    EXPECT_EQ(get_state(), STATE_UNLOADED);
    // Each wait re-posts EVENT_LOADED on the application thread.
    for (const Step &s : steps()) {
        if (s.event == EVENT_LOADED) {
            EXPECT_EQ(s.data, 0u);
        }
    }
    EXPECT_TRUE(log.contains("thread=APP_THREAD")) << log.dump();

    setService();
    ASSERT_TRUE(waitFor([] { return g_initCalls.load() == 1; })) << log.dump();
    ASSERT_TRUE(waitFor([] { return get_state() == STATE_INIT; }));
    EXPECT_EQ(g_initRoot, "./LAWMO");
    g_java.started = true;
    // The counts are taken after start-up and compared again 200 ms later. A retry still running
    // would raise them, and a second start-up would raise g_initCalls.
    const size_t waits = log.count("Waiting for DmcService launch complete.");
    const size_t loaded = stepsOf(EVENT_LOADED);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.count("Waiting for DmcService launch complete."), waits);
    EXPECT_EQ(stepsOf(EVENT_LOADED), loaded);
    EXPECT_EQ(g_initCalls.load(), 1);
    EXPECT_EQ(stepsOf(EVENT_QXA_LOADED), 1u);
}

// ---- Order --------------------------------------------------------------------------------------

TEST(AppBridge, PostsFromTwoJavaThreadsReachTheMachineInEnqueueOrder) {
    ensureStarted();
    constexpr int kPerThread = 300;
    jmethodID select = env()->GetMethodID(g_java.serviceClass, "listItemSelected", "(I)V");
    std::atomic<int> ready{0};
    auto poster = [&](int base) {
        // A JNIEnv belongs to one thread, so each poster fetches its own instead of using the
        // test's.
        JNIEnv *e = tavi::test::env();
        // Both threads spin here until the other has arrived, so that their posts have a real
        // chance to overlap.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kPerThread; ++i) {
            e->CallVoidMethod(g_java.service, select, base + i);
            // Stopping at an exception leaves the total below 600, and the wait for all selections
            // then fails.
            if (e->ExceptionCheck()) break;
        }
        // A native thread attached to the VM has to detach before it ends.
        tavi::test::jvm()->DetachCurrentThread();
    };
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_enqueued.clear();
        g_steps.clear();
    }
    std::thread a(poster, 1000);
    std::thread b(poster, 5000);
    a.join();
    b.join();
    ASSERT_TRUE(waitFor([] { return stepsOf(EVENT_CHOICELIST_SELECTED) == 2 * kPerThread; }));

    std::vector<uintptr_t> enqueued;
    std::vector<uintptr_t> received;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (const auto &[queue, message] : g_enqueued) {
            EXPECT_EQ(queue, g_enqueued.front().first) << "one queue";
            // The queue may carry other events too. The same filter is applied to both lists, so
            // they can be compared element by element.
            if (message.event == EVENT_CHOICELIST_SELECTED) enqueued.push_back(message.data);
        }
        for (const Step &s : g_steps) {
            if (s.event == EVENT_CHOICELIST_SELECTED) received.push_back(s.data);
        }
    }
    ASSERT_EQ(enqueued.size(), 2u * kPerThread);
    EXPECT_EQ(received, enqueued);
    // Each thread's own posts keep their order, and the two threads did interleave or not: either
    // way every value arrives once.
    uintptr_t lastA = 0;
    uintptr_t lastB = 0;
    for (uintptr_t value : received) {
        // Values below 5000 are checked against lastA, the others against lastB. Strict growth
        // rules out repeats, so 600 received values must be all 300 of each thread, ending at 1299
        // and 5299.
        uintptr_t &last = value < 5000 ? lastA : lastB;
        EXPECT_GT(value, last);
        last = value;
    }
    EXPECT_EQ(lastA, 1000u + kPerThread - 1);
    EXPECT_EQ(lastB, 5000u + kPerThread - 1);
}

TEST(AppBridge, NativesPostTheirEventsWithTheirArguments) {
    ensureStarted();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_steps.clear();
    }
    callService("bootCompleted", "()V");
    callService("notificationIconClicked", "(I)V", 4);
    callService("AlarmExpired", "(I)V", 3);
    callService("activityPaused", "(I)V", 2);
    // A negative argument must keep its sign on its way through the unsigned `data` field. Widened
    // without the sign, -1 would come back as 4294967295 where pointers have 64 bits, and the
    // signed comparison below would fail.
    callService("activityLoaded", "(I)V", -1);
    callService("wifiOff", "()V");
    callService("wifiOn", "()V");
    callService("applicationFreezed", "()V");
    const std::vector<std::pair<int32_t, intptr_t>> expected = {
        {EVENT_BOOT, 0},
        {EVENT_NOTIFICATION_ICON_CLICKED, 4},
        {EVENT_DMC_ALARM_EXPIRED, 3},
        {EVENT_ACTIVITY_PAUSED, 2},
        {EVENT_ACTIVITY_LOADED, -1},
        {EVENT_WIFI_UNAVAILABLE, 0},
        {EVENT_WIFI_AVAILABLE, 0},
        {EVENT_APPLICATION_FREEZE, 0},
    };
    // The wait accepts more steps than expected, but the comparison goes by index. An unrelated
    // event arriving among these eight would therefore shift the rest and fail the test.
    ASSERT_TRUE(waitFor([&] { return steps().size() >= expected.size(); }));
    const std::vector<Step> got = steps();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].event, expected[i].first) << i;
        EXPECT_EQ(static_cast<intptr_t>(got[i].data), expected[i].second) << i;
    }
    EXPECT_EQ(get_state(), STATE_INIT);
}

// ---- Pushes from Java ---------------------------------------------------------------------------

TEST(AppBridge, WapPushLengthBeyondTheArrayOrNegativeIsRefused) {
    ensureStarted();
    tavi::test::LogCapture log;
    const std::vector<uint8_t> bytes = law_app_test::wspPush(law_app_test::package());
    jbyteArray array = env()->NewByteArray(static_cast<jsize>(bytes.size()));
    env()->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                              reinterpret_cast<const jbyte *>(bytes.data()));
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_steps.clear();
        g_enqueued.clear();
    }
    const jint size = static_cast<jint>(bytes.size());
    // The array holds 36 bytes, so this asks for 37, one too many. The next two calls cover a
    // negative length and a null array with a length above 0.
    callService("wapPushReceived", "([BI)V", array, size + 1);
    callService("wapPushReceived", "([BI)V", array, -1);
    callService("wapPushReceived", "([BI)V", nullptr, 1);
    EXPECT_EQ(log.count("wapPushReceived: length"), 3u) << log.dump();
    EXPECT_TRUE(log.contains("length 37 refused (the array holds 36 bytes)")) << log.dump();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // No wait is needed before looking: a post would have gone through the enqueue recorder
        // before the native returned.
        EXPECT_TRUE(g_enqueued.empty()) << "a refused push was posted";
    }

    // The first length bytes only; a push of 0 bytes is posted empty and fails the WSP parse.
    callService("wapPushReceived", "([BI)V", array, 5);
    callService("wapPushReceived", "([BI)V", array, 0);
    // A null array is accepted when the length is 0, since there is nothing to read from it. It
    // was refused above only because a byte was asked for.
    callService("wapPushReceived", "([BI)V", nullptr, 0);
    ASSERT_TRUE(waitFor([] { return stepsOf(EVENT_INCOMING_WAPPUSH) == 3; }));
    std::vector<Step> pushes;
    for (const Step &s : steps()) {
        if (s.event == EVENT_INCOMING_WAPPUSH) pushes.push_back(s);
    }
    EXPECT_EQ(pushes[0].pushLength, 5);
    EXPECT_EQ(pushes[0].push, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5));
    EXPECT_EQ(pushes[1].pushLength, 0);
    EXPECT_TRUE(pushes[1].push.empty());
    EXPECT_EQ(pushes[2].pushLength, 0);
    // The steps are recorded before the machine parses them, so the three parse failures need a
    // wait of their own.
    ASSERT_TRUE(waitFor([&] { return log.count("parsing WSP") == 3; })) << log.dump();
    EXPECT_EQ(get_state(), STATE_INIT);
    env()->DeleteLocalRef(array);
}

// ---- The dispatcher frees what the machine does not take ----------------------------------------

TEST(AppBridge, DataOfEventsTheMachineDoesNotTakeIsFreed) {
    ensureStarted();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_freed.clear();
    }
    struct Post {
        int32_t event;
        const char *freer;
    };
    const std::vector<Post> posts = {
        {EVENT_DL_STARTED, "qxa_status_free"},     {EVENT_DL_COMPLETE, "qxa_status_free"},
        {EVENT_DL_ABORTED, "qxa_status_free"},     {EVENT_INFO_MESSAGE, "free_screen_context"},
        {EVENT_CONF_QUERY, "free_screen_context"}, {EVENT_CHOICELIST_QUERY, "free_choice_data"},
    };
    std::vector<void *> blocks;
    for (const Post &p : posts) {
        void *block = QXA_PL_malloc(24);
        // Kept only to compare addresses. Posting the block hands over its ownership, so the test
        // must neither read nor free it afterwards.
        blocks.push_back(block);
        sm(p.event, reinterpret_cast<uintptr_t>(block));
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(g_lock);
        return g_freed.size() == posts.size();
    }));
    std::lock_guard<std::mutex> hold(g_lock);
    for (size_t i = 0; i < posts.size(); ++i) {
        // One application thread handles the events in queue order, so the free calls must come in
        // the order of the posts.
        EXPECT_EQ(g_freed[i].first, posts[i].freer) << i;
        EXPECT_EQ(g_freed[i].second, blocks[i]) << i;
    }
    EXPECT_EQ(get_state(), STATE_INIT);
}

// ---- The tree cipher through Java
// ----------------------------------------------------------------

std::vector<uint8_t> cryptAll(uint16_t (*crypt)(const uint8_t *, uint32_t, uint8_t *, uint32_t *,
                                                int32_t),
                              const std::vector<uint8_t> &input, size_t block) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < input.size(); at += block) {
        const size_t n = std::min(block, input.size() - at);
        uint8_t buffer[256];
        // In and out: the capacity on entry, the number of bytes written on return. It has to be
        // set again for each piece, or the previous result would become the next capacity.
        uint32_t length = sizeof buffer;
        // Marks the final piece, on which the cipher completes its padding. For 77 bytes in pieces
        // of 20, the offsets are 0, 20, 40 and 60; the last piece has 17 bytes, and 60 + 17
        // reaches the end.
        const int32_t last = at + n >= input.size() ? 1 : 0;
        EXPECT_EQ(crypt(input.data() + at, static_cast<uint32_t>(n), buffer, &length, last), 0);
        out.insert(out.end(), buffer, buffer + length);
    }
    return out;
}

TEST(AppBridge, TreeCipherRoundTripsBlockByBlockUnderTheKey) {
    ensureStarted();
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    jni_set_encryption_key(key);
    const std::string text =
        "<tdmtree><node name=\"Password\" value=\"wipe-secret-1\"/></tdmtree>\n with a tail";
    const std::vector<uint8_t> plain(text.begin(), text.end());
    // 20 is not a multiple of 8, so the calls split cipher blocks and the cipher has to carry the
    // remainder over. The text has 77 bytes, so the smallest sealed length that passes both checks
    // below is 80.
    const std::vector<uint8_t> sealed = cryptAll(jni_encrypt, plain, 20);
    EXPECT_EQ(sealed.size() % 8, 0u);
    EXPECT_GT(sealed.size(), plain.size());
    EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("tdmtree"), std::string::npos);
    // Decryption uses another piece size, 24, to show that the result does not depend on how
    // encryption was split.
    EXPECT_EQ(cryptAll(jni_decrypt, sealed, 24), plain);

    const std::vector<std::string> calls = takeCalls();
    ASSERT_FALSE(calls.empty());
    // Nothing is discarded at the start of this test, so a call recorded earlier and left in the
    // list would appear here instead of the key.
    EXPECT_EQ(calls.front(), "setEncryptionKey(8)");
    // The recorded numbers are the input length, the output capacity and the final flag, so this
    // is the first 20-byte piece with more to follow.
    EXPECT_EQ(calls[1], "encrypt(20,256,false)");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "decrypt(24,256,false)"), calls.end());

    // Another key does not read it back.
    const uint8_t other[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    jni_set_encryption_key(other);
    uint8_t buffer[256];
    uint32_t length = sizeof buffer;
    const uint16_t result =
        jni_decrypt(sealed.data(), static_cast<uint32_t>(sealed.size()), buffer, &length, 1);
    // A wrong key may be reported as an error or may yield other bytes with result 0. Both are
    // accepted; getting the plain text back is not.
    EXPECT_TRUE(result != 0 || std::vector<uint8_t>(buffer, buffer + length) != plain);
    takeCalls();
}

// Makes the Java side return bad lengths, error codes and an exception, and checks that both
// cipher calls fail without touching the output.
TEST(AppBridge, CryptResultsLengthsAndExceptionsFromJavaAreChecked) {
    ensureStarted();
    const uint8_t key[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    jni_set_encryption_key(key);
    const uint8_t input[16] = {'a', 'b', 'c'};
    struct Case {
        const char *name;
        jint javaResult;
        bool setLength;
        jint length;
        bool throws;
        uint16_t expected;
    };
    const std::vector<Case> cases = {
        {"length beyond the capacity", 0, true, 33, false, 0x10},
        {"negative length", 0, true, -1, false, 0x10},
        {"non-zero Java result", 0x6107, false, 0, false, 0x6107},
        {"Java result with a zero low half", 0x10000, false, 0, false, 0x10},
        {"exception", 0, false, 0, true, 0x10},
    };
    jfieldID throwsField = env()->GetFieldID(g_java.serviceClass, "cryptThrows", "Z");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (auto crypt : {jni_encrypt, jni_decrypt}) {
            // All three settings are written for every call, so no case inherits anything from the
            // one before it.
            setIntField("cryptResult", c.javaResult);
            setCryptLength(c.setLength ? &c.length : nullptr);
            env()->SetBooleanField(g_java.service, throwsField, c.throws ? JNI_TRUE : JNI_FALSE);
            uint8_t output[40];
            memset(output, 0xEE, sizeof output);
            // The buffer really has 40 bytes, so a copy that ignores the capacity of 32 would show
            // up in the last 8 as well. With the 0xEE filling, any byte written is noticed.
            uint32_t length = 32;  // a capacity of 32 inside a larger buffer
            EXPECT_EQ(crypt(input, 16, output, &length, 0), c.expected);
            EXPECT_EQ(length, 0u);
            for (uint8_t byte : output) ASSERT_EQ(byte, 0xEE) << "bytes were copied";
            // The exception thrown in Java has to be cleared by the cipher call itself, or it
            // would still be pending here.
            EXPECT_FALSE(env()->ExceptionCheck());
        }
    }
    // The fixture object is shared by all tests, so its settings go back to neutral before the
    // normal calls and the tests that follow.
    setIntField("cryptResult", 0);
    setCryptLength(nullptr);
    env()->SetBooleanField(g_java.service, throwsField, JNI_FALSE);
    // A length exactly at the capacity is taken (8 bytes and their padding block).
    const jint exact = 16;
    setCryptLength(&exact);
    uint8_t output[16];
    uint32_t length = 16;
    EXPECT_EQ(jni_encrypt(input, 8, output, &length, 1), 0);
    EXPECT_EQ(length, 16u);
    setCryptLength(nullptr);
    // Missing input with a length above 0 and a missing length pointer are refused as bad
    // arguments.
    EXPECT_EQ(jni_encrypt(nullptr, 4, output, &length, 1), kQxaBadArgument);
    EXPECT_EQ(jni_encrypt(input, 4, output, nullptr, 1), kQxaBadArgument);
    takeCalls();
}

// ---- Up-calls
// ------------------------------------------------------------------------------------

TEST(AppBridge, UpCallsReachTheServiceWithTheirArguments) {
    ensureStarted();
    takeCalls();
    set_alarm_by_interval(3, 60, 1);
    delete_alarm(1);
    screen_info_message("Locked", 2);
    screen_confirmation_query("Wipe?", 1);
    // The null entry must not end the list or shift it: it appears as the empty place between the
    // bars in "[a||c]".
    const char *items[] = {"a", nullptr, "c"};
    screen_choicelist_query("Pick", 3, items, 1, 0, 2);
    screen_info_message("\xff\xfe", 5);  // not modified UTF-8: the VM never sees it
    app_exit();
    // The three answers come from the fixture. The queries are themselves recorded, which is why
    // they end the expected list.
    EXPECT_EQ(is_network_available(), 1);
    EXPECT_EQ(is_wireless_connected(), 0);
    EXPECT_EQ(is_roaming(), 0);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{
                               "setAlarmByInterval(3,60,true)",
                               "deleteAlarm(1)",
                               "screenInfoMessage(Locked,2)",
                               "screenConfirmationQuery(Wipe?,1)",
                               "screenChoiceListQuery(Pick,3,[a||c],1,false,2)",
                               "screenInfoMessage(null,5)",
                               "appExit()",
                               "isNetworkAvailable()",
                               "isWirelessNetworkConnected()",
                               "isRoaming()",
                           }));

    // The language is fetched on every call, the package name once.
    EXPECT_STREQ(get_system_lang(), "en_US");
    setStringField("systemLang", "de_DE");
    EXPECT_STREQ(get_system_lang(), "de_DE");
    EXPECT_STREQ(jni_get_pkg_name(), "com.tallgrass.dmcFramework");
    setStringField("pkgName", "com.other");
    // The field has changed but the old name is still returned, and the fixture's counter confirms
    // a single read in the whole process, start-up included.
    EXPECT_STREQ(jni_get_pkg_name(), "com.tallgrass.dmcFramework");
    jfieldID reads = env()->GetFieldID(g_java.serviceClass, "pkgNameReads",
                                       "Ljava/util/concurrent/atomic/AtomicInteger;");
    jobject counter = env()->GetObjectField(g_java.service, reads);
    jclass atomic = env()->GetObjectClass(counter);
    EXPECT_EQ(env()->CallIntMethod(counter, env()->GetMethodID(atomic, "get", "()I")), 1);
    EXPECT_FALSE(env()->ExceptionCheck());
    env()->DeleteLocalRef(atomic);
    env()->DeleteLocalRef(counter);

    setenv("TAVI_ERASEAGENT_DATA_ROOT", "/tmp/law-root", 1);
    char dir[64];
    EXPECT_EQ(app_files_dir(dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "/tmp/law-root/com.tallgrass.dmcFramework/files");
    // The full path has 46 characters and needs 47 bytes with its end mark, so 20 are too few and
    // the call reports -1. The root is looked up on each call, so the changes to the environment
    // take effect at once.
    EXPECT_EQ(app_files_dir(dir, 20), -1);
    unsetenv("TAVI_ERASEAGENT_DATA_ROOT");
    EXPECT_EQ(app_files_dir(dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "/data/data/com.tallgrass.dmcFramework/files");
    const char *tmp = getenv("TAVI_TEST_TMPDIR");
    // Puts back the value loadLibrary chose, because later tests run in the same process.
    setenv("TAVI_ERASEAGENT_DATA_ROOT", tmp != nullptr ? tmp : ".", 1);
    takeCalls();
}

// Relies on the test before it for the values "de_DE" and "com.other" in the fixture.
TEST(AppBridge, StringAndNumberHelpersHandleMissingMethods) {
    ensureStarted();
    tavi::test::LogCapture log;
    jobject service = jni_get_serviceObject();
    char buffer[6] = "keep";
    // Without a fallback a missing method returns 0 and leaves the buffer as it was. With one, the
    // fallback is copied and the result is 1.
    EXPECT_EQ(jni_get_str("noSuchMethod", service, buffer, sizeof buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_TRUE(log.contains("jni_get_str_dup: noSuchMethod not found"));
    EXPECT_EQ(jni_get_str("noSuchMethod", service, buffer, sizeof buffer, "fallback"), 1);
    // Six bytes hold five characters and the end mark, so "fallback" is cut to "fallb", while
    // "de_DE" just fits.
    EXPECT_STREQ(buffer, "fallb");
    EXPECT_EQ(jni_get_str("getSystemLang", service, buffer, sizeof buffer, "x"), 1);
    EXPECT_STREQ(buffer, "de_DE");
    // This goes straight to the Java method and not through the cached package name, so it sees
    // "com.other". The copy belongs to the caller and is released with QXA_PL_free.
    char *copy = jni_get_str_dup("GetPkgName", service);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "com.other");
    QXA_PL_free(copy);
    EXPECT_EQ(jni_get_int("noSuchInt", service), 0);
    EXPECT_EQ(jni_get_bool("noSuchBool", service), 0);
    jni_void("noSuchVoid", service);
    jni_void("appExit", nullptr);
    // One line each for the missing int, boolean and void methods. The string helpers log a
    // different text, and the call on a null object adds nothing.
    EXPECT_EQ(log.count("GetMethodID()"), 3u) << log.dump();
    EXPECT_FALSE(env()->ExceptionCheck());
    takeCalls();
}

// ---- The activity and the wipe service --------------------------------------------------------

TEST(AppBridge, ActivityReadsTheAutoCancelFlag) {
    loadLibrary();
    jclass activityClass = tavi::test::findClass("com/tallgrass/dmcFramework/DmcActivity");
    jobject activity =
        env()->NewObject(activityClass, env()->GetMethodID(activityClass, "<init>", "()V"));
    jmethodID ask = env()->GetMethodID(activityClass, "isQxaCancelRequested", "()Z");
    // The flag is native state shared by the process, so it is set to a known value before the
    // first question and cleared again at the end.
    set_auto_qxa_cancel(0);
    EXPECT_EQ(env()->CallBooleanMethod(activity, ask), JNI_FALSE);
    EXPECT_FALSE(env()->ExceptionCheck());
    set_auto_qxa_cancel(1);
    EXPECT_EQ(is_qxa_auto_cancel_requested(), 1);
    EXPECT_EQ(env()->CallBooleanMethod(activity, ask), JNI_TRUE);
    EXPECT_FALSE(env()->ExceptionCheck());
    set_auto_qxa_cancel(0);
    EXPECT_EQ(env()->CallBooleanMethod(activity, ask), JNI_FALSE);
    EXPECT_FALSE(env()->ExceptionCheck());
    env()->DeleteLocalRef(activity);
    // findClass hands out a global reference, unlike the local one from NewObject, so each needs
    // its own kind of delete.
    env()->DeleteGlobalRef(activityClass);
}

TEST(AppBridge, ClientServiceRegistersItself) {
    loadLibrary();
    jclass clientClass = tavi::test::findClass("com/coastline/android/wipe/ClientService");
    jobject client =
        env()->NewObject(clientClass, env()->GetMethodID(clientClass, "<init>", "()V"));
    env()->CallVoidMethod(client, env()->GetMethodID(clientClass, "setClientService", "()V"));
    EXPECT_FALSE(env()->ExceptionCheck());
    ASSERT_NE(jni_get_clientServiceObj(), nullptr);
    // Two references to one object can have different handle values, so identity is asked of the
    // VM and not tested with ==.
    EXPECT_TRUE(env()->IsSameObject(jni_get_clientServiceObj(), client));
    env()->DeleteLocalRef(client);
    env()->DeleteGlobalRef(clientClass);
}

}  // namespace

namespace {

// Last: the unload hook lets go of the service and of setService's argument.
TEST(AppBridge, UnloadReleasesTheServiceReferences) {
    // Has to stay last: after the hook has run, `started` is still true, so ensureStarted would
    // not set the service again for a later test.
    ensureStarted();
    ASSERT_EQ(jni_get_serviceObj(), 1);
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so this cannot bring in
    // a second copy with its own state. It does add a reference, which dlclose gives back.
    void *library = dlopen(ERASEAGENT_TESTLIB_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    using OnUnload = void (*)(JavaVM *, void *);
    auto onUnload = reinterpret_cast<OnUnload>(dlsym(library, "JNI_OnUnload"));
    ASSERT_NE(onUnload, nullptr);
    // The hook is called directly, so the library stays mapped and its functions can still be
    // called below.
    onUnload(tavi::test::jvm(), nullptr);
    EXPECT_EQ(jni_get_serviceObj(), 0);
    EXPECT_EQ(jni_get_serviceObject(), nullptr);
    // Up-calls without the service are refused, not crashed.
    uint8_t out[8];
    uint32_t length = sizeof out;
    // The pointers are valid and the length is 0, so this is not the bad-argument case: 0x12 is
    // the answer when there is no service.
    EXPECT_EQ(jni_encrypt(out, 0, out, &length, 1), 0x12);
    // The same call returned 1 while the fixture was attached; without a service it falls back to
    // 0.
    EXPECT_EQ(is_network_available(), 0);
    dlclose(library);
}

}  // namespace
