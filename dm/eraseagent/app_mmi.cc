// The lock-and-wipe application's MMI platform layer and alarms (see app_mmi.h).
//
// Screens reach the application thread as events carrying copies, because the engine's records
// live only for the length of the call. The observer table is copied at init and read under a
// lock by the answer functions, which may run on any thread; a call is made on a copy of the
// entry taken under the lock, so an answer racing with term never calls through a cleared slot.
#include "dm/eraseagent/app_mmi.h"

#include <android/log.h>
#include <stdio.h>

#include <mutex>

#include "dm/eraseagent/app_bridge.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr const char *kMmiTag = "DMC_MMI";
constexpr const char *kAlarmTag = "DMC_ALARM";

// The results given back to the engine. kShown says that the request was taken, not that the user
// has seen a screen: the event is handled later on the application thread.
constexpr uint16_t kShown = 0;
constexpr uint16_t kFailed = 3;

// The alarm key "ALARM_ID_<id>" and its two values. Each call formats its own key.
constexpr size_t kAlarmKeySize = 128;
constexpr const char *kAlarmInterval = "alarmInterval";
constexpr const char *kAlarmIsRepeat = "alarmIsRepeat";

std::mutex g_observerLock;
QXA_MMI_Observer g_observer = {};

// The lock is released before the caller uses the copy. An observer entry that itself calls
// QXA_MMI_PL_init or QXA_MMI_PL_term therefore cannot deadlock on this mutex, which is not
// recursive.
QXA_MMI_Observer observerCopy() {
    std::lock_guard<std::mutex> guard(g_observerLock);
    return g_observer;
}

void mmiError(const char *text) { __android_log_write(ANDROID_LOG_ERROR, kMmiTag, text); }

// The text must not be null, so callers test it or put "" in its place. The extra byte carries the
// terminator along: "abc" takes 4 bytes.
char *copyText(const char *text) {
    const size_t length = QXA_PL_strlen(text);
    char *copy = static_cast<char *>(QXA_PL_malloc(length + 1));
    if (copy != nullptr) QXA_PL_memcpy(copy, text, length + 1);
    return copy;
}

// An event that carries a copy; from here on the copy belongs to the event's handler.
void postScreen(int32_t event, void *copy) { sm(event, reinterpret_cast<uintptr_t>(copy)); }

// The buffer is ample for an int32_t id: "ALARM_ID_" is 9 characters and the longest number,
// -2147483648, is 11, so 21 bytes with the terminator are enough.
struct AlarmKey {
    char text[kAlarmKeySize];
    explicit AlarmKey(int32_t id) { snprintf(text, sizeof text, "ALARM_ID_%d", id); }
};

}  // namespace

extern "C" {

/* ---- Copies ---------------------------------------------------------------------------------- */

QXA_MMI_ScreenContext_t *copy_screen_context(const QXA_MMI_ScreenContext_t *screen) {
    auto *copy =
        static_cast<QXA_MMI_ScreenContext_t *>(QXA_PL_malloc(sizeof(QXA_MMI_ScreenContext_t)));
    if (copy == nullptr) {
        mmiError("Unable to allocate QXA_MMI_ScreenContext_t.");
        return nullptr;
    }
    // Set before anything else can fail, because the failure path below hands this record to
    // free_screen_context, which frees whatever pointer it finds here.
    copy->displayText = nullptr;
    // A null screen is not an error. It gives a record with both times 0 and no text, so a null
    // result from this function means that memory ran out.
    copy->minDisplayTime = screen != nullptr ? screen->minDisplayTime : 0;
    copy->maxDisplayTime = screen != nullptr ? screen->maxDisplayTime : 0;
    if (screen != nullptr && screen->displayText != nullptr) {
        copy->displayText = copyText(screen->displayText);
        if (copy->displayText == nullptr) {
            mmiError("E_QXA_MMI_Result_TextTooLong");
            free_screen_context(copy);
            return nullptr;
        }
    }
    return copy;
}

void free_screen_context(QXA_MMI_ScreenContext_t *screen) {
    if (screen == nullptr) return;
    // The engine's type declares the text const, but in a copy it is heap memory owned by the
    // record. Pass only records made by copy_screen_context, not the engine's own.
    QXA_PL_free(const_cast<char *>(screen->displayText));
    QXA_PL_free(screen);
}

QXA_MMI_ListContext_t *copy_list_context(const QXA_MMI_ListContext_t *list) {
    auto *copy = static_cast<QXA_MMI_ListContext_t *>(QXA_PL_malloc(sizeof(QXA_MMI_ListContext_t)));
    if (copy == nullptr) {
        mmiError("Unable to allocate QXA_MMI_ListContext_t.");
        return nullptr;
    }
    // Null options with a count of 0 is a complete empty list. free_list_context can take the
    // record in this state, so the failure paths below need no special cases.
    copy->options = nullptr;
    copy->optionCount = 0;
    copy->defaultSelection = list != nullptr ? list->defaultSelection : 0;
    copy->isMultipleSelection = list != nullptr ? list->isMultipleSelection : 0;
    // A null array counts as empty whatever optionCount says, so the loop below does not read
    // through a null pointer.
    const uint32_t count = list != nullptr && list->options != nullptr ? list->optionCount : 0;
    if (count == 0) return copy;
    // The array starts uninitialised, and optionCount marks how much of it is valid. If the third
    // of three items fails, optionCount is 2 and free_list_context frees items 0 and 1, then the
    // array.
    auto **items = static_cast<char **>(QXA_PL_malloc(sizeof(char *) * count));
    if (items == nullptr) {
        mmiError("Unable to allocate memory for list items of QXA_MMI_ListContext_t.");
        free_list_context(copy);
        return nullptr;
    }
    copy->options = items;
    for (uint32_t i = 0; i < count; ++i) {
        const char *item = list->options[i];
        items[i] = copyText(item != nullptr ? item : "");
        if (items[i] == nullptr) {
            mmiError("Unable to allocate memory for list items of QXA_MMI_ListContext_t.");
            free_list_context(copy);
            return nullptr;
        }
        copy->optionCount = i + 1;  // counts only the items made, so a free takes those alone
    }
    return copy;
}

void free_list_context(QXA_MMI_ListContext_t *list) {
    if (list == nullptr) return;
    if (list->options != nullptr) {
        for (uint32_t i = 0; i < list->optionCount; ++i) {
            QXA_PL_free(const_cast<char *>(list->options[i]));
        }
        QXA_PL_free(const_cast<char **>(list->options));
    }
    QXA_PL_free(list);
}

// Takes a half-built pair as well, because both helpers ignore null. QXA_MMI_PL_choiceListQuery
// relies on this when one of its copies fails.
void free_choice_data(AppChoiceData *choice) {
    if (choice == nullptr) return;
    free_screen_context(choice->screen);
    free_list_context(choice->list);
    QXA_PL_free(choice);
}

/* ---- The platform layer ---------------------------------------------------------------------- */

int32_t QXA_MMI_PL_init(const QXA_MMI_Observer *observer) {
    // The whole table is replaced at once. A null observer leaves every entry null, which the
    // answer functions report as QXA_ERR_NO_CONTEXT.
    std::lock_guard<std::mutex> guard(g_observerLock);
    g_observer = observer != nullptr ? *observer : QXA_MMI_Observer{};
    return 1;
}

// This does not wait for answers in progress. One that took its copy just before may still run the
// old entry after this returns, so those entries must stay callable.
void QXA_MMI_PL_term(void) {
    std::lock_guard<std::mutex> guard(g_observerLock);
    g_observer = QXA_MMI_Observer{};
}

void QXA_MMI_PL_updateProgress(uint32_t current, uint32_t max) {
    // In 64 bits: current * 100 would wrap in 32 bits above about 42 MB.
    const uint64_t percent = max == 0 ? 0 : static_cast<uint64_t>(current) * 100u / max;
    // The data is the number itself, not a pointer, so nothing has to be freed. The division
    // rounds down: 2 of 3 gives 66, and 50,000,000 of 200,000,000 gives 25. A max of 0 reports 0,
    // and a current above max gives more than 100.
    sm(EVENT_PROGRESS_BAR_UPDATE, static_cast<uintptr_t>(percent));
}

uint16_t QXA_MMI_PL_infoMessage(const QXA_MMI_ScreenContext_t *screen, int32_t) {
    QXA_MMI_ScreenContext_t *copy = copy_screen_context(screen);
    if (copy == nullptr) return kFailed;
    // The copy must not be touched after this call, as the application thread may already have
    // handled the event and freed it.
    postScreen(EVENT_INFO_MESSAGE, copy);
    return kShown;
}

// The return value is not the user's answer. That comes later, through
// mmi_notify_confirmation_query, while the engine's call has long returned.
uint16_t QXA_MMI_PL_confirmationQuery(const QXA_MMI_ScreenContext_t *screen, int32_t) {
    QXA_MMI_ScreenContext_t *copy = copy_screen_context(screen);
    if (copy == nullptr) return kFailed;
    postScreen(EVENT_CONF_QUERY, copy);
    return kShown;
}

uint16_t QXA_MMI_PL_inputQuery(const QXA_MMI_ScreenContext_t *, const QXA_MMI_InputContext_t *) {
    // This application shows no input screens: the engine hears at once that no MMI is there.
    const QXA_MMI_Observer observer = observerCopy();
    // The refusal is delivered on the calling thread before this function returns, with the
    // observer lock already released. The return value stays kShown because the observer call
    // carries the refusal.
    if (observer.notifyMmiUnavailable != nullptr) observer.notifyMmiUnavailable();
    return kShown;
}

uint16_t QXA_MMI_PL_choiceListQuery(const QXA_MMI_ScreenContext_t *screen,
                                    const QXA_MMI_ListContext_t *list) {
    auto *choice = static_cast<AppChoiceData *>(QXA_PL_malloc(sizeof(AppChoiceData)));
    if (choice == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kMmiTag, "Malloc error in %s.",
                            "QXA_MMI_PL_choiceListQuery");
        return kFailed;
    }
    choice->screen = copy_screen_context(screen);
    // Both pointers are assigned before the check below, so free_choice_data does not meet an
    // uninitialised one. The list is not copied once the screen has failed.
    choice->list = choice->screen != nullptr ? copy_list_context(list) : nullptr;
    if (choice->screen == nullptr || choice->list == nullptr) {
        free_choice_data(choice);
        return kFailed;
    }
    postScreen(EVENT_CHOICELIST_QUERY, choice);
    return kShown;
}

/* ---- Answers --------------------------------------------------------------------------------- */

uint16_t mmi_notify_closed(int32_t, int32_t, int32_t) {
    const QXA_MMI_Observer observer = observerCopy();
    if (observer.notifyInfoMsgClosed == nullptr) return QXA_ERR_NO_CONTEXT;
    return observer.notifyInfoMsgClosed();
}

uint16_t mmi_notify_confirmation_query(int32_t answer, int32_t, int32_t) {
    const QXA_MMI_Observer observer = observerCopy();
    if (observer.notifyConfirmationResult == nullptr) return QXA_ERR_NO_CONTEXT;
    // The answer is reduced to 0 or 1 before the engine sees it, so -1 and 7 both count as a yes.
    return observer.notifyConfirmationResult(answer != 0 ? 1 : 0);
}

uint16_t mmi_notify_choicelist_selection(int32_t selection, int32_t) {
    const QXA_MMI_Observer observer = observerCopy();
    // Tested first, because -1 would otherwise fall outside the range below and be reported as a
    // selection with an empty mask instead of a cancel.
    if (selection == -1) {
        if (observer.notifyCanceled == nullptr) return QXA_ERR_NO_CONTEXT;
        return observer.notifyCanceled();
    }
    if (observer.notifyChoiceListQueryResult == nullptr) return QXA_ERR_NO_CONTEXT;
    // Selections count from 1: 1 gives 0x1, 3 gives 0x4 and 32 gives 0x80000000. The range test
    // also keeps the shift within 0 to 31, since shifting a 32-bit value by a negative amount or
    // by 32 and more is undefined.
    const uint32_t mask = selection >= 1 && selection <= 32 ? 1u << (selection - 1) : 0u;
    return observer.notifyChoiceListQueryResult(mask);
}

uint16_t mmi_notify_timeout(int32_t, int32_t) {
    const QXA_MMI_Observer observer = observerCopy();
    if (observer.notifyTimeoutEvent == nullptr) return QXA_ERR_NO_CONTEXT;
    return observer.notifyTimeoutEvent();
}

/* ---- Alarms ---------------------------------------------------------------------------------- */

uint16_t dmc_set_alarm_by_interval(int32_t id, int32_t interval, int32_t repeat) {
    const AlarmKey key(id);
    // The settings are stored before Java is asked, so an alarm that gets scheduled has both
    // values in the registry. The cast wraps a negative number: -1 is stored as 4294967295, while
    // Java receives -1.
    uint16_t result = QXA_Client_PL_Registry_setIntValue(key.text, kAlarmInterval,
                                                         static_cast<uint32_t>(interval));
    if (result == 0) {
        result = QXA_Client_PL_Registry_setIntValue(key.text, kAlarmIsRepeat,
                                                    static_cast<uint32_t>(repeat));
    }
    if (result != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kAlarmTag, "%s:Could not store an alarm, %s.",
                            "dmc_set_alarm_by_interval", key.text);
        return result;
    }
    set_alarm_by_interval(id, interval, repeat);
    return 0;
}

uint16_t dmc_delete_alarm(int32_t id) {
    const AlarmKey key(id);
    // Java is asked first, so the request to drop the alarm goes out even when deleting the key
    // then fails.
    delete_alarm(id);
    const uint16_t result = QXA_Client_PL_Registry_deleteKey(key.text);
    if (result != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kAlarmTag, "%s:Could not delete an alarm, %s.",
                            "dmc_delete_alarm", key.text);
    }
    return result;
}

int32_t is_alarm_set(int32_t id) {
    const AlarmKey key(id);
    uint32_t length = 0;
    // With a null buffer the call is made for the length alone. The answer reflects the stored
    // interval, not what Java has scheduled, and the repeat value plays no part.
    if (QXA_Client_PL_Registry_getStringValue(key.text, kAlarmInterval, nullptr, &length) != 0) {
        return 0;
    }
    return length != 0 ? 1 : 0;  // the length counts the terminator; 0 for an empty value
}

}  // extern "C"
