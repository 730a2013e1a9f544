/*
 * Engine results to SyncML status codes (sess_status.h).
 */
#include "dm/sdk/source/engine/tdm/sess/sess_status.h"

extern "C" uint16_t SESS_errorCodeToSyncML(uint16_t result) {
    if (result >= 0x3000 && result <= 0x3FFF) return static_cast<uint16_t>(result - 0x3000);
    switch (result) {
        case 0:
            return 200;
        case 0x6002:
            return 418;
        case 0x6003:
        case 0x6004:
            return 404;
        case 0x6005:
        case 0x6006:
        case 0x6008:
        case 0x6009:
        case 0x600E:
            return 405;
        case 0x6007:
            return 406;
        case 0x6013:
        case 0x6014:
        case 0x6015:
            return 403;
        case 0x6012:
            return 425;
        default:
            // 0x10, 0x11, 0x6000, 0x6001, 0x600A, and whatever the table does not name.
            return 500;
    }
}
