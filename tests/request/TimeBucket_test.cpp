#include "request/DZRFTimeBucket.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using dzrf_test::LocalEpochSeconds;
using dzrf_test::LogLine;

// January 2024: Monday the 15th to Sunday the 21st.
struct When {
    int day;
    int hour;
    int minute;
    int second;
};

struct BucketCase {
    const char* hours;
    const char* days;
    When when;
    int expected;                      // for rate 10
    std::vector<std::string> logged;   // error lines, in order
};

TEST(TimeBucket, RateAppliesOnlyInsideEveryKindOfRangeGiven)
{
    const std::vector<BucketCase> cases = {
        {"", "", {16, 3, 0, 0}, 10, {}},
        {"8-17", "", {15, 17, 0, 0}, 10, {}},
        {"8-17", "", {15, 17, 0, 1}, 0, {}},
        {"8-17", "", {15, 7, 59, 59}, 0, {}},
        {"8-17", "", {15, 8, 0, 0}, 10, {}},
        {"8", "", {15, 8, 59, 59}, 10, {}},
        {"8", "", {15, 9, 0, 0}, 0, {}},
        {"23", "", {15, 23, 59, 59}, 10, {}},
        {"22-0", "", {15, 23, 59, 59}, 10, {}},
        {"22-0", "", {15, 21, 59, 59}, 0, {}},
        {"22-0,0-6", "", {15, 22, 0, 0}, 10, {}},
        {"22-0,0-6", "", {15, 3, 0, 0}, 10, {}},
        {"22-0,0-6", "", {15, 6, 0, 1}, 0, {}},
        {"22-6", "", {15, 2, 0, 0}, 10, {}},
        {"22-6", "", {15, 12, 0, 0}, 0, {}},
        {"08:05-9", "", {15, 8, 4, 59}, 0, {}},
        {"08:05-9", "", {15, 8, 5, 0}, 10, {}},
        {"08:05-9", "", {15, 9, 0, 0}, 10, {}},
        {"08:05-9", "", {15, 9, 0, 1}, 0, {}},
        {" 8 : 30 ", "", {15, 8, 29, 59}, 0, {}},
        {" 8 : 30 ", "", {15, 8, 59, 59}, 10, {}},
        {"8:30:15-8:30:20", "", {15, 8, 30, 20}, 10, {}},
        {"8:30:15-8:30:20", "", {15, 8, 30, 21}, 0, {}},
        {"", "sa-su", {20, 12, 0, 0}, 10, {}},
        {"", "sa-su", {21, 12, 0, 0}, 10, {}},
        {"", "sa-su", {15, 12, 0, 0}, 0, {}},
        {"", "Monday-Friday", {15, 12, 0, 0}, 10, {}},
        {"", "Monday-Friday", {19, 12, 0, 0}, 10, {}},
        {"", "Monday-Friday", {20, 12, 0, 0}, 0, {}},
        {"", "fr-mo", {21, 12, 0, 0}, 10, {}},
        {"", "fr-mo", {15, 12, 0, 0}, 10, {}},
        {"", "fr-mo", {16, 12, 0, 0}, 0, {}},
        {"", " MO , we ", {17, 12, 0, 0}, 10, {}},
        {"", "1-15", {16, 12, 0, 0}, 0, {}},
        {"", "1-15", {15, 12, 0, 0}, 10, {}},
        {"", "16", {16, 0, 0, 0}, 10, {}},
        {"", "16", {17, 0, 0, 0}, 0, {}},
        {"9-17", "mo-fr", {20, 12, 0, 0}, 0, {}},
        {"9-17", "mo-fr", {15, 12, 0, 0}, 10, {}},
        {"9-17", "mo-fr", {15, 8, 0, 0}, 0, {}},
        // The day of the month fails while the weekday passes: all kinds must pass.
        {"", "1-15,sa-su", {21, 12, 0, 0}, 0, {}},
        {"", "1-15,sa-su", {13, 12, 0, 0}, 10, {}},
        // Malformed items are logged and skipped; with nothing valid the rate always applies.
        {"x", "", {15, 12, 0, 0}, 10, {"Bad time bucket - x"}},
        {"008", "", {15, 12, 0, 0}, 10, {"Bad time bucket - 008"}},
        {"x, 8", "", {15, 12, 0, 0}, 0, {"Bad time bucket - x"}},
        {"x, 8", "", {15, 8, 10, 0}, 10, {"Bad time bucket - x"}},
        {"-5,8-", "", {15, 12, 0, 0}, 10, {"Bad time bucket - -5", "Bad time bucket - 8-"}},
        {"", "05,0-3,15-1,1-mo,xx", {15, 12, 0, 0}, 10,
         {"Bad day bucket - 05", "Bad day bucket - 0-3", "Bad day bucket - 15-1", "Bad day bucket - 1-mo",
          "Bad day bucket - xx"}},
        {"", "05,sa", {15, 12, 0, 0}, 0, {"Bad day bucket - 05"}},
        // Times and days that name no moment of a day or month are as malformed as the rest: they
        // never match (25-26, 32) or would be read as another time (12:99 as 13:39).
        {"25-26", "", {15, 12, 0, 0}, 10, {"Bad time bucket - 25-26"}},
        {"25-26, 8", "", {15, 12, 0, 0}, 0, {"Bad time bucket - 25-26"}},
        {"12:99", "", {15, 13, 39, 0}, 10, {"Bad time bucket - 12:99"}},
        {"12:99, 8", "", {15, 13, 39, 0}, 0, {"Bad time bucket - 12:99"}},
        {"12:30:60-13", "", {15, 12, 0, 0}, 10, {"Bad time bucket - 12:30:60-13"}},
        {"24", "", {15, 12, 0, 0}, 10, {"Bad time bucket - 24"}},
        {"8-24:30", "", {15, 12, 0, 0}, 10, {"Bad time bucket - 8-24:30"}},
        {"8-24:00:01", "", {15, 12, 0, 0}, 10, {"Bad time bucket - 8-24:00:01"}},
        // The end of the day may be written 24 as well as 0.
        {"23-24", "", {15, 23, 59, 59}, 10, {}},
        {"23-24:00", "", {15, 12, 0, 0}, 0, {}},
        {"", "32", {15, 12, 0, 0}, 10, {"Bad day bucket - 32"}},
        {"", "1-32", {15, 12, 0, 0}, 10, {"Bad day bucket - 1-32"}},
        {"", "32,16", {15, 12, 0, 0}, 0, {"Bad day bucket - 32"}},
        {"", "31", {15, 12, 0, 0}, 0, {}},
    };

    dzrf_test::FakeClock clock;
    dzrf_test::LogCapture log;
    for (const BucketCase& c : cases) {
        const int64_t when = LocalEpochSeconds(2024, 1, c.when.day, c.when.hour, c.when.minute, c.when.second);
        clock.advanceSeconds(when - clock.nowSeconds());
        const std::string label = std::string("hours \"") + c.hours + "\" days \"" + c.days + "\" on the " +
                                  std::to_string(c.when.day) + " at " + std::to_string(c.when.hour) + ":" +
                                  std::to_string(c.when.minute) + ":" + std::to_string(c.when.second);
        EXPECT_EQ(GetSpeedValueWithTimeBucket(10, c.hours, c.days), c.expected) << label;
        std::vector<LogLine> expectedLines;
        for (const std::string& text : c.logged)
            expectedLines.push_back({1, -1, text});
        EXPECT_EQ(log.take(), expectedLines) << label;
    }
}

TEST(TimeBucket, RateBelowOneIsZeroWhateverTheBuckets)
{
    dzrf_test::FakeClock clock(LocalEpochSeconds(2024, 1, 15, 12, 0, 0));
    dzrf_test::LogCapture log;
    EXPECT_EQ(GetSpeedValueWithTimeBucket(0, "", ""), 0);
    EXPECT_EQ(GetSpeedValueWithTimeBucket(-5, "0-0", ""), 0);
    EXPECT_EQ(GetSpeedValueWithTimeBucket(-5, "x", "y"), 0);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(GetSpeedValueWithTimeBucket(1, "", ""), 1);
}

TEST(TimeBucket, GetSecondReadsOneTime)
{
    struct Case {
        const char* text;
        int seconds;
        std::vector<int> numbers;
    };
    const std::vector<Case> cases = {
        {"8", 28800, {8}},
        {"08:05", 29100, {8, 5}},
        {" 8 : 30 : 15 ", 30615, {8, 30, 15}},
        {"8:30:15:99", 30615, {8, 30, 15, 99}},
        {"8:", 28800, {8}},
        {"25:99", 25 * 3600 + 99 * 60, {25, 99}},
        {"-1", -3600, {-1}},
        {"0", 0, {0}},
        {"00", 0, {0}},
        {"", -1, {}},
        {"   ", -1, {}},
        {"008", -1, {}},
        {"+5", -1, {}},
        {"1a", -1, {}},
        {":30", -1, {}},
        {"8::30", -1, {8}},
        {"99999999999", -1, {}},
        {"600000", -1, {600000}},  // beyond 32-bit seconds
    };
    for (const Case& c : cases) {
        std::vector<int> numbers = {123};
        EXPECT_EQ(GetSecond(c.text, numbers), c.seconds) << '"' << c.text << '"';
        EXPECT_EQ(numbers, c.numbers) << '"' << c.text << '"';
    }
}

TEST(TimeBucket, GetDayTakesTheFirstTwoLetters)
{
    const std::vector<std::pair<const char*, int>> cases = {
        {"su", 0}, {"Mon", 1}, {"monday", 1}, {" MO ", 1}, {"Tu", 2}, {"wednesday", 3},
        {"th", 4}, {"FRI", 5}, {"sat", 6}, {"m", -1}, {"", -1}, {"xx", -1}, {"05", -1}, {"s u", -1},
    };
    for (const auto& [text, day] : cases)
        EXPECT_EQ(GetDay(text), day) << '"' << text << '"';
}

}  // namespace
