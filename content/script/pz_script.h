// The script machine as far as it exists so far: the record the host bridge creates for each
// instance and the operations its frame driver calls. Loading and running script code are the
// machine's own, built with the interpreter; until then the host bridge's defaults
// (content/bridge/pze_neighbours.cc) answer as a machine without a script.
#pragma once

#include <cstdint>

class CStage;
class CPlayer;
class CRJInet;
class CRJBrowserIf;

class CScript {
  public:
    // Keeps the stage, the player, the internet service and the browser interface; the socket
    // and Java access services stay null until those services exist.
    CScript(CStage *stageIn, CPlayer *playerIn, CRJInet *inetIn, CRJBrowserIf *browserIn)
        : stage(stageIn), player(playerIn), inet(inetIn), browser(browserIn) {}
    ~CScript() = default;
    CScript(const CScript &) = delete;
    CScript &operator=(const CScript &) = delete;

    // ETYPE results.
    int32_t InitScript(uint8_t *code);
    // Runs phase 0 (frame scripts), 1 (input and cast events) or 2 (track events, end handlers,
    // timers): 0, 20 for a jump request, or an error.
    int32_t ExecScript(int phase);
    int CloseScript();
    void ReleaseScript();
    bool IsDebug();

    CStage *stage = nullptr;
    CPlayer *player = nullptr;
    CRJInet *inet = nullptr;
    CRJBrowserIf *browser = nullptr;
    void *socketService = nullptr;
    void *javaAccess = nullptr;
    uint32_t errorFlags = 0;
    int32_t codePos = 0;
};
