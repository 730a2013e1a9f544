// State-machine persistence across real restarts: this program runs itself again as a child in
// one temporary directory. The first child takes a persistent machine through two transitions and
// is killed with SIGKILL; the registry file then holds exactly the expected values. Later children
// resume from it: the stored state and integer and string variables come back, TempVar variables
// and byte strings start from their declared values, a return to the initial state leaves only
// PersistentVar values and "state" stored, a non-persistent machine starts in its initial state
// with its stored variables, and a stored state name the declaration lacks gives the initial state.
#include "dm/dma/core/dma_persist.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "tests/dm/dma/core/dma_test_support.h"
#include "tests/support/case_directory.h"

using dma_test::post;
using dma_test::waitFor;

namespace {

constexpr int EV_FIRST = DMA_MSG_NET_GET;
constexpr int EV_SECOND = DMA_MSG_NET_LIST;
constexpr int EV_HOME = DMA_MSG_NET_USE;
constexpr int EV_PROBE = DMA_MSG_NET_SIGNAL;

constexpr int P_INT = 2;   // PersistentVar
constexpr int N_INT = 3;   // plain
constexpr int N_STR = 4;   // plain
constexpr int T_INT = 5;   // TempVar
constexpr int N_BIN = 17;  // plain byte string

const unsigned char kDeclaredBytes[] = {1, 2};
const unsigned char kNewBytes[] = {9, 9, 9};

const char *kChildMode = "DMA_PERSIST_CHILD_MODE";
const char *kReport = "report.txt";

// The probe action of every state: appends one line to the report.
std::mutex g_reportLock;
int probeAction(int eventId, DMA_Word where, DMA_Word p, DMA_Word n, DMA_Word s, DMA_Word t,
                DMA_Word binSize, DMA_Word binData) {
    (void)eventId;
    std::lock_guard<std::mutex> guard(g_reportLock);
    FILE *out = fopen(kReport, "a");
    if (out == nullptr) return -1;
    fprintf(out, "%s p=%d n=%d s=%s t=%d bin=", reinterpret_cast<const char *>(where),
            static_cast<int>(p), static_cast<int>(n),
            s != 0 ? reinterpret_cast<const char *>(s) : "<none>", static_cast<int>(t));
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(binData);
    for (DMA_Word i = 0; bytes != nullptr && i < binSize; ++i) {
        fprintf(out, "%02x", bytes[i]);
    }
    fprintf(out, "\n");
    fclose(out);
    return 0;
}

int nsmProbe(int eventId, DMA_Word where, DMA_Word v) {
    (void)eventId;
    std::lock_guard<std::mutex> guard(g_reportLock);
    FILE *out = fopen(kReport, "a");
    if (out == nullptr) return -1;
    fprintf(out, "%s v=%d\n", reinterpret_cast<const char *>(where), static_cast<int>(v));
    fclose(out);
    return 0;
}

DMA_DeclareElement probeIn(const char *tag) {
    return DMA_Declare_transAction(DMA_ACTION(probeAction), "probe", DMA_Declare_gotoSetVarStr(tag),
                                   DMA_Declare_gotoSetVarSm(P_INT), DMA_Declare_gotoSetVarSm(N_INT),
                                   DMA_Declare_gotoSetVarSm(N_STR), DMA_Declare_gotoSetVarSm(T_INT),
                                   DMA_Declare_gotoSetVarSm(N_BIN), DMA_Declare_gotoSetVarNone());
}

void declareProbe(DMA_SmDeclaration *sm, const char *state, const char *tag) {
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm, DMA_Declare_transState(state), DMA_Declare_transEvent(EV_PROBE), probeIn(tag),
                  DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
              0);
}

// PSM: persistent, A (initial) -> B -> C -> A.
void declarePsm() {
    DMA_SmDeclaration *sm = DMA_initSM("PSM", 0);
    ASSERT_NE(sm, nullptr);
    ASSERT_EQ(DMA_Declare_stateVar(sm, P_INT, DMA_Declare_gotoSetVarInt(1), PersistentVar), 0);
    ASSERT_EQ(DMA_Declare_stateVar(sm, N_INT, DMA_Declare_gotoSetVarInt(10), 0), 0);
    ASSERT_EQ(DMA_Declare_stateVar(sm, N_STR, DMA_Declare_gotoSetVarStr("init"), 0), 0);
    ASSERT_EQ(DMA_Declare_stateVar(sm, T_INT, DMA_Declare_gotoSetVarInt(100), TempVar), 0);
    ASSERT_EQ(DMA_Declare_stateVar(sm, N_BIN, DMA_Declare_gotoSetVarBin(2, kDeclaredBytes), 0), 0);
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm, DMA_Declare_transState("A"), DMA_Declare_transEvent(EV_FIRST),
            DMA_Declare_transGo(0, DMA_Declare_gotoState("B"),
                                DMA_Declare_gotoVar(P_INT, DMA_Declare_gotoSetVarInt(2)),
                                DMA_Declare_gotoVar(N_INT, DMA_Declare_gotoSetVarInt(11)),
                                DMA_Declare_gotoVar(N_STR, DMA_Declare_gotoSetVarStr("bee")),
                                DMA_Declare_gotoVar(T_INT, DMA_Declare_gotoSetVarInt(101)),
                                DMA_Declare_gotoVar(N_BIN, DMA_Declare_gotoSetVarBin(3, kNewBytes)),
                                DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm, DMA_Declare_transState("B"), DMA_Declare_transEvent(EV_SECOND),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("C"),
                                      DMA_Declare_gotoAddVar(N_INT, DMA_Declare_gotoSetVarInt(1)),
                                      DMA_Declare_gotoVar(N_STR, DMA_Declare_gotoSetVarEvt(N_STR)),
                                      DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm, DMA_Declare_transState("C"), DMA_Declare_transEvent(EV_HOME),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("A"), DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    declareProbe(sm, "A", "PSM:A");
    declareProbe(sm, "B", "PSM:B");
    declareProbe(sm, "C", "PSM:C");
    ASSERT_EQ(DMA_addSM(sm, "A"), 0);
    DMA_freeSmDeclaration(sm);
}

// NSM: non-persistent, A (initial) -> B, one plain integer.
void declareNsm() {
    DMA_SmDeclaration *sm = DMA_initSM("NSM", DMA_SM_NON_PERSISTENT);
    ASSERT_NE(sm, nullptr);
    ASSERT_EQ(DMA_Declare_stateVar(sm, P_INT, DMA_Declare_gotoSetVarInt(5), 0), 0);
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm, DMA_Declare_transState("A"), DMA_Declare_transEvent(EV_FIRST),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("B"),
                                      DMA_Declare_gotoVar(P_INT, DMA_Declare_gotoSetVarInt(6)),
                                      DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    for (const char *state : {"A", "B"}) {
        std::string tag = std::string("NSM:") + state;
        ASSERT_EQ(DMA_Declare_addTransition(
                      sm, DMA_Declare_transState(state), DMA_Declare_transEvent(EV_PROBE),
                      DMA_Declare_transAction(
                          DMA_ACTION(nsmProbe), "probe", DMA_Declare_gotoSetVarStr(tag.c_str()),
                          DMA_Declare_gotoSetVarSm(P_INT), DMA_Declare_gotoSetVarNone()),
                      DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
                  0);
    }
    ASSERT_EQ(DMA_addSM(sm, "A"), 0);
    DMA_freeSmDeclaration(sm);
}

// XSM: persistent, states A (initial) and B; its stored state is a name it does not have.
void declareXsm() {
    DMA_SmDeclaration *sm = DMA_initSM("XSM", 0);
    ASSERT_NE(sm, nullptr);
    ASSERT_EQ(DMA_Declare_stateVar(sm, P_INT, DMA_Declare_gotoSetVarInt(0), 0), 0);
    for (const char *state : {"A", "B"}) {
        std::string tag = std::string("XSM:") + state;
        ASSERT_EQ(DMA_Declare_addTransition(
                      sm, DMA_Declare_transState(state), DMA_Declare_transEvent(EV_PROBE),
                      DMA_Declare_transAction(
                          DMA_ACTION(nsmProbe), "probe", DMA_Declare_gotoSetVarStr(tag.c_str()),
                          DMA_Declare_gotoSetVarSm(P_INT), DMA_Declare_gotoSetVarNone()),
                      DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
                  0);
    }
    ASSERT_EQ(DMA_addSM(sm, "A"), 0);
    DMA_freeSmDeclaration(sm);
}

std::vector<std::string> readLines(const char *path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

size_t reportLines() { return readLines(kReport).size(); }

// Posts a probe and waits until every machine has written its line.
void probeAll(size_t machines) {
    size_t before = reportLines();
    ASSERT_EQ(post(EV_PROBE), 0);
    ASSERT_TRUE(waitFor([&] { return reportLines() >= before + machines; }));
}

void noSink(DMA_Event *) {}

// The child's work, by mode: "first" (two transitions, then SIGKILL), "second" (resume, report,
// return home, report), "third" (report).
void runChild(const std::string &mode) {
    ASSERT_EQ(DMA_init(noSink, DmaVarNameTable, DmaEventNameTable), 0);
    declarePsm();
    declareNsm();
    declareXsm();
    dma_test::QueueThread queue;
    queue.start();
    if (mode == "first") {
        ASSERT_EQ(post(EV_FIRST), 0);
        ASSERT_EQ(post(EV_SECOND, DMA_allocVarStr(N_STR, "sea")), 0);
        probeAll(3);
        raise(SIGKILL);
    }
    probeAll(3);
    if (mode == "second") {
        ASSERT_EQ(post(EV_HOME), 0);
        probeAll(3);
    }
    queue.stop();
    DMA_term();
    QXA_Client_PL_Registry_term();
}

// Runs this program again in the current directory with the child mode set; the wait status.
int runSelf(const char *mode) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv(kChildMode, mode, 1);
        // The child writes no leak report of its own: it may be killed in the middle.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        execl("/proc/self/exe", "dma_persist_child", "--gtest_filter=DmaPersistChild.DISABLED_Run",
              "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::set<std::string> smmLines() {
    std::set<std::string> out;
    for (const std::string &line : readLines("reg.conf")) {
        if (line.rfind("SMM\\", 0) == 0) out.insert(line);
    }
    return out;
}

std::vector<std::string> reportSince(size_t from) {
    std::vector<std::string> lines = readLines(kReport);
    std::vector<std::string> tail(lines.begin() + static_cast<long>(std::min(from, lines.size())),
                                  lines.end());
    std::sort(tail.begin(), tail.end());
    return tail;
}

class DmaPersist : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    tavi::test::CaseDirectory dir_;
};

TEST(DmaPersistChild, DISABLED_Run) {
    const char *mode = getenv(kChildMode);
    ASSERT_NE(mode, nullptr);
    runChild(mode);
}

TEST_F(DmaPersist, MachinesSurviveRestarts) {
    int status = runSelf("first");
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(reportSince(0), (std::vector<std::string>{"NSM:B v=6",
                                                        "PSM:C p=2 n=12 s=sea t=101 "
                                                        "bin=090909",
                                                        "XSM:A v=0"}));
    // Two transitions: the state, the integer and string variables and the bytes; no TempVar, and
    // no state for the non-persistent machine.
    EXPECT_EQ(smmLines(),
              (std::set<std::string>{"SMM\\NSM/2i=6", "SMM\\PSM/17b=090909", "SMM\\PSM/2i=2",
                                     "SMM\\PSM/3i=12", "SMM\\PSM/4s=sea", "SMM\\PSM/state=C"}))
        << "reg.conf:\n"
        << [] {
               std::string all;
               for (const std::string &l : readLines("reg.conf")) all += l + "\n";
               return all;
           }();

    // A stored state that XSM does not have.
    {
        std::ofstream reg("reg.conf", std::ios::app);
        reg << "SMM\\XSM/state=Nowhere\n";
    }
    status = runSelf("second");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Resumed in C with the stored integers and string; TempVar and bytes as declared. Back home,
    // the plain variables have their declared values again and the PersistentVar its own.
    EXPECT_EQ(reportSince(3),
              (std::vector<std::string>{
                  "NSM:A v=6", "NSM:A v=6", "PSM:A p=2 n=10 s=init t=100 bin=0102",
                  "PSM:C p=2 n=12 s=sea t=100 bin=0102", "XSM:A v=0", "XSM:A v=0"}));
    EXPECT_EQ(smmLines(), (std::set<std::string>{"SMM\\NSM/2i=6", "SMM\\PSM/2i=2",
                                                 "SMM\\PSM/state=A", "SMM\\XSM/state=Nowhere"}));

    status = runSelf("third");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(reportSince(9),
              (std::vector<std::string>{"NSM:A v=6", "PSM:A p=2 n=10 s=init t=100 bin=0102",
                                        "XSM:A v=0"}));
}

std::vector<std::string> g_restored;
int recordRestored(int eventId, DMA_Word text, DMA_Word integer, DMA_Word binSize) {
    (void)eventId;
    std::lock_guard<std::mutex> guard(g_reportLock);
    g_restored.push_back(std::string(text != 0 ? reinterpret_cast<const char *>(text) : "<none>") +
                         " " + std::to_string(static_cast<int>(integer)) + " " +
                         std::to_string(static_cast<int>(binSize)));
    return 0;
}

// Stored values that are not taken: an empty string, an integer that is not a number, bytes, and
// a state name longer than any state name.
TEST_F(DmaPersist, StoredValuesThatAreNotRestored) {
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("SMM\\EDGE", "4s", ""), 0);
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("SMM\\EDGE", "3i", "12x"), 0);
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("SMM\\EDGE", "17b", "0A0B0C0D"), 0);
    ASSERT_EQ(
        QXA_Client_PL_Registry_setStringValue("SMM\\EDGE", "state", std::string(200, 'B').c_str()),
        0);
    ASSERT_EQ(DMA_init(noSink, DmaVarNameTable, DmaEventNameTable), 0);
    DMA_SmDeclaration *sm = DMA_initSM("EDGE", 0);
    ASSERT_NE(sm, nullptr);
    ASSERT_EQ(DMA_Declare_stateVar(sm, N_INT, DMA_Declare_gotoSetVarInt(10), 0), 0);
    ASSERT_EQ(DMA_Declare_stateVar(sm, N_STR, DMA_Declare_gotoSetVarStr("kept"), 0), 0);
    ASSERT_EQ(DMA_Declare_stateVar(sm, N_BIN, DMA_Declare_gotoSetVarBin(2, kDeclaredBytes), 0), 0);
    std::string longState(200, 'B');
    for (const char *state : {"A", longState.c_str()}) {
        ASSERT_EQ(DMA_Declare_addTransition(
                      sm, DMA_Declare_transState(state), DMA_Declare_transEvent(EV_PROBE),
                      DMA_Declare_transAction(
                          DMA_ACTION(recordRestored), "probe", DMA_Declare_gotoSetVarSm(N_STR),
                          // -1 marks the long-named state
                          state[0] == 'A' ? DMA_Declare_gotoSetVarSm(N_INT)
                                          : DMA_Declare_gotoSetVarInt(-1),
                          DMA_Declare_gotoSetVarSm(N_BIN), DMA_Declare_gotoSetVarNone()),
                      DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
                  0);
    }
    ASSERT_EQ(DMA_addSM(sm, "A"), 0);
    DMA_freeSmDeclaration(sm);
    g_restored.clear();
    ASSERT_EQ(post(EV_PROBE), 0);
    DMA_stop();
    EXPECT_EQ(runQueue(), 0);
    DMA_term();
    QXA_Client_PL_Registry_term();
    // One call only: the machine is in A; the string, the integer and the bytes are as declared
    // (the byte string's count is its first word).
    EXPECT_EQ(g_restored, (std::vector<std::string>{"kept 10 2"}));
}

}  // namespace
