/*
 * mrvn_hal_time.h - calendar time: the current time as a record or a text,
 * and comparisons and differences of calendar records.
 *
 * Plain and reentrant (the C library's reentrant conversions); no lock, no
 * log.  The current time in seconds is mrvn_HALGetTimestamp
 * (mrvn_hal_bridge.h).
 */
#ifndef MRVN_HAL_TIME_H
#define MRVN_HAL_TIME_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

#pragma pack(push, 1)
/** Calendar record, 7 bytes. */
typedef struct mrvn_DateTime {
    int16_t year;    /* full year, e.g. 2024 */
    uint8_t month;   /* 1..12 */
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} mrvn_DateTime;
#pragma pack(pop)

#define MRVN_TIME_LOCAL 0
#define MRVN_TIME_UTC   1

/**
 * Now in `zone` (MRVN_TIME_UTC or MRVN_TIME_LOCAL) into the caller's record.
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a null record, another zone or a
 * failed conversion (the record is then untouched).
 */
DME_API int32_t mrvn_HALGetSystemTime(int32_t zone, mrvn_DateTime *datetime);

/**
 * Now in `zone` as "%Y%m%dT%H%M%S%Z", a new text owned by the caller
 * (free); null for another zone, a failed conversion or no memory.
 */
DME_API char *mrvn_HALGetSystemTimeAsString(int32_t zone);

/**
 * Sets *result to -1, 0 or 1 as `first` is earlier than, equal to or later
 * than `second`, both read as local time without daylight saving; 1 also
 * when a record cannot be converted.  MRVN_OK, or MRVN_ERR_FAILED for a null
 * argument.
 */
DME_API int32_t mrvn_HALCompareTimes(const mrvn_DateTime *first, const mrvn_DateTime *second, int32_t *result);

/**
 * Sets *seconds to first - second (both read as by mrvn_HALCompareTimes),
 * clamped to 0 .. 4294967295, and *overflow to 2 when the difference
 * exceeds 4294967295, else 0.  MRVN_OK, or MRVN_ERR_FAILED for a null
 * argument or a record that cannot be converted (outputs untouched).
 */
DME_API int32_t mrvn_HALGetTimeDiffInSeconds(const mrvn_DateTime *first, const mrvn_DateTime *second,
                                            uint64_t *seconds, int32_t *overflow);

DME_EXTERN_C_END

#endif /* MRVN_HAL_TIME_H */
