/*
 * Server Alerts of a management session and the user-interaction screens they ask for (see
 * sess_uialert.h).
 *
 * There is one session engine per process, so there is one UI-alert context: a module record that
 * the session context's UI-alert slot points at while a session runs. The answer recorders reach
 * it from the platform layer's thread without going through the engine's context slots, and its
 * answer record is guarded by g_answerLock; everything else in it is the engine thread's.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_uialert.h"

#include <string.h>

#include <mutex>
#include <string_view>

#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;

// Status codes as written into a command's or item's statusCode. In passResult 500, 304, 214 and
// 408 count as a negative answer, while 200 and 405 let processing continue.
constexpr uint32_t kStatusOk = 200;
constexpr uint32_t kStatusNotExecuted = 304;
constexpr uint32_t kStatusCanceled = 214;
constexpr uint32_t kStatusTimeout = 408;
constexpr uint32_t kStatusNotAllowed = 405;
constexpr uint32_t kStatusNotSupported = 406;
constexpr uint32_t kStatusRangeRefused = 416;
constexpr uint32_t kStatusFailed = 500;

// The MMI error a failed preparation of the choice list leaves.
constexpr int32_t kMmiErrorPrepare = 3;

// Which parts of an answer are recorded (SESS_UIAlertContext::answerParts).
constexpr int32_t kAnswerText = 0x1;
constexpr int32_t kAnswerSelection = 0x2;

// The position of a letter, counted from 1, is the value stored in the option: ET=P gives 2, IT=D
// gives 3. Reordering the letters would change what the screen receives.
constexpr std::string_view kEchoTypeValues = "TP";
constexpr std::string_view kInputTypeValues = "ANDTPI";

SESS_UIAlertContext g_uiAlert;
// Not recursive, so code that holds it must not call stopWaiting or recordAnswer, which take it
// themselves.
std::mutex g_answerLock;

// A range test: it relies on the interaction codes lying next to each other between these two
// constants.
bool isUserInteraction(uint32_t code) {
    return code >= SESS_ALERT_DISPLAY && code <= SESS_ALERT_MULTI_CHOICE;
}

bool isChoice(uint32_t code) {
    return code == SESS_ALERT_SINGLE_CHOICE || code == SESS_ALERT_MULTI_CHOICE;
}

// Without a state record this returns 0.
int32_t dmState() {
    const TDM_DmState *dm = TDM_Context_getDmState();
    return dm != nullptr ? dm->state : 0;
}

// Points the session context's slot at the module record (when there is a session context).
SESS_UIAlertContext *uiContext() {
    if (void **slot = SESS_Context_uiAlertContext()) *slot = &g_uiAlert;
    return &g_uiAlert;
}

void freeInputText(MMI_TDM_Response *response) {
    // SESS_UIALERT_INPUT_FAILED is a marker for a failed copy, not an allocated string, so it must
    // never reach QXA_PL_free.
    if (response->inputText != SESS_UIALERT_INPUT_FAILED) QXA_PL_free(response->inputText);
    response->inputText = nullptr;
}

// Frees the texts one alert holds between its two passes.
void freeAlertTexts(SESS_UIAlertContext *c) {
    QXA_PL_free(c->displayText);
    c->displayText = nullptr;
    if (c->options != nullptr) {
        // optionCount says how many entries are filled, which can be fewer than were allocated
        // when collectChoices stopped halfway. It may be cleared only after this loop.
        for (uint32_t i = 0; i < c->response.optionCount; ++i) QXA_PL_free(c->options[i]);
        QXA_PL_free(c->options);
        c->options = nullptr;
    }
    c->response.optionCount = 0;
    QXA_PL_free(c->screenOptions.defaultText);
    c->screenOptions.defaultText = nullptr;
}

// Closes the answer record: once awaitingAnswer is 0, the MMI_TDM_ recorders return
// QXA_ERR_NOT_HANDLED. The selection is left alone, so callers that need it cleared do that
// themselves.
void stopWaiting(SESS_UIAlertContext *c) {
    std::lock_guard<std::mutex> guard(g_answerLock);
    c->awaitingAnswer = 0;
    c->answerParts = 0;
    c->response.command = MMI_TDM_CMD_NONE;
    freeInputText(&c->response);
}

// ---- Options --------------------------------------------------------------------------------

// An unsigned decimal number made only of digits that fits 32 bits.
bool parseNumber(std::string_view text, uint32_t *number) {
    // An empty text is refused here, since the loop below would otherwise accept it as 0.
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + static_cast<uint32_t>(ch - '0');
        // Checking after each digit keeps the 64-bit value far from overflow however long the text
        // is. 4294967295 passes, 4294967296 is refused at its last digit, and *number stays
        // untouched on refusal.
        if (value > UINT32_MAX) return false;
    }
    *number = static_cast<uint32_t>(value);
    return true;
}

// Index + 1 of a one-character value in the table, 0 when it is not there.
uint32_t tableValue(std::string_view value, std::string_view table) {
    // Exactly one character is accepted. The result 0 is free to mean "not found" because real
    // positions start at 1.
    if (value.size() != 1) return 0;
    const size_t at = table.find(value[0]);
    return at == std::string_view::npos ? 0 : static_cast<uint32_t>(at + 1);
}

// The choice numbers of a DR: decimal numbers between any other characters; 1 to 32 set their
// bit, 0 is ignored, anything above 32 is a bad option (the bits set before it stay).
uint16_t parseDefaultChoices(std::string_view value, uint32_t *selection) {
    size_t i = 0;
    while (i < value.size()) {
        if (value[i] < '0' || value[i] > '9') {
            ++i;
            continue;
        }
        uint64_t number = 0;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
            // Digits stop being added once the number is past the limit, so a very long run cannot
            // overflow and still ends up too large. The rest of the run is only skipped.
            if (number <= SESS_UIALERT_MAX_CHOICES) number = number * 10 + (value[i] - '0');
            ++i;
        }
        if (number > SESS_UIALERT_MAX_CHOICES) return QXA_ERR_BAD_OPTION;
        // Choice n sets bit n - 1, so "2-4" sets bits 1 and 3 and gives 0xA. The hyphen merely
        // separates the two numbers.
        if (number > 0) *selection |= 1u << (number - 1);
    }
    return 0;
}

// The meaning of DR depends on the alert: one character for a confirmation, escaped text for an
// input, choice numbers for the choice screens. A display alert has no default, so DR is a bad
// option there.
uint16_t parseDefault(std::string_view value, uint32_t alertCode, SESS_UIAlertOptions *options,
                      uint32_t *selection) {
    switch (alertCode) {
        case SESS_ALERT_CONFIRM:
            if (value.size() != 1) return QXA_ERR_BAD_OPTION;
            // '0' selects 1 and any other single character selects 2. The value 0 remains for
            // alerts that gave no DR, since the options are cleared beforehand.
            options->defaultConfirmation = value[0] == '0' ? 1 : 2;
            return 0;
        case SESS_ALERT_INPUT: {
            // The view points into the middle of the options text and has no terminator of its
            // own, so it is copied into a terminated buffer before decoding. Unescaping does not
            // lengthen the text, so the same size serves for the result.
            char *raw = static_cast<char *>(QXA_PL_malloc(value.size() + 1));
            char *text = static_cast<char *>(QXA_PL_malloc(value.size() + 1));
            if (raw == nullptr || text == nullptr) {
                QXA_PL_free(raw);
                QXA_PL_free(text);
                return QXA_ERR_NO_MEMORY;
            }
            QXA_PL_memcpy(raw, value.data(), value.size());
            raw[value.size()] = '\0';
            decodeRFC2396format(text, raw);
            QXA_PL_free(raw);
            // DR may occur more than once in one options text. The earlier default is released and
            // the last one wins.
            QXA_PL_free(options->defaultText);
            options->defaultText = text;
            return 0;
        }
        case SESS_ALERT_SINGLE_CHOICE:
        case SESS_ALERT_MULTI_CHOICE:
            return parseDefaultChoices(value, selection);
        default:
            return QXA_ERR_BAD_OPTION;
    }
}

uint16_t parseOption(std::string_view pair, uint32_t alertCode, SESS_UIAlertOptions *options,
                     uint32_t *selection) {
    // Splits at the first '=', so further ones belong to the value. The value is still escaped at
    // this point, which lets DR=a%26b carry an ampersand without being cut in two.
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return QXA_ERR_BAD_OPTION;
    const std::string_view name = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    if (name.size() < 2 || value.empty()) return QXA_ERR_BAD_OPTION;
    // The three numeric options share one parser: the name picks the destination field, and a null
    // pointer means the name was not one of them.
    uint32_t *number = nullptr;
    if (name == "MINDT") number = &options->minDisplayTime;
    if (name == "MAXDT") number = &options->maxDisplayTime;
    if (name == "MAXLEN") number = &options->maxLength;
    if (number != nullptr) return parseNumber(value, number) ? 0 : QXA_ERR_BAD_OPTION;
    if (name == "ET" || name == "IT") {
        const bool echo = name == "ET";
        const uint32_t index = tableValue(value, echo ? kEchoTypeValues : kInputTypeValues);
        if (index == 0) return QXA_ERR_BAD_OPTION;
        *(echo ? &options->echoType : &options->inputType) = index;
        return 0;
    }
    if (name == "DR") return parseDefault(value, alertCode, options, selection);
    return QXA_ERR_BAD_OPTION;
}

// Reads the options item: none (no data, or data of length 0) leaves the options cleared.
uint16_t readOptionsItem(SESS_UIAlertContext *c, SESS_Item *item, uint32_t alertCode) {
    if (item->data == nullptr || item->data->length == 0) return 0;
    uint16_t result = decodeItemData(item);
    if (result != 0) return result;
    char *text = nullptr;
    result = dataToStr(&text, item->data);
    if (result != 0) return result;
    // Collected locally and stored even after a bad option, so choices parsed before the bad part
    // still count as defaults.
    uint32_t selection = 0;
    result = SESS_parseUIAlertOptions(text, alertCode, &c->screenOptions, &selection);
    QXA_PL_free(text);
    c->response.selection = selection;
    // Only a bad option is forgiven: the alert is shown with whatever was parsed before it, and
    // the remaining options are not read. Other failures, such as lack of memory, end the alert.
    if (result == QXA_ERR_BAD_OPTION) {
        QXA_LOG_WARNING(kLog, "Bad user-interaction alert option ignored\n");
        result = 0;
    }
    return result;
}

// ---- First pass -----------------------------------------------------------------------------

// Copies the choice items (from the third on) into the context.
uint16_t collectChoices(SESS_UIAlertContext *c, SESS_Item *first) {
    uint32_t count = 0;
    for (SESS_Item *item = first; item != nullptr; item = item->next) ++count;
    if (count == 0) return SESS_ERR_ITEMS_MISSING;
    // Answers come back as a 32-bit mask with one bit per choice, so a longer list could not be
    // represented. firstPass turns this result into status 416.
    if (count > SESS_UIALERT_MAX_CHOICES) return SESS_ERR_SCREEN_REFUSED;
    c->options = static_cast<char **>(QXA_PL_malloc(sizeof(char *) * count));
    if (c->options == nullptr) return QXA_ERR_NO_MEMORY;
    c->response.optionCount = 0;
    for (SESS_Item *item = first; item != nullptr; item = item->next) {
        if (item->data == nullptr) return QXA_ERR_FIELD_MISSING;
        uint16_t result = decodeItemData(item);
        char *text = nullptr;
        if (result == 0) result = dataToStr(&text, item->data);
        if (result != 0) return result;
        // A null text is replaced by an empty string, so that every filled entry of the list is a
        // real string.
        if (text == nullptr) text = QXA_UTL_strdup("");
        if (text == nullptr) return QXA_ERR_NO_MEMORY;
        // The count grows only once the text is stored, so after a failure on a later item
        // freeAlertTexts releases exactly the entries that exist.
        c->options[c->response.optionCount++] = text;
    }
    return 0;
}

uint32_t screenType(uint32_t alertCode) {
    switch (alertCode) {
        case SESS_ALERT_DISPLAY:
            return TDM_MMI_SCREEN_INFO;
        case SESS_ALERT_CONFIRM:
            return TDM_MMI_SCREEN_CONFIRM;
        case SESS_ALERT_INPUT:
            return TDM_MMI_SCREEN_INPUT;
        case SESS_ALERT_SINGLE_CHOICE:
            return TDM_MMI_SCREEN_SINGLE_CHOICE;
        default:
            return TDM_MMI_SCREEN_MULTI_CHOICE;
    }
}

// Hands the prepared screen to the bridge. The answer record is opened before the call, since
// the platform layer may answer from its own thread before the call returns.
uint16_t showScreen(SESS_UIAlertContext *c, SESS_Cmd *cmd, uint32_t alertCode) {
    {
        // The lock covers only the reset and is released before the bridge is called, so an answer
        // arriving during that call can be recorded instead of blocking.
        std::lock_guard<std::mutex> guard(g_answerLock);
        c->response.command = MMI_TDM_CMD_NONE;
        freeInputText(&c->response);
        c->answerParts = 0;
        c->awaitingAnswer = 1;
    }
    // Results 1 and 2 both give status 416 but return different errors; other non-zero results
    // give 500. The 200 set on success is provisional, since secondPass overwrites it with the
    // outcome of the answer.
    const uint16_t shown =
        TDM_MMI_setScreen(static_cast<int32_t>(screenType(alertCode)), &c->screenOptions);
    c->mmiError = shown;
    switch (shown) {
        case 0:
            cmd->statusCode = kStatusOk;
            return 0;
        case 1:
            cmd->statusCode = kStatusRangeRefused;
            return QXA_ERR_FAILURE;
        case 2:
            cmd->statusCode = kStatusRangeRefused;
            return SESS_ERR_SCREEN_REFUSED;
        default:
            cmd->statusCode = kStatusFailed;
            return QXA_ERR_FAILURE;
    }
}

// Prepares and shows the screen. The first item holds the options, the second the display text,
// and the third onward the choices, so fewer than two items is an error. Some early returns set no
// status; handleUIAlert then fills in 500.
uint16_t firstPass(SESS_UIAlertContext *c, SESS_Cmd *cmd, uint32_t alertCode) {
    // Whatever an earlier alert left (a session that ended between its passes) goes first.
    freeAlertTexts(c);
    stopWaiting(c);
    c->cursor = cmd->items;
    QXA_PL_memset(&c->screenOptions, 0, sizeof(c->screenOptions));
    c->response.selection = 0;
    if (c->cursor == nullptr || c->cursor->next == nullptr) return SESS_ERR_ITEMS_MISSING;

    uint16_t result = readOptionsItem(c, c->cursor, alertCode);
    if (result != 0) return result;

    c->cursor = c->cursor->next;
    result = decodeItemData(c->cursor);
    if (result == 0) result = dataToStr(&c->displayText, c->cursor->data);
    if (result != 0) return result;

    if (isChoice(alertCode)) {
        result = collectChoices(c, c->cursor->next);
        if (result != 0) {
            cmd->statusCode =
                result == SESS_ERR_SCREEN_REFUSED ? kStatusRangeRefused : kStatusFailed;
            c->mmiError = kMmiErrorPrepare;
            return result;
        }
        // The default choices stay in response.selection as well as going to the bridge. If the
        // user answers without a new selection, secondPass reports these defaults.
        c->mmiError =
            TDM_MMI_setOptionList(c->options, c->response.selection, c->response.optionCount);
    }
    // mmiError is 0 when this function is entered, because handleUIAlert returns early otherwise.
    // For alerts without choices the display text is therefore always set here.
    if (c->mmiError == 0) c->mmiError = TDM_MMI_setDisplayText(c->displayText);
    if (c->mmiError != 0) {
        // The bridge could not hold the screen: the alert fails now instead of waiting for an
        // answer to a screen that was never shown.
        cmd->statusCode = kStatusFailed;
        return QXA_ERR_FAILURE;
    }
    return showScreen(c, cmd, alertCode);
}

// ---- Second pass ----------------------------------------------------------------------------

// Hands the input text to the display item as its data (the item then owns the text).
uint16_t giveInputText(SESS_Cmd *cmd, SESS_Item *item, char *text) {
    if (text == SESS_UIALERT_INPUT_FAILED) {
        cmd->statusCode = kStatusFailed;
        return QXA_ERR_NO_MEMORY;
    }
    if (item->data == nullptr) {
        item->data = static_cast<SESS_Data *>(QXA_PL_malloc(sizeof(SESS_Data)));
        if (item->data == nullptr) {
            QXA_PL_free(text);
            cmd->statusCode = kStatusFailed;
            return QXA_ERR_NO_MEMORY;
        }
    } else {
        // The answer replaces the item's old data, which was the display text sent by the server.
        // The copy made for the screen is separate and is freed by freeAlertTexts.
        QXA_PL_free(item->data->data);
    }
    item->data->data = reinterpret_cast<uint8_t *>(text);
    item->data->length = text != nullptr ? static_cast<uint32_t>(strlen(text)) : 0;
    item->statusCode = kStatusOk;
    return 0;
}

// Bit 0 belongs to the first choice item. A selection of 0xA over four items gives 304, 200, 304,
// 200.
void markChoices(SESS_Item *first, uint32_t selection) {
    for (SESS_Item *item = first; item != nullptr; item = item->next) {
        item->statusCode = (selection & 1u) != 0 ? kStatusOk : kStatusNotExecuted;
        selection >>= 1;
    }
}

// Turns the recorded answer into status codes. If no command was recorded, or no screen was
// waiting, the command stays MMI_TDM_CMD_NONE and the alert ends with 500.
uint16_t secondPass(SESS_UIAlertContext *c, SESS_Cmd *cmd, uint32_t alertCode) {
    uint32_t command = MMI_TDM_CMD_NONE;
    char *text = nullptr;
    uint32_t selection = 0;
    {
        // The answer is moved into locals under the lock, and the text pointer is cleared in the
        // record, so exactly one owner remains and the rest can run unlocked.
        std::lock_guard<std::mutex> guard(g_answerLock);
        if (c->awaitingAnswer != 0) {
            command = c->response.command;
            text = c->response.inputText;
            c->response.inputText = nullptr;
            selection = c->response.selection;
            c->response.selection = 0;
        }
        // From here on nothing more is taken for this alert.
        c->awaitingAnswer = 0;
        c->answerParts = 0;
    }
    uint16_t result = 0;
    switch (command) {
        case MMI_TDM_CMD_REJECTED:
            cmd->statusCode = kStatusNotExecuted;
            break;
        case MMI_TDM_CMD_CANCELED:
            cmd->statusCode = kStatusCanceled;
            break;
        case MMI_TDM_CMD_TIMEOUT:
            cmd->statusCode = kStatusTimeout;
            break;
        case MMI_TDM_CMD_UNAVAILABLE:
            cmd->statusCode = kStatusNotAllowed;
            break;
        case MMI_TDM_CMD_ANSWERED:
            cmd->statusCode = kStatusOk;
            if (alertCode == SESS_ALERT_INPUT && cmd->items != nullptr &&
                cmd->items->next != nullptr) {
                result = giveInputText(cmd, cmd->items->next, text);
                // giveInputText has taken the text, even when it failed, so clearing the pointer
                // prevents a second free below.
                text = nullptr;
            } else if (isChoice(alertCode) && cmd->items != nullptr &&
                       cmd->items->next != nullptr) {
                markChoices(cmd->items->next->next, selection);
            }
            break;
        default:
            cmd->statusCode = kStatusFailed;
            break;
    }
    // Releases a text that was recorded but not used, for example when the user typed something
    // and then canceled.
    if (text != SESS_UIALERT_INPUT_FAILED) QXA_PL_free(text);
    return result;
}

// A failure from the pass itself goes first. Otherwise the status decides, and 405 for an
// unavailable screen is not treated as a negative answer.
uint16_t passResult(uint16_t failure, uint32_t status) {
    if (failure != 0) return failure;
    switch (status) {
        case kStatusFailed:
        case kStatusNotExecuted:
        case kStatusCanceled:
        case kStatusTimeout:
            return QXA_ERR_ANSWER_NEGATIVE;
        default:
            return 0;
    }
}

// ---- Other alerts ---------------------------------------------------------------------------

uint16_t nextMessageAlert(SESS_Cmd *cmd) {
    QXA_LOG_TRACE(kLog, "Handle Alert %d\n", static_cast<int32_t>(cmd->u.word));
    SESS_Queues *queues = SESS_Context_getQueues();
    SESS_Cmd *head = nullptr;
    // The alert is valid only while a start-of-message command heads the STATUS queue.
    // SESS_doAlertCmd has already appended this alert, so on a previously empty queue the head is
    // the alert itself and the check fails.
    if (queues == nullptr || SESS_queuePeekHead(&queues->status, &head) != 0 || head == nullptr ||
        head->type != SESS_CMD_START_MESSAGE)
        return QXA_ERR_FAILURE;
    cmd->statusCode = kStatusOk;
    return 0;
}

uint16_t noEndOfDataAlert(SESS_Cmd *cmd) {
    QXA_LOG_TRACE(kLog, "Handle Alert %d\n", static_cast<int32_t>(cmd->u.word));
    if (cmd->results != nullptr) TG_smlFreeResults(cmd->results);
    // Cleared together with the free, so that later handling of the command finds no results
    // instead of a dangling pointer.
    cmd->results = nullptr;
    cmd->statusCode = kStatusOk;
    return 0;
}

uint16_t genericAlert(SESS_Cmd *cmd) {
    const SESS_VTable *table = SESS_Context_getVTable();
    // A handler in the operation table takes over completely, including the choice of status code.
    // Only without one is the alert answered with 406.
    if (table != nullptr && table->handleAlert != nullptr) return table->handleAlert(cmd);
    QXA_LOG_TRACE(kLog, "Unexpected alert code 0x%d\n", static_cast<int32_t>(cmd->u.word));
    cmd->statusCode = kStatusNotSupported;
    return QXA_ERR_FAILURE;
}

// Takes an answer part while a shown screen waits and no answer command is recorded yet.
template <typename Record>
uint16_t recordAnswer(int32_t part, Record record) {
    std::lock_guard<std::mutex> guard(g_answerLock);
    SESS_UIAlertContext *c = &g_uiAlert;
    // Each part is taken once, and none after the answer command. The platform layer therefore has
    // to deliver text or selection before it calls MMI_TDM_command.
    if (c->awaitingAnswer == 0 || c->response.command != MMI_TDM_CMD_NONE ||
        (c->answerParts & part) != 0)
        return QXA_ERR_NOT_HANDLED;
    c->answerParts |= part;
    record(c);
    return 0;
}

}  // namespace

extern "C" {

// Parses name=value pairs joined by '&' and stops at the first failure, keeping what was already
// stored. "MINDT=10&DR=2" on a choice alert sets minDisplayTime to 10 and the selection to 0x2. An
// empty text or a trailing '&' yields an empty pair, which is a bad option.
uint16_t SESS_parseUIAlertOptions(const char *text, uint32_t alertCode,
                                  SESS_UIAlertOptions *options, uint32_t *selection) {
    if (text == nullptr || options == nullptr || selection == nullptr) return QXA_ERR_FAILURE;
    std::string_view rest(text);
    while (true) {
        const size_t amp = rest.find('&');
        const uint16_t result = parseOption(rest.substr(0, amp), alertCode, options, selection);
        if (result != 0) return result;
        if (amp == std::string_view::npos) return 0;
        rest.remove_prefix(amp + 1);
    }
}

// Runs one of two passes, chosen by the management state: in TDM_DM_MGMT_UI the screen is shown,
// otherwise the recorded answer is evaluated. The same command must come through both passes for
// its final status to be set.
uint16_t handleUIAlert(SESS_Cmd *cmd, uint32_t alertCode) {
    if (cmd == nullptr || !isUserInteraction(alertCode)) return QXA_ERR_FAILURE;
    SESS_UIAlertContext *c = uiContext();
    // After one screen has failed, later interaction alerts do nothing and report success until
    // SESS_resetMmiError or SESS_UIAlert_reset clears the error.
    if (c->mmiError != 0) return 0;
    const bool first = dmState() == TDM_DM_MGMT_UI;
    uint16_t failure = first ? firstPass(c, cmd, alertCode) : secondPass(c, cmd, alertCode);
    if (first && failure == 0) return 0;  // shown: the texts stay until the answer is taken
    if (first && cmd->statusCode == 0) cmd->statusCode = kStatusFailed;
    freeAlertTexts(c);
    if (first) {
        // The record may already be open when showing the screen fails. Closing it keeps a late
        // answer from being recorded for this alert.
        stopWaiting(c);
        return failure;
    }
    return passResult(failure, cmd->statusCode);
}

void SESS_resetMmiError(void) { g_uiAlert.mmiError = 0; }

// Handles one server Alert. Unless a handler fails, the session moves on to TDM_DM_MGMT_OPEN; the
// exceptions are an abort, which returns at once, and an interaction alert just shown, which keeps
// the UI state while the answer is pending.
uint16_t SESS_doAlertCmd(SESS_Cmd *cmd) {
    if (cmd == nullptr) return QXA_ERR_FAILURE;
    SESS_Queues *queues = SESS_Context_getQueues();
    if (queues == nullptr) return QXA_ERR_NO_CONTEXT;
    // Queued before any handling, so the command is already there to be answered even when one of
    // the returns below reports a failure.
    SESS_queueAddTail(&queues->status, cmd);
    const uint32_t code = cmd->u.word;
    uint16_t result = 0;
    if (isUserInteraction(code)) {
        const int32_t state = dmState();
        if (state == TDM_DM_MGMT_UI || state == TDM_DM_MGMT_OPEN) {
            result = handleUIAlert(cmd, code);
            if (state == TDM_DM_MGMT_UI && result == 0) return 0;
        }
    } else if (code == SESS_ALERT_SESSION_ABORT) {
        return SESS_ERR_SERVER_ABORTED;
    } else if (code == SESS_ALERT_NEXT_MESSAGE) {
        result = nextMessageAlert(cmd);
    } else if (code == SESS_ALERT_NO_END_OF_DATA) {
        result = noEndOfDataAlert(cmd);
    } else {
        result = genericAlert(cmd);
    }
    // SESS_ERR_QUEUE_EMPTY is not an error here and still leads to the state change.
    if (result != 0 && result != SESS_ERR_QUEUE_EMPTY) return result;
    MoveToNextState(nullptr, TDM_DM_MGMT_OPEN);
    return 0;
}

uint16_t MMI_TDM_command(uint32_t command) {
    if (command < MMI_TDM_CMD_REJECTED || command > MMI_TDM_CMD_UNAVAILABLE) return QXA_ERR_FAILURE;
    std::lock_guard<std::mutex> guard(g_answerLock);
    SESS_UIAlertContext *c = &g_uiAlert;
    // The first command wins; a second one for the same screen is refused. Recording it also
    // closes the record for text and selection.
    if (c->awaitingAnswer == 0 || c->response.command != MMI_TDM_CMD_NONE)
        return QXA_ERR_NOT_HANDLED;
    c->response.command = command;
    return 0;
}

uint16_t MMI_TDM_setUserDetails(const char *text) {
    // Null means there is no text: it succeeds without marking the text part as recorded, so a
    // later call can still supply one.
    if (text == nullptr) return 0;
    return recordAnswer(kAnswerText, [text](SESS_UIAlertContext *c) {
        char *copy = QXA_UTL_strdup(text);
        // A failed copy is recorded as the marker, not as null, because null would look like an
        // empty answer. giveInputText later turns the marker into status 500.
        c->response.inputText = copy != nullptr ? copy : SESS_UIALERT_INPUT_FAILED;
    });
}

// The mask replaces the default selection completely; it is not merged with it. Bit 0 stands for
// the first choice.
uint16_t MMI_TDM_setSelection(uint32_t selection) {
    return recordAnswer(kAnswerSelection,
                        [selection](SESS_UIAlertContext *c) { c->response.selection = selection; });
}

// Brings the module record back to its idle state, including a remembered screen error. The cursor
// is dropped because it points into the items of a command that this record does not own.
void SESS_UIAlert_reset(void) {
    freeAlertTexts(&g_uiAlert);
    stopWaiting(&g_uiAlert);
    g_uiAlert.mmiError = 0;
    g_uiAlert.cursor = nullptr;
    g_uiAlert.response.selection = 0;
}

}  // extern "C"
