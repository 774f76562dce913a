#pragma once
// What the loopback fakes of the JSON services share: the parameters of a query or form body,
// percent-decoded once, and a JSON reply.

#include "support/FakeHttpServer.h"

#include <nlohmann/json.hpp>

#include <cctype>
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

inline FakeResponse JsonReply(int status, const nlohmann::json& body)
{
    return FakeResponse{status, {{"Content-Type", "application/json"}}, body.dump()};
}

}  // namespace dzrf_test
