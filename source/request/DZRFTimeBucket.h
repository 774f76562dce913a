#pragma once
// When a bandwidth limit applies: hour buckets (times of day) and day buckets (days of the month
// and weekdays), evaluated in local time at the clock's current time.
//
// Hour bucket: comma-separated items, each a time or "time-time"; a time is h, h:m or h:m:s
// (each number may carry one leading zero). A single time covers the rest of its hour; a range
// includes both ends, an end of 0 means the end of the day, and a range whose start lies after
// its end wraps over midnight.
// Day bucket: comma-separated items, each a day or "day-day"; a day is a day of the month (no
// leading zero) or a weekday (its first two letters, any case). Weekday ranges wrap over the
// weekend.

#include <string>
#include <vector>

// Weekday of a text: 0 Sunday to 6 Saturday by its first two letters, without regard to case
// and surrounding spaces; -1 for anything else.
int GetDay(const std::string& text);

// Seconds since midnight of one time of the hour-bucket grammar; numbers receives the numbers
// read. -1 when the text is empty or a number is malformed (or out of range).
int GetSecond(const std::string& text, std::vector<int>& numbers);

// rate (MB per hour) when the limit applies now, else 0; 0 for a rate below 1. Malformed items
// are logged ("Bad day bucket - ", "Bad time bucket - ") and skipped; with no valid item at all
// the limit applies at all times.
int GetSpeedValueWithTimeBucket(int rate, const std::string& hourBucket, const std::string& dayBucket);
