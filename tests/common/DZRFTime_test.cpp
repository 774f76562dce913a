/*
 * Checks how the time functions turn text into epoch seconds and epoch seconds into calendar
 * fields. Tables pair a text with its expected value, and their loops stream the text into the
 * failure message to identify the row. The two date parsers report unreadable text as -1, which
 * GetTimeValue turns into 0. Expected epoch seconds are UTC and hold in whatever zone the process
 * runs; the local-time tests take the zone into account.
 */
#include "DZRemoteFile/DZRFTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Every suite here starts with "Time": they run once per zone of the test matrix.

namespace {

struct ParseCase {
    const char* text;
    int64_t expected;
};

// Uses the C library alone, so the round trip does not test the parsers against their own code.
// gmtime_r ignores the zone. The 64 bytes hold both formats used here; strftime leaves the buffer
// unspecified when a result does not fit.
std::string FormatUtc(int64_t t, const char* format)
{
    const time_t value = static_cast<time_t>(t);
    tm fields{};
    gmtime_r(&value, &fields);
    char buffer[64];
    strftime(buffer, sizeof buffer, format, &fields);
    return buffer;
}

TEST(TimeCheckString, DigitsAndLiteralsAsPrefix)
{
    struct Case {
        const char* text;
        const char* pattern;
        int expected;
    };
    // A d stands for one digit and other characters for themselves, case included, so a small t
    // fails against T. Text left over after the pattern is ignored, but text shorter than the
    // pattern fails.
    const Case cases[] = {
        {"2023-07-01T12:00:00Z", "dddd-dd-ddTdd:dd:dd", 1},
        {"2023-07-01", "dddd-dd-ddTdd:dd:dd", 0},
        {"2023-07-01t12:00:00", "dddd-dd-ddTdd:dd:dd", 0},
        {"2023/07/01T12:00:00", "dddd-dd-ddTdd:dd:dd", 0},
        {"+05:30", "+dd:dd", 1},
        {"anything", "", 1},
        {"", "", 1},
        {"", "d", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkString(c.text, c.pattern), c.expected) << c.text << " / " << c.pattern;
    }
}

TEST(TimeParseIso8601, Table)
{
    // An offset with a colon is taken off to reach UTC: 12:00 at +02:00 is 7200 seconds less,
    // 1688205600, and -05:30 adds 19800, giving 1688232600. Fractions of a second are dropped.
    // Month and day may have one digit, but the hour needs two.
    const ParseCase cases[] = {
        {"2023-07-01T12:00:00Z", 1688212800},
        {"2023-07-01T12:00:00.123Z", 1688212800},
        {"2023-07-01T12:00:00.123456789", 1688212800},
        {"2023-7-1T12:00:00", 1688212800},
        {"2023-07-01T12:00:00", 1688212800},
        {"2023-07-01T12:00:00+02:00", 1688205600},
        {"2023-07-01T12:00:00.5-05:30", 1688232600},
        {"2023-07-01T12:00:00+0200", 1688212800},  // offset without colon is not recognised
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"2023-12-32T00:00:00", 1704067200},  // rolls into January
        {"2024-00-10T00:00:00", 1702166400},  // month 0 is December of the year before
        // Local-zone transitions must not leak into a UTC reading.
        {"1981-03-01T00:00:00Z", 352252800},
        {"2023-03-12T02:30:00Z", 1678588200},
        {"2023-11-05T01:30:00Z", 1699147800},
        {"2023-07-01 12:00:00", -1},
        {"2023-07-01T9:00:00", -1},
        {"23-07-01T12:00:00", -1},
        {"2023-07T12:00:00", -1},
        {"2023-7-01T12:00:00T1", -1},
        {"", -1},
        {"garbage", -1},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(parseIso8601Time(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(parseIso8601Time(nullptr), -1);
}

TEST(TimeParseRfc822, Table)
{
    // The weekday is optional and not compared with the date: 6 November 2049 is no Monday, yet
    // its row parses. Two-digit 49 is 2049 and 50 is 1950, whose result is negative, so -1 alone
    // and not the sign marks a failure. EST adds 18000 seconds, 784111777 becoming 784129777.
    // Blank text or a lone weekday gives 0, where the ISO parser gives -1 for empty text.
    const ParseCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"06 Nov 1994 08:49:37", 784111777},
        {"  \tsun, 06 nov 1994 08:49:37 gmt", 784111777},
        {"Sun , 06 November 1994 08:49:37 UT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 GMT\r\n", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 -0500", 784129777},
        {"sunday 06 nov 94 08:49:37 EST", 784129777},
        {"Sun, 06 Nov 1994 08:49:37 EDT", 784126177},
        {"Sun, 06 Nov 1994 08:49:37 PST", 784140577},
        {"Sun, 06 Nov 1994 08:49:37 +0530", 784091977},
        {"Sun, 06 Nov 1994 08:49:37 0530", 784091977},
        {"Sun, 06 Nov 1994 08:49:37 Y", 784068577},
        {"Sun, 06 Nov 1994 08:49:37 M", 784154977},
        {"Sun, 06 Nov 1994 08:49:37 CEST", 784111777},  // unknown zone word reads as GMT
        {"Mon, 06 Nov 49 08:49:37 GMT", 2519801377},
        {"06 Nov 50 08:49:37 GMT", -604422623},
        {"Sun, 01 Mar 1981 00:00:00 GMT", 352252800},
        {"Sun, 06 Nov 1994 08:49 GMT", -1},
        {"Sun, 06-Nov-94 08:49:37 GMT", -1},
        {"Sun Nov  6 08:49:37 1994", -1},
        {"Sun, 06 Nov 1994 08:49:37 +05:30", -1},
        {"Sun, 06 Nov 1994 08:49:37 +5", -1},
        {"Sun, 06 Foo 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov", -1},
        {"", 0},
        {"   ", 0},
        {"Sun,", 0},
        {"Sunday ,  ", 0},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(parseRfc822Time(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(parseRfc822Time(nullptr), -1);
}

TEST(TimeParseRfc822, OnlyTheFirst199CharactersCount)
{
    // The 25 characters are padded to 199, so EST starts at the 200th and is not read. Cut to 195
    // characters, EST ends at the 198th and adds its five hours.
    std::string text = "Sun, 06 Nov 1994 08:49:37";
    text.append(199 - text.size(), ' ');
    EXPECT_EQ(parseRfc822Time((text + "EST").c_str()), 784111777);
    EXPECT_EQ(parseRfc822Time((text.substr(0, 195) + "EST").c_str()), 784129777);
}

TEST(TimeParseRfc822, LongMonthWordIsDecidedByItsFirstThreeLetters)
{
    EXPECT_EQ(parseRfc822Time("06 Novemberxxxxxxxxxxxxxxxxxxxx 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parseRfc822Time("06 No 1994 08:49:37 GMT"), -1);
}

// Both parsers must read what the library itself writes, at any time and in any zone.
TEST(TimeParseRoundTrip, UtcTextsReadBackAsTheirEpochSeconds)
{
    // The step of 25213 seconds does not divide a day, so the time of day shifts from sample to
    // sample, and the end lies past 2147483647, where signed 32-bit seconds run out.
    for (int64_t t = 0; t < 2200000000LL; t += 7 * 3600 + 13) {
        const std::string iso = FormatUtc(t, "%Y-%m-%dT%H:%M:%SZ");
        const std::string rfc = FormatUtc(t, "%a, %d %b %Y %H:%M:%S GMT");
        ASSERT_EQ(parseIso8601Time(iso.c_str()), t) << iso;
        ASSERT_EQ(parseRfc822Time(rfc.c_str()), t) << rfc;
    }
}

TEST(TimeParseUnsignedInt, Table)
{
    struct Case {
        const char* text;
        bool seconds;
        uint64_t expected;
    };
    // With the flag set, the 13 and 16 digit rows come back as seconds, 1404944398, while 12 and
    // 10 digits stay as they are. Reading stops at the first character that is no digit, so 12.5
    // gives 12 and -3 gives 0.
    const Case cases[] = {
        {"  1404944398123", true, 1404944398ULL},
        {"  1404944398123", false, 1404944398123ULL},
        {"\t1404944398123456", true, 1404944398ULL},
        {"123456789012", true, 123456789012ULL},
        {"1404944398", true, 1404944398ULL},
        {"12.5", false, 12},
        {"42 7", false, 42},
        {"-3", false, 0},
        {"", true, 0},
        {"18446744073709551615", false, 18446744073709551615ULL},
        {"18446744073709551616", false, 0},  // wraps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseUnsignedInt(c.text, c.seconds), c.expected) << c.text << " " << c.seconds;
    }
    EXPECT_EQ(parseUnsignedInt(nullptr, true), 0u);
}

TEST(TimeValue, NegativeBecomesZero)
{
    EXPECT_EQ(GetTimeValue(-1), 0);
    EXPECT_EQ(GetTimeValue(-1000000), 0);
    EXPECT_EQ(GetTimeValue(0), 0);
    EXPECT_EQ(GetTimeValue(5), 5);
    EXPECT_EQ(GetTimeValue(parseIso8601Time("not a time")), 0);
}

TEST(TimeConvert, GmtimeFillsUtcFields)
{
    const unsigned long long t = 784111777;
    tm fields{};
    ASSERT_EQ(DZRF_gmtime(&t, &fields), &fields);
    EXPECT_EQ(fields.tm_year, 94);
    EXPECT_EQ(fields.tm_mon, 10);
    EXPECT_EQ(fields.tm_mday, 6);
    EXPECT_EQ(fields.tm_wday, 0);
    EXPECT_EQ(fields.tm_hour, 8);
    EXPECT_EQ(fields.tm_min, 49);
    EXPECT_EQ(fields.tm_sec, 37);
}

TEST(TimeConvert, LocaltimeMatchesTheCLibrary)
{
    for (unsigned long long t : {0ULL, 784111777ULL, 1688212800ULL, 1699147800ULL}) {
        const time_t value = static_cast<time_t>(t);
        tm expected{};
        localtime_r(&value, &expected);
        tm fields{};
        ASSERT_EQ(DZRF_localtime(&t, &fields), &fields);
        // mktime reads the fields as local time, so getting the same seconds back checks date,
        // time and daylight flag together.
        EXPECT_EQ(mktime(&fields), value);
        EXPECT_EQ(fields.tm_hour, expected.tm_hour);
        EXPECT_EQ(fields.tm_isdst, expected.tm_isdst);
    }
}

TEST(TimeConvert, NullArgumentsGiveNull)
{
    const unsigned long long t = 0;
    tm fields{};
    EXPECT_EQ(DZRF_gmtime(nullptr, &fields), nullptr);
    EXPECT_EQ(DZRF_gmtime(&t, nullptr), nullptr);
    EXPECT_EQ(DZRF_localtime(nullptr, &fields), nullptr);
    EXPECT_EQ(DZRF_localtime(&t, nullptr), nullptr);
}

TEST(TimeConvert, LocalOffsetIsTheZonesStandardOffset)
{
    struct Zone {
        const char* name;
        int64_t standardOffset;
    };
    const Zone zones[] = {
        {"UTC", 0},
        {"America/New_York", -5 * 3600},
        {"Asia/Kolkata", 5 * 3600 + 1800},
        {"Australia/Lord_Howe", 10 * 3600 + 1800},
    };
    const char* tz = std::getenv("TZ");
    const Zone* zone = nullptr;
    for (const Zone& z : zones) {
        if (tz != nullptr && std::strcmp(tz, z.name) == 0) {
            zone = &z;
        }
    }
    // With TZ unset or outside the table there is no expected value to compare with.
    if (zone == nullptr) {
        GTEST_SKIP() << "zone not in the test matrix";
    }
    // Winter and summer of both hemispheres: daylight saving must not count.
    EXPECT_EQ(localTimeOffsetSeconds(1673784000ULL), zone->standardOffset);  // 2023-01-15
    // New York runs at -14400 in July, yet the expected value stays -18000; Lord Howe is the zone
    // on summer time in January.
    EXPECT_EQ(localTimeOffsetSeconds(1689422400ULL), zone->standardOffset);  // 2023-07-15
}

}  // namespace
