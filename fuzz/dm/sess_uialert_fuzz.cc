// Fuzzes the options parser of user-interaction alerts with arbitrary option texts for every
// alert code: it must never read past the text, every parsed value must be one the screens know,
// and a default text is never longer than the value it was decoded from. The first byte picks the
// alert code; the rest is the options text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dm/sdk/source/engine/tdm/sess/sess_uialert.h"
#include "dm/sdk/source/platform/qxa_pl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint32_t code = SESS_ALERT_DISPLAY + data[0] % 5;
    // The parser takes a terminated text, as the item's data copy gives it.
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    SESS_UIAlertOptions options{};
    uint32_t selection = 0;
    const uint16_t result = SESS_parseUIAlertOptions(text.c_str(), code, &options, &selection);
    if (result != 0 && result != QXA_ERR_BAD_OPTION && result != 0x11) abort();
    if (options.echoType > 2 || options.inputType > 6 || options.defaultConfirmation > 2) abort();
    if (code != SESS_ALERT_CONFIRM && options.defaultConfirmation != 0) abort();
    if (code != SESS_ALERT_INPUT && options.defaultText != nullptr) abort();
    if (code != SESS_ALERT_SINGLE_CHOICE && code != SESS_ALERT_MULTI_CHOICE && selection != 0)
        abort();
    if (options.defaultText != nullptr && std::string(options.defaultText).size() > text.size())
        abort();
    QXA_PL_free(options.defaultText);
    return 0;
}
