#include "support/CurlFetch.h"

#include <strings.h>

namespace dzrf_test {

namespace {

size_t Append(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}  // namespace

std::string CurlResult::header(const std::string& name) const
{
    // Each response's header block ends in an empty line; the last block is the last response.
    const size_t lastEnd = headers.rfind("\r\n\r\n");
    if (lastEnd == std::string::npos)
        return std::string();
    const size_t previousEnd = lastEnd == 0 ? std::string::npos : headers.rfind("\r\n\r\n", lastEnd - 1);
    size_t pos = previousEnd == std::string::npos ? 0 : previousEnd + 4;
    while ((pos = headers.find("\r\n", pos)) != std::string::npos && pos < lastEnd) {
        pos += 2;
        const size_t end = headers.find("\r\n", pos);
        const std::string line = headers.substr(pos, end - pos);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            const size_t value = line.find_first_not_of(' ', name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return std::string();
}

CurlResult CurlFetch(const std::string& url, const std::function<void(CURL*)>& setup)
{
    CurlResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.code = CURLE_FAILED_INIT;
        return result;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    if (setup)
        setup(curl);
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &result.connectStatus);
    curl_easy_cleanup(curl);
    return result;
}

CurlList::CurlList(std::initializer_list<std::string> items)
{
    for (const std::string& item : items)
        m_pList = curl_slist_append(m_pList, item.c_str());
}

CurlList::~CurlList()
{
    curl_slist_free_all(m_pList);
}

}  // namespace dzrf_test
