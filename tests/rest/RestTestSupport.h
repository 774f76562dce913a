#pragma once
// What the REST base tests share besides the test backend: a clock that records every wait it is
// asked for, the query values of a recorded request, and S3 listing pages.

#include "support/TestSupport.h"

#include <mutex>
#include <string>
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

}  // namespace dzrf_test
