// The end-to-end harness of the DM session tests: the whole engine on its own engine thread inside
// the JVM host, talking over the Java connection proxy fixture to the scripted DM server
// (tests/dm/support/dm_server.py) on loopback, and driven only through the engine's public QXA_
// calls, as an application drives it.
//
// Pieces, each usable alone:
// - ProxyFixture::setUp(): once per program, loads the engine's natives into the JVM and registers
//   the CommConnProxy fixture instance the connection layer calls.
// - treeFileText()/writeTreeFile(): the tree file the engine reads at start, with the account of
//   session_tree.h pointed at the scripted server and the wanted authentication type;
//   TreeFileReader reads a saved tree file back by URI.
// - DmServer and the scenario-text helpers (dm_server_driver.h, which needs no engine).
// - SessionRecorder: the session-state observer; records every report so that a test can assert
//   that a session ended exactly once and how.
// - Engine: creates the engine on a TG_PL_Thread whose event function runs QXA_run, applies
//   configuration keys, registers the recorder and starts the engine; registers the Exec handler
//   of session_tree.h's Exec node; stops and destroys everything again.
//
// Library dm_test_engine_harness (tests/dm/CMakeLists.txt), for *_jvm_test.cc programs under
// tests/dm/e2e/.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "tests/dm/support/dm_server_driver.h"
#include "tests/dm/support/session_tree.h"

namespace tavi::test::dm {

// ---- Java side --------------------------------------------------------------------------------

struct ProxyFixture {
    // Loads the engine library (path) into the JVM once, tells the engine's JNI layer the VM, and
    // registers one CommConnProxy instance. Later calls do nothing. False when a
    // step fails.
    static bool setUp(const char *enginePath);
    // The connection fixture's read time-out in milliseconds (its static readTimeoutMs).
    static void setReadTimeout(int ms);
};

// ---- Tree file --------------------------------------------------------------------------------

struct TreeFileOptions {
    std::string serverUrl;            // the account's server address
    std::string authType = "DIGEST";  // AAuthType of both AppAuth entries (DM 1.2)
    bool dm112 = false;               // the DM 1.1.2 account of session_tree.h instead
    std::string dm112AuthPref = "syncml:auth-md5";
    // ./Ext/MinServerAuth, the least server authentication the session accepts (empty: authType,
    // or "DIGEST" for DM 1.1.2).
    std::string minServerAuth;
};

// The tree-file text (the session tree of session_tree.h with the options applied).
std::string treeFileText(const TreeFileOptions &options);
// Writes the text to the engine's tree file in the current directory ("tree.xml"); false on error.
bool writeTreeFile(const std::string &text);
// The tree file's text as it is now ("" when it is missing).
std::string readTreeFile();

// A saved tree file read back: the value text of a leaf by its URI as the file stores it (a "bin"
// leaf as its Base64 text); nullopt when the file has no such leaf.
class TreeFileReader {
  public:
    explicit TreeFileReader(const std::string &text);
    std::optional<std::string> value(const std::string &uri) const;
    bool has(const std::string &uri) const { return values_.count(uri) != 0; }

  private:
    std::map<std::string, std::string> values_;
};

// ---- Session-state reports --------------------------------------------------------------------

struct SessionReport {
    int32_t type;
    int32_t state;
    int16_t error;
};

class SessionRecorder {
  public:
    // The observer registered with the engine.
    static int32_t observe(int32_t type, int32_t state, int16_t error, uintptr_t extra,
                           void *wrapper);
    static void reset();
    static std::vector<SessionReport> reports();
    // Waits until a report of the type with a state other than "started" came; false on time-out.
    static bool waitForEnd(int32_t type, std::chrono::milliseconds timeout);
    // The end reports (state 1 or 2) of the type.
    static std::vector<SessionReport> ends(int32_t type);
};

// ---- Engine -----------------------------------------------------------------------------------

class Engine {
  public:
    Engine() = default;
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    ~Engine() { stop(); }

    // Creates the engine on a new engine thread, sets the configuration keys (name, value) in
    // order, registers SessionRecorder and starts the engine, then registers the Exec handler on
    // session_tree.h's kExecUri; the first failing result (everything is stopped again then).
    uint16_t start(const std::vector<std::pair<std::string, std::string>> &config = {});
    // QXA_stop, QXA_destroy and the thread's end; nothing when not started.
    void stop();
    bool running() const { return thread_ != nullptr; }

    // What the Exec handler saw; its answer is exec.answer.
    ExecRecord exec;
    // Every log and debug line on (message dumps included), as TAVI_DM_VERBOSE=1 does.
    bool verbose = false;

  private:
    TG_PL_Thread *thread_ = nullptr;
};

}  // namespace tavi::test::dm
