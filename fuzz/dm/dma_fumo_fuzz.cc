// Fuzzes the client's two machines with arbitrary event bytes as Java sends them: each input is a
// run of events read by the event-byte reader, refused as the service refuses them when a value
// has the wrong kind, and handed to the framework holding the firmware-update machine (with
// argument-checking fake actions) and the user-alert machine (with its real actions over a fake
// engine MMI observer), both brought back to their start before each input. Every action must get
// exactly the words its declaration passes (all others 0) and byte strings that can be read to
// their length; the observer must get readable texts; every user-interface event must write to
// event bytes and read back the same.
//
// Input: chunks of [selector byte][16-bit big-endian length][that many event bytes] (the last
// chunk may be shorter). The selector picks the fake actions' results while that event is
// handled. Besides the client's own event ids, the ids 0x7E00 + n put the firmware-update machine
// into its n-th state with the event's integer values as variables, so that short inputs reach
// every state.
#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dm/dma/bl/dma_mmi.h"
#include "dm/dma/bl/fumo_sm.h"
#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_ipc.h"
#include "dm/dma/core/dma_names.h"
#include "dm/dma/core/dma_sm.h"
#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "tests/dm/dma/bl/fumo_fake_actions.h"

// The service's check of value kinds (dm/fwuclient/fwu_service.h, which needs the JNI headers):
// the id of the first value with the wrong kind, or 0.
extern "C" int fwu_checkEventKinds(const DMA_Event *event);

namespace {

// The harness's jump transitions (global, on ids no machine uses): 0x7E00 + n goes to the n-th
// state.
constexpr int kJumpBase = 0x7E00;

// Results the fake actions give: every code an outcome of the machine names, and others.
const int kResults[] = {0,      1,      2,      3,          -1,        -2,         402, 200,
                        0x6306, 0x6407, 0x4000, 0x20000000, 0x8000000, 0x10000000, 410, 0x7fffffff};
constexpr size_t kResultCount = sizeof kResults / sizeof kResults[0];

unsigned g_selector = 0;
unsigned g_calls = 0;
volatile unsigned g_sink = 0;

// Reads every byte, so that a wrong length or address is caught by the address sanitizer.
void touch(const void *data, size_t length) {
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum += bytes[i];
    g_sink = g_sink + sum;
}

int checkingAction(const char *name, int eventId, const DMA_Word *words) {
    const char *shape = fumo_fake::shapeOf(name);
    // The event id is whatever the event carried (Java may send any, 0 included).
    (void)eventId;
    if (shape == nullptr) abort();
    size_t w = 0;
    for (const char *c = shape; *c != '\0'; ++c) {
        if (*c == 'B') {
            const DMA_Word length = words[w++];
            const DMA_Word address = words[w++];
            // No byte string under that id: address 0, whatever the length word holds.
            if (address != 0) {
                if (length <= 0 || length > (1 << 24)) abort();
                touch(reinterpret_cast<const void *>(address), static_cast<size_t>(length));
            }
        } else {
            // An integer: the machine's or one the kind check let through; never a pointer's
            // worth of bits.
            if (words[w] < INT32_MIN || words[w] > INT32_MAX) abort();
            ++w;
        }
    }
    for (; w < DMA_MAX_ACTION_WORDS; ++w) {
        if (words[w] != 0) abort();
    }
    return kResults[(g_selector + g_calls++) % kResultCount];
}

// The user-interface sink: the event must have a byte form that reads back to the same bytes.
void checkingSink(DMA_Event *event) {
    if (event == nullptr || event->id == 0) abort();
    const int length = ipc_genEvent(event, nullptr, 0);
    if (length < IPC_EVENT_HEADER_SIZE) abort();
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (ipc_genEvent(event, bytes.data(), length) != length) abort();
    DMA_Event *back = ipc_parseEvent(bytes.data(), length);
    if (back == nullptr) abort();
    std::vector<uint8_t> again(bytes.size());
    if (ipc_genEvent(back, again.data(), length) != length || again != bytes) abort();
    DMA_freeEvent(back);
    for (const DMA_Value *v = event->values; v != nullptr; v = v->next) {
        if (v->kind == DMA_KIND_STR && v->value.text != nullptr)
            touch(v->value.text, strlen(v->value.text));
    }
}

// The fake engine observer behind the user-alert machine's actions.
uint16_t infoClosed() { return 0; }
uint16_t confirmation(int32_t accepted) {
    if (accepted != 0 && accepted != 1) abort();
    return 0;
}
uint16_t inputResult(const char *text) {
    if (text != nullptr) touch(text, strlen(text));
    return 0;
}
uint16_t choice(uint32_t) { return 0; }
uint16_t canceled() { return 0; }
uint16_t timedOut() { return 0; }
uint16_t unavailable() { return 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Millions of runs: no log lines, no declaration dumps, and the registry file on a memory
    // file system where one exists.
    tavi_log_set_sink([](int, const char *, const char *, void *) {}, nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    static char dir[] = "/dev/shm/dma_fumo_fuzz.XXXXXX";
    static char fallback[] = "/tmp/dma_fumo_fuzz.XXXXXX";
    const char *made = mkdtemp(dir);
    if (made == nullptr) made = mkdtemp(fallback);
    if (made == nullptr) abort();
    static std::string directory = made;
    static std::string registry = directory + "/reg.conf";
    g_QXAConfigFile = registry.c_str();
    atexit([] {
        unlink(registry.c_str());
        unlink((registry + ".new").c_str());
        rmdir(directory.c_str());
    });
    static const QXA_MMI_Observer observer = {infoClosed, confirmation, inputResult, choice,
                                              canceled,   timedOut,     unavailable};
    QXA_MMI_PL_init(&observer);
    fumo_fake::hook() = &checkingAction;
    return 0;
}

namespace {

// One framework for the whole run (declaring both machines per input would cost more than
// handling it): started at the first input, and brought back to the same start before each one.
void startOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    if (DMA_init(&checkingSink, DmaVarNameTable, DmaEventNameTable) != 0) abort();
    DMA_setResetMode(1);
    DMA_SmDeclaration *fumo = DMA_harbor_fumo_declare(fumo_fake::table());
    if (fumo == nullptr) abort();
    if (fumo_fake::addJumpTransitions(fumo, kJumpBase) != 0) abort();
    if (DMA_addSM(fumo, FUMO_INITIAL_STATE) != 0) abort();
    DMA_freeSmDeclaration(fumo);
    if (DMA_uialert_init() != 0) abort();
    // Stopped before the loop runs: each runQueue handles what is queued and returns.
    DMA_stop();
}

// The start of every input: FUMO_idle with every variable 0 (a jump from another state resets
// the saved ones, the values reset the others), and the user-alert machine's values cleared.
void resetMachines() {
    DMA_Value *values = nullptr;
    for (int id : fumo_fake::intVars()) {
        DMA_Value *v = DMA_allocVarInt(id, 0);
        if (v == nullptr) abort();
        v->next = values;
        values = v;
    }
    if (DMA_postEventValues(kJumpBase + 1, static_cast<DMA_Value *>(nullptr)) != 0) abort();
    if (DMA_postEventValues(kJumpBase, values, static_cast<DMA_Value *>(nullptr)) != 0) abort();
    if (DMA_postEventValues(DMA_MSG_UI_ALERT, DMA_allocVarInt(DMA_VAR_UI_ALERT_TYPE, 0),
                            DMA_allocVarStr(DMA_VAR_UI_ALERT_TEXT, nullptr),
                            DMA_allocVarInt(DMA_VAR_UI_ALERT_MAXDT, 0),
                            static_cast<DMA_Value *>(nullptr)) != 0) {
        abort();
    }
    g_selector = 0;
    g_calls = 0;
    if (runQueue() != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    startOnce();
    resetMachines();

    size_t at = 0;
    while (at < size) {
        const unsigned selector = data[at++];
        size_t length = size - at;
        if (length >= 2) {
            const size_t announced = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
            at += 2;
            length = announced < size - at ? announced : size - at;
        } else {
            at = size;
            length = 0;
        }
        // An exactly sized copy, so that a read past the event's bytes is caught.
        std::vector<uint8_t> bytes(data + at, data + at + length);
        at += length;
        DMA_Event *event = ipc_parseEvent(bytes.data(), static_cast<int>(bytes.size()));
        if (event == nullptr) continue;
        if (fwu_checkEventKinds(event) != 0) {
            DMA_freeEvent(event);
            continue;
        }
        g_selector = selector;
        g_calls = 0;
        if (DMA_postEvent(event, "DIL") != 0) continue;
        if (runQueue() != 0) abort();
    }
    return 0;
}
