// Fuzz target for a DM session's handling of one server message: the bytes (WBXML, or XML when
// they start with '<') are decoded through the session's intake into a fresh session's COMMAND
// queue, the queue is run against a small management tree reloaded for every input, and the
// client's reply (Statuses, then Results) is written into the session's workspace. Every input
// must leave no leak, no queued command and a sound tree behind.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_get.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::test::dm;

SessionEngine &engine() {
    static SessionEngine e;
    if (!e.running() && e.start() != 0) __builtin_trap();
    return e;
}

SessionTree &tree() {
    static SessionTree t;
    return t;
}

// Writes the reply as the session run does: the STATUS queue, then the RESULT queue, each
// resumed in a further message while the message before was full.
void writeReply(SESS_SessionData *session) {
    for (int message = 0; message < 8; message++) {
        resetSessionWorkspace();
        uint16_t r = SESS_processStatusQ(session);
        if (r == 0) r = SESS_processResultQ(session);
        if (r != QXA_ERR_WORKSPACE_FULL) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SessionEngine &e = engine();
    e.resetSession();
    if (tree().load(smallSessionTreeText()) != 0) __builtin_trap();
    const bool xml = size > 0 && data[0] == '<';
    if (openSessionInstance(!xml) != 0) return 0;
    SESS_SessionData *session = SESS_Context_getSessionData();
    const uint16_t decoded = decodeWithSessionInstance(std::vector<uint8_t>(data, data + size));
    if (decoded == 0) {
        SESS_processCmdQ();
        writeReply(session);
    }
    closeSessionInstance();
    if (TREE_checkInvariants() != 1) __builtin_trap();
    return 0;
}
