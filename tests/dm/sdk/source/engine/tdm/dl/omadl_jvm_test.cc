// The download client end to end: a real engine on its engine thread, whose run table hands the
// download triggers to the TDL_ entry points as the DM control's dispatcher does (connection
// events only for the download's own connection id, a cancel marked 0x6404 first). The bytes go
// through the Java connection proxy fixture to the scripted download server (dm_server_dl.py) on
// loopback, whose log shows every request with its Range, If-Range and Accept headers and every
// install-notify body. Descriptor mode: confirmation, a cut and its ranged resume, the stored file
// against the source, the install notify, a resume after an engine stop, a 200 or 412 answer to a
// ranged request, refused descriptors, a wrong Content-Length or Content-Type, a cancel while
// waiting, a redirect. Alternative ("harbor") mode: HEAD, confirmation, GET of the same URL, a cut
// without retry, and the next trigger resuming from the record without HEAD or confirmation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/engine/tdm/dl/omadl.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/engine_harness.h"
#include "tests/support/case_directory.h"
#include "tests/support/jvm_host.h"
#include "tests/dm/support/engine_codes.h"

// Drives the download client through the public engine calls and judges it from outside, by the
// end reports the engine sends, the package file on disk and the request log the server writes. A
// typical test writes source.bin, starts the server, starts the engine, triggers a download and
// polls until an end report arrives before it asserts anything. The engine works on its own
// thread, so results come back through globals that are atomic or guarded by a lock. File names
// are relative to the working directory, and a test that loops over cases has to delete what the
// previous case left there.
extern char **environ;

namespace {

using namespace tavi::test::dm::codes;

using namespace std::chrono_literals;
using tavi::test::env;

// The session type that marks a download in the observer's reports; ends() ignores reports of
// other types.
constexpr int32_t kDownload = 2;

// ---- The scripted download server -----------------------------------------------------------

class DlServer {
  public:
    // Starts dm_server_dl.py with the configuration (JSON text) in the current directory.
    bool start(const std::string &json) {
        {
            // The inner scope closes the stream, so the JSON is flushed to disk before the child
            // process is spawned and reads it.
            std::ofstream config("dl_config.json");
            config << json;
        }
        // The child's standard output goes into this pipe, because the server picks its port
        // itself and announces it on its first line.
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::string script = std::string(TAVI_SOURCE_ROOT) + "/tests/dm/support/dm_server_dl.py";
        // The argv of posix_spawnp takes non-const char pointers, hence the local arrays instead
        // of string literals.
        char python[] = "python3";
        char config[] = "dl_config.json";
        char *argv[] = {python, script.data(), config, nullptr};
        int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copy of the write end. Otherwise the read loop below would
        // never see end of file, and a server that died before printing its port would hang the
        // test.
        close(pipeFds[1]);
        if (spawned != 0) {
            close(pipeFds[0]);
            return false;
        }
        std::string line;
        // Reads byte by byte and blocks until the first newline or end of file, so start() does
        // not return success before the server has announced itself. The pipe is closed
        // afterwards, so nothing reads later output of the child.
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
        close(pipeFds[0]);
        // Searching backwards from position 0 is a starts-with test. A line "PORT 8123" passes,
        // and the text from index 5 on gives 8123; an empty line from a dead child fails here.
        if (line.rfind("PORT ", 0) != 0) return false;
        port_ = std::stoi(line.substr(5));
        return true;
    }
    ~DlServer() {
        // The guard matters: pid_ is -1 until a spawn succeeds, and kill with -1 would signal
        // every process the user may signal. Waiting for the child means it can no longer write to
        // dl.log once the destructor returns, so the next case in a loop can delete the log and
        // start its own server.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The log's lines that start with prefix.
    std::vector<std::string> lines(const std::string &prefix = "") const {
        // The log is opened afresh on each call, so tests can poll it while the server is still
        // writing. A log that does not exist yet gives an empty list, and an empty prefix matches
        // each line.
        std::ifstream log("dl.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(log, line);) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// The value of key=... in a DL log line ("-" when absent).
std::string field(const std::string &line, const std::string &key) {
    // The leading space keeps "range" from matching inside "ifrange=". A key that is missing from
    // the line gives an empty string; the "-" the tests compare with is text the server itself
    // wrote as the value.
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    // Skips the space, the key and the equals sign: for "range" that is 5 + 2 = 7 characters. The
    // value then runs to the next space, which works because the server logs spaces inside values
    // as %20. For the last field find returns npos, and substr clamps the huge length to the end
    // of the line.
    at += key.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
}

// A missing file reads as an empty string, which lets tests poll for the size of a file that the
// engine has not created yet.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The SHA-256 of a file as the system's sha256sum gives it ("" when it cannot be had).
std::string sha256Of(const std::string &path) {
    std::string command = "sha256sum " + path;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    // 64 hex digits plus a terminating zero. The tool prints the digest first, so the first 64
    // characters are enough; when it cannot read the file it prints no digest, the count falls
    // short and the result is empty.
    char hex[65] = {};
    const size_t got = fread(hex, 1, 64, pipe);
    pclose(pipe);
    return got == 64 ? std::string(hex, 64) : "";
}

// The update-package file holds exactly the source's bytes (source.bin), SHA-256 included.
void expectStored(const std::string &source) {
    const std::string stored = readFile("qxa_update");
    EXPECT_EQ(stored.size(), source.size());
    // Compared as a bool so that a mismatch does not print two binary strings of several hundred
    // thousand bytes.
    EXPECT_TRUE(stored == source) << "the stored package differs from the source";
    const std::string hash = sha256Of("qxa_update");
    // Without this length check two failed hash runs would both give an empty string and count as
    // equal.
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash, sha256Of("source.bin"));
}

// ---- The engine and its driving table ---------------------------------------------------------

struct Report {
    int32_t type;
    // 0 is a report that does not end the download, 1 an end with the package complete, 2 an end
    // by abort or failure.
    int32_t state;
    int16_t error;
};

// Guards g_reports, which observe() appends to while the test thread reads or clears it. Readers
// take a copy through reports() and never hold the lock while they wait.
std::mutex g_lock;
std::vector<Report> g_reports;
// The address for the next download. trigger() sets it before it queues the trigger, and
// dispatch() reads it when the init trigger arrives on the engine side.
std::string g_url;
std::atomic<int> g_prompts{0};
// What prompt() returns: 1 lets the download go on at once, 0 leaves it waiting until
// QXA_notifyDLSessionProceed or a cancel. SetUp puts it back to 1, so a test that wants the
// waiting state sets 0 before it triggers.
std::atomic<int32_t> g_promptAnswer{1};

int32_t observe(int32_t type, int32_t state, int16_t error, uintptr_t, void *) {
    std::lock_guard guard(g_lock);
    g_reports.push_back({type, state, error});
    return 0;
}

// The count goes up before the answer is returned. A test that sees g_prompts reach 1 knows the
// question was asked, not that the engine has already acted on the answer.
int32_t prompt(void *, QXA_SessionContext *) {
    ++g_prompts;
    return g_promptAnswer;
}

// Hands a trigger to the download client as the DM control's dispatcher does.
uint16_t dispatch(TRG_Data *r) {
    // Handled before the state lookup below, since a new download has to be started while no
    // download state exists yet.
    if (r->type == TDM_TRG_INIT_DL) return TDL_download(g_url.c_str());
    if (r->type == TDM_TRG_COMM_TERMINATED) return TDL_onTerminate();
    TDM_DlState *dl = TDM_Context_getDlState();
    // Without a running download the remaining triggers are declined with a code of their own,
    // while a trigger that is merely ignored further down returns 0.
    if (dl == nullptr) return kQxaNotHandled;
    switch (r->type) {
        case TDM_TRG_COMM_INITIALIZED:
            return TDL_onInitialized();
        case TDM_TRG_COMM_OPENED:
            // An event that belongs to another connection is swallowed with 0. Passing it on would
            // advance the current download on the strength of a connection it does not own. The
            // received and broken events below follow the same rule; the closed event is passed on
            // without comparing ids.
            return r->connId == dl->connId ? TDL_onOpened() : 0;
        case TDM_TRG_COMM_RECVD:
        case TDM_TRG_COMM_RECVD_PARTIAL:
            return r->connId == dl->connId ? TDL_onReceived() : 0;
        case TDM_TRG_COMM_BROKEN:
            return r->connId == dl->connId ? TDL_onBroken(static_cast<int16_t>(r->errorCode)) : 0;
        case TDM_TRG_COMM_CLOSED:
            return TDL_onClosed();
        case TDM_TRG_MMI_DL_CONFIRM:
            return TDL_onContinue();
        case TDM_TRG_CMD_CANCEL:
            // A cancel that comes after the download has finished must not overwrite its result.
            // Otherwise the error is stored before the abort, because the end report takes its
            // error from there.
            if (dl->step == TDL_STEP_FINISHED) return 0;
            dl->error = static_cast<int16_t>(kQxaCancelled);
            return TDL_onAbort(1);
        default:
            return 0;
    }
}

// The protocol context holds the DL-state slot; DM control makes it at engine start.
uint16_t tableInit() { return TDM_Context_getEngineState() != nullptr ? 0 : TDM_Context_create(); }
// The engine's own termination ends a running download (TDL_term) and frees the contexts.
void tableTerm() { TRG_TDM_term(); }
// Kept at namespace scope because the engine is handed its address and calls through it for as
// long as it runs.
const QXA_CORE_TDMVtable kDrivingTable = {tableInit, dispatch, tableTerm};

int32_t runEngine(void *) {
    (void)QXA_run();
    return 1;
}

// Gives each test a fresh case directory and cleared reports and prompt counters, while the JVM
// and proxy fixture are set up once for the suite. An engine can be started and stopped several
// times within one test, in the same directory, which is how the resume tests get a second engine
// that finds the first one's record. g_retryAsked is not reset here; the test that uses it does
// so.
class Download : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(tavi::test::dm::ProxyFixture::setUp(TDM_TESTLIB_PATH));
    }

    void SetUp() override {
        dir_ = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir_->ok());
        {
            std::lock_guard guard(g_lock);
            g_reports.clear();
        }
        g_prompts = 0;
        g_promptAnswer = 1;
    }

    void TearDown() override {
        // The engine goes first, since its thread still uses files in the case directory that the
        // next line gives up.
        stopEngine();
        dir_.reset();
        // Any warning the JVM printed during the test fails it. The output is cleared afterwards
        // so that the next test is not blamed for it.
        EXPECT_EQ(tavi::test::jvmOutput().find("WARNING"), std::string::npos)
            << tavi::test::jvmOutput();
        tavi::test::clearJvmOutput();
    }

    // The table, the observer and the configuration are all in place before QXA_start, so no
    // trigger can run without them. The assertions end only this helper, not the calling test,
    // which then carries on and normally fails at its own waits.
    void startEngine(const std::vector<std::pair<const char *, const char *>> &config = {}) {
        thread_ = TG_PL_Thread_create();
        ASSERT_NE(thread_, nullptr);
        TG_PL_Thread_setEventFunc(thread_, runEngine, nullptr);
        ASSERT_EQ(QXA_create(thread_), 0);
        QXA_CORE_TDMAdapater_setExtension(&kDrivingTable);
        ASSERT_EQ(QXA_registerSessionStateObserver(observe), 0);
        for (const auto &[key, value] : config) ASSERT_EQ(QXA_Config_setStr(key, value), 0) << key;
        ASSERT_EQ(QXA_start(), 0);
    }

    void stopEngine() {
        // Makes the call repeatable: TearDown calls it again after tests that stopped the engine
        // themselves. startEngine overwrites thread_, so a running engine has to be stopped before
        // another is started.
        if (thread_ == nullptr) return;
        QXA_stop();
        QXA_destroy();
        TG_PL_Thread_destroy(thread_);
        thread_ = nullptr;
    }

    void trigger(const std::string &url) {
        // Must come before the trigger is queued, as the engine thread may dispatch it at once.
        // The download address travels through this global; the node path passed below is not what
        // dispatch() uses.
        g_url = url;
        ASSERT_EQ(QXA_triggerDLSession("./FUMO/PkgURL", prompt, nullptr, nullptr,
                                       QXA_createSessionContext("test", nullptr)),
                  0);
    }

    std::vector<Report> reports() {
        std::lock_guard guard(g_lock);
        return g_reports;
    }

    // Waits for the download's end report number n (1-based); false on time-out.
    bool waitForEnd(size_t n = 1, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Counts end reports since the list was last cleared. A test that triggers twice
            // without clearing therefore waits with n = 2 the second time, or it would return at
            // once on the first report.
            if (ends().size() >= n) {
                std::this_thread::sleep_for(50ms);  // a second report would show up now
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // Filters a snapshot, so two calls in a row can differ while the engine runs. Tests index the
    // result only after a wait or a size check has shown that it is not empty.
    std::vector<Report> ends() {
        std::vector<Report> out;
        for (const Report &r : reports()) {
            if (r.type == kDownload && r.state != 0) out.push_back(r);
        }
        return out;
    }

    // A source file of size random bytes for the server to serve.
    static std::string makeSource(size_t size) {
        // The fixed seed gives the same bytes on every run, so a failure can be repeated. Random
        // content also makes a block stored at a wrong offset show up in the comparison.
        std::mt19937 random(7);
        std::string bytes(size, '\0');
        for (char &c : bytes) c = static_cast<char>(random());
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before the server is asked for it.
        std::ofstream("source.bin", std::ios::binary) << bytes;
        return bytes;
    }

    // The standard configuration: the object "pkg" from source.bin plus extra object keys, and
    // the descriptor "pkg" plus extra descriptor keys.
    static std::string config(const std::string &objectExtra = "",
                              const std::string &descriptorExtra = "") {
        // The object always has its file key, so extra keys need a comma in front; the descriptor
        // starts empty and takes its extra text as it is. The result ends with the brace of the
        // outermost object, and tests that add a top-level key insert it just before that last
        // character.
        std::string object = "\"file\": \"source.bin\"";
        if (!objectExtra.empty()) object += ", " + objectExtra;
        return "{\"log\": \"dl.log\", \"objects\": {\"pkg\": {" + object +
               "}}, \"descriptors\": {\"pkg\": {" + descriptorExtra + "}}}";
    }

    static void setReadTimeout(int ms) {
        JNIEnv *e = env();
        jclass raw = tavi::test::findClass("com/tallgrass/qxa/comm/CommRawConnection");
        // This is a static Java field, so the value holds for the whole JVM and outlives the test.
        // Whoever raises it has to set it back for the tests that follow.
        e->SetStaticIntField(raw, e->GetStaticFieldID(raw, "readTimeoutMs", "I"), ms);
    }

    std::unique_ptr<tavi::test::CaseDirectory> dir_;
    TG_PL_Thread *thread_ = nullptr;
};

// With the 40 percent cut used below, the first answer ends after 300000 * 40 / 100 = 120000
// bytes, so a correct resume asks for "bytes=120000-".
const size_t kSize = 300000;

TEST_F(Download, DescriptorConfirmCutAndRangedResumeStoreTheSourceAndReportSuccess) {
    const std::string source = makeSource(kSize);
    DlServer server;
    ASSERT_TRUE(server.start(config("\"cutPercent\": 40")));
    g_promptAnswer = 0;  // the application confirms later
    startEngine();
    trigger(server.url("/dl/dd/pkg"));
    ASSERT_TRUE(waitFor([&] { return g_prompts.load() == 1; }));
    // Waiting for the confirmation: no object request yet.
    std::this_thread::sleep_for(100ms);
    // Checked after a pause, so that an object request sent without waiting for the answer would
    // have reached the log.
    EXPECT_EQ(server.lines("DL GET /dl/obj/").size(), 0u);
    ASSERT_EQ(QXA_notifyDLSessionProceed(), 0);
    ASSERT_TRUE(waitForEnd());

    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends()[0].state, 1);
    EXPECT_EQ(ends()[0].error, 0);
    expectStored(source);

    const auto gets = server.lines("DL GET /dl/obj/pkg");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(field(gets[0], "range"), "-");
    EXPECT_EQ(field(gets[0], "sent"), std::to_string(kSize * 40 / 100));
    // The resume offset has to equal the number of bytes the first answer delivered: 120000 sent,
    // then a range from 120000. A different offset would leave a gap or repeat data.
    EXPECT_EQ(field(gets[1], "range"), "bytes=" + std::to_string(kSize * 40 / 100) + "-");
    // The log percent-encodes values: %22 is a double quote, so this is the entity tag with its
    // quotes. In the Accept value below, %2B is a plus sign and %20 a space.
    EXPECT_EQ(field(gets[1], "ifrange"), "%22pkg-1%22");
    EXPECT_EQ(field(gets[1], "status"), "206");
    const auto descriptorGets = server.lines("DL GET /dl/dd/pkg");
    ASSERT_EQ(descriptorGets.size(), 1u);
    EXPECT_EQ(field(descriptorGets[0], "accept"), "application/vnd.oma.dd%2Bxml,%20*/*");
    EXPECT_EQ(server.lines("NOTIFY"),
              std::vector<std::string>{"NOTIFY /dl/notify/pkg 900 Success"});
}

TEST_F(Download, AnEngineStoppedMidTransferResumesFromTheRecord) {
    const std::string source = makeSource(kSize);
    DlServer server;
    // The first object answer stalls after 40%: the engine stops while the rest is awaited.
    ASSERT_TRUE(server.start(config("\"cutPercent\": 40, \"stallMs\": 3000")));
    // Longer than the 3000 ms stall, so the pending read is still waiting when the engine is
    // stopped and the download does not end through a read time-out first.
    setReadTimeout(10000);
    startEngine();
    trigger(server.url("/dl/dd/pkg"));
    // Waits until the 120000 bytes before the stall are on disk. Stopping earlier would leave less
    // than that and change the resume offset checked below.
    ASSERT_TRUE(waitFor([] { return readFile("qxa_update").size() >= kSize * 40 / 100; }));
    std::this_thread::sleep_for(100ms);
    stopEngine();
    setReadTimeout(2000);
    ASSERT_FALSE(readFile("dlresume.dat").empty());
    // The stop ended the download aborted, reported once.
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends()[0].state, 2);
    EXPECT_NE(ends()[0].error, 0);

    startEngine();
    trigger(server.url("/dl/dd/pkg"));
    // Waits for the second end report, because the aborted one from the first engine is still in
    // the list.
    ASSERT_TRUE(waitForEnd(2));
    EXPECT_EQ(ends().back().state, 1);
    expectStored(source);
    const auto gets = server.lines("DL GET /dl/obj/pkg");
    // One server serves both engines, so its log holds one GET from each: the one that stalled and
    // the one that resumed.
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(field(gets[1], "range"), "bytes=" + std::to_string(kSize * 40 / 100) + "-");
    EXPECT_EQ(field(gets[1], "status"), "206");
}

std::atomic<int> g_retryAsked{0};
// Says yes to each retry and counts the question, so a download that still ends was stopped by the
// retry limit or by the approve callback.
int32_t allowRetry(void *, int32_t, int16_t, int32_t) {
    ++g_retryAsked;
    return 1;
}
// 0x1234 stands apart from the engine codes expected elsewhere and fits in 16 signed bits, so it
// can be compared with the reported error unchanged.
int32_t refuseRetry(const char *, uint32_t, uint32_t) { return 0x1234; }

TEST_F(Download, RetryDecisions) {
    struct Case {
        const char *name;
        const char *maxRetries;
        bool approveRefuses;
        int16_t error;
        // How often the application's retry notifier is expected to be asked. In the second case
        // it is asked once and agrees, yet the approve callback still ends the download.
        int retryQuestions;
    };
    const Case cases[] = {
        // With no retries allowed the application is not even asked.
        {"maxnetretries 0", "0", false, static_cast<int16_t>(kQxaCommNonFatalFirst), 0},
        // The approve-retry answer becomes the download's error.
        {"retry refused by the approve callback", "3", true, 0x1234, 1},
    };
    makeSource(kSize);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("dl.log");
        // A record left by the previous case would turn this case's first request into a resume,
        // and its count of object requests would no longer mean the same thing.
        std::remove("dlresume.dat");
        {
            std::lock_guard guard(g_lock);
            g_reports.clear();
        }
        g_retryAsked = 0;
        DlServer server;
        ASSERT_TRUE(server.start(config("\"cutPercent\": 40")));
        startEngine({{"maxnetretries", c.maxRetries}});
        ASSERT_EQ(QXA_Comm_registerConnectionRetryNotify(allowRetry, nullptr), 0);
        if (c.approveRefuses) {
            ASSERT_EQ(QXA_Downloader_setApproveRetryCB(refuseRetry), 0);
        }
        trigger(server.url("/dl/dd/pkg"));
        ASSERT_TRUE(waitForEnd());
        ASSERT_EQ(ends().size(), 1u);
        EXPECT_EQ(ends()[0].state, 2);
        EXPECT_EQ(ends()[0].error, c.error);
        EXPECT_EQ(g_retryAsked.load(), c.retryQuestions);
        EXPECT_EQ(server.lines("DL GET /dl/obj/").size(), 1u);
        EXPECT_EQ(server.lines("NOTIFY"),
                  std::vector<std::string>{"NOTIFY /dl/notify/pkg 903 Loss of Service"});
        // Each case needs its own engine because the settings are given at start. Stopping it here
        // also ends its use of the server, which goes away at the end of the loop body.
        stopEngine();
    }
}

TEST_F(Download, RangedRequestAnswered200Or412StartsAgainAtByteZero) {
    struct Case {
        const char *name;
        const char *onRange;
        // Expected status of each object GET in order, matched with the range list below. An
        // ignored range is answered 200 with the full body, which must be stored from byte 0, so
        // two requests do. After a 412 there is no body to use, and a third request without a
        // range fetches the object anew.
        std::vector<std::string> statuses;  // of the object GETs
        std::vector<std::string> ranges;
    };
    const std::string cut = "bytes=" + std::to_string(kSize * 40 / 100) + "-";
    const Case cases[] = {
        {"200", "ignore", {"200", "200"}, {"-", cut}},
        {"412", "412", {"200", "412", "200"}, {"-", cut, "-"}},
    };
    const std::string source = makeSource(kSize);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("dlresume.dat");
        // The previous case left a correct package here. If it stayed, expectStored could pass
        // although this case stored nothing.
        std::remove("qxa_update");
        std::remove("dl.log");
        {
            std::lock_guard guard(g_lock);
            g_reports.clear();
        }
        DlServer server;
        ASSERT_TRUE(server.start(
            config("\"cutPercent\": 40, \"onRange\": \"" + std::string(c.onRange) + "\"")));
        startEngine();
        trigger(server.url("/dl/dd/pkg"));
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(ends()[0].state, 1);
        expectStored(source);
        const auto gets = server.lines("DL GET /dl/obj/pkg");
        std::vector<std::string> statuses, ranges;
        for (const auto &line : gets) {
            statuses.push_back(field(line, "status"));
            ranges.push_back(field(line, "range"));
        }
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(ranges, c.ranges);
        stopEngine();
    }
}

TEST_F(Download, ResumeVariantsCarryTheConfiguredValidator) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> keys;
        std::string objectExtra;
        const char *url;
        // Exactly one of the two validators is expected on the resuming GET; the other is logged
        // as "-". It lets the server refuse the range if the object has changed since the first
        // part was fetched.
        std::string ifRange;  // of the resuming GET
        std::string ifMatch;
    };
    const Case cases[] = {
        {"If-Range with the entity tag", {}, "", "/dl/dd/pkg", "%22pkg-1%22", "-"},
        {"If-Match when If-Range is off",
         {{"if_range_instead_of_if_match", "False"}},
         "",
         "/dl/dd/pkg",
         "-",
         "%22pkg-1%22"},
        {"chunked object", {}, "\"chunked\": true", "/dl/dd/pkg", "%22pkg-1%22", "-"},
        {"harbor: the date validator, retried",
         {{"alternativeDL", "harbor"}},
         "",
         "/dl/obj/pkg",
         "Wed,%2016%20Dec%202026%2010:00:00%20GMT",
         "-"},
    };
    const std::string source = makeSource(kSize);
    const std::string cut = "bytes=" + std::to_string(kSize * 40 / 100) + "-";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("dlresume.dat");
        std::remove("qxa_update");
        std::remove("dl.log");
        {
            std::lock_guard guard(g_lock);
            g_reports.clear();
        }
        DlServer server;
        std::string extra = "\"cutPercent\": 40";
        if (!c.objectExtra.empty()) extra += ", " + c.objectExtra;
        ASSERT_TRUE(server.start(config(extra)));
        startEngine(c.keys);
        // The harbor case triggers the object's own address, as there is no descriptor in that
        // mode; the others start from the descriptor. With no retry limit set here, the harbor
        // download resumes within the same trigger.
        trigger(server.url(c.url));
        ASSERT_TRUE(waitForEnd());
        ASSERT_EQ(ends().size(), 1u);
        EXPECT_EQ(ends()[0].state, 1);
        expectStored(source);
        const auto gets = server.lines("DL GET /dl/obj/pkg");
        ASSERT_EQ(gets.size(), 2u);
        EXPECT_EQ(field(gets[1], "range"), cut);
        EXPECT_EQ(field(gets[1], "ifrange"), c.ifRange);
        EXPECT_EQ(field(gets[1], "ifmatch"), c.ifMatch);
        EXPECT_EQ(field(gets[1], "status"), "206");
        stopEngine();
    }
}

TEST_F(Download, InstallNotifySuccessOnly) {
    makeSource(kSize);
    struct Case {
        const char *name;
        std::string descriptorExtra;
        // The HTTP status the server gives to the install notify itself, not to the descriptor or
        // the object.
        int notifyStatus;
        int32_t state;
        size_t notifies;
    };
    const Case cases[] = {
        {"a refused descriptor sends no report", "\"ddVersion\": \"2.0\"", 200, 2, 0},
        {"a refused report still ends complete", "", 500, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("dl.log");
        std::remove("dlresume.dat");
        {
            std::lock_guard guard(g_lock);
            g_reports.clear();
        }
        std::string json = config("", c.descriptorExtra);
        // Inserts before the last brace, so the key lands at the top level: a text ending in "{}}"
        // becomes one ending in "{}, "notifyStatus": 500}".
        json.insert(json.size() - 1, ", \"notifyStatus\": " + std::to_string(c.notifyStatus));
        DlServer server;
        ASSERT_TRUE(server.start(json));
        startEngine({{"installnotifysuccessonly", "True"}});
        trigger(server.url("/dl/dd/pkg"));
        ASSERT_TRUE(waitForEnd());
        ASSERT_EQ(ends().size(), 1u);
        EXPECT_EQ(ends()[0].state, c.state);
        EXPECT_EQ(server.lines("NOTIFY").size(), c.notifies);
        stopEngine();
    }
}

// The counterpart of the success-only setting above: by default a report answered with 500 turns
// the end state into 2, although the package was already stored completely.
TEST_F(Download, AFailedReportEndsTheDownloadAborted) {
    const std::string source = makeSource(kSize);
    DlServer server;
    std::string json = config();
    json.insert(json.size() - 1, ", \"notifyStatus\": 500");
    ASSERT_TRUE(server.start(json));
    startEngine();
    trigger(server.url("/dl/dd/pkg"));
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends()[0].state, 2);
    expectStored(source);
    EXPECT_EQ(server.lines("NOTIFY").size(), 1u);
}

TEST_F(Download, HarborObjectChangedAnswers412AndStartsOver) {
    const std::string source = makeSource(kSize);
    DlServer server;
    ASSERT_TRUE(server.start(config("\"cutPercent\": 40, \"onRange\": \"412\"")));
    startEngine({{"alternativeDL", "harbor"}});
    trigger(server.url("/dl/obj/pkg"));
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends()[0].state, 1);
    expectStored(source);
    std::vector<std::string> seen;
    for (const auto &line : server.lines("DL ")) {
        // Takes the method out of the line: it starts at index 3, after "DL ", and ends at the
        // next space. For "DL GET /dl/obj/pkg" that space is at 6, so 6 - 3 = 3 characters give
        // "GET".
        seen.push_back(line.substr(3, line.find(' ', 3) - 3) + " " + field(line, "range") + " " +
                       field(line, "status"));
    }
    const std::string cut = "bytes=" + std::to_string(kSize * 40 / 100) + "-";
    // The order is part of the check. After the 412 the client goes straight to a full GET,
    // without a second HEAD.
    EXPECT_EQ(seen, (std::vector<std::string>{"HEAD - 200", "GET - 200", "GET " + cut + " 412",
                                              "GET - 200"}));
}

TEST_F(Download, RefusedDescriptorsAndObjectsReportTheirStatus) {
    struct Case {
        const char *name;
        std::string objectExtra;
        std::string descriptorExtra;
        // All the cases end with the same state and error, so the report text is what tells the
        // reasons apart. A descriptor that cannot be parsed is expected to produce no report.
        const char *notify;  // null: no report expected
        uint16_t error;
    };
    const Case cases[] = {
        {"DDVersion 2.0", "", "\"ddVersion\": \"2.0\"", "951 Invalid DDVersion", kQxaBadDescriptor},
        {"no type", "", "\"type\": null", "906 Invalid descriptor", kQxaBadDescriptor},
        {"wrong Content-Length", "\"contentLength\": 1000", "", "905 Attribute mismatch",
         kQxaBadDescriptor},
        {"other Content-Type", "\"type\": \"text/html\"", "\"type\": \"application/octet-stream\"",
         "953 Non-Acceptable Content", kQxaBadDescriptor},
        {"descriptor that does not parse", "", "\"raw\": \"<media><size>1</media>\"", nullptr,
         kQxaBadDescriptor},
    };
    makeSource(kSize);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("dl.log");
        {
            std::lock_guard guard(g_lock);
            g_reports.clear();
        }
        DlServer server;
        ASSERT_TRUE(server.start(config(c.objectExtra, c.descriptorExtra)));
        startEngine();
        trigger(server.url("/dl/dd/pkg"));
        ASSERT_TRUE(waitForEnd());
        ASSERT_EQ(ends().size(), 1u);
        EXPECT_EQ(ends()[0].state, 2);
        // The table holds unsigned codes while reports carry signed 16-bit ones. A code from
        // 0x8000 up would be negative in a report, so the expected value goes through the same
        // cast.
        EXPECT_EQ(ends()[0].error, static_cast<int16_t>(c.error));
        std::vector<std::string> expected;
        if (c.notify != nullptr)
            expected.push_back(std::string("NOTIFY /dl/notify/pkg ") + c.notify);
        EXPECT_EQ(server.lines("NOTIFY"), expected);
        stopEngine();
    }
}

TEST_F(Download, OutOfOrderEventsWhileWaitingOpenNothing) {
    const std::string source = makeSource(kSize);
    DlServer server;
    ASSERT_TRUE(server.start(config()));
    g_promptAnswer = 0;
    startEngine();
    trigger(server.url("/dl/dd/pkg"));
    ASSERT_TRUE(waitFor([&] { return g_prompts.load() == 1; }));
    // The test thread is about to call the download client directly. It has to hold the engine
    // mutex for that, as the engine thread works on the same state.
    ASSERT_EQ(QXA_lockMutex(), 1);
    // A second init event while waiting opens no connection.
    EXPECT_EQ(TDL_onInitialized(), 0);
    // -1 means that no connection is open. The second init event must leave it so, since the user
    // has not confirmed yet.
    EXPECT_EQ(TDM_Context_getDlState()->connId, -1);
    QXA_releaseMutex();
    ASSERT_EQ(QXA_notifyDLSessionProceed(), 0);
    ASSERT_EQ(QXA_notifyDLSessionProceed(), 0);  // a repeated confirmation
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends()[0].state, 1);
    expectStored(source);
    // Exactly one object request shows that neither the stray init event nor the repeated
    // confirmation started a second transfer.
    EXPECT_EQ(server.lines("DL GET /dl/obj/").size(), 1u);
}

TEST_F(Download, CancelWhileWaitingReportsUserCancelled) {
    makeSource(kSize);
    DlServer server;
    ASSERT_TRUE(server.start(config()));
    g_promptAnswer = 0;
    startEngine();
    trigger(server.url("/dl/dd/pkg"));
    ASSERT_TRUE(waitFor([&] { return g_prompts.load() == 1; }));
    ASSERT_EQ(QXA_cancelSession(), 0);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends()[0].state, 2);
    EXPECT_EQ(ends()[0].error, static_cast<int16_t>(kQxaCancelled));
    EXPECT_EQ(server.lines("NOTIFY"),
              std::vector<std::string>{"NOTIFY /dl/notify/pkg 902 User cancelled"});
    // The cancel came before the confirmation, so the object must never have been requested, even
    // though the descriptor's notify address still gets its report.
    EXPECT_EQ(server.lines("DL GET /dl/obj/").size(), 0u);
}

TEST_F(Download, ARedirectedDescriptorIsFollowed) {
    const std::string source = makeSource(kSize);
    DlServer server;
    ASSERT_TRUE(server.start(config()));
    startEngine();
    // Only the entry address differs from the plain case; the stored file and the success report
    // have to come out the same.
    trigger(server.url("/dl/redirect/dd/pkg"));
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends()[0].state, 1);
    expectStored(source);
    EXPECT_EQ(server.lines("NOTIFY"),
              std::vector<std::string>{"NOTIFY /dl/notify/pkg 900 Success"});
}

TEST_F(Download, TermWhileWaitingForConfirmationReportsAbortedOnce) {
    makeSource(kSize);
    DlServer server;
    ASSERT_TRUE(server.start(config()));
    g_promptAnswer = 0;
    startEngine();
    trigger(server.url("/dl/dd/pkg"));
    ASSERT_TRUE(waitFor([&] { return g_prompts.load() == 1; }));
    // The engine's termination meets the download with no connection open.
    ASSERT_EQ(QXA_lockMutex(), 1);
    // Called directly and under the mutex, so the termination is certain to meet the waiting
    // state. It has to free the download state, and the engine's own termination in stopEngine
    // then finds no download to report a second time.
    EXPECT_EQ(TDL_term(), 0);
    EXPECT_EQ(TDM_Context_getDlState(), nullptr);
    QXA_releaseMutex();
    stopEngine();
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends()[0].state, 2);
    EXPECT_EQ(ends()[0].error, static_cast<int16_t>(kQxaEndedByEngine));
    EXPECT_EQ(server.lines("DL GET /dl/obj/").size(), 0u);
}

TEST_F(Download, StopDuringTheTransferReportsTheDownloadOnce) {
    makeSource(kSize);
    DlServer server;
    ASSERT_TRUE(server.start(config("\"delayMs\": 300")));
    startEngine();
    trigger(server.url("/dl/dd/pkg"));
    ASSERT_TRUE(waitFor([&] { return !server.lines("DL GET /dl/dd/").empty(); }));
    std::this_thread::sleep_for(100ms);
    stopEngine();
    // There is no wait before this check: the abort report must have been delivered by the time
    // stopEngine returns. The error code is left open, as it depends on where the stop met the
    // transfer.
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends()[0].state, 2);
}

TEST_F(Download, HarborHeadConfirmGetThenCutAndResumeWithoutHeadOrConfirmation) {
    const std::string source = makeSource(kSize);
    DlServer server;
    ASSERT_TRUE(server.start(config("\"cutPercent\": 40")));
    // With no retries allowed the cut ends the download instead of being resumed on the spot,
    // which leaves the record for the second trigger to pick up.
    startEngine({{"alternativeDL", "harbor"}, {"maxnetretries", "0"}});
    const std::string url = server.url("/dl/obj/pkg");
    trigger(url);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(ends().size(), 1u);
    EXPECT_EQ(ends()[0].state, 2);
    EXPECT_EQ(ends()[0].error, static_cast<int16_t>(kQxaCommNonFatalFirst));
    EXPECT_EQ(g_prompts.load(), 1);

    auto requests = server.lines("DL ");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("DL HEAD /dl/obj/pkg ", 0), 0u) << requests[0];
    EXPECT_EQ(field(requests[0], "accept"), "*/*");
    EXPECT_EQ(field(requests[0], "range"), "-");
    EXPECT_EQ(requests[1].rfind("DL GET /dl/obj/pkg ", 0), 0u) << requests[1];
    EXPECT_EQ(field(requests[1], "range"), "-");

    // The next trigger resumes from the record: no HEAD, no prompt, a ranged GET with the date.
    trigger(url);
    // The same engine keeps running and the reports were not cleared, so the resumed download is
    // the second end report.
    ASSERT_TRUE(waitForEnd(2));
    EXPECT_EQ(ends().back().state, 1);
    EXPECT_EQ(ends().back().error, 0);
    // Still 1 from the first trigger: resuming from the record must not ask the user again.
    EXPECT_EQ(g_prompts.load(), 1);
    expectStored(source);
    requests = server.lines("DL ");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].rfind("DL GET /dl/obj/pkg ", 0), 0u) << requests[2];
    EXPECT_EQ(field(requests[2], "range"), "bytes=" + std::to_string(kSize * 40 / 100) + "-");
    EXPECT_EQ(field(requests[2], "ifrange"), "Wed,%2016%20Dec%202026%2010:00:00%20GMT");
    EXPECT_EQ(field(requests[2], "status"), "206");
    // No descriptor was fetched in this mode, and no install notify is expected for either the
    // failed or the completed attempt.
    EXPECT_TRUE(server.lines("NOTIFY").empty());
}

}  // namespace
