#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdlib>
#include <sstream>
#include <utility>

std::string To_Lower(const std::string& text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

std::string To_String(int value) { return std::to_string(value); }
std::string To_String(long value) { return std::to_string(value); }
std::string To_String(long long value) { return std::to_string(value); }
std::string To_String(unsigned int value) { return std::to_string(value); }
std::string To_String(unsigned long value) { return std::to_string(value); }
std::string To_String(unsigned long long value) { return std::to_string(value); }
std::string To_String(float value) { return std::to_string(value); }
std::string To_String(double value) { return std::to_string(value); }
std::string To_String(long double value) { return std::to_string(value); }

long long StringToLongLong(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

int64_t my_atoi64(const std::string& text)
{
    // Unsigned arithmetic: a number too long for 64 bits wraps instead of overflowing.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return static_cast<int64_t>(value);
}

std::string TrimStringSpaces(const std::string& text)
{
    const std::string cut(text.c_str());
    const size_t first = cut.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = cut.find_last_not_of(' ');
    return cut.substr(first, last - first + 1);
}

std::vector<std::string> SplitString(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, separator)) {
        pieces.push_back(TrimStringSpaces(piece));
    }
    return pieces;
}

bool SplitString(const std::string& text, const std::string& separator, std::string& left,
                 std::string& right, bool fromRight)
{
    const size_t pos = fromRight ? text.rfind(separator) : text.find(separator);
    const bool found = pos != std::string::npos;
    // Both parts are built before either output is assigned: left or right may be text itself.
    std::string before = found ? text.substr(0, pos) : text;
    std::string after = found ? text.substr(pos + separator.size()) : std::string();
    left = std::move(before);
    right = std::move(after);
    return found;
}

std::string AddConnector(const std::string& first, const std::string& second,
                         const std::string& connector)
{
    if (!first.empty() && !second.empty()) {
        return first + connector + second;
    }
    return first.empty() ? second : first;
}

std::string GetXMLElement(const std::string& xml, const std::string& name)
{
    size_t open = xml.find("<" + name + ">");
    if (open == std::string::npos) {
        open = xml.find("<" + name + " ");
    }
    if (open == std::string::npos) {
        return std::string();
    }
    const size_t tagEnd = xml.find('>', open);
    if (tagEnd == std::string::npos) {
        return std::string();
    }
    const size_t contentStart = tagEnd + 1;
    const size_t close = xml.find("</" + name);
    if (close == std::string::npos) {
        return std::string();
    }
    if (close < contentStart) {
        return xml.substr(contentStart);
    }
    return xml.substr(contentStart, close - contentStart);
}

std::string EscapeXmlText(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped.push_back(c); break;
        }
    }
    return escaped;
}

std::string EscapeJsonText(const std::string& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        case '\b': escaped += "\\b"; break;
        case '\f': escaped += "\\f"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (byte < 0x20) {
                escaped += "\\u00";
                escaped.push_back(kHex[byte >> 4]);
                escaped.push_back(kHex[byte & 0xF]);
            } else {
                escaped.push_back(c);
            }
            break;
        }
    }
    return escaped;
}

int is_blank(char c)
{
    return (c == ' ' || c == '\t') ? 1 : 0;
}

std::string MapValue(const std::map<std::string, std::string>& map, const std::string& key)
{
    const auto found = map.find(key);
    return found != map.end() ? found->second : std::string();
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}
