// The scripted DM server (tests/dm/support/dm_server.py) as a process of the test, and the texts
// of its scenarios: steps, replies, items and commands, and the pushed notifications
// tests/dm/support/dm_push.py signs. None of it needs the engine, so tests that load a shipped
// library (and must hold no engine copy of their own) use it as well as the end-to-end harness.
//
// Library dm_test_server_driver (tests/dm/CMakeLists.txt).
#pragma once

#include <string>
#include <vector>

#include "tests/dm/support/session_identities.h"

namespace tavi::test::dm {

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

// ---- Scenario text and pushed notifications ---------------------------------------------------

// The text as a JSON string.
std::string quoted(const std::string &text);
// The head of a scenario: the authentication the server asks for and checks ("basic", "md5", ...),
// the message encoding, the DM version ("" leaves the server's default) and the nonces both sides
// start from; the names and secrets are those of session_identities.h.
struct ScenarioHead {
    std::string auth = "md5";
    std::string encoding = "wbxml";
    std::string version;
    std::string clientNonce = kClientNonce;
    std::string serverNonce = kServerNonce;
};
// A whole scenario (JSON text): the head and the steps in order.
std::string scenario(const ScenarioHead &head, const std::vector<std::string> &steps);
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
