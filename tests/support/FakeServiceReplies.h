#pragma once
// What the loopback fakes share: the parameters of a query or form body, percent-decoded once, a
// JSON reply, HTTP dates, and the small texts of XML replies and signature checks.

#include "support/FakeHttpServer.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include <cctype>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace dzrf_test {

// Percent-decoded once; "+" stays itself.
inline std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "a=1&b&c=x%20y" as {a: 1, b: "", c: "x y"}; the first of a repeated name holds.
inline std::map<std::string, std::string> QueryParameters(const std::string& query)
{
    std::map<std::string, std::string> parameters;
    size_t start = 0;
    while (start <= query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (!pair.empty())
            parameters.emplace(PercentDecoded(pair.substr(0, equals)),
                               equals == std::string::npos ? std::string() : PercentDecoded(pair.substr(equals + 1)));
        start = end + 1;
    }
    return parameters;
}

// The value of a query parameter, empty when absent.
inline std::string QueryValue(const std::map<std::string, std::string>& query, const std::string& name)
{
    const auto found = query.find(name);
    return found != query.end() ? found->second : std::string();
}

// Epoch seconds as an HTTP date ("Tue, 14 Nov 2023 22:13:20 GMT").
inline std::string HttpDate(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm utc {};
    gmtime_r(&t, &utc);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

inline FakeResponse JsonReply(int status, const nlohmann::json& body)
{
    return FakeResponse{status, {{"Content-Type", "application/json"}}, body.dump()};
}

inline std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Text fit for an XML element.
inline std::string XmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

// The Base64 HMAC-SHA1 of data, as the services that sign with it compute it.
inline std::string HmacSha1Base64(const std::string& key, const std::string& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &length);
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac,
                                                   static_cast<int>(length))));
    return out;
}

}  // namespace dzrf_test
