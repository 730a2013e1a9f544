// A descriptor download set up by a DM session, end to end: the server's Replace puts the
// descriptor URL into a leaf, and the download trigger names that leaf. The engine runs on its
// thread inside the JVM over the Java connection proxy; the scripted server
// (tests/dm/support/dm_server.py with its download side dm_server_dl.py) serves the descriptor,
// cuts the first object response at 40% and takes the install-notify report.
//
// The application's prompt answers 0 (not yet), and the test confirms afterwards with
// QXA_notifyDLSessionProceed; the client must resume the object with a byte range and the
// object's validator, the written file must equal the source byte for byte (SHA-256), and the
// install-notify URI must hear "900 Success". A cancel while the prompt waits must be reported to
// the install-notify URI as "902 User cancelled" and end the download aborted with 0x6404.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/dm/support/engine_harness.h"
#include "tests/dm/support/mmi_script.h"
#include "tests/dm/support/session_tree.h"
#include "tests/support/jvm_host.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace std::chrono_literals;
using namespace tavi::test::dm;

constexpr uint32_t kObjectSize = 300000;
constexpr uint32_t kCut = kObjectSize * 40 / 100;
constexpr int kSeed = 18;
constexpr char kLeaf[] = "./Ext/Leaf1";

std::string fileText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The first line a command prints.
std::string firstLine(const std::string &command) {
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[512] = {};
    const bool got = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string s = got ? line : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The server's SHA-256 of its object, and ours of the file the engine wrote.
std::string sourceSha256() {
    return firstLine(std::string("python3 -B -c \"import sys; sys.path.insert(0, '") +
                     TAVI_SOURCE_ROOT +
                     "/tests/dm/support'); import dm_server_dl as d; d.configure({'objects': "
                     "{'pkg': {'seed': " +
                     std::to_string(kSeed) + ", 'size': " + std::to_string(kObjectSize) +
                     "}}}); print(d.object_sha256('pkg'))\"");
}

std::string fileSha256(const std::string &path) {
    const std::string line = firstLine("sha256sum " + path);
    return line.substr(0, line.find(' '));
}

// ---- The application's download callbacks -----------------------------------------------------

struct Application {
    static inline std::atomic<int> prompts{0};
    static inline std::atomic<uint32_t> promptedSize{0};
    static inline std::string target;
    static inline int fd = -1;
    static inline std::atomic<int> writeFailures{0};

    static int32_t prompt(void *descriptor, QXA_SessionContext *) {
        promptedSize =
            descriptor != nullptr ? static_cast<QXA_DownloadDescriptor *>(descriptor)->size : 0;
        ++prompts;
        return 0;  // not yet: the test confirms later
    }
    static uint16_t writeChunk(uint32_t offset, const uint8_t *data, uint32_t length,
                               QXA_SessionContext *) {
        if (fd < 0 || pwrite(fd, data, length, offset) != static_cast<ssize_t>(length)) {
            ++writeFailures;
            return kQxaStorageFailure;
        }
        return 0;
    }
    static uint16_t filePath(void *, char **path, QXA_SessionContext *) {
        *path = static_cast<char *>(QXA_PL_malloc(target.size() + 1));
        if (*path == nullptr) return kQxaNoMemory;
        std::memcpy(*path, target.c_str(), target.size() + 1);
        return 0;
    }
    static void reset(const std::string &path) {
        prompts = 0;
        promptedSize = 0;
        writeFailures = 0;
        target = path;
        if (fd >= 0) close(fd);
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    static void finish() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// ---- Scenario ---------------------------------------------------------------------------------

std::string credentials() {
    return std::string(R"("client": {"name": ")") + kClientName + R"(", "secret": ")" +
           kClientSecret + R"(", "nonce": ")" + kClientNonce + R"("}, "server": {"name": ")" +
           kServerId + R"(", "secret": ")" + kServerSecret + R"(", "nonce": ")" + kServerNonce +
           R"("})";
}

// The DM session that stores the descriptor URL, and the download side: the object cut once at
// 40%, its descriptor, the request log.
std::string scenario(const std::string &dlLog) {
    const std::string replace = std::string("<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>") +
                                kLeaf +
                                "</LocURI></Target><Data>{base}/dl/dd/pkg</Data></Item></Replace>";
    return "{\"encoding\": \"wbxml\", \"auth\": \"md5\", " + credentials() +
           R"(, "steps": [{"name": "package 1", "expect": {"cred": true, "commands": )"
           R"([{"cmd": "Alert", "data": "1201"}]}, "reply": {"hdrStatus": "212", "body": ")" +
           replace +
           R"("}}, {"name": "package 3", "expect": )"
           R"({"statuses": [{"cmd": "Replace", "data": "200"}]}, )"
           R"("reply": {"hdrStatus": "200"}}], "download": {"log": ")" +
           dlLog + R"(", "objects": {"pkg": {"seed": )" + std::to_string(kSeed) +
           ", \"size\": " + std::to_string(kObjectSize) +
           R"(, "cutPercent": 40}}, "descriptors": {"pkg": {}}}})";
}

// One request line of the download log, split into its fields.
struct DlRequest {
    std::string method, path, range, ifrange, status, sent;
};

std::string field(const std::string &line, const std::string &name) {
    const size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + name.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

class DownloadThroughSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ProxyFixture::setUp(TDM_TESTLIB_PATH));
        SessionRecorder::reset();
        MmiScript::instance().reset();
        tavi::test::clearJvmOutput();
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        static int serial = 0;
        ++serial;
        dlLog = std::string(cwd) + "/dl-" + std::to_string(serial) + ".log";
        // A plain file name: the engine measures a stored package (to resume it) by a name that
        // it maps to a file of the working directory, slashes and a leading dot replaced.
        target = "package-" + std::to_string(serial) + ".bin";
        unlink("dlresume.dat");
        Application::reset(target);
        ASSERT_TRUE(server.start(scenario(dlLog))) << server.error();
        TreeFileOptions options;
        options.serverUrl = server.url();
        ASSERT_TRUE(writeTreeFile(treeFileText(options)));
        ASSERT_EQ(0, engine.start());
    }
    void TearDown() override {
        engine.stop();
        server.stop();
        Application::finish();
        EXPECT_EQ("", tavi::test::jvmOutput());
    }

    // Runs the DM session that stores the URL; true when it completed as scripted.
    void storeUrlBySession() {
        ASSERT_EQ(0, QXA_triggerDMSession(nullptr, nullptr, nullptr, 0, nullptr));
        ASSERT_TRUE(SessionRecorder::waitForEnd(QXA_SESSION_TYPE_DM, 60s));
        const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_DM);
        ASSERT_EQ(1u, ends.size());
        ASSERT_EQ(QXA_SESSION_STATE_COMPLETE, ends[0].state) << std::hex << ends[0].error;
        for (const std::string &line : server.failures()) ADD_FAILURE() << line;
        EXPECT_EQ(server.url("/dl/dd/pkg"),
                  TreeFileReader(readTreeFile()).value(kLeaf).value_or("(missing)"));
    }

    // Starts the download of the leaf and waits until the application was asked.
    void startAndWaitForPrompt() {
        ASSERT_EQ(0, QXA_triggerDLSession(kLeaf, Application::prompt, Application::writeChunk,
                                          Application::filePath, nullptr));
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (Application::prompts == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(1, Application::prompts.load()) << "the download did not ask to proceed";
        EXPECT_EQ(kObjectSize, Application::promptedSize.load());
    }

    // The download's single end report (after the engine stopped, so a late second one shows).
    SessionReport downloadEnd() {
        EXPECT_TRUE(SessionRecorder::waitForEnd(QXA_SESSION_TYPE_DL, 60s));
        engine.stop();
        const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_DL);
        EXPECT_EQ(1u, ends.size()) << "the download's end must be reported once";
        return ends.empty() ? SessionReport{-1, -1, -1} : ends.front();
    }

    std::vector<DlRequest> requests(const std::string &method, const std::string &path) const {
        std::vector<DlRequest> out;
        std::istringstream s(fileText(dlLog));
        for (std::string line; std::getline(s, line);) {
            if (line.rfind("DL " + method + " " + path + " ", 0) != 0) continue;
            out.push_back({method, path, field(line, "range"), field(line, "ifrange"),
                           field(line, "status"), field(line, "sent")});
        }
        return out;
    }
    std::vector<std::string> notifications() const {
        std::vector<std::string> out;
        std::istringstream s(fileText(dlLog));
        for (std::string line; std::getline(s, line);) {
            if (line.rfind("NOTIFY ", 0) == 0) out.push_back(line);
        }
        return out;
    }

    DmServer server;
    Engine engine;
    std::string dlLog;
    std::string target;
};

TEST_F(DownloadThroughSession, ConfirmedLaterResumesAfterTheCutAndReportsSuccess) {
    ASSERT_NO_FATAL_FAILURE(storeUrlBySession());
    ASSERT_NO_FATAL_FAILURE(startAndWaitForPrompt());
    // Nothing of the object is fetched before the application confirms.
    EXPECT_TRUE(requests("GET", "/dl/obj/pkg").empty());
    ASSERT_EQ(0, QXA_notifyDLSessionProceed());

    const SessionReport end = downloadEnd();
    EXPECT_EQ(QXA_SESSION_STATE_COMPLETE, end.state);
    EXPECT_EQ(0, end.error) << std::hex << end.error;
    EXPECT_EQ(0, Application::writeFailures.load());

    EXPECT_EQ(1u, requests("GET", "/dl/dd/pkg").size());
    const std::vector<DlRequest> object = requests("GET", "/dl/obj/pkg");
    ASSERT_EQ(2u, object.size());
    EXPECT_EQ("-", object[0].range);
    EXPECT_EQ(std::to_string(kCut), object[0].sent);
    // The second request asks for the rest, on the condition that the object is unchanged.
    EXPECT_EQ("bytes=" + std::to_string(kCut) + "-", object[1].range);
    EXPECT_NE(std::string::npos, object[1].ifrange.find("pkg-1")) << object[1].ifrange;
    EXPECT_EQ("206", object[1].status);
    EXPECT_EQ(std::to_string(kObjectSize - kCut), object[1].sent);

    Application::finish();
    EXPECT_EQ(sourceSha256(), fileSha256(target));
    const std::vector<std::string> notified = notifications();
    ASSERT_EQ(1u, notified.size());
    EXPECT_NE(std::string::npos, notified[0].find("900 Success")) << notified[0];
}

TEST_F(DownloadThroughSession, CancelWhileThePromptWaitsReportsUserCancelled) {
    ASSERT_NO_FATAL_FAILURE(storeUrlBySession());
    ASSERT_NO_FATAL_FAILURE(startAndWaitForPrompt());
    ASSERT_EQ(0, QXA_cancelSession());

    const SessionReport end = downloadEnd();
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, end.state);
    EXPECT_EQ(kQxaCancelled, end.error) << std::hex << end.error;
    EXPECT_TRUE(requests("GET", "/dl/obj/pkg").empty());
    const std::vector<std::string> notified = notifications();
    ASSERT_EQ(1u, notified.size());
    EXPECT_NE(std::string::npos, notified[0].find("902 User cancelled")) << notified[0];
}

}  // namespace
