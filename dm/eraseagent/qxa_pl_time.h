/*
 * Calendar time of the lock-and-wipe client's engine: a local calendar record and its conversion
 * from and to seconds since 1970, and the local time's offset from UTC.
 *
 * All three follow the process's time zone (TZ) as the C library sees it at the call.
 */
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Local calendar time: four-digit year, month 1 to 12, day of month, hour, minute, second. */
typedef struct QXA_PL_Time {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
} QXA_PL_Time;

/* The local calendar time of the seconds since 1970 into *out: 0, or 1 when the conversion fails
 * (or out is null). */
int32_t QXA_PL_Time_fromTimeT(QXA_PL_Time *out, time_t seconds);
/* The record read as local time (the C library decides whether daylight saving applies) into
 * *seconds: 0, or -1 when it cannot be converted (*seconds then -1). */
int32_t QXA_PL_Time_toTimeT(time_t *seconds, const QXA_PL_Time *record);
/* Minutes east of UTC of the current local time, truncated toward zero. */
int32_t QXA_PL_getUtcOffset(void);

#ifdef __cplusplus
}
#endif
