#pragma once
// Parsing of the time texts found in HTTP headers and service replies into epoch seconds
// (signed, UTC), and thin calendar conversions. Stateless and lock-free: safe on any thread.

#include <cstdint>
#include <ctime>
#include <string>

// 1 when text starts with pattern, where "d" in the pattern stands for one decimal digit and any
// other pattern character for itself; else 0.
int checkString(const char* text, const char* pattern);

// The local zone's standard (daylight-saving off) offset from UTC at time t, east positive;
// 0 when a conversion fails.
int64_t localTimeOffsetSeconds(unsigned long long t);

// t, or 0 when t is negative (a failed parse).
long GetTimeValue(long t);

// "yyyy-mm-ddThh:mm:ss" with optional fraction and "+hh:mm"/"-hh:mm" offset; one-digit month
// and day are accepted. -1 when the text does not match.
int64_t parseIso8601Time(const char* text);

// "[Wkd,] dd Mon yyyy hh:mm:ss [zone]" with numeric or named zones. -1 when the text does not
// match; 0 when it is empty, blank or ends right after the weekday.
int64_t parseRfc822Time(const char* text);

// Leading decimal digits after blanks (0 without digits). With seconds true, a value of more
// than 12 digits is cut to its first 10: an epoch time in milliseconds or finer becomes seconds.
uint64_t parseUnsignedInt(const char* text, bool seconds);

// Calendar fields of *t in local time or UTC into out; out, or null on failure.
tm* DZRF_localtime(const unsigned long long* t, tm* out);
tm* DZRF_gmtime(const unsigned long long* t, tm* out);

// The moment (epoch seconds) in UTC written with the strftime format in the C locale, whatever
// the process locale ("%a, %d %b %Y %H:%M:%S GMT" gives English names); empty on failure.
std::string FormatUtcTime(const char* format, int64_t seconds);
