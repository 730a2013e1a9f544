// The recording bootstrap application. See boot_app.h.
#include "tests/dm/support/boot_app.h"

#include <algorithm>
#include <cstring>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/trg/trg_bootauth.h"

namespace tavi::test::dm {

namespace {
// The observer's signature has no context argument, so the app it writes to is kept here. The
// latest observe(true) wins, and null means that nobody records.
BootApp *g_observing = nullptr;
}

QXA_BSCallbacks BootApp::callbacks() const {
    QXA_BSCallbacks c;
    c.getPin = &BootApp::getPin;
    c.getNss = &BootApp::getNss;
    // The trigger's record still declares the address type as a number (a change is asked for);
    // the engine calls it with a text out-parameter.
    c.getAddrType = reinterpret_cast<QXA_BSGetAddrTypeFunc>(&BootApp::getAddrType);
    return c;
}

uint16_t BootApp::install() {
    const QXA_BSCallbacks c = callbacks();
    // The observer is registered first and stays registered even if setting the callbacks fails,
    // until observe(false).
    observe(true);
    return QXA_BS_setCallbacks(&c, this);
}

void BootApp::observe(bool on) {
    // Switching off clears the pointer whichever app had set it.
    g_observing = on ? this : nullptr;
    SESS_Context_registerCPObserver(on ? reinterpret_cast<void *>(&BootApp::cpObserver) : nullptr);
}

uint16_t BootApp::getPin(void *context) {
    auto *app = static_cast<BootApp *>(context);
    ++app->pinCalls;
    return app->pinAnswer;
}

uint16_t BootApp::getNss(uint8_t *buffer, uint32_t capacity, uint32_t *length, void *context) {
    auto *app = static_cast<BootApp *>(context);
    ++app->nssCalls;
    app->nssCapacity = capacity;
    // A refusal leaves the buffer and the length untouched, but the call and its capacity are
    // already recorded.
    if (app->nssAnswer != 0) return app->nssAnswer;
    // At most capacity bytes are copied: a 20-byte nss with capacity 16 gives 16 bytes and length
    // 16. With overstateNss the length says 17, yet the copy still ends at 16.
    const size_t n = std::min<size_t>(capacity, app->nss.size());
    std::memcpy(buffer, app->nss.data(), n);
    *length = app->overstateNss ? capacity + 1 : static_cast<uint32_t>(n);
    return 0;
}

uint16_t BootApp::getAddrType(const char *address, const char **type, void *context) {
    auto *app = static_cast<BootApp *>(context);
    // A string cannot be built from a null pointer, so a null address is recorded as a marker
    // text.
    app->addresses.push_back(address != nullptr ? address : "(null)");
    if (app->addrTypeAnswer != 0) return app->addrTypeAnswer;
    *type = app->giveAddrType ? app->addrType.c_str() : nullptr;
    return 0;
}

void BootApp::cpObserver(const char *path, const char *value, int32_t isW7) {
    if (g_observing == nullptr) return;
    // Null and empty paths are both stored as empty text; the last field tells them apart.
    g_observing->cpParams.push_back(
        {path != nullptr ? path : "", value != nullptr ? value : "", isW7, path == nullptr});
}

}  // namespace tavi::test::dm
