#pragma once
// Small text helpers shared by the whole library. Stateless and lock-free: safe on any thread.

#include <strings.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

// ASCII-only lower-casing; bytes from 0x80 up are left as they are, whatever the process locale.
std::string To_Lower(const std::string& text);

// Same text as std::to_string of the argument.
std::string To_String(int value);
std::string To_String(long value);
std::string To_String(long long value);
std::string To_String(unsigned int value);
std::string To_String(unsigned long value);
std::string To_String(unsigned long long value);
std::string To_String(float value);
std::string To_String(double value);
std::string To_String(long double value);

// Decimal value of the text as strtoll reads it: 0 without digits, clamped to the 64-bit range.
long long StringToLongLong(const std::string& text);

// The value of the leading decimal digits of text (0 without any); no sign, no limit checks
// (too many digits wrap): the services hand their numbers as digit strings.
int64_t my_atoi64(const std::string& text);

// Drops leading and trailing spaces (0x20 only); the text ends at its first NUL byte.
std::string TrimStringSpaces(const std::string& text);

// Cuts the text at every separator as line reading would (no trailing empty piece, nothing
// for an empty text) and trims each piece's spaces.
std::vector<std::string> SplitString(const std::string& text, char separator);

// Splits around the first (or, fromRight, the last) occurrence of separator. Not found: left is
// the whole text, right is empty and the result is false.
bool SplitString(const std::string& text, const std::string& separator, std::string& left,
                 std::string& right, bool fromRight);

// first + connector + second when both are non-empty, else whichever one is non-empty.
std::string AddConnector(const std::string& first, const std::string& second,
                         const std::string& connector);

// The value under key, or the empty text when the map holds none.
std::string MapValue(const std::map<std::string, std::string>& map, const std::string& key);

// Raw content of the first element called name, found by plain text search: no nesting,
// no entity decoding, no namespaces. Empty when the element is missing or self-closing.
std::string GetXMLElement(const std::string& xml, const std::string& name);

// The text with the five XML markup characters written as their predefined entities ("&amp;",
// "&lt;", "&gt;", "&quot;", "&apos;"), fit for element text and quoted attribute values.
std::string EscapeXmlText(const std::string& text);

// Whether the text holds a carriage return or a line feed: such a text must not become a header
// value or a line of a multipart body, where it would start a line of its own.
bool HasLineBreak(const std::string& text);

// The order of the tables that look a service's names up without regard to case (ASCII).
struct DZRFNoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// A service's table of names (error codes, reply paths), looked up without regard to case.
template <typename Value>
using DZRFNameTable = std::map<std::string, Value, DZRFNoCaseLess>;

// The table of the rows in their order: the first row of a name wins.
template <typename Value>
DZRFNameTable<Value> MakeNameTable(std::initializer_list<std::pair<const char*, Value>> rows)
{
    DZRFNameTable<Value> table;
    for (const auto& [name, value] : rows)
        table.emplace(name, value);
    return table;
}

// The text as the inside of a JSON string: double quote, backslash and control characters
// escaped; every other byte (UTF-8 sequences included) as it is.
std::string EscapeJsonText(const std::string& text);

// 1 for a space or a tab, else 0.
int is_blank(char c);
