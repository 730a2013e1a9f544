// ActiveSync engine stand-in, libExchangeActiveSync.so: the entry points the e-mail bridge links,
// each of which records its call with its arguments and returns what the test scripted. Item
// operations keep a real list in the request list's four words; texts handed out are heap copies
// released by EAS_freemem. Everything the bridge hands over (lists, items, request records) is
// tracked here and freed at reset().
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/engines/eas/eas_standin.h"

// A node of a request list. `State::items` owns it, and `next` only threads it into a list, so
// clearing or freeing a list frees no item. `kind` stays 0 until the item is appended.
struct EasItem {
    EasItem *next = nullptr;
    int32_t kind = 0;
    int id = 0;
};

namespace eas_standin {
namespace {

// The stand-in's own kind for an emptied folder, which the bridge adds without a kind.
constexpr int32_t kEmptyFolderKind = 2;

// What all entry points share. `lock` is not recursive, so a function holding it must not call
// `record`, `newItem`, `scriptedResult` or `appendToList`, which take it themselves.
struct State {
    std::mutex lock;
    Script script;
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<EasItem>> items;
    // A set, because a list is entered again at each append and must still be freed only once.
    std::set<void *> records;
    std::vector<uint8_t> data;
    // Compared by address in `EAS_freemem` and not read through, so it may outlive the text it
    // points to.
    const char *lastText = nullptr;
    JavaVM *vm = nullptr;
    jclass started = nullptr;
};

State &state() {
    static State &s = *new State;  // outlives static destruction: JVM threads may still call
    return s;
}

// Null prints as a bare null, which keeps it apart from the text "null". Bytes are read as
// unsigned, so a byte above 0x7f gives two hex digits instead of a sign-extended value: the bytes
// C3 A9 become \xC3\xA9. Quotes and backslashes are escaped too, so the end of a text in a call
// line is unambiguous.
std::string quote(const char *text) {
    if (text == nullptr) return "null";
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p < 0x20 || *p > 0x7e || *p == '"' || *p == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

// Items are shown by creation number, as in #1, because their addresses would differ from run to
// run.
std::string itemText(const EasItem *item) {
    if (item == nullptr) return "null";
    std::string out = "#";
    out += std::to_string(item->id);
    return out;
}

// One argument of a call line.
struct Arg {
    std::string text;
    Arg(int32_t v) : text(std::to_string(v)) {}
    Arg(uint32_t v) : text(std::to_string(v)) {}
    Arg(const char *t) : text(quote(t)) {}
    Arg(const EasItem *item) : text(itemText(item)) {}
    static Arg address(const void *p) { return Arg(pointerText(p), 0); }
    static Arg raw(const char *text) { return Arg(std::string(text), 0); }

  private:
    // Takes finished text without quoting it. The unused int only tells this constructor apart
    // from the converting ones.
    Arg(std::string t, int) : text(std::move(t)) {}
};

// Builds a line such as EAS_ProcessEvent(1,-2,3) first and takes the lock only to store it. The
// lock is free again on return, so callers may take it afterwards.
void record(const char *name, std::initializer_list<Arg> args) {
    std::string line = std::string(name) + "(";
    bool first = true;
    for (const Arg &a : args) {
        if (!first) line += ",";
        line += a.text;
        first = false;
    }
    line += ")";
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.calls.push_back(std::move(line));
}

int32_t scriptedResult() {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.script.result;
}

// Returns null when the script asks for it, which lets a test play a failed creation. The id is
// the vector's size after the push, so numbering starts at 1 and starts again after `reset`. Each
// item has its own allocation, so the pointer stays valid when the vector grows.
EasItem *newItem() {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.script.nullItems) return nullptr;
    s.items.push_back(std::make_unique<EasItem>());
    s.items.back()->id = static_cast<int>(s.items.size());
    return s.items.back().get();
}

// An unset text gives null, while an empty one gives a one-byte allocation holding the terminator.
// It must come from malloc because `EAS_freemem` releases it with free.
char *handOutText(const std::optional<std::string> &text) {
    char *out = nullptr;
    if (text) {
        out = static_cast<char *>(malloc(text->size() + 1));
        if (out != nullptr) memcpy(out, text->c_str(), text->size() + 1);
    }
    state().lastText = out;
    return out;
}

// Takes the lock, so the caller must not hold it. The item's `next` is overwritten, so it must not
// still be part of another list in use.
void appendToList(EASRequestData *list, EasItem *item) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // From here on `reset` frees the list record, so it must come from malloc and nobody else may
    // free it.
    s.records.insert(list);
    if (list->head == nullptr) {  // a cleared list starts again
        list->tail = nullptr;
        list->count = 0;
    }
    item->next = nullptr;
    if (list->tail == nullptr) {
        list->head = item;
    } else {
        list->tail->next = item;
    }
    list->tail = item;
    ++list->count;
    assert(listIsSound(list));
}

}  // namespace

// Stops as soon as it has seen more nodes than `count`, so a list that loops back on itself ends
// too: with `count` 2, a third node returns false. An empty list is sound only with `count` 0 and
// a null `tail`.
bool listIsSound(const EASRequestData *list) {
    int32_t count = 0;
    const EasItem *last = nullptr;
    for (const EasItem *i = list->head; i != nullptr; i = i->next) {
        last = i;
        if (++count > list->count) return false;
    }
    return count == list->count && last == list->tail;
}

// Item and list pointers obtained earlier are invalid afterwards. Texts handed out are not freed
// here; they remain with the caller until `EAS_freemem`.
void reset() {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.calls.clear();
    s.items.clear();
    for (void *r : s.records) free(r);
    s.records.clear();
    s.data.clear();
    s.script = Script{};
    s.lastText = nullptr;
    // A JNIEnv belongs to one thread, so the VM is kept instead and asked for the calling thread's
    // env. On a thread not attached to the VM, GetEnv fails and the delete is skipped.
    if (s.started != nullptr && s.vm != nullptr) {
        JNIEnv *env = nullptr;
        if (s.vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) == JNI_OK) {
            env->DeleteGlobalRef(s.started);
        }
    }
    s.started = nullptr;
}

// Unlike `reset`, keeps the script, items and records, so lists built so far can still be used.
void forgetCalls() {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.calls.clear();
}

// A reference to the live script, so a change applies from the next call on. `reset` assigns into
// the same object, which keeps the reference valid.
Script &script() { return state().script; }

std::vector<std::string> calls() {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.calls;
}

// Address arguments in call lines are formatted here too, so text made with it matches them.
std::string pointerText(const void *address) {
    char buf[32];
    snprintf(buf, sizeof buf, "%p", address);
    return buf;
}

// Gives one "kind:#id" text per item, in list order: an emptied folder that was the first item
// created reads 2:#1. The walk ends only at a null `next`.
std::vector<std::string> listItems(const EASRequestData *list) {
    std::vector<std::string> out;
    for (const EasItem *i = list->head; i != nullptr; i = i->next) {
        out.push_back(std::to_string(i->kind) + ":" + itemText(i));
    }
    return out;
}

// The record must come from malloc, and must not also be freed elsewhere, for example through
// `ValidateCert_FreeRespData`. Null is ignored and a repeat has no effect.
void takeOver(void *record) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (record != nullptr) s.records.insert(record);
}

std::vector<uint8_t> lastData() {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.data;
}

// Null before `JNI_StartEAS` and after `reset`. The global reference stays owned here, so callers
// must not delete it.
jclass startedClass() { return state().started; }

}  // namespace eas_standin

using eas_standin::Arg;
using eas_standin::record;

extern "C" {

void JNI_StartEAS(JNIEnv *env, jclass nativeClass) {
    // Recorded before the lock is taken below, since `record` takes the same one.
    record("JNI_StartEAS", {Arg::address(env)});
    auto &s = eas_standin::state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.started != nullptr) env->DeleteGlobalRef(s.started);
    env->GetJavaVM(&s.vm);
    // The class passed in may be a local reference that ends with the call, hence a global one.
    // The one from an earlier start was deleted above.
    s.started = static_cast<jclass>(env->NewGlobalRef(nativeClass));
}

void JNI_TerminateEAS(JNIEnv *env, int32_t value) {
    record("JNI_TerminateEAS", {Arg::address(env), value});
}

void EAS_ProcessEvent(uint32_t first, int32_t param, uint32_t last) {
    record("EAS_ProcessEvent", {first, param, last});
}

void EAS_ProcessNWSigChange(uint32_t data) { record("EAS_ProcessNWSigChange", {data}); }
void EAS_ProcessHttpEvent(uint32_t data) { record("EAS_ProcessHttpEvent", {data}); }
void EAS_ProcessCallEvent(int32_t event) { record("EAS_ProcessCallEvent", {event}); }

char *EAS_ProcessGetClassCollectionID(int32_t a, int32_t b) {
    record("EAS_ProcessGetClassCollectionID", {a, b});
    return eas_standin::handOutText(eas_standin::script().classCollectionId);
}

char *EAS_GetDeviceIdPrefix(void) {
    record("EAS_GetDeviceIdPrefix", {});
    return eas_standin::handOutText(eas_standin::script().deviceIdPrefix);
}

// Takes the address of the caller's char pointer, not the text itself, so that it can clear the
// variable.
void EAS_freemem(void *textVariable) {
    if (textVariable == nullptr) {
        record("EAS_freemem", {Arg::address(nullptr)});
        return;
    }
    char **variable = static_cast<char **>(textVariable);
    const char *held = *variable;
    // Only the latest text handed out counts as known; an earlier one is logged as &other but
    // freed all the same. A second call on a variable already cleared also logs &other if the
    // latest text was not null, and then frees null, which does nothing.
    bool known = held == eas_standin::state().lastText;
    record("EAS_freemem", {Arg::raw(known ? (held ? "&text" : "&null") : "&other")});
    free(*variable);
    *variable = nullptr;
}

int32_t ProcessEASResetSyncStatus(int32_t a, int32_t b) {
    record("ProcessEASResetSyncStatus", {a, b});
    return eas_standin::scriptedResult();
}

void EAS_LOG_ENABLE(int32_t on) { record("EAS_LOG_ENABLE", {on}); }

int32_t ProcessEASGetProtocolVersion(int32_t a) {
    record("ProcessEASGetProtocolVersion", {a});
    return eas_standin::scriptedResult();
}

int32_t ProcessEASUpdateSettingData(int32_t key, stEASSettingData_t *settings) {
    record("ProcessEASUpdateSettingData", {key, Arg::address(settings)});
    return eas_standin::scriptedResult();
}

// Fills every word of the settings with key * 1000 + its word index.
int32_t ProcessEASGetSettingData(int32_t key, stEASSettingData_t *settings) {
    record("ProcessEASGetSettingData", {key, Arg::address(settings)});
    auto *words = reinterpret_cast<uint32_t *>(settings);
    // With key 3 the words are 3000, 3001, 3002 and so on, so each field shows which word it was
    // read from.
    for (size_t i = 0; i < sizeof *settings / sizeof *words; ++i) {
        words[i] = static_cast<uint32_t>(key) * 1000u + static_cast<uint32_t>(i);
    }
    return eas_standin::scriptedResult();
}

int32_t EASHttpQ_PROGRESS_JAVA_CB(int32_t queue, int32_t a, int32_t b, int32_t c) {
    record("EASHttpQ_PROGRESS_JAVA_CB", {queue, a, b, c});
    return eas_standin::scriptedResult();
}

int32_t EASHttpQ_DATA_JAVA_CB(int32_t queue, const uint8_t *bytes, uint32_t length, int32_t flag) {
    // The line carries only the length; the bytes are kept apart for `lastData`, each call
    // replacing the previous ones. The inner block releases the lock before `scriptedResult` takes
    // it.
    record("EASHttpQ_DATA_JAVA_CB", {queue, length, flag});
    {
        auto &s = eas_standin::state();
        std::lock_guard<std::mutex> hold(s.lock);
        s.data.assign(bytes, bytes + length);
    }
    return eas_standin::scriptedResult();
}

void EASHttpQ_STOP_JAVA_CB(int32_t queue, int32_t status, const char *text, uint32_t value,
                           int32_t flag) {
    record("EASHttpQ_STOP_JAVA_CB", {queue, status, text, value, flag});
    // Runs a copy, without the lock: the hook may then call back into the engine, or call `reset`,
    // which replaces the stored function while this one is still running.
    std::function<void(int32_t)> hook = eas_standin::script().onStop;
    if (hook) hook(queue);
}

int32_t EASHttpQ_DESTROY_JAVA_CB(int32_t queue, int32_t value) {
    record("EASHttpQ_DESTROY_JAVA_CB", {queue, value});
    return eas_standin::scriptedResult();
}

void EASHttpQ_enablePkgLog(int32_t on) { record("EASHttpQ_enablePkgLog", {on}); }

void ItemOpAddList_EmptyFolder(EASRequestData **list, const char *collectionId, int32_t value) {
    // Logs the list's own address rather than that of the variable holding it, and does so before
    // the null checks, so a call without a list is recorded too.
    record("ItemOpAddList_EmptyFolder",
           {Arg::address(list == nullptr ? nullptr : *list), collectionId, value});
    if (list == nullptr || *list == nullptr) return;
    EasItem *item = eas_standin::newItem();
    if (item == nullptr) return;
    item->kind = eas_standin::kEmptyFolderKind;
    eas_standin::appendToList(*list, item);
}

EasItem *ItemOp_CreateItem_Search(const char *s1, const char *s2, const char *s3, const char *s4,
                                  const char *s5, const char *s6, int32_t a, int32_t b, int32_t c,
                                  uint32_t d, int32_t e) {
    // Created before recording so that the line can end with its number, or with null if creation
    // was scripted to fail. The item joins no list here; `ItemOp_AppendList` does that.
    EasItem *item = eas_standin::newItem();
    record("ItemOp_CreateItem_Search", {s1, s2, s3, s4, s5, s6, a, b, c, d, e, item});
    return item;
}

EasItem *ItemOpAddList_Move(int32_t a, uint8_t b, uint8_t c, const char *s) {
    EasItem *item = eas_standin::newItem();
    record("ItemOpAddList_Move", {a, uint32_t{b}, uint32_t{c}, s, item});
    return item;
}

EasItem *ItemOpAddList_Fetch(const char *s1, const char *s2, const char *s3, const char *s4,
                             const char *s5, uint32_t v, const char *s6, const char *s7,
                             const char *s8) {
    EasItem *item = eas_standin::newItem();
    record("ItemOpAddList_Fetch", {s1, s2, s3, s4, s5, v, s6, s7, s8, item});
    return item;
}

EasItem *ItemOpAddList_RR(const char *s1, const char *s2, const char *s3, int32_t a, int32_t b,
                          int32_t c) {
    EasItem *item = eas_standin::newItem();
    record("ItemOpAddList_RR", {s1, s2, s3, a, b, c, item});
    return item;
}

EasItem *ItemOpAddList_ValidateCert(void *certificate) {
    EasItem *item = eas_standin::newItem();
    // The certificate is only logged by address; it is neither read nor freed.
    record("ItemOpAddList_ValidateCert", {Arg::address(certificate), item});
    return item;
}

EasItem *ItemOpAddList_RemoveIRMProtection(const char *s1, const char *s2) {
    EasItem *item = eas_standin::newItem();
    record("ItemOpAddList_RemoveIRMProtection", {s1, s2, item});
    return item;
}

void ItemOp_AppendList(EASRequestData **list, EasItem *item, int32_t kind) {
    record("ItemOp_AppendList", {Arg::address(list == nullptr ? nullptr : *list), item, kind});
    if (list == nullptr || *list == nullptr || item == nullptr) return;
    // The kind is set on appending, so an item's creator does not decide it.
    item->kind = kind;
    eas_standin::appendToList(*list, item);
}

void ValidateCert_FreeRespData(stEASValidateCertResp_t *response) {
    record("ValidateCert_FreeRespData", {Arg::address(response)});
    // The response must come from malloc, and is gone after this call.
    free(response);
}

}  // extern "C"
