// The firmware-update machine as declared, run by the real framework with recording fake actions.
//
// One table holds the whole machine: each row puts the machine into a state with given variables,
// hands it one event (or enters a state that runs at once) with the fake actions' results, and
// names what must follow: the state once the immediate chain has ended, the variables, the actions
// called with their parameters, the events posted and the user-interface events with their values.
// Variables not named keep their values, except that a return to FUMO_idle resets every saved
// one. Every transition of the machine is taken by some row (checked from the framework's log).
//
// How a row runs: a fresh framework per row; the machine is declared from the fakes, and test-only
// transitions are added on ids the machine never uses: one global "setup" transition per state
// (goes there and copies the variables from the event) and one "probe" transition per state
// (records the state and shows every variable to the sink). The queue holds setup, the row's
// event and the probe; events the machine posts queue up behind the probe, so the probe sees the
// machine exactly after the row's event and its immediate chain.
//
// Separate tests: the declaration's shape (states in order, transition counts, variable flags),
// the start-up function's log lines, and persistence across a restart (saved variables and the
// state come back, TempVar ones start at 0 and are never written, recovery on the start event).
#include "dm/dma/bl/fumo_sm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/dma/core/dma_sm.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "tests/dm/dma/bl/fumo_fake_actions.h"
#include "tests/dm/dma/core/dma_test_support.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/support/case_directory.h"
#include "tests/support/log_capture.h"

using namespace tavi::test::dm::codes;

namespace {

// Test-only ids (the client's tables name none of them).
constexpr int kSetupBase = 0x7E00;  // + state index
// The setup ids run from 0x7E00 to 0x7E13 for the twenty states, so this id and kProbeUi stay
// clear of them. Both still lie below kSetupBase + 0x100, the range that noteTakenTransitions
// leaves out of the coverage.
constexpr int kProbe = 0x7EFF;
// The user-interface event the probe transition sends with the variables. In the Sink it also
// marks the end of what the row itself showed, because runRow stops collecting there.
constexpr int kProbeUi = 0x7EFE;

// Short names of the machine's variables.
constexpr int DP = DMA_VAR_DP_SIZE;
constexpr int PROG = DMA_VAR_DL_PROGRESS;
constexpr int ERR = FWU_VAR_ERROR;
constexpr int RES = DMA_VAR_FUMO_UPDATE_RESULT;
// The machine's one string variable. It is missing from kIntVars and from the jump transitions, so
// the probe's view of it is checked apart from the integer map.
constexpr int DESC = FWU_VAR_UPDATE_DESCRIPTION;
constexpr int NIAS = FWU_VAR_IS_NIA_SESSION;
constexpr int EXP = FWU_VAR_RESUME_EXPIRE_AT_TIME;
constexpr int SCHED = FWU_VAR_SCHEDULED_DNLD_TIME;
constexpr int UAT = FWU_VAR_UPDATE_AT_TIME;
constexpr int DUR = FWU_VAR_UPDATE_DURATION_TIME;
constexpr int BEAR = FWU_VAR_DOWNLOAD_BEARER;
constexpr int RCNT = FWU_VAR_DOWNLOAD_RESUME_COUNT;
constexpr int RREA = FWU_VAR_DOWNLOAD_RESUME_REASON;
constexpr int IDEL = FWU_VAR_INSTAL_DELAY_REASON;
constexpr int ACC = FWU_VAR_ACCEPTABLE_BEARER;
constexpr int ONCONF = FWU_VAR_DOWNLOAD_ON_CONFIRM;
constexpr int TERM = FWU_VAR_DOWNLOADING_TERMINATED;
constexpr int NOTIFY = FWU_VAR_IS_ALLOW_TO_NOTIFY;
constexpr int UIMODE = FWU_VAR_UI_MODE_OVERRIDE;
constexpr int REBOOT = FWU_VAR_REBOOT_ON_UPDATED;

// The integer variables in declaration order, and which of them are TempVar.
const std::vector<int> &kIntVars = fumo_fake::intVars();
// These differ from the other variables in two ways the tests rely on: they keep their values on a
// return to FUMO_idle, and they do not appear in the registry. A variable declared TempVar in the
// machine must be added here as well, or both the expected reset and the storage check go wrong.
const std::set<int> kTempVars = {ONCONF, TERM, NOTIFY, UIMODE, REBOOT};

using fumo_fake::kStateCount;
using fumo_fake::kStates;

// The index doubles as the offset of the state's setup event: FUMO_netSessionInit has index 1, so
// event 0x7E01 jumps there. An unknown name gives -1, which runRow turns into a failure before
// posting anything.
int stateIndexOf(const std::string &name) {
    for (int i = 0; i < kStateCount; ++i) {
        if (name == kStates[i]) return i;
    }
    return -1;
}

// ---- What the fakes and the probe saw ----------------------------------------------------------

struct Call {
    std::string name;
    // The id the framework passed to the action. runRow compares it for the first call of a row
    // that posts an event, and the restart test uses it to show which event caused the recovery.
    int eventId = 0;
    std::vector<int64_t> ints;  // the integer parameters, in order
    // Kept apart from bytes so that a parameter without an address can be told from one with an
    // address and no content.
    bool hasBytes = false;      // a byte-string parameter with an address
    std::string bytes;
    bool restZero = true;  // every word past the declared ones was 0
};

// Holds both directions of one run: results goes in before the queue is drained, the rest comes
// out of it. It is replaced as a whole before each run, so that no call, state or log position
// carries over.
struct Recorder {
    std::map<std::string, int> results;
    std::vector<Call> calls;
    // Set by the probe and read by the hook. From then on the recording is closed, even though the
    // queue goes on with events the machine posted.
    bool probed = false;
    std::string state;
    // The number of log lines that existed when the probe ran. Lines with a smaller index belong
    // to the row, later ones to events handled after it.
    size_t logMark = 0;
};
// Global because the hook and the probe action are plain functions with no argument through which
// a test object could reach them. The machine runs on the test's own thread, inside drainAndStop,
// so no lock is needed.
Recorder g_rec;
// Points at the log of the current fixture. SetUp and TearDown set and clear it, and probeAction
// copes with null by taking 0 as the log position.
tavi::test::LogCapture *g_log = nullptr;

// Stands behind every fake action. It walks the letters of the action's shape along the twelve
// words: "i" and "e" take one word each, "B" takes two. For "iiiiiB" that is words 0 to 4 as
// integers, word 5 as the length and word 6 as the address, which leaves words 7 to 11 to be zero.
int recordingHook(const char *name, int eventId, const DMA_Word *words) {
    if (g_rec.probed) return 0;  // what the posted events do afterwards is another row's matter
    Call call;
    call.name = name;
    call.eventId = eventId;
    // A name the shape table lacks is treated as having no parameters, so all twelve words must
    // then be zero for restZero to hold.
    const char *shape = fumo_fake::shapeOf(name);
    size_t w = 0;
    for (const char *c = shape != nullptr ? shape : ""; *c != '\0'; ++c) {
        if (*c == 'B') {
            // Length and address are read in two statements because their order matters: the
            // length comes first, and two increments of w within one expression would not have a
            // dependable order.
            const DMA_Word length = words[w++];
            const DMA_Word address = words[w++];
            // An event can carry the push variable as something other than bytes, as the row that
            // sends FWU_VAR_NIA_MESSAGE as the integer 7 does. The address is then 0, and nothing
            // may be read through it.
            if (address != 0) {
                call.hasBytes = true;
                // The bytes are copied with their explicit length, since they carry no terminator,
                // and since the address is not relied on after the action has returned.
                call.bytes.assign(reinterpret_cast<const char *>(address),
                                  static_cast<size_t>(length));
            }
        } else {
            call.ints.push_back(static_cast<int64_t>(words[w++]));
        }
    }
    // Goes on from where the shape ended. For "ie" the words 2 to 11 are checked, so a parameter
    // declared by mistake in the machine shows up even if the action would not look at it.
    for (; w < DMA_MAX_ACTION_WORDS; ++w) call.restZero = call.restZero && words[w] == 0;
    g_rec.calls.push_back(call);
    // An action the row does not mention succeeds with 0. Rows therefore list the results that
    // steer the machine away from the plain path, and a 0 appears in them just for clarity.
    auto found = g_rec.results.find(name);
    return found != g_rec.results.end() ? found->second : 0;
}

// The action of the probe transitions. Its one used parameter is the address of the state's name,
// which addTestTransitions passes as a constant string, so the action learns where the machine is
// without asking the framework.
int probeAction(int /*eventId*/, DMA_Word stateName) {
    g_rec.probed = true;
    // Copied into a std::string, because runRow compares it after drainAndStop has ended the
    // framework that supplied the text.
    g_rec.state = reinterpret_cast<const char *>(stateName);
    // Taken before the probe's own user-interface event is sent and before later events are
    // handled, so the log is cut right after the row's chain.
    g_rec.logMark = g_log != nullptr ? g_log->lines().size() : 0;
    // Matches the 0 given to DMA_Declare_transGo in addTestTransitions, the branch that sends the
    // variables to the Sink.
    return 0;
}

// ---- Declaring and running ----------------------------------------------------------------------

// Adds the test-only setup and probe transitions for every state of the declaration.
void addTestTransitions(DMA_SmDeclaration *sm) {
    // Counts the named states for the check at the end. The probe needs one transition per state,
    // unlike a single global one, because each carries its own state name as a constant.
    int index = 0;
    for (DMA_StateDeclaration *s = sm->states; s != nullptr; s = s->next) {
        // The global transitions hang on an entry without a name. The machine cannot be in that
        // entry, so it gets no probe and is not counted.
        if (s->name == nullptr) continue;  // the global state
        ASSERT_EQ(
            DMA_Declare_addTransition(
                sm, DMA_Declare_transState(s->name), DMA_Declare_transEvent(kProbe),
                DMA_Declare_transAction(DMA_ACTION(probeAction), "probe",
                                        DMA_Declare_gotoSetVarStr(s->name),
                                        DMA_Declare_gotoSetVarNone()),
                DMA_Declare_transGo(
                    0,
                    DMA_Declare_gotoEvent(
                        kProbeUi,
                        DMA_intList(0, DP, PROG, ERR, RES, DESC, NIAS, EXP, SCHED, UAT, DUR, BEAR,
                                    RCNT, RREA, IDEL, ACC, ONCONF, TERM, NOTIFY, UIMODE, REBOOT, 0),
                        1),
                    DMA_Declare_goto_listEnd()),
                DMA_Declare_listEnd()),
            0);
        ++index;
    }
    // Ties the declaration to kStates, from which the jump transitions are made. A state added to
    // the machine but not to the list stops the test here, where otherwise no row could enter it.
    ASSERT_EQ(index, kStateCount);
    // The setup transitions are global, so the jump works from whatever state the machine starts
    // in. They carry every integer variable but not the string one, which is why a row cannot
    // preset DESC.
    ASSERT_EQ(fumo_fake::addJumpTransitions(sm, kSetupBase), 0);
}

// Starts a framework with the fake machine (stored values removed unless `keepStore`).
void startFramework(bool keepStore) {
    // Each start is a full one: framework, reset mode, declaration, test transitions, machine. The
    // names are resolved through the client's own tables, so events and variables appear in the
    // log as in the real client.
    ASSERT_EQ(DMA_init(&dma_test::Sink::receive, DmaVarNameTable, DmaEventNameTable), 0);
    // Rows pass false and so do not inherit what an earlier row stored. The restart test passes
    // true from its second run on, because there the values left by the previous run are the
    // point.
    DMA_setResetMode(keepStore ? 0 : 1);
    DMA_SmDeclaration *sm = DMA_harbor_fumo_declare(fumo_fake::table());
    ASSERT_NE(sm, nullptr);
    // Has to come between declaring and adding: the test transitions go into the declaration, and
    // the framework is given the machine from that declaration by DMA_addSM.
    addTestTransitions(sm);
    // Added directly: the start-up function would also print the whole declaration every time.
    ASSERT_EQ(DMA_addSM(sm, "FUMO_idle"), 0);
    // The declaration is released although the machine has yet to run. The framework works on
    // without it, so nothing after this line may use sm.
    DMA_freeSmDeclaration(sm);
}

// Handles everything queued on this thread, then ends the framework.
void drainAndStop() {
    // Called before the queue is run, so that runQueue comes back instead of waiting for more.
    // Events the machine posts while the queue is drained are still handled: in the third run of
    // the restart test the cancel event is the last one posted by the test, yet the report event
    // it causes is seen to take effect.
    DMA_stop();
    // The queue runs here, on the calling thread. Up to this call the posted events just wait, so
    // a test may still fill g_rec.results after posting.
    EXPECT_EQ(runQueue(), 0);
    DMA_term();
}

using Vars = std::map<int, int32_t>;

// Builds the event's values as a linked list and posts it. The integers come in order of variable
// id, since Vars is a sorted map, and the byte string, if there is one, comes last. An empty map
// without bytes leaves list null, which posts an event without values, as for the probe.
int postValues(int id, const Vars &values, const std::vector<unsigned char> *bytes = nullptr) {
    DMA_Value *list = nullptr;
    // Points at the link to be filled next, first the head and then the next field of the last
    // value. The first element thus needs no special case.
    DMA_Value **tail = &list;
    for (const auto &[var, value] : values) {
        *tail = DMA_allocVarInt(var, value);
        tail = &(*tail)->next;
    }
    // A null pointer means no push message at all, while an empty vector would still add the
    // variable with length 0. The tail is not moved on afterwards because nothing follows the
    // bytes.
    if (bytes != nullptr) {
        *tail = DMA_allocVarBin(FWU_VAR_NIA_MESSAGE, bytes->data(),
                                static_cast<int32_t>(bytes->size()));
    }
    return DMA_postEventValues(id, list, static_cast<DMA_Value *>(nullptr));
}

// The probe's view of the variables.
struct Snapshot {
    // Stays false when the probe's event never reached the Sink. Callers assert it first, since
    // the empty map alone would not say whether the probe ran.
    bool found = false;
    Vars ints;
    // Starts out as true, the value the tests reject, so a probe event that does not show the
    // description fails the check instead of passing by default.
    bool descHasText = true;
    int descKind = 0;
};

// Takes the first probe event in the recording and sorts its values: the description into its own
// fields, everything else into the integer map. That map can then be compared whole with the
// expected one, so a variable too many or too few is noticed.
Snapshot probeSnapshot(const std::vector<dma_test::Recorded> &ui) {
    Snapshot s;
    for (const dma_test::Recorded &r : ui) {
        if (r.id != kProbeUi) continue;
        s.found = true;
        for (const dma_test::Val &v : r.values) {
            // The description is a string variable without an integer to compare. What matters for
            // it is its kind and whether it has text.
            if (v.id == DESC) {
                s.descKind = v.kind;
                s.descHasText = v.hasText;
            } else {
                s.ints[v.id] = v.integer;
            }
        }
        break;
    }
    return s;
}

// Posted events and transitions taken, from the log lines before the probe.
std::vector<int> postsBeforeProbe(const std::vector<tavi::test::LogLine> &lines) {
    // The posts are taken from the log because the events themselves are handled after the probe,
    // when recording is over. Their order in the log is the order in which the machine posted
    // them.
    std::vector<int> posts;
    const std::string marker = "posting Event 0x";
    // Both limits are needed: logMark cuts the log at the probe, and the size guards against
    // reading past the lines that are there.
    for (size_t i = 0; i < g_rec.logMark && i < lines.size(); ++i) {
        const std::string &t = lines[i].text;
        size_t at = t.find(marker);
        // Both texts must be in the line. Events posted by the test itself come from outside the
        // machine, and a row's posts list accordingly does not contain the event that the row
        // sends.
        if (at == std::string::npos || t.find("(SM: FUMO,") == std::string::npos) continue;
        // The conversion starts after the "0x" of the marker and stops at the first character that
        // is no hexadecimal digit. A line with "posting Event 0x1F " gives 31, whatever text
        // follows the id.
        posts.push_back(static_cast<int>(std::stoul(t.substr(at + marker.size()), nullptr, 16)));
    }
    return posts;
}

// Collected over all rows and compared with the declaration at the end of WholeMachineTable. As a
// set it does not mind a transition taken by several rows.
std::set<std::pair<std::string, int>> g_taken;  // (state or "Global", transition number)

// Adds the transitions a row took to g_taken by reading the framework's log. This ties the
// coverage check to the wording of those lines: a changed log text would make transitions look
// untaken.
void noteTakenTransitions(const std::vector<tavi::test::LogLine> &lines) {
    for (size_t i = 0; i < g_rec.logMark && i < lines.size(); ++i) {
        const std::string &t = lines[i].text;
        if (t.find("(SM: FUMO, state: ") == std::string::npos) continue;
        // rfind with position 0 tests for a prefix. A line that merely mentions a transition
        // further on is thus not counted.
        bool global = t.rfind("Global transition ", 0) == 0;
        bool local = t.rfind("Transition ", 0) == 0;
        if (!global && !local) continue;
        // 18 and 11 are the lengths of "Global transition " and "Transition ", so the conversion
        // begins at the number and ends at the first character that is no digit.
        int number = std::stoi(t.substr(global ? 18 : 11));
        // The search finds the bracket before the event id, and the conversion starts one
        // character later. Base 16 accepts the leading "0x". A line without an id yields 0, which
        // passes the filter below.
        size_t ev = t.find("(0x");
        int eventId = ev != std::string::npos
                          ? static_cast<int>(std::stoul(t.substr(ev + 1), nullptr, 16))
                          : 0;
        // Leaves out the transitions the test added itself. The range check spans 0x7E00 to
        // 0x7EFF, so all setup events fall into it whatever the number of states, up to 256.
        if (eventId == kProbe || (eventId >= kSetupBase && eventId < kSetupBase + 0x100)) continue;
        // Cuts the state's name out of the text: 7 is the length of "state: ", and the name ends
        // at the closing bracket.
        std::string state = t.substr(t.find("state: ") + 7);
        state = state.substr(0, state.find(')'));
        // A global transition is filed under "Global" whatever state the machine was in, since the
        // declaration numbers it once and not per state. The coverage check uses the same word for
        // the state without a name.
        g_taken.insert({global ? "Global" : state, number});
    }
}

// ---- The table
// ------------------------------------------------------------------------------------

struct ExpectedCall {
    const char *name = nullptr;
    // Compared as a whole with the integers the hook gathered, so an action with parameters needs
    // all of them listed, in the order of its shape. Byte strings are not part of it.
    std::vector<int64_t> ints = {};
    const char *bytes = nullptr;  // expected byte-string content; null: no address passed
};

struct ExpectedUi {
    // An empty values map is a demand too: the event must then carry no variable.
    int id = 0;
    Vars values = {};  // exactly these variables, with these values
};

// One row in the form the checks use. Fields left out keep a meaning that is checked: no calls,
// posts or ui means that none may occur, and an empty changed means that no variable may differ,
// apart from the reset on the way to FUMO_idle.
struct Row {
    const char *label = nullptr;
    const char *from = nullptr;
    Vars vars = {};             // variables the machine holds before the event
    int event = 0;              // 0: the row enters `from`, a state that runs at once
    Vars values = {};           // integer values the event carries
    // Handed over as a C string, so its length is taken with strlen and the message cannot contain
    // a zero byte. Null leaves the variable out of the event.
    const char *nia = nullptr;  // byte-string push message the event carries
    // Maps an action's name to the result its fake returns. A name fits every call of that action
    // within the row, so one action cannot give two different results in a row.
    std::map<std::string, int> results = {};
    const char *to = nullptr;
    Vars changed = {};  // updates made by the chain (before a reset on the return to FUMO_idle)
    // Number and order both count. For an accepted download whose checks fail this is
    // fwu_initResumeExpireTimer, fwu_startDownload, fwu_setResumeDl, the whole chain from one
    // event.
    std::vector<ExpectedCall> calls = {};
    std::vector<int> posts = {};
    std::vector<ExpectedUi> ui = {};
};

// The rows as the compiler keeps them: constant arrays of plain records, one per row, turned into
// the rows above when the test runs. A list holds a fixed number of entries; a row that names more
// than its list holds does not compile.
template <typename T, size_t N>
struct List {
    T items[N] = {};
    // The number of entries in use. The remaining array elements hold default values and are left
    // out by end().
    size_t count = 0;
    constexpr List() = default;
    constexpr List(std::initializer_list<T> list) {
        // Reached during constant evaluation, a throw is no constant expression, so the constexpr
        // table fails to compile. This is what turns an overlong list into a compile error instead
        // of a write past the array.
        if (list.size() > N) throw "a row names more entries than its list holds";
        for (const T &item : list) items[count++] = item;
    }
    // begin and end let a List be used in range loops and as a source for std::vector, limited to
    // the entries in use.
    constexpr const T *begin() const { return items; }
    constexpr const T *end() const { return items + count; }
};

// Stands in for the pairs of Vars. The members have defaults because the arrays in List create all
// their elements, including those that no row fills.
struct VarValue {
    int id = 0;
    int32_t value = 0;
};
using VarList = List<VarValue, 8>;

// One entry of a row's results, kept as plain data until machineTable puts it into the map that
// the hook searches.
struct ResultRecord {
    const char *name = nullptr;
    int value = 0;
};

struct CallRecord {
    const char *name = nullptr;
    // Six entries are enough for the actions as declared: the longest shapes have five integers,
    // and a byte string is given in the field below.
    List<int64_t, 6> ints = {};
    const char *bytes = nullptr;
};

struct UiRecord {
    int id = 0;
    VarList values = {};
};

// The compile-time twin of Row. The rows name their fields, and C++ wants such designators in the
// order of declaration, so the members here fix the order in which a row is written. A field added
// to one of the two structs has to be added to the other and carried over in machineTable.
struct RowRecord {
    const char *label = nullptr;
    const char *from = nullptr;
    VarList vars = {};
    int event = 0;
    VarList values = {};
    const char *nia = nullptr;
    List<ResultRecord, 4> results = {};
    const char *to = nullptr;
    VarList changed = {};
    List<CallRecord, 6> calls = {};
    List<int, 4> posts = {};
    List<UiRecord, 4> ui = {};
};

// As a map built from the same braced list: the first of two entries for one key counts.
Vars toVars(const VarList &list) {
    Vars vars;
    // insert leaves an existing key alone, whereas assignment through the index operator would
    // keep the last entry. For {ERR, 1} followed by {ERR, 2} the result is 1.
    for (const VarValue &v : list) vars.insert({v.id, v.value});
    return vars;
}

// `base` with the values of `more` put in (the first of two entries in `more` for one key counts).
constexpr VarList with(VarList base, std::initializer_list<VarValue> more) {
    // The base is a copy, so shared lists such as kDl stay as they are. For kDl with {ONCONF, 1},
    // {ERR, 9} and {EXP, 0}, the four entries of kDl stay in place, EXP turns from 777 to 0 and
    // the other two are appended, which makes six.
    for (const VarValue *m = more.begin(); m != more.end(); ++m) {
        bool earlier = false;
        // Looks back through the entries before this one. A repeated id is skipped, so that the
        // first value wins here just as it does in toVars.
        for (const VarValue *e = more.begin(); e != m; ++e) earlier = earlier || e->id == m->id;
        if (earlier) continue;
        bool replaced = false;
        // Replacing in place keeps each id once in the list. If the new value were appended
        // instead, toVars would take the older entry and the override would be lost.
        for (size_t i = 0; i < base.count && !replaced; ++i) {
            if (base.items[i].id == m->id) {
                base.items[i].value = m->value;
                replaced = true;
            }
        }
        if (!replaced) {
            // 8 is the capacity of VarList and has to change with it. The test comes before the
            // append, so a full list can still have values replaced, and it refuses just a further
            // variable.
            if (base.count == 8) throw "a row names more variables than its list holds";
            base.items[base.count++] = *m;
        }
    }
    return base;
}

// Values the download and update rows start from.
constexpr VarList kDl = {{DP, 5000}, {ACC, 2}, {EXP, 777}, {BEAR, 2}};

// Values several rows share.
constexpr VarList kReport5 = {{RES, 200}, {BEAR, 2}, {RCNT, 1}, {RREA, 0x28}, {IDEL, 3}};
// The values of kReport5 in the order in which the report actions take them: result, download
// bearer, resume count, resume reason, install delay reason. The two constants must be changed
// together.
constexpr List<int64_t, 6> kReport5Args = {200, 2, 1, 0x28, 3};
// What the automatic resume actions receive when the machine holds kResumeVars: DP, ERR, SCHED,
// TERM and EXP. The 0 is TERM, which those variables do not set; the power-on row sets it to 1 and
// therefore spells out its own list.
constexpr List<int64_t, 6> kResumeArgs = {5000, 0x80000, 900, 0, 777};
// An interrupted download: the values of kDl plus an error and a scheduled time. The resume rows
// start from it, and its 900 comes back as the second argument of fwu_setResumeDl.
constexpr VarList kResumeVars = with(kDl, {{ERR, 0x80000}, {SCHED, 900}});

// To read a row, follow the results into the variables. In the row that runs through to the
// running download, EXP starts at 0, fwu_initResumeExpireTimer returns 259200, and EXP becomes
// 259200; fwu_startDownload then gets DP and ONCONF as {5000, 1} and its 0 clears ERR from 9. The
// intermediate states do not appear in the row, just the last one. A new transition in the machine
// needs a row here, or the coverage check at the end of the test reports it.
constexpr RowRecord kMachineRows[] = {
    // ---- FUMO_idle ----
    {.label = "push refused: stays without reset or screen",
     .from = "FUMO_idle",
     .vars = {{ERR, 5}, {DP, 9}},
     .event = FWU_MSG_NIA,
     .nia = "\x01\x02\x03",
     .results = {{"fwu_onNia", -1}},
     .to = "FUMO_idle",
     .calls = {{"fwu_onNia", {}, "\x01\x02\x03"}}},
    {.label = "push accepted",
     .from = "FUMO_idle",
     .event = FWU_MSG_NIA,
     .nia = "\x09",
     .results = {{"fwu_onNia", 0}},
     .to = "FUMO_netSessionInit",
     .changed = {{NIAS, 1}},
     .calls = {{"fwu_onNia", {}, "\x09"}}},
    {.label = "push failing a check",
     .from = "FUMO_idle",
     .event = FWU_MSG_NIA,
     .nia = "\x09",
     .results = {{"fwu_onNia", 0x4000}},
     .to = "FUMO_idle",
     .changed = {{ERR, 0x4000}},
     .calls = {{"fwu_onNia", {}, "\x09"}},
     .ui = {{FWU_MSG_SHOW_CHECK_FWU, {{ERR, 0x4000}}}}},
    {.label = "push without message bytes: no address",
     .from = "FUMO_idle",
     .event = FWU_MSG_NIA,
     .values = {{FWU_VAR_NIA_MESSAGE, 7}},
     .results = {{"fwu_onNia", -1}},
     .to = "FUMO_idle",
     .calls = {{"fwu_onNia", {}}}},
    {.label = "user check started",
     .from = "FUMO_idle",
     .vars = {{NIAS, 1}},
     .event = DMA_MSG_USER_RESPONSE_CHECK_NEW,
     .to = "FUMO_netSessionInit",
     .changed = {{NIAS, 0}},
     .calls = {{"DMA_tallgrass_FUMO_userCheck", {}}},
     .ui = {{DMA_MSG_USER_RESPONSE_CHECK_NEW, {}}}},
    {.label = "user check without free space",
     .from = "FUMO_idle",
     .event = DMA_MSG_USER_RESPONSE_CHECK_NEW,
     .results = {{"DMA_tallgrass_FUMO_userCheck", 0x4000}},
     .to = "FUMO_idle",
     .changed = {{ERR, 0x4000}},
     .calls = {{"DMA_tallgrass_FUMO_userCheck", {}}},
     .ui = {{FWU_MSG_CI_CHECK_ERROR, {{ERR, 0x4000}}}}},
    {.label = "install accept in idle is ignored",
     .from = "FUMO_idle",
     .event = DMA_MSG_UPD_ACCEPT,
     .to = "FUMO_idle"},

    // ---- FUMO_netSessionInit ----
    {.label = "download offered",
     .from = "FUMO_netSessionInit",
     .event = DMA_MSG_DNLD_DETAILS,
     .values = {{DP, 5000}, {ACC, 2}},
     .to = "FUMO_confirmDownload",
     .changed = {{DP, 5000}, {ACC, 2}, {ONCONF, 1}},
     .calls = {{"fwu_onConfirmDownload", {5000}}},
     .ui = {{DMA_MSG_DNLD_CONFIRM, {{DP, 5000}, {ACC, 2}}}}},
    {.label = "offered package of size 0",
     .from = "FUMO_netSessionInit",
     .event = DMA_MSG_DNLD_DETAILS,
     .values = {{DP, 0}, {ACC, 2}},
     .results = {{"fwu_onConfirmDownload", 1}},
     .to = "FUMO_report",
     .changed = {{RES, 410}},
     .calls = {{"fwu_onConfirmDownload", {0}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_NOT_NEEDED, {}}}},
    {.label = "offered package too large",
     .from = "FUMO_netSessionInit",
     .event = DMA_MSG_DNLD_DETAILS,
     .values = {{DP, 0x40000001}},
     .results = {{"fwu_onConfirmDownload", 2}},
     .to = "FUMO_report",
     .changed = {{RES, 410}},
     .calls = {{"fwu_onConfirmDownload", {0x40000001}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_PACKAGE_TOO_LARGE, {}}}},
    {.label = "offer with an unexpected result: nothing",
     .from = "FUMO_netSessionInit",
     .event = DMA_MSG_DNLD_DETAILS,
     .values = {{DP, 5}},
     .results = {{"fwu_onConfirmDownload", 3}},
     .to = "FUMO_netSessionInit",
     .calls = {{"fwu_onConfirmDownload", {5}}}},
    {.label = "no package",
     .from = "FUMO_netSessionInit",
     .vars = {{ERR, 7}, {UIMODE, 2}},
     .event = DMA_MSG_DNLD_NO_PACKAGE,
     .to = "FUMO_idle",
     .calls = {{"fwu_reset_fwu_status", {}}},
     .ui = {{FWU_MSG_NOT_NEEDED, {}}}},
    {.label = "push session: DM error is silent",
     .from = "FUMO_netSessionInit",
     .vars = {{NIAS, 1}},
     .event = DMA_MSG_DM_ERROR,
     .to = "FUMO_idle",
     .calls = {{"fwu_reset_fwu_status_on_nia", {}}}},
    {.label = "push session: DM cancel is silent",
     .from = "FUMO_netSessionInit",
     .vars = {{NIAS, 1}},
     .event = DMA_MSG_DM_CANCELED,
     .to = "FUMO_idle",
     .calls = {{"fwu_reset_fwu_status_on_nia", {}}}},
    {.label = "push session: server failure is silent",
     .from = "FUMO_netSessionInit",
     .vars = {{NIAS, 1}},
     .event = FWU_MSG_CHECK_FOTA_ERROR,
     .to = "FUMO_idle",
     .calls = {{"fwu_reset_fwu_status_on_nia", {}}}},
    {.label = "user session cancelled",
     .from = "FUMO_netSessionInit",
     .event = DMA_MSG_DM_CANCELED,
     .to = "FUMO_idle",
     .changed = {{ERR, 0x80000}},
     .calls = {{"fwu_reset_fwu_status", {}}},
     .ui = {{FWU_MSG_CI_CHECK_ERROR, {{ERR, 0x80000}}}}},
    {.label = "user session DM error",
     .from = "FUMO_netSessionInit",
     .event = DMA_MSG_DM_ERROR,
     .to = "FUMO_idle",
     .changed = {{ERR, 0x2000}},
     .calls = {{"fwu_reset_fwu_status", {}}},
     .ui = {{FWU_MSG_CI_CHECK_ERROR, {{ERR, 0x2000}}}}},
    {.label = "user session server failure",
     .from = "FUMO_netSessionInit",
     .event = FWU_MSG_CHECK_FOTA_ERROR,
     .to = "FUMO_idle",
     .changed = {{ERR, 0x1000}},
     .calls = {{"fwu_reset_fwu_status", {}}},
     .ui = {{FWU_MSG_CI_CHECK_ERROR, {{ERR, 0x1000}}}}},
    {.label = "user session download cancelled",
     .from = "FUMO_netSessionInit",
     .event = FWU_MSG_DOWNLOAD_CANCELED,
     .to = "FUMO_report",
     .changed = {{RES, 410}, {ERR, 0x80000}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_CI_CHECK_ERROR, {{ERR, 0x80000}}}}},
    {.label = "user session download error",
     .from = "FUMO_netSessionInit",
     .event = DMA_MSG_DL_ERROR,
     .to = "FUMO_report",
     .changed = {{RES, 410}, {ERR, 0x2000}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_CI_CHECK_ERROR, {{ERR, 0x2000}}}}},
    {.label = "push session download error",
     .from = "FUMO_netSessionInit",
     .vars = {{NIAS, 1}},
     .event = DMA_MSG_DL_ERROR,
     .to = "FUMO_report",
     .changed = {{RES, 410}},
     .calls = {{"fwu_reset_fwu_status_on_nia", {}}},
     .posts = {FWU_MSG_SEND_REPORT}},
    {.label = "push session download cancelled",
     .from = "FUMO_netSessionInit",
     .vars = {{NIAS, 1}},
     .event = FWU_MSG_DOWNLOAD_CANCELED,
     .to = "FUMO_report",
     .changed = {{RES, 410}},
     .calls = {{"fwu_reset_fwu_status_on_nia", {}}},
     .posts = {FWU_MSG_SEND_REPORT}},
    {.label = "session screen reopened by a check",
     .from = "FUMO_netSessionInit",
     .event = DMA_MSG_USER_RESPONSE_CHECK_NEW,
     .to = "FUMO_netSessionInit",
     .changed = {{UIMODE, 2}},
     .ui = {{DMA_MSG_USER_RESPONSE_CHECK_NEW, {{UIMODE, 2}}}}},
    {.label = "session screen reopened by the user",
     .from = "FUMO_netSessionInit",
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .to = "FUMO_netSessionInit",
     .changed = {{UIMODE, 2}},
     .ui = {{DMA_MSG_USER_RESPONSE_CHECK_NEW, {{UIMODE, 2}}}}},
    {.label = "restart during the session",
     .from = "FUMO_netSessionInit",
     .vars = {{NIAS, 1}, {ERR, 3}},
     .event = DMA_MSG_INT_SMM_STARTED,
     .to = "FUMO_idle",
     .calls = {{"fwu_reset_fwu_status", {}}}},

    // ---- FUMO_confirmDownload ----
    {.label = "download deferred",
     .from = "FUMO_confirmDownload",
     .vars = kDl,
     .event = FWU_MSG_SCHEDULED_DNLD_SET,
     .values = {{SCHED, 86400}},
     .to = "FUMO_downloadDeferred",
     .changed = {{SCHED, 86400}},
     .calls = {{"fwu_deferDownload", {86400}}}},
    {.label = "back from the defer screen",
     .from = "FUMO_confirmDownload",
     .vars = kDl,
     .event = FWU_MSG_SCHEDULED_DNLD_BACK,
     .to = "FUMO_confirmDownload",
     .ui = {{DMA_MSG_DNLD_CONFIRM, {{DP, 5000}, {ACC, 2}}}}},
    {.label = "download accepted: through to the running download",
     .from = "FUMO_confirmDownload",
     .vars = with(kDl, {{ONCONF, 1}, {ERR, 9}, {EXP, 0}}),
     .event = DMA_MSG_DNLD_ACCEPT,
     .results = {{"fwu_initResumeExpireTimer", 259200}},
     .to = "FUMO_downloadProgress",
     .changed = {{EXP, 259200}, {ERR, 0}},
     .calls = {{"fwu_initResumeExpireTimer", {}},
               {"fwu_startDownload", {5000, 1}},
               {"fwu_onStartDonwload", {}}},
     .ui = {{DMA_MSG_DNLD_INIT_PROGRESS, {}}}},
    {.label = "download accepted, checks fail: resume triggers armed",
     .from = "FUMO_confirmDownload",
     .vars = with(kDl, {{ONCONF, 1}}),
     .event = DMA_MSG_DNLD_ACCEPT,
     .results = {{"fwu_initResumeExpireTimer", 300},
                 {"fwu_startDownload", 0x4000},
                 {"fwu_setResumeDl", 1200}},
     .to = "FUMO_resumeDL",
     .changed = {{EXP, 300}, {ERR, 0x4000}, {SCHED, 1200}},
     .calls = {{"fwu_initResumeExpireTimer", {}},
               {"fwu_startDownload", {5000, 1}},
               {"fwu_setResumeDl", {0x4000, 0, 300}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x4000}, {SCHED, 1200}, {ACC, 2}}}}},
    {.label = "download cancelled at the confirmation",
     .from = "FUMO_confirmDownload",
     .vars = kDl,
     .event = DMA_MSG_DNLD_CANCEL,
     .to = "FUMO_report",
     .changed = {{RES, 450}},
     .calls = {{"fwu_cancelDownloadConfirmSession", {}}},
     .posts = {FWU_MSG_SEND_REPORT}},
    {.label = "download cancel failing: stays",
     .from = "FUMO_confirmDownload",
     .vars = kDl,
     .event = DMA_MSG_DNLD_CANCEL,
     .results = {{"fwu_cancelDownloadConfirmSession", -1}},
     .to = "FUMO_confirmDownload",
     .calls = {{"fwu_cancelDownloadConfirmSession", {}}}},
    {.label = "defer time proposed",
     .from = "FUMO_confirmDownload",
     .vars = kDl,
     .event = DMA_MSG_USER_DEFER_CHOICE,
     .results = {{"fwu_getDownloadAlarmTime", 4321}},
     .to = "FUMO_confirmDownload",
     .changed = {{SCHED, 4321}},
     .calls = {{"fwu_getDownloadAlarmTime", {0}}},
     .ui = {{DMA_MSG_USER_DEFER_CHOICE, {{SCHED, 4321}}}}},
    {.label = "confirmation reopened by a check",
     .from = "FUMO_confirmDownload",
     .vars = kDl,
     .event = DMA_MSG_USER_RESPONSE_CHECK_NEW,
     .to = "FUMO_confirmDownload",
     .changed = {{UIMODE, 2}},
     .ui = {{DMA_MSG_DNLD_CONFIRM, {{DP, 5000}, {ACC, 2}, {UIMODE, 2}}}}},
    {.label = "confirmation reopened by the user (before the global one)",
     .from = "FUMO_confirmDownload",
     .vars = kDl,
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .to = "FUMO_confirmDownload",
     .changed = {{UIMODE, 2}},
     .ui = {{DMA_MSG_DNLD_CONFIRM, {{DP, 5000}, {ACC, 2}, {UIMODE, 2}}}}},
    {.label = "confirmation shown again at power-on",
     .from = "FUMO_confirmDownload",
     .vars = kDl,
     .event = DMA_MSG_STS_POWERED,
     .to = "FUMO_confirmDownload",
     .ui = {{DMA_MSG_DNLD_CONFIRM, {{DP, 5000}, {ACC, 2}}}}},

    // ---- FUMO_confirmDownloadProceed (runs at once) ----
    {.label = "confirmed download started",
     .from = "FUMO_confirmDownloadProceed",
     .vars = with(kDl, {{ERR, 3}}),
     .event = 0,
     .to = "FUMO_downloadProgress",
     .changed = {{ERR, 0}},
     .calls = {{"fwu_startDownload", {5000, 0}}, {"fwu_onStartDonwload", {}}},
     .ui = {{DMA_MSG_DNLD_INIT_PROGRESS, {}}}},
    {.label = "confirmed download refused, resume window over",
     .from = "FUMO_confirmDownloadProceed",
     .vars = kDl,
     .event = 0,
     .results = {{"fwu_startDownload", 1}, {"fwu_setResumeDl", -1}},
     .to = "FUMO_report",
     .changed = {{ERR, 1}, {RES, 451}},
     .calls = {{"fwu_startDownload", {5000, 0}}, {"fwu_setResumeDl", {1, 0, 777}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_CLOSE_UI, {}}}},

    // ---- FUMO_startDownload (runs at once) ----
    {.label = "wake lock taken",
     .from = "FUMO_startDownload",
     .vars = kDl,
     .event = 0,
     .to = "FUMO_downloadProgress",
     .calls = {{"fwu_onStartDonwload", {}}}},

    // ---- FUMO_downloadProgress ----
    {.label = "new percentage shown",
     .from = "FUMO_downloadProgress",
     .vars = with(kDl, {{PROG, 30}}),
     .event = DMA_MSG_DNLD_PROGRESS,
     .values = {{PROG, 40}},
     .results = {{"DMA_tallgrass_FUMO_downloadProgress", 1}},
     .to = "FUMO_downloadProgress",
     .changed = {{PROG, 40}},
     .calls = {{"DMA_tallgrass_FUMO_downloadProgress", {30, 40}}},
     .ui = {{DMA_MSG_DNLD_PROGRESS, {{PROG, 40}}}}},
    {.label = "same percentage: nothing shown",
     .from = "FUMO_downloadProgress",
     .vars = with(kDl, {{PROG, 40}}),
     .event = DMA_MSG_DNLD_PROGRESS,
     .values = {{PROG, 40}},
     .results = {{"DMA_tallgrass_FUMO_downloadProgress", 0}},
     .to = "FUMO_downloadProgress",
     .calls = {{"DMA_tallgrass_FUMO_downloadProgress", {40, 40}}}},
    {.label = "download error 0x6306 ends with 500",
     .from = "FUMO_downloadProgress",
     .vars = kDl,
     .event = DMA_MSG_DL_ERROR,
     .values = {{DMA_VAR_ERROR, kQxaHttpNotFound}},
     .results = {{"fwu_downloadAborted", kQxaHttpNotFound}},
     .to = "FUMO_report",
     .changed = {{RES, 500}},
     .calls = {{"fwu_downloadAborted", {5000, kQxaHttpNotFound}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_RETRY_FUMO, {}}}},
    {.label = "download error 0x6407 ends with 500",
     .from = "FUMO_downloadProgress",
     .vars = kDl,
     .event = DMA_MSG_DL_ERROR,
     .values = {{DMA_VAR_ERROR, kQxaBadDescriptor}},
     .results = {{"fwu_downloadAborted", kQxaBadDescriptor}},
     .to = "FUMO_report",
     .changed = {{RES, 500}},
     .calls = {{"fwu_downloadAborted", {5000, kQxaBadDescriptor}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_RETRY_FUMO, {}}}},
    {.label = "other download error: resume triggers armed",
     .from = "FUMO_downloadProgress",
     .vars = kDl,
     .event = DMA_MSG_DL_ERROR,
     .values = {{DMA_VAR_ERROR, kQxaStorageWrite}},
     .results = {{"fwu_downloadAborted", 0x80000}, {"fwu_setResumeDl", 28800}},
     .to = "FUMO_resumeDL",
     .changed = {{ERR, 0x80000}, {SCHED, 28800}},
     .calls = {{"fwu_downloadAborted", {5000, kQxaStorageWrite}},
               {"fwu_setResumeDl", {0x80000, 0, 777}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x80000}, {SCHED, 28800}, {ACC, 2}}}}},
    {.label = "download cancelled by the session: bit ORed in",
     .from = "FUMO_downloadProgress",
     .vars = with(kDl, {{ERR, 0x80000}}),
     .event = FWU_MSG_DOWNLOAD_CANCELED,
     .results = {{"fwu_setResumeDl", 500}},
     .to = "FUMO_resumeDL",
     .changed = {{ERR, 0x10080000}, {SCHED, 500}},
     .calls = {{"fwu_setResumeDl", {0x10080000, 0, 777}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x10080000}, {SCHED, 500}, {ACC, 2}}}}},
    {.label = "user cancel only cancels the session",
     .from = "FUMO_downloadProgress",
     .vars = kDl,
     .event = DMA_MSG_DNLD_CANCEL,
     .to = "FUMO_downloadProgress",
     .calls = {{"DMA_tallgrass_FUMO_cancelSession", {}}}},
    {.label = "download complete: install confirmation",
     .from = "FUMO_downloadProgress",
     .vars = kDl,
     .event = DMA_MSG_UPD_CONFIRM_UPDATE,
     .results = {{"fwu_getUpdateDruationTime", 180}},
     .to = "FUMO_confirmUpdate",
     .changed = {{DUR, 180}},
     .calls = {{"fwu_downloadCompleted", {}}, {"fwu_getUpdateDruationTime", {}}},
     .ui = {{DMA_MSG_UPD_CONFIRM_UPDATE, {{DP, 5000}, {DUR, 180}}}}},
    {.label = "progress screen reopened by a check",
     .from = "FUMO_downloadProgress",
     .vars = with(kDl, {{PROG, 55}}),
     .event = DMA_MSG_USER_RESPONSE_CHECK_NEW,
     .to = "FUMO_downloadProgress",
     .changed = {{UIMODE, 2}},
     .ui = {{DMA_MSG_DNLD_PROGRESS, {{PROG, 55}, {UIMODE, 2}}}}},
    {.label = "progress screen reopened by the user",
     .from = "FUMO_downloadProgress",
     .vars = with(kDl, {{PROG, 55}}),
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .to = "FUMO_downloadProgress",
     .changed = {{UIMODE, 2}},
     .ui = {{DMA_MSG_DNLD_PROGRESS, {{PROG, 55}, {UIMODE, 2}}}}},
    {.label = "restart during the download",
     .from = "FUMO_downloadProgress",
     .vars = with(kDl, {{ERR, 0}}),
     .event = DMA_MSG_INT_SMM_STARTED,
     .results = {{"fwu_setResumeDl", 1000}},
     .to = "FUMO_resumeDL",
     .changed = {{TERM, 1}, {SCHED, 1000}},
     .calls = {{"fwu_setResumeDl", {0, 0, 777}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0}, {SCHED, 1000}, {ACC, 2}}}}},

    // ---- FUMO_downloadDeferred ----
    {.label = "deferred screen reopened by a check",
     .from = "FUMO_downloadDeferred",
     .vars = with(kDl, {{SCHED, 86400}}),
     .event = DMA_MSG_USER_RESPONSE_CHECK_NEW,
     .to = "FUMO_downloadDeferred",
     .changed = {{UIMODE, 2}},
     .ui = {{FWU_MSG_SCHEDULED_DNLD_CONFIRM, {{SCHED, 86400}, {UIMODE, 2}}}}},
    {.label = "deferred screen reopened by the user",
     .from = "FUMO_downloadDeferred",
     .vars = with(kDl, {{SCHED, 86400}}),
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .to = "FUMO_downloadDeferred",
     .changed = {{UIMODE, 2}},
     .ui = {{FWU_MSG_SCHEDULED_DNLD_CONFIRM, {{SCHED, 86400}, {UIMODE, 2}}}}},
    {.label = "power-on while deferred: alarm re-armed",
     .from = "FUMO_downloadDeferred",
     .vars = with(kDl, {{SCHED, 86400}}),
     .event = DMA_MSG_STS_POWERED,
     .results = {{"fwu_poweredOnDownloadDefered", 172800}},
     .to = "FUMO_downloadDeferred",
     .changed = {{SCHED, 172800}},
     .calls = {{"fwu_poweredOnDownloadDefered", {86400}}},
     .ui = {{FWU_MSG_SCHEDULED_DNLD_CONFIRM, {{SCHED, 172800}}}}},
    {.label = "deferred download cancelled",
     .from = "FUMO_downloadDeferred",
     .vars = kDl,
     .event = FWU_MSG_SCHEDULED_DNLD_CONFIRM_CANCEL,
     .to = "FUMO_report",
     .changed = {{RES, 450}},
     .calls = {{"fwu_cancelDeferedSession", {}}},
     .posts = {FWU_MSG_SEND_REPORT}},
    {.label = "deferred download due: started",
     .from = "FUMO_downloadDeferred",
     .vars = with(kDl, {{SCHED, 86400}}),
     .event = FWU_MSG_DOWNLOAD_AT_TIME_COME,
     .results = {{"fwu_initResumeExpireTimer", 99}},
     .to = "FUMO_downloadProgress",
     .changed = {{EXP, 99}, {SCHED, 0}},
     .calls = {{"fwu_initResumeExpireTimer", {}},
               {"fwu_resumeDeferedDownload", {5000}},
               {"fwu_onStartDonwload", {}}},
     .ui = {{DMA_MSG_DNLD_INIT_PROGRESS, {}}}},

    // ---- FUMO_downloadDeferredProceed (runs at once) ----
    {.label = "deferred download outside its window",
     .from = "FUMO_downloadDeferredProceed",
     .vars = with(kDl, {{SCHED, 86400}}),
     .event = 0,
     .results = {{"fwu_resumeDeferedDownload", 0x20000000}, {"fwu_setResumeDl", 3000}},
     .to = "FUMO_resumeDL",
     .changed = {{SCHED, 3000}, {ERR, 0x20000000}},
     .calls = {{"fwu_resumeDeferedDownload", {5000}}, {"fwu_setResumeDl", {0x20000000, 0, 777}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x20000000}, {SCHED, 3000}, {ACC, 2}}}}},

    // ---- FUMO_setResumeDl (runs at once) ----
    {.label = "resume window expired",
     .from = "FUMO_setResumeDl",
     .vars = kResumeVars,
     .event = 0,
     .results = {{"fwu_setResumeDl", -1}},
     .to = "FUMO_report",
     .changed = {{RES, 451}},
     .calls = {{"fwu_setResumeDl", {0x80000, 900, 777}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_CLOSE_UI, {}}}},

    // ---- FUMO_resumeDL ----
    {.label = "resume screen reopened by a check",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = DMA_MSG_USER_RESPONSE_CHECK_NEW,
     .to = "FUMO_resumeDL",
     .changed = {{UIMODE, 2}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x80000}, {SCHED, 900}, {ACC, 2}, {UIMODE, 2}}}}},
    {.label = "resume screen reopened by the user",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .to = "FUMO_resumeDL",
     .changed = {{UIMODE, 2}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x80000}, {SCHED, 900}, {ACC, 2}, {UIMODE, 2}}}}},
    {.label = "user resumes",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_RESUME_DNLD_ACCEPT,
     .to = "FUMO_downloadProgress",
     .changed = {{ERR, 0}, {SCHED, 0}},
     .calls = {{"fwu_resumeDownload", {5000}}, {"fwu_onStartDonwload", {}}},
     .ui = {{DMA_MSG_DNLD_INIT_PROGRESS, {}}}},
    {.label = "user resumes, checks fail",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_RESUME_DNLD_ACCEPT,
     .results = {{"fwu_resumeDownload", 0x100000}, {"fwu_setResumeDl", 950}},
     .to = "FUMO_resumeDL",
     .changed = {{ERR, 0x100000}, {SCHED, 950}},
     .calls = {{"fwu_resumeDownload", {5000}}, {"fwu_setResumeDl", {0x100000, 900, 777}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x100000}, {SCHED, 950}, {ACC, 2}}}}},
    {.label = "user defers the resumption",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_RESUME_DNLD_DEFER,
     .to = "FUMO_resumeDL",
     .calls = {{"fwu_resumeDefer", {}}},
     .ui = {{FWU_MSG_CLOSE_UI, {}}}},
    {.label = "alarm: resumed",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_DOWNLOAD_AT_TIME_COME,
     .to = "FUMO_downloadProgress",
     .changed = {{ERR, 0}, {SCHED, 0}},
     .calls = {{"fwu_autoResumeDownload", kResumeArgs}, {"fwu_onStartDonwload", {}}},
     .ui = {{DMA_MSG_DNLD_INIT_PROGRESS, {}}}},
    {.label = "storage mounted: window over",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_DOWNLOAD_EXTERNAL_STORAGE_MOUNTED,
     .results = {{"fwu_autoResumeDownload", -1}},
     .to = "FUMO_report",
     .changed = {{RES, 451}},
     .calls = {{"fwu_autoResumeDownload", kResumeArgs}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_CLOSE_UI, {}}}},
    {.label = "network back outside the time windows: error kept",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_NETWORK_CONNECTED,
     .results = {{"fwu_autoResumeDownload", 0x20000000}, {"fwu_setResumeDl", 901}},
     .to = "FUMO_resumeDL",
     .changed = {{SCHED, 901}},
     .calls = {{"fwu_autoResumeDownload", kResumeArgs}, {"fwu_setResumeDl", {0x80000, 900, 777}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x80000}, {SCHED, 901}, {ACC, 2}}}}},
    {.label = "power-on, other failure: error stored",
     .from = "FUMO_resumeDL",
     .vars = with(kResumeVars, {{TERM, 1}}),
     .event = DMA_MSG_STS_POWERED,
     .results = {{"fwu_autoResumeDownload", 0x1000000}, {"fwu_setResumeDl", 902}},
     .to = "FUMO_resumeDL",
     .changed = {{ERR, 0x1000000}, {SCHED, 902}},
     .calls = {{"fwu_autoResumeDownload", {5000, 0x80000, 900, 1, 777}},
               {"fwu_setResumeDl", {0x1000000, 900, 777}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x1000000}, {SCHED, 902}, {ACC, 2}}}}},
    {.label = "push while interrupted: resumed",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_NIA,
     .nia = "push",
     .to = "FUMO_downloadProgress",
     .changed = {{ERR, 0}, {SCHED, 0}},
     .calls = {{"fwu_autoResumeDownloadOnNia", kResumeArgs, "push"}, {"fwu_onStartDonwload", {}}},
     .ui = {{DMA_MSG_DNLD_INIT_PROGRESS, {}}}},
    {.label = "push not valid while interrupted",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_NIA,
     .nia = "bad",
     .results = {{"fwu_autoResumeDownloadOnNia", -2}, {"fwu_setResumeDl", 903}},
     .to = "FUMO_resumeDL",
     .changed = {{SCHED, 903}},
     .calls = {{"fwu_autoResumeDownloadOnNia", kResumeArgs, "bad"},
               {"fwu_setResumeDl", {0x80000, 900, 777}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x80000}, {SCHED, 903}, {ACC, 2}}}}},
    {.label = "push while interrupted, window over",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_NIA,
     .nia = "p",
     .results = {{"fwu_autoResumeDownloadOnNia", -1}},
     .to = "FUMO_report",
     .changed = {{RES, 451}},
     .calls = {{"fwu_autoResumeDownloadOnNia", kResumeArgs, "p"}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_CLOSE_UI, {}}}},
    {.label = "push outside the time windows: error kept",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_NIA,
     .nia = "p",
     .results = {{"fwu_autoResumeDownloadOnNia", 0x20000000}, {"fwu_setResumeDl", 904}},
     .to = "FUMO_resumeDL",
     .changed = {{SCHED, 904}},
     .calls = {{"fwu_autoResumeDownloadOnNia", kResumeArgs, "p"},
               {"fwu_setResumeDl", {0x80000, 900, 777}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x80000}, {SCHED, 904}, {ACC, 2}}}}},
    {.label = "push, checks fail: error stored",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_NIA,
     .nia = "p",
     .results = {{"fwu_autoResumeDownloadOnNia", 0x10000}, {"fwu_setResumeDl", 905}},
     .to = "FUMO_resumeDL",
     .changed = {{ERR, 0x10000}, {SCHED, 905}},
     .calls = {{"fwu_autoResumeDownloadOnNia", kResumeArgs, "p"},
               {"fwu_setResumeDl", {0x10000, 900, 777}}},
     .ui = {{FWU_MSG_RESUME_DNLD_CONFIRM, {{ERR, 0x10000}, {SCHED, 905}, {ACC, 2}}}}},
    {.label = "user cancels the interrupted download",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_RESUME_DNLD_CANCEL,
     .to = "FUMO_report",
     .changed = {{RES, 450}},
     .calls = {{"fwu_cancelResumeDlSession", {}}},
     .posts = {FWU_MSG_SEND_REPORT}},
    {.label = "resume window alarm",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_RESUME_EXPIRE_AT_TIME_COME,
     .to = "FUMO_report",
     .changed = {{RES, 451}},
     .calls = {{"fwu_cancelResumeDlSession", {}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_CLOSE_UI, {}}}},

    // ---- FUMO_readyForUpdate (runs at once) ----
    {.label = "install duration read",
     .from = "FUMO_readyForUpdate",
     .vars = kDl,
     .event = 0,
     .results = {{"fwu_getUpdateDruationTime", -5}},
     .to = "FUMO_confirmUpdate",
     .changed = {{DUR, -5}},
     .calls = {{"fwu_getUpdateDruationTime", {}}},
     .ui = {{DMA_MSG_UPD_CONFIRM_UPDATE, {{DP, 5000}, {DUR, -5}}}}},

    // ---- FUMO_confirmUpdate ----
    {.label = "install accepted: handed to the update agent",
     .from = "FUMO_confirmUpdate",
     .vars = with(kDl, {{DUR, 180}}),
     .event = DMA_MSG_UPD_ACCEPT,
     .to = "FUMO_updateHandoffed",
     .calls = {{"fwu_checkUpdateCondition", {}}, {"fwu_startUpdate", {}}},
     .ui = {{FWU_MSG_UPDATING, {}}}},
    {.label = "install accepted during a call",
     .from = "FUMO_confirmUpdate",
     .vars = with(kDl, {{DUR, 180}}),
     .event = DMA_MSG_UPD_ACCEPT,
     .results = {{"fwu_checkUpdateCondition", 0x8000000}},
     .to = "FUMO_updateCheckError",
     .changed = {{ERR, 0x8000000}},
     .calls = {{"fwu_checkUpdateCondition", {}}},
     .ui = {{FWU_MSG_UPDATE_CHECK_ERROR, {{ERR, 0x8000000}, {UAT, 0}}}}},
    {.label = "install time proposed",
     .from = "FUMO_confirmUpdate",
     .vars = kDl,
     .event = DMA_MSG_USER_DEFER_CHOICE,
     .results = {{"fwu_getUpdateAlarmTime", 7200}},
     .to = "FUMO_confirmUpdate",
     .changed = {{UAT, 7200}},
     .calls = {{"fwu_getUpdateAlarmTime", {0}}},
     .ui = {{DMA_MSG_UPD_POSTPONE, {{UAT, 7200}}}}},
    {.label = "back to the confirmation",
     .from = "FUMO_confirmUpdate",
     .vars = with(kDl, {{UAT, 7200}, {DUR, 180}}),
     .event = FWU_MSG_UPDATE_BACK_TO_CONFIRM,
     .to = "FUMO_confirmUpdate",
     .changed = {{UAT, 0}},
     .ui = {{DMA_MSG_UPD_CONFIRM_UPDATE, {{DP, 5000}, {DUR, 180}}}}},
    {.label = "install time chosen",
     .from = "FUMO_confirmUpdate",
     .vars = kDl,
     .event = FWU_MSG_SET_UPDATE_AT_TIME,
     .values = {{UAT, 9000}},
     .to = "FUMO_setUpdateDefered",
     .changed = {{UAT, 9000}},
     .posts = {FWU_MSG_SCHEDULED_INSTALL_SET_WITH_UI}},
    {.label = "install screen reopened by a check",
     .from = "FUMO_confirmUpdate",
     .vars = with(kDl, {{DUR, 180}}),
     .event = DMA_MSG_USER_RESPONSE_CHECK_NEW,
     .to = "FUMO_confirmUpdate",
     .changed = {{UIMODE, 2}},
     .ui = {{DMA_MSG_UPD_CONFIRM_UPDATE, {{DP, 5000}, {DUR, 180}, {UIMODE, 2}}}}},
    {.label = "install screen reopened by the user",
     .from = "FUMO_confirmUpdate",
     .vars = with(kDl, {{DUR, 180}}),
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .to = "FUMO_confirmUpdate",
     .changed = {{UIMODE, 2}},
     .ui = {{DMA_MSG_UPD_CONFIRM_UPDATE, {{DP, 5000}, {DUR, 180}, {UIMODE, 2}}}}},
    {.label = "power-on without a result",
     .from = "FUMO_confirmUpdate",
     .vars = with(kDl, {{DUR, 180}}),
     .event = DMA_MSG_STS_POWERED,
     .results = {{"fwu_getUpdateResult", -1}},
     .to = "FUMO_confirmUpdate",
     .calls = {{"fwu_getUpdateResult", {}}},
     .ui = {{DMA_MSG_UPD_CONFIRM_UPDATE, {{DP, 5000}, {DUR, 180}}}}},
    {.label = "power-on with a result",
     .from = "FUMO_confirmUpdate",
     .vars = kDl,
     .event = DMA_MSG_STS_POWERED,
     .results = {{"fwu_getUpdateResult", 200}},
     .to = "FUMO_report",
     .changed = {{RES, 200}, {REBOOT, 1}},
     .calls = {{"fwu_getUpdateResult", {}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{DMA_MSG_UPD_COMPLETED, {{RES, 200}}}}},
    {.label = "install rescheduled",
     .from = "FUMO_confirmUpdate",
     .vars = kDl,
     .event = FWU_MSG_RESCHEDULE_UPDATE_AT_TIME,
     .to = "FUMO_setUpdateDefered",
     .calls = {{"fwu_rescheduleUpdateAtTime", {}}},
     .posts = {FWU_MSG_SCHEDULED_INSTALL_SET}},
    {.label = "Java reports a call",
     .from = "FUMO_confirmUpdate",
     .vars = with(kDl, {{UAT, 0}}),
     .event = FWU_MSG_UPDATE_ERROR_IN_CALL,
     .to = "FUMO_updateCheckError",
     .changed = {{ERR, 0x8000000}},
     .ui = {{FWU_MSG_UPDATE_CHECK_ERROR, {{ERR, 0x8000000}, {UAT, 0}}}}},
    {.label = "a push while confirming the install is ignored",
     .from = "FUMO_confirmUpdate",
     .vars = kDl,
     .event = FWU_MSG_NIA,
     .nia = "p",
     .to = "FUMO_confirmUpdate"},

    // ---- FUMO_updateCheckError ----
    {.label = "dismissed without install time",
     .from = "FUMO_updateCheckError",
     .vars = with(kDl, {{ERR, 0x8000000}}),
     .event = FWU_MSG_UPDATE_ERROR_DISMISS,
     .to = "FUMO_confirmUpdate",
     .posts = {FWU_MSG_UPDATE_BACK_TO_CONFIRM}},
    {.label = "dismissed with an install time",
     .from = "FUMO_updateCheckError",
     .vars = with(kDl, {{ERR, 0x8000000}, {UAT, 9000}}),
     .event = FWU_MSG_UPDATE_ERROR_DISMISS,
     .to = "FUMO_setUpdateDefered",
     .posts = {FWU_MSG_SCHEDULED_INSTALL_SET}},
    {.label = "restart without install time",
     .from = "FUMO_updateCheckError",
     .vars = kDl,
     .event = DMA_MSG_INT_SMM_STARTED,
     .to = "FUMO_confirmUpdate"},
    {.label = "restart with an install time",
     .from = "FUMO_updateCheckError",
     .vars = with(kDl, {{UAT, 9000}}),
     .event = DMA_MSG_INT_SMM_STARTED,
     .to = "FUMO_updateDeferred"},
    {.label = "error screen reopened by the user",
     .from = "FUMO_updateCheckError",
     .vars = with(kDl, {{ERR, 0x1000000}, {UAT, 9000}}),
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .to = "FUMO_updateCheckError",
     .changed = {{UIMODE, 2}},
     .ui = {{FWU_MSG_UPDATE_CHECK_ERROR, {{ERR, 0x1000000}, {UAT, 9000}, {UIMODE, 2}}}}},

    // ---- FUMO_setUpdateDefered ----
    {.label = "install alarm armed, shown",
     .from = "FUMO_setUpdateDefered",
     .vars = with(kDl, {{UAT, 9000}}),
     .event = FWU_MSG_SCHEDULED_INSTALL_SET_WITH_UI,
     .results = {{"fwu_setUpdateDefered", 9060}},
     .to = "FUMO_updateDeferred",
     .changed = {{UAT, 9060}, {UIMODE, 1}},
     .calls = {{"fwu_setUpdateDefered", {9000}}},
     .ui = {{FWU_MSG_SCHEDULED_INSTALL_CONFIRM, {{UAT, 9060}, {UIMODE, 1}}}}},
    {.label = "install alarm armed quietly",
     .from = "FUMO_setUpdateDefered",
     .vars = with(kDl, {{UAT, 9000}}),
     .event = FWU_MSG_SCHEDULED_INSTALL_SET,
     .results = {{"fwu_setUpdateDefered", 9120}},
     .to = "FUMO_updateDeferred",
     .changed = {{UAT, 9120}},
     .calls = {{"fwu_setUpdateDefered", {9000}}}},

    // ---- FUMO_updateDeferred ----
    {.label = "new install time",
     .from = "FUMO_updateDeferred",
     .vars = with(kDl, {{UAT, 9000}}),
     .event = FWU_MSG_SET_UPDATE_AT_TIME,
     .values = {{UAT, 12000}},
     .to = "FUMO_setUpdateDefered",
     .changed = {{UAT, 12000}},
     .posts = {FWU_MSG_SCHEDULED_INSTALL_SET}},
    {.label = "scheduled screen reopened by a check",
     .from = "FUMO_updateDeferred",
     .vars = with(kDl, {{UAT, 9000}}),
     .event = DMA_MSG_USER_RESPONSE_CHECK_NEW,
     .to = "FUMO_updateDeferred",
     .changed = {{UIMODE, 2}},
     .ui = {{FWU_MSG_SCHEDULED_INSTALL_CONFIRM, {{UAT, 9000}, {UIMODE, 2}}}}},
    {.label = "scheduled screen reopened by the user",
     .from = "FUMO_updateDeferred",
     .vars = with(kDl, {{UAT, 9000}}),
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .to = "FUMO_updateDeferred",
     .changed = {{UIMODE, 2}},
     .ui = {{FWU_MSG_SCHEDULED_INSTALL_CONFIRM, {{UAT, 9000}, {UIMODE, 2}}}}},
    {.label = "power-on while scheduled",
     .from = "FUMO_updateDeferred",
     .vars = with(kDl, {{UAT, 9000}}),
     .event = DMA_MSG_STS_POWERED,
     .to = "FUMO_setUpdateDefered",
     .calls = {{"fwu_poweredOnDeferedUpdate", {9000}}},
     .posts = {FWU_MSG_SCHEDULED_INSTALL_SET_WITH_UI}},
    {.label = "scheduled install rejected",
     .from = "FUMO_updateDeferred",
     .vars = kDl,
     .event = FWU_MSG_UPDATE_REJECT,
     .to = "FUMO_report",
     .changed = {{RES, 450}},
     .calls = {{"fwu_cancelUpdate", {}}},
     .posts = {FWU_MSG_SEND_REPORT}},
    {.label = "install time come",
     .from = "FUMO_updateDeferred",
     .vars = with(kDl, {{UAT, 9000}, {DUR, 180}}),
     .event = FWU_MSG_UPDATE_AT_TIME_COME,
     .to = "FUMO_confirmUpdate",
     .changed = {{UIMODE, 2}},
     .calls = {{"fwu_updateAtTimeCome", {}}},
     .ui = {{FWU_MSG_UPDATE_AT_TIME_COME, {{DUR, 180}, {UIMODE, 2}}}}},
    {.label = "install time come during a call",
     .from = "FUMO_updateDeferred",
     .vars = with(kDl, {{UAT, 9000}}),
     .event = FWU_MSG_UPDATE_AT_TIME_COME,
     .results = {{"fwu_updateAtTimeCome", 0x8000000}},
     .to = "FUMO_updateCheckError",
     .changed = {{ERR, 0x8000000}},
     .calls = {{"fwu_updateAtTimeCome", {}}},
     .ui = {{FWU_MSG_UPDATE_CHECK_ERROR, {{ERR, 0x8000000}, {UAT, 9000}}}}},

    // ---- FUMO_startUpdate (runs at once), every result ----
    {.label = "handed off",
     .from = "FUMO_startUpdate",
     .vars = kDl,
     .event = 0,
     .to = "FUMO_updateHandoffed",
     .calls = {{"fwu_startUpdate", {}}}},
    {.label = "agent result 1",
     .from = "FUMO_startUpdate",
     .vars = kDl,
     .event = 0,
     .results = {{"fwu_startUpdate", 1}},
     .to = "FUMO_report",
     .changed = {{RES, 410}},
     .calls = {{"fwu_startUpdate", {}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{DMA_MSG_UPD_COMPLETED, {{RES, 410}}}}},
    {.label = "agent result 2",
     .from = "FUMO_startUpdate",
     .vars = kDl,
     .event = 0,
     .results = {{"fwu_startUpdate", 2}},
     .to = "FUMO_updateCheckError",
     .changed = {{ERR, 2}},
     .calls = {{"fwu_startUpdate", {}}},
     .ui = {{FWU_MSG_UPDATE_CHECK_ERROR, {{ERR, 2}, {UAT, 0}}}}},
    {.label = "agent result 3",
     .from = "FUMO_startUpdate",
     .vars = kDl,
     .event = 0,
     .results = {{"fwu_startUpdate", 3}},
     .to = "FUMO_updateCheckError",
     .changed = {{ERR, 0x2000000}},
     .calls = {{"fwu_startUpdate", {}}},
     .ui = {{FWU_MSG_UPDATE_CHECK_ERROR, {{ERR, 0x2000000}, {UAT, 0}}}}},
    {.label = "package invalid",
     .from = "FUMO_startUpdate",
     .vars = kDl,
     .event = 0,
     .results = {{"fwu_startUpdate", 402}},
     .to = "FUMO_report",
     .changed = {{RES, 410}},
     .calls = {{"fwu_startUpdate", {}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{FWU_MSG_PACKAGE_VERIFY_FAILED, {}}}},
    {.label = "call started meanwhile",
     .from = "FUMO_startUpdate",
     .vars = kDl,
     .event = 0,
     .results = {{"fwu_startUpdate", 0x8000000}},
     .to = "FUMO_updateCheckError",
     .calls = {{"fwu_startUpdate", {}}},
     .posts = {FWU_MSG_UPDATE_ERROR_DISMISS},
     .ui = {{FWU_MSG_CLOSE_UI, {}}}},
    {.label = "other agent result",
     .from = "FUMO_startUpdate",
     .vars = kDl,
     .event = 0,
     .results = {{"fwu_startUpdate", 7}},
     .to = "FUMO_report",
     .changed = {{RES, 410}},
     .calls = {{"fwu_startUpdate", {}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{DMA_MSG_UPD_COMPLETED, {{RES, 410}}}}},

    // ---- FUMO_updateHandoffed ----
    {.label = "power-on, no result yet: idle",
     .from = "FUMO_updateHandoffed",
     .vars = with(kDl, {{UIMODE, 1}}),
     .event = DMA_MSG_STS_POWERED,
     .results = {{"fwu_getUpdateResult", -1}},
     .to = "FUMO_idle",
     .calls = {{"fwu_getUpdateResult", {}}}},
    {.label = "power-on after the update",
     .from = "FUMO_updateHandoffed",
     .vars = kDl,
     .event = DMA_MSG_STS_POWERED,
     .results = {{"fwu_getUpdateResult", 200}},
     .to = "FUMO_report",
     .changed = {{RES, 200}, {REBOOT, 1}},
     .calls = {{"fwu_getUpdateResult", {}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{DMA_MSG_UPD_COMPLETED, {{RES, 200}}}}},
    {.label = "user opens the screen, no result: re-posted",
     .from = "FUMO_updateHandoffed",
     .vars = kDl,
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .results = {{"fwu_getUpdateResult", -1}},
     .to = "FUMO_idle",
     .calls = {{"fwu_getUpdateResult", {}}},
     .posts = {DMA_MSG_SESS_INITIATOR_USER_FUMO}},
    {.label = "user opens the screen after the update",
     .from = "FUMO_updateHandoffed",
     .vars = kDl,
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .results = {{"fwu_getUpdateResult", 410}},
     .to = "FUMO_report",
     .changed = {{RES, 410}, {REBOOT, 1}, {UIMODE, 2}},
     .calls = {{"fwu_getUpdateResult", {}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{DMA_MSG_UPD_COMPLETED, {{RES, 410}, {UIMODE, 2}}}}},
    {.label = "restart while handed off: status cleared, state kept",
     .from = "FUMO_updateHandoffed",
     .vars = kDl,
     .event = DMA_MSG_INT_SMM_STARTED,
     .to = "FUMO_updateHandoffed",
     .calls = {{"fwu_reset_fwu_status", {}}}},

    // ---- FUMO_sendReport (runs at once) ----
    {.label = "report posted",
     .from = "FUMO_sendReport",
     .vars = kReport5,
     .event = 0,
     .to = "FUMO_report",
     .posts = {FWU_MSG_SEND_REPORT}},

    // ---- FUMO_report ----
    {.label = "report after the update sent",
     .from = "FUMO_report",
     .vars = with(kReport5, {{REBOOT, 1}}),
     .event = FWU_MSG_SEND_REPORT,
     .to = "FUMO_idle",
     .changed = {{REBOOT, 0}},
     .calls = {{"DMA_tallgrass_FUMO_triggerReport", kReport5Args}}},
    {.label = "report after the update: trigger failed",
     .from = "FUMO_report",
     .vars = with(kReport5, {{REBOOT, 1}}),
     .event = FWU_MSG_SEND_REPORT,
     .results = {{"DMA_tallgrass_FUMO_triggerReport", -1}},
     .to = "FUMO_idle",
     .changed = {{REBOOT, 0}},
     .calls = {{"DMA_tallgrass_FUMO_triggerReport", kReport5Args}}},
    {.label = "report after the update: no network, pending",
     .from = "FUMO_report",
     .vars = with(kReport5, {{REBOOT, 1}}),
     .event = FWU_MSG_SEND_REPORT,
     .results = {{"DMA_tallgrass_FUMO_triggerReport", 0x80000}},
     .to = "FUMO_reportPending",
     .changed = {{REBOOT, 0}},
     .calls = {{"DMA_tallgrass_FUMO_triggerReport", kReport5Args}}},
    {.label = "other report sent",
     .from = "FUMO_report",
     .vars = kReport5,
     .event = FWU_MSG_SEND_REPORT,
     .to = "FUMO_idle",
     .calls = {{"DMA_tallgrass_FUMO_triggerReport", kReport5Args}}},
    {.label = "other report: trigger failed",
     .from = "FUMO_report",
     .vars = kReport5,
     .event = FWU_MSG_SEND_REPORT,
     .results = {{"DMA_tallgrass_FUMO_triggerReport", -1}},
     .to = "FUMO_idle",
     .calls = {{"DMA_tallgrass_FUMO_triggerReport", kReport5Args}}},
    {.label = "other report without network: dropped",
     .from = "FUMO_report",
     .vars = kReport5,
     .event = FWU_MSG_SEND_REPORT,
     .results = {{"DMA_tallgrass_FUMO_triggerReport", 0x80000}},
     .to = "FUMO_idle",
     .calls = {{"DMA_tallgrass_FUMO_triggerReport", kReport5Args}}},
    {.label = "state cleared",
     .from = "FUMO_report",
     .vars = kReport5,
     .event = FWU_MSG_CLEAR_STATE,
     .to = "FUMO_idle",
     .calls = {{"fwu_reset_fwu_status", {}}}},
    {.label = "restart in the report, no result",
     .from = "FUMO_report",
     .vars = kReport5,
     .event = DMA_MSG_INT_SMM_STARTED,
     .results = {{"fwu_getUpdateResult", -1}},
     .to = "FUMO_report",
     .calls = {{"fwu_getUpdateResult", {}}},
     .posts = {FWU_MSG_CLEAR_STATE}},
    {.label = "restart in the report with a result: sent again",
     .from = "FUMO_report",
     .vars = kReport5,
     .event = DMA_MSG_INT_SMM_STARTED,
     .results = {{"fwu_getUpdateResult", 200}},
     .to = "FUMO_report",
     .changed = {{RES, 200}, {REBOOT, 1}},
     .calls = {{"fwu_getUpdateResult", {}}},
     .posts = {FWU_MSG_SEND_REPORT},
     .ui = {{DMA_MSG_UPD_COMPLETED, {{RES, 200}}}}},

    // ---- FUMO_reportPending ----
    {.label = "network back: report retried",
     .from = "FUMO_reportPending",
     .vars = kReport5,
     .event = FWU_MSG_NETWORK_CONNECTED,
     .to = "FUMO_idle",
     .calls = {{"fwu_retry_report", kReport5Args}}},
    {.label = "user check abandons the report",
     .from = "FUMO_reportPending",
     .vars = kReport5,
     .event = DMA_MSG_USER_RESPONSE_CHECK_NEW,
     .to = "FUMO_idle",
     .calls = {{"fwu_abort_report", {}}},
     .posts = {DMA_MSG_USER_RESPONSE_CHECK_NEW}},

    // ---- Global transitions ----
    {.label = "download bearer added",
     .from = "FUMO_downloadProgress",
     .vars = with(kDl, {{BEAR, 2}}),
     .event = FWU_MSG_SET_DOWNLOAD_BEARER,
     .values = {{BEAR, 4}},
     .results = {{"fwu_result_setDownloadBearer", 6}},
     .to = "FUMO_downloadProgress",
     .changed = {{BEAR, 6}},
     .calls = {{"fwu_result_setDownloadBearer", {2, 4}}}},
    {.label = "bearer on resume counts the resumption",
     .from = "FUMO_downloadProgress",
     .vars = with(kDl, {{BEAR, 4}, {RCNT, 1}}),
     .event = FWU_MSG_SET_DOWNLOAD_BEARER_ON_RESUME,
     .values = {{BEAR, 2}},
     .results = {{"fwu_result_setDownloadBearer", 6}},
     .to = "FUMO_downloadProgress",
     .changed = {{BEAR, 6}, {RCNT, 2}},
     .calls = {{"fwu_result_setDownloadBearer", {4, 2}}}},
    {.label = "resume reason recorded",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = FWU_MSG_SET_DOWNLOAD_RESUME,
     .values = {{ERR, 0x1000000}},
     .results = {{"fwu_result_setDownloadResume", 0x10}},
     .to = "FUMO_resumeDL",
     .changed = {{RREA, 0x10}},
     .calls = {{"fwu_result_setDownloadResume", {0, 0x1000000}}}},
    {.label = "install delay recorded",
     .from = "FUMO_updateCheckError",
     .vars = with(kDl, {{IDEL, 0}}),
     .event = FWU_MSG_SET_INSTAL_DELAY,
     .values = {{ERR, 0x8000000}},
     .results = {{"fwu_result_setInstallDelay", 3}},
     .to = "FUMO_updateCheckError",
     .changed = {{IDEL, 3}},
     .calls = {{"fwu_result_setInstallDelay", {0, 0x8000000}}}},
    {.label = "user opens the screen in idle",
     .from = "FUMO_idle",
     .event = DMA_MSG_SESS_INITIATOR_USER_FUMO,
     .to = "FUMO_idle",
     .changed = {{UIMODE, 2}},
     .ui = {{DMA_MSG_USER_REQUEST_CHECK_NEW, {{UIMODE, 2}}}}},
    {.label = "settings opened: manual",
     .from = "FUMO_idle",
     .vars = {{NOTIFY, 1}},
     .event = DMA_MSG_USER_CONFIG,
     .results = {{"fwu_notification_setting", 0}},
     .to = "FUMO_idle",
     .changed = {{NOTIFY, 0}},
     .calls = {{"fwu_notification_setting", {}}},
     .ui = {{DMA_MSG_USER_REQUEST_CONFIG, {{NOTIFY, 0}}}}},
    {.label = "settings opened: automatic",
     .from = "FUMO_resumeDL",
     .vars = kResumeVars,
     .event = DMA_MSG_USER_CONFIG,
     .results = {{"fwu_notification_setting", 1}},
     .to = "FUMO_resumeDL",
     .changed = {{NOTIFY, 1}},
     .calls = {{"fwu_notification_setting", {}}},
     .ui = {{DMA_MSG_USER_REQUEST_CONFIG, {{NOTIFY, 1}}}}},
    {.label = "settings: unexpected result shows nothing",
     .from = "FUMO_idle",
     .event = DMA_MSG_USER_CONFIG,
     .results = {{"fwu_notification_setting", -1}},
     .to = "FUMO_idle",
     .calls = {{"fwu_notification_setting", {}}}},
    {.label = "automatic chosen",
     .from = "FUMO_idle",
     .event = DMA_MSG_USER_RESPONSE_AUTOMATIC,
     .to = "FUMO_idle",
     .calls = {{"fwu_configChangedToAutomatic", {}}},
     .ui = {{DMA_MSG_USER_REQUEST_CHECK_NEW, {}}}},
    {.label = "manual chosen",
     .from = "FUMO_confirmUpdate",
     .vars = kDl,
     .event = DMA_MSG_USER_RESPONSE_MANUAL,
     .to = "FUMO_confirmUpdate",
     .calls = {{"fwu_configChangedToManual", {}}},
     .ui = {{DMA_MSG_USER_REQUEST_CHECK_NEW, {}}}},
    {.label = "manual failing: nothing shown",
     .from = "FUMO_idle",
     .event = DMA_MSG_USER_RESPONSE_MANUAL,
     .results = {{"fwu_configChangedToManual", -1}},
     .to = "FUMO_idle",
     .calls = {{"fwu_configChangedToManual", {}}}},
    {.label = "back from the settings",
     .from = "FUMO_downloadDeferred",
     .vars = kDl,
     .event = FWU_MSG_CONFIG_BACK_TO_MAIN,
     .to = "FUMO_downloadDeferred",
     .ui = {{DMA_MSG_USER_REQUEST_CHECK_NEW, {}}}},
};

// The rows with their lists as the checks compare them.
std::vector<Row> machineTable() {
    // Builds ordinary containers from the constant records. The names and messages remain pointers
    // to string literals, so the rows may be copied and moved freely.
    std::vector<Row> rows;
    for (const RowRecord &r : kMachineRows) {
        // results, calls and ui are left empty here because their elements need converting one by
        // one, which the loops below do.
        Row row{.label = r.label,
                .from = r.from,
                .vars = toVars(r.vars),
                .event = r.event,
                .values = toVars(r.values),
                .nia = r.nia,
                .to = r.to,
                .changed = toVars(r.changed),
                .posts = std::vector<int>(r.posts.begin(), r.posts.end())};
        for (const ResultRecord &result : r.results)
            row.results.insert({result.name, result.value});
        // The order of the records is kept, since runRow compares the calls by position.
        for (const CallRecord &call : r.calls) {
            row.calls.push_back(
                {call.name, std::vector<int64_t>(call.ints.begin(), call.ints.end()), call.bytes});
        }
        for (const UiRecord &ui : r.ui) row.ui.push_back({ui.id, toVars(ui.values)});
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string describeCalls(const std::vector<Call> &calls) {
    // Serves the failure messages, where the list of calls that did happen says more than two
    // differing counts. Byte strings are given by length alone because a push message may hold
    // unprintable bytes.
    std::ostringstream out;
    for (const Call &c : calls) {
        out << c.name << "(";
        for (int64_t v : c.ints) out << v << ",";
        if (c.hasBytes) out << "bytes[" << c.bytes.size() << "]";
        out << ") ";
    }
    return out.str();
}

// Connects the fake actions to g_rec and owns the directory and log that the helpers use. A row or
// a restart step starts and ends its own framework, so SetUp starts none.
class FumoMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        // A case of its own directory keeps stored values apart: storedValues reads reg.conf by a
        // relative name.
        ASSERT_TRUE(dir_.ok());
        g_log = &log_;
        // hook() returns a reference to one process-wide pointer, and the fakes look it up at each
        // call. Setting it here is therefore enough for every machine declared later in the case.
        fumo_fake::hook() = &recordingHook;
    }
    void TearDown() override {
        // Without a hook the fakes return 0 and record nothing, so tests without this fixture are
        // not affected by it.
        fumo_fake::hook() = nullptr;
        // log_ is destroyed with the fixture, so the global pointer must not outlast this call.
        g_log = nullptr;
        QXA_Client_PL_Registry_term();
    }

    // Runs one row and checks everything it names.
    void runRow(const Row &row) {
        SCOPED_TRACE(row.label);
        // The new Recorder also sets probed back to false. Left at true by the row before, it
        // would make the hook ignore every call of this one.
        g_rec = Recorder{};
        g_rec.results = row.results;
        dma_test::Sink::get().clear();
        // Cleared before the framework starts, so that logMark, which counts lines from the
        // beginning of the log, covers this row alone.
        log_.clear();
        startFramework(false);
        int from = stateIndexOf(row.from);
        ASSERT_GE(from, 0) << row.from;
        // Jumps to the row's state and loads its variables in one event. Variables the row does
        // not name are expected to be 0 after it. If the state is one that runs at once, its chain
        // already starts here.
        ASSERT_EQ(postValues(kSetupBase + from, row.vars), 0);
        // With event 0 nothing more is posted, and what the probe sees is the chain started by the
        // setup event.
        if (row.event != 0) {
            std::vector<unsigned char> bytes;
            // The cast-free copy through iterators turns "\x01\x02\x03" into three bytes without
            // the terminator.
            if (row.nia != nullptr) bytes.assign(row.nia, row.nia + strlen(row.nia));
            ASSERT_EQ(postValues(row.event, row.values, row.nia != nullptr ? &bytes : nullptr), 0);
        }
        // Queued before anything runs. Events that the machine posts during the row line up behind
        // it, so they are seen as posts and their effects stay out of the snapshot.
        ASSERT_EQ(postValues(kProbe, {}), 0);
        drainAndStop();

        // Fatal, because without the probe neither the state nor the log position is known and all
        // the checks below would compare nothing useful.
        ASSERT_TRUE(g_rec.probed) << "the probe was never handled";
        EXPECT_EQ(g_rec.state, row.to);

        // Variables: the row's values, the chain's updates, and the reset of the saved ones on a
        // return to FUMO_idle from another state.
        Vars expected;
        // The expected values are laid down in layers, and later ones win: zero for all, then the
        // row's starting values, then what the chain changed, then the reset. A changed value of a
        // saved variable is thus overwritten again when the row ends in FUMO_idle.
        for (int id : kIntVars) expected[id] = 0;
        for (const auto &[k, v] : row.vars) expected[k] = v;
        for (const auto &[k, v] : row.changed) expected[k] = v;
        // Staying in FUMO_idle is not a return. The refused push keeps ERR at 5 and DP at 9, while
        // the "no package" row, coming from FUMO_netSessionInit, loses its ERR of 7.
        if (std::string(row.to) == "FUMO_idle" && std::string(row.from) != "FUMO_idle") {
            for (int id : kIntVars) {
                // The temporary variables are left out of the reset: in the same "no package" row
                // UIMODE is still 2 at the end.
                if (kTempVars.count(id) == 0) expected[id] = 0;
            }
        }
        std::vector<dma_test::Recorded> all = dma_test::Sink::get().events();
        Snapshot snap = probeSnapshot(all);
        ASSERT_TRUE(snap.found);
        // Compares all nineteen integer variables, so a change that the row does not mention fails
        // as well.
        EXPECT_EQ(snap.ints, expected);
        EXPECT_EQ(snap.descKind, DMA_KIND_STR);
        // No row gives the description a text, and the probe must show it as a string without one.
        EXPECT_FALSE(snap.descHasText);

        // Actions: names, parameters, and no word past the declared ones.
        ASSERT_EQ(g_rec.calls.size(), row.calls.size()) << describeCalls(g_rec.calls);
        for (size_t i = 0; i < row.calls.size(); ++i) {
            const Call &got = g_rec.calls[i];
            const ExpectedCall &want = row.calls[i];
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.ints, want.ints) << got.name;
            // An extra parameter in the declaration would leave a word that is not zero, unless
            // its value happened to be 0. The parameter count in FumoDeclaration covers that
            // remaining case.
            EXPECT_TRUE(got.restZero) << got.name;
            EXPECT_EQ(got.hasBytes, want.bytes != nullptr) << got.name;
            // want.bytes may be null, and a std::string must not be compared with a null pointer.
            // The line above has already checked that both sides agree on whether there are bytes.
            if (want.bytes != nullptr) {
                EXPECT_EQ(got.bytes, want.bytes);
            }
            // Just the first call is tied to the row's event here. Later calls come from immediate
            // transitions of the chain, and a row with event 0 starts with one of those.
            if (row.event != 0 && i == 0) {
                EXPECT_EQ(got.eventId, row.event);
            }
        }

        // Posted events before the probe; user-interface events before the probe's.
        std::vector<tavi::test::LogLine> lines = log_.lines();
        EXPECT_EQ(postsBeforeProbe(lines), row.posts);
        // Done for each row while its log is still there, since the next row clears it.
        noteTakenTransitions(lines);
        std::vector<dma_test::Recorded> ui;
        // The Sink also holds the screens of events handled after the probe. They are left out by
        // stopping at the probe's own event.
        for (const dma_test::Recorded &r : all) {
            if (r.id == kProbeUi) break;
            ui.push_back(r);
        }
        ASSERT_EQ(ui.size(), row.ui.size());
        for (size_t i = 0; i < ui.size(); ++i) {
            EXPECT_EQ(ui[i].id, row.ui[i].id) << "UI event " << i;
            Vars got;
            for (const dma_test::Val &v : ui[i].values) {
                // The screens of the machine are expected to show integer variables alone. One
                // that showed the description would fail here, before its missing integer could
                // confuse the comparison.
                EXPECT_EQ(v.kind, DMA_KIND_INT);
                got[v.id] = v.integer;
            }
            // The map holds each id once, so an event that lists a variable twice would have more
            // values than the map has entries.
            EXPECT_EQ(got.size(), ui[i].values.size()) << "a variable shown twice";
            EXPECT_EQ(got, row.ui[i].values) << "UI event " << i;
        }
    }

    tavi::test::CaseDirectory dir_;
    tavi::test::LogCapture log_;
};

// Every row of the table, then: every transition the machine declares was taken by some row
// (immediate ones by the rows that enter their states).
TEST_F(FumoMachine, WholeMachineTable) {
    g_taken.clear();
    for (const Row &row : machineTable()) {
        runRow(row);
        // A failed ASSERT leaves runRow but not this loop, and it may leave the framework running.
        // Going on would start the next row on top of it and bury the real failure.
        if (HasFatalFailure()) return;
    }
    // Declared anew without the test transitions, so that just the machine's own ones are asked
    // for.
    DMA_SmDeclaration *sm = DMA_harbor_fumo_declare(fumo_fake::table());
    ASSERT_NE(sm, nullptr);
    std::vector<std::string> missing;
    for (DMA_StateDeclaration *s = sm->states; s != nullptr; s = s->next) {
        // The same word that noteTakenTransitions files global transitions under, so that the keys
        // of both sides agree.
        std::string state = s->name != nullptr ? s->name : "Global";
        for (DMA_Transition *t = s->transitions; t != nullptr; t = t->next) {
            // A transition without event ids is passed over in this comparison. Its effect is
            // checked through the rows that pass through its state.
            if (t->eventIds == nullptr) continue;
            if (g_taken.count({state, t->number}) == 0) {
                // The entry names the state and the number within it, as in "FUMO_idle #2", which
                // is how the log counts transitions too.
                missing.push_back(state + " #" + std::to_string(t->number));
            }
        }
    }
    DMA_freeSmDeclaration(sm);
    // All the gaps are collected first and printed together, so one run shows every row still to
    // be written.
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

// The declaration itself: twenty states in the order of their first transition, the transition
// count of each (83 in all with the global ones), every action named and taken from the table,
// and the variables in order with TempVar on exactly the last five.
TEST(FumoDeclaration, StatesTransitionsAndVariables) {
    DMA_SmDeclaration *sm = DMA_harbor_fumo_declare(fumo_fake::table());
    ASSERT_NE(sm, nullptr);
    EXPECT_STREQ(sm->name, "FUMO");
    EXPECT_EQ(sm->flags, 0);
    // One count per state in the order of kStates: 2 for FUMO_idle, 11 for FUMO_netSessionInit and
    // so on. They add up to 74, and with the 9 global transitions to 83.
    const std::vector<int> kCounts = {2, 11, 7, 1, 1, 7, 4, 1, 1, 7, 1, 8, 5, 2, 5, 1, 3, 1, 4, 2};
    std::vector<std::string> names;
    std::vector<int> counts;
    // Starts at -1, so a declaration without an entry for global transitions does not pass as one
    // with none.
    int globalCount = -1;
    int total = 0;
    size_t fakeCount = 0;
    fumo_fake::shapes(&fakeCount);
    for (DMA_StateDeclaration *s = sm->states; s != nullptr; s = s->next) {
        int n = 0;
        for (DMA_Transition *t = s->transitions; t != nullptr; t = t->next) {
            ++n;
            // Numbers start at 1 in each state and have no gaps. The coverage check relies on
            // this, as it identifies a transition by its state and number.
            EXPECT_EQ(t->number, n);
            if (t->action != nullptr) {
                const char *shape = fumo_fake::shapeOf(t->action->name);
                // An action that is missing from the shape table would be recorded without its
                // parameters, so each name has to be found there. It also proves that the name in
                // the declaration is spelled as in the table.
                ASSERT_NE(shape, nullptr) << t->action->name;
                int params = 0;
                for (const DMA_Value *p = t->action->params; p != nullptr; p = p->next) ++params;
                // Counts parameters and not words. "iiiiiB" has six letters for six parameters,
                // although the byte string fills two words and the action receives seven.
                EXPECT_EQ(static_cast<size_t>(params), strlen(shape)) << t->action->name;
            }
            EXPECT_EQ(s->timeout, nullptr);
            EXPECT_EQ(s->flags, 0);
        }
        total += n;
        if (s->name == nullptr) {
            globalCount = n;
        } else {
            names.push_back(s->name);
            counts.push_back(n);
        }
    }
    // Checks the order as well as the names, since the setup events are numbered by position in
    // kStates.
    EXPECT_EQ(names, std::vector<std::string>(kStates, kStates + kStateCount));
    EXPECT_EQ(counts, kCounts);
    EXPECT_EQ(globalCount, 9);
    EXPECT_EQ(total, 83);
    // Ties the size of the shape table to the machine. An action added to the machine needs a
    // shape, and this count has to follow.
    EXPECT_EQ(fakeCount, 43u);

    std::vector<std::pair<int, int>> vars;  // (id, flags), declaration order
    for (const DMA_Value *v = sm->vars; v != nullptr; v = v->next) {
        // The declaration's list runs from the last variable to the first. Inserting at the front
        // turns it round, so that DP, met last in the list, ends up first.
        vars.insert(vars.begin(), {v->id, v->flags});
        if (v->id == DESC) {
            EXPECT_EQ(v->kind, DMA_KIND_STR);
            // The string variable starts without a text, the integers start at 0. The rows build
            // on the same starting point when they expect 0 for what they do not name.
            EXPECT_EQ(v->value.text, nullptr);
        } else {
            EXPECT_EQ(v->kind, DMA_KIND_INT);
            EXPECT_EQ(v->value.integer, 0);
        }
    }
    const std::vector<std::pair<int, int>> kVars = {
        {DP, 0},         {PROG, 0},         {ERR, 0},          {RES, 0},
        {DESC, 0},       {NIAS, 0},         {EXP, 0},          {SCHED, 0},
        {UAT, 0},        {DUR, 0},          {BEAR, 0},         {RCNT, 0},
        {RREA, 0},       {IDEL, 0},         {ACC, 0},          {ONCONF, TempVar},
        {TERM, TempVar}, {NOTIFY, TempVar}, {UIMODE, TempVar}, {REBOOT, TempVar}};
    EXPECT_EQ(vars, kVars);
    DMA_freeSmDeclaration(sm);
    // Without a table of actions there is no machine: the function returns null, and there is
    // nothing to free.
    EXPECT_EQ(DMA_harbor_fumo_declare(nullptr), nullptr);
}

// The start-up function: logs the machine as added; a second machine of that name is refused,
// logged with the file and line, and start-up still goes on (0).
TEST(FumoDeclaration, InitLogsAddedAndRefused) {
    tavi::test::CaseDirectory dir;
    ASSERT_TRUE(dir.ok());
    tavi::test::LogCapture log;
    ASSERT_EQ(DMA_init(&dma_test::Sink::receive, DmaVarNameTable, DmaEventNameTable), 0);
    EXPECT_EQ(DMA_harbor_fumo_init(), 0);
    EXPECT_TRUE(log.contains("added SM FUMO")) << log.dump();
    // Has to be checked before the second call, since the log keeps its lines and that call is
    // meant to add such an error.
    EXPECT_FALSE(log.contains("error adding SM"));
    // The return value does not tell that the machine was refused, so the log has to be searched
    // for it.
    EXPECT_EQ(DMA_harbor_fumo_init(), 0);
    bool refused = false;
    for (const tavi::test::LogLine &line : log.lines()) {
        // The line must begin with the file name and contain the message somewhere after it. The
        // number in between is left open, so edits to the source file do not break the test.
        refused = refused || (line.text.rfind("fumo_sm.cc:", 0) == 0 &&
                              line.text.find(" error adding SM FUMO") != std::string::npos);
    }
    EXPECT_TRUE(refused) << log.dump();
    // An addition without a table of actions fails with -1, in contrast to the start-up function,
    // which returned 0 for the refused machine.
    EXPECT_EQ(DMA_harbor_fumo_add(nullptr), -1);
    DMA_term();
    QXA_Client_PL_Registry_term();
}

// The registry's lines for the machine's key.
std::map<std::string, std::string> storedValues() {
    std::map<std::string, std::string> out;
    // If the file is missing, the first read fails and the map comes back empty. Callers then see
    // empty strings for the keys they expect, which fails their comparisons.
    std::ifstream in("reg.conf");
    std::string line;
    const std::string prefix = "SMM\\FUMO/";
    while (std::getline(in, line)) {
        // Lines of other keys in the same file are skipped. The doubled backslash in the prefix is
        // one character in the file.
        if (line.rfind(prefix, 0) != 0) continue;
        size_t eq = line.find('=');
        // Splits a line at its first equals sign. "SMM\FUMO/2i=5000" has a prefix of 9 characters
        // and the sign at position 11, so the name is the 2 characters "2i" and the value "5000".
        out[line.substr(prefix.size(), eq - prefix.size())] = line.substr(eq + 1);
    }
    return out;
}

// Across a restart: the state and the saved variables come back, TempVar variables are never
// written and start at 0; the start event then recovers an interrupted download; a return to
// FUMO_idle leaves nothing of the update stored.
TEST_F(FumoMachine, PersistenceAcrossRestart) {
    // First run: a download offered and confirmed, then running.
    g_rec = Recorder{};
    // False clears out older values for the first run. The later runs pass true and live on what
    // the run before them has stored.
    startFramework(false);
    // Index 1 in kStates. The jump stands for the session set-up, so the run can begin with the
    // offer of a package.
    ASSERT_EQ(postValues(kSetupBase + 1, {}), 0);  // FUMO_netSessionInit
    ASSERT_EQ(postValues(DMA_MSG_DNLD_DETAILS, {{DP, 5000}, {ACC, 2}}), 0);
    ASSERT_EQ(postValues(DMA_MSG_DNLD_ACCEPT, {}), 0);
    ASSERT_EQ(postValues(FWU_MSG_SET_DOWNLOAD_BEARER, {{BEAR, 2}}), 0);
    ASSERT_EQ(postValues(DMA_MSG_USER_CONFIG, {}), 0);
    // Set after the posts but still in time, because no event is handled before drainAndStop. The
    // three results end up in EXP, BEAR and NOTIFY.
    g_rec.results = {{"fwu_initResumeExpireTimer", 259200},
                     {"fwu_result_setDownloadBearer", 2},
                     {"fwu_notification_setting", 1}};
    drainAndStop();
    std::map<std::string, std::string> stored = storedValues();
    // The run ended without a cancel or a completion, so the registry is left as it would be by a
    // client that stops in the middle of a download.
    EXPECT_EQ(stored["state"], "FUMO_downloadProgress");
    // A stored integer is named by its variable id in decimal with an "i" behind it, so "2i" is DP
    // and "4006i" is EXP with the 259200 returned by the timer action.
    EXPECT_EQ(stored["2i"], "5000");
    EXPECT_EQ(stored["4025i"], "2");
    EXPECT_EQ(stored["4006i"], "259200");
    EXPECT_EQ(stored["4021i"], "2");
    for (int id : kTempVars) {
        // ONCONF and NOTIFY were set to 1 in this run, so their absence shows that they are left
        // out because of their flag and not because they were 0.
        EXPECT_EQ(stored.count(std::to_string(id) + "i"), 0u) << id;
    }

    // Second run: restored, TempVar ones at 0; the start event arms the resumption.
    g_rec = Recorder{};
    // The result of the one action expected on recovery. It becomes the new scheduled time, which
    // is checked in SCHED below.
    g_rec.results = {{"fwu_setResumeDl", 28800}};
    dma_test::Sink::get().clear();
    log_.clear();
    startFramework(true);
    // The test posts nothing but the probe. The start event comes from the framework's own start
    // and is handled ahead of it, so the probe finds the machine after the recovery.
    ASSERT_EQ(postValues(kProbe, {}), 0);
    drainAndStop();
    EXPECT_EQ(g_rec.state, "FUMO_resumeDL");
    Snapshot snap = probeSnapshot(dma_test::Sink::get().events());
    ASSERT_TRUE(snap.found);
    EXPECT_EQ(snap.ints[DP], 5000);
    EXPECT_EQ(snap.ints[ACC], 2);
    EXPECT_EQ(snap.ints[EXP], 259200);
    EXPECT_EQ(snap.ints[BEAR], 2);
    // Does not come from storage but from fwu_setResumeDl, which ran on the start event and
    // returned 28800.
    EXPECT_EQ(snap.ints[SCHED], 28800);
    EXPECT_EQ(snap.ints[ONCONF], 0) << "a TempVar came back from storage";
    EXPECT_EQ(snap.ints[NOTIFY], 0) << "a TempVar came back from storage";
    // TERM is temporary as well, yet it is 1. The transition on the start event sets it, to note
    // that the download was cut off by a restart.
    EXPECT_EQ(snap.ints[TERM], 1);
    ASSERT_EQ(g_rec.calls.size(), 1u);
    EXPECT_EQ(g_rec.calls[0].name, "fwu_setResumeDl");
    // ERR, SCHED and EXP at the time of recovery. The first two were 0 in the interrupted run, and
    // 259200 is the end of the resume window restored from the registry.
    EXPECT_EQ(g_rec.calls[0].ints, (std::vector<int64_t>{0, 0, 259200}));
    EXPECT_EQ(g_rec.calls[0].eventId, DMA_MSG_INT_SMM_STARTED);
    // The state reached through the recovery has been stored in turn, so the third run begins in
    // FUMO_resumeDL.
    EXPECT_EQ(storedValues()["state"], "FUMO_resumeDL");

    // Third run: the user cancels; the report goes out and the machine ends in FUMO_idle with
    // nothing of the update stored, and a restart finds it there.
    g_rec = Recorder{};
    startFramework(true);
    // No probe is posted in this run, so the hook keeps recording while the events posted by the
    // machine are handled. The call that sends the report can be found in g_rec for that reason.
    ASSERT_EQ(postValues(FWU_MSG_RESUME_DNLD_CANCEL, {}), 0);
    drainAndStop();
    stored = storedValues();
    EXPECT_EQ(stored["state"], "FUMO_idle");
    for (const auto &[name, value] : stored) {
        if (name == "state") continue;
        // A variable may still have an entry after the return to FUMO_idle, as long as its value
        // is 0. The state is skipped because it holds a name.
        EXPECT_EQ(value, "0") << name;
    }
    bool reported = false;
    for (const Call &c : g_rec.calls) {
        // The report carries 450, the result for a cancel by the user, and the bearer 2 that was
        // recorded in the first run and survived two restarts. Resume count, resume reason and
        // install delay were not set and are 0.
        reported = reported || (c.name == "DMA_tallgrass_FUMO_triggerReport" &&
                                c.ints == std::vector<int64_t>{450, 2, 0, 0, 0});
    }
    EXPECT_TRUE(reported) << describeCalls(g_rec.calls);

    // The fourth run starts from what the cancelled update left behind and must find an idle
    // machine that has nothing to recover.
    g_rec = Recorder{};
    dma_test::Sink::get().clear();
    startFramework(true);
    ASSERT_EQ(postValues(kProbe, {}), 0);
    drainAndStop();
    EXPECT_EQ(g_rec.state, "FUMO_idle");
    snap = probeSnapshot(dma_test::Sink::get().events());
    ASSERT_TRUE(snap.found);
    // Covers the temporary variables too. They are 0 here because they start at 0, the others
    // because 0 is what was stored for them or what they are declared with.
    for (int id : kIntVars) EXPECT_EQ(snap.ints[id], 0) << id;
}

}  // namespace
