// The scripted MMI platform layer (see mmi_script.h): the QXA_MMI_PL_ calls record what the bridge
// shows; a worker thread delivers the scripted answers through the observer table.
#include "tests/dm/support/mmi_script.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "dm/sdk/source/engine/core/qxa_mmi.h"

namespace tavi::test::dm {
namespace {

// Shared by the engine's calls, the tests and the worker; lock guards the fields. An answer moves
// from script to deliveries when a screen is shown, and the observer's return value ends up in
// results.
struct State {
    mutable std::mutex lock;
    std::condition_variable wake;  // the worker: a delivery is queued, or stop
    std::condition_variable idle;  // the tests: a delivery is done
    bool initialised = false;
    QXA_MMI_Observer observer = {};
    std::vector<MmiScreen> screens;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    std::deque<MmiAnswer> script;
    std::deque<MmiAnswer> deliveries;
    std::vector<uint16_t> results;
    // Set while the worker is inside an observer call. The answer has already left deliveries by
    // then, so an empty queue alone does not mean that the work is done.
    bool delivering = false;
    uint16_t screenResult = 0;
    bool stop = false;
    std::thread worker;

    // Joins the worker because destroying a joinable std::thread ends the program. stop is set
    // under the lock so that the worker cannot miss the wake-up between testing its condition and
    // going to sleep. Answers still queued are dropped.
    ~State() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        wake.notify_all();
        if (worker.joinable()) worker.join();
    }
};

State &state() {
    static State s;
    return s;
}

// Runs on the worker without the lock. The observer's entries are called unchecked, so
// QXA_MMI_PL_init must have stored a table before an answer is delivered.
uint16_t deliver(const QXA_MMI_Observer &o, const MmiAnswer &a) {
    switch (a.kind) {
        case MmiAnswer::kInfoClosed:
            return o.notifyInfoMsgClosed();
        case MmiAnswer::kConfirm:
            return o.notifyConfirmationResult(a.accepted);
        case MmiAnswer::kInput:
            // The pointer refers to the worker's own copy of the answer and ends with that loop
            // pass, so it is good for the length of this call.
            return o.notifyInputQueryResult(a.nullText ? nullptr : a.text.c_str());
        case MmiAnswer::kChoice:
            return o.notifyChoiceListQueryResult(a.selection);
        case MmiAnswer::kCancel:
            return o.notifyCanceled();
        case MmiAnswer::kTimeout:
            return o.notifyTimeoutEvent();
        case MmiAnswer::kUnavailable:
            return o.notifyMmiUnavailable();
        case MmiAnswer::kNone:
            break;
    }
    return 0;
}

void workerLoop() {
    State &s = state();
    std::unique_lock<std::mutex> guard(s.lock);
    while (true) {
        s.wake.wait(guard, [&s] { return s.stop || !s.deliveries.empty(); });
        if (s.stop) return;
        const MmiAnswer answer = s.deliveries.front();
        s.deliveries.pop_front();
        const QXA_MMI_Observer observer = s.observer;
        s.delivering = true;
        // The observer may show the next screen from inside this call, and show takes the same
        // non-recursive mutex; holding it here would deadlock.
        guard.unlock();
        const uint16_t result = deliver(observer, answer);
        guard.lock();
        s.results.push_back(result);
        s.delivering = false;
        s.idle.notify_all();
    }
}

// Records the screen; when it is shown, hands the next scripted answer to the worker.
uint16_t show(MmiScreen screen) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.screens.push_back(std::move(screen));
    // A refused screen is recorded but uses up no answer, so the script stays in place for the
    // next screen that is shown.
    if (s.screenResult != 0) return s.screenResult;
    if (!s.script.empty()) {
        // kNone takes its turn without a delivery: with kNone then kConfirm scripted, the first
        // screen stays unanswered and the second is confirmed.
        if (s.script.front().kind != MmiAnswer::kNone) s.deliveries.push_back(s.script.front());
        s.script.pop_front();
        // The worker starts with the first scripted screen and is kept for later ones. It blocks
        // on the lock until this function lets go of it.
        if (!s.worker.joinable()) s.worker = std::thread(workerLoop);
        s.wake.notify_all();
    }
    return 0;
}

// A null screen leaves everything but the type at its default.
MmiScreen baseScreen(int type, const QXA_MMI_ScreenContext_t *screen) {
    MmiScreen out;
    out.type = type;
    if (screen != nullptr) {
        out.text = screen->displayText != nullptr ? screen->displayText : "";
        out.minDisplayTime = screen->minDisplayTime;
        out.maxDisplayTime = screen->maxDisplayTime;
    }
    return out;
}

}  // namespace

MmiScript &MmiScript::instance() {
    static MmiScript script;
    return script;
}

void MmiScript::reset() {
    // Comes before the lock, which waitAnswered takes itself. Without the wait, a delivery still
    // running could add its result to the lists cleared below. The observer table and the worker
    // are kept.
    waitAnswered();
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.screens.clear();
    s.progress.clear();
    s.script.clear();
    s.deliveries.clear();
    s.results.clear();
    s.screenResult = 0;
}

// Answers are used in the order added, one for each screen shown; a screen already on display does
// not pick up a later one.
void MmiScript::answerNext(const MmiAnswer &answer) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.script.push_back(answer);
}

void MmiScript::setScreenResult(uint16_t result) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.screenResult = result;
}

std::vector<MmiScreen> MmiScript::screens() const {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.screens;
}

std::vector<std::pair<uint32_t, uint32_t>> MmiScript::progress() const {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.progress;
}

bool MmiScript::initialised() const {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.initialised;
}

bool MmiScript::waitAnswered() {
    State &s = state();
    std::unique_lock<std::mutex> guard(s.lock);
    // True at once when nothing is pending, false if a delivery is still outstanding after two
    // seconds. Calling this from an observer callback would use up the full time, since delivering
    // stays set until that callback returns.
    return s.idle.wait_for(guard, std::chrono::seconds(2),
                           [&s] { return s.deliveries.empty() && !s.delivering; });
}

// Holds finished deliveries in order; call waitAnswered first to have the latest one included.
std::vector<uint16_t> MmiScript::deliveryResults() const {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.results;
}

}  // namespace tavi::test::dm

using tavi::test::dm::MmiScreen;

// The engine library finds these in the program at load time: they are exported from it.
#define MMI_SCRIPT_EXPORT __attribute__((visibility("default")))

extern "C" {

MMI_SCRIPT_EXPORT int32_t QXA_MMI_PL_init(const QXA_MMI_Observer *observer) {
    auto &s = tavi::test::dm::state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The table is copied, so the caller's need not outlive this call. A null observer answers 0
    // and leaves the earlier table in place.
    if (observer != nullptr) s.observer = *observer;
    s.initialised = observer != nullptr;
    return s.initialised ? 1 : 0;
}

MMI_SCRIPT_EXPORT void QXA_MMI_PL_term(void) {
    auto &s = tavi::test::dm::state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The table stays, so answers already queued are still delivered after this.
    s.initialised = false;
}

MMI_SCRIPT_EXPORT uint16_t QXA_MMI_PL_infoMessage(const QXA_MMI_ScreenContext_t *screen, int32_t) {
    return tavi::test::dm::show(tavi::test::dm::baseScreen(2, screen));
}

MMI_SCRIPT_EXPORT uint16_t QXA_MMI_PL_confirmationQuery(const QXA_MMI_ScreenContext_t *screen,
                                                        int32_t defaultCommand) {
    MmiScreen out = tavi::test::dm::baseScreen(3, screen);
    out.defaultCommand = defaultCommand;
    return tavi::test::dm::show(std::move(out));
}

MMI_SCRIPT_EXPORT uint16_t QXA_MMI_PL_inputQuery(const QXA_MMI_ScreenContext_t *screen,
                                                 const QXA_MMI_InputContext_t *input) {
    MmiScreen out = tavi::test::dm::baseScreen(4, screen);
    if (input != nullptr) {
        out.inputType = input->inputType;
        out.echoType = input->echoType;
        out.maxLength = input->maxLength;
        // Keeps a null default text distinct from an empty one.
        out.hasDefaultText = input->defaultText != nullptr;
        if (out.hasDefaultText) out.defaultText = input->defaultText;
    }
    return tavi::test::dm::show(std::move(out));
}

MMI_SCRIPT_EXPORT uint16_t QXA_MMI_PL_choiceListQuery(const QXA_MMI_ScreenContext_t *screen,
                                                      const QXA_MMI_ListContext_t *list) {
    // Type 6 is a multiple selection and 5 a single one; a null list counts as single.
    MmiScreen out =
        tavi::test::dm::baseScreen(list != nullptr && list->isMultipleSelection ? 6 : 5, screen);
    if (list != nullptr) {
        for (uint32_t i = 0; i < list->optionCount; ++i) out.options.emplace_back(list->options[i]);
        out.defaultSelection = list->defaultSelection;
        out.multipleSelection = list->isMultipleSelection != 0;
    }
    return tavi::test::dm::show(std::move(out));
}

// Progress is kept apart from the screens and uses up no scripted answer.
MMI_SCRIPT_EXPORT void QXA_MMI_PL_updateProgress(uint32_t current, uint32_t max) {
    auto &s = tavi::test::dm::state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.progress.emplace_back(current, max);
}

}  // extern "C"
