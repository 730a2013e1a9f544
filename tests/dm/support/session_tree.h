// A management tree and engine for session tests, fuzz targets and benchmarks: the DM account
// ./DMAcc/srv (server id "srvid") with its AppAuth entries CLCRED and SRVCRED, ./DevInfo, ./Ext
// with leaves of every kind the session commands touch (plain, ACL-refused, to be deleted or
// copied), two Exec nodes with recording handlers, an external leaf kept in memory and the root
// of an "./Inbox" management object; and a DM 1.1.2 variant of the same account under
// ./SyncML/DMAcc/srv.
//
// Library tavi_dm_test_support (tests/dm/CMakeLists.txt). Nothing here needs GoogleTest, so the
// fuzz targets and benchmarks compile these files too. Names other engineers rely on:
// tavi::test::dm::SessionEngine (engine, tree, session context and toolkit without thread),
// SessionTree (load, reset, read back), the k* constants below and server_message.h's builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "tests/dm/support/session_identities.h"

namespace tavi::test::dm {

// The running session's identities, as the account and the server messages state them (the
// names, secrets and nonces are in session_identities.h).
inline constexpr char kServerName[] = "Test Server";
inline constexpr char kDeviceId[] = "IMEI:493005100592800";
inline constexpr char kServerUri[] = "https://dm.example.com/dm";
inline constexpr char kRespUri[] = "https://dm.example.com/dm/session-1f";
inline constexpr char kAccountRoot[] = "./DMAcc/srv";
inline constexpr char kAccountRoot112[] = "./SyncML/DMAcc/srv";
inline constexpr uint32_t kSessionId = 0x1F;
inline constexpr char kSessionIdText[] = "1F";  // hexadecimal, as the header states it

// Nodes of the tree that the session messages name.
inline constexpr char kExecUri[] = "./Ext/Exec";    // handler answers exec.answer (0)
inline constexpr char kExecUri2[] = "./Ext/Exec2";  // handler answers exec2.answer (0x30C8)
inline constexpr char kExternalUri[] =
    "./Ext/External";                                 // external leaf over SessionTree::external
inline constexpr char kLockedUri[] = "./Ext/Locked";  // ACL grants only "other": srv gets 425
inline constexpr char kInboxMoId[] = "urn:oma:mo:x-test-inbox:1.0";
inline constexpr char kInboxMoRoot[] = "./Ext/InboxMO";  // what an "./Inbox" Add creates

// The tree-file texts: DM 1.2 layout (the default) and DM 1.1.2 layout.
const char *sessionTreeText();
const char *sessionTree112Text();
// The same account, ./DevInfo and ./Ext without the twenty bulk leaves: the fuzz target's tree,
// reloaded for every input.
const char *smallSessionTreeText();
// The DM 1.2 tree grown to about the given number of nodes by interior nodes of ten leaves
// under ./Load (the benchmark's tree).
std::string sessionTreeTextOfSize(int nodes);

// What an Exec handler saw, and what it answers.
struct ExecRecord {
    int calls = 0;
    std::string data;
    bool hadCorrelator = false;
    std::string correlator;
    uint16_t answer = 0;
    void clear() {
        calls = 0;
        data.clear();
        hadCorrelator = false;
        correlator.clear();
    }
};

// The application side of the external leaf: its bytes and the writes it was given.
struct ExternalLeaf {
    std::string bytes = "external-value";
    int reads = 0;
    int writes = 0;
    uint16_t readAnswer = 0;
    uint16_t writeAnswer = 0;
};

// The engine pieces a session runs on, made without the engine thread: the engine (its
// configuration store), the tree context and mutex, the session context with its queues, and the
// SyncML toolkit. start() fills the session data with the identities above (server id, device id,
// session id, account, server URL); stop() frees what the session data holds and tears everything
// down again. One at a time per process.
class SessionEngine {
  public:
    // 0, or the first failing step's result (nothing is left running then).
    uint16_t start();
    void stop();
    bool running() const { return running_; }
    ~SessionEngine() { stop(); }

    // Empties the three queues, the large-object state and the grouping, and refills the session
    // data as start() does (a fresh session on the same engine).
    void resetSession();

  private:
    bool running_ = false;
};

// Fills the session record with the identities above; owned texts are QXA_PL_malloc copies.
void fillSessionData(SESS_SessionData *session);
// Frees every owned field of the session record and zeroes it.
void clearSessionData(SESS_SessionData *session);

// The tree of a session test. load() replaces the tree with the text and registers the Exec
// handlers, the external leaf and the "./Inbox" management object; the records below see what
// the engine did to them. Needs a running SessionEngine.
class SessionTree {
  public:
    ExecRecord exec;                             // on kExecUri
    ExecRecord exec2{0, {}, false, {}, 0x30C8};  // on kExecUri2
    ExternalLeaf external;

    uint16_t load(const char *text = sessionTreeText());
    // The tree as the tree file would store it, and loading such a text back (with the
    // callbacks registered again).
    std::string save() const;
    uint16_t reload(const std::string &text) { return load(text.c_str()); }

    static bool exists(const char *uri);
    // The leaf's value ("" when missing or empty) and the node's own ACL text.
    static std::string value(const char *uri);
    static std::string acl(const char *uri);
    static std::string format(const char *uri);
};

// The session's toolkit instance, as the session run keeps it for one exchange: opened with the
// session's intake callbacks and the session data as user data (its id goes into the session
// data, the DM session state's WBXML flag follows the encoding), a server message decoded into
// the COMMAND queue, the workspace emptied for the reply, closed. Results are the toolkit's, or
// 0x6500 while the intake is not linked in.
uint16_t openSessionInstance(bool wbxml);
uint16_t decodeWithSessionInstance(const std::vector<uint8_t> &message);
// Copies as much of the message as the instance's workspace takes and decodes it whole; the
// toolkit's result.
uint16_t feedInstance(uint32_t instanceId, const std::vector<uint8_t> &message);
void resetSessionWorkspace();
void closeSessionInstance();

// Decodes a server message (WBXML or XML by its first byte) into the running session's COMMAND
// queue through an instance opened and closed around it.
uint16_t decodeIntoSession(const std::vector<uint8_t> &message);

// The commands of a queue as text, one line per command with its items and their statuses.
std::vector<std::string> queueLines(const SESS_Queue &queue);

}  // namespace tavi::test::dm
