// The layers below the HCI layer as the NFC fuzz targets see them: the occupation is always
// granted (or refused as a duplicate while held), sends are checked and counted, timers never fire,
// sleeps return at once, and the end of the process unwinds back to the target (ProcessEnded).
// Nothing below the HCI layer is linked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi::fuzz::nfc {

struct ProcessEnded {};

struct LinkWorld {
    int holder;
    int ackWait;
    int autoPoll;  // what VNFC_isAutoPollDoing reports
    size_t sends;
};
LinkWorld &link();

// Reads every byte of a message, so that an over-read shows up under the address sanitizer.
int touch(const uint8_t *msg, size_t size);
// A log sink that drops every line.
void quiet(int, const char *, const char *, void *);

}  // namespace tavi::fuzz::nfc
