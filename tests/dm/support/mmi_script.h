// A scripted MMI platform layer for tests: it defines the QXA_MMI_PL_ calls the engine's MMI bridge
// makes, records every screen and progress report, and answers each screen from a thread of its
// own through the observer table the bridge handed over, as an application's queue thread does.
//
// A test scripts the answers (one per screen, taken in order), and may make the next screens
// refused or failed. Linking this file into a test program gives it the layer; programs without it
// run with no layer at all.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tavi::test::dm {

// One screen as the bridge handed it over (the texts copied).
struct MmiScreen {
    int type = 0;  // 2 info, 3 confirmation, 4 input, 5 single choice, 6 multiple choice
    std::string text;
    uint32_t minDisplayTime = 0;
    uint32_t maxDisplayTime = 0;
    int32_t defaultCommand = 0;  // confirmation: 0 reject, 1 accept, -1 none
    uint32_t inputType = 0;
    uint32_t echoType = 0;
    uint32_t maxLength = 0;
    bool hasDefaultText = false;
    std::string defaultText;
    std::vector<std::string> options;
    uint32_t defaultSelection = 0;
    bool multipleSelection = false;
};

// One scripted answer.
struct MmiAnswer {
    // kNone shows the screen and answers nothing.
    enum Kind { kInfoClosed, kConfirm, kInput, kChoice, kCancel, kTimeout, kUnavailable, kNone };
    MmiAnswer(Kind k = kNone) : kind(k) {}  // NOLINT: a kind alone is the usual answer
    Kind kind;
    int32_t accepted = 0;    // kConfirm
    bool nullText = false;   // kInput: answers a null text
    std::string text;        // kInput
    uint32_t selection = 0;  // kChoice
};

// The layer's state; one per program, reset by each test.
class MmiScript {
  public:
    static MmiScript &instance();

    // Forgets screens, answers and results; waits for the answer thread to be idle first.
    void reset();
    // Queues the answer to the next screen that is shown.
    void answerNext(const MmiAnswer &answer);
    // The result the next screens return instead of 0 (1 or 2 refused, others failed); 0 again
    // shows them.
    void setScreenResult(uint16_t result);

    // Screens shown so far (a copy), progress reports as (current, max) pairs.
    std::vector<MmiScreen> screens() const;
    std::vector<std::pair<uint32_t, uint32_t>> progress() const;
    // Whether QXA_MMI_PL_init received the observer table (and term has not run since).
    bool initialised() const;
    // Waits (up to two seconds) until the answer thread has delivered every queued answer that
    // a shown screen asked for; returns false on time-out.
    bool waitAnswered();
    // Results the observer entries returned, in delivery order.
    std::vector<uint16_t> deliveryResults() const;

    MmiScript(const MmiScript &) = delete;
    MmiScript &operator=(const MmiScript &) = delete;

  private:
    MmiScript() = default;
};

}  // namespace tavi::test::dm
