#pragma once
// What the REST base tests share besides the test backend: a clock that records every wait it is
// asked for, the query values of a recorded request, S3 listing pages, plain replies and bodies.

#include "RestTestBackend.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dzrf_test {

// A fake clock that keeps each sleep in the order asked.
class RecordingClock : public FakeClock {
public:
    void sleepMilliseconds(int64_t milliseconds) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_vSleeps.push_back(milliseconds);
        }
        FakeClock::sleepMilliseconds(milliseconds);
    }
    std::vector<int64_t> sleeps() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vSleeps;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_vSleeps.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<int64_t> m_vSleeps;
};

// The decoded value of one query parameter ("" when absent).
inline std::string QueryValue(const std::string& query, const std::string& name)
{
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            const std::string raw = equals == std::string::npos ? "" : pair.substr(equals + 1);
            std::string value;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '%' && i + 2 < raw.size()) {
                    value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    value += raw[i] == '+' ? ' ' : raw[i];
                }
            }
            return value;
        }
        start = end + 1;
    }
    return "";
}

// One page of an S3 (version 1) listing. The truncated flag and the next marker follow the
// entries, as some stores write them.
inline std::string ListingPage(const std::vector<std::string>& keys, const std::vector<std::string>& prefixes,
                               bool truncated, const std::string& nextMarker)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>bucket</Name>";
    for (const std::string& key : keys)
        xml += "<Contents><Key>" + key + "</Key><LastModified>2023-11-14T22:13:20.000Z</LastModified>"
               "<ETag>&quot;0123&quot;</ETag><Size>" + std::to_string(key.size()) + "</Size></Contents>";
    for (const std::string& prefix : prefixes)
        xml += "<CommonPrefixes><Prefix>" + prefix + "</Prefix></CommonPrefixes>";
    xml += std::string("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
    if (!nextMarker.empty())
        xml += "<NextMarker>" + nextMarker + "</NextMarker>";
    return xml + "</ListBucketResult>";
}

// A REST object against an in-process fake server, on a clock that records the waits. The
// object's requests reach the fake in path style: "/bucket/key".
// A reply with a status and a body, and no headers.
inline FakeResponse Status(int status, std::string body = "")
{
    return FakeResponse{status, {}, std::move(body)};
}

// size letters running through the alphabet from first, over and over.
inline std::string Alphabet(size_t size, char first = 'a')
{
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text += static_cast<char>(first + i % 26);
    return text;
}

class RestFakeServerTest : public ::testing::Test {
protected:
    std::unique_ptr<RestTestBackend> MakeObject(int cloudType = 2, const std::string& rootFolder = "bucket",
                                                const std::string& servers = "")
    {
        const std::string account = (servers.empty() ? "http://" + Host() : servers) + "//acct";
        auto object = std::make_unique<RestTestBackend>(account, "secret", rootFolder, cloudType);
        EXPECT_TRUE(object->Init());
        return object;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_oServer.port()); }
    std::vector<RecordedRequest> Requests(const std::string& method) const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : m_oServer.requests())
            if (request.method == method)
                found.push_back(request);
        return found;
    }
    // Waits asked for, in whole seconds.
    std::vector<int64_t> Waits() const
    {
        std::vector<int64_t> seconds;
        for (int64_t ms : m_oClock.sleeps())
            seconds.push_back(ms / 1000);
        return seconds;
    }

    ScopedConfigStore m_oConfig{""};
    RecordingClock m_oClock;
    FakeHttpServer m_oServer;
};

}  // namespace dzrf_test
