// Calendar time: current time, comparison and differences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_bridge.h"
#include "dme/engine/mrvn_hal_time.h"

namespace {

// Records are read as local time: fix the zone so that expected values hold.
class TimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz)
            savedTz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string savedTz_;
};

mrvn_DateTime at(int year, int month, int day, int hour, int minute, int second)
{
    mrvn_DateTime t;
    t.year = static_cast<int16_t>(year);
    t.month = static_cast<uint8_t>(month);
    t.day = static_cast<uint8_t>(day);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    return t;
}

struct DiffCase {
    const char *name;
    mrvn_DateTime first, second;
    uint64_t seconds;
    int32_t overflow;
};

class TimeDiff : public TimeTest, public ::testing::WithParamInterface<DiffCase> {};

// Expected values from Python's calendar.timegm.
TEST_P(TimeDiff, ClampsToUnsigned32AndFlagsOverflow)
{
    const DiffCase &c = GetParam();
    uint64_t seconds = 12345;
    int32_t overflow = 12345;
    ASSERT_EQ(mrvn_HALGetTimeDiffInSeconds(&c.first, &c.second, &seconds, &overflow), MRVN_OK);
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(overflow, c.overflow);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeDiff,
    ::testing::Values(
        DiffCase{"oneSecondEarlier", at(2024, 12, 31, 23, 59, 59), at(2025, 1, 1, 0, 0, 0), 0, 0},
        DiffCase{"equal", at(2024, 6, 1, 12, 0, 0), at(2024, 6, 1, 12, 0, 0), 0, 0},
        DiffCase{"oneSecondAcrossYears", at(2025, 1, 1, 0, 0, 0), at(2024, 12, 31, 23, 59, 59), 1, 0},
        DiffCase{"leapDay", at(2024, 2, 29, 0, 0, 0), at(2024, 2, 28, 0, 0, 0), 86400, 0},
        DiffCase{"largestExact", at(2106, 2, 7, 6, 28, 15), at(1970, 1, 1, 0, 0, 0), 4294967295u, 0},
        DiffCase{"oneBeyond", at(2106, 2, 7, 6, 28, 16), at(1970, 1, 1, 0, 0, 0), 4294967295u, 2},
        DiffCase{"farBeyond", at(2200, 1, 1, 0, 0, 0), at(1970, 1, 1, 0, 0, 0), 4294967295u, 2},
        DiffCase{"farNegative", at(1970, 1, 1, 0, 0, 0), at(2200, 1, 1, 0, 0, 0), 0, 0}),
    [](const ::testing::TestParamInfo<DiffCase> &info) { return std::string(info.param.name); });

TEST_F(TimeTest, DiffRefusesMissingRecords)
{
    mrvn_DateTime t = at(2024, 1, 1, 0, 0, 0);
    uint64_t seconds;
    int32_t overflow;
    EXPECT_EQ(mrvn_HALGetTimeDiffInSeconds(nullptr, &t, &seconds, &overflow), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_HALGetTimeDiffInSeconds(&t, nullptr, &seconds, &overflow), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_HALGetTimeDiffInSeconds(&t, &t, nullptr, &overflow), MRVN_ERR_FAILED);
}

TEST_F(TimeTest, CompareOrdersRecords)
{
    struct Case {
        mrvn_DateTime first, second;
        int32_t result;
    };
    const Case cases[] = {
        {at(2024, 1, 1, 0, 0, 0), at(2024, 1, 1, 0, 0, 1), -1},
        {at(2024, 1, 1, 0, 0, 0), at(2024, 1, 1, 0, 0, 0), 0},
        {at(2025, 1, 1, 0, 0, 0), at(2024, 12, 31, 23, 59, 59), 1},
        // Fields are normalised as mktime does: 31 June is 1 July.
        {at(2024, 6, 31, 0, 0, 0), at(2024, 7, 1, 0, 0, 0), 0},
    };
    for (const Case &c : cases) {
        int32_t result = 99;
        EXPECT_EQ(mrvn_HALCompareTimes(&c.first, &c.second, &result), MRVN_OK);
        EXPECT_EQ(result, c.result);
    }
    mrvn_DateTime t = at(2024, 1, 1, 0, 0, 0);
    int32_t result;
    EXPECT_EQ(mrvn_HALCompareTimes(nullptr, &t, &result), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_HALCompareTimes(&t, nullptr, &result), MRVN_ERR_FAILED);
}

TEST_F(TimeTest, SystemTimeMatchesTheClockInEachZone)
{
    for (int32_t zone : {MRVN_TIME_UTC, MRVN_TIME_LOCAL}) {
        // Retry when the second changes between the reads.
        for (int attempt = 0; attempt < 5; ++attempt) {
            time_t before = time(nullptr);
            mrvn_DateTime now;
            ASSERT_EQ(mrvn_HALGetSystemTime(zone, &now), MRVN_OK);
            if (time(nullptr) != before)
                continue;
            struct tm expected;
            ASSERT_NE(zone == MRVN_TIME_UTC ? gmtime_r(&before, &expected) : localtime_r(&before, &expected),
                      nullptr);
            EXPECT_EQ(now.year, expected.tm_year + 1900);
            EXPECT_EQ(now.month, expected.tm_mon + 1);
            EXPECT_EQ(now.day, expected.tm_mday);
            EXPECT_EQ(now.hour, expected.tm_hour);
            EXPECT_EQ(now.minute, expected.tm_min);
            EXPECT_EQ(now.second, expected.tm_sec);
            break;
        }
    }
    mrvn_DateTime now;
    EXPECT_EQ(mrvn_HALGetSystemTime(2, &now), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALGetSystemTime(MRVN_TIME_UTC, nullptr), MRVN_ERR_INVALID_PARAM);
}

TEST_F(TimeTest, SystemTimeAsStringHasTheCompactForm)
{
    char *text = mrvn_HALGetSystemTimeAsString(MRVN_TIME_UTC);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{8}T\d{6}(UTC|GMT))"))) << text;
    std::free(text);
    EXPECT_EQ(mrvn_HALGetSystemTimeAsString(-1), nullptr);
}

TEST(Timestamp, IsTheCalendarClock)
{
    time_t before = time(nullptr);
    int64_t stamp = mrvn_HALGetTimestamp();
    time_t after = time(nullptr);
    EXPECT_GE(stamp, static_cast<int64_t>(before));
    EXPECT_LE(stamp, static_cast<int64_t>(after));
}

} // namespace
