// Calendar time: the current time as a record or a text, comparison and
// differences of calendar records.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_time.h"
#include "util/mrvn_text.h"

// Hosts and stored records rely on the packed seven-byte layout.
static_assert(sizeof(mrvn_DateTime) == 7, "mrvn_DateTime must stay seven bytes");

namespace {

constexpr uint64_t kMaxDiffSeconds = 4294967295u;
constexpr int32_t kDiffOverflow = 2;

// Breaks the current time down in `zone`; false for an unknown zone or a
// failed conversion.
[[nodiscard]] bool currentTime(int32_t zone, struct tm *out)
{
    time_t now = time(nullptr);
    if (zone == MRVN_TIME_UTC)
        return gmtime_r(&now, out) != nullptr;
    if (zone == MRVN_TIME_LOCAL)
        return localtime_r(&now, out) != nullptr;
    return false;
}

// Calendar seconds of a record read as local time without daylight saving;
// false when it cannot be converted.
[[nodiscard]] bool toSeconds(const mrvn_DateTime *record, time_t *out)
{
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    parts.tm_sec = record->second;
    parts.tm_min = record->minute;
    parts.tm_hour = record->hour;
    parts.tm_mday = record->day;
    parts.tm_mon = record->month - 1;
    parts.tm_year = record->year - 1900;
    parts.tm_isdst = 0;
    time_t seconds = mktime(&parts);
    if (seconds == (time_t)-1)
        return false;
    *out = seconds;
    return true;
}

} // namespace

extern "C" int32_t mrvn_HALGetSystemTime(int32_t zone, mrvn_DateTime *datetime)
{
    struct tm parts;
    if (!datetime || !currentTime(zone, &parts))
        return MRVN_ERR_INVALID_PARAM;
    datetime->year = (int16_t)(parts.tm_year + 1900);
    datetime->month = (uint8_t)(parts.tm_mon + 1);
    datetime->day = (uint8_t)parts.tm_mday;
    datetime->hour = (uint8_t)parts.tm_hour;
    datetime->minute = (uint8_t)parts.tm_min;
    datetime->second = (uint8_t)parts.tm_sec;
    return MRVN_OK;
}

extern "C" char *mrvn_HALGetSystemTimeAsString(int32_t zone)
{
    struct tm parts;
    if (!currentTime(zone, &parts))
        return nullptr;
    char text[128];
    size_t n = strftime(text, sizeof text, "%Y%m%dT%H%M%S%Z", &parts);
    if (n == 0)
        return nullptr;
    return dme::util::copyText(text);
}

extern "C" int32_t mrvn_HALCompareTimes(const mrvn_DateTime *first, const mrvn_DateTime *second, int32_t *result)
{
    if (!first || !second || !result)
        return MRVN_ERR_FAILED;
    time_t a;
    time_t b;
    if (!toSeconds(first, &a) || !toSeconds(second, &b))
        *result = 1;
    else
        *result = a < b ? -1 : (a == b ? 0 : 1);
    return MRVN_OK;
}

extern "C" int32_t mrvn_HALGetTimeDiffInSeconds(const mrvn_DateTime *first, const mrvn_DateTime *second,
                                               uint64_t *seconds, int32_t *overflow)
{
    time_t a;
    time_t b;
    if (!first || !second || !seconds || !overflow || !toSeconds(first, &a) || !toSeconds(second, &b))
        return MRVN_ERR_FAILED;
    int64_t diff = (int64_t)a - (int64_t)b;
    if (diff < 0) {
        *seconds = 0;
        *overflow = 0;
    } else if ((uint64_t)diff > kMaxDiffSeconds) {
        *seconds = kMaxDiffSeconds;
        *overflow = kDiffOverflow;
    } else {
        *seconds = (uint64_t)diff;
        *overflow = 0;
    }
    return MRVN_OK;
}
