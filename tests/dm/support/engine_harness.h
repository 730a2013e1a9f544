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
// - DmServer: starts dm_server.py on a scenario in a directory of its own, gives its URL, reads
//   its log, stops it.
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

// ---- Scripted server --------------------------------------------------------------------------

class DmServer {
  public:
    DmServer() = default;
    DmServer(const DmServer &) = delete;
    DmServer &operator=(const DmServer &) = delete;
    ~DmServer() { stop(); }

    // Writes the scenario (JSON text) into a new directory below the current one and starts the
    // server on it; false (with the reason in error()) when it does not print its port within
    // ten seconds.
    bool start(const std::string &scenarioJson);
    // Stops the server (SIGTERM, then waits); nothing when it is not running.
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string &path = "/dm") const;
    const std::string &directory() const { return dir_; }
    const std::string &error() const { return error_; }

    // Every line of the log so far; the lines that begin with the word given.
    std::vector<std::string> log() const;
    std::vector<std::string> lines(const std::string &word) const;
    // The "FAIL" lines (an empty list when every check passed).
    std::vector<std::string> failures() const { return lines("FAIL"); }
    // Number of POSTed DM messages and of steps whose checks all passed.
    int requests() const { return static_cast<int>(lines("REQUEST").size()); }
    int stepsPassed() const { return static_cast<int>(lines("STEP").size()); }
    // The nonces handed out, in order: "client" (the server's challenges) or "server" (the
    // client's challenges), as Base64 text.
    std::vector<std::string> nonces(const std::string &who) const;
    // The n-th client message as the server decoded it (1-based; "" when missing).
    std::string message(int n) const;

  private:
    int pid_ = -1;
    int port_ = 0;
    std::string dir_;
    std::string error_;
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

// ---- Scenario text and pushed notifications ---------------------------------------------------

// The text as a JSON string.
std::string quoted(const std::string &text);
// One scenario step: what the client's message must hold and the server's answer (JSON objects).
std::string step(const std::string &name, const std::string &expect, const std::string &reply);
// A reply carrying server commands (XML, CmdIDs as {id}), the header's Status first; more holds
// further reply keys (", \"key\": value").
std::string reply(const std::string &hdrStatus, const std::string &body, bool final = true,
                  const std::string &more = "");
// An Item for a server command: the Target, then Meta, Data and MoreData when given.
std::string item(const std::string &target, const std::string &data = "",
                 const std::string &meta = "", bool moreData = false);
// A server command (XML) whose CmdID the server fills in ({id}).
std::string command(const std::string &name, const std::string &content);
// The bytes tests/dm/support/dm_push.py builds (it prints them in hexadecimal) for the arguments;
// "" when it fails.
std::string pushBytes(const std::string &arguments);

}  // namespace tavi::test::dm
