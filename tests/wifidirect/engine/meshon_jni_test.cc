// The sharing engine through a real JVM: start-up, the natives and their replies byte for byte,
// the callback, the control port, the loader channel and the exit path. The engine starts once
// per process, so each suite is its own test entry (see CMakeLists.txt) and its first test starts
// the engine; the entries share a lock because the ports are fixed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/jvm_host.h"
#include "tests/wifidirect/engine/meshon_jvm.h"

namespace {

using namespace tavi::test::meshon;

// A file that cannot be opened gives an empty string, so a missing report fails in the caller's
// search rather than here.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads four bytes in network order. The casts come before the shifts because a byte promotes to a
// signed int, which a value of 128 or more shifted by 24 would overflow. The caller must have
// checked that at + 3 is inside the message.
uint32_t be32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// ---- one running engine: start-up, natives, callback, control port ----

TEST(Running, StartReportsReadyTellsTheLoaderAndWritesTheSettingsReport) {
    int loader = -1;
    startEngine("meshon", &loader);
    auto ready = waitSignal(176);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(*ready, (Bytes{176, 1}));
    auto pid_msg = udpRecv(loader, 2000);
    ASSERT_TRUE(pid_msg.has_value());
    // Four leading bytes, the process id in four more, and the 15 letters of the name with their
    // terminator add up to 24.
    ASSERT_EQ(pid_msg->size(), 24u);
    EXPECT_EQ((*pid_msg)[0], 5);
    EXPECT_EQ((*pid_msg)[1], 1);
    EXPECT_EQ(be32(*pid_msg, 4), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pid_msg->data() + 8)), "P2P_PRIVATE_PID");
    close(loader);

    std::string report = readFile(tmpPath("null-device"));
    // Entries without a closing bracket match only the start of a value. The opening bracket keeps
    // a name such as MAX_iDLS_T from matching the longer MAX_iDLS_T_FIRST_DATA.
    const char *order[] = {"iDLS_SENDING_BW_INC[",
                           "iDLS_SENDING_BW[21000000",
                           "TRACE[1]",
                           "DEBUG[0]",
                           "REQ_INTVAL[0.1",
                           "PLAY_OUT[0]",
                           "FREQ_SWT_COOL_T[10000]",
                           "MAX_iDLS_T[300000]",
                           "MAX_iDLS_T_FIRST_DATA[45000]",
                           "MAX_iDLS_ACK_DELAY[45000]",
                           "PROBING_INTERVAL_IDLE[1000000]",
                           "PROBING_INTERVAL_NON_IDLE[2000000]",
                           "PROBING_INTERVAL_CONTENT_CHANGE[150000]",
                           "iDLS_DROP_TH[2]",
                           "iDLS_RETRY_TH[25]",
                           "iDLS_PMS[0]",
                           "FREQ_SWT_ENABLE[0]",
                           "MAX_RESP_REPITITION[1]",
                           "MAX_FIN_REPITITION[1]",
                           "MAX_REQUEST_TIMEOUT[20",
                           "MAX_BEACON_REPITITION[7]"};
    size_t at = 0;
    for (const char *line : order) {
        // Each search starts where the previous line was found, so a line that is present but too
        // early counts as missing.
        size_t found = report.find(std::string("[#CFG-INFO] ") + line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << report;
        at = found;
    }
}

TEST(Running, RegistrationAnswers102AndWarnsOfTheMissingLibrary) {
    clearSignals();
    auto reply = callNative("AppReg", registration(1, kTag, kPid));
    ASSERT_TRUE(reply.has_value());
    // A message has a 6-byte head: type, id, two bytes of tag and a two-byte length, high byte
    // first. The 133 bytes that follow are a result byte, a four-byte process id and a 128-byte
    // version field.
    ASSERT_EQ(reply->size(), 6u + 133u);
    Bytes expected_head = {102, 1, 0x12, 0x34, 0, 133};
    EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 6), expected_head);
    EXPECT_EQ((*reply)[6], 0);
    EXPECT_EQ(be32(*reply, 7), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(reply->data() + 11)), "2.0.0-prerelease");
    // The version text takes 16 bytes and a terminator from offset 11, so the padding starts at 28
    // and must be all zero.
    for (size_t i = 11 + 17; i < reply->size(); ++i) EXPECT_EQ((*reply)[i], 0) << i;

    auto warning = waitSignal(151);
    ASSERT_TRUE(warning.has_value());
    // The 82 bytes are a code, a severity letter, 16 bytes of identifier and a 64-byte text field
    // that starts at offset 24.
    ASSERT_EQ(warning->size(), 6u + 82u);
    EXPECT_EQ((*warning)[6], 38);
    EXPECT_EQ((*warning)[7], 'W');
    for (int i = 0; i < 16; ++i) EXPECT_EQ((*warning)[8 + i], 0xA0 + i);
}

// Relies on the tag having been registered by the test before. Repeating it with the same process
// id succeeds, while another process id gets an ordinary 102 reply whose result byte is 141.
TEST(Running, ReRegistrationDependsOnTheProcessId) {
    auto same = callNative("AppReg", registration(2, kTag, kPid));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ((*same)[6], 0);
    auto other = callNative("AppReg", registration(3, kTag, kPid + 1));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ((*other)[0], 102);
    EXPECT_EQ((*other)[6], 141);
}

TEST(Running, RequestsAndTheirReplies) {
    struct Case {
        const char *native;
        Bytes request;
        // An empty optional means that the native returns no reply at all, which is distinct from
        // a reply that carries an error code.
        std::optional<Bytes> reply;
    };
    const Bytes version(reinterpret_cast<const uint8_t *>("2.0.0-prerelease"),
                        reinterpret_cast<const uint8_t *>("2.0.0-prerelease") + 16);
    // The tag 0x7777 is not registered: settings answer it with 143, and the two activity requests
    // answer it with 168. InactiveApp is type 144 but its reply is type 143, the same as
    // ActiveApp's. The long ConnectDevice request is all zeros, so its count is 0 and the 497
    // bytes after it do not change the answer.
    const Case cases[] = {
        {"AppSetting", settings(4, kTag, "-name\tphone", 2), Bytes{106, 4, 0x12, 0x34, 0, 1, 0}},
        {"AppSetting", settings(5, 0x7777, "", 0), Bytes{106, 5, 0x77, 0x77, 0, 1, 143}},
        {"AppSetting", settings(6, kTag, "-pid", 1), Bytes{106, 6, 0x12, 0x34, 0, 1, 143}},
        {"AppStatus", head(107, 7, kTag, {}), Bytes{108, 7, 0x12, 0x34, 0, 1, 0}},
        {"GetEngineVersion", head(146, 8, kTag, {}),
         [&] {
             // Here the version is exactly 16 bytes with no terminator or padding, unlike the
             // fixed field in the registration reply.
             Bytes b = {147, 8, 0x12, 0x34, 0, 16};
             b.insert(b.end(), version.begin(), version.end());
             return b;
         }()},
        {"AutoAppHeartBeatNoack", head(109, 9, kTag, {}), std::nullopt},
        {"ActiveApp", head(142, 10, kTag, {}), Bytes{143, 10, 0x12, 0x34, 0, 1, 0}},
        {"InactiveApp", head(144, 11, kTag, {}), Bytes{143, 11, 0x12, 0x34, 0, 1, 0}},
        {"ActiveApp", head(142, 12, 0x7777, {}), Bytes{143, 12, 0x77, 0x77, 0, 1, 168}},
        {"InactiveApp", head(144, 13, 0x7777, {}), Bytes{143, 13, 0x77, 0x77, 0, 1, 168}},
        {"ConnectDevice", head(163, 14, kTag, {0}), Bytes{164, 14, 0x12, 0x34, 0, 1, 1}},
        {"ConnectDevice", head(163, 15, kTag, Bytes(1 + 7 * 71, 0)),
         Bytes{164, 15, 0x12, 0x34, 0, 1, 1}},
        // A count whose entries run past the message is refused without reply.
        {"ConnectDevice", head(163, 16, kTag, {3, 0, 0}), std::nullopt},
        {"AppReg", Bytes{101, 17, 0x12, 0x34, 0, 0}, std::nullopt},
        {"DebugOut", head(100, 18, kTag, {}), std::nullopt},
    };
    for (const Case &c : cases) {
        auto reply = callNative(c.native, c.request);
        EXPECT_EQ(reply, c.reply) << c.native << " type " << int(c.request[0]) << " id "
                                  << int(c.request[1]);
    }
}

TEST(Running, EchoReachesTheCallbackAndItsAnswerIsDispatched) {
    clearSignals();
    Bytes echo = head(137, 20, kTag, {1, 2, 3});
    // The native itself returns nothing when the callback gives no answer; the echo is seen only
    // through the callback.
    EXPECT_EQ(callNative("DebugOut", echo), std::nullopt);
    auto got = waitSignal(137);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, echo);

    // The callback now returns a version request with id 21. The engine handles it as a request,
    // and the reply to it becomes the result of DebugOut, so the id is 21 and not the 22 of the
    // echo.
    scriptAnswer(137, head(146, 21, kTag, {}));
    auto reply = callNative("DebugOut", head(137, 22, kTag, {}));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)[0], 147);
    EXPECT_EQ((*reply)[1], 21);
    // The script is cleared because later tests also send echoes and expect no answer to them.
    scriptAnswer(137, {});

    scriptThrow(137, true);
    tavi::test::clearJvmOutput();
    EXPECT_EQ(callNative("DebugOut", head(137, 23, kTag, {})), std::nullopt);
    scriptThrow(137, false);
    // An exception left pending would surface in the caller and make most further JNI calls
    // invalid, so the engine has to clear it. The status request after it shows that the engine
    // still answers.
    EXPECT_FALSE(tavi::test::env()->ExceptionCheck());
    EXPECT_EQ(callNative("AppStatus", head(107, 24, kTag, {}))->at(0), 108);
}

TEST(Running, EngineTransactionIdsRunFrom100To199) {
    clearSignals();
    // Earlier registrations used ids 100 and 101; each registration alarms once more.
    std::vector<int> ids;
    for (int i = 0; i < 100; ++i) callNative("AppReg", registration(30, kTag, kPid));
    // The signals are read without waiting, so each alarm must have reached the callback by the
    // time its AppReg returned.
    for (const Bytes &s : signals())
        if (s[0] == 151) ids.push_back(s[1]);
    ASSERT_EQ(ids.size(), 100u);
    // Three ids are already spent when this test begins, so it depends on the tests before it. The
    // first alarm has id 103, the 97th has 199, and the last three wrap round to 100, 101 and 102.
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], 100 + int((i + 3) % 100)) << i;
}

TEST(Running, ConcurrentNativesGetTheirOwnReplies) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // For these four kinds the reply type is the request type plus one, which the check below
    // uses. InactiveApp would not fit, as its 144 is answered by 143.
    const std::pair<const char *, uint8_t> kinds[] = {
        {"AppStatus", 107}, {"GetEngineVersion", 146}, {"ActiveApp", 142}, {"AppSetting", 105}};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            tavi::test::env();
            for (int i = 0; i < 200; ++i) {
                // Each thread has its own range of 20 ids, for example 60 to 79 for the last one,
                // so a reply delivered to the wrong thread shows in its id as well as its type.
                uint8_t id = static_cast<uint8_t>(t * 20 + i % 20);
                Bytes req = kinds[t].second == 105 ? settings(id, kTag, "", 0)
                                                   : head(kinds[t].second, id, kTag, {});
                auto reply = callNative(kinds[t].first, req);
                if (!reply || (*reply)[0] != kinds[t].second + 1 || (*reply)[1] != id) ++wrong;
            }
            // JNI requires an attached native thread to detach before it ends.
            tavi::test::jvm()->DetachCurrentThread();
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Running, ControlPortTakesRequestsFromThisHostOnly) {
    int local = udpBind("127.0.0.1", 0);
    int foreign = udpBind("127.0.0.2", 0);
    clearSignals();
    udpSend(foreign, "127.0.0.1", 11000, registration(40, 0x2222, 77));
    // A missing reaction can only be shown by waiting; 300 ms is the time given to a message that
    // should have no effect.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(countSignals(151), 0u);
    udpSend(local, "127.0.0.1", 11000, registration(41, 0x2222, 77));
    EXPECT_TRUE(waitSignal(151).has_value());

    clearSignals();
    Bytes echo = head(137, 42, 0x2222, {9});
    udpSend(local, "127.0.0.1", 11000, echo);
    // The same message with the same id, sent twice from one socket, must reach the callback once.
    udpSend(local, "127.0.0.1", 11000, echo);
    ASSERT_TRUE(waitSignal(137).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(countSignals(137), 1u);
    close(local);
    close(foreign);
}

TEST(Running, StopAndASecondStartChangeNothingAndASecondCallbackStillReceives) {
    JNIEnv *e = tavi::test::env();
    jclass cls = e->FindClass("seabridge/meshon/MeshonManager");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(e->CallStaticIntMethod(cls, e->GetStaticMethodID(cls, "Stop", "()I")), 1);
    ASSERT_FALSE(e->ExceptionCheck());
    e->DeleteLocalRef(cls);
    ASSERT_TRUE(callNative("AppStatus", head(107, 50, kTag, {})).has_value());
    EXPECT_EQ(start("meshon"), 0);  // the engine starts once per process
    // The repeated id 50 is answered again: the dropping of duplicates seen on the control port
    // does not apply to this native.
    ASSERT_TRUE(callNative("AppStatus", head(107, 50, kTag, {})).has_value());
    ASSERT_TRUE(setCallback());
    clearSignals();
    callNative("DebugOut", head(137, 51, kTag, {}));
    EXPECT_TRUE(waitSignal(137).has_value());
}

// Has to stay the last test of its suite, since the engine cannot be started again in this
// process.
TEST(Running, StopsCleanly) { stopEngine(11000); }

// ---- the loader channel and the exit path ----

TEST(Exit, LoaderStatusThenDestroyRunsTheExitPathOnce) {
    startEngine("meshon");
    ASSERT_EQ(callNative("AppReg", registration(1, kTag, kPid))->at(0), 102);
    int status = udpBind("127.0.0.1", 20115);
    int sender = udpBind("127.0.0.1", 0);
    std::optional<Bytes> answer;
    for (int i = 0; i < 40 && !answer; ++i) {  // the listener binds on its own thread
        // A datagram sent before the listener is bound is lost, so the request is repeated up to
        // 40 times with 100 ms for each answer.
        udpSend(sender, "127.0.0.1", 20112, {9});
        answer = udpRecv(status, 100);
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (Bytes{16, 1}));

    int foreign = udpBind("127.0.0.2", 0);
    clearSignals();
    udpSend(foreign, "127.0.0.1", 11000, {17, 1});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(countSignals(150), 0u);

    udpSend(sender, "127.0.0.1", 20112, {2, 2});
    auto error = waitSignal(150, 3000);
    ASSERT_TRUE(error.has_value());
    ASSERT_EQ(error->size(), 6u + 82u);
    EXPECT_EQ((*error)[1], 255);
    EXPECT_EQ((*error)[6], 28);
    EXPECT_EQ((*error)[7], 'E');
    std::string text(reinterpret_cast<const char *>(error->data() + 24));
    // The text field has 64 bytes, so at most 63 characters prove that the terminator lies inside
    // the message.
    EXPECT_LE(text.size(), 63u);
    EXPECT_NE(text.find("mn_client_exit_handler:"), std::string::npos) << text;

    // A second message of this kind must not run the exit path again, so the count of error alarms
    // stays at one.
    udpSend(sender, "127.0.0.1", 20112, {2, 3});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(countSignals(150), 1u);
    const char *natives[] = {"AppReg", "AppStatus", "GetEngineVersion", "ActiveApp"};
    const uint8_t types[] = {101, 107, 146, 142};
    // After the exit path has run, the natives return nothing instead of an error reply. AppReg
    // gets a full registration, because an empty one is refused without a reply even by a running
    // engine.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(callNative(natives[i], types[i] == 101 ? registration(2, kTag, kPid)
                                                         : head(types[i], 2, kTag, {})),
                  std::nullopt)
            << natives[i];
    close(status);
    close(sender);
    close(foreign);
    tavi::test::clearJvmOutput();
    JNIEnv *e = tavi::test::env();
    jclass cls = e->FindClass("seabridge/meshon/MeshonManager");
    EXPECT_EQ(e->CallStaticIntMethod(cls, e->GetStaticMethodID(cls, "UnsetSignalCb", "()I")), 1);
    ASSERT_FALSE(e->ExceptionCheck());
    e->DeleteLocalRef(cls);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the threads' last poll
}

TEST(Unreg, LastUnregistrationAnswersAndExits) {
    startEngine("meshon");
    ASSERT_EQ(callNative("AppReg", registration(1, kTag, kPid))->at(0), 102);
    // Only one application is registered, so removing it leaves none and the engine exits.
    unregisterLastAndExpectExit(2500);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the threads' last poll
}

TEST(Nfc, RtypeNfcMovesTheControlPort) {
    startEngine("meshon -rtype NFC");
    int local = udpBind("127.0.0.1", 0);
    clearSignals();
    // With this option the control port is 21000 instead of 11000, and the warning shows that a
    // registration sent there was taken. The stop below has to name the same port.
    udpSend(local, "127.0.0.1", 21000, registration(1, 0x3333, 5));
    EXPECT_TRUE(waitSignal(151).has_value());
    close(local);
    stopEngine(21000);
}

// ---- many applications, and callbacks that wait for other threads ----

TEST(Many, ACallbackMayWaitForANativeOnAnotherThread) {
    startEngine("meshon");
    // The warning that follows a registration goes to Java with no engine lock held: a callback
    // that hands a request to another thread and waits for it gets its answer.
    scriptRelay(151, head(107, 60, kTag, {}));
    ASSERT_EQ(callNative("AppReg", registration(1, kTag, kPid))->at(0), 102);
    // Cleared so that the many warnings of the next test are recorded without being relayed.
    scriptRelay(151, {});
    EXPECT_EQ(relayed(), (std::vector<Bytes>{{108, 60, 0x12, 0x34, 0, 1, 0}}));
}

TEST(Many, MoreThan255ApplicationsKeepTheEngineRunning) {
    // With the application above, 256 more make 257; each registration warns every application.
    constexpr int kMore = 256;
    for (int i = 0; i < kMore; ++i) {
        // Only the last registration is counted: all 257 applications are present by then, and
        // each gets one warning.
        if (i == kMore - 1) clearSignals();
        auto reply = callNative(
            "AppReg", registration(1, static_cast<uint16_t>(0x2000 + i), 9000 + i, "", 0));
        ASSERT_TRUE(reply.has_value()) << i;
        ASSERT_EQ((*reply)[6], 0) << i;
    }
    EXPECT_EQ(countSignals(151), size_t{kMore + 1});

    // One unregistration leaves 256: the engine goes on and alarms no one.
    clearSignals();
    EXPECT_EQ(callNative("AppUnreg", Bytes{103, 7, 0x20, 0x00, 0, 0}),
              (Bytes{104, 7, 0x20, 0x00, 0, 1, 0}));
    // Gives an exit wrongly started by the removal time to raise its error alarm before the count
    // is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(callNative("AppStatus", head(107, 8, kTag, {})),
              (Bytes{108, 8, 0x12, 0x34, 0, 1, 0}));
    EXPECT_EQ(countSignals(150), 0u);

    // The next registration's warning reaches the 256 and the newcomer.
    clearSignals();
    ASSERT_EQ(callNative("AppReg", registration(9, 0x3000, 77))->at(6), 0);
    EXPECT_EQ(countSignals(151), size_t{kMore + 1});
    stopEngine(11000);
}

// ---- options that end the process ----

// In a death-test child: Start with no descriptor left, so that start-up fails at its first
// socket; the child exits 0 when Start answered 0 and the engine never reported itself ready.
[[noreturn]] void startWithNoDescriptorLeft() {
    setenv("TAVI_MESHON_NULL_DEVICE", tmpPath("null-device-fatal").c_str(), 1);
    setCallback();
    int highest = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        // The entries for the directory and its parent convert to 0 and do not affect the maximum.
        // The descriptor of the listing itself may be the highest; it is closed again and filled
        // below.
        while (dirent *entry = readdir(d))
            highest = std::max(highest, static_cast<int>(strtol(entry->d_name, nullptr, 10)));
        closedir(d);
    }
    // The limit is one above the highest number, so no higher descriptor can be opened. Numbers
    // that are free below it remain usable until the loop takes them.
    rlimit lim{static_cast<rlim_t>(highest + 1), static_cast<rlim_t>(highest + 1)};
    setrlimit(RLIMIT_NOFILE, &lim);
    while (dup(0) >= 0) {  // fill the gaps below the limit
    }
    jint rc = start("meshon");
    // Leaves without running exit handlers or static destructors, so the exit code depends only on
    // the two conditions.
    _exit(rc == 0 && countSignals(176) == 0 ? 0 : 1);
}

TEST(Options, VersionAndReportEndTheProcessBeforeAnythingStarts) {
    loadEngine();
    // Bound in the parent, so that it would receive anything a child sent to the loader port. Each
    // child is followed by a 200 ms wait that must stay silent.
    int loader = udpBind("127.0.0.1", 20112);
    for (const char *word : {"meshon -ver", "meshon -dbg"}) {
        // The child has to end inside start with code 0; if start returned, the death test would
        // fail.
        EXPECT_EXIT(
            {
                setenv("TAVI_MESHON_NULL_DEVICE", tmpPath("null-device-opt").c_str(), 1);
                setCallback();
                start(word);
            },
            ::testing::ExitedWithCode(0), "")
            << word;
        EXPECT_FALSE(udpRecv(loader, 200).has_value()) << word;
    }
    // No descriptor left for the loader socket: a fatal start-up error. Start answers 0 and the
    // engine never reports itself ready.
    EXPECT_EXIT(startWithNoDescriptorLeft(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(udpRecv(loader, 200).has_value());

    std::string report = readFile(tmpPath("null-device-opt"));
    // This is the last line of the settings report, so finding it shows that the report was
    // written to its end before the process exited. The child without descriptors writes to
    // another file and cannot disturb it.
    EXPECT_NE(report.find("[#CFG-INFO] MAX_BEACON_REPITITION[7]"), std::string::npos) << report;
    close(loader);
}

}  // namespace
