/*
 * State-machine framework: the run time.
 *
 * Module state, start and end, the adding of declared machines, event posting from any thread
 * (with synchronous start/end pairs), the queue thread's loop, the handling of one event by one
 * machine (transition look-up, action call, action result, immediate transitions), per-state
 * timeouts, and the queue and lock primitives underneath. Persistence of states and variables is
 * dma_persist.cc's; the run time calls it at its fixed points.
 *
 * Immediate transitions (those without events) run after a transition as long as one of the
 * current state's matches its filter. A definition in which such a chain does not end (an
 * immediate transition that stays in its state, or a chain that comes back to an immediate
 * transition it already ran for this event) would hang the queue thread: the chain is stopped
 * there and the bad definition logged.
 */
#include "dm/dma/core/dma_engine.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <vector>

#include "dm/dma/core/dma_persist.h"

namespace {

// Shared by the queue thread and the posting threads. queueLock covers running and stopRequested
// together with the queue's empty state; syncLock covers syncWaiting. Neither lock covers machines
// or timeouts, so machines are to be added before runQueue starts walking them.
struct Framework {
    // Newest first, because DMA_addSM links at the head: an event is offered to the machine added
    // last before the older ones.
    DMA_StateMachine *machines = nullptr;
    DMA_Queue *queue = nullptr;
    DMA_UiSink uiSink = nullptr;
    int running = 0;
    int stopRequested = 0; /* DMA_stop came before the loop set the running flag */
    const DMA_NameEntry *varNames = nullptr;
    const DMA_NameEntry *eventNames = nullptr;
    // Read by DMA_addSM only, and cleared with the rest by DMA_init, so it takes effect when set
    // between those two calls.
    int resetMode = 0;
    DMA_Lock *syncLock = nullptr;
    DMA_Lock *queueLock = nullptr;
    // A start id and its end id share one index. A start id of 0 marks a free slot, so 0 cannot
    // serve as the id of a synchronous event.
    int syncStart[DMA_SYNC_SLOTS] = {};
    int syncEnd[DMA_SYNC_SLOTS] = {};
    int syncWaiting = 0;
    // Sorted by due time, earliest first, with at most one entry per machine; the machine's
    // pendingTimeout points at that entry and must be cleared whenever it is freed.
    DMA_Timeout *timeouts = nullptr;
    pthread_t queueThread = {};
};

Framework g;
/* Set by the queue thread when its loop starts (after g.queueThread), read by posters. */
std::atomic<bool> g_haveQueueThread{false};

/* The running action's machine name while an action runs on the queue thread, else empty. Only
 * the queue thread ever sets it, so other threads always post with the empty name. */
thread_local const char *t_currentSender = "";

const char *senderLabel(const char *sender) { return sender != nullptr ? sender : ""; }

bool isSyncStart(int id) {
    for (int i = 0; i < DMA_SYNC_SLOTS; ++i) {
        if (g.syncStart[i] != 0 && g.syncStart[i] == id) {
            return true;
        }
    }
    return false;
}

bool isSyncEnd(int id) {
    for (int i = 0; i < DMA_SYNC_SLOTS; ++i) {
        if (g.syncEnd[i] != 0 && g.syncEnd[i] == id) {
            return true;
        }
    }
    return false;
}

// The flag is tested first: until runQueue has stored its thread id, g.queueThread is only
// zero-filled and must not be compared.
bool onQueueThread() { return g_haveQueueThread && pthread_equal(pthread_self(), g.queueThread); }

// Whole seconds of the real-time clock. The timeouts' due times have to be on this clock because
// the condition variables are created with default attributes, which makes their timed wait
// measure absolute time on it.
time_t wallNow() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

/* ctime text without its line feed. */
struct TimeText {
    // ctime_r writes up to 26 bytes with the terminator. As the text lives inside the object, a
    // temporary TimeText is good for the log call it stands in, but its pointer must not be kept.
    char text[32];
    explicit TimeText(time_t when) {
        text[0] = '\0';
        if (ctime_r(&when, text) != nullptr) {
            size_t length = strlen(text);
            if (length > 0 && text[length - 1] == '\n') {
                text[length - 1] = '\0';
            }
        }
    }
};

DMA_Event *newEvent(int id) {
    DMA_Event *event = static_cast<DMA_Event *>(QXA_PL_malloc(sizeof(DMA_Event)));
    if (event != nullptr) {
        event->id = id;
        event->values = nullptr;
        event->sender = "";
    }
    return event;
}

// A null event simply has no values. When an id occurs twice, the value nearer the head of the
// list is the one found.
const DMA_Value *findEventValue(const DMA_Event *event, int id) {
    for (const DMA_Value *v = event != nullptr ? event->values : nullptr; v != nullptr;
         v = v->next) {
        if (v->id == id) {
            return v;
        }
    }
    return nullptr;
}

// All conditions of the list must hold, and an empty filter matches. A condition on a variable the
// machine does not have fails, as does one whose kind differs from the variable's.
bool filterMatches(DMA_StateMachine *sm, const DMA_Value *filter) {
    for (; filter != nullptr; filter = filter->next) {
        const DMA_Value *var = dma_findVar(sm, filter->id);
        if (var == nullptr || var->kind != filter->kind ||
            var->value.integer != filter->value.integer) {
            return false;
        }
    }
    return true;
}

// The id list ends with 0. A null list, which marks an immediate transition, holds no event, so
// callers test for that case themselves.
bool holdsEvent(const DMA_Transition *t, int eventId) {
    for (const int *id = t->eventIds; id != nullptr && *id != 0; ++id) {
        if (*id == eventId) {
            return true;
        }
    }
    return false;
}

/* A parameter or reference as it stands for the handled event: the machine's variable, the
 * event's value, or itself; null when a reference finds nothing. */
const DMA_Value *resolve(DMA_StateMachine *sm, const DMA_Value *param, const DMA_Event *event) {
    if ((param->flags & VarCopyFromSm) != 0) {
        return dma_findVar(sm, param->value.integer);
    }
    if ((param->flags & VarCopyFromEvent) != 0) {
        return findEventValue(event, param->value.integer);
    }
    return param;
}

/* Calls the action with all twelve parameter words, those past its declared parameters 0: an
 * action that reads more words than its declaration passes (a byte string where an integer was
 * sent) reads 0 instead of whatever a shorter call left in a register or on the stack. An action
 * defined with fewer words ignores the rest (the caller passes and removes them), so the call type
 * differs from the definition on purpose: the function-type check of the clang sanitizer is off
 * for this one call. */
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
int callWithWords(DMA_ActionFunc f, int eventId, const DMA_Word *w) {
    using W = DMA_Word;
    using Twelve = int (*)(int, W, W, W, W, W, W, W, W, W, W, W, W);
    // The detour through void (*)(void) keeps compilers from warning about a cast between unlike
    // function types; that type is the customary neutral one for it.
    Twelve call = reinterpret_cast<Twelve>(reinterpret_cast<void (*)(void)>(f));
    return call(eventId, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]);
}

/* Calls an action with the event's id and its parameter words; the action's result. */
int callAction(DMA_StateMachine *sm, const DMA_Action *action, const DMA_Event *event) {
    // The parameters are resolved in a first pass, so that the number of words is known before the
    // fixed array is filled. A byte string takes two words and anything else one: two integers and
    // a byte string make 1 + 1 + 2 = 4.
    std::vector<const DMA_Value *> resolved;
    size_t words = 0;
    for (const DMA_Value *p = action->params; p != nullptr; p = p->next) {
        const DMA_Value *value = resolve(sm, p, event);
        resolved.push_back(value);
        words += (value != nullptr && value->kind == DMA_KIND_BIN) ? 2 : 1;
    }
    // The action is not called at all in this case, and the 0 returned here is matched against the
    // transition's results like any other result code.
    if (words > DMA_MAX_ACTION_WORDS) {
        DMA_LOGE("Action with %d parameters, allowed up to 12", static_cast<int>(words));
        return 0;
    }
    DMA_Word w[DMA_MAX_ACTION_WORDS] = {};
    size_t n = 0;
    int index = 1;
    for (const DMA_Value *value : resolved) {
        if (value == nullptr) {
            w[n++] = 0;
        } else if (value->kind == DMA_KIND_INT) {
            w[n++] = value->value.integer;
        } else if (value->kind == DMA_KIND_STR) {
            w[n++] = reinterpret_cast<DMA_Word>(value->value.text);
        } else if (value->kind == DMA_KIND_BIN) {
            // Size first, then the address. As with strings, the pointer leads into the machine's
            // variable, the event or the declaration's copy, so an action must not free it or keep
            // it after returning: the variable may be replaced by the updates that follow, and the
            // event is freed once handled.
            w[n++] = value->value.size;
            w[n++] = reinterpret_cast<DMA_Word>(value->data);
        } else {
            DMA_LOGE("executing action having param %d of invalid type %d (SM: %s, state: %s)",
                     index, value->kind, sm->name, dma_currentStateName(sm));
            w[n++] = 0;
        }
        ++index;
    }
    return callWithWords(action->function, event != nullptr ? event->id : 0, w);
}

/* Runs a transition's or a timeout's action with the machine as the current sender. */
int runAction(DMA_StateMachine *sm, const DMA_Action *action, const DMA_Event *event) {
    // DMA_postEventValues reads this name, so that events an action posts itself carry its machine
    // as the sender. It has to be set back afterwards, or later posts from this thread would carry
    // the wrong name.
    t_currentSender = sm->name;
    int code = callAction(sm, action, event);
    t_currentSender = "";
    return code;
}

void startTimeout(DMA_StateMachine *sm);

// Walks the links rather than the entries, so that removing the head needs no case of its own. The
// entry is freed here; the caller still has to clear the machine's pendingTimeout.
void unlinkTimeout(DMA_Timeout *entry) {
    for (DMA_Timeout **link = &g.timeouts; *link != nullptr; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            QXA_PL_free(entry);
            return;
        }
    }
    DMA_LOGE("ASSERTION FAILED: tried to remove timeout timer that doesn't exist");
}

// The sink only borrows the event, which is freed as soon as it returns, or at once when no sink
// is set. Whatever the sink needs later it must copy.
void sendToSink(DMA_Event *event) {
    if (g.uiSink != nullptr) {
        g.uiSink(event);
    }
    DMA_freeEvent(event);
}

/* Leaving the current state: its timeout goes, and an external timer is cancelled. */
void removeTimeout(DMA_StateMachine *sm) {
    if (sm->pendingTimeout != nullptr) {
        DMA_LOGI("Removing timeout (SM: %s, state: %s)", sm->name, dma_currentStateName(sm));
        unlinkTimeout(sm->pendingTimeout);
        sm->pendingTimeout = nullptr;
    }
    // Looks at the flags of the state being left, so this has to run before currentState changes.
    // The cancel event goes out for such a state whether or not a timeout was pending.
    if ((sm->states[sm->currentState].flags & ExtTimer) != 0) {
        DMA_LOGI("Sending extended timer cancel event (SM: %s, state: %s)", sm->name,
                 dma_currentStateName(sm));
        DMA_Event *cancel = newEvent(DMA_MSG_INT_CANCEL_TIMER);
        if (cancel != nullptr) {
            sendToSink(cancel);
        }
    }
}

// Called after a state was entered, and by DMA_addSM for the state a machine starts in. The
// state's timeout action is run at once, and its result is taken as the delay in seconds; the
// timeout event itself comes later from handleDueTimeouts.
void startTimeout(DMA_StateMachine *sm) {
    const DMA_Action *action = sm->states[sm->currentState].timeout;
    if (action == nullptr) {
        return;
    }
    // Keeps the rule of one entry per machine. On a change of state removeTimeout has already
    // cleared the pointer, so there is nothing left to unlink here.
    if (sm->pendingTimeout != nullptr) {
        unlinkTimeout(sm->pendingTimeout);
        sm->pendingTimeout = nullptr;
    }
    DMA_LOGI("Executing timeout action: %s (SM: %s, state: %s)", action->name, sm->name,
             dma_currentStateName(sm));
    // The action sees an event without values, so a parameter that refers to an event value
    // reaches it as 0; references to the machine's variables work as usual.
    DMA_Event timeoutEvent = {DMA_MSG_INT_TIMEOUT, nullptr, ""};
    int delay = runAction(sm, action, &timeoutEvent);
    DMA_LOGI("Adding timeout in %d seconds (SM: %s, state: %s)", delay, sm->name,
             dma_currentStateName(sm));
    DMA_Timeout *entry = static_cast<DMA_Timeout *>(QXA_PL_malloc(sizeof(DMA_Timeout)));
    if (entry == nullptr) {
        DMA_LOGE("Error allocating timeout (SM: %s, state: %s)", sm->name,
                 dma_currentStateName(sm));
        return;
    }
    entry->sm = sm;
    // The clock's fraction of a second has been cut off, so one second is added to keep the wait
    // from being too short. At 1000.9 the clock reads 1000; a delay of 5 gives 1006, which is 5.1
    // seconds away, where 1005 would be only 4.1.
    entry->due = wallNow() + 1 + delay;
    entry->next = nullptr;
    DMA_LOGI("Timeout configured for %s (SM: %s, state: %s)", TimeText(entry->due).text, sm->name,
             dma_currentStateName(sm));
    // Inserts in order of due time, behind entries due at the same second, so that equal timeouts
    // fire in the order they were set. handleDueTimeouts and the wait in runQueue look at the head
    // alone and depend on this order.
    DMA_Timeout **link = &g.timeouts;
    while (*link != nullptr && (*link)->due <= entry->due) {
        link = &(*link)->next;
    }
    entry->next = *link;
    *link = entry;
    sm->pendingTimeout = entry;
}

// Applies the updates in list order, each one seeing the variables as the earlier ones left them.
// An update whose target or source cannot be found is logged and skipped, and the others still
// run. Variables without TempVar are written to storage as they change.
void applyUpdates(DMA_StateMachine *sm, DMA_Value *updates, const DMA_Event *event, int code) {
    QXA_PersistentData *handle = nullptr;
    // Kept apart from the handle so that storage is opened at most once per call, whatever
    // dma_persist_open returned, and not at all when only TempVar variables change.
    bool opened = false;
    for (DMA_Value *update = updates; update != nullptr; update = update->next) {
        DMA_Value *target = dma_findVar(sm, update->id);
        if (target == nullptr) {
            DMA_LOGE("Var %d isn't part of the SM (SM: %s, state: %s)", update->id, sm->name,
                     dma_currentStateName(sm));
            continue;
        }
        const DMA_Value *source = update;
        if ((update->flags & VarCopyFromEvent) != 0) {
            source = findEventValue(event, update->value.integer);
            if (source == nullptr) {
                DMA_LOGE(
                    "Didn't find value of var %d as part of event %s(%#x) (SM: %s, state: "
                    "%s)",
                    update->value.integer, dma_eventIdName(event->id),
                    static_cast<unsigned>(event->id), sm->name, dma_currentStateName(sm));
                continue;
            }
        } else if ((update->flags & VarCopyFromSm) != 0) {
            source = dma_findVar(sm, update->value.integer);
            if (source == nullptr) {
                DMA_LOGE("Didn't find var %d as part of the SM %s (SM: %s, state: %s)",
                         update->value.integer, sm->name, sm->name, dma_currentStateName(sm));
                continue;
            }
        } else if ((update->flags & ActionReturnValue) != 0) {
            // Writes the action's result into the machine's own copy of the update, which then
            // serves as the source below. The copy is overwritten on each run, so the declared
            // number has no meaning for such an update.
            update->value.integer = code;
        }
        /* The operation works on a copy of an integer source, so that a declared constant, a
         * referenced variable (possibly the target itself) or the event's value stays as it is. */
        DMA_Value computed;
        if (source->kind == DMA_KIND_INT) {
            computed = *source;
            computed.next = nullptr;
            if (target->kind == DMA_KIND_INT) {
                // Unsigned arithmetic, because signed overflow is undefined while this wraps
                // round. With 6 in the target and 3 in the source, adding gives 9, the OR gives 7,
                // and AND NOT gives 4, since it clears the source's bits in the target.
                uint32_t s = static_cast<uint32_t>(source->value.integer);
                uint32_t t = static_cast<uint32_t>(target->value.integer);
                if ((update->flags & VarAddValue) != 0) {
                    computed.value.integer = static_cast<int32_t>(s + t);
                } else if ((update->flags & VarOrValue) != 0) {
                    computed.value.integer = static_cast<int32_t>(s | t);
                } else if ((update->flags & VarAndNotValue) != 0) {
                    computed.value.integer = static_cast<int32_t>(t & ~s);
                }
            }
            source = &computed;
        }
        if (dma_replaceVar(sm, target, source) != 0) {
            DMA_LOGE("Failed updating var %d (SM: %s, state: %s)", target->id, sm->name,
                     dma_currentStateName(sm));
        }
        if ((target->flags & TempVar) == 0) {
            if (!opened) {
                handle = dma_persist_open(sm->name);
                opened = true;
            }
            dma_persist_saveVar(handle, target);
        }
    }
    QXA_PersistentData_term(&handle);
}

/* The event of an action result: each found reference copied, at the head of the list. */
DMA_Event *buildResultEvent(DMA_StateMachine *sm, const DMA_EventRef &ref, const DMA_Event *event) {
    // References are resolved with the machine's current variables. A value that is not found or
    // cannot be copied is left out and the event still goes out without it, so a receiver must
    // expect missing values.
    DMA_Event *out = newEvent(ref.id);
    if (out == nullptr) {
        DMA_LOGE("Error allocating event %#x (SM: %s, state: %s)", static_cast<unsigned>(ref.id),
                 sm->name, dma_currentStateName(sm));
        return nullptr;
    }
    for (const DMA_Value *r = ref.refs; r != nullptr; r = r->next) {
        const DMA_Value *value = resolve(sm, r, event);
        if (value == nullptr) {
            continue;
        }
        DMA_Value *copy = static_cast<DMA_Value *>(QXA_PL_malloc(sizeof(DMA_Value)));
        if (copy == nullptr) {
            continue;
        }
        memset(copy, 0, sizeof *copy);
        if (DMA_copyValue(copy, value, 0) != 0) {
            // DMA_freeValue releases what the value holds, not the value itself, which is why the
            // node is freed separately. The same split lets freeVarArray use it on array elements.
            DMA_freeValue(copy);
            QXA_PL_free(copy);
            continue;
        }
        // Linking at the head reverses the order: references a, b produce the values b, a. With
        // equal ids the later reference is therefore the one a search finds first.
        copy->next = out->values;
        out->values = copy;
    }
    return out;
}

const DMA_Transition *findIn(DMA_StateMachine *sm, const DMA_State &state, const DMA_Event *event,
                             bool global) {
    // The first transition in declared order whose filter and event both match wins, so a narrow
    // filter has to be declared ahead of a wider one for the same event.
    for (const DMA_Transition *t = state.transitions; t != nullptr; t = t->next) {
        if (!filterMatches(sm, t->filter)) {
            continue;
        }
        // Such a transition is logged but still chosen, whatever the event is, and it hides the
        // transitions declared after it. handleEventInSm notes it as already run, so the chain
        // cannot take it a second time.
        if (t->eventIds == nullptr) {
            DMA_LOGE(
                "Found an immediate transition when looking for transition. BAD state "
                "machine definition. Event received=%#x Transition %d  (SM: %s, state: %s)",
                static_cast<unsigned>(event->id), t->number, sm->name, dma_currentStateName(sm));
        } else if (!holdsEvent(t, event->id)) {
            continue;
        }
        if (global) {
            DMA_LOGI("Global transition %d for event %s(%#x) sent from '%s': (SM: %s, state: %s)",
                     t->number, dma_eventIdName(event->id), static_cast<unsigned>(event->id),
                     senderLabel(event->sender), sm->name, dma_currentStateName(sm));
        } else {
            DMA_LOGI("Transition %d for event %s(%#x) sent from '%s': (SM: %s, state: %s)",
                     t->number, dma_eventIdName(event->id), static_cast<unsigned>(event->id),
                     senderLabel(event->sender), sm->name, dma_currentStateName(sm));
        }
        return t;
    }
    return nullptr;
}

// The current state's own transitions come first, and the global ones are tried only when none of
// those match. A state can thus override a global transition for the same event, even when its
// action's result then fits none of its results.
const DMA_Transition *findTransition(DMA_StateMachine *sm, const DMA_Event *event) {
    const DMA_Transition *t = findIn(sm, sm->states[sm->currentState], event, false);
    if (t == nullptr) {
        t = findIn(sm, sm->global, event, true);
    }
    return t;
}

// Looks only at the current state: global transitions are not followed as immediate ones. The
// filter is checked against the variables as the previous transition's updates left them.
const DMA_Transition *findImmediate(DMA_StateMachine *sm) {
    for (const DMA_Transition *t = sm->states[sm->currentState].transitions; t != nullptr;
         t = t->next) {
        if (t->eventIds == nullptr && filterMatches(sm, t->filter)) {
            return t;
        }
    }
    return nullptr;
}

void signalSyncEnd(DMA_StateMachine *sm, const DMA_Event *event) {
    DMA_LOGI("received sync end event %s(%#x) (SM: %s, state: %s)", dma_eventIdName(event->id),
             static_cast<unsigned>(event->id), sm->name, dma_currentStateName(sm));
    // The poster holds this lock from before it queues the start event until it waits, so a quick
    // end event blocks here and cannot signal before the poster is ready to receive it. The flag
    // is cleared before the signal because the poster's wait loop tests it.
    dma_sm_lock(g.syncLock);
    bool waiting = g.syncWaiting != 0;
    if (waiting) {
        g.syncWaiting = 0;
        dma_sm_signal(g.syncLock);
    }
    dm_sm_unlock(g.syncLock);
    if (!waiting) {
        DMA_LOGW("can't process sync end for %s(%#x) (SM: %s, state: %s)",
                 dma_eventIdName(event->id), static_cast<unsigned>(event->id), sm->name,
                 dma_currentStateName(sm));
    }
}

/* Handles one event in one machine: 1 when a transition was found, else 0. */
int handleEventInSm(DMA_StateMachine *sm, DMA_Event *event) {
    // Each round of the loop runs one transition: action, choice of result by its code, change of
    // state, updates, then events. It goes on with immediate transitions of the state reached, all
    // with the same event, so their actions can still read its values.
    const DMA_Transition *transition = findTransition(sm, event);
    if (transition == nullptr) {
        return 0;
    }
    const char *eventName = dma_eventIdName(event->id);
    const unsigned eventId = static_cast<unsigned>(event->id);
    const char *savedTarget = nullptr;
    bool returnedToInitial = false;
    bool first = true;
    /* Immediate transitions run for this event, to stop a chain that would not end. */
    std::vector<const DMA_Transition *> ranImmediate;
    if (transition->eventIds == nullptr) {
        ranImmediate.push_back(transition);
    }
    while (transition != nullptr) {
        int stateBefore = sm->currentState;
        int code = 0;
        if (transition->action != nullptr) {
            code = runAction(sm, transition->action, event);
            DMA_LOGI("Action for event %s(%#x) finished with code %d (SM: %s, state: %s)",
                     eventName, eventId, code, sm->name, dma_currentStateName(sm));
        } else {
            DMA_LOGI("NO Action for event %s(%#x) returning zero (SM: %s, state: %s)", eventName,
                     eventId, sm->name, dma_currentStateName(sm));
        }
        DMA_ActionResult *result = transition->results;
        // The first result with the action's code or DMA_ANY_RETURN_CODE is taken, so the
        // catch-all belongs at the end. With results 0 and then any, code 0 takes the first and
        // code 3 the second; in the opposite order the entry for 0 would not be reached.
        while (result != nullptr && result->code != code && result->code != DMA_ANY_RETURN_CODE) {
            result = result->next;
        }
        // Without a fitting result this transition changes no state or variable and sends nothing,
        // and the chain ends. The event still counts as handled, since a transition was found.
        if (result == nullptr) {
            DMA_LOGI("No transition for event %s(%#x), with return code %d (SM: %s, state: %s)",
                     eventName, eventId, code, sm->name, dma_currentStateName(sm));
            break;
        }
        if (result->targetName != nullptr) {
            DMA_LOGI("Going to state %s(%d) (SM: %s, state: %s)", result->targetName,
                     result->targetIndex, sm->name, dma_currentStateName(sm));
            if (result->targetIndex < 0) {
                DMA_LOGE("State %s is not a state of the SM, staying (SM: %s, state: %s)",
                         result->targetName, sm->name, dma_currentStateName(sm));
            } else {
                // The name is taken from the machine's state array, which lives as long as the
                // machine, and is noted even when the target is the current state, so that the
                // state is saved then too.
                savedTarget = sm->states[result->targetIndex].name;
                // A result that names the current state does not count as entering it: the running
                // timeout keeps its due time and the timeout action is not run again.
                if (result->targetIndex != sm->currentState) {
                    // removeTimeout reads the state being left and startTimeout the one entered,
                    // so the assignment has to stay between them. Both run ahead of applyUpdates:
                    // a timeout action that takes a machine variable gets its value from before
                    // this result's updates.
                    removeTimeout(sm);
                    sm->currentState = result->targetIndex;
                    startTimeout(sm);
                    if (sm->currentState == sm->initialState) {
                        returnedToInitial = true;
                    }
                }
            }
        }
        applyUpdates(sm, result->updates, event, code);
        if (result->sendEvent.id != 0) {
            // Built after the updates, so references to machine variables carry the new values.
            DMA_Event *send = buildResultEvent(sm, result->sendEvent, event);
            if (send != nullptr) {
                DMA_LOGI("posting Event %#x (SM: %s, state: %s)", static_cast<unsigned>(send->id),
                         sm->name, dma_currentStateName(sm));
                // Only queued here: the event is handled after every machine has seen the current
                // one. DMA_postEvent takes the event over, also when it fails, so it must not be
                // freed or read afterwards.
                DMA_postEvent(send, sm->name);
            }
        }
        // Unlike the event above, this one does not pass through the queue; the sink is called
        // right here on the current thread, before any further transition of the chain.
        if (result->uiEvent.id != 0) {
            DMA_Event *ui = buildResultEvent(sm, result->uiEvent, event);
            if (ui != nullptr) {
                DMA_LOGI("posting UI Event %#x (SM: %s, state: %s)", static_cast<unsigned>(ui->id),
                         sm->name, dma_currentStateName(sm));
                DMA_logEventVars(ui);
                sendToSink(ui);
            }
        }
        /* The poster of a synchronous start is released once, by the transition the end event
         * selected; the immediate transitions that follow do not signal again. */
        if (first && isSyncEnd(event->id)) {
            signalSyncEnd(sm, event);
        }
        // Comes after both events are built, so they still carry the values of the run that has
        // just ended.
        if (returnedToInitial) {
            dma_persist_clearOnInitial(sm);
        }
        if (!first && sm->currentState == stateBefore) {
            DMA_LOGE(
                "Immediate transition %d left the state unchanged, stopping the chain. BAD "
                "state machine definition (SM: %s, state: %s)",
                transition->number, sm->name, dma_currentStateName(sm));
            break;
        }
        first = false;
        transition = findImmediate(sm);
        if (transition != nullptr) {
            bool seen = false;
            // Example: A has an immediate transition to B, and B one back to A. Entering A runs
            // the first and then the second; the first is then found in the list, and the machine
            // stays in A instead of circling.
            for (const DMA_Transition *t : ranImmediate) {
                seen = seen || t == transition;
            }
            if (seen) {
                DMA_LOGE(
                    "Immediate transition %d would run again for event %s(%#x), stopping "
                    "the chain. BAD state machine definition (SM: %s, state: %s)",
                    transition->number, eventName, eventId, sm->name, dma_currentStateName(sm));
                break;
            }
            ranImmediate.push_back(transition);
        }
    }
    // Done once, after the chain, with the last target only: an event that leads through A to B
    // writes B. Nothing is written here when no result named a known state.
    if (savedTarget != nullptr && dma_persist_saveState(sm, savedTarget) != 0) {
        DMA_LOGE("Cannot save state %s (SM: %s, state: %s)", savedTarget, sm->name,
                 dma_currentStateName(sm));
    }
    return 1;
}

/* Fires every due timeout; the loop then waits at most until the next one. */
void handleDueTimeouts() {
    if (g.timeouts == nullptr) {
        return;
    }
    time_t now = wallNow();
    // The head is read afresh in each round because handling a timeout may add or remove entries,
    // and the time is read again because the actions may have taken a while.
    while (g.timeouts != nullptr && g.timeouts->due <= now) {
        DMA_Timeout *entry = g.timeouts;
        DMA_StateMachine *sm = entry->sm;
        DMA_LOGI("Posting timeout event, now is %s (SM: %s, state: %s)", TimeText(now).text,
                 sm->name, dma_currentStateName(sm));
        // The entry is unlinked and freed and the machine's pointer cleared before the event is
        // handled. Handling it may leave the state and call removeTimeout, which would otherwise
        // go looking for an entry that is already gone.
        g.timeouts = entry->next;
        QXA_PL_free(entry);
        sm->pendingTimeout = nullptr;
        DMA_Event timeoutEvent = {DMA_MSG_INT_TIMEOUT, nullptr, ""};
        // Given straight to the machine that owns the timeout, past the queue, so the other
        // machines do not see its timeout event.
        handleEventInSm(sm, &timeoutEvent);
        now = wallNow();
    }
    if (g.timeouts == nullptr) {
        DMA_LOGI("No more timeout events");
    } else {
        DMA_LOGI("The next timeout will be at %s", TimeText(g.timeouts->due).text);
    }
}

void freeState(DMA_State *state) {
    DMA_freeAction(state->timeout);
    DMA_freeTransitions(state->transitions);
    QXA_PL_free(state->name);
    memset(state, 0, sizeof *state);
}

void freeVarArray(DMA_Value *vars, int count) {
    if (vars == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        DMA_freeValue(&vars[i]);
    }
    QXA_PL_free(vars);
}

// Also used for machines that are only partly built. It goes by stateSlots, not stateCount, so a
// state whose copying failed half way is released too; unused slots are zero-filled. The name is
// not freed, as the machine does not own it.
void freeMachine(DMA_StateMachine *sm) {
    if (sm->states != nullptr) {
        for (int i = 0; i < sm->stateSlots; ++i) {
            freeState(&sm->states[i]);
        }
        QXA_PL_free(sm->states);
    }
    freeState(&sm->global);
    freeVarArray(sm->vars, sm->varCount);
    freeVarArray(sm->initVars, sm->varCount);
    QXA_PL_free(sm);
}

char *dupName(const char *name) {
    size_t length = strlen(name);
    char *copy = static_cast<char *>(QXA_PL_malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, name, length + 1);
    }
    return copy;
}

// On failure the state is left partly filled; the caller frees the whole machine, which covers it.
bool copyStateDecl(DMA_State *state, const DMA_StateDeclaration *decl) {
    state->flags = decl->flags;
    if (decl->timeout != nullptr) {
        state->timeout = DMA_dupAction(decl->timeout);
        if (state->timeout == nullptr) {
            return false;
        }
    }
    if (decl->transitions != nullptr) {
        state->transitions = DMA_dupTransitions(decl->transitions);
        if (state->transitions == nullptr) {
            return false;
        }
    }
    if (decl->name != nullptr) {
        state->name = dupName(decl->name);
        if (state->name == nullptr) {
            return false;
        }
    }
    return true;
}

// Compares at most DMA_MAX_STATE_NAME characters, so two names that differ only beyond that length
// count as the same state, and the first one wins. The result is -1 when there is no such state.
int stateIndex(const DMA_StateMachine *sm, const char *name) {
    for (int i = 0; i < sm->stateCount; ++i) {
        if (sm->states[i].name != nullptr &&
            strncmp(sm->states[i].name, name, DMA_MAX_STATE_NAME) == 0) {
            return i;
        }
    }
    return -1;
}

// Can run only after all states have been copied, because a result may name a state declared
// later. The index is -1 both for a result without a target and for an unknown name;
// handleEventInSm tells them apart by targetName.
void resolveTargets(DMA_StateMachine *sm, DMA_State *state) {
    for (DMA_Transition *t = state->transitions; t != nullptr; t = t->next) {
        for (DMA_ActionResult *r = t->results; r != nullptr; r = r->next) {
            r->targetIndex = r->targetName != nullptr ? stateIndex(sm, r->targetName) : -1;
        }
    }
}

DMA_StateMachine *buildMachine(const DMA_SmDeclaration *decl) {
    DMA_StateMachine *sm = static_cast<DMA_StateMachine *>(QXA_PL_malloc(sizeof *sm));
    if (sm == nullptr) {
        return nullptr;
    }
    memset(sm, 0, sizeof *sm);
    // Only the pointer is taken. The name must stay valid as long as the machine does, and events
    // carry the same pointer as their sender.
    sm->name = decl->name;
    sm->flags = decl->flags;
    int named = 0;
    for (const DMA_StateDeclaration *s = decl->states; s != nullptr; s = s->next) {
        named += s->name != nullptr ? 1 : 0;
    }
    // One slot more than there are named states, so that DMA_addSM can append an initial state
    // that was not declared. The nameless declaration holds the global transitions and goes into
    // sm->global, not into a slot.
    size_t slots = static_cast<size_t>(named) + 1;
    sm->states = static_cast<DMA_State *>(QXA_PL_malloc(slots * sizeof(DMA_State)));
    int vars = 0;
    for (const DMA_Value *v = decl->vars; v != nullptr; v = v->next) {
        ++vars;
    }
    // At least one element is asked for, since malloc of 0 bytes may return null, which would be
    // taken for a failure here.
    size_t varBytes = (vars > 0 ? static_cast<size_t>(vars) : 1) * sizeof(DMA_Value);
    sm->vars = static_cast<DMA_Value *>(QXA_PL_malloc(varBytes));
    sm->initVars = static_cast<DMA_Value *>(QXA_PL_malloc(varBytes));
    if (sm->states == nullptr || sm->vars == nullptr || sm->initVars == nullptr) {
        // The state array may have been allocated but is not yet cleared, so freeMachine must not
        // walk its slots; with 0 it frees just the blocks.
        sm->stateSlots = 0;
        freeMachine(sm);
        return nullptr;
    }
    memset(sm->states, 0, slots * sizeof(DMA_State));
    sm->stateSlots = static_cast<int>(slots);
    memset(sm->vars, 0, varBytes);
    memset(sm->initVars, 0, varBytes);
    bool ok = true;
    int i = 0;
    for (const DMA_Value *v = decl->vars; v != nullptr; v = v->next, ++i) {
        // Counted before copying, so that after a failure freeMachine also covers the entry that
        // failed. The entries after it are counted but not copied, and are still zero-filled.
        ++sm->varCount;
        ok = ok && DMA_copyValue(&sm->vars[i], v, 0) == 0 &&
             DMA_copyValue(&sm->initVars[i], v, 0) == 0;
    }
    for (const DMA_StateDeclaration *s = decl->states; s != nullptr && ok; s = s->next) {
        if (s->name == nullptr) {
            ok = copyStateDecl(&sm->global, s);
        } else {
            ok = copyStateDecl(&sm->states[sm->stateCount], s);
            ++sm->stateCount;
        }
    }
    if (!ok) {
        freeMachine(sm);
        return nullptr;
    }
    for (int s = 0; s < sm->stateCount; ++s) {
        resolveTargets(sm, &sm->states[s]);
    }
    resolveTargets(sm, &sm->global);
    return sm;
}

}  // namespace

extern "C" {

/* ---- Names --------------------------------------------------------------------------------- */

const char *dma_eventIdName(int id) { return dma_eventName(id, g.eventNames); }
const char *dma_varIdName(int id) { return dma_eventName(id, g.varNames); }

// Does not return null, so the result can go straight into the log calls. The text belongs to the
// machine.
const char *dma_currentStateName(const DMA_StateMachine *sm) {
    if (sm == nullptr || sm->states == nullptr || sm->currentState < 0 ||
        sm->states[sm->currentState].name == nullptr) {
        return "";
    }
    return sm->states[sm->currentState].name;
}

// The pointer leads into the machine's own array, which is not resized after buildMachine, so a
// change made through it changes the variable itself.
DMA_Value *dma_findVar(DMA_StateMachine *sm, int id) {
    for (int i = 0; i < sm->varCount; ++i) {
        if (sm->vars[i].id == id) {
            return &sm->vars[i];
        }
    }
    return nullptr;
}

// A variable keeps the kind it was declared with: a source of another kind is refused with -1 and
// the old value stays. The log calls come before the old value is freed because they print it.
int dma_replaceVar(DMA_StateMachine *sm, DMA_Value *target, const DMA_Value *source) {
    if (target->kind != source->kind) {
        DMA_LOGE("DMA: ERROR replaceValue tried to change var %d type from %d to %d", target->id,
                 target->kind, source->kind);
        return -1;
    }
    const char *state = dma_currentStateName(sm);
    switch (target->kind) {
        case DMA_KIND_STR: {
            const char *newText = source->value.text != nullptr ? source->value.text : "<NULL>";
            if (target->value.text == nullptr) {
                DMA_LOGI("Setting STR var %d to %s (SM: %s, state: %s)", target->id, newText,
                         sm->name, state);
            } else {
                DMA_LOGI("Updating STR var %d from %s to %s (SM: %s, state: %s)", target->id,
                         target->value.text, newText, sm->name, state);
            }
            break;
        }
        case DMA_KIND_BIN:
            DMA_LOGI("Updating BIN var %d (SM: %s, state: %s)", target->id, sm->name, state);
            break;
        case DMA_KIND_INT:
            DMA_LOGI("Updating INT var %d from %d to %d (SM: %s, state: %s)", target->id,
                     target->value.integer, source->value.integer, sm->name, state);
            break;
        default:
            break;
    }
    // A string or byte variable copied from itself arrives here as the same object, and freeing
    // the target first would destroy the source. Integers come from applyUpdates as a separate
    // copy.
    if (target == source) {
        return 0;
    }
    DMA_freeValue(target);
    int result = DMA_copyValue(target, source, 1);
    return target->kind == DMA_KIND_UNSET ? 0 : result;
}

/* ---- Start and end ------------------------------------------------------------------------- */

int DMA_init(DMA_UiSink uiSink, const DMA_NameEntry *varNameTable,
             const DMA_NameEntry *eventNameTable) {
    // Drops all previous state without freeing it, so a second start has to be preceded by
    // DMA_term. It also clears the synchronous pairs and the reset mode, which must be set after
    // this call.
    g = Framework{};
    g.varNames = varNameTable;
    g.eventNames = eventNameTable;
    g.queue = DMA_Queue_init();
    if (g.queue == nullptr) {
        return -1;
    }
    g.uiSink = uiSink;
    // Posted before the locks exist: with a null lock the lock functions just return -1, and the
    // event waits in the queue as its first entry until runQueue starts. The typed null ends the
    // argument list, which is read as DMA_Value pointers.
    DMA_postEventValues(DMA_MSG_INT_SMM_STARTED, static_cast<DMA_Value *>(nullptr));
    g.syncLock = dma_sm_lockInit();
    g.queueLock = dma_sm_lockInit();
    if (g.syncLock == nullptr || g.queueLock == nullptr) {
        // DMA_term copes with one or both locks missing, and also frees the event already queued.
        DMA_term();
        return -1;
    }
    return 0;
}

// Copies everything but the name out of the declaration, which stays the caller's to free. On any
// failure nothing is added to the list of machines.
int DMA_addSM(DMA_SmDeclaration *smDeclaration, const char *initialStateName) {
    if (smDeclaration == nullptr || initialStateName == nullptr) {
        return -1;
    }
    for (DMA_StateMachine *sm = g.machines; sm != nullptr; sm = sm->next) {
        if (strcmp(sm->name, smDeclaration->name) == 0) {
            DMA_LOGE("Adding SM %s while SM with the same name already exists", sm->name);
            return -1;
        }
    }
    if (g.resetMode != 0) {
        DMA_LOGI("Removing SM %s keys in persistent storage (in reset mode)", smDeclaration->name);
        // Must come before dma_persist_restore below, which would otherwise bring the old state
        // back.
        dma_persist_deleteKey(smDeclaration->name);
    }
    DMA_StateMachine *sm = buildMachine(smDeclaration);
    if (sm == nullptr) {
        return -1;
    }
    int initial = stateIndex(sm, initialStateName);
    if (initial < 0) {
        DMA_LOGW(
            "The initial state to %s doesn't have transition, adding an empty run state (SM: "
            "%s, state: %s)",
            initialStateName, sm->name, initialStateName);
        // Uses the spare slot reserved by buildMachine. The added state has no transitions of its
        // own, so only global ones can lead out of it.
        sm->states[sm->stateCount].name = dupName(initialStateName);
        if (sm->states[sm->stateCount].name == nullptr) {
            freeMachine(sm);
            return -1;
        }
        initial = sm->stateCount;
        ++sm->stateCount;
    }
    sm->initialState = initial;
    // Set before the restore, so that the machine stands in its initial state when nothing stored
    // replaces it.
    sm->currentState = initial;
    DMA_LOGI("Setting initial state to %s(%d) (SM: %s, state: %s)", sm->states[initial].name,
             initial, sm->name, sm->states[initial].name);
    dma_persist_restore(sm);
    if (sm->states[sm->currentState].timeout != nullptr) {
        DMA_LOGI("Restoring timeout for the resumed state (SM: %s, state: %s)", sm->name,
                 dma_currentStateName(sm));
        // The timeout starts over: its action is run again, on the adding thread, and a new due
        // time is computed from the present time.
        startTimeout(sm);
    }
    sm->next = g.machines;
    g.machines = sm;
    return 0;
}

int DMA_setResetMode(int mode) {
    g.resetMode = mode;
    return mode;
}

int DMA_stop(void) {
    dma_sm_lock(g.queueLock);
    g.running = 0;
    g.stopRequested = 1;
    // A signal is needed only with an empty queue, as the loop does not wait while events are
    // queued. Events already in the queue are still handled before runQueue returns.
    if (g.queue != nullptr && DMA_Queue_isEmpty(g.queue)) {
        dma_sm_signal(g.queueLock);
    }
    dm_sm_unlock(g.queueLock);
    return 0;
}

int DMA_term(void) {
    // Takes no lock and destroys the locks themselves, so runQueue must have returned and no other
    // thread may still be posting.
    DMA_Queue_unInit(g.queue);
    g.queue = nullptr;
    dma_sm_lockUninit(g.syncLock);
    g.syncLock = nullptr;
    dma_sm_lockUninit(g.queueLock);
    g.queueLock = nullptr;
    while (g.timeouts != nullptr) {
        DMA_Timeout *next = g.timeouts->next;
        QXA_PL_free(g.timeouts);
        g.timeouts = next;
    }
    while (g.machines != nullptr) {
        DMA_StateMachine *next = g.machines->next;
        freeMachine(g.machines);
        g.machines = next;
    }
    g_haveQueueThread = false;
    g.running = 0;
    return 0;
}

// Adapts DMA_freeEvent to the queue's free function type; it is called for events still queued
// when the queue is torn down.
static void freeQueuedEvent(void *item) { DMA_freeEvent(static_cast<DMA_Event *>(item)); }

/* ---- Posting ------------------------------------------------------------------------------- */

int DMA_postEvent(DMA_Event *event, const char *senderName) {
    // The event belongs to this function from here on: it goes to the queue or is freed on
    // failure, so the caller must not touch it after the call, whatever the result.
    if (event == nullptr) {
        return -1;
    }
    if (g.queue == nullptr) {
        DMA_LOGE("Trying to post event %s(%#x) before starting the queue",
                 dma_eventIdName(event->id), static_cast<unsigned>(event->id));
        DMA_freeEvent(event);
        return -1;
    }
    event->sender = senderName != nullptr ? senderName : "";
    const int id = event->id;
    bool synchronous = false;
    if (isSyncStart(id)) {
        if (onQueueThread()) {
            /* Its end event can only be handled after this post returns. */
            DMA_LOGW("Synchronized event %s(%#x) posted by the queue thread, not blocking",
                     dma_eventIdName(id), static_cast<unsigned>(id));
        } else {
            // On the synchronous path this lock stays held until the wait releases it, so the end
            // event cannot be signalled too early. A second poster that finds one already waiting
            // lets go of it and posts without blocking.
            dma_sm_lock(g.syncLock);
            if (g.syncWaiting != 0) {
                dm_sm_unlock(g.syncLock);
                DMA_LOGW("Syncronized event is waiting to finish.Cannot post synchronized");
            } else {
                synchronous = true;
            }
        }
    }
    DMA_LOGI("'%s' Posted %sevent %s(%#x)", event->sender, synchronous ? "synchronized " : "",
             dma_eventIdName(id), static_cast<unsigned>(id));

    // Taken while syncLock may be held. The queue thread never asks for syncLock with queueLock
    // held, as it handles events unlocked, so the two threads cannot block each other.
    dma_sm_lock(g.queueLock);
    bool wasEmpty = DMA_Queue_isEmpty(g.queue) != 0;
    // Once queued, the event may be handled and freed by the queue thread as soon as queueLock is
    // released, so everything that reads it, such as the log call above, has to come before.
    int result = DMA_Queue_enqueue(g.queue, event, freeQueuedEvent);
    if (result != 0) {
        DMA_freeEvent(event);
    } else if (wasEmpty && g.running != 0) {
        dma_sm_signal(g.queueLock);
    }
    dm_sm_unlock(g.queueLock);

    if (synchronous) {
        if (result == 0) {
            DMA_LOGI("The synchronized event posted, blocking the thread");
            struct timespec deadline;
            clock_gettime(CLOCK_REALTIME, &deadline);
            // Whole seconds only: the division drops a remainder, so 2500 ms would wait 2 seconds.
            deadline.tv_sec += DMA_SYNC_WAIT_MS / 1000;
            g.syncWaiting = 1;
            int rc = 0;
            // The wait gives up syncLock while it sleeps, which lets signalSyncEnd in. The flag is
            // tested again after each wake-up because a condition variable may wake without a
            // signal.
            while (g.syncWaiting != 0 && rc == 0) {
                rc = dma_sm_timedwait(g.syncLock, &deadline);
            }
            if (rc == ETIMEDOUT) {
                DMA_LOGW("Timeout waiting for sync signal, passed %dms", DMA_SYNC_WAIT_MS);
            } else if (rc != 0) {
                DMA_LOGE("Error blocking the synced thread, %s", strerror(rc));
            } else {
                DMA_LOGI("Finished blocking the event post, resuming...");
            }
            // Cleared after a timeout as well, so that the next synchronous post can block again;
            // an end event that comes late then finds nobody waiting and is only logged.
            g.syncWaiting = 0;
        }
        dm_sm_unlock(g.syncLock);
    }
    return result;
}

// The arguments are DMA_Value pointers closed by a null. The values are taken over, also on
// failure, and the sender is the machine whose action is running on this thread, if there is one.
int DMA_postEventValues(int eventId, ...) {
    DMA_Value *values = nullptr;
    DMA_Value **tail = &values;
    va_list args;
    va_start(args, eventId);
    for (;;) {
        DMA_Value *value = va_arg(args, DMA_Value *);
        if (value == nullptr) {
            break;
        }
        *tail = value;
        // An argument may itself be a chain, so the tail moves to its end: passing a chain a, b
        // and then c gives a, b, c.
        while (*tail != nullptr) {
            tail = &(*tail)->next;
        }
    }
    va_end(args);
    DMA_Event *event = newEvent(eventId);
    if (event == nullptr) {
        DMA_freeValues(values);
        return -1;
    }
    event->values = values;
    return DMA_postEvent(event, t_currentSender);
}

// Returns 0 when added, -2 when either id is already registered in its role and -1 when the slots
// are full. No lock is taken, so pairs are to be registered before other threads post.
int DMA_addSyncEvents(int startId, int endId) {
    for (int i = 0; i < DMA_SYNC_SLOTS; ++i) {
        if ((g.syncStart[i] != 0 && g.syncStart[i] == startId) ||
            (g.syncEnd[i] != 0 && g.syncEnd[i] == endId)) {
            DMA_LOGE("Start event %#x or End event %#x is already declared as synced",
                     static_cast<unsigned>(startId), static_cast<unsigned>(endId));
            return -2;
        }
    }
    for (int i = 0; i < DMA_SYNC_SLOTS; ++i) {
        if (g.syncStart[i] == 0) {
            g.syncStart[i] = startId;
            g.syncEnd[i] = endId;
            DMA_LOGI("Adds sync events #%d, start:%#x, end:%#x", i, static_cast<unsigned>(startId),
                     static_cast<unsigned>(endId));
            return 0;
        }
    }
    DMA_LOGE("No space to add additional sync events %#x/%#x", static_cast<unsigned>(startId),
             static_cast<unsigned>(endId));
    return -1;
}

/* ---- The queue thread ---------------------------------------------------------------------- */

int runQueue(void) {
    // Turns the calling thread into the queue thread and returns 0 only after DMA_stop, once the
    // queue is empty.
    if (g.queue == nullptr) {
        return -1;
    }
    g.queueThread = pthread_self();
    g_haveQueueThread = true;
    DMA_LOGI("Starting the following SMs");
    int count = 0;
    for (DMA_StateMachine *sm = g.machines; sm != nullptr; sm = sm->next, ++count) {
        DMA_LOGI(" (SM: %s, state: %s)", sm->name, dma_currentStateName(sm));
    }
    DMA_LOGI("Started a total of %d SMs", count);

    dma_sm_lock(g.queueLock);
    g.running = g.stopRequested == 0 ? 1 : 0;
    for (;;) {
        DMA_Event *event;
        while ((event = static_cast<DMA_Event *>(DMA_Queue_dequeue(g.queue))) != nullptr) {
            // Handling runs without the lock, since actions and results post events, and
            // DMA_postEvent takes this same lock.
            dm_sm_unlock(g.queueLock);
            const char *name = dma_eventIdName(event->id);
            bool handled = false;
            for (DMA_StateMachine *sm = g.machines; sm != nullptr; sm = sm->next) {
                // The call stands on the left of the ||, so every machine gets the event even when
                // an earlier one has handled it.
                handled = handleEventInSm(sm, event) != 0 || handled;
            }
            if (handled) {
                DMA_LOGI("--------- Finished handling event %s(%#x) -----------", name,
                         static_cast<unsigned>(event->id));
            } else {
                DMA_LOGI("Nobody is interested in event %s(%#x) sent from '%s'", name,
                         static_cast<unsigned>(event->id), senderLabel(event->sender));
            }
            // Freed only after all machines have had it, because they read its values in place.
            DMA_freeEvent(event);
            dma_sm_lock(g.queueLock);
        }
        if (g.running == 0) {
            break;
        }
        dm_sm_unlock(g.queueLock);
        // Called without the lock for the same reason as the event handling: a timeout's
        // transition may post events.
        handleDueTimeouts();
        dma_sm_lock(g.queueLock);
        // Checked again under the lock, because an event or a stop may have come while it was
        // released, when nobody was waiting for the signal. Going straight into the wait could
        // then sleep with work in the queue.
        if (!DMA_Queue_isEmpty(g.queue) || g.running == 0) {
            continue;
        }
        if (g.timeouts != nullptr) {
            struct timespec until = {g.timeouts->due, 0};
            // The result is not needed: after a signal, the due time or a chance wake-up, the loop
            // looks at the queue, the running flag and the timeouts again.
            dma_sm_timedwait(g.queueLock, &until);
        } else {
            dma_sm_wait(g.queueLock);
        }
    }
    dm_sm_unlock(g.queueLock);
    g_haveQueueThread = false;
    return 0;
}

/* ---- Queue --------------------------------------------------------------------------------- */

DMA_Queue *DMA_Queue_init(void) {
    DMA_Queue *queue = static_cast<DMA_Queue *>(QXA_PL_malloc(sizeof(DMA_Queue)));
    if (queue == nullptr) {
        return nullptr;
    }
    queue->head = nullptr;
    // The tail points at the link the next entry goes into. In an empty queue that is the head
    // itself, so enqueuing needs no special case.
    queue->tail = &queue->head;
    queue->onFirstEntry = nullptr;
    queue->mutex = QXA_PL_Mutex_create();
    if (queue->mutex == nullptr) {
        QXA_PL_free(queue);
        return nullptr;
    }
    return queue;
}

// On -1 the item was not taken and stays with the caller, which is why DMA_postEvent frees its
// event then.
int DMA_Queue_enqueue(DMA_Queue *queue, void *item, DMA_FreeFunc freeFunction) {
    if (queue == nullptr) {
        return -1;
    }
    DMA_QueueEntry *entry = static_cast<DMA_QueueEntry *>(QXA_PL_malloc(sizeof(DMA_QueueEntry)));
    if (entry == nullptr) {
        return -1;
    }
    entry->item = item;
    entry->freeFunction = freeFunction;
    entry->next = nullptr;
    QXA_PL_Mutex_lock(queue->mutex);
    *queue->tail = entry;
    queue->tail = &entry->next;
    // The callback runs with the queue's mutex held, before the new entry can be taken out, so it
    // should return quickly.
    if (queue->head == entry && queue->onFirstEntry != nullptr) {
        queue->onFirstEntry();
    }
    QXA_PL_Mutex_unlock(queue->mutex);
    return 0;
}

// The item passes to the caller and its free function is not called. Null means that the queue is
// empty or missing.
void *DMA_Queue_dequeue(DMA_Queue *queue) {
    if (queue == nullptr) {
        return nullptr;
    }
    QXA_PL_Mutex_lock(queue->mutex);
    DMA_QueueEntry *entry = queue->head;
    if (entry != nullptr) {
        queue->head = entry->next;
        if (queue->head == nullptr) {
            // Without this the tail would point into the entry freed below, and the next enqueue
            // would write there.
            queue->tail = &queue->head;
        }
    }
    QXA_PL_Mutex_unlock(queue->mutex);
    if (entry == nullptr) {
        return nullptr;
    }
    void *item = entry->item;
    QXA_PL_free(entry);
    return item;
}

// The answer may be out of date once the mutex is released. DMA_postEvent and runQueue rely on it
// only because they hold queueLock around it.
int DMA_Queue_isEmpty(DMA_Queue *queue) {
    if (queue == nullptr) {
        return 1;
    }
    QXA_PL_Mutex_lock(queue->mutex);
    int empty = queue->head == nullptr ? 1 : 0;
    QXA_PL_Mutex_unlock(queue->mutex);
    return empty;
}

void DMA_Queue_setCallbackOnFirstEntry(DMA_Queue *queue, void (*callback)(void)) {
    if (queue != nullptr) {
        queue->onFirstEntry = callback;
    }
}

// Walks the entries without taking the mutex, which it then closes, so no other thread may still
// be using the queue.
void DMA_Queue_unInit(DMA_Queue *queue) {
    if (queue == nullptr) {
        return;
    }
    DMA_QueueEntry *entry = queue->head;
    while (entry != nullptr) {
        DMA_QueueEntry *next = entry->next;
        if (entry->freeFunction != nullptr) {
            entry->freeFunction(entry->item);
        }
        QXA_PL_free(entry);
        entry = next;
    }
    QXA_PL_Mutex_close(queue->mutex);
    QXA_PL_free(queue);
}

/* ---- Locks --------------------------------------------------------------------------------- */

DMA_Lock *dma_sm_lockInit(void) {
    DMA_Lock *lock = static_cast<DMA_Lock *>(QXA_PL_malloc(sizeof(DMA_Lock)));
    if (lock == nullptr) {
        return nullptr;
    }
    if (pthread_mutex_init(&lock->mutex, nullptr) != 0) {
        QXA_PL_free(lock);
        return nullptr;
    }
    if (pthread_cond_init(&lock->cond, nullptr) != 0) {
        // The mutex already exists at this point and has to be destroyed before its memory goes.
        pthread_mutex_destroy(&lock->mutex);
        QXA_PL_free(lock);
        return nullptr;
    }
    return lock;
}

void dma_sm_lockUninit(DMA_Lock *lock) {
    if (lock == nullptr) {
        return;
    }
    pthread_cond_destroy(&lock->cond);
    pthread_mutex_destroy(&lock->mutex);
    QXA_PL_free(lock);
}

// Returning -1 for a null lock lets DMA_postEvent and DMA_stop run before DMA_init has created the
// locks.
int dma_sm_lock(DMA_Lock *lock) { return lock != nullptr ? pthread_mutex_lock(&lock->mutex) : -1; }

int dm_sm_unlock(DMA_Lock *lock) {
    return lock != nullptr ? pthread_mutex_unlock(&lock->mutex) : -1;
}

// The caller must hold the lock and has it again on return. Wake-ups without a signal are
// possible, so the condition has to be tested again afterwards.
int dma_sm_wait(DMA_Lock *lock) {
    return lock != nullptr ? pthread_cond_wait(&lock->cond, &lock->mutex) : -1;
}

int dma_sm_timedwait(DMA_Lock *lock, const struct timespec *absoluteTime) {
    return lock != nullptr ? pthread_cond_timedwait(&lock->cond, &lock->mutex, absoluteTime) : -1;
}

// Wakes one thread, which is enough: only the queue thread waits on queueLock, and syncWaiting
// admits one poster at a time on syncLock.
int dma_sm_signal(DMA_Lock *lock) {
    return lock != nullptr ? pthread_cond_signal(&lock->cond) : -1;
}

}  // extern "C"
