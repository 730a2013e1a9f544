// Fuzzes the lock-and-wipe application's acceptance of pushed server notifications: one pushed
// message through the state machine's push step (WSP header, notification length and header
// bytes), with the engine's notification trigger replaced by a recorder. Input: one byte choosing
// the machine's state (idle, a push pending, a session running), then the pushed bytes. The
// recorder checks what reaches the engine: only a notification package that lies inside the push,
// is longer than 24 bytes and carries 02 C8 00 00 00 at bytes 16 to 20, and then the machine's
// state is 26; otherwise nothing reaches it and the state is unchanged. The plain trigger
// (qxa_trigger_nia) sees the same bytes and may hand over only a body inside the push.
#include <android/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_sm.h"

namespace {

const uint8_t *g_pushStart = nullptr;
size_t g_pushLength = 0;
int g_triggers = 0;
bool g_strict = false;  // the machine's checks apply to this trigger

void discard(int, const char *, const char *, void *) {}

}  // namespace

// Stand-ins exported from the program, in place of the library's and the engine's definitions.
#pragma GCC visibility push(default)
extern "C" {

uint16_t QXA_triggerNIADMSession(const uint8_t *message, uint32_t length, QXA_NIACallback callback,
                                 QXA_SessionContext *context) {
    static const uint8_t kHeader[] = {0x02, 0xC8, 0x00, 0x00, 0x00};
    if (callback != &nia_callback || context != nullptr || message == nullptr) abort();
    if (message < g_pushStart || message + length > g_pushStart + g_pushLength) abort();
    if (g_strict && (length <= 24 || memcmp(message + 16, kHeader, sizeof kHeader) != 0)) abort();
    ++g_triggers;
    return 0;
}

// The machine posts nothing for a push outside start-up; a post would be a fault.
void sm(int32_t, uintptr_t) { abort(); }

// No package directory: the temporary-tree clean-up has nothing to look at.
int32_t app_files_dir(char *, uint32_t) { return -1; }

void can_not_handle_current_nia(void) {}

}  // extern "C"
#pragma GCC visibility pop

namespace {

// Once: a well-formed push must reach the recorder, or the stand-ins are not in place and the
// target would test nothing.
bool selfTest() {
    tavi_log_set_sink(discard, nullptr);
    uint8_t push[6 + 30] = {0x01, 0x06, 0x03, 0xC4, 0xAF, 0x87};
    const uint8_t header[] = {0x02, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x01, 0x06};
    memcpy(push + 6 + 16, header, sizeof header);
    memcpy(push + 6 + 24, "HBRsrv", 6);
    AppPushRecord *record = app_push_record_new(push, sizeof push);
    if (record == nullptr) abort();
    g_pushStart = record->bytes;
    g_pushLength = sizeof push;
    g_strict = true;
    g_triggers = 0;
    set_state(STATE_INIT);
    sm_app(EVENT_INCOMING_WAPPUSH, reinterpret_cast<uintptr_t>(record));
    if (g_triggers != 1 || get_state() != STATE_WAPPUSH_RECEIVED) abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = selfTest();
    (void)ready;
    if (size < 1 || size > 0x7FFFFFFF) return 0;
    static const int32_t kStates[] = {STATE_INIT, STATE_WAPPUSH_RECEIVED, STATE_START_DM};
    const int32_t state = kStates[data[0] % 3];
    const uint8_t *push = data + 1;
    const int32_t length = static_cast<int32_t>(size - 1);

    AppPushRecord *record = app_push_record_new(push, length);
    if (record == nullptr) abort();
    g_pushStart = record->bytes;
    g_pushLength = static_cast<size_t>(length);
    g_triggers = 0;
    g_strict = true;
    set_state(state);
    sm_app(EVENT_INCOMING_WAPPUSH, reinterpret_cast<uintptr_t>(record));  // frees the record
    if (state == STATE_START_DM) {
        if (g_triggers != 0 || get_state() != STATE_START_DM) abort();
    } else if (get_state() != (g_triggers == 1 ? STATE_WAPPUSH_RECEIVED : state) ||
               g_triggers > 1) {
        abort();
    }

    record = app_push_record_new(push, length);
    if (record == nullptr) abort();
    g_pushStart = record->bytes;
    g_strict = false;
    qxa_trigger_nia(record, nia_callback);
    app_push_record_free(record);
    return 0;
}
