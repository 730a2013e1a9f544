// Calendar time of the lock-and-wipe client's engine over the C library's local time. See
// qxa_pl_time.h.
#include "dm/eraseagent/qxa_pl_time.h"

#include <string.h>

extern "C" {

int32_t QXA_PL_Time_fromTimeT(QXA_PL_Time *out, time_t seconds) {
    if (out == nullptr) return 1;
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr) return 1;
    out->year = static_cast<uint16_t>(local.tm_year + 1900);
    out->month = static_cast<uint16_t>(local.tm_mon + 1);
    out->day = static_cast<uint16_t>(local.tm_mday);
    out->hour = static_cast<uint16_t>(local.tm_hour);
    out->minute = static_cast<uint16_t>(local.tm_min);
    out->second = static_cast<uint16_t>(local.tm_sec);
    return 0;
}

int32_t QXA_PL_Time_toTimeT(time_t *seconds, const QXA_PL_Time *record) {
    if (seconds == nullptr) return -1;
    *seconds = static_cast<time_t>(-1);
    if (record == nullptr) return -1;
    struct tm local;
    memset(&local, 0, sizeof local);
    local.tm_year = static_cast<int>(record->year) - 1900;
    local.tm_mon = static_cast<int>(record->month) - 1;
    local.tm_mday = record->day;
    local.tm_hour = record->hour;
    local.tm_min = record->minute;
    local.tm_sec = record->second;
    // The record carries no daylight-saving information: let the C library decide, so that a
    // record made by QXA_PL_Time_fromTimeT in summer converts back to the same instant.
    local.tm_isdst = -1;
    const time_t converted = mktime(&local);
    if (converted == static_cast<time_t>(-1)) return -1;
    *seconds = converted;
    return 0;
}

int32_t QXA_PL_getUtcOffset(void) {
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return 0;
    return static_cast<int32_t>(local.tm_gmtoff / 60);
}

}  // extern "C"
