#include "request/DZRFTimeBucket.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "platform/DZClock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kSecondsPerDay = 86400;
constexpr int kLastMonthDay = 31;

struct Range {
    int first;
    int last;
};

bool InRanges(const std::vector<Range>& ranges, int value)
{
    if (ranges.empty())
        return true;
    for (const Range& range : ranges) {
        if (value >= range.first && value <= range.last)
            return true;
    }
    return false;
}

// A text that is exactly the decimal form of a 32-bit integer ("5", "-5"; not "05", "+5", "5a").
bool PlainInteger(const std::string& text, int* value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || parsed < INT_MIN || parsed > INT_MAX || std::to_string(parsed) != text)
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

// Splits an item at its first hyphen into trimmed sides; without one both sides are the item.
bool SplitRange(const std::string& item, std::string& first, std::string& last)
{
    const size_t hyphen = item.find('-');
    if (hyphen == std::string::npos) {
        first = last = item;
        return false;
    }
    first = TrimStringSpaces(item.substr(0, hyphen));
    last = TrimStringSpaces(item.substr(hyphen + 1));
    return true;
}

// Numbers read from a time that name a moment of the 24-hour clock: an hour 0 to 23, minutes and
// seconds 0 to 59; the end of a range may also be 24 (the end of the day). Any other time (25,
// 12:99) names no moment of a day, and would be taken as another hour or never match.
bool ClockTime(const std::vector<int>& numbers, bool rangeEnd)
{
    if (numbers.empty() || numbers[0] < 0)
        return false;
    for (size_t i = 1; i < numbers.size() && i < 3; ++i)
        if (numbers[i] < 0 || numbers[i] > 59)
            return false;
    if (numbers[0] < 24)
        return true;
    const bool endOfDay = numbers[0] == 24 && (numbers.size() < 2 || numbers[1] == 0) &&
                          (numbers.size() < 3 || numbers[2] == 0);
    return rangeEnd && endOfDay;
}

void ReadDayBucket(const std::string& text, std::vector<Range>& monthDays, std::vector<Range>& weekdays)
{
    for (const std::string& item : SplitString(TrimStringSpaces(text), ',')) {
        std::string first;
        std::string last;
        SplitRange(item, first, last);
        int start = 0;
        int end = 0;
        if (PlainInteger(first, &start) && PlainInteger(last, &end)) {
            // Days of the month run 1 to 31; a later one would never match.
            if (start < 1 || end < 1 || end < start || end > kLastMonthDay) {
                DZBaseRemoteFile::LogMessage(1, -1, "Bad day bucket - " + item);
                continue;
            }
            monthDays.push_back({start, end});
            continue;
        }
        start = GetDay(first);
        end = GetDay(last);
        if (start == -1 || end == -1) {
            DZBaseRemoteFile::LogMessage(1, -1, "Bad day bucket - " + item);
            continue;
        }
        if (end < start) {
            weekdays.push_back({start, 6});
            weekdays.push_back({0, end});
        } else {
            weekdays.push_back({start, end});
        }
    }
}

void ReadHourBucket(const std::string& text, std::vector<Range>& times)
{
    for (const std::string& item : SplitString(TrimStringSpaces(text), ',')) {
        std::vector<int> numbers;
        int start = -1;
        int end = -1;
        std::string first;
        std::string last;
        if (!SplitRange(item, first, last)) {
            start = GetSecond(item, numbers);
            if (start >= 0 && ClockTime(numbers, false)) {
                // The last second of the item's hour.
                std::vector<int> next;
                const int nextHour = GetSecond(std::to_string(static_cast<long long>(numbers[0]) + 1), next);
                end = nextHour < 0 ? -1 : nextHour - 1;
            }
        } else {
            start = GetSecond(first, numbers);
            if (!ClockTime(numbers, false))
                start = -1;
            end = GetSecond(last, numbers);
            if (!ClockTime(numbers, true))
                end = -1;
        }
        if (start < 0 || end < 0) {
            DZBaseRemoteFile::LogMessage(1, -1, "Bad time bucket - " + item);
            continue;
        }
        if (end == 0)
            end = kSecondsPerDay;
        if (end < start) {
            times.push_back({start, kSecondsPerDay});
            times.push_back({0, end});
        } else {
            times.push_back({start, end});
        }
    }
}

}  // namespace

int GetDay(const std::string& text)
{
    static const char* const kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
    const std::string day = To_Lower(TrimStringSpaces(text));
    if (day.size() < 2)
        return -1;
    for (int i = 0; i < 7; ++i) {
        if (day.compare(0, 2, kDays[i]) == 0)
            return i;
    }
    return -1;
}

int GetSecond(const std::string& text, std::vector<int>& numbers)
{
    numbers.clear();
    std::string rest = TrimStringSpaces(text);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        std::string piece = TrimStringSpaces(rest.substr(0, colon));
        rest = colon == std::string::npos ? std::string() : TrimStringSpaces(rest.substr(colon + 1));
        if (piece.size() > 1 && piece[0] == '0')
            piece.erase(0, 1);
        int value = 0;
        if (!PlainInteger(piece, &value))
            return -1;
        numbers.push_back(value);
    }
    if (numbers.empty())
        return -1;
    long long seconds = static_cast<long long>(numbers[0]) * 3600;
    if (numbers.size() > 1)
        seconds += static_cast<long long>(numbers[1]) * 60;
    if (numbers.size() > 2)
        seconds += numbers[2];
    if (seconds < INT_MIN || seconds > INT_MAX)
        return -1;
    return static_cast<int>(seconds);
}

int GetSpeedValueWithTimeBucket(int rate, const std::string& hourBucket, const std::string& dayBucket)
{
    if (rate < 1)
        return 0;
    std::vector<Range> monthDays;
    std::vector<Range> weekdays;
    std::vector<Range> times;
    ReadDayBucket(dayBucket, monthDays, weekdays);
    ReadHourBucket(hourBucket, times);
    if (monthDays.empty() && weekdays.empty() && times.empty())
        return rate;

    const unsigned long long now = static_cast<unsigned long long>(DZClock::Now());
    tm local{};
    if (DZRF_localtime(&now, &local) == nullptr)
        return rate;
    const int secondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    if (InRanges(monthDays, local.tm_mday) && InRanges(weekdays, local.tm_wday) && InRanges(times, secondOfDay))
        return rate;
    return 0;
}
