#include "DZRemoteFile/DZRFTime.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZTime.h"

#include <locale.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};

struct ZoneName {
    const char* word;
    const char* offset;
};

const ZoneName kZones[] = {
    {"ut", "0000"},   {"gmt", "0000"},  {"z", "0000"},    {"est", "-0500"}, {"edt", "-0400"},
    {"cst", "-0600"}, {"cdt", "-0500"}, {"mst", "-0700"}, {"mdt", "-0600"}, {"pst", "-0800"},
    {"pdt", "-0700"}, {"a", "-0100"},   {"m", "-1200"},   {"n", "0100"},    {"y", "1200"},
};

const char* const kIso8601Pattern = "dddd-dd-ddTdd:dd:dd";
const size_t kRfc822MaxChars = 199;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the fields as a UTC calendar time, normalising out-of-range fields the way mktime
// does. Computed directly rather than through mktime and the local offset: that road goes
// wrong near changes of a zone's standard offset (Lord Howe Island in 1981, for one).
bool UtcSeconds(tm& record, int64_t& result)
{
    record.tm_isdst = 0;
    errno = 0;
    const time_t value = timegm(&record);
    if (value == static_cast<time_t>(-1) && errno != 0) {
        return false;
    }
    result = static_cast<int64_t>(value);
    return true;
}

int DigitsAt(const std::string& text, size_t pos, size_t count)
{
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Reads an int as scanf's "%d" (or "%<width>d") does: white space, optional sign, digits, the
// width counting sign and digits. Out-of-range values are clamped.
bool ScanInt(const char*& p, int& out, int width = INT_MAX)
{
    const char* q = p;
    while (std::isspace(static_cast<unsigned char>(*q))) {
        ++q;
    }
    int used = 0;
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
        ++used;
    }
    if (used >= width || !IsDigit(*q)) {
        return false;
    }
    const long long limit = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    while (used < width && IsDigit(*q)) {
        value = value * 10 + (*q - '0');
        if (value > limit) {
            value = limit;
        }
        ++q;
        ++used;
    }
    if (negative) {
        value = -value;
    }
    out = static_cast<int>(value < INT_MIN ? INT_MIN : (value > INT_MAX ? INT_MAX : value));
    p = q;
    return true;
}

// Reads a word as scanf's "%s" does: white space, then everything up to the next white space.
bool ScanWord(const char*& p, std::string& out)
{
    const char* q = p;
    while (std::isspace(static_cast<unsigned char>(*q))) {
        ++q;
    }
    const char* start = q;
    while (*q != '\0' && !std::isspace(static_cast<unsigned char>(*q))) {
        ++q;
    }
    if (q == start) {
        return false;
    }
    out.assign(start, q);
    p = q;
    return true;
}

void SkipBlanks(const char*& p)
{
    while (is_blank(*p)) {
        ++p;
    }
}

void SkipWord(const char*& p)
{
    while (*p != '\0' && !is_blank(*p)) {
        ++p;
    }
}

std::string ZoneOffsetText(const std::string& word)
{
    for (const ZoneName& zone : kZones) {
        if (word == zone.word) {
            return zone.offset;
        }
    }
    return "0000";
}

}  // namespace

int checkString(const char* text, const char* pattern)
{
    if (pattern == nullptr) {
        return 1;
    }
    if (text == nullptr) {
        text = "";
    }
    for (; *pattern != '\0'; ++pattern, ++text) {
        if (*text == '\0') {
            return 0;
        }
        const bool match = (*pattern == 'd') ? IsDigit(*text) : (*text == *pattern);
        if (!match) {
            return 0;
        }
    }
    return 1;
}

int64_t localTimeOffsetSeconds(unsigned long long t)
{
    tm record{};
    if (DZRF_gmtime(&t, &record) == nullptr) {
        return 0;
    }
    record.tm_isdst = 0;
    const time_t asUtc = mktime(&record);
    if (DZRF_localtime(&t, &record) == nullptr) {
        return 0;
    }
    const time_t asLocal = mktime(&record);
    return static_cast<int64_t>(asLocal) - static_cast<int64_t>(asUtc);
}

long GetTimeValue(long t)
{
    return t < 0 ? 0 : t;
}

int64_t parseIso8601Time(const char* text)
{
    if (text == nullptr) {
        return -1;
    }
    std::string work(text);
    if (!checkString(work.c_str(), kIso8601Pattern)) {
        const std::vector<std::string> parts = SplitString(work, 'T');
        if (parts.size() != 2) {
            return -1;
        }
        const std::vector<std::string> date = SplitString(parts[0], '-');
        if (date.size() != 3) {
            return -1;
        }
        const auto widen = [](const std::string& piece) {
            return piece.size() == 1 ? "0" + piece : piece;
        };
        work = date[0] + "-" + widen(date[1]) + "-" + widen(date[2]) + "T" + parts[1];
        if (!checkString(work.c_str(), kIso8601Pattern)) {
            return -1;
        }
    }

    tm record{};
    record.tm_year = DigitsAt(work, 0, 4) - 1900;
    record.tm_mon = DigitsAt(work, 5, 2) - 1;
    record.tm_mday = DigitsAt(work, 8, 2);
    record.tm_hour = DigitsAt(work, 11, 2);
    record.tm_min = DigitsAt(work, 14, 2);
    record.tm_sec = DigitsAt(work, 17, 2);
    int64_t result = 0;
    if (!UtcSeconds(record, result)) {
        return -1;
    }

    const char* rest = work.c_str() + strlen(kIso8601Pattern);
    if (*rest == '.') {
        ++rest;
        while (IsDigit(*rest)) {
            ++rest;
        }
    }
    if (checkString(rest, "+dd:dd") || checkString(rest, "-dd:dd")) {
        const int sign = (*rest == '-') ? -1 : 1;
        const int hours = (rest[1] - '0') * 10 + (rest[2] - '0');
        const int minutes = (rest[4] - '0') * 10 + (rest[5] - '0');
        result -= static_cast<int64_t>(sign) * (hours * 60 + minutes) * 60;
    }
    return result;
}

int64_t parseRfc822Time(const char* text)
{
    if (text == nullptr) {
        return -1;
    }
    const std::string work = To_Lower(std::string(text, strnlen(text, kRfc822MaxChars)));
    const char* p = work.c_str();
    SkipBlanks(p);
    if (*p == '\0') {
        return 0;
    }

    int weekday = 0;
    for (int i = 0; i < 7; ++i) {
        if (strncmp(p, kWeekdays[i], 3) != 0) {
            continue;
        }
        weekday = i;
        SkipWord(p);
        SkipBlanks(p);
        if (*p == ',') {
            ++p;
        }
        SkipBlanks(p);
        if (*p == '\0') {
            return 0;
        }
        break;
    }

    // The fields are scanned from p; the word skipping below starts over from p on its own.
    const char* scan = p;
    int day = 0;
    int year = 0;
    std::string monthWord;
    if (!ScanInt(scan, day) || !ScanWord(scan, monthWord) || !ScanInt(scan, year)) {
        return -1;
    }
    for (int i = 0; i < 3; ++i) {
        SkipWord(p);
        SkipBlanks(p);
    }

    int month = -1;
    for (int i = 0; i < 12; ++i) {
        if (strncmp(monthWord.c_str(), kMonths[i], 3) == 0) {
            month = i;
            break;
        }
    }
    if (month < 0) {
        return -1;
    }

    if (year < 50) {
        year += 2000;
    } else if (year < 1900) {
        year += 1900;
    }

    scan = p;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!ScanInt(scan, hours) || *scan++ != ':' || !ScanInt(scan, minutes) || *scan++ != ':' ||
        !ScanInt(scan, seconds)) {
        return -1;
    }
    SkipWord(p);
    SkipBlanks(p);
    if (*p == '+') {
        ++p;
    }

    std::string zone;
    if (!ScanWord(p, zone)) {
        zone = "gmt";
    }
    if (zone[0] != '-' && !IsDigit(zone[0])) {
        zone = ZoneOffsetText(zone);
    }
    int sign = 1;
    const char* offset = zone.c_str();
    if (*offset == '-') {
        sign = -1;
        ++offset;
    }
    int offsetHours = 0;
    int offsetMinutes = 0;
    if (!ScanInt(offset, offsetHours, 2) || !ScanInt(offset, offsetMinutes, 2)) {
        return -1;
    }

    tm record{};
    record.tm_sec = seconds;
    record.tm_min = minutes;
    record.tm_hour = hours;
    record.tm_mday = day;
    record.tm_mon = month;
    record.tm_year = year - 1900;
    record.tm_wday = weekday;
    int64_t result = 0;
    if (!UtcSeconds(record, result)) {
        return -1;
    }
    return result - static_cast<int64_t>(sign) * (offsetHours * 60 + offsetMinutes) * 60;
}

uint64_t parseUnsignedInt(const char* text, bool seconds)
{
    if (text == nullptr) {
        return 0;
    }
    while (is_blank(*text)) {
        ++text;
    }
    uint64_t value = 0;
    int digits = 0;
    for (; IsDigit(*text); ++text, ++digits) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
    }
    if (seconds && digits > 12) {
        for (; digits > 10; --digits) {
            value /= 10;
        }
    }
    return value;
}

tm* DZRF_localtime(const unsigned long long* t, tm* out)
{
    if (t == nullptr) {
        return nullptr;
    }
    const int64_t value = static_cast<int64_t>(*t);
    return DZ_localtime(&value, out);
}

tm* DZRF_gmtime(const unsigned long long* t, tm* out)
{
    if (t == nullptr) {
        return nullptr;
    }
    const int64_t value = static_cast<int64_t>(*t);
    return DZ_gmtime(&value, out);
}

std::string FormatUtcTime(const char* format, int64_t seconds)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const unsigned long long time = static_cast<unsigned long long>(seconds);
    tm fields{};
    if (cLocale == static_cast<locale_t>(0) || DZRF_gmtime(&time, &fields) == nullptr)
        return {};
    char text[256];
    const size_t length = strftime_l(text, sizeof text, format, &fields, cLocale);
    return std::string(text, length);
}
